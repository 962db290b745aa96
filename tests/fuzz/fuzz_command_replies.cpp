// The base unit's replies to the PC's commands, read by the device manager.
// A fake base unit stands in for the network link: the command interface's
// own send thread hands it each command, and it answers with the reply the
// input scripts for it, as the network client queues a reply. The device
// manager's command functions run as the program calls them.
//
// Input: the first byte gives the number of operations (1..8); then six
// bytes per operation (which one, five parameter bytes); the rest is the
// unit's script, one entry per command in the order sent:
//   c & 3 == 0  a reply that answers the command, bytes 8..39 from the script
//   c & 3 == 1  the whole reply from the script: bytes 8..39, then 0..7
//   c & 3 == 2  as 0 with one field spoiled (bits 2-3 of c: kind, result,
//               target or code)
//   c & 3 == 3  no reply: the link drops (as when it is rebuilt)
// An exhausted script drops the link. A reply naming another command is
// queued as a stray one, and the next entry answers the command.
//
// No reader may act on a reply that does not answer its command (kind,
// result, target address and echoed code), and what it reads must be the
// reply's: texts, addresses, flags and the encryption info; the public key
// is taken only when its length fits and its byte sum matches.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto_store.h"
#include "core/le_bytes.h"
#include "core/text.h"
#include "fuzz_net_link.h"
#include "link/device_manager/device_manage.h"
#include "link/net/device_cmd.h"
#include "link/shared/device_cmd_wire.h"
#include "media/stream_config.h"

namespace {

using namespace quorvex;

constexpr int kLocalSegment = fuzz::IdleNetLink::kLocalSegment;
constexpr char kPemHeader[] = "-----BEGIN PUBLIC KEY-----\n";
constexpr char kPemFooter[] = "-----END PUBLIC KEY-----\n";

struct Exchange {
  DeviceCmdRecord command;
  bool replied = false;
  bool right = false;  // the reply answers the command
  CmdBytes reply{};
};

// The fake base unit: answers each command from the script.
class ScriptedUnit : public fuzz::IdleNetLink {
 public:
  explicit ScriptedUnit(CDeviceCmd& cmd) : m_cmd(cmd) {}

  void Load(const std::uint8_t* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_script.assign(data, data + size);
    m_at = 0;
    m_log.clear();
  }
  // Waits until every queued command has been answered (or not), so that no
  // command of one operation is answered from the next one's part of the
  // script out of turn.
  void WaitQuiet() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_handled.wait_for(lock, std::chrono::seconds(10), [&] { return m_cmd.PendingCommands() == 0; }))
      __builtin_trap();
    lock.unlock();
    std::lock_guard<std::mutex> send(m_cmd.m_csSend);  // one in hand is finished
  }
  // The exchanges since `from`.
  std::vector<Exchange> Since(std::size_t from) {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::vector<Exchange>(m_log.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_log.size())),
                                 m_log.end());
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log.size();
  }

  int SendCommandBytes(const std::uint8_t* data, std::size_t length) override {
    if (length < kCmdHeadSize) __builtin_trap();
    const DeviceCmdRecord command =
        DecodeLinkPacket(data, std::vector<std::uint8_t>(data + kCmdHeadSize, data + length));
    // A reply that names another command is a stray one: it is queued, and
    // the next entry of the script answers this command.
    for (;;) {
      Exchange x;
      x.command = command;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        const int c = Next();
        if (c >= 0 && (c & 3) != 3) x = Reply(command, c);
        m_log.push_back(x);
      }
      if (!x.replied) {
        m_cmd.ClearTCRResponseCmd();
        break;
      }
      m_cmd.PushReply(x.reply);
      if (x.reply[7] == command.code) break;
    }
    m_handled.notify_all();
    return 0;
  }

 private:
  int Next() { return m_at < m_script.size() ? m_script[m_at++] : -1; }

  // The reply that script entry `c` (not a drop) makes for `command`.
  Exchange Reply(const DeviceCmdRecord& command, int c) {
    Exchange x;
    x.command = command;
    DeviceCmdRecord r;
    r.kind = command.kind == CMD_KIND_QUERY ? CMD_KIND_ANSWER : CMD_KIND_REPLY;
    r.code = 1;
    r.target = static_cast<std::uint8_t>(kLocalSegment);
    r.answered = command.code;
    for (auto& b : r.payload) b = static_cast<std::uint8_t>(std::max(Next(), 0));
    x.reply = SerializeCmdRecord(r);
    if ((c & 3) == 1) {
      // The whole record from the script: its first 8 bytes, after the 32
      // already taken.
      for (std::size_t i = 0; i < 8; ++i) x.reply[i] = static_cast<std::uint8_t>(std::max(Next(), 0));
    } else if ((c & 3) == 2) {
      static constexpr std::size_t kFields[] = {2, 3, 6, 7};
      x.reply[kFields[(c >> 2) & 3]] ^= static_cast<std::uint8_t>(1 + (c >> 4));
    }
    const DeviceCmdRecord back = ParseCmdRecord(x.reply);
    x.right = back.kind == r.kind && back.code == 1 && back.target == kLocalSegment && back.answered == command.code;
    x.replied = true;
    return x;
  }

  CDeviceCmd& m_cmd;
  std::mutex m_lock;
  std::condition_variable m_handled;
  std::vector<std::uint8_t> m_script;
  std::size_t m_at = 0;
  std::vector<Exchange> m_log;
};

