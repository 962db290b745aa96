/*
 * Compares version texts as lists of unsigned numbers: Parts trims blanks and reads the leading
 * dotted decimal parts, and CompareVersions walks both lists to the longer length, with missing
 * parts counting as 0.
 */
#include "app/logic/version_compare.h"

#include <cstdint>
#include <vector>

namespace quorvex {
namespace {

// The leading dotted decimal parts; parsing stops at the first part that is
// not a number. Each part saturates instead of overflowing.
std::vector<std::uint64_t> Parts(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  std::vector<std::uint64_t> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // A digit is added only while value is at most (UINT64_MAX - 9) / 10; past that the part
      // pins at UINT64_MAX, stays there for any later digits, and never wraps.
      value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      ++i;
    }
    // A part with no digits ends parsing: "1.a" and "1." both give [1], and "v1.2" gives no parts
    // at all.
    if (i == start) break;
    parts.push_back(value);
    if (i < text.size() && text[i] == '.') {
      ++i;
    } else {
      break;
    }
  }
  return parts;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const auto pa = Parts(a);
  const auto pb = Parts(b);
  // An empty list sorts below any non-empty one, and two empty lists are equal, so "" < "0" while
  // "x" == "".
  if (pa.empty() || pb.empty()) return pa.empty() ? (pb.empty() ? 0 : -1) : 1;
  const std::size_t n = pa.size() > pb.size() ? pa.size() : pb.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0;
    const std::uint64_t y = i < pb.size() ? pb[i] : 0;
    // Example: "1.10" against "1.9" gives [1, 10] and [1, 9], and 10 > 9 returns 1.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace quorvex
