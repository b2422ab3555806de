#pragma once
// The companies tab of the preferences window without a screen: the grid's rows as texts, loaded from
// myagent, completed for new companies, turned back into companies with their checks and saved in one
// transaction, with each company's platform user and subscription key written to the spooler's settings
// file dunmark.xml.
#include <array>
#include <map>
#include <string>
#include <vector>

#include "data/agent.h"

class cSQLITE3;

inline constexpr int kAgentColumns = 16;
enum : int {
  kAgId = 0,
  kAgCafm = 1,
  kAgName = 2,
  kAgUsers = 3,
  kAgDevices = 4,
  kAgProfile = 5,
  kAgProfExp = 6,
  kAgVatClass = 7,
  kAgChannel = 8,
  kAgSaltmere = 9,
  kAgUserId = 10,
  kAgSubKey = 11,
  kAgProvId = 12,
  kAgProvSubKey = 13,
  kAgProvPassword = 14,
  kAgAccountPassword = 15,
};
using tAGENTROW = std::array<std::string, kAgentColumns>;
using tPROFILENAMES = std::map<int, std::string>;

// The column titles of the grid.
const std::array<const char*, kAgentColumns>& AgentColumnTitles();

// The import profiles' names by id (myprofile rows PNAME='PROFINAME').
tPROFILENAMES ReadProfileNames(cSQLITE3& db);
// A profile cell: the id, then a blank and the profile's name when the id names one.
std::string ProfileCellText(int id, const tPROFILENAMES& names);

// The companies that the user may see (an administrator all, anyone else those whose USERS names the user
// in any case), in id order, each followed by its AGENTPWD. Throws on a database failure; rows read
// before it are kept in out.
void ReadAgentRows(cSQLITE3& db, bool isAdmin, const std::string& userName, const tPROFILENAMES& names,
                   std::vector<tAGENTROW>& out);

// Gives every row without an id the next free id and the new company's defaults.
void FillNewAgentRows(std::vector<tAGENTROW>& rows, const std::string& userName);

// Two companies are the same when their ids are, or when their VAT numbers are and their device sets hold
// the same serials, spelled alike, in set order.
struct cEqualAgent {
  explicit cEqualAgent(const cMYAGENT& agent) : agent_(agent) {}
  bool operator()(const cMYAGENT& other) const;

 private:
  const cMYAGENT& agent_;
};

// The companies of the rows, in row order; rows without a VAT number are skipped. An id of 0 becomes 1 in
// the company and in its row. False after a warning when a VAT number is not 9 characters or a company
// repeats another.
bool CollectAgents(std::vector<tAGENTROW>& rows, std::vector<cMYAGENT>& out, std::vector<std::string>& passwords);

// Saves the rows' companies in one transaction and writes the spooler settings file; false after a
// warning, with nothing of the companies written.
bool SaveAgents(std::vector<tAGENTROW>& rows);

// Writes the OstrelUser and OstrelSubKey children of the rows with a VAT number into dunmark.xml (with a
// backup of the previous file); false after a warning.
bool UpdateSpoolerParamFile(const std::vector<tAGENTROW>& rows);

// The deletion of one company: refused (warning) when it has records, else asked and done at once. True
// when the company was deleted.
bool DeleteAgent(int agentId);
