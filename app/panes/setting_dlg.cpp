// CSettingDlg: the settings pane. The commands to the base unit wait up to
// 2.5 s for its answer; they run on background threads and their answers
// come back as kMsgCommandResult, so the window (and the desktop that may be
// waiting on it) stays responsive. A box whose command is on its way is
// disabled until the answer is in.
#include "app/panes/setting_dlg.h"

#include <commctrl.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/dialogs/dialog_text_win.h"
#include "app/logic/background_calls.h"
#include "app/logic/setting_logic.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/extended_screen.h"
#include "app/panes/message_box_dlg.h"
#include "app/main_test_event.h"
#include "app/ui/messages.h"
#include "app/ui/secret_text.h"
#include "core/log.h"
#include "link/shared/device_cmd_wire.h"
#include "link/device_manager/device_manage.h"
#include "media/display_config.h"
#include "media/stream_config.h"
#include "res/resource.h"

namespace quorvex::app {

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kLinkColour = RGB(7, 57, 97);
constexpr unsigned kCommandTimeoutMs = 2500;
// The base unit's answer to a box that it never gave.
constexpr int kNoAnswer = kCmdTimeout;

// One byte of value in the 32-byte payload of a settings command.
int SendSettingCommand(int code, int value) {
  // The payload starts zeroed and only its first byte carries the value, truncated to 8 bits: a
  // value of 1 sends byte 0x01 followed by 31 zero bytes, and 256 would send 0. The call blocks
  // its thread for up to kCommandTimeoutMs, which is why the callers run it through
  // BackgroundCalls.
  std::array<std::uint8_t, 32> payload{};
  payload[0] = static_cast<std::uint8_t>(value);
  return CDeviceCmdApi::WaitCmdResult(code, 1, payload.data(), static_cast<int>(payload.size()), nullptr,
                                      kCommandTimeoutMs);
}

// Appends " :" to the loaded text, so a caption string "Stream mode" becomes "Stream mode :".
std::wstring Caption(UINT id) { return LoadText(id) + L" :"; }

// Reads the device manager's atomic flags on every call, so each caller gets the bits as they are
// at that moment. Any nonzero stored value counts as set.
SettingFeatures FeaturesNow() {
  const CDeviceManage& dm = CDeviceManage::Instance();
  SettingFeatures f;
  // Which reported bit means which feature is decided here only.
  f.videoSource = dm.m_bSettingsBit5.load() != 0;
  f.usbSelection = dm.m_bSettingsBit7.load() != 0;
  f.usbC = dm.m_bConnTypeBit5.load() != 0;
  f.usbB = dm.m_bConnTypeBit6.load() != 0;
  f.makerEntry = dm.m_bConnTypeBit7.load() != 0;
  return f;
}

// Any device status of 1 or more counts as linked.
bool Linked() { return CDeviceManage::Instance().m_nDeviceStatus.load() >= 1; }

// The answer of a background command for box `id`, clicked to `value`.
WPARAM PackBox(int id, int value) { return static_cast<WPARAM>(id) | (static_cast<WPARAM>(value & 0xff) << 16); }

// The index of the combo's first item whose data is `value`; -1 when none.
int FindComboItemByData(HWND combo, int value) {
  // Returns the first match, so with duplicate item data the later items are never found.
  const int count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    if (static_cast<int>(::SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == value) return i;
  }
  return -1;
}

}  // namespace

int SelectComboItemByData(HWND combo, int value) {
  if (combo == nullptr) return 0;
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  // The selection is cleared first, so a value with no matching item leaves the combo showing
  // nothing and returns 0. A null combo returns 0 and touches nothing.
  const int i = FindComboItemByData(combo, value);
  if (i < 0) return 0;
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  return 1;
}

int RemoveComboItemByData(HWND combo, int value) {
  if (combo == nullptr) return 0;
  // Returns 1 only when an item was deleted. A missing value or a null combo leaves the list as it
  // is.
  const int i = FindComboItemByData(combo, value);
  if (i < 0) return 0;
  ::SendMessageW(combo, CB_DELETESTRING, static_cast<WPARAM>(i), 0);
  return 1;
}

// The BackgroundCalls runner is created with the pane, before any window exists, so every command
// sent later has it to run on.
CSettingDlg::CSettingDlg(CMainDlg* mainDlg) : m_pMainDlg(mainDlg), m_pCalls(std::make_unique<BackgroundCalls>()) {}

CSettingDlg::~CSettingDlg() {
  // A command still out must not post to (or outlive) a pane that is gone.
  m_pCalls->WaitAll();
}

bool CSettingDlg::Create(HWND parent) { return CreateModeless(IDD_SETTINGS, parent); }

// Returns null for any other id, including the spare and hidden boxes, the combos and
// kReapplyExtend. Callers that pass an id from outside this table have to check for null.
ui::CCustomCheckBox* CSettingDlg::Box(int id) {
  switch (id) {
    case IDC_SET_EXTENDED_SCREEN: return &m_chkExtend;
    case IDC_SET_KEEP_ASPECT: return &m_chkKeepAspect;
    case IDC_SET_HDMI_INPUT: return &m_chkHdmiInput;
    case IDC_SET_REMOTE_LOCK: return &m_chkRemoteLock;
    case IDC_SET_PEER_SCOPE_LOCK: return &m_chkPeerScopeLock;
    case IDC_SET_CURSOR_MODE: return &m_chkCursor;
    case IDC_SET_HIDDEN_CHECK: return &m_chkHidden;
    case IDC_SET_VIDEO_HDMI: return &m_chkVideoHdmi;
    case IDC_SET_VIDEO_USBC: return &m_chkVideoUsbc;
    default: return nullptr;
  }
}

