// Decodes a received elementary stream file (H.264 or MP3) with libavcodec's
// parser and decoder, handing each decoded frame to a callback.
#pragma once

#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quorvex::basesim {

// False with a message when the file cannot be opened or no decoder exists;
// frames that do not decode are passed over.
bool DecodeStreamFile(const std::string& path, AVCodecID codec, const std::function<void(const AVFrame&)>& onFrame,
                      std::string* error);

}  // namespace quorvex::basesim
