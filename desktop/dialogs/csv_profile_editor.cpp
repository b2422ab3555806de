/*
 * Previews, saves and imports CSV files by profile. A preview splits the raw lines, then strips
 * the quotes and converts the encoding cell by cell, while captions of the form "key# description"
 * tie each column to a field and can be cut back into a field list. A profile is known only by its
 * position, so saving rewrites the whole table, and a delete is first checked against the import
 * sources in MyGlobal. Saving works on the caller's connection; the import opens its own and
 * reports in message boxes.
 */
#include "desktop/dialogs/csv_profile_editor.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "data/settings.h"
#include "desktop/common/text_number.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"
#include "platform/file_io.h"
#include "records/intake_context.h"

// Only a quote in first position starts the unquoting, so a"b comes back as it is. In "a""b" the
// pair at indexes 2 and 3 gives one quote and the quote at index 5 closes the value; whatever
// follows the closing quote is dropped.
std::string StripCsvQuotes(const std::string& value) {
  if (value.empty() || value[0] != '"') return value;
  std::string out;
  bool closed = false;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] != '"') {
      out += value[i];
    } else if (i + 1 < value.size() && value[i + 1] == '"') {
      out += '"';
      // Steps over the second quote of the pair, which would otherwise be taken for the closing
      // one.
      ++i;
    } else {
      closed = true;
      break;
    }
  }
  if (!closed) {
    // The last character goes whole: cutting a UTF-8 sequence would make the cell unreadable.
    std::size_t end = value.size() - 1;
    while (end > 1 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    // For "abc the end is 3, which leaves ab. For a lone quote the end is 0 and the count wraps to
    // the largest size, but the substring from 1 is still empty, so the value itself is returned
    // below.
    out = value.substr(1, end - 1);
  }
  return out.empty() ? value : out;
}

// The first match wins and the key is compared untrimmed, so " 1" is not found although "1" is;
// callers trim where spaces are allowed.
std::string ImportFieldDescription(const std::string& key, const std::vector<cIKEYDESC>& catalogue) {
  for (const cIKEYDESC& field : catalogue) {
    if (field.key == key) return field.desc;
  }
  return "Ignore";
}

std::string CsvFieldCaption(const std::string& t, const std::vector<cIKEYDESC>& catalogue) {
  return t + "# " + ImportFieldDescription(t, catalogue);
}

// The choice is read back from the text of the chosen line, so that text must keep the form Parse
// reads. A negative index leaves picked untouched.
bool PickImportField(const std::vector<cIKEYDESC>& catalogue, const std::string& currentKey, cIKEYDESC& picked) {
  std::vector<std::string> choices;
  std::string current;
  for (const cIKEYDESC& f : catalogue) {
    choices.push_back(f.key + " " + f.desc);
    if (!currentKey.empty() && f.key == currentKey) current = choices.back();
  }
  const int chosen = Prompts().SelectValue("Πεδία ascii", choices, current);
  if (chosen < 0) return false;
  picked.Parse(choices[static_cast<std::size_t>(chosen)]);
  return true;
}

// Each key is followed by ";", the last one too. A caption without "#" goes in whole, since substr
// then runs to its end.
std::string FieldListOfCaptions(const std::vector<std::string>& captions) {
  std::string list;
  for (const std::string& c : captions) list += c.substr(0, c.find('#')) + ";";
  return list;
}

int CountFieldListParts(const std::string& list) { return cANSISTRSPLIT(list, ",;").Count(); }

std::string CsvTabCaption(int position, const std::string& alias) {
  return std::to_string(position + 1) + "# " + alias;
}

