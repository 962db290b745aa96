// Touch packets from the base unit against a recording injector and a clock
// that only moves when told: which events come out, in which order, at which
// time, and which packets are refused before anything is injected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "support/base_unit_keys.h"
#include "core/text.h"
#include "link/preview/control_packet.h"
#include "link/net/device_cmd.h"
#include "link/preview/remote_input.h"
#include "link/preview/remote_input_session.h"
#include "device_manage_fixture.h"

namespace quorvex {
namespace {

using test::Bytes;

// Time moves only through SleepMs or direct writes to now, so every wait the input code takes
// shows up as an exact offset in the log. Starting at 100000 keeps now - 5000 from wrapping.
class FakeClock : public IInputClock {
 public:
  std::uint32_t NowMs() override { return now; }
  void SleepMs(int ms) override { now += static_cast<std::uint32_t>(ms); }
  std::uint32_t now = 100000;
};

// Each event as text with the clock's time, e.g. "5 down L 10,20" or "0 move 10,20".
class RecordingInjector : public IInputInjector {
 public:
  explicit RecordingInjector(FakeClock& clock) : m_clock(clock) {}
  // Updates the stored cursor as well, so a later GetCursorPos sees the placed point.
  void SetCursorPos(ScreenPoint p) override {
    cursor = p;
    Log("setpos " + Point(p));
  }
  std::optional<ScreenPoint> GetCursorPos() override {
    // With cursorReadable cleared, the read fails like a system call that cannot report the
    // cursor.
    if (!cursorReadable) return std::nullopt;
    return cursor;
  }
  void MoveTo(ScreenPoint p) override { Log("move " + Point(p)); }
  void Button(MouseButton button, bool down, ScreenPoint at) override {
    Log(std::string(down ? "down " : "up ") + (button == MouseButton::kLeft ? "L " : "R ") + Point(at));
  }
  void KeyStroke(std::uint16_t vk) override { Log("key " + std::to_string(vk)); }
  // With windowShared off, every point passes unchanged. With it on, x at or beyond
  // windowPicture.right (500) is refused and set to (-1, -1). Any other point moves 1000 to the
  // right, so a touch at x = 100 lands at 1100.
  bool MapToSharedWindow(const ScreenRect&, ScreenPoint* p) override {
    if (!windowShared) return true;
    if (p->x >= windowPicture.right) {
      *p = ScreenPoint{-1, -1};
      return false;
    }
    p->x += 1000;  // the window sits elsewhere on the desktop
    return true;
  }

  std::vector<std::string> events;
  ScreenPoint cursor{0, 0};
  bool cursorReadable = true;
  bool windowShared = false;
  ScreenRect windowPicture{0, 0, 500, 1080};

 private:
  static std::string Point(ScreenPoint p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
  // Times are logged as ms since start. Clear resets start, so each phase of a test reads from 0.
  void Log(const std::string& what) { events.push_back(std::to_string(m_clock.now - start) + " " + what); }
  FakeClock& m_clock;

 public:
  std::uint32_t start = 100000;
};

constexpr std::uint32_t kUnitAddress = 0x0101A8C0;  // 192.168.1.1 in network order

// Dongle datagrams are accepted only in dongle mode. Network datagrams are accepted only from
// kUnitAddress, and only when not in dongle mode.
class FakeSession : public IRemoteInputSession {
 public:
  bool FromConnectedBaseUnit(const DatagramSource& source) const override {
    return source.viaDongle ? dongle : (!dongle && source.address == kUnitAddress);
  }
  int DeviceStatus() const override { return status; }
  bool IsSharing() const override { return sharing; }
  bool TouchAnnounced() const override { return touch; }
  Geometry ShareGeometry() const override { return geometry; }
  std::uint32_t LastTouchTick() const override { return lastTouchTick; }
  void SetLastTouchTick(std::uint32_t tick) override { lastTouchTick = tick; }
  void SetLastCursor(ScreenPoint p) override { lastCursor = p; }