BOOL CSettingDlg::OnInitDialog() {
  // The label shift depends on the user's UI language and is fed into every Layout.
  m_nLabelShift = LabelShiftForLanguage(PRIMARYLANGID(::GetUserDefaultUILanguage()));

  const struct {
    int id;
    UINT text;
  } boxes[] = {{IDC_SET_EXTENDED_SCREEN, IDS_EXTENDED_SCREEN}, {IDC_SET_KEEP_ASPECT, IDS_KEEP_ASPECT_RATIO},
               {IDC_SET_HDMI_INPUT, IDS_HDMI_INPUT},         {IDC_SET_REMOTE_LOCK, IDS_REMOTE_CONTROL_LOCK},
               {IDC_SET_PEER_SCOPE_LOCK, IDS_PEER_SCOPE_LOCK}, {IDC_SET_CURSOR_MODE, IDS_LOWEST_LATENCY},
               {IDC_SET_VIDEO_HDMI, IDS_PORT_HDMI},          {IDC_SET_VIDEO_USBC, IDS_PORT_USBC_VIDEO}};
  for (const auto& b : boxes) {
    ui::CCustomCheckBox* box = Box(b.id);
    // The two video-source boxes load the off images for their checked states as well, so checking
    // one does not change its picture.
    if (b.id == IDC_SET_VIDEO_HDMI || b.id == IDC_SET_VIDEO_USBC) {
      box->LoadImages(IDB_CHECK_OFF, IDB_CHECK_OFF, IDB_CHECK_OFF_DIM, IDB_CHECK_OFF_DIM);
    } else {
      box->LoadImages(IDB_CHECK_OFF, IDB_CHECK_ON, IDB_CHECK_OFF_DIM, IDB_CHECK_ON_DIM);
    }
    // Each box is subclassed before its text and colour are set, so the text goes to the
    // custom-drawn control.
    box->SubclassDlgItem(b.id, *this);
    ::SetDlgItemTextW(m_hWnd, b.id, LoadText(b.text).c_str());
    box->SetTextColor(kWhite);
  }
  ::SetDlgItemTextW(m_hWnd, IDC_SET_SPARE_CHECK, LoadText(IDS_SPARE_CHECK).c_str());
  // The hidden box is not in the table above: it gets images but no text, is set checked, and is
  // hidden once the slider is built.
  m_chkHidden.LoadImages(IDB_CHECK_OFF, IDB_CHECK_ON, IDB_CHECK_OFF_DIM, IDB_CHECK_ON_DIM);
  m_chkHidden.SubclassDlgItem(IDC_SET_HIDDEN_CHECK, *this);
  ::ShowWindow(GetItem(IDC_SET_SPARE_CHECK), SW_HIDE);

  m_lblVolume.SubclassDlgItem(IDC_SET_VOLUME_TEXT, *this);
  m_lblStreamMode.SubclassDlgItem(IDC_SET_STREAM_CAPTION, *this);
  m_lblVideoSource.SubclassDlgItem(IDC_SET_VIDEO_CAPTION, *this);
  m_lblUsb.SubclassDlgItem(IDC_SET_USB_CAPTION, *this);
  // White text, because the labels are drawn over the dark striped background from OnEraseBkgnd.
  for (ui::CCustomStatic* l : {&m_lblVolume, &m_lblStreamMode, &m_lblVideoSource, &m_lblUsb}) l->m_crText = kWhite;
  // The combo boxes' captions wrap into their row's height when too long for one line.
  m_lblStreamMode.m_nDrawFlags = DT_WORDBREAK;
  m_lblUsb.m_nDrawFlags = DT_WORDBREAK;
  m_lblStreamMode.SetText(Caption(IDS_STREAM_MODE).c_str());
  m_lblVideoSource.SetText(Caption(IDS_VIDEO_SELECT).c_str());
  m_lblUsb.SetText(Caption(IDS_USB_SELECT).c_str());

  m_cmbStreamMode.SubclassDlgItem(IDC_SET_STREAM_MODE, *this);
  m_cmbScreenMode.SubclassDlgItem(IDC_SET_SCREEN_MODE, *this);
  m_cmbUsbType.SubclassDlgItem(IDC_SET_USB_TYPE, *this);
  m_cmbStreamMode.Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadText(IDS_FLUENCY_PRIORITY).c_str()));
  m_cmbStreamMode.Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadText(IDS_QUALITY_PRIORITY).c_str()));
  // The first item is selected by default until SetStreamModeSel or a user choice changes it.
  m_cmbStreamMode.Send(CB_SETCURSEL, 0);
  // Filled now from the feature bits known at start. Layout and RefreshControlVisibility refill it
  // once the USB row is shown.
  FillConnectionTypeCombo();

  m_chkCursor.SetCheck(BST_CHECKED);
  m_chkKeepAspect.SetCheck(BST_CHECKED);
  m_btnVolumeMin.SubclassDlgItem(IDC_SET_VOLUME_MIN, *this);
  m_btnVolumeMax.SubclassDlgItem(IDC_SET_VOLUME_MAX, *this);
  m_btnVolumeMin.SetImages(IDB_VOLUME_MIN, IDB_VOLUME_MIN);
  m_btnVolumeMax.SetImages(IDB_VOLUME_MAX, IDB_VOLUME_MAX);
  m_chkHidden.SetCheck(BST_CHECKED);

  // The image slider takes the template trackbar's place.
  HWND trackbar = GetItem(IDC_SET_VOLUME_TRACKBAR);
  // Used as the slider's rectangle when the template has no trackbar to take the place of.
  RECT rc{0, 0, 100, 16};
  if (trackbar != nullptr) {
    ::GetWindowRect(trackbar, &rc);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rc), 2);
    ::ShowWindow(trackbar, SW_HIDE);
  }
  m_slider.LoadImages();
  m_slider.Thumb().SetImages(IDB_SLIDER_THUMB, IDB_SLIDER_THUMB_HOVER);
  m_slider.Create(m_hWnd, rc, IDC_SET_VOLUME_SLIDER);
  m_slider.m_nMin = 0;
  m_slider.m_nMax = 100;
  // Clamps the stored volume into the slider's range: -5 becomes 0, 130 becomes 100, and 40 stays
  // 40.
  m_slider.m_nPos = m_nVolume < 0 ? 0 : (m_nVolume > 100 ? 100 : m_nVolume);
  m_slider.PositionThumb();
  m_chkHidden.Show(SW_HIDE);

  // The keyboard hook and, before Windows 10, the topology poll.
  ExtendedScreenPaneHooks hooks;
  // These callbacks let CExtendedScreen read and set the pane's extended-screen and remote-lock
  // boxes and repaint the pane, without holding pointers to the controls.
  hooks.getExtendCheck = [this] { return m_chkExtend.GetCheck() == BST_CHECKED; };
  hooks.setExtendCheck = [this](bool on) {
    m_chkExtend.SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
    m_chkExtend.InvalidateInParent();
  };
  hooks.setRemoteLockCheck = [this](bool on) {
    m_chkRemoteLock.SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
    m_chkRemoteLock.InvalidateInParent();
  };
  hooks.setRemoteLockEnabled = [this](bool enabled) { SetEnabledLook(IDC_SET_REMOTE_LOCK, enabled); };
  hooks.repaint = [this] { Invalidate(); };
  hooks.setExtendEnabled = [this](bool enabled) {
    m_chkExtend.Enable(enabled);
    m_chkExtend.InvalidateInParent();
  };
  const MainServices& services = m_pMainDlg->m_services;
  // The virtual display service is optional, and CExtendedScreen receives null when the main
  // dialog has none.
  m_pExtended = std::make_unique<CExtendedScreen>(*m_pMainDlg, std::move(hooks),
                                                  services.virtualDisplay ? services.virtualDisplay() : nullptr);
  m_pExtended->Start(m_hWnd);

  m_cmbScreenMode.Show(SW_HIDE);
  // A second-model receiver hides the HDMI input, remote lock and peer scope lock boxes.
  // RefreshControlVisibility shows or hides them again from the same flag.
  if (CDeviceManage::Instance().m_bModel2Receiver.load() == 1) {
    m_chkHdmiInput.Show(SW_HIDE);
    m_chkRemoteLock.Show(SW_HIDE);
    m_chkPeerScopeLock.Show(SW_HIDE);
  }
  // The video-source and USB rows start hidden and are shown only by RefreshControlVisibility,
  // once their feature bit is set and the unit is linked.
  m_lblVideoSource.Show(SW_HIDE);
  m_chkVideoHdmi.Show(SW_HIDE);
  m_chkVideoUsbc.Show(SW_HIDE);
  m_lblUsb.Show(SW_HIDE);
  m_cmbUsbType.Show(SW_HIDE);

  m_lblInstall.SubclassDlgItem(IDC_SET_INSTALL_DRIVERS, *this);
  m_lblInstall.SetText(LoadText(IDS_INSTALL_DRIVERS).c_str());
  m_lblInstall.m_crText = kLinkColour;
  m_lblInstall.m_bHandCursor = true;
  // The install link is shown only while the main dialog has not recorded the meeting driver as
  // accepted.
  m_lblInstall.Show(m_pMainDlg->m_bMeetingDriverAccepted ? SW_HIDE : SW_SHOW);

  UpdateVolumeText();
  // Layout returns at once until this is set, so size changes during creation do not move controls
  // that are not yet subclassed or created.
  m_bControlsReady = true;
  Layout();
  return TRUE;
}

