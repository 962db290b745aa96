// CMainDlg: construction, command line, initialisation order, timers and the
// shutdown order.
#include "app/main_window/main_dlg.h"

#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/app_messages.h"
#include "app/dialogs/about_dlg.h"
#include "app/dialogs/version_notice_dlg.h"
#include "app/host_dialog.h"
#include "app/logic/main_window_logic.h"
#include "app/main_test_event.h"
#include "app/ui/messages.h"
#include "core/log.h"
#include "core/win_util.h"
#include "link/device_manager/target_address.h"
#include "link/net/device_cmd.h"
#include "media/window_share.h"
#include "res/resource.h"

namespace quorvex::app {

CMainDlg::CMainDlg(HostDialog* host, MainServices& services) : m_pHost(host), m_services(services) {
  timeBeginPeriod(1);
  ReadCommandLine();
  if (m_pHost != nullptr) m_pHost->SetWindowShownHook(&m_bWindowShown);
}

CMainDlg::~CMainDlg() {
  if (m_pHost != nullptr) m_pHost->SetWindowShownHook(nullptr);
  timeEndPeriod(1);
}

bool CMainDlg::Create(HWND hostWindow) { return CreateModeless(IDD_MAIN, hostWindow); }

void CMainDlg::ReadCommandLine() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return;
  std::vector<std::u16string> args;
  for (int i = 0; i < count; ++i) args.push_back(FromWString(argv[i]));
  LocalFree(argv);
  switch (ClassifyCommandLine(args)) {
    case StartMode::kByService:
      m_bStartByService = 1;
      m_bPanelExpanded = 0;
      LogPrint(11, "hdmi service to launcher start main");
      break;
    case StartMode::kByLauncher:
      m_bStartByLauncher = 1;
      m_bPanelExpanded = 0;
      LogPrint(11, "hdmi launcher start main");
      break;
    case StartMode::kNormal:
      break;
  }
}

int CMainDlg::GetWindowsVersionClass() {
  wchar_t path[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(path, MAX_PATH - 16);
  if (n == 0 || n >= MAX_PATH - 16) return 2;
  wcscat_s(path, L"\\kernel32.dll");
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return WindowsVersionClass(false, 0, 0);
  std::vector<unsigned char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoSize = 0;
  if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || info == nullptr) {
    return WindowsVersionClass(false, 0, 0);
  }
  return WindowsVersionClass(true, HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS));
}

namespace {

std::string OwnFileVersion() {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return std::string();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return std::string();
  std::vector<unsigned char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoSize = 0;
  if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || info == nullptr) {
    return std::string();
  }
  char text[64];
  snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
           HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
  return text;
}

}  // namespace