  bool dongle = false;
  int status = DEVICE_STATUS_STREAMING;
  bool sharing = true;
  bool touch = true;
  // A non-extended share of a 1920x1080 source, matching the scale Tx and Ty assume.
  Geometry geometry{false, {1920, 0, 3840, 1080}, {0, 0, 1920, 1080}, 1920, 1080};
  std::uint32_t lastTouchTick = 0;
  // This sentinel lets refused cases prove that the last cursor was never written.
  ScreenPoint lastCursor{-5, -5};
};

// Puts the type at payload byte 8, a 7 at byte 9, and x and y as 16-bit values at bytes 10 and 12,
// then wraps the payload as a touch datagram. The final resize cuts it short or pads it with
// zeros. Point 0 therefore ends 42 bytes into the datagram (28 + 14).
Bytes TouchDatagram(std::uint8_t type, std::uint16_t x, std::uint16_t y, std::size_t size = 28 + kTouchPacketSize) {
  Bytes payload(kTouchPacketSize, 0);
  payload[8] = type;
  payload[9] = 7;
  test::PutU16(payload, 10, x);
  test::PutU16(payload, 12, y);
  Bytes d = test::UdpPacket(0, UDP_MSG_TOUCH, payload);
  d.resize(size);
  return d;
}

// Touch units that land on a pixel of a 1920x1080 screen.
std::uint16_t Tx(int px) { return static_cast<std::uint16_t>((px * 8192 + 1919) / 1920); }
// Rounds up so that scaling back with floor gives the same pixel. Ty(540) = 4424759 / 1080 = 4096,
// and 4096 * 1080 / 8192 = 540. Ty(1) = 8, and 8 * 1080 / 8192 = 1.
std::uint16_t Ty(int py) { return static_cast<std::uint16_t>((py * 8192 + 1079) / 1080); }

class RemoteInputTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock and session exist before injector and input
  // bind to them. The last touch is set 5000 ms back, so no recent-touch timing affects a case
  // unless it sets one.
  RemoteInputTest() : injector(clock), input(session, injector, clock) {
    // The last injected touch lies far back unless a case says otherwise.
    session.lastTouchTick = clock.now - 5000;
  }
  // Comes from the unit's address by the network path, so the source guard always passes.
  TouchResult Touch(std::uint8_t type, std::uint16_t x, std::uint16_t y) {
    const Bytes d = TouchDatagram(type, x, y);
    return input.OnTouchDatagram(DatagramSource{false, kUnitAddress}, d.data(), d.size());
  }
  void Clear() {
    injector.events.clear();
    injector.start = clock.now;
  }

