/*
 * Runs screen capture on its own thread. Each outer pass picks a capture source: duplication when
 * it is wanted and its retry time has passed, GDI otherwise. The inner loop then runs once per
 * frame-period tick: it polls display events, follows frame-rate changes, takes a free slot from
 * the output queue, and captures into that slot before committing or cancelling it. Breaking out
 * of the inner loop tears the source down so the next pass chooses again; that happens on a screen
 * change, a wanted mode switch, a failed capture or a restart asked for by SetCurrentScreen. The
 * current screen rectangle is also kept packed in two atomics so that other threads can read it
 * without a lock.
 */
#include "media/screen_capturer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "core/system.h"
#include "media/video_share_link.h"

namespace quorvex {
namespace {

// Puts a in the high 32 bits and b in the low 32 bits. The unsigned casts keep a negative b from
// sign-extending over a. For example, (-1, 5) packs to 0xFFFFFFFF00000005, which High and Low
// split back into -1 and 5.
long long PackPair(int a, int b) {
  return static_cast<long long>(static_cast<unsigned long long>(static_cast<unsigned>(a)) << 32 |
                                static_cast<unsigned>(b));
}
int High(long long v) { return static_cast<int>(v >> 32); }
int Low(long long v) { return static_cast<int>(static_cast<unsigned>(v & 0xFFFFFFFFLL)); }

// After a display event, the screen is checked again every 100 ms for kFollowUpChecks checks,
// about five seconds in all.
constexpr auto kFollowUpPeriod = std::chrono::milliseconds(100);
constexpr int kFollowUpChecks = 50;

}  // namespace

CScreenCapturer::CScreenCapturer(std::unique_ptr<IScreenPlatform> pPlatform, CShareLinkState* pLink)
    : m_pPlatform(pPlatform ? std::move(pPlatform) : CreatePlatformScreenPlatform()),
      m_pLink(pLink != nullptr ? pLink : &CShareLinkState::Instance()) {
  // No callback yet, so nothing is reported; the share start reads the
  // source size from here.
  InitScreenList();
}

CScreenCapturer::~CScreenCapturer() {
  Stop();
  m_pSource.reset();
}

int CScreenCapturer::Start() {
  // The notice text is loaded before the thread starts, so CaptureFrame can hand it to every
  // request without asking the platform again.
  m_notice = m_pPlatform->LoadNoticeText();
  return CMediaStream::Start();
}

int CScreenCapturer::Stop() {
  CMediaStream::Stop();
  // Returns 1 whatever the base Stop returned.
  m_screens.rects.clear();
  return 1;
}

// Unpacks left and top from the first word and right and bottom from the second, in the layout
// InitScreenList stores them.
ScreenRect CScreenCapturer::GetCurrentScreenRect() const {
  const long long a = m_rcPacked[0].load();
  const long long b = m_rcPacked[1].load();
  return ScreenRect{High(a), Low(a), High(b), Low(b)};
}

void CScreenCapturer::SetCurrentScreen(int nIndex) {
  // A repeated index does nothing. A new index is stored even while stopped, so the next
  // InitScreenList picks it up; a restart is only asked for while the stop flag is clear.
  if (nIndex == m_nCurrentScreen.load()) return;
  m_nCurrentScreen.store(nIndex);
  if (m_bStop.load() != 0) return;
  const ScreenRect rc = GetCurrentScreenRect();
  const int count = m_nScreenCount.load();
  LogPrint(LOG_SCREEN, "screen list count %d, current %d", count, nIndex);
  // With fewer than two screens listed, index 1 is logged as the virtual screen.
  if (count < 2 && nIndex == 1) LogPrint(LOG_SCREEN, "virtual screen enabled");
  LogPrint(LOG_SCREEN, "screen reset to %d,%d,%d,%d", rc.left, rc.top, rc.right, rc.bottom);
  // Run takes this flag after its next committed frame and leaves the inner loop;
  // ChooseCaptureMode then reruns InitScreenList with the new index.
  m_bRestart.store(1);
}

void CScreenCapturer::InitScreenList() {
  m_screens.rects.clear();
  m_pPlatform->GetScreenList(&m_screens);
  // An empty list gets one empty rectangle so that index 0 always exists. On Windows, OpenGdi then
  // refuses that empty rectangle.
  if (m_screens.rects.empty()) m_screens.rects.push_back(ScreenRect{});
  m_nScreenCount.store(m_screens.Count());
  int current = m_nCurrentScreen.load();
  // An out-of-range index, the initial -1 included, falls back to screen 0, whose rectangle is
  // reported as the primary one.
  if (current < 0 || current >= m_screens.Count()) {
    current = 0;
    m_nCurrentScreen.store(0);
  }
  for (int i = 0; i < m_screens.Count(); ++i) {
    const ScreenRect& r = m_screens.rects[static_cast<std::size_t>(i)];
    LogPrint(LOG_SCREEN, "InitScreenList  screen index = %d,  rect left = %d,right = %d,top = %d,bottom = %d-------------",
             i, r.left, r.right, r.top, r.bottom);
  }
  IScreenCapturer* callback = m_pCallback.load();
  const ScreenRect& listed = m_screens.rects[static_cast<std::size_t>(current)];
  // The sizes, the packed rectangle and the size report to the callback change only when the
  // chosen rectangle differs from the last one; the screen rects are reported on every call.
  if (listed != m_rcCurrentScreen) {
    m_rcCurrentScreen = listed;
    m_rcPacked[0].store(PackPair(listed.left, listed.top));
    m_rcPacked[1].store(PackPair(listed.right, listed.bottom));
    LogPrint(LOG_SCREEN, "InitScreenList change Current screen num = %d,  rect left = %d,right = %d,top = %d,bottom = %d",
             current, listed.left, listed.right, listed.top, listed.bottom);
    m_nSrcWidth.store(listed.Width());
    m_nSrcHeight.store(listed.Height());
    bool forced = false;
    // The forced flag only drives the log line; the fitted size goes to the callback as the
    // destination size.
    const PictureSize dst = FitEncodeSize(listed.Width(), listed.Height(), &forced);
    if (forced) LogPrint(LOG_SCREEN, "InitScreenList encode force change to 1080P");
    if (callback != nullptr) callback->SetSrcSreenSize(listed.Width(), listed.Height(), dst.width, dst.height);
    LogPrint(LOG_SCREEN,
             "InitScreenList Resolution change Current screen num = %d,src rect cx = %d,cy = %d,  dst rect left = %d,right = %d,top = %d,bottom = %d",
             current, listed.Width(), listed.Height(), 0, dst.width, 0, dst.height);
  }
  const ScreenRect& primary = m_screens.rects[0];
  if (callback != nullptr) callback->SetScreenRects(m_rcCurrentScreen, primary);
  LogPrint(LOG_SCREEN,
           "InitScreenList Current screen num = %d,  rect left = %d,right = %d,top = %d,bottom = %d and main rect left = %d,right = %d,top = %d,bottom = %d",
           current, m_rcCurrentScreen.left, m_rcCurrentScreen.right, m_rcCurrentScreen.top, m_rcCurrentScreen.bottom,
           primary.left, primary.right, primary.top, primary.bottom);
}

bool CScreenCapturer::DuplicationWanted() {
  // Combines the cursor status, the DXGI allowance, whether the link shares an extended screen,
  // and the OS check made in Run; m_bWindows8 stays false until Run sets it.
  return IsDuplicationWanted(m_nCursorStatus.load(), m_bAllowDxgi.load() != 0, m_pLink->IsExtendedScreen(),
                             m_bWindows8);
}

void CScreenCapturer::ChooseCaptureMode() {
  // The screen list is read again at every path choice, so a moved or resized screen is captured
  // at its new rectangle.
  InitScreenList();
  m_pSource.reset();
  // m_nextDuplicationTry starts at the clock's epoch, so the first try is immediate; after a
  // failed try, the next one waits kDuplicationRetryMs.
  if (DuplicationWanted() && Clock::now() >= m_nextDuplicationTry) {
    m_pSource = m_pPlatform->OpenDuplication(m_rcCurrentScreen);
    if (m_pSource) {
      m_nCaptureMode.store(CAPTURE_MODE_DXGI);
      return;
    }
    // Creating a Direct3D device costs far more than a frame period; where
    // duplication cannot work (remote sessions, emulators) it is not tried
    // at every tick.
    m_nextDuplicationTry = Clock::now() + std::chrono::milliseconds(kDuplicationRetryMs);
  }
  // GDI is the fallback both when duplication is not wanted and when it could not be opened.
  m_pSource = m_pPlatform->OpenGdi(m_rcCurrentScreen);
  if (m_pSource) {
    m_nCaptureMode.store(CAPTURE_MODE_GDI);
    return;
  }
  // With no path, the shared window's capture is stopped and retargeted at the current rectangle.
  // The next tick's capture then fails, and the outer loop chooses again.
  m_nCaptureMode.store(CAPTURE_MODE_NONE);
  m_pPlatform->StopWindowCapture(m_rcCurrentScreen);
}

void CScreenCapturer::TearDownPath() {
  m_pSource.reset();
  m_nCaptureMode.store(CAPTURE_MODE_NONE);
}

// Reads a fresh list without touching m_screens. Returns true when the current index no longer
// exists or its rectangle moved.
bool CScreenCapturer::ScreenListChanged() {
  ScreenList list;
  m_pPlatform->GetScreenList(&list);
  const int current = m_nCurrentScreen.load();
  if (current < 0 || current >= list.Count()) return true;
  return list.rects[static_cast<std::size_t>(current)] != m_rcCurrentScreen;
}

// One check of the 5 seconds after a display event; true when the shared
// screen moved or went away.
bool CScreenCapturer::FollowUpCheck() {
  // The count passing kFollowUpChecks ends the follow-up, but that last check still runs.
  if (++m_nFollowUpTicks > kFollowUpChecks) m_bFollowUp = false;
  if (ScreenListChanged()) return true;
  // On GDI, a successful probe of duplication asks for a restart; the probed source is dropped at
  // once and ChooseCaptureMode opens its own. When duplication is not wanted, the GDI source is
  // reopened in place.
  if (m_nCaptureMode.load() == CAPTURE_MODE_GDI) {
    if (DuplicationWanted()) {
      if (m_pPlatform->OpenDuplication(m_rcCurrentScreen)) m_bRestart.store(1);
    } else {
      m_pSource = m_pPlatform->OpenGdi(m_rcCurrentScreen);
      if (!m_pSource) m_nCaptureMode.store(CAPTURE_MODE_NONE);
    }
  }
  return false;
}

CaptureResult CScreenCapturer::CaptureFrame(CFrameData* f) {
  // Start and end times bracket the whole call, including a failed call with no source.
  f->m_nCaptureStartTime = LocalTimeOfDayMs();
  CaptureResult result = CaptureResult::kFailed;
  if (m_pSource) {
    CaptureRequest request;
    request.rcScreen = m_rcCurrentScreen;
    request.nSrcWidth = m_rcCurrentScreen.Width();
    request.nSrcHeight = m_rcCurrentScreen.Height();
    request.nCursorStatus = m_nCursorStatus.load();
    request.notice = m_notice;
    // The source clears this when it composed a shared window, so the cursor is drawn only over
    // whole-screen frames.
    bool wholeScreen = true;
    result = m_pSource->Capture(f, request, &wholeScreen);
    if (result == CaptureResult::kReady) {
      f->m_nTimeStamp = GetElapsedMs();
      if (wholeScreen && request.nCursorStatus != kCursorHidden) {
        CursorShape cursor;
        if (m_pPlatform->ReadCursor(&cursor)) {
          // Rows are taken as width times 4 bytes apart, and the cursor is placed relative to the
          // current screen's top-left corner.
          DrawCursorIntoFrame(f->m_pData, f->m_nWidth, f->m_nHeight, f->m_nWidth * 4, cursor, m_rcCurrentScreen.left,
                              m_rcCurrentScreen.top, request.nCursorStatus, m_nOsVersionClass.load());
        }
      }
    }
  }
  f->m_nCaptureEndTime = LocalTimeOfDayMs();
  return result;
}

void CScreenCapturer::UpdateStatistics(int nWaitMs, int nCaptureMs, std::uint32_t nNow) {
  // The statistics get capture time first and wait time second, and the callback receives the two
  // averages in that order.
  const auto r = m_statistics.Add(nNow, {nCaptureMs, nWaitMs});
  IScreenCapturer* callback = m_pCallback.load();
  if (callback != nullptr) callback->OnCaptureStatistics(r.nFrames, r.aAverages[0], r.aAverages[1], m_nCaptureMode.load());
}

unsigned CScreenCapturer::Run() {
  SetThreadName("Capture Thread");
  m_pPlatform->ThreadStarted();
  m_bWindows8 = m_pPlatform->IsWindows8OrLater();
  // Before Windows 8 the configured DWM composition is applied for the thread's lifetime and
  // turned back on at exit.
  if (!m_bWindows8) m_pPlatform->SetDwmComposition(m_bDwmComposition.load() != 0);
  unsigned rate = m_nFrameRate.load();
  // The period is in microseconds: 25 fps gives 40000 us. SetFrameRate never stores 0.
  auto period = std::chrono::microseconds(1000000 / rate);
  Clock::time_point nextTick = Clock::now();

  while (m_bStop.load() == 0) {
    ChooseCaptureMode();
    while (m_bStop.load() == 0) {
      std::this_thread::sleep_until(nextTick);
      nextTick = NextTimerExpiry(nextTick, Clock::now(), period);

      bool screenChanged = false;
      const ScreenEvents events = m_pPlatform->PollEvents();
      if (events.bDisplayChanged) {
        LogPrint(LOG_SCREEN, "DISPLAY CHANGE: resolution changed to %d, %d", events.nWidth, events.nHeight);
      }
      // A display change or a session unlock starts a fresh follow-up, and also counts as a screen
      // change on this tick.
      if (events.bDisplayChanged || events.bSessionUnlocked) {
        m_bFollowUp = true;
        m_nFollowUpTicks = 0;
        m_nextFollowUp = Clock::now() + kFollowUpPeriod;
        screenChanged = true;
      }
      // Follow-up checks run only on ticks without a new event, and only once their 100 ms is due.
      if (!screenChanged && m_bFollowUp && Clock::now() >= m_nextFollowUp) {
        m_nextFollowUp = NextTimerExpiry(m_nextFollowUp, Clock::now(), kFollowUpPeriod);
        screenChanged = FollowUpCheck();
      }

      const unsigned wanted = static_cast<unsigned>(WantedFrameRate(*m_pLink));
      // A new rate restarts the tick schedule at once with the new period.
      if (wanted != rate) {
        rate = wanted;
        m_nFrameRate.store(rate);
        period = std::chrono::microseconds(1000000 / rate);
        nextTick = Clock::now();
        if (m_pLink->IsModel2Receiver()) LogPrint(LOG_SCREEN, "Screen capture frame rate change = %d", static_cast<int>(rate));
      }

      // Notifies the callback and leaves the inner loop, so the path is torn down and chosen
      // again.
      if (screenChanged) {
        IScreenCapturer* callback = m_pCallback.load();
        if (callback != nullptr) callback->OnScreenChanged();
        break;
      }

      m_bCursorStatusChanged.store(0);
      if (NeedsNewCapturePath(static_cast<CaptureMode>(m_nCaptureMode.load()), DuplicationWanted())) {
        // A GDI path waiting for duplication keeps running between tries.
        const bool waitForTry = m_nCaptureMode.load() == CAPTURE_MODE_GDI && Clock::now() < m_nextDuplicationTry;
        if (!waitForTry) break;
      }

      // While the share is paused nothing is captured; each tick sleeps 100 ms but still polls
      // events.
      if (m_pLink->IsSharePaused()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }

      const std::uint32_t t0 = GetElapsedMs();
      CFrameData* f = nullptr;
      // At most a tick's wait for a slot: this thread owns the magnifier's
      // top-level host window, whose messages are served at every tick
      // (PollEvents); a full queue must not leave them unread.
      const auto slotWait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(period), std::chrono::milliseconds(1));
      // No queue, a timed-out wait or a null slot skips this tick.
      if (m_pOutQueue == nullptr || m_pOutQueue->GetWriteFrameFor(&f, slotWait) == 0 || f == nullptr) continue;
      // The wait for a free slot may have outlasted a pause that began
      // meanwhile: nothing is captured into it then.
      if (m_pLink->IsSharePaused()) {
        m_pOutQueue->CancelWriteFrame();
        continue;
      }
      const std::uint32_t t1 = GetElapsedMs();
      const CaptureResult result = CaptureFrame(f);
      const std::uint32_t t2 = GetElapsedMs();
      // Wait is the slot wait (t0 to t1) and capture is the grab (t1 to t2); unsigned subtraction
      // keeps each difference right across a wrap of the counter.
      UpdateStatistics(static_cast<int>(t1 - t0), static_cast<int>(t2 - t1), t2);

      // A failed capture gives the slot back and rebuilds the path.
      if (result == CaptureResult::kFailed) {
        m_pOutQueue->CancelWriteFrame();
        LogPrint(LOG_SCREEN, "Screen Capture Failed");
        break;
      }
      // A retry gives the slot back and keeps the path for the next tick.
      if (result == CaptureResult::kRetry) {
        m_pOutQueue->CancelWriteFrame();
        continue;
      }
      m_pOutQueue->CommitWriteFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // A restart request is taken only after a committed frame.
      if (m_bRestart.exchange(0) != 0) break;
    }
    // The source is released between passes, so each ChooseCaptureMode opens a fresh one.
    TearDownPath();
  }

  if (!m_bWindows8) m_pPlatform->SetDwmComposition(true);
  m_pPlatform->ThreadEnding();
  LogPrint(LOG_SCREEN, "exit Capture Thread");
  return 0;
}

}  // namespace quorvex
