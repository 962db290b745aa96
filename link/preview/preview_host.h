// The device manager's side of the preview picture and remote input: the
// preview's view of its state, and the dispatch hooks that hand preview
// requests to a CPreviewShot and touch datagrams to a CRemoteInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "link/device_manager/device_manage.h"
#include "link/preview/preview_shot.h"
#include "link/preview/remote_input.h"

namespace quorvex {

class DeviceManagePreviewHost : public IPreviewHost {
 public:
  explicit DeviceManagePreviewHost(CDeviceManage& manager) : m_manager(manager) {}

  int DeviceStatus() const override;
  void SetPreviewEncrypted(bool encrypted) override;
  PreviewHeadValues HeadValues() const override;
  int SendPreviewPacket(const std::uint8_t* data, std::size_t length) override;

 private:
  CDeviceManage& m_manager;
};

// CDeviceManage::Deps::sendPreviewScreen for this preview.
std::function<void(std::uint32_t width, bool encrypted, bool previewOn)> PreviewScreenHook(CPreviewShot& shot);
// CDeviceManage::Deps::injectTouch for this remote input.
std::function<void(const DatagramSource& source, const std::uint8_t* datagram, std::size_t size)> TouchHook(
    CRemoteInput& input);

// The process-wide preview: the process-wide device manager, the platform's
// grabber and the process-wide crypto store.
CPreviewShot& ProcessPreviewShot();

}  // namespace quorvex
