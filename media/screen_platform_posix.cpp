/*
 * A screen platform with no capture: both sources fail to open, and no events or cursor are ever
 * reported. With it, the capturer's path choice always ends in no capture mode, while the screen
 * list still comes from the display helper.
 */
#include "media/screen_source.h"

#include <atomic>

namespace quorvex {
namespace {

// No screen to capture here: every path fails to set up.
class CNoScreenPlatform final : public IScreenPlatform {
 public:
  void ThreadStarted() override {}
  void ThreadEnding() override {}
  ScreenEvents PollEvents() override { return ScreenEvents{}; }
  bool IsWindows8OrLater() override { return false; }
  void SetDwmComposition(bool) override {}
  std::unique_ptr<IScreenSource> OpenDuplication(const ScreenRect&) override { return nullptr; }
  std::unique_ptr<IScreenSource> OpenGdi(const ScreenRect&) override { return nullptr; }
  void StopWindowCapture(const ScreenRect&) override {}
  bool ReadCursor(CursorShape*) override { return false; }
  void GetScreenList(ScreenList* pList) override { CDisplayHelper::Instance().GetScreenList(pList); }
  // A fixed notice text; no resources are read here.
  std::u16string LoadNoticeText() override { return u"To mirror an app window, the app must not be minimized"; }
};

}  // namespace

std::atomic<int> g_bDxgiCapturing{0};

std::unique_ptr<IScreenPlatform> CreatePlatformScreenPlatform() { return std::make_unique<CNoScreenPlatform>(); }

}  // namespace quorvex
