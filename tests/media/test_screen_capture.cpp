// Cursor drawing, capture path choice, the screen list and topology switch,
// the window list and the shared-window watch, and the capturer's loop over
// a fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/display_config.h"
#include "media/frame_queue.h"
#include "media/magnifier_filter.h"
#include "media/screen_capture_path.h"
#include "media/screen_capturer.h"
#include "media/screen_cursor.h"
#include "media/screen_rotation.h"
#include "media/stream_config.h"
#include "media/video_share_link.h"
#include "media/window_share.h"

namespace quorvex {
namespace {

// Polls a condition until it holds or the time runs out (a deadline for a
// loaded machine under a sanitizer, not a pace).
template <typename Pred>
bool WaitUntil(Pred pred, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---------------------------------------------------------------- cursor

struct Frame {
  int w, h;
  std::vector<std::uint8_t> bytes;
  Frame(int width, int height, std::uint32_t fill) : w(width), h(height), bytes(static_cast<std::size_t>(width * height * 4)) {
    for (int i = 0; i < w * h; ++i) std::memcpy(&bytes[static_cast<std::size_t>(i) * 4], &fill, 4);
  }
  std::uint32_t At(int x, int y) const {
    std::uint32_t v;
    std::memcpy(&v, &bytes[static_cast<std::size_t>((y * w + x) * 4)], 4);
    return v;
  }
};

// An 8x2 monochrome cursor: row 0 holds the four AND/XOR combinations in
// pixels 0..3; row 1 is transparent (AND 1, XOR 0).
CursorShape MonoCursor(int x, int y) {
  CursorShape c;
  c.bVisible = true;
  c.nScreenX = x;
  c.nScreenY = y;
  c.nWidth = 8;
  c.nHeight = 2;
  c.nMaskStride = 2;  // rows padded to 16 bits, as the system gives them
  // AND rows, then XOR rows; most significant bit first.
  c.mask = {0b11001111, 0, 0xFF, 0, 0b10100000, 0, 0x00, 0};
  return c;
}

TEST(ScreenCursor, MonochromeMasks) {
  Frame f(16, 8, 0x80112233U);
  DrawCursorIntoFrame(f.bytes.data(), f.w, f.h, f.w * 4, MonoCursor(2, 3), 0, 0, kCursorDrawAll, 1);
  EXPECT_EQ(f.At(2, 3), ~0x80112233U);           // AND 1, XOR 1: inverted
  EXPECT_EQ(f.At(3, 3), 0x80112233U ^ 0xFF000000U);  // AND 1, XOR 0: alpha inverted
  EXPECT_EQ(f.At(4, 3), 0xFFFFFFFFU);             // AND 0, XOR 1: white
  EXPECT_EQ(f.At(5, 3), 0xFF000000U);             // AND 0, XOR 0: black
  EXPECT_EQ(f.At(2, 4), 0x80112233U ^ 0xFF000000U);  // transparent row: colours kept
  EXPECT_EQ(f.At(1, 3), 0x80112233U);             // outside the cursor
}

TEST(ScreenCursor, BlendTable) {
  struct Case {
    std::uint32_t s, d, expected;
  };
  const Case cases[] = {
      {0x00FF0000U, 0xFF0000FFU, 0xFF0000FFU},  // transparent source
      {0xFFFF0000U, 0xFF0000FFU, 0xFFFF0000U},  // opaque source
      {0x80FF0000U, 0xFF0000FFU, 0xFF80007FU},  // half over opaque blue
      {0x00000000U, 0x00000000U, 0x00000000U},  // nothing at all
  };
  for (const Case& c : cases) {
    const std::uint32_t got = BlendPixelOver(c.s, c.d);
    EXPECT_EQ(got >> 24, c.expected >> 24) << std::hex << c.s;
    for (int shift = 0; shift <= 16; shift += 8) {
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((c.expected >> shift) & 0xFF), 1)
          << std::hex << c.s << " channel " << shift;
    }
  }
}

CursorShape ColourCursor(int x, int y, std::uint32_t pixel) {
  CursorShape c;
  c.bVisible = true;
  c.nScreenX = x;
  c.nScreenY = y;
  c.nHotX = 1;
  c.nHotY = 1;
  c.nWidth = 4;
  c.nHeight = 4;
  c.nMaskStride = 2;
  c.mask.assign(8, 0);  // AND 0 everywhere: every pixel drawn
  c.color.assign(16, pixel);
  return c;
}

TEST(ScreenCursor, ClippedAtEveryEdge) {
  struct Case {
    int x, y;
    int drawn;  // pixels of the 4x4 cursor inside the 8x8 frame
  };
  // The hotspot is (1, 1): the picture's top-left is one pixel up and left.
  const Case cases[] = {
      {0, 0, 9},   // left and top: 3x3
      {8, 3, 4},   // right: one column (x 7)
      {3, 8, 4},   // bottom: one row
      {-3, 3, 0},  // fully beyond the left edge
      {3, 3, 16},  // inside
  };
  for (const Case& c : cases) {
    Frame f(8, 8, 0xFF000000U);
    DrawCursorIntoFrame(f.bytes.data(), f.w, f.h, f.w * 4, ColourCursor(c.x, c.y, 0xFFFFFFFFU), 0, 0, kCursorDrawAll, 1);
    int drawn = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) drawn += f.At(x, y) == 0xFFFFFFFFU ? 1 : 0;
    }
    EXPECT_EQ(drawn, c.drawn) << c.x << "," << c.y;
  }
  // The frame's origin on the desktop moves the cursor with it.
  Frame f(8, 8, 0xFF000000U);
  DrawCursorIntoFrame(f.bytes.data(), 8, 8, 32, ColourCursor(1003, 2003, 0xFFFFFFFFU), 1000, 2000, kCursorDrawAll, 1);
  EXPECT_EQ(f.At(2, 2), 0xFFFFFFFFU);
  EXPECT_EQ(f.At(1, 1), 0xFF000000U);
}

TEST(ScreenCursor, StatusAndAlphaRules) {
  auto drawnAt = [](int status, int osClass, std::uint32_t pixel) {
    Frame f(8, 8, 0xFF000000U);
    DrawCursorIntoFrame(f.bytes.data(), 8, 8, 32, ColourCursor(3, 3, pixel), 0, 0, status, osClass);
    return f.At(3, 3);
  };
  EXPECT_EQ(drawnAt(kCursorHidden, 0, 0xFFFFFFFFU), 0xFF000000U);
  EXPECT_EQ(drawnAt(kCursorGdiOnly, 1, 0xFFFFFFFFU), 0xFF000000U);  // colour cursors off after Windows 8.1
  EXPECT_EQ(drawnAt(kCursorGdiOnly, 0, 0xFFFFFFFFU), 0xFFFFFFFFU);
  EXPECT_EQ(drawnAt(kCursorDrawAll, 1, 0x00FFFFFFU), 0xFFFFFFFFU);  // no alpha at all: opaque
  Frame f(8, 8, 0xFF000000U);
  CursorShape c = ColourCursor(3, 3, 0xFFFFFFFFU);
  c.color[5] = 0x00FFFFFFU;  // one transparent pixel in an alpha cursor
  DrawCursorIntoFrame(f.bytes.data(), 8, 8, 32, c, 0, 0, kCursorDrawAll, 1);
  EXPECT_EQ(f.At(3, 3), 0xFF000000U);
  EXPECT_EQ(f.At(2, 2), 0xFFFFFFFFU);
  CursorShape hidden = ColourCursor(3, 3, 0xFFFFFFFFU);
  hidden.bVisible = false;
  Frame g(8, 8, 0xFF000000U);
  DrawCursorIntoFrame(g.bytes.data(), 8, 8, 32, hidden, 0, 0, kCursorDrawAll, 1);
  EXPECT_EQ(g.At(3, 3), 0xFF000000U);
}

