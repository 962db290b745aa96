// The command interface: the queues of outgoing commands, notifications and
// replies, the send and dispatch threads, and the facade CDeviceCmdApi with
// which the device manager and the panes talk to the base unit or the dongle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/shared/device_cmd_wire.h"
#include "link/shared/device_info.h"
#include "link/shared/udp_packet.h"

namespace quorvex {

// Notify types.
enum NotifyType : std::uint32_t {
  NOTIFY_DEVICE_STATUS = 0,
  NOTIFY_RECEIVER_REQUEST = 1,
  NOTIFY_RECEIVER_EVENT = 2,
  NOTIFY_CONTROL_PACKET = 3,
  NOTIFY_DONGLE_MODE = 4,
  NOTIFY_LINK_TIMEOUT = 5,
  NOTIFY_DONGLE_ACTIVITY = 6,
  NOTIFY_TCD_REQUEST = 7,
  NOTIFY_MEDIA_FROM_TCR = 8,
  NOTIFY_MIC_DATA = 9,
  NOTIFY_MEDIA_FROM_TCR_2 = 10,
};

// Link status values carried by NOTIFY_DEVICE_STATUS.
enum LinkStatus : std::int32_t {
  DEVICE_STATUS_NONE = 0,
  DEVICE_STATUS_CONNECTING = 4,
  DEVICE_STATUS_CONNECTED = 5,
  DEVICE_STATUS_STREAMING = 6,
};

// Types 3, 8 and 10 carry a received packet; the others a 40-byte record
// whose byte 3 holds the value of the simple types.
inline bool NotifyCarriesPacket(std::uint32_t type) {
  return type == NOTIFY_CONTROL_PACKET || type == NOTIFY_MEDIA_FROM_TCR || type == NOTIFY_MEDIA_FROM_TCR_2;
}
inline constexpr std::size_t kNotifyRecordData = 40;
inline constexpr std::size_t kNotifyTextCapacity = 60;  // a TCD request's text, from data byte 8

struct NotifyRecord {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;  // 40 bytes, or the packet for types 3, 8 and 10
  // Who sent a packet record: remote input acts only on the connected unit's.
  DatagramSource source;
};
NotifyRecord MakeSimpleNotify(std::uint32_t type, std::uint8_t value);

// A reply with the tick at which it was queued. `sequence` orders replies, so
// that a waiter never takes one that came before its own command.
struct ResponseRecord {
  std::uint32_t tick = 0;
  std::uint64_t sequence = 0;
  CmdBytes record{};
};

// The one notification callback (the device manager's). `size` is the length
// of `data`.
using DeviceNotifyCallback = int (*)(std::uint32_t type, const std::uint8_t* data, std::size_t size, void* user);
// The same with the record's sender.
using DeviceNotifySourceCallback = int (*)(std::uint32_t type, const std::uint8_t* data, std::size_t size,
                                           const DatagramSource& source, void* user);

// What the command interface needs of the network client.
class INetLink {
 public:
  virtual ~INetLink() = default;
  virtual int StartThreads() = 0;
  virtual int StopAll() = 0;
  virtual int SetTarget(bool connect, const char* address) = 0;
  // One command packet on the command socket: 0, or kTcpSendError.
  virtual int SendCommandBytes(const std::uint8_t* data, std::size_t length) = 0;
  // A media packet on the video (5) or audio (6) connection: 0, -1 without
  // that connection, kTcpSendError when the send failed.
  virtual int SendMediaBytes(int type, const std::uint8_t* data, std::size_t length) = 0;
  virtual void RequestAudioReconnect() = 0;
  virtual int UdpSend(const std::uint8_t* data, std::size_t length) = 0;
  virtual int UdpSendOnce(const char* address, const std::uint8_t* packet, std::size_t length) = 0;
  virtual int StartMediaThreads(bool on) = 0;
  virtual int PwdConnect(bool on, const char* address) = 0;
  virtual int PwdVerifyText(const char* password) = 0;
  virtual int PwdVerifyDevice(const DeviceInfo& device) = 0;
  virtual std::string LocalIp() const = 0;
};

// What the command interface needs of the transmitter dongle's link.
class IDongleLink {
 public:
  virtual ~IDongleLink() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Sends one record and queues the dongle's reply on the reply list.
  virtual int RequestAndQueueReply(const CmdBytes& record) = 0;
  virtual int SendMediaPackage(const std::uint8_t* data, std::size_t length, int type) = 0;
  virtual int SendDataPackage(const std::uint8_t* data, std::size_t length, int type) = 0;
  virtual std::string LocalIpString() const = 0;
};

enum LinkMode : int { LINK_MODE_NETWORK = 0, LINK_MODE_DONGLE = 1 };

// Results of WaitCmdResult.
enum CmdResult : int { kCmdAccepted = 0, kCmdRefused = -1, kCmdTimeout = 2 };

// While it lives, every command wait on its thread that has no flag of its
// own is let go when `abandon` turns true: a worker that asks the unit in
// several steps (the share pass, the extended screen) is ended by one flag,
// whatever code down the call chain does the waiting.
class ScopedWaitAbandon {
 public:
  explicit ScopedWaitAbandon(const std::atomic<bool>* abandon);
  ~ScopedWaitAbandon();
  ScopedWaitAbandon(const ScopedWaitAbandon&) = delete;
  ScopedWaitAbandon& operator=(const ScopedWaitAbandon&) = delete;

