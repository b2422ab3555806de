// The companies of a generated data folder's manifest.txt (written by ejournal_gen:
// "VAT number;name;serial,serial,..."), stored as agents 1, 2, ... of import profile 1.
// Header only: every .cpp under tests/tools becomes a program of its own.
#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "data/sqlite3_wrapper.h"

using tPROFILERULES = std::vector<std::pair<std::string, std::string>>;

// A profile that stores the invoices, receipts and cancelling documents the generator writes, with the
// exemption category the platform asks for on a line without VAT.
inline tPROFILERULES StoreGeneratedDocumentsProfile() {
  tPROFILERULES profile;
  for (const std::string type : {"161", "173", "215"})
    profile.insert(profile.end(), {{"PROC" + type, "1"},
                                   {"MYDOCID" + type, type == "173" ? "11.1" : "1.1"},
                                   {"MYCLASSCTG" + type, "category1_2"},
                                   {"MYCLASSTYPE" + type, "E3_561_001"},
                                   {"MYPAYTYPE" + type, "3"},
                                   {"MYVATEXEMPT" + type, "27"}});
  return profile;
}

// The import profile of the demo companies: invoices (161, on credit) and retail receipts (173, cash) become
// one record each, with the payment's type and amount and, on lines without VAT, the exemption category
// the platform asks for. Device cancellations (215) are stored too: the cancellation check pairs each with
// the invoice it cancels, and the processor sends the platform's cancellation of that invoice.
inline tPROFILERULES DemoDocumentsProfile() {
  return {
      {"PROC161", "1"},      {"MYDOCID161", "1.1"},  {"MYCLASSCTG161", "category1_1"}, {"MYCLASSTYPE161", "E3_561_001"},
      {"MYPAYTYPE161", "5"}, {"MYVATEXEMPT161", "27"},
      {"PROC173", "1"},      {"MYDOCID173", "11.1"}, {"MYCLASSCTG173", "category1_2"}, {"MYCLASSTYPE173", "E3_561_003"},
      {"MYPAYTYPE173", "3"}, {"MYVATEXEMPT173", "27"},
      {"PROC215", "1"},      {"MYDOCID215", "1.1"},  {"MYCLASSCTG215", "category1_1"}, {"MYCLASSTYPE215", "E3_561_001"},
      {"MYPAYTYPE215", "5"}, {"MYVATEXEMPT215", "27"},
  };
}

// Replaces the agents with the manifest's ids and profile 1 with the given rules, in one transaction.
// Returns the number of companies, or -1 with the reason in error.
inline int StoreManifestCompanies(cSQLITE3& db, std::istream& manifest, const tPROFILERULES& profile,
                                  std::string& error) {
  if (!db.startTrans()) {
    error = db.lastError;
    return -1;
  }
  int agentId = 0;
  std::string line;
  while (std::getline(manifest, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto a = line.find(';');
    const auto b = a == std::string::npos ? a : line.find(';', a + 1);
    if (b == std::string::npos) continue;
    std::string devices = line.substr(b + 1, line.find(';', b + 1) - b - 1);
    for (char& c : devices) c = c == ',' ? ';' : c;
    ++agentId;
    db.prepare("DELETE FROM myagent WHERE AGENTID = :AGENTID") && db.bind(":AGENTID", agentId) && db.stepDo();
    db.prepare(
        "INSERT INTO myagent (AGENTID, CNAME, CAFM, EAFDSS, VATCLASS, OSTRELDEV, PROFILEID, PROFEXPID, USESALTMERE) "
        "VALUES (:AGENTID, :CNAME, :CAFM, :EAFDSS, 0, 0, 1, 0, 0)") &&
        db.bind(":AGENTID", agentId) && db.bind(":CNAME", line.substr(a + 1, b - a - 1)) &&
        db.bind(":CAFM", line.substr(0, a)) && db.bind(":EAFDSS", devices) && db.stepDo();
  }
  db.prepare("DELETE FROM myprofile WHERE PROFILEID = 1") && db.stepDo();
  for (const auto& [name, value] : profile) {
    db.prepare("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (1, :PNAME, :PVALUE)") &&
        db.bind(":PNAME", name) && db.bind(":PVALUE", value) && db.stepDo();
  }
  if (!db.completeTrans()) {
    error = "cannot store the companies: " + db.lastError;
    return -1;
  }
  return agentId;
}
