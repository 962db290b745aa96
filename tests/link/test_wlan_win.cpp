// The Native Wi-Fi service as this test machine has it: the service opens and
// reports no wireless interface, so a join fails quietly.
#include <gtest/gtest.h>

#include <chrono>

#include "link/wifi/usb_device.h"
#include "link/wifi/wifi_manager.h"
#include "link/wifi/wlan_api.h"
#include "support/dongle_fixture.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

class CountingPrompt : public IWifiPasswordPrompt {
 public:
  int asked = 0;
  std::optional<std::string> Ask(const WifiPromptRequest&, const TryKey&) override {
    ++asked;
    return std::nullopt;
  }
  bool IsOpen() const override { return false; }
  void Close() override {}
};

TEST(SystemWlan, NoInterfaceMeansTheJoinFailsQuietly) {
  auto client = SystemWlanApi().Open();
  ASSERT_TRUE(client);
  std::vector<WlanInterface> interfaces;
  ASSERT_EQ(client->EnumInterfaces(&interfaces), WlanStatus::kOk);
  ASSERT_TRUE(interfaces.empty()) << "this test expects a machine without Wi-Fi";
  client.reset();

  test::FakeStorage storage;
  test::RecordBytes record;
  storage.files["E:\\.ConnConfig"] = record.Seal().Encrypt();
  CUsbDevice usb;
  CWifiManager manager(storage, usb, SystemWlanApi(), WifiManagerTiming{0ms, 0ms, 0ms, {}});
  manager.SetRecordPath("E:\\.ConnConfig");
  ASSERT_EQ(manager.ReadConfigFileInfo(), 0);
  ASSERT_FALSE(manager.RecordTexts().wifiSsidUtf8.empty());
  auto prompt = std::make_unique<CountingPrompt>();
  CountingPrompt* seen = prompt.get();
  manager.SetPasswordPrompt(std::move(prompt));

  // Without Wi-Fi nothing is waited for: a join that waited for an outcome
  // would take its whole time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(manager.ConnectWiFi(0), kWifiJoinFailed);
  EXPECT_EQ(manager.ConnectWiFi(-1), kWifiJoinFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, WlanHelperTiming{}.joinTimeout);
  EXPECT_EQ(seen->asked, 0);
  EXPECT_EQ(manager.GetWlanRadioState(), 0);
  EXPECT_FALSE(manager.SetWlanRadio(true));
  manager.RestorePrevious();
  EXPECT_TRUE(manager.PreviousNetwork().empty());
}

}  // namespace
}  // namespace quorvex
