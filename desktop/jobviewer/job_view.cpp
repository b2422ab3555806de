/*
 * Turns the files of a print job into rows of title and value for display. OrganisationFromEline
 * and OrganisationFromEse bring the two job layouts into the same 28 rows, and Translate spreads
 * their packed fields over separate rows and builds the check address. Its signatureRow must suit
 * the source: 28 for an "_e.txt" line, 23 for an older ".ese" text. PriProperties and LogBookRows
 * stand apart and read their files themselves. The only state kept between calls is the list of
 * field labels, built on first use.
 */
#include "desktop/jobviewer/job_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/codepage.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/file_io.h"
#include "records/fiscal_vocab.h"

namespace {


// Empty parts are kept, so positions stay field numbers: "a;;b" gives three parts. atLeast only
// pads with empty strings and never cuts a longer list.
std::vector<std::string> SplitAt(const std::string& text, char separator, std::size_t atLeast = 0) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (std::size_t end; (end = text.find(separator, pos)) != std::string::npos; pos = end + 1)
    parts.push_back(text.substr(pos, end - pos));
  parts.push_back(text.substr(pos));
  if (parts.size() < atLeast) parts.resize(atLeast);
  return parts;
}

// A leading integer; 0 when the text does not start with one.
int ToInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

std::string DocTypeText(int code) { return std::to_string(code) + "# " + GetDocTypeName(code).value_or(""); }

const std::vector<std::string>& FieldLabels() {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> l;
    ListSignatureFields(l);
    return l;
  }();
  return labels;
}

std::string Label(std::size_t n) { return n <= FieldLabels().size() ? FieldLabels()[n - 1] : std::string(); }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    // CR LF counts as one line end, so it yields no empty line between; a lone CR or LF also ends
    // a line.
    pos = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

}  // namespace

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

sJOBFILES JobFilesOf(const std::string& priPath) {
  sJOBFILES f;
  // This ending must be tested first, because a name ending in "_i.pri" also ends in ".pri" and
  // would pass for the older layout.
  if (EndsWithNoCase(priPath, "_i.pri")) {
    f.known = true;
    f.stem = priPath.substr(0, priPath.size() - 6);
    f.a = f.stem + "_a.txt";
    f.b = f.stem + "_b.txt";
    f.e = f.stem + "_e.txt";
    f.xml = f.stem + "_m.xml";
  } else if (EndsWithNoCase(priPath, ".pri")) {
    f.known = f.older = true;
    f.stem = priPath.substr(0, priPath.size() - 4);
    f.a = f.stem + ".928";
    f.e = f.stem + ".ese";
  }
  return f;
}

ValueRows OrganisationTitles() {
  ValueRows rows;
  for (std::size_t n = 1; n <= 22; ++n) rows.emplace_back(Label(n), "");
  for (const char* title : {"Πλήθος πληρωμών με κάρτα", "Σύνολο πληρωμών με κάρτα", "Ταυτοποίηση πληρωμής με κάρτα",
                            "Ostrel", "Random"})
    rows.emplace_back(title, "");
  rows.emplace_back(Label(23), "");
  return rows;
}

ValueRows OrganisationFromEline(const std::string& eline) {
  ValueRows rows = OrganisationTitles();
  const std::vector<std::string> fields = SplitAt(eline, ';', 23);
  for (std::size_t i = 0; i < 22; ++i) rows[i].second = fields[i];
  // Below 28 fields, field 23 is the signature and moves to row 28, leaving rows 23 to 27 empty.
  // SplitAt has padded the list to 23, so index 22 exists even for "a;b".
  if (fields.size() >= 28) {
    for (std::size_t i = 22; i < 28; ++i) rows[i].second = fields[i];
  } else {
    rows[27].second = fields[22];
  }
  return rows;
}

