#pragma once
// The record search behind the find dialog: by id, by document series, number and type, by MARK or by
// key, limited to the companies the operator may see.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class cSQLITE3;

enum class eFINDKIND { None, Id, Document, Mark, Key };

struct sFINDREQUEST {
  eFINDKIND kind = eFINDKIND::Id;
  std::string id, series, number, type, mark, key;  // as typed
};

struct sFINDQUERY {
  std::string sql;
  std::vector<std::pair<std::string, std::string>> textBinds;
  std::optional<int> rid;  // :RID
};

// The query, or nothing when there is nothing to search for (no kind, or an empty document search).
// agents: the companies the search may return; nullopt for every company.
std::optional<sFINDQUERY> BuildFindQuery(const sFINDREQUEST& request, const std::optional<std::set<int>>& agents);
// Runs the search; false after a warning when the database failed. An empty allowed set finds nothing
// without asking the database.
bool FindRecords(cSQLITE3& db, const sFINDREQUEST& request, const std::optional<std::set<int>>& agents,
                 std::vector<int>& rids);
