// Shows the control gallery and saves a picture of it: gallery.exe OUT.png.
// The picture is taken from the screen over the dialog once it has painted.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <string>

#include "app/ui/window.h"
#include "gallery.h"
#include "ui_test_ids.h"

namespace {

// Releases the interface it holds when it leaves scope. operator& exposes the raw pointer's
// address for COM out-parameters, so it is only used while p is still null.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// Encodes the bitmap as a 24-bit BGR PNG through WIC: a source wrapping the HBITMAP with alpha
// ignored, a file stream, a PNG encoder with one frame, and a format converter feeding that frame.
// The first failing step returns false, and each ComRef releases its interface on the way out.
bool SavePng(HBITMAP bitmap, const wchar_t* path) {
  ComRef<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
    return false;
  ComRef<IWICBitmap> source;
  if (FAILED(factory->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, &source))) return false;
  ComRef<IWICStream> stream;
  if (FAILED(factory->CreateStream(&stream)) || FAILED(stream->InitializeFromFilename(path, GENERIC_WRITE)))
    return false;
  ComRef<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
      FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)))
    return false;
  ComRef<IWICBitmapFrameEncode> frame;
  if (FAILED(encoder->CreateNewFrame(&frame, nullptr)) || FAILED(frame->Initialize(nullptr))) return false;
  UINT w = 0;
  UINT h = 0;
  // The frame takes the source bitmap's size.
  source->GetSize(&w, &h);
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (FAILED(frame->SetSize(w, h)) || FAILED(frame->SetPixelFormat(&format))) return false;
  ComRef<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(source.p, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  // The frame must be committed before the encoder, otherwise the file is not finished.
  return SUCCEEDED(frame->WriteSource(converter.p, nullptr)) && SUCCEEDED(frame->Commit()) &&
         SUCCEEDED(encoder->Commit());
}

// Copies what is on screen inside the window rectangle, frame included. Anything lying over the
// dialog ends up in the picture, and CAPTUREBLT brings in layered windows as well.
bool Capture(HWND hWnd, const wchar_t* path) {
  RECT r;
  GetWindowRect(hWnd, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
  // The bitmap is deselected from the memory DC before WIC reads it.
  SelectObject(mem, old);
  const bool ok = SavePng(bitmap, path);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

}  // namespace

// Returns 2 when the output path is missing, 1 when the dialog cannot be created or the picture
// cannot be saved, and 0 otherwise.
int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: app_ui_gallery OUT.png\n", stderr);
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Registers the common control classes before the dialog template creates its controls.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  quorvex::test::GalleryDialog dlg;
  if (!dlg.CreateModeless(IDD_GALLERY, nullptr)) return 1;
  // Only the program's own controls in the picture: OK and Cancel as image
  // buttons too, the first button with text and in its hover look.
  ShowWindow(dlg.GetItem(IDC_PLAIN_EDIT), SW_HIDE);
  // These objects stay in scope past dlg.DestroyWindow, so they live as long as the buttons they
  // subclass.
  quorvex::ui::CCustomImgButton okButton;
  quorvex::ui::CCustomImgButton cancel;
  okButton.SetImages(IDP_BUTTON_SMALL, IDP_BUTTON_SMALL_HOVER);
  cancel.SetImages(IDP_BUTTON_GREY, IDP_BUTTON_GREY_HOVER);
  okButton.SubclassDlgItem(IDOK, dlg);
  cancel.SubclassDlgItem(IDCANCEL, dlg);
  SetWindowTextW(dlg.m_button.Hwnd(), L"Connect");
  // Setting the hover flag directly draws the hover look without a mouse over the button.
  dlg.m_button.m_bHover = true;
  dlg.m_textButton.m_nTextX = 12;
  SetDlgItemTextW(dlg.m_pane.Hwnd(), IDC_PANE_EDIT, L"10.0.0.7");
  SetWindowPos(dlg.Hwnd(), HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(dlg.Hwnd());
  SetFocus(dlg.GetItem(IDC_EDIT));
  // RDW_UPDATENOW paints at once instead of waiting for WM_PAINT in the queue.
  RedrawWindow(dlg.Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // Let the window manager map it and everything paint.
  const DWORD until = GetTickCount() + 700;
  // For 700 ms, the loop handles pending messages and then sleeps until new input arrives or 20 ms
  // pass.
  while (GetTickCount() < until) {
    quorvex::ui::PumpPending();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  const bool ok = Capture(dlg.Hwnd(), argv[1]);
  dlg.DestroyWindow();
  CoUninitialize();
  return ok ? 0 : 1;
}