// ---------------------------------------------------------------- path choice

TEST(ScreenCapturePath, ChoiceTable) {
  struct Case {
    int cursor;
    bool allow, extended, win8;
    bool wanted;
  };
  const Case cases[] = {
      {0, true, false, true, true},   {2, true, false, true, true},  {1, true, false, true, false},
      {0, false, false, true, false}, {0, true, true, true, false}, {0, true, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDuplicationWanted(c.cursor, c.allow, c.extended, c.win8), c.wanted)
        << c.cursor << c.allow << c.extended << c.win8;
  }
  EXPECT_TRUE(NeedsNewCapturePath(CAPTURE_MODE_GDI, true));
  EXPECT_TRUE(NeedsNewCapturePath(CAPTURE_MODE_NONE, true));
  EXPECT_FALSE(NeedsNewCapturePath(CAPTURE_MODE_DXGI, true));
  EXPECT_TRUE(NeedsNewCapturePath(CAPTURE_MODE_DXGI, false));
  EXPECT_FALSE(NeedsNewCapturePath(CAPTURE_MODE_GDI, false));
}

// A capture that outlasts the period neither queues the missed expiries
// nor moves the timer off its grid (which would lose up to one more
// picture at every long capture). The grid is the one the timer was armed
// on, wherever that falls, not one counted from the clock's zero.
TEST(ScreenCapturePath, NextTickStaysOnThePeriodsGrid) {
  using std::chrono::microseconds;
  const std::chrono::steady_clock::time_point t0{};
  struct Case {
    long long period, due, now, next;  // microseconds
  };
  const Case cases[] = {
      {40000, 40000, 40000, 80000},    // on time
      {40000, 40000, 79000, 80000},    // late within the period
      {40000, 40000, 80000, 120000},   // the next expiry passing just now runs as this tick
      {40000, 40000, 81000, 120000},   // one expiry missed: run now, then back on the grid
      {40000, 40000, 210000, 240000},  // four missed, a few ms into the period
      {40000, 40000, 200000, 240000},
      {40000, 0, 0, 40000},
      {40000, 13000, 14000, 53000},    // armed between the clock's 40-ms marks
      {40000, 13000, 95000, 133000},   // two missed there: back on that grid
      {66666, 13000, 263000, 279664},  // 15 a second (1000000 / 15 us), three missed
      {40000, 0, 3600013000, 3600040000},  // an hour's stall
  };
  for (const Case& c : cases) {
    const auto next =
        NextTimerExpiry(t0 + microseconds(c.due), t0 + microseconds(c.now), microseconds(c.period));
    EXPECT_EQ(std::chrono::duration_cast<microseconds>(next - t0).count(), c.next)
        << c.period << " " << c.due << " " << c.now;
  }
}

// ---------------------------------------------------------------- displays

class FakeDisplayApi : public IDisplayConfigApi {
 public:
  DisplayConfigSnapshot config;
  ScreenRect primary;
  bool topologyResult = true;
  std::vector<std::uint32_t> topologies;
  std::vector<DisplayConfigSnapshot> applied;

  bool Query(DisplayConfigSnapshot* p) override {
    *p = config;
    return true;
  }
  bool IsPrimaryMonitorNear(const ScreenRect& r) override { return r == primary; }
  ScreenRect DesktopWindowRect() override { return ScreenRect{0, 0, 1024, 768}; }
  bool SetTopology(std::uint32_t flags) override {
    topologies.push_back(flags);
    return topologyResult;
  }
  bool Apply(const DisplayConfigSnapshot& s, std::uint32_t) override {
    applied.push_back(s);
    config.modes = s.modes;
    return true;
  }
  bool IsWindows6xOrGreater(int) override { return true; }
};

DisplayModeEntry Source(int x, int y, std::uint32_t w, std::uint32_t h) {
  DisplayModeEntry m;
  m.bSource = true;
  m.nX = x;
  m.nY = y;
  m.nWidth = w;
  m.nHeight = h;
  return m;
}
DisplayModeEntry Target() { return DisplayModeEntry{}; }
DisplayPathEntry Path(std::uint32_t source, std::uint32_t flags) {
  DisplayPathEntry p;
  p.bActive = true;
  p.nSourceModeIndex = source;
  p.nTargetStatusFlags = flags;
  return p;
}

// The stream settings count screens from the start: a base unit that links
// up before anything has captured (or used the display helper) is told
// about touch for the real screen count.
TEST(DisplayHelper, StreamSettingsCountScreensBeforeAnyCapture) {
  FakeDisplayApi api;
  api.config.modes = {Source(0, 0, 1920, 1080), Source(1920, 0, 1280, 1024)};
  api.primary = ScreenRect{0, 0, 1920, 1080};
  SetProcessDisplayConfigApi(&api);
  CStreamConfig::SetScreenCountSource(nullptr);
  CStreamConfig& config = CStreamConfig::Instance();
  EXPECT_EQ(config.GetValue(STREAM_CFG_TOUCH_ENABLE), 0);
  api.config.modes = {Source(0, 0, 1920, 1080)};
  EXPECT_EQ(config.GetValue(STREAM_CFG_TOUCH_ENABLE), 1);
  SetProcessDisplayConfigApi(nullptr);
}

TEST(DisplayHelper, ScreenListPutsThePrimaryFirst) {
  FakeDisplayApi api;
  CDisplayHelper helper(api);
  ScreenList list;
  helper.GetScreenList(&list);
  ASSERT_EQ(list.Count(), 1);  // no modes: the desktop window
  EXPECT_EQ(list.rects[0], (ScreenRect{0, 0, 1024, 768}));

  api.config.modes = {Target(), Source(-1920, 0, 1920, 1080), Target(), Source(0, 0, 2560, 1440)};
  api.primary = ScreenRect{0, 0, 2560, 1440};
  helper.GetScreenList(&list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.rects[0], api.primary);
  EXPECT_EQ(list.rects[1], (ScreenRect{-1920, 0, 0, 1080}));
}

TEST(DisplayHelper, TopologySwitchResizesOnlyTheVirtualDesktop) {
  // Extended: the real monitor's path and the virtual monitor's (forced) path
  // each with their own source mode; the virtual one is not at index 3.
  FakeDisplayApi api;
  api.config.paths = {Path(0, 0x1), Path(2, 0x1 | 0x8)};
  api.config.modes = {Source(0, 0, 1920, 1080), Target(), Source(1920, 0, 1024, 768), Target()};
  CDisplayHelper helper(api);
  EXPECT_TRUE(helper.HasVirtualMonitor());
  EXPECT_TRUE(helper.SetDisplayTopology(true, -1));
  ASSERT_EQ(api.topologies.size(), 1U);
  EXPECT_EQ(api.topologies[0], kTopologyExtend | kApply | kPathPersistIfRequired);
  ASSERT_EQ(api.applied.size(), 1U);
  EXPECT_EQ(api.config.modes[0].nWidth, 1920U);  // the user's screen is untouched
  EXPECT_EQ(api.config.modes[2].nWidth, 1360U);
  EXPECT_EQ(api.config.modes[2].nHeight, 768U);
  EXPECT_FALSE(api.config.modes[3].bSource);

  // Clone: both monitors show one desktop; resizing it would resize the
  // user's screen, so nothing is applied.
  FakeDisplayApi clone;
  clone.config.paths = {Path(0, 0x1), Path(0, 0x1 | 0x4)};
  clone.config.modes = {Source(0, 0, 1920, 1080), Target(), Target()};
  CDisplayHelper cloneHelper(clone);
  EXPECT_TRUE(cloneHelper.SetDisplayTopology(false, -1));
  EXPECT_EQ(clone.topologies[0], kTopologyClone | kApply | kPathPersistIfRequired);
  EXPECT_TRUE(clone.applied.empty());

  // Without the virtual monitor the switch's own result is the answer.
  FakeDisplayApi plain;
  plain.topologyResult = false;
  plain.config.paths = {Path(0, 0x1)};
  CDisplayHelper plainHelper(plain);
  EXPECT_FALSE(plainHelper.HasVirtualMonitor());
  EXPECT_FALSE(plainHelper.SetDisplayTopology(true, static_cast<int>(kTopologyInternal)));
  EXPECT_EQ(plain.topologies[0], kTopologyInternal | kApply | kPathPersistIfRequired);
  EXPECT_TRUE(plain.applied.empty());
}