// The main window, reduced to fixed answers.
class QuietHost : public IDeviceHost {
 public:
  void PostMainEvent(int, std::intptr_t) override {}
  bool IsExiting() const override { return false; }
  bool IsSharing() const override { return false; }
  void SharingScreenStart() override {}
  void SharingScreenStop() override {}
  void SetCursorStatus(int, bool) override {}
  void RequestKeyFrame() override {}
  void SetConnectedDeviceInfo(const std::string&, const std::string&) override {}
  void DisconnectAndForgetPwd() override {}
  bool CursorOptionOn() const override { return true; }
  int HdmiDongleFlag() const override { return 1; }
  int DongleVolumeId() const override { return 1; }
  std::string ProgramVersion() const override { return "1.2.3.4"; }
  void SetVersionMismatchKind(int) override {}
  void SetBasicInfoTimer(bool) override {}
  void SetLastSentTimeStamp(std::uint32_t) override {}
  void SetDongleKind(int) override {}
  bool HasConnectedListEntry() const override { return false; }
  void StopSearch() override {}
  bool ViewerFilesPresent(int) const override { return true; }
  void RequestViewerDownload(const DeviceInfo&) override {}
  void SetAutoShareValue(int) override {}
  void OnRemoteControlCmd(int, const CmdBytes&) override {}
  void SetDongleActivity(int) override {}
  void SetVideoSource(int) override {}
  void SetUsbHubValue(int) override {}
  void SelectConnectionType(int) override {}
  void UpdateCursorModeCheck(int) override {}
  void SetSelectedCameraId(int) override {}
  void SetSelectedMicId(int) override {}
  void ConnectToTargetAddress(const std::string&) override {}
};

std::string ReplyText(const CmdBytes& reply) {
  const char* text = reinterpret_cast<const char*>(reply.data() + 8);
  return std::string(text, strnlen(text, kCmdPayloadSize));
}

// Whether the reply is one a waiter for `code` takes as accepted: replies
// carry no sequence number, so this is all a reader can know. (A reply the
// unit meant for a queued command that nobody waits on may be taken by the
// waiter of the code it names.)
bool Accepts(const Exchange& x, int code, std::uint8_t kind) {
  return x.replied && x.reply[7] == code && x.reply[2] == kind && x.reply[3] == 1 && x.reply[6] == kLocalSegment;
}