// ---- check boxes ----

void CSettingDlg::OnSettingChanged(int id) {
  ui::CCustomCheckBox* box = Box(id);
  // An id with no box, such as kReapplyExtend, gives v 0.
  const int v = box != nullptr && box->GetCheck() == BST_CHECKED ? 1 : 0;
  QV_TEST_EVENT("setting clicked %d %d", id, v);
  switch (id) {
    case IDC_SET_EXTENDED_SCREEN:
    // kReapplyExtend is not a control. Like the extended-screen box, it is passed to
    // CExtendedScreen, which reads the box's state itself.
    case kReapplyExtend:
      if (m_pExtended != nullptr) m_pExtended->OnSettingChanged(id);
      break;
    case IDC_SET_KEEP_ASPECT:
    case IDC_SET_HDMI_INPUT:
    case IDC_SET_REMOTE_LOCK:
    case IDC_SET_PEER_SCOPE_LOCK:
    case IDC_SET_CURSOR_MODE:
      SendBoxCommand(id, v);
      break;
    case IDC_SET_VIDEO_HDMI:
    case IDC_SET_VIDEO_USBC:
      OnVideoSourceBox(id);
      break;
    default:
      break;
  }
}

void CSettingDlg::SendBoxCommand(int id, int value) {
  ui::CCustomCheckBox* box = Box(id);
  // One answer at a time per box: further clicks wait for it.
  m_pending.Begin(id, ::IsWindowEnabled(box->Hwnd()) != FALSE);
  box->Enable(false);
  HWND wnd = m_hWnd;
  CMainDlg* main = m_pMainDlg;
  // PackBox puts the id in the low 16 bits and the value's low byte in bits 16 to 23: id 0x3F2
  // with value 1 packs to 0x103F2. WindowProc unpacks it the same way, so ids must fit in 16 bits.
  const WPARAM packed = PackBox(id, value);
  // The lambda captures copies only, never this. The worker thread reads no pane member, and its
  // only way back is the posted message. The destructor and OnDestroy wait for it.
  m_pCalls->Run([wnd, main, id, value, packed] {
    int result = kNoAnswer;
    if (id == IDC_SET_KEEP_ASPECT) {
      // The aspect-ratio box and the cursor box go through the main dialog rather than a settings
      // command. Their results come back through the same message.
      result = main->UpdateDisplaySize(value);
    } else if (id == IDC_SET_CURSOR_MODE) {
      result = main->ApplyCursorStatus(CursorModeForCheck(value), true);
    } else if (id == IDC_SET_VIDEO_HDMI || id == IDC_SET_VIDEO_USBC) {
      result = SendSettingCommand(CMD_PC2TCR_SELECT_VIDEO_SOURCE, value);
    } else {
      result = SendSettingCommand(BoxCommandCode(id), value);
    }
    ::PostMessageW(wnd, kMsgCommandResult, packed, static_cast<LPARAM>(result));
  });
}

