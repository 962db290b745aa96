/*
 * Reads XML for tests with one cursor, m_pos, moving once through the text: an optional
 * declaration, comments and space, exactly one root element, then only comments and space to the
 * end. Element calls itself for each child, so the tree follows the nesting. Every failure goes
 * through Note, which writes the reason and the cursor position into *error and returns false.
 * XmlElement's lookups then search that tree by child name, slash path or attribute.
 */
#include "xml_doc.h"

#include <cstdint>

namespace quorvex::test {
namespace {

// Holds a reference to the text, so it must not outlive the string it was given; ParseXml keeps it
// local.
class Reader {
 public:
  explicit Reader(const std::string& text) : m_text(text) {}

  std::optional<XmlElement> Document(std::string* error) {
    // The declaration is recognised only at the very first byte, and everything up to the first
    // "?>" is skipped unread.
    if (Starts("<?xml")) {
      const std::size_t end = m_text.find("?>", m_pos);
      if (end == std::string::npos) return Fail(error, "unterminated declaration");
      m_pos = end + 2;
    }
    if (!SkipMisc(error)) return std::nullopt;
    if (!Starts("<")) return Fail(error, "no root element");
    XmlElement root;
    if (!Element(&root, error)) return std::nullopt;
    if (!SkipMisc(error)) return std::nullopt;
    // Only one root is allowed: a second element or stray text after it is an error.
    if (m_pos != m_text.size()) return Fail(error, "content after the root element");
    return root;
  }

