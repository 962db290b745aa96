// The tone player (tone_player_win.cpp) run as a user runs a program: its
// own process, playing until told to stop. Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex::test {

class TonePlayerProcess {
 public:
  TonePlayerProcess() = default;
  TonePlayerProcess(const TonePlayerProcess&) = delete;
  TonePlayerProcess& operator=(const TonePlayerProcess&) = delete;
  ~TonePlayerProcess() { Stop(); }

  // True once the player's stream runs; false when it could not start or
  // ended first (no playback device), or after 20 s.
  bool Start(const std::string& exe, int hz, double level = 0.5) {
    const std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    const std::string readyName = "qv-tone-ready-" + tag, stopName = "qv-tone-stop-" + tag;
    m_ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
    m_stop = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
    std::string command = "\"" + exe + "\" --hz " + std::to_string(hz) + " --level " + std::to_string(level) +
                          " --seconds 600 --ready-event " + readyName + " --stop-event " + stopName;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (m_ready == nullptr || m_stop == nullptr ||
        !CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_process)) {
      return false;
    }
    HANDLE either[2] = {m_ready, m_process.hProcess};
    return WaitForMultipleObjects(2, either, FALSE, 20000) == WAIT_OBJECT_0;
  }

  // The player's exit code (0: it played until told to stop), -1 when it
  // had to be ended or never ran.
  long Stop() {
    long code = -1;
    if (m_process.hProcess != nullptr) {
      SetEvent(m_stop);
      DWORD exitCode = 0;
      if (WaitForSingleObject(m_process.hProcess, 10000) == WAIT_OBJECT_0 &&
          GetExitCodeProcess(m_process.hProcess, &exitCode)) {
        code = static_cast<long>(exitCode);
      } else {
        TerminateProcess(m_process.hProcess, 99);
        WaitForSingleObject(m_process.hProcess, 5000);
      }
      CloseHandle(m_process.hProcess);
      CloseHandle(m_process.hThread);
      m_process = PROCESS_INFORMATION{};
    }
    for (HANDLE* h : {&m_ready, &m_stop}) {
      if (*h != nullptr) CloseHandle(*h);
      *h = nullptr;
    }
    return code;
  }

 private:
  HANDLE m_ready = nullptr;
  HANDLE m_stop = nullptr;
  PROCESS_INFORMATION m_process{};
};

}  // namespace quorvex::test
