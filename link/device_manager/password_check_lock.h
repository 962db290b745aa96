// The process-wide lock of a password check. The TCP password connection and
// the UDP password socket and verdict are single, so a check holds this lock
// from its first send until it has ended, and the window's check and the
// share thread's check never read each other's verdict or close each
// other's socket. Nothing that waits on the GUI thread runs under it.
#pragma once

#include <mutex>

namespace quorvex {

inline std::mutex& PasswordCheckMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace quorvex