  FakeClock clock;
  FakeSession session;
  RecordingInjector injector;
  CRemoteInput input;
};

// ---- refused before anything is injected ----------------------------------

struct GuardCase {
  const char* name;
  // setUp changes a fresh session for each case. size cuts the datagram, and messageType
  // overwrites the 32-bit field at datagram offset 8.
  void (*setUp)(FakeSession&);
  DatagramSource source;
  std::size_t size;
  std::uint32_t messageType;
  TouchResult expected;
};

// Each case gets its own session, clock, injector and input, so no state carries between cases. 42
// bytes covers exactly the head plus point 0; 41 is one byte short.
TEST_F(RemoteInputTest, PacketsThatMustNotDriveThePc) {
  const GuardCase cases[] = {
      {"valid", [](FakeSession&) {}, {false, kUnitAddress}, 96, UDP_MSG_TOUCH, TouchResult::kHandled},
      {"point 0 only", [](FakeSession&) {}, {false, kUnitAddress}, 42, UDP_MSG_TOUCH, TouchResult::kHandled},
      {"another sender", [](FakeSession&) {}, {false, kUnitAddress + 1}, 96, UDP_MSG_TOUCH,
       TouchResult::kForeignSource},
      {"dongle package in network mode", [](FakeSession&) {}, {true, 0}, 96, UDP_MSG_TOUCH,
       TouchResult::kForeignSource},
      {"dongle package in dongle mode", [](FakeSession& s) { s.dongle = true; }, {true, 0}, 96, UDP_MSG_TOUCH,
       TouchResult::kHandled},
      {"head only", [](FakeSession&) {}, {false, kUnitAddress}, 28, UDP_MSG_TOUCH, TouchResult::kNotTouch},
      {"one byte short of point 0", [](FakeSession&) {}, {false, kUnitAddress}, 41, UDP_MSG_TOUCH,
       TouchResult::kNotTouch},
      {"cursor message", [](FakeSession&) {}, {false, kUnitAddress}, 96, UDP_MSG_CURSOR_POS, TouchResult::kNotTouch},
      {"status 5", [](FakeSession& s) { s.status = DEVICE_STATUS_CONNECTED; }, {false, kUnitAddress}, 96,
       UDP_MSG_TOUCH, TouchResult::kNotSharing},
      {"no share running", [](FakeSession& s) { s.sharing = false; }, {false, kUnitAddress}, 96, UDP_MSG_TOUCH,
       TouchResult::kNotSharing},
      {"touch not announced", [](FakeSession& s) { s.touch = false; }, {false, kUnitAddress}, 96, UDP_MSG_TOUCH,
       TouchResult::kNotSharing},
      {"share size unknown", [](FakeSession& s) { s.geometry.srcWidth = s.geometry.srcHeight = 0; },
       {false, kUnitAddress}, 96, UDP_MSG_TOUCH, TouchResult::kNoShareSize},
      {"negative height", [](FakeSession& s) { s.geometry.srcHeight = -1080; }, {false, kUnitAddress}, 96,
       UDP_MSG_TOUCH, TouchResult::kNoShareSize},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession s;
    c.setUp(s);
    FakeClock fc;
    RecordingInjector inj(fc);
    CRemoteInput in(s, inj, fc);
    // Built at the full 96 bytes and then cut to the case's size.
    Bytes d = TouchDatagram(1, Tx(100), Ty(100), 96);
    test::PutU32(d, 8, c.messageType);
    // A buffer exactly as long as the datagram, so ASan sees any overread.
    Bytes exact(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(c.size));
    EXPECT_EQ(in.OnTouchDatagram(c.source, exact.data(), exact.size()), c.expected);
    // Every refusal must leave the injector untouched and the session's last cursor at the
    // sentinel.
    if (c.expected != TouchResult::kHandled) {
      EXPECT_TRUE(inj.events.empty());
      EXPECT_EQ(s.lastCursor, (ScreenPoint{-5, -5}));
    }
  }
}

TEST_F(RemoteInputTest, TouchOnTheBarsAroundASharedWindowInjectsNothing) {
  injector.windowShared = true;
  // x = 600 is at or beyond the picture's right edge of 500, so it is refused before any event is
  // injected.
  EXPECT_EQ(Touch(1, Tx(600), Ty(10)), TouchResult::kOutsideWindow);
  EXPECT_TRUE(injector.events.empty());
  // Inside the picture the point goes onto the window.
  EXPECT_EQ(Touch(1, Tx(100), Ty(10)), TouchResult::kHandled);
  EXPECT_EQ(injector.events.front(), "0 setpos 1100,10");
  EXPECT_EQ(injector.events.back(), "5 down L 1100,10");  // the click too
}

// ---- sequences ---------------------------------------------------------------

TEST_F(RemoteInputTest, TapThenLongPressEndsAsRightClick) {
  // Press at (960, 540): cursor placed, 5 ms later the left button.
  Touch(1, Tx(960), Ty(540));
  // A press places the cursor at once, waits 5 ms, then moves and presses the left button.
  EXPECT_EQ(injector.events, (std::vector<std::string>{"0 setpos 960,540", "5 move 960,540", "5 down L 960,540"}));
  EXPECT_EQ(session.lastTouchTick, clock.now);
  // Released 1500 ms later at the same place: move, up, then a right click.
  clock.now += 1500;
  Clear();
  Touch(0, Tx(960), Ty(540));
  EXPECT_EQ(injector.events,
            (std::vector<std::string>{"0 move 960,540", "10 up L 960,540", "20 down R 960,540", "20 up R 960,540"}));
  EXPECT_EQ(session.lastTouchTick, clock.now);
}

TEST_F(RemoteInputTest, ShortTapIsOnlyALeftClick) {
  Touch(1, Tx(300), Ty(200));
  clock.now += 100;
  Clear();
  Touch(0, Tx(300), Ty(200));
  // After 100 ms the release gives only the move and the left-button up, with no right click.
  EXPECT_EQ(injector.events, (std::vector<std::string>{"0 move 300,200", "10 up L 300,200"}));
}

// A release with no press before it still places the cursor first. Unlike a press, it has no 5 ms
// gap before the move.
TEST_F(RemoteInputTest, FirstPacketReleasedStillGivesTheReleaseSequence) {
  // Nothing pressed before in this process; the last touch long ago.
  Touch(0, Tx(480), Ty(270));
  EXPECT_EQ(injector.events, (std::vector<std::string>{"0 setpos 480,270", "0 move 480,270", "10 up L 480,270",
                                                       "20 down R 480,270", "20 up R 480,270"}));
}

// The cursor starts at (0, 0) and the target is (0, 2). Two pixels is not beyond the threshold, so
// there is no setpos, but the press still waits 5 ms.
TEST_F(RemoteInputTest, FirstTouchNearTheCornerDoesNotMoveButPresses) {
  Touch(1, 0, Ty(2));
  EXPECT_EQ(injector.events, (std::vector<std::string>{"5 move 0,2", "5 down L 0,2"}));
}

// Only a distance beyond 2 pixels from the last placed point moves the cursor. A repeated press of
// the same type with no move injects nothing.
TEST_F(RemoteInputTest, DragMovesOnlyBeyondTwoPixels) {
  Touch(1, Tx(960), Ty(540));
  // 1 pixel right: the same pressed type and no move, so no event at all.
  Clear();
  Touch(1, Tx(961), Ty(540));
  EXPECT_TRUE(injector.events.empty());
  // 3 pixels right of the last move: cursor placed, then an absolute move.
  Clear();
  Touch(1, Tx(963), Ty(540));
  EXPECT_EQ(injector.events, (std::vector<std::string>{"0 setpos 963,540", "5 move 963,540"}));
  EXPECT_EQ(session.lastTouchTick, clock.now);
}

// A move in y only, with x unchanged, needs more than 600 ms since the last touch tick. At 601 ms
// the log shows 1 for setpos and 6 after the 5 ms wait.
TEST_F(RemoteInputTest, VerticalOnlyMoveWaitsForSixHundredMilliseconds) {
  Touch(1, Tx(960), Ty(540));  // sets the last touch tick
  clock.now += 600;
  Clear();
  Touch(1, Tx(960), Ty(550));
  EXPECT_TRUE(injector.events.empty()) << "600 ms is not more than 600 ms";
  clock.now += 1;
  Touch(1, Tx(960), Ty(550));
  EXPECT_EQ(injector.events, (std::vector<std::string>{"1 setpos 960,550", "6 move 960,550"}));
}

// The last cursor stored is what GetCursorPos returns after the touch, not the touched point. A
// failed read stores (0, 0).
TEST_F(RemoteInputTest, LastCursorIsWhereTheSystemPutTheCursor) {
  injector.cursor = ScreenPoint{7, 8};
  Touch(1, Tx(1), Ty(1));  // within 2 pixels: not moved
  EXPECT_EQ(session.lastCursor, (ScreenPoint{7, 8}));
  Touch(1, Tx(900), Ty(600));  // moved: read after the move
  EXPECT_EQ(session.lastCursor, (ScreenPoint{900, 600}));
  injector.cursorReadable = false;
  Touch(0, Tx(500), Ty(500));
  EXPECT_EQ(session.lastCursor, (ScreenPoint{0, 0}));
}

// ---- coordinates ---------------------------------------------------------------

TEST(TouchToScreen, ScaledIntoTheSharedScreenIn64Bits) {
  struct Case {
    const char* name;
    bool extended;
    int srcWidth, srcHeight;
    std::uint16_t x, y;
    ScreenPoint expected;
  };
  // Each coordinate is scaled as c * src / 8192, plus the left of the first rect when the share is
  // extended: 4096 * 1920 / 8192 = 960, and 960 + 1920 = 2880. In the wide case, 65535 * 70000 =
  // 4587450000, which needs 64 bits; divided by 8192 it floors to 559991.
  const Case cases[] = {
      {"origin of the primary", false, 1920, 1080, 0, 0, {0, 0}},
      {"8192 is one past the right edge", false, 1920, 1080, 8192, 8192, {1920, 1080}},
      {"beyond 8192 is not clipped", false, 1920, 1080, 16384, 0, {3840, 0}},
      {"extended screen adds its left", true, 1920, 1080, 4096, 4096, {1920 + 960, 540}},
      // 65535 x 70000 does not fit 32 bits.
      {"wide source", false, 70000, 40000, 65535, 65535, {559991, 319995}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IRemoteInputSession::Geometry g{c.extended, {1920, 0, 3840, 1080}, {0, 0, 1920, 1080}, c.srcWidth, c.srcHeight};
    EXPECT_EQ(CRemoteInput::TouchToScreen(TouchPoint{1, 0, c.x, c.y}, g), c.expected);
  }
}

// Tests every pixel on an offset desktop, a very wide one and a 1x1 one. Floor(n * extent / 65536)
// must give the pixel back, and n must stay within 0 to 65535.
TEST(NormaliseToDesktop, EveryPixelComesBackOnEveryLayout) {
  // The system takes n * extent / 65536 as the pixel.
  const ScreenRect desktops[] = {{0, 0, 1920, 1080}, {-1280, -200, 1920, 1080}, {0, 0, 7680, 2160}, {0, 0, 1, 1}};
  for (const ScreenRect& d : desktops) {
    SCOPED_TRACE(std::to_string(d.left) + "," + std::to_string(d.top) + " " + std::to_string(d.Width()));
    for (int x = d.left; x < d.right; ++x) {
      const ScreenPoint n = NormaliseToDesktop(ScreenPoint{x, d.top}, d);
      ASSERT_GE(n.x, 0);
      ASSERT_LE(n.x, 65535);
      ASSERT_EQ(d.left + static_cast<std::int64_t>(n.x) * d.Width() / 65536, x);
    }
    for (int y = d.top; y < d.bottom; ++y) {
      const ScreenPoint n = NormaliseToDesktop(ScreenPoint{d.left, y}, d);
      ASSERT_EQ(d.top + static_cast<std::int64_t>(n.y) * d.Height() / 65536, y);
    }
  }
  // Outside the desktop: pulled to its edge.
  EXPECT_EQ(NormaliseToDesktop(ScreenPoint{-5000, 99999}, ScreenRect{0, 0, 1920, 1080}),
            (NormaliseToDesktop(ScreenPoint{0, 1079}, ScreenRect{0, 0, 1920, 1080})));
}

TEST_F(RemoteInputTest, PageKeys) {
  input.SendPageKey(1);
  input.SendPageKey(2);
  input.SendPageKey(3);
  input.SendPageKey(0);
  // Only codes 1 and 2 give a keystroke, with no wait; codes 3 and 0 inject nothing.
  EXPECT_EQ(injector.events, (std::vector<std::string>{"0 key 34", "0 key 33"}));
}

// ---- the device manager's side ------------------------------------------------

TEST(DeviceManageInputSession, OnlyTheConnectTargetOrItsDongleDrivesThePc) {
  test::ManagerRig rig;
  CDeviceManage& m = *rig.manage;
  DeviceInfo target{};
  std::snprintf(target.szIpAddress, sizeof target.szIpAddress, "192.168.1.1");
  m.SetConnectTarget(target);
  DeviceManageInputSession session(m, CStreamConfig::Instance());

  EXPECT_TRUE(session.FromConnectedBaseUnit({false, kUnitAddress}));
  // In network byte order the added value changes the last octet, so this is the neighbour of the
  // target.
  EXPECT_FALSE(session.FromConnectedBaseUnit({false, kUnitAddress + 0x01000000}));  // 192.168.1.2
  EXPECT_FALSE(session.FromConnectedBaseUnit({true, 0}));
  m.m_bDongleMode.store(1);
  // In dongle mode the dongle path is accepted, and even the target's own address over the network
  // is then refused.
  EXPECT_TRUE(session.FromConnectedBaseUnit({true, 0}));
  EXPECT_FALSE(session.FromConnectedBaseUnit({false, kUnitAddress}));
}

TEST(DeviceManageInputSession, TouchThroughTheDeviceManagersState) {
  test::ManagerRig rig;
  CDeviceManage& m = *rig.manage;
  DeviceInfo target{};
  std::snprintf(target.szIpAddress, sizeof target.szIpAddress, "192.168.1.1");
  m.SetConnectTarget(target);
  DeviceManageInputSession session(m, CStreamConfig::Instance());
  FakeClock clock;
  RecordingInjector injector(clock);
  CRemoteInput input(session, injector, clock);
  const Bytes d = TouchDatagram(1, 4096, 4096);
  auto touch = [&] { return input.OnTouchDatagram(DatagramSource{false, kUnitAddress}, d.data(), d.size()); };

  // Walks the real session's guards in turn: not sharing gives kNotSharing, and sharing with no
  // source size gives kNoShareSize.
  m.m_nDeviceStatus.store(DEVICE_STATUS_STREAMING);
  EXPECT_EQ(touch(), TouchResult::kNotSharing);  // the main window shares nothing
  rig.host.sharing.store(true);
  EXPECT_EQ(touch(), TouchResult::kNoShareSize);  // the share start has not set the size yet
  m.SetScreenRects(CDeviceManage::Rect{1920, 0, 3840, 1080}, CDeviceManage::Rect{0, 0, 1920, 1080});
  m.m_nSrcWidth.store(1920);
  m.m_nSrcHeight.store(1080);
  m.m_bExtendedScreen.store(1);
  m.m_dwLastTouchTick.store(0);
  ASSERT_EQ(touch(), TouchResult::kHandled);
  // 4096 touch units is half of each axis: 960 + 1920 on the extended screen gives 2880, and half
  // of 1080 gives 540.
  EXPECT_EQ(injector.events.front(), "0 setpos 2880,540");
  EXPECT_EQ(injector.events.back(), "5 down L 2880,540");  // on the second screen
  EXPECT_EQ(m.m_dwLastTouchTick.load(), clock.now);
  EXPECT_EQ(m.m_ptLastCursorX.load(), 2880);  // where the system put the cursor
  EXPECT_EQ(m.m_ptLastCursorY.load(), 540);
}

// ---- the other control readers ----------------------------------------------

TEST(ControlPacket, CommandNeedsTheWholeRecord) {
  // A 20-byte record with code 7 at byte 3, a big-endian width at bytes 8 to 11 and a 1 at byte
  // 12. It is scrambled and sent as a command datagram.
  Bytes command(20, 0);
  command[3] = 7;
  command[8] = 0;
  command[9] = 0;
  command[10] = 0x01;
  command[11] = 0x2C;  // 300, big-endian
  command[12] = 1;
  Bytes scrambled = command;
  ScrambleWithMakerKey(scrambled.data(), scrambled.size());
  const Bytes d = test::UdpPacket(0, UDP_MSG_COMMAND, scrambled);
  // Both the bare 28-byte head and one byte short of 28 + 20 are refused.
  for (std::size_t size : {std::size_t{28}, std::size_t{47}}) {
    const Bytes cut(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(ReadControlCommand(cut.data(), cut.size())) << size;
  }
  const auto read = ReadControlCommand(d.data(), d.size());
  ASSERT_TRUE(read);
  // The reader hands back the unscrambled record, byte for byte.
  EXPECT_TRUE(std::equal(read->begin(), read->end(), command.begin()));
  const auto request = ReadPreviewRequest(read->data(), read->size());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->width, 300);
  // In these cases, code 7 reads as mode 1 and code 6 as mode 0, and byte 12 set means encrypted.
  EXPECT_EQ(request->mode, 1);
  EXPECT_TRUE(request->encrypted);
  // A touch datagram is no command.
  const Bytes touch = TouchDatagram(1, 0, 0);
  EXPECT_FALSE(ReadControlCommand(touch.data(), touch.size()));
}

TEST(ControlPacket, PreviewRequestFromARecord) {
  Bytes record(40, 0);
  record[3] = 6;
  // The top bit of the big-endian width is set, so the signed width reads below zero.
  record[8] = 0x80;  // beyond 2^31: the device manager's int reads it negative
  EXPECT_LT(ReadPreviewRequest(record.data(), record.size())->width, 0);
  EXPECT_EQ(ReadPreviewRequest(record.data(), record.size())->mode, 0);
  // A 12-byte record is refused, as is code 5 below.
  EXPECT_FALSE(ReadPreviewRequest(record.data(), 12));
  record[3] = 5;
  EXPECT_FALSE(ReadPreviewRequest(record.data(), record.size()));
}

}  // namespace
}  // namespace quorvex
