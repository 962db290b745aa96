// Folders that a test program makes under the temp folder go when it ends.
// Under Wine that is the test prefix's temp folder, which lives from one run
// of the suite to the next and is copied whole for every namespace test.
#pragma once

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace quorvex::test {

class TempFolders {
 public:
  static void RemoveAtExit(const std::filesystem::path& folder) {
    TempFolders& all = Instance();
    std::lock_guard<std::mutex> lock(all.m_lock);
    all.m_folders.push_back(folder);
  }

 private:
  static TempFolders& Instance() {
    static TempFolders all;
    return all;
  }
  ~TempFolders() {
    std::error_code ec;
    for (const auto& folder : m_folders) std::filesystem::remove_all(folder, ec);
  }
  std::mutex m_lock;
  std::vector<std::filesystem::path> m_folders;
};

}  // namespace quorvex::test
