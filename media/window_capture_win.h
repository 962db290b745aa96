// The shared window's own image (CAppCapture), even where other windows
// cover it: by printing the window, or through the magnifier with every
// other window excluded, and the composition of that image, fitted on
// black, into a frame of the shared screen's size. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/magnifier_filter.h"
#include "media/window_share.h"

namespace quorvex {

// A memory device context with a 32-bit top-down DIB section selected.
class CMemImage {
 public:
  CMemImage() = default;
  virtual ~CMemImage() { Release(); }
  CMemImage(const CMemImage&) = delete;
  CMemImage& operator=(const CMemImage&) = delete;

  bool Create(int cx, int cy);
  void Release();
  bool Exists() const { return m_hBitmap != nullptr; }
  // BitBlt when the sizes match, StretchBlt otherwise.
  void Draw(HDC hDst, int x, int y, int w, int h, int sx, int sy, int sw, int sh) const;
  // Not black at (0, 0), or not black anywhere on a grid of every 8th pixel.
  bool HasContent() const;
  void FillBlack();

  HDC m_hDC = nullptr;
  HBITMAP m_hBitmap = nullptr;
  HGDIOBJ m_hOld = nullptr;
  int m_nWidth = 0;
  int m_nHeight = 0;
  std::uint8_t* m_pBits = nullptr;
};

class CAppCapture {
 public:
  CAppCapture();
  virtual ~CAppCapture();
  CAppCapture(const CAppCapture&) = delete;
  CAppCapture& operator=(const CAppCapture&) = delete;

  void SetTargetRect(const RECT& rc);
  void Stop();
  // Printing first, then the magnifier (primary monitor only); the first
  // that gives an image with content. Sets g_bShareWindowImageOk.
  bool SelectCaptureMethod();
  const CMemImage* GetCapturedImage();
  const CMemImage* CaptureByPrintWindow();
  const CMemImage* CaptureByMagnifier();
  BOOL DrawCursor(HDC hDC, const RECT& rcPicture);

  bool IsStartedFor(HWND hWnd) const { return m_bStarted && m_hTarget == hWnd; }
  void SetTargetWindow(HWND hWnd) { m_hTarget = hWnd; }
  bool CaptureOk() const { return m_bCaptureOk; }
  int m_bDrawCursor = 1;

  // The magnifier's scaling callback lands here (through a per-thread pointer).
  void CopyMagnifierBits(const void* pBits, int nWidth, int nHeight, int nStride);
  void SetFilterList(const std::vector<WindowHandle>& list);
  // The host window's notice: the watcher's newest list goes into force.
  void ApplyPendingFilterList();

 private:
  bool StartMagnifier();

  bool m_bStarted = false;
  bool m_bMagnifierInitialised = false;
  bool m_bCaptureOk = false;
  int m_nMethod = 1;
  HWND m_hTarget = nullptr;
  HWND m_hHost = nullptr;
  HWND m_hMagnifier = nullptr;
  bool m_bPrimaryMonitor = false;
  std::wstring m_monitorName;
  RECT m_rcTarget{};
  CMemImage m_output;
  CMemImage m_print;
  CMemImage m_magnifier;
  std::vector<WindowHandle> m_exclude;
  CExcludeListWatcher m_watcher;
  std::unique_ptr<CShareWindowWatch> m_pWatch;
};

// The duplicated desktop, upright, for the copy of a shared window's
// visible part: pixel (0, 0) is the desktop point (nLeft, nTop).
struct DesktopPixels {
  const std::uint8_t* pBits = nullptr;
  int nPitch = 0;
  int nWidth = 0;
  int nHeight = 0;
  int nLeft = 0;
  int nTop = 0;
};
using DesktopPixelsSource = std::function<const DesktopPixels*()>;

// Draws the shared window into a W x H frame image (the shared screen's
// size), fitted on black; a minimised or hidden window gives black with the
// notice text. When no own image of the window can be had, its visible part
// is copied from the path's own picture of the screen: the duplicated
// desktop when desktop is set (through scratch), else hScreenDC.
void ComposeSharedWindow(CAppCapture& app, HWND hShared, CMemImage& frame, HDC hScreenDC, const RECT& rcScreen,
                         int nCursorStatus, const std::u16string& notice, const DesktopPixelsSource& desktop,
                         CMemImage& scratch);

}  // namespace quorvex
