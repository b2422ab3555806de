#pragma once
// The registry's key tree and its REGEDIT4 text form. The settings store keeps each hive in this form and
// the registry export writes it, so both read and write through this one code.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/case_fold.h"

namespace platform {

enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

struct RegValue {
  std::string name;  // "" is the key's default value
  uint32_t type = kRegNone;
  std::string text;             // kRegSz, kRegExpandSz (UTF-8)
  uint32_t dword = 0;           // kRegDword
  std::vector<uint8_t> bytes;   // kRegBinary and any other type
  std::vector<std::string> multi;  // kRegMultiSz
};

struct RegKeyNode {
  std::string name;              // as first written
  std::vector<RegValue> values;  // in the order they were first written
  std::map<std::string, RegKeyNode, NoCaseCompare> subkeys;

  RegValue* FindValue(std::string_view valueName);
  const RegValue* FindValue(std::string_view valueName) const;
  RegKeyNode* FindKey(std::string_view path);
  const RegKeyNode* FindKey(std::string_view path) const;
  // Finds or creates every level of the path.
  RegKeyNode& MakeKey(std::string_view path);
  void SetValue(RegValue value);
  bool DeleteValue(std::string_view valueName);
};

// The key names of a path split at "\" (a leading, trailing or doubled "\" adds no level).
std::vector<std::string> SplitKeyPath(std::string_view path);

struct RegTextOptions {
  // The store escapes value names so they read back; the export writes them unchanged.
  bool escapeNames = true;
  // The store keeps every type (expandable and multi strings as hex(2)/hex(7)); the export leaves them out.
  bool keepOtherTypes = true;
};

// Writes "[<rootName>\<path>]" with its values and, depth first, all keys below it; each key line comes
// after an empty line. Lines end with CR LF.
void WriteRegKeyTree(std::ostream& out, std::string_view rootName, const std::string& path,
                     const RegKeyNode& node, const RegTextOptions& options);
// The value line "name"=data (no line end); empty when the options leave the type out.
std::string FormatRegValueLine(const RegValue& value, const RegTextOptions& options);

struct RegParseResult {
  bool headerFound = false;
  std::vector<int> badLines;  // 1-based numbers of lines that did not parse
};

// Reads REGEDIT4 text into root; key lines name the hive first ("[HKEY_LOCAL_MACHINE\...]"), which is
// dropped. Lines that do not parse are skipped and listed.
RegParseResult ParseRegText(std::string_view text, RegKeyNode& root);

}  // namespace platform