ValueRows OrganisationFromEse(const std::string& text) {
  std::map<int, std::string> keys;
  for (const std::string& line : SplitLines(text)) {
    const std::size_t eq = line.find('=');
    // emplace keeps the first value when a key number comes twice. Lines without = are passed
    // over.
    if (eq != std::string::npos) keys.emplace(ToInt(line.substr(0, eq)), line.substr(eq + 1));
  }
  const auto key = [&keys](int n) {
    const auto it = keys.find(n);
    return it == keys.end() ? std::string() : it->second;
  };
  ValueRows rows = OrganisationTitles();
  for (int n = 1; n <= 23; ++n) rows[n - 1].second = key(n);
  // Rebuilds the packed form of field 4 that Translate cuts apart again: text, key 28 = 20261201
  // and key 36 = ΚΑΤ2 become "text#20261201]ΚΑΤ2". Empty keys add no marker.
  for (const auto& [marker, n] : std::vector<std::pair<char, int>>{{'#', 28}, {'?', 29}, {'!', 30}, {']', 36}, {'[', 40}})
    if (!key(n).empty()) rows[3].second += marker + key(n);
  if (!key(27).empty()) rows[8].second = key(9) + "$" + key(27);
  if (!key(31).empty() || !key(32).empty() || !key(33).empty()) {
    std::string row = key(10);
    for (int n : {31, 32, 33}) {
      std::string v = key(n);
      // Translate splits field 10 at #, so a # inside a value would shift the parts after it;
      // "1;2" becomes "1+2".
      std::replace_if(v.begin(), v.end(), [](char c) { return c == ';' || c == '#'; }, '+');
      row += "#" + v;
    }
    rows[9].second = row;
  }
  return rows;
}

sTRANSLATION Translate(const ValueRows& org, int signatureRow, const std::string& checkAddress) {
  sTRANSLATION t;
  // The fixed rows number 33: labels 1 to 26 in place, labels 29 to 34 as rows 27 to 32, and label
  // 38 as row 33. The product rows follow from row 34, so the indexes below depend on this order.
  for (std::size_t n = 1; n <= 26; ++n) t.rows.emplace_back(Label(n), "");
  for (std::size_t n = 29; n <= 34; ++n) t.rows.emplace_back(Label(n), "");
  t.rows.emplace_back(Label(38), "");
  const auto field = [&org](std::size_t n) { return n <= org.size() ? org[n - 1].second : std::string(); };
  auto& rows = t.rows;
  for (std::size_t n = 1; n <= 22; ++n) rows[n - 1].second = field(n);
  // The signature stands in row 28 of an "_e.txt" job and in row 23 of an older one.
  rows[22].second = field(static_cast<std::size_t>(signatureRow));

  std::map<char, std::string> parts;
  SplitByMarkers(field(4), "#?!<>:][", parts);
  // Key 0 holds the text before the first marker.
  rows[3].second = parts[0];
  rows[25].second = parts['#'];
  rows[31].second = parts[']'];
  rows[32].second = parts['['];
  if (!parts['?'].empty()) {
    const std::vector<std::string> codes = SplitAt(parts['?'], ';');
    const std::size_t n = codes.size();
    // Each list is padded to the number of product codes, so a missing quantity or rate shows as
    // empty and index k stays in range. Entries beyond the last code are ignored.
    const auto list = [&](char marker) { return SplitAt(parts[marker], ';', n); };
    const std::vector<std::string> quantity = list('!'), value = list('<'), vat = list('>'), trade = list(':');
    for (std::size_t k = 0; k < n; ++k) {
      const std::string no = std::to_string(k + 1);
      std::string tradeText = trade[k];
      if (tradeText == "1") tradeText += "# Εμπορία";
      else if (tradeText == "2") tradeText += "# Ιδιοπαραγωγή";
      rows.emplace_back("Τύπος ενεργειακού προϊόντος " + no, codes[k] + "# " + GetFuelName(codes[k]).value_or(""));
      rows.emplace_back("Ποσότητα ενεργ. προϊόντος " + no + " (λίτρα/κιλά)", quantity[k]);
      rows.emplace_back("Αξία ενεργ. προϊόντος " + no + ", με ΦΠΑ", value[k]);
      rows.emplace_back("Ποσοστό ΦΠΑ, ενεργ. προϊόντος " + no, vat[k]);
      rows.emplace_back("Ένδειξη εμπορίας/παραγωγής, ενεργ. προϊόντος " + no, tradeText);
    }
  }
  const std::string date = field(5);
  if (date.size() == 12)
    rows[4].second = date.substr(6, 2) + "/" + date.substr(4, 2) + "/" + date.substr(0, 4) + " " + date.substr(8, 2) +
                     ":" + date.substr(10, 2);

  SplitByMarkers(field(9), "#$", parts);
  rows[8].second = DocTypeText(ToInt(parts[0]));
  rows[23].second = parts['#'];
  rows[24].second = parts['$'];

  const std::vector<std::string> hashParts = SplitAt(field(10), '#');
  if (hashParts.size() < 2) {
    std::string text = field(10);
    // One separator is enough for splitting: "Α[17]ABC[173" gives Α, 17, ABC and 173 for rows 10,
    // 30, 31 and 27. With fewer than three parts row 10 keeps the field as it came.
    std::replace(text.begin(), text.end(), ']', '[');
    const std::vector<std::string> p = SplitAt(text, '[');
    if (p.size() > 2) {
      rows[9].second = p[0];
      rows[29].second = p[1];
      rows[30].second = p[2];
      if (p.size() > 3) rows[26].second = DocTypeText(ToInt(p[3]));
    }
  } else {
    std::vector<std::string> p = hashParts;
    // Two or three parts are allowed here; padding to four makes p[2] and p[3] readable.
    p.resize(std::max<std::size_t>(p.size(), 4));
    rows[9].second = p[0];
    rows[26].second = DocTypeText(ToInt(p[1]));
    rows[27].second = p[2];
    rows[28].second = p[3];
  }

  const std::string signature = field(static_cast<std::size_t>(signatureRow)).substr(0, 30);
  // Drops the century and anything past the minutes: 202612121015 gives 2612121015. A shorter date
  // loses just its first two characters, and one of two or fewer gives nothing.
  const std::string stamp = date.size() >= 12 ? date.substr(2, 10) : (date.size() > 2 ? date.substr(2) : "");
  char counter[16];
  std::snprintf(counter, sizeof counter, "%08d", ToInt(field(7)));
  t.qrUrl = checkAddress + "?SIG=" + field(3) + counter + signature + stamp + field(21);
  return t;
}