// The preview is emptied first, so NoFile leaves nothing of an earlier one. After CannotOpen the
// columns of a fixed list may already be filled, but there are no rows.
ePREVIEW BuildCsvPreview(const cCSVPARAM& profile, sCSVPREVIEW& preview) {
  preview = {};
  std::error_code ec;
  // The error_code form keeps a path that cannot be examined from throwing; it counts as no file.
  if (profile.file.empty() || !std::filesystem::is_regular_file(profile.file, ec)) return ePREVIEW::NoFile;
  std::vector<cIKEYDESC> catalogue;
  GetImportFieldNames(catalogue);
  // In header mode 1 the captions come from the file's first line and the stored list is not used.
  // In the other modes commas become semicolons and each part is trimmed, so " 1 ,2" gives the
  // keys 1 and 2.
  if (profile.headerMode != 1) {
    std::string list = profile.fieldList;
    for (char& c : list) {
      if (c == ',') c = ';';
    }
    for (const std::string& part : cANSISTRSPLIT(list, ";")) {
      preview.columns.push_back(CsvFieldCaption(std::string(Trim(part)), catalogue));
    }
  }
  // The file may lie in an import folder that others write: a link at its name is not followed and a FIFO
  // put there after the look above is refused, never waited on.
  std::string bytes;
  if (!platform::ReadPlainFile(profile.file, bytes)) return ePREVIEW::CannotOpen;
  std::istringstream in(std::move(bytes));
  const std::string delimiter(1, profile.delimiter);
  const std::string ignored = CsvFieldCaption("99", catalogue);
  std::string line;
  bool first = true;
  while (SafeGetline(in, line)) {
    const cANSISTRSPLIT values(line, delimiter);
    sCSVPREVIEW::sROW row;
    if (first && profile.headerMode == 1) {
      preview.columns.clear();
      for (const std::string& v : values) {
        preview.columns.push_back(CsvFieldCaption(ConvertCsvText(StripCsvQuotes(v), profile.encoding), catalogue));
      }
      row.image = 0;
    } else if (first && profile.headerMode == 2) {
      row.image = 0;
    }
    // Extra columns are added for the widest line so far: a list of two keys and a line of four
    // values end with two columns captioned 99. Shorter lines are not padded, so a row may have
    // fewer cells than there are columns.
    first = false;
    while (preview.columns.size() < static_cast<std::size_t>(values.Count())) preview.columns.push_back(ignored);
    for (const std::string& v : values) row.cells.push_back(ConvertCsvText(StripCsvQuotes(v), profile.encoding));
    preview.rows.push_back(std::move(row));
  }
  return ePREVIEW::Shown;
}

// The rows are deleted and written again under the current positions, so removing a profile from
// the vector closes the gap in PROFILEID.
void SaveCsvProfiles(cSQLITE3& db, const std::vector<cCSVPARAM>& profiles) {
  // The source's decimal mark (empty: its files tell) is saved beside the eight values of each profile.
  static constexpr int kValues = 9;
  // Names, parameters and the values array below are matched by index; a new value needs an entry
  // at the same place in all three and a larger kValues.
  static constexpr const char* kNames[kValues] = {"MyCsvAlias", "MyCsvOwnOther", "MyCsvID",   "MyCsvEncoding",
                                                  "MyCsvDelimiter", "MyCsvField", "MyCsvAuto", "MyCsvFile",
                                                  "MyCsvDecimal"};
  static constexpr const char* kParams[kValues] = {":MY_CSV_ALIAS", ":MY_CSV_OWNOTHER", ":MY_CSV_ID",   ":MY_CSV_ENC",
                                                   ":MY_CSV_DLM",   ":MY_CSV_FIELD",    ":MY_CSV_AUTO", ":MY_CSV_FILE",
                                                   ":MY_CSV_DEC"};
  // Turns a false result into an exception, so a connection that does not raise by itself also
  // reaches the rollback.
  auto check = [&db](bool ok) {
    if (!ok) throw std::runtime_error(db.lastError.empty() ? "η εντολή απέτυχε" : db.lastError);
  };
  try {
    check(db.startTrans());
    check(db.exec("DELETE FROM myascii"));
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      const cCSVPARAM& p = profiles[i];
      std::string sql = "INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES ";
      for (int k = 0; k < kValues; ++k) {
        sql += std::string(k ? ", " : "") + "(" + std::to_string(i) + ", '" + kNames[k] + "', " + kParams[k] + ")";
      }
      // An encoding outside 0 to 2 is saved as empty text, which also keeps the array index in
      // range.
      const char* encodings[] = {"utf8", "928", "437"};
      const std::string values[] = {p.alias,
                                    std::to_string(p.ownOther),
                                    p.identification ? "1" : "0",
                                    p.encoding >= 0 && p.encoding <= 2 ? encodings[p.encoding] : "",
                                    std::string(1, p.delimiter),
                                    p.fieldList,
                                    std::to_string(p.headerMode),
                                    p.file,
                                    p.decimalMark == ',' || p.decimalMark == '.' ? std::string(1, p.decimalMark) : ""};
      std::vector<cPARAMDB3> items;
      for (int k = 0; k < kValues; ++k) items.emplace_back(kParams[k], values[k]);
      check(db.prepare(sql));
      check(db.bindNamedParams(items.data(), static_cast<int>(items.size())));
      check(db.stepDo());
    }
    check(db.completeTrans());
  } catch (...) {
    // Undoes the delete together with the inserts made so far; the exception then goes on to the
    // caller.
    if (db.inTransaction()) db.abortTrans();
    throw;
  }
}

