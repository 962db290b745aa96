// A device manager over a fake base unit: the fake network link answers every
// command at once from a table of replies, and records what was sent; the
// fake host records the events posted to the main window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/device_manager/device_manage.h"
#include "link/net/device_cmd.h"
#include "link/relay/mic_relay.h"
#include "link/shared/device_cmd_wire.h"
#include "media/video_share_link.h"

namespace quorvex::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// How the fake unit answers one command code.
struct FakeReply {
  std::uint8_t result = 1;  // 1 done, anything else refused
  Bytes payload;            // reply bytes 8..
  bool silent = false;      // no reply at all
};

struct SentMedia {
  int type;
  Bytes bytes;
};

// Stands in for both link interfaces, so the rig points the command object at it twice. Every
// command sent either way goes through Reply, which records it and at once pushes an answer back
// into the CDeviceCmd held by reference.
class FakeUnitLink : public INetLink, public IDongleLink {
 public:
  explicit FakeUnitLink(CDeviceCmd& cmd) : m_cmd(cmd) {}

  // A later Answer for the same code replaces the earlier one. A code with neither a table entry
  // nor a function still gets a default FakeReply, so it is answered with result 1 and an empty
  // payload rather than left silent.
  void Answer(int code, FakeReply reply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_replies[code] = std::move(reply);
  }
  // Replies computed from the command (for the key chunks).
  void AnswerWith(int code, std::function<FakeReply(const DeviceCmdRecord&)> fn) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_dynamic[code] = std::move(fn);
  }
  // Returns a copy taken under the lock, so a test can look at it while the manager's threads keep
  // sending.
  std::vector<DeviceCmdRecord> Commands() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_commands;
  }
  // Codes in the order the commands arrived, for asserting a sequence.
  std::vector<int> Codes() {
    std::vector<int> codes;
    for (const auto& c : Commands()) codes.push_back(c.code);
    return codes;
  }
  // Each matching record adds the bool, that is 1, to the count.
  int Count(int code) {
    int n = 0;
    for (const auto& c : Commands()) n += c.code == code;
    return n;
  }
  std::vector<SentMedia> Media() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_media;
  }
  std::vector<Bytes> Datagrams() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_datagrams;
  }
  // While set, both media paths return -1 and record nothing.
  void FailMedia(bool fail) { m_failMedia.store(fail); }

  // INetLink
  int StartThreads() override { return 0; }
  int StopAll() override { return 0; }
  int SetTarget(bool, const char*) override { return 0; }
  // A packet shorter than the header returns -1 and is neither recorded nor answered. Otherwise
  // the bytes after the header are decoded as the body, and the command is answered on the
  // caller's own thread before this returns.
  int SendCommandBytes(const std::uint8_t* data, std::size_t length) override {
    if (length < kCmdHeadSize) return -1;
    const DeviceCmdRecord r =
        DecodeLinkPacket(data, Bytes(data + kCmdHeadSize, data + length));
    Reply(r);
    return 0;
  }
  int SendMediaBytes(int type, const std::uint8_t* data, std::size_t length) override {
    return RecordMedia(type, data, length);
  }
  void RequestAudioReconnect() override {}
  int UdpSend(const std::uint8_t* data, std::size_t length) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_datagrams.emplace_back(data, data + length);
    return 0;
  }
  // The address is ignored, and the packet lands in the same list as UdpSend.
  int UdpSendOnce(const char*, const std::uint8_t* packet, std::size_t length) override {
    return UdpSend(packet, length);
  }
  int StartMediaThreads(bool) override { return 0; }
  int PwdConnect(bool, const char*) override { return 0; }
  int PwdVerifyText(const char*) override { return 0; }
  int PwdVerifyDevice(const DeviceInfo&) override { return 0; }
  std::string LocalIp() const override { return "127.0.0.7"; }

  // IDongleLink
  void Start() override {}
  void Stop() override {}
  // This path parses with ParseCmdRecord rather than DecodeLinkPacket but shares Reply, so one
  // test table answers both links alike.
  int RequestAndQueueReply(const CmdBytes& record) override {
    Reply(ParseCmdRecord(record));
    return 0;
  }
  int SendMediaPackage(const std::uint8_t* data, std::size_t length, int type) override {
    return RecordMedia(type, data, length);
  }
  // The trailing int is ignored, and the data is stored as a datagram.
  int SendDataPackage(const std::uint8_t* data, std::size_t length, int) override { return UdpSend(data, length); }
  std::string LocalIpString() const override { return "0.0.0.0"; }

 private:
  // The fail flag is read before the lock, so a failed send never touches the recorded media.
  int RecordMedia(int type, const std::uint8_t* data, std::size_t length) {
    if (m_failMedia.load()) return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    m_media.push_back(SentMedia{type, Bytes(data, data + length)});
    return 0;
  }
  // The reply is chosen under the lock but pushed after the lock is released, so PushReply never
  // runs while m_lock is held.
  void Reply(const DeviceCmdRecord& r) {
    FakeReply reply;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_commands.push_back(r);
      const auto dyn = m_dynamic.find(r.code);
      if (dyn != m_dynamic.end()) {
        reply = dyn->second(r);
      } else {
        const auto it = m_replies.find(r.code);
        if (it != m_replies.end()) reply = it->second;
      }
    }
    // A silent code is still recorded, so a test can see the command was sent while the manager's
    // wait runs out (see SilentUnit).
    if (reply.silent) return;
    DeviceCmdRecord back;
    // A query gets the answer kind, and every other kind gets the reply kind. The result travels
    // in code, while answered carries the command's own code.
    back.kind = r.kind == CMD_KIND_QUERY ? CMD_KIND_ANSWER : CMD_KIND_REPLY;
    back.code = reply.result;
    // Addressed back to whoever sent the command.
    back.target = r.sender;
    back.answered = r.code;
    // A payload longer than kCmdPayloadSize is cut to its first kCmdPayloadSize bytes. A shorter
    // one leaves the rest as the default record has it.
    for (std::size_t i = 0; i < reply.payload.size() && i < kCmdPayloadSize; ++i) back.payload[i] = reply.payload[i];
    m_cmd.PushReply(SerializeCmdRecord(back));
  }

  CDeviceCmd& m_cmd;
  std::mutex m_lock;
  std::map<int, FakeReply> m_replies;
  std::map<int, std::function<FakeReply(const DeviceCmdRecord&)>> m_dynamic;
  std::vector<DeviceCmdRecord> m_commands;
  std::vector<SentMedia> m_media;
  std::vector<Bytes> m_datagrams;
  std::atomic<bool> m_failMedia{false};
};

