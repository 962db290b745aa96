// Windows' capture paths: GDI copying from the screen and desktop
// duplication (DXGI), the cursor, the hidden window that hears display
// changes and session unlocks, and the shared window's composition.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <wtsapi32.h>

#include <cstring>

#include "core/log.h"
#include "core/win_util.h"
#include "media/screen_source.h"
#include "media/window_capture_win.h"
#include "media/window_share.h"

namespace quorvex {
namespace {

constexpr UINT WM_CAPTURE_DISPLAYCHANGE = 1128;
constexpr UINT WM_CAPTURE_SESSIONCHANGE = 1129;
constexpr UINT WM_CAPTURE_TIMER = 1130;
constexpr UINT kStringShareWindowNotice = 195;
constexpr wchar_t kNotifyClass[] = L"QZ_ScreenCapturerClass";

template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

bool DwmCompositionEnabled() {
  using Fn = HRESULT(WINAPI*)(BOOL*);
  static const Fn fn = [] {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    return dwm != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled")))
                          : nullptr;
  }();
  BOOL enabled = FALSE;
  return fn != nullptr && SUCCEEDED(fn(&enabled)) && enabled;
}

LRESULT CALLBACK NotifyWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DISPLAYCHANGE:
      LogPrint(LOG_SCREEN, "resolution changed to %d, %d", static_cast<int>(LOWORD(lParam)), static_cast<int>(HIWORD(lParam)));
      PostMessageW(hWnd, WM_CAPTURE_DISPLAYCHANGE, wParam, lParam);
      return 0;
    case WM_WTSSESSION_CHANGE:
      PostMessageW(hWnd, WM_CAPTURE_SESSIONCHANGE, wParam, lParam);
      return 0;
    case WM_TIMER:
      PostMessageW(hWnd, WM_CAPTURE_TIMER, wParam, lParam);
      return 0;
    default:
      return DefWindowProcW(hWnd, msg, wParam, lParam);
  }
}

// Shared state of the paths: the shared window's capture lives as long as
// the capturer, across path changes.
struct WindowShareState {
  CAppCapture app;
  CMemImage frame;
};

// Composes the shared window into f; false when no window is shared.
bool CaptureSharedWindow(WindowShareState& state, HDC hScreenDC, CFrameData* f, const CaptureRequest& r) {
  HWND shared = static_cast<HWND>(g_hShareWindow.load());
  if (shared == nullptr || !IsWindow(shared)) return false;
  const int w = r.nSrcWidth;
  const int h = r.nSrcHeight;
  if (state.frame.m_nWidth != w || state.frame.m_nHeight != h) {
    if (!state.frame.Create(w, h)) return false;
  }
  const RECT rc{r.rcScreen.left, r.rcScreen.top, r.rcScreen.right, r.rcScreen.bottom};
  ComposeSharedWindow(state.app, shared, state.frame, hScreenDC, rc, r.nCursorStatus, r.notice);
  const int bytes = w * h * 4;
  if (f->Grow(bytes) == 0) return false;
  std::memcpy(f->m_pData, state.frame.m_pBits, static_cast<std::size_t>(bytes));
  f->m_nDataLen = bytes;
  f->m_nWidth = w;
  f->m_nHeight = h;
  return true;
}

// ---------------------------------------------------------------- GDI

class CGdiSource final : public IScreenSource {
 public:
  CGdiSource(WindowShareState& state, const ScreenRect& rc) : m_state(state), m_rc(rc) {}
  ~CGdiSource() override {
    m_image.Release();
    if (m_hScreenDC != nullptr) ReleaseDC(nullptr, m_hScreenDC);
  }

  bool Open() {
    m_hScreenDC = GetDC(nullptr);
    return m_hScreenDC != nullptr && m_image.Create(m_rc.Width(), m_rc.Height());
  }

