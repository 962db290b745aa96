// The screen capturer: at every tick of its frame rate it grabs the shared
// screen (or the shared window, fitted on black) into a BGRA frame of its
// output queue, with the cursor drawn in, choosing between desktop
// duplication and GDI and following display changes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "media/media_stream.h"
#include "media/screen_capture_path.h"
#include "media/screen_source.h"
#include "media/video_statistics.h"

namespace quorvex {

class CShareLinkState;

// The capturer's reports to the main dialog, on the capture thread.
class IScreenCapturer {
 public:
  virtual ~IScreenCapturer() = default;
  virtual void SetSrcSreenSize(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight) = 0;
  virtual void SetScreenRects(ScreenRect rcCurrent, ScreenRect rcPrimary) = 0;
  virtual void OnScreenChanged() = 0;
  virtual void OnCaptureStatistics(int nFrames, int nAvgCaptureMs, int nAvgWaitMs, int nCaptureMode) = 0;
};

class CScreenCapturer : public CMediaStream {
 public:
  // Null arguments take the platform's capture paths and the process-wide
  // link state.
  explicit CScreenCapturer(std::unique_ptr<IScreenPlatform> pPlatform = nullptr, CShareLinkState* pLink = nullptr);
  ~CScreenCapturer() override;

  int Start() override;
  int Stop() override;

  void SetCallback(IScreenCapturer* pCallback) { m_pCallback.store(pCallback); }
  // 0 primary screen, 1 the extended screen.
  void SetCurrentScreen(int nIndex);
  void SetCursorStatus(int nStatus) {
    m_nCursorStatus.store(nStatus);
    m_bCursorStatusChanged.store(1);
  }
  void SetOsVersionClass(int n) { m_nOsVersionClass.store(n); }
  void SetAllowDxgi(bool b) { m_bAllowDxgi.store(b ? 1 : 0); }
  void SetDwmComposition(bool b) { m_bDwmComposition.store(b ? 1 : 0); }
  void SetFrameRate(unsigned n) { m_nFrameRate.store(n > 0 ? n : 25); }

  // Read by the share start before the thread runs.
  int GetSrcWidth() const { return m_nSrcWidth.load(); }
  int GetSrcHeight() const { return m_nSrcHeight.load(); }
  ScreenRect GetCurrentScreenRect() const;
  int GetCaptureMode() const { return m_nCaptureMode.load(); }
  unsigned GetFrameRate() const { return m_nFrameRate.load(); }

  // A failed duplication set-up is tried again at most this often.
  static constexpr int kDuplicationRetryMs = 1000;

 protected:
  unsigned Run() override;

 private:
  using Clock = std::chrono::steady_clock;
  void InitScreenList();
  void ChooseCaptureMode();
  void TearDownPath();
  bool ScreenListChanged();
  bool FollowUpCheck();
  bool DuplicationWanted();
  CaptureResult CaptureFrame(CFrameData* f);
  void UpdateStatistics(int nWaitMs, int nCaptureMs, std::uint32_t nNow);

  std::unique_ptr<IScreenPlatform> m_pPlatform;
  CShareLinkState* m_pLink;
  std::atomic<IScreenCapturer*> m_pCallback{nullptr};
  std::atomic<int> m_nCursorStatus{kCursorHidden};
  std::atomic<int> m_bCursorStatusChanged{0};
  std::atomic<int> m_nOsVersionClass{2};
  std::atomic<int> m_bAllowDxgi{1};
  std::atomic<int> m_bDwmComposition{1};
  std::atomic<unsigned> m_nFrameRate{25};
  std::atomic<int> m_nCurrentScreen{-1};
  std::atomic<int> m_bRestart{0};
  std::atomic<int> m_nSrcWidth{0};
  std::atomic<int> m_nSrcHeight{0};
  std::atomic<int> m_nCaptureMode{CAPTURE_MODE_NONE};
  std::atomic<int> m_nScreenCount{0};

  // Capture thread, and the constructor before it.
  ScreenList m_screens;
  ScreenRect m_rcCurrentScreen;
  mutable std::atomic<long long> m_rcPacked[2] = {{0}, {0}};
  std::unique_ptr<IScreenSource> m_pSource;
  CWindowedStatistics<2> m_statistics;
  std::u16string m_notice;
  bool m_bWindows8 = false;
  Clock::time_point m_nextDuplicationTry{};
  int m_nFollowUpTicks = 0;
  bool m_bFollowUp = false;
  Clock::time_point m_nextFollowUp{};
};

}  // namespace quorvex
