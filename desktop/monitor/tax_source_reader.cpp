/*
 * Counts e-journal files per day and document type and turns the tallies into list rows. Scan
 * empties the summary and has ReadRoot walk each root it is given: 11-character folders, in them
 * 4-character folders, in those 31-character files ending in _e.txt. An accepted file adds one
 * document and its amounts to summary[day][type], which Rows later reads without changing it. Days
 * are numbers of the form yymmdd, made by DayNumber for the limits and taken from the file name
 * for the document.
 */
#include "desktop/monitor/tax_source_reader.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "records/data_folder.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/utf8.h"

namespace {

constexpr std::size_t kSerialLength = 11;
constexpr std::size_t kZLength = 4;
constexpr std::size_t kFileNameLength = 31;
// Must stay above the highest value ReadRoot reads, Item(20).
constexpr int kLeastValues = 23;

std::vector<std::string> Entries(const std::string& folder, std::string_view pattern, platform::FindKind kind) {
  std::vector<std::string> names;
  platform::FindFiles(folder, pattern, kind, names);
  return names;
}

// A whole decimal integer; false when the text is not one.
bool WholeNumber(std::string_view text, int& value) {
  // from_chars accepts no leading blanks or plus sign and reports overflow in ec. For "12a" it has
  // already put 12 into value when the end test fails, so value counts only on true.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Two decimals with the given decimal separator: every amount of the list in one format, so the per-type
// sums read like the day rows beside them.
std::string Fixed2(double v, char separator) {
  std::string s = FloatToStrDot(v, 2);
  for (char& c : s) {
    if (c == '.') c = separator;
  }
  return s;
}

// A row's left-hand cells: caption, type, count and both amounts with two decimals.
sTAXROW DayRow(std::string caption, std::string type, const sTAXTALLY& t, char separator) {
  sTAXROW row;
  row.day = std::move(caption);
  row.type = std::move(type);
  row.count = std::to_string(t.count);
  row.net = Fixed2(t.net, separator);
  row.total = Fixed2(t.total, separator);
  return row;
}

}  // namespace

// Only year and month of the limits matter here; ReadRoot checks the day. With initial, 2023-11 to
// 2024-02 gives the folder itself, then its /2023-11, /2023-12, /2024-01 and /2024-02; a first
// month after the last gives the folder alone.
std::vector<std::string> cTAXSOURCEREADER::RootsOf(const std::string& folder, bool initial, const sYMD& from,
                                                   const sYMD& to) {
  if (!initial) return {folder + "/Done"};
  std::vector<std::string> roots{folder};
  for (int y = from.year, m = from.month; y < to.year || (y == to.year && m <= to.month);) {
    char month[16];
    std::snprintf(month, sizeof month, "/%04d-%02d", y, m);
    roots.push_back(folder + month);
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  return roots;
}

int cTAXSOURCEREADER::DayNumber(const sYMD& date) {
  // 2024-03-05 becomes 240305 and 2000-01-01 becomes 101, as the file name's 000101 also does. The
  // numbers follow the calendar only within one century.
  return (date.year % 100) * 10000 + date.month * 100 + date.day;
}

void cTAXSOURCEREADER::Scan(const std::vector<std::string>& roots, int from, int to) {
  summary.clear();
  // An error while reading files ends its own root; the next root is still read and adds to the
  // same summary.
  for (const std::string& root : roots) ReadRoot(root, from, to);
}

void cTAXSOURCEREADER::ReadRoot(const std::string& root, int from, int to) {
  std::vector<std::string> devices;
  for (const std::string& name : Entries(root, "*.*", platform::FindKind::Folders)) {
    if (Stopped()) break;
    if (utf8::Length(name) != kSerialLength) continue;
    devices.push_back(name);
    Status("Reading " + name);
  }
  if (Stopped()) return;

  std::vector<std::string> zFolders;
  for (const std::string& device : devices) {
    const std::string path = root + "/" + device;
    for (const std::string& name : Entries(path, "*.*", platform::FindKind::Folders)) {
      if (Stopped()) break;
      if (utf8::Length(name) != kZLength) continue;
      zFolders.push_back(path + "/" + name);
      Status("Reading " + path + "/" + name);
    }
  }
  if (Stopped()) return;

  try {
    for (const std::string& z : zFolders) {
      // Stop is checked between folders, not between files, so a folder already begun is still
      // gone through.
      if (Stopped()) break;
      for (const std::string& name : Entries(z, "*_e.txt", platform::FindKind::Files)) {
        if (utf8::Length(name) != kFileNameLength) continue;
        int day = 0;
        // The name's date; a name without one is no e-journal file of a day.
        if (!WholeNumber(std::string_view(name).substr(kSerialLength, 6), day) || day < from || day > to) continue;
        Status("Reading " + z + "/" + name);
        // Device folders are written by others: a link there is not followed, and a FIFO is refused at once
        // instead of holding the reading for good.
        std::string bytes;
        int error = 0;
        if (!platform::ReadPlainFile(z + "/" + name, bytes, &error, kMaxDeviceFileBytes)) {
          throw std::runtime_error("Δεν ανοίγει το αρχείο \"" + z + "/" + name + "\": " + platform::ReadErrorText(error));
        }
        std::istringstream file(bytes);
        cANSISTRSPLIT values;
        values.SplitStream(file, ";");
        if (values.Count() < kLeastValues) continue;
        int type = 0;
        if (!WholeNumber(Trim(values.Item(8)), type)) {
          throw std::runtime_error("'" + values.Item(8) + "' is not a valid integer value");
        }
        sTAXTALLY& tally = summary[day][type];
        ++tally.count;
        // The net amount is the sum of five values, the total a single one: 10, 20, 0, 0 and 5
        // give a net of 35.
        for (int i = 11; i <= 15; ++i) tally.net += StrToFloatDot(values.Item(i));
        tally.total += StrToFloatDot(values.Item(20));
      }
    }
  } catch (const std::exception& e) {
    if (OnError) OnError(e.what());
  }
}

// Day rows fill the left cells, and the sums per type go into the group cells from the top down.
// Types 1 and 2 on 240305 and type 1 on 240306 give three day rows, with type sums beside the
// first two.
std::vector<sTAXROW> cTAXSOURCEREADER::Rows(char decimalSeparator) const {
  std::vector<sTAXROW> rows;
  std::map<int, sTAXTALLY> byType;
  sTAXTALLY grand;
  for (const auto& [day, types] : summary) {
    for (const auto& [type, t] : types) {
      rows.push_back(DayRow(std::to_string(day), std::to_string(type), t, decimalSeparator));
      for (sTAXTALLY* sum : {&byType[type], &grand}) {
        sum->count += t.count;
        sum->net += t.net;
        sum->total += t.total;
      }
    }
  }
  std::size_t k = 0;
  for (const auto& [type, t] : byType) {
    sTAXROW& row = rows[k++];  // never more types than rows
    row.groupType = std::to_string(type);
    row.groupCount = std::to_string(t.count);
    row.groupNet = Fixed2(t.net, decimalSeparator);
    row.groupTotal = Fixed2(t.total, decimalSeparator);
  }
  // Added after the group cells are filled, so no type sum lands beside it; an empty summary gives
  // this row alone.
  rows.push_back(DayRow("Total", "", grand, decimalSeparator));
  return rows;
}