// Some reply for `code` that a waiter accepts and that satisfies `ok`.
template <typename Ok>
bool AnsweredWith(const std::vector<Exchange>& log, int code, Ok&& ok, std::uint8_t kind = CMD_KIND_REPLY) {
  for (const Exchange& x : log)
    if (Accepts(x, code, kind) && ok(x.reply)) return true;
  return false;
}
bool Answered(const std::vector<Exchange>& log, int code, std::uint8_t kind = CMD_KIND_REPLY) {
  return AnsweredWith(log, code, [](const CmdBytes&) { return true; }, kind);
}
// The last accepted reply to a command `code`: where every command of an
// operation is waited for, the one its reader took.
const Exchange* LastAnswered(const std::vector<Exchange>& log, int code, std::uint8_t kind = CMD_KIND_REPLY) {
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (it->command.code == code && Accepts(*it, code, kind)) return &*it;
  return nullptr;
}

void CheckText(const std::vector<Exchange>& log, int code, const std::string& text) {
  if (text.empty()) return;
  if (text.size() > kCmdPayloadSize || text.find('\0') != std::string::npos) __builtin_trap();
  if (!AnsweredWith(log, code, [&](const CmdBytes& r) { return ReplyText(r) == text; })) __builtin_trap();
}

// The key body the unit sent for the chunk requests of `log`, in order.
std::string KeyBody(const std::vector<Exchange>& log) {
  std::string body;
  for (const Exchange& x : log) {
    if (x.command.code != CMD_PC2TCR_READ_RSA_KEY || !x.right) continue;
    const std::uint32_t n = GetLe32(x.command.payload.data() + 4);
    if (n > kCmdPayloadSize) __builtin_trap();
    body.append(reinterpret_cast<const char*>(x.reply.data() + 8), n);
  }
  return body;
}

unsigned ByteSum(const std::string& s) {
  unsigned sum = 0;
  for (unsigned char c : s) sum += c;
  return sum;
}

constexpr std::size_t kOperationSize = 6;