  CaptureResult Capture(CFrameData* f, const CaptureRequest& request, bool* pbWholeScreen) override {
    *pbWholeScreen = true;
    if (CaptureSharedWindow(m_state, m_hScreenDC, f, request)) {
      *pbWholeScreen = false;
      return CaptureResult::kReady;
    }
    DWORD rop = SRCCOPY;
    if (!DwmCompositionEnabled()) rop |= CAPTUREBLT;
    const int w = m_image.m_nWidth;
    const int h = m_image.m_nHeight;
    const BOOL copied = BitBlt(m_image.m_hDC, 0, 0, w, h, m_hScreenDC, m_rc.left, m_rc.top, rop);
    const DWORD now = GetTickCount();
    if (now - m_nLastLog > 500) {
      m_nLastLog = now;
      LogPrint(LOG_SCREEN, "GDICapture %d%d,%d%d", w, h, m_rc.left, m_rc.top);
    }
    if (!copied) {
      const DWORD error = GetLastError();
      if (error == ERROR_INVALID_HANDLE) return CaptureResult::kRetry;
      LogPrint(LOG_SCREEN, "fail to Bit blt %lu", error);
      return CaptureResult::kFailed;
    }
    GdiFlush();
    const int bytes = w * h * 4;
    if (f->Grow(bytes) == 0) return CaptureResult::kFailed;
    std::memcpy(f->m_pData, m_image.m_pBits, static_cast<std::size_t>(bytes));
    f->m_nDataLen = bytes;
    f->m_nWidth = w;
    f->m_nHeight = h;
    return CaptureResult::kReady;
  }

 private:
  WindowShareState& m_state;
  ScreenRect m_rc;
  HDC m_hScreenDC = nullptr;
  CMemImage m_image;
  DWORD m_nLastLog = 0;
};

// ---------------------------------------------------------------- duplication

class CDxgiSource final : public IScreenSource {
 public:
  CDxgiSource(WindowShareState& state, const ScreenRect& rc) : m_state(state), m_rc(rc) {}
  ~CDxgiSource() override { Release(); }

