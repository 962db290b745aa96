#include "link/preview/remote_input.h"

namespace quorvex {

namespace {

// No synthetic input outside Windows; the portable part is tested with fakes.
class NoInputInjector : public IInputInjector {
 public:
  void SetCursorPos(ScreenPoint) override {}
  std::optional<ScreenPoint> GetCursorPos() override { return std::nullopt; }
  void MoveTo(ScreenPoint) override {}
  void Button(MouseButton, bool, ScreenPoint) override {}
  void KeyStroke(std::uint16_t) override {}
  bool MapToSharedWindow(const ScreenRect&, ScreenPoint*) override { return true; }
};

}  // namespace

std::unique_ptr<IInputInjector> MakePlatformInputInjector() { return std::make_unique<NoInputInjector>(); }

}  // namespace quorvex
