// Cash-register marker lines ("@@@..."): the document's values from the converted text, and the print
// file rewritten without them. Every check runs before the first write, so a refused job keeps both files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/param_file.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"
#include "printconv/convert.h"
#include "printconv/line_filters.h"
#include "printconv/marker_filter.h"
#include "printconv/print_job.h"

namespace {

// Net and VAT amount of one VAT category. The filter fills five of them from two different lines:
// vat from the "@@@@" line, net from the "@@@" line above it.
struct cFVAL {
  double net = 0.0;
  double vat = 0.0;
};

// Process-wide cashier names and the settings file's time at their last load; one job at a time.
std::map<long, std::string>& CashierNames() {
  // Loading adds or overwrites entries, so a cashier removed from the settings file keeps the name
  // until the process ends.
  static std::map<long, std::string> names;
  return names;
}
// In nanoseconds, as FileTime gives it. The initial 0 makes the first job load the names.
int64_t g_cashierFileTime = 0;

bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The text without its last character (a code point).
std::string DropLastChar(const std::string& text) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx), so a character is never cut in half: "aΑ"
  // is 61 CE 91, the end moves from 3 to 1, and "a" remains.
  std::size_t end = text.size();
  if (end > 0) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  return text.substr(0, end);
}

// From the fourth character up to, not including, the last character.
std::string MarkerBody(const std::string& line) {
  // "@@@12;3;" gives "12;3". A line with nothing between the three signs and its last character
  // gives an empty text.
  const std::string cut = DropLastChar(line);
  return cut.size() > 3 ? cut.substr(3) : std::string();
}

// Fifteen significant digits hide binary rounding, and "%g" drops trailing zeros: 24.80 becomes
// "24.8".
std::string FloatText(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// The comparison also holds for negative zero, which would otherwise print as "-0.00".
std::string Fixed2(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value == 0.0 ? 0.0 : value);
  return buffer;
}

// Returns -1 when the file cannot be examined. Nanoseconds let two saves within one second count
// as different.
int64_t FileTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool LoadCashierNames() {
  cPARAMBASE2 settings(Env().SettingsFile, "Dunmark");
  if (!settings.Root) return false;
  const pugi::xml_node filter = settings.Root.child("EsFilter1");
  for (pugi::xml_node node = filter.first_child(); node; node = node.next_sibling()) {
    const std::string name = node.name();
    // The element name carries the code: "Cachier12" with the text "DESK2:x" stores "DESK2" under
    // 12. Comments and other nameless nodes fail the length test.
    if (name.size() < 7 || !EqualsNoCase(name.substr(0, 7), "Cachier")) continue;
    const long code = std::atol(name.c_str() + 7);
    const std::string text = node.text().get();
    CashierNames()[code] = text.substr(0, text.find(':'));
  }
  return true;
}

int CountHeaderLines(const std::vector<std::string>& lines, int32_t headerSize) {
  if (headerSize <= 0) return 0;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // headerSize counts bytes of the single-byte print file, so the text is converted before it is
  // cut; in UTF-8 a Greek letter would count twice. A line covered only in part still counts: 5
  // bytes of "AB" and "CD" reach the "C", which makes 2.
  std::string bytes = Utf8ToCodePage(text, kCpWindowsGreek);
  if (bytes.size() > static_cast<std::size_t>(headerSize)) bytes.resize(static_cast<std::size_t>(headerSize));
  return static_cast<int>(SplitLinesKeepEmpty(CodePageToUtf8(bytes, kCpWindowsGreek)).size());
}

