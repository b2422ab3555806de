#pragma once
// What the desktop tests share: the prompts answerer that records every question, and helpers that seed
// a records database with companies, records and document fields.
#include <deque>
#include <string>
#include <vector>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/system_helpers.h"

// Answers every prompt: message boxes from a queue of answers (then the box's default button), the other
// pickers with what the test put in.
class cSCRIPTEDPROMPTS : public iUIPROMPTS {
 public:
  cSCRIPTEDPROMPTS() { SetPrompts(this); }
  ~cSCRIPTEDPROMPTS() override { SetPrompts(nullptr); }

  int MessageBox(const std::string& text, const std::string&, unsigned flags) override {
    boxes.push_back(text);
    if (answers.empty()) return DefaultMsgBoxButton(flags);
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool InputBox(const std::string&, const std::string&, std::string& value) override {
    value = input;
    return !input.empty();
  }
  bool OpenFileName(const std::string&, const std::string&, std::string& path) override { return Pick(path); }
  bool SaveFileName(const std::string&, const std::string&, std::string& path) override { return Pick(path); }
  bool BrowseFolder(const std::string&, std::string& folder) override { return Pick(folder); }
  void Beep() override { ++beeps; }
  int SelectValue(const std::string& caption, const std::vector<std::string>& choices, const std::string&) override {
    selectCaptions.push_back(caption);
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (choices[i] == selected) return static_cast<int>(i);
    }
    return -1;
  }

  // Whether some box's text contains the part.
  bool Asked(const std::string& part) const {
    for (const std::string& b : boxes) {
      if (b.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> boxes;
  std::deque<int> answers;
  std::string input;
  std::string picked;  // empty: the picker is cancelled
  int beeps = 0;
  std::string selected;  // the pick list's choice; none matching: nothing chosen
  std::vector<std::string> selectCaptions;

 private:
  bool Pick(std::string& out) {
    if (picked.empty()) return false;
    out = picked;
    return true;
  }
};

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