// ---------------------------------------------------------------- windows

WindowFacts Win(std::uintptr_t id, std::u16string title) {
  WindowFacts w;
  w.hWnd = reinterpret_cast<WindowHandle>(id);
  w.bVisible = true;
  w.rect = ScreenRect{0, 0, 100, 100};
  w.title = std::move(title);
  w.modulePath = u"C:\\app.exe";
  w.className = u"AppClass";
  return w;
}

TEST(WindowShare, FiltersAndTitles) {
  struct Case {
    const char* name;
    void (*change)(WindowFacts&);
    bool share;
    bool filter;
  };
  const Case cases[] = {
      {"plain", [](WindowFacts&) {}, true, true},
      {"own process", [](WindowFacts& w) { w.bOwnProcess = true; }, false, true},
      {"owned", [](WindowFacts& w) { w.bOwned = true; }, false, true},
      {"owned app window", [](WindowFacts& w) { w.bOwned = w.bAppWindow = true; }, true, true},
      {"tool window", [](WindowFacts& w) { w.bToolWindow = true; }, false, true},
      {"hidden", [](WindowFacts& w) { w.bVisible = false; }, false, false},
      {"cloaked", [](WindowFacts& w) { w.bCloaked = true; }, false, false},
      {"minimised", [](WindowFacts& w) { w.bMinimized = true; }, true, false},
      {"4 wide", [](WindowFacts& w) { w.rect = ScreenRect{0, 0, 4, 100}; }, false, false},
      {"4 high", [](WindowFacts& w) { w.rect = ScreenRect{0, 0, 100, 4}; }, false, false},
      {"5x5", [](WindowFacts& w) { w.rect = ScreenRect{10, 10, 15, 15}; }, true, true},
      {"untitled", [](WindowFacts& w) { w.title.clear(); }, false, true},
      {"blank title", [](WindowFacts& w) { w.title = u" \t "; }, false, true},
  };
  for (const Case& c : cases) {
    WindowFacts w = Win(1, u"Title");
    c.change(w);
    EXPECT_EQ(AcceptShareWindow(w), c.share) << c.name;
    EXPECT_EQ(AcceptFilterWindow(w), c.filter) << c.name;
  }
  const std::u16string sixty(60, u'a');
  EXPECT_EQ(ShareWindowTitle(Win(1, sixty)), sixty);
  EXPECT_EQ(ShareWindowTitle(Win(1, sixty + u"b")), sixty + u"...");
  EXPECT_EQ(ShareWindowTitle(Win(1, u"")), u"C:\\app.exeAppClass");
}

class FakeWindowSystem : public IWindowSystem {
 public:
  std::mutex lock;
  std::vector<WindowFacts> windows;
  std::map<WindowHandle, bool> alive;
  std::map<WindowHandle, bool> minimized;
  bool restoreWorks = true;
  std::vector<std::string> calls;
  std::atomic<int> lostPosted{0};
  std::atomic<int> lostWhileShared{0};

  std::vector<WindowFacts> ListTopLevelWindows() override {
    std::lock_guard<std::mutex> g(lock);
    return windows;
  }
  void AddWindow(const WindowFacts& w) {
    std::lock_guard<std::mutex> g(lock);
    windows.push_back(w);
  }
  WindowHandle DesktopWindow() override { return reinterpret_cast<WindowHandle>(0xD); }
  std::atomic<int> isWindowAsked{0};
  bool IsWindow(WindowHandle h) override {
    isWindowAsked.fetch_add(1);
    std::lock_guard<std::mutex> g(lock);
    return alive[h];
  }
  bool IsMinimized(WindowHandle h) override {
    std::lock_guard<std::mutex> g(lock);
    return minimized[h];
  }
  bool Restore(WindowHandle) override {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back("restore");
    return restoreWorks;
  }
  void PostRestoreCommand(WindowHandle) override {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back("sysrestore");
  }
  void BringToForeground(WindowHandle) override {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back("front");
  }
  void PostShareWindowLost(WindowHandle) override {
    // What the main dialog's handler would find.
    if (g_hShareWindow.load() != nullptr) lostWhileShared.fetch_add(1);
    lostPosted.fetch_add(1);
  }
  void SetAlive(WindowHandle h, bool b) {
    std::lock_guard<std::mutex> g(lock);
    alive[h] = b;
  }
};

// ---------------------------------------------------------------- rotation

// A rotated (portrait) monitor is duplicated in the panel's orientation; the
// frame must show the screen upright, at the size the screen list gives.
TEST(ScreenRotationTest, DuplicatedImageTurnedUpright) {
  // Panel image, 3 x 2, rows padded to 16 bytes:  a b c / d e f
  const std::uint32_t a = 0xA, b = 0xB, c = 0xC, d = 0xD, e = 0xE, f = 0xF;
  std::vector<std::uint8_t> panel(16 * 2, 0x77);
  const std::uint32_t px[2][3] = {{a, b, c}, {d, e, f}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) std::memcpy(&panel[static_cast<std::size_t>(y * 16 + x * 4)], &px[y][x], 4);
  }
  struct Case {
    const char* name;
    ScreenRotation rotation;
    int w, h;
    std::vector<std::uint32_t> rows;  // row by row
  } cases[] = {
      {"identity", ScreenRotation::kIdentity, 3, 2, {a, b, c, d, e, f}},
      {"unspecified", ScreenRotation::kUnspecified, 3, 2, {a, b, c, d, e, f}},
      {"quarter clockwise", ScreenRotation::kRotate90, 2, 3, {d, a, e, b, f, c}},
      {"half", ScreenRotation::kRotate180, 3, 2, {f, e, d, c, b, a}},
      {"quarter anticlockwise", ScreenRotation::kRotate270, 2, 3, {c, f, b, e, a, d}},
  };
  for (const Case& t : cases) {
    int w = 0;
    int h = 0;
    RotatedSize(t.rotation, 3, 2, &w, &h);
    EXPECT_EQ(w, t.w) << t.name;
    EXPECT_EQ(h, t.h) << t.name;
    std::vector<std::uint32_t> out(6, 0);
    CopyRotated(panel.data(), 3, 2, 16, t.rotation, reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_EQ(out, t.rows) << t.name;
  }
}

// ---------------------------------------------------------------- magnifier

class FakeMagnifier : public IMagnifierApi {
 public:
  int maxSupported = 24;      // more than this answers "not supported"
  bool otherFailure = false;  // fails with another error
  std::vector<int> counts;
  std::vector<WindowHandle> applied;
  bool SetExcludeList(WindowHandle, const WindowHandle* p, int n, bool* pbNotSupported) override {
    counts.push_back(n);
    if (otherFailure) return false;
    if (n > maxSupported) {
      *pbNotSupported = true;
      return false;
    }
    applied.assign(p, p + n);
    return true;
  }
};

std::vector<WindowHandle> Handles(int n) {
  std::vector<WindowHandle> list;
  for (int i = 1; i <= n; ++i) list.push_back(reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(i)));
  return list;
}

