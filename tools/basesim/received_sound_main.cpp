// basesim-sound: decodes a received MP3 stream and prints its figures, the
// frequency of the tone it holds among them. With --tone HZ it also says
// whether that tone is in the stream, and exits with 3 when it is not.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/basesim/received_sound.h"

int main(int argc, char** argv) {
  const bool withTone = argc == 4 && std::strcmp(argv[2], "--tone") == 0;
  if (argc != 2 && !withTone) {
    std::fprintf(stderr, "usage: basesim-sound AUDIO.mp3 [--tone HZ]\n");
    return 2;
  }
  quorvex::basesim::SoundFigures figures;
  std::string error;
  if (!quorvex::basesim::MeasureMp3(argv[1], &figures, &error)) {
    std::fprintf(stderr, "basesim-sound: %s\n", error.c_str());
    return 1;
  }
  std::printf("mp3-frames=%d rate=%d channels=%d seconds=%.3f peak=%.3f rms=%.3f tone-hz=%.1f tone-seconds=%.3f gaps-ms=%.0f",
              figures.mp3Frames, figures.sampleRate, figures.channels, figures.seconds, figures.peak, figures.rms,
              figures.toneHz, figures.toneSeconds, figures.gapSeconds * 1000.0);
  if (!withTone) {
    std::printf("\n");
    return 0;
  }
  const bool held = quorvex::basesim::HoldsTone(figures, std::atof(argv[3]));
  std::printf(" tone=%s\n", held ? "held" : "missing");
  return held ? 0 : 3;
}
