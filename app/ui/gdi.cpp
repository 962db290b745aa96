/*
 * Wraps GDI bitmaps and PNG decoding. DibSection owns a 32-bit top-down DIB that stays selected
 * into its own memory DC, together with a pointer to its pixels, and draws itself stretched with
 * per-pixel alpha. LoadPngResource finds a "PNG" resource and passes its bytes to DecodePng.
 * DecodePng empties the image, uses WIC to convert the first frame to 32-bit BGRA, copies it into
 * the DIB's bits and premultiplies it. Each failure path returns false with the image empty.
 */
#include "app/ui/gdi.h"

#include <objbase.h>
#include <wincodec.h>

#include <vector>

#include "app/logic/control_geometry.h"

namespace quorvex::ui {

HBITMAP CreateTopDownDib(int width, int height, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height puts row 0 at the top, which is the row order in which WIC's CopyPixels
  // writes, so Bits() + y * Stride() is row y.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

bool DibSection::Create(int width, int height) {
  // The previous bitmap is always released first, so a failed Create leaves the image empty.
  Destroy();
  if (width <= 0 || height <= 0) return false;
  void* bits = nullptr;
  HBITMAP bitmap = CreateTopDownDib(width, height, &bits);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    return false;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    DeleteObject(bitmap);
    return false;
  }
  // The DC's original bitmap is kept, because a bitmap cannot be deleted while selected; Destroy
  // puts it back before deleting the DC and then the bitmap.
  m_oldBitmap = SelectObject(dc, bitmap);
  m_bitmap = bitmap;
  m_dc = dc;
  m_bits = static_cast<std::uint8_t*>(bits);
  m_width = width;
  m_height = height;
  return true;
}

void DibSection::Destroy() {
  if (m_dc != nullptr) {
    SelectObject(m_dc, m_oldBitmap);
    DeleteDC(m_dc);
  }
  if (m_bitmap != nullptr) DeleteObject(m_bitmap);
  m_dc = nullptr;
  m_oldBitmap = nullptr;
  m_bitmap = nullptr;
  m_bits = nullptr;
  m_width = 0;
  m_height = 0;
}

void DibSection::Draw(HDC dc, const RECT& dest) const {
  Draw(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top);
}

void DibSection::Draw(HDC dc, int x, int y, int width, int height) const {
  if (m_dc == nullptr || width <= 0 || height <= 0) return;
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The whole source is stretched over the destination. AC_SRC_ALPHA expects premultiplied pixels,
  // and a constant alpha of 255 leaves them unscaled.
  GdiAlphaBlend(dc, x, y, width, height, m_dc, 0, 0, m_width, m_height, blend);
}

namespace {

// Releases a COM interface at scope end.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
  // This gives the address of p for out-parameters and is used only on empty refs, so nothing is
  // overwritten unreleased.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

}  // namespace

bool DecodePng(DibSection* image, const void* data, std::size_t size) {
  if (image == nullptr) return false;
  image->Destroy();
  // The cap is there because InitializeFromMemory takes a DWORD size, as the cast below shows.
  if (data == nullptr || size == 0 || size > 0xFFFFFFFFu) return false;
  // The GUI thread normally runs COM already; a thread that does not gets an
  // apartment here, once, kept for the thread's life. A thread already in
  // the multithreaded apartment keeps it (RPC_E_CHANGED_MODE) and works too.
  thread_local const HRESULT comInit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)comInit;
  ComRef<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
    return false;
  ComRef<IWICStream> stream;
  if (FAILED(factory->CreateStream(&stream))) return false;
  if (FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), static_cast<DWORD>(size))))
    return false;
  ComRef<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)))
    return false;
  ComRef<IWICBitmapFrameDecode> frame;
  // Only the first frame is decoded.
  if (FAILED(decoder->GetFrame(0, &frame))) return false;
  ComRef<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(&converter))) return false;
  // Straight alpha here; the premultiplication below truncates the way the
  // images were made for.
  if (FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  UINT width = 0;
  UINT height = 0;
  // The 16384 limit keeps stride * height within a UINT: 16384 * 4 * 16384 is 2^30.
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 || height > 16384)
    return false;
  if (!image->Create(static_cast<int>(width), static_cast<int>(height))) return false;
  const UINT stride = width * 4;
  // Rows are packed, and the stride equals DibSection::Stride(), so the buffer is exactly stride *
  // height bytes; on failure the image is destroyed so that it stays empty.
  if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, image->Bits()))) {
    image->Destroy();
    return false;
  }
  PremultiplyBgra(image->Bits(), static_cast<std::size_t>(width) * height);
  // This flushes the thread's batched GDI calls, as is done around direct writes to a DIB
  // section's memory.
  GdiFlush();
  return true;
}

bool LoadPngResource(DibSection* image, UINT id, HMODULE module) {
  if (image == nullptr) return false;
  image->Destroy();
  if (module == nullptr) module = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
  if (res == nullptr) return false;
  const DWORD size = SizeofResource(module, res);
  HGLOBAL loaded = LoadResource(module, res);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  // The image is already empty here, so returning false keeps the rule that a failure leaves it
  // empty.
  if (data == nullptr || size == 0) return false;
  return DecodePng(image, data, size);
}

}  // namespace quorvex::ui
