// Dongle fixtures: record files made with the build's record key, and a fake
// tree of drives and USB storage devices.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/conn_config.h"
#include "core/usb_storage.h"
#include "quorvex/build_settings.h"

namespace quorvex::test {

namespace f = conn_config;

// A decrypted record with good defaults; tests change fields, then Seal() sets
// the checksum and Encrypt() makes the file bytes.
struct RecordBytes {
  std::vector<std::uint8_t> b = std::vector<std::uint8_t>(kConnConfigRecordSize, 0);

  RecordBytes() {
    for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(0x80 + i * 5);  // negative bytes in the sum
    U16(f::kFormatVersion, 1);
    Text(f::kReceiverName, f::kReceiverNameLen, "Room-\xC3\xBC", 2);
    Text(f::kWifiSsid, f::kWifiSsidLen, "RoomNet", 2);
    Text(f::kAdminPwd, f::kAdminPwdLen, "admin1", 1);
    Text(f::kWifiKey, f::kWifiKeyLen, "wifikey9", 1);
    Text(f::kSerialNumber, f::kSerialNumberLen, "SN0042", 1);
    Text(f::kWindowsExePath, f::kWindowsExePathLen, "bin\\Quorvex.exe", 1);
    b[f::kMacOSExePathLen] = 255;
    U16(f::kVID, 0x1209);
    U16(f::kPID, 0x0051);
  }
  void U16(std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void Text(std::size_t slot, std::size_t lenAt, const std::string& s, int lenWidth) {
    std::memset(&b[slot], 0, kConnConfigSlotSize);
    std::memcpy(&b[slot], s.data(), std::min(s.size(), kConnConfigSlotSize));
    if (lenWidth == 2) U16(lenAt, static_cast<std::uint16_t>(s.size()));
    else b[lenAt] = static_cast<std::uint8_t>(s.size());
  }
  RecordBytes& Seal() {
    const std::uint32_t sum = ConnConfigChecksum(b.data());
    for (int i = 0; i < 4; ++i) b[f::kChecksum + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    return *this;
  }
  std::vector<std::uint8_t> Encrypt(std::size_t fileSize = 576, const char* key = settings::CONFIG_FILE_AES_KEY) const {
    std::vector<std::uint8_t> plain(b);
    plain.resize(fileSize, 0);
    std::vector<std::uint8_t> out(fileSize + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key),
                       reinterpret_cast<const unsigned char*>(settings::CONFIG_FILE_AES_IV));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(fileSize / 16 * 16));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    out.resize(fileSize, 0xEE);  // a partial last block stays as junk
    return out;
  }
};

// A device tree of drives and USB storage interfaces.
class FakeStorage : public IUsbStorage {
 public:
  // The presence thread reads the tree while a test changes it.
  std::recursive_mutex lock;
  std::map<char, DriveKind> kinds;
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::map<char, std::uint32_t> deviceNumbers;  // missing: the volume cannot be opened
  std::vector<std::string> disks, cdroms;
  std::vector<std::string> reads;

  DriveKind KindOf(char l) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (l == 'C') {  // every scan starts at C:
      std::lock_guard<std::mutex> s(m_scanLock);
      ++m_scans;
      m_scanned.notify_all();
    }
    return kinds.count(l) ? kinds[l] : DriveKind::kNone;
  }
  int Scans() {
    std::lock_guard<std::mutex> s(m_scanLock);
    return m_scans;
  }
  // Waits until `count` scans have begun; false at the deadline.
  bool WaitScans(int count, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> s(m_scanLock);
    return m_scanned.wait_for(s, deadline, [&] { return m_scans >= count; });
  }
  bool FileExists(const std::string& p) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    return files.count(p) != 0;
  }
  std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& p, std::size_t max) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    reads.push_back(p);
    if (!files.count(p) || files[p].size() > max) return std::nullopt;
    return files[p];
  }
  std::optional<std::uint32_t> VolumeDeviceNumber(char l) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!deviceNumbers.count(l)) return std::nullopt;
    return deviceNumbers[l];
  }
  std::vector<std::string> EnumUsbStorageInterfaces(bool cdrom) override {
    std::lock_guard<std::recursive_mutex> g(lock);
    return cdrom ? cdroms : disks;
  }
 private:
  std::mutex m_scanLock;
  std::condition_variable m_scanned;
  int m_scans = 0;
};

}  // namespace quorvex::test