void CSettingDlg::OnCommandResult(int id, int value, int result) {
  ui::CCustomCheckBox* box = Box(id);
  if (box == nullptr) return;
  QV_TEST_EVENT("setting result %d %d %d", id, value, result);
  // What the link state asked for while the command was out (a link lost
  // meanwhile leaves the box greyed).
  const bool enable = m_pending.Finish(id);
  // A video-source box ignores that recorded state. It stays disabled for 2000 ms from the answer,
  // and then OnTimer enables it.
  if (id == IDC_SET_VIDEO_HDMI || id == IDC_SET_VIDEO_USBC) {
    const VideoSourceOutcome o = DecideVideoSource(id, value, result);
    ui::CCustomCheckBox* other = Box(id == IDC_SET_VIDEO_HDMI ? IDC_SET_VIDEO_USBC : IDC_SET_VIDEO_HDMI);
    // A negative check in the outcome means that box keeps its current state.
    if (o.check >= 0) box->SetCheck(o.check);
    if (o.otherCheck >= 0) other->SetCheck(o.otherCheck);
    if (o.log != nullptr) LogPrint(LOG_CONFIG, "%s", o.log);
    // Stays disabled until its timer.
    box->Enable(false);
    SetTimer(id == IDC_SET_VIDEO_HDMI ? kTimerHdmiEnable : kTimerUsbcEnable, 2000);
    return;
  }
  box->Enable(enable);
  if (id == IDC_SET_CURSOR_MODE) {
    // The box shows the check that CursorBoxCheck derives from the click and the answer. The
    // stored cursor mode and the main dialog's option follow that check, not the click.
    const int check = CursorBoxCheck(value, result);
    box->SetCheck(check);
    m_nCursorMode = CursorModeForCheck(check);
    m_pMainDlg->SetCursorOption(check);
    return;
  }
  const BoxOutcome o = DecideBoxOutcome(id, value, result);
  box->SetCheck(o.check);
  // Only an outcome marked store writes the checked state to the stream configuration, at the
  // index the outcome names.
  if (o.store) CStreamConfig::Instance().SetValue(o.check, o.settingIndex);
  // A running capture takes the peer scope lock's setting at once.
  if (o.store && id == IDC_SET_PEER_SCOPE_LOCK) m_pMainDlg->SetShareAllowDxgi(o.check != 0);
  box->InvalidateInParent();
}

void CSettingDlg::OnVideoSourceBox(int id) {
  ui::CCustomCheckBox* box = Box(id);
  ui::CCustomCheckBox* other = Box(id == IDC_SET_VIDEO_HDMI ? IDC_SET_VIDEO_USBC : IDC_SET_VIDEO_HDMI);
  // Whether to send, and which value, is decided from the clicked box and the state of the other
  // box.
  const VideoSourceSend s = PlanVideoSource(id, box->GetCheck() == BST_CHECKED, other->GetCheck() == BST_CHECKED);
  // With a command out, the pause before the box comes back starts at its
  // answer: a slow answer must not find the box clickable again.
  if (s.send) {
    SendBoxCommand(id, s.value);
    return;
  }
  // Without a command, the 2000 ms pause starts now.
  box->Enable(false);
  SetTimer(id == IDC_SET_VIDEO_HDMI ? kTimerHdmiEnable : kTimerUsbcEnable, 2000);
}

// ---- updates from the base unit and the main dialog ----

bool CSettingDlg::WantsEnabled(int id) const {
  // While a command is out for the id, this reports the enabled state recorded for its answer
  // rather than the control's current, disabled one.
  HWND control = GetItem(id);
  return m_pending.Wanted(id, control != nullptr && ::IsWindowEnabled(control) != FALSE);
}

void CSettingDlg::SetEnabledLook(int id, bool enable) {
  HWND control = GetItem(id);
  if (control == nullptr) return;
  // A box whose command is out stays disabled; its answer applies this.
  if (!m_pending.Defer(id, enable)) ::EnableWindow(control, enable ? TRUE : FALSE);
  const COLORREF colour = enable ? kWhite : m_crDisabled;
  // Only boxes and the stream caption get a new text colour. Other controls, such as the combos,
  // are only enabled or disabled.
  if (ui::CCustomCheckBox* box = Box(id)) {
    box->SetTextColor(colour);
  } else if (id == IDC_SET_STREAM_CAPTION) {
    m_lblStreamMode.m_crText = colour;
  }
  ui::Window* w = ui::Window::FromHandle(control);
  if (w != nullptr) w->InvalidateInParent();
}