BOOL CMainDlg::OnInitDialog() {
  m_hMainWnd.store(m_hWnd);
  // The dongle's target address connects through this dialog; the capture
  // code tells it when a shared window goes away.
  DongleTargetAddress::Instance()->SetHost(this);
  m_nOsVersionClass = GetWindowsVersionClass();
  SetMainDialogWindow(m_hWnd);
  LogPrint(0, "enter dialog Initialize");

  // The transmitter: the link object first, the context's probe when that fails.
  StartupProbeResult probe;
  if (!m_bStartByService && m_services.probeTransmitter) {
    probe = m_services.probeTransmitter();
    if (probe.linkOpened) {
      m_bPanelExpanded = 0;
      m_bProbeFoundDongle = 1;
    }
  }
  QV_TEST_EVENT("probe link=%d context=%d", probe.linkOpened ? 1 : 0, probe.probeResult);

  m_toolTip.Create(m_hWnd);
  m_toolTip.Activate(true);
  if (m_pHost != nullptr) Send(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_pHost->Icon()));

  m_tray.Init(m_hWnd, 0, ui::WM_TRAY_NOTIFY, LoadResString(IDS_PRODUCT_NAME));
  SetTrayIcon(IDI_TRAY_UNLINKED);
  [[maybe_unused]] const bool trayAdded = m_tray.Add();
  QV_TEST_EVENT("tray added=%d", trayAdded ? 1 : 0);
  if (m_bStartByService) {
    m_bWindowShown = 0;
    HWND host = GetParent();
    if (host == nullptr) host = GetWindow(m_hWnd, GW_OWNER);
    if (host != nullptr) {
      const LONG_PTR ex = GetWindowLongPtrW(host, GWL_EXSTYLE);
      SetWindowLongPtrW(host, GWL_EXSTYLE, (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOOLWINDOW);
    }
  }

  LoadBackground(m_bPanelExpanded ? IDB_BG_OPEN : IDB_BG_CLOSED);
  m_btnMinimize.SubclassDlgItem(IDC_MAIN_MINIMIZE, *this);
  m_btnExit.SubclassDlgItem(IDC_MAIN_EXIT, *this);
  m_lblLogo.SubclassDlgItem(IDC_MAIN_LOGO, *this);
  m_lblHostName.SubclassDlgItem(IDC_MAIN_HOST_NAME, *this);
  m_lblAddress.SubclassDlgItem(IDC_MAIN_ADDRESS, *this);
  m_lblPanelTitle.SubclassDlgItem(IDC_MAIN_PANEL_TITLE, *this);
  m_lblNoticeMax.SubclassDlgItem(IDC_MAIN_NOTICE_MAX, *this);
  m_lblNoticeReceiver.SubclassDlgItem(IDC_MAIN_NOTICE_RECEIVER, *this);
  m_lblLogo.SetImage(IDB_LOGO_START);
  m_lblHostName.SetImage(IDB_LABEL_BACKGROUND);
  m_lblAddress.SetImage(IDB_LABEL_BACKGROUND);
  m_lblNoticeMax.SetImage(IDB_NOTICE_BACKGROUND);
  m_lblNoticeReceiver.SetImage(IDB_NOTICE_BACKGROUND);

  const std::wstring hostText = ToWString(DetailLine(FromWString(LoadResString(IDS_HOST_NAME)), u""));
  const std::wstring addressText = ToWString(DetailLine(FromWString(LoadResString(IDS_IP_ADDRESS)), u""));
  m_lblHostName.m_crText = RGB(255, 255, 255);
  m_lblAddress.m_crText = RGB(255, 255, 255);
  m_lblHostName.SetText(hostText.c_str());
  m_lblAddress.SetText(addressText.c_str());
  m_btnMinimize.SetImages(IDB_MINIMIZE, IDB_MINIMIZE_HOVER);
  m_btnExit.SetImages(IDB_EXIT, IDB_EXIT_HOVER);
  m_btnMinimize.m_bToolTip = true;
  m_btnExit.m_bToolTip = true;
  m_btnMinimize.SetToolTip(&m_toolTip, LoadResString(IDS_MINIMIZE_TIP));
  m_btnExit.SetToolTip(&m_toolTip, LoadResString(IDS_EXIT_TIP));
  m_lblPanelTitle.m_crText = RGB(255, 255, 255);
  m_lblPanelTitle.SetText(LoadResString(IDS_DEVICE_LIST));
  m_lblPanelTitle.Show(m_bPanelExpanded ? SW_SHOW : SW_HIDE);
  m_lblNoticeMax.m_crText = RGB(255, 255, 255);
  m_lblNoticeReceiver.m_crText = RGB(255, 255, 255);
  // A long notice takes two lines of its band (PlaceNotice).
  m_lblNoticeMax.m_nDrawFlags = DT_WORDBREAK;
  m_lblNoticeReceiver.m_nDrawFlags = DT_WORDBREAK;
  m_lblNoticeMax.Show(SW_HIDE);
  m_lblNoticeReceiver.Show(SW_HIDE);

  CreatePanes();
  if (m_bProbeFoundDongle) SetToolbarCompactMode();

  const std::string version = OwnFileVersion();
  if (!version.empty()) m_strVersion = version;
  CDeviceCmdApi::SetVersionString(m_strVersion);

  ApplyDpiLayout(static_cast<int>(m_fDPIScale * 100.0f + 0.5f));
  LayoutMainWindow(TRUE, TRUE);
  InstallWifiPrompt();

  WTSRegisterSessionNotification(m_hWnd, NOTIFY_FOR_THIS_SESSION);

  // The dongle's presence reaches this window through the device manager,
  // which the 500 ms timer hands this window to.
  QV_TEST_EVENT("start timers");
  SetTimer(kTimerStartDeviceManager, 500);
  if (!m_bProbeFoundDongle && !m_bStartByService && probe.probeResult == 0) SetTimer(kTimerSearch, 800);
  SetTimer(kTimerCloseUsbFiles, 200);

  if (m_bPanelExpanded) PressToolbarPanelButton(1001);
  QV_TEST_EVENT("init done expanded=%d", m_bPanelExpanded);
  return TRUE;
}

