// Input from the base unit's room display onto this PC while it shares its
// screen: a touch becomes a cursor move and a left click (a long press a
// right click), a page request a Page Down or Page Up key stroke.
//
// Hook for the notification dispatch: for a control packet (notify type 3)
// whose message type is UDP_MSG_TOUCH, call
// CRemoteInput::OnTouchDatagram(source, bytes, length) on the dispatch
// thread with the whole datagram and where it came from. The main dialog
// calls SendPageKey for a page request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "link/preview/control_packet.h"
#include "media/video_geometry.h"

namespace quorvex {

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint& a, const ScreenPoint& b) { return a.x == b.x && a.y == b.y; }
};

enum class MouseButton { kLeft, kRight };

// Virtual keys of the page requests.
inline constexpr std::uint16_t kVkPageDown = 0x22;
inline constexpr std::uint16_t kVkPageUp = 0x21;

// The system's synthetic input (SetCursorPos and SendInput on Windows).
class IInputInjector {
 public:
  virtual ~IInputInjector() = default;
  virtual void SetCursorPos(ScreenPoint p) = 0;
  virtual std::optional<ScreenPoint> GetCursorPos() = 0;
  // An absolute move event to a desktop point on any screen.
  virtual void MoveTo(ScreenPoint p) = 0;
  // A button event at a desktop point: the event names its point, so the
  // click lands there even when something moved the cursor since the move.
  virtual void Button(MouseButton button, bool down, ScreenPoint at) = 0;
  // Key down and key up of one virtual key, in one injection.
  virtual void KeyStroke(std::uint16_t virtualKey) = 0;
  // The shared window, when one application window is shared instead of a
  // screen: maps a point of the shared picture (within `screen`) onto the
  // window on the desktop. Nothing is shared: true and p unchanged.
  // False when p lies outside the window's picture (the letterbox bars).
  virtual bool MapToSharedWindow(const ScreenRect& screen, ScreenPoint* p) = 0;
};

// SetCursorPos/SendInput on Windows; elsewhere an injector that does nothing.
std::unique_ptr<IInputInjector> MakePlatformInputInjector();

// Milliseconds that wrap like the system tick count, and waits.
class IInputClock {
 public:
  virtual ~IInputClock() = default;
  virtual std::uint32_t NowMs() = 0;
  virtual void SleepMs(int ms) = 0;
};
IInputClock& SystemInputClock();

// The share as remote input sees it; the device manager's state.
class IRemoteInputSession {
 public:
  virtual ~IRemoteInputSession() = default;
  // The source is the base unit this PC is connected to.
  virtual bool FromConnectedBaseUnit(const DatagramSource& source) const = 0;
  virtual int DeviceStatus() const = 0;
  virtual bool IsSharing() const = 0;
  // The touch flag this PC announced to the base unit.
  virtual bool TouchAnnounced() const = 0;
  struct Geometry {
    bool extendedScreen = false;
    ScreenRect shareScreen;  // desktop rectangle of the shared screen
    ScreenRect mainScreen;   // desktop rectangle of the primary screen
    int srcWidth = 0;        // size of the captured source screen
    int srcHeight = 0;
  };
  virtual Geometry ShareGeometry() const = 0;
  // CDeviceManage::m_dwLastTouchTick (cursor packets pause after a touch).
  virtual std::uint32_t LastTouchTick() const = 0;
  virtual void SetLastTouchTick(std::uint32_t tick) = 0;
  // CDeviceManage::m_ptLastCursor.
  virtual void SetLastCursor(ScreenPoint p) = 0;
};

enum class TouchResult {
  kHandled,          // the point was taken (with or without events)
  kForeignSource,    // not from the connected base unit
  kNotTouch,         // too short, foreign, or not a touch packet
  kNotSharing,       // no share at status 6 with touch announced
  kNoShareSize,      // the share's source size is not known yet
  kOutsideWindow,    // on the bars around a shared window's picture
};

// A desktop point as the 0..65535 coordinates of an absolute move over the
// whole virtual desktop, so that the event lands on whichever screen holds
// the point; points outside are pulled to its edge.
ScreenPoint NormaliseToDesktop(ScreenPoint p, const ScreenRect& desktop);

class CRemoteInput {
 public:
  // Wired to the process-wide device manager, stream settings, the
  // platform's injector and the system clock.
  static CRemoteInput& Instance();

  CRemoteInput(IRemoteInputSession& session, IInputInjector& injector, IInputClock& clock);

  // A whole control datagram (head included). Dispatch thread only. A
  // press is an absolute move to the touched point and a left-button down;
  // a release a move, a left-button up and, after a press of more than
  // 1200 ms, a right click.
  TouchResult OnTouchDatagram(const DatagramSource& source, const std::uint8_t* data, std::size_t size);
  // Point 0 of a touch packet that passed the source and length checks.
  TouchResult OnTouch(const TouchPoint& point);
  // 1: Page Down, 2: Page Up, anything else nothing.
  void SendPageKey(int kind);

  // The screen point of a touch (64-bit arithmetic, as the device manager's
  // 32-bit fields allow).
  static ScreenPoint TouchToScreen(const TouchPoint& point, const IRemoteInputSession::Geometry& geometry);

 private:
  IRemoteInputSession& m_session;
  IInputInjector& m_injector;
  IInputClock& m_clock;
  // Carried over from share to share for the whole process.
  int m_nLastTouchType = -1;
  ScreenPoint m_ptLastTouch;
};

}  // namespace quorvex