  bool Open() {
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
    if (m_pOutput == nullptr) return Fail();
    if (FAILED(m_pOutput->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&m_pOutput1)))) return Fail();
    hr = m_pOutput1->DuplicateOutput(m_pDevice, &m_pDuplication);
    if (FAILED(hr)) {
      LogPrint(LOG_SCREEN, "DuplicateOutput failed 0x%08lx", static_cast<unsigned long>(hr));
      return Fail();
    }
    m_hScreenDC = GetDC(nullptr);
    return true;
  }

  CaptureResult Capture(CFrameData* f, const CaptureRequest& request, bool* pbWholeScreen) override {
    *pbWholeScreen = true;
    if (CaptureSharedWindow(m_state, m_hScreenDC, f, request)) {
      *pbWholeScreen = false;
      return CaptureResult::kReady;
    }
    if (m_pDuplication == nullptr && !Reduplicate()) return CaptureResult::kFailed;
    DXGI_OUTDUPL_FRAME_INFO info{};
    IDXGIResource* resource = nullptr;
    HRESULT hr = m_pDuplication->AcquireNextFrame(16, &info, &resource);
    bool fresh = false;
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
      // The desktop did not change: the last image goes out again.
    } else if (hr == DXGI_ERROR_ACCESS_LOST) {
      // Another desktop (a secure prompt, a mode change) took the output.
      // Duplication is set up afresh; while that fails, the path is chosen
      // again (GDI meanwhile).
      SafeRelease(m_pDuplication);
      return Reduplicate() ? CaptureResult::kRetry : CaptureResult::kFailed;
    } else if (hr == DXGI_ERROR_INVALID_CALL) {
      return CaptureResult::kRetry;
    } else if (FAILED(hr)) {
      return CaptureResult::kFailed;
    } else {
      fresh = true;
    }
    CaptureResult result = CaptureResult::kFailed;
    ID3D11Texture2D* desktop = nullptr;
    if (fresh) {
      hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&desktop));
      SafeRelease(resource);
      if (FAILED(hr)) {
        m_pDuplication->ReleaseFrame();
        return CaptureResult::kFailed;
      }
    }
    if (fresh || m_pLastImage != nullptr) result = CopyOut(f, desktop);
    SafeRelease(desktop);
    if (fresh) m_pDuplication->ReleaseFrame();
    return result;
  }

 private:
  bool Fail() {
    Release();
    return false;
  }

  bool Reduplicate() {
    if (m_pOutput1 == nullptr || m_pDevice == nullptr) return false;
    return SUCCEEDED(m_pOutput1->DuplicateOutput(m_pDevice, &m_pDuplication));
  }

  CaptureResult CopyOut(CFrameData* f, ID3D11Texture2D* desktop) {
    D3D11_TEXTURE2D_DESC desc{};
    if (desktop != nullptr) {
      desktop->GetDesc(&desc);
    } else {
      m_pLastImage->GetDesc(&desc);
    }
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    if (m_pLastImage == nullptr || m_nLastWidth != desc.Width || m_nLastHeight != desc.Height) {
      SafeRelease(m_pLastImage);
      if (FAILED(m_pDevice->CreateTexture2D(&desc, nullptr, &m_pLastImage))) return CaptureResult::kFailed;
      m_nLastWidth = desc.Width;
      m_nLastHeight = desc.Height;
    }
    // The staging copy is the cached image itself: a new frame lands in it,
    // an unchanged desktop reads it again.
    if (desktop != nullptr) m_pContext->CopyResource(m_pLastImage, desktop);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(m_pContext->Map(m_pLastImage, 0, D3D11_MAP_READ, 0, &mapped))) return CaptureResult::kFailed;
    const int w = static_cast<int>(desc.Width);
    const int h = static_cast<int>(desc.Height);
    const int rowBytes = w * 4;
    if (f->Grow(rowBytes * h) == 0) {
      m_pContext->Unmap(m_pLastImage, 0);
      return CaptureResult::kFailed;
    }
    const auto* src = static_cast<const std::uint8_t*>(mapped.pData);
    if (mapped.RowPitch == static_cast<UINT>(rowBytes)) {
      std::memcpy(f->m_pData, src, static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(h));
    } else {
      for (int y = 0; y < h; ++y) {
        std::memcpy(f->m_pData + static_cast<std::ptrdiff_t>(y) * rowBytes, src + static_cast<std::size_t>(y) * mapped.RowPitch,
                    static_cast<std::size_t>(rowBytes));
      }
    }
    m_pContext->Unmap(m_pLastImage, 0);
    f->m_nDataLen = rowBytes * h;
    f->m_nWidth = w;
    f->m_nHeight = h;
    return CaptureResult::kReady;
  }

  void Release() {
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
};

// g_bDxgiCapturing: set while a duplication path exists.
class CDxgiFlagHolder final : public IScreenSource {
 public:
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
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = NotifyWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kNotifyClass;
    m_bClassRegistered = RegisterClassExW(&wc) != 0;
    // Top-level (not message-only): only top-level windows hear the
    // broadcast display change.
    m_hNotify = CreateWindowExW(0, kNotifyClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (m_hNotify != nullptr) m_bSessionRegistered = WTSRegisterSessionNotification(m_hNotify, NOTIFY_FOR_THIS_SESSION) != FALSE;
  }

  void ThreadEnding() override {
    if (m_hNotify != nullptr) {
      if (m_bSessionRegistered) WTSUnRegisterSessionNotification(m_hNotify);
      DestroyWindow(m_hNotify);
      m_hNotify = nullptr;
    }
    if (m_bClassRegistered) UnregisterClassW(kNotifyClass, GetModuleHandleW(nullptr));
    m_bClassRegistered = false;
    m_bSessionRegistered = false;
    // The shared window's capture belongs to the capture thread's windows.
    m_state.app.Stop();
  }