 private:
  std::optional<XmlElement> Fail(std::string* error, const std::string& why) {
    Note(error, why);
    return std::nullopt;
  }
  // Returns false so callers can fail with one statement; an error at offset 17 reads "bad name at
  // 17".
  bool Note(std::string* error, const std::string& why) {
    if (error) *error = why + " at " + std::to_string(m_pos);
    return false;
  }
  bool Starts(const char* s) const { return m_text.compare(m_pos, std::char_traits<char>::length(s), s) == 0; }
  static bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void SkipSpace() {
    while (m_pos < m_text.size() && Space(m_text[m_pos])) ++m_pos;
  }
  bool SkipMisc(std::string* error) {
    for (;;) {
      SkipSpace();
      if (!Starts("<!--")) return true;
      const std::size_t end = m_text.find("-->", m_pos + 4);
      if (end == std::string::npos) return Note(error, "unterminated comment");
      m_pos = end + 3;
    }
  }
  static bool NameStart(char c) {
    // Any byte from 0x80 up counts, so a UTF-8 encoded name passes byte by byte without being
    // decoded.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
  bool Name(std::string* out, std::string* error) {
    if (m_pos >= m_text.size() || !NameStart(m_text[m_pos])) return Note(error, "bad name");
    const std::size_t start = m_pos;
    while (m_pos < m_text.size() && NameChar(m_text[m_pos])) ++m_pos;
    *out = m_text.substr(start, m_pos - start);
    return true;
  }
  static void AppendUtf8(std::string* out, std::uint32_t cp) {
    // Encodes by range, for example 0xE9 becomes 0xC3 0xA9, which is 0xC0|(0xE9>>6) followed by
    // 0x80|(0xE9&0x3F).
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // At '&': one reference, appended to `out`.
  bool Reference(std::string* out, std::string* error) {
    const std::size_t end = m_text.find(';', m_pos);
    // Allows at most 12 characters from '&' to ';', and "&#x10FFFF;" spans 9.
    if (end == std::string::npos || end - m_pos > 12) return Note(error, "bad reference");
    const std::string body = m_text.substr(m_pos + 1, end - m_pos - 1);
    static const std::pair<const char*, char> kEntities[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool known = false;
    for (const auto& e : kEntities) {
      if (body == e.first) {
        *out += e.second;
        known = true;
      }
    }
    if (!known) {
      if (body.size() < 2 || body[0] != '#') return Note(error, "unknown entity");
      // Only a lower-case x marks hex, so in "&#X41;" the X is read as a decimal digit and fails.
      const bool hex = body[1] == 'x';
      const std::string digits = body.substr(hex ? 2 : 1);
      if (digits.empty()) return Note(error, "empty character reference");
      std::uint32_t cp = 0;
      for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return Note(error, "bad character reference");
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        // Checking after each digit also keeps cp from overflowing, because 0x10FFFF*16+15 still
        // fits in 32 bits; "#x110000" fails on its last digit.
        if (cp > 0x10FFFF) return Note(error, "character reference out of range");
      }
      if (cp == 0) return Note(error, "NUL reference");
      AppendUtf8(out, cp);
    }
    m_pos = end + 1;
    return true;
  }
  bool Element(XmlElement* element, std::string* error) {
    ++m_pos;  // '<'
    if (!Name(&element->name, error)) return false;
    for (;;) {
      // Each attribute must follow whitespace; in <a x="1"y="2"> nothing is skipped before y, so
      // the check below rejects it.
      const std::size_t before = m_pos;
      SkipSpace();
      // This comes before the space rule so that <a/> and <a x="1"/> close with no space.
      if (Starts("/>")) {
        m_pos += 2;
        return true;
      }
      if (Starts(">")) {
        ++m_pos;
        break;
      }
      if (m_pos == before) return Note(error, "attribute without space");
      std::string attrName;
      if (!Name(&attrName, error)) return false;
      SkipSpace();
      if (!Starts("=")) return Note(error, "attribute without value");
      ++m_pos;
      SkipSpace();
      if (m_pos >= m_text.size() || (m_text[m_pos] != '"' && m_text[m_pos] != '\'')) {
        return Note(error, "unquoted attribute");
      }
      const char quote = m_text[m_pos++];
      std::string value;
      // A quote of the other kind is an ordinary character here, and references are decoded as the
      // value is read.
      while (m_pos < m_text.size() && m_text[m_pos] != quote) {
        if (m_text[m_pos] == '<') return Note(error, "'<' in attribute");
        if (m_text[m_pos] == '&') {
          if (!Reference(&value, error)) return false;
        } else {
          value += m_text[m_pos++];
        }
      }
      if (m_pos >= m_text.size()) return Note(error, "unterminated attribute");
      ++m_pos;
      // Refusing duplicates leaves at most one attribute of each name for Attribute to find.
      for (const auto& a : element->attributes) {
        if (a.first == attrName) return Note(error, "duplicate attribute");
      }
      element->attributes.emplace_back(attrName, value);
    }
    // All text between children, indentation included, is appended to one string in document
    // order, so text split by a child comes back joined.
    for (;;) {
      if (m_pos >= m_text.size()) return Note(error, "unclosed element " + element->name);
      const char c = m_text[m_pos];
      if (c == '&') {
        if (!Reference(&element->text, error)) return false;
      } else if (Starts("</")) {
        m_pos += 2;
        std::string closing;
        if (!Name(&closing, error)) return false;
        if (closing != element->name) return Note(error, "mismatched end tag " + closing);
        SkipSpace();
        if (!Starts(">")) return Note(error, "bad end tag");
        ++m_pos;
        return true;
      } else if (Starts("<!--")) {
        const std::size_t end = m_text.find("-->", m_pos + 4);
        if (end == std::string::npos) return Note(error, "unterminated comment");
        m_pos = end + 3;
      } else if (c == '<') {
        XmlElement child;
        if (!Element(&child, error)) return false;
        element->children.push_back(std::move(child));
      } else {
        element->text += c;
        ++m_pos;
      }
    }
  }

  const std::string& m_text;
  std::size_t m_pos = 0;
};

}  // namespace

// Returns the first child with that name; later siblings with the same name can only be reached
// through children.
const XmlElement* XmlElement::Child(const std::string& childName) const {
  for (const auto& child : children) {
    if (child.name == childName) return &child;
  }
  return nullptr;
}

// Goes down one child for each '/'-separated part, each found by Child: "a/b" is Child("a") and
// then its Child("b"), and any missing step gives nullptr. The path starts below this element, so
// its own name is not part of it.
const XmlElement* XmlElement::Find(const std::string& path) const {
  const XmlElement* at = this;
  std::size_t start = 0;
  while (at && start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    at = at->Child(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return at;
}

// Returns the first match, with references already decoded by the reader.
std::optional<std::string> XmlElement::Attribute(const std::string& attributeName) const {
  for (const auto& a : attributes) {
    if (a.first == attributeName) return a.second;
  }
  return std::nullopt;
}

std::optional<XmlElement> ParseXml(const std::string& text, std::string* error) {
  Reader reader(text);
  return reader.Document(error);
}

}  // namespace quorvex::test
