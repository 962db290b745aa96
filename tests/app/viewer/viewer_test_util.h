// Shared pieces of the viewer's Windows tests: folders, records, waits.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/logic/viewer_logic.h"
#include "app/viewer/peer_scope.h"
#include "tests/support/temp_folders.h"

namespace quorvex::test {

namespace fs = std::filesystem;

// A fresh folder under the temp folder whose name is outside the ANSI code page.
inline fs::path FreshFolder(const std::wstring& tag) {
  static int counter = 0;
  const fs::path folder = fs::temp_directory_path() /
                          (L"qvx-\u0416\u4e2d-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(++counter));
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  TempFolders::RemoveAtExit(folder);
  return folder;
}

inline DeviceInfo UnitAt(const std::string& address) {
  DeviceInfo unit{};
  std::strncpy(unit.szIpAddress, address.c_str(), sizeof(unit.szIpAddress) - 1);
  return unit;
}

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Polls `done` until it holds or `limit` has passed.
template <class Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A message-only window that collects the download results posted to it.
class ResultWindow {
 public:
  ResultWindow() {
    m_window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  ~ResultWindow() { DestroyWindow(m_window); }
  HWND Handle() const { return m_window; }

  // The next result, or none within `limit`.
  std::optional<WPARAM> Next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      MSG msg;
      if (PeekMessageW(&msg, m_window, WM_PEERSCOPE_DOWNLOAD_RESULT, WM_PEERSCOPE_DOWNLOAD_RESULT, PM_REMOVE)) {
        return msg.wParam;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left) + 1, QS_POSTMESSAGE);
    }
  }

 private:
  HWND m_window = nullptr;
};

// Counts every file it is asked about and trusts all of them, until told to
// take them for altered. While it checks one of the viewer's checked files it
// also tries to open that one and those checked before it for writing, as an
// archive unpacking at that moment would, and notes each that it could: what
// was checked must not change before it is loaded or started.
class TrustingCheck final : public ICodeTrust {
 public:
  TrustVerdict Check(const std::u16string& path) override {
    const fs::path file(std::wstring(path.begin(), path.end()));
    const std::string name = file.filename().string();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const char* checked : kViewerCheckedPrograms) {
      const fs::path probe = file.parent_path() / checked;
      HANDLE writer = CreateFileW(probe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (writer != INVALID_HANDLE_VALUE) {
        CloseHandle(writer);
        m_writable.insert(checked);
      }
      if (name == checked) break;
    }
    m_seen.insert(name);
    if (m_whileChecking) m_whileChecking(name);
    return m_refuse ? TrustVerdict::kBadSignature : TrustVerdict::kTrusted;
  }
  // `work` runs inside each check, with the file's name: what another thread
  // may do at that moment.
  void WhileChecking(std::function<void(const std::string&)> work) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_whileChecking = std::move(work);
  }
  void Refuse() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuse = true;
  }
  std::set<std::string> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  // The files that could be opened for writing while they were checked.
  std::set<std::string> WritableWhileChecked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writable;
  }

 private:
  std::mutex m_mutex;
  std::set<std::string> m_seen;
  std::set<std::string> m_writable;
  bool m_refuse = false;
  std::function<void(const std::string&)> m_whileChecking;
};

// Collects the outcomes of viewer opens.
class OpenOutcomes {
 public:
  std::function<void(ViewerOpenOutcome)> Sink() {
    return [this](ViewerOpenOutcome outcome) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_outcomes.push_back(outcome);
      m_changed.notify_all();
    };
  }
  std::optional<ViewerOpenOutcome> Wait(std::size_t index, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return m_outcomes.size() > index; })) return std::nullopt;
    return m_outcomes[index];
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<ViewerOpenOutcome> m_outcomes;
};

}  // namespace quorvex::test
