#include "tools/basesim/stream_decode.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace quorvex::basesim {
namespace {

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

}  // namespace

bool DecodeStreamFile(const std::string& path, AVCodecID codecId, const std::function<void(const AVFrame&)>& onFrame,
                      std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  const AVCodec* codec = avcodec_find_decoder(codecId);
  std::unique_ptr<AVCodecParserContext, CodecDeleter> parser(av_parser_init(codecId));
  std::unique_ptr<AVCodecContext, CodecDeleter> context(codec ? avcodec_alloc_context3(codec) : nullptr);
  std::unique_ptr<AVPacket, CodecDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, CodecDeleter> frame(av_frame_alloc());
  if (!parser || !context || !packet || !frame || avcodec_open2(context.get(), codec, nullptr) < 0) {
    *error = std::string("no ") + avcodec_get_name(codecId) + " decoder";
    return false;
  }
  auto drain = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) onFrame(*frame);
  };
  std::vector<std::uint8_t> buffer(1 << 16);
  for (bool end = false; !end;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    end = got == 0;
    // An empty input flushes the parser's last access unit or frame.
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
  return true;
}

}  // namespace quorvex::basesim
