/*
 * Decodes every picture of an H.264 file, converting each into an RGB copy that the next one
 * overwrites, so only the last picture is left, and can then write that copy as a JPEG.
 * DecodeLastPicture feeds each decoded frame to Keep through DecodeStreamFile's callback, and
 * WriteJpeg takes the filled Picture.
 */
#include "tools/basesim/last_frame.h"
#include "tools/basesim/stream_decode.h"

#include <jpeglib.h>

#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace quorvex::basesim {
namespace {

// Converts the decoder's picture into the kept RGB copy.
bool Keep(const AVFrame* frame, Picture* out) {
  SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
  if (sws == nullptr) return false;
  out->width = frame->width;
  out->height = frame->height;
  // Rows are packed with no padding, three bytes per pixel, so a 640x480 picture takes 921600
  // bytes. Each frame replaces the previous frame's pixels here.
  out->rgb.assign(static_cast<std::size_t>(frame->width) * frame->height * 3, 0);
  std::uint8_t* planes[1] = {out->rgb.data()};
  const int strides[1] = {frame->width * 3};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
  sws_freeContext(sws);
  return true;
}

}  // namespace

bool DecodeLastPicture(const std::string& h264Path, Picture* out, std::string* error) {
  *out = Picture();
  bool kept = true;
  if (!DecodeStreamFile(
          h264Path, AV_CODEC_ID_H264,
          [&](const AVFrame& frame) {
            ++out->decoded;
            // Keep runs before the && so every frame is still converted, while kept stays false
            // once any one conversion fails.
            kept = Keep(&frame, out) && kept;
          },
          error)) {
    return false;
  }
  // An empty stream is reported before a failed conversion, since with no pictures kept is still
  // true.
  if (out->decoded == 0 || !kept) {
    *error = out->decoded == 0 ? "no picture in " + h264Path : "cannot convert the picture";
    return false;
  }
  return true;
}

bool WriteJpeg(const Picture& picture, const std::string& path, std::string* error) {
  // The deleter closes the file on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file || picture.rgb.empty()) {
    *error = "cannot write " + path;
    return false;
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, file.get());
  c.image_width = static_cast<JDIMENSION>(picture.width);
  c.image_height = static_cast<JDIMENSION>(picture.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 92, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Row n starts at n * width * 3, so row 2 of a 640-wide picture starts at byte 3840.
    JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data() + static_cast<std::size_t>(c.next_scanline) * picture.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace quorvex::basesim
