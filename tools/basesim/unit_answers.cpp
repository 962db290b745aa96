#include "tools/basesim/unit_answers.h"

#include <algorithm>

#include "tools/basesim/sim_wire.h"

namespace quorvex::basesim {
namespace {

std::vector<std::uint8_t> Text(const std::string& text) {
  std::vector<std::uint8_t> out(text.begin(), text.end());
  if (out.size() > 31) out.resize(31);
  out.push_back(0);
  return out;
}

std::uint32_t PayloadU32(const std::vector<std::uint8_t>& command, std::size_t at) {
  return command.size() >= 8 + at + 4 ? GetLe(command.data() + 8 + at, 4) : 0;
}

}  // namespace

bool ParseShareMode(const std::string& text, ShareMode* mode) {
  if (text == "accept") *mode = ShareMode::kAccept;
  else if (text == "refuse") *mode = ShareMode::kRefuse;
  else if (text == "full") *mode = ShareMode::kFull;
  else return false;
  return true;
}

std::vector<std::uint8_t> UnitAnswers::Answer(std::uint8_t code, const std::vector<std::uint8_t>& command,
                                              int* result) {
  *result = 1;
  const AnswerSettings& s = m_settings;
  switch (code) {
    case 0:  // share request
    case 1:  // split share request
      ++m_shareRequests;
      if (s.share == ShareMode::kAccept) return {0, s.frameRate};
      *result = 0;
      if (s.share == ShareMode::kFull) return {24, 0};
      return {0, 0};
    case 2:
      ++m_stopRequests;
      return {};
    case 3:  // who is on screen: nobody
      return {0, 0, 0};
    case 6:
      return Text(s.version);
    case 8:
      return Text(s.model);
    case 9:
      return {1, static_cast<std::uint8_t>(s.address >> 24), static_cast<std::uint8_t>(s.address >> 16),
              static_cast<std::uint8_t>(s.address >> 8), static_cast<std::uint8_t>(s.address)};
    case 16:
      return Text(s.pcVersion);
    case 17:
      return {0};
    case 22:
      return Text(s.hostName);
    case 23: {  // encryption info
      const std::uint16_t length = m_keys ? static_cast<std::uint16_t>(m_keys->PublicBody().size()) : 0;
      const std::uint16_t sum = m_keys ? static_cast<std::uint16_t>(m_keys->BodySum()) : 0;
      std::vector<std::uint8_t> out;
      PutLe(&out, 0, 2);
      PutLe(&out, length, 2);
      PutLe(&out, s.rotationSeconds, 2);
      out.push_back(2);  // ready
      out.push_back(s.encryptSupport);
      PutLe(&out, sum, 2);
      return out;
    }
    case 24: {  // a piece of the public key's body
      const std::string body = m_keys ? m_keys->PublicBody() : std::string();
      const std::uint32_t offset = PayloadU32(command, 0);
      const std::uint32_t n = std::min<std::uint32_t>(PayloadU32(command, 4), 32);
      if (offset >= body.size()) return {};
      const std::string piece = body.substr(offset, n);
      return std::vector<std::uint8_t>(piece.begin(), piece.end());
    }
    case 27:
      return {0, 0, 0, 0, s.features, 0};
    case 28:
      return {0};
    default:
      return {};
  }
}

}  // namespace quorvex::basesim
