// The real capture paths on a (virtual) Windows desktop: duplication is not
// available there, so the capturer must fall back to GDI, and what a window
// shows must come back in the frames, whole-screen and as a shared window.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <functional>
#include <thread>

#include "media/display_config.h"
#include "media/frame_queue.h"
#include "media/screen_capturer.h"
#include "media/stream_config.h"
#include "media/video_share_link.h"
#include "media/window_share.h"

namespace quorvex {
namespace {

constexpr COLORREF kLeft = RGB(200, 40, 120);
constexpr COLORREF kRight = RGB(30, 180, 60);

LRESULT CALLBACK ColourWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto paint = [hWnd](HDC dc) {
    RECT rc;
    GetClientRect(hWnd, &rc);
    RECT left = rc;
    left.right = rc.right / 2;
    RECT right = rc;
    right.left = rc.right / 2;
    HBRUSH a = CreateSolidBrush(kLeft);
    HBRUSH b = CreateSolidBrush(kRight);
    FillRect(dc, &left, a);
    FillRect(dc, &right, b);
    DeleteObject(a);
    DeleteObject(b);
  };
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hWnd, &ps);
      paint(dc);
      EndPaint(hWnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      paint(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcW(hWnd, msg, wParam, lParam);
  }
}

HWND MakeColourWindow(int x, int y, int w, int h) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ColourWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvColourWindow";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  HWND hWnd = CreateWindowExW(WS_EX_TOPMOST, L"QvColourWindow", L"colours", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  UpdateWindow(hWnd);
  return hWnd;
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::uint32_t Pixel(const CFrameData& f, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, f.m_pData + (static_cast<std::ptrdiff_t>(y) * f.m_nWidth + x) * 4, 4);
  return v & 0x00FFFFFFU;
}

std::uint32_t Bgr(COLORREF c) {
  return static_cast<std::uint32_t>(GetRValue(c)) << 16 | static_cast<std::uint32_t>(GetGValue(c)) << 8 | GetBValue(c);
}

// Reads frames, pumping this thread's windows (the capture thread prints
// them through it), until pred holds.
bool WaitForFrame(CCycleFrameQueue<CFrameData>& q, const std::function<bool(const CFrameData&)>& pred, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    Pump();
    if (q.HasFrame() == 0) {
      Sleep(5);
      continue;
    }
    CFrameData* f = nullptr;
    if (q.GetReadFrame(&f) != 1 || f == nullptr) return false;
    const bool ok = pred(*f);
    q.ReleaseReadFrame();
    if (ok) return true;
  }
  return false;
}

// Forwards to the real platform, but reports Windows 8 or later whatever
// version the emulator claims, and counts the duplication set-ups.
class Windows8Platform : public IScreenPlatform {
 public:
  explicit Windows8Platform(std::unique_ptr<IScreenPlatform> inner) : m_inner(std::move(inner)) {}
  void ThreadStarted() override { m_inner->ThreadStarted(); }
  void ThreadEnding() override { m_inner->ThreadEnding(); }
  ScreenEvents PollEvents() override { return m_inner->PollEvents(); }
  bool IsWindows8OrLater() override { return true; }
  void SetDwmComposition(bool b) override { m_inner->SetDwmComposition(b); }
  std::unique_ptr<IScreenSource> OpenDuplication(const ScreenRect& rc) override {
    duplicationTries.fetch_add(1);
    auto source = m_inner->OpenDuplication(rc);
    if (source) duplicationOpened.fetch_add(1);
    return source;
  }
  std::unique_ptr<IScreenSource> OpenGdi(const ScreenRect& rc) override { return m_inner->OpenGdi(rc); }
  void StopWindowCapture(const ScreenRect& rc) override { m_inner->StopWindowCapture(rc); }
  bool ReadCursor(CursorShape* c) override { return m_inner->ReadCursor(c); }
  void GetScreenList(ScreenList* p) override { m_inner->GetScreenList(p); }
  std::u16string LoadNoticeText() override { return m_inner->LoadNoticeText(); }
  std::atomic<int> duplicationTries{0};
  std::atomic<int> duplicationOpened{0};

