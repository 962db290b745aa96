/*
 * Starts the program and shuts it down. A named mutex held for the run keeps one copy per session:
 * a second start closes its handle, posts WM_SHOW_MAIN_WINDOW to the running copy's main window if
 * one exists yet, and exits with 0. The first copy sets up crash dumps, common controls, the
 * socket layer, rich edit and the main window class, then runs the host dialog modally until the
 * program ends. Run always follows InitInstance with ExitInstance, which releases only what was
 * taken, so the destructor's second call finds nothing left.
 */
#include "app/application.h"

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <optional>

#include "app/app_messages.h"
#include "app/host_dialog.h"
#include "app/main_test_event.h"
#include "app/ui/system_libs.h"
#include "core/crash_dump.h"
#include "core/log.h"
#include "link/shared/net_socket.h"
#include "res/resource.h"

namespace quorvex::app {

namespace {

// The link's own holder of the socket layer (Winsock 2.2, the version
// checked), held from the start to the end.
class Winsock : public ISocketLayer {
 public:
  // The layer is kept only when its Error is 0; on failure it is reset at once, so a later End
  // finds nothing held.
  int Start() override {
    m_layer.emplace();
    const int error = m_layer->Error();
    if (error != 0) m_layer.reset();
    return error;
  }
  void End() override { m_layer.reset(); }

 private:
  std::optional<net::SocketLayer> m_layer;
};

}  // namespace

// A function-local static, so the process has one Winsock holder, made on the first call.
ISocketLayer& SystemSocketLayer() {
  static Winsock winsock;
  return winsock;
}

QuorvexApplication::~QuorvexApplication() { ExitInstance(); }

int QuorvexApplication::Run() {
  const int code = InitInstance();
  ExitInstance();
  return code;
}

int QuorvexApplication::InitInstance() {
  m_hMutex = CreateMutexW(nullptr, TRUE, MAIN_APP_MUTEX);
  // CreateMutexW returns a handle even when the name already exists; only GetLastError tells a
  // second start apart.
  if (m_hMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
    // The running copy may still be starting: then there is nobody to tell.
    HWND running = FindWindowW(MAIN_APP_WND_CLASS, nullptr);
    if (running != nullptr) PostMessageW(running, WM_SHOW_MAIN_WINDOW, 0, 0);
    QV_TEST_EVENT("second start posted=%d", running != nullptr ? 1 : 0);
    return kExitOk;
  }

  InstallCrashDumpFilter(L"dump");

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  // A socket layer given in the services takes precedence over the system's.
  ISocketLayer& sockets = m_services.socketLayer != nullptr ? *m_services.socketLayer : SystemSocketLayer();
  const int socketError = sockets.Start();
  if (socketError != 0) {
    LogPrint(LOG_GENERAL, "the socket layer is not available (error %d): the program ends", socketError);
    QV_TEST_EVENT("start failed: socket layer error %d", socketError);
    return kExitNoSocketLayer;
  }
  // Set only after a successful Start, so ExitInstance never ends a layer that did not start.
  m_pSockets = &sockets;

  ui::LoadRichEdit();
  RegisterMainWindowClass();

  HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  INT_PTR result = 0;
  {
    HostDialog host(icon, m_services);
    QV_TEST_EVENT("host dialog runs");
    result = host.DoModal(IDD_HOST, nullptr);
  }
  if (icon != nullptr) DestroyIcon(icon);
  QV_TEST_EVENT("host dialog ended");
  // -1 is DoModal's own failure and kMainDialogFailed the host's report about its main dialog;
  // both end with kExitNoWindow (5).
  if (result == -1 || result == HostDialog::kMainDialogFailed) {
    LogPrint(LOG_GENERAL, "the %s window could not be created: the program ends",
             result == -1 ? "host" : "main");
    QV_TEST_EVENT("start failed: %s window", result == -1 ? "host" : "main");
    return kExitNoWindow;
  }
  return kExitOk;
}

void QuorvexApplication::ExitInstance() {
  if (m_hMutex != nullptr) {
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
  if (m_pSockets != nullptr) {
    m_pSockets->End();
    m_pSockets = nullptr;
  }
}

bool QuorvexApplication::RegisterMainWindowClass() {
  // A copy of the dialog class under our name: template 830 names it, and
  // other programs find the main window by it.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Takes the system dialog class's settings as the base of the copy; false when they cannot be
  // read.
  if (!GetClassInfoExW(nullptr, WC_DIALOG, &wc)) return false;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = MAIN_APP_WND_CLASS;
  // A class already registered in this process also counts as success.
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace quorvex::app
