#include "data/json_xml_bridge.h"

#include <pugixml.hpp>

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

bool Fill(pugi::xml_node node, const json::jobject& object, int depth);

bool AddValue(pugi::xml_node parent, const std::string& name, const std::string& value, int depth) {
  pugi::xml_node node = parent.append_child(name.c_str());
  switch (json::DetectJsonType(value.empty() ? '\0' : value[0])) {
    case json::jtype::jstring: node.text() = json::DecodeJsonString(value).c_str(); return true;
    case json::jtype::null: return true;
    case json::jtype::object:
    case json::jtype::array: return Fill(node, json::jobject::ParseString(value), depth + 1);
    default: node.text() = value.c_str(); return true;
  }
}

bool Fill(pugi::xml_node node, const json::jobject& object, int depth) {
  if (depth > kMaxDepth) return false;
  for (const json::kvp& entry : object.entries())
    if (!AddValue(node, object.IsArray() ? std::string("item") : ElementName(entry.key), entry.value, depth))
      return false;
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
    if (!Fill(document.append_child("json"), root, 0)) return false;
    StringWriter writer;
    document.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
    *xml = std::move(writer.text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