 private:
  std::unique_ptr<IScreenPlatform> m_inner;
};

class ScreenCaptureWin : public ::testing::Test {
 protected:
  void SetUp() override {
    CStreamConfig::Instance().SetValue(1, STREAM_CFG_HIGH_FRAME_RATE);
    m_hWindow = MakeColourWindow(100, 100, 200, 150);
    ASSERT_NE(m_hWindow, nullptr);
    for (int i = 0; i < 20; ++i) {
      Pump();
      Sleep(10);
    }
  }
  void TearDown() override {
    g_hShareWindow.store(nullptr);
    if (IsWindow(m_hWindow)) DestroyWindow(m_hWindow);
    Pump();
  }
  HWND m_hWindow = nullptr;
};

TEST_F(ScreenCaptureWin, DuplicationFailsOverToGdiAndTheColoursComeBack) {
  // The system's own paths, on a system that calls itself Windows 8 or
  // later, so that duplication is wanted (cursor status 2) and tried.
  auto platformOwner = std::make_unique<Windows8Platform>(CreatePlatformScreenPlatform());
  Windows8Platform* platform = platformOwner.get();
  CShareLinkState link;
  CScreenCapturer capturer(std::move(platformOwner), &link);
  capturer.SetCursorStatus(2);
  capturer.SetAllowDxgi(true);
  ASSERT_GT(capturer.GetSrcWidth(), 300);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  const ScreenRect rc = capturer.GetCurrentScreenRect();
  const int x0 = 100 - rc.left;
  const int y0 = 100 - rc.top;
  // Each retry of duplication leaves the mode unset for a moment: the frame
  // is taken as the GDI path's when the mode says GDI.
  int frames = 0, width = 0;
  std::uint32_t left = 0, right = 0;
  EXPECT_TRUE(WaitForFrame(out, [&](const CFrameData& f) {
    ++frames;
    width = f.m_nWidth;
    if (width != capturer.GetSrcWidth()) return false;
    left = Pixel(f, x0 + 50, y0 + 75);
    right = Pixel(f, x0 + 150, y0 + 75);
    return left == Bgr(kLeft) && right == Bgr(kRight) && capturer.GetCaptureMode() == CAPTURE_MODE_GDI;
  })) << "mode " << capturer.GetCaptureMode() << ", " << frames << " frames, the last " << width
      << " wide, halves " << std::hex << left << " " << right;
  EXPECT_GE(platform->duplicationTries.load(), 1);
  EXPECT_EQ(platform->duplicationOpened.load(), 0);
  EXPECT_EQ(g_bDxgiCapturing.load(), 0);
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
}

