#pragma once
// The settings store that stands in for the registry: one REGEDIT4 text file per hive (HKLM under the
// config root, HKCU under the user's config folder). Every change re-reads the file under an exclusive file
// lock and replaces it atomically, so writers in different processes never lose each other's values.
// Key paths use "\" between levels; key and value names compare case-insensitively.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regedit_text.h"

namespace platform {

enum class RegHive { LocalMachine, CurrentUser };

enum class RegAccess { Read, ReadWrite };

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
const char* HiveRootName(RegHive hive);
// The file that holds the hive.
std::string HiveFilePath(RegHive hive);
// The stores' modes after every save: the machine store for the installation's group, the user store for
// its user alone.
inline constexpr unsigned kMachineStoreMode = 0640;
inline constexpr unsigned kUserStoreMode = 0600;
// How long a change waits for another writer's lock before it fails with ETIMEDOUT. A test that holds the
// lock on purpose sets it lower.
extern int StoreLockWaitMs;

// Reads the hive as it stands now (an empty tree when the file does not exist). False with errno otherwise.
bool LoadHive(RegHive hive, RegKeyNode& root, int* error = nullptr);

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens the key; with create (and write access) a missing key is made. Writing the machine hive needs
  // administrator rights (platform/admin.h): without them a writable open fails with EACCES.
  bool Open(RegHive hive, std::string_view path, RegAccess access, bool create = false);
  void Close();
  bool IsOpen() const { return open_; }
  bool IsWritable() const { return open_ && access_ == RegAccess::ReadWrite; }
  const std::string& Path() const { return path_; }
  RegHive Hive() const { return hive_; }
  // errno of the last failed operation, 0 after a success (ENOENT: no such key or value; EINVAL: wrong type).
  int LastError() const { return lastError_; }

  bool ValueExists(std::string_view name);
  // The value's type, kRegNone when it does not exist.
  uint32_t ValueType(std::string_view name);
  bool ReadValue(std::string_view name, RegValue& value);
  // Each reads only a value of its own type; a value of another type gives false with EINVAL.
  bool ReadString(std::string_view name, std::string& text);
  bool ReadDword(std::string_view name, uint32_t& number);
  bool ReadInteger(std::string_view name, int32_t& number);
  bool ReadBinary(std::string_view name, std::vector<uint8_t>& bytes);

  bool WriteValue(const RegValue& value);
  bool WriteString(std::string_view name, std::string_view text);
  bool WriteExpandString(std::string_view name, std::string_view text);
  bool WriteMultiString(std::string_view name, const std::vector<std::string>& texts);
  bool WriteDword(std::string_view name, uint32_t number);
  bool WriteInteger(std::string_view name, int32_t number) { return WriteDword(name, static_cast<uint32_t>(number)); }
  bool WriteBinary(std::string_view name, const std::vector<uint8_t>& bytes);
  bool DeleteValue(std::string_view name);
  // Edits the key's whole value list in one change of the store: other processes see the values as they
  // were or as edited, never a part, and a failure leaves them as they were.
  bool EditValues(const std::function<void(std::vector<RegValue>&)>& edit);

  // Value names in the order they were first written; subkey names in case-insensitive order.
  std::vector<std::string> GetValueNames();
  std::vector<std::string> GetKeyNames();
  bool HasSubKeys();

  // Paths relative to this key.
  bool KeyExists(std::string_view subPath);
  bool CreateKey(std::string_view subPath);
  // Deletes the subkey with everything below it.
  bool DeleteKey(std::string_view subPath);

 private:
  bool Refresh();
  const RegKeyNode* Node();
  bool Change(const std::function<int(RegKeyNode&)>& change);

  RegHive hive_ = RegHive::LocalMachine;
  RegAccess access_ = RegAccess::Read;
  std::string path_;
  bool open_ = false;
  int lastError_ = 0;
  RegKeyNode snapshot_;
  struct Stamp {
    unsigned long long dev = 0, ino = 0, size = 0, mtimeNs = 0;
    bool exists = false;
    bool operator==(const Stamp&) const = default;
  } stamp_;
  bool loaded_ = false;
};

bool RegistryKeyExists(RegHive hive, std::string_view path);

}  // namespace platform
