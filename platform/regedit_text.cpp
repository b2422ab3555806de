/*
 * Reads and writes registry keys as REGEDIT4 text, with a tree of RegKeyNode between the two.
 * ParseRegText goes line by line: a bracketed line picks the current key, and a value line is
 * joined, split after its name and handed to ParseData before SetValue stores it. WriteRegKeyTree
 * walks the tree the other way and asks FormatRegValueLine for each value's text. Value names are
 * compared without regard to case. Malformed lines are listed by number and skipped, so one bad
 * line does not lose the rest.
 */
#include "platform/regedit_text.h"

#include <cstdio>

namespace platform {

// Empty parts are dropped, so leading, trailing and doubled separators do not matter: "\A\\B\"
// gives A and B, and an empty path gives no parts.
std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The result points into values itself, so a change through it changes the node; null when no name
// matches.
RegValue* RegKeyNode::FindValue(std::string_view valueName) {
  for (auto& v : values) {
    if (EqualsNoCase(v.name, valueName)) return &v;
  }
  return nullptr;
}

const RegValue* RegKeyNode::FindValue(std::string_view valueName) const {
  return const_cast<RegKeyNode*>(this)->FindValue(valueName);
}

// Walks down one level per part; an empty path finds this node itself, and one missing part ends
// the search with null.
RegKeyNode* RegKeyNode::FindKey(std::string_view path) {
  RegKeyNode* node = this;
  for (const auto& part : SplitKeyPath(path)) {
    auto it = node->subkeys.find(part);
    if (it == node->subkeys.end()) return nullptr;
    node = &it->second;
  }
  return node;
}

const RegKeyNode* RegKeyNode::FindKey(std::string_view path) const {
  return const_cast<RegKeyNode*>(this)->FindKey(path);
}

// Creates whatever levels are missing and returns the last; a key already there is left as it is,
// its name included.
RegKeyNode& RegKeyNode::MakeKey(std::string_view path) {
  RegKeyNode* node = this;
  for (const auto& part : SplitKeyPath(path)) {
    auto it = node->subkeys.find(part);
    if (it == node->subkeys.end()) {
      it = node->subkeys.emplace(part, RegKeyNode{}).first;
      it->second.name = part;
    }
    node = &it->second;
  }
  return *node;
}

void RegKeyNode::SetValue(RegValue value) {
  // An existing value is replaced where it stands, so its place in the written order stays.
  if (RegValue* existing = FindValue(value.name)) {
    value.name = existing->name;  // the first spelling of the name stays, as the registry keeps it
    *existing = std::move(value);
  } else {
    values.push_back(std::move(value));
  }
}

bool RegKeyNode::DeleteValue(std::string_view valueName) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualsNoCase(it->name, valueName)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

namespace {

// Escapes the two characters that ReadQuoted treats specially: a\b becomes "a\\b".
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  out += '"';
  return out;
}

// "hex:" or "hex(N):" and the bytes, 20 to a line with continuation lines indented by two blanks.
std::string HexData(std::string_view prefix, const std::vector<uint8_t>& bytes) {
  std::string out(prefix);
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out += ',';
      // The comma comes before the break: byte 21 starts the second line, and the parser skips the
      // blanks once it has joined the lines.
      if (i % 20 == 0) out += "\\\r\n  ";
    }
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

// Adds the closing NUL that UpToNul cuts off again on reading.
std::vector<uint8_t> TextBytes(std::string_view text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

}  // namespace

// Gives the line without its line end, or an empty string for a type that the options leave out,
// which WriteRegKeyTree then skips.
std::string FormatRegValueLine(const RegValue& value, const RegTextOptions& options) {
  std::string line = options.escapeNames ? Quote(value.name) : "\"" + value.name + "\"";
  line += '=';
  switch (value.type) {
    case kRegSz:
      // A line break cannot stand inside a quoted text line; the store keeps such texts as bytes.
      if (options.keepOtherTypes && value.text.find_first_of("\r\n") != std::string::npos) {
        line += HexData("hex(1):", TextBytes(value.text));
      } else {
        line += Quote(value.text);
      }
      return line;
    case kRegDword: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08x", value.dword);
      return line + buf;
    }
    case kRegBinary:
      return line + HexData("hex:", value.bytes);
    default:
      break;
  }
  if (!options.keepOtherTypes) return {};
  std::vector<uint8_t> bytes;
  if (value.type == kRegExpandSz) {
    bytes = TextBytes(value.text);
  } else if (value.type == kRegMultiSz) {
    // Each string ends in a NUL and one more closes the list: "a" and "b" give 61,00,62,00,00.
    for (const auto& s : value.multi) {
      bytes.insert(bytes.end(), s.begin(), s.end());
      bytes.push_back(0);
    }
    bytes.push_back(0);
  } else {
    bytes = value.bytes;
  }
  return line + HexData("hex(" + std::to_string(value.type) + "):", bytes);
}