TEST(Magnifier, HidesTheFirstWindowsItTakes) {
  struct Case {
    const char* name;
    int windows;
    int maxSupported;
    bool otherFailure;
    int hidden;
    std::vector<int> counts;  // the sizes tried, in order
  } cases[] = {
      {"30 windows: the first 24", 30, 24, false, 24, {24}},
      {"5 windows", 5, 24, false, 5, {5}},
      {"system takes 21", 30, 21, false, 21, {24, 23, 22, 21}},
      {"system takes none", 3, 0, false, 0, {3, 2, 1}},
      {"another failure ends it", 30, 24, true, 0, {24}},
      {"nothing to hide", 0, 24, false, 0, {}},
  };
  for (const Case& c : cases) {
    FakeMagnifier api;
    api.maxSupported = c.maxSupported;
    api.otherFailure = c.otherFailure;
    const std::vector<WindowHandle> list = Handles(c.windows);
    EXPECT_EQ(ApplyMagnifierExcludes(api, reinterpret_cast<WindowHandle>(0x99), list), c.hidden) << c.name;
    EXPECT_EQ(api.counts, c.counts) << c.name;
    if (c.hidden > 0) {
      EXPECT_EQ(api.applied, std::vector<WindowHandle>(list.begin(), list.begin() + c.hidden)) << c.name;
    }
  }
}

// The watcher hands over a new list by one notice at a time: a host that
// does not read its queue gets no flood of notices (nor lists to leak), and
// reads the newest list when it does.
TEST(Magnifier, WatcherKeepsOneNoticeOutAndHandsOverTheNewestList) {
  FakeWindowSystem ws;
  for (int i = 1; i <= 30; ++i) ws.AddWindow(Win(static_cast<std::uintptr_t>(i), u"w"));
  const WindowHandle target = reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(3));
  std::atomic<bool> postWorks{true};
  std::atomic<int> posts{0};
  CExcludeListWatcher watcher(ws, 2);
  watcher.Start(target, {}, [&] {
    posts.fetch_add(1);
    return postWorks.load();
  });
  auto waitPasses = [&](int more) {
    const int from = watcher.Passes();
    return WaitUntil([&] { return watcher.Passes() >= from + more; });
  };
  ASSERT_TRUE(WaitUntil([&] { return posts.load() == 1; }));
  ASSERT_TRUE(waitPasses(5));
  EXPECT_EQ(posts.load(), 1);  // the host has not read it yet: nothing more is posted

  ws.AddWindow(Win(31, u"new"));
  ASSERT_TRUE(waitPasses(3));
  EXPECT_EQ(posts.load(), 1);
  std::vector<WindowHandle> list;
  ASSERT_TRUE(watcher.TakePending(&list));
  EXPECT_EQ(list.size(), 30U);  // 31 windows less the target
  EXPECT_EQ(std::find(list.begin(), list.end(), target), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), reinterpret_cast<WindowHandle>(31)), list.end());
  EXPECT_FALSE(watcher.TakePending(&list));

  // Nothing new: no notice.
  ASSERT_TRUE(waitPasses(5));
  EXPECT_EQ(posts.load(), 1);

  // A notice that cannot be posted is tried again.
  postWorks.store(false);
  ws.AddWindow(Win(32, u"newer"));
  ASSERT_TRUE(WaitUntil([&] { return posts.load() >= 3; }));
  postWorks.store(true);
  const int sent = posts.load();
  ASSERT_TRUE(waitPasses(5));
  EXPECT_LE(posts.load(), sent + 1);
  ASSERT_TRUE(watcher.TakePending(&list));
  EXPECT_EQ(list.size(), 31U);
  watcher.Stop();
}

// A touch lands where the picture showed it: with the window's own image
// the picture is laid out against the whole screen, so the touch is mapped
// through the whole screen too (not the work area, which would put it half
// a task bar off and lose the edges).
TEST(WindowShare, TouchMapsThroughTheRectangleThePictureUses) {
  const ScreenRect screen{0, 0, 1920, 1080};
  const ScreenRect work{0, 0, 1920, 1040};  // a 40-pixel task bar at the bottom
  struct Case {
    const char* name;
    ScreenRect frame;
    bool imageOk;
    int x, y;          // touch on the picture
    bool ok;
    int wantX, wantY;  // on the desktop
  } cases[] = {
      {"own image, centre", screen, true, 960, 540, true, 960, 540},
      {"own image, bottom edge", screen, true, 5, 1079, true, 5, 1079},
      {"own image, top edge", screen, true, 1919, 0, true, 1919, 0},
      {"copied from the screen, centre", screen, false, 960, 540, true, 960, 520},
      {"copied from the screen, top bar", screen, false, 960, 10, false, -1, -1},
      {"half window, own image", ScreenRect{960, 0, 1920, 1080}, true, 960, 540, true, 1440, 540},
      {"half window, outside the picture", ScreenRect{960, 0, 1920, 1080}, true, 100, 540, false, -1, -1},
      {"window off screen", ScreenRect{3000, 0, 3500, 400}, true, 100, 100, false, 100, 100},
  };
  for (const Case& c : cases) {
    int x = c.x;
    int y = c.y;
    EXPECT_EQ(MapShareTouch(screen, work, c.frame, c.imageOk, &x, &y), c.ok) << c.name;
    EXPECT_EQ(x, c.wantX) << c.name;
    EXPECT_EQ(y, c.wantY) << c.name;
  }
  EXPECT_EQ(ShareLayoutArea(screen, work, true), screen);
  EXPECT_EQ(ShareLayoutArea(screen, work, false), work);
}

TEST(WindowShare, ListsAndEndingAShare) {
  FakeWindowSystem ws;
  for (std::uintptr_t i = 1; i <= 30; ++i) ws.windows.push_back(Win(i, u"w"));
  ws.windows[3].bToolWindow = true;
  ws.windows[4].bMinimized = true;
  const auto list = BuildShareWindowList(ws, u"Desktop");
  ASSERT_EQ(list.size(), 30U);  // desktop + 29
  EXPECT_EQ(list[0].strTitle, u"Desktop");
  EXPECT_EQ(list[0].hWnd, ws.DesktopWindow());
  // Window 4 is a tool window; the minimised window 5 may still be picked.
  EXPECT_EQ(list[4].hWnd, reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(5)));
  const auto filter = GetFilterWindowList(ws, reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(2)));
  EXPECT_EQ(filter.size(), 28U);  // without the target and the minimised one
  EXPECT_EQ(std::count(filter.begin(), filter.end(), reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(2))), 0);

  WindowHandle h = reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(7));
  ws.SetAlive(h, true);
  ws.minimized[h] = true;
  ws.restoreWorks = false;
  g_hShareWindow.store(h);
  EndWindowShare(ws);
  EXPECT_EQ(g_hShareWindow.load(), nullptr);
  EXPECT_EQ(ws.calls, (std::vector<std::string>{"restore", "sysrestore", "front"}));
}

TEST(WindowShare, WatchEndsTheShareWhenTheWindowCloses) {
  FakeWindowSystem ws;
  WindowHandle h = reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(9));
  ws.SetAlive(h, true);
  SetMainDialogWindow(reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(0x100)));
  g_hShareWindow.store(h);
  CShareWindowWatch watch(ws, 20);
  watch.Start();
  // A few checks find the window alive and leave the share alone.
  ASSERT_TRUE(WaitUntil([&] { return ws.isWindowAsked.load() >= 3; }));
  EXPECT_EQ(g_hShareWindow.load(), h);
  EXPECT_EQ(ws.lostPosted.load(), 0);
  ws.SetAlive(h, false);
  ASSERT_TRUE(WaitUntil([&] { return ws.lostPosted.load() >= 1; }));
  EXPECT_EQ(g_hShareWindow.load(), nullptr);
  EXPECT_EQ(ws.lostWhileShared.load(), 0) << "the notice came before the share ended";
  // Once, not at every check after: the checks go on over the next shared window.
  WindowHandle next = reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(10));
  ws.SetAlive(next, true);
  g_hShareWindow.store(next);
  const int asked = ws.isWindowAsked.load();
  ASSERT_TRUE(WaitUntil([&] { return ws.isWindowAsked.load() >= asked + 3; }));
  watch.Stop();
  EXPECT_EQ(ws.lostPosted.load(), 1);
  g_hShareWindow.store(nullptr);
  SetMainDialogWindow(nullptr);
}

