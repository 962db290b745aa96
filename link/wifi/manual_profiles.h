// The user's Wi-Fi profiles that a join switched from automatic to manual
// connection, kept in a small file so that a restore the program could not
// finish (no interface at exit, a crash) is finished by its next start. The
// file holds interface ids and profile names only, never a key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/wifi/wlan_api.h"

namespace quorvex {

// The file's name in the program's data folder.
inline constexpr char kManualProfilesFileName[] = "WifiManualProfiles.txt";

struct ManualProfile {
  WlanGuid iface{};
  std::u16string name;
  bool operator==(const ManualProfile& other) const { return iface == other.iface && name == other.name; }
};

// One line per profile: the interface id and the name's UTF-8 bytes, both in
// hexadecimal, so that no character of a name can break the line.
std::string SerializeManualProfiles(const std::vector<ManualProfile>& profiles);
// Nothing when the text is not such a list.
std::optional<std::vector<ManualProfile>> ParseManualProfiles(const std::string& text);

class ManualProfileStore {
 public:
  virtual ~ManualProfileStore() = default;
  virtual std::vector<ManualProfile> Load() = 0;
  // Replaces the whole list; an empty list leaves nothing behind.
  virtual bool Save(const std::vector<ManualProfile>& profiles) = 0;
};

// The list in a file, replaced as a whole: written beside it under another
// name, then renamed over it, so a crash leaves the old list or the new one.
class FileManualProfileStore final : public ManualProfileStore {
 public:
  explicit FileManualProfileStore(std::filesystem::path path) : m_path(std::move(path)) {}
  std::vector<ManualProfile> Load() override;
  bool Save(const std::vector<ManualProfile>& profiles) override;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace quorvex
