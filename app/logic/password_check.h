// The password checks against a base unit: TCP password port first, then the
// UDP password datagram of discovery. The entry's check of stored passwords
// and the prompt's check of a typed one share the outcome rules below and run
// over IPasswordLink, so that tests drive them with a fake.
//
// Only one check runs at a time in the process: the TCP password connection
// and the UDP password socket and verdict are single. Each check therefore
// runs from its first send to its end between BeginCheck and EndCheck, and
// the UDP check is always ended, also when nothing could be sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvex {

class IPasswordLink {
 public:
  virtual ~IPasswordLink() = default;
  // Holds the process-wide check lock until EndCheck.
  virtual void BeginCheck() = 0;
  virtual void EndCheck() = 0;
  // Opens the TCP password connection (2000 ms at most); true when open.
  virtual bool TcpConnect(const std::string& address) = 0;
  // Sends the password (as text, or as the record with the administrator
  // password and serial); 0 when the base unit accepts.
  virtual int TcpSend(const std::string& password, const std::string& admin, const std::string& serial,
                      bool asRecord) = 0;
  virtual void TcpClose() = 0;
  // Sends the UDP password datagram; 1 when sent and the reply is awaited.
  virtual int UdpSend(const std::string& address, const std::string& password, const std::string& admin,
                      const std::string& serial) = 0;
  // 0 no answer yet, 1 accepted, -1 refused.
  virtual int UdpResult() = 0;
  virtual void UdpEnd() = 0;
  virtual std::uint32_t TickMs() = 0;
  virtual void SleepMs(int ms) = 0;
};

struct StoredCredentials {
  std::string address;
  std::string password;
  std::string admin;
  std::string serial;
  bool asRecord = false;  // the dongle's record: send the full record over TCP
};

// Outcome of a check.
enum PasswordVerdict : int {
  kVerdictAccepted = 0,
  kVerdictRefused = -1,
  kVerdictNoConnection = 2,
};

// The entry's check of its stored passwords. The UDP wait ends 2000 ms after
// the check started (the TCP attempt included) or when `closing` turns true.
int VerifyStoredPassword(IPasswordLink& link, const StoredCredentials& stored, const std::function<bool()>& closing);

// The prompt's check of a typed password. The UDP wait lasts 3000 ms from
// the moment the datagram is prepared.
int CheckTypedPassword(IPasswordLink& link, const std::string& address, const std::string& password);

inline constexpr int kStoredUdpWaitMs = 2000;
inline constexpr int kTypedUdpWaitMs = 3000;

}  // namespace quorvex
