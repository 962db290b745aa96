/*
 * Captures one window of a shared screen and composes each outgoing frame from it. CMemImage wraps
 * a top-down 32-bit DIB section selected into its own memory DC, so a picture is both a GDI source
 * and raw bytes. CAppCapture tries PrintWindow first and, on the primary monitor, the system
 * magnifier second, keeping whichever gives a picture that is not black at the sampled points. The
 * magnifier needs a hidden host window whose messages the capture thread dispatches, and a
 * thread-local pointer routes its scaling callback back to the capturing object.
 * ComposeSharedWindow drives this per frame and falls back to screen pixels when neither method
 * works.
 */
#include "media/window_capture_win.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/log.h"
#include "core/win_util.h"
#include "media/video_geometry.h"
#include "media/window_share_win.h"

namespace quorvex {
namespace {

// PrintWindow flag asking for the window's full content, including composed or hardware-drawn
// parts.
constexpr UINT kPrintFullContent = 2;  // PW_RENDERFULLCONTENT

// The magnifier's library: not in every system (nor in Wine), and mingw has
// no import library for it, so it is looked up at run time.
struct MagImageHeader {
  // Fields in the order and sizes of the system's image header, since the callback receives it by
  // value and any difference would shift every later argument.
  UINT width;
  UINT height;
  GUID format;
  UINT stride;
  UINT offset;
  SIZE_T cbSize;
};
using MagScalingCallback = BOOL(CALLBACK*)(HWND, void*, MagImageHeader, void*, MagImageHeader, RECT, RECT, HRGN);
// Entry points of the magnifier library, null until looked up; the magnifier is used only when
// Loaded() finds all five.
struct MagnifierApi {
  BOOL(WINAPI* initialize)() = nullptr;
  BOOL(WINAPI* uninitialize)() = nullptr;
  BOOL(WINAPI* setWindowSource)(HWND, RECT) = nullptr;
  BOOL(WINAPI* setWindowFilterList)(HWND, DWORD, int, HWND*) = nullptr;
  BOOL(WINAPI* setImageScalingCallback)(HWND, MagScalingCallback) = nullptr;
  bool Loaded() const {
    return initialize != nullptr && uninitialize != nullptr && setWindowSource != nullptr &&
           setWindowFilterList != nullptr && setImageScalingCallback != nullptr;
  }
};

// A missing export stores null, which Loaded() then reports.
template <typename T>
void Lookup(HMODULE module, const char* name, T* pFn) {
  *pFn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const MagnifierApi& Magnifier() {
  // Looked up once per process on first use; without the library every pointer stays null. The
  // module is never freed here, so the pointers stay usable.
  static const MagnifierApi api = [] {
    MagnifierApi a;
    HMODULE module = LoadSystemLibrary(L"Magnification.dll");
    if (module == nullptr) return a;
    Lookup(module, "MagInitialize", &a.initialize);
    Lookup(module, "MagUninitialize", &a.uninitialize);
    Lookup(module, "MagSetWindowSource", &a.setWindowSource);
    Lookup(module, "MagSetWindowFilterList", &a.setWindowFilterList);
    Lookup(module, "MagSetImageScalingCallback", &a.setImageScalingCallback);
    return a;
  }();
  return api;
}

// The system's magnifier behind the exclude-list seam.
class CSystemMagnifier final : public IMagnifierApi {
 public:
  // Returns false without touching *pbNotSupported when the library is missing; after a failed
  // call it records whether the system refused the list as unsupported, so the caller can tell
  // that apart from other failures.
  bool SetExcludeList(WindowHandle hMagnifier, const WindowHandle* pList, int nCount, bool* pbNotSupported) override {
    const MagnifierApi& mag = Magnifier();
    if (!mag.Loaded()) return false;
    std::vector<HWND> handles;
    for (int i = 0; i < nCount; ++i) handles.push_back(static_cast<HWND>(pList[i]));
    if (mag.setWindowFilterList(static_cast<HWND>(hMagnifier), 0 /* exclude */, nCount, handles.data())) return true;
    *pbNotSupported = GetLastError() == ERROR_NOT_SUPPORTED;
    return false;
  }
};

// Object whose buffer the next scaling callback fills; set only around setWindowSource in
// CaptureByMagnifier, so a callback on another thread or at another time sees null and copies
// nothing.
thread_local CAppCapture* t_pMagnifierTarget = nullptr;

BOOL CALLBACK MagScalingCallbackProc(HWND, void* pSrc, MagImageHeader src, void*, MagImageHeader, RECT, RECT, HRGN) {
  CAppCapture* app = t_pMagnifierTarget;
  if (app == nullptr) return TRUE;
  app->CopyMagnifierBits(static_cast<const std::uint8_t*>(pSrc) + src.offset, static_cast<int>(src.width),
                         static_cast<int>(src.height), static_cast<int>(src.stride));
  // Only the first callback while the pointer is set copies; any further one is dropped until the
  // next capture.
  t_pMagnifierTarget = nullptr;
  return TRUE;
}

// Runs on the thread that created the host, so the watcher's list, posted from elsewhere, is
// applied on the capture thread. The object comes from GWLP_USERDATA, set in StartMagnifier;
// before that it is 0 and the message is ignored.
LRESULT CALLBACK HostWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_UPDATE_FILTER_LIST) {
    auto* app = reinterpret_cast<CAppCapture*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (app != nullptr) app->ApplyPendingFilterList();
    return 0;
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

// Windows 6.2 or later; StartMagnifier refuses to run below that.
bool IsWindows8OrLater() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = 6;
  info.dwMinorVersion = 2;
  DWORDLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

// Whether the window's pixels are the screen's: its monitor runs at 96 DPI
// or the window knows its DPI. False when the system cannot tell.
bool WindowPixelsMatchScreen(HWND hWnd) {
  using DpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  using AwarenessContextFn = HANDLE(WINAPI*)(HWND);
  using AwarenessFn = int(WINAPI*)(HANDLE);
  // Looked up once; without SHCore.dll the function is null and every window is treated as not
  // matching.
  static const auto dpiForMonitor = [] {
    HMODULE shcore = LoadSystemLibrary(L"SHCore.dll");
    return shcore != nullptr
               ? reinterpret_cast<DpiForMonitorFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
               : nullptr;
  }();
  HMODULE user32 = GetModuleHandleW(L"User32.dll");
  static const auto contextFn =
      reinterpret_cast<AwarenessContextFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
  static const auto awarenessFn = reinterpret_cast<AwarenessFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  if (dpiForMonitor == nullptr) return false;
  UINT dx = 0;
  UINT dy = 0;
  HMONITOR monitor = MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY);
  // Type 0 asks for the effective DPI; either axis at 96 means no scaling between the window's
  // pixels and the screen's.
  if (SUCCEEDED(dpiForMonitor(monitor, 0, &dx, &dy)) && (dx == 96 || dy == 96)) return true;
  if (contextFn != nullptr && awarenessFn != nullptr) {
    const int awareness = awarenessFn(contextFn(hWnd));
    return awareness > 0;  // known and not unaware
  }
  return false;
}

// One red 32-pixel Arial line centred in the w x h picture on a transparent background; the old
// font is selected back before the new one is deleted, as a selected font must not be deleted.
void DrawNotice(HDC hDC, int w, int h, const std::u16string& text) {
  HFONT font = CreateFontW(32, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
  HGDIOBJ old = SelectObject(hDC, font);
  SetTextColor(hDC, RGB(255, 0, 0));
  SetBkMode(hDC, TRANSPARENT);
  RECT rc{0, 0, w, h};
  DrawTextW(hDC, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()), &rc,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(hDC, old);
  DeleteObject(font);
}

}  // namespace

// ---------------------------------------------------------------- CMemImage

bool CMemImage::Create(int cx, int cy) {
  // Any previous bitmap is freed first, so a failed Create leaves the image empty rather than
  // stale.
  Release();
  // A zero height is refused; a negative one is taken as its size, since the bitmap is always made
  // top-down below.
  if (cx <= 0 || cy == 0) return false;
  cy = cy < 0 ? -cy : cy;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = cx;
  bi.bmiHeader.biHeight = -cy;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  m_hDC = CreateCompatibleDC(nullptr);
  // 32 bits per pixel keeps every row exactly cx * 4 bytes, which HasContent, FillBlack and the
  // row copies in ComposeSharedWindow rely on.
  m_hBitmap = CreateDIBSection(m_hDC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (m_hDC == nullptr || m_hBitmap == nullptr) {
    Release();
    return false;
  }
  // The previous object is kept so Release can select it back.
  m_hOld = SelectObject(m_hDC, m_hBitmap);
  m_pBits = static_cast<std::uint8_t*>(bits);
  m_nWidth = cx;
  m_nHeight = cy;
  return true;
}

void CMemImage::Release() {
  // Selecting the original object back first takes the bitmap out of the DC before it is deleted.
  if (m_hDC != nullptr && m_hOld != nullptr) SelectObject(m_hDC, m_hOld);
  if (m_hBitmap != nullptr) DeleteObject(m_hBitmap);
  if (m_hDC != nullptr) DeleteDC(m_hDC);
  m_hDC = nullptr;
  m_hBitmap = nullptr;
  m_hOld = nullptr;
  m_pBits = nullptr;
  m_nWidth = 0;
  m_nHeight = 0;
}

void CMemImage::Draw(HDC hDst, int x, int y, int w, int h, int sx, int sy, int sw, int sh) const {
  // Equal sizes copy pixel for pixel; otherwise the DC's current stretch mode scales.
  if (w == sw && h == sh) {
    BitBlt(hDst, x, y, w, h, m_hDC, sx, sy, SRCCOPY);
  } else {
    StretchBlt(hDst, x, y, w, h, m_hDC, sx, sy, sw, sh, SRCCOPY);
  }
}

bool CMemImage::HasContent() const {
  if (m_pBits == nullptr) return false;
  // Pending GDI drawing into the DC is finished before the bytes are read.
  GdiFlush();
  // Alpha is ignored: a pixel is black when B, G and R are all zero.
  auto black = [this](int x, int y) {
    const std::uint8_t* p = m_pBits + (static_cast<std::size_t>(y) * static_cast<std::size_t>(m_nWidth) + static_cast<std::size_t>(x)) * 4;
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  };
  if (!black(0, 0)) return true;
  // Every eighth pixel of every eighth row: a 20 x 20 image checks the nine pixels at 0, 8 and 16
  // on both axes, so a picture black at all of them counts as empty even if others differ.
  for (int y = 0; y < m_nHeight; y += 8) {
    for (int x = 0; x < m_nWidth; x += 8) {
      if (!black(x, y)) return true;
    }
  }
  return false;
}

void CMemImage::FillBlack() {
  if (m_pBits == nullptr) return;
  GdiFlush();
  // Clears alpha too; flushing first keeps queued GDI drawing from landing after the clear.
  std::memset(m_pBits, 0, static_cast<std::size_t>(m_nWidth) * static_cast<std::size_t>(m_nHeight) * 4);
}

// ---------------------------------------------------------------- CAppCapture

CAppCapture::CAppCapture()
    : m_watcher(PlatformWindowSystem()), m_pWatch(std::make_unique<CShareWindowWatch>(PlatformWindowSystem())) {}

CAppCapture::~CAppCapture() { Stop(); }

void CAppCapture::SetTargetRect(const RECT& rc) {
  // An unchanged rectangle keeps the running capture; any change stops it and drops its images.
  if (EqualRect(&rc, &m_rcTarget)) return;
  Stop();
  m_rcTarget = rc;
  m_bPrimaryMonitor = false;
  m_monitorName.clear();
  HMONITOR monitor = MonitorFromRect(&rc, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // If the monitor cannot be described, the target counts as not primary and has no name, which
  // rules out the magnifier and leaves CaptureByMagnifier with the stored rectangle.
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    m_bPrimaryMonitor = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    m_monitorName = info.szDevice;
  }
}

void CAppCapture::Stop() {
  m_bStarted = false;
  m_watcher.Stop();
  if (m_hHost != nullptr) {
    // Destroying the host also destroys its magnifier child, so only that handle is cleared.
    DestroyWindow(m_hHost);
    m_hHost = nullptr;
    m_hMagnifier = nullptr;
  }
  // The library is uninitialised only when this object initialised it and the magnifier is the
  // current method.
  if (m_nMethod == 1 && Magnifier().Loaded() && m_bMagnifierInitialised) {
    Magnifier().uninitialize();
    m_bMagnifierInitialised = false;
  }
  m_output.Release();
  m_print.Release();
  m_magnifier.Release();
  m_pWatch->Stop();
}

bool CAppCapture::SelectCaptureMethod() {
  // Method 0 is PrintWindow, 1 the magnifier, tried in that order; the magnifier round runs only
  // on the primary monitor and otherwise counts as failed. After two failures m_nMethod stays 1
  // with m_bCaptureOk false.
  for (int method = 0; method <= 1; ++method) {
    m_bCaptureOk = false;
    HWND target = m_hTarget;
    // Each round starts from a stopped state; the target window is saved around Stop and put back.
    Stop();
    m_hTarget = target;
    m_nMethod = method;
    if (method == 0) {
      const CMemImage* image = CaptureByPrintWindow();
      // A method counts only if its first picture is not black at the sampled points.
      m_bCaptureOk = image != nullptr && image->HasContent();
    } else if (m_bPrimaryMonitor) {
      const CMemImage* image = CaptureByMagnifier();
      m_bCaptureOk = image != nullptr && image->HasContent();
    }
    m_bStarted = true;
    // The watch ends the share when the window is closed.
    m_pWatch->Start();
    if (m_bCaptureOk) break;
  }
  // Published for other code; ComposeSharedWindow picks the layout area and cursor mapping from
  // it.
  g_bShareWindowImageOk.store(m_bCaptureOk ? 1 : 0);
  LogPrint(LOG_SCREEN, "window capture method %d, image %d", m_nMethod, m_bCaptureOk ? 1 : 0);
  return m_bCaptureOk;
}

const CMemImage* CAppCapture::GetCapturedImage() {
  // Each call captures anew with the chosen method; with no method chosen the last output is
  // returned as it is.
  if (m_nMethod == 0) return CaptureByPrintWindow();
  if (m_nMethod == 1) return CaptureByMagnifier();
  return &m_output;
}

const CMemImage* CAppCapture::CaptureByPrintWindow() {
  if (!IsWindow(m_hTarget)) return nullptr;
  RECT frame{};
  RECT window{};
  GetWindowFrameRect(m_hTarget, &frame);
  GetWindowRect(m_hTarget, &window);
  const int ww = window.right - window.left;
  const int wh = window.bottom - window.top;
  // The print buffer grows to the window's full size but never shrinks, so it is recreated only
  // when the window gets larger.
  if (!m_print.Exists() || m_print.m_nWidth < ww || m_print.m_nHeight < wh) {
    if (!m_print.Create(ww, wh)) return nullptr;
  }
  // A window whose pixels differ from the screen's would come out at the wrong scale, so the
  // output is returned released, with no bitmap.
  if (!WindowPixelsMatchScreen(m_hTarget)) {
    m_output.Release();
    return &m_output;
  }
  RECT visible{};
  // Only the window's part inside the shared screen is kept; no overlap gives the same released
  // output.
  if (!IntersectRect(&visible, &m_rcTarget, &frame)) {
    m_output.Release();
    return &m_output;
  }
  const int vw = visible.right - visible.left;
  const int vh = visible.bottom - visible.top;
  if (m_output.m_nWidth != vw || m_output.m_nHeight != vh) {
    if (!m_output.Create(vw, vh)) return nullptr;
  }
  // Clipped to the window's region where it has one.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // GetWindowRgn gives the region relative to the window's top-left corner; it is shifted into
  // output coordinates. Example: window at left 100, visible part from 150, so the region moves 50
  // pixels left.
  const bool hasRegion = GetWindowRgn(m_hTarget, region) != ERROR;
  if (hasRegion) {
    OffsetRgn(region, window.left - visible.left, window.top - visible.top);
    SelectClipRgn(m_output.m_hDC, region);
  }
  // PrintWindow renders the whole window at the print buffer's origin, so the visible part is cut
  // at its offset within the window; if it fails, the output keeps its previous picture.
  if (PrintWindow(m_hTarget, m_print.m_hDC, kPrintFullContent)) {
    BitBlt(m_output.m_hDC, 0, 0, vw, vh, m_print.m_hDC, visible.left - window.left, visible.top - window.top, SRCCOPY);
  }
  // The clip is removed each time so the next capture into the reused output starts unclipped.
  SelectClipRgn(m_output.m_hDC, nullptr);
  DeleteObject(region);
  return &m_output;
}

bool CAppCapture::StartMagnifier() {
  const MagnifierApi& mag = Magnifier();
  // Needs Windows 8 or later and all five entry points; initialisation happens once and survives
  // restarts until Stop undoes it in magnifier mode.
  if (!IsWindows8OrLater() || !mag.Loaded()) return false;
  if (!m_bMagnifierInitialised) {
    if (!mag.initialize()) return false;
    m_bMagnifierInitialised = true;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // The class is registered once per process; a failed registration shows up as a failed host
  // creation below.
  static const bool registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = HostWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"HostWindow";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  // A hidden layered popup, sized to the target rectangle, parents the magnifier control created
  // next.
  m_hHost = CreateWindowExW(WS_EX_LAYERED, L"HostWindow", L"WindowTitle", WS_POPUP, 0, 0,
                            m_rcTarget.right - m_rcTarget.left, m_rcTarget.bottom - m_rcTarget.top, GetDesktopWindow(),
                            nullptr, instance, nullptr);
  if (m_hHost == nullptr) return false;
  m_hMagnifier = CreateWindowExW(0, L"Magnifier", L"MagnifierWindow", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, m_hHost,
                                 nullptr, instance, nullptr);
  // Without the control the host serves no purpose and is destroyed.
  if (m_hMagnifier == nullptr) {
    DestroyWindow(m_hHost);
    m_hHost = nullptr;
    return false;
  }
  ShowWindow(m_hHost, SW_HIDE);
  // Lets HostWndProc find this object when the watcher's message arrives.
  SetWindowLongPtrW(m_hHost, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The list is set before any capture, so the first magnified picture already leaves the listed
  // windows out.
  SetFilterList(GetFilterWindowList(PlatformWindowSystem(), m_hTarget));
  mag.setImageScalingCallback(m_hMagnifier, &MagScalingCallbackProc);
  // New windows are noticed off this thread; the list comes back here
  // through the host window, which this (capture) thread dispatches.
  HWND host = m_hHost;
  // The callback only posts to the host and reports whether the post went through.
  m_watcher.Start(m_hTarget, m_exclude,
                  [host] { return PostMessageW(host, WM_UPDATE_FILTER_LIST, 0, 0) != FALSE; });
  return true;
}

void CAppCapture::SetFilterList(const std::vector<WindowHandle>& list) {
  // The list is kept even while no magnifier runs, so StartMagnifier's watcher starts from it.
  m_exclude = list;
  if (!m_bMagnifierInitialised || m_hMagnifier == nullptr) return;
  CSystemMagnifier api;
  ApplyMagnifierExcludes(api, m_hMagnifier, list);
}

void CAppCapture::ApplyPendingFilterList() {
  std::vector<WindowHandle> list;
  // Only a list the watcher has pending is applied; otherwise nothing changes.
  if (m_watcher.TakePending(&list)) SetFilterList(list);
}

const CMemImage* CAppCapture::CaptureByMagnifier() {
  // The target is reset to the monitor's current bounds each time, so a moved or resized display
  // is followed; without a name the stored rectangle stays.
  if (!m_monitorName.empty()) {
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (EnumDisplaySettingsW(m_monitorName.c_str(), ENUM_CURRENT_SETTINGS, &mode)) {
      m_rcTarget = RECT{mode.dmPosition.x, mode.dmPosition.y, mode.dmPosition.x + static_cast<LONG>(mode.dmPelsWidth),
                        mode.dmPosition.y + static_cast<LONG>(mode.dmPelsHeight)};
    }
  }
  const int tw = m_rcTarget.right - m_rcTarget.left;
  const int th = m_rcTarget.bottom - m_rcTarget.top;
  if (m_hHost == nullptr) {
    if (!StartMagnifier()) return nullptr;
  } else if (m_magnifier.m_nWidth != tw || m_magnifier.m_nHeight != th) {
    HWND target = m_hTarget;
    Stop();
    m_hTarget = target;
    if (!StartMagnifier()) return nullptr;
  }
  if (m_hTarget == nullptr || m_hMagnifier == nullptr) return nullptr;
  // The callback copies only into a buffer of exactly its picture's size, so this one is made to
  // the monitor's size.
  if (m_magnifier.m_nWidth != tw || m_magnifier.m_nHeight != th) m_magnifier.Create(tw, th);
  RECT frame{};
  RECT visible{};
  GetWindowFrameRect(m_hTarget, &frame);
  // Nothing of the window on this monitor: the output is blacked out in place, which does nothing
  // if it has no bitmap yet.
  if (!IntersectRect(&visible, &m_rcTarget, &frame)) {
    m_output.FillBlack();
    return &m_output;
  }
  const int vw = visible.right - visible.left;
  const int vh = visible.bottom - visible.top;
  if (m_output.m_nWidth != vw || m_output.m_nHeight != vh) m_output.Create(vw, vh);
  // The control is sized to tw x th, the size the buffer was made for.
  SetWindowPos(m_hMagnifier, nullptr, m_rcTarget.left, m_rcTarget.top, tw, th, SWP_NOZORDER | SWP_NOACTIVATE);
  // A scaling callback arriving on this thread during setWindowSource copies the magnified picture
  // into m_magnifier; clearing the pointer right after ignores any later one.
  t_pMagnifierTarget = this;
  Magnifier().setWindowSource(m_hMagnifier, m_rcTarget);
  t_pMagnifierTarget = nullptr;
  // The visible part is cut from the monitor-sized picture at its offset from the monitor's
  // top-left corner.
  BitBlt(m_output.m_hDC, 0, 0, vw, vh, m_magnifier.m_hDC, visible.left - m_rcTarget.left, visible.top - m_rcTarget.top,
         SRCCOPY);
  return &m_output;
}

void CAppCapture::CopyMagnifierBits(const void* pBits, int nWidth, int nHeight, int nStride) {
  // Pictures of another size are dropped, leaving the buffer's last content.
  if (!m_magnifier.Exists() || m_magnifier.m_nWidth != nWidth || m_magnifier.m_nHeight != nHeight) return;
  // Only a plain 32-bit picture is taken.
  if (nStride != nWidth * 4) return;
  // GDI work queued on the buffer is finished before its bytes are overwritten.
  GdiFlush();
  std::memcpy(m_magnifier.m_pBits, pBits, static_cast<std::size_t>(nStride) * static_cast<std::size_t>(nHeight));
}

BOOL CAppCapture::DrawCursor(HDC hDC, const RECT& rcPicture) {
  // FALSE when drawing is off, when GetCursorPosInShareWindow finds no position in the picture, or
  // when there is no cursor.
  if (!m_bDrawCursor) return FALSE;
  POINT pos{};
  if (!GetCursorPosInShareWindow(rcPicture, &pos, g_bShareWindowImageOk.load() != 0 ? TRUE : FALSE)) return FALSE;
  CURSORINFO info{};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info) || info.hCursor == nullptr) return FALSE;
  // Drawn at the system's default cursor size at the mapped position.
  return DrawIconEx(hDC, pos.x, pos.y, info.hCursor, 0, 0, 0, nullptr, DI_DEFAULTSIZE | DI_COMPAT | DI_NORMAL);
}

// ---------------------------------------------------------------- composing

void ComposeSharedWindow(CAppCapture& app, HWND hShared, CMemImage& frame, HDC hScreenDC, const RECT& rcScreen,
                         int nCursorStatus, const std::u16string& notice, const DesktopPixelsSource& desktop,
                         CMemImage& scratch) {
  const int w = frame.m_nWidth;
  const int h = frame.m_nHeight;
  // A changed screen rectangle stops the running capture.
  app.SetTargetRect(rcScreen);
  // Every frame starts black, so any area not drawn below stays black.
  frame.FillBlack();
  if (IsIconic(hShared) || !IsWindowVisible(hShared)) {
    DrawNotice(frame.m_hDC, w, h, notice);
    GdiFlush();
    return;
  }
  RECT bounds{};
  GetWindowFrameRect(hShared, &bounds);
  RECT work{};
  GetMonitorWorkArea(&work, rcScreen);
  // The area the window may occupy depends on the screen, its work area and whether the window's
  // own capture works.
  const ScreenRect layout = ShareLayoutArea(ScreenRect{rcScreen.left, rcScreen.top, rcScreen.right, rcScreen.bottom},
                                            ScreenRect{work.left, work.top, work.right, work.bottom},
                                            g_bShareWindowImageOk.load() != 0);
  const RECT area{layout.left, layout.top, layout.right, layout.bottom};
  RECT visible{};
  // A window wholly outside that area leaves a black frame with no cursor.
  if (!IntersectRect(&visible, &bounds, &area)) {
    GdiFlush();
    return;
  }
  app.m_bDrawCursor = nCursorStatus == 0 ? 1 : 0;
  if (!app.IsStartedFor(hShared)) {
    app.SetTargetWindow(hShared);
    app.SelectCaptureMethod();
  }
  // HALFTONE averages when scaling; the brush origin must be reset after choosing it.
  SetStretchBltMode(frame.m_hDC, HALFTONE);
  SetBrushOrgEx(frame.m_hDC, 0, 0, nullptr);
  if (app.CaptureOk()) {
    const CMemImage* image = app.GetCapturedImage();
    // No picture: the capture is stopped and the frame stays black.
    if (image == nullptr || !image->Exists()) {
      app.Stop();
      GdiFlush();
      return;
    }
    // The captured image starts at the window's visible top-left, so only its size is clamped; the
    // result is scaled to fit the frame, centred.
    const int vw = std::min(static_cast<int>(visible.right - visible.left), image->m_nWidth);
    const int vh = std::min(static_cast<int>(visible.bottom - visible.top), image->m_nHeight);
    const FittedPlacement p = FitCentered(w, h, vw, vh);
    if (!p.IsEmpty()) StretchBlt(frame.m_hDC, p.x, p.y, p.width, p.height, image->m_hDC, 0, 0, vw, vh, SRCCOPY);
  } else {
    // No own image: the window's visible part as the path sees the screen.
    const int vw = visible.right - visible.left;
    const int vh = visible.bottom - visible.top;
    const FittedPlacement p = FitCentered(w, h, vw, vh);
    if (!p.IsEmpty()) {
      if (desktop) {
        // From the duplicated image, which begins at the shared screen's
        // top-left corner.
        const DesktopPixels* pixels = desktop();
        // The scratch image is reused when its size matches, otherwise recreated; if that fails
        // nothing is drawn.
        if (pixels != nullptr && (scratch.m_nWidth == vw && scratch.m_nHeight == vh ? true : scratch.Create(vw, vh))) {
          scratch.FillBlack();
          const int sx = visible.left - pixels->nLeft;
          const int sy = visible.top - pixels->nTop;
          // Rows and columns outside the duplicated image stay black. Example: visible.left ten
          // pixels left of nLeft gives sx = -10, so x0 = 10 and the first ten scratch columns stay
          // black.
          for (int y = 0; y < vh; ++y) {
            const int row = sy + y;
            if (row < 0 || row >= pixels->nHeight) continue;
            const int x0 = std::max(0, -sx);
            const int x1 = std::min(vw, pixels->nWidth - sx);
            if (x1 <= x0) continue;
            // Scratch rows lie vw * 4 bytes apart, source rows nPitch bytes.
            std::memcpy(scratch.m_pBits + (static_cast<std::size_t>(y) * static_cast<std::size_t>(vw) + static_cast<std::size_t>(x0)) * 4,
                        pixels->pBits + static_cast<std::ptrdiff_t>(row) * pixels->nPitch + static_cast<std::ptrdiff_t>(sx + x0) * 4,
                        static_cast<std::size_t>(x1 - x0) * 4);
          }
          StretchBlt(frame.m_hDC, p.x, p.y, p.width, p.height, scratch.m_hDC, 0, 0, vw, vh, SRCCOPY);
        }
      } else {
        // Without a desktop source the visible part is stretched straight from the screen DC.
        StretchBlt(frame.m_hDC, p.x, p.y, p.width, p.height, hScreenDC, visible.left, visible.top, vw, vh, SRCCOPY);
      }
    }
  }
  // The cursor goes on top of whichever picture was drawn.
  app.DrawCursor(frame.m_hDC, rcScreen);
  // Flushed so the frame's bytes are complete before the caller reads them.
  GdiFlush();
}

}  // namespace quorvex
