// The share's real collaborators: the four media workers with their frame
// queues, and the device manager as the share pipeline sees it.
#pragma once

#include <functional>
#include <memory>

#include "app/logic/share_pipeline.h"
#include "media/audio_system.h"

namespace quorvex {
class CDeviceManage;
}

namespace quorvex::app {

// The recorder, MP3 encoder, screen capturer and H.264 encoder of the media
// library, on the process-wide crypto store, link state and stream settings.
// audioSystem makes each share's sound system (default: the platform's).
std::unique_ptr<IShareWorkerFactory> CreateMediaShareWorkers(
    std::function<std::unique_ptr<IAudioSystem>()> audioSystem = nullptr);

// Lends the output queues to the device manager and forwards the share's
// calls to it.
std::unique_ptr<IShareDevice> CreateDeviceManagerShareLink(CDeviceManage& deviceManager);

}  // namespace quorvex::app
