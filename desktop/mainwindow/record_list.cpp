/*
 * Holds one list row compactly and turns it into what the lists display. The constructor copies
 * the current query row into number fields and one shared text buffer, and SetProperty later fills
 * in the document fields through SetText. RecListCellText and RecordIcon then derive each cell's
 * text and the icon index from that state on every call. Both rest on IsRefused and
 * IsTriedNoAnswer, which read the row's state from its mark, return value, ready flag and data
 * length.
 */
#include "desktop/mainwindow/record_list.h"

#include <iterator>
#include <memory>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "foundation/case_fold.h"
#include "foundation/string_helpers.h"
#include "records/code_lists.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"

// The position here is the column number that RecListCellText switches on, so moving an entry
// means renumbering its case there too.
const sRECLISTCOLUMN kRecListColumnTable[kRecListColumns] = {
    {"Αρ. εγγραφής", 0, false},    {"Τύπος εγγραφής", 170, false}, {"Ταυτότητα", 200, false},
    {"ΜΑΡΚ", 0, false},           {"Έτοιμη", 0, false},         {"Προς υποβολή", 120, false},
    {"Δημιουργήθηκε", 120, false}, {"Αποστάλθηκε", 120, false},  {"Πρώτη αποστολή", 120, false},
    {"Απάντηση", 0, false},       {"Υποκ/μα", 0, false},        {"Είδος παρ/κού", 0, false},
    {"Σειρά", 0, false},          {"Α/Α", 0, false},            {"ΑΦΜ", 0, false},
    {"Συνολ.αξία", 0, true},      {"Γραμμές", 0, true},
};

// The columns come in the order of kRecListSelect, which every list query reads; by position, since
// looking each name up again for every row of a month costs more than reading the row.
cMYRECLIST::cMYRECLIST(const cSQLITE3& db)
    : RID(TextToInt(db.getColumnTextAt(0))),
      RECTYPE(TextToInt(db.getColumnTextAt(1))),
      TAXORIG(TextToInt(db.getColumnTextAt(7))),
      ISREADY(TextToInt(db.getColumnTextAt(3))),
      DATALEN(TextToInt(db.getColumnTextAt(12))) {
  // The query's columns of each text, in the order of eTEXT.
  static constexpr int kColumns[] = {2, 4, 5, 8, 9, 10, 11, 6};
  // The texts are collected first so that their total length is known and the buffer can be
  // reserved in one go.
  std::string values[std::size(kColumns)];
  std::size_t total = 0;
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    values[i] = db.getColumnTextAt(kColumns[i]);
    total += values[i].size();
  }
  texts_.reserve(total);
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    texts_.append(values[i]);
    ends_[i] = static_cast<std::uint32_t>(texts_.size());
  }
  // The document fields start out empty: each takes the end of the text before it, so its begin
  // and end coincide until SetText widens it.
  for (int i = static_cast<int>(std::size(kColumns)); i < kTextCount; ++i) ends_[i] = ends_[i - 1];
  // Records without document properties (requests, cancellations, ...) never ask for them.
  PropsLoaded = RECTYPE == 4 || RECTYPE == 5 || RECTYPE == 6 || RECTYPE == 12;
}

// Text i runs from the end of text i-1 to its own end. The view points into the row's buffer, so a
// later SetText on the same row can invalidate it.
std::string_view cMYRECLIST::Text(eTEXT which) const {
  const std::uint32_t begin = which == 0 ? 0 : ends_[which - 1];
  return std::string_view(texts_).substr(begin, ends_[which] - begin);
}

void cMYRECLIST::SetText(eTEXT which, std::string_view value) {
  const std::uint32_t begin = which == 0 ? 0 : ends_[which - 1];
  const std::uint32_t oldSize = ends_[which] - begin;
  texts_.replace(begin, oldSize, value);
  // Signed, because a shorter value moves the following texts back. Replacing 2 characters by 5
  // adds 3 to this end and all later ones; replacing 5 by 2 subtracts 3.
  const std::int64_t delta = static_cast<std::int64_t>(value.size()) - oldSize;
  for (int i = which; i < kTextCount; ++i) ends_[i] = static_cast<std::uint32_t>(ends_[i] + delta);
}

void cMYRECLIST::SetProperty(const std::string& path, const std::string& value) {
  // Set before the lookup, so a path that matches none of the fields still marks the row as
  // loaded.
  PropsLoaded = true;
  static const struct {
    const char* path;
    eTEXT field;
  } kFields[] = {
      {"invoiceHeader/series", Series},
      {"invoiceHeader/aa", Aa},
      {"invoiceSummary/totalGrossValue", TotalGrossValue},
      {"invoiceHeader/invoiceType", InvoiceType},
      {"issuer/branch", Branch},
      {"counterpart/vatNumber", CounterpartVat},
  };
  for (const auto& f : kFields) {
    if (EqualsNoCase(path, f.path)) {
      SetText(f.field, value);
      return;
    }
  }
}

