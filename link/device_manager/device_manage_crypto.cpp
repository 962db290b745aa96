// CDeviceManage: the encryption negotiation at link-up and before each share
// request, the session keys and their rotation.
#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/log.h"
#include "core/system.h"
#include "core/text.h"
#include "link/device_manager/device_manage.h"
#include "link/shared/tcp_io.h"

namespace quorvex {
namespace {

constexpr char kPemHeader[] = "-----BEGIN PUBLIC KEY-----\n";
constexpr char kPemFooter[] = "-----END PUBLIC KEY-----\n";
// The key text, terminator included, must fit the store's 1024 bytes.
constexpr int kMaxKeyBody =
    CCryptoStore::kPublicKeySize - 1 - static_cast<int>(sizeof kPemHeader - 1) - static_cast<int>(sizeof kPemFooter - 1);
static_assert(kMaxKeyBody == 971, "header, body, footer and terminator fill the key text");
constexpr int kRsaChunk = 32;

// A uniform value below `bound` from the secure source; rejection keeps it
// unbiased.
unsigned SecureBelow(unsigned bound) {
  // Rejection keeps only bytes below the largest multiple of bound, so every remainder is equally
  // likely. For bound 26, 256 % 26 is 22 and limit is 234, so bytes 234..255 are drawn again; for
  // bound 3, only 255 is drawn again. A failed RAND_bytes call is simply retried.
  const unsigned limit = 256u - 256u % bound;
  for (;;) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) continue;
    if (byte < limit) return byte % bound;
  }
}

}  // namespace

// Reads a 10-byte little-endian record: five fields, with the ready and support flags as single
// bytes at offsets 6 and 7. GetEncryptInfo passes the reply starting at byte 8.
CDeviceManage::EncryptInfo CDeviceManage::ParseEncryptInfo(const std::uint8_t* b) {
  EncryptInfo info;
  info.unused = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  info.keyLength = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
  info.rotationSeconds = static_cast<std::uint16_t>(b[4] | (b[5] << 8));
  info.ready = b[6];
  info.support = b[7];
  info.keySum = static_cast<std::uint16_t>(b[8] | (b[9] << 8));
  return info;
}

CDeviceManage::EncryptInfo CDeviceManage::CurrentEncryptInfo() const {
  std::lock_guard<std::mutex> lock(m_csEncrypt);
  return m_EncryptInfo;
}

// The character class is drawn first with equal odds, then a character within it. So each digit
// has odds of 1/30 and each letter 1/78.
std::string CDeviceManage::RandomKeyString(std::size_t n) {
  static const char* const kClasses[] = {"0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"};
  static const unsigned kSizes[] = {10, 26, 26};
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned c = SecureBelow(3);
    out += kClasses[c][SecureBelow(kSizes[c])];
  }
  return out;
}

// The IV and key lengths here are 16, 32, 16 and 16 characters. The local strings are wiped once
// they have been handed to the store.
void CDeviceManage::GenerateSessionKeys() {
  std::string iv = RandomKeyString(16);
  std::string key = RandomKeyString(32);
  std::string previewIv = RandomKeyString(16);
  std::string previewKey = RandomKeyString(16);
  m_deps.crypto->SetCurrentKey(key.c_str(), iv.c_str());
  m_deps.crypto->SetPreviewKey(previewKey.c_str(), previewIv.c_str());
  for (std::string* s : {&iv, &key, &previewIv, &previewKey}) OPENSSL_cleanse(&(*s)[0], s->size());
}

void CDeviceManage::FlagAllNewKeys() {
  for (int slot : {CRYPTO_SLOT_VIDEO, CRYPTO_SLOT_AUDIO, CRYPTO_SLOT_PREVIEW, CRYPTO_SLOT_RESERVED})
    m_deps.crypto->SetNewKeyFlag(slot, true);
}

// A failed Wait ends the loop at once without a retry. Each reply is stored under m_csEncrypt so
// that the key thread reads a whole record. Only a ready byte of 2 returns success. With
// encryptInfoTries at zero, the unit is never asked.
int CDeviceManage::GetEncryptInfo(EncryptInfo* info) {
  // A base unit that never reports ready would otherwise be asked without
  // pause for as long as it answers.
  for (int attempt = 0; attempt < m_options.encryptInfoTries; ++attempt) {
    if (attempt > 0) SleepMs(m_options.encryptInfoPauseMs);
    CmdBytes reply{};
    const int result =
        Wait(CMD_PC2TCR_GET_ENCRYPT_INFO, CMD_KIND_REQUEST, nullptr, 0, &reply, m_options.commandWaitMs);
    if (result != 0) return result;
    *info = ParseEncryptInfo(reply.data() + 8);
    {
      std::lock_guard<std::mutex> lock(m_csEncrypt);
      m_EncryptInfo = *info;
    }
    if (info->ready == 2) return 0;
  }
  LogPrint(LOG_CRYPTO, "encrypt info never ready");
  return kEncryptInfoNeverReady;
}

