/*
 * Hands file writes to one worker thread through a mutex-guarded job list. Append and Replace only
 * queue work. Run takes the whole list at each wake-up: it writes the appends into files it keeps
 * open, flushes them, then writes each replaced path through a temporary file and a rename.
 */
#include "tools/basesim/file_writer.h"

#include <cstdio>
#include <map>

namespace quorvex::basesim {

// The thread starts here. It is safe because m_thread is the last member declared, so the lock,
// condition and queue already exist when Run begins.
FileWriter::FileWriter() : m_thread([this] { Run(); }) {}

FileWriter::~FileWriter() { Finish(); }

void FileWriter::Append(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(m_lock);
  // After Finish, new jobs are silently dropped.
  if (m_finish) return;
  m_jobs.push_back({path, std::string(reinterpret_cast<const char*>(data), size), false});
  m_wake.notify_one();
}

void FileWriter::Replace(const std::string& path, std::string text) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_finish) return;
  m_jobs.push_back({path, std::move(text), true});
  m_wake.notify_one();
}

void FileWriter::Finish() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_finish = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void FileWriter::Run() {
  std::map<std::string, std::FILE*> open;
  for (;;) {
    std::vector<Job> batch;
    bool last = false;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_wake.wait(lock, [this] { return m_finish || !m_jobs.empty(); });
      batch.swap(m_jobs);
      // The finish flag is read under the same lock as the swap, so every job queued before Finish
      // is in this final batch.
      last = m_finish;
    }
    // Replacements describe what was queued before them: the appends first,
    // then each path's last text.
    std::map<std::string, const std::string*> replaced;
    for (const Job& job : batch) {
      if (job.replace) {
        // A later Replace of the same path overwrites this entry. The pointer stays valid because
        // batch lives until the end of this round.
        replaced[job.path] = &job.bytes;
        continue;
      }
      std::FILE*& f = open[job.path];
      if (!f) f = std::fopen(job.path.c_str(), "ab");
      if (f) std::fwrite(job.bytes.data(), 1, job.bytes.size(), f);
    }
    // Appends are flushed before any replacement is written, which keeps the queued order visible
    // on disk.
    for (const auto& [path, f] : open)
      if (f) std::fflush(f);
    for (const auto& [path, text] : replaced) {
      const std::string temp = path + ".tmp";
      // If the temporary file cannot be opened, that replacement is skipped without a report.
      if (std::FILE* f = std::fopen(temp.c_str(), "wb")) {
        std::fwrite(text->data(), 1, text->size(), f);
        std::fclose(f);
        std::rename(temp.c_str(), path.c_str());
      }
    }
    if (last) break;
  }
  for (const auto& [path, f] : open)
    if (f) std::fclose(f);
}

}  // namespace quorvex::basesim
