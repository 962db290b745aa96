// The preview picture on a (virtual) Windows desktop: GDI scales the screen,
// the imaging component encodes it, and the chunks that leave decode back to
// a JPEG of the asked size that shows what the screen shows.
#include <windows.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "link/net/device_cmd.h"
#include "link/preview/preview_shot.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The two fill colours of the test window. Each pass samples one point inside each half of the
// decoded picture and requires it to lie near these.
constexpr COLORREF kLeft = RGB(220, 30, 40);
constexpr COLORREF kRight = RGB(20, 60, 210);

// Paints the client area as two halves split at rc.right / 2, kLeft on the left and kRight on the
// right. On a 1920-wide client the boundary falls at x = 960.
LRESULT CALLBACK HalvesProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hWnd, &ps);
    RECT rc;
    GetClientRect(hWnd, &rc);
    RECT left = rc, right = rc;
    left.right = right.left = rc.right / 2;
    // The brushes are made on every paint and deleted before EndPaint, so repeated WM_PAINT
    // messages do not pile up GDI objects.
    HBRUSH a = CreateSolidBrush(kLeft), b = CreateSolidBrush(kRight);
    FillRect(dc, &left, a);
    FillRect(dc, &right, b);
    DeleteObject(a);
    DeleteObject(b);
    EndPaint(hWnd, &ps);
    return 0;
  }
  // Returning nonzero reports the background as erased, so no default fill is drawn before
  // WM_PAINT covers the whole client area.
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

// Drains the thread's queue without blocking. This lets the window's paint messages be dispatched
// between grabs; without it the window may never be drawn.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Holds one COM interface and releases it when the scope ends. operator& hands out the raw slot,
// so creation calls write straight into p.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// A decoded JPEG as 32-bit BGRA rows.
struct Image {
  UINT width = 0, height = 0;
  Bytes bgra;
  // Reads pixel (x, y) from rows of width * 4 bytes and swaps the stored B, G, R order into a
  // COLORREF. For width 200, (1, 0) reads bytes 4 to 6. There is no bounds check, so x < width and
  // y < height are up to the caller.
  COLORREF At(UINT x, UINT y) const {
    const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
    return RGB(p[2], p[1], p[0]);
  }
};

// Builds a WIC memory stream over the bytes, then a decoder, and insists on the JPEG container, so
// any other format returns false. It converts frame 0 to 32bpp BGRA and copies it with a stride of
// width * 4. Any failing step returns false, and out may then be partly written.
bool DecodeJpeg(const Bytes& jpeg, Image* out) {
  ComRef<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
    return false;
  ComRef<IWICStream> stream;
  if (FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(jpeg.data()), static_cast<DWORD>(jpeg.size()))))
    return false;
  ComRef<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)))
    return false;
  GUID container{};
  if (FAILED(decoder->GetContainerFormat(&container)) || !IsEqualGUID(container, GUID_ContainerFormatJpeg))
    return false;
  ComRef<IWICBitmapFrameDecode> frame;
  ComRef<IWICFormatConverter> converter;
  if (FAILED(decoder->GetFrame(0, &frame)) || FAILED(factory->CreateFormatConverter(&converter))) return false;
  if (FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  if (FAILED(converter->GetSize(&out->width, &out->height))) return false;
  // The buffer holds exactly stride times rows bytes, which is the size CopyPixels is told.
  out->bgra.resize(static_cast<std::size_t>(out->width) * out->height * 4);
  return SUCCEEDED(converter->CopyPixels(nullptr, out->width * 4, static_cast<UINT>(out->bgra.size()), out->bgra.data()));
}

// Each channel must differ by less than 40, which absorbs JPEG and scaling blur. For example,
// (200, 45, 60) is near (220, 30, 40) because the differences are 20, 15 and 20.
bool Near(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) < 40 && std::abs(GetGValue(a) - GetGValue(b)) < 40 &&
         std::abs(GetBValue(a) - GetBValue(b)) < 40;
}

// Reports streaming, ignores encryption and head values, and keeps a copy of every packet sent.
class Host : public IPreviewHost {
 public:
  int DeviceStatus() const override { return DEVICE_STATUS_STREAMING; }
  void SetPreviewEncrypted(bool) override {}
  PreviewHeadValues HeadValues() const override { return {}; }
  int SendPreviewPacket(const std::uint8_t* data, std::size_t length) override {
    packets.emplace_back(data, data + length);
    return 0;
  }
  // The chunks joined as the base unit joins them.
  Bytes Picture() const {
    Bytes picture;
    for (const Bytes& p : packets) {
      const auto view = ParsePreviewPacket(p.data(), p.size());
      // If any packet fails to parse, the result is empty, and DecodeJpeg then fails on it.
      if (!view) return {};
      picture.insert(picture.end(), view->picture, view->picture + view->pictureLength);
    }
    return picture;
  }
  std::vector<Bytes> packets;
};

TEST(PreviewShotWin, TheScreenComesBackScaledAsJpeg) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  WNDCLASSW wc{};
  wc.lpfnWndProc = HalvesProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QvHalves";
  RegisterClassW(&wc);
  // A topmost, borderless window the size of the primary screen, so the grab shows only the two
  // halves.
  HWND window = CreateWindowExW(WS_EX_TOPMOST, L"QvHalves", L"halves", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  UpdateWindow(window);

  std::unique_ptr<IScreenGrabber> grabber = MakePlatformScreenGrabber();
  CCryptoStore crypto;
  struct Case {
    std::int32_t wanted;
    UINT width, height;
  };
  // A width of 200 keeps the screen's aspect with integer division: 1920x1080 gives 200x112. A
  // width of 100000, beyond the screen, must come back at the screen's own size.
  const Case cases[] = {{200, 200, static_cast<UINT>(height * 200 / width)},
                        {100000, static_cast<UINT>(width), static_cast<UINT>(height)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    // Until the window is on the screen; a picture that decodes is needed
    // every time.
    Image image;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool shown = false;
    // The window may not be on screen yet, so this retries for up to 10 s. Each pass uses a fresh
    // Host and CPreviewShot so packets from earlier passes are not joined in. The size checks are
    // asserted on every pass; only the colours may wait.
    while (!shown && std::chrono::steady_clock::now() < deadline) {
      Pump();
      Host host;
      CPreviewShot preview(host, *grabber, crypto);
      ASSERT_EQ(preview.OnPreviewRequest(PreviewRequest{c.wanted, 0, false}), PreviewResult::kSent);
      ASSERT_TRUE(DecodeJpeg(host.Picture(), &image));
      ASSERT_EQ(image.width, c.width);
      ASSERT_EQ(image.height, c.height);
      // The samples sit at a quarter and three quarters of the width, at mid-height, well clear of
      // the split. For 200x112 they are (50, 56) and (150, 56).
      shown = Near(image.At(c.width / 4, c.height / 2), kLeft) && Near(image.At(c.width * 3 / 4, c.height / 2), kRight);
      if (!shown) Sleep(20);
    }
    EXPECT_TRUE(shown) << "left " << std::hex << image.At(c.width / 4, c.height / 2) << " right "
                       << image.At(c.width * 3 / 4, c.height / 2);
  }
  DestroyWindow(window);
  Pump();
  CoUninitialize();
}

}  // namespace
}  // namespace quorvex
