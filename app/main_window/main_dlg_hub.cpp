// CMainDlg: the event hub. Worker threads, the search thread, the panes and
// the boxes post WM_MAIN_EVENT (LPARAM code, WPARAM argument); this runs it
// on the GUI thread, where every pane and box lives.
#include <windows.h>

#include <cstdint>

#include "app/app_messages.h"
#include "app/logic/hub_logic.h"
#include "app/host_dialog.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/share_status_dlg.h"
#include "app/main_test_event.h"
#include "core/log.h"
#include "core/win_util.h"
#include "res/resource.h"

namespace quorvex::app {

namespace {

HWND HostWindowOf(HWND main) {
  HWND host = GetParent(main);
  return host != nullptr ? host : GetWindow(main, GW_OWNER);
}

// The event's argument as the poster meant it (any integer, never a pointer).
std::intptr_t ArgOf(WPARAM wParam) { return static_cast<std::intptr_t>(wParam); }

}  // namespace

// Picks the window that hosts this dialog: its parent if it is a child window, otherwise its
// owner; with neither it returns null and OnExitEvent posts no close.
void CMainDlg::OnMainEvent(WPARAM wParam, LPARAM lParam) {
  const int code = static_cast<int>(lParam);
  const std::intptr_t arg = ArgOf(wParam);
  QV_TEST_EVENT("hub %d %d", code, static_cast<int>(arg));
  switch (code) {
    case EVT_SEARCH_FINISHED:
      OnSearchFinished();
      break;
    case EVT_CONNECT_TYPED_ADDRESS:
      ConnectTypedAddress();
      break;
    case EVT_DEVICE_STATUS:
      // Statuses are -1 to 6; anything else came from outside.
      if (IsDeviceStatus(arg)) OnDeviceStatusChange(static_cast<int>(arg));
      break;
    // Only a zero result also calls ShareStatusOnPasswordResult; every result is passed to
    // ShareStatusSetPasswordResult first.
    case EVT_PASSWORD_RESULT: {
      const int pass = FlagOf(arg);
      LogPrint(LOG_GENERAL, "NotifyPwdVerifyResult Pass verify = %d\n", pass);
      ShareStatusSetPasswordResult(pass);
      if (pass == 0) ShareStatusOnPasswordResult();
      break;
    }
    case EVT_STOP_SHARE:
      SharingScreenStop();
      break;
    case EVT_VERSION_MISMATCH:
      // Kinds 0 to 3, checked before the narrowing: a 64-bit argument must
      // not pass for a kind by its low half.
      if (arg >= 0 && arg <= 3) OnVersionMismatch(static_cast<int>(arg));
      break;
    case EVT_DONGLE_MODE:
      OnDongleModeEvent();
      break;
    case EVT_REPAINT_POPUPS:
      RepaintPopups();
      break;
    case EVT_ABOUT_REFRESH:
      OnAboutRefresh();
      break;
    case EVT_RELAYOUT:
      LayoutMainWindow(FALSE, FALSE);
      break;
    case EVT_NEED_DISPLAY_DRIVER:
      OnNeedDisplayDriver();
      break;
    case EVT_MAX_TRANSMITTERS:
      ApplyNoticePlan(MaxTransmittersNotice(NoticeLabelsNow()));
      break;
    case EVT_RECEIVER_NOTICE:
      ApplyNoticePlan(ReceiverNotice(arg, NoticeLabelsNow()));
      break;
    case EVT_HIDE_TO_TRAY:
      OnMinimizeButton();
      break;
    case EVT_AUTO_SHARE:
      ShareStatusAutoShare();
      break;
    case EVT_AUTO_CONNECT:
      StartAutoConnect();
      break;
    case EVT_REMOTE_CONTROL_STATUS:
      SettingSetRemoteControlCheck(FlagOf(arg));
      break;
    case EVT_SETTINGS_REFRESH:
      SettingRefreshControlVisibility();
      break;
    case EVT_RATE_MODE_LOCK:
      SettingSetRateModeLock(static_cast<int>(arg));
      break;
    case EVT_SHARE_STOPPED:
      if (m_bCursorOption) {
        SetCursorStatus(2, false);
        SettingUpdateCursorModeCheck(1);
      }
      break;
    case EVT_STREAM_MODE:
      SettingSetStreamModeSel(FlagOf(arg));
      break;
    case EVT_TOGGLE_EXTEND:
      OnToggleExtend();
      break;
    case EVT_NEED_MEETING_DRIVER:
      OnNeedMeetingDriver(arg);
      break;
    // MediaIndicatorFor picks the indicator from the argument, and the camera and mic setters
    // receive that same whole argument.
    case EVT_MEDIA_BUTTON_STATE:
      switch (MediaIndicatorFor(arg)) {
        case MediaIndicator::kCamera:
          ToolbarSetCameraState(static_cast<int>(arg));
          break;
        case MediaIndicator::kMic:
          ToolbarSetMicState(static_cast<int>(arg));
          break;
        case MediaIndicator::kHide:
          ToolbarHideMediaState();
          break;
        case MediaIndicator::kNone:
          break;
      }
      break;
    case EVT_SPLIT_SCREEN_STATE:
      ToolbarUpdateSplitScreenButton();
      break;
    case EVT_SPLIT_BUTTON_VISIBLE:
      ToolbarShowSplitScreenButton(FlagOf(arg));
      break;
    case EVT_EXIT:
      OnExitEvent();
      break;
    // While the lock is nonzero the main window is disabled; a zero lock enables it again. The
    // device manager is told only if one is present.
    case EVT_MODERATOR_LOCK: {
      const int lock = FlagOf(arg);
      if (m_services.deviceManager != nullptr) m_services.deviceManager->SetModeratorLock(lock);
      Enable(lock == 0);
      QV_TEST_EVENT("moderator lock %d", lock);
      break;
    }
    case EVT_DONGLE_PRESENT:
    case EVT_SHARE_BUTTON_VISIBLE: {
      // Both codes share one path. The two atomics are read into a snapshot, a pure plan function
      // works out the next state and the form, both fields are stored back, and only then is the
      // form applied.
      const DongleState now{m_nDongleVolumeId.load(), m_nShareButtonState.load()};
      const DonglePlan plan = code == EVT_DONGLE_PRESENT ? OnDongleVolume(now, arg, IsSharing())
                                                         : OnShareButtonVisible(now, arg, IsSharing());
      m_nDongleVolumeId.store(plan.next.volumeId);
      m_nShareButtonState.store(plan.next.shareButtonState);
      ApplyDongleForm(plan.form);
      break;
    }
    case EVT_RAISE_HAND_STATE: {
      // The raise-hand state is stored before the text lookup. A text id of 0 leaves the share
      // button's text as it is.
      m_nRaiseHandState = FlagOf(arg);
      const unsigned text = RaiseHandTextId(m_nDeviceStatus, arg, IDS_RAISE_HAND, IDS_READY_TO_SHARE);
      if (text != 0) ShareStatusSetShareButtonText(text);
      break;
    }
    case EVT_FORWARD_COMMAND_43:
      if (m_services.deviceManager != nullptr) m_services.deviceManager->SendValue43(static_cast<int>(arg));
      break;
    case EVT_HDMI_DONGLE_PLUG:
      OnHdmiDonglePlugEvent(arg);
      break;
    case EVT_REFRESH_DEVICE_LIST:
      // Whether the search gate is busy decides the step: an idle gate starts a search by an
      // empty-address connect, and a busy one gets the stop flag that the device list's StopSearch
      // also sets.
      switch (OnRefreshDeviceList(arg, m_searchGate.Busy())) {
        case SearchStep::kStart:
          LogPrint(2, "start OnRefreshDeviceList");
          ConnectDeviceByIp("");
          break;
        case SearchStep::kStop:
          m_bStopSearch.store(1);
          QV_TEST_EVENT("search stop asked");
          break;
        case SearchStep::kNone:
          break;
      }
      break;
    case EVT_MATCH_DEVICE_FOUND:
      OnMatchDeviceFound();
      break;
    // Re-reads the device manager's current status and sends it through the same range check as
    // EVT_DEVICE_STATUS.
    case EVT_REAPPLY_STATUS:
      if (m_services.deviceManager != nullptr) {
        const int status = m_services.deviceManager->DeviceStatus();
        if (IsDeviceStatus(status)) OnDeviceStatusChange(status);
      }
      break;
    case EVT_TOGGLE_BUTTON_VISIBLE:
      ToolbarShowToggleButton(FlagOf(arg));
      break;
    case EVT_PEERSCOPE_BUTTON_VISIBLE:
      // A show command from a poster: only hide or show normally.
      ToolbarShowPeerScopeButton(arg != 0 ? SW_SHOWNORMAL : SW_HIDE);
      break;
    // The argument is ignored; the check comes from the stored video source, and a negative id
    // means no check is set.
    case EVT_VIDEO_SOURCE: {
      const int check = VideoSourceCheckId(m_nVideoSource);
      if (check >= 0) SettingSetVideoSourceCheck(check);
      break;
    }
    case EVT_CONNECTION_TYPE:
      SettingOnConnectionTypeChange();
      break;
    case EVT_USB_HUB_SWITCH:
      OnUsbHubSwitch();
      break;
    case EVT_ENCRYPTION_UNAVAILABLE:
      LogPrint(LOG_CRYPTO, "share not encrypted: no key agreed, result = %d", static_cast<int>(arg));
      ApplyNoticePlan(EncryptionUnavailableNotice(NoticeLabelsNow(), IDS_ENCRYPTION_UNAVAILABLE));
      break;
    default:
      // The version notice and the About pane (205, 208) come with their own
      // work; 213, 214, 216, 238, 242, 245 and unknown codes do nothing.
      break;
  }
  QV_TEST_EVENT("hub done %d", code);
}

// ---- notice labels ----

NoticeLabels CMainDlg::NoticeLabelsNow() const {
  // Gives the notice plan functions the labels' current on-screen visibility, so each plan decides
  // from what is actually shown.
  NoticeLabels now;
  now.maxVisible = IsWindowVisible(m_lblNoticeMax.Hwnd()) != FALSE;
  now.receiverVisible = IsWindowVisible(m_lblNoticeReceiver.Hwnd()) != FALSE;
  return now;
}

void CMainDlg::ApplyNoticePlan(const NoticeLabelPlan& plan) {
  // The text indent is 36 pixels at scale 1, truncated after scaling: 1.25 gives 45 and 1.5 gives
  // 54.
  const int indent = static_cast<int>(36 * m_fDPIScale);
  // All hides run before any show, so when a plan swaps one label for the other, the old label is
  // already hidden by the time the new one is placed.
  if (plan.max == LabelChange::kHide) {
    m_lblNoticeMax.Show(SW_HIDE);
    QV_TEST_EVENT("notice max hide");
  }
  if (plan.receiver == LabelChange::kHide) {
    m_lblNoticeReceiver.Show(SW_HIDE);
    QV_TEST_EVENT("notice receiver hide");
  }
  if (plan.max == LabelChange::kShow) {
    m_lblNoticeMax.SetTextOffset(indent, 0);
    m_lblNoticeMax.SetText(LoadResString(IDS_MAX_TRANSMITTERS));
    PlaceNotice(m_lblNoticeMax);
    m_lblNoticeMax.Show(SW_SHOW);
    QV_TEST_EVENT("notice max show");
  }
  if (plan.receiver == LabelChange::kShow) {
    m_lblNoticeReceiver.SetTextOffset(indent, 0);
    m_lblNoticeReceiver.SetText(LoadResString(plan.receiverTextId));
    PlaceNotice(m_lblNoticeReceiver);
    m_lblNoticeReceiver.Show(SW_SHOW);
    QV_TEST_EVENT("notice receiver show %u", plan.receiverTextId);
  }
}

// ---- dongle ----

void CMainDlg::ApplyDongleForm(DongleForm form) {
  // kNone changes nothing: there is no device manager call and the share button keeps its state.
  if (form == DongleForm::kNone) return;
  const bool present = form == DongleForm::kPresent;
  QV_TEST_EVENT("dongle form %s", present ? "present" : "absent");
  // Sent without waiting for the answer: this is the GUI thread.
  if (m_services.deviceManager != nullptr) m_services.deviceManager->SetHdmiDongleState(present ? 1 : 0);
  ShareStatusShowShareButton(!present);
}

void CMainDlg::OnDongleModeEvent() {
  // The plan comes from whether the probe found a dongle, whether the panel is expanded, and the
  // panel type. Setting m_bDongleMode here switches OnVersionMismatch to its own once-only flag
  // and is passed to the About pane.
  const DongleModePlan plan = OnDongleMode(m_bProbeFoundDongle != 0, m_bPanelExpanded != 0, m_nPanelType);
  if (plan.pressButton != 0) PressToolbarPanelButton(plan.pressButton);
  SettingRefreshVirtualMonitor();
  if (plan.compact) ToolbarSetCompactMode(1, 0);
  m_bDongleMode = 1;
  ShareStatusSetDeviceStatus(4);
}

void CMainDlg::OnHdmiDonglePlugEvent(std::intptr_t plugged) {
  LogPrint(LOG_GENERAL, "enable msg hdmi dongle plugin bHdmiDongleDevicePlugin = %d", FlagOf(plugged));
  // An exit plan posts EVT_EXIT instead of calling OnExitEvent, so the exit runs as its own hub
  // event once this handler has returned.
  const PlugPlan plan = OnHdmiDonglePlug(plugged, m_bPanelExpanded != 0, m_nPanelType);
  if (plan.exit) {
    LogPrint(LOG_GENERAL, "msg hdmi dongle plugin bStay = %d", 0);
    PostMainEvent(EVT_EXIT, 0);
    return;
  }
  if (plan.pressButton != 0) PressToolbarPanelButton(plan.pressButton);
  if (plan.compact) ToolbarSetCompactMode(0, 1);
  ApplyDongleForm(plan.form);
}

// ---- operations and boxes ----

void CMainDlg::OnToggleExtend() {
  // The static flag drops a toggle that arrives while an earlier one is still inside
  // SettingSetupExtendedScreen. Only OS version class 1 does the setup at all.
  if (s_bExtendBusy) {
    QV_TEST_EVENT("extend busy");
    return;
  }
  s_bExtendBusy = true;
  if (m_nOsVersionClass == 1) SettingSetupExtendedScreen(1, 1);
  s_bExtendBusy = false;
}

// Fails when an exit has begun or when m_hubBoxes refuses the box; a refused caller must not run
// the box or call LeaveHubBox.
bool CMainDlg::EnterHubBox(HubBox box) {
  // No new box once the program is ending.
  if (m_bExiting.load() != 0 || !m_hubBoxes.Enter(box)) {
    QV_TEST_EVENT("box busy %u", static_cast<unsigned>(box));
    return false;
  }
  return true;
}

// Returns false once an exit has begun, so callers skip pane work after their box. The pending
// exit is posted rather than run here, so OnExitEvent runs again only after the box's handler has
// unwound and no box is open. For example, an exit arrives during the meeting box: the box is
// closed and the exit is marked pending. When the box returns, this posts EVT_EXIT and returns
// false.
bool CMainDlg::LeaveHubBox(HubBox box) {
  m_hubBoxes.Leave(box);
  // An exit that came while the box ran goes on once the last box returned.
  if (m_bExitPending && !m_hubBoxes.AnyOpen()) {
    m_bExitPending = false;
    PostMainEvent(EVT_EXIT, 0);
  }
  return m_bExiting.load() == 0;
}

void CMainDlg::OnNeedDisplayDriver() {
  if (!EnterHubBox(HubBox::kDisplayDriver)) return;
  RunDisplayDriverBox();
  // The settings pane may post the request again.
  if (LeaveHubBox(HubBox::kDisplayDriver)) SettingClearDriverNotice();
}

void CMainDlg::OnNeedMeetingDriver(std::intptr_t kind) {
  // The meeting-driver guard (s_bMeetingBoxBusy).
  if (!EnterHubBox(HubBox::kMeetingDriver)) return;
  // Kind 0 asks for the AV driver; every other kind asks for the USB driver.
  const bool ok = RunMeetingDriverBox(kind == 0 ? IDS_AV_DRIVER_NEEDED : IDS_USB_DRIVER_NEEDED);
  // While exiting the settings pane is on its way out: leave it alone.
  if (LeaveHubBox(HubBox::kMeetingDriver) && ok) {
    SettingHideMeetingDriverControl();
    m_bMeetingDriverAccepted = 1;
  }
}

void CMainDlg::OnUsbHubSwitch() {
  if (!EnterHubBox(HubBox::kUsbHub)) return;
  RunUsbHubBox();
  // The result is not needed because nothing follows the box.
  LeaveHubBox(HubBox::kUsbHub);
}

// m_bExiting is set before anything else, even on the ignore path, so from here on EnterHubBox
// refuses every new box.
void CMainDlg::OnExitEvent(bool closeHostNow) {
  QV_TEST_EVENT("exit event");
  m_bExiting.store(1);
  // The step depends on whether the host was already asked to close and whether any hub box is
  // still open.
  switch (NextExitStep(m_bExitHostAsked, m_hubBoxes.AnyOpen())) {
    case ExitStep::kIgnore:
      return;
    case ExitStep::kCloseBoxesFirst:
      // The host deletes this window when it closes; it must not while a
      // box's loop still runs inside one of our handlers.
      QV_TEST_EVENT("exit waits for boxes");
      ClosePasswordPrompts();
      CloseHubBoxes();
      m_bExitPending = true;
      return;
    case ExitStep::kCloseHost:
      break;
  }
  ClosePasswordPrompts();
  CloseHubBoxes();
  // Recorded before the close is requested, so a later exit event reaches NextExitStep with the
  // host already asked.
  m_bExitHostAsked = true;
  // A modal host ends its dialog directly; otherwise WM_CLOSE is posted to the parent or owner,
  // and with neither nothing is sent.
  if (closeHostNow && m_pHost != nullptr && m_pHost->IsModal()) {
    m_pHost->EndDialog(IDCANCEL);
    return;
  }
  HWND host = HostWindowOf(m_hWnd);
  if (host != nullptr) PostMessageW(host, WM_CLOSE, 0, 0);
}

// Closes the Wi-Fi prompt through the services' callback, then each device list entry's prompt,
// then the share status pane's. Each is skipped when absent.
void CMainDlg::ClosePasswordPrompts() {
  if (m_services.closeWifiPrompt) m_services.closeWifiPrompt();
  DeviceListClosePasswordPrompts();
  if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->ClosePasswordPrompt();
}

}  // namespace quorvex::app
