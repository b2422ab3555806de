/*
 * Finds the length rule for a text by its path and measures UTF-8 text against it in characters,
 * not bytes. A path without such a rule counts as fitting. The document check walks an XML tree
 * depth first, extends path and label as it descends, and stops at the first text that does not
 * fit.
 */
#include "records/platform_texts.h"

#include "records/platform_rules.h"

namespace {

// The lengths are the rule book's, element by element: the text element at the path, when it has one.
const sPLATFORMELEMENT* Find(std::string_view path) {
  const sPLATFORMELEMENT* e = PlatformElementAt(path);
  // A length of 0 counts as no rule, so callers can take a non-null result as a length above 0.
  return e != nullptr && e->kind == ePLATFORMVALUE::Text && e->length > 0 ? e : nullptr;
}

}  // namespace

std::size_t PlatformTextLimit(std::string_view path) {
  const sPLATFORMELEMENT* l = Find(path);
  return l ? l->length : 0;
}

bool PlatformTextExact(std::string_view path) {
  const sPLATFORMELEMENT* l = Find(path);
  return l && l->exact;
}

std::size_t TextChars(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes start with the bits 10 and are passed over, so the two bytes CE B1 of a
  // Greek alpha count as 1.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

const sPLATFORMELEMENT* PlatformTextElement(std::string_view path) { return Find(path); }

bool PlatformTextFits(std::string_view path, std::string_view text) { return PlatformTextFitsIn(Find(path), text); }

bool PlatformTextFitsIn(const sPLATFORMELEMENT* l, std::string_view text) {
  if (l == nullptr) return true;
  const std::size_t chars = TextChars(text);
  return l->exact ? chars == l->length : chars <= l->length;
}

std::string PlatformTextFault(std::string_view path, std::string_view text, const std::string& label) {
  const sPLATFORMELEMENT* l = Find(path);
  if (l == nullptr) return std::string();
  const std::size_t chars = TextChars(text);
  if (l->exact ? chars == l->length : chars <= l->length) return std::string();
  return label + " has " + std::to_string(chars) + " characters; the platform takes " +
         (l->exact ? "exactly " : "up to ") + std::to_string(l->length);
}

std::string PlatformTextsFault(pugi::xml_node part, const std::string& path, const std::string& label) {
  for (pugi::xml_node child : part.children()) {
    if (child.type() != pugi::node_element) continue;
    // The name carries no repetition number, so repeated elements share one path and one rule. An
    // element without content reaches the text check as an empty text, which an exact length
    // refuses.
    const std::string childPath = path + "/" + child.name();
    // A text as it will be sent: the value as written, blanks included.
    std::string fault = child.first_child().type() == pugi::node_element
                            ? PlatformTextsFault(child, childPath, label + child.name() + "/")
                            : PlatformTextFault(childPath, child.child_value(), label + child.name());
    if (!fault.empty()) return fault;
  }
  return std::string();
}
