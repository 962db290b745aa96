// What the base unit says about encryption: the 10-byte encryption info, and
// the public key text it sends in pieces, framed as the negotiation frames it
// and loaded into the crypto store, which then encrypts a session key with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/crypto_store.h"
#include "link/device_manager/device_manage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  if (size < 10) return 0;
  const CDeviceManage::EncryptInfo info = CDeviceManage::ParseEncryptInfo(data);
  if (info.ready != data[6] || info.support != data[7]) __builtin_trap();

  // The key body: the rest of the input, at most what the key text holds.
  static const char kHeader[] = "-----BEGIN PUBLIC KEY-----\n";
  static const char kFooter[] = "-----END PUBLIC KEY-----\n";
  const std::size_t room = CCryptoStore::kPublicKeySize - 1 - (sizeof kHeader - 1) - (sizeof kFooter - 1);
  const std::size_t body = std::min<std::size_t>({size - 10, info.keyLength, room});
  std::string pem = kHeader;
  pem.append(reinterpret_cast<const char*>(data + 10), body);
  pem += kFooter;

  static CCryptoStore crypto;
  crypto.SetPublicKey(pem.c_str());
  (void)crypto.HasPublicKey();
  const std::uint8_t key[48] = "0123456789abcdefghijklmnopqrstuv0123456789abcde";
  std::uint8_t out[1024];
  const int n = crypto.RsaPublicEncrypt(key, 48, out, sizeof out);
  if (n > static_cast<int>(sizeof out)) __builtin_trap();
  std::uint8_t back[1024];
  const int m = crypto.RsaPublicDecrypt(out, n > 0 ? n : 0, back, sizeof back);
  if (m > static_cast<int>(sizeof back)) __builtin_trap();
  return 0;
}
