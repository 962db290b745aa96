/*
 * Keeps the texts of the dongle's connection record and fills them either by scanning storage for
 * the dongle's volume or by reading a record from a stored path. Every public method takes the USB
 * device's lock, so m_texts and the device's found and CD-ROM state change together. ApplyRecord
 * runs only under that lock, from the scan callback or from ReadConfigFileInfo. It converts each
 * UTF-8 text to ANSI and then hands the record and serial number to the USB device.
 */
#include "link/wifi_manager.h"

#include <mutex>

#include "core/text.h"
#include "link/usb_device.h"

namespace quorvex {

#if defined(_WIN32)
CWifiManager& CWifiManager::Instance() {
  static CWifiManager manager(SystemUsbStorage(), CUsbDevice::Instance());
  return manager;
}
#endif

CWifiManager::CWifiManager(IUsbStorage& storage, CUsbDevice& usb) : m_storage(storage), m_usb(usb) {}

int CWifiManager::FindUDiskDevice(std::uint16_t vid, std::uint16_t pid, bool cdRomMark) {
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  // Clearing the receiver name first means a scan that finds no record leaves it empty, while the
  // other texts keep their earlier values.
  m_texts.receiverName.clear();
  const DongleScanResult scan =
      FindDongleVolume(m_storage, vid, pid, [this](const std::string& path, const ConnConfigRecord& record) {
        ApplyRecord(path, record);
      });
  if (cdRomMark && scan.cdRomSeen) m_usb.SetCdRomSeen();
  // The device's found state is set on every scan, so a failed scan also reports 0 to it.
  m_usb.SetFound(scan.found ? 1 : 0);
  return scan.found ? 1 : 0;
}

void CWifiManager::SetRecordPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  m_texts.recordPath = path;
}

int CWifiManager::ReadConfigFileInfo() {
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  const auto file = m_storage.ReadFile(m_texts.recordPath, kConnConfigMaxFileSize);
  const auto record = file ? DecodeConnConfigFile(*file) : std::nullopt;
  // A missing file or one that does not decode leaves m_texts and the device unchanged.
  if (!record) return -1;
  ApplyRecord(m_texts.recordPath, *record);
  return 0;
}

DongleRecordTexts CWifiManager::RecordTexts() const {
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  return m_texts;
}

void CWifiManager::ApplyRecord(const std::string& path, const ConnConfigRecord& record) {
  m_texts.recordPath = path;
  m_texts.receiverName = Utf8ToAnsi(record.szReceiverName);
  m_texts.wifiSsid = Utf8ToAnsi(record.szWifiSsid);
  // A zero length keeps the text of an earlier record.
  if (record.byAdminPwdLen != 0) m_texts.adminPassword = Utf8ToAnsi(record.szAdminPwd);
  if (record.byWifiKeyLen != 0) m_texts.wifiKey = Utf8ToAnsi(record.szWifiKey);
  if (record.bySpareLen != 0) m_texts.spare = Utf8ToAnsi(record.szSpare);
  // Unlike the three texts above, the serial number is cleared when the record has none, so
  // TakeRecord never gets a serial left from an earlier record.
  m_texts.serialNumber = record.bySerialNumberLen != 0 ? Utf8ToAnsi(record.szSerialNumber) : std::string();
  m_usb.TakeRecord(record, m_texts.serialNumber);
}

}  // namespace quorvex
