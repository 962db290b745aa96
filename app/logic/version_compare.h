// Version texts compared as dotted numbers: "1.10" is newer than "1.9", and an
// empty or unreadable text is older than any version.
#pragma once

#include <string_view>

namespace quorvex {

// <0 when a is older than b, 0 when equal, >0 when newer. Missing trailing
// parts count as 0 ("1.2" == "1.2.0"). Blanks around the text are ignored; a
// part that is not a decimal number ends the comparable prefix.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace quorvex
