// CMainDlg and the peer-scope viewer: the viewer button's work (which the
// toolbar calls), the download's result and its notices (a refused viewer, an
// archive not unpacked), the reopen after a display change, the device
// manager's questions about the viewer files, and the stop at exit.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

#include "app/logic/version_compare.h"
#include "app/logic/viewer_logic.h"
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/device_list_dlg.h"
#include "app/panes/device_list_item_dlg.h"
#include "app/viewer/peer_scope.h"
#include "core/log.h"
#include "core/secure_wipe.h"
#include "core/text.h"
#include "core/win_util.h"
#include "link/device_manager/target_address.h"
#include "res/resource.h"

namespace quorvex::app {

namespace {

std::string AddressOf(const DeviceInfo& unit) {
  return std::string(unit.szIpAddress, strnlen(unit.szIpAddress, sizeof unit.szIpAddress));
}

// On the open thread: a viewer that failed its signature check comes back to
// the window as a refusal, to be told there.
std::function<void(ViewerOpenOutcome)> RefusalTo(HWND window) {
  return [window](ViewerOpenOutcome outcome) {
    if (outcome == ViewerOpenOutcome::kUntrusted) PostMessageW(window, WM_PEERSCOPE_DOWNLOAD_RESULT, kViewerRefused, 0);
  };
}

}  // namespace

bool CMainDlg::ViewerFilesPresent(int connTypeBit6) const {
  (void)connTypeBit6;  // passed by the link-up, asked nothing of
  CPeerScope* viewer = PeerScopeInstance();
  return viewer != nullptr && viewer->CheckViewerFiles();
}

void CMainDlg::RequestViewerDownload(const DeviceInfo& target) {
  // From the device manager's dispatch thread: a download in the background.
  if (CPeerScope* viewer = PeerScopeInstance()) viewer->RequestDownload(target, true);
}

void CMainDlg::OpenPeerScopeViewer(HWND notifyWindow) {
  CPeerScope* viewer = PeerScopeInstance();
  if (viewer == nullptr || m_hWnd == nullptr) return;
  // One check at a time: the button is disabled meanwhile.
  if (m_bViewerBusy) {
    QV_TEST_EVENT("viewer check running");
    return;
  }
  // This PC's address as the base unit sees it, for the page's "&ip=".
  const std::string pcAddress = m_services.pcAddress ? m_services.pcAddress(IsSharing()) : std::string();
  viewer->SetPageIp(ToWString(AnsiToWide(pcAddress)));
  DeviceInfo unit = m_services.connectTarget ? m_services.connectTarget() : DeviceInfo{};
  const HWND notify = notifyWindow != nullptr ? notifyWindow : m_hWnd;
  SetViewerBusy(true);
  // The unit is asked for its address and its viewer's version: off the GUI
  // thread, which only hears the outcome.
  m_viewerCalls.Run([this, viewer, unit, notify]() mutable {
    const ViewerCheck check = CheckViewer(*viewer, unit, notify);
    SecureWipe(&unit, sizeof unit);
    PostToGuiThread([this, check] { OnViewerChecked(check); });
  });
  SecureWipe(&unit, sizeof unit);
  ::SetFocus(m_hWnd);
}

CMainDlg::ViewerCheck CMainDlg::CheckViewer(CPeerScope& viewer, DeviceInfo& unit, HWND notify) {
  const std::string address =
      ViewerUnitAddress(DongleTargetAddress::Instance()->Get(), AddressOf(unit), m_services.askUnitAddress);
  std::memset(unit.szIpAddress, 0, sizeof unit.szIpAddress);
  std::strncpy(unit.szIpAddress, address.c_str(), sizeof unit.szIpAddress - 1);
  const bool present = viewer.CheckViewerFiles();
  QV_TEST_EVENT("viewer open unit=%s files=%d", AddressOf(unit).c_str(), present ? 1 : 0);
  ViewerCheck check;
  if (AddressOf(unit).empty()) return check;
  if (present) {
    // Compared as dotted numbers: as text "2.9" would pass for newer than "2.10".
    if (CompareVersions(viewer.GetLocalVersion(), viewer.GetRemoteVersion(unit)) >= 0) {
      viewer.OpenAsync(unit, RefusalTo(m_hWnd));
      return check;
    }
    if (!viewer.DeleteViewerCore()) {
      // In use: this run keeps the viewer it has; the user hears why.
      check.notReplaced = true;
      check.unit = unit;
      return check;
    }
  }
  viewer.SetNotifyWindow(notify);
  const ViewerRequestAction action = viewer.RequestDownload(unit, false);
  // A run already under way takes the job and reports to the window as well.
  check.downloading = action == ViewerRequestAction::kStartWorker || viewer.Busy();
  return check;
}

void CMainDlg::OnViewerChecked(const ViewerCheck& check) {
  QV_TEST_EVENT("viewer checked downloading=%d replaced=%d", check.downloading ? 1 : 0, check.notReplaced ? 0 : 1);
  if (!check.downloading) SetViewerBusy(false);
  if (!check.notReplaced) return;
  const bool goOn = RunViewerNotice(LoadResString(IDS_ABOUT_NOTICE), LoadResString(IDS_NOTICE_TITLE), MB_OK | MB_ICONINFORMATION);
  QV_TEST_EVENT("viewer not replaced box closed");
  if (!goOn) return;
  if (CPeerScope* viewer = PeerScopeInstance()) viewer->OpenAsync(check.unit, RefusalTo(m_hWnd));
}

namespace {

// The message box that the notice on this thread shows, caught as it is made.
thread_local HWND* t_noticeBox = nullptr;
thread_local HHOOK t_noticeHook = nullptr;

LRESULT CALLBACK CatchNoticeBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && t_noticeBox != nullptr && *t_noticeBox == nullptr) {
    wchar_t name[16] = {};
    if (GetClassNameW(reinterpret_cast<HWND>(wParam), name, 16) > 0 && wcscmp(name, L"#32770") == 0) {
      *t_noticeBox = reinterpret_cast<HWND>(wParam);
    }
  }
  return CallNextHookEx(t_noticeHook, code, wParam, lParam);
}

}  // namespace