void CSettingDlg::EnableControls(int enable) {
  const bool e = enable != 0;
  // The extended-screen box follows enable only while the unit is below the connected state. From
  // connected on, it is enabled whatever enable says.
  if (m_pMainDlg->m_nDeviceStatus < DEVICE_STATUS_CONNECTED) {
    SetEnabledLook(IDC_SET_EXTENDED_SCREEN, e);
  } else {
    SetEnabledLook(IDC_SET_EXTENDED_SCREEN, true);
  }
  // The other controls are updated only when enable differs from the last call. Calling with 1
  // twice updates only the extended-screen box the second time.
  if (enable == m_nLastEnable) return;
  m_nLastEnable = enable;
  CDisplayHelper::Instance().HasVirtualMonitor();
  const bool extended = CStreamConfig::Instance().GetValue(STREAM_CFG_EXTEND_SCREEN) != 0;
  // The remote lock box stays greyed while the extended screen is on in the stream configuration.
  SetEnabledLook(IDC_SET_REMOTE_LOCK, extended ? false : e);
  SetEnabledLook(IDC_SET_KEEP_ASPECT, e);
  SetEnabledLook(IDC_SET_HDMI_INPUT, e);
  SetEnabledLook(IDC_SET_PEER_SCOPE_LOCK, e);
  // A cursor lock of 1 from the unit greys the cursor box. That state also greys the stream-mode
  // row, which needs encoder mode 3 as well.
  const bool e2 = CDeviceManage::Instance().m_nCursorLock.load() == 1 ? false : e;
  SetEnabledLook(IDC_SET_CURSOR_MODE, e2);
  const bool stream = e2 && CStreamConfig::Instance().GetValue(STREAM_CFG_ENCODER_MODE) == 3;
  SetEnabledLook(IDC_SET_STREAM_CAPTION, stream);
  SetEnabledLook(IDC_SET_STREAM_MODE, stream);
}

void CSettingDlg::UpdateCursorModeCheck(int enable) {
  // The check always follows the device manager's cursor mode, even when the enabled state does
  // not change.
  m_chkCursor.SetCheck(CDeviceManage::Instance().m_nCursorMode.load() != 0 ? BST_CHECKED : BST_UNCHECKED);
  const bool e = enable != 0;
  QV_TEST_EVENT("settings cursor check %d", enable);
  // Returns early when the box's wanted enabled state already equals enable. Otherwise it enables
  // the box only when the unit has reached the streaming state.
  if (WantsEnabled(IDC_SET_CURSOR_MODE) == e) return;
  SetEnabledLook(IDC_SET_CURSOR_MODE, e && m_pMainDlg->m_nDeviceStatus >= DEVICE_STATUS_STREAMING);
}

int CSettingDlg::OnRemoteAudioCmd(const CmdBytes* record) {
  // A null record returns -1. Otherwise byte 3 of the record is taken as the request code and byte
  // 8 as its value.
  if (record == nullptr) return -1;
  ApplyRemoteRequest((*record)[3], (*record)[8]);
  return 0;
}

void CSettingDlg::ApplyRemoteRequest(int code, int value) {
  QV_TEST_EVENT("settings request %d %d", code, value);
  // Code 0 sets the HDMI input box and code 1 the peer scope lock box, each stored in the stream
  // configuration without a command back to the unit. Other codes do nothing.
  if (code == 0) {
    m_chkHdmiInput.SetCheck(value != 0 ? BST_CHECKED : BST_UNCHECKED);
    m_chkHdmiInput.InvalidateInParent();
    CStreamConfig::Instance().SetValue(value, STREAM_CFG_HDMI_INPUT);
  } else if (code == 1) {
    m_chkPeerScopeLock.SetCheck(value != 0 ? BST_CHECKED : BST_UNCHECKED);
    m_chkPeerScopeLock.InvalidateInParent();
    CStreamConfig::Instance().SetValue(value, STREAM_CFG_HIGH_FRAME_RATE);
  }
}

void CSettingDlg::SetRemoteControlCheck(int state) {
  m_chkRemoteLock.SetCheck(state != 0 ? BST_CHECKED : BST_UNCHECKED);
  // Any nonzero state is stored as 1.
  CStreamConfig::Instance().SetValue(state != 0 ? 1 : 0, STREAM_CFG_REMOTE_CONTROL_LOCK);
}

// Both rows need their feature bit and a link, checked fresh each time, so Layout and
// RefreshControlVisibility always agree.
bool CSettingDlg::VideoSourceRowShown() const { return FeaturesNow().videoSource && Linked(); }
bool CSettingDlg::UsbRowShown() const { return FeaturesNow().usbSelection && Linked(); }

void CSettingDlg::RefreshControlVisibility() {
  // Shows or hides the three model-dependent boxes, for the case where the receiver model changes
  // after start.
  const int show = CDeviceManage::Instance().m_bModel2Receiver.load() == 1 ? SW_HIDE : SW_SHOW;
  m_chkHdmiInput.Show(show);
  m_chkPeerScopeLock.Show(show);
  m_chkRemoteLock.Show(show);
  const int video = VideoSourceRowShown() ? SW_SHOW : SW_HIDE;
  m_lblVideoSource.Show(video);
  m_chkVideoHdmi.Show(video);
  m_chkVideoUsbc.Show(video);
  const int usb = UsbRowShown() ? SW_SHOW : SW_HIDE;
  m_lblUsb.Show(usb);
  m_cmbUsbType.Show(usb);
  // Layout follows the new visibility, because the rows it places depend on which rows are shown.
  Layout();
  QV_TEST_EVENT("settings visibility video=%d usb=%d", video == SW_SHOW ? 1 : 0, usb == SW_SHOW ? 1 : 0);
}

void CSettingDlg::SetRateModeLock(int mode) {
  // Mode 3 is the only rate mode that leaves the stream-mode caption and combo usable.
  SetEnabledLook(IDC_SET_STREAM_CAPTION, mode == 3);
  SetEnabledLook(IDC_SET_STREAM_MODE, mode == 3);
}

