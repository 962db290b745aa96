// The test build's dongle world (QV_TEST_DONGLE_WORLD): the program's own
// services, with a simulated transmitter dongle at the HID port where the
// system's would be, and the listed units of QV_TEST_UNITS in place of the
// network's discovery (nothing is sent). The dongle is paired with a base
// unit that takes every share.
//   QV_TEST_DONGLE_WORLD  "plugged": the dongle is in from the start;
//                         "later": it comes with QuorvexTest.DonglePlug
//   QV_TEST_DONGLE_PID    its product id, in hex (default 51; 50 is the second kind)
//   QV_TEST_DONGLE_EXPECTS the program version its base unit expects (default:
//                         it does not say)
// Messages the test posts to the main window, taken before they are dispatched:
//   QuorvexTest.DonglePlug    plugs the dongle in
//   QuorvexTest.DongleButton  the dongle's button; WPARAM the button bits
//   QuorvexTest.DongleUnplug  pulls it out
//   QuorvexTest.DongleStatus  the dongle's own link to its base unit; WPARAM the
//                             status it reports (4 while it links again, 5 linked)
//   QuorvexTest.DongleExpects the base unit says no more which version it expects
// The dongle's side goes to the test log: "dongle command KIND CODE" for each
// command record it takes, "dongle video N" at its 1st and every 25th
// picture.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_services.h"
#include "app/main_test_event.h"
#include "dongle_sim.h"
#include "link/dongle/hid_port.h"
#include "link/shared/device_cmd_wire.h"

namespace quorvex::app {

std::string TestEnv(const char* name);  // main_test_services_win.cpp

namespace {

// One of the program's HID objects on the world's dongle.
class PortOnDongle final : public HidPort {
 public:
  explicit PortOnDongle(test::SimDongle& dongle) : m_dongle(dongle) {}
  std::vector<HidInterfaceInfo> Enumerate() override { return m_dongle.Enumerate(); }
  bool Open(const std::u16string& path) override { return m_dongle.Open(path); }
  bool ReadOpen() const override { return m_dongle.ReadOpen(); }
  bool WriteOpen() const override { return m_dongle.WriteOpen(); }
  void CloseRead() override { m_dongle.CloseRead(); }
  void CloseWrite() override { m_dongle.CloseWrite(); }
  bool StartWrite(int slot, const std::uint8_t* report, std::size_t size) override {
    return m_dongle.StartWrite(slot, report, size);
  }
  HidIo FinishWrite(int slot, std::uint32_t timeoutMs, std::size_t* written) override {
    return m_dongle.FinishWrite(slot, timeoutMs, written);
  }
  HidIo Read(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs, std::size_t* received) override {
    return m_dongle.Read(buffer, size, timeoutMs, received);
  }

 private:
  test::SimDongle& m_dongle;
};

test::SimDongle& World() {
  static test::SimDongle dongle;
  return dongle;
}

std::uint16_t DongleProductId() {
  const std::string pid = TestEnv("QV_TEST_DONGLE_PID");
  return static_cast<std::uint16_t>(pid.empty() ? 0x51 : std::strtoul(pid.c_str(), nullptr, 16));
}

HHOOK g_hook = nullptr;

// On the program's window thread: what a person does with the dongle.
LRESULT CALLBACK DongleHands(int code, WPARAM removed, LPARAM lParam) {
  static const UINT plug = RegisterWindowMessageW(L"QuorvexTest.DonglePlug");
  static const UINT button = RegisterWindowMessageW(L"QuorvexTest.DongleButton");
  static const UINT unplug = RegisterWindowMessageW(L"QuorvexTest.DongleUnplug");
  static const UINT status = RegisterWindowMessageW(L"QuorvexTest.DongleStatus");
  static const UINT expects = RegisterWindowMessageW(L"QuorvexTest.DongleExpects");
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && removed == PM_REMOVE) {
    if (msg->message == plug) {
      msg->message = WM_NULL;
      World().AddDongle(DongleProductId());
      MainTestEvent("dongle plugged");
    } else if (msg->message == button) {
      msg->message = WM_NULL;
      World().PressButtons(static_cast<std::uint8_t>(msg->wParam));
      MainTestEvent("dongle button %u", static_cast<unsigned>(msg->wParam));
    } else if (msg->message == unplug) {
      msg->message = WM_NULL;
      World().Unplug();
      MainTestEvent("dongle unplugged");
    } else if (msg->message == status) {
      msg->message = WM_NULL;
      World().SetStatus(static_cast<int>(msg->wParam));
      MainTestEvent("dongle status %d", static_cast<int>(msg->wParam));
    } else if (msg->message == expects) {
      msg->message = WM_NULL;
      World().SetReplyText(CMD_PC2TCR_CHECK_PC_VERSION, "");
      MainTestEvent("dongle expects nothing");
    }
  }
  return CallNextHookEx(g_hook, code, removed, lParam);
}

}  // namespace

// Called on the window thread before the program makes any of its services.
void EnterDongleWorld() {
  test::SimDongle& dongle = World();
  // Paired: its own link to the base unit is up from the start.
  dongle.SetStatus(5);
  dongle.SetFollowShare(true);
  dongle.SetKeepMedia(false);
  dongle.SetPackageObserver([frames = 0](const test::SimDongle::Package& package) mutable {
    const std::uint32_t type = package.head.type;
    if (type == HID_DATA_TYPE_COMMAND && package.data.size() >= kCmdRecordSize) {
      MainTestEvent("dongle command %u %u", package.data[2], package.data[3]);
    } else if (type == HID_DATA_TYPE_VIDEO) {
      // A picture, or the first piece of one.
      if (++frames == 1 || frames % 25 == 0) MainTestEvent("dongle video %d", frames);
    }
  });
  dongle.SetReplyText(CMD_PC2TCR_CHECK_PC_VERSION, TestEnv("QV_TEST_DONGLE_EXPECTS"));
  if (TestEnv("QV_TEST_DONGLE_WORLD") == "plugged") dongle.AddDongle(DongleProductId());
  SetProcessHidPortSource([] { return std::make_unique<PortOnDongle>(World()); });
  g_hook = SetWindowsHookExW(WH_GETMESSAGE, DongleHands, nullptr, GetCurrentThreadId());
  MainTestEvent("dongle world pid=%x hook=%d", DongleProductId(), g_hook != nullptr ? 1 : 0);
}

}  // namespace quorvex::app
