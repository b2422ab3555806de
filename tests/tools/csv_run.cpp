// Loads one CSV file into a records database as the CSV import does, for tests that kill it at chosen
// points and run it again. The file's lines carry no content key (the profile's identification is
// off), so only the note of taken lines keeps a line from being stored twice.
//
//   csv_run --db FILE --data DIR --csv FILE [--group N] [--setup]
// --data: the data folder (where the note of taken lines lives); --group: lines per commit (500);
// --setup creates the schema, the companies 099999999 and 094014201 and a profile for type 173,
// then ends.
#include <cstdlib>
#include <iostream>
#include <string>

#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "platform/thread.h"
#include "records/csv_profile.h"
#include "records/intake_context.h"

int main(int argc, char** argv) {
  std::string dbFile, data, csv;
  int group = 500;
  bool setup = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--setup") {
      setup = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string v = argv[++i];
    if (a == "--db") dbFile = v;
    else if (a == "--data") data = v;
    else if (a == "--csv") csv = v;
    else if (a == "--group") group = std::atoi(v.c_str());
  }
  if (dbFile.empty() || data.empty() || (!setup && csv.empty())) {
    std::cerr << "usage: csv_run --db FILE --data DIR --csv FILE [--group N] [--setup]\n";
    return 2;
  }
  platform::SetMainThread();
  Env().DataDir = data;
  SetRecordDbConnection(cDBCONNECTION(dbFile));
  try {
    cSQLITE3 db("csv_run", cDBCONNECTION(dbFile), true);
    if (setup) {
      std::string error;
      if (!CreateOstrelDbTables(error)) {
        std::cerr << "csv_run: schema: " << error << "\n";
        return 1;
      }
      db.exec("INSERT INTO myagent (AGENTID, CNAME, CAFM, PROFILEID, PROFEXPID) VALUES (1, 'Εταιρεία 1', '099999999', 1, 1)");
      db.exec("INSERT INTO myagent (AGENTID, CNAME, CAFM, PROFILEID, PROFEXPID) VALUES (2, 'Εταιρεία 2', '094014201', 1, 1)");
      db.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, 'PROC173', '1')");
      db.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, 'MYDOCID173', '1.1')");
      db.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, 'MYPAYTYPE173', '5')");
      return 0;
    }
    SetCsvGroupLines(static_cast<std::size_t>(group > 0 ? group : 1));
    cSENDFILEOSTREL context(&db, 0, 2);
    cCSVPARAM profile;
    profile.file = csv;
    profile.identification = 0;
    cCSVLOADCOUNTS counts;
    const bool whole = LoadCSVfile(context, profile, nullptr, &counts);
    std::cout << "stored=" << counts.stored << " whole=" << whole << "\n";
    if (!counts.keptBecause.empty()) std::cout << "kept: " << counts.keptBecause << "\n";
    return whole ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "csv_run: " << e.what() << "\n";
    return 1;
  }
}
