// The system's synthetic input on a (virtual) Windows desktop: absolute
// moves land on the pixel asked for, and a touch sequence from the base unit
// reaches a window as clicks at the touched point; page requests as keys.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
// Every message in order, moves too: a failure names where the cursor went.
std::vector<Seen> g_all;

LRESULT CALLBACK CatcherProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_MOUSEMOVE:
      g_all.push_back({msg, wParam, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}});
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      g_seen.push_back({msg, wParam, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}});
      g_all.push_back(g_seen.back());
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
      g_seen.push_back({msg, wParam, POINT{}});
      g_all.push_back(g_seen.back());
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

// Pumps this thread's window until pred holds or 20 s pass.
bool PumpUntil(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    // Keys go to the focus; under load the activation comes some time later.
    ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == window && GetFocus() == window; }));
    Pump();
    g_seen.clear();
    g_all.clear();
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
  // The window's input messages ("name x,y" or "name key"), where the cursor
  // is now, and whether the window still has the focus.
  std::string Trace() const {
    std::string out = "seen:";
    for (const Seen& s : g_all) {
      switch (s.message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
          out += std::string(s.message == WM_KEYDOWN ? " keydown " : " keyup ") + std::to_string(s.wParam);
          continue;
        case WM_MOUSEMOVE: out += " move "; break;
        case WM_LBUTTONDOWN: out += " ldown "; break;
        case WM_LBUTTONUP: out += " lup "; break;
        case WM_RBUTTONDOWN: out += " rdown "; break;
        default: out += " rup "; break;
      }
      out += std::to_string(s.at.x) + "," + std::to_string(s.at.y);
    }
    POINT now{};
    GetCursorPos(&now);
    return out + "; cursor now " + std::to_string(now.x) + "," + std::to_string(now.y) +
           (GetForegroundWindow() == window ? "; in front" : "; not in front") +
           (GetFocus() == window ? ", has the focus" : ", without the focus");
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
    // The injector's own reading too: a touch stores it as the last cursor.
    EXPECT_TRUE(PumpUntil([&] { return CursorAt(p) && injector->GetCursorPos() == std::optional<ScreenPoint>(p); }));
  }
}

TEST_F(RemoteInputWin, TouchesBecomeClicksWhereTouched) {
  CRemoteInput input(session, *injector, SystemInputClock());
  const ScreenPoint p{400, 300};
  ASSERT_EQ(input.OnTouch(At(1, p)), TouchResult::kHandled);
  EXPECT_TRUE(PumpUntil([&] { return SawAt(WM_LBUTTONDOWN, p); })) << Trace();
  // Under Wine a read can lag the move by a moment.
  EXPECT_TRUE(PumpUntil([&] { return CursorAt(p); })) << Trace();

  // Dragged on, then released after a long press: left up where the finger
  // left, then a right click there.
  const ScreenPoint q{1000, 700};
  ASSERT_EQ(input.OnTouch(At(1, q)), TouchResult::kHandled);
  session.lastTouchTick = GetTickCount() - 5000;
  ASSERT_EQ(input.OnTouch(At(0, q)), TouchResult::kHandled);
  EXPECT_TRUE(PumpUntil([&] { return SawAt(WM_RBUTTONUP, q); })) << Trace();
  EXPECT_TRUE(SawAt(WM_LBUTTONUP, q)) << Trace();
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));
}

// The system's injection with a hand on the mouse: the cursor is moved away
// just before each button event.
class HandOnTheMouse : public IInputInjector {
 public:
  HandOnTheMouse(IInputInjector& real, ScreenPoint away) : m_real(real), m_away(away) {}
  void SetCursorPos(ScreenPoint p) override { m_real.SetCursorPos(p); }
  std::optional<ScreenPoint> GetCursorPos() override { return m_real.GetCursorPos(); }
  void MoveTo(ScreenPoint p) override { m_real.MoveTo(p); }
  void Button(MouseButton button, bool down, ScreenPoint at) override {
    m_real.SetCursorPos(m_away);
    m_real.Button(button, down, at);
  }
  void KeyStroke(std::uint16_t virtualKey) override { m_real.KeyStroke(virtualKey); }
  bool MapToSharedWindow(const ScreenRect& screen, ScreenPoint* p) override {
    return m_real.MapToSharedWindow(screen, p);
  }

 private:
  IInputInjector& m_real;
  ScreenPoint m_away;
};

TEST_F(RemoteInputWin, ClicksLandOnTheTouchAlsoWhenTheCursorMovedBetween) {
  HandOnTheMouse hand(*injector, ScreenPoint{width - 10, height - 10});
  CRemoteInput input(session, hand, SystemInputClock());
  const ScreenPoint p{640, 360};
  ASSERT_EQ(input.OnTouch(At(1, p)), TouchResult::kHandled);
  session.lastTouchTick = GetTickCount() - 5000;
  ASSERT_EQ(input.OnTouch(At(0, p)), TouchResult::kHandled);
  ASSERT_TRUE(PumpUntil([] { return g_seen.size() >= 4; })) << Trace();
  for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP})
    EXPECT_TRUE(SawAt(message, p)) << message << " " << Trace();
}

TEST_F(RemoteInputWin, PageRequestsArePageKeys) {
  CRemoteInput input(session, *injector, SystemInputClock());
  input.SendPageKey(1);
  input.SendPageKey(2);
  ASSERT_TRUE(PumpUntil([] { return g_seen.size() >= 4; })) << Trace();
  ASSERT_EQ(g_seen.size(), 4u) << Trace();
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(g_seen[0].wParam, static_cast<WPARAM>(VK_NEXT));
  EXPECT_EQ(g_seen[1].message, static_cast<UINT>(WM_KEYUP));
  EXPECT_EQ(g_seen[1].wParam, static_cast<WPARAM>(VK_NEXT));
  EXPECT_EQ(g_seen[2].wParam, static_cast<WPARAM>(VK_PRIOR));
  EXPECT_EQ(g_seen[3].message, static_cast<UINT>(WM_KEYUP));
}

}  // namespace
}  // namespace quorvex