std::vector<int> SourcesFromCsvProfile(int position) {
  std::vector<int> sources;
  for (std::size_t n = 0; n < MyGlobal.ImportSources.size(); ++n) {
    const MYIMPORTSRC& s = MyGlobal.ImportSources[n];
    // Later positions count as well as the deleted one, because each later profile moves down by
    // one: deleting 1 makes the old 2 the new 1.
    if (s.EafdssImportModel == 2 && s.CsvProfile >= position) sources.push_back(static_cast<int>(n));
  }
  return sources;
}

std::string CsvProfileDeleteQuestion(int position) {
  const std::vector<int> sources = SourcesFromCsvProfile(position);
  if (sources.empty()) return {};
  std::string names;
  for (int n : sources) names += (names.empty() ? "#" : ", #") + std::to_string(n + 1);
  return "Οι πηγές " + names +
         " χρησιμοποιούν αυτό ή επόμενο προφίλ CSV και μετά τη διαγραφή θα δείχνουν άλλο προφίλ.\r\nΣυνέχεια;";
}

// True means the import ran to its end, even when it stored nothing. A missing file is reported
// before any database is opened.
bool StartCsvImport(const cCSVPARAM& profile, cCSVLOADCOUNTS* counts, const platform::WindowHandle* progress) {
  cCSVLOADCOUNTS own;
  if (counts == nullptr) counts = &own;
  // The caller's counts may already hold earlier imports. This copy lets the message tell only
  // what this run added.
  const cCSVLOADCOUNTS before = *counts;
  std::error_code ec;
  if (!std::filesystem::exists(profile.file, ec)) {
    ShowMsgBox("Δεν βρέθηκε το αρχείο: " + profile.file, kWarningBox);
    return false;
  }
  try {
    // The intake holds a pointer to db, so db is declared first and is destroyed last.
    cMYSQLITE3 db;
    cSENDFILEOSTREL intake(&db, 0, 2);
    LoadCSVfile(intake, profile, progress, counts);
    int found = 0, written = 0;
    intake.saveLianikiCache(found, written);
  } catch (const std::exception& e) {
    ShowMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what(), kWarningBox);
    return false;
  }
  // An import that stored nothing must not read as a success: the counts, and why lines were skipped.
  const cCSVLOADCOUNTS& done = *counts;
  const int stored = done.stored - before.stored, skipped = done.skipped - before.skipped;
  std::string text = std::string("Η εισαγωγή τελείωσε: ") + (stored == 1 ? "αποθηκεύτηκε " : "αποθηκεύτηκαν ") +
                     CountText(stored, "εγγραφή", "εγγραφές") + (skipped == 1 ? ", παραλείφθηκε " : ", παραλείφθηκαν ") +
                     CountText(skipped, "γραμμή", "γραμμές") + ".";
  if (done.skipped > before.skipped) {
    text += "\r\nΓιατί παραλείφθηκαν:";
    for (std::size_t i = before.reasons.size(); i < done.reasons.size(); ++i) text += "\r\n" + done.reasons[i];
    // Skipped lines for which no reason was listed: with 10 newly skipped and 4 new reasons, the
    // text adds that there are 6 more.
    const int unnamed = done.skipped - before.skipped - static_cast<int>(done.reasons.size() - before.reasons.size());
    if (unnamed > 0) text += "\r\n... και " + std::to_string(unnamed) + " ακόμη (στο ημερολόγιο)";
  }
  ShowMsgBox(text, kWarningBox);
  return true;
}

// Shows the totals held in counts, which cover earlier imports too if the caller reuses the
// struct, unlike the closing message of StartCsvImport.
std::string CsvImportCountsText(const cCSVLOADCOUNTS& counts) {
  return "Αποθηκεύτηκαν: " + std::to_string(counts.stored) + ", παραλείφθηκαν: " + std::to_string(counts.skipped);
}
