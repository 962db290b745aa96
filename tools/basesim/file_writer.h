// Saves what the unit receives on a thread of its own. The receiving thread
// only queues: on a busy disk one open, write or rename can take seconds, and
// frames that sat in the socket meanwhile would arrive late to every check
// that times them, whatever the PC did.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::basesim {

class FileWriter {
 public:
  FileWriter();
  ~FileWriter();  // Finish()
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Appended in the order queued; the file stays open until Finish.
  void Append(const std::string& path, const std::uint8_t* data, std::size_t size);
  // The whole file anew, through a temporary file and a rename, after the
  // appends queued before it. Of several texts for one path still waiting,
  // only the last is written.
  void Replace(const std::string& path, std::string text);
  // Writes everything queued, closes the files and ends the thread; what is
  // queued later is dropped.
  void Finish();

 private:
  struct Job {
    std::string path;
    std::string bytes;
    bool replace;
  };
  void Run();

  std::mutex m_lock;
  std::condition_variable m_wake;
  // Unbounded: a test's or a job's streams are megabytes, and a bound would
  // block the receiving thread again.
  std::vector<Job> m_jobs;
  bool m_finish = false;
  std::thread m_thread;
};

}  // namespace quorvex::basesim
