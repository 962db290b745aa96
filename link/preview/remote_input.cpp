/*
 * Turns touch datagrams from the base unit into synthetic mouse input on this PC. OnTouchDatagram
 * checks the source and parses the packet. OnTouch then requires the session to be streaming,
 * sharing and announcing touch, maps the touch through TouchToScreen and the injector's
 * shared-window mapping, and drives cursor moves and button events. Between calls it keeps only
 * the last touch type and the last point a move was applied to; the last touch tick and cursor
 * live in the session. All times and waits go through IInputClock, so a fake clock, session and
 * injector can stand in.
 */
#include "link/preview/remote_input.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "core/log.h"
#include "link/net/device_cmd.h"
#include "link/preview/remote_input_session.h"
#include "link/shared/tcp_io.h"

namespace quorvex {

namespace {

// A change of at most this many pixels is not a move.
constexpr std::int64_t kMoveThreshold = 2;
// A vertical-only move counts after this long since the last touch, so that
// a held finger's jitter does not drag.
constexpr std::uint32_t kVerticalMoveAfterMs = 600;
// A press held longer than this ends as a right click.
constexpr std::uint32_t kLongPressMs = 1200;
constexpr int kPressWaitMs = 5;
constexpr int kReleaseWaitMs = 10;
// The top of the 0..65535 coordinate range of an absolute move event.
constexpr std::int64_t kAbsoluteMax = 65535;

// Saturates to the int32 range instead of wrapping, e.g. 3,000,000,000 becomes 2,147,483,647.
std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

class SteadyClock : public IInputClock {
 public:
  std::uint32_t NowMs() override { return TickCountMs(); }
  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

// A function-local static, built once on first use even when several threads call.
IInputClock& SystemInputClock() {
  static SteadyClock clock;
  return clock;
}

ScreenPoint NormaliseToDesktop(ScreenPoint p, const ScreenRect& desktop) {
  const std::int64_t width = desktop.Width();
  const std::int64_t height = desktop.Height();
  // Example on a 1920-wide desktop: offset 960 gives (960*65536+1919)/1920 = 32768, and
  // 32768*1920/65536 maps back to exactly 960. Offset 1919 gives 65502, which maps back to 1919.
  // Offsets outside are clamped to the edge, and a zero or negative extent yields 0.
  auto axis = [](std::int64_t offset, std::int64_t extent) -> std::int32_t {
    if (extent <= 0) return 0;
    offset = std::clamp<std::int64_t>(offset, 0, extent - 1);
    // The system takes n * extent / 65536 as the pixel: the smallest n that
    // reaches this pixel.
    return static_cast<std::int32_t>(std::min(kAbsoluteMax, (offset * 65536 + extent - 1) / extent));
  };
  return ScreenPoint{axis(static_cast<std::int64_t>(p.x) - desktop.left, width),
                     axis(static_cast<std::int64_t>(p.y) - desktop.top, height)};
}

// The statics are built in declaration order and destroyed in reverse. The instance holds
// references to the session and the injector, so it is destroyed first.
CRemoteInput& CRemoteInput::Instance() {
  static DeviceManageInputSession session(CDeviceManage::Instance(), CStreamConfig::Instance());
  static std::unique_ptr<IInputInjector> injector = MakePlatformInputInjector();
  static CRemoteInput instance(session, *injector, SystemInputClock());
  return instance;
}

CRemoteInput::CRemoteInput(IRemoteInputSession& session, IInputInjector& injector, IInputClock& clock)
    : m_session(session), m_injector(injector), m_clock(clock) {}

ScreenPoint CRemoteInput::TouchToScreen(const TouchPoint& point, const IRemoteInputSession::Geometry& geometry) {
  const ScreenRect& r = geometry.extendedScreen ? geometry.shareScreen : geometry.mainScreen;
  // The touch is scaled by the captured source size over kTouchScale and offset by the chosen
  // screen's top-left corner, so a touch at kTouchScale lands at left + srcWidth. The products are
  // computed in 64 bits and then saturated.
  return ScreenPoint{ClampToInt32(r.left + std::int64_t{point.x} * geometry.srcWidth / kTouchScale),
                     ClampToInt32(r.top + std::int64_t{point.y} * geometry.srcHeight / kTouchScale)};
}

TouchResult CRemoteInput::OnTouchDatagram(const DatagramSource& source, const std::uint8_t* data, std::size_t size) {
  // The source is checked before any parsing, so datagrams from elsewhere are never read.
  if (!m_session.FromConnectedBaseUnit(source)) return TouchResult::kForeignSource;
  const std::optional<TouchPoint> point = ReadTouchDatagram(data, size);
  if (!point) return TouchResult::kNotTouch;
  return OnTouch(*point);
}

TouchResult CRemoteInput::OnTouch(const TouchPoint& point) {
  // Touch drives this PC only while it shows its screen and said it takes touch.
  if (m_session.DeviceStatus() != DEVICE_STATUS_STREAMING || !m_session.IsSharing() || !m_session.TouchAnnounced())
    return TouchResult::kNotSharing;
  const IRemoteInputSession::Geometry geometry = m_session.ShareGeometry();
  if (geometry.srcWidth <= 0 || geometry.srcHeight <= 0) return TouchResult::kNoShareSize;

  const ScreenRect& r = geometry.extendedScreen ? geometry.shareScreen : geometry.mainScreen;
  ScreenPoint p = TouchToScreen(point, geometry);
  // Over a shared window, p is moved onto that window. A point on the letterbox bars is dropped
  // before any event or log.
  if (!m_injector.MapToSharedWindow(r, &p)) return TouchResult::kOutsideWindow;

  LogPrint(LOG_TOUCH,
           "ExtendedScreen = %d,conver Touch x = %d,y = %d,pre x = %d,y = %d src screen cx = %d,cy = %d, receive touch "
           "type = %d,x = %d,y = %d,main left = %d,top = %d",
           geometry.extendedScreen ? 1 : 0, p.x, p.y, m_ptLastTouch.x, m_ptLastTouch.y, geometry.srcWidth,
           geometry.srcHeight, point.type, point.x, point.y, geometry.mainScreen.left, geometry.mainScreen.top);

  // Distances are measured from the last point a move was applied to, not from the last packet. A
  // slow drift of one pixel per packet therefore still moves once it exceeds 2 pixels in total.
  const std::int64_t dx = std::llabs(std::int64_t{p.x} - m_ptLastTouch.x);
  const std::int64_t dy = std::llabs(std::int64_t{p.y} - m_ptLastTouch.y);
  bool moved = false;
  if (dx > kMoveThreshold) {
    moved = true;
  } else if (dy > kMoveThreshold && m_clock.NowMs() - m_session.LastTouchTick() > kVerticalMoveAfterMs) {
    moved = true;
  }
  if (moved) {
    m_injector.SetCursorPos(p);
    m_ptLastTouch = p;
  }
  // Read after any SetCursorPos, and stored in the session at the end. With no readable cursor it
  // is (0,0).
  const ScreenPoint cursor = m_injector.GetCursorPos().value_or(ScreenPoint{});

  // The last type starts at -1, so the first packet always counts as a change: a press if its type
  // is non-zero, otherwise a release.
  if (point.type != m_nLastTouchType) {
    if (point.type != 0) {
      m_clock.SleepMs(kPressWaitMs);
      m_session.SetLastTouchTick(m_clock.NowMs());
      // A move event first, as before a release; the button event names
      // the same point, as a cursor placement alone is not seen everywhere.
      m_injector.MoveTo(p);
      m_injector.Button(MouseButton::kLeft, true, p);
    } else {
      m_injector.MoveTo(p);
      m_clock.SleepMs(kReleaseWaitMs);
      m_injector.Button(MouseButton::kLeft, false, p);
      // The tick was last set at the press or at a later drag move, so a long press is measured
      // from whichever came last. A release more than 1200 ms after it adds a right click.
      if (m_clock.NowMs() - m_session.LastTouchTick() > kLongPressMs) {
        m_clock.SleepMs(kReleaseWaitMs);
        m_injector.Button(MouseButton::kRight, true, p);
        m_injector.Button(MouseButton::kRight, false, p);
      }
      // The tick is renewed at the release too, which restarts the 600 ms wait before vertical
      // moves count.
      m_session.SetLastTouchTick(m_clock.NowMs());
    }
    m_nLastTouchType = point.type;
  } else if (moved) {
    m_clock.SleepMs(kPressWaitMs);
    m_injector.MoveTo(p);
    m_session.SetLastTouchTick(m_clock.NowMs());
  }
  m_session.SetLastCursor(cursor);
  return TouchResult::kHandled;
}

void CRemoteInput::SendPageKey(int kind) {
  if (kind == 1) {
    m_injector.KeyStroke(kVkPageDown);
  } else if (kind == 2) {
    m_injector.KeyStroke(kVkPageUp);
  }
}

}  // namespace quorvex
