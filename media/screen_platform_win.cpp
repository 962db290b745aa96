// Windows' capture paths: GDI copying from the screen and desktop
// duplication (DXGI), the cursor, the hidden window that hears display
// changes and session unlocks, and the shared window's composition.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <wtsapi32.h>

#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/win_util.h"
#include "media/screen_rotation.h"
#include "media/screen_source.h"
#include "media/window_capture_win.h"
#include "media/window_share.h"

namespace quorvex {
namespace {

// Resource id of the notice text. LoadNoticeText falls back to the built-in text when this string
// is missing or empty.
constexpr UINT kStringShareWindowNotice = 195;
constexpr wchar_t kNotifyClass[] = L"QZ_ScreenCapturerClass";

// Releases a COM pointer and nulls it, so a later call on the same pointer does nothing.
template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// The export is looked up once, on the first call. A missing library, a missing export or a failed
// call all read as composition off.
bool DwmCompositionEnabled() {
  using Fn = HRESULT(WINAPI*)(BOOL*);
  static const Fn fn = [] {
    HMODULE dwm = LoadSystemLibrary(L"dwmapi.dll");
    return dwm != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled")))
                          : nullptr;
  }();
  BOOL enabled = FALSE;
  return fn != nullptr && SUCCEEDED(fn(&enabled)) && enabled;
}

// What the notify window heard since the capture thread last asked.
struct NotifyEvents {
  std::atomic<bool> bDisplayChanged{false};
  std::atomic<bool> bSessionUnlocked{false};
  std::atomic<int> nWidth{0};
  std::atomic<int> nHeight{0};
};

// The NotifyEvents pointer arrives as the create parameter and is kept in the window's user data.
// Messages before WM_NCCREATE find no pointer, and the cases below skip it.
LRESULT CALLBACK NotifyWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* events = reinterpret_cast<NotifyEvents*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  switch (msg) {
    // The width and height come from the low and high words of lParam. The flag is stored last, so
    // a poll that sees it also reads the new size.
    case WM_DISPLAYCHANGE:
      LogPrint(LOG_SCREEN, "resolution changed to %d, %d", static_cast<int>(LOWORD(lParam)), static_cast<int>(HIWORD(lParam)));
      if (events != nullptr) {
        events->nWidth.store(LOWORD(lParam));
        events->nHeight.store(HIWORD(lParam));
        events->bDisplayChanged.store(true);
      }
      return 0;
    case WM_WTSSESSION_CHANGE:
      // Only an unlock counts; other session changes are ignored.
      if (events != nullptr && wParam == WTS_SESSION_UNLOCK) events->bSessionUnlocked.store(true);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hWnd, msg, wParam, lParam);
  }
}

// Shared state of the paths: the shared window's capture lives as long as
// the capturer, across path changes.
struct WindowShareState {
  CAppCapture app;
  // The shared window composed at the source size; it is reused while the size stays the same.
  CMemImage frame;
  CMemImage scratch;  // the window's visible part copied from the duplicated desktop
};

enum class WindowFrame { kNotShared, kReady, kFailed };

// Composes the shared window into f. A frame that cannot be made (no memory
// for it) is a failed capture: never the whole screen in its place.
WindowFrame CaptureSharedWindow(WindowShareState& state, HDC hScreenDC, CFrameData* f, const CaptureRequest& r,
                                const DesktopPixelsSource& desktop) {
  HWND shared = static_cast<HWND>(g_hShareWindow.load());
  if (shared == nullptr || !IsWindow(shared)) return WindowFrame::kNotShared;
  const int w = r.nSrcWidth;
  const int h = r.nSrcHeight;
  // Keeps the byte count w * h * 4 within an int, since the count below is an int.
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h * 4 > 0x7FFFFFFFLL) return WindowFrame::kFailed;
  if (state.frame.m_nWidth != w || state.frame.m_nHeight != h) {
    if (!state.frame.Create(w, h)) return WindowFrame::kFailed;
  }
  const RECT rc{r.rcScreen.left, r.rcScreen.top, r.rcScreen.right, r.rcScreen.bottom};
  // Composition may call desktop for duplicated pixels; the GDI path passes no desktop.
  ComposeSharedWindow(state.app, shared, state.frame, hScreenDC, rc, r.nCursorStatus, r.notice, desktop, state.scratch);
  const int bytes = w * h * 4;
  // Copies the composed image into the queue frame after growing the frame's buffer; a failed grow
  // fails the capture.
  if (f->Grow(bytes) == 0) return WindowFrame::kFailed;
  std::memcpy(f->m_pData, state.frame.m_pBits, static_cast<std::size_t>(bytes));
  f->m_nDataLen = bytes;
  f->m_nWidth = w;
  f->m_nHeight = h;
  return WindowFrame::kReady;
}

