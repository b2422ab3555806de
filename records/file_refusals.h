#pragma once
// Log lines about a file that is passed over (refused, kept, or not taken in): a file that stays where it
// is would otherwise repeat the same lines on every pass. A line is written once per file and day while
// the file keeps its size and modification time; a changed file, or another day, says it again. What was
// said is kept in the run folder (when it exists) for every process of the installation, so a program
// started again the same day does not repeat it either.
//
//   cFILELINES lines(path);
//   if (lines.ShouldWrite(text)) WriteLog(text);
//   ...
//   passedOver ? lines.Remember() : lines.Forget();
#include <set>
#include <string>

class cFILELINES {
 public:
  explicit cFILELINES(std::string file);
  // Notes the line; false when it was written for this unchanged file today already.
  bool ShouldWrite(const std::string& line);
  // The file stays as it is: the lines noted since construction are not written again today.
  void Remember();
  // The file was dealt with: anything remembered for it is dropped.
  void Forget();

 private:
  std::string LineKey(const std::string& line) const;
  const std::string& Key();

  std::string file_;
  std::string key_;              // the file's name in the memory, once needed
  std::string identity_;         // the day, size and modification time of the file, once looked at
  std::set<std::string> lines_;  // noted during this pass
};

// True the first time `what` is asked for on a day (for the current log folder), by this process or any
// other of the installation, false after that until the next day: a line that every run of a worker
// would repeat is said once a day.
bool FirstTimeToday(const std::string& what);

// True the first time the line is asked for about this file on a day while the file keeps its size and
// modification time; false after that, in this process and in others. For a file that stays where it is
// whatever becomes of it (use cFILELINES where the file may be dealt with and its lines forgotten).
bool FirstTimeTodayFor(const std::string& file, const std::string& line);