void CMainDlg::OnTimer(UINT_PTR id) {
  switch (id) {
    case kTimerConnectFails:
      KillTimer(id);
      ShowConnectFailedText();
      break;
    case kTimerCloseUsbFiles:
      KillTimer(id);
      QV_TEST_EVENT("timer 1134 close usb files");
      if (m_services.closeFilesOnUsbDisk) {
        m_usbFilesCloser.Start([close = m_services.closeFilesOnUsbDisk](LeavableThread::Control& control) {
          close(control.StopFlag());
        });
      }
      break;
    case kTimerTrayAnimation:
      SetTrayIcon(static_cast<UINT>(IDI_TRAY_STREAMING + m_nTrayFrame));
      m_nTrayFrame = (m_nTrayFrame + 1) % 4;
      break;
    case kTimerStartDeviceManager:
      KillTimer(id);
      QV_TEST_EVENT("timer 2102 device manager start");
      if (m_services.deviceManager != nullptr) m_services.deviceManager->Start(this);
      break;
    case kTimerBasicInfo:
      KillTimer(id);
      QV_TEST_EVENT("timer 2103 basic info");
      if (m_services.deviceManager != nullptr) m_services.deviceManager->SendBasicInfo();
      break;
    case kTimerSearch:
      KillTimer(id);
      QV_TEST_EVENT("timer 2105 search");
      ConnectDeviceByIp("");
      break;
    default:
      if (id == m_nTargetTimerId) {
        KillTimer(id);
        ConnectToTargetIp();
      } else if (id == m_nTargetClearTimerId) {
        KillTimer(id);
        ForgetTargetAddress();
      } else {
        Dialog::OnTimer(id);
      }
      break;
  }
}

void CMainDlg::SetBasicInfoTimer(bool armed) {
  // From a device-manager thread: the timer belongs to the GUI thread.
  HWND wnd = m_hMainWnd.load();
  if (wnd == nullptr) return;
  ::PostMessageW(wnd, WM_BASIC_INFO_TIMER, armed ? 1 : 0, 0);
}

void CMainDlg::PostMainEvent(int code, std::intptr_t wparam) {
  HWND wnd = m_hMainWnd.load();
  if (wnd != nullptr) PostMessageW(wnd, WM_MAIN_EVENT, static_cast<WPARAM>(wparam), static_cast<LPARAM>(code));
}

namespace {

// What the shutdown is doing now, for the watchdog's report. Literals only.
std::atomic<const char*> g_exitStep{"start"};

void EnterExitStep(const char* step) {
  g_exitStep.store(step);
  QV_TEST_EVENT("exit step %s", step);
}

}  // namespace

void CMainDlg::ExitWatchdogThread() {
  Sleep(kExitWatchdogMs);
  // Every step is bounded, so this is a fault: say where it stuck, and end
  // with a code that tells a caller the exit did not complete.
  const char* step = g_exitStep.load();
  LogPrint(LOG_GENERAL, "exit watchdog: still in \"%s\" after %u ms", step, static_cast<unsigned>(kExitWatchdogMs));
  QV_TEST_EVENT("watchdog ends the process waiting for %s", step);
  TerminateProcess(GetCurrentProcess(), kExitWatchdogCode);
}