// Writes a key before its subkeys and passes the full path down. The REGEDIT4 line is not written
// here.
void WriteRegKeyTree(std::ostream& out, std::string_view rootName, const std::string& path,
                     const RegKeyNode& node, const RegTextOptions& options) {
  const bool isRoot = path.empty();
  // Every key gets its line, empty ones too, so they survive a round trip; the bare hive only with values.
  if (!isRoot || !node.values.empty()) {
    out << "\r\n[" << rootName;
    if (!isRoot) out << '\\' << path;
    out << "]\r\n";
    for (const auto& v : node.values) {
      const std::string line = FormatRegValueLine(v, options);
      if (!line.empty()) out << line << "\r\n";
    }
  }
  for (const auto& [name, child] : node.subkeys) {
    // Directly below the root the child's name alone is the path, so it gets no leading backslash.
    WriteRegKeyTree(out, rootName, isRoot ? child.name : path + "\\" + child.name, child, options);
  }
}

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only for characters that IsHex accepts; others would give a meaningless number.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads a quoted text with \\ and \" escapes from s[pos] (at the opening quote); pos ends after the closing one.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    // A backslash before any other character stands for itself, so a\b reads the same as a\\b.
    if (c == '\\' && pos < s.size() && (s[pos] == '\\' || s[pos] == '"')) c = s[pos++];
    out += c;
  }
  return false;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& bytes) {
  bytes.clear();
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    // Takes exactly two digits followed by a separator or the end: "0a,1b" gives 10 and 27, while
    // "0a1b" and "a" are refused.
    if (i + 1 < s.size() && IsHex(c) && IsHex(s[i + 1]) &&
        (i + 2 == s.size() || s[i + 2] == ',' || s[i + 2] == ' ' || s[i + 2] == '\t')) {
      bytes.push_back(static_cast<uint8_t>(HexDigit(c) * 16 + HexDigit(s[i + 1])));
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// Stops at the first empty string, so 61,00,62,00,00 gives "a" and "b"; a last string that lacks
// its NUL is still kept.
std::vector<std::string> SplitAtNul(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0) {
      if (current.empty()) break;  // the closing empty string
      parts.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(bytes[i]);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

std::string UpToNul(const std::vector<uint8_t>& bytes) {
  std::string s(bytes.begin(), bytes.end());
  const auto nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

// On failure value may already hold part of a text, so the caller must drop it.
bool ParseData(std::string_view data, RegValue& value) {
  if (!data.empty() && data[0] == '"') {
    size_t pos = 0;
    if (!ReadQuoted(data, pos, value.text)) return false;
    if (data.find_first_not_of(" \t", pos) != std::string_view::npos) return false;
    value.type = kRegSz;
    return true;
  }
  if (data.substr(0, 6) == "dword:") {
    const auto digits = data.substr(6);
    // Eight hex digits just fill 32 bits, so n cannot overflow: 0000000a gives 10.
    if (digits.size() != 8) return false;
    uint32_t n = 0;
    for (char c : digits) {
      if (!IsHex(c)) return false;
      n = n * 16 + static_cast<uint32_t>(HexDigit(c));
    }
    value.type = kRegDword;
    value.dword = n;
    return true;
  }
  if (data.substr(0, 3) != "hex") return false;
  // A bare "hex:" stays binary; a number in brackets replaces the type.
  uint32_t type = kRegBinary;
  size_t pos = 3;
  if (pos < data.size() && data[pos] == '(') {
    const auto close = data.find(')', pos);
    if (close == std::string_view::npos || close == pos + 1) return false;
    type = 0;
    for (size_t i = pos + 1; i < close; ++i) {
      if (!IsHex(data[i])) return false;
      type = type * 16 + static_cast<uint32_t>(HexDigit(data[i]));
    }
    pos = close + 1;
  }
  if (pos >= data.size() || data[pos] != ':') return false;
  std::vector<uint8_t> bytes;
  if (!ParseHexBytes(data.substr(pos + 1), bytes)) return false;
  value.type = type;
  if (type == kRegSz || type == kRegExpandSz) {
    value.text = UpToNul(bytes);
  } else if (type == kRegMultiSz) {
    value.multi = SplitAtNul(bytes);
  } else {
    value.bytes = std::move(bytes);
  }
  return true;
}

}  // namespace

// Adds to root without clearing it: a value already there is replaced only when the text names it
// again.
RegParseResult ParseRegText(std::string_view text, RegKeyNode& root) {
  RegParseResult result;
  // Null until a key line is accepted; value lines met while it is null are bad.
  RegKeyNode* current = nullptr;
  size_t pos = 0;
  int lineNo = 0;
  // Takes LF and CRLF ends alike and counts every physical line, continuation lines included.
  auto nextLine = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    ++lineNo;
    return true;
  };
  std::string_view line;
  while (nextLine(line)) {
    // Kept because joining moves lineNo on; a bad value is reported at the line where it begins.
    const int startLine = lineNo;
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == ';') continue;
    line = line.substr(first);
    // Taken once and not required: headerFound tells the caller, and a second such line counts as
    // bad.
    if (!result.headerFound && line == "REGEDIT4") {
      result.headerFound = true;
      continue;
    }
    if (line[0] == '[') {
      const auto close = line.rfind(']');
      // In this format "[-" asks for a key to be deleted; here it is reported as bad and nothing
      // is removed.
      if (close == std::string_view::npos || line.size() < 3 || line[1] == '-') {
        result.badLines.push_back(startLine);
        // Values under a refused key line must not land in the key before it.
        current = nullptr;
        continue;
      }
      const std::string_view full = line.substr(1, close - 1);
      const auto slash = full.find('\\');
      // The part before the first backslash is dropped, whatever it says: [HIVE\A\B] makes A\B
      // below root.
      current = slash == std::string_view::npos ? &root : &root.MakeKey(full.substr(slash + 1));
      continue;
    }
    // A value line; hex data may go on over lines that end in a backslash.
    std::string joined(line);
    // Joins before parsing, so "hex:01,02,\" and "  03" become "hex:01,02,  03". If the text ends
    // after a backslash, what was read so far is used.
    while (!joined.empty() && joined.back() == '\\') {
      joined.pop_back();
      std::string_view more;
      if (!nextLine(more)) break;
      joined += more;
    }
    RegValue value;
    size_t p = 0;
    bool ok = current != nullptr;
    // The @ sign stands for the key's default value, whose name stays empty.
    if (ok && joined[0] == '@') {
      p = 1;
    } else if (ok) {
      ok = ReadQuoted(joined, p, value.name);
    }
    // Blanks on either side of the equals sign make the line bad.
    ok = ok && p < joined.size() && joined[p] == '=';
    ok = ok && ParseData(std::string_view(joined).substr(p + 1), value);
    if (!ok) {
      result.badLines.push_back(startLine);
      continue;
    }
    current->SetValue(std::move(value));
  }
  return result;
}

}  // namespace platform
