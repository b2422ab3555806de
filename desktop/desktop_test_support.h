#pragma once
// What the desktop tests share: the prompts answerer that records every question, and helpers that seed
// a records database with companies, records and document fields.
#include <string>
#include <vector>

#include "data/sqlite3_wrapper.h"
#include "qtcommon/scripted_prompts.h"

// Seeding on any connection of the records database.
inline void SeedCompany(cSQLITE3& db, int agentId, const std::string& cafm, const std::string& name,
                        const std::string& users) {
  db.prepare("INSERT INTO myagent (AGENTID, CAFM, CNAME, OSTRELDEV, USERS) VALUES(:ID, :CAFM, :CNAME, 0, :USERS)");
  db.bind(":ID", agentId);
  db.bind(":CAFM", cafm);
  db.bind(":CNAME", name);
  db.bind(":USERS", users);
  db.stepDo();
}

struct sSEEDRECORD {
  int agentId = 1;
  int recType = 1;
  int ownOther = 1;
  std::string submission = "2024-03-05";
  std::string mark;  // empty: NULL
  std::string isReady;  // empty: NULL
  std::string xflag;
  int taxOrig = 0;
};

// The new record's RID.
inline int SeedRecord(cSQLITE3& db, const sSEEDRECORD& r, int key) {
  db.prepare(
      "INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION, MARK, ISREADY, XFLAG, TAXORIG) "
      "VALUES(:AGENTID, :RECTYPE, :OWNOTHER, :FHMKEY, :CRE, :SUB, :MARK, :ISREADY, :XFLAG, :TAXORIG)");
  db.bind(":AGENTID", r.agentId);
  db.bind(":RECTYPE", r.recType);
  db.bind(":OWNOTHER", r.ownOther);
  db.bind(":FHMKEY", "key" + std::to_string(key));
  db.bind(":CRE", r.submission + " 10:00:00");
  db.bind(":SUB", r.submission);
  if (r.mark.empty()) db.bindnull(":MARK");
  else db.bind(":MARK", r.mark);
  if (r.isReady.empty()) db.bindnull(":ISREADY");
  else db.bind(":ISREADY", r.isReady);
  if (r.xflag.empty()) db.bindnull(":XFLAG");
  else db.bind(":XFLAG", r.xflag);
  db.bind(":TAXORIG", r.taxOrig);
  db.stepDo();
  db.prepare("SELECT @@IDENTITY");
  db.stepQuery();
  const int rid = std::stoi(db.getColumnTextAt(0));
  db.finalize();
  return rid;
}

inline void SeedProperty(cSQLITE3& db, int rid, const std::string& path, const std::string& value) {
  db.prepare("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES(:RID, :PNAME, :PVALUE)");
  db.bind(":RID", rid);
  db.bind(":PNAME", path);
  db.bind(":PVALUE", value);
  db.stepDo();
}