TEST_F(ScreenCaptureWin, SharedWindowFillsTheFrameAndClosingItEndsTheShare) {
  // The "main dialog" that hears of the lost window.
  HWND mainDialog = CreateWindowExW(0, L"STATIC", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(mainDialog, nullptr);
  SetMainDialogWindow(mainDialog);
  CShareLinkState link;
  CScreenCapturer capturer(nullptr, &link);
  capturer.SetCursorStatus(2);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  g_hShareWindow.store(m_hWindow);
  capturer.Start();
  // 200x150 fitted into the screen: both halves of the window fill the
  // frame's height, centred.
  EXPECT_TRUE(WaitForFrame(out, [&](const CFrameData& f) {
    const int cx = f.m_nWidth / 2;
    const int cy = f.m_nHeight / 2;
    const int quarter = f.m_nHeight * 200 / 150 / 4;
    return Pixel(f, cx - quarter, cy) == Bgr(kLeft) && Pixel(f, cx + quarter, cy) == Bgr(kRight) &&
           Pixel(f, 2, cy) == 0;
  }));

  DestroyWindow(m_hWindow);
  // One pass over the queue that both looks for the notice and serves the
  // rest, so the notice cannot be taken off the queue unseen; between
  // passes, wait for the next message rather than for a fixed time.
  bool lost = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!lost && std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.hwnd == mainDialog && msg.message == WM_SHARE_WINDOW_LOST) {
        lost = true;
      } else {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (!lost) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  EXPECT_TRUE(lost);
  EXPECT_EQ(g_hShareWindow.load(), nullptr);
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
  SetMainDialogWindow(nullptr);
  DestroyWindow(mainDialog);
}

TEST_F(ScreenCaptureWin, MinimisedSharedWindowGivesBlackWithTheNotice) {
  CShareLinkState link;
  CScreenCapturer capturer(nullptr, &link);
  capturer.SetCursorStatus(2);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  ShowWindow(m_hWindow, SW_MINIMIZE);
  Pump();
  ASSERT_TRUE(IsIconic(m_hWindow));
  g_hShareWindow.store(m_hWindow);
  capturer.Start();
  EXPECT_TRUE(WaitForFrame(out, [&](const CFrameData& f) {
    int red = 0;
    int other = 0;
    for (int y = 0; y < f.m_nHeight; y += 2) {
      for (int x = 0; x < f.m_nWidth; x += 2) {
        const std::uint32_t p = Pixel(f, x, y);
        if (p == 0xFF0000U) {
          ++red;
        } else if (p != 0) {
          ++other;
        }
      }
    }
    // Text edges may be smoothed; the rest is black.
    return red > 20 && other < red * 4 && Pixel(f, 0, 0) == 0;
  }));
  capturer.Stop();
  capturer.SetQueues(nullptr, nullptr);
}


class CountingCallback : public IScreenCapturer {
 public:
  std::atomic<int> captures{0};
  std::atomic<int> screenChanged{0};
  void SetSrcSreenSize(int, int, int, int) override {}
  void SetScreenRects(ScreenRect, ScreenRect) override {}
  void OnScreenChanged() override { screenChanged.fetch_add(1); }
  void OnCaptureStatistics(int, int, int, int) override { captures.fetch_add(1); }
};

// The capture thread finds no free frame while the encoder falls behind (it
// waits a tick at a time); a display-change broadcast must still be answered at once
// (the notify window's thread always reads its queue), and the change is
// acted on once frames flow again.
TEST_F(ScreenCaptureWin, BroadcastsAreAnsweredWhileTheCaptureWaitsForAFrame) {
  CShareLinkState link;
  CScreenCapturer capturer(nullptr, &link);
  capturer.SetCursorStatus(2);
  CountingCallback callback;
  capturer.SetCallback(&callback);
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
  auto& out = *outOwner;
  capturer.SetQueues(nullptr, outOwner);
  capturer.Start();
  // Nobody reads: after four frames the capture thread waits for a slot.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (callback.captures.load() < 4 && std::chrono::steady_clock::now() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    Pump();
  }
  ASSERT_GE(callback.captures.load(), 4);
  HWND notify = FindWindowExW(nullptr, nullptr, L"QZ_ScreenCapturerClass", nullptr);
  ASSERT_NE(notify, nullptr);
  // Several sends: the later ones surely find the capture thread waiting. The
  // wait has no end while nobody reads, so a window served by the capture
  // thread would not answer at all: the limit is a deadline, not a pace.
  for (int i = 0; i < 3; ++i) {
    DWORD_PTR result = 0;
    EXPECT_NE(SendMessageTimeoutW(notify, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768), SMTO_NORMAL, 20000, &result), 0)
        << i;
  }
  // Frames flow again: the change is seen.
  EXPECT_TRUE(WaitForFrame(out, [&](const CFrameData&) { return callback.screenChanged.load() >= 1; }));
  capturer.Stop();
}

// Whether the pixels of a bitmap went back to the system: its DIB section
// was deleted, which needs it deselected from its memory DC first.
bool BitsReleased(const void* p) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(p, &info, sizeof info) == sizeof info && info.State == MEM_FREE;
}

