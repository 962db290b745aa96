#include "media/audio_system.h"

namespace quorvex {

// No system sound to record outside Windows.
std::unique_ptr<IAudioSystem> CreatePlatformAudioSystem() { return nullptr; }

}  // namespace quorvex
