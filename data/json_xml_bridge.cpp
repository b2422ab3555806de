#include "data/json_xml_bridge.h"

#include <pugixml.hpp>

#include <string_view>
#include <unordered_set>

#include "data/json_reader.h"

namespace {

constexpr int kMaxDepth = 256;

bool NameStart(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return c == '_' || (lower >= 'a' && lower <= 'z') || c >= 0x80;
}
bool NameChar(unsigned char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// A key as an XML element name: characters a name cannot hold become "_", and a name that cannot start
// as it is gets "_" in front.
std::string ElementName(const std::string& key) {
  std::string name;
  name.reserve(key.size() + 1);
  if (key.empty() || !NameStart(static_cast<unsigned char>(key[0]))) name += '_';
  for (const char c : key) name += NameChar(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Converts the compact text the reader keeps for a value (nothing between tokens, already checked) in one
// pass, so a deeply nested document costs its length, not its length times its depth. The rules are the
// reader's: a key is never empty nor repeated in its object.
class cCONVERTER {
 public:
  explicit cCONVERTER(std::string_view text) : text_(text) {}

  // Fills node from the value at the current position.
  bool Value(pugi::xml_node node, int depth) {
    const char c = text_[pos_];
    if (c == '{' || c == '[') return Container(node, depth + 1);
    if (c == '"') {
      const std::size_t end = StringEnd();
      node.text() = json::DecodeJsonString(text_.substr(pos_, end - pos_)).c_str();
      pos_ = end;
      return true;
    }
    std::size_t end = text_.find_first_of(",]}", pos_);
    if (end == std::string_view::npos) end = text_.size();
    if (json::DetectJsonType(c) != json::jtype::null) node.text() = std::string(text_.substr(pos_, end - pos_)).c_str();
    pos_ = end;
    return true;
  }

 private:
  bool Container(pugi::xml_node node, int depth) {
    if (depth > kMaxDepth) return false;
    const bool isArray = text_[pos_] == '[';
    const char closer = isArray ? ']' : '}';
    ++pos_;
    std::unordered_set<std::string> keys;
    while (text_[pos_] != closer) {
      std::string name = "item";
      if (!isArray) {
        const std::size_t end = StringEnd();
        const std::string_view quoted = text_.substr(pos_, end - pos_);
        std::string key = quoted.find('\\') == std::string_view::npos ? std::string(quoted.substr(1, quoted.size() - 2))
                                                                      : json::DecodeJsonString(quoted);
        if (key.empty() || !keys.insert(key).second) return false;
        name = ElementName(key);
        pos_ = end + 1;  // the ':'
      }
      if (!Value(node.append_child(name.c_str()), depth)) return false;
      if (text_[pos_] == ',') ++pos_;
    }
    ++pos_;
    return true;
  }

  // The position after the closing quote of the string that starts here.
  std::size_t StringEnd() const {
    for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') ++i;
      else if (text_[i] == '"') return i + 1;
    }
    return text_.size();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool Fill(pugi::xml_node node, const json::jobject& object) {
  for (const json::kvp& entry : object.entries()) {
    cCONVERTER converter(entry.value);
    if (!converter.Value(node.append_child(object.IsArray() ? "item" : ElementName(entry.key).c_str()), 0)) return false;
  }
  return true;
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

}  // namespace

bool JsonToXml(const std::string& json, std::string* xml) {
  if (!xml) return false;
  try {
    const json::jobject root = json::jobject::ParseString(json);
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    if (!Fill(document.append_child("json"), root)) return false;
    StringWriter writer;
    document.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
    *xml = std::move(writer.text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
