// The viewer's texts from the base unit: the key service's reply, and the
// version values of the two version files. The input is up to three records
// (selector byte, 16-bit length, bytes): the key reply's body, then the local
// and the remote version file's value as the system's profile reader gives
// it (UTF-16 units, little-endian), which the viewer turns into UTF-8 before
// comparing.
// The profile reader itself is the system's; this is what follows it.
//
// The key token never carries a quote and comes only from a reply that says
// "code":200; the page key is 32 lowercase hex digits and the page address
// carries the key, not the token. The UTF-16 to UTF-8 step gives text that
// converts back unchanged; the version comparison is an order: every text
// equals itself and a ".0" more, and swapping the two sides swaps the answer,
// and it is transitive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/version_compare.h"
#include "app/logic/viewer_logic.h"
#include "fuzz_records.h"
#include "core/text.h"
#include "quorvex/build_settings.h"

namespace {

using namespace quorvex;

int Sign(int v) { return (v > 0) - (v < 0); }

// What the profile reader leaves in the viewer's buffer: a text of at most
// 1023 units, ending at its first zero unit.
std::u16string Units(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size() && out.size() < 1023; i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                            static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    out.push_back(unit);
  }
  return out;
}

bool HasLoneSurrogate(const std::u16string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
  }
  return false;
}

// The version file's value as the viewer compares it.
std::string VersionValue(std::string_view bytes) {
  const std::u16string units = Units(bytes);
  const std::string utf8 = WideToUtf8(units);
  if (!HasLoneSurrogate(units) && Utf8ToWide(utf8) != units) __builtin_trap();
  return utf8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string parts[3];
  std::size_t count = 0;
  fuzz::ForEachPacket(data, size, [&](std::uint8_t, const std::vector<std::uint8_t>& bytes) {
    if (count < 3) parts[count++].assign(bytes.begin(), bytes.end());
  });
  const std::string& body = parts[0];
  const std::string_view local = parts[1];
  const std::string_view remote = parts[2];

  // The key reply.
  const std::string token = ParseKeyToken(body);
  if (token.find('"') != std::string::npos) __builtin_trap();
  if (!token.empty() && (body.find("\"code\":200") == std::string::npos ||
                         body.find("\"data\":\"" + token) == std::string::npos))
    __builtin_trap();
  const std::string key = MakePageKey(settings::VIEWER_KEY_PREFIX, token, settings::VIEWER_KEY_SUFFIX);
  if (key.size() != 32 || key.find_first_not_of("0123456789abcdef") != std::string::npos) __builtin_trap();
  const std::string url = BuildPageUrl("192.168.49.1", key, "");
  if (url != "http://192.168.49.1/desktop_share.html?key=" + key) __builtin_trap();

  // The version values.
  const std::string a = VersionValue(local);
  const std::string b = VersionValue(remote);
  const std::string c(body);
  for (const std::string* x : {&a, &b, &c}) {
    if (CompareVersions(*x, *x) != 0 || CompareVersions(*x, *x + ".0") != 0) __builtin_trap();
  }
  const int ab = CompareVersions(a, b), bc = CompareVersions(b, c), ac = CompareVersions(a, c);
  if (Sign(ab) != -Sign(CompareVersions(b, a))) __builtin_trap();
  if (ab <= 0 && bc <= 0 && ac > 0) __builtin_trap();
  if (ab >= 0 && bc >= 0 && ac < 0) __builtin_trap();
  return 0;
}