// ---------------------------------------------------------------- the capturer

// A screen filled with one colour per path, so frames tell which path made them.
class FakeSource : public IScreenSource {
 public:
  FakeSource(std::uint32_t colour, ScreenRect rc, std::atomic<int>* failNext, std::atomic<int>* captures)
      : m_colour(colour), m_rc(rc), m_failNext(failNext), m_captures(captures) {}
  CaptureResult Capture(CFrameData* f, const CaptureRequest& r, bool* pbWholeScreen) override {
    *pbWholeScreen = true;
    m_captures->fetch_add(1);
    if (m_failNext->exchange(0) != 0) return CaptureResult::kFailed;
    const int w = r.nSrcWidth;
    const int h = r.nSrcHeight;
    if (f->Grow(w * h * 4) == 0) return CaptureResult::kFailed;
    // One row by pixels, the others copied whole: a 2560x1440 screen stays
    // quick under the sanitizers.
    for (int x = 0; x < w; ++x) std::memcpy(f->m_pData + x * 4, &m_colour, 4);
    for (int y = 1; y < h; ++y) std::memcpy(f->m_pData + y * w * 4, f->m_pData, static_cast<std::size_t>(w) * 4);
    f->m_nDataLen = w * h * 4;
    f->m_nWidth = w;
    f->m_nHeight = h;
    return CaptureResult::kReady;
  }

 private:
  std::uint32_t m_colour;
  ScreenRect m_rc;
  std::atomic<int>* m_failNext;
  std::atomic<int>* m_captures;
};

// A grey screen that runs a hook as each capture starts (to time it, or to
// hold it).
class HookedSource : public IScreenSource {
 public:
  explicit HookedSource(std::function<void()> onCapture) : m_onCapture(std::move(onCapture)) {}
  CaptureResult Capture(CFrameData* f, const CaptureRequest& r, bool* pbWholeScreen) override {
    *pbWholeScreen = true;
    m_onCapture();
    if (f->Grow(r.nSrcWidth * r.nSrcHeight * 4) == 0) return CaptureResult::kFailed;
    std::memset(f->m_pData, 0x40, static_cast<std::size_t>(r.nSrcWidth) * r.nSrcHeight * 4);
    f->m_nDataLen = r.nSrcWidth * r.nSrcHeight * 4;
    f->m_nWidth = r.nSrcWidth;
    f->m_nHeight = r.nSrcHeight;
    return CaptureResult::kReady;
  }

 private:
  std::function<void()> m_onCapture;
};

class FakePlatform : public IScreenPlatform {
 public:
  std::atomic<bool> duplicationWorks{false};
  std::atomic<int> duplicationTries{0};
  std::atomic<int> gdiOpens{0};
  std::atomic<int> failNext{0};
  std::atomic<bool> displayEvent{false};
  std::atomic<int> polls{0};     // ticks of the capture loop
  std::atomic<int> captures{0};  // captures into queue frames
  std::mutex lock;
  ScreenList screens;

  void ThreadStarted() override {}
  void ThreadEnding() override {}
  ScreenEvents PollEvents() override {
    ScreenEvents e;
    e.bDisplayChanged = displayEvent.exchange(false);
    polls.fetch_add(1);
    return e;
  }
  bool IsWindows8OrLater() override { return true; }
  void SetDwmComposition(bool) override {}
  std::unique_ptr<IScreenSource> OpenDuplication(const ScreenRect& rc) override {
    duplicationTries.fetch_add(1);
    if (!duplicationWorks.load()) return nullptr;
    return std::make_unique<FakeSource>(0xFF0000FFU, rc, &failNext, &captures);
  }
  std::unique_ptr<IScreenSource> OpenGdi(const ScreenRect& rc) override {
    gdiOpens.fetch_add(1);
    if (gdiSource) return gdiSource(rc);
    return std::make_unique<FakeSource>(0xFF00FF00U, rc, &failNext, &captures);
  }
  // Set before the start: the GDI path's stand-in.
  std::function<std::unique_ptr<IScreenSource>(const ScreenRect&)> gdiSource;
  void StopWindowCapture(const ScreenRect&) override {}
  bool ReadCursor(CursorShape* c) override {
    *c = ColourCursor(5, 5, 0xFFFFFFFFU);
    return true;
  }
  void GetScreenList(ScreenList* p) override {
    std::lock_guard<std::mutex> g(lock);
    *p = screens;
  }
  std::u16string LoadNoticeText() override { return u"notice"; }
  void SetScreens(std::vector<ScreenRect> rects) {
    std::lock_guard<std::mutex> g(lock);
    screens.rects = std::move(rects);
  }
};

class RecordingCallback : public IScreenCapturer {
 public:
  std::mutex lock;
  std::vector<std::array<int, 4>> sizes;
  std::atomic<int> screenChanged{0};
  std::atomic<int> statistics{0};
  std::atomic<int> lastMode{-1};
  void SetSrcSreenSize(int a, int b, int c, int d) override {
    std::lock_guard<std::mutex> g(lock);
    sizes.push_back({a, b, c, d});
  }
  void SetScreenRects(ScreenRect, ScreenRect) override {}
  void OnScreenChanged() override { screenChanged.fetch_add(1); }
  void OnCaptureStatistics(int, int, int, int mode) override {
    statistics.fetch_add(1);
    lastMode.store(mode);
  }
};

// Reads frames until pred holds for one or the time runs out.
template <typename Pred>
bool WaitForFrame(CCycleFrameQueue<CFrameData>& q, Pred pred, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (q.HasFrame() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    CFrameData* f = nullptr;
    if (q.GetReadFrame(&f) != 1 || f == nullptr) return false;
    const bool ok = pred(*f);
    q.ReleaseReadFrame();
    if (ok) return true;
  }
  return false;
}

void Drain(CCycleFrameQueue<CFrameData>& q) {
  while (q.HasFrame() != 0) {
    CFrameData* f = nullptr;
    q.GetReadFrame(&f);
    q.ReleaseReadFrame();
  }
}

std::uint32_t PixelAt(const CFrameData& f, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, f.m_pData + (y * f.m_nWidth + x) * 4, 4);
  return v;
}

