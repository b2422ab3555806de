/*
 * Serves reads and changes of the hives along two separate paths. A read goes through Node, where
 * Refresh compares the file's stamp with the remembered one and reloads snapshot_ only if they
 * differ; the key is then looked up by path again. A change goes through Change to UpdateHive,
 * which does not build on the snapshot: it takes the lock, parses the file afresh, runs a callback
 * on the tree and replaces the file. Both paths need a successful Open first, and a failure leaves
 * its errno in lastError_.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include "platform/admin.h"
#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/platform_log.h"
#include "platform/special_folders.h"

namespace platform {

// A writer holds the lock for one read-change-write; waiting longer than this means something is stuck.
int StoreLockWaitMs = 10000;

namespace {

// The empty path makes the tree start at the hive's own root line. The default options escape
// names and keep every type, which ParseHive needs to get the same tree back.
std::string SerializeHive(RegHive hive, const RegKeyNode& root) {
  std::ostringstream out;
  out << "REGEDIT4\r\n";
  WriteRegKeyTree(out, HiveRootName(hive), "", root, RegTextOptions{});
  return out.str();
}

// False means that lines were skipped, not that root is unusable: it still holds what did parse.
// Clearing root first keeps keys of an earlier snapshot from surviving a reload.
bool ParseHive(RegHive hive, const std::string& text, RegKeyNode& root, std::vector<int>* badLines) {
  root = RegKeyNode{};
  const RegParseResult r = ParseRegText(text, root);
  if (badLines) *badLines = r.badLines;
  (void)hive;
  return r.badLines.empty();
}

// Locks a ".lock" file beside the store, because each save replaces the store file and a lock on
// it would stay with the replaced one. The constructor reports failure through Error(), which must
// be checked before the store is touched.
class HiveLock {
 public:
  HiveLock(const std::string& hiveFile, mode_t mode) {
    const std::string lockPath = hiveFile + ".lock";
    fd_ = OpenInstallationFile(lockPath, O_RDWR | O_CREAT, mode);
    if (fd_ < 0 && errno == EACCES) fd_ = OpenInstallationFile(lockPath, O_RDONLY, 0);  // flock needs no more
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StoreLockWaitMs);
    // LOCK_NB with a short sleep lets the wait end at the deadline, which a blocking flock could
    // not do. The lock is tried before the clock is checked, so even a wait of 0 ms gets one
    // attempt.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = errno;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        error_ = ETIMEDOUT;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (error_ != 0) {
      ::close(fd_);
      // Keeps the destructor from closing the same descriptor a second time.
      fd_ = -1;
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the flock
  }
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Applies change to the hive under the lock and writes the result; change returns 0 or an errno.
int UpdateHive(RegHive hive, const std::function<int(RegKeyNode&)>& change, RegKeyNode* after) {
  const std::string file = HiveFilePath(hive);
  // Both forms of HiveFilePath contain a "/", so the search finds one.
  const auto slash = file.rfind('/');
  int err = 0;
  if (!MakeFolders(file.substr(0, slash), &err)) return err;
  // The machine store may hold a database password: the installation's group reads it, nobody else.
  const mode_t mode = hive == RegHive::LocalMachine ? kMachineStoreMode : kUserStoreMode;
  HiveLock lock(file, hive == RegHive::LocalMachine ? 0660 : 0600);
  if (lock.Error() != 0) return lock.Error();
  std::string text;
  // A missing file counts as an empty hive, so the first change creates it. Other read errors must
  // stop here, or the save below would replace a store that could not be read with a nearly empty
  // one.
  if (!ReadWholeFile(file, text, &err) && err != ENOENT) return err;
  RegKeyNode root;
  std::vector<int> bad;
  if (!ParseHive(hive, text, root, &bad)) {
    // Keep the unreadable file for a person to look at before the store is rewritten without those lines.
    const std::string keep = file + ".bad";
    ReplaceInstallationFile(keep, text, 0600, nullptr);
    PlatformLog("Settings store " + file + ": " + std::to_string(bad.size()) +
             " unreadable line(s) from line " + std::to_string(bad.front()) + ", original kept in " + keep);
  }
  // A refused change, such as ENOENT for a missing value, leaves before the save, so the store
  // file stays as it was.
  if (const int e = change(root); e != 0) return e;
  if (!ReplaceInstallationFile(file, SerializeHive(hive, root), mode, &err)) return err;
  // Handed over only once the save has succeeded, so the caller's snapshot never shows a change
  // that was not stored.
  if (after) *after = std::move(root);
  return 0;
}

}  // namespace

const char* HiveRootName(RegHive hive) {
  return hive == RegHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string HiveFilePath(RegHive hive) {
  return hive == RegHive::LocalMachine ? ConfigRoot() + "/machine.reg" : UserConfigFolder() + "/user.reg";
}

// A missing file is a success with an empty tree and error 0. Unreadable lines do not fail the
// load either; they are just left out of root, and the copy of the original is made by the next
// change.
bool LoadHive(RegHive hive, RegKeyNode& root, int* error) {
  std::string text;
  int err = 0;
  if (!ReadWholeFile(HiveFilePath(hive), text, &err)) {
    root = RegKeyNode{};
    if (error) *error = err == ENOENT ? 0 : err;
    return err == ENOENT;
  }
  ParseHive(hive, text, root, nullptr);
  if (error) *error = 0;
  return true;
}

bool RegistryKeyExists(RegHive hive, std::string_view path) {
  RegKeyNode root;
  return LoadHive(hive, root) && root.FindKey(path) != nullptr;
}

// Brings snapshot_ up to date. The stamp is taken before the file is read: if a writer replaces
// the file in between, the remembered stamp is the older one and the next call reads again. Taken
// afterwards, it could mark old content as current.
bool RegistryKey::Refresh() {
  struct stat st {};
  Stamp now;
  const std::string file = HiveFilePath(hive_);
  if (::stat(file.c_str(), &st) == 0) {
    now.exists = true;
    now.dev = st.st_dev;
    now.ino = st.st_ino;
    now.size = static_cast<unsigned long long>(st.st_size);
    now.mtimeNs = static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                  static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  }
  // A file that is still missing compares equal as well, since its stamp keeps the default zeros
  // and exists = false.
  if (loaded_ && now == stamp_) return true;
  int err = 0;
  if (!LoadHive(hive_, snapshot_, &err)) {
    lastError_ = err;
    return false;
  }
  stamp_ = now;
  loaded_ = true;
  return true;
}

// The pointer leads into snapshot_, so it must not be kept past the next read, change or Close.
// Null comes with lastError_ already set, which is why callers set it themselves only after
// getting a node.
const RegKeyNode* RegistryKey::Node() {
  if (!open_) {
    lastError_ = EBADF;
    return nullptr;
  }
  if (!Refresh()) return nullptr;
  const RegKeyNode* node = snapshot_.FindKey(path_);
  if (!node) lastError_ = ENOENT;  // deleted since it was opened
  return node;
}

bool RegistryKey::Open(RegHive hive, std::string_view path, RegAccess access, bool create) {
  Close();
  hive_ = hive;
  access_ = access;
  std::string joined;
  // Joins the levels with single separators: "\A\\B\" becomes "A\B".
  for (const auto& part : SplitKeyPath(path)) joined += (joined.empty() ? "" : "\\") + part;
  path_ = joined;
  // Checked before the store is read, so a caller without rights gets EACCES whether or not the
  // key exists.
  if (access == RegAccess::ReadWrite && hive == RegHive::LocalMachine && !IsAdministrator()) {
    lastError_ = EACCES;
    return false;
  }
  if (!Refresh()) return false;
  if (!snapshot_.FindKey(path_)) {
    if (!create || access != RegAccess::ReadWrite) {
      lastError_ = ENOENT;
      return false;
    }
    const std::string p = path_;
    const int e = UpdateHive(hive, [&p](RegKeyNode& root) {
      root.MakeKey(p);
      return 0;
    }, nullptr);
    if (e != 0) {
      lastError_ = e;
      return false;
    }
    // The snapshot was read before the key was made; dropping it makes the next read find the new
    // key.
    loaded_ = false;
  }
  open_ = true;
  lastError_ = 0;
  return true;
}

void RegistryKey::Close() {
  open_ = false;
  // Must go together with emptying the snapshot: with loaded_ still true and an unchanged file,
  // Refresh would take the empty tree for the hive.
  loaded_ = false;
  snapshot_ = RegKeyNode{};
}

bool RegistryKey::Change(const std::function<int(RegKeyNode&)>& change) {
  if (!open_) {
    lastError_ = EBADF;
    return false;
  }
  if (access_ != RegAccess::ReadWrite) {
    lastError_ = EACCES;
    return false;
  }
  const std::string p = path_;
  const int e = UpdateHive(hive_, [&](RegKeyNode& root) {
    // Looked up in the tree just read under the lock, not in snapshot_. A key that another process
    // deleted gives ENOENT and is not made again by the write.
    RegKeyNode* node = root.FindKey(p);
    return node ? change(*node) : ENOENT;
  }, &snapshot_);
  lastError_ = e;
  if (e == 0) loaded_ = false;  // the stamp is taken again at the next read
  return e == 0;
}

bool RegistryKey::ValueExists(std::string_view name) { return ValueType(name) != kRegNone; }

uint32_t RegistryKey::ValueType(std::string_view name) {
  const RegKeyNode* node = Node();
  const RegValue* v = node ? node->FindValue(name) : nullptr;
  if (node) lastError_ = v ? 0 : ENOENT;
  return v ? v->type : kRegNone;
}

bool RegistryKey::ReadValue(std::string_view name, RegValue& value) {
  const RegKeyNode* node = Node();
  if (!node) return false;
  const RegValue* v = node->FindValue(name);
  if (!v) {
    lastError_ = ENOENT;
    return false;
  }
  // A copy, so the caller's value outlives the snapshot; on failure it is left untouched.
  value = *v;
  lastError_ = 0;
  return true;
}

// Accepts both string types and returns an expandable one as stored, with "%TEMP%" still in the
// text.
bool RegistryKey::ReadString(std::string_view name, std::string& text) {
  RegValue v;
  if (!ReadValue(name, v)) return false;
  if (v.type != kRegSz && v.type != kRegExpandSz) {
    lastError_ = EINVAL;
    return false;
  }
  text = v.text;
  return true;
}

bool RegistryKey::ReadDword(std::string_view name, uint32_t& number) {
  RegValue v;
  if (!ReadValue(name, v)) return false;
  if (v.type != kRegDword) {
    lastError_ = EINVAL;
    return false;
  }
  number = v.dword;
  return true;
}

bool RegistryKey::ReadInteger(std::string_view name, int32_t& number) {
  uint32_t n = 0;
  if (!ReadDword(name, n)) return false;
  // Reverses the cast in WriteInteger: -5 is stored as 4294967291 and comes back as -5.
  number = static_cast<int32_t>(n);
  return true;
}

bool RegistryKey::ReadBinary(std::string_view name, std::vector<uint8_t>& bytes) {
  RegValue v;
  if (!ReadValue(name, v)) return false;
  if (v.type != kRegBinary) {
    lastError_ = EINVAL;
    return false;
  }
  bytes = v.bytes;
  return true;
}

// The typed writers below end here, and each call reads, parses and rewrites the whole hive.
// EditValues does several values for the price of one.
bool RegistryKey::WriteValue(const RegValue& value) {
  return Change([&value](RegKeyNode& node) {
    node.SetValue(value);
    return 0;
  });
}

bool RegistryKey::WriteString(std::string_view name, std::string_view text) {
  RegValue v;
  v.name = name;
  v.type = kRegSz;
  v.text = text;
  return WriteValue(v);
}

bool RegistryKey::WriteExpandString(std::string_view name, std::string_view text) {
  RegValue v;
  v.name = name;
  v.type = kRegExpandSz;
  v.text = text;
  return WriteValue(v);
}

bool RegistryKey::WriteMultiString(std::string_view name, const std::vector<std::string>& texts) {
  RegValue v;
  v.name = name;
  v.type = kRegMultiSz;
  v.multi = texts;
  return WriteValue(v);
}

bool RegistryKey::WriteDword(std::string_view name, uint32_t number) {
  RegValue v;
  v.name = name;
  v.type = kRegDword;
  v.dword = number;
  return WriteValue(v);
}

bool RegistryKey::WriteBinary(std::string_view name, const std::vector<uint8_t>& bytes) {
  RegValue v;
  v.name = name;
  v.type = kRegBinary;
  v.bytes = bytes;
  return WriteValue(v);
}

// The callback runs while the lock is held and must not write the same hive through another
// RegistryKey: that write would wait for this lock until it fails with ETIMEDOUT.
bool RegistryKey::EditValues(const std::function<void(std::vector<RegValue>&)>& edit) {
  return Change([&edit](RegKeyNode& node) {
    edit(node.values);
    return 0;
  });
}

bool RegistryKey::DeleteValue(std::string_view name) {
  const std::string n(name);
  return Change([&n](RegKeyNode& node) { return node.DeleteValue(n) ? 0 : ENOENT; });
}

std::vector<std::string> RegistryKey::GetValueNames() {
  std::vector<std::string> names;
  if (const RegKeyNode* node = Node()) {
    for (const auto& v : node->values) names.push_back(v.name);
    lastError_ = 0;
  }
  return names;
}

std::vector<std::string> RegistryKey::GetKeyNames() {
  std::vector<std::string> names;
  if (const RegKeyNode* node = Node()) {
    // child.name gives the spelling first written, while the map's compare gives the order.
    for (const auto& [key, child] : node->subkeys) names.push_back(child.name);
    lastError_ = 0;
  }
  return names;
}

bool RegistryKey::HasSubKeys() {
  const RegKeyNode* node = Node();
  return node && !node->subkeys.empty();
}

bool RegistryKey::KeyExists(std::string_view subPath) {
  const RegKeyNode* node = Node();
  const bool found = node && node->FindKey(subPath) != nullptr;
  if (node) lastError_ = found ? 0 : ENOENT;
  return found;
}

bool RegistryKey::CreateKey(std::string_view subPath) {
  const std::string sub(subPath);
  return Change([&sub](RegKeyNode& node) {
    node.MakeKey(sub);
    return 0;
  });
}

bool RegistryKey::DeleteKey(std::string_view subPath) {
  const auto parts = SplitKeyPath(subPath);
  // Without a name there is nothing to erase, and parts.back() below needs at least one part.
  if (parts.empty()) {
    lastError_ = EINVAL;
    return false;
  }
  return Change([&parts](RegKeyNode& node) {
    RegKeyNode* parent = &node;
    // Stops one level short: for "A\B\C" it walks to A and B, then C is erased from B with its
    // subtree. A single name skips the loop. A missing level gives ENOENT with nothing saved.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = parent->subkeys.find(parts[i]);
      if (it == parent->subkeys.end()) return ENOENT;
      parent = &it->second;
    }
    return parent->subkeys.erase(parts.back()) > 0 ? 0 : ENOENT;
  });
}

}  // namespace platform
