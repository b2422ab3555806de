#pragma once
// The e-journal folder reader without a window: it counts the documents that lie as e-journal files in an
// import source's folder (device folders of 11 characters, Z folders of 4, files of 31 characters ending
// in "_e.txt"), per day and document type, without importing anything. The caller sees every status
// text (and may let its window breathe there) and can stop the scan between steps.
#include <functional>
#include <map>
#include <string>
#include <vector>

struct sTAXTALLY {
  int count = 0;
  double net = 0;
  double total = 0;
};
// Day (YYMMDD as a number) -> document type -> tally.
using tTAXSUMMARY = std::map<int, std::map<int, sTAXTALLY>>;

// One row of the reader's table: the day's cells on the left, a type over the whole range on the right.
struct sTAXROW {
  std::string day, type, count, net, total;
  std::string groupType, groupCount, groupNet, groupTotal;
  bool operator==(const sTAXROW&) const = default;
};

struct sYMD {
  int year = 2000, month = 1, day = 1;
};

class cTAXSOURCEREADER {
 public:
  // The folders a scan reads: with initial the folder itself and then its month folders "yyyy-mm" from
  // the month of from to the month of to; otherwise its Done folder.
  static std::vector<std::string> RootsOf(const std::string& folder, bool initial, const sYMD& from, const sYMD& to);
  // YYMMDD as a number.
  static int DayNumber(const sYMD& date);

  // Empties the summary and reads every root for the days from..to (both included).
  void Scan(const std::vector<std::string>& roots, int from, int to);
  // Reads one root folder into the summary; a file that fails ends this root (its message to OnError).
  void ReadRoot(const std::string& root, int from, int to);

  // The table: a row per day and type, the per-type tallies beside the first rows, then "Total".
  // decimalSeparator is the user's, used by the per-type amounts.
  std::vector<sTAXROW> Rows(char decimalSeparator = '.') const;

  tTAXSUMMARY summary;
  std::function<void(const std::string&)> OnStatus;  // "Reading ..." texts
  std::function<bool()> StopRequested;               // checked between steps
  std::function<void(const std::string&)> OnError;   // a file that could not be read

 private:
  bool Stopped() const { return StopRequested && StopRequested(); }
  void Status(const std::string& text) const {
    if (OnStatus) OnStatus(text);
  }
};
