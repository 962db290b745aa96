#include "tools/basesim/preview_sink.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>

#include "tools/basesim/sim_wire.h"

namespace quorvex::basesim {
namespace {

constexpr std::size_t kUdpHead = 28;
constexpr std::size_t kChunkHead = 12;
constexpr std::size_t kKeyHead = 18;
constexpr std::uint32_t kPreviewType = 512;
constexpr std::uint32_t kModeBit = 1;
constexpr std::uint32_t kEncryptedBit = 256;

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Decodes every line; false when the bytes are not a whole JPEG.
bool DecodeJpeg(const std::vector<std::uint8_t>& bytes, int* width, int* height) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = OnJpegError;
  error.mgr.output_message = [](j_common_ptr) {};
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  // The row comes from the decoder's own pool: an error jumps back past this
  // frame, where no destructor would run, and the pool goes with the decoder.
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

bool PreviewSink::IsPreview(const std::uint8_t* data, std::size_t size) {
  if (size < kUdpHead) return false;
  return (GetLe(data + 8, 4) & ~(kModeBit | kEncryptedBit)) == kPreviewType;
}

void PreviewSink::Take(const std::uint8_t* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_chunks;
  const std::uint32_t type = GetLe(data + 8, 4);
  const bool encrypted = (type & kEncryptedBit) != 0;
  const std::size_t payload = GetLe(data + 24, 4);
  if (size < kUdpHead + kChunkHead || payload != size - kUdpHead) {
    ++m_bad;
    return;
  }
  const std::uint8_t* chunk = data + kUdpHead;
  const std::size_t keyHeadLength = GetLe(chunk + 6, 2);
  const std::uint16_t count = static_cast<std::uint16_t>(GetLe(chunk + 8, 2));
  const std::uint16_t number = static_cast<std::uint16_t>(GetLe(chunk + 10, 2));
  std::size_t at = kUdpHead + kChunkHead;
  if (keyHeadLength != (encrypted ? kKeyHead : 0) || count == 0 || number == 0 || number > count) {
    ++m_bad;
    return;
  }
  if (number == 1) {
    m_count = count;
    m_have = 0;
    m_bytes.clear();
    m_encrypted = encrypted;
    m_mode = static_cast<int>(type & kModeBit);
  }
  if (number != m_have + 1 || count != m_count || encrypted != m_encrypted) {
    ++m_bad;  // lost or out of order: the picture is dropped
    m_count = 0;
    return;
  }
  if (encrypted) {
    if (size < at + kKeyHead) {
      ++m_bad;
      return;
    }
    const std::size_t a = GetLe(data + at + 2, 2);
    const std::size_t b = GetLe(data + at + 4, 2);
    m_total = GetLe(data + at + 6, 4);
    at += kKeyHead;
    if (size < at + a + b || !m_keys) {
      ++m_bad;
      return;
    }
    m_iv = m_keys->Decrypt(data + at, a);
    m_key = m_keys->Decrypt(data + at + a, b);
    at += a + b;
  }
  m_bytes.insert(m_bytes.end(), data + at, data + size);
  m_have = number;
  if (m_have == m_count) Finish();
}

void PreviewSink::Finish() {
  std::vector<std::uint8_t> picture;
  if (m_encrypted) {
    if (m_bytes.size() != m_total ||
        !AesCbcDecrypt(std::string(m_key.begin(), m_key.end()), std::string(m_iv.begin(), m_iv.end()),
                       m_bytes.data(), m_bytes.size(), &picture)) {
      ++m_bad;
      return;
    }
  } else {
    picture = m_bytes;
  }
  int width = 0, height = 0;
  if (!DecodeJpeg(picture, &width, &height)) {
    ++m_bad;
    return;
  }
  if (!m_path.empty()) {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  }
  ++m_pictures;
  m_width = width;
  m_height = height;
  m_lastEncrypted = m_encrypted;
  m_lastMode = m_mode;
}

std::string PreviewSink::Last() const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pictures == 0) return "none";
  return "got " + std::to_string(m_pictures) + " " + std::to_string(m_width) + " " + std::to_string(m_height) + " " +
         (m_lastEncrypted ? "1" : "0") + " " + std::to_string(m_lastMode);
}

std::string PreviewSink::Stats() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return "previews=" + std::to_string(m_pictures) + " preview-chunks=" + std::to_string(m_chunks) +
         " preview-bad=" + std::to_string(m_bad);
}

}  // namespace quorvex::basesim
