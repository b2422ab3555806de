#include "desktop/setup/registry_transfer.h"

#include <vector>

#include "data/settings.h"
#include "desktop/setup/setup_common.h"
#include "foundation/codepage.h"
#include "foundation/registry_export.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/case_fold.h"
#include "platform/file_io.h"
#include "platform/registry.h"

namespace {

using setup::Warn;

// The export is written in the system's ANSI code page.
constexpr int kAnsiCodePage = 1253;

// A file name without an extension gets the default one, as the file dialog adds it.
std::string WithExtension(const std::string& name, const char* extension) {
  const auto slash = name.find_last_of('/');
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
  return name + extension;
}

// "[HKEY_LOCAL_MACHINE\<settings key>" followed by "]" or "\": the only key lines a settings file may hold.
bool IsSettingsKeyLine(std::string_view line) {
  const std::string prefix = std::string("[HKEY_LOCAL_MACHINE\\") + kSettingsKey;
  if (line.size() <= prefix.size() || !EqualsNoCase(line.substr(0, prefix.size()), prefix)) return false;
  const char next = line[prefix.size()];
  return (next == ']' || next == '\\') && line.back() == ']';
}

// Writes the key's values into the store (each value replaces one of the same name) and then its subkeys.
bool MergeKey(const std::string& path, const platform::RegKeyNode& node, std::string& error, int& keys) {
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::LocalMachine, path, platform::RegAccess::ReadWrite, true)) {
    error = "Could not open registry key " + path + ": " + SystemErrorText(key.LastError());
    return false;
  }
  const bool ok = key.EditValues([&](std::vector<platform::RegValue>& values) {
    for (const platform::RegValue& incoming : node.values) {
      bool replaced = false;
      for (platform::RegValue& value : values) {
        if (EqualsNoCase(value.name, incoming.name)) {
          value = incoming;
          replaced = true;
          break;
        }
      }
      if (!replaced) values.push_back(incoming);
    }
  });
  if (!ok) {
    error = "Could not write registry key " + path + ": " + SystemErrorText(key.LastError());
    return false;
  }
  ++keys;
  for (const auto& [name, child] : node.subkeys) {
    if (!MergeKey(path + "\\" + child.name, child, error, keys)) return false;
  }
  return true;
}

}  // namespace

void ExportSettingsCommand() {
  std::string file = "ostrel.regx";
  if (!Prompts().SaveFileName("Export", "Αρχείο ρυθμίσεων (*.regx)", file)) return;
  file = WithExtension(file, ".regx");
  TRegistryEx reg;
  // exportKey has shown why the file could not be made.
  if (!reg.exportKey(kSettingsKey, file)) {
    Warn("Δεν αποθηκεύτηκαν οι ρυθμίσεις");
    return;
  }
  Warn("Ολοκληρώθηκε!");
}

bool MergeSettingsFile(const std::string& fileName, std::string& error, int* keys) {
  std::string bytes;
  int readError = 0;
  if (!platform::ReadWholeFile(fileName, bytes, &readError, kMaxSettingsFileBytes)) {
    error = SystemErrorText(readError);
    return false;
  }
  const std::string text = CodePageToUtf8(bytes, kAnsiCodePage);
  // Every key line must lie at or below the settings key: the file may not reach other keys of the store.
  const std::vector<std::string> lines = SplitLinesKeepEmpty(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == '[' && !IsSettingsKeyLine(line.substr(first))) {
      error = "γραμμή " + std::to_string(i + 1) + ": κλειδί έξω από το " + std::string(kSettingsKey);
      return false;
    }
  }
  platform::RegKeyNode root;
  const platform::RegParseResult parsed = platform::ParseRegText(text, root);
  if (!parsed.headerFound) {
    error = "δεν είναι αρχείο REGEDIT4";
    return false;
  }
  if (!parsed.badLines.empty()) {
    error = "η γραμμή " + std::to_string(parsed.badLines.front()) + " δεν διαβάζεται";
    return false;
  }
  int merged = 0;
  const platform::RegKeyNode* settings = root.FindKey(kSettingsKey);
  const bool ok = settings == nullptr || MergeKey(kSettingsKey, *settings, error, merged);
  if (keys) *keys = merged;
  return ok;
}

void ReloadSettingsCommand(const sRELOADHOOKS& hooks) {
  if (!setup::HasAdministratorOrTell()) return;
  std::string file = "ostrel.regx";
  if (!Prompts().OpenFileName("Αρχείο ρυθμίσεων", "Αρχείο ρυθμίσεων (*.regx)", file)) return;
  std::string error;
  if (!MergeSettingsFile(file, error)) {
    Warn("Σφάλμα φόρτωσης/ αποθήκευσης αρχείου: " + error);
    return;
  }
  Warn(kReloadRestartNotice);
  if (hooks.restartService) hooks.restartService();
  if (hooks.closeMainWindow) hooks.closeMainWindow();
}