void CMainDlg::StartExitWatchdog() {
  if (m_bWatchdogStarted) return;
  m_bWatchdogStarted = true;
  std::thread(&CMainDlg::ExitWatchdogThread).detach();
}

void CMainDlg::UndoForExit() {
  if (m_bExitUndone) return;
  m_bExitUndone = true;
  // The exit's own steps close handles whose values may come back for other
  // objects: a walk of our handles still held up by a drive closes nothing
  // from now on (its wait comes later).
  m_usbFilesCloser.AskStop();
  // What the user sees undone first: the extended screen, the tray icon and
  // the speakers with the default playback device, so that a later step
  // that takes long cannot leave them behind.
  EnterExitStep("extended screen undo");
  if (m_pSettingDlg) m_pSettingDlg->UndoExtendedScreen();
  EnterExitStep("tray icon removal");
  [[maybe_unused]] const bool trayRemoved = m_tray.Remove();
  m_tray.SetIcon(nullptr);
  QV_TEST_EVENT("tray removed=%d", trayRemoved ? 1 : 0);
  EnterExitStep("sound undo");
  if (m_pShare) m_pShare->UndoSystemChanges();
  QV_TEST_EVENT("sound undone");
  EnterExitStep("wifi restore");
  RestoreWifi();
  EnterExitStep("device status none");
  if (m_services.deviceManager != nullptr) m_services.deviceManager->OnDeviceStatusChange(DEVICE_STATUS_NONE);
  EnterExitStep("popups");
  DestroyPopups();
  m_bExiting.store(1);
  if (m_bStartShare.load()) {
    EnterExitStep("share stop");
    LogPrint(12, "OnDestroy SharingScreenStop before");
    SharingScreenStop();
    LogPrint(12, "OnDestroy  SharingScreenStop after");
  }
  EnterExitStep("device manager stop");
  LogPrint(0, "Device Manage Stop() before");
  if (m_services.deviceManager != nullptr) m_services.deviceManager->Stop();
  LogPrint(0, " Device Manage Stop() after");
  QV_TEST_EVENT("device manager stopped");
}

void CMainDlg::OnEndSession(bool ending) {
  QV_TEST_EVENT("end session %d", ending ? 1 : 0);
  // A log-off or shutdown that another program cancelled: nothing changes.
  if (!ending) return;
  // Windows ends the process soon after this returns: everything the
  // program changed on the PC goes back now, each step bounded.
  LogPrint(LOG_GENERAL, "session ends: undoing the program's changes");
  StartExitWatchdog();
  UndoForExit();
  QV_TEST_EVENT("end session undone");
  // Should the process live on, it ends as after the exit question, but
  // without first working through the window's queued events: nothing they
  // would show is seen any more.
  OnExitEvent(true);
}

void CMainDlg::OnDestroy() {
  QV_TEST_EVENT("destroy begins");
  StartExitWatchdog();
  UndoForExit();
  DongleTargetAddress::Instance()->SetHost(nullptr);
  SetMainDialogWindow(nullptr);
  EnterExitStep("viewer stop");
  StopViewer();
  EnterExitStep("waits of the window");
  m_waits.WaitAll();
  EnterExitStep("usb files closer");
  if (!m_usbFilesCloser.Stop(kUsbFilesCloserWait)) {
    LogPrint(LOG_GENERAL, "closing our files on USB disks still waits on a drive: left behind");
    QV_TEST_EVENT("usb files closer left behind");
  }
  m_bStopSearch.store(1);
  LogPrint(0, "OnDestroy 1");
  LogPrint(0, "OnDestroy 2");
  EnterExitStep("panes");
  DestroyPanes();
  WTSUnRegisterSessionNotification(m_hWnd);
  m_toolTip.Destroy();
  LogPrint(0, "OnDestroy 8");
  m_hMainWnd.store(nullptr);
  EnterExitStep("program end");
  QV_TEST_EVENT("destroy done");
}

}  // namespace quorvex::app
