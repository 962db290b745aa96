// A small, strict XML reader for tests: elements, attributes, character
// references and the five predefined entities, an optional declaration and
// comments. Anything not well-formed is refused with a reason.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::test {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // the element's own character data, references resolved
  std::vector<XmlElement> children;

  const XmlElement* Child(const std::string& childName) const;
  // A descendant by a path of child names, "a/b/c".
  const XmlElement* Find(const std::string& path) const;
  std::optional<std::string> Attribute(const std::string& attributeName) const;
};

// UTF-8 input; nothing (and the reason in `error`) when not well-formed.
std::optional<XmlElement> ParseXml(const std::string& text, std::string* error = nullptr);

}  // namespace quorvex::test
