// LogPrint as the program uses it. Built twice: once beside a "logui" marker
// (QUORVEX_EXPECT_MARKER=1) and once without; both use the viewer's fixed port.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "core/log.h"
#include "support/frame_listener.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

#if QUORVEX_EXPECT_MARKER

TEST(LogPrint, CameraFrameLinesReachTheViewer) {
  test::FrameListener viewer(55555);
  if (!viewer.ok()) GTEST_SKIP() << "port 55555 is taken on this machine";

  LogPrint(LOG_NETWORK, "dropped %d", 1);  // other categories produce nothing
  LogPrint(LOG_CAMERA_FRAME, "Insert frame = %.4d", 7);
  const std::string longMessage(2000, 'm');
  LogPrint(LOG_CAMERA_FRAME, "%s", longMessage.c_str());

  ASSERT_TRUE(viewer.Accept(3s));
  auto first = viewer.ReadFrame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->marker[0], 0x23);
  EXPECT_EQ(first->marker[1], 0x48);
  EXPECT_EQ(first->marker[2], 0x06);
  EXPECT_EQ(first->marker[3], 0x00);
  EXPECT_EQ(first->length, first->text.size());
  EXPECT_TRUE(std::regex_match(first->text,
                               std::regex(R"(\d{4}/\d\d/\d\d [ 12]\d:\d\d:[ 1-5]\d\.\d{3} Insert frame = 0007)")))
      << first->text;

  auto second = viewer.ReadFrame();
  ASSERT_TRUE(second);
  const std::string stampAndBlank = first->text.substr(0, first->text.size() - std::string("Insert frame = 0007").size());
  // The message is cut to 1023 characters before the line is formed.
  ASSERT_EQ(second->text.size(), stampAndBlank.size() + 1023);
  EXPECT_EQ(second->text.substr(stampAndBlank.size()), std::string(1023, 'm'));
}

#else

TEST(LogPrint, WithoutTheMarkerNothingIsSent) {
  test::FrameListener viewer(55555);
  if (!viewer.ok()) GTEST_SKIP() << "port 55555 is taken on this machine";
  LogPrint(LOG_CAMERA_FRAME, "Insert frame = %.4d", 7);
  LogPrint(LOG_GENERAL, "general");
  EXPECT_FALSE(viewer.Accept(500ms)) << "no socket may be opened without the marker";
}

#endif

}  // namespace
}  // namespace quorvex
