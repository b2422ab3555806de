#pragma once
// The record list of the main window without its widgets: the selected company and side, the period and
// the filters, the rows on show (RecList) and every read that fills them. The window (TForm1) owns one,
// hands it the connection and the picker's date, and redraws its views after each call; tests drive it
// directly on a seeded database.
//
// Everything runs on the main thread on the window's one connection. Reads take all their rows before
// they return; while one runs, Busy() is true and LoadProperties refuses, so the document fields of the
// visible rows are read only between statements (the window calls it when idle).
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "desktop/mainwindow/record_list.h"
#include "desktop/mainwindow/record_list_query.h"

class cSQLITE3;

struct sLISTDATE {
  int year = 2000;
  int month = 1;
  int day = 1;
  std::string Text() const;  // "yyyy-mm-dd"
  sLISTDATE DaysBefore(int days) const;
};

class cRECORDLISTSTATE {
 public:
  int AgentId = 0;
  std::string AgentCafm;
  int AgentOstrelDev = 0;
  int OwnOther = 1;
  sRECLISTFILTER Filter;
  // A deque: a month of rows grows without copying itself into a buffer twice its size.
  std::deque<cMYRECLIST> RecList;
  std::string RecListTotal;
  // Companies the operator may see when not an administrator: the record search stays inside them.
  bool LimitToAgents = false;
  std::set<int> AllowedAgents;

  explicit cRECORDLISTSTATE(cSQLITE3* db = nullptr) : db_(db) {}
  void SetDb(cSQLITE3* db) { db_ = db; }
  cSQLITE3* Db() const { return db_; }

  // The records tab's list for the date. full: clear the "0" marks and re-read the company first.
  // False when the list could not be read (a warning was shown; the list is empty).
  bool ReloadRecordList(bool full, const sLISTDATE& date);
  // The cancellations list: own unsent records of the 365 days before today that point to another
  // record no cancellation covers yet.
  bool ReloadCanList(const sLISTDATE& today);
  // Fills the list with the records of the ids, in RID order, with their document fields.
  bool LoadRecordFound(const std::vector<int>& rids);
  // Re-reads AgentCafm and AgentOstrelDev; false (after a warning) when the company is gone.
  bool ReloadAgentUnitCredentials();
  void ClearZeroMarks();

  // The document fields and line counts of rows first..last not read yet; false when the connection is
  // busy (ask again later) or the read failed.
  bool LoadProperties(int first, int last);
  bool Busy() const { return busy_ > 0; }
  // How many property reads ran, and over how many rows (what the scrolling tests watch).
  int PropertyReads() const { return propertyReads_; }
  int PropertyRowsAsked() const { return propertyRowsAsked_; }

  // Row index of the first row with that RID, -1 when none.
  int FindRow(int rid) const;
  // "12 εγγραφές" or "12/40 εγγραφές".
  std::string RecordCountText() const;

  // Counts per period for the finder: captions ("MM-YYYY" or "DD-MM-YYYY") and counts, newest first.
  bool PeriodCounts(std::vector<std::pair<std::string, std::string>>& rows);

 private:
  struct sBUSY {
    explicit sBUSY(int& n) : n_(n) { ++n_; }
    ~sBUSY() { --n_; }
    int& n_;
  };
  void ReadRows(std::deque<cMYRECLIST>& rows);
  void ReadDocumentFields(const std::vector<int>& rows);
  void RefreshAnswers();

  cSQLITE3* db_;
  int busy_ = 0;
  int propertyReads_ = 0;
  int propertyRowsAsked_ = 0;
};