void CSettingDlg::SetStreamModeSel(int index) {
  m_cmbStreamMode.Send(CB_SETCURSEL, static_cast<WPARAM>(index));
  // Index 0 maps to 0 and any other index to 2, so selecting index 1 stores 2 in the device
  // manager and in the configuration.
  const int value = index != 0 ? 2 : 0;
  CDeviceManage::Instance().m_nUserStreamMode.store(value);
  CStreamConfig::Instance().SetValue(value, STREAM_CFG_ENCODER_MODE);
}

void CSettingDlg::OnStreamModeChange() {
  // Unlike SetStreamModeSel, the stored value comes from StreamModeValue, and the change is also
  // reported as a test event.
  const int value = StreamModeValue(static_cast<int>(m_cmbStreamMode.Send(CB_GETCURSEL)));
  CDeviceManage::Instance().m_nUserStreamMode.store(value);
  CStreamConfig::Instance().SetValue(value, STREAM_CFG_ENCODER_MODE);
  QV_TEST_EVENT("stream mode %d", value);
}

void CSettingDlg::SetVideoSourceCheck(int id) {
  // Exactly one box ends up checked for either video-source id. Any other id unchecks both.
  m_chkVideoHdmi.SetCheck(id == IDC_SET_VIDEO_HDMI ? BST_CHECKED : BST_UNCHECKED);
  m_chkVideoUsbc.SetCheck(id == IDC_SET_VIDEO_USBC ? BST_CHECKED : BST_UNCHECKED);
  m_chkVideoHdmi.InvalidateInParent();
  m_chkVideoUsbc.InvalidateInParent();
}

void CSettingDlg::FillConnectionTypeCombo() {
  // The selected item's data is remembered, not its index, because the refill can change which
  // items exist and in what order.
  const int selected = static_cast<int>(m_cmbUsbType.Send(CB_GETCURSEL));
  const int selectedData =
      selected >= 0 ? static_cast<int>(m_cmbUsbType.Send(CB_GETITEMDATA, static_cast<WPARAM>(selected))) : -1;
  m_cmbUsbType.Send(CB_RESETCONTENT);
  static constexpr UINT kTexts[] = {IDS_MAKER_NAME, IDS_PORT_USBB, IDS_PORT_USBC};
  // The item data indexes kTexts, so ConnectionTypeItems must yield only 0, 1 or 2.
  for (int data : ConnectionTypeItems(FeaturesNow())) {
    const LRESULT i =
        m_cmbUsbType.Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadText(kTexts[data]).c_str()));
    if (i >= 0) m_cmbUsbType.Send(CB_SETITEMDATA, static_cast<WPARAM>(i), data);
  }
  // A refill keeps the choice the user had.
  if (selectedData < 0 || SelectComboItemByData(m_cmbUsbType.Hwnd(), selectedData) == 0)
    m_cmbUsbType.Send(CB_SETCURSEL, 0);
}

void CSettingDlg::OnConnectionTypeChange() {
  const int sel = static_cast<int>(m_cmbUsbType.Send(CB_GETCURSEL));
  // A combo with no selection sends nothing.
  if (sel < 0) return;
  const int data = static_cast<int>(m_cmbUsbType.Send(CB_GETITEMDATA, static_cast<WPARAM>(sel)));
  // Runs in the background and only logs whether the unit answered 0. The combo stays enabled, and
  // the selection is not changed back on failure.
  m_pCalls->Run([data] {
    const int result = SendSettingCommand(CMD_PC2TCR_SWITCH_USB_HUB, data);
    LogPrint(LOG_CONFIG, result == 0 ? "Change this=%d OK" : "Change this=%d Fail", data);
  });
}

void CSettingDlg::HideMeetingDriverControl() { m_lblInstall.Show(SW_HIDE); }

// ---- volume ----

void CSettingDlg::OnVolumeButton(int volume) {
  // The min button does nothing once the volume is 0 or below, and the max button nothing once it
  // is 100 or above. Otherwise the volume jumps straight to 0 or 100.
  if (volume == 0 ? m_nVolume <= 0 : m_nVolume >= 100) return;
  m_nVolume = volume;
  UpdateVolumeText();
  m_slider.m_nPos = m_nVolume;
  m_slider.PositionThumb();
}

void CSettingDlg::UpdateVolumeText() {
  wchar_t text[256];
  // swprintf truncates text that does not fit the 256-character buffer. This also hands the volume
  // to the main dialog, so every change reaches the share.
  std::swprintf(text, 256, L"%ls : %d%%", LoadText(IDS_VOLUME).c_str(), m_nVolume);
  m_lblVolume.SetText(text);
  m_lblVolume.InvalidateInParent();
  m_slider.Invalidate();
  m_pMainDlg->SetShareVolume(m_nVolume);
  QV_TEST_EVENT("volume %d", m_nVolume);
}

// ---- messages ----

bool CSettingDlg::OnCommand(WORD id, WORD code, HWND control) {
  switch (id) {
    case IDC_SET_VOLUME_MIN:
      if (code == BN_CLICKED) OnVolumeButton(0);
      return true;
    case IDC_SET_VOLUME_MAX:
      if (code == BN_CLICKED) OnVolumeButton(100);
      return true;
    case IDC_SET_STREAM_MODE:
      if (code == CBN_SELCHANGE) OnStreamModeChange();
      return true;
    case IDC_SET_USB_TYPE:
      if (code == CBN_SELCHANGE) OnConnectionTypeChange();
      return true;
    case IDC_SET_INSTALL_DRIVERS:
      if (code == STN_CLICKED) OnInstallDrivers();
      return true;
    default:
      return Dialog::OnCommand(id, code, control);
  }
}