// Records what the manager asks of the main window. Its public atomics let a test set what the
// host reports and read how often each request came.
class FakeHost : public IDeviceHost {
 public:
  // wparam is narrowed to int when stored.
  void PostMainEvent(int code, std::intptr_t wparam) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.emplace_back(code, static_cast<int>(wparam));
  }
  bool IsSharing() const override { return sharing.load(); }
  bool IsExiting() const override { return exiting.load(); }
  void SharingScreenStart() override { startRequests.fetch_add(1); }
  // Only a stop clears sharing. SharingScreenStart merely counts, so a test that needs sharing on
  // sets the flag itself.
  void SharingScreenStop() override {
    stopRequests.fetch_add(1);
    sharing.store(false);
  }
  // Like the main window: store the mode and, when asked, tell the unit.
  void SetCursorStatus(int mode, bool send) override {
    cursorMode.store(mode);
    // manage is null before the rig finishes building and once its destructor begins, so calls at
    // those times only store the mode.
    CDeviceManage* m = manage.load();
    if (send && m) m->SetCursorMode(mode);
  }
  void RequestKeyFrame() override { keyFrames.fetch_add(1); }
  void DisconnectAndForgetPwd() override { disconnects.fetch_add(1); }
  bool CursorOptionOn() const override { return cursorOption.load(); }
  int HdmiDongleFlag() const override { return 0; }
  int DongleVolumeId() const override { return 0; }
  std::string ProgramVersion() const override { return version; }
  void SetVersionMismatchKind(int kind) override { mismatchKind.store(kind); }
  void SetBasicInfoTimer(bool armed) override { basicInfoTimer.store(armed); }
  void SetLastSentTimeStamp(std::uint32_t) override {}
  void SetDongleKind(int kind) override { dongleKind.store(kind); }
  bool HasConnectedListEntry() const override { return connectedEntry.load(); }
  void StopSearch() override {}
  bool ViewerFilesPresent(int) const override { return true; }
  void RequestViewerDownload(const DeviceInfo&) override { viewerDownloads.fetch_add(1); }
  void SetAutoShareValue(int) override {}
  void SetConnectedDeviceInfo(const std::string& a, const std::string& h) override {
    std::lock_guard<std::mutex> lock(m_lock);
    address = a;
    hostName = h;
  }
  void OnRemoteControlCmd(int kind, const CmdBytes& record) override {
    // Packs kind and one record byte into one value, e.g. kind 2 with record[3] equal to 5 logs
    // 2005.
    Call("remote-control", kind * 1000 + record[3]);
  }
  void SetDongleActivity(int value) override { Call("dongle-activity", value); }
  void SetVideoSource(int source) override { Call("video-source", source); }
  void SetUsbHubValue(int value) override { Call("usb-hub", value); }
  void SelectConnectionType(int itemData) override { Call("connection-type", itemData); }
  void UpdateCursorModeCheck(int checked) override { Call("cursor-check", checked); }
  void SetSelectedCameraId(int id) override { Call("camera-id", id); }
  void SetSelectedMicId(int id) override { Call("mic-id", id); }
  void ConnectToTargetAddress(const std::string& a) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      targetAddress = a;
    }
    // The address is stored before the call is logged, so once "connect-target" shows in Calls,
    // targetAddress is already set.
    Call("connect-target", 0);
  }

  // The host calls without an event of their own, by name, with their value.
  std::vector<std::pair<std::string, int>> Calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }

  std::vector<std::pair<int, int>> Events() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
  }
  int CountEvent(int code) {
    int n = 0;
    for (const auto& e : Events()) n += e.first == code;
    return n;
  }
  // The WPARAM of the last such event, or -100.
  int LastEvent(int code) {
    // E.g. events (9,1) then (9,4) give 4 for code 9, and a code never posted gives -100.
    int value = -100;
    for (const auto& e : Events())
      if (e.first == code) value = e.second;
    return value;
  }

  std::atomic<bool> sharing{false};
  std::atomic<bool> exiting{false};
  std::atomic<int> keyFrames{0};
  // The -1 values remain until the manager calls the matching setter.
  std::atomic<int> mismatchKind{-1};
  // Set by ManagerRig, which lets SetCursorStatus forward to the manager.
  std::atomic<CDeviceManage*> manage{nullptr};
  std::atomic<int> cursorMode{-1};
  std::atomic<bool> cursorOption{true};
  std::atomic<int> startRequests{0}, stopRequests{0}, disconnects{0}, viewerDownloads{0}, dongleKind{-1};
  std::atomic<bool> basicInfoTimer{false}, connectedEntry{false};
  std::string version = "1.2.3.39";
  std::string userName = "Ada";
  std::string address, hostName, targetAddress;

 private:
  // Appends under the same lock as events, so Calls and Events are each consistent copies.
  void Call(const char* name, int value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.emplace_back(name, value);
  }
  std::mutex m_lock;
  std::vector<std::pair<int, int>> m_events;
  std::vector<std::pair<std::string, int>> m_calls;
};