// Any result other than kReady, kNotShared included, maps to a failed capture.
CaptureResult FromWindowFrame(WindowFrame r) {
  return r == WindowFrame::kReady ? CaptureResult::kReady : CaptureResult::kFailed;
}

// ---------------------------------------------------------------- GDI

// A queue frame's pixels in a DIB section with a memory DC of its own: GDI
// copies the screen straight into the frame the queue hands out, and the
// frame keeps its bitmap for the captures after.
class CDibFrameStorage final : public CFrameStorage {
 public:
  CMemImage image;
};

class CGdiSource final : public IScreenSource {
 public:
  CGdiSource(WindowShareState& state, const ScreenRect& rc) : m_state(state), m_rc(rc) {}
  ~CGdiSource() override {
    if (m_hScreenDC != nullptr) ReleaseDC(nullptr, m_hScreenDC);
  }

  // Holds a screen DC for the source's lifetime, and refuses an empty rectangle or one whose BGRA
  // image would not fit an int.
  bool Open() {
    m_hScreenDC = GetDC(nullptr);
    return m_hScreenDC != nullptr && m_rc.Width() > 0 && m_rc.Height() > 0 &&
           static_cast<long long>(m_rc.Width()) * m_rc.Height() * 4 <= 0x7FFFFFFFLL;
  }

  CaptureResult Capture(CFrameData* f, const CaptureRequest& request, bool* pbWholeScreen) override {
    *pbWholeScreen = true;
    const WindowFrame window = CaptureSharedWindow(m_state, m_hScreenDC, f, request, nullptr);
    if (window != WindowFrame::kNotShared) {
      *pbWholeScreen = false;
      return FromWindowFrame(window);
    }
    DWORD rop = SRCCOPY;
    // CAPTUREBLT, which also copies layered windows, is added only when composition is off.
    if (!DwmCompositionEnabled()) rop |= CAPTUREBLT;
    const int w = m_rc.Width();
    const int h = m_rc.Height();
    const int bytes = w * h * 4;
    // A frame keeps the DIB it got from an earlier capture. A new DIB of the screen's size is made
    // and adopted only when the frame has none or the size changed, and BitBlt then writes
    // straight into the frame's pixels.
    auto* dib = dynamic_cast<CDibFrameStorage*>(f->Storage());
    if (dib == nullptr || dib->image.m_nWidth != w || dib->image.m_nHeight != h) {
      auto fresh = std::make_unique<CDibFrameStorage>();
      if (!fresh->image.Create(w, h)) return CaptureResult::kFailed;
      dib = fresh.get();
      f->AdoptStorage(std::move(fresh), dib->image.m_pBits, bytes);
    }
    const BOOL copied = BitBlt(dib->image.m_hDC, 0, 0, w, h, m_hScreenDC, m_rc.left, m_rc.top, rop);
    const DWORD now = GetTickCount();
    // Logs at most every 500 ms; the unsigned subtraction of tick counts handles their wrap.
    if (now - m_nLastLog > 500) {
      m_nLastLog = now;
      LogPrint(LOG_SCREEN, "GDICapture %d%d,%d%d", w, h, m_rc.left, m_rc.top);
    }
    if (!copied) {
      const DWORD error = GetLastError();
      // An invalid handle is a retry on the next tick; any other error fails the path.
      if (error == ERROR_INVALID_HANDLE) return CaptureResult::kRetry;
      LogPrint(LOG_SCREEN, "fail to Bit blt %lu", error);
      return CaptureResult::kFailed;
    }
    // Makes the blit finish before the queue reads the DIB's memory.
    GdiFlush();
    f->m_nDataLen = bytes;
    f->m_nWidth = w;
    f->m_nHeight = h;
    return CaptureResult::kReady;
  }

 private:
  WindowShareState& m_state;
  ScreenRect m_rc;
  HDC m_hScreenDC = nullptr;
  DWORD m_nLastLog = 0;
};

