/*
 * Carries commands, replies and notifications between callers and the transmitter, over either the
 * network link or the dongle link, chosen by the mode. Three queues, each under its own mutex,
 * join the threads. SendCmd queues commands, and the send thread writes them one at a time under
 * the send lock. PushReply stores replies stamped with a tick and a sequence number, which
 * WaitCmdResult matches to its registered waiter. PushNotify queues records, and the dispatch
 * thread passes them to the callback. Stop abandons every waiter before joining the threads, then
 * empties all three queues.
 */
#include "link/net/device_cmd.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/secure_wipe.h"
#include "core/system.h"
#include "link/shared/tcp_io.h"

namespace quorvex {
namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

constexpr int kDispatchIdleMs = 1;
constexpr std::uint32_t kSlowDongleMs = 200;

}  // namespace

namespace {
// The abandon flag used by a WaitCmdResult on this thread when its caller passes none.
// ScopedWaitAbandon sets it for one scope and restores the previous flag, so scopes can nest.
thread_local const std::atomic<bool>* t_waitAbandon = nullptr;
}  // namespace

ScopedWaitAbandon::ScopedWaitAbandon(const std::atomic<bool>* abandon) : m_previous(t_waitAbandon) {
  t_waitAbandon = abandon;
}

ScopedWaitAbandon::~ScopedWaitAbandon() { t_waitAbandon = m_previous; }

NotifyRecord MakeSimpleNotify(std::uint32_t type, std::uint8_t value) {
  NotifyRecord r;
  r.type = type;
  r.data.assign(kNotifyRecordData, 0);
  // Only byte 3 carries the value; the other kNotifyRecordData bytes are zero.
  r.data[3] = value;
  return r;
}

CDeviceCmd::CDeviceCmd() : CDeviceCmd(Options{}) {}
CDeviceCmd::CDeviceCmd(const Options& options) : m_options(options) {}

CDeviceCmd::~CDeviceCmd() {
  // Both flags are set before either join, since each loop checks only its own flag between
  // passes.
  m_bStopSend.store(true);
  m_bStopDispatch.store(true);
  if (m_hSendThread.joinable()) m_hSendThread.join();
  if (m_hDispatchThread.joinable()) m_hDispatchThread.join();
}

// The two setters exclude each other: setting one clears the other.
void CDeviceCmd::SetNotifyCallback(DeviceNotifyCallback callback, void* user) {
  std::lock_guard<std::mutex> lock(m_csCallback);
  m_pfnNotify = callback;
  m_pfnNotifySource = nullptr;
  m_pNotifyUser = user;
}

void CDeviceCmd::SetNotifyCallback(DeviceNotifySourceCallback callback, void* user) {
  std::lock_guard<std::mutex> lock(m_csCallback);
  m_pfnNotify = nullptr;
  m_pfnNotifySource = callback;
  m_pNotifyUser = user;
}

void CDeviceCmd::Start() {
  std::lock_guard<std::mutex> lock(m_csThreads);
  // Cleared so that waits started after a restart are not abandoned at once. Threads that are
  // still joinable are kept, so calling Start twice creates no second thread.
  m_bStopping.store(false);
  if (!m_hSendThread.joinable()) {
    m_bStopSend.store(false);
    m_hSendThread = std::thread([this] { SendLoop(); });
  }
  if (!m_hDispatchThread.joinable()) {
    m_bStopDispatch.store(false);
    m_hDispatchThread = std::thread([this] { DispatchLoop(); });
  }
  if (INetLink* net = m_net.load()) net->StartThreads();
  if (IDongleLink* dongle = m_dongle.load()) dongle->Start();
}

