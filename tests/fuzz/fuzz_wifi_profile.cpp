// The Wi-Fi profile built for a network whose name and key come from the
// dongle's record or from a scan, and the switch of profiles to manual
// connection and back. Input: authentication code, cipher selector, the name's
// length, the name's bytes, then the key's bytes.
//
// Every profile built must be well-formed XML to a real XML parser (libxml2)
// and give the same name (as the exact bytes of its hex form, and as text
// when the name is UTF-8) and the same key back; switched to manual it stays
// well-formed, says manual and keeps name and key; switched back it is the
// profile that was built. A profile the platform hands over that is
// well-formed stays well-formed through both switches.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "link/wifi/wlan_helper.h"
#include "support/hex_text.h"

namespace {

using namespace quorvex;

constexpr int kCiphers[] = {kCipherNone, kCipherWep40, kCipherTkip, kCipherCcmp, kCipherWep104, kCipherUseGroup,
                            kCipherWep, 3};

struct Doc {
  explicit Doc(const std::string& utf8) {
    doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), "profile.xml", "UTF-8",
                        XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  }
  ~Doc() {
    if (doc) xmlFreeDoc(doc);
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  xmlDocPtr doc = nullptr;
};

// The text of the element at `path` (names separated by '/') below the root.
bool Text(xmlDocPtr doc, const std::string& path, std::string* out) {
  xmlNodePtr node = xmlDocGetRootElement(doc);
  std::size_t at = 0;
  while (node && at <= path.size()) {
    const std::size_t end = path.find('/', at) == std::string::npos ? path.size() : path.find('/', at);
    const std::string name = path.substr(at, end - at);
    xmlNodePtr child = node->children;
    while (child && !(child->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(child->name)))
      child = child->next;
    node = child;
    at = end + 1;
  }
  if (!node) return false;
  xmlChar* content = xmlNodeGetContent(node);
  *out = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return true;
}

void IgnoreXmlError(void*, const char*, ...) {}

bool IsUtf8(const std::string& s) { return WideToUtf8(Utf8ToWide(s)) == s; }

// The profile read back: its name, key and connection mode as built.
void CheckProfile(const std::u16string& xml, const std::string& ssid, const std::string& key, bool keyed,
                  const char* mode) {
  const Doc d(WideToUtf8(xml));
  if (!d.doc) __builtin_trap();
  std::string hex, name, profileName, material, connectionMode;
  if (!Text(d.doc, "SSIDConfig/SSID/hex", &hex) || test::Unhex(hex) != ssid) __builtin_trap();
  if (!Text(d.doc, "SSIDConfig/SSID/name", &name) || !Text(d.doc, "name", &profileName)) __builtin_trap();
  if (IsUtf8(ssid) && (name != ssid || profileName != ssid)) __builtin_trap();
  if (!Text(d.doc, "connectionMode", &connectionMode) || connectionMode != mode) __builtin_trap();
  const bool hasKey = Text(d.doc, "MSM/security/sharedKey/keyMaterial", &material);
  if (hasKey != keyed || (keyed && IsUtf8(key) && material != key)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, IgnoreXmlError);
    return true;
  }();
  (void)quiet;
  if (size < 3) return 0;
  const int auth = data[0] % 9;
  const int cipher = kCiphers[data[1] % 8];
  const std::size_t nameLength = std::min<std::size_t>(data[2], size - 3);
  const std::string ssid(reinterpret_cast<const char*>(data + 3), nameLength);
  const std::string key(reinterpret_cast<const char*>(data + 3 + nameLength), size - 3 - nameLength);

  std::u16string xml;
  if (CWlanHelper::BuildProfileXml(ssid, auth, cipher, key, &xml)) {
    const bool keyed = cipher != kCipherNone && cipher != 3;
    CheckProfile(xml, ssid, key, keyed, "auto");
    std::u16string manual;
    if (!CWlanHelper::ManualProfileXml(xml, &manual)) __builtin_trap();
    CheckProfile(manual, ssid, key, keyed, "manual");
    if (CWlanHelper::AutoProfileXml(manual) != xml) __builtin_trap();
  }

  // The whole input as a profile the platform hands over.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (Doc(text).doc) {
    const std::u16string platform = Utf8ToWide(text);
    std::u16string manual;
    if (CWlanHelper::ManualProfileXml(platform, &manual) && !Doc(WideToUtf8(manual)).doc) __builtin_trap();
    if (!Doc(WideToUtf8(CWlanHelper::AutoProfileXml(platform))).doc) __builtin_trap();
  }
  return 0;
}