// ---------------------------------------------------------------- duplication

class CDxgiSource final : public IScreenSource {
 public:
  CDxgiSource(WindowShareState& state, const ScreenRect& rc) : m_state(state), m_rc(rc) {}
  ~CDxgiSource() override { Release(); }

  bool Open() {
    // Tries the hardware driver first, then WARP, then the reference driver; the first device
    // created is kept.
    static const D3D_DRIVER_TYPE kDrivers[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE};
    static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                                D3D_FEATURE_LEVEL_9_1};
    HRESULT hr = E_FAIL;
    for (D3D_DRIVER_TYPE driver : kDrivers) {
      D3D_FEATURE_LEVEL level{};
      hr = D3D11CreateDevice(nullptr, driver, nullptr, 0, kLevels, ARRAYSIZE(kLevels), D3D11_SDK_VERSION, &m_pDevice,
                             &level, &m_pContext);
      if (SUCCEEDED(hr)) break;
    }
    if (FAILED(hr)) return Fail();
    if (FAILED(m_pDevice->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&m_pDxgiDevice)))) return Fail();
    if (FAILED(m_pDxgiDevice->GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(&m_pAdapter)))) return Fail();
    // Outputs are matched by their top-left corner only, and every output not taken is released.
    // The loop ends at DXGI_ERROR_NOT_FOUND.
    for (UINT i = 0;; ++i) {
      IDXGIOutput* output = nullptr;
      if (m_pAdapter->EnumOutputs(i, &output) == DXGI_ERROR_NOT_FOUND) break;
      DXGI_OUTPUT_DESC desc{};
      output->GetDesc(&desc);
      const RECT& d = desc.DesktopCoordinates;
      LogPrint(LOG_SCREEN, "dxgi %ld, %ld, %ld, %ld\n", d.left, d.top, d.right, d.bottom);
      if (d.left == m_rc.left && d.top == m_rc.top) {
        LogPrint(LOG_SCREEN, "find screen");
        m_pOutput = output;
        break;
      }
      output->Release();
    }
    // Any failure from here on goes through Fail, which releases everything made so far.
    if (m_pOutput == nullptr) return Fail();
    if (FAILED(m_pOutput->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&m_pOutput1)))) return Fail();
    hr = m_pOutput1->DuplicateOutput(m_pDevice, &m_pDuplication);
    if (FAILED(hr)) {
      LogPrint(LOG_SCREEN, "DuplicateOutput failed 0x%08lx", static_cast<unsigned long>(hr));
      return Fail();
    }
    DXGI_OUTDUPL_DESC duplication{};
    m_pDuplication->GetDesc(&duplication);
    // The rotation is kept so that frames are turned upright when copied.
    m_rotation = static_cast<ScreenRotation>(duplication.Rotation);
    // The screen DC is used only for composing a shared window.
    m_hScreenDC = GetDC(nullptr);
    return true;
  }

  CaptureResult Capture(CFrameData* f, const CaptureRequest& request, bool* pbWholeScreen) override {
    *pbWholeScreen = true;
    // A shared window whose own image cannot be had is copied from the
    // duplicated desktop, fetched only then.
    bool mapped = false;
    CaptureResult fetched = CaptureResult::kReady;
    // The desktop is fetched lazily: only if composing the shared window asks for its pixels, and
    // at most once per capture.
    const DesktopPixelsSource desktop = [&]() -> const DesktopPixels* {
      if (!mapped) {
        fetched = FetchAndMap();
        if (fetched != CaptureResult::kReady) return nullptr;
        mapped = true;
      }
      return &m_pixels;
    };
    const WindowFrame window = CaptureSharedWindow(m_state, m_hScreenDC, f, request, desktop);
    if (window != WindowFrame::kNotShared) {
      // The mapping is released before returning, and a failed fetch outranks the window's own
      // result.
      if (mapped) Unmap();
      *pbWholeScreen = false;
      if (fetched != CaptureResult::kReady) return fetched;
      return FromWindowFrame(window);
    }
    const CaptureResult result = FetchAndMap();
    if (result != CaptureResult::kReady) return result;
    int w = 0;
    int h = 0;
    // The frame gets the upright size of the mapped image.
    RotatedSize(m_rotation, m_nMappedWidth, m_nMappedHeight, &w, &h);
    const int bytes = w * h * 4;
    if (f->Grow(bytes) == 0) {
      Unmap();
      return CaptureResult::kFailed;
    }
    CopyRotated(m_pMapped, m_nMappedWidth, m_nMappedHeight, m_nMappedPitch, m_rotation, f->m_pData);
    Unmap();
    f->m_nDataLen = bytes;
    f->m_nWidth = w;
    f->m_nHeight = h;
    return CaptureResult::kReady;
  }

 private:
  // Releases everything and returns false, so Open can end with return Fail().
  bool Fail() {
    Release();
    return false;
  }

  // Duplicates the output again on the device already held and refreshes the rotation; used after
  // an access loss or while no duplication is held.
  bool Reduplicate() {
    if (m_pOutput1 == nullptr || m_pDevice == nullptr) return false;
    if (FAILED(m_pOutput1->DuplicateOutput(m_pDevice, &m_pDuplication))) return false;
    DXGI_OUTDUPL_DESC desc{};
    m_pDuplication->GetDesc(&desc);
    m_rotation = static_cast<ScreenRotation>(desc.Rotation);
    return true;
  }

  // The newest desktop image (or the last one when nothing changed) into
  // the cached texture, mapped for reading; m_pixels shows it upright.
  CaptureResult FetchAndMap() {
    if (m_pDuplication == nullptr && !Reduplicate()) return CaptureResult::kFailed;
    DXGI_OUTDUPL_FRAME_INFO info{};
    IDXGIResource* resource = nullptr;
    // Waits at most 16 ms for a new desktop frame.
    HRESULT hr = m_pDuplication->AcquireNextFrame(16, &info, &resource);
    ID3D11Texture2D* desktop = nullptr;
    // On a time-out only the cached image exists; before any frame has been cached there is
    // nothing to send.
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
      // The desktop did not change: the last image goes out again.
      if (m_pLastImage == nullptr) return CaptureResult::kFailed;
    } else if (hr == DXGI_ERROR_ACCESS_LOST) {
      // Another desktop (a secure prompt, a mode change, a rotation) took
      // the output. Duplication is set up afresh; while that fails, the path
      // is chosen again (GDI meanwhile).
      SafeRelease(m_pDuplication);
      return Reduplicate() ? CaptureResult::kRetry : CaptureResult::kFailed;
    } else if (hr == DXGI_ERROR_INVALID_CALL) {
      return CaptureResult::kRetry;
    } else if (FAILED(hr)) {
      return CaptureResult::kFailed;
    } else {
      // A new frame's resource must become a texture; otherwise the acquired frame is released
      // before failing.
      hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&desktop));
      SafeRelease(resource);
      if (FAILED(hr)) {
        m_pDuplication->ReleaseFrame();
        return CaptureResult::kFailed;
      }
    }
    // On a time-out desktop is null and Cache keeps the last image, so ReleaseFrame is called only
    // when a frame was acquired.
    const bool ok = Cache(desktop);
    if (desktop != nullptr) {
      SafeRelease(desktop);
      m_pDuplication->ReleaseFrame();
    }
    if (!ok) return CaptureResult::kFailed;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // The staging image stays mapped until Unmap, and every ready fetch must be followed by an
    // Unmap.
    if (FAILED(m_pContext->Map(m_pLastImage, 0, D3D11_MAP_READ, 0, &mapped))) return CaptureResult::kFailed;
    m_pMapped = static_cast<const std::uint8_t*>(mapped.pData);
    m_nMappedPitch = static_cast<int>(mapped.RowPitch);
    m_nMappedWidth = static_cast<int>(m_nLastWidth);
    m_nMappedHeight = static_cast<int>(m_nLastHeight);
    m_pixels = DesktopPixels{};
    m_pixels.nLeft = m_rc.left;
    m_pixels.nTop = m_rc.top;
    RotatedSize(m_rotation, m_nMappedWidth, m_nMappedHeight, &m_pixels.nWidth, &m_pixels.nHeight);
    // A rotated image is copied upright into m_upright, so m_pixels always reads top row first; an
    // unrotated image is read in place through the mapping.
    if (m_rotation == ScreenRotation::kRotate90 || m_rotation == ScreenRotation::kRotate180 ||
        m_rotation == ScreenRotation::kRotate270) {
      m_upright.resize(static_cast<std::size_t>(m_pixels.nWidth) * static_cast<std::size_t>(m_pixels.nHeight) * 4);
      CopyRotated(m_pMapped, m_nMappedWidth, m_nMappedHeight, m_nMappedPitch, m_rotation, m_upright.data());
      m_pixels.pBits = m_upright.data();
      m_pixels.nPitch = m_pixels.nWidth * 4;
    } else {
      m_pixels.pBits = m_pMapped;
      m_pixels.nPitch = m_nMappedPitch;
    }
    return CaptureResult::kReady;
  }

  void Unmap() {
    if (m_pMapped != nullptr) m_pContext->Unmap(m_pLastImage, 0);
    m_pMapped = nullptr;
  }

  // A new desktop texture lands in the CPU-readable cached image, which an
  // unchanged desktop then reads again.
  bool Cache(ID3D11Texture2D* desktop) {
    if (desktop == nullptr) return m_pLastImage != nullptr;
    D3D11_TEXTURE2D_DESC desc{};
    desktop->GetDesc(&desc);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    // The staging texture copies the desktop's description with CPU-read staging usage in BGRA,
    // and is recreated only when the desktop size changes.
    if (m_pLastImage == nullptr || m_nLastWidth != desc.Width || m_nLastHeight != desc.Height) {
      SafeRelease(m_pLastImage);
      if (FAILED(m_pDevice->CreateTexture2D(&desc, nullptr, &m_pLastImage))) return false;
      m_nLastWidth = desc.Width;
      m_nLastHeight = desc.Height;
    }
    m_pContext->CopyResource(m_pLastImage, desktop);
    return true;
  }

  // Unmaps first, then releases in reverse order of creation; a second call finds every pointer
  // null and releases nothing.
  void Release() {
    Unmap();
    SafeRelease(m_pLastImage);
    SafeRelease(m_pDuplication);
    SafeRelease(m_pOutput1);
    SafeRelease(m_pOutput);
    SafeRelease(m_pAdapter);
    SafeRelease(m_pDxgiDevice);
    SafeRelease(m_pContext);
    SafeRelease(m_pDevice);
    if (m_hScreenDC != nullptr) ReleaseDC(nullptr, m_hScreenDC);
    m_hScreenDC = nullptr;
  }

  WindowShareState& m_state;
  ScreenRect m_rc;
  ID3D11Device* m_pDevice = nullptr;
  ID3D11DeviceContext* m_pContext = nullptr;
  IDXGIDevice* m_pDxgiDevice = nullptr;
  IDXGIAdapter* m_pAdapter = nullptr;
  IDXGIOutput* m_pOutput = nullptr;
  IDXGIOutput1* m_pOutput1 = nullptr;
  IDXGIOutputDuplication* m_pDuplication = nullptr;
  ID3D11Texture2D* m_pLastImage = nullptr;
  UINT m_nLastWidth = 0;
  UINT m_nLastHeight = 0;
  HDC m_hScreenDC = nullptr;
  ScreenRotation m_rotation = ScreenRotation::kIdentity;
  const std::uint8_t* m_pMapped = nullptr;
  int m_nMappedPitch = 0;
  int m_nMappedWidth = 0;
  int m_nMappedHeight = 0;
  DesktopPixels m_pixels;
  std::vector<std::uint8_t> m_upright;
};

