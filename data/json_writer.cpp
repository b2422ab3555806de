/*
 * Builds a tree of typed nodes and writes it as compact JSON in one depth-first pass. The cJDOM
 * adders forward to the root node, and each node holds its children by value. toString starts
 * writeNode at the root; objects and arrays go through WriteChildren, which calls writeNode again,
 * so nesting uses the call stack. Names and strings are stored raw and escaped only on writing.
 */
#include "data/json_writer.h"

#include <cmath>
#include <cstdio>

#include "foundation/string_helpers.h"

namespace {

void AppendEscaped(const std::string& text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  // The unsigned type matters: as negative signed chars, UTF-8 bytes from 0x80 up would pass the <
  // 0x20 test instead of being copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // A raw control byte makes the JSON invalid, so the rest go out as \u00XX.
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

void AppendName(const std::string& name, std::string& out) {
  out += '"';
  AppendEscaped(name, out);
  out += "\":";
}

void AppendFixed(double value, int32_t decimals, std::string& out) { out += FloatToStrDot(value, decimals); }

void WriteChildren(const std::vector<cJNODE>& children, bool named, std::string& out) {
  bool first = true;
  for (const cJNODE& child : children) {
    if (!first) out += ',';
    first = false;
    // Array elements are written without their name, even if one was set.
    if (named) AppendName(child.name, out);
    cJDOM::writeNode(child, out);
  }
}

}  // namespace

cJNODE& cJNODE::addNode(const std::string& nodeName, int32_t nodeType) {
  children.emplace_back(nodeName, nodeType);
  return children.back();
}

cJNODE& cJNODE::addString(const std::string& nodeName, const std::string& value) {
  cJNODE& node = addNode(nodeName, 0);
  node.text = value;
  return node;
}

cJNODE& cJNODE::addInt(const std::string& nodeName, int32_t value) {
  cJNODE& node = addNode(nodeName, 1);
  node.intValue = value;
  return node;
}

cJNODE& cJNODE::addDouble(const std::string& nodeName, double value, int32_t decimalCount) {
  cJNODE& node = addNode(nodeName, 2);
  // Zero (negative zero too) and values with no decimal form ("nan", "inf" are not JSON) are stored as 0.
  node.doubleValue = (value == 0 || !std::isfinite(value)) ? 0.0 : value;
  node.decimals = decimalCount;
  return node;
}

cJNODE& cJNODE::addDecimal(const std::string& nodeName, const std::string& digits) {
  cJNODE& node = addNode(nodeName, 2);
  // Non-empty text takes precedence over doubleValue in writeNode; with empty digits the node is
  // written from doubleValue, which is still 0.
  node.text = digits;
  return node;
}

cJNODE& cJNODE::addObject() { return addNode(std::string(), 5); }

// Looks at direct children only and compares names exactly.
bool cJNODE::hasMember(const std::string& nodeName) const {
  for (const cJNODE& child : children)
    if (child.name == nodeName) return true;
  return false;
}

// A kind other than 5 becomes an array, so the root is a container whatever is passed.
cJDOM::cJDOM(int32_t kind) : root_(std::string(), kind == 5 ? 5 : 6) {}

cJNODE& cJDOM::addNode(const std::string& name, int32_t type) { return root_.addNode(name, type); }
cJNODE& cJDOM::addString(const std::string& name, const std::string& value) { return root_.addString(name, value); }
cJNODE& cJDOM::addInt(const std::string& name, int32_t value) { return root_.addInt(name, value); }

std::string cJDOM::toString() const {
  std::string out;
  writeNode(root_, out);
  return out;
}

void cJDOM::writeNode(const cJNODE& node, std::string& out) {
  switch (node.type) {
    case 0:
      out += '"';
      AppendEscaped(node.text, out);
      out += '"';
      break;
    case 1: out += std::to_string(node.intValue); break;
    case 2:
      if (!node.text.empty()) out += node.text;
      else AppendFixed(node.doubleValue, node.decimals, out);
      break;
    case 3: out += node.boolValue ? "true" : "false"; break;
    case 5:
      out += '{';
      WriteChildren(node.children, true, out);
      out += '}';
      break;
    case 6:
      out += '[';
      WriteChildren(node.children, false, out);
      out += ']';
      break;
    // Type 4 and unknown codes both end up here, which keeps the output valid JSON.
    default: out += "null"; break;
  }
}

// The surrounding quotes are left to the caller. The reserved size fits text without escapes; the
// string grows when there are some.
std::string JsonEscapeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(text, out);
  return out;
}
