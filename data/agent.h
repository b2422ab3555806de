#pragma once
// A company row of myagent, its transmission channels and VAT classes.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "foundation/case_fold.h"

class cSQLITE3;

class cMYAGENT {
 public:
  cMYAGENT() = default;
  // Builds the record from the wrapper's current row; absent columns keep their defaults.
  void Read(const cSQLITE3& db);
  // Replaces the device set by the non-empty parts of a ";"-separated list.
  void SetDevices(const std::string& list);

  bool UseSaltmere = false;  // USESALTMERE
  int AgentId = 0;           // AGENTID
  int ProfileId = 0;         // PROFILEID
  int ProfExpId = 0;         // PROFEXPID
  int IssueBranch = -1;      // ISSUEBRANCH, only when the query supplies it
  int VatClass = 0;          // VATCLASS
  int OstrelDev = 0;         // OSTRELDEV
  std::string Cafm;          // CAFM
  std::string Cname;         // CNAME
  std::string Users;         // USERS
  std::string MyUserId;      // MYUSERID
  std::string MySubKey;      // MYSUBKEY
  std::string MyProvId;      // MYPROVID
  std::string MyProvSubK;    // MYPROVSUBK
  std::string MyPasswd;      // MYPASSWD
  std::string CaddrStreet;   // CADDRSTREET
  std::string CaddrNumber;   // CADDRNUMBER
  std::string CaddrZip;      // CADDRZIP
  std::string CaddrCity;     // CADDRCITY
  std::set<std::string, NoCaseCompare> Devices;  // EAFDSS
};

struct sDATEPARTS {
  bool ok = false;
  int year = 0;
  int month = 0;
  int day = 0;
};

void ListOstrelDevNames(std::vector<std::string>& names);
void ListVatClassNames(std::vector<std::string>& names);
std::string GetOstrelDevName(unsigned index);
std::string GetVatClassName(unsigned index);
int GetOstrelDevIndex(const std::string& label);
int GetVatClassIndex(const std::string& label);
sDATEPARTS DecodeDateSafe(std::chrono::system_clock::time_point when);
