// CDeviceManage: the notifications the dispatch thread hands over, one at a
// time: link status, the base unit's requests and events, control packets,
// the dongle's own requests (its button among them) and the camera and
// microphone packets.
#include <cstring>

#include "core/le_bytes.h"
#include "core/log.h"
#include "core/system.h"
#include "core/text.h"
#include "link/device_manager/device_manage.h"
#include "link/dongle/hid_wire.h"
#include "link/relay/mic_relay.h"
#include "link/shared/tcp_io.h"
#include "link/shared/udp_packet.h"

namespace quorvex {
namespace {

// The dongle's long press (event 12, byte 9); a short press carries 2.
constexpr std::uint8_t kButtonLongPress = 16;
// A base-unit stream request's mode that leaves the user's choice in force.
constexpr std::uint8_t kStreamModeUser = 3;
// Transmitter request 1's value that turns the cursor off.
constexpr int kCursorLockOff = 1;
constexpr int kCursorModeOff = 0;
constexpr int kCursorModeDrawn = 2;

// The name field of a camera or microphone request: record bytes 10..39, up
// to the first zero.
std::string EntryName(const std::uint8_t* record) {
  const char* name = reinterpret_cast<const char*>(record + 10);
  std::size_t n = 0;
  while (n < kMediaNameBytes && name[n] != '\0') ++n;
  return std::string(name, n);
}

}  // namespace

int CDeviceManage::NotifyEvent(std::uint32_t type, const std::uint8_t* data, std::size_t size, void* user) {
  auto* self = static_cast<CDeviceManage*>(user);
  if (self == nullptr || self->Exiting()) return 0;
  // Called directly, a record has no known sender: touch is not taken from it.
  return self->OnNotify(type, data, size, DatagramSource{});
}

int CDeviceManage::NotifyEventFrom(std::uint32_t type, const std::uint8_t* data, std::size_t size,
                                   const DatagramSource& source, void* user) {
  auto* self = static_cast<CDeviceManage*>(user);
  if (self == nullptr || self->Exiting()) return 0;
  return self->OnNotify(type, data, size, source);
}

int CDeviceManage::OnNotify(std::uint32_t type, const std::uint8_t* data, std::size_t size,
                            const DatagramSource& source) {
  // Received packets: each reader checks the length it needs.
  switch (type) {
    case NOTIFY_CONTROL_PACKET:
      return data ? OnControlPacket(data, size, source) : 0;
    case NOTIFY_MEDIA_FROM_TCR:
    case NOTIFY_MEDIA_FROM_TCR_2:
      if (data) OnMediaPacket(data, size);
      return 0;
    case NOTIFY_MIC_DATA:
      if (data && m_deps.mic) m_deps.mic->PushMicData(data, size);
      return 0;
    default:
      break;
  }
  // The rest carry a 40-byte record: a shorter one counts as missing.
  if (data == nullptr || size < kNotifyRecordData) {
    if (data != nullptr)
      LogPrint(LOG_DEVICE_STATUS, "notification type %d of %d bytes dropped", static_cast<int>(type),
               static_cast<int>(size));
    return type <= NOTIFY_TCD_REQUEST ? -1 : 0;
  }
  IDeviceHost* host = Host();
  switch (type) {
    case NOTIFY_DEVICE_STATUS:
      LogPrint(LOG_DEVICE_STATUS, "Device Manage Notify Event() nofity  type = %d,device status form = %d,to = %d",
               static_cast<int>(type), m_nDeviceStatus.load(), static_cast<int>(static_cast<std::int8_t>(data[3])));
      OnDeviceStatusChange(static_cast<std::int8_t>(data[3]));
      return 0;
    case NOTIFY_RECEIVER_REQUEST:
      LogPrint(LOG_DEVICE_STATUS, "Device Manage Notify Event   type = %d,code = %d", static_cast<int>(type), data[3]);
      OnReceiverRequest(data);
      return 0;
    case NOTIFY_RECEIVER_EVENT:
      LogPrint(LOG_DEVICE_STATUS, "Device Manage Notify Event nofity  type = %d,code = %d,StartShare = %d,val[1] = %d",
               static_cast<int>(type), data[3], Sharing() ? 1 : 0, data[9]);
      OnReceiverEvent(data);
      return 0;
    case NOTIFY_DONGLE_MODE:
      if (SwitchToDongleMode() == 0) {
        m_bDongleMode.store(1);
        if (host) host->SetDongleKind(data[3]);
      }
      return 0;
    case NOTIFY_LINK_TIMEOUT:
      if (host) host->DisconnectAndForgetPwd();
      return 0;
    case NOTIFY_DONGLE_ACTIVITY:
      if (host) host->SetDongleActivity(data[3]);
      return 0;
    case NOTIFY_TCD_REQUEST:
      OnTcdRequest(data);
      return 0;
    default:
      return 0;
  }
}

// ---- base-unit requests ---------------------------------------------------

void CDeviceManage::OnReceiverRequest(const std::uint8_t* data) {
  IDeviceHost* host = Host();
  const std::uint8_t value = data[8];
  switch (data[3]) {
    case REQ_TCR2PC_SET_HDMI_INPUT: {
      CmdBytes record;
      std::memcpy(record.data(), data, record.size());
      if (host) host->OnRemoteControlCmd(1, record);
      // The first model cannot show the PC beside its HDMI input over the dongle.
      if (host && m_bDongleMode.load() && !m_bModel2Receiver.load() && value != 0) host->SharingScreenStop();
      break;
    }
    case REQ_TCR2PC_SET_PEER_SCOPE_LOCK:
    case REQ_TCR2PC_PAGE_KEY: {
      CmdBytes record;
      std::memcpy(record.data(), data, record.size());
      if (host) host->OnRemoteControlCmd(1, record);
      break;
    }
    case REQ_TCR2PC_STOP_SHARE:
      if (host) host->SharingScreenStop();
      break;
    case REQ_TCR2PC_SET_STREAM: {
      m_deps.crypto->SetNewKeyFlag(CRYPTO_SLOT_VIDEO, true);
      m_deps.crypto->SetNewKeyFlag(CRYPTO_SLOT_AUDIO, true);
      // Zero or negative: the base unit sets no limit.
      const int width = static_cast<std::int16_t>(GetLe16(data + 10));
      const int height = static_cast<std::int16_t>(GetLe16(data + 12));
      m_nRecvMaxWidth.store(width > 0 ? width : 0);
      m_nRecvMaxHeight.store(height > 0 ? height : 0);
      PublishShareLink();
      const int rate = static_cast<std::int8_t>(value);
      m_nRecvFrameRate.store(rate);
      m_deps.config->SetValue(rate == 0 ? 25 : rate, STREAM_CFG_FRAME_RATE);
      if (host) host->RequestKeyFrame();
      m_deps.config->SetValue(data[9] == kStreamModeUser ? m_nUserStreamMode.load() : data[9],
                              STREAM_CFG_ENCODER_MODE);
      Post(EVT_RATE_MODE_LOCK, data[9]);
      break;
    }
    case REQ_TCR2PC_FLAG_5:
      m_bCursorShapeDirty.store(1);
      break;
    case REQ_TCR2PC_PREVIEW_OFF:
    case REQ_TCR2PC_PREVIEW_ON:
      OnPreviewRequest(data[3], data + 8, data[12]);
      break;
    case REQ_TCR2PC_DISCONNECT:
      if (host) host->DisconnectAndForgetPwd();
      break;
    case REQ_TCR2PC_SPLIT_SCREEN:
      m_bSplitScreen.store(value);
      Post(EVT_SPLIT_SCREEN_STATE, value);
      break;
    case REQ_TCR2PC_MODERATOR_LOCK:
      m_bModeratorLock.store(value);
      Post(EVT_MODERATOR_LOCK, value);
      break;
    case REQ_TCR2PC_SHARE_BUTTON:
      Post(EVT_SHARE_BUTTON_VISIBLE, value);
      break;
    case REQ_TCR2PC_SPEAKER_VOLUME:
      if (m_deps.mic) {
        m_deps.mic->m_fSpeakerVolume.store(static_cast<float>(value));
        m_deps.mic->m_bVolumeChanged.store(1);
      }
      LogPrint(LOG_VOLUME, "sp add volume = %f,add", static_cast<double>(value));
      break;
    case REQ_TCR2PC_MIC_VALUE:
      if (m_deps.mic) m_deps.mic->m_nMicValue.store(value);
      break;
    case REQ_TCR2PC_VIDEO_SOURCE:
      if (host) host->SetVideoSource(value);
      Post(EVT_VIDEO_SOURCE, 0);
      break;
    case REQ_TCR2PC_CONNECTION_TYPE:
      if (host) host->SelectConnectionType(value);
      break;
    case REQ_TCR2PC_SET_OVERLAYS:
      OnCameraListRequest(data);
      break;
    case REQ_TCR2PC_UPDATE_OVERLAY:
      OnMicListRequest(data);
      break;
    case REQ_TCR2PC_TOOLBAR_VALUE_A:
      if (host) host->SetSelectedCameraId(kCameraIdBase + value);
      break;
    case REQ_TCR2PC_TOOLBAR_VALUE_B:
      if (host) host->SetSelectedMicId(value);
      break;
    case REQ_TCR2PC_USB_HUB:
      if (host) host->SetUsbHubValue(value);
      Post(EVT_USB_HUB_SWITCH, 0);
      break;
    default:
      break;
  }
}

void CDeviceManage::OnPreviewRequest(int code, const std::uint8_t* widthBigEndian, std::uint8_t encrypted) {
  const std::uint32_t width = GetBe32(widthBigEndian);
  const bool on = code == REQ_TCR2PC_PREVIEW_ON;
  // The preview refuses widths that do not fit; the raw request is kept.
  m_nPreviewWidth.store(static_cast<int>(width));
  m_bPreviewMode.store(on ? 1 : 0);
  if (m_deps.sendPreviewScreen) m_deps.sendPreviewScreen(width, encrypted != 0, on);
}

void CDeviceManage::OnCameraListRequest(const std::uint8_t* data) {
  std::lock_guard<std::mutex> lock(m_csMediaLists);
  // The unit announces its cameras one request each and starts again after two.
  if (m_nCameraCount >= 2) {
    m_vecCameraList.clear();
    m_nCameraCount = 0;
  }
  if (data[8] != 0) {
    m_vecCameraList.push_back(MediaDeviceEntry{kCameraIdBase + data[9], EntryName(data)});
    ++m_nCameraCount;
  }
}

void CDeviceManage::OnMicListRequest(const std::uint8_t* data) {
  std::lock_guard<std::mutex> lock(m_csMediaLists);
  const int id = data[9];
  if (data[8] != 0) {
    // One entry per id: a unit announcing a microphone again renames it
    // rather than growing the menu; beyond the bound new ones are dropped.
    for (MediaDeviceEntry& entry : m_vecMicList) {
      if (entry.id == id) {
        entry.name = EntryName(data);
        return;
      }
    }
    if (m_vecMicList.size() >= kMaxMicEntries) {
      LogPrint(LOG_GENERAL, "microphone list full, id %d dropped", id);
      return;
    }
    m_vecMicList.push_back(MediaDeviceEntry{id, EntryName(data)});
    return;
  }
  // The last entry takes a removed entry's place, as the unit expects the menu order.
  for (std::size_t i = 0; i < m_vecMicList.size();) {
    if (m_vecMicList[i].id != id) {
      ++i;
      continue;
    }
    m_vecMicList[i] = m_vecMicList.back();
    m_vecMicList.pop_back();
  }
}

std::vector<MediaDeviceEntry> CDeviceManage::CameraList() const {
  std::lock_guard<std::mutex> lock(m_csMediaLists);
  return m_vecCameraList;
}

std::vector<MediaDeviceEntry> CDeviceManage::MicList() const {
  std::lock_guard<std::mutex> lock(m_csMediaLists);
  return m_vecMicList;
}

int CDeviceManage::CameraCount() const {
  std::lock_guard<std::mutex> lock(m_csMediaLists);
  return m_nCameraCount;
}

// ---- base-unit events (and the dongle's button) ---------------------------

void CDeviceManage::OnReceiverEvent(const std::uint8_t* data) {
  IDeviceHost* host = Host();
  switch (data[3]) {
    case QRY_TCR2PC_SHARE_EVENT:
      if (data[9] == kButtonLongPress) {
        m_bForceShare.store(1);
        // A long press while sharing asks for the screen again, split.
        if (Sharing()) {
          RequestShareStart();
          return;
        }
        m_bSplitScreen.store(1);
        Post(EVT_SPLIT_SCREEN_STATE, 1);
      }
      if (!host) return;
      if (Sharing()) {
        host->SharingScreenStop();
      } else {
        StartShareFromButton();
      }
      break;
    case QRY_TCR2PC_AUDIO_OUTPUT:
      m_bAudioOutputEnable.store(data[8]);
      LogPrint(LOG_CONFIG, "pDeviceManage->m_bAudioOutputEnable = %d", data[8]);
      break;
    case QRY_TCR2PC_CAMERA_RESOLUTION:
      if (m_deps.camera) m_deps.camera->ReviceCameraResolution(data + 8, kNotifyRecordData - 8);
      break;
    case QRY_TCR2PC_PLUGIN_STATE: {
      const int camera = data[8] & 1;
      const int mic = (data[8] >> 1) & 1;
      if (m_deps.camera) m_deps.camera->m_bPlugInCamera.store(camera);
      if (m_deps.mic) m_deps.mic->m_bMicPlugIn.store(mic);
      LogPrint(LOG_CAMERA_MIC, "PlugIn Camera = %d,PlugIn Mic = %d", camera, mic);
      break;
    }
    case QRY_TCR2PC_MIC_PARAMS:
      static_assert(8 + CMicRelay::kMicParamsSize <= kNotifyRecordData, "the parameters lie inside the record");
      if (m_deps.mic) m_deps.mic->SetMicParams(data + 8);
      break;
    default:
      break;
  }
}

void CDeviceManage::StartShareFromButton() {
  // As if the user had moved the mouse: the cursor packets start from here
  // and hold back for a moment.
  std::int32_t x = 0, y = 0;
  if (m_deps.nudgeCursor && m_deps.nudgeCursor(&x, &y)) {
    m_ptLastCursorX.store(x);
    m_ptLastCursorY.store(y);
  }
  m_dwLastTouchTick.store(TickCountMs());
  if (IDeviceHost* host = Host()) host->SharingScreenStart();
}

// ---- the transmitter's requests -------------------------------------------

void CDeviceManage::OnTcdRequest(const std::uint8_t* data) {
  switch (data[3]) {
    case 0:
      Post(EVT_MAX_TRANSMITTERS, 0);
      break;
    case 1:
      OnCursorLock(static_cast<std::int8_t>(data[6]));
      break;
    case 2:
      Post(EVT_AUTO_CONNECT, 0);
      break;
    case 3:
      m_deps.crypto->SetNewKeyFlag(CRYPTO_SLOT_VIDEO, true);
      m_deps.crypto->SetNewKeyFlag(CRYPTO_SLOT_AUDIO, true);
      if (IDeviceHost* host = Host()) host->RequestKeyFrame();
      break;
    default:
      break;
  }
}

void CDeviceManage::OnCursorLock(int value) {
  m_nCursorLock.store(value);
  IDeviceHost* host = Host();
  if (!host) return;
  const bool option = host->CursorOptionOn();
  // Over the dongle the user's cursor choice stands until a share runs.
  if (m_bDongleMode.load() && option && !Sharing()) return;
  if (value == kCursorLockOff) {
    if (m_nCursorMode.load() != kCursorModeOff) host->SetCursorStatus(kCursorModeOff, false);
    host->UpdateCursorModeCheck(0);
    return;
  }
  const int mode = option ? kCursorModeDrawn : kCursorModeOff;
  if (m_nCursorMode.load() != mode) host->SetCursorStatus(mode, false);
  host->UpdateCursorModeCheck(1);
}

// ---- control packets -------------------------------------------------------

int CDeviceManage::OnControlPacket(const std::uint8_t* data, std::size_t size, const DatagramSource& source) {
  if (size < kUdpHeadSize) return 0;
  switch (UdpMessageTypeOf(data)) {
    case UDP_MSG_TOUCH:
      // The whole datagram: the touch reader checks its own length and the sender.
      if (m_deps.injectTouch) m_deps.injectTouch(source, data, size);
      return 0;
    case UDP_MSG_COMMAND:
      return OnControlCommand(data, size);
    default:
      return 0;
  }
}

int CDeviceManage::OnControlCommand(const std::uint8_t* data, std::size_t size) {
  if (size < kUdpHeadSize + kControlCommandSize) {
    LogPrint(LOG_DEVICE_STATUS, "control command of %d bytes dropped", static_cast<int>(size));
    return 0;
  }
  std::uint8_t command[kControlCommandSize];
  std::memcpy(command, data + kUdpHeadSize, sizeof command);
  ScrambleWithMakerKey(command, sizeof command);
  const std::uint8_t code = command[3];
  if (code == REQ_TCR2PC_PREVIEW_OFF || code == REQ_TCR2PC_PREVIEW_ON) OnPreviewRequest(code, command + 8, command[12]);
  // Every other code is acknowledged without further action.
  const int segment = m_deps.cmd->m_lLocalIPLastSegment.load();
  if (segment == 0) return -1;
  ControlAckFields fields;
  fields.launcherState = static_cast<std::uint8_t>(m_nLauncherState.load());
  fields.clientKind = static_cast<std::uint32_t>(ClientKind());
  fields.pcAddress = SenderValue(GetLe32(data + 20));
  fields.localSegment = static_cast<std::uint8_t>(segment);
  fields.tick = m_deps.tickCount ? m_deps.tickCount() : TickCountMs();
  const auto ack = BuildControlAck(data, command, fields);
  const int result = m_deps.cmd->SendDataPacket(ack.data(), ack.size(), HID_DATA_TYPE_PACKET);
  if (result != 0) LogPrint(LOG_DEVICE_STATUS, "control command %d not acknowledged: %d", code, result);
  return 0;
}

// ---- camera and microphone packets ------------------------------------------

void CDeviceManage::OnMediaPacket(const std::uint8_t* data, std::size_t size) {
  if (size < kUdpHeadSize) return;
  switch (UdpMessageTypeOf(data)) {
    case UDP_MSG_CAMERA:
      if (m_deps.camera) m_deps.camera->InsertFrame(data, size);
      break;
    case UDP_MSG_CAMERA_ENCRYPTED:
      if (m_deps.camera) m_deps.camera->InsertEncryptedFrame(data, size);
      break;
    case UDP_MSG_MIC:
      if (m_deps.mic) m_deps.mic->PushMicData(data, size);
      break;
    case UDP_MSG_MIC_ENCRYPTED:
      if (m_deps.mic) m_deps.mic->PushEncryptedMicData(data, size);
      break;
    default:
      break;
  }
}

}  // namespace quorvex
