// Saves a picture of the main program's test build with the settings pane
// shown in its panel: settings_shot.exe OUT.png [UNIT] (beside
// QuorvexMainTest.exe); with UNIT, linked to the simulated unit at that address.
// The language and DPI are the Wine prefix's (see settings_shots.sh).
#include <wincodec.h>
#include <windows.h>

#include <cstdio>

#include "main_program_driver.h"
#include "toolbar_test_util.h"

namespace {

using namespace quorvex::test;

constexpr UINT kImageButtonClicked = 6237;  // an image button's click, to its parent

template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
};

bool WritePng(HBITMAP bitmap, const wchar_t* path) {
  Com<IWICImagingFactory> factory;
  Com<IWICBitmap> source;
  Com<IWICStream> stream;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  Com<IWICFormatConverter> converter;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory.p))) ||
      FAILED(factory.p->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, &source.p)) ||
      FAILED(factory.p->CreateStream(&stream.p)) || FAILED(stream.p->InitializeFromFilename(path, GENERIC_WRITE)) ||
      FAILED(factory.p->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder.p)) ||
      FAILED(encoder.p->Initialize(stream.p, WICBitmapEncoderNoCache)) ||
      FAILED(encoder.p->CreateNewFrame(&frame.p, nullptr)) || FAILED(frame.p->Initialize(nullptr)))
    return false;
  UINT w = 0, h = 0;
  source.p->GetSize(&w, &h);
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  return SUCCEEDED(frame.p->SetSize(w, h)) && SUCCEEDED(frame.p->SetPixelFormat(&format)) &&
         SUCCEEDED(factory.p->CreateFormatConverter(&converter.p)) &&
         SUCCEEDED(converter.p->Initialize(source.p, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr,
                                           0.0, WICBitmapPaletteTypeCustom)) &&
         SUCCEEDED(frame.p->WriteSource(converter.p, nullptr)) && SUCCEEDED(frame.p->Commit()) &&
         SUCCEEDED(encoder.p->Commit());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: settings_shot OUT.png [UNIT]\n", stderr);
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::map<std::string, std::string> env;
  if (argc > 2) env["QV_TEST_LINK_UNIT"] = Narrow(argv[2]);
  Program p("settings_shot", L"", env);
  if (!p.Started() || !p.WaitFor("settings layout", 30000) || !p.WaitFor("layout ", 30000)) {
    std::fputs("the program did not lay out its settings pane\n", stderr);
    return 1;
  }
  // Linked: the pane has shown the rows of the unit's model.
  if (argc > 2 && (!p.WaitFor("OnDeviceStatusChange 5", 30000) || !p.WaitFor("settings visibility", 30000))) {
    std::fputs("the program did not link to the unit\n", stderr);
    return 1;
  }
  HWND main = MainWindow();
  // The extended screen box sits right in the pane.
  HWND box = main != nullptr ? FindControl(main, 1022) : nullptr;
  if (box == nullptr) {
    std::fputs("no settings pane\n", stderr);
    return 1;
  }
  HWND pane = GetParent(box);
  // Opened as the toolbar's settings button opens it (its click message), so
  // that the pane replaces the device list.
  HWND toolbar = FindToolbar();
  HWND settingsButton = toolbar != nullptr ? GetDlgItem(toolbar, 1002) : nullptr;
  if (settingsButton == nullptr) {
    std::fputs("no settings button\n", stderr);
    return 1;
  }
  PostMessageW(toolbar, kImageButtonClicked, 0, 1002);
  if (!p.WaitFor("toolbar panel 1002 open=1", 10000)) {
    std::fputs("the settings button did not open the pane\n", stderr);
    return 1;
  }
  SetForegroundWindow(main);
  RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // Painted once the program has handled everything queued before this.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
  SendMessageTimeoutW(pane, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);

  RECT r;
  GetWindowRect(main, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
  SelectObject(mem, old);
  const bool ok = WritePng(bitmap, argv[1]);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  ExitThroughTray(p);
  return ok ? 0 : 1;
}