void CDeviceCmd::Stop() {
  std::lock_guard<std::mutex> lock(m_csThreads);
  {
    // Before the joins: the dispatch thread may be waiting for the unit.
    std::lock_guard<std::mutex> reply(m_csReply);
    // Set under m_csReply, the lock WaitCmdResult registers under, so no waiter can register
    // unseen between this and the abandon.
    m_bStopping.store(true);
    AbandonWaitersLocked();
  }
  m_bStopSend.store(true);
  m_bStopDispatch.store(true);
  if (INetLink* net = m_net.load()) net->StopAll();
  if (IDongleLink* dongle = m_dongle.load()) dongle->Stop();
  if (m_hSendThread.joinable()) m_hSendThread.join();
  if (m_hDispatchThread.joinable()) m_hDispatchThread.join();
  // The queues are emptied only after both threads have been joined.
  ClearPC2TCRCmd();
  ClearTCR2PCRequestCmd();
  ClearTCRResponseCmd();
}

void CDeviceCmd::SetMode(int mode) {
  // Entering dongle mode stops the network link and empties all three queues before the mode
  // changes, so nothing queued for the network is sent to the dongle and no old reply answers a
  // new command. Other modes only store the value.
  if (mode == LINK_MODE_DONGLE) {
    if (INetLink* net = m_net.load()) net->StopAll();
    ClearPC2TCRCmd();
    ClearTCR2PCRequestCmd();
    ClearTCRResponseCmd();
  }
  m_nMode.store(mode);
}

int CDeviceCmd::SendCmd(int code, int kind, const void* payload, std::size_t length) {
  const int segment = m_lLocalIPLastSegment.load();
  // A request needs the last segment of the local address as its sender, and 0 means it is not
  // known, so the request is refused with -1. Other kinds are sent with segment 0.
  if (kind == CMD_KIND_REQUEST && segment == 0) return -1;
  DeviceCmdRecord record = BuildCommand(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(kind),
                                        static_cast<std::uint8_t>(segment), payload, length);
  std::lock_guard<std::mutex> lock(m_csCmd);
  LogPrint(LOG_DEVICE_CMD, "SendCmd push list code = %d,cmd type  = %d,ip = %d,m_lLocalIPLastSegment = %d", code, kind,
           record.sender, segment);
  m_lstCmd.push_back(record);
  // Payloads may be passwords: no copy outlives its use.
  SecureWipe(record.payload.data(), record.payload.size());
  return 0;
}

void CDeviceCmd::SendLoop() {
  SetThreadName("DeviceCmdSend");
  while (!m_bStopSend.load()) {
    std::optional<DeviceCmdRecord> record;
    {
      std::lock_guard<std::mutex> lock(m_csCmd);
      if (!m_lstCmd.empty()) {
        // The record is copied first and the queued original is wiped before the pop, so no
        // unwiped copy is left in the list.
        record = m_lstCmd.front();
        SecureWipe(m_lstCmd.front().payload.data(), m_lstCmd.front().payload.size());
        m_lstCmd.pop_front();
      }
    }
    if (!record) {
      std::this_thread::sleep_for(m_options.sendIdle);
      continue;
    }
    SendOne(*record);
    SecureWipe(record->payload.data(), record->payload.size());
  }
}

void CDeviceCmd::SendOne(const DeviceCmdRecord& record) {
  // Serialises this with SendMediaPacket and SendDataPacket in dongle mode, so the dongle handles
  // one transfer at a time.
  std::lock_guard<std::mutex> send(m_csSend);
  if (m_nMode.load() == LINK_MODE_DONGLE) {
    IDongleLink* dongle = m_dongle.load();
    if (!dongle) return;
    const std::uint32_t start = TickCountMs();
    CmdBytes bytes = SerializeCmdRecord(record);
    const int result = dongle->RequestAndQueueReply(bytes);
    SecureWipe(bytes.data(), bytes.size());
    // The unsigned difference is right across a tick wrap: a start of 0xFFFFFF00 and a now of 0x10
    // give 272 ms, which is logged as slow.
    const std::uint32_t took = TickCountMs() - start;
    if (took > kSlowDongleMs)
      LogPrint(LOG_HID, "Send Cmd HID Device code = %d,time = %d,result = %d", record.code, static_cast<int>(took),
               result);
    return;
  }
  INetLink* net = m_net.load();
  if (!net) return;
  std::vector<std::uint8_t> bytes = EncodeLinkPacket(record);
  const int result = net->SendCommandBytes(bytes.data(), bytes.size());
  SecureWipe(bytes);
  if (result != 0) LogPrint(LOG_NETWORK, "TCP Send cmd  failed lRet  = %d,code = %d", result, record.code);
}