 private:
  const std::atomic<bool>* m_previous;
};

class CDeviceCmd {
 public:
  struct Options {
    std::uint32_t replyMaxAgeMs = 5000;
    // The base unit fills these lists: beyond the bound the oldest reply, or
    // the oldest of the least important notifications, goes (and is counted).
    std::size_t maxReplies = 256;
    std::size_t maxNotifications = 4096;
    // How long the send thread sleeps while no command is queued.
    std::chrono::microseconds sendIdle{10000};
  };

  // The process-wide object, wired to the process-wide network client.
  static CDeviceCmd& Instance();

  CDeviceCmd();
  explicit CDeviceCmd(const Options& options);
  ~CDeviceCmd();
  CDeviceCmd(const CDeviceCmd&) = delete;
  CDeviceCmd& operator=(const CDeviceCmd&) = delete;

  void SetNetLink(INetLink* link) { m_net.store(link); }
  void SetDongleLink(IDongleLink* link) { m_dongle.store(link); }
  INetLink* NetLink() const { return m_net.load(); }
  void SetNotifyCallback(DeviceNotifyCallback callback, void* user);
  void SetNotifyCallback(DeviceNotifySourceCallback callback, void* user);

  void Start();
  // The waiters are let go first, then the threads are joined: a dispatch
  // thread in the middle of a command sequence ends it without waiting for
  // the unit, and no new wait starts until the next Start.
  void Stop();
  void SetMode(int mode);
  int Mode() const { return m_nMode.load(); }

  // 0 queued, -1 not queued (a base-unit command while the PC's address is
  // unknown).
  int SendCmd(int code, int kind, const void* payload, std::size_t length);
  // Queues the command and waits for its reply; the reply is copied to *out
  // (when given) before it is judged. Replies carry no sequence number: those
  // to one code go to its waiters first in, first out. A waiter whose command
  // or reply was dropped (a rebuilt link), one whose `abandon` flag (or its
  // thread's, ScopedWaitAbandon) turns true and every waiter once Stop has
  // begun fails at once, as a time-out.
  int WaitCmdResult(int code, int kind, const void* payload, std::size_t length, CmdBytes* out,
                    std::uint32_t timeoutMs, const std::atomic<bool>* abandon = nullptr);
  // The first reply to `code` queued after `afterSequence`; older ones for the
  // same code and any reply older than the age limit are dropped.
  std::optional<ResponseRecord> TakeResponse(int code, std::uint64_t afterSequence = 0);

  int SendMediaPacket(const std::uint8_t* data, std::size_t length, int type);
  int SendDataPacket(const std::uint8_t* data, std::size_t length, int type);
  std::string GetLocalIpString() const;

  // Producers: the network client and the dongle link.
  void PushReply(const CmdBytes& record);
  void PushNotify(NotifyRecord record);
  void PushTcdRequest(int subCode, const char* text, std::size_t length);

  // The dispatch thread's step: hands the first notification to the
  // callback; false when none was queued. Open so that a caller can dispatch
  // without the thread.
  bool DispatchOne();

