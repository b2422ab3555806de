#pragma once
// The daily clean-up of old text files (the programs' logs among them) in the processor's folders.
#include <atomic>
#include <string>
#include <vector>

class TCleanThread {
 public:
  // folders: cleaned in this order; keepDays: files last written more calendar days ago than this go.
  TCleanThread(std::vector<std::string> folders, int keepDays);

  // The thread body: cleans every folder unless the retention is 0 or less.
  void Execute();
  // Deletes the old "*.txt" files directly in the folder (not in subfolders).
  void CleanupLogs(const std::string& folder);

  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

 private:
  std::vector<std::string> folders_;
  int keepDays_;
  std::atomic<bool> terminated_{false};
};