void CDeviceCmd::PruneRepliesLocked(std::uint32_t now) {
  for (auto it = m_lstReply.begin(); it != m_lstReply.end();) {
    if (now - it->tick > m_options.replyMaxAgeMs) {
      it = m_lstReply.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<ResponseRecord> CDeviceCmd::TakeResponseLocked(int code, std::uint64_t afterSequence) {
  const std::uint32_t now = TickCountMs();
  for (auto it = m_lstReply.begin(); it != m_lstReply.end();) {
    const bool sameCode = it->record[7] == static_cast<std::uint8_t>(code);
    // Takes the oldest live reply of this code (byte 7) that is newer than afterSequence. With
    // afterSequence 4 and replies of sequence 3 and 5, sequence 3 is erased and sequence 5
    // returned.
    if (sameCode && it->sequence > afterSequence && now - it->tick <= m_options.replyMaxAgeMs) {
      ResponseRecord taken = *it;
      m_lstReply.erase(it);
      return taken;
    }
    // A reply for this code that came before the waiter's command answers an
    // earlier one: it must never be read as this command's verdict.
    if ((sameCode && afterSequence != 0) || now - it->tick > m_options.replyMaxAgeMs) {
      it = m_lstReply.erase(it);
    } else {
      ++it;
    }
  }
  return std::nullopt;
}

std::optional<ResponseRecord> CDeviceCmd::TakeResponse(int code, std::uint64_t afterSequence) {
  std::lock_guard<std::mutex> lock(m_csReply);
  return TakeResponseLocked(code, afterSequence);
}

std::optional<ResponseRecord> CDeviceCmd::TakeForWaiterLocked(const ReplyWaiter& waiter) {
  for (const ReplyWaiter& w : m_waiters) {
    if (w.ticket == waiter.ticket) break;
    // Waiters stay in registration order, so replies of one code go to its commands in the order
    // they were sent.
    if (w.code == waiter.code) return std::nullopt;  // an earlier command of this code is answered first
  }
  // Same-code replies up to `after` precede every live command of this code.
  return TakeResponseLocked(waiter.code, waiter.after);
}

void CDeviceCmd::AbandonWaitersLocked() {
  for (ReplyWaiter& w : m_waiters) w.abandoned = true;
  m_cvReply.notify_all();
}

int CDeviceCmd::WaitCmdResult(int code, int kind, const void* payload, std::size_t length, CmdBytes* out,
                              std::uint32_t timeoutMs, const std::atomic<bool>* abandon) {
  if (abandon == nullptr) abandon = t_waitAbandon;
  ReplyWaiter waiter{};
  {
    std::lock_guard<std::mutex> lock(m_csReply);
    // Checked under the lock Stop abandons under: no waiter slips in after it.
    const bool given = m_bStopping.load() || (abandon != nullptr && abandon->load());
    // `after` is the last sequence handed out before registering. With m_nextReplySequence 7 it is
    // 6, so a reply with sequence 6 that is already queued can never be taken as this command's
    // answer.
    waiter = ReplyWaiter{m_nextTicket++, code, m_nextReplySequence - 1, given};
    m_waiters.push_back(waiter);
  }
  // A wait let go before it began sends nothing either.
  const int queued = waiter.abandoned ? -1 : SendCmd(code, kind, payload, length);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(timeoutMs);
  std::optional<ResponseRecord> reply;
  {
    std::unique_lock<std::mutex> lock(m_csReply);
    auto self = [&]() {
      return std::find_if(m_waiters.begin(), m_waiters.end(),
                          [&](const ReplyWaiter& w) { return w.ticket == waiter.ticket; });
    };
    auto letGo = [&] { return self()->abandoned || (abandon != nullptr && abandon->load()); };
    // Ends on a reply, the deadline, the connected flag clearing, an abandon, or a failed SendCmd.
    // A failed SendCmd skips the wait and is reported as a time-out.
    while (queued == 0 && m_bConnected.load() && !letGo()) {
      reply = TakeForWaiterLocked(*self());
      if (reply) break;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      // Woken by every reply; the slice re-checks the link flag.
      m_cvReply.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now,
                                                                             std::chrono::milliseconds(10)));
    }
    // Only this function erases its own waiter; abandoning only marks it, so self() still finds it
    // here.
    m_waiters.erase(self());
    m_cvReply.notify_all();  // the next waiter of this code may go on
  }
  if (!reply) {
    LogPrint(LOG_DEVICE_CMD, "Device Cmd API Wait Result timeout CmdID = %d", code);
    return kCmdTimeout;
  }
  if (out) *out = reply->record;
  const DeviceCmdRecord r = ParseCmdRecord(reply->record);
  // A query expects an answer kind; every other kind expects a reply kind.
  const std::uint8_t wantKind = kind == CMD_KIND_QUERY ? CMD_KIND_ANSWER : CMD_KIND_REPLY;
  if (r.kind != wantKind) {
    LogPrint(LOG_DEVICE_CMD, "Device Cmd API Wait Result result failed CmdID = %d,type = %d", code, r.kind);
    return kCmdRefused;
  }
  // Code 1 in the reply means accepted; any other value is a refusal.
  if (r.code != 1) {
    LogPrint(LOG_DEVICE_CMD, "Device Cmd API Wait Result result failed CmdID = %d", code);
    return kCmdRefused;
  }
  // In dongle mode the reply's target is not compared with the local segment.
  if (r.target != static_cast<std::uint8_t>(m_lLocalIPLastSegment.load()) && m_nMode.load() != LINK_MODE_DONGLE) {
    LogPrint(LOG_DEVICE_CMD, "Device Cmd API Wait Result result failed CmdID = %d,rip = %d", code, r.target);
    return kCmdRefused;
  }
  // Compared after truncating to 8 bits, just as the code was when it was sent.
  if (r.answered != static_cast<std::uint8_t>(code)) {
    LogPrint(LOG_DEVICE_CMD, "Device Cmd API Wait Result result failed CmdID = %d,rcode = %d", code, r.answered);
    return kCmdRefused;
  }
  return kCmdAccepted;
}

void CDeviceCmd::DispatchLoop() {
  SetThreadName("DeviceCmdDispatch");
  while (!m_bStopDispatch.load()) {
    // Sleeps only when the queue was empty, so a backlog is drained without pauses.
    if (!DispatchOne()) SleepMs(kDispatchIdleMs);
  }
}

bool CDeviceCmd::DispatchOne() {
  std::optional<NotifyRecord> record;
  {
    std::lock_guard<std::mutex> lock(m_csNotify);
    if (!m_lstNotify.empty()) {
      record = std::move(m_lstNotify.front());
      m_lstNotify.pop_front();
    }
  }
  if (!record) return false;
  DeviceNotifyCallback callback;
  DeviceNotifySourceCallback sourceCallback;
  void* user;
  {
    // The callbacks are copied under the lock and called after it is released, so a callback may
    // call SetNotifyCallback or PushNotify without blocking on these locks. When both are set, the
    // source callback wins.
    std::lock_guard<std::mutex> lock(m_csCallback);
    callback = m_pfnNotify;
    sourceCallback = m_pfnNotifySource;
    user = m_pNotifyUser;
  }
  if (sourceCallback) sourceCallback(record->type, record->data.data(), record->data.size(), record->source, user);
  else if (callback) callback(record->type, record->data.data(), record->data.size(), user);
  return true;
}

int CDeviceCmd::SendMediaPacket(const std::uint8_t* data, std::size_t length, int type) {
  if (m_nMode.load() == LINK_MODE_DONGLE) {
    IDongleLink* dongle = m_dongle.load();
    // The dongle is looked up before m_csSend is taken, so a missing dongle returns -1 at once.
    if (!dongle) return -1;
    std::lock_guard<std::mutex> send(m_csSend);
    const std::uint32_t start = TickCountMs();
    const int result = dongle->SendMediaPackage(data, length, type);
    const std::uint32_t took = TickCountMs() - start;
    if (took > kSlowDongleMs)
      LogPrint(LOG_HID, " Send Data Package type = %d,len = %d,time = %d,result = %d", type, static_cast<int>(length),
               static_cast<int>(took), result);
    return result;
  }
  INetLink* net = m_net.load();
  // The network path only carries type 5 (video) and type 6 (audio).
  if (!net || (type != 5 && type != 6)) return -1;
  // Not under m_csSend: the media connections are apart from the command
  // socket, and a stalled video send must not hold up the commands.
  const int result = net->SendMediaBytes(type, data, length);
  if (result == kTcpSendError) {
    LogPrint(LOG_NETWORK, " TCP Send video or audio Data failed result  = %d,data len = %d,type = %d", result,
             static_cast<int>(length), type);
    // Only an audio send error asks for a reconnect.
    if (type == 6) net->RequestAudioReconnect();
  }
  return result;
}

int CDeviceCmd::SendDataPacket(const std::uint8_t* data, std::size_t length, int type) {
  if (m_nMode.load() == LINK_MODE_DONGLE) {
    IDongleLink* dongle = m_dongle.load();
    if (!dongle) return -1;
    std::lock_guard<std::mutex> send(m_csSend);
    return dongle->SendDataPackage(data, length, type);
  }
  INetLink* net = m_net.load();
  // Network mode sends over UDP, and the type is not used.
  return net ? net->UdpSend(data, length) : -1;
}

std::string CDeviceCmd::GetLocalIpString() const {
  if (m_nMode.load() == LINK_MODE_DONGLE) {
    IDongleLink* dongle = m_dongle.load();
    return dongle ? dongle->LocalIpString() : std::string();
  }
  INetLink* net = m_net.load();
  return net ? net->LocalIp() : std::string();
}

void CDeviceCmd::PushReply(const CmdBytes& record) {
  std::lock_guard<std::mutex> lock(m_csReply);
  const std::uint32_t now = TickCountMs();
  // Replies nobody waits for would otherwise pile up for as long as the unit
  // sends them.
  PruneRepliesLocked(now);
  // Old replies are pruned first, then the oldest are dropped and counted to honour the cap. The
  // empty check means a cap of 0 still keeps the newest reply.
  while (!m_lstReply.empty() && m_lstReply.size() >= m_options.maxReplies) {
    m_lstReply.pop_front();
    m_nDroppedReplies.fetch_add(1);
  }
  m_lstReply.push_back(ResponseRecord{now, m_nextReplySequence++, record});
  m_cvReply.notify_all();
}

namespace {

// What a full list gives up first: received packets (touch, control, media),
// which the next packet replaces, before the status and request records.
bool Expendable(std::uint32_t type) {
  return NotifyCarriesPacket(type) || type == NOTIFY_MIC_DATA;
}

}  // namespace

void CDeviceCmd::PushNotify(NotifyRecord record) {
  std::lock_guard<std::mutex> lock(m_csNotify);
  // A maxNotifications of 0 means no limit.
  if (m_options.maxNotifications > 0 && m_lstNotify.size() >= m_options.maxNotifications) {
    auto victim = std::find_if(m_lstNotify.begin(), m_lstNotify.end(),
                               [](const NotifyRecord& r) { return Expendable(r.type); });
    if (victim == m_lstNotify.end()) {
      // Only important records queued: a new expendable one is dropped itself.
      if (Expendable(record.type)) {
        m_nDroppedNotifications.fetch_add(1);
        return;
      }
      // Reached when every queued record and the new one are important: the oldest record is
      // dropped.
      victim = m_lstNotify.begin();
    }
    m_lstNotify.erase(victim);
    const std::uint64_t dropped = m_nDroppedNotifications.fetch_add(1) + 1;
    // Logs only when the count is a power of two (1, 2, 4, 8 and so on), so a flood produces few
    // lines. A record dropped on arrival is counted but not logged.
    if ((dropped & (dropped - 1)) == 0)
      LogPrint(LOG_DEVICE_CMD, "notification list full, %d dropped so far", static_cast<int>(dropped));
  }
  m_lstNotify.push_back(std::move(record));
}

void CDeviceCmd::PushTcdRequest(int subCode, const char* text, std::size_t length) {
  // Byte 3 holds the sub code, byte 6 the number for sub code 1, and the text starts at byte 8.
  // The text is cut at kNotifyTextCapacity with no terminator added. Text "42ab" with sub code 1
  // sets byte 6 to 42, and at most 15 characters are parsed.
  NotifyRecord r = MakeSimpleNotify(NOTIFY_TCD_REQUEST, static_cast<std::uint8_t>(subCode));
  r.data.resize(8 + kNotifyTextCapacity, 0);
  if (subCode == 1 && text) {
    char number[16] = {};
    std::memcpy(number, text, std::min(length, sizeof number - 1));
    r.data[6] = static_cast<std::uint8_t>(std::atoi(number));
  }
  if (text && length > 0) std::memcpy(r.data.data() + 8, text, std::min(length, kNotifyTextCapacity));
  PushNotify(std::move(r));
}

void CDeviceCmd::ClearPC2TCRCmd() {
  std::lock_guard<std::mutex> lock(m_csCmd);
  // The payloads are wiped before clear, since they may hold passwords.
  for (DeviceCmdRecord& r : m_lstCmd) SecureWipe(r.payload.data(), r.payload.size());
  m_lstCmd.clear();
  LogPrint(LOG_DEVICE_CMD, "ClearPC2TCRCmd");
}

void CDeviceCmd::ClearTCR2PCRequestCmd() {
  std::lock_guard<std::mutex> lock(m_csNotify);
  m_lstNotify.clear();
  LogPrint(LOG_DEVICE_CMD, "ClearTCR2PCRequestCmd");
}

void CDeviceCmd::ClearTCRResponseCmd() {
  std::lock_guard<std::mutex> lock(m_csReply);
  m_lstReply.clear();
  // The waiters are abandoned as well, since a reply they wait for may just have been discarded.
  AbandonWaitersLocked();
  LogPrint(LOG_DEVICE_CMD, "ClearTCRResponseCmd");
}

std::size_t CDeviceCmd::PendingCommands() const {
  std::lock_guard<std::mutex> lock(m_csCmd);
  return m_lstCmd.size();
}

std::size_t CDeviceCmd::PendingReplies() const {
  std::lock_guard<std::mutex> lock(m_csReply);
  return m_lstReply.size();
}

std::size_t CDeviceCmd::PendingNotifications() const {
  std::lock_guard<std::mutex> lock(m_csNotify);
  return m_lstNotify.size();
}

int ApiSetShareState(CDeviceCmd& cmd, int on) {
  // The flag is stored in every mode; only network mode starts or stops the media threads.
  cmd.m_bShareOn.store(on);
  if (cmd.Mode() == LINK_MODE_NETWORK) {
    if (INetLink* net = cmd.NetLink()) net->StartMediaThreads(on != 0);
  }
  return 0;
}

int ApiConnect(CDeviceCmd& cmd, int flag, const char* address) {
  // The connected flag is stored even when there is no network link and -1 is returned.
  // WaitCmdResult keeps waiting only while this flag is set.
  cmd.m_bConnected.store(flag);
  INetLink* net = cmd.NetLink();
  return net ? net->SetTarget(flag != 0, address) : -1;
}

}  // namespace quorvex
