// The system's synthetic input on a (virtual) Windows desktop: absolute
// moves land on the pixel asked for, and a touch sequence from the base unit
// reaches a window as clicks at the touched point; page requests as keys.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "link/net/device_cmd.h"
#include "link/preview/remote_input.h"

namespace quorvex {
namespace {

struct Seen {
  UINT message;
  WPARAM wParam;
  POINT at;
};
std::vector<Seen> g_seen;

LRESULT CALLBACK CatcherProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      g_seen.push_back({msg, wParam, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}});
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
      g_seen.push_back({msg, wParam, POINT{}});
      return 0;
    default:
      return DefWindowProcW(hWnd, msg, wParam, lParam);
  }
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Pumps this thread's window until pred holds or 5 s pass.
bool PumpUntil(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    Pump();
    if (pred()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return false;
}

bool CursorAt(ScreenPoint p) {
  POINT pt{};
  return GetCursorPos(&pt) && pt.x == p.x && pt.y == p.y;
}

class SharingSession : public IRemoteInputSession {
 public:
  bool FromConnectedBaseUnit(const DatagramSource&) const override { return true; }
  int DeviceStatus() const override { return DEVICE_STATUS_STREAMING; }
  bool IsSharing() const override { return true; }
  bool TouchAnnounced() const override { return true; }
  Geometry ShareGeometry() const override { return geometry; }
  std::uint32_t LastTouchTick() const override { return lastTouchTick; }
  void SetLastTouchTick(std::uint32_t tick) override { lastTouchTick = tick; }
  void SetLastCursor(ScreenPoint p) override { lastCursor = p; }
  Geometry geometry;
  std::uint32_t lastTouchTick = 0;
  ScreenPoint lastCursor;
};

class RemoteInputWin : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = CatcherProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvInputCatcher";
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    RegisterClassW(&wc);
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
    window = CreateWindowExW(WS_EX_TOPMOST, L"QvInputCatcher", L"catcher", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    SetFocus(window);
    Pump();
    g_seen.clear();
    injector = MakePlatformInputInjector();
    session.geometry = {false, {}, {0, 0, width, height}, width, height};
  }
  void TearDown() override {
    if (window) DestroyWindow(window);
    Pump();
  }
  bool SawAt(UINT message, ScreenPoint p) {
    for (const Seen& s : g_seen)
      if (s.message == message && s.at.x == p.x && s.at.y == p.y) return true;
    return false;
  }
  std::vector<UINT> Messages() {
    std::vector<UINT> m;
    for (const Seen& s : g_seen) m.push_back(s.message);
    return m;
  }
  // Touch units that land on pixel p.
  TouchPoint At(std::uint8_t type, ScreenPoint p) {
    return TouchPoint{type, 0, static_cast<std::uint16_t>((p.x * 8192 + width - 1) / width),
                      static_cast<std::uint16_t>((p.y * 8192 + height - 1) / height)};
  }

  int width = 0, height = 0;
  HWND window = nullptr;
  std::unique_ptr<IInputInjector> injector;
  SharingSession session;
};

TEST_F(RemoteInputWin, AbsoluteMovesLandOnThePixel) {
  const ScreenPoint points[] = {{0, 0}, {1, 1}, {width / 2 - 1, height / 2 - 1}, {1234, 567}, {width - 1, height - 1}};
  for (const ScreenPoint& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    injector->SetCursorPos(ScreenPoint{width / 3, height / 3});
    injector->MoveTo(p);
    EXPECT_TRUE(PumpUntil([&] { return CursorAt(p); }));
  }
}

TEST_F(RemoteInputWin, TouchesBecomeClicksWhereTouched) {
  CRemoteInput input(session, *injector, SystemInputClock());
  const ScreenPoint p{400, 300};
  ASSERT_EQ(input.OnTouch(At(1, p)), TouchResult::kHandled);
  EXPECT_TRUE(PumpUntil([&] { return SawAt(WM_LBUTTONDOWN, p); }));
  EXPECT_TRUE(CursorAt(p));

  // Dragged on, then released after a long press: left up where the finger
  // left, then a right click there.
  const ScreenPoint q{1000, 700};
  ASSERT_EQ(input.OnTouch(At(1, q)), TouchResult::kHandled);
  session.lastTouchTick = GetTickCount() - 5000;
  ASSERT_EQ(input.OnTouch(At(0, q)), TouchResult::kHandled);
  EXPECT_TRUE(PumpUntil([&] { return SawAt(WM_RBUTTONUP, q); }));
  EXPECT_TRUE(SawAt(WM_LBUTTONUP, q));
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));
  EXPECT_EQ(session.lastCursor, q);
}

TEST_F(RemoteInputWin, PageRequestsArePageKeys) {
  CRemoteInput input(session, *injector, SystemInputClock());
  input.SendPageKey(1);
  input.SendPageKey(2);
  ASSERT_TRUE(PumpUntil([] { return g_seen.size() >= 4; }));
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(g_seen[0].wParam, static_cast<WPARAM>(VK_NEXT));
  EXPECT_EQ(g_seen[1].message, static_cast<UINT>(WM_KEYUP));
  EXPECT_EQ(g_seen[1].wParam, static_cast<WPARAM>(VK_NEXT));
  EXPECT_EQ(g_seen[2].wParam, static_cast<WPARAM>(VK_PRIOR));
  EXPECT_EQ(g_seen[3].message, static_cast<UINT>(WM_KEYUP));
}

}  // namespace
}  // namespace quorvex