  ScreenEvents PollEvents() override {
    ScreenEvents events;
    if (m_hNotify == nullptr) return events;
    MSG msg;
    // Sent messages (the broadcast display change) reach NotifyWndProc
    // inside PeekMessage; what it posts is read here without dispatching.
    while (PeekMessageW(&msg, m_hNotify, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_CAPTURE_DISPLAYCHANGE) {
        events.bDisplayChanged = true;
        events.nWidth = LOWORD(msg.lParam);
        events.nHeight = HIWORD(msg.lParam);
      } else if ((msg.message == WM_WTSSESSION_CHANGE || msg.message == WM_CAPTURE_SESSIONCHANGE) &&
                 msg.wParam == WTS_SESSION_UNLOCK) {
        events.bSessionUnlocked = true;
      }
    }
    return events;
  }

  bool IsWindows8OrLater() override {
    return PlatformDisplayConfigApi().IsWindows6xOrGreater(2);
  }

  void SetDwmComposition(bool bEnable) override {
    using EnableFn = HRESULT(WINAPI*)(UINT);
    HMODULE dwm = LoadLibraryW(L"DWMAPI");
    if (dwm == nullptr) return;
    auto enable = reinterpret_cast<EnableFn>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmEnableComposition")));
    if (enable != nullptr && DwmCompositionEnabled() != bEnable) enable(bEnable ? 1U : 0U);
    FreeLibrary(dwm);
  }

  // The capturer asks only where duplication can exist (Windows 8 on).
  std::unique_ptr<IScreenSource> OpenDuplication(const ScreenRect& rc) override {
    auto source = std::make_unique<CDxgiSource>(m_state, rc);
    if (!source->Open()) return nullptr;
    g_bDxgiCapturing.exchange(1);
    return std::make_unique<CDxgiFlagHolder>(std::move(source));
  }

  std::unique_ptr<IScreenSource> OpenGdi(const ScreenRect& rc) override {
    if (rc.IsEmpty()) return nullptr;
    auto source = std::make_unique<CGdiSource>(m_state, rc);
    if (!source->Open()) return nullptr;
    return source;
  }

  void StopWindowCapture(const ScreenRect& rc) override {
    m_state.app.Stop();
    m_state.app.SetTargetRect(RECT{rc.left, rc.top, rc.right, rc.bottom});
  }

  bool ReadCursor(CursorShape* pCursor) override {
    CURSORINFO info{};
    info.cbSize = sizeof info;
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
      pCursor->mask.resize(static_cast<std::size_t>(mask.bmWidthBytes) * static_cast<std::size_t>(mask.bmHeight));
      ok = GetBitmapBits(icon.hbmMask, static_cast<LONG>(pCursor->mask.size()), pCursor->mask.data()) > 0;
      pCursor->nHeight = icon.hbmColor != nullptr ? mask.bmHeight : mask.bmHeight / 2;
      if (ok && icon.hbmColor != nullptr) ok = ReadColor(icon.hbmColor, pCursor);
    }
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
    bi.bmiHeader.biHeight = -pCursor->nHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    pCursor->color.assign(static_cast<std::size_t>(pCursor->nWidth) * static_cast<std::size_t>(pCursor->nHeight), 0);
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, hColor, 0, static_cast<UINT>(pCursor->nHeight), pCursor->color.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    return rows == pCursor->nHeight;
  }

  WindowShareState m_state;
  HWND m_hNotify = nullptr;
  bool m_bClassRegistered = false;
  bool m_bSessionRegistered = false;
};

}  // namespace

std::atomic<int> g_bDxgiCapturing{0};

std::unique_ptr<IScreenPlatform> CreatePlatformScreenPlatform() { return std::make_unique<CWinScreenPlatform>(); }

}  // namespace quorvex
