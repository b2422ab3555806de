#include "desktop/mainwindow/record_list.h"

#include <memory>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "foundation/case_fold.h"
#include "foundation/string_helpers.h"
#include "records/code_lists.h"
#include "records/record_model.h"

const sRECLISTCOLUMN kRecListColumnTable[kRecListColumns] = {
    {"Id εγγραφής", 0, false},    {"Τύπος εγγραφής", 0, false}, {"Ταυτότητα", 200, false},
    {"Mark", 0, false},           {"Ετοιμη", 0, false},         {"Προς υποβολή", 120, false},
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
      DATALEN(TextToInt(db.getColumnTextAt(12))),
      FHMKEY(db.getColumnTextAt(2)),
      SUBMISSION(db.getColumnTextAt(4)),
      CREDAYTIME(db.getColumnTextAt(5)),
      FIRSTSENT(db.getColumnTextAt(8)),
      LASTSENT(db.getColumnTextAt(9)),
      RETVAL(db.getColumnTextAt(10)),
      MARK(db.getColumnTextAt(11)),
      XFLAG(db.getColumnTextAt(6)) {
  // Records without document properties (requests, cancellations, ...) never ask for them.
  PropsLoaded = RECTYPE == 4 || RECTYPE == 5 || RECTYPE == 6 || RECTYPE == 12;
}

void cMYRECLIST::SetProperty(const std::string& path, const std::string& value) {
  PropsLoaded = true;
  static const struct {
    const char* path;
    std::string cMYRECLIST::*field;
  } kFields[] = {
      {"invoiceHeader/series", &cMYRECLIST::Series},
      {"invoiceHeader/aa", &cMYRECLIST::Aa},
      {"invoiceSummary/totalGrossValue", &cMYRECLIST::TotalGrossValue},
      {"invoiceHeader/invoiceType", &cMYRECLIST::InvoiceType},
      {"issuer/branch", &cMYRECLIST::Branch},
      {"counterpart/vatNumber", &cMYRECLIST::CounterpartVat},
  };
  for (const auto& f : kFields) {
    if (EqualsNoCase(path, f.path)) {
      this->*f.field = value;
      return;
    }
  }
}

std::string MarkText(const cMYRECLIST& row) {
  if (!row.MARK.empty()) return row.MARK;
  if (!row.XFLAG.empty()) return "X/" + row.XFLAG;
  return {};
}

std::string ReadyText(int isReady, int stationId) {
  if (isReady == 0) return {};
  if (isReady == 101) return "TCP";
  if (isReady == 201) return "Provider";
  if (isReady == stationId) return "Ostrel";
  return "ΑΛΛΟΣ";
}

int RecordIcon(const cMYRECLIST& row, int ownOther) {
  switch (row.RECTYPE) {
    case 1:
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
  for (const cIKEYDESC& t : *types) {
    if (t.key == code) return code + " " + t.desc;
  }
  return code;
}

std::string RecListCellText(const cMYRECLIST& row, int column, int stationId) {
  switch (column) {
    case 0: return std::to_string(row.RID);
    case 1: return GetRecTypeName(row.RECTYPE);
    case 2: return row.FHMKEY;
    case 3: return MarkText(row);
    case 4: return ReadyText(row.ISREADY, stationId);
    case 5: return row.SUBMISSION;
    case 6: return row.CREDAYTIME;
    case 7: return row.LASTSENT;
    case 8: return row.FIRSTSENT;
    case 9: return row.RETVAL;
    case 10: return row.Branch;
    case 11: return DocTypeText(row.InvoiceType);
    case 12: return row.Series;
    case 13: return row.Aa;
    case 14: return row.CounterpartVat;
    case 15: return row.TotalGrossValue;
    case 16: return std::to_string(row.LineCount);
    default: return {};
  }
}
