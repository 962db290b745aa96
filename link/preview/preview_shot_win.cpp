// The preview picture on Windows: the primary screen stretched into a DIB
// section by GDI (halftone), encoded as JPEG by the imaging component.
#include <windows.h>
#include <objidl.h>
#include <wincodec.h>

#include <cstring>

#include "core/log.h"
#include "link/preview/preview_shot.h"

namespace quorvex {

namespace {

// Owns one COM interface pointer and releases it when the scope ends, so each early return in
// EncodeJpeg frees whatever was created so far. Copying is deleted, so no pointer is released
// twice.
template <class T>
struct ComRef {
  T* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
  // Taking the address yields the inner pointer slot, so &ref can be passed straight to a creation
  // call as its out parameter. Use it only on an empty ref: a pointer already in the slot would be
  // overwritten without Release.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// COM for the length of one picture; the dispatch thread has no apartment
// of its own. A thread already in another apartment keeps it.
class ComScope {
 public:
  // CoUninitialize is paired only with a successful CoInitializeEx. Success includes S_FALSE,
  // returned for a thread already in the multithreaded apartment. A failure such as
  // RPC_E_CHANGED_MODE leaves the thread's apartment untouched.
  ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT m_hr;
};

// The stream's bytes: its end gives the size, then it is read from the start.
bool ReadStreamBytes(IStream* stream, std::vector<std::uint8_t>* out) {
  // After the encoder commits, seeking to the end reports the stream's length. Zero means nothing
  // was written, and anything above 0x7FFFFFFF would not fit the ULONG count of the single Read.
  ULARGE_INTEGER end{};
  if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &end)) || end.QuadPart == 0 ||
      end.QuadPart > 0x7FFFFFFFu)
    return false;
  // The stream is rewound before reading, as the encoder leaves the position at the end.
  if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return false;
  out->resize(static_cast<std::size_t>(end.QuadPart));
  ULONG read = 0;
  // A short read counts as a failure and leaves the output empty rather than holding a partial
  // JPEG.
  if (FAILED(stream->Read(out->data(), static_cast<ULONG>(out->size()), &read)) || read != out->size()) {
    out->clear();
    return false;
  }
  return true;
}

// Builds the JPEG through WIC: a factory, a memory stream backed by HGLOBAL, an encoder bound to
// that stream, and one frame with default options, then the pixels. The bytes are read back from
// the stream only after both commits.
bool EncodeJpeg(int width, int height, UINT stride, const void* bits, std::vector<std::uint8_t>* jpeg) {
  ComScope com;
  ComRef<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
    return false;
  ComRef<IStream> stream;
  // TRUE makes the stream free its memory when the last reference is released, so the ComRef is
  // the only cleanup needed.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return false;
  ComRef<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder))) return false;
  if (FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache))) return false;
  ComRef<IWICBitmapFrameEncode> frame;
  ComRef<IPropertyBag2> options;
  if (FAILED(encoder->CreateNewFrame(&frame, &options))) return false;
  if (FAILED(frame->Initialize(options.p))) return false;
  if (FAILED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)))) return false;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // SetPixelFormat may substitute the closest format the encoder supports. Any format other than
  // 24bpp BGR would not match the DIB's rows, so it is refused.
  if (FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return false;
  // The whole buffer is the stride times the height, e.g. 4100 x 768 = 3,148,800 bytes for a
  // 1366-wide picture.
  const UINT size = stride * static_cast<UINT>(height);
  if (FAILED(frame->WritePixels(static_cast<UINT>(height), stride, size,
                                static_cast<BYTE*>(const_cast<void*>(bits)))))
    return false;
  // The frame must commit before the encoder; only then is the stream complete.
  if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return false;
  return ReadStreamBytes(stream.p, jpeg);
}

class GdiJpegGrabber : public IScreenGrabber {
 public:
  bool PrimaryScreenSize(int* width, int* height) override {
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
    return *width > 0 && *height > 0;
  }

  // Returns false with an empty jpeg on any failure. Every GDI object taken here is released on
  // each path before returning.
  bool GrabJpeg(int width, int height, std::vector<std::uint8_t>* jpeg) override {
    jpeg->clear();
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0 || screenWidth <= 0 || screenHeight <= 0) return false;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return false;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, as the encoder reads rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // A DIB section exposes its pixel memory directly, and that memory is handed to the encoder
    // without a copy.
    HBITMAP bitmap = memory ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    bool ok = false;
    if (bitmap != nullptr && bits != nullptr) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      // HALFTONE averages source pixels when shrinking, and GDI requires the brush origin to be
      // reset after choosing it.
      SetStretchBltMode(memory, HALFTONE);
      SetBrushOrgEx(memory, 0, 0, nullptr);
      // Stretches the whole primary screen into width x height; CAPTUREBLT also takes in layered
      // windows.
      if (StretchBlt(memory, 0, 0, width, height, screen, 0, 0, screenWidth, screenHeight, SRCCOPY | CAPTUREBLT)) {
        // GDI may batch drawing, so it is flushed before the bitmap's bits are read directly.
        GdiFlush();
        // DIB rows are padded to whole 4-byte words. Width 1366 gives 4098 bytes, rounded up to
        // 4100; width 100 gives 300, which is already aligned.
        const UINT stride = (static_cast<UINT>(width) * 3 + 3) & ~3u;
        ok = EncodeJpeg(width, height, stride, bits, jpeg);
      } else {
        LogPrint(LOG_GENERAL, "preview StretchBlt failed %lu", GetLastError());
      }
      // The original bitmap goes back into the DC before DeleteObject, as a bitmap still selected
      // into a DC cannot be deleted.
      SelectObject(memory, old);
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (memory != nullptr) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
  }
};

}  // namespace

std::unique_ptr<IScreenGrabber> MakePlatformScreenGrabber() { return std::make_unique<GdiJpegGrabber>(); }

}  // namespace quorvex
