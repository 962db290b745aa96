/*
 * Holds the viewer's bundle list and its address and key helpers. ViewerBundlePresent checks each
 * kViewerBundleEntries name under a folder. The URL helpers join an address with fixed paths. A
 * key reply's token goes through ParseKeyToken and MakePageKey, and the result goes into
 * BuildPageUrl.
 */
#include "app/logic/viewer_logic.h"

#include <system_error>

#include "core/md5.h"

namespace quorvex {

const char* const kViewerBundleEntries[17] = {
    "cef.pak",          "cef_100_percent.pak",     "cef_200_percent.pak", "cef_extensions.pak",
    "chrome_elf.dll",   "d3dcompiler_47.dll",      "devtools_resources.pak", "icudtl.dat",
    "libcef.dll",       "libEGL.dll",              "libGLESv2.dll",       kViewerProgramName,
    "snapshot_blob.bin", "v8_context_snapshot.bin", "swiftshader/libEGL.dll", "swiftshader/",
    kViewerLibraryName,
};

const char* const kViewerCheckedPrograms[2] = {kViewerLibraryName, kViewerProgramName};

bool ViewerBundlePresent(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const char* entry : kViewerBundleEntries) {
    std::string_view name(entry);
    // A name ending in '/' must be a folder, so "swiftshader/" checks the swiftshader folder; any
    // other name only has to exist, as a file or a folder.
    const bool wantFolder = name.back() == '/';
    if (wantFolder) name.remove_suffix(1);
    const std::filesystem::path path = folder / std::filesystem::u8path(std::string(name));
    // A filesystem error sets ec and makes the test false, so an entry that cannot be checked
    // counts as missing.
    const bool found = wantFolder ? std::filesystem::is_directory(path, ec) : std::filesystem::exists(path, ec);
    if (!found) return false;
  }
  return true;
}

std::string ViewerArchiveUrl(const std::string& address) { return "http://" + address + "/peerscope.zip"; }
std::string ViewerVersionUrl(const std::string& address) { return "http://" + address + "/version.ini"; }
std::string ViewerKeyUrl(const std::string& address) { return "http://" + address + "/lookback/key"; }

std::string ParseKeyToken(std::string_view body) {
  // Both markers are plain substring searches with no blanks allowed inside them:
  // {"code":200,"data":"abc"} gives abc, and a body whose data value has no closing quote gives
  // the rest of the body.
  if (body.find("\"code\":200") == std::string_view::npos) return {};
  constexpr std::string_view kData = "\"data\":\"";
  const std::size_t at = body.find(kData);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = body.substr(at + kData.size());
  return std::string(rest.substr(0, rest.find('"')));
}

std::string MakePageKey(std::string_view prefix, std::string_view token, std::string_view suffix) {
  std::string joined;
  joined.reserve(prefix.size() + token.size() + suffix.size());
  // The hash covers the joined text in the order prefix, token, suffix, so swapping the parts
  // changes the key.
  joined.append(prefix).append(token).append(suffix);
  return Md5OfString(joined);
}

std::string BuildPageUrl(const std::string& address, const std::string& pageKey, const std::string& pageIp) {
  std::string url = "http://" + address + "/desktop_share.html?key=" + pageKey;
  // pageIp is appended as it is, without any encoding.
  if (!pageIp.empty()) url += "&ip=" + pageIp;
  return url;
}

}  // namespace quorvex