// g_bDxgiCapturing: set while a duplication path exists.
class CDxgiFlagHolder final : public IScreenSource {
 public:
  // Wraps a duplication source so that the flag is cleared only after the inner source is gone.
  explicit CDxgiFlagHolder(std::unique_ptr<IScreenSource> inner) : m_pInner(std::move(inner)) {}
  ~CDxgiFlagHolder() override {
    m_pInner.reset();
    g_bDxgiCapturing.exchange(0);
  }
  CaptureResult Capture(CFrameData* f, const CaptureRequest& request, bool* pbWholeScreen) override {
    return m_pInner->Capture(f, request, pbWholeScreen);
  }

 private:
  std::unique_ptr<IScreenSource> m_pInner;
};

// ---------------------------------------------------------------- the platform

class CWinScreenPlatform final : public IScreenPlatform {
 public:
  ~CWinScreenPlatform() override { ThreadEnding(); }

  void ThreadStarted() override {
    // The notify window lives on a thread of its own that always reads its
    // queue: the capture thread may wait long for a free frame, and a
    // top-level window whose thread does not read its queue makes every
    // broadcast to it (display and setting changes) wait for its time-out.
    std::mutex lock;
    std::condition_variable ready;
    bool started = false;
    // ThreadStarted blocks until the notify thread has made its window, or failed to, and has
    // published the handle and its thread id.
    m_notifyThread = std::thread([this, &lock, &ready, &started] {
      HWND window = OpenNotifyWindow();
      {
        // Notified under the lock: the waiting side's locals go once it sees
        // started.
        std::lock_guard<std::mutex> guard(lock);
        m_hNotify = window;
        m_nNotifyThreadId = GetCurrentThreadId();
        started = true;
        ready.notify_all();
      }
      // Without a window the thread skips the message loop, cleans up and ends.
      if (window != nullptr) {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      }
      // Unregisters the session notices, then destroys the window and unregisters the class, on
      // the thread that made them.
      CloseNotifyWindow();
    });
    std::unique_lock<std::mutex> guard(lock);
    ready.wait(guard, [&started] { return started; });
  }

