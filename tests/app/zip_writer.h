// Writes small zip archives for the extraction tests, with any entry name.
#pragma once

#include <minizip/zip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::test {

struct ZipEntry {
  std::string name;  // stored as given (bytes)
  std::string data;
  std::uint32_t dosDate = 0x5A8C6B2Eu;  // 2025-04-12 13:25:28
  bool utf8 = false;
  bool stored = true;  // no compression, so tests can find and damage the bytes
};

inline bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool ok = true;
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    info.dosDate = e.dosDate;
    ok = ok && zipOpenNewFileInZip4(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 20, e.utf8 ? 0x800 : 0) == ZIP_OK;
    if (!e.data.empty())
      ok = ok && zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace quorvex::test
