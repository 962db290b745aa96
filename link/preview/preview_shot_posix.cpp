#include "link/preview/preview_shot.h"

namespace quorvex {

namespace {

// Nothing to grab outside Windows; the portable part is tested with fakes.
class NoScreenGrabber : public IScreenGrabber {
 public:
  bool PrimaryScreenSize(int*, int*) override { return false; }
  bool GrabJpeg(int, int, std::vector<std::uint8_t>*) override { return false; }
};

}  // namespace

std::unique_ptr<IScreenGrabber> MakePlatformScreenGrabber() { return std::make_unique<NoScreenGrabber>(); }

}  // namespace quorvex
