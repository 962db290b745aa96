/*
 * Converts the profile list to text and back: a header line, then one line per profile holding the
 * hex interface id and the hex UTF-8 name, joined by a space. Parsing is all-or-nothing: one bad
 * line rejects the whole list. FileManualProfileStore::Load treats a missing or unreadable file as
 * an empty list. Save deletes the file for an empty list; otherwise it writes the path plus ".new"
 * and renames that over the file.
 */
#include "link/wifi/manual_profiles.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/text.h"

namespace quorvex {
namespace {

constexpr char kHeader[] = "quorvex manual wifi profiles 1";

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  // Lowercase only, to match Unhex, which rejects uppercase: byte 0x3A becomes "3a".
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool Unhex(const std::string& text, std::string* out) {
  // Fails on odd length or on any character outside 0-9 and a-f; empty text succeeds with an empty
  // result.
  if (text.size() % 2 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

std::string SerializeManualProfiles(const std::vector<ManualProfile>& profiles) {
  std::string out = std::string(kHeader) + "\n";
  for (const ManualProfile& p : profiles) {
    const std::string name = WideToUtf8(p.name);
    out += Hex(p.iface.data(), p.iface.size()) + " " +
           Hex(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()) + "\n";
  }
  return out;
}

std::optional<std::vector<ManualProfile>> ParseManualProfiles(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // The first line must match exactly, so a trailing carriage return rejects the file.
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  std::vector<ManualProfile> out;
  while (std::getline(in, line)) {
    // Blank lines are skipped, so the final newline written by SerializeManualProfiles is
    // harmless.
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    std::string guid, name;
    // The id must decode to exactly 16 bytes (32 digits) and the name must not be empty.
    if (space == std::string::npos || !Unhex(line.substr(0, space), &guid) || guid.size() != 16 ||
        !Unhex(line.substr(space + 1), &name) || name.empty()) {
      return std::nullopt;
    }
    ManualProfile p;
    std::copy(guid.begin(), guid.end(), p.iface.begin());
    p.name = Utf8ToWide(name);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ManualProfile> FileManualProfileStore::Load() {
  std::ifstream in(m_path, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that does not parse also loads as an empty list.
  return ParseManualProfiles(text).value_or(std::vector<ManualProfile>{});
}

bool FileManualProfileStore::Save(const std::vector<ManualProfile>& profiles) {
  std::error_code error;
  if (profiles.empty()) {
    // Removing a file that does not exist sets no error, so saving an empty list succeeds without
    // a file.
    std::filesystem::remove(m_path, error);
    return !error;
  }
  std::filesystem::path staged = m_path;
  staged += ".new";
  {
    // Truncating clears whatever an earlier, interrupted save left under the staged name.
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << SerializeManualProfiles(profiles);
    out.flush();
    // A failed write deletes the staged file and leaves the current file untouched.
    if (!out) {
      out.close();
      std::filesystem::remove(staged, error);
      return false;
    }
  }
  // The rename replaces the existing file in one step.
  std::filesystem::rename(staged, m_path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(staged, ignored);
    return false;
  }
  return true;
}

}  // namespace quorvex
