/*
 * Builds registry values in memory and merges them into a list by name, and turns a query of ids
 * and texts into a map.
 */
#include "desktop/prefs/pref_store.h"

#include "data/sqlite3_wrapper.h"
#include "desktop/prefs/pref_params.h"
#include "foundation/case_fold.h"

platform::RegValue RegText(const std::string& name, const std::string& text) {
  platform::RegValue v;
  v.name = name;
  v.type = platform::kRegSz;
  v.text = text;
  return v;
}

platform::RegValue RegNumber(const std::string& name, int number) {
  platform::RegValue v;
  v.name = name;
  v.type = platform::kRegDword;
  v.dword = static_cast<uint32_t>(number);
  return v;
}

void SetRegValueIn(std::vector<platform::RegValue>& values, platform::RegValue value) {
  for (platform::RegValue& v : values) {
    if (EqualsNoCase(v.name, value.name)) {
      // The new value takes the old one's place in the list and brings its own spelling of the
      // name.
      v = std::move(value);
      return;
    }
  }
  values.push_back(std::move(value));
}

std::map<int, std::string> ReadIdTexts(cSQLITE3& db, const char* sql) {
  // When two rows give the same id, the later text replaces the earlier.
  std::map<int, std::string> out;
  db.prepare(sql);
  while (db.stepQuery()) out[IntegerOfText(db.getColumnTextAt(0))] = db.getColumnTextAt(1);
  db.finalize();
  return out;
}
