// CDeviceManage: the share thread, the share pass with its requests, and the
// sending of media and cursor packets.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/system.h"
#include "core/text.h"
#include "link/device_manager/device_manage.h"
#include "link/device_manager/password_check_lock.h"
#include "link/shared/tcp_io.h"
#include "media/screen_source.h"

namespace quorvex {
namespace {

// Consecutive video send failures tolerated; a rebuild is considered only from the sixth failure
// in a row (count above 5), and also needs the reconnect spacing.
constexpr int kMaxVideoFailures = 5;
// Least gap between cursor packets from Stream unless the shape is flagged dirty; with the last
// one at 990 ms, nothing goes at 1000 but one may go at 1005.
constexpr std::uint32_t kCursorSpacingMs = 15;
// Cursor packets from Stream are held back this long after the last touch tick.
constexpr std::uint32_t kCursorAfterTouchMs = 1000;

}  // namespace

// Clears the stop request and the receiver's maximum size, publishes the link, and sets the verify
// flag so the next pass checks the password before asking for the screen; audio output starts
// enabled, and share state 1 is reported last.
void CDeviceManage::StartShare() {
  m_bShareStopAsked.store(false);
  m_nRecvMaxWidth.store(0);
  m_nRecvMaxHeight.store(0);
  PublishShareLink();
  m_bVerifyPassword.store(1);
  m_bAudioOutputEnable.store(1);
  ApiSetShareState(*m_deps.cmd, 1);
}

// Raising the stop request also ends any wait under the share thread's ScopedWaitAbandon; clearing
// the verify flag means a later pass checks again only if StartShare sets it.
void CDeviceManage::StopShare() {
  m_bShareStopAsked.store(true);
  m_bVerifyPassword.store(0);
  ApiSetShareState(*m_deps.cmd, 0);
}

// Runs until m_bStopShareThread; whenever Sharing() holds it runs a pass, marked not idle, and
// otherwise polls every 10 ms marked idle.
void CDeviceManage::ShareThread() {
  SetThreadName("DeviceShare");
  // Every wait of a pass, whatever it calls, ends with a share stop.
  const ScopedWaitAbandon letGo(&m_bShareStopAsked);
  while (!m_bStopShareThread.load()) {
    if (Sharing()) {
      SetShareIdle(false);
      SharePass();
    }
    SetShareIdle(true);
    SleepMs(10);
  }
}

// One share from start to stop. Each round waits for a connection and a local address, verifies
// the password when due, posts the result, pushes display size, basic info and cursor mode, asks
// for the screen, then streams while the device is STREAMING. Posted stops leave the loop idling
// until Sharing() turns false; leaving sends a stop for this PC's address.
void CDeviceManage::SharePass() {
  // Stream resets this to the current tick on each of its rounds, so the limits below count from
  // when streaming last ran.
  std::uint32_t start = TickCountMs();
  bool recheck = false;
  // The stop is asked for once; the main window then ends the share.
  bool stopPosted = false;
  while (Sharing() && !m_bStopShareThread.load()) {
    LogPrint(LOG_GENERAL, "Device Manage Send Data start share send!m_bStartShare = %d", 1);
    if (stopPosted) {
      SleepMs(10);
      continue;
    }
    // Unsigned subtraction stays right across a tick wrap.
    const std::uint32_t elapsed = TickCountMs() - start;
    // Past passwordRecheckMs the password is checked again even with the verify flag clear;
    // recheck is cleared only once the result is posted.
    if (elapsed > static_cast<std::uint32_t>(m_options.passwordRecheckMs)) recheck = true;
    if (elapsed > static_cast<std::uint32_t>(m_options.shareLimitMs)) {
      LogPrint(LOG_GENERAL, "Device Manage Send Data time out 2 min exit share");
      Post(EVT_STOP_SHARE, 0);
      stopPosted = true;
      SleepMs(1);
      continue;
    }
    const bool dongle = m_bDongleMode.load() != 0;
    // No request goes out until the device is at least CONNECTED and the last segment of the local
    // address is known (nonzero).
    if (m_nDeviceStatus.load() < DEVICE_STATUS_CONNECTED || m_deps.cmd->m_lLocalIPLastSegment.load() == 0) {
      SleepMs(10);
      continue;
    }
    // Dongle mode skips verification; a target needing no password passes straight on and clears
    // the flag.
    if ((recheck || m_bVerifyPassword.load()) && !dongle) {
      if (ConnectTarget().bPasswordRequired) {
        // TCP check for a TCP-password or model-2 receiver, the UDP check otherwise; 0 means
        // accepted.
        const int result =
            m_bTcpPassword.load() || m_bModel2Receiver.load() ? TcpPasswordVerify() : PasswordVerify();
        if (result != 0) {
          // Only -1, a refused password, is reported to the window; other results such as 2
          // (unreachable) retry quietly every 20 ms.
          if (Sharing() && result == -1) Post(EVT_PASSWORD_RESULT, 0);
          SleepMs(20);
          continue;
        }
      }
      m_bVerifyPassword.store(0);
    }
    // Posted on each round that gets here, including dongle mode and targets without a password.
    Post(EVT_PASSWORD_RESULT, 1);
    recheck = false;

    SetDisplaySize(m_bKeepAspect.load(), true, m_nDstWidth.load(), m_nDstHeight.load());
    SetBasicInfo(true, false);
    IDeviceHost* host = Host();
    // Mode 2 when the host's cursor option is on, else 0; cursor packets go only in modes 1 and 2,
    // so mode 0 sends none.
    const int mode = host && host->CursorOptionOn() ? 2 : 0;
    m_nCursorMode.store(mode);
    if (host) host->SetCursorStatus(mode, true);
    CheckDeviceIsSupportEncrypt(1);
    // A stop that came during the steps above: the unit is not asked to show
    // this PC, and the stop waiting for this thread waits no longer.
    if (!Sharing()) break;

    // -1 retries after 20 ms; kShareReceiverFull stops the share; any other value, such as 0 or
    // kShareAlreadyOnScreen, goes on to streaming.
    const int result = RequestShareStart();
    if (result == -1) {
      LogPrint(LOG_GENERAL, "request share failed");
      SleepMs(20);
      continue;
    }
    if (result == kShareReceiverFull) {
      LogPrint(LOG_GENERAL, "full exit share");
      Post(EVT_RECEIVER_NOTICE, kShareReceiverFull);
      Post(EVT_STOP_SHARE, 0);
      stopPosted = true;
      SleepMs(10);
      continue;
    }
    Post(EVT_RECEIVER_NOTICE, 0);
    const int rate = m_nRecvFrameRate.load();
    // The frame rate from the share reply; 0 (timeout) falls back to 25.
    m_deps.config->SetValue(rate == 0 ? 25 : rate, STREAM_CFG_FRAME_RATE);
    if (Sharing() && host) host->RequestKeyFrame();
    // Makes the next cursor packet carry the image where one is given.
    m_bCursorShapeDirty.store(1);
    m_nVideoFrameCount.store(0);
    // One 100 ms grace for STREAMING; if it is still not reached the round ends and the screen is
    // asked for again.
    if (m_nDeviceStatus.load() < DEVICE_STATUS_STREAMING) SleepMs(100);
    if (m_nDeviceStatus.load() == DEVICE_STATUS_STREAMING) Stream(&start);
    SleepMs(10);
  }
  // Runs however the pass ends, asking the unit to stop showing this PC's address.
  RequestStop(m_deps.cmd->GetLocalIpString());
}

// Sends at most one queued audio frame; true only when it was sent and released, so callers loop
// until the queue is empty or a send fails, and a failed frame is put back for a later try.
bool CDeviceManage::DrainAudioOnce() {
  IFrameQueue<CFrameData>* audio = m_pAudioQueue.load();
  if (audio == nullptr || !audio->HasFrame()) return false;
  CFrameData* frame = nullptr;
  if (!audio->GetReadFrame(&frame) || frame == nullptr) return false;
  if (SendMediaPacket(frame, MEDIA_SEND_AUDIO) != 0) {
    audio->CancelReadFrame();
    return false;
  }
  audio->ReleaseReadFrame();
  return true;
}

// Each round refreshes the pass clock, may send a cursor packet, drains all queued audio, sends at
// most one video frame and sleeps 1 ms; it returns when sharing or the thread stops, the status
// leaves STREAMING, or a link rebuild is done.
void CDeviceManage::Stream(std::uint32_t* passStart) {
  IDeviceHost* host = Host();
  while (Sharing() && !m_bStopShareThread.load() && m_nDeviceStatus.load() == DEVICE_STATUS_STREAMING) {
    // The touch's tick before the clock: one that the dispatch thread stores
    // after the clock's reading would be newer than it. (TicksSince would
    // take it as none, but also a touch more than 24 days ago.)
    const std::uint32_t touched = m_dwLastTouchTick.load();
    const std::uint32_t now = TickCountMs();
    *passStart = now;
    const int mode = m_nCursorMode.load();
    // Touch at 5000 and now 5800: 800 is not over 1000, no packet. Now 6100 with the last cursor
    // at 6080: 20 ≥ 15, so in mode 1 or 2 a packet goes.
    if (now - touched > kCursorAfterTouchMs &&
        (now - m_dwLastCursorTick >= kCursorSpacingMs || m_bCursorShapeDirty.load()) && (mode == 1 || mode == 2)) {
      m_dwLastCursorTick = now;
      SendCursorInfo();
      m_bCursorShapeDirty.store(0);
    }
    while (DrainAudioOnce()) {
    }
    IFrameQueue<CFrameData>* video = m_pVideoQueue.load();
    CFrameData* frame = nullptr;
    if (video && video->HasFrame() && video->GetReadFrame(&frame) && frame) {
      frame->m_nSendTime = LocalTimeOfDayMs();
      if (SendMediaPacket(frame, MEDIA_SEND_VIDEO) == 0) {
        // A success ends the run of failures.
        m_nVideoFailures = 0;
        m_nVideoFrameCount.fetch_add(1);
        video->ReleaseReadFrame();
      } else {
        if (Sharing() && host) host->RequestKeyFrame();
        video->CancelReadFrame();
        const std::uint32_t failedAt = TickCountMs();
        // The reconnect clock starts at a run's first failure only until one reconnect has
        // happened; after that it keeps the last reconnect's tick.
        if (m_nVideoFailures == 0 && !m_bReconnectedOnce) m_dwLastReconnectTick = failedAt;
        ++m_nVideoFailures;
        // With a spacing of 3000 and the clock at 10000, a sixth failure at 12500 is too soon and
        // the count keeps growing; a failure at 13100 rebuilds.
        if (m_nVideoFailures > kMaxVideoFailures && m_nDeviceStatus.load() >= DEVICE_STATUS_STREAMING &&
            failedAt - m_dwLastReconnectTick > static_cast<std::uint32_t>(m_options.reconnectSpacingMs)) {
          m_dwLastReconnectTick = failedAt;
          m_bReconnectedOnce = true;
          m_nVideoFailures = 0;
          // Only the network link is rebuilt from here; the dongle's link is
          // the dongle thread's.
          if (!m_bDongleMode.load()) {
            LogPrint(LOG_GENERAL, "video send keeps failing, rebuilding the link");
            if (m_deps.rebuildNetLink) m_deps.rebuildNetLink();
            // CONNECTING ends streaming; SharePass then waits for CONNECTED again.
            m_nDeviceStatus.store(DEVICE_STATUS_CONNECTING);
          }
          SleepMs(m_options.reconnectPauseMs);
          // After the pause one queued video frame, if any, is released unsent.
          if (video->HasFrame() && video->GetReadFrame(&frame) && frame) video->ReleaseReadFrame();
          return;
        }
      }
    }
    SleepMs(1);
  }
}

// Writes the 52-byte head into the headroom just before the payload, so head and payload leave as
// one contiguous buffer. Returns -1 for a bad frame, 0 for a dropped mismatched frame, otherwise
// the send result.
int CDeviceManage::SendMediaPacket(CFrameData* frame, int type) {
  if (frame == nullptr || frame->m_pData == nullptr || frame->m_nDataLen < 0) return -1;
  const bool encrypted = m_deps.crypto->IsEncryptionOn();
  // A frame that does not match the negotiated encryption is dropped as sent.
  if (encrypted == (frame->m_byFrameType == FRAME_TYPE_PLAIN)) return 0;
  // The head needs at least 52 bytes of headroom before m_pData.
  if (frame->m_nHeadRoom < static_cast<int>(kMediaHeadSize)) return -1;
  IDeviceHost* host = Host();
  if (host) host->SetLastSentTimeStamp(frame->m_nTimeStamp);

  const bool video = type == MEDIA_SEND_VIDEO;
  MediaPacketHead head;
  head.payloadLength = static_cast<std::uint32_t>(frame->m_nDataLen);
  head.timeStamp = frame->m_nTimeStamp;
  head.frameType = frame->m_byFrameType;
  head.senderAddress = SenderValue(0);
  if (video) {
    head.captureStartMs = frame->m_nCaptureStartTime;
    head.captureEndMs = frame->m_nCaptureEndTime;
    head.encodeEndMs = frame->m_nEncodeEndTime;
    // All four send-time fields carry the time Stream stamped just before the call.
    head.sendMs = head.sendMs2 = head.sendMs3 = head.sendMs4 = frame->m_nSendTime;
    // The time the previous video packet was stamped as sent.
    head.previousSendMs = head.previousSendMs2 = m_nLastVideoSendMs.load();
    head.nalType = frame->m_byNalType;
  } else {
    head.previousSendMs = m_nLastAudioSendMs.load();
  }
  const auto bytes = SerializeMediaHead(head);
  std::uint8_t* packet = frame->m_pData - kMediaHeadSize;
  std::memcpy(packet, bytes.data(), bytes.size());
  const std::size_t total = static_cast<std::size_t>(frame->m_nDataLen) + kMediaHeadSize;
  const bool dongle = m_bDongleMode.load() != 0;

  int result = -1;
  if (video) {
    // Dongle without video packaging: the whole packet in one send.
    if (dongle && !m_bVideoPackage.load()) {
      result = m_deps.cmd->SendMediaPacket(packet, total, MEDIA_SEND_VIDEO);
    } else {
      // Network example: 200052 bytes in 87040-byte chunks leave as 87040, 87040 and 25972.
      const std::vector<std::size_t> chunks = PlanVideoChunks(total, dongle ? kDongleVideoChunk : kNetworkVideoChunk);
      std::size_t offset = 0;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Between chunks a cursor packet (modes 1 and 2, without Stream's spacing or touch wait)
        // and at most one audio frame are sent, so a large frame does not hold them back.
        if (i > 0) {
          const int mode = m_nCursorMode.load();
          if (mode == 1 || mode == 2) {
            SendCursorInfo();
            m_bCursorShapeDirty.store(0);
          }
          DrainAudioOnce();
        }
        // On the dongle the chunks after the first go as VIDEO_CONT; on the network every chunk
        // goes as VIDEO.
        const int sendType = i > 0 && dongle ? MEDIA_SEND_VIDEO_CONT : MEDIA_SEND_VIDEO;
        result = m_deps.cmd->SendMediaPacket(packet + offset, chunks[i], sendType);
        // The first failing chunk ends the frame and its result is returned.
        if (result != 0) break;
        offset += chunks[i];
      }
    }
    // Stamped whether or not the send succeeded.
    m_nLastVideoSendMs.store(LocalTimeOfDayMs());
  } else {
    // Audio stays queued while the base unit has the PC's sound off.
    if (m_bAudioOutputEnable.load()) result = m_deps.cmd->SendMediaPacket(packet, total, MEDIA_SEND_AUDIO);
    m_nLastAudioSendMs.store(LocalTimeOfDayMs());
  }
  return result;
}

// Sizes over 1920x1080 are scaled to fit with aspect kept, then odd sides rounded up: 2560x1600
// scales by 0.675 to 1728x1080. An odd scaled side is at most 1919 or 1079, so rounding up stays
// within the limit.
void CDeviceManage::FitDisplaySize(int* width, int* height) {
  int w = *width, h = *height;
  if (w > 1920 || h > 1080) {
    const float scale = std::min(1920.0f / static_cast<float>(w), 1080.0f / static_cast<float>(h));
    w = static_cast<int>(static_cast<float>(w) * scale);
    h = static_cast<int>(static_cast<float>(h) * scale);
    if (w % 2) ++w;
    if (h % 2) ++h;
  } else {
    // The encoders take only even 4:2:0 sizes; stay within the source.
    w -= w % 2;
    h -= h % 2;
  }
  *width = w;
  *height = h;
}

// keepAspect is stored always; before CONNECTED it returns -1 with the size unchanged, with send
// false it stores the fitted size and returns -1, otherwise it sends the size and returns the wait
// result.
int CDeviceManage::SetDisplaySize(int keepAspect, bool send, int width, int height) {
  m_bKeepAspect.store(keepAspect);
  if (m_nDeviceStatus.load() < DEVICE_STATUS_CONNECTED) return -1;
  LogPrint(LOG_GENERAL, "set display size");
  if (width > 1920 || height > 1080) LogPrint(LOG_GENERAL, "encode force change to 1080P");
  FitDisplaySize(&width, &height);
  m_nDstWidth.store(width);
  m_nDstHeight.store(height);
  if (!send) return -1;
  LogPrint(LOG_GENERAL, "SetDisplaySize dst screen cx = %d,cy = %d,Extended Screen Enable = %d", width, height,
           m_bExtendedScreen.load());
  // Width and height as little-endian 16-bit values (1920 gives 0x80, 0x07), then the aspect and
  // extended-screen flags.
  std::uint8_t payload[6] = {
      static_cast<std::uint8_t>(width & 0xFF),  static_cast<std::uint8_t>((width >> 8) & 0xFF),
      static_cast<std::uint8_t>(height & 0xFF), static_cast<std::uint8_t>((height >> 8) & 0xFF),
      static_cast<std::uint8_t>(keepAspect),    static_cast<std::uint8_t>(m_bExtendedScreen.load())};
  return Wait(CMD_PC2TCR_SET_DISPLAY_SIZE, CMD_KIND_REQUEST, payload, sizeof payload, nullptr,
              m_options.commandWaitMs);
}

int CDeviceManage::RequestShareScreen(int width, int height) {
  LogPrint(LOG_GENERAL, "Device Manage Request Share Screen cx = %d,cy = %d", width, height);
  // Bytes 0-3 stay zero, 4-7 hold the local time of day little-endian, 8-11 width and height.
  std::uint8_t payload[12] = {};
  const std::uint32_t now = LocalTimeOfDayMs();
  for (int i = 0; i < 4; ++i) payload[4 + i] = static_cast<std::uint8_t>(now >> (8 * i));
  payload[8] = static_cast<std::uint8_t>(width & 0xFF);
  payload[9] = static_cast<std::uint8_t>((width >> 8) & 0xFF);
  payload[10] = static_cast<std::uint8_t>(height & 0xFF);
  payload[11] = static_cast<std::uint8_t>((height >> 8) & 0xFF);
  // The split request is used when forced or in split screen; the force flag lasts one request.
  const bool split = m_bForceShare.load() || m_bSplitScreen.load();
  CmdBytes reply{};
  const int result = Wait(split ? CMD_PC2TCR_REQUEST_SPLIT_SHARE : CMD_PC2TCR_REQUEST_SHARE, CMD_KIND_REQUEST,
                          payload, sizeof payload, &reply, m_options.commandWaitMs);
  // Reply byte 9 is the receiver's frame rate; a timeout stores 0.
  m_nRecvFrameRate.store(result == kCmdTimeout ? 0 : reply[9]);
  if (split) m_bForceShare.store(0);
  // Reply byte 8 reports a full receiver for any result but a timeout.
  if (result != kCmdTimeout && reply[8] == kShareReceiverFull) return kShareReceiverFull;
  return result;
}

// Fills the outputs only on result 0: byte 9 type, byte 10 connect, and the on-screen address from
// bytes 15 down to 12.
int CDeviceManage::RequestGetShareStatus(int* type, int* connect, std::uint8_t octets[4]) {
  LogPrint(LOG_GENERAL, "Device Manage Request Get Tcr Status");
  const std::uint8_t ask = 1;
  CmdBytes reply{};
  const int result = Wait(CMD_PC2TCR_GET_SHARE_STATUS, CMD_KIND_REQUEST, &ask, 1, &reply, m_options.commandWaitMs);
  if (result == 0) {
    *type = reply[9];
    *connect = reply[10];
    octets[0] = reply[15];
    octets[1] = reply[14];
    octets[2] = reply[13];
    octets[3] = reply[12];
  }
  return result;
}

// Only a -1 from the share request leads to the status check. Connect 1 with this PC's address
// gives kShareAlreadyOnScreen; another address is told to stop and -1 returned so the pass tries
// again.
int CDeviceManage::RequestShareStart() {
  LogPrint(LOG_GENERAL, "Request Share Start");
  const int result = RequestShareScreen(m_nDstWidth.load(), m_nDstHeight.load());
  if (result != -1) return result;
  LogPrint(LOG_GENERAL, "Request Send failed Ready = %d", result);
  int type = 0, connect = 0;
  std::uint8_t o[4] = {};
  const int status = RequestGetShareStatus(&type, &connect, o);
  if (status != 0) {
    LogPrint(LOG_GENERAL, "RequestGetShareStatus result = %d,ip:%d.%d.%d.%d", status, o[0], o[1], o[2], o[3]);
    return -1;
  }
  LogPrint(LOG_GENERAL, "RequestGetShareStatus result = %d,ip:%d.%d.%d.%d,connect = %d,force = %d,type = %d", status,
           o[0], o[1], o[2], o[3], connect, connect, type);
  if (connect != 1) return -1;
  const std::string onScreen = FormatString("%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
  const std::string own = m_deps.cmd->GetLocalIpString();
  // An unknown local address returns 0, which SharePass takes as granted.
  if (own.empty()) {
    LogPrint(LOG_GENERAL, "get local full ip is empty!");
    return 0;
  }
  if (own == onScreen) {
    LogPrint(LOG_GENERAL, "connected");
    return kShareAlreadyOnScreen;
  }
  RequestStop(onScreen);
  return -1;
}

void CDeviceManage::RequestStop(const std::string& address) {
  LogPrint(LOG_GENERAL, "Device Manage Request Stop");
  // An address that does not parse asks for 0.0.0.0 rather than stray bytes.
  const std::uint32_t value = AddressValue(address).value_or(0);
  std::uint8_t payload[4];
  for (int i = 0; i < 4; ++i) payload[i] = static_cast<std::uint8_t>(value >> (8 * i));
  m_deps.cmd->SendCmd(CMD_PC2TCR_STOP_SHARE, CMD_KIND_REQUEST, payload, sizeof payload);
}

// Returns 0 when accepted, 2 when the send fails or no verdict comes within passwordUdpWaitMs, and
// -1 for any other verdict, including the last one read when the share stops during the wait.
int CDeviceManage::PasswordVerify() {
  CDeviceSearch* search = m_deps.search;
  if (search == nullptr) return -1;
  const DeviceInfo target = ConnectTarget();
  // One check at a time in the process; nothing sent and no socket alike mean
  // the base unit cannot be reached (not a wrong password), and the check is
  // ended either way.
  std::lock_guard<std::mutex> check(PasswordCheckMutex());
  if (search->SendPasswordUdp(target.szIpAddress, target.szPassword, target.szAdminPassword,
                              target.szDongleSerial) != 1) {
    search->EndPasswordCheck();
    return 2;
  }
  const std::uint32_t start = TickCountMs();
  int result = kPasswordPending;
  // Polls the verdict every 5 ms.
  while (Sharing() && !m_bStopShareThread.load()) {
    if (TickCountMs() - start > static_cast<std::uint32_t>(m_options.passwordUdpWaitMs)) {
      LogPrint(LOG_GENERAL, "Password Verify() timeout in getting pwd checking response");
      result = 2;
      break;
    }
    result = search->PasswordResult();
    if (result != kPasswordPending) break;
    SleepMs(5);
  }
  // Runs while the lock is still held, since the guard lasts to the end of the function.
  search->EndPasswordCheck();
  if (result == 1) return 0;
  if (result == 2) {
    LogPrint(LOG_GENERAL, "Network error!");
    return 2;
  }
  LogPrint(LOG_GENERAL, "Password Verify() Failed to result = %d", result);
  return -1;
}

// Returns 1 when a packet was sent, 0 otherwise. Reads the cursor, picks image or position, skips
// an unchanged state, maps the point to destination size and sends the datagram.
int CDeviceManage::SendCursorInfo() {
  ICursorSource* source = m_cursor.load();
  const int mode = m_nCursorMode.load();
  if (source == nullptr || (mode != 1 && mode != 2)) return 0;
  const int srcW = m_nSrcWidth.load(), srcH = m_nSrcHeight.load();
  // Without a source size there is no picture position to give.
  if (srcW <= 0 || srcH <= 0) return 0;
  const CursorState state = source->Read(mode == 1);
  const bool duplicating =
      m_deps.duplicationCapturing ? m_deps.duplicationCapturing() : g_bDxgiCapturing.load() != 0;
  // Duplication with the left button down (a drag) shows no cursor.
  const bool visible = state.read && state.showing && !(duplicating && state.leftButtonDown);
  const bool colour = visible && state.colour;
  if (!visible) LogPrint(LOG_GENERAL, "GetCursorInfo cur_result = %d,cursorinfo.flags = %d,cursorinfo hcursor = 0x%x",
                         state.read ? 1 : 0, state.showing ? 1 : 0, 0);
  // Forgetting the icon makes the next colour cursor count as new.
  if (!colour) m_lastCursorIcon.clear();

  std::uint32_t type = colour ? UDP_MSG_CURSOR_IMAGE : UDP_MSG_CURSOR_POS;
  // An image goes only in mode 1, for a colour cursor whose icon is 1 to 2003 bytes.
  const bool haveImage = colour && mode == 1 && !state.icon.empty() && state.icon.size() <= kCursorMaxImage;
  if (haveImage) {
    // The same icon as last time goes as a position unless the shape is flagged dirty.
    if (state.icon == m_lastCursorIcon) {
      type = UDP_MSG_CURSOR_POS;
    } else {
      m_lastCursorIcon = state.icon;
    }
    if (m_bCursorShapeDirty.load()) type = UDP_MSG_CURSOR_IMAGE;
  } else {
    // No image to give (mode 2, or one too large for the packet).
    type = UDP_MSG_CURSOR_POS;
  }
  const bool forcedImage = type == UDP_MSG_CURSOR_IMAGE;
  // Mode 1 counts a cursor visible only when it is colour; mode 2 counts any visible one.
  const std::uint8_t visibleByte = ((mode == 1 && colour) || (mode == 2 && visible)) ? 1 : 0;
  const bool moved = state.x != m_ptLastCursorX.load() || state.y != m_ptLastCursorY.load();
  const bool becameHidden = !visible && !m_bCursorWasHidden;
  // A still cursor without an image sends nothing, except that mode 2 reports the moment it hides,
  // once per hiding.
  if (!moved && !forcedImage && !(mode == 2 && becameHidden)) return 0;
  m_bCursorWasHidden = !visible;
  m_ptLastCursorX.store(state.x);
  m_ptLastCursorY.store(state.y);

  CursorPacket packet;
  packet.launcherState = static_cast<std::uint8_t>(m_nLauncherState.load());
  packet.sequence = static_cast<std::uint32_t>(m_nCursorSeq.load());
  packet.messageType = type;
  packet.clientKind = static_cast<std::uint32_t>(ClientKind());
  packet.senderValue = SenderValue(6);
  packet.visible = visibleByte;
  std::int32_t x = state.x, y = state.y;
  const bool extended = m_bExtendedScreen.load() != 0;
  Rect share, main;
  GetScreenRects(&share, &main);
  // On an extended screen a point inside the share rectangle becomes relative to it; one outside
  // is still sent, marked hidden.
  if (extended && main.right - main.left > 0) {
    if (x >= share.left && x < share.right && y >= share.top && y < share.bottom) {
      x -= share.left;
      y -= share.top;
    } else {
      packet.visible = 0;
    }
  }
  // Source 2560 wide to destination 1728 gives 0.675, so x 1000 becomes 675; outside extended mode
  // the main screen's left and top are then subtracted.
  const float sx = static_cast<float>(m_nDstWidth.load()) / static_cast<float>(srcW);
  const float sy = static_cast<float>(m_nDstHeight.load()) / static_cast<float>(srcH);
  packet.x = static_cast<std::int32_t>(static_cast<float>(x) * sx) - (extended ? 0 : main.left);
  packet.y = static_cast<std::int32_t>(static_cast<float>(y) * sy) - (extended ? 0 : main.top);
  packet.hotspotX = static_cast<std::int32_t>(static_cast<float>(state.hotspotX) * sx);
  packet.hotspotY = static_cast<std::int32_t>(static_cast<float>(state.hotspotY) * sy);
  if (forcedImage) packet.image = state.icon;
  const std::vector<std::uint8_t> bytes = BuildCursorPacket(packet);
  m_deps.cmd->SendDataPacket(bytes.data(), bytes.size(), kDataTypeCursor);
  // The sequence advances once per datagram sent.
  m_nCursorSeq.fetch_add(1);
  return 1;
}

}  // namespace quorvex