  void ThreadEnding() override {
    if (m_notifyThread.joinable()) {
      // WM_QUIT, not WM_CLOSE: the window is unregistered from session
      // notices before it is destroyed.
      if (m_hNotify != nullptr) PostThreadMessageW(m_nNotifyThreadId, WM_QUIT, 0, 0);
      m_notifyThread.join();
    }
    // The destructor calls this too; with the thread already joined, a second call only stops the
    // app capture again.
    m_hNotify = nullptr;
    // The shared window's capture belongs to the capture thread's windows.
    m_state.app.Stop();
  }

  ScreenEvents PollEvents() override {
    // The capture thread's own windows (the magnifier's host) are served here.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    ScreenEvents events;
    // Each flag is taken with exchange, so an event reaches exactly one poll; the size is read
    // only when a display change was seen.
    if (m_events.bDisplayChanged.exchange(false)) {
      events.bDisplayChanged = true;
      events.nWidth = m_events.nWidth.load();
      events.nHeight = m_events.nHeight.load();
    }
    events.bSessionUnlocked = m_events.bSessionUnlocked.exchange(false);
    return events;
  }

  bool IsWindows8OrLater() override {
    return PlatformDisplayConfigApi().IsWindows6xOrGreater(2);
  }

  void SetDwmComposition(bool bEnable) override {
    using EnableFn = HRESULT(WINAPI*)(UINT);
    HMODULE dwm = LoadSystemLibrary(L"dwmapi.dll");
    if (dwm == nullptr) return;
    auto enable = reinterpret_cast<EnableFn>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmEnableComposition")));
    // Composition is switched only when its state differs from the one asked for, and the library
    // is freed after the call.
    if (enable != nullptr && DwmCompositionEnabled() != bEnable) enable(bEnable ? 1U : 0U);
    FreeLibrary(dwm);
  }

