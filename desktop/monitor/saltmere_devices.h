#pragma once
// The tax-centre's fiscal-device list (table taxi_eafdss) as the device editor works on it, without a
// window. Edits are kept on the devices themselves and remembered by serial, so a search that rebuilds the
// shown rows neither loses an edit nor moves it to another device; a save writes exactly the devices
// edited (never one without a serial) and forgets them once written.
#include <array>
#include <set>
#include <string>
#include <vector>

#include "foundation/case_fold.h"

class cSQLITE3;

// The grid's columns: serial, model name, store, branch number, street, number, postal code, city.
using tDEVICE = std::array<std::string, 8>;

inline constexpr const char* kDeviceModels[] = {"Ostrel", "Provider"};

class cDEVICELIST {
 public:
  // Replaces the devices with the table's (ordered by serial) and forgets edits and the filter. False
  // with the message when reading failed; the devices read until then stay.
  bool Load(cSQLITE3& db, std::string& error);

  // Shows the devices any of whose texts contains the search text (without regard to case); all for an
  // empty text.
  void ApplyFilter(const std::string& search);
  std::size_t ShownCount() const { return shown_.size(); }
  const tDEVICE& Shown(std::size_t row) const { return devices_[shown_[row]]; }

  // An edit of a shown row's cell (column 1 to 7; the serial is not edited); the device is marked changed.
  void SetCell(std::size_t row, int column, const std::string& text);
  // Switches the model of a shown row ("Ostrel" becomes "Provider", anything else "Ostrel"); the new name.
  std::string ToggleModel(std::size_t row);

  // A new device from the operator's answer: "" when it was appended (shown as the last row, its cells
  // empty until edited), otherwise the message to show ("" answers do nothing and give "-"). A failure to
  // look the serial up in the table leaves its message in countError and takes the serial as new.
  std::string Add(cSQLITE3& db, const std::string& answer, std::string* countError = nullptr);

  // Writes the changed devices in the order of their serials: an update for a serial in the table, an
  // insert (with the company that has most devices, else 1) otherwise. False with the message of the
  // first failure; the devices written before it are no longer marked changed.
  bool Save(cSQLITE3& db, std::string& error);

  bool Changed() const { return !changed_.empty(); }
  const std::set<std::string, NoCaseCompare>& ChangedSerials() const { return changed_; }
  const std::vector<tDEVICE>& Devices() const { return devices_; }

  // The position of a model name (0 when it is none of them) and the name of a stored model value.
  static int ModelIndex(const std::string& name);
  static std::string ModelName(const std::string& stored);
  // The branch number as stored: the leading integer of the text, 0 when it starts with none.
  static int BranchNumber(const std::string& text);

 private:
  tDEVICE* FindDevice(const std::string& serial);
  void Mark(std::size_t row);

  std::vector<tDEVICE> devices_;
  std::vector<std::size_t> shown_;
  std::set<std::string, NoCaseCompare> changed_;
};
