#pragma once
// What a send run, or the single-record posts of a process, have sent and refused, kept in a file of the
// run folder while the process counts, so that a kill at any instruction neither loses a count nor has
// one said twice. Before a counted line (or the summary that says the counts) is written, the file notes
// it as pending, with the daily file it goes to and that file's size; the count follows the line. A
// later start finds the file of a process that has ended and looks in the daily file from that size on:
// a pending line that is there was written (and counts, or, for a summary, the counts were said).
// A line that says a change of a record (a mark, a refusal) is noted before the change is stored, in a
// record of its own after the first: the later start says the line of a change its record shows and whose
// line was not written.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "records/answers.h"

class cKEPTCOUNTS : public cCOUNTKEEPER {
 public:
  enum class eKIND { kSendRun, kPosts };

  // Keeps the tally's counts from now on (the tally counts from 0); its counted lines go through Say.
  cKEPTCOUNTS(sSENDTALLY& tally, eKIND kind);
  ~cKEPTCOUNTS() override;
  cKEPTCOUNTS(const cKEPTCOUNTS&) = delete;
  cKEPTCOUNTS& operator=(const cKEPTCOUNTS&) = delete;

  void Say(const std::string& line, bool refusal, int note) override;
  int Note(int rid, const std::string& line, bool refusal, const sSTOREDAS& storedAs) override;
  void Forget(int note) override;

  // Says the line that summary makes of the counts (nothing when it makes ""), then forgets what was said:
  // a send run's file goes and its counting ends; the posts' counts start again from 0.
  void SaySummary(const std::function<std::string(const sSENDCOUNTS&)>& summary);

  // Says the counts of this station's send runs and posts whose process ended before it said them, with
  // the lines of the changes they stored without saying them, and removes their files. A file whose
  // records cannot be read now is left for a later start.
  static void SayCutCounts();

 private:
  // Rewrites the file: the counts, and what may be written next (pending '-': nothing).
  void Store(char pending, const std::string& file, long long size, const std::string& text);

  sSENDTALLY& tally_;
  const eKIND kind_;
  std::mutex mutex_;
  std::string path_, started_;
  int fd_ = -1;
  std::vector<bool> notes_;  // the note records in use
};
