// The last picture of a received H.264 stream, as the base unit would show it
// when the share ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::basesim {

struct Picture {
  int width = 0;
  int height = 0;
  int decoded = 0;               // pictures decoded from the stream
  std::vector<std::uint8_t> rgb;  // width * height * 3
};

// False with a message when the file cannot be read or holds no picture.
bool DecodeLastPicture(const std::string& h264Path, Picture* out, std::string* error);
bool WriteJpeg(const Picture& picture, const std::string& path, std::string* error);

}  // namespace quorvex::basesim