  // The capturer asks only where duplication can exist (Windows 8 on).
  std::unique_ptr<IScreenSource> OpenDuplication(const ScreenRect& rc) override {
    auto source = std::make_unique<CDxgiSource>(m_state, rc);
    if (!source->Open()) return nullptr;
    // The flag is set only after a successful open; the holder clears it when the source is
    // destroyed.
    g_bDxgiCapturing.exchange(1);
    return std::make_unique<CDxgiFlagHolder>(std::move(source));
  }

  std::unique_ptr<IScreenSource> OpenGdi(const ScreenRect& rc) override {
    // An empty rectangle, such as the placeholder for an empty screen list, gets no GDI source.
    if (rc.IsEmpty()) return nullptr;
    auto source = std::make_unique<CGdiSource>(m_state, rc);
    if (!source->Open()) return nullptr;
    return source;
  }

  void StopWindowCapture(const ScreenRect& rc) override {
    // Stops the shared window's capture and retargets it at the given screen rectangle.
    m_state.app.Stop();
    m_state.app.SetTargetRect(RECT{rc.left, rc.top, rc.right, rc.bottom});
  }

  bool ReadCursor(CursorShape* pCursor) override {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    // A hidden cursor, or one without a handle, reads as no cursor.
    if (!GetCursorInfo(&info) || (info.flags & CURSOR_SHOWING) == 0 || info.hCursor == nullptr) return false;
    ICONINFO icon{};
    if (!GetIconInfo(info.hCursor, &icon)) return false;
    bool ok = false;
    BITMAP mask{};
    if (icon.hbmMask != nullptr && GetObjectW(icon.hbmMask, sizeof mask, &mask) != 0 && mask.bmWidth > 0) {
      pCursor->bVisible = true;
      pCursor->nScreenX = info.ptScreenPos.x;
      pCursor->nScreenY = info.ptScreenPos.y;
      pCursor->nHotX = static_cast<int>(icon.xHotspot);
      pCursor->nHotY = static_cast<int>(icon.yHotspot);
      pCursor->nWidth = mask.bmWidth;
      pCursor->nMaskStride = mask.bmWidthBytes;
      // The whole mask bitmap is read. For a monochrome cursor it holds the AND rows over the XOR
      // rows, so the picture is half its height.
      pCursor->mask.resize(static_cast<std::size_t>(mask.bmWidthBytes) * static_cast<std::size_t>(mask.bmHeight));
      ok = GetBitmapBits(icon.hbmMask, static_cast<LONG>(pCursor->mask.size()), pCursor->mask.data()) > 0;
      pCursor->nHeight = icon.hbmColor != nullptr ? mask.bmHeight : mask.bmHeight / 2;
      if (ok && icon.hbmColor != nullptr) ok = ReadColor(icon.hbmColor, pCursor);
    }
    // GetIconInfo hands out both bitmaps, and they are deleted on every path after a successful
    // call.
    if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
    if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
    return ok;
  }

