#include "data/schema.h"

#include <algorithm>
#include <map>

namespace {

bool IsConstraint(const sFIELDDEF& f) { return EqualsNoCase(f.name, "PRIMARY KEY") || EqualsNoCase(f.name, "UNIQUE"); }

// A column name read from the database, made safe to stand in a statement.
std::string SqlName(const std::string& name) {
  if (IsPlainSqlName(name)) return name;
  std::string out = "[";
  for (char c : name) out += c == ']' ? std::string("]]") : std::string(1, c);
  return out + "]";
}

const std::map<std::string, tTABLEDEF, NoCaseCompare>& Definitions() {
  static const std::map<std::string, tTABLEDEF, NoCaseCompare> defs = {
      {"ostrel",
       {{"RID", "INTEGER IDENTITY(1,1) PRIMARY KEY"},
        {"AGENTID", "INTEGER NOT NULL"},
        {"OWNOTHER", "TINYINT NOT NULL"},
        {"MARK", "NVARCHAR(40)"},
        {"RECTYPE", "INTEGER NOT NULL"},
        {"LIANIKI", "TINYINT"},
        {"FHMKEY", "NVARCHAR(50) NOT NULL"},
        {"XMLTOSEND", "NVARCHAR(max)"},
        {"JSONTOSEND", "NVARCHAR(max)"},
        {"XMLSENT", "NVARCHAR(max)"},
        {"ISREADY", "INTEGER"},
        {"RETVAL", "INTEGER"},
        {"RETDATA", "NVARCHAR(max)"},
        {"CREDAYTIME", "DATETIME"},
        // When the record was stored, in UTC by the database's clock (the server's on a server): the wait left
        // to a request's online send is measured by it, whatever the station's zone and clock.
        {"CREUTC", "DATETIME"},
        {"SUBMISSION", "DATE"},
        {"TRANSACTID", "INT"},
        {"FIRSTSENT", "DATETIME"},
        {"LASTSENT", "DATETIME"},
        {"XFLAG", "INT"},
        {"TAXORIG", "TINYINT"},
        {"QRURL", "NVARCHAR(max)"},
        {"AUTHCODE", "NVARCHAR(40)"},
        {"RETUID", "NVARCHAR(40)"},
        {"DOCID", "NVARCHAR(230)"},
        {"PSTATUS", "TINYINT"},
        {"PERRCODE", "NVARCHAR(64)"},
        {"KEY101", "NVARCHAR(120)"},
        {"LASTUPLOAD", "DATETIME"},
        {"RETUPLOAD", "NVARCHAR(max)"},
        {"CLAIMBY", "INTEGER"},
        {"CLAIMTIME", "DATETIME"},
        {"SENDTRIES", "INTEGER"},
        // The process that holds a claim (pid and kernel start time): a claim is taken back only once it is gone.
        {"CLAIMPID", "INTEGER"},
        {"CLAIMSTART", "NVARCHAR(64)"},
        // Until when the holder holds its claim, in UTC by the database's clock: every other process judges a
        // claim by this, not by its own stale time or a local clock that jumps at a time change. With the
        // holder's claimant text, so that a time stays the word of its holder alone (a program that writes
        // none may take the claim over).
        {"CLAIMUNTIL", "DATETIME"},
        {"CLAIMUNTILBY", "NVARCHAR(64)"},
        // LASTSENT as it stood when the record was handed to the sender command's lease that holds it: a
        // LASTSENT that differs is that command's try, whoever reads it and whatever clock wrote it.
        {"CLAIMLASTSENT", "DATETIME"},
        // The process that stored the mark (pid and claimant text), so that a process restarted after a kill
        // says a noted line only for a mark it stored itself.
        {"MARKBY", "NVARCHAR(100)"},
        // 1: the record's single-record post (request 101) was cut short by a kill or a close and left it
        // unanswered: due at the next send run, not after the 20 minutes left to the online post.
        {"ONLINECUT", "TINYINT"},
        // 1: a test document, sent to the test service only and never to the platform.
        {"TESTDOC", "TINYINT"}}},
      // A property holds the platform's longest texts (a line's description takes 300 characters).
      {"myprop",
       {{"RID", "INTEGER NOT NULL"}, {"PNAME", "NVARCHAR(180) NOT NULL"}, {"PVALUE", "NVARCHAR(max)"},
        {"PRIMARY KEY", "(RID, PNAME)"}}},
      {"myb2g",
       {{"RID", "INTEGER NOT NULL"}, {"GNAME", "NVARCHAR(180) NOT NULL"}, {"GVALUE", "NVARCHAR(250)"},
        {"PRIMARY KEY", "(RID, GNAME)"}}},
      {"myascii",
       {{"PROFILEID", "INTEGER NOT NULL"}, {"PNAME", "NVARCHAR(180) NOT NULL"}, {"PVALUE", "NVARCHAR(250)"},
        {"PRIMARY KEY", "(PROFILEID, PNAME)"}}},
      {"myprofile",
       {{"PROFILEID", "INTEGER NOT NULL"}, {"PNAME", "NVARCHAR(180) NOT NULL"}, {"PVALUE", "NVARCHAR(250)"},
        {"PRIMARY KEY", "(PROFILEID, PNAME)"}}},
      {"myublmatch",
       {{"PGROUP", "INTEGER NOT NULL"}, {"MYVALUE", "NVARCHAR(50) NOT NULL"}, {"UBLVALUE", "NVARCHAR(MAX)"},
        {"PRIMARY KEY", "(PGROUP, MYVALUE)"}}},
      {"mymatch",
       {{"AGENTID", "INTEGER NOT NULL"},
        {"MYMODEL", "INTEGER NOT NULL"},
        {"MATCHSRC", "NVARCHAR(160)"},
        {"VALUE1", "NVARCHAR(250)"},
        {"VALUE2", "NVARCHAR(250)"},
        {"VALUE3", "NVARCHAR(250)"},
        {"VALUE4", "NVARCHAR(250)"},
        {"PRIMARY KEY", "(AGENTID, MYMODEL, MATCHSRC)"}}},
      {"mylianiki",
       {{"RID", "INTEGER NOT NULL"}, {"FHMDETAIL", "NVARCHAR(50) NOT NULL"}, {"PRIMARY KEY", "(RID, FHMDETAIL)"}}},
      {"myexport", {{"EXPORTTIME", "DATETIME NOT NULL"}, {"REPORTCRETIME", "DATETIME"}, {"PRIMARY KEY", "(EXPORTTIME)"}}},
      {"mystate", {{"PNAME", "NVARCHAR(60) NOT NULL"}, {"PVALUE", "NVARCHAR(250)"}, {"PRIMARY KEY", "(PNAME)"}}},
      {"myagent",
       {{"AGENTID", "INTEGER NOT NULL"},
        {"CNAME", "NVARCHAR(250)"},
        {"CAFM", "NVARCHAR(10) NOT NULL"},
        {"USERS", "NVARCHAR(max)"},
        {"EAFDSS", "NVARCHAR(max)"},
        {"MYUSERID", "NVARCHAR(250)"},
        {"MYSUBKEY", "NVARCHAR(250)"},
        {"MYPROVID", "NVARCHAR(250)"},
        {"MYPROVSUBK", "NVARCHAR(250)"},
        {"MYPASSWD", "NVARCHAR(120)"},
        {"VATCLASS", "INTEGER"},
        {"OSTRELDEV", "INTEGER"},
        {"PROXYURL", "NVARCHAR(200)"},
        {"PROFILEID", "INTEGER"},
        {"PROFEXPID", "INTEGER"},
        {"CADDRSTREET", "NVARCHAR(120)"},
        {"CADDRNUMBER", "NVARCHAR(60)"},
        {"CADDRZIP", "NVARCHAR(60)"},
        {"CADDRCITY", "NVARCHAR(120)"},
        {"USESALTMERE", "TINYINT"},
        // The platform password that the company window saves and the sender's selection reads;
        // dropping it would lose every company's password at each start.
        {"AGENTPWD", "NVARCHAR(120)"},
        {"PRIMARY KEY", "(AGENTID)"}}},
  };
  return defs;
}

// Runs one statement of a schema step; a failure copies the wrapper's message.
bool Run(cSQLITE3& db, const std::string& sql, std::string& error) {
  if (db.exec(sql)) return true;
  error = db.lastError;
  return false;
}

}  // namespace