  void ClearPC2TCRCmd();
  void ClearTCR2PCRequestCmd();
  void ClearTCRResponseCmd();
  std::size_t PendingCommands() const;
  std::size_t PendingNotifications() const;
  std::size_t PendingReplies() const;
  std::uint64_t DroppedReplies() const { return m_nDroppedReplies.load(); }
  std::uint64_t DroppedNotifications() const { return m_nDroppedNotifications.load(); }

  std::atomic<int> m_lLocalIPLastSegment{0};
  std::atomic<int> m_bShareOn{0};
  std::atomic<int> m_bConnected{0};
  std::atomic<int> m_nUdpPort{0};
  std::atomic<int> m_bHidPollPause{0};

  std::mutex m_csSend;  // every transfer on one transport; list locks may be taken inside it

 private:
  void SendLoop();
  void DispatchLoop();
  void SendOne(const DeviceCmdRecord& record);

  const Options m_options;
  std::atomic<INetLink*> m_net{nullptr};
  std::atomic<IDongleLink*> m_dongle{nullptr};
  std::atomic<int> m_nMode{LINK_MODE_NETWORK};

  mutable std::mutex m_csCmd;
  std::deque<DeviceCmdRecord> m_lstCmd;
  mutable std::mutex m_csNotify;
  std::deque<NotifyRecord> m_lstNotify;
  struct ReplyWaiter {
    std::uint64_t ticket;
    int code;
    std::uint64_t after;  // replies up to this sequence came before its command
    bool abandoned;       // its command or reply was dropped
  };
  std::optional<ResponseRecord> TakeResponseLocked(int code, std::uint64_t afterSequence);
  // The reply for this waiter when it is the first waiting for its code.
  std::optional<ResponseRecord> TakeForWaiterLocked(const ReplyWaiter& waiter);
  void PruneRepliesLocked(std::uint32_t now);
  void AbandonWaitersLocked();

  mutable std::mutex m_csReply;
  std::condition_variable m_cvReply;
  std::deque<ResponseRecord> m_lstReply;
  std::deque<ReplyWaiter> m_waiters;
  std::uint64_t m_nextReplySequence = 1;  // under m_csReply
  std::uint64_t m_nextTicket = 1;         // under m_csReply
  std::atomic<std::uint64_t> m_nDroppedReplies{0};
  std::atomic<std::uint64_t> m_nDroppedNotifications{0};

  std::mutex m_csCallback;
  DeviceNotifyCallback m_pfnNotify = nullptr;
  DeviceNotifySourceCallback m_pfnNotifySource = nullptr;
  void* m_pNotifyUser = nullptr;

  std::mutex m_csThreads;  // start and stop
  std::thread m_hSendThread;
  std::thread m_hDispatchThread;
  std::atomic<bool> m_bStopSend{false};
  std::atomic<bool> m_bStopDispatch{false};
  std::atomic<bool> m_bStopping{false};  // from Stop until the next Start: no wait waits
};

// Plain functions over the process-wide command interface.
namespace CDeviceCmdApi {
void CreateVersionString();
std::string GetVersionString();
void SetVersionString(const std::string& version);
int SetShareState(int on);
int SetMode(int mode);
int Connect(int flag, const char* address);
int SendCmd(int code, int kind, const void* payload, int length);
int WaitCmdResult(int code, int kind, const void* payload, int length, std::uint8_t* out, unsigned timeoutMs,
                  const std::atomic<bool>* abandon = nullptr);
int SendMedia(const std::uint8_t* data, int length, int type);
int SendData(const std::uint8_t* data, int length, int type);
int GetLocalIpLastSegment();
std::string GetLocalIpString();
int GetUdpPort();
int SendUdpOnce(const char* address, const std::uint8_t* packet28);
int SetHidPollPause(int flag);
int TcpPwdConnect(int flag, const char* address);
int TcpPwdSend(const char* password);
int TcpPwdSend(const DeviceInfo& device);
}  // namespace CDeviceCmdApi

// The same operations over a given command interface, for tests and for the
// process-wide facade.
int ApiSetShareState(CDeviceCmd& cmd, int on);
int ApiConnect(CDeviceCmd& cmd, int flag, const char* address);

}  // namespace quorvex
