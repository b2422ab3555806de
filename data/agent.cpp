/*
 * Fills a cMYAGENT from the current row of a query, maps channel and VAT class numbers to labels
 * and back, and splits a time into local date parts. Read looks each column up by name, so queries
 * with different column sets can share it, and hands the device text to SetDevices. The two List
 * functions feed the lookups in both directions, so a label's place in its list is its number.
 * Unknown numbers and labels fall back to the first entry without an error.
 */
#include "data/agent.h"

#include <cstdlib>
#include <ctime>

#include "data/sqlite3_wrapper.h"

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The text as a whole decimal integer; 0 when it is not one.
int ToInt(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol skips leading blanks by itself, so a leading space is tested separately. "12x" stops at
  // the x and gives 0, and so does 3000000000, which a 64-bit long holds but an int does not.
  if (errno != 0 || *end != '\0' || end == text.c_str() || text[0] == ' ' || v < INT32_MIN || v > INT32_MAX)
    return 0;
  return static_cast<int>(v);
}

int IndexOf(const std::vector<std::string>& labels, const std::string& label) {
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == label) return static_cast<int>(i);
  return 0;
}

}  // namespace

void cMYAGENT::Read(const cSQLITE3& db) {
  *this = cMYAGENT();
  auto column = [&](const char* name, std::string& out) {
    const int i = db.getColumnIndex(name);
    if (i < 0) return false;
    out = db.getColumnTextAt(i);
    return true;
  };
  // A column that is present but holds no number stores 0 over the default: IssueBranch stays -1
  // without its column and becomes 0 when the column is empty.
  auto integer = [&](const char* name, int& out) {
    std::string text;
    if (column(name, text)) out = ToInt(Trim(text));
  };
  std::string text;
  if (column("USESALTMERE", text)) UseSaltmere = ToInt(text) != 0;
  integer("AGENTID", AgentId);
  integer("PROFILEID", ProfileId);
  integer("PROFEXPID", ProfExpId);
  integer("ISSUEBRANCH", IssueBranch);
  integer("VATCLASS", VatClass);
  integer("OSTRELDEV", OstrelDev);
  column("CAFM", Cafm);
  column("CNAME", Cname);
  column("USERS", Users);
  column("MYUSERID", MyUserId);
  column("MYSUBKEY", MySubKey);
  column("MYPROVID", MyProvId);
  column("MYPROVSUBK", MyProvSubK);
  column("MYPASSWD", MyPasswd);
  column("CADDRSTREET", CaddrStreet);
  column("CADDRNUMBER", CaddrNumber);
  column("CADDRZIP", CaddrZip);
  column("CADDRCITY", CaddrCity);
  if (column("EAFDSS", text)) SetDevices(text);
}

void cMYAGENT::SetDevices(const std::string& list) {
  Devices.clear();
  std::size_t from = 0;
  for (;;) {
    const auto semi = list.find(';', from);
    const std::string part = list.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
    // "ABC123;abc123;;XYZ9;" leaves two entries, because the set's order ignores case and the
    // first spelling stays.
    if (!part.empty()) Devices.insert(part);
    if (semi == std::string::npos) break;
    // After a trailing ";" this equals the list's size, which substr accepts, giving an empty last
    // part.
    from = semi + 1;
  }
}

void ListOstrelDevNames(std::vector<std::string>& names) {
  // Appends without clearing, so the lookups pass in a new vector; a label inserted in the middle
  // would renumber those after it.
  for (const char* label : {"Επίσημος", "Δοκιμαστικός", "Επίσημος (LP)", "Δοκιμαστικός (LP)", "Πάροχος/ επίσημος", "Πάροχος/ δοκιμαστικός"})
    names.emplace_back(label);
}

void ListVatClassNames(std::vector<std::string>& names) {
  for (const char* label : {"O/K", "O/M", "O/O", "K/K", "M/M"}) names.emplace_back(label);
}

std::string GetOstrelDevName(unsigned index) {
  std::vector<std::string> labels;
  ListOstrelDevNames(labels);
  // A negative number passed in wraps to a huge unsigned value and so also ends at the first
  // label.
  return index < labels.size() ? labels[index] : labels[0];
}

std::string GetVatClassName(unsigned index) {
  std::vector<std::string> labels;
  ListVatClassNames(labels);
  return index < labels.size() ? labels[index] : labels[0];
}

int GetOstrelDevIndex(const std::string& label) {
  std::vector<std::string> labels;
  ListOstrelDevNames(labels);
  return IndexOf(labels, label);
}

int GetVatClassIndex(const std::string& label) {
  std::vector<std::string> labels;
  ListVatClassNames(labels);
  return IndexOf(labels, label);
}

sDATEPARTS DecodeDateSafe(std::chrono::system_clock::time_point when) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r fills the caller's own buffer, so threads don't share a result; on failure ok is
  // false and the parts are 0.
  if (!localtime_r(&secs, &local)) return {};
  return {true, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}
