#pragma once
// One row of the record and cancellations lists (cMYRECLIST) and what a row shows: the texts of its
// columns and its icon. The rows come from the list query's columns; the six document fields and the line
// count are read later, only for the rows about to be drawn (cRECORDLIST::LoadProperties).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class cSQLITE3;

struct cMYRECLIST {
  // The texts of a row: the list query's columns, then the six document fields.
  enum eTEXT {
    FHMKEY, SUBMISSION, CREDAYTIME, FIRSTSENT, LASTSENT, RETVAL, MARK, XFLAG,
    Series, Aa, TotalGrossValue, InvoiceType, Branch, CounterpartVat, kTextCount
  };

  bool PropsLoaded = false;
  int RID = 0;
  int RECTYPE = 0;
  int TAXORIG = 0;
  int ISREADY = 0;
  int DATALEN = 0;
  int LineCount = 0;

  cMYRECLIST() = default;
  // A row from the current row of a list query (the columns of kRecListSelect, in its order).
  explicit cMYRECLIST(const cSQLITE3& db);
  // Stores one of the six document fields (path compared without regard to case); marks the row loaded.
  void SetProperty(const std::string& path, const std::string& value);

  std::string_view Text(eTEXT which) const;
  void SetText(eTEXT which, std::string_view value);

 private:
  // A month holds a hundred thousand rows: their texts sit end to end in one buffer (one allocation per
  // row at most) with the end offset of each, instead of fourteen strings a row.
  std::string texts_;
  std::uint32_t ends_[kTextCount] = {};
};

// The columns both lists show, in order.
inline constexpr int kRecListColumns = 17;
struct sRECLISTCOLUMN {
  const char* header;
  int width;        // 0: the view's default
  bool rightAlign;
};
extern const sRECLISTCOLUMN kRecListColumnTable[kRecListColumns];

// A document or cancellation the platform answered without a mark: it refused it, and nothing is waiting.
bool IsRefused(const cMYRECLIST& row);
// A document the sender command handed over but left without an answer: the platform may hold it, and it is
// not sent again until its answer is stored or it is made ready again by hand.
bool IsTriedNoAnswer(const cMYRECLIST& row);
// "MARK", "X/" + XFLAG, kRefusedText for a refused record, kTriedText for one tried with no answer, or empty.
inline constexpr const char* kRefusedText = "Απορρίφθηκε";
inline constexpr const char* kTriedText = "Στάλθηκε, χωρίς απάντηση";
std::string MarkText(const cMYRECLIST& row);
// "", "TCP", "Provider", "Ostrel" (this station) or "ΑΛΛΟΣ".
std::string ReadyText(int isReady, int stationId);
// The image index of a row; ownOther is the list's side (the cancellations list is always the own side). A
// refused record has an image of its own.
inline constexpr int kRefusedIcon = 13;
int RecordIcon(const cMYRECLIST& row, int ownOther);
// The invoice-type code, a blank and its description when the platform's table has it; the code alone
// otherwise.
std::string DocTypeText(const std::string& code);
// Column i's text of a row (0..16).
std::string RecListCellText(const cMYRECLIST& row, int column, int stationId);
