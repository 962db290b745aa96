/*
 * Supplies the link that password checks go through: one process-wide object that forwards to the
 * command interface's TCP password connection and to the device search's UDP password sending.
 * PasswordLink hands out a test link instead while one is set. BeginCheck and EndCheck lock and
 * unlock the shared check mutex, so a caller has to pair them around each check or the next check
 * blocks.
 */
#include <windows.h>

#include <mutex>

#include "app/panes/password_link.h"
#include "core/secure_wipe.h"
#include "core/text.h"
#include "link/device_manager/password_check_lock.h"
#include "link/net/device_cmd.h"
#include "link/net/device_search.h"

namespace quorvex::app {
namespace {

class ProgramPasswordLink : public IPasswordLink {
 public:
  void BeginCheck() override { PasswordCheckMutex().lock(); }
  void EndCheck() override { PasswordCheckMutex().unlock(); }
  bool TcpConnect(const std::string& address) override {
    // The argument 1 opens the connection, and only a 0 return counts as connected.
    return CDeviceCmdApi::TcpPwdConnect(1, address.c_str()) == 0;
  }
  int TcpSend(const std::string& password, const std::string& admin, const std::string& serial,
              bool asRecord) override {
    if (!asRecord) return CDeviceCmdApi::TcpPwdSend(password.c_str());
    // The record form copies the three strings into the fixed-size fields of a zeroed DeviceInfo.
    // It wipes the whole record after the send, so the password text does not stay in that stack
    // copy.
    DeviceInfo record{};
    SetFieldText(record.szPassword, password);
    SetFieldText(record.szAdminPassword, admin);
    SetFieldText(record.szDongleSerial, serial);
    const int result = CDeviceCmdApi::TcpPwdSend(record);
    SecureWipe(&record, sizeof record);
    return result;
  }
  // Passing 0 closes the connection that TcpConnect opened with 1.
  void TcpClose() override { CDeviceCmdApi::TcpPwdConnect(0, ""); }
  int UdpSend(const std::string& address, const std::string& password, const std::string& admin,
              const std::string& serial) override {
    return CDeviceSearch::Instance().SendPasswordUdp(address.c_str(), password.c_str(), admin.c_str(),
                                                     serial.c_str());
  }
  int UdpResult() override { return CDeviceSearch::Instance().PasswordResult(); }
  void UdpEnd() override { CDeviceSearch::Instance().EndPasswordCheck(); }
  std::uint32_t TickMs() override { return ::GetTickCount(); }
  void SleepMs(int ms) override { ::Sleep(static_cast<DWORD>(ms)); }
};

// While this is null, PasswordLink returns the program's own link.
IPasswordLink* g_testLink = nullptr;

}  // namespace

IPasswordLink& PasswordLink() {
  // Built on the first call and kept even while a test link is in place, so clearing the test link
  // brings it back unchanged.
  static ProgramPasswordLink program;
  return g_testLink != nullptr ? *g_testLink : program;
}

void SetPasswordLinkForTest(IPasswordLink* link) { g_testLink = link; }

}  // namespace quorvex::app