// A command interface, fake unit, host, crypto store and settings, and the
// device manager over them (not started unless a test starts it).
struct ManagerRig {
  // link is built from cmd, and camera and mic from &crypto. This works only because cmd is
  // declared before link and crypto before camera and mic.
  explicit ManagerRig(CDeviceManage::Options options = Fast()) : link(cmd) {
    cmd.SetNetLink(&link);
    cmd.SetDongleLink(&link);
    // Marks the command object connected with local segment 7 directly, without any connect
    // exchange.
    cmd.m_lLocalIPLastSegment.store(7);
    cmd.m_bConnected.store(1);
    CDeviceManage::Deps deps;
    deps.cmd = &cmd;
    deps.crypto = &crypto;
    deps.config = &CStreamConfig::Instance();
    deps.shareLink = &shareLink;
    deps.host = &host;
    deps.rebuildNetLink = [this] { rebuilds.fetch_add(1); };
    deps.userName = [this] { return host.userName; };
    deps.camera = &camera;
    deps.mic = &mic;
    deps.duplicationCapturing = [this] { return duplicating.load(); };
    deps.sendPreviewScreen = [this](std::uint32_t width, bool encrypted, bool on) {
      std::lock_guard<std::mutex> lock(hookLock);
      previews.push_back(PreviewCall{width, encrypted, on});
    };
    // Keeps only the bytes after kUdpHeadSize, so the datagram must be at least that long.
    deps.injectTouch = [this](const DatagramSource&, const std::uint8_t* datagram, std::size_t size) {
      std::lock_guard<std::mutex> lock(hookLock);
      touches.emplace_back(datagram + kUdpHeadSize, datagram + size);  // the payload
    };
    // Always reports the fixed kCursorX and kCursorY and success, so tests can compare exact
    // coordinates.
    deps.nudgeCursor = [](std::int32_t* x, std::int32_t* y) {
      *x = kCursorX;
      *y = kCursorY;
      return true;
    };
    deps.tickCount = [] { return kTick; };
    manage = std::make_unique<CDeviceManage>(deps, options);
    // Set only after the manager exists, so nothing forwards into a half-built manager.
    host.manage.store(manage.get());
    cmd.Start();  // the send thread carries the waiting commands
  }
  ~ManagerRig() {
    // Cleared first so host callbacks stop reaching the manager. The manager is then destroyed
    // while cmd's thread still runs, and cmd is stopped last.
    host.manage.store(nullptr);
    manage.reset();
    cmd.Stop();
  }
  // Short pauses; waits for a reply long enough for a loaded machine, since
  // the fake answers at once but its answer still has threads to pass.
  static CDeviceManage::Options Fast() {
    // The waits for replies are ceilings that a working run never reaches, while the pauses are
    // short so retries finish quickly.
    CDeviceManage::Options o;
    o.commandWaitMs = 20000;
    o.versionWaitMs = 20000;
    o.encryptInfoPauseMs = 1;
    o.encryptInfoTries = 5;
    o.reconnectPauseMs = 10;
    return o;
  }
  // For a test whose unit stays silent to a command: that wait runs out.
  static CDeviceManage::Options SilentUnit() {
    // Keeps Fast's pauses but cuts both reply waits to 300 ms, so a silent code costs a test only
    // that long.
    CDeviceManage::Options o = Fast();
    o.commandWaitMs = 300;
    o.versionWaitMs = 300;
    return o;
  }

