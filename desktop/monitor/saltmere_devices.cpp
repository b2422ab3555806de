/*
 * Holds the device table in memory as rows of text cells and writes back only the changed ones.
 * Load fills devices_, shown_ lists the indexes that pass the filter, and the editing methods take
 * row numbers within shown_. Edits are remembered in changed_ by serial, so they survive a new
 * filter, and Save turns each into an INSERT or UPDATE. The serial in cell 0 is the key
 * throughout.
 */
#include "desktop/monitor/saltmere_devices.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "platform/utf8.h"
#include "records/record_model.h"

namespace {

// The cast matters: bytes of Greek UTF-8 text are negative where char is signed and would be cut
// off as blanks.
std::string TrimRight(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

std::string TrimBoth(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  // Text of blanks alone ends with a equal to b and gives an empty string.
  return text.substr(a, b - a);
}

// The caller folds the part beforehand, once per search instead of once per cell.
bool Contains(const std::string& text, const std::string& foldedPart) {
  return FoldCase(text).find(foldedPart) != std::string::npos;
}

// How often the serial stands in the table.
int CountSerial(cSQLITE3& db, const std::string& serial) {
  // If a check throws, the statement stays open until the catch block of Add or Save finalizes it.
  DbCheck(db, db.prepare("SELECT COUNT(*) FROM taxi_eafdss WHERE MS11=:MS11"));
  DbCheck(db, db.bind(":MS11", serial));
  const int count = DbNextRow(db) ? IntFromText(db.getColumnTextAt(0)) : 0;
  db.finalize();
  return count;
}

// The company with the most devices (the first read on a tie); 1 when there is none or it is 0.
int CompanyOfNewDevices(cSQLITE3& db) {
  DbCheck(db, db.prepare("SELECT AGENTID, COUNT(*) FROM taxi_eafdss GROUP BY AGENTID"));
  int agent = 0, most = 0;
  while (DbNextRow(db)) {
    const int count = IntFromText(db.getColumnTextAt(1));
    if (count > most) {
      most = count;
      agent = IntFromText(db.getColumnTextAt(0));
    }
  }
  db.finalize();
  return agent == 0 ? 1 : agent;
}

}  // namespace

// An unknown name gives 0, and so does the empty model of a device just added.
int cDEVICELIST::ModelIndex(const std::string& name) {
  for (int i = 0; i < 2; ++i) {
    if (name == kDeviceModels[i]) return i;
  }
  return 0;
}

std::string cDEVICELIST::ModelName(const std::string& stored) {
  const int model = IntFromText(stored);
  return kDeviceModels[model == 1 ? 1 : 0];
}

int cDEVICELIST::BranchNumber(const std::string& text) {
  // strtol sets errno on overflow but never clears it, so an old ERANGE would spoil a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  // Out-of-range numbers are clamped: "99999999999" gives INT_MAX. Text after the digits is
  // ignored, so "12a" gives 12, and text without a leading number gave 0 above.
  if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return value < 0 ? INT_MIN : INT_MAX;
  return static_cast<int>(value);
}

bool cDEVICELIST::Load(cSQLITE3& db, std::string& error) {
  devices_.clear();
  // Loading discards edits that were not saved.
  changed_.clear();
  bool ok = true;
  try {
    DbCheck(db, db.prepare("SELECT MS11, TXLOCATION, TAXISBRANCHID, MYSTREET, MYNUMBER, MYZIP, MYCITY, MYMODEL  "
                           "FROM taxi_eafdss ORDER BY MS11"));
    while (DbNextRow(db)) {
      tDEVICE d;
      d[0] = TrimRight(db.getColumnText("MS11"));
      d[1] = ModelName(db.getColumnText("MYMODEL"));
      const char* const columns[] = {"TXLOCATION", "TAXISBRANCHID", "MYSTREET", "MYNUMBER", "MYZIP", "MYCITY"};
      // Column c goes to cell c + 2, the same numbering Save binds from: TAXISBRANCHID is c = 1
      // and so v[3].
      for (int c = 0; c < 6; ++c) d[static_cast<std::size_t>(c + 2)] = TrimRight(db.getColumnText(columns[c]));
      devices_.push_back(std::move(d));
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    error = e.what();
    ok = false;
  }
  // Runs after a failure as well, so the rows read before the error are shown.
  ApplyFilter("");
  return ok;
}

// Rebuilds the row numbering: if devices 1 and 4 match, shown_ is {1, 4} and row 1 means device 4.
// Row numbers from before the call no longer hold.
void cDEVICELIST::ApplyFilter(const std::string& search) {
  shown_.clear();
  const std::string part = FoldCase(search);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    bool match = search.empty();
    for (const std::string& cell : devices_[i]) match = match || Contains(cell, part);
    if (match) shown_.push_back(i);
  }
}

// Does no range check; callers test the row first.
void cDEVICELIST::Mark(std::size_t row) { changed_.insert(devices_[shown_[row]][0]); }

void cDEVICELIST::SetCell(std::size_t row, int column, const std::string& text) {
  // Column 0 is refused because changing the serial would detach the row from its mark and its
  // table record.
  if (row >= shown_.size() || column < 1 || column > 7) return;
  devices_[shown_[row]][static_cast<std::size_t>(column)] = text;
  Mark(row);
}

std::string cDEVICELIST::ToggleModel(std::size_t row) {
  if (row >= shown_.size()) return std::string();
  std::string& model = devices_[shown_[row]][1];
  // Any value other than the first model becomes the first, so the empty cell of a new device
  // starts there.
  model = model == kDeviceModels[0] ? kDeviceModels[1] : kDeviceModels[0];
  Mark(row);
  return model;
}

// The pointer goes into devices_ and is valid only until that list grows or is reloaded.
tDEVICE* cDEVICELIST::FindDevice(const std::string& serial) {
  for (tDEVICE& d : devices_) {
    if (CompareNoCase(d[0], serial) == 0) return &d;
  }
  return nullptr;
}

// Returns an empty string on success, "-" for a blank answer, and otherwise the message to show.
std::string cDEVICELIST::Add(cSQLITE3& db, const std::string& answer, std::string* countError) {
  const std::string serial = TrimBoth(answer);
  if (serial.empty()) return "-";
  if (utf8::Length(serial) != 11) return "Η ονομασία του ΦΗΜ πρέπει να είναι ακριβώς 3 γράμματα και 8 αριθμοί!";
  int count = 0;
  try {
    count = CountSerial(db, serial);
  } catch (const std::exception& e) {
    db.finalize();
    // A failed count does not stop the add; the list alone then decides about duplicates.
    if (countError != nullptr) *countError = e.what();
    count = 0;
  }
  // A device added but not saved yet is in the list, not in the table.
  if (count > 0 || FindDevice(serial) != nullptr) return "Ήδη υπάρχει ο " + serial;
  tDEVICE d;
  d[0] = serial;
  devices_.push_back(std::move(d));
  // Shown at once, even when the device does not match the current filter.
  shown_.push_back(devices_.size() - 1);
  return std::string();
}

bool cDEVICELIST::Save(cSQLITE3& db, std::string& error) {
  try {
    const int agent = CompanyOfNewDevices(db);
    // A copy, because the loop erases from changed_ and would otherwise invalidate its own
    // iterator.
    const std::set<std::string, NoCaseCompare> pending = changed_;
    for (const std::string& serial : pending) {
      const tDEVICE* d = FindDevice(serial);
      // A mark without a device in the list, or with a blank serial, is dropped without writing.
      if (d == nullptr || TrimBoth(serial).empty()) {
        changed_.erase(serial);
        continue;
      }
      const bool insert = CountSerial(db, serial) < 1;
      DbCheck(db, db.prepare(insert ? "INSERT INTO taxi_eafdss (AGENTID, MS11, TXLOCATION, TAXISBRANCHID,  MYSTREET, "
                                      "MYNUMBER, MYZIP, MYCITY, MYMODEL) VALUES (:AGENTID, :MS11, :TXLOCATION, "
                                      ":TAXISBRANCHID,  :MYSTREET, :MYNUMBER, :MYZIP, :MYCITY, :MYMODEL)"
                                    : "UPDATE taxi_eafdss SET TXLOCATION=:TXLOCATION, TAXISBRANCHID=:TAXISBRANCHID,  "
                                      "MYSTREET=:MYSTREET, MYNUMBER=:MYNUMBER, MYZIP=:MYZIP, MYCITY=:MYCITY, "
                                      "MYMODEL=:MYMODEL  WHERE MS11=:MS11"));
      const tDEVICE& v = *d;
      DbCheck(db, db.bind(":MS11", v[0]));
      DbCheck(db, db.bind(":MYMODEL", ModelIndex(v[1])));
      DbCheck(db, db.bind(":TXLOCATION", v[2]));
      DbCheck(db, db.bind(":TAXISBRANCHID", BranchNumber(v[3])));
      DbCheck(db, db.bind(":MYSTREET", v[4]));
      DbCheck(db, db.bind(":MYNUMBER", v[5]));
      DbCheck(db, db.bind(":MYZIP", v[6]));
      DbCheck(db, db.bind(":MYCITY", v[7]));
      // Only the INSERT has this parameter; an UPDATE leaves the device's company as it is.
      if (insert) DbCheck(db, db.bind(":AGENTID", agent));
      DbCheck(db, db.stepDo());
      db.finalize();
      // Unmarked only after its own write: if the third of five fails, the first two are done and
      // three stay marked for the next Save.
      changed_.erase(serial);
    }
  } catch (const std::exception& e) {
    db.finalize();
    error = e.what();
    return false;
  }
  return true;
}
