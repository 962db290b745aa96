// A test fixture: the device manager with the real command interface and
// network client, linked in the clear to the simulated base unit that a
// script started (QV_SIM_ADDR, QV_SIM_CONTROL), ready to share. Without
// the script the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "link/device_manager/device_manage.h"
#include "link/net/net_client.h"
#include "support/sim_control.h"
#include "tests/link/device_manage_fixture.h"

namespace quorvex::test {

class SimLinkedShare : public ::testing::Test {
 protected:
  // Told when the test is skipped for want of its script.
  virtual const char* ScriptName() const = 0;
  // Steers the unit before the link comes up.
  virtual void SetUpUnit() {}

  void SetUp() override {
    const char* address = std::getenv("QV_SIM_ADDR");
    const char* control = std::getenv("QV_SIM_CONTROL");
    if (!address || !*address || !control || !*control) GTEST_SKIP() << "run through " << ScriptName();
    address_ = address;
    ASSERT_TRUE(sim_.Open(address_, static_cast<std::uint16_t>(std::atoi(control))));
    ASSERT_EQ(sim_.Call("encrypt 0"), "ok");
    SetUpUnit();

    net_ = std::make_unique<CNetClient>(cmd_, CNetClient::Options{});
    cmd_.SetNetLink(net_.get());
    CDeviceManage::Deps deps;
    deps.cmd = &cmd_;
    deps.crypto = &crypto_;
    deps.config = &CStreamConfig::Instance();
    deps.host = &host_;
    deps.rebuildNetLink = [this] { net_->RebuildCommandLink(); };
    manage_ = std::make_unique<CDeviceManage>(deps, CDeviceManage::Options{});
    host_.manage.store(manage_.get());
    manage_->Start();
    ApiConnect(cmd_, 1, address_.c_str());
    ASSERT_TRUE(WaitUntil([&] { return host_.CountEvent(EVT_SETTINGS_REFRESH) >= 1; }, 20s)) << "no link-up";
    // The link-up's steps run before the manager records the new status.
    ASSERT_TRUE(WaitUntil([&] { return manage_->m_nDeviceStatus.load() == DEVICE_STATUS_CONNECTED; }, 20s))
        << "status " << manage_->m_nDeviceStatus.load();
  }

  void TearDown() override {
    if (!manage_) return;
    host_.sharing.store(false);
    manage_->StopShare();
    ApiConnect(cmd_, 0, nullptr);
    manage_->Stop();
    host_.manage.store(nullptr);
    manage_.reset();
    cmd_.SetNetLink(nullptr);
    net_.reset();
  }

  std::string address_;
  SimControlChannel sim_;
  CDeviceCmd cmd_;
  std::unique_ptr<CNetClient> net_;
  CCryptoStore crypto_;
  FakeHost host_;
  std::unique_ptr<CDeviceManage> manage_;
};

}  // namespace quorvex::test