ValueRows PriProperties(const std::string& priPath) {
  ValueRows rows;
  std::string content;
  if (!platform::ReadPlainFile(priPath, content)) return rows;
  std::vector<std::string> lines = SplitLines(CodePageToUtf8(content, kCpWindowsGreek));
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Sorting whole lines also decides which duplicate survives below: of "A=2" and "a=1" the second
  // sorts first and is kept. Lines that differ only in case stay in file order.
  std::stable_sort(lines.begin(), lines.end(), [&](const std::string& x, const std::string& y) { return lower(x) < lower(y); });
  std::map<std::string, bool> seen;
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    if (key.empty() || !seen.emplace(lower(key), true).second) continue;
    rows.emplace_back(key, eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }
  return rows;
}

std::vector<std::array<std::string, 5>> LogBookRows(const std::string& dataDir, const std::string& submitted,
                                                    uint32_t requestId) {
  std::vector<std::array<std::string, 5>> rows;
  std::vector<std::string> parts;
  {
    std::string token;
    // The added space closes the last token. "2026-12-12 10:15:00" gives 2026, 12, 12 and
    // 10:15:00, of which the first three name the file; fewer than three parts yield no rows.
    for (char c : submitted + " ") {
      if (c == '-' || c == ' ') {
        if (!token.empty()) parts.push_back(token);
        token.clear();
      } else {
        token += c;
      }
    }
  }
  if (parts.size() <= 2) return rows;
  const std::string path = dataDir + "/xlog" + parts[0] + parts[1] + parts[2] + ".txt";
  // A missing file and an unreadable one are told apart, each by a single row with its notice in
  // the text column.
  if (!std::filesystem::exists(path)) {
    rows.push_back({"", "", "", "", path + " δεν υπάρχει!"});
    return rows;
  }
  std::string content;
  if (!platform::ReadPlainFile(path, content)) {
    rows.push_back({"", "", "", "", "Δεν ανοίγει το " + path});
    return rows;
  }
  for (const std::string& line : SplitLines(content)) {
    std::array<std::string, 5> row;
    std::size_t pos = 0;
    // Runs of spaces count as one separator. The min() turns "no space found" into the line's end,
    // so a short line fills what it has and leaves the other columns empty.
    for (int column = 0; column < 4; ++column) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      const std::size_t end = std::min(line.find(' ', pos), line.size());
      row[column] = line.substr(pos, end - pos);
      pos = end;
    }
    // A line that does not start with a number counts as request 0. The text after the fourth
    // column is taken whole, with its inner spaces.
    if (static_cast<uint32_t>(ToInt(row[0])) != requestId) continue;
    if (pos < line.size()) row[4] = line.substr(pos + 1);
    rows.push_back(row);
  }
  return rows;
}
