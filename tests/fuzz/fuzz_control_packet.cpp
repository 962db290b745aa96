// What the base unit sends as control datagrams, through the readers the
// dispatch and the preview use: the touch point, the scrambled command, the
// preview request it carries and the preview packet parser. A touch then
// drives remote input on a share whose geometry also comes from the input,
// and a preview request gives the picture size for a screen of the input's
// size. Each reader must stay inside the datagram and give values in range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/le_bytes.h"
#include "link/net/device_cmd.h"
#include "link/preview/control_packet.h"
#include "link/preview/preview_shot.h"
#include "link/preview/remote_input.h"

namespace quorvex {
namespace {

class QuietClock : public IInputClock {
 public:
  std::uint32_t NowMs() override { return now += 7; }
  void SleepMs(int ms) override { now += static_cast<std::uint32_t>(ms); }
  std::uint32_t now = 0;
};

// Checks every absolute move, buttons' too, against the desktop the share spans.
class CheckingInjector : public IInputInjector {
 public:
  void SetCursorPos(ScreenPoint p) override { cursor = p; }
  std::optional<ScreenPoint> GetCursorPos() override { return cursor; }
  void MoveTo(ScreenPoint p) override { Check(p); }
  void Button(MouseButton, bool, ScreenPoint at) override { Check(at); }
  void KeyStroke(std::uint16_t) override {}
  bool MapToSharedWindow(const ScreenRect&, ScreenPoint*) override { return true; }

  ScreenRect desktop;
  ScreenPoint cursor;

 private:
  void Check(ScreenPoint p) const {
    const ScreenPoint n = NormaliseToDesktop(p, desktop);
    if (n.x < 0 || n.x > 65535 || n.y < 0 || n.y > 65535) __builtin_trap();
  }
};

class FuzzSession : public IRemoteInputSession {
 public:
  bool FromConnectedBaseUnit(const DatagramSource&) const override { return true; }
  int DeviceStatus() const override { return DEVICE_STATUS_STREAMING; }
  bool IsSharing() const override { return true; }
  bool TouchAnnounced() const override { return true; }
  Geometry ShareGeometry() const override { return geometry; }
  std::uint32_t LastTouchTick() const override { return tick; }
  void SetLastTouchTick(std::uint32_t t) override { tick = t; }
  void SetLastCursor(ScreenPoint) override {}

  Geometry geometry;
  std::uint32_t tick = 0;
};

std::int32_t Signed(const std::uint8_t* p) { return static_cast<std::int32_t>(GetLe32(p)); }

}  // namespace
}  // namespace quorvex

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  // An exact-size copy, so that ASan sees any read past the received bytes.
  const std::vector<std::uint8_t> datagram(data, data + std::min(size, kUdpReceiveBuffer));
  const std::uint8_t* d = datagram.data();
  const std::size_t n = datagram.size();

  // Touch, with the share's geometry from head words the reader ignores.
  if (const auto point = ReadTouchDatagram(d, n)) {
    if (n < kTouchDatagramMin) __builtin_trap();
    static QuietClock clock;
    static CheckingInjector injector;
    static FuzzSession session;
    static CRemoteInput input(session, injector, clock);
    IRemoteInputSession::Geometry& g = session.geometry;
    g.extendedScreen = (d[0] & 1) != 0;
    g.srcWidth = Signed(d + 4);
    g.srcHeight = Signed(d + 16);
    g.mainScreen = ScreenRect{Signed(d + 12), Signed(d + 20), Signed(d + 12), Signed(d + 20)};
    g.shareScreen = g.mainScreen;
    if (g.srcWidth > 0 && g.srcHeight > 0) {
      // The share's screen as the desktop, clear of the int range's ends.
      const std::int64_t left = g.mainScreen.left, top = g.mainScreen.top;
      if (left + g.srcWidth <= INT32_MAX && top + g.srcHeight <= INT32_MAX) {
        g.mainScreen.right = static_cast<std::int32_t>(left + g.srcWidth);
        g.mainScreen.bottom = static_cast<std::int32_t>(top + g.srcHeight);
        g.shareScreen = g.mainScreen;
      }
    }
    injector.desktop = g.mainScreen;
    (void)input.OnTouchDatagram(DatagramSource{false, 1}, d, n);
  }

  // The control command and the preview request inside it.
  if (const auto command = ReadControlCommand(d, n)) {
    if (n < kControlDatagramMin) __builtin_trap();
    (void)ReadPreviewRequest(command->data(), command->size());
  }

  // A request record; its width against a screen of the head's size.
  if (const auto request = ReadPreviewRequest(d, n)) {
    if (n < 13) __builtin_trap();
    const int screenWidth = n >= 24 ? Signed(d + 16) : 1920;
    const int screenHeight = n >= 24 ? Signed(d + 20) : 1080;
    if (const auto picture = CPreviewShot::PictureSize(request->width, screenWidth, screenHeight)) {
      if (picture->width <= 0 || picture->width > screenWidth || picture->height <= 0 ||
          picture->height > screenHeight)
        __builtin_trap();
    }
  }

  // A preview packet as the base unit reads it: every span inside the datagram.
  if (const auto view = ParsePreviewPacket(d, n)) {
    if (view->picture < d || view->picture + view->pictureLength != d + n) __builtin_trap();
    if (view->key.encryptedIv.size() + view->key.encryptedKey.size() > n) __builtin_trap();
  }
  return 0;
}
