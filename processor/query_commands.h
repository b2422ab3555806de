#pragma once
// The query commands behind "/ostrel?qry=": TFormX::RunQuery and its handlers (declared with the form),
// and the escaping of the values they put into their JSON answers.
#include <string>
#include <string_view>

// The commands' numbers ("cmd").
enum : int {
  kQryAgents = 100001,
  kQryMonths = 100002,
  kQryMonthRecs = 100003,
  kQryYearStats = 100004,
  kQryRecordTree = 100005,
  kQryFiscalFile = 100006,
  kQryAnswerTree = 100007,
};

// A value as the inside of a JSON string: backslash, quote and every control character escaped, a
// malformed UTF-8 byte as U+FFFD, and "<", ">", "&" as \u003c, \u003e, \u0026, so the answer, which goes
// out as text/html, can never be read as markup.
std::string JsonEscapeUtf8(std::string_view text);

// The month records read per statement, so a month of any size is read in bounded memory.
inline constexpr int kMonthRecsPage = 2000;
// The largest device A file a query answers.
inline constexpr long long kFiscalFileLimit = 16LL << 20;
