// Pictures of the main program's boxes as they show (test build, boxes left
// open): the display-driver, meeting-driver, USB hub and exit boxes, and the
// notices of a refused viewer and of a viewer archive not unpacked.
// Usage: app_box_shots.exe <out-dir> <suffix>
#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <string>

#include "main_program_driver.h"

using quorvex::test::LogLine;
using quorvex::test::Program;

namespace {

// Copies the window's outer screen rectangle into a bitmap and encodes it as PNG with WIC;
// CAPTUREBLT also takes layered windows over that area.
bool SavePng(HWND wnd, const std::wstring& path) {
  RECT r{};
  GetWindowRect(wnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
  // Puts the DC's own bitmap back so the DC can be deleted and bmp is free for WIC.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  IWICImagingFactory* factory = nullptr;
  IWICBitmap* bitmap = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  // The && chain stops at the first failing step, leaving later pointers null.
  const bool ok =
      SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
      SUCCEEDED(factory->CreateBitmapFromHBITMAP(bmp, nullptr, WICBitmapIgnoreAlpha, &bitmap)) &&
      SUCCEEDED(factory->CreateStream(&stream)) && SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
      SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
      SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) && SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
      SUCCEEDED(frame->Initialize(nullptr)) && SUCCEEDED(frame->WriteSource(bitmap, nullptr)) &&
      SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  // Released in reverse order of creation; nulls from a short chain are skipped.
  for (IUnknown* p : {static_cast<IUnknown*>(frame), static_cast<IUnknown*>(encoder), static_cast<IUnknown*>(stream),
                      static_cast<IUnknown*>(bitmap), static_cast<IUnknown*>(factory)}) {
    if (p != nullptr) p->Release();
  }
  // Deleted only after the encoder has committed its copy.
  DeleteObject(bmp);
  return ok;
}

}  // namespace

// Returns 2 without both arguments, 3 when the program never logs its start line, else the number
// of shots not taken.
int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  // WIC's factory is created through COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring dir = argv[1];
  const std::wstring suffix = argv[2];
  // Started with QV_TEST_BOX_ANSWER set to wait, so each box stays up until this loop closes it.
  Program p("box_shots", L"", {{"QV_TEST_BOX_ANSWER", "wait"}});
  if (!p.WaitFor("timer 2105", quorvex::test::kProgramStartMs)) return 3;
  HWND main = quorvex::test::MainWindow();
  // mode is the number the program logs with "box shown"; msg, wparam and lparam are posted to the
  // main window to open the box.
  struct Shot {
    const wchar_t* name;
    int mode;
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
  } const shots[] = {
      {L"display-driver", 0, WM_USER + 230, 0, 210},
      {L"meeting-driver", 2, WM_USER + 230, 0, 225},
      {L"usb-hub", 5, WM_USER + 230, 0, 246},
      {L"exit", 1, WM_COMMAND, MAKEWPARAM(453, BN_CLICKED), 0},
  };
  int failures = 0;
  for (const Shot& s : shots) {
    // Counting first makes the wait below need a new line: if "box shown 0" was already logged
    // once, it waits for the second.
    const int before = p.Count("box shown " + std::to_string(s.mode));
    PostMessageW(main, s.msg, s.wparam, s.lparam);
    LogLine shown;
    if (!p.WaitFor("box shown " + std::to_string(s.mode), 5000, &shown, before + 1)) {
      ++failures;
      continue;
    }
    unsigned long long handle = 0;
    int mode = 0;
    // "box shown 2 123456" gives mode 2 and handle 123456; if parsing fails, handle stays 0.
    std::sscanf(shown.text.c_str(), "box shown %d %llu", &mode, &handle);
    HWND box = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    // Painted once the box's own queue is empty.
    SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
    // Forces the paint now, and the second round trip lets it finish before the capture.
    RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
    // With dir C:\out and suffix en the usb-hub shot goes to C:\out\box-usb-hub-en.png.
    const std::wstring path = dir + L"\\box-" + s.name + L"-" + suffix + L".png";
    if (!SavePng(box, path)) ++failures;
    std::wprintf(L"%ls\n", path.c_str());
    // Closing through Cancel and waiting for the matching "box closed" keeps the next shot from
    // starting over this box.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    p.WaitFor("box closed " + std::to_string(s.mode), 5000, nullptr, before + 1);
  }
  // The notices of a refused viewer and of an archive not unpacked: standard
  // message boxes, found by their caption.
  struct Notice {
    const wchar_t* name;
    // The wParam posted with WM_USER + 100 to bring up this notice.
    WPARAM result;
    // Log prefix; " shown" and " closed" are appended to it.
    const char* event;
  } const notices[] = {
      {L"viewer-refused", 4, "viewer refused notice"},
      {L"viewer-not-unpacked", 3, "viewer unpack notice"},
  };
  for (const Notice& n : notices) {
    const std::string shownEvent = std::string(n.event) + " shown";
    const int before = p.Count(shownEvent);
    PostMessageW(main, WM_USER + 100, n.result, 0);
    HWND box = nullptr;
    // The log line can precede the box's window, so the box is polled every 20 ms for up to 5 s by
    // caption within the program's process.
    if (p.WaitFor(shownEvent, 5000, nullptr, before + 1)) {
      const ULONGLONG end = GetTickCount64() + 5000;
      while ((box = quorvex::test::FindMessageBox(p.Pid(), L"Quorvex", nullptr)) == nullptr && GetTickCount64() < end) Sleep(20);
    }
    if (box == nullptr) {
      ++failures;
      continue;
    }
    SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
    RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
    const std::wstring path = dir + L"\\box-" + n.name + L"-" + suffix + L".png";
    if (!SavePng(box, path)) ++failures;
    std::wprintf(L"%ls\n", path.c_str());
    // IDOK closes a standard message box.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    p.WaitFor(std::string(n.event) + " closed", 5000, nullptr, before + 1);
  }
  // The last message to the main window; the program is then given up to 15 s to exit.
  PostMessageW(main, WM_USER + 230, 0, 229);
  p.WaitExit(15000);
  CoUninitialize();
  // Zero only when every box and notice was saved.
  return failures;
}
