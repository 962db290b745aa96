#include "tools/basesim/last_frame.h"

#include <jpeglib.h>

#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace quorvex::basesim {
namespace {

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Converts the decoder's picture into the kept RGB copy.
bool Keep(const AVFrame* frame, Picture* out) {
  SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
  if (sws == nullptr) return false;
  out->width = frame->width;
  out->height = frame->height;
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
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(h264Path.c_str(), "rb"), &std::fclose);
  if (!file) {
    *error = "cannot open " + h264Path;
    return false;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  std::unique_ptr<AVCodecParserContext, CodecDeleter> parser(av_parser_init(AV_CODEC_ID_H264));
  std::unique_ptr<AVCodecContext, CodecDeleter> context(codec ? avcodec_alloc_context3(codec) : nullptr);
  std::unique_ptr<AVPacket, CodecDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, CodecDeleter> frame(av_frame_alloc());
  if (!parser || !context || !packet || !frame || avcodec_open2(context.get(), codec, nullptr) < 0) {
    *error = "no H.264 decoder";
    return false;
  }
  bool kept = true;
  auto drain = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      ++out->decoded;
      kept = Keep(frame.get(), out) && kept;
    }
  };
  std::vector<std::uint8_t> buffer(1 << 16);
  for (bool end = false; !end;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    end = got == 0;
    // An empty input flushes the parser's last access unit.
    const std::uint8_t* data = buffer.data();
    std::size_t left = got;
    do {
      const int used = av_parser_parse2(parser.get(), context.get(), &packet->data, &packet->size, data,
                                        static_cast<int>(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      data += used;
      left -= static_cast<std::size_t>(used);
      if (packet->size > 0 && avcodec_send_packet(context.get(), packet.get()) == 0) drain();
    } while (left > 0);
  }
  avcodec_send_packet(context.get(), nullptr);
  drain();
  if (out->decoded == 0 || !kept) {
    *error = out->decoded == 0 ? "no picture in " + h264Path : "cannot convert the picture";
    return false;
  }
  return true;
}

bool WriteJpeg(const Picture& picture, const std::string& path, std::string* error) {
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
    JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data() + static_cast<std::size_t>(c.next_scanline) * picture.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace quorvex::basesim