  void GetScreenList(ScreenList* pList) override { CDisplayHelper::Instance().GetScreenList(pList); }

  std::u16string LoadNoticeText() override {
    const wchar_t* text = LoadResString(kStringShareWindowNotice);
    if (text != nullptr && text[0] != 0) return FromWString(text);
    return u"To mirror an app window, the app must not be minimized";
  }

 private:
  static bool ReadColor(HBITMAP hColor, CursorShape* pCursor) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = pCursor->nWidth;
    // A negative height asks GetDIBits for a top-down image, matching CursorShape's top-row-first
    // order.
    bi.bmiHeader.biHeight = -pCursor->nHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    pCursor->color.assign(static_cast<std::size_t>(pCursor->nWidth) * static_cast<std::size_t>(pCursor->nHeight), 0);
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, hColor, 0, static_cast<UINT>(pCursor->nHeight), pCursor->color.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // Succeeds only when every row was read.
    return rows == pCursor->nHeight;
  }

  // On the notify thread.
  HWND OpenNotifyWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = NotifyWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kNotifyClass;
    // Registration fails when the class already exists, and then the class is not unregistered at
    // close.
    m_bClassRegistered = RegisterClassExW(&wc) != 0;
    // Top-level (not message-only): only top-level windows hear the
    // broadcast display change.
    HWND window = CreateWindowExW(0, kNotifyClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, &m_events);
    if (window != nullptr) m_bSessionRegistered = WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != FALSE;
    m_hNotifyOwned = window;
    return window;
  }

  void CloseNotifyWindow() {
    if (m_hNotifyOwned != nullptr) {
      if (m_bSessionRegistered) WTSUnRegisterSessionNotification(m_hNotifyOwned);
      if (IsWindow(m_hNotifyOwned)) DestroyWindow(m_hNotifyOwned);
      m_hNotifyOwned = nullptr;
    }
    if (m_bClassRegistered) UnregisterClassW(kNotifyClass, GetModuleHandleW(nullptr));
    m_bClassRegistered = false;
    m_bSessionRegistered = false;
  }

  // Lives as long as the platform; every source opened here holds a reference to it.
  WindowShareState m_state;
  NotifyEvents m_events;
  std::thread m_notifyThread;
  HWND m_hNotify = nullptr;       // written before the notify thread reports ready
  DWORD m_nNotifyThreadId = 0;
  HWND m_hNotifyOwned = nullptr;  // the notify thread's own
  bool m_bClassRegistered = false;
  bool m_bSessionRegistered = false;
};

}  // namespace

std::atomic<int> g_bDxgiCapturing{0};

std::unique_ptr<IScreenPlatform> CreatePlatformScreenPlatform() { return std::make_unique<CWinScreenPlatform>(); }

}  // namespace quorvex
