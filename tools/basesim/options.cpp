/*
 * Parses the simulator's command line into one UnitConfig per base unit. Options come in name and
 * value pairs, and each value is checked before it is stored in `current`. A --bind after an
 * earlier one pushes the unit built so far and goes on from a copy of it, changing only the
 * address. The last unit is pushed at the end, so an empty command line still gives one unit with
 * UnitConfig's defaults. Text lengths are checked after every option.
 */
#include "tools/basesim/options.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "tools/basesim/http_side.h"

namespace quorvex::basesim {
namespace {

// The length byte of a text is read as signed, and 127 is the largest length that stays positive.
constexpr std::size_t kMaxText = 127;  // length bytes are signed

bool ParsePasswordMode(const std::string& text, PasswordMode* mode) {
  if (text == "accept") *mode = PasswordMode::kAccept;
  else if (text == "refuse") *mode = PasswordMode::kRefuse;
  else if (text == "malformed") *mode = PasswordMode::kMalformed;
  else if (text == "silent") *mode = PasswordMode::kSilent;
  else return false;
  return true;
}

}  // namespace

// "none" is a valid mode and sets no fault.
bool IsFaultMode(const std::string& mode) {
  return mode == "none" || mode == "silent" || mode == "close" || mode == "split" || mode == "oversize" ||
         mode == "garbage" || mode == "cut" || mode == "deaf";
}

// A running unit may switch only to these modes. closed and drop are accepted only at start,
// through IsTcpPasswordMode.
bool IsTcpAnswerMode(const std::string& mode) {
  return mode == "accept" || mode == "refuse" || mode == "malformed" || mode == "silent" || mode == "split";
}

bool IsTcpPasswordMode(const std::string& mode) { return IsTcpAnswerMode(mode) || mode == "closed" || mode == "drop"; }

const char* UsageText() {
  return "usage: basesim [--bind ADDR] [--room NAME] [--text2 T] [--text3 T] [--password PW]\n"
         "               [--admin-password PW] [--id ID] [--answer 514|516] [--capabilities N]\n"
         "               [--password-mode accept|refuse|malformed|silent]\n"
         "               [--discovery yes|no] [--link yes|no] [--control PORT] [--output DIR]\n"
         "               [--fault none|silent|close|split|oversize|garbage|cut|deaf]\n"
         "               [--tcp-password-mode accept|refuse|malformed|silent|split|closed|drop]\n"
         "               [--password-checks none|udp|tcp|both]\n"
         "               [--share accept|refuse|full] [--encrypt N] [--rotation SECONDS] [--model TEXT]\n"
         "               [--http PORT] [--http-root DIR] [--key-token TEXT] [--key-reply token|no-marker]\n"
         "               [--http-fault none|no-length|zero-length|page-404|short-body|slow-body|huge-length|stall]\n"
         "               [--bind ADDR ...]\n"
         "--link starts the unit's command link (TCP 20000), UDP 20008/20005, media\n"
         "acceptors (TCP 20002/20003) and password check (TCP 20006); --control\n"
         "(implies --link) takes one-line commands on TCP PORT of the unit's address.\n"
         "Each --bind starts another base unit from the options given so far;\n"
         "the options after it change that unit only. --password-checks says which\n"
         "password checks the unit has: none asks for no password, udp leaves TCP\n"
         "20006 closed, tcp leaves the UDP check unanswered. --tcp-password-mode\n"
         "closed listens on no 20006, drop never answers the connect. --encrypt 2 asks the PC for\n"
         "encrypted media; the media go to video.h264, audio.mp3 and summary.json\n"
         "in the --output folder. --http serves peerscope.zip and version.ini from\n"
         "--http-root, the key service and the viewer page; --http-fault spoils the\n"
         "archive reply (stall: every request is taken and never answered), --key-reply\n"
         "no-marker leaves the status marker out.\n";
}

bool ParseOptions(const std::vector<std::string>& args, std::vector<UnitConfig>* units, std::string* error) {
  // Cleared first. After a failure the list may still hold the units completed before the bad
  // option.
  units->clear();
  UnitConfig current;
  bool bound = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Every option takes exactly one value, so a name at the end fails: a lone "--room" gives
    // "missing value for --room".
    if (i + 1 >= args.size()) {
      *error = "missing value for " + name;
      return false;
    }
    // This ++i, together with the loop's own ++i, moves to the next option name.
    const std::string& value = args[++i];
    if (name == "--bind") {
      in_addr parsed{};
      if (inet_pton(AF_INET, value.c_str(), &parsed) != 1) {
        *error = "bad address " + value;
        return false;
      }
      if (bound) units->push_back(current);
      current.bindAddress = value;
      bound = true;
    } else if (name == "--room") {
      current.room = value;
    } else if (name == "--text2") {
      current.text2 = value;
    } else if (name == "--text3") {
      current.text3 = value;
    } else if (name == "--password") {
      current.password = value;
    } else if (name == "--admin-password") {
      current.adminPassword = value;
    } else if (name == "--id") {
      current.identity = value;
    } else if (name == "--answer") {
      if (value != "514" && value != "516") {
        *error = "--answer takes 514 or 516";
        return false;
      }
      // Only the two strings accepted above get this far, so the answer is always 514 or 516.
      current.answer = static_cast<std::uint16_t>(std::atoi(value.c_str()));
    } else if (name == "--capabilities") {
      char* end = nullptr;
      // Base 0 takes decimal, hex with 0x, or octal with a leading 0, so "0x10" gives 16. Trailing
      // characters are refused.
      const unsigned long bits = std::strtoul(value.c_str(), &end, 0);
      if (!end || *end != '\0' || bits > 0xFFFFFFFFul) {
        *error = "bad capabilities " + value;
        return false;
      }
      current.capabilities = static_cast<std::uint32_t>(bits);
    } else if (name == "--password-mode") {
      if (!ParsePasswordMode(value, &current.passwordMode)) {
        *error = "bad password mode " + value;
        return false;
      }
    } else if (name == "--discovery") {
      if (value != "yes" && value != "no") {
        *error = "--discovery takes yes or no";
        return false;
      }
      current.discovery = value == "yes";
    } else if (name == "--link") {
      if (value != "yes" && value != "no") {
        *error = "--link takes yes or no";
        return false;
      }
      current.link = value == "yes";
    } else if (name == "--control") {
      const long port = std::strtol(value.c_str(), nullptr, 10);
      if (port <= 0 || port > 65535) {
        *error = "bad control port " + value;
        return false;
      }
      current.controlPort = static_cast<std::uint16_t>(port);
      // A control port also turns on the link.
      current.link = true;
    } else if (name == "--output") {
      current.outputDir = value;
    } else if (name == "--fault") {
      if (!IsFaultMode(value)) {
        *error = "bad fault " + value;
        return false;
      }
      current.fault = value;
    } else if (name == "--tcp-password-mode") {
      if (!IsTcpPasswordMode(value)) {
        *error = "bad tcp password mode " + value;
        return false;
      }
      current.tcpPasswordMode = value;
    } else if (name == "--password-checks") {
      if (value != "none" && value != "udp" && value != "tcp" && value != "both") {
        *error = "--password-checks takes none, udp, tcp or both";
        return false;
      }
      current.passwordChecks = value;
    } else if (name == "--share") {
      if (!ParseShareMode(value, &current.share)) {
        *error = "--share takes accept, refuse or full";
        return false;
      }
    } else if (name == "--encrypt" || name == "--rotation") {
      char* end = nullptr;
      const long number = std::strtol(value.c_str(), &end, 10);
      // The upper limit follows the field size: 255 for the one-byte encrypt value, 65535 for the
      // two-byte rotation seconds.
      if (value.empty() || *end != '\0' || number < 0 || number > (name == "--encrypt" ? 255 : 65535)) {
        *error = "bad " + name + " " + value;
        return false;
      }
      // The option name, already checked above, picks which field gets the number.
      if (name == "--encrypt") current.encryptSupport = static_cast<std::uint8_t>(number);
      else current.rotationSeconds = static_cast<std::uint16_t>(number);
    } else if (name == "--http") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port <= 0 || port > 65535) {
        *error = "bad http port " + value;
        return false;
      }
      current.httpPort = static_cast<std::uint16_t>(port);
    } else if (name == "--http-root") {
      current.httpRoot = value;
    } else if (name == "--http-fault") {
      if (!IsHttpFault(value)) {
        *error = "bad http fault " + value;
        return false;
      }
      current.httpFault = value;
    } else if (name == "--key-reply") {
      if (value != "token" && value != "no-marker") {
        *error = "--key-reply takes token or no-marker";
        return false;
      }
      current.keyReply = value;
    } else if (name == "--key-token") {
      current.keyToken = value;
    } else if (name == "--model") {
      current.model = value;
    } else {
      *error = "unknown option " + name;
      return false;
    }
    // Checked after every option, so an over-long room, text or id fails as soon as it is given.
    // The message is the same whichever text is too long.
    for (const std::string* text : {&current.room, &current.text2, &current.text3, &current.identity}) {
      if (text->size() > kMaxText) {
        *error = "texts are at most 127 bytes";
        return false;
      }
    }
  }
  // Reached even with no arguments, giving one unit with UnitConfig's defaults.
  units->push_back(current);
  return true;
}

}  // namespace quorvex::basesim