TEST(ScreenCapturer, FallsBackToGdiDrawsTheCursorAndFollowsChanges) {
  CShareLinkState link;
  CStreamConfig::Instance().SetValue(1, STREAM_CFG_HIGH_FRAME_RATE);
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->SetScreens({ScreenRect{0, 0, 64, 48}});
  CScreenCapturer capturer(std::move(platformOwner), &link);
  EXPECT_EQ(capturer.GetSrcWidth(), 64);
  RecordingCallback callback;
  capturer.SetCallback(&callback);
  capturer.SetCursorStatus(kCursorDrawAll);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();

  // Duplication fails: GDI frames (green), cursor drawn at (4, 4).
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) {
    return f.m_nWidth == 64 && PixelAt(f, 10, 10) == 0xFF00FF00U && PixelAt(f, 4, 4) == 0xFFFFFFFFU &&
           PixelAt(f, 3, 3) == 0xFF00FF00U;
  }));
  EXPECT_EQ(capturer.GetCaptureMode(), CAPTURE_MODE_GDI);
  // Not a Direct3D device per tick: the failed set-up waits for its retry.
  const int before = platform->polls.load();
  ASSERT_TRUE(WaitUntil([&] { return platform->polls.load() >= before + 5; }));
  EXPECT_LE(platform->duplicationTries.load(), 2);

  // Duplication becomes possible: the path moves over (blue frames).
  platform->duplicationWorks.store(true);
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return PixelAt(f, 10, 10) == 0xFF0000FFU; }));
  EXPECT_EQ(capturer.GetCaptureMode(), CAPTURE_MODE_DXGI);

  // Lost access: the failed capture re-creates the path, frames go on.
  platform->failNext.store(1);
  EXPECT_TRUE(WaitForFrame(out, [&](const CFrameData& f) {
    return platform->failNext.load() == 0 && PixelAt(f, 10, 10) == 0xFF0000FFU;
  }));

  // The screen grows to 2560x1440: reported with its 1080p fit.
  platform->SetScreens({ScreenRect{0, 0, 2560, 1440}});
  platform->displayEvent.store(true);
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 2560 && f.m_nHeight == 1440; }));
  EXPECT_GE(callback.screenChanged.load(), 1);
  {
    std::lock_guard<std::mutex> g(callback.lock);
    ASSERT_FALSE(callback.sizes.empty());
    EXPECT_EQ(callback.sizes.back(), (std::array<int, 4>{2560, 1440, 1920, 1080}));
  }
  EXPECT_GT(callback.statistics.load(), 0);

  // Paused: no frames, though ticks go on. A capture already under way when
  // the pause began is in by the next tick.
  link.SetPauseShare(true);
  const int paused = platform->polls.load();
  ASSERT_TRUE(WaitUntil([&] { return platform->polls.load() > paused; }));
  Drain(out);
  const int ticks = platform->polls.load();
  ASSERT_TRUE(WaitUntil([&] { return platform->polls.load() >= ticks + 5; }));
  EXPECT_EQ(out.HasFrame(), 0);
  link.SetPauseShare(false);

  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
}

TEST(ScreenCapturer, CursorStatusOneKeepsGdiAndHiddenDrawsNothing) {
  CShareLinkState link;
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->duplicationWorks.store(true);
  platform->SetScreens({ScreenRect{0, 0, 32, 32}});
  CScreenCapturer capturer(std::move(platformOwner), &link);
  capturer.SetCursorStatus(kCursorGdiOnly);
  capturer.SetOsVersionClass(1);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  // GDI although duplication works; a colour cursor is not drawn on Windows 10.
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) {
    return PixelAt(f, 10, 10) == 0xFF00FF00U && PixelAt(f, 4, 4) == 0xFF00FF00U;
  }));
  EXPECT_EQ(capturer.GetCaptureMode(), CAPTURE_MODE_GDI);
  EXPECT_EQ(platform->duplicationTries.load(), 0);
  capturer.SetCursorStatus(kCursorHidden);
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return PixelAt(f, 10, 10) == 0xFF0000FFU; }));
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return PixelAt(f, 4, 4) == 0xFF0000FFU; }));
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
}

TEST(ScreenCapturer, SwitchesToTheExtendedScreen) {
  CShareLinkState link;
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->SetScreens({ScreenRect{0, 0, 40, 30}, ScreenRect{40, 0, 120, 60}});
  CScreenCapturer capturer(std::move(platformOwner), &link);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 40 && f.m_nHeight == 30; }));
  capturer.SetCurrentScreen(1);
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 80 && f.m_nHeight == 60; }));
  EXPECT_EQ(capturer.GetCurrentScreenRect(), (ScreenRect{40, 0, 120, 60}));
  // The extended screen goes away: back to the primary one.
  platform->SetScreens({ScreenRect{0, 0, 40, 30}});
  platform->displayEvent.store(true);
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 40; }));
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
}


// A pause that begins while the capturer waits for a free slot: the slot it
// then gets stays empty. The queue is filled first so that the capture
// thread is inside its wait when the pause starts.
TEST(ScreenCapturer, PauseDuringTheWaitForASlotCommitsNothing) {
  CShareLinkState link;
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->SetScreens({ScreenRect{0, 0, 16, 16}});
  CScreenCapturer capturer(std::move(platformOwner), &link);
  capturer.SetAllowDxgi(false);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  // Four frames fill the queue; the tick after the fourth capture began
  // comes once that frame is in, and waits for a slot.
  ASSERT_TRUE(WaitUntil([&] { return platform->captures.load() >= 4; }));
  const int fourth = platform->polls.load();
  ASSERT_TRUE(WaitUntil([&] { return platform->polls.load() > fourth; }));
  link.SetPauseShare(true);
  Drain(out);
  // Display events are still handled while paused.
  platform->displayEvent.store(true);
  ASSERT_TRUE(WaitUntil([&] { return !platform->displayEvent.load(); }));
  const int after = platform->polls.load();
  ASSERT_TRUE(WaitUntil([&] { return platform->polls.load() >= after + 5; }));
  EXPECT_EQ(out.HasFrame(), 0);
  EXPECT_EQ(platform->captures.load(), 4);
  link.SetPauseShare(false);
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 16; }));
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
}

// The capture thread owns the magnifier's top-level host window, served at
// every tick: a queue nobody empties must not stop the ticks.
TEST(ScreenCapturer, FullQueueDoesNotStopTheTicks) {
  CShareLinkState link;
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->SetScreens({ScreenRect{0, 0, 16, 16}});
  CScreenCapturer capturer(std::move(platformOwner), &link);
  capturer.SetAllowDxgi(false);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(2);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  ASSERT_TRUE(WaitUntil([&] { return platform->captures.load() >= 2; }));
  const int after = platform->polls.load();
  EXPECT_TRUE(WaitUntil([&] { return platform->polls.load() >= after + 10; }));
  EXPECT_EQ(platform->captures.load(), 2);
  // A freed slot is filled again.
  Drain(out);
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 16; }));
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
}

// A capture that takes ten periods is followed by one tick at once and then
// the period's own pace: the ticks it missed are not run in a burst. Times
// are taken as each capture starts. The long one ends ten periods after it
// began at the earliest, the tick after it is due on the grid past that end,
// and every later capture has a tick of its own a period on: so the sixth
// capture after the long one starts fourteen periods after the long one did
// at least, however loaded the machine (a burst gives about ten). Counted
// from the first capture after the long one this would not hold: a delay
// before that capture begins shortens the span.
TEST(ScreenCapturer, ALongCaptureIsNotMadeUpForWithABurst) {
  constexpr int kStalled = 3;  // the capture that takes ten periods
  constexpr auto kPeriod = std::chrono::milliseconds(40);
  std::mutex lock;
  std::vector<std::chrono::steady_clock::time_point> starts;
  CShareLinkState link;
  CStreamConfig::Instance().SetValue(1, STREAM_CFG_HIGH_FRAME_RATE);
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->SetScreens({ScreenRect{0, 0, 16, 16}});
  platform->gdiSource = [&](const ScreenRect&) {
    return std::make_unique<HookedSource>([&] {
      std::size_t n;
      {
        std::lock_guard<std::mutex> g(lock);
        starts.push_back(std::chrono::steady_clock::now());
        n = starts.size();
      }
      if (n == kStalled) std::this_thread::sleep_for(10 * kPeriod);
    });
  };
  CScreenCapturer capturer(std::move(platformOwner), &link);
  capturer.SetAllowDxgi(false);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  ASSERT_EQ(capturer.GetFrameRate(), 25U);
  // Six captures after the long one: the first at once, the next on the
  // grid, the four after a period apart.
  EXPECT_TRUE(WaitForFrame(out, [&](const CFrameData&) {
    std::lock_guard<std::mutex> g(lock);
    return starts.size() >= kStalled + 6;
  }));
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_GE(starts.size(), static_cast<std::size_t>(kStalled + 6));
  const auto span =
      std::chrono::duration_cast<std::chrono::milliseconds>(starts[kStalled + 5] - starts[kStalled - 1]);
  EXPECT_GE(span.count(), (14 * kPeriod).count())
      << "the long capture and the six after it in " << span.count() << " ms";
}

