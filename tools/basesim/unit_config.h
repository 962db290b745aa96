// What one simulated base unit says and how it behaves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/basesim/unit_answers.h"

namespace quorvex::basesim {

enum class PasswordMode { kAccept, kRefuse, kMalformed, kSilent };

struct UnitConfig {
  std::string bindAddress = "0.0.0.0";  // its address; 0.0.0.0 answers on every link
  std::string room = "Basesim Room";
  std::string text2;
  std::string text3;
  std::string password;       // empty: the unit asks for none and accepts any
  std::string adminPassword;  // accepted together with the default device password
  std::string identity;       // sent in 516 answers
  std::uint16_t answer = 514;  // 514 or 516
  std::uint32_t capabilities = 0;
  PasswordMode passwordMode = PasswordMode::kAccept;
  // Which checks the unit has: none (asks no password, takes anything), udp
  // (TCP 20006 closed, as older units), tcp (the UDP check goes unanswered), both.
  std::string passwordChecks = "both";
  std::uint16_t passwordPort = 6777;  // 0: any (tests on loopback)

  // The link side (command link, UDP, media and the TCP password check).
  bool discovery = true;  // --discovery no: link side only (loopback tests)
  bool link = false;
  std::uint16_t controlPort = 0;  // 0: no control channel
  std::string outputDir;          // media bytes go to video.bin / audio.bin here
  std::string fault = "none";     // none|silent|close|split|oversize|garbage|cut, on every connection
  // accept|refuse|malformed|silent|split answer a connection; closed: nothing
  // listens; drop: the connect is never answered and takes its full time-out.
  std::string tcpPasswordMode = "accept";
  // Answers of the share pass.
  std::string model = "TCR1";
  ShareMode share = ShareMode::kAccept;
  std::uint8_t encryptSupport = 0;  // 2: encrypted media
  std::uint16_t rotationSeconds = 30;
  // The web side for the viewer (--http PORT on the unit's address).
  std::uint16_t httpPort = 0;       // 0: none
  std::string httpRoot;             // holds peerscope.zip and version.ini
  // On the archive: none|no-length|zero-length|page-404|short-body|slow-body|huge-length.
  std::string httpFault = "none";
  std::string keyReply = "token";   // token|no-marker
  std::string keyToken = "sim-token-0001";
};

// One line per thing a unit saw or did; never carries a credential.
using EventSink = std::function<void(const std::string& line)>;

}  // namespace quorvex::basesim
