/*
 * Adapts the device manager to the preview's host interface, and wraps a CPreviewShot and a
 * CRemoteInput as the function hooks the device manager calls. The host reads the manager's
 * status, launcher state and client kind, and stores the preview-encryption flag back into the
 * manager. It sends each packet through the manager's command object as preview data.
 */
#include "link/preview/preview_host.h"

#include <memory>

#include "core/log.h"
#include "link/dongle/hid_wire.h"

namespace quorvex {

int DeviceManagePreviewHost::DeviceStatus() const { return m_manager.m_nDeviceStatus.load(); }

void DeviceManagePreviewHost::SetPreviewEncrypted(bool encrypted) {
  m_manager.m_bPreviewEncrypted.store(encrypted ? 1 : 0);
}

PreviewHeadValues DeviceManagePreviewHost::HeadValues() const {
  PreviewHeadValues values;
  values.launcherState = static_cast<std::uint8_t>(m_manager.m_nLauncherState.load());
  values.clientKind = static_cast<std::uint32_t>(m_manager.ClientKind());
  values.senderValue = m_manager.SenderValue(6);
  return values;
}

int DeviceManagePreviewHost::SendPreviewPacket(const std::uint8_t* data, std::size_t length) {
  return m_manager.m_deps.cmd->SendDataPacket(data, length, HID_DATA_TYPE_PREVIEW);
}

std::function<void(std::uint32_t, bool, bool)> PreviewScreenHook(CPreviewShot& shot) {
  // The lambda holds a reference to `shot`, so the shot must outlive every copy of this hook.
  return [&shot](std::uint32_t width, bool encrypted, bool previewOn) {
    PreviewRequest request;
    // As the device manager keeps it: a width beyond 2^31 reads as negative
    // and is refused like zero.
    request.width = static_cast<std::int32_t>(width);
    request.mode = previewOn ? 1 : 0;
    request.encrypted = encrypted;
    const PreviewResult result = shot.OnPreviewRequest(request);
    // Any result but kSent is only logged; nothing is sent back to the base unit.
    if (result != PreviewResult::kSent)
      LogPrint(LOG_GENERAL, "preview of width %d not sent: %d", static_cast<int>(request.width),
               static_cast<int>(result));
  };
}

std::function<void(const DatagramSource&, const std::uint8_t*, std::size_t)> TouchHook(CRemoteInput& input) {
  return [&input](const DatagramSource& source, const std::uint8_t* datagram, std::size_t size) {
    input.OnTouchDatagram(source, datagram, size);
  };
}

CPreviewShot& ProcessPreviewShot() {
  // These statics are built once, on the first call, in this order, so the host and grabber exist
  // before the shot that refers to them; at exit they are destroyed in reverse order.
  static DeviceManagePreviewHost host(CDeviceManage::Instance());
  static const std::unique_ptr<IScreenGrabber> grabber = MakePlatformScreenGrabber();
  static CPreviewShot shot(host, *grabber, CCryptoStore::Instance());
  return shot;
}

}  // namespace quorvex