// The GDI path copies the screen straight into the frame it is given, into
// a bitmap the frame adopts and keeps for the next captures; a frame outlives
// the path that filled it, and a frame from a screen of another size gets a
// bitmap of the new size, the old one being deleted then, the last one with
// the frame, on whichever thread frees it.
TEST_F(ScreenCaptureWin, GdiCapturesIntoTheFramesOwnBitmapWhichOutlivesThePath) {
  auto platform = CreatePlatformScreenPlatform();
  ScreenList screens;
  platform->GetScreenList(&screens);
  ASSERT_GE(screens.Count(), 1);
  const ScreenRect whole = screens.rects[0];
  // The whole screen, then the colour window's rectangle alone.
  const ScreenRect window{100, 100, 300, 250};
  auto frame = std::make_unique<CFrameData>();
  CFrameData& f = *frame;
  ASSERT_EQ(f.Grow(64), 1);
  const std::uint8_t* first = nullptr;
  const ScreenRect rects[] = {whole, whole, window};
  for (int i = 0; i < 3; ++i) {
    const ScreenRect& rc = rects[i];
    SCOPED_TRACE(testing::Message() << rc.Width() << "x" << rc.Height());
    const int x0 = 100 - rc.left;
    const int y0 = 100 - rc.top;
    {
      auto source = platform->OpenGdi(rc);
      ASSERT_NE(source, nullptr);
      CaptureRequest request;
      request.rcScreen = rc;
      request.nSrcWidth = rc.Width();
      request.nSrcHeight = rc.Height();
      bool wholeScreen = false;
      ASSERT_EQ(source->Capture(&f, request, &wholeScreen), CaptureResult::kReady);
      EXPECT_TRUE(wholeScreen);
      ASSERT_NE(f.Storage(), nullptr) << "the pixels were copied, not captured into the frame";
      if (i < 2) {
        if (first == nullptr) first = f.m_pData;
        EXPECT_EQ(f.m_pData, first) << "a new bitmap for a frame of the same size";
      } else {
        EXPECT_TRUE(BitsReleased(first)) << "the bitmap of the old size is still there";
      }
    }
    // The path is gone; the frame keeps its picture.
    EXPECT_EQ(f.m_nWidth, rc.Width());
    EXPECT_EQ(f.m_nHeight, rc.Height());
    EXPECT_EQ(f.m_nDataLen, rc.Width() * rc.Height() * 4);
    EXPECT_EQ(Pixel(f, x0 + 50, y0 + 75), Bgr(kLeft));
    EXPECT_EQ(Pixel(f, x0 + 150, y0 + 75), Bgr(kRight));
  }
  const std::uint8_t* last = f.m_pData;
  // Freed on another thread than the capture's, as a queue's frames may be.
  std::thread([&frame] { frame.reset(); }).join();
  EXPECT_TRUE(BitsReleased(last)) << "the frame's bitmap outlived it";
  platform->ThreadEnding();
}

// A shared window whose frame cannot be made gives a failed capture, never
// the whole screen in its place.
TEST_F(ScreenCaptureWin, SharedWindowWithoutAFrameSendsNothing) {
  auto platform = CreatePlatformScreenPlatform();
  ScreenList screens;
  platform->GetScreenList(&screens);
  ASSERT_GE(screens.Count(), 1);
  const ScreenRect rc = screens.rects[0];
  auto source = platform->OpenGdi(rc);
  ASSERT_NE(source, nullptr);
  g_hShareWindow.store(m_hWindow);
  CaptureRequest request;
  request.rcScreen = rc;
  request.nCursorStatus = 2;
  struct Case {
    int w, h;
    CaptureResult result;
  } cases[] = {{40000, 40000, CaptureResult::kFailed}, {0, 0, CaptureResult::kFailed},
               {rc.Width(), rc.Height(), CaptureResult::kReady}};
  for (const Case& c : cases) {
    request.nSrcWidth = c.w;
    request.nSrcHeight = c.h;
    CFrameData f;
    bool wholeScreen = true;
    EXPECT_EQ(source->Capture(&f, request, &wholeScreen), c.result) << c.w;
    EXPECT_FALSE(wholeScreen) << c.w;
    if (c.result == CaptureResult::kReady) {
      EXPECT_EQ(f.m_nWidth, rc.Width());
    }
  }
  g_hShareWindow.store(nullptr);
  source.reset();
  platform->ThreadEnding();
}

}  // namespace
}  // namespace quorvex