  // What the preview and touch hooks were given, and what the cursor and
  // clock hooks report.
  struct PreviewCall {
    std::uint32_t width;
    bool encrypted;
    bool on;
  };
  // Fixed values that tests compare against what the manager sends.
  static constexpr std::int32_t kCursorX = 311, kCursorY = -17;
  static constexpr std::uint32_t kTick = 0x0A0B0C0D;
  std::vector<PreviewCall> Previews() {
    std::lock_guard<std::mutex> lock(hookLock);
    return previews;
  }
  std::vector<Bytes> Touches() {
    std::lock_guard<std::mutex> lock(hookLock);
    return touches;
  }

  // Declaration order is construction order, and the constructor depends on it.
  CDeviceCmd cmd;
  FakeUnitLink link;
  FakeHost host;
  std::mutex hookLock;
  std::vector<PreviewCall> previews;
  std::vector<Bytes> touches;
  CCryptoStore crypto;
  CShareLinkState shareLink;
  CCameraRelay camera{&crypto};
  CMicRelay mic{&crypto};
  std::atomic<bool> duplicating{false};
  std::atomic<int> rebuilds{0};
  // Declared last so it is destroyed before the parts it uses, even if the destructor's explicit
  // reset were skipped.
  std::unique_ptr<CDeviceManage> manage;
};

// The limit is a deadline for something that comes, generous for a loaded
// machine; it is never waited out when the code works.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 20000ms) {
  // The predicate is checked before each 5 ms sleep, so one already true returns at once. After
  // the deadline it returns false without a final check.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Copies the characters as bytes with no terminator, and an empty string gives an empty vector.
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace quorvex::test