// For some seconds after a display event the shared screen is re-read every
// 100 ms: a change that comes without an event of its own is still caught.
TEST(ScreenCapturer, FollowUpCatchesALaterChangeWithoutAnEvent) {
  CShareLinkState link;
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->SetScreens({ScreenRect{0, 0, 40, 30}});
  CScreenCapturer capturer(std::move(platformOwner), &link);
  RecordingCallback callback;
  capturer.SetCallback(&callback);
  // GDI only: no duplication retry re-reads the screen list by itself.
  capturer.SetAllowDxgi(false);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  ASSERT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 40; }));
  platform->displayEvent.store(true);
  ASSERT_TRUE(WaitUntil([&] { return callback.screenChanged.load() >= 1; }));
  ASSERT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 40; }));
  const int gdiOpens = platform->gdiOpens.load();
  // The resolution settles a moment later, with no further event.
  platform->SetScreens({ScreenRect{0, 0, 64, 48}});
  EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 64 && f.m_nHeight == 48; }));
  EXPECT_GE(callback.screenChanged.load(), 2);
  EXPECT_GT(platform->gdiOpens.load(), gdiOpens);
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
}

// After a display event the screen is checked again every 100 ms. A capture
// that holds the thread for eight of those periods is followed by one check
// at once and then the checks' own pace: the ones it missed are not run one
// per tick until caught up. With duplication off each check sets the GDI
// path up again, and the time of each set-up is taken. Between two checks
// lies an expiry of their 100-ms grid, so any 400 ms after the long capture
// hold five checks at most, however loaded the machine (made up for at every
// tick, they would be about ten).
TEST(ScreenCapturer, FollowUpChecksAfterALongCaptureKeepTheirPace) {
  using SteadyClock = std::chrono::steady_clock;
  constexpr auto kCheckPeriod = std::chrono::milliseconds(100);
  constexpr auto kWindow = 4 * kCheckPeriod;
  std::mutex lock;
  std::vector<SteadyClock::time_point> opens;  // each GDI set-up
  SteadyClock::time_point stallEnd{};
  std::atomic<bool> holdNext{false};
  std::atomic<bool> stalled{false};
  std::atomic<bool> windowOver{false};  // a capture began after the window
  CShareLinkState link;
  CStreamConfig::Instance().SetValue(1, STREAM_CFG_HIGH_FRAME_RATE);
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->SetScreens({ScreenRect{0, 0, 16, 16}});
  platform->gdiSource = [&](const ScreenRect&) {
    {
      std::lock_guard<std::mutex> g(lock);
      opens.push_back(SteadyClock::now());
    }
    return std::make_unique<HookedSource>([&] {
      if (holdNext.exchange(false)) {
        std::this_thread::sleep_for(8 * kCheckPeriod);
        std::lock_guard<std::mutex> g(lock);
        stallEnd = SteadyClock::now();
        stalled.store(true);
        return;
      }
      if (!stalled.load()) return;
      std::lock_guard<std::mutex> g(lock);
      if (SteadyClock::now() >= stallEnd + kWindow) windowOver.store(true);
    });
  };
  CScreenCapturer capturer(std::move(platformOwner), &link);
  capturer.SetAllowDxgi(false);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  ASSERT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return f.m_nWidth == 16; }));
  std::size_t before = 0;
  {
    std::lock_guard<std::mutex> g(lock);
    before = opens.size();
  }
  // The event sets the path up again; the first check a period later does
  // once more. The capture after that holds the thread.
  platform->displayEvent.store(true);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return opens.size() >= before + 2;
  }));
  holdNext.store(true);
  EXPECT_TRUE(WaitUntil([&] {
    Drain(out);
    return windowOver.load();
  }));
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_TRUE(stalled.load());
  // The tick after the long capture checks before it captures again.
  EXPECT_TRUE(std::any_of(opens.begin(), opens.end(), [&](SteadyClock::time_point t) { return t >= stallEnd; }));
  const auto checks = std::count_if(opens.begin(), opens.end(), [&](SteadyClock::time_point t) {
    return t >= stallEnd && t < stallEnd + kWindow;
  });
  EXPECT_LE(checks, 5) << "checks in the " << kWindow.count() << " ms after the long capture";
}

// With a first-model base unit, clearing the high-frame-rate setting drops
// the capture to 15 frames per second, and a duplication path moves to GDI
// once the settings pane withdraws duplication.
TEST(ScreenCapturer, HighFrameRateClearedGivesFifteenFramesPerSecondOnGdi) {
  CShareLinkState link;
  CStreamConfig::Instance().SetValue(1, STREAM_CFG_HIGH_FRAME_RATE);
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->duplicationWorks.store(true);
  platform->SetScreens({ScreenRect{0, 0, 16, 16}});
  CScreenCapturer capturer(std::move(platformOwner), &link);
  capturer.SetClock(CMediaStream::ClockFrequency(), CMediaStream::ClockNow());
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  ASSERT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return PixelAt(f, 1, 1) == 0xFF0000FFU; }));
  EXPECT_EQ(capturer.GetFrameRate(), 25U);

  CStreamConfig::Instance().SetValue(0, STREAM_CFG_HIGH_FRAME_RATE);
  capturer.SetAllowDxgi(false);
  ASSERT_TRUE(WaitForFrame(out, [](const CFrameData& f) { return PixelAt(f, 1, 1) == 0xFF00FF00U; }));
  EXPECT_EQ(capturer.GetFrameRate(), 15U);
  EXPECT_EQ(capturer.GetCaptureMode(), CAPTURE_MODE_GDI);
  // Frames come no faster than one per 1000/15 ms (a loaded machine may
  // make them slower, never faster). A stamp is taken when its capture ends:
  // the first tick may start up to a period late and its capture end late
  // too, while the later ticks keep their schedule. So eight intervals span
  // at least six periods; at 25 frames a second they would span 320 ms.
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  int n = 0;
  ASSERT_TRUE(WaitForFrame(out, [&](const CFrameData& f) {
    if (n == 0) first = f.m_nTimeStamp;
    last = f.m_nTimeStamp;
    return ++n == 9;
  }));
  EXPECT_GE(static_cast<int>(last - first), 6 * 1000 / 15);
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
  CStreamConfig::Instance().SetValue(1, STREAM_CFG_HIGH_FRAME_RATE);
}

// ---------------------------------------------------------------- capture into the queue's frames

// As the GDI path: the screen is written straight into storage that the
// queue's frame adopts (a bitmap there), made once per slot and size. Each
// picture carries its number in every pixel.
struct StorageCounts {
  std::atomic<int> made{0};
  std::atomic<int> freed{0};
  std::atomic<int> pictures{0};
  std::atomic<int> holdFrom{0};  // this picture and the later ones wait for release (0: none)
  std::atomic<bool> inCapture{false};
  // The held capture goes on once Release is called.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m);
      released = true;
    }
    cv.notify_all();
  }
  void WaitForRelease() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return released; });
  }
};

class CountedStorage : public CFrameStorage {
 public:
  CountedStorage(StorageCounts* pCounts, int nBytes) : m_pCounts(pCounts), pixels(static_cast<std::size_t>(nBytes)) {
    m_pCounts->made.fetch_add(1);
  }
  ~CountedStorage() override { m_pCounts->freed.fetch_add(1); }
  StorageCounts* m_pCounts;
  std::vector<std::uint8_t> pixels;
};

