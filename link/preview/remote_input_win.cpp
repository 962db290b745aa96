// Synthetic input on Windows: SetCursorPos for the touch's cursor move,
// SendInput for the absolute moves, the buttons and the page keys.
#include <windows.h>

#include <cstdint>

#include "core/log.h"
#include "link/preview/remote_input.h"
#include "media/window_share.h"
#include "media/window_share_win.h"

namespace quorvex {

namespace {

class WinInputInjector : public IInputInjector {
 public:
  void SetCursorPos(ScreenPoint p) override {
    // Joined to the foreground window's input for a moment, as the touch
    // log reports which window is in front.
    HWND foreground = GetForegroundWindow();
    const DWORD self = GetCurrentThreadId();
    const DWORD thread = foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    BOOL attached = FALSE;
    if (thread != 0 && thread != self) attached = AttachThreadInput(self, thread, TRUE);
    LogPrint(LOG_TOUCH, "%d Active hwnd = 0x%x", attached,
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(foreground)));
    if (attached) AttachThreadInput(self, thread, FALSE);
    ::SetCursorPos(p.x, p.y);
  }

  std::optional<ScreenPoint> GetCursorPos() override {
    POINT pt{};
    if (!::GetCursorPos(&pt)) return std::nullopt;
    return ScreenPoint{pt.x, pt.y};
  }

  void MoveTo(ScreenPoint p) override { SendMouse(p, 0); }

  // The button with an absolute move to its point in the same event: a
  // separate move lets anything that moves the cursor in between (a hand on
  // the mouse) take the click elsewhere.
  void Button(MouseButton button, bool down, ScreenPoint at) override {
    if (button == MouseButton::kLeft) {
      SendMouse(at, down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
    } else {
      SendMouse(at, down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP);
    }
  }

  void KeyStroke(std::uint16_t virtualKey) override {
    INPUT inputs[2]{};
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = virtualKey;
    inputs[1] = inputs[0];
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof inputs[0]);
  }

  bool MapToSharedWindow(const ScreenRect& screen, ScreenPoint* p) override {
    HWND shared = static_cast<HWND>(g_hShareWindow.load());
    if (shared == nullptr || !IsWindow(shared)) return true;
    const RECT rc{screen.left, screen.top, screen.right, screen.bottom};
    POINT pt{p->x, p->y};
    MapPointToShareWindow(rc, &pt);
    p->x = pt.x;
    p->y = pt.y;
    return !(pt.x == -1 && pt.y == -1);
  }

 private:
  // An absolute move to p on the whole desktop, with `buttonFlags` in the
  // same event.
  static void SendMouse(ScreenPoint p, DWORD buttonFlags) {
    const ScreenRect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                             GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                             GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    const ScreenPoint n = NormaliseToDesktop(p, desktop);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = n.x;
    input.mi.dy = n.y;
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK | buttonFlags;
    SendInput(1, &input, sizeof input);
  }
};

}  // namespace

std::unique_ptr<IInputInjector> MakePlatformInputInjector() { return std::make_unique<WinInputInjector>(); }

}  // namespace quorvex
