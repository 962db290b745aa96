// Command line of the simulator.
#pragma once

#include <string>
#include <vector>

#include "tools/basesim/unit_config.h"

namespace quorvex::basesim {

// Each --bind starts a new base unit that starts from the options given so
// far; the options after it change that unit only. Without --bind there is one unit
// on 0.0.0.0. False with a message on a bad command line.
bool ParseOptions(const std::vector<std::string>& args, std::vector<UnitConfig>* units, std::string* error);

const char* UsageText();
bool IsFaultMode(const std::string& mode);
bool IsTcpPasswordMode(const std::string& mode);
// The modes a running unit can switch to (closed and drop are set at start).
bool IsTcpAnswerMode(const std::string& mode);

}  // namespace quorvex::basesim
