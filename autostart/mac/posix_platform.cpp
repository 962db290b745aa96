#include "autostart/mac/posix_platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace quorvex::macwatch {

namespace fs = std::filesystem;

namespace {
// EWOULDBLOCK and EAGAIN are one value on some systems and two on others.
bool IsWouldBlock(int error) {
  if (error == EAGAIN) return true;
  return error == EWOULDBLOCK;
}
}  // namespace

void PosixMainLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> g(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void PosixMainLoop::PostAfter(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> g(lock_);
    timers_.emplace(std::make_pair(Clock::now() + delay, timerSeq_++), std::move(task));
  }
  wake_.notify_one();
}

void PosixMainLoop::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  while (!quit_) {
    std::function<void()> task;
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    } else if (!timers_.empty() && timers_.begin()->first.first <= Clock::now()) {
      task = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
    } else if (!timers_.empty()) {
      wake_.wait_until(lock, timers_.begin()->first.first);
      continue;
    } else {
      wake_.wait(lock);
      continue;
    }
    // Tasks run without the lock: they post more tasks.
    lock.unlock();
    task();
    lock.lock();
  }
  // A Quit that came before Run still ends it; the next Run starts afresh.
  quit_ = false;
}

void PosixMainLoop::Quit() {
  {
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
  }
  wake_.notify_one();
}

bool PosixFiles::Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::optional<std::vector<std::uint8_t>> PosixFiles::Read(const std::string& path, std::size_t maxBytes) {
  // The record is read through a file handle, which follows links (the
  // volume's own path may be one); what is opened must be a regular file.
  // Without O_NONBLOCK the open of a FIFO would wait for a writer, and a FIFO
  // or device would then feed the reader for as long as it likes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
    // The file may grow while it is read.
    if (data.size() > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return data;
}

std::optional<std::string> PosixFiles::RealPath(const std::string& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real.string();
}

bool PosixFiles::CreateDirectories(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return !ec && fs::is_directory(path, ec);
}

bool PosixFiles::RemoveAll(const std::string& path) {
  std::error_code ec;
  return fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec;
}

bool PosixFiles::CopyAll(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return !ec;
}

bool PosixLockProbe::IsLocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Some systems refuse the open itself while the file is locked.
    return errno == EACCES || IsWouldBlock(errno);
  }
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && IsWouldBlock(errno);
  ::close(fd);  // also drops our shared lock
  return locked;
}

}  // namespace quorvex::macwatch
