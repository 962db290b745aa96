/*
 * Each check holds the check lock through CheckScope and tries the TCP password port first. If
 * that does not accept, it sends the UDP datagram and polls the verdict every 5 ms until an
 * answer, the deadline or closing. The two entry points differ in what they send and where the UDP
 * clock starts: the stored check times from before the TCP connect, the typed check from just
 * before the UDP send.
 */
#include "app/logic/password_check.h"

namespace quorvex {
namespace {

// Waits for the UDP verdict until `deadlineMs` after `start`; 2 on time-out.
int WaitUdpVerdict(IPasswordLink& link, std::uint32_t start, int deadlineMs, const std::function<bool()>& closing) {
  for (;;) {
    // Closing is tested before the deadline, so a closing window gives refused even after the time
    // is up.
    if (closing && closing()) return kVerdictRefused;
    // The unsigned subtraction stays correct when the tick counter wraps.
    if (link.TickMs() - start > static_cast<std::uint32_t>(deadlineMs)) return kVerdictNoConnection;
    const int answer = link.UdpResult();
    if (answer == 1) return kVerdictAccepted;
    // Any answer other than 0 or 1 counts as refused.
    if (answer != 0) return kVerdictRefused;
    link.SleepMs(5);
  }
}

// Holds the check lock for one check.
class CheckScope {
 public:
  // EndCheck runs in the destructor, so the lock is released on every return, including an early
  // TCP accept.
  explicit CheckScope(IPasswordLink& link) : m_link(link) { m_link.BeginCheck(); }
  ~CheckScope() { m_link.EndCheck(); }
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;

 private:
  IPasswordLink& m_link;
};

}  // namespace

int VerifyStoredPassword(IPasswordLink& link, const StoredCredentials& stored, const std::function<bool()>& closing) {
  CheckScope scope(link);
  const std::uint32_t start = link.TickMs();
  if (link.TcpConnect(stored.address)) {
    const int sent = link.TcpSend(stored.password, stored.admin, stored.serial, stored.asRecord);
    link.TcpClose();
    // Only a TCP accept returns here; a nonzero send result falls through to UDP, like a failed
    // connect.
    if (sent == 0) return kVerdictAccepted;
  }
  // Not sent and no socket alike: the base unit cannot be reached.
  const bool sent = link.UdpSend(stored.address, stored.password, stored.admin, stored.serial) == 1;
  const int verdict = sent ? WaitUdpVerdict(link, start, kStoredUdpWaitMs, closing) : kVerdictNoConnection;
  // UdpEnd runs even when nothing was sent.
  link.UdpEnd();
  return verdict;
}

int CheckTypedPassword(IPasswordLink& link, const std::string& address, const std::string& password) {
  CheckScope scope(link);
  if (link.TcpConnect(address)) {
    const int sent = link.TcpSend(password, "", "", false);
    link.TcpClose();
    if (sent == 0) return kVerdictAccepted;
  }
  const std::uint32_t start = link.TickMs();
  const bool sent = link.UdpSend(address, password, "", "") == 1;
  // There is no closing callback here, so only an answer ends the wait before 3000 ms.
  const int verdict = sent ? WaitUdpVerdict(link, start, kTypedUdpWaitMs, nullptr) : kVerdictNoConnection;
  link.UdpEnd();
  return verdict;
}

}  // namespace quorvex
