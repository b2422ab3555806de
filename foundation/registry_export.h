#pragma once
// Export of a settings-store key with all its values and subkeys as REGEDIT4 text that the registry
// editor imports: Windows-1253 bytes, CR LF line ends. Expandable and multi strings are left out.
#include <ostream>
#include <memory>
#include <string>

#include "platform/registry.h"

class TRegistryEx {
 public:
  TRegistryEx() = default;
  TRegistryEx(const TRegistryEx&) = delete;
  TRegistryEx& operator=(const TRegistryEx&) = delete;

  // Creates (or overwrites) the file, writes "REGEDIT4" and the key tree below HKEY_LOCAL_MACHINE and
  // returns true; a file that cannot be created is shown through ShowMsgBox and gives false.
  bool exportKey(const std::string& keyPath, const std::string& fileName);
  // One key and, depth first, every key below it; a key that cannot be opened is skipped with its subtree.
  void exportTree(const std::string& keyPath);
  // The value lines of the key that exportTree has open.
  void exportValues();

  platform::RegHive RootKey = platform::RegHive::LocalMachine;

 private:
  void Write(const std::string& utf8);

  std::unique_ptr<std::ostream> out_;
  platform::RegKeyNode hive_;
  const platform::RegKeyNode* current_ = nullptr;
};
