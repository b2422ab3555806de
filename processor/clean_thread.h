#pragma once
// The daily clean-up of old text files (the programs' logs among them) in the processor's folders.
#include <string>
#include <vector>

#include "platform/thread.h"

// Made suspended; the owner resumes it, and to replace or stop it terminates, waits for and frees it.
class TCleanThread : public platform::Thread {
 public:
  // folders: cleaned in this order; keepDays: files last written more calendar days ago than this go.
  TCleanThread(std::vector<std::string> folders, int keepDays);

  // Deletes the old "*.txt" files directly in the folder (not in subfolders).
  void CleanupLogs(const std::string& folder);

 protected:
  // Cleans every folder unless the retention is 0 or less.
  void Execute() override;

 private:
  std::vector<std::string> folders_;
  int keepDays_;
};
