#include "foundation/registry_export.h"

#include "platform/file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <sstream>

#include "foundation/codepage.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"

namespace {

constexpr int kAnsiCodePage = 1253;

const platform::RegTextOptions kExportOptions{/*escapeNames=*/false, /*keepOtherTypes=*/false};

}  // namespace

void TRegistryEx::Write(const std::string& utf8) {
  const std::string bytes = Utf8ToCodePage(utf8, kAnsiCodePage);
  out_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool TRegistryEx::exportKey(const std::string& keyPath, const std::string& fileName) {
  // The settings may hold secrets: the file is for its owner alone.
  auto out = platform::OpenOutputFile(fileName, 0600);
  if (!out) {
    const int error = errno;
    ShowMsgBox("Failed to open file " + fileName + " Error: " + SystemErrorText(error), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  ::chmod(fileName.c_str(), 0600);  // an older file of the name may have been readable by others
  out_ = std::move(out);
  RootKey = platform::RegHive::LocalMachine;
  platform::LoadHive(RootKey, hive_);  // an unreadable store exports as an empty one
  Write("REGEDIT4\r\n");
  exportTree(keyPath);
  out_->flush();
  return true;
}

void TRegistryEx::exportTree(const std::string& keyPath) {
  if (!out_) return;
  const platform::RegKeyNode* node = hive_.FindKey(keyPath);
  if (!node) return;
  Write("\r\n[" + std::string(platform::HiveRootName(RootKey)) + "\\" + keyPath + "]\r\n");
  current_ = node;
  exportValues();
  current_ = nullptr;
  for (const auto& [name, child] : node->subkeys) exportTree(keyPath + "\\" + child.name);
}

void TRegistryEx::exportValues() {
  if (!out_ || !current_) return;
  for (const auto& value : current_->values) {
    const std::string line = platform::FormatRegValueLine(value, kExportOptions);
    if (!line.empty()) Write(line + "\r\n");
  }
}
