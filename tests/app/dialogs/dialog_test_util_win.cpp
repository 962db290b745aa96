/*
 * Implements the dialog test helpers. LoopDriver links a thread timer to its object through a
 * process-wide map keyed by timer id, so the static timer callback can find the driver whose step
 * is due. PumpUntil and SaveWindowPng drain the queue through ui::ProcessMessage. ItemText, Narrow
 * and ShotPath turn control texts and the locale into comparable strings and file names.
 * SaveWindowPng copies the window's screen area and encodes it as PNG through WIC. A LoopDriver
 * must outlive its timer, since only its destructor kills the timer and removes the map entry.
 */
#include "dialog_test_util.h"

#include <wincodec.h>

#include <cstdlib>
#include <map>

#include "app/ui/window.h"

namespace quorvex::test {

namespace {
// A function-local static shared by every driver, keyed by the id SetTimer returned; Tick looks
// its driver up here.
std::map<UINT_PTR, LoopDriver*>& Drivers() {
  static std::map<UINT_PTR, LoopDriver*> drivers;
  return drivers;
}
}  // namespace

// m_deadline is an absolute tick count that may wrap; Tick compares it by signed difference.
LoopDriver::LoopDriver(std::function<bool()> ready, std::function<void()> step, DWORD deadlineMs)
    : m_ready(std::move(ready)), m_step(std::move(step)), m_deadline(GetTickCount() + deadlineMs) {
  // With no window the system picks the id, and the WM_TIMER is dispatched by whatever loop runs
  // on this thread, a modal dialog's loop included.
  m_timer = SetTimer(nullptr, 0, 10, &LoopDriver::Tick);
  Drivers()[m_timer] = this;
}

// Removing the entry makes a WM_TIMER still queued find nothing in Tick and return.
LoopDriver::~LoopDriver() {
  if (m_timer != 0) {
    KillTimer(nullptr, m_timer);
    Drivers().erase(m_timer);
  }
}

void CALLBACK LoopDriver::Tick(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Drivers().find(id);
  if (it == Drivers().end()) return;
  LoopDriver* self = it->second;
  // After the step or the timeout, later ticks do nothing; the timer keeps firing until the
  // destructor.
  if (self->m_ran || self->m_timedOut) return;
  if (self->m_ready()) {
    self->m_ran = true;  // before the step: it may run a nested loop
    self->m_step();
  } else if (static_cast<LONG>(GetTickCount() - self->m_deadline) > 0) {
    self->m_timedOut = true;
  }
}

bool PumpUntil(const std::function<bool()>& done, DWORD deadlineMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ui::ProcessMessage(msg);
    }
    // Tested after the queue is drained, so a condition set by a just-dispatched message ends the
    // wait at once; the wait below sleeps at most 10 ms.
    if (done()) return true;
    if (GetTickCount() - start > deadlineMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

std::wstring ItemText(HWND dlg, int id) {
  wchar_t buf[4096] = {};
  // Text beyond 4095 characters is cut, and a missing control yields an empty string.
  GetDlgItemTextW(dlg, id, buf, 4096);
  return buf;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  // Each UTF-16 unit of 128 or more becomes '?', so L"Über" gives "?ber".
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// Tests only the control's own WS_VISIBLE style, so a control in a hidden dialog still counts as
// shown.
bool IsShown(HWND dlg, int id) { return (GetWindowLongPtrW(GetDlgItem(dlg, id), GWL_STYLE) & WS_VISIBLE) != 0; }

std::wstring ShotPath(const std::string& name) {
  const char* dir = std::getenv("QV_SHOT_DIR");
  if (dir == nullptr || *dir == 0) return {};
  // The picture's name carries the language the texts were shown in.
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH);
  // For QV_SHOT_DIR C:\shots, name about_pane and locale de-DE this gives
  // C:\shots\about_pane_de-DE.png.
  std::string path = std::string(dir) + "\\" + name + "_" + Narrow(locale) + ".png";
  return std::wstring(path.begin(), path.end());
}

bool SaveWindowPng(HWND wnd, const std::wstring& path) {
  // The capture copies the screen, so the window is raised and shown first to keep others off its
  // area.
  SetWindowPos(wnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  // Let the window manager and the children catch up with what was drawn.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ui::ProcessMessage(msg);
  // Flushes this thread's batched GDI drawing before the screen is read.
  GdiFlush();
  RECT r{};
  GetWindowRect(wnd, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);

  IWICImagingFactory* factory = nullptr;
  IWICBitmap* source = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  // Each step runs only if all before it succeeded, so hr holds the first failure and pointers
  // after it stay null for the releases.
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
  if (SUCCEEDED(hr)) hr = factory->CreateBitmapFromHBITMAP(bmp, nullptr, WICBitmapIgnoreAlpha, &source);
  if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
  if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
  if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->WriteSource(source, nullptr);
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (frame) frame->Release();
  if (encoder) encoder->Release();
  if (stream) stream->Release();
  if (source) source->Release();
  if (factory) factory->Release();
  DeleteObject(bmp);
  return SUCCEEDED(hr);
}

}  // namespace quorvex::test
