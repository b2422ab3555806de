/*
 * Gives a test a folder and environment of its own and puts the earlier state back when the
 * objects end, with helpers to read, write and count what the programs left there. The guards
 * restore what they found, so nested ones must end in reverse order.
 */
#include "tests/support/temp_root.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "foundation/environ.h"

namespace fs = std::filesystem;

KeepRoot::KeepRoot() {
  // The value is copied because a later setenv may invalidate the pointer. had_ tells an unset
  // variable from an empty one.
  if (const char* old = std::getenv("QUENBROOK_ROOT")) {
    had_ = true;
    previous_ = old;
  }
}

KeepRoot::~KeepRoot() {
  if (had_) {
    setenv("QUENBROOK_ROOT", previous_.c_str(), 1);
  } else {
    unsetenv("QUENBROOK_ROOT");
  }
}

TempRoot::TempRoot() {
  std::string pattern = (fs::temp_directory_path() / "qb_root_XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  setenv("QUENBROOK_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  std::error_code ec;
  // The folder goes while QUENBROOK_ROOT still names it; keep_ puts the variable back after this
  // body. Errors are dropped, as a destructor must not throw.
  fs::remove_all(path_, ec);
}

bool OnCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

int CountFiles(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    n += it->is_regular_file() ? 1 : 0;
  return n;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  // An empty text is found everywhere without advancing, so the loop below would never end.
  if (what.empty()) return n;
  // Each search starts behind the last match: "aa" stands twice in "aaaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string DailyLogText(const std::string& folder) {
  // Day by day, in the order they were written.
  std::vector<std::filesystem::path> days;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(folder, ec))
    if (f.path().filename().string().rfind("xlog", 0) == 0) days.push_back(f.path());
  std::sort(days.begin(), days.end());
  std::string log;
  for (const auto& day : days) log += ReadWholeFile(day.string());
  return log;
}

LogInto::LogInto(const std::string& folder) : folder_(folder), previous_(Env().DataDir) { Env().DataDir = folder; }

LogInto::~LogInto() { Env().DataDir = previous_; }
