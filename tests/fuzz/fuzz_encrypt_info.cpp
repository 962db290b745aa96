// What the base unit says about encryption, through the link-up negotiation
// as the device manager runs it: a fake base unit answers the encryption
// info with the input's first 10 bytes and each public key piece the PC asks
// for from the rest of the input (the key text it has); a piece beyond that
// text is not answered (the link drops, as when it is rebuilt).
//
// The unit's public key is taken, and new session keys made, exactly when
// the announced length fits both the text the unit has and the PC's key text
// and the announced byte sum is the sum of those bytes; never otherwise. A
// taken key is used to encrypt a session key, as the key packets do.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto_store.h"
#include "fuzz_net_link.h"
#include "link/device_manager/device_manage.h"
#include "link/net/device_cmd.h"
#include "link/shared/device_cmd_wire.h"
#include "media/stream_config.h"

namespace {

using namespace quorvex;

constexpr int kLocalSegment = fuzz::IdleNetLink::kLocalSegment;
constexpr std::size_t kInfoSize = 10;
// What the PC's key text holds between the PEM header and footer lines.
constexpr std::size_t kKeyTextRoom =
    CCryptoStore::kPublicKeySize - 1 - (sizeof "-----BEGIN PUBLIC KEY-----\n" - 1) -
    (sizeof "-----END PUBLIC KEY-----\n" - 1);

class KeyUnit : public fuzz::IdleNetLink {
 public:
  explicit KeyUnit(CDeviceCmd& cmd) : m_cmd(cmd) {}

  void Load(const std::uint8_t* info, std::vector<std::uint8_t> text) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::copy(info, info + kInfoSize, m_info);
    m_text = std::move(text);
    m_infoAsked = 0;
  }
  int InfoAsked() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_infoAsked;
  }

  int SendCommandBytes(const std::uint8_t* data, std::size_t length) override {
    if (length < kCmdHeadSize) __builtin_trap();
    const DeviceCmdRecord command =
        DecodeLinkPacket(data, std::vector<std::uint8_t>(data + kCmdHeadSize, data + length));
    DeviceCmdRecord reply;
    reply.kind = command.kind == CMD_KIND_QUERY ? CMD_KIND_ANSWER : CMD_KIND_REPLY;
    reply.code = 1;
    reply.target = static_cast<std::uint8_t>(kLocalSegment);
    reply.answered = command.code;
    bool answer = false;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (command.code == CMD_PC2TCR_GET_ENCRYPT_INFO) {
        ++m_infoAsked;
        std::copy(m_info, m_info + kInfoSize, reply.payload.begin());
        answer = true;
      } else if (command.code == CMD_PC2TCR_READ_RSA_KEY) {
        const std::uint32_t offset = Le32(command.payload.data());
        const std::uint32_t n = Le32(command.payload.data() + 4);
        if (n == 0 || n > reply.payload.size()) __builtin_trap();  // the PC asks for 1 to 32 bytes
        if (offset <= m_text.size() && n <= m_text.size() - offset) {
          std::copy(m_text.begin() + offset, m_text.begin() + offset + n, reply.payload.begin());
          answer = true;
        }
      }
    }
    if (answer) {
      m_cmd.PushReply(SerializeCmdRecord(reply));
    } else {
      m_cmd.ClearTCRResponseCmd();
    }
    return 0;
  }

 private:
  static std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }

  CDeviceCmd& m_cmd;
  std::mutex m_lock;
  std::uint8_t m_info[kInfoSize] = {};
  std::vector<std::uint8_t> m_text;
  int m_infoAsked = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CDeviceCmd& cmd = *[] {
    CDeviceCmd::Options options;
    options.sendIdle = std::chrono::microseconds(100);
    auto* c = new CDeviceCmd(options);
    c->m_bConnected.store(1);
    c->m_lLocalIPLastSegment.store(kLocalSegment);
    return c;
  }();
  static KeyUnit& unit = *[] {
    auto* u = new KeyUnit(cmd);
    cmd.SetNetLink(u);
    cmd.Start();
    return u;
  }();
  if (size < kInfoSize || size > kInfoSize + 2048) return 0;
  std::vector<std::uint8_t> text(data + kInfoSize, data + size);
  unit.Load(data, text);

  CCryptoStore crypto;
  CDeviceManage::Deps deps;
  deps.cmd = &cmd;
  deps.crypto = &crypto;
  deps.config = &CStreamConfig::Instance();
  CDeviceManage::Options options;
  options.commandWaitMs = 5000;  // every command is answered or dropped at once: only a deadline
  options.encryptInfoPauseMs = 0;
  options.encryptInfoTries = 1;
  CDeviceManage manage(deps, options);
  const int result = manage.CheckDeviceIsSupportEncrypt(0);
  cmd.ClearTCRResponseCmd();

  // Read from the input on its own terms, not through the program's parser.
  const unsigned length = data[2] | (data[3] << 8);
  const unsigned announcedSum = data[8] | (data[9] << 8);
  const bool ready = data[6] == 2;
  unsigned long sum = 0;
  const bool fits = length <= text.size() && length <= kKeyTextRoom;
  if (fits)
    for (unsigned i = 0; i < length; ++i) sum += text[i];
  const bool good = ready && fits && sum == announcedSum;

  if (unit.InfoAsked() != 1) __builtin_trap();
  const bool taken = crypto.HasPublicKey();
  if (taken != good || (result == 0) != good) __builtin_trap();
  if (crypto.GetState() != (good ? data[7] : 0)) __builtin_trap();
  std::string key, iv;
  crypto.GetCurrentKey(&key, &iv);
  if ((key.size() == 32 && iv.size() == 16) != good) __builtin_trap();
  for (int slot : {CRYPTO_SLOT_VIDEO, CRYPTO_SLOT_AUDIO, CRYPTO_SLOT_PREVIEW, CRYPTO_SLOT_RESERVED})
    if (crypto.GetNewKeyFlag(slot) != good) __builtin_trap();

  if (taken) {
    std::uint8_t out[1024];
    const int n = crypto.RsaPublicEncrypt(reinterpret_cast<const std::uint8_t*>(key.data()),
                                          static_cast<int>(key.size()), out, sizeof out);
    if (n > static_cast<int>(sizeof out)) __builtin_trap();
    std::uint8_t back[1024];
    const int m = crypto.RsaPublicDecrypt(out, n > 0 ? n : 0, back, sizeof back);
    if (m > static_cast<int>(sizeof back)) __builtin_trap();
  }
  return 0;
}
