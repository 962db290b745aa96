// basesim-last-frame: writes the last picture of a received H.264 stream as
// a JPEG and prints its size and the number of pictures decoded.
#include <cstdio>

#include "tools/basesim/last_frame.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: basesim-last-frame VIDEO.h264 OUT.jpg\n");
    return 2;
  }
  quorvex::basesim::Picture picture;
  std::string error;
  if (!quorvex::basesim::DecodeLastPicture(argv[1], &picture, &error) ||
      !quorvex::basesim::WriteJpeg(picture, argv[2], &error)) {
    std::fprintf(stderr, "basesim-last-frame: %s\n", error.c_str());
    return 1;
  }
  std::printf("pictures=%d width=%d height=%d\n", picture.decoded, picture.width, picture.height);
  return 0;
}