class StorageSource : public IScreenSource {
 public:
  explicit StorageSource(StorageCounts* pCounts) : m_pCounts(pCounts) {}
  CaptureResult Capture(CFrameData* f, const CaptureRequest& r, bool* pbWholeScreen) override {
    *pbWholeScreen = false;
    const int bytes = r.nSrcWidth * r.nSrcHeight * 4;
    auto* storage = dynamic_cast<CountedStorage*>(f->Storage());
    if (storage == nullptr || storage->pixels.size() != static_cast<std::size_t>(bytes)) {
      auto fresh = std::make_unique<CountedStorage>(m_pCounts, bytes);
      storage = fresh.get();
      f->AdoptStorage(std::move(fresh), storage->pixels.data(), bytes);
    }
    const int n = m_pCounts->pictures.fetch_add(1) + 1;
    const int holdFrom = m_pCounts->holdFrom.load();
    if (holdFrom != 0 && n >= holdFrom) {
      m_pCounts->inCapture.store(true);
      m_pCounts->WaitForRelease();
    }
    const auto picture = static_cast<std::uint32_t>(n);
    for (int i = 0; i < bytes; i += 4) std::memcpy(storage->pixels.data() + i, &picture, 4);
    f->m_nDataLen = bytes;
    f->m_nWidth = r.nSrcWidth;
    f->m_nHeight = r.nSrcHeight;
    return CaptureResult::kReady;
  }

 private:
  StorageCounts* m_pCounts;
};

// Forwards to a cycle queue and tells when the capturer's stop reached it.
class StopSeenQueue : public IFrameQueue<CFrameData> {
 public:
  explicit StopSeenQueue(unsigned nSlots) : inner(nSlots) {}
  int GetWriteFrame(CFrameData** pp) override { return inner.GetWriteFrame(pp); }
  int GetWriteFrameFor(CFrameData** pp, std::chrono::milliseconds t) override { return inner.GetWriteFrameFor(pp, t); }
  int CommitWriteFrame() override { return inner.CommitWriteFrame(); }
  int CancelWriteFrame() override { return inner.CancelWriteFrame(); }
  int GetReadFrame(CFrameData** pp) override { return inner.GetReadFrame(pp); }
  int HasFrame() override { return inner.HasFrame(); }
  int ReleaseReadFrame() override { return inner.ReleaseReadFrame(); }
  int CancelReadFrame() override { return inner.CancelReadFrame(); }
  int Stop() override {
    stopped.store(true);
    return inner.Stop();
  }
  CCycleFrameQueue<CFrameData> inner;
  std::atomic<bool> stopped{false};
};

bool EveryPixelIs(const CFrameData& f, std::uint32_t n) {
  for (int i = 0; i < f.m_nDataLen; i += 4) {
    if (std::memcmp(f.m_pData + i, &n, 4) != 0) return false;
  }
  return true;
}

// Pictures reach the consumer in the storage the capture wrote them into,
// whole and in order; each slot's storage is made once and used again, and
// made anew only when the screen's size changes.
TEST(ScreenCapturer, CapturesIntoTheQueueFramesOwnStorage) {
  CShareLinkState link;
  StorageCounts counts;
  auto platformOwner = std::make_unique<FakePlatform>();
  FakePlatform* platform = platformOwner.get();
  platform->gdiSource = [&counts](const ScreenRect&) { return std::make_unique<StorageSource>(&counts); };
  platform->SetScreens({ScreenRect{0, 0, 48, 32}});
  constexpr unsigned kSlots = 3;
  {
    CScreenCapturer capturer(std::move(platformOwner), &link);
    capturer.SetAllowDxgi(false);
    auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(kSlots);
    auto& out = *outOwner;
    capturer.SetQueues(nullptr, outOwner);
    capturer.Start();
    std::uint32_t last = 0;
    int read = 0;
    EXPECT_TRUE(WaitForFrame(out, [&](const CFrameData& f) {
      std::uint32_t n = 0;
      std::memcpy(&n, f.m_pData, 4);
      EXPECT_GT(n, last);
      EXPECT_TRUE(EveryPixelIs(f, n)) << "picture " << n;
      const auto* storage = dynamic_cast<const CountedStorage*>(f.Storage());
      EXPECT_TRUE(storage != nullptr && f.m_pData == storage->pixels.data());
      last = n;
      return ++read == 12;
    }));
    EXPECT_EQ(counts.made.load(), static_cast<int>(kSlots));
    EXPECT_EQ(counts.freed.load(), 0);

    platform->SetScreens({ScreenRect{0, 0, 64, 40}});
    platform->displayEvent.store(true);
    EXPECT_TRUE(WaitForFrame(out, [](const CFrameData& f) {
      std::uint32_t n = 0;
      std::memcpy(&n, f.m_pData, 4);
      return f.m_nWidth == 64 && EveryPixelIs(f, n);
    }));
    capturer.Stop();
    capturer.SetQueues(nullptr, nullptr);
    EXPECT_GE(counts.freed.load(), 1);
    EXPECT_LE(counts.made.load(), static_cast<int>(2 * kSlots));
  }
  // Every storage went with its frame, once (a second free shows in ASan).
  EXPECT_EQ(counts.freed.load(), counts.made.load());
}

// A stop that comes while a picture is being captured: the capture ends and
// is committed, and frames (the one the consumer still holds too) keep their
// pictures after the capturer and its path are gone, until the queue goes.
TEST(ScreenCapturer, StopDuringACaptureLeavesTheFramesWithTheQueue) {
  CShareLinkState link;
  StorageCounts counts;
  auto platformOwner = std::make_unique<FakePlatform>();
  platformOwner->gdiSource = [&counts](const ScreenRect&) { return std::make_unique<StorageSource>(&counts); };
  platformOwner->SetScreens({ScreenRect{0, 0, 40, 24}});
  // The first picture goes through; the second is held inside the path.
  counts.holdFrom.store(2);
  auto queue = std::make_shared<StopSeenQueue>(2);
  CFrameData* held = nullptr;
  std::uint32_t heldPicture = 0;
  {
    CScreenCapturer capturer(std::move(platformOwner), &link);
    // A failed assertion below lets the held capture go, so that the
    // capturer's stop ends instead of hanging the test.
    struct ReleaseOnExit {
      StorageCounts& counts;
      ~ReleaseOnExit() { counts.Release(); }
    } releaseOnExit{counts};
    capturer.SetAllowDxgi(false);
    capturer.SetQueues(nullptr, queue);
    capturer.Start();
    // The consumer holds the first picture, as the encoder does while it
    // works.
    ASSERT_EQ(queue->GetReadFrame(&held), 1);
    ASSERT_NE(held, nullptr);
    std::memcpy(&heldPicture, held->m_pData, 4);
    ASSERT_TRUE(WaitUntil([&] { return counts.inCapture.load(); }));
    std::thread stopper([&capturer] { capturer.Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return queue->stopped.load(); }));
    counts.Release();
    stopper.join();
    capturer.SetQueues(nullptr, nullptr);
    // The held capture was committed after the stop began.
    EXPECT_EQ(queue->HasFrame(), 1);
  }
  // The capturer and its path are gone; the frames are the queue's.
  EXPECT_EQ(counts.freed.load(), 0);
  EXPECT_TRUE(EveryPixelIs(*held, heldPicture));
  EXPECT_EQ(queue->ReleaseReadFrame(), 1);
  queue.reset();
  EXPECT_EQ(counts.freed.load(), counts.made.load());
  EXPECT_EQ(counts.made.load(), 2);
}

}  // namespace
}  // namespace quorvex
