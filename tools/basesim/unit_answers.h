// The unit's answers to the PC's commands (kind 1): model, versions, address,
// host name, features, encryption info and public key, share requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/basesim/unit_keys.h"

namespace quorvex::basesim {

enum class ShareMode { kAccept, kRefuse, kFull };

struct AnswerSettings {
  std::string model = "TCR1";          // "TCR1" or "TCR2"
  std::string version = "9.8.7";       // the unit's software
  std::string pcVersion = "1.0.0.0";   // the PC program version it expects
  std::string hostName = "Basesim Room";
  std::uint32_t address = 0;           // first octet most significant
  ShareMode share = ShareMode::kAccept;
  std::uint8_t encryptSupport = 0;     // 2: the unit wants encrypted media
  std::uint16_t rotationSeconds = 30;
  std::uint8_t frameRate = 25;
  std::uint8_t features = 0;           // reply byte 12 of the info query
};

bool ParseShareMode(const std::string& text, ShareMode* mode);

class UnitAnswers {
 public:
  UnitAnswers(AnswerSettings settings, const UnitKeys* keys) : m_settings(std::move(settings)), m_keys(keys) {}
  AnswerSettings& Settings() { return m_settings; }
  // The reply's bytes 8.. for a command whose clear packet is `command`
  // (payload at byte 8); *result is the reply's result byte (1 done).
  std::vector<std::uint8_t> Answer(std::uint8_t code, const std::vector<std::uint8_t>& command, int* result);
  int ShareRequests() const { return m_shareRequests; }
  int StopRequests() const { return m_stopRequests; }

 private:
  AnswerSettings m_settings;
  const UnitKeys* m_keys;
  int m_shareRequests = 0;
  int m_stopRequests = 0;
};

}  // namespace quorvex::basesim
