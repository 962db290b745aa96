// The key material shared by the relay fuzzers: a store that holds the
// base unit's public key, and one genuine encrypted camera fragment and
// microphone packet of key id 1 under a fixed AES key (the seed corpus
// encrypts with the same key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto_store.h"
#include "fuzz_records.h"
#include "support/base_unit_keys.h"

namespace quorvex::fuzz {

class RelayKeys {
 public:
  static constexpr const char* kKey = "0123456789abcdefGHIJKLMNopqrstuv";
  static constexpr const char* kIv = "fedcba9876543210";

  static RelayKeys& Get() {
    static RelayKeys keys;
    return keys;
  }

  const std::vector<std::uint8_t>& CameraOpening() const { return m_camera; }
  const std::vector<std::uint8_t>& MicOpening() const { return m_mic; }
  static std::vector<std::uint8_t> CameraReset() { return test::UdpPacket(0, 560, test::Bytes(16, 0)); }

  CCryptoStore store;

 private:
  RelayKeys() {
    store.SetPublicKey(m_baseUnit.PublicPem().c_str());
    const test::Bytes iv = m_baseUnit.PrivateEncrypt(kIv);
    const test::Bytes key = m_baseUnit.PrivateEncrypt(kKey);
    const test::Bytes data = test::AesEncrypt(kKey, kIv, test::Bytes(64, 0x5A));

    test::Bytes camera(30, 0);
    camera[8] = 1;   // one fragment
    camera[10] = 1;  // the first
    camera[12] = 1;  // key id 1
    test::PutU16(camera, 14, static_cast<std::uint32_t>(iv.size()));
    test::PutU16(camera, 16, static_cast<std::uint32_t>(key.size()));
    test::PutU32(camera, 18, static_cast<std::uint32_t>(data.size()));
    camera[22] = 8;
    camera[24] = 4;
    Append(camera, iv, key, data);
    m_camera = test::UdpPacket(1, 816, camera);

    test::Bytes mic(28, 0);
    mic[10] = 1;  // key id 1
    test::PutU16(mic, 12, static_cast<std::uint32_t>(iv.size()));
    test::PutU16(mic, 14, static_cast<std::uint32_t>(key.size()));
    test::PutU32(mic, 16, static_cast<std::uint32_t>(data.size()));
    Append(mic, iv, key, data);
    m_mic = test::UdpPacket(0, 800, mic);
  }
  static void Append(test::Bytes& b, const test::Bytes& iv, const test::Bytes& key, const test::Bytes& data) {
    b.insert(b.end(), iv.begin(), iv.end());
    b.insert(b.end(), key.begin(), key.end());
    b.insert(b.end(), data.begin(), data.end());
  }

  test::BaseUnitKey m_baseUnit;
  std::vector<std::uint8_t> m_camera;
  std::vector<std::uint8_t> m_mic;
};

}  // namespace quorvex::fuzz
