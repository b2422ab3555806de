#pragma once
// One row of the record and cancellations lists (cMYRECLIST) and what a row shows: the texts of its
// columns and its icon. The rows come from the list query's columns; the six document fields and the line
// count are read later, only for the rows about to be drawn (cRECORDLIST::LoadProperties).
#include <string>
#include <vector>

class cSQLITE3;

struct cMYRECLIST {
  bool PropsLoaded = false;
  int RID = 0;
  int RECTYPE = 0;
  int TAXORIG = 0;
  int ISREADY = 0;
  int DATALEN = 0;
  int LineCount = 0;
  std::string FHMKEY;
  std::string SUBMISSION;
  std::string CREDAYTIME;
  std::string FIRSTSENT;
  std::string LASTSENT;
  std::string RETVAL;
  std::string MARK;
  std::string XFLAG;
  std::string Series;
  std::string Aa;
  std::string TotalGrossValue;
  std::string InvoiceType;
  std::string Branch;
  std::string CounterpartVat;

  cMYRECLIST() = default;
  // A row from the current row of a list query (the columns of kRecListSelect, in its order).
  explicit cMYRECLIST(const cSQLITE3& db);
  // Stores one of the six document fields (path compared without regard to case); marks the row loaded.
  void SetProperty(const std::string& path, const std::string& value);
};

// The columns both lists show, in order.
inline constexpr int kRecListColumns = 17;
struct sRECLISTCOLUMN {
  const char* header;
  int width;        // 0: the view's default
  bool rightAlign;
};
extern const sRECLISTCOLUMN kRecListColumnTable[kRecListColumns];

// "MARK", "X/" + XFLAG, or empty.
std::string MarkText(const cMYRECLIST& row);
// "", "TCP", "Provider", "Ostrel" (this station) or "ΑΛΛΟΣ".
std::string ReadyText(int isReady, int stationId);
// The image index of a row; ownOther is the list's side (the cancellations list is always the own side).
int RecordIcon(const cMYRECLIST& row, int ownOther);
// The invoice-type code, a blank and its description when the platform's table has it; the code alone
// otherwise.
std::string DocTypeText(const std::string& code);
// Column i's text of a row (0..16).
std::string RecListCellText(const cMYRECLIST& row, int column, int stationId);
