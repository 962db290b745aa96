// The capturer's seam to the platform: the two capture paths (desktop
// duplication and GDI), the cursor, display events and the screen list.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/frame_data.h"
#include "media/display_config.h"
#include "media/screen_cursor.h"
#include "media/video_geometry.h"

namespace quorvex {

enum class CaptureResult {
  kFailed = 0,  // the path is torn down and chosen again
  kReady = 1,   // the frame holds a picture
  kRetry = 2,   // nothing this tick; the path stays
};

// What one capture needs to know besides the frame.
struct CaptureRequest {
  ScreenRect rcScreen;      // the shared screen on the desktop
  int nSrcWidth = 0;        // its size
  int nSrcHeight = 0;
  int nCursorStatus = kCursorHidden;
  std::u16string notice;    // drawn over a minimised shared window
};

// One capture path, set up for one screen rectangle.
class IScreenSource {
 public:
  virtual ~IScreenSource() = default;
  // Fills f with a BGRA picture (m_pData, m_nDataLen, m_nWidth, m_nHeight),
  // possibly in storage of the path's kind that f adopts and keeps.
  // *pbWholeScreen tells whether it is the whole screen (the capturer then
  // draws the cursor) or a shared window composed with its own cursor.
  virtual CaptureResult Capture(CFrameData* f, const CaptureRequest& request, bool* pbWholeScreen) = 0;
};

// Display change and session unlock seen since the last poll.
struct ScreenEvents {
  bool bDisplayChanged = false;
  bool bSessionUnlocked = false;
  int nWidth = 0;
  int nHeight = 0;
};

class IScreenPlatform {
 public:
  virtual ~IScreenPlatform() = default;
  // On the capture thread: set up and tear down what receives display and
  // session events.
  virtual void ThreadStarted() = 0;
  virtual void ThreadEnding() = 0;
  virtual ScreenEvents PollEvents() = 0;
  virtual bool IsWindows8OrLater() = 0;
  virtual void SetDwmComposition(bool bEnable) = 0;
  // A path for the screen at rc, or null when it cannot be set up.
  virtual std::unique_ptr<IScreenSource> OpenDuplication(const ScreenRect& rc) = 0;
  virtual std::unique_ptr<IScreenSource> OpenGdi(const ScreenRect& rc) = 0;
  // Ends the shared window's image source (the path choice found nothing).
  virtual void StopWindowCapture(const ScreenRect& rc) = 0;
  virtual bool ReadCursor(CursorShape* pCursor) = 0;
  virtual void GetScreenList(ScreenList* pList) = 0;
  // The notice drawn over a minimised shared window.
  virtual std::u16string LoadNoticeText() = 0;
};

// 1 while a desktop duplication path is set up; the share thread reads it
// for its cursor packets.
extern std::atomic<int> g_bDxgiCapturing;

// The platform's implementation: Windows' capture paths, or none.
std::unique_ptr<IScreenPlatform> CreatePlatformScreenPlatform();

}  // namespace quorvex