const tTABLEDEF& OstrelTableDef(const std::string& table) {
  static const tTABLEDEF none;
  const auto& defs = Definitions();
  const auto it = defs.find(table);
  return it == defs.end() ? none : it->second;
}

namespace {

// The steps of table upkeep on one open connection: a server connection costs far more than the look-ups
// and statements of a table, and the whole schema step runs on one.
bool MakeTable(cSQLITE3& db, bool server, const tTABLESET& tables, const std::string& table, const tTABLEDEF& def,
               std::string& error, tTABLESET* added = nullptr) {
  if (!IsPlainSqlName(table)) {
    error = "Invalid table name " + table;
    return false;
  }
  if (!tables.count(table)) {
    std::string sql = "CREATE TABLE " + table + " (";
    bool first = true;
    for (const auto& f : def) {
      if (f.name.empty()) break;
      sql += (first ? "" : ", ") + f.name + " " + f.type;
      first = false;
    }
    sql += " )";
    if (!Run(db, sql, error)) return false;
  }
  tCOLUMNMAP columns;
  db.getTableFields(table, columns);
  std::vector<const sFIELDDEF*> missing;
  for (const auto& f : def) {
    if (f.name.empty()) break;
    if (!IsConstraint(f) && !columns.count(f.name)) missing.push_back(&f);
  }
  std::sort(missing.begin(), missing.end(),
            [](const sFIELDDEF* a, const sFIELDDEF* b) { return CompareNoCase(a->name, b->name) < 0; });
  for (const sFIELDDEF* f : missing) {
    if (server) db.exec("ALTER TABLE " + table + " REBUILD");
    if (!Run(db, "ALTER TABLE " + table + " ADD " + f->name + " " + f->type, error)) return false;
    if (added) added->insert(f->name);
  }
  return true;
}

bool RemoveOldFields(cSQLITE3& db, bool server, const tTABLESET& tables, const std::string& table,
                     const tTABLEDEF& def, std::string& error) {
  if (!tables.count(table)) return true;
  if (!IsPlainSqlName(table)) {
    error = "Invalid table name " + table;
    return false;
  }
  tTABLESET listed;
  for (const auto& f : def) {
    if (f.name.empty()) break;
    if (!IsConstraint(f)) listed.insert(f.name);
  }
  tCOLUMNMAP columns;
  db.getTableFields(table, columns);
  for (const auto& [name, length] : columns) {
    if (listed.count(name)) continue;
    if (server) db.exec("ALTER TABLE " + table + " REBUILD");
    if (!Run(db, "ALTER TABLE " + table + " DROP COLUMN " + SqlName(name), error)) return false;
  }
  return true;
}

}  // namespace

