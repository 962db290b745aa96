// The share's real collaborators: the four media workers with their frame
// queues, and the device manager as the share pipeline sees it.
#pragma once

#include <memory>

#include "app/logic/share_pipeline.h"

namespace quorvex {
class CDeviceManage;
}

namespace quorvex::app {

// The recorder, MP3 encoder, screen capturer and H.264 encoder of the media
// library, on the process-wide crypto store, link state and stream settings.
std::unique_ptr<IShareWorkerFactory> CreateMediaShareWorkers();

// Lends the output queues to the device manager and forwards the share's
// calls to it.
std::unique_ptr<IShareDevice> CreateDeviceManagerShareLink(CDeviceManage& deviceManager);

}  // namespace quorvex::app