// Every condition has to hold: a row of another type, with a mark, a non-zero ready flag or no
// data is not refused.
bool IsRefused(const cMYRECLIST& row) {
  const bool document = row.RECTYPE == 1 || row.RECTYPE == 2 || row.RECTYPE == 3 || row.RECTYPE == 6;
  // RETVAL 101 keeps a provider's state while its answer is still awaited.
  return document && row.Text(cMYRECLIST::MARK).empty() && row.ISREADY == 0 && row.DATALEN > 0 &&
         Trim(row.Text(cMYRECLIST::RETVAL)) != "101" && !IsTriedNoAnswer(row);
}

bool IsTriedNoAnswer(const cMYRECLIST& row) {
  return row.Text(cMYRECLIST::MARK).empty() && Trim(row.Text(cMYRECLIST::RETVAL)) == std::to_string(kRetvalTriedNoAnswer);
}

// The first match wins, so a mark hides the XFLAG and an XFLAG of "7" shows as "X/7" even on a
// refused record.
std::string MarkText(const cMYRECLIST& row) {
  if (!row.Text(cMYRECLIST::MARK).empty()) return std::string(row.Text(cMYRECLIST::MARK));
  if (!row.Text(cMYRECLIST::XFLAG).empty()) return "X/" + std::string(row.Text(cMYRECLIST::XFLAG));
  if (IsRefused(row)) return kRefusedText;
  if (IsTriedNoAnswer(row)) return kTriedText;
  return {};
}

// The fixed codes are tested before the station, so a station numbered 101 or 201 would still show
// "TCP" or "Provider".
std::string ReadyText(int isReady, int stationId) {
  if (isReady == 0) return {};
  if (isReady == 101) return "TCP";
  if (isReady == 201) return "Provider";
  if (isReady == stationId) return "Ostrel";
  return "ΑΛΛΟΣ";
}

int RecordIcon(const cMYRECLIST& row, int ownOther) {
  // A refused record must not look like a sent one of its type.
  if (IsRefused(row)) return kRefusedIcon;
  switch (row.RECTYPE) {
    case 1:
      // TAXORIG only matters on the own side: there 1 gives icon 10, 2 gives 12 and anything else
      // 0, while the other side gets icon 1.
      if (ownOther != 1) return 1;
      return row.TAXORIG == 1 ? 10 : row.TAXORIG == 2 ? 12 : 0;
    case 2: return 5;
    case 3: return 6;
    case 4: return 4;
    case 5: return 3;
    case 6: return 2;
    case 12: return 11;
    default: return 7;
  }
}

std::string DocTypeText(const std::string& code) {
  // Built on first use and kept for the life of the process.
  static const std::unique_ptr<std::vector<cIKEYDESC>> types = [] {
    auto table = std::make_unique<std::vector<cIKEYDESC>>();
    GetInvoiceTypes(*table);
    return table;
  }();
  // A linear search on the exact code; an unknown code falls through and is shown alone.
  for (const cIKEYDESC& t : *types) {
    if (t.key == code) return code + " " + t.desc;
  }
  return code;
}

// Columns 10 to 16 rest on values the constructor leaves empty or zero, so a row drawn before they
// are read shows a line count of "0". An unknown column gives an empty text.
std::string RecListCellText(const cMYRECLIST& row, int column, int stationId) {
  switch (column) {
    case 0: return std::to_string(row.RID);
    case 1: return GetRecTypeName(row.RECTYPE);
    case 2: return std::string(row.Text(cMYRECLIST::FHMKEY));
    case 3: return MarkText(row);
    case 4: return ReadyText(row.ISREADY, stationId);
    case 5: return ShownDateText(row.Text(cMYRECLIST::SUBMISSION));
    case 6: return ShownDateText(row.Text(cMYRECLIST::CREDAYTIME));
    case 7: return ShownDateText(row.Text(cMYRECLIST::LASTSENT));
    case 8: return ShownDateText(row.Text(cMYRECLIST::FIRSTSENT));
    case 9: return std::string(row.Text(cMYRECLIST::RETVAL));
    case 10: return std::string(row.Text(cMYRECLIST::Branch));
    case 11: return DocTypeText(std::string(row.Text(cMYRECLIST::InvoiceType)));
    case 12: return std::string(row.Text(cMYRECLIST::Series));
    case 13: return std::string(row.Text(cMYRECLIST::Aa));
    case 14: return std::string(row.Text(cMYRECLIST::CounterpartVat));
    case 15: return ShownAmountText(row.Text(cMYRECLIST::TotalGrossValue));
    case 16: return std::to_string(row.LineCount);
    default: return {};
  }
}
