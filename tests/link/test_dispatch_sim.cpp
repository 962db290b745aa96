// The dispatch end to end: the device manager with the real command interface
// and network client, linked to the simulated base unit (with-basesim.sh
// starts it on a loopback address of its own). The simulator sends requests,
// events and control commands; the host sees their effects, and the simulator
// checks the control acknowledgement.
#include <gtest/gtest.h>

#include <cstdlib>

#include "link/device_manager/device_manage.h"
#include "link/net/net_client.h"
#include "support/sim_control.h"
#include "tests/link/device_manage_fixture.h"

namespace quorvex {
namespace {

using namespace test;

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

class DispatchWithSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = Env("QV_SIM_ADDR");
    const char* control = Env("QV_SIM_CONTROL");
    if (!address || !control) GTEST_SKIP() << "run through with-basesim.sh";
    ASSERT_TRUE(sim_.Open(address, static_cast<std::uint16_t>(std::atoi(control))));
    ASSERT_EQ(sim_.Call("encrypt 0"), "ok");

    net_ = std::make_unique<CNetClient>(cmd_, CNetClient::Options{});
    cmd_.SetNetLink(net_.get());
    CDeviceManage::Deps deps;
    deps.cmd = &cmd_;
    deps.crypto = &crypto_;
    deps.config = &CStreamConfig::Instance();
    deps.host = &host_;
    deps.camera = &camera_;
    deps.mic = &mic_;
    deps.rebuildNetLink = [this] { net_->RebuildCommandLink(); };
    deps.sendPreviewScreen = [this](std::uint32_t width, bool, bool on) {
      previewWidth_.store(static_cast<int>(width));
      previewOn_.store(on ? 1 : 0);
    };
    manage_ = std::make_unique<CDeviceManage>(deps, CDeviceManage::Options{});
    host_.manage.store(manage_.get());
    manage_->Start();
    ApiConnect(cmd_, 1, address);
    ASSERT_TRUE(WaitUntil([&] { return host_.CountEvent(EVT_SETTINGS_REFRESH) >= 1; }, 20s)) << "no link-up";
  }
  void TearDown() override {
    if (!manage_) return;
    ApiConnect(cmd_, 0, nullptr);
    manage_->Stop();
    host_.manage.store(nullptr);
    manage_.reset();
    cmd_.SetNetLink(nullptr);
    net_.reset();
  }

  SimControlChannel sim_;
  CDeviceCmd cmd_;
  std::unique_ptr<CNetClient> net_;
  CCryptoStore crypto_;
  CCameraRelay camera_{&crypto_};
  CMicRelay mic_{&crypto_};
  FakeHost host_;
  std::unique_ptr<CDeviceManage> manage_;
  std::atomic<int> previewWidth_{-1}, previewOn_{-1};
};

TEST_F(DispatchWithSimulator, RequestsEventsAndControlReachTheDispatch) {
  // A request: acknowledged on the link, then acted on.
  EXPECT_EQ(sim_.Call("request-bytes 11 01").rfind("ack ", 0), 0u);
  EXPECT_TRUE(WaitUntil([&] { return host_.LastEvent(EVT_MODERATOR_LOCK) == 1; }));

  // A camera entry: index 2, named "Cam".
  EXPECT_EQ(sim_.Call("request-bytes 22 010243616d").rfind("ack ", 0), 0u);
  EXPECT_TRUE(WaitUntil([&] { return manage_->CameraList() == std::vector<MediaDeviceEntry>{{6002, "Cam"}}; }));

  // The share event (a short press): the share starts.
  EXPECT_EQ(sim_.Call("query-bytes 12 0002").rfind("answer ", 0), 0u);
  EXPECT_TRUE(WaitUntil([&] { return host_.startRequests.load() == 1; }));

  // Control commands: acknowledged as the simulator expects; a preview
  // request reaches the preview first.
  EXPECT_EQ(sim_.Call("control 5 00a1a2a3a4").rfind("ack ", 0), 0u);
  EXPECT_EQ(sim_.Call("control 7 000000c800").rfind("ack ", 0), 0u);
  EXPECT_EQ(previewWidth_.load(), 200);
  EXPECT_EQ(previewOn_.load(), 1);
}

}  // namespace
}  // namespace quorvex