bool CSettingDlg::OnNotify(NMHDR* header, LRESULT* result) {
  if (header->idFrom == IDC_SET_VOLUME_SLIDER &&
      (static_cast<int>(header->code) == ui::SLIDER_NOTIFY_SET ||
       static_cast<int>(header->code) == ui::SLIDER_NOTIFY_DRAG)) {
    // Set and drag notifications repeat while dragging, so the volume is logged and applied only
    // when the slider position actually differs.
    if (m_slider.m_nPos != m_nVolume) {
      m_nVolume = m_slider.m_nPos;
      LogPrint(LOG_CONFIG, "volume = %d", m_nVolume);
      UpdateVolumeText();
    }
    *result = 0;
    return true;
  }
  return Dialog::OnNotify(header, result);
}

void CSettingDlg::OnInstallDrivers() {
  // The wait cursor lasts until the method returns, covering the file write and start.
  ui::WaitCursor wait;
  // The carried meeting driver, written to the per-user folder and opened.
  const bool started = WriteAndStartCarriedFile(IDR_MEETING_DRIVER_MSI, L"TCGather.msi", true);
  // Whether it started is reported only to the test event.
  QV_TEST_EVENT("install drivers %d", started ? 1 : 0);
  (void)started;
}

void CSettingDlg::OnTimer(UINT_PTR id) {
  switch (id) {
    case kTimerHdmiEnable:
    case kTimerUsbcEnable: {
      // Each video-source timer fires once: it is killed, and then its box is enabled whatever
      // state the command's answer recorded.
      KillTimer(id);
      const int box = id == kTimerHdmiEnable ? IDC_SET_VIDEO_HDMI : IDC_SET_VIDEO_USBC;
      Box(box)->Enable(true);
      Box(box)->InvalidateInParent();
      break;
    }
    case kTimerExtendInvalidate:
    case kTimerTopologyPoll:
      // These timers belong to CExtendedScreen and are passed on only while it exists.
      if (m_pExtended != nullptr) m_pExtended->OnTimer(id);
      break;
    default:
      Dialog::OnTimer(id);
  }
}

void CSettingDlg::OnSize(UINT type, int cx, int cy) {
  Dialog::OnSize(type, cx, cy);
  Layout();
}

void CSettingDlg::Layout() {
  if (!m_bControlsReady) return;
  const RECT rc = ClientRect();
  SettingLayoutInput in;
  in.scale = m_pMainDlg->Scale();
  in.clientWidth = rc.right - rc.left;
  in.textHeight = m_pMainDlg->FontHeight4();
  in.labelShift = m_nLabelShift;
  in.secondModel = CDeviceManage::Instance().m_bModel2Receiver.load() == 1;
  in.videoRow = VideoSourceRowShown();
  in.usbRow = UsbRowShown();
  in.minImageWidth = m_btnVolumeMin.GetImageWidth();
  in.minImageHeight = m_btnVolumeMin.GetImageHeight();
  in.maxImageWidth = m_btnVolumeMax.GetImageWidth();
  in.maxImageHeight = m_btnVolumeMax.GetImageHeight();
  // The combo is refilled on every layout while the USB row is shown, so newly reported connection
  // types appear there.
  if (in.usbRow) FillConnectionTypeCombo();
  const SettingLayout l = LayoutSettingPane(in);
  for (const auto& [id, r] : l.rects) {
    // The slider is looked up through its own handle, because it was created in code rather than
    // in the template.
    HWND control = id == IDC_SET_VOLUME_SLIDER ? m_slider.Hwnd() : GetItem(id);
    if (control != nullptr)
      ::SetWindowPos(control, nullptr, r.x, r.y, r.cx, r.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (HWND combo : {m_cmbStreamMode.Hwnd(), m_cmbUsbType.Hwnd()}) {
    ::SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), in.textHeight);
    ::SendMessageW(combo, CB_SETITEMHEIGHT, 0, in.textHeight);
  }
  m_slider.PositionThumb();
  // The row height is kept for OnEraseBkgnd, which stripes the background in rows of this height.
  m_nRows = l.rows;
  m_nRowHeight = l.rowHeight;
  Invalidate();
  QV_TEST_EVENT("settings layout rows=%d label=%d", l.rows, l.labelWidth);
}

