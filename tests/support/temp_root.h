#pragma once
// A fresh temporary folder for one test, set as QUENBROOK_ROOT while it lives, so every folder of the
// system lies under it.
#include <string>

// Puts QUENBROOK_ROOT back as it was when made (the test process's own root, tests/process_root.cpp),
// for a test that points it elsewhere for a while.
class KeepRoot {
 public:
  KeepRoot();
  ~KeepRoot();
  KeepRoot(const KeepRoot&) = delete;
  KeepRoot& operator=(const KeepRoot&) = delete;

 private:
  std::string previous_;
  bool had_ = false;
};

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  KeepRoot keep_;
  std::string path_;
};

// Whether the tests run in CI (CI=true), which runs them as root: a test of what only root may do (device
// nodes, files of other accounts) skips elsewhere and fails there.
bool OnCi();

// Whole file contents ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);
// The regular files below a folder, at any depth.
int CountFiles(const std::string& folder);

// The daily log files ("xlog...") of a folder, joined.
std::string DailyLogText(const std::string& folder);
// How often what stands in text (occurrences that do not overlap).
int Occurrences(const std::string& text, const std::string& what);

// Sends the daily log into a folder while it lives (the environment's data folder), then back.
class LogInto {
 public:
  explicit LogInto(const std::string& folder);
  ~LogInto();
  LogInto(const LogInto&) = delete;
  LogInto& operator=(const LogInto&) = delete;
  std::string Text() const { return DailyLogText(folder_); }

 private:
  std::string folder_;
  std::string previous_;
};
