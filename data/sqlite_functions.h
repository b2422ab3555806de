#pragma once
// SQL functions and the text collation that T-SQL statements expect and SQLite lacks.
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

// Name of the collation that compares texts with the system's case fold (Greek included).
inline constexpr const char* kNoCaseCollation = "QB_NOCASE";

// Registers the collation, a case-folding LIKE and the T-SQL helper functions on a connection.
// Returns SQLite's result code.
int RegisterTsqlFunctions(sqlite3* db);

// Pieces shared with the dialect's tests.
struct sSQLDATETIME {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  bool hasTime = false;
};
// Reads "yyyy-mm-dd[ hh:mi[:ss[.fff]]]" (also with "T", and "yyyymmdd"); nothing for other texts.
std::optional<sSQLDATETIME> ParseSqlDateTime(std::string_view text);
// "yyyy-mm-dd hh:mi:ss.mmm"
std::string FormatSqlDateTime(const sSQLDATETIME& dt);
// The text a number takes when converted to a character type: integers in full, fractions in the
// shortest form that reads back to the same value.
std::string SqlNumberText(double value);
// SQL Server's LIKE (%, _, [set], an optional escape) on case-folded texts.
bool SqlLikeNoCase(std::string_view pattern, std::string_view text, char32_t escape);