// Tries two marker layouts. The first has a "@@@" line with net amounts above a "@@@@" line with
// VAT; the second has a "@@@(" payment line right below a "@@@" data line. After that the markers
// are taken out and the files rewritten. On a false return fields may already hold values.
bool TConvert::process_filter_1(const std::string& seriesPrefix, const std::vector<std::string>& cancelWords,
                                std::map<int32_t, std::string>& fields) {
  auto log = [this](const std::string& text) {
    if (job_) job_->Log(text);
  };
  std::vector<std::string> lines;
  std::string error;
  if (!ReadTextLines(target_, lines, error)) {
    log("Could not read " + target_ + ", error: " + error);
    return false;
  }
  const int32_t headerSize = job_ ? job_->Size : 0;
  const int h = CountHeaderLines(lines, headerSize);
  const int64_t fileTime = FileTime(Env().SettingsFile);
  // A settings file that is missing or newer than at the last load triggers a load; an unchanged
  // one is not parsed again for each job.
  if (fileTime < 0 || fileTime > g_cashierFileTime) LoadCashierNames();
  if (fileTime >= 0) g_cashierFileTime = fileTime;

  cFVAL values[5];
  double total = 0.0;
  int s = 0, p = 0;
  bool vatSeen = false;
  const int count = static_cast<int>(lines.size());
  // Goes upward so that the last marker block in the text counts. "@@@@" must be tested first,
  // since such a line also begins with "@@@".
  for (int i = count - 1; i >= 0; --i) {
    const std::string& line = lines[i];
    if (StartsWith(line, "@@@@")) {
      const std::vector<std::string> parts = SplitEvery(line.substr(4), ';', 6);
      for (int c = 0; c < 5; ++c) values[c].vat = StrToFloatDot(parts[c]);
      std::vector<std::string> tokens;
      for (const std::string& w : SplitEvery(parts[5], ' ', 0))
        if (!w.empty()) tokens.push_back(w);
      // The total is the third word of the sixth part: "A B 24.80" gives 24.8, fewer words give 0.
      total = tokens.size() >= 3 ? StrToFloatDot(tokens[2]) : 0.0;
      p = i;
      vatSeen = true;
    } else if (vatSeen && StartsWith(line, "@@@")) {
      const std::vector<std::string> parts = SplitEvery(MarkerBody(line), ';', 9);
      fields[9] = parts[0];
      fields[11] = parts[1];
      const auto cashier = CashierNames().find(std::atol(parts[2].c_str()));
      // A cashier code without a name in the settings goes into the series as it stands.
      fields[10] = seriesPrefix + (cashier != CashierNames().end() ? cashier->second : parts[2]);
      for (int c = 0; c < 5; ++c) values[c].net = StrToFloatDot(parts[c + 4]);
      s = i;
      break;
    }
  }
  // Index 0 stands for "not found", so a marker on the very first line does not count.
  const bool formatA = s > 0 && p > 0;
  std::vector<int> marked;
  if (formatA) {
    // Takes the unbroken run of extra markers right below the VAT line. Several payments are
    // joined with commas, "(a)" and "(b)" becoming "(a),(b)".
    for (int i = p + 1; i < count; ++i) {
      const std::string& line = lines[i];
      if (StartsWith(line, "@@@unique")) {
        // Searching from 3 skips the line's own opening signs: "@@@unique@@@X1" gives "X1".
        const std::size_t further = line.find("@@@", 3);
        if (further != std::string::npos) fields[51] = line.substr(further + 3);
      } else if (StartsWith(line, "@@@(")) {
        std::string& payment = fields[52];
        payment += (payment.empty() ? "" : ",") + line.substr(3);
      } else {
        break;
      }
      marked.push_back(i);
    }
  } else {
    // The first scan may have found a VAT line without its partner, so both indexes start again
    // from 0.
    s = 0;
    p = 0;
    for (int i = count - 1; i >= 0; --i) {
      const std::string& line = lines[i];
      if (StartsWith(line, "@@@unique")) {
        const std::size_t further = line.find("@@@", 3);
        if (further != std::string::npos) fields[51] = line.substr(further + 3);
        marked.push_back(i);
      } else if (StartsWith(line, "@@@(")) {
        fields[52] = line.substr(3);
        marked.push_back(i);
        const std::vector<std::string> parts = SplitEvery(fields[52], ',', 0);
        if (parts.size() > 4) {
          // The fourth part is in hundredths: "(a,b,c,2480,e)" gives 24.80.
          total = std::atoi(std::string(Trim(parts[3])).c_str()) / 100.0;
          fields[16] = Fixed2(total);
        }
        if (i > 0 && StartsWith(lines[i - 1], "@@@")) {
          s = i;
          // Only lets the check below pass; this layout has no second line, and p is not used to
          // remove one.
          p = s + 1;
          const std::vector<std::string> data = SplitEvery(MarkerBody(lines[i - 1]), ';', 2);
          fields[9] = std::string(Trim(data[0]));
          fields[11] = std::string(Trim(data[1]));
          marked.push_back(i - 1);
        }
        break;
      }
    }
  }
  if (!(s > 0 && p > 0 && s < p)) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "process_filter_1 error: found3=%d, found4=%d", s, p);
    log(buffer);
    return false;
  }

  // The converted text keeps its lines and gains the series beside the first printed line.
  std::string convertedText;
  if (formatA) {
    // Looks for the first line with text, starting two lines below the header. It is padded to 145
    // characters, so the series starts in column 146; code points are counted, because Greek
    // letters take two bytes here.
    for (int i = h + 2; i < count; ++i) {
      if (Trim(lines[i]).empty()) continue;
      std::string& line = lines[i];
      std::size_t chars = 0;
      for (unsigned char c : line) chars += (c & 0xC0) != 0x80 ? 1 : 0;
      if (chars < 145) line.append(145 - chars, ' ');
      line += fields[10];
      break;
    }
    // Collected before the markers are erased, so the converted text keeps them.
    for (const std::string& line : lines) convertedText += line + "\r\n";
  }
  std::sort(marked.begin(), marked.end());
  // Erases from the highest index down, which keeps the remaining indexes valid. In the first
  // layout these lines all lie below p, and p in turn lies below s, hence the order of the two
  // erasures that follow.
  for (auto it = marked.rbegin(); it != marked.rend(); ++it) lines.erase(lines.begin() + *it);
  if (formatA) {
    lines.erase(lines.begin() + p);
    lines.erase(lines.begin() + s);
  }
  // Searched after the markers are gone, so a word that occurs only in a marker does not cancel
  // the document. An empty word would match any line.
  for (const std::string& word : cancelWords) {
    if (word.empty()) continue;
    bool found = false;
    for (const std::string& line : lines) found = found || line.find(word) != std::string::npos;
    if (found) {
      fields[25] = "1";
      break;
    }
  }
  if (formatA) {
    for (std::string& line : lines) {
      const std::size_t at = line.find("@@");
      if (at == std::string::npos) continue;
      const std::string after = line.substr(at + 2);
      const std::size_t blank = after.find(' ');
      // "@@123 X" gives "123". Without a blank the rest of the line is taken less its last
      // character, so "@@123#" gives "123" too.
      fields[2] = std::string(Trim(blank != std::string::npos ? after.substr(0, blank + 1) : DropLastChar(after)));
      // Two blanks for two signs keep the columns of the printed line in place.
      for (std::size_t pos; (pos = line.find("@@")) != std::string::npos;) line.replace(pos, 2, "  ");
      break;
    }
    for (int c = 0; c < 5; ++c) fields[12 + c] = FloatText(values[c].net);
    // Only four VAT amounts have a field, so a fifth that is not zero refuses the job below.
    for (int c = 0; c < 4; ++c) fields[17 + c] = FloatText(values[c].vat);
  }
  fields[21] = Fixed2(total);

  if (values[4].vat != 0.0) {
    log("process_filter_1 error: all 5 values include VAT");
    return false;
  }
  std::string printText;
  for (const std::string& line : lines) printText += line + "\r\n";
  std::string printBytes = Utf8ToCodePage(printText, kCpWindowsGreek);
  ConvertPrinterCodePage(printBytes, job_ ? job_->Prd.SrcCodePage : 1);
  // The source file is written without the header bytes. A text shorter than the header would make
  // substr throw, so it is refused here.
  if (printBytes.size() < static_cast<std::size_t>(std::max(headerSize, 0))) {
    log("Could not rewrite " + source_ + ", error: a1 length smaller then issuer data size");
    return false;
  }
  int code = 0;
  // Only the first layout changes the converted text. The print file is replaced after this has
  // succeeded.
  if (formatA && !platform::ReplaceFileAtomically(target_, Utf8ToCodePage(convertedText, kCpWindowsGreek), 0640, &code)) {
    log("Could not rewrite " + target_ + ", error: " + SystemErrorText(code));
    return false;
  }
  if (!platform::ReplaceFileAtomically(source_, printBytes.substr(static_cast<std::size_t>(std::max(headerSize, 0))),
                                       0640, &code)) {
    log("Could not rewrite " + source_ + ", error: " + SystemErrorText(code));
    return false;
  }
  return true;
}