void RunOperation(CDeviceManage& manage, CCryptoStore& crypto, ScriptedUnit& unit, const std::uint8_t* op) {
  const std::size_t first = unit.Count();
  const std::uint8_t p1 = op[1], p2 = op[2], p3 = op[3];
  auto log = [&] { return unit.Since(first); };
  switch (op[0] % 19) {
    case 0: {
      const int older = manage.CheckPcVersion();
      if (older == 1 && !Answered(log(), CMD_PC2TCR_CHECK_PC_VERSION)) __builtin_trap();
      break;
    }
    case 1:
      if (manage.CheckTcdVersion() == 1 &&
          !AnsweredWith(log(), CMD_PC2TCR_CHECK_TCD_VERSION, [](const CmdBytes& r) { return r[8] == 1; }))
        __builtin_trap();
      break;
    case 2: {
      const std::string ip = manage.GetTcrIp();
      if (!ip.empty() && !AnsweredWith(log(), CMD_PC2TCR_GET_IP, [&](const CmdBytes& r) {
            return r[8] != 0 && ip == FormatString("%d.%d.%d.%d", r[9], r[10], r[11], r[12]);
          }))
        __builtin_trap();
      break;
    }
    case 3: {
      const std::string name = manage.GetHostName();
      CheckText(log(), CMD_PC2TCR_GET_HOST_NAME, name);
      break;
    }
    case 4: {
      const std::string type = manage.GetTcrType();
      CheckText(log(), CMD_PC2TCR_GET_TYPE, type);
      break;
    }
    case 5: {
      const std::string version = manage.GetTcrVersion();
      CheckText(log(), CMD_PC2TCR_GET_VERSION, version);
      if (manage.m_bTcpPassword.load() && version.empty()) __builtin_trap();
      break;
    }
    case 6:
      if (manage.TcpPasswordVerify() == 0 &&
          !AnsweredWith(log(), CMD_PC2TCR_VERIFY_PASSWORD, [](const CmdBytes& r) { return r[8] == 1; }))
        __builtin_trap();
      break;
    case 7:
      if (manage.RequestGetTCRInfo() == 0) {
        const auto l = log();
        const Exchange* x = LastAnswered(l, CMD_PC2TCR_GET_INFO);
        if (x == nullptr || manage.m_bPeerScopeEnabled.load() != ((x->reply[12] >> 4) & 1) ||
            manage.m_bConnTypeBit7.load() != ((x->reply[13] >> 7) & 1))
          __builtin_trap();
      }
      break;
    case 8:
      if (manage.GetRemoteControlStatus() == 0 && !Answered(log(), CMD_PC2TCR_GET_REMOTE_CONTROL_STATUS))
        __builtin_trap();
      break;
    case 9:
      if (manage.RequestGetTcdFeature() == 0) {
        const auto l = log();
        const Exchange* x = LastAnswered(l, CMD_PC2TCD_GET_FEATURE, CMD_KIND_ANSWER);
        if (x == nullptr || manage.m_bVideoPackage.load() != (x->reply[8] & 1)) __builtin_trap();
      } else if (manage.m_bVideoPackage.load() != 0) {
        __builtin_trap();
      }
      break;
    case 10: {
      CDeviceManage::EncryptInfo info;
      if (manage.GetEncryptInfo(&info) == 0) {
        const auto l = log();
        const Exchange* x = LastAnswered(l, CMD_PC2TCR_GET_ENCRYPT_INFO);
        if (x == nullptr || info.ready != 2 || x->reply[14] != 2 ||
            info.keyLength != GetLe16(x->reply.data() + 10) || info.keySum != GetLe16(x->reply.data() + 16))
          __builtin_trap();
      }
      break;
    }
    case 11: {
      const int readOnly = p1 & 1;
      if (manage.CheckDeviceIsSupportEncrypt(readOnly) != 0) break;
      const auto l = log();
      const Exchange* x = LastAnswered(l, CMD_PC2TCR_GET_ENCRYPT_INFO);
      if (x == nullptr || x->reply[14] != 2 || crypto.GetState() != x->reply[15]) __builtin_trap();
      if (readOnly == 0) {
        // The key came whole, and its sum matched.
        const std::string body = KeyBody(l);
        if (body.size() != GetLe16(x->reply.data() + 10) || ByteSum(body) != GetLe16(x->reply.data() + 16) ||
            !crypto.HasPublicKey())
          __builtin_trap();
      }
      break;
    }
    case 12: {
      // The key read on its own, with a length and sum of the input's.
      const int length = GetLe16(op + 1);
      const int sum = static_cast<int>(op[3] | op[4] << 8 | op[5] << 16);
      std::string pem;
      if (manage.ReadRsaPublicKey(length, &pem, sum) != 0) break;
      const std::string body = KeyBody(log());
      if (length > 971 || static_cast<int>(body.size()) != length || ByteSum(body) != static_cast<unsigned>(sum) ||
          pem != kPemHeader + body + kPemFooter || pem.size() >= CCryptoStore::kPublicKeySize)
        __builtin_trap();
      break;
    }
    case 13: {
      const int result = manage.RequestShareScreen(p1 * 8, p2 * 8);
      if (result == 0 && !Answered(log(), CMD_PC2TCR_REQUEST_SHARE) && !Answered(log(), CMD_PC2TCR_REQUEST_SPLIT_SHARE))
        __builtin_trap();
      break;
    }
    case 14: {
      int type = -1, connect = -1;
      std::uint8_t octets[4] = {};
      if (manage.RequestGetShareStatus(&type, &connect, octets) == 0) {
        const auto l = log();
        const Exchange* x = LastAnswered(l, CMD_PC2TCR_GET_SHARE_STATUS);
        if (x == nullptr || type != x->reply[9] || connect != x->reply[10] || octets[0] != x->reply[15] ||
            octets[3] != x->reply[12])
          __builtin_trap();
      }
      break;
    }
    case 15: manage.RequestShareStart(); break;
    case 16:
      manage.m_nDeviceStatus.store(DEVICE_STATUS_CONNECTED);
      if (manage.SetDisplaySize(p1 & 1, true, p2 * 16, p3 * 8) == 0 && !Answered(log(), CMD_PC2TCR_SET_DISPLAY_SIZE))
        __builtin_trap();
      break;
    case 17: {
      // The commands whose reply says only done or not.
      int code = 0, result = 0;
      std::uint8_t kind = CMD_KIND_REPLY;
      switch (p1 % 8) {
        case 0: code = CMD_PC2TCR_SET_TOUCH_ENABLE, result = manage.SetTouchEnable(p2 & 1); break;
        case 1: code = CMD_PC2TCR_SET_CURSOR_MODE, result = manage.SetCursorMode(p2 % 3); break;
        case 2: code = CMD_PC2TCR_SET_LAUNCHER, result = manage.SetLauncher(); break;
        case 3: code = CMD_PC2TCD_SET_LAUNCHER, kind = CMD_KIND_ANSWER, result = manage.SetTcdLauncher(); break;
        case 4: code = CMD_PC2TCR_SET_UDP_PORT, result = manage.SendUdpPort(true); break;
        case 5: code = CMD_PC2TCR_SET_NAME, result = manage.SetBasicInfo(true, true); break;
        case 6: code = CMD_PC2TCR_SET_HDMI_DONGLE_STATE, result = manage.SetHdmiDongleState(true, p2 & 1); break;
        default: code = CMD_PC2TCR_VALUE_43, result = manage.SendValue43(p2); break;
      }
      // A refused value 43 is queued once more, which also gives 0.
      if (result == 0 && code != CMD_PC2TCR_VALUE_43 && !Answered(log(), code, kind)) __builtin_trap();
      break;
    }
    default: {
      // The link comes up: the whole sequence of commands.
      manage.m_nDeviceStatus.store(DEVICE_STATUS_CONNECTING);
      manage.OnDeviceStatusChange(DEVICE_STATUS_CONNECTED);
      CheckText(log(), CMD_PC2TCR_GET_VERSION, manage.TcrVersion());
      break;
    }
  }
  unit.WaitQuiet();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CDeviceCmd& cmd = *[] {
    CDeviceCmd::Options options;
    options.sendIdle = std::chrono::microseconds(100);
    auto* c = new CDeviceCmd(options);
    c->m_bConnected.store(1);
    c->m_lLocalIPLastSegment.store(kLocalSegment);
    c->m_nUdpPort.store(50123);
    return c;
  }();
  static ScriptedUnit& unit = *[] {
    auto* u = new ScriptedUnit(cmd);
    cmd.SetNetLink(u);
    cmd.Start();
    return u;
  }();
  static QuietHost host;
  if (size < 1) return 0;
  const std::size_t ops = std::min<std::size_t>(data[0] % 8 + 1, (size - 1) / kOperationSize);
  const std::uint8_t* script = data + 1 + ops * kOperationSize;
  unit.Load(script, size - 1 - ops * kOperationSize);

  // A fresh session each time: nothing learnt from one input reaches the next.
  CCryptoStore crypto;
  CDeviceManage::Deps deps;
  deps.cmd = &cmd;
  deps.crypto = &crypto;
  deps.config = &CStreamConfig::Instance();
  deps.host = &host;
  deps.userName = [] { return std::string("Fuzz User"); };
  CDeviceManage::Options options;
  options.commandWaitMs = 2000;  // every command is answered or dropped at once: only a deadline
  options.versionWaitMs = 2000;
  options.encryptInfoPauseMs = 0;
  options.encryptInfoTries = 3;
  CDeviceManage manage(deps, options);
  DeviceInfo target{};
  std::strcpy(target.szIpAddress, "127.0.0.9");
  std::strcpy(target.szPassword, "482913");
  manage.SetConnectTarget(target);

  for (std::size_t i = 0; i < ops; ++i) RunOperation(manage, crypto, unit, data + 1 + i * kOperationSize);
  cmd.ClearTCRResponseCmd();
  return 0;
}