bool CMainDlg::RunViewerNotice(const wchar_t* text, const wchar_t* caption, UINT flags) {
  if (!EnterHubBox(HubBox::kViewerNotice)) return false;
  HWND owner = GetParent();
  if (owner == nullptr) owner = ::GetWindow(m_hWnd, GW_OWNER);
  m_hViewerNotice = nullptr;
  t_noticeBox = &m_hViewerNotice;
  t_noticeHook = SetWindowsHookExW(WH_CBT, CatchNoticeBox, nullptr, GetCurrentThreadId());
  MessageBoxW(owner, text, caption, flags);
  if (t_noticeHook != nullptr) UnhookWindowsHookEx(t_noticeHook);
  t_noticeHook = nullptr;
  t_noticeBox = nullptr;
  m_hViewerNotice = nullptr;
  return LeaveHubBox(HubBox::kViewerNotice);
}

void CMainDlg::CloseViewerNotice() {
  // Its only button is OK.
  if (m_hViewerNotice != nullptr) PostMessageW(m_hViewerNotice, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

void CMainDlg::SetViewerBusy(bool busy) {
  m_bViewerBusy = busy;
  if (m_pToolbar) m_pToolbar->EnablePeerScopeButton(!busy);
}

void CMainDlg::OnPeerScopeDownloadResult(WPARAM result) {
  QV_TEST_EVENT("viewer download result %d", static_cast<int>(result));
  SetViewerBusy(false);
  if (result != kViewerDownloaded) {
    if (result == kViewerUnpackFailed || result == kViewerRefused) {
      // Said as what it was (the reason is logged where it was found): a
      // viewer refused (its signature, or a download announced too large), or
      // an archive that could not be unpacked (damaged, over the unpack
      // limits, a full disk, a file in use), which the user can only retry.
      const bool refused = result == kViewerRefused;
      const char* const notice = refused ? "refused" : "unpack";
      LogPrint(LOG_GENERAL, "viewer %s (%d)", refused ? "refused" : "not unpacked", static_cast<int>(result));
      const std::wstring caption = LoadResString(IDS_PRODUCT_NAME);
      const std::wstring text = LoadResString(refused ? IDS_VIEWER_REFUSED : IDS_VIEWER_NOT_UNPACKED);
      QV_TEST_EVENT("viewer %s notice shown", notice);
      RunViewerNotice(text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
      QV_TEST_EVENT("viewer %s notice closed", notice);
      return;
    }
    LogPrint(LOG_GENERAL, "viewer download failed (%d)", static_cast<int>(result));
    RunViewerNotice(L"Init failed", nullptr, MB_OK);
    QV_TEST_EVENT("viewer failure box closed");
    return;
  }
  CPeerScope* viewer = PeerScopeInstance();
  if (viewer == nullptr) return;
  // With no connect target the entry the user clicked last stands in.
  DeviceInfo unit = m_services.connectTarget ? m_services.connectTarget() : DeviceInfo{};
  if (unit.szIpAddress[0] == '\0' && m_pDeviceListDlg != nullptr && m_pDeviceListDlg->m_pSelectedItem != nullptr) {
    unit = m_pDeviceListDlg->m_pSelectedItem->Entry().info;
  }
  viewer->OpenAsync(unit, RefusalTo(m_hWnd));
  SecureWipe(&unit, sizeof unit);
}

void CMainDlg::ReopenViewerIfOpen() {
  if (IsViewerOpen()) OpenPeerScopeViewer();
}

void CMainDlg::StopViewer() {
  // After the device manager's stop no new background request comes; the
  // running download and version checks are cancelled (their waits end at
  // once), so no viewer thread outlives this window.
  if (CPeerScope* viewer = PeerScopeInstance()) viewer->Shutdown();
  m_viewerCalls.WaitAll();
  QV_TEST_EVENT("viewer stopped");
}

}  // namespace quorvex::app
