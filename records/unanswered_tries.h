#pragma once
// A record a sender command tried but left without an answer (it handed the document over, then could not
// store what the platform said): the platform may hold it, so it is never sent again blindly. It is set
// aside, free of any claim and holding a state no run claims, until its fate is known: an answer stored
// later (read into its mark as any answer), or the operator's word (made ready again by hand).
#include <chrono>
#include <string>
#include <vector>

class cSQLITE3;

inline constexpr int kRetvalTriedNoAnswer = 102;
inline constexpr const char* kTriedNoAnswer = "tried, no answer";

// Sets aside the unmarked, unanswered records that meet held (a condition on their claim) whose try the
// command stored (LASTSENT) since handedAt, when it was handed its records. Each one is said in the log under
// who. The records set aside (setAside); false when the database failed (logged).
bool SetAsideUnansweredTries(cSQLITE3& db, const std::string& held, std::chrono::steady_clock::time_point handedAt,
                             const std::string& who, std::vector<int>* setAside = nullptr);
