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

  // Everything up to the end of the host dialog. Returns the exit code.
  int Run();

 private:
  bool InitInstance();
  void ExitInstance();
  static bool RegisterMainWindowClass();

  MainServices& m_services;
  HANDLE m_hMutex = nullptr;
  bool m_bWinsock = false;
};

}  // namespace quorvex::app
