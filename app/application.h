// QuorvexApplication: the program's start-up. One copy per session (a second
// start hands over to the running one), the crash dump filter, the common
// controls, Winsock and rich edit, the main window class, then the host
// dialog's modal loop until the program ends.
#pragma once

#include <windows.h>

#include "app/main_services.h"

namespace quorvex::app {

class QuorvexApplication {
 public:
  explicit QuorvexApplication(MainServices& services) : m_services(services) {}
  ~QuorvexApplication();
  QuorvexApplication(const QuorvexApplication&) = delete;
  QuorvexApplication& operator=(const QuorvexApplication&) = delete;

  // The process's exit codes (3 is the exit watchdog's).
  static constexpr int kExitOk = 0;
  static constexpr int kExitNoSocketLayer = 4;
  static constexpr int kExitNoWindow = 5;

  // Everything up to the end of the host dialog. Returns the exit code:
  // non-zero when the program could not start.
  int Run();

 private:
  int InitInstance();
  void ExitInstance();
  static bool RegisterMainWindowClass();

  MainServices& m_services;
  HANDLE m_hMutex = nullptr;
  ISocketLayer* m_pSockets = nullptr;  // while started
};

}  // namespace quorvex::app
