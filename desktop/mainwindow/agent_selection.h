#pragma once
// Company selection without widgets: the companies the Windows user may work with (the grid's rows), the
// checks and the choice of the company at start-up, and the details of one company with its secrets
// masked. The login tab of TForm1 shows what this computes.
#include <set>
#include <string>
#include <utility>
#include <vector>

class cSQLITE3;

struct sAGENTROW {
  std::string id;    // AGENTID
  std::string cafm;  // VAT number
  std::string name;
  std::string type;  // the channel's label
  bool placeholder = false;  // the "Νέα εταιρία" row of a user without companies: never selected
};

// Whether a ";"-separated USERS value names the user (case-insensitive, parts not trimmed).
bool UserAllowed(const std::string& users, const std::string& userName);
// As many "*" as the text has characters.
std::string MaskSecret(const std::string& text);

// The captions of the 15 detail rows, in order.
const std::vector<std::string>& AgentDetailCaptions();

class cAGENTSELECTION {
 public:
  std::vector<sAGENTROW> Rows;

  // The grid's rows: every company for an administrator, else those whose USERS names the user; one
  // "Νέα εταιρία" row without a VAT number when none. A database failure is warned about and keeps the
  // rows read so far.
  void LoadAgentGrid(cSQLITE3& db, bool isAdmin, const std::string& userName);
  // The whole start-up check: the rows, trailing rows without a VAT number dropped, a warning for each VAT
  // number that is not 9 characters long, then the preferred company when listed, else the first with a VAT
  // number. The chosen row index in selectedRow (-1 none) and its company id (0 none).
  int CheckAndSelect(cSQLITE3& db, bool isAdmin, const std::string& userName, int preferredAgentId,
                     int& selectedRow);
  // The companies listed with an id of their own (the record search stays inside them).
  std::set<int> ListedAgentIds() const;

  // The 15 detail values of a company; false when no row came back (values untouched) or the read failed
  // (a warning was shown).
  static bool ReadAgentDetails(cSQLITE3& db, int agentId, std::vector<std::string>& values);
  // The trimmed id of a row as a number, 0 when it is not one.
  int RowAgentId(int row) const;
};

// Tests the connection the way the start-up does: a connection of its own, opened and closed. The
// failure's text, empty when the database answered.
std::string TestDatabaseConnection();