// Reads the key body in 32-byte requests, each carrying offset and length as little-endian 32-bit
// values. A bodyLength of 100 asks for (0,32), (32,32), (64,32) and (96,4). A length of zero
// yields only the header and footer, with a sum of 0.
int CDeviceManage::ReadRsaPublicKey(int bodyLength, std::string* pem, int expectedSum) {
  if (bodyLength < 0 || bodyLength > kMaxKeyBody) {
    LogPrint(LOG_CRYPTO, "rsa key length %d does not fit", bodyLength);
    return kRsaTooLong;
  }
  std::string text = kPemHeader;
  unsigned sum = 0;
  for (int offset = 0; offset < bodyLength; offset += kRsaChunk) {
    const int n = std::min(kRsaChunk, bodyLength - offset);
    std::uint8_t payload[8];
    for (int i = 0; i < 4; ++i) {
      payload[i] = static_cast<std::uint8_t>(static_cast<unsigned>(offset) >> (8 * i));
      payload[4 + i] = static_cast<std::uint8_t>(static_cast<unsigned>(n) >> (8 * i));
    }
    CmdBytes reply{};
    const int result = Wait(CMD_PC2TCR_READ_RSA_KEY, CMD_KIND_REQUEST, payload, 8, &reply, m_options.commandWaitMs);
    if (result != 0) return result;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t byte = reply[8 + static_cast<std::size_t>(i)];
      sum += byte;
      text += static_cast<char>(byte);
    }
  }
  text += kPemFooter;
  *pem = text;
  if (sum != static_cast<unsigned>(expectedSum)) {
    LogPrint(LOG_CRYPTO, "check sum failed!");
    return kRsaSumMismatch;
  }
  return 0;
}

int CDeviceManage::FetchKeys(const EncryptInfo& info) {
  CStopWatch watch;
  watch.Start();
  std::string pem;
  const int result = ReadRsaPublicKey(info.keyLength, &pem, info.keySum);
  if (result != 0) {
    // Without the unit's key nothing can be encrypted for it: say so rather
    // than let the share show nothing.
    if (info.support == CRYPTO_STATE_ON) Post(EVT_ENCRYPTION_UNAVAILABLE, result);
    return result;
  }
  LogPrint(LOG_CRYPTO, "read rsa time = %d", static_cast<int>(watch.ElapsedUs()));
  // The public key goes into the store before fresh session keys are made. Every slot is then
  // flagged so that the next packets carry the new keys.
  m_deps.crypto->SetPublicKey(pem.c_str());
  GenerateSessionKeys();
  FlagAllNewKeys();
  return 0;
}

int CDeviceManage::CheckDeviceIsSupportEncrypt(int readOnly) {
  LogPrint(LOG_CONFIG, "CheckDeviceIsSupportEncrypt");
  CCryptoStore& crypto = *m_deps.crypto;
  // Zero means a full reset: state, public key, every slot key and the current key are cleared,
  // and a key fetch always follows. A nonzero value fetches only when the unit supports encryption
  // but no key is held.
  if (readOnly == 0) {
    LogPrint(LOG_CONFIG, "clear encypt info!");
    {
      std::lock_guard<std::mutex> lock(m_csEncrypt);
      m_EncryptInfo = EncryptInfo{};
    }
    crypto.SetState(0);
    crypto.SetPublicKey("");
    for (int slot = 0; slot < CRYPTO_SLOT_COUNT; ++slot) crypto.SetSlotKey(slot, "", "");
    crypto.SetCurrentKey("", "");
  }
  EncryptInfo info;
  // If the unit never reports ready, -1 is returned; after a reset the state stays 0.
  if (GetEncryptInfo(&info) != 0) return -1;
  LogPrint(LOG_CRYPTO, "support = %d,only read info = %d", info.support, readOnly);
  if (readOnly == 0 || (info.support == CRYPTO_STATE_ON && !crypto.HasPublicKey())) {
    // A refresh after a failed key fetch fetches again: turning encryption
    // on without a key would drop every frame as if sent.
    const int result = FetchKeys(info);
    if (result != 0) {
      crypto.SetState(0);
      return result;
    }
  }
  crypto.SetState(info.support);
  return 0;
}

void CDeviceManage::KeyThread() {
  SetThreadName("DeviceKeyRotation");
  std::uint32_t last = TickCountMs();
  while (!m_bStopKeyThread.load()) {
    const int status = m_nDeviceStatus.load();
    const bool linked = status == DEVICE_STATUS_CONNECTED || status == DEVICE_STATUS_STREAMING;
    if (linked && (m_deps.crypto->GetState() == CRYPTO_STATE_ON || m_bPreviewEncrypted.load())) {
      // Unsigned arithmetic makes now - last correct across a tick-counter wrap. With
      // rotationSeconds 300, keys change once more than 300000 ms have passed. A value of 0
      // rotates on every pass, roughly each 100 ms.
      const std::uint32_t interval = CurrentEncryptInfo().rotationSeconds * 1000u;
      const std::uint32_t now = TickCountMs();
      if (now - last > interval) {
        last = now;
        GenerateSessionKeys();
        FlagAllNewKeys();
      }
      KeyThreadPause(100);
    } else {
      // Restarting the clock while unlinked makes the first rotation after a link wait a full
      // interval.
      last = TickCountMs();
      KeyThreadPause(10);
    }
  }
}

}  // namespace quorvex