bool local_make_table(const cDBCONNECTION& dbc, const tTABLESET& tables, const std::string& table,
                      const tTABLEDEF& def, std::string& error) {
  if (!IsPlainSqlName(table)) {
    error = "Invalid table name " + table;
    return false;
  }
  cSQLITE3 db("local_make_table", dbc, false);
  return MakeTable(db, dbc.kind == 1, tables, table, def, error);
}

bool remove_old_fields(const cDBCONNECTION& dbc, const tTABLESET& tables, const std::string& table,
                       const tTABLEDEF& def, std::string& error) {
  if (!tables.count(table)) return true;
  cSQLITE3 db("remove_old_fields", dbc, false);
  return RemoveOldFields(db, dbc.kind == 1, tables, table, def, error);
}

bool CreateOstrelDbTables(std::string& error) { return CreateOstrelDbTables(GetRecordDbConnection(), error); }

bool CreateOstrelDbTables(const cDBCONNECTION& dbc, std::string& error) {
  cSQLITE3 db("CreateOstrelDbTables", dbc, false);
  if (dbc.kind != 1) return true;
  tTABLESET tables;
  if (!db.getDatabaseTables(tables)) {
    error = "getDatabaseTables() failed" + (db.lastError.empty() ? std::string() : ": " + db.lastError);
    return false;
  }
  // One connection for every table, index and column step.
  auto make = [&](const char* table) { return MakeTable(db, true, tables, table, OstrelTableDef(table), error); };

  tTABLESET added;
  if (!MakeTable(db, true, tables, "ostrel", OstrelTableDef("ostrel"), error, &added)) return false;
  // The first start after an upgrade from a build that noted no hand-over: the records its processes held
  // (but for the provider's claim, 201, whose send asks the provider first) may have been handed to a sender
  // command that tried them. Lacking the note, every try stored on them counts as one under the claim, so that
  // whoever takes such a claim back sets the record aside rather than send it again.
  if (added.count("CLAIMLASTSENT") &&
      !Run(db, "UPDATE ostrel SET CLAIMLASTSENT='1900-01-01 00:00:00' WHERE ISREADY IS NOT NULL AND ISREADY<>201", error))
    return false;
  {
    tTABLESET idx;
    db.getTableIndexes("ostrel", idx);
    static const std::pair<const char*, const char*> indexes[] = {
        {"K1", "CREATE INDEX K1 ON ostrel (RECTYPE, FHMKEY)"},
        {"K2", "CREATE INDEX K2 ON ostrel (AGENTID, OWNOTHER, SUBMISSION)"},
        {"K3", nullptr},
        {"K4", "CREATE INDEX K4 ON ostrel (MARK, ISREADY)"},
        {"K5", "CREATE INDEX K5 ON ostrel (CREDAYTIME)"},
        {"K6", "CREATE INDEX K6 ON ostrel (AGENTID, DOCID)"},
        {"K7", "CREATE INDEX K7 ON ostrel (AGENTID, RECTYPE, KEY101)"},
        {"K8", "CREATE INDEX K8 ON ostrel (KEY101) INCLUDE (MARK, RETVAL, RETDATA, QRURL, AUTHCODE, RETUID)"},
        // The claims: every sender looks its records up by them, mostly inside a write, and on SQLite a
        // write excludes every other writer of the file (the sender command storing an answer too) for as
        // long as it takes. A record's claim columns lie behind its documents' texts: without the index
        // each such look reads the whole table. Only claimed records are in it.
        {"K9", "CREATE INDEX K9 ON ostrel (ISREADY, CLAIMBY) WHERE ISREADY IS NOT NULL"},
    };
    for (const auto& [name, sql] : indexes) {
      if (!sql) {
        if (idx.count(name) && !Run(db, "DROP INDEX K3 ON ostrel", error)) return false;
      } else if (!idx.count(name) && !Run(db, sql, error)) {
        return false;
      }
    }
  }
  if (!make("myublmatch")) return false;
  {
    tCOLUMNMAP columns;
    if (!db.getTableFields("myublmatch", columns)) {
      error = db.lastError;
      return false;
    }
    const auto it = columns.find("UBLVALUE");
    if (it != columns.end() && it->second != -1 &&
        !Run(db, "ALTER TABLE myublmatch ALTER COLUMN UBLVALUE NVARCHAR(MAX) NULL", error))
      return false;
  }
  if (!make("mylianiki")) return false;
  {
    tTABLESET idx;
    db.getTableIndexes("mylianiki", idx);
    if (!idx.count("K1") && !Run(db, "CREATE INDEX K1 ON mylianiki (FHMDETAIL)", error)) return false;
  }
  if (!make("myprop") || !make("myb2g")) return false;
  {
    // Made before properties took the platform's longest texts: widened, as the values stand.
    tCOLUMNMAP columns;
    if (!db.getTableFields("myprop", columns)) {
      error = db.lastError;
      return false;
    }
    const auto it = columns.find("PVALUE");
    if (it != columns.end() && it->second != -1 && !Run(db, "ALTER TABLE myprop ALTER COLUMN PVALUE NVARCHAR(MAX) NULL", error))
      return false;
  }
  if (!RemoveOldFields(db, true, tables, "myagent", OstrelTableDef("myagent"), error) || !make("myagent")) return false;
  for (const char* table : {"myascii", "myprofile", "mymatch", "myexport"})
    if (!make(table)) return false;
  // Made now, the database is in use as it stands: only a copy a backup took lacks the row.
  const bool stateMade = !tables.count(kStateTable);
  if (!make(kStateTable)) return false;
  if (stateMade && !Run(db, std::string("INSERT INTO ") + kStateTable + " (PNAME, PVALUE) VALUES ('" + kInUseRow +
                                "', CONVERT(VARCHAR, GETUTCDATE(), 120))", error))
    return false;

  if (db.prepare("UPDATE myagent SET AGENTID=1 WHERE AGENTID=0")) db.stepDo();
  db.finalize();
  return true;
}