void CSettingDlg::ApplyFonts(int offset) {
  m_nImageOffset = offset;
  // Every box, label and combo takes the main dialog's first font. The install link gets an
  // underlined copy.
  HFONT font = m_pMainDlg->Font1();
  for (int id : {IDC_SET_EXTENDED_SCREEN, IDC_SET_KEEP_ASPECT, IDC_SET_HDMI_INPUT, IDC_SET_REMOTE_LOCK,
                 IDC_SET_PEER_SCOPE_LOCK, IDC_SET_CURSOR_MODE, IDC_SET_VIDEO_HDMI, IDC_SET_VIDEO_USBC}) {
    Box(id)->m_hTextFont = font;
    Box(id)->InvalidateInParent();
  }
  for (ui::CCustomStatic* l : {&m_lblVolume, &m_lblStreamMode, &m_lblVideoSource, &m_lblUsb}) l->SetOwnFont(font);
  m_cmbStreamMode.Send(WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  m_cmbUsbType.Send(WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  LOGFONTW lf{};
  if (font != nullptr && ::GetObjectW(font, sizeof(lf), &lf) != 0) {
    lf.lfUnderline = TRUE;
    // Reset replaces the previous underlined font, so repeated calls do not pile up fonts.
    m_fontLink.Reset(::CreateFontIndirectW(&lf));
    m_lblInstall.SetOwnFont(m_fontLink.Get());
  }
  m_lblInstall.m_crText = kLinkColour;
  // Half the offset is added to the bitmap ids: an offset of 4 picks IDB_VOLUME_MIN + 2. The size
  // variants must therefore follow the base ids in resource order.
  const UINT half = static_cast<UINT>(offset / 2);
  m_btnVolumeMin.SetImages(IDB_VOLUME_MIN + half, IDB_VOLUME_MIN + half);
  m_btnVolumeMax.SetImages(IDB_VOLUME_MAX + half, IDB_VOLUME_MAX + half);
  Layout();
}

BOOL CSettingDlg::OnEraseBkgnd(HDC dc) {
  const RECT rc = ClientRect();
  const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
  if (cx <= 0 || cy <= 0) return TRUE;
  // The off-screen bitmap is rebuilt only when the client size changes. An empty client area
  // paints nothing.
  if (m_background.IsNull() || m_background.Width() != cx || m_background.Height() != cy) {
    m_background.Destroy();
    if (!m_background.Create(cx, cy)) return TRUE;
  }
  HDC mem = m_background.Dc();
  const ui::DibSection& source = m_pMainDlg->MemoryBackground();
  const RECT inMain = RectInParent();
  // Until Layout has set a row height, rows are 32 pixels. A 100-pixel pane with 32-pixel rows
  // gets rows at 0, 32, 64 and 96, and the last is clipped to 4 pixels.
  const int R = m_nRowHeight > 0 ? m_nRowHeight : 32;
  for (int i = 0, y = 0; y < cy; ++i, y += R) {
    const RECT row{0, y, cx, y + R < cy ? y + R : cy};
    const bool even = (i % 2) == 0;
    // With a main background, each row is filled dark and the matching part of the main window's
    // picture is blended on top. Even rows use 178/255 opacity and odd rows 217/255, so the pane
    // shows the main window through alternating bands.
    if (!source.IsNull()) {
      HBRUSH fill = ::CreateSolidBrush(even ? RGB(0, 0, 0) : RGB(34, 66, 105));
      ::FillRect(mem, &row, fill);
      ::DeleteObject(fill);
      BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(even ? 178 : 217), 0};
      ::AlphaBlend(mem, 0, y, cx, row.bottom - y, source.Dc(), inMain.left, inMain.top + y, cx, row.bottom - y,
                   blend);
    } else {
      // Without a main background, rows alternate between white and a pale blue.
      HBRUSH fill = ::CreateSolidBrush(even ? RGB(255, 255, 255) : RGB(234, 244, 250));
      ::FillRect(mem, &row, fill);
      ::DeleteObject(fill);
    }
  }
  ::BitBlt(dc, 0, 0, cx, cy, mem, 0, 0, SRCCOPY);
  // Returning TRUE tells Windows that the background has been erased, so nothing paints over the
  // stripes.
  return TRUE;
}

LRESULT CSettingDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case ui::WM_CHECKBOX_CLICKED:
      // The custom check box sends its control id in lParam.
      OnSettingChanged(static_cast<int>(lParam));
      return 0;
    case kMsgCommandResult:
      // Unpacks what PackBox packed: the low 16 bits hold the box id and bits 16 to 23 the clicked
      // value.
      OnCommandResult(static_cast<int>(wParam & 0xffff), static_cast<int>((wParam >> 16) & 0xff),
                      static_cast<int>(lParam));
      return 0;
    case kMsgSelectConnectionType:
      // The connection type arrives in wParam and is matched against item data, not against the
      // index.
      SelectComboItemByData(m_cmbUsbType.Hwnd(), static_cast<int>(wParam));
      return 0;
    case kMsgCursorModeCheck:
      UpdateCursorModeCheck(static_cast<int>(wParam));
      return 0;
    case kMsgRemoteRequest:
      ApplyRemoteRequest(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case CExtendedScreen::kMsgRunOnPane:
      if (m_pExtended != nullptr) m_pExtended->RunPaneCalls();
      return 0;
    case WM_ERASEBKGND:
      return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
    default:
      return Dialog::WindowProc(msg, wParam, lParam);
  }
}

void CSettingDlg::OnDestroy() {
  // Hook removed, poll stopped, monitor unplugged, driver closed.
  if (m_pExtended != nullptr) m_pExtended->Stop();
  KillTimer(kTimerTopologyPoll);
  // The answers still out are posted to a window that is going.
  m_pCalls->WaitAll();
  Dialog::OnDestroy();
}

// ---- extended screen ----

void CSettingDlg::SetupExtendedScreen(int keepTopology, int plugIn) {
  // Each extended-screen call below does nothing while m_pExtended is null, which is the case
  // before OnInitDialog.
  QV_TEST_EVENT("SettingSetupExtendedScreen %d %d", keepTopology, plugIn);
  if (m_pExtended != nullptr) m_pExtended->SetupExtendedScreen(keepTopology, plugIn);
}
void CSettingDlg::UndoExtendedScreen() {
  if (m_pExtended != nullptr) m_pExtended->Stop();
}
void CSettingDlg::PlugOutVirtualMonitor() {
  if (m_pExtended != nullptr) m_pExtended->PlugOutVirtualMonitor();
}
void CSettingDlg::QueryDisplayTopology(int force) {
  if (m_pExtended != nullptr) m_pExtended->QueryDisplayTopology(force);
}
void CSettingDlg::RefreshVirtualMonitor() {
  QV_TEST_EVENT("SettingRefreshVirtualMonitor");
  if (m_pExtended != nullptr) m_pExtended->RefreshVirtualMonitor();
}
void CSettingDlg::ClearDriverNotice() {
  if (m_pExtended != nullptr) m_pExtended->ClearDriverMissing();
}

}  // namespace quorvex::app
