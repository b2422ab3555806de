// Detection of a converted document's e-send fields by the host's profiles, and the profile script.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "printconv/convert.h"
#include "printconv/esend_complete.h"
#include "printconv/esend_fields.h"
#include "printconv/out_file.h"
#include "printconv/print_job.h"
#include "printconv/split_pages.h"

namespace {

// A value found for one target field during a profile's trial.
struct cETEXT {
  uint8_t isRegex = 0;
  std::string pattern;
  std::string value;  // UTF-8
};

std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool ContainsBytes(const std::string& text, const std::string& utf8Word) {
  return text.find(Utf8ToCodePage(utf8Word, kCpWindowsGreek)) != std::string::npos;
}

// The value a field object reads on one page (Windows-1253 bytes), empty when its place is off the page.
std::string_view ReadField(const cFIELDOBJ& field, const cPAGEVIEW& page) {
  const long long lines = static_cast<long long>(page.size());
  const long long index = field.FromTop ? static_cast<long long>(field.Line) - 1 : lines - field.Line;
  if (index < 0 || index >= lines || field.Column < 1) return {};
  const std::string_view line(page[static_cast<std::size_t>(index)]);
  const std::size_t column = static_cast<std::size_t>(field.Column) - 1;
  if (column >= line.size()) return {};
  return TrimControls(line.substr(column, field.Length));
}

// Runs the pattern once on the value; a pattern that does not compile is logged and fails, with its
// reason in broken.
bool RegexMatches(const cEPAR* job, const std::string& pattern, const std::string& value, std::string& broken) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_compile_context* context = nullptr;
  if (Env().Conv.PcreTables != nullptr) {
    context = pcre2_compile_context_create(nullptr);
    if (context != nullptr) pcre2_set_character_tables(context, Env().Conv.PcreTables);
  }
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_CASELESS | PCRE2_UTF, &errorCode, &errorOffset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorCode, message, sizeof message);
    broken = "TConvert::DetectESend: PCRE compilation failed at expression offset " + std::to_string(errorOffset) +
             ": " + reinterpret_cast<const char*>(message) + " (" + pattern + ")";
    if (job) job->Log(broken);
    return false;
  }
  pcre2_match_data* match = pcre2_match_data_create(15, nullptr);  // an output vector of 30 integers
  const int result = match == nullptr ? -1
                                      : pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(value.data()), value.size(), 0,
                                                    0, match, nullptr);
  pcre2_match_data_free(match);
  pcre2_code_free(code);
  return result >= 0;
}

bool ValueMatches(const cEPAR* job, const cETEXT& found, std::string& broken) {
  if (found.pattern.empty()) return true;
  if (found.isRegex) return RegexMatches(job, found.pattern, found.value, broken);
  return FoldCase(found.value).find(FoldCase(found.pattern)) != std::string::npos;
}

bool IsNetOrVat(uint32_t target) { return target >= kEsNetA && target < kEsTotal; }

// Whether the field's line is one of the page's lines.
bool LineOnPage(const cFIELDOBJ& field, const cPAGEVIEW& page) {
  const long long lines = static_cast<long long>(page.size());
  const long long index = field.FromTop ? static_cast<long long>(field.Line) - 1 : lines - field.Line;
  return index >= 0 && index < lines;
}

// The trial of one profile over the pages, one page at a time: the values it found, while every checked
// field is found.
struct cTRIAL {
  bool alive = true;
  std::map<uint32_t, cETEXT> found;
  // Nets and VATs (bit target - 12) whose line was on a page they were read on.
  uint32_t netsAndVatsOnPage = 0;

  void Page(const cXMLDATA& profile, const cPAGEVIEW& page, bool first, bool last) {
    if (!alive) return;
    for (const cFIELDOBJ& field : profile.Fields) {
      if ((field.Page == 0 && !first) || (field.Page == 1 && !last)) continue;
      if (IsNetOrVat(field.Target) && LineOnPage(field, page)) netsAndVatsOnPage |= 1u << (field.Target - kEsNetA);
      const std::string_view bytes = ReadField(field, page);
      if (!bytes.empty()) {
        found[field.Target] = {field.IsRegex, field.Pattern, CodePageToUtf8(bytes, kCpWindowsGreek)};
      } else if (!field.Pattern.empty()) {
        alive = false;
        found.clear();
        return;
      }
    }
  }

  // True when every checked field was found and its value matched. broken gets the reason when one of the
  // expressions does not compile.
  bool Matched(const cEPAR* job, std::string& broken) const {
    if (!alive) return false;
    for (const auto& [target, value] : found)
      if (!ValueMatches(job, value, broken)) return false;
    return true;
  }

  // Whether an amount field (nets, VATs, total) found an amount.
  bool ReadsAmount() const;
};

// Leading decimal digits as C's atoi reads them (held to the 32-bit range); 0 without any.
int32_t LeadingNumber(std::string_view text) {
  const std::string copy(text);
  const long long value = std::strtoll(copy.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Whether a text (Windows-1253) shows an amount other than 0: digits whose last "." or "," has two digits
// after it and the other sign, if any, before it (24,80; 1.234,56), not a date (15.12.26) or a time.
bool ShowsAmount(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < text.size();) {
    if (!digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (digit(text[end]) || text[end] == '.' || text[end] == ',')) ++end;
    std::string_view run = text.substr(i, end - i);
    i = end;
    while (!run.empty() && !digit(run.back())) run.remove_suffix(1);
    const std::size_t sign = run.find_last_of(".,");
    if (sign == std::string_view::npos || run.size() - sign != 3) continue;
    const std::string_view whole = run.substr(0, sign);
    if (whole.find(run[sign]) != std::string_view::npos || (i < text.size() && digit(text[i]))) continue;
    if (run.find_first_of("123456789") != std::string_view::npos) return true;
  }
  return false;
}

bool cTRIAL::ReadsAmount() const {
  for (const auto& [target, value] : found)
    if (target >= kEsNetA && target <= kEsTotal && ShowsAmount(Utf8ToCodePage(value.value, kCpWindowsGreek))) return true;
  return false;
}

// Receipts a cutter parted, each read by the profiles as a document of its own: the first receipt on which
// a profile reads an amount, and how many such receipts there are.
struct cRECEIPTS {
  std::size_t seen = 0;
  std::vector<std::size_t> withAmounts;  // 1-based receipt numbers, the first two
  std::size_t count = 0;                  // receipts with amounts
  std::size_t profile = 0;                // of the first one
  cTRIAL trial;

  void Receipt(const std::vector<cXMLDATA>& profiles, const cPAGEVIEW& page) {
    ++seen;
    // Without the blank lines at its end, as the first and the last page are read.
    cPAGEVIEW lines = page;
    lines.TrimEnd();
    for (std::size_t d = 0; d < profiles.size(); ++d) {
      cTRIAL one;
      one.Page(profiles[d], lines, true, true);
      std::string broken;
      if (!one.Matched(nullptr, broken)) continue;
      if (!one.ReadsAmount()) return;
      if (count++ == 0) {
        profile = d;
        trial = std::move(one);
      }
      if (withAmounts.size() < 2) withAmounts.push_back(seen);
      return;
    }
  }
};

}  // namespace

bool TConvert::DetectESend(std::string* failure) {
  if (job_ == nullptr) return true;
  cCONVTABLES& tables = Env().Conv;
  const auto profileIt = tables.ESendProfiles.find(job_->Prd.EsProfile);
  if (profileIt == tables.ESendProfiles.end()) return true;
  const cESPARAM& profile = profileIt->second;
  if (profile.ESendLocation != 0 && profile.ESendLocation != 4) return true;
  const auto fail = [&](const std::string& why) {
    job_->Log(why);
    if (failure) *failure = why;
    return false;
  };

  std::string text;
  int error = 0;
  // The text lies in the job's folder, which others may write: read as every file there is.
  if (!platform::ReadPlainFile(target_, text, &error)) return fail(target_ + ": " + platform::ReadErrorText(error));
  cESENDMAP fields;
  std::string scriptFailure;
  if (!profile.ESendCopyWord.empty() && ContainsBytes(text, profile.ESendCopyWord)) fields[24] = "1";
  for (const std::string& word : profile.ESendCancelWord) {
    if (word.empty() || !ContainsBytes(text, word)) continue;
    fields[25] = "1";
    break;
  }

  if (profile.ESendLocation == 4) {
    cKEYMAP settings;
    // A text is one page unless it ends its pages itself (a form feed, the profile's page-break byte): a
    // receipt or a PCL page of more lines than a sheet of paper holds is not cut in two, and fields counted
    // from the bottom are of the last page the job printed.
    settings.LinesPerPage = 0;
    if (!tables.Detect.empty()) settings.PageBreak = tables.Detect.front().PageBreak;
    const auto header = tables.HeaderLines.find(job_->Prd.HeaderNo);
    settings.SkipBytes = header == tables.HeaderLines.end() ? 0 : HeaderBytes(header->second);
    // Every profile is tried on each page as the pages come: a job of many pages is not held as pages.
    std::vector<cTRIAL> trials(tables.Detect.size());
    cRECEIPTS receipts;
    // No field reads further from a page's top or bottom than its line: a page of a text without page ends
    // (a receipt of many thousand lines) is not held whole.
    settings.LinesRead = 1;
    for (const cXMLDATA& detect : tables.Detect)
      for (const cFIELDOBJ& field : detect.Fields)
        settings.LinesRead = std::max(settings.LinesRead, std::max<int32_t>(1, field.Line));
    const std::size_t pages = ForEachPage(settings, text, [&](const cPAGEVIEW& page, bool first, bool last) {
      for (std::size_t d = 0; d < trials.size(); ++d) trials[d].Page(tables.Detect[d], page, first, last);
      if (job_->ReceiptsCut) receipts.Receipt(tables.Detect, page);
    });
    if (pages == 0) return fail("TConvert::DetectESend: no page of text in " + target_);
    // Receipts a cutter parted are documents each: one is read alone, and a job of two or more whose
    // amounts the profile reads gives none, as its result file holds one document.
    if (receipts.count > 1)
      return fail("TConvert::DetectESend: the job holds " + std::to_string(receipts.seen) +
                  " receipts a cutter parted, and the profile reads amounts on " + std::to_string(receipts.count) +
                  " of them (receipts " + std::to_string(receipts.withAmounts[0]) + " and " +
                  std::to_string(receipts.withAmounts[1]) + "): one result holds one document, none is written");
    if (receipts.count == 1) {
      trials.assign(tables.Detect.size(), cTRIAL{false, {}, 0});
      trials[receipts.profile] = std::move(receipts.trial);
    }

    for (std::size_t d = 0; d < trials.size(); ++d) {
      const cXMLDATA& detect = tables.Detect[d];
      const std::map<uint32_t, cETEXT>& found = trials[d].found;
      std::string broken;
      const bool matched = trials[d].Matched(job_, broken);
      // A profile that cannot be tried might have been the document's: a later one would read the wrong fields.
      if (!broken.empty()) return fail(broken);
      if (!matched) continue;
      for (const auto& [target, value] : found)
        if (target < static_cast<uint32_t>(kESendCheckOnlyFrom)) fields[static_cast<int32_t>(target)] = value.value;
      const auto docType = fields.find(kEsDocType);
      if (detect.DefaultDocType != 0 && (docType == fields.end() || LeadingNumber(docType->second) == 0))
        fields[kEsDocType] = std::to_string(detect.DefaultDocType);
      if (!detect.Script.empty()) {
        if (!platform::FileExists(detect.Script)) {
          scriptFailure = "TConvert::WsfProcess: no script " + detect.Script;
          job_->Log(scriptFailure);
        } else {
          WsfProcess(target_, detect.Script, fields, &scriptFailure);
        }
      }
      // A total the profile reads but finds nothing at would go as 0.00 beside the amounts the page shows; so
      // would a net or VAT whose line the page does not have.
      const bool showsAmounts = ShowsAmount(std::string_view(text).substr(
          std::min(text.size(), static_cast<std::size_t>(std::max(0, settings.SkipBytes)))));
      const bool readsTotal = std::any_of(detect.Fields.begin(), detect.Fields.end(),
                                          [](const cFIELDOBJ& f) { return f.Target == static_cast<uint32_t>(kEsTotal); });
      if (readsTotal && Trim(fields[kEsTotal]).empty() && showsAmounts)
        return fail("TConvert::DetectESend: the total (field 21) is not where the profile reads it, and the page "
                    "shows amounts: no result file");
      for (const cFIELDOBJ& f : detect.Fields) {
        if (!IsNetOrVat(f.Target) || !Trim(fields[static_cast<int32_t>(f.Target)]).empty() || !showsAmounts ||
            (trials[d].netsAndVatsOnPage & (1u << (f.Target - kEsNetA))) != 0)
          continue;
        return fail("TConvert::DetectESend: " + std::string(ESendFieldName(static_cast<int32_t>(f.Target))) +
                    " (field " + std::to_string(f.Target) + ") is read at line " + std::to_string(f.Line) +
                    (f.FromTop ? " from the top" : " from the bottom") +
                    ", which the page does not have, and the page shows amounts: no result file");
      }
      break;
    }
  }
  FinalizeESendFields(*this, profile, fields);
  // The result file keeps the profile's fields, but it lacks what the script would have set: a failure.
  if (!scriptFailure.empty()) {
    if (failure) *failure = scriptFailure;
    return false;
  }
  return true;
}

bool TConvert::WsfProcess(const std::string& textPath, const std::string& scriptPath, cESENDMAP& fields,
                          std::string* why) {
  if (job_ == nullptr) return true;
  const auto fail = [&](const std::string& reason) {
    job_->Log(reason);
    if (why) *why = reason;
    return false;
  };
  const std::string resultPath = ReplaceExtension(textPath, ".928es");
  platform::DeleteFile(resultPath);
  const cCONVTABLES& tables = Env().Conv;
  platform::SpawnRequest request;
  request.argv = {tables.ScriptInterpreter, scriptPath, textPath};
  request.capture = false;
  platform::ChildProcess script;
  int error = 0;
  if (!script.Start(request, &error))
    return fail("TConvert::WsfProcess: CreateProcess error " + std::to_string(static_cast<unsigned>(error)) + " (" +
                tables.ScriptInterpreter + " " + scriptPath + ": " + std::strerror(error) + ")");
  // A script that hangs would hold the job for ever: it is stopped at the limit and its result, which
  // may be half written, is not read.
  const auto limit = std::chrono::seconds(tables.ScriptTimeLimitSeconds > 0 ? tables.ScriptTimeLimitSeconds : 60);
  const auto start = std::chrono::steady_clock::now();
  while (!script.CheckEnded()) {
    if (std::chrono::steady_clock::now() - start > limit) {
      script.Kill();
      platform::DeleteFile(resultPath);
      return fail("TConvert::WsfProcess: " + scriptPath + " still running after " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s, stopped");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A script that failed may have written half its result: none of it is taken.
  if (script.ExitCode() != 0) {
    platform::DeleteFile(resultPath);
    return fail("TConvert::WsfProcess: " + scriptPath + " failed, exit code " + std::to_string(script.ExitCode()));
  }
  std::string content;
  if (!platform::ReadPlainFile(resultPath, content, &error))
    return fail("TConvert::WsfProcess: " + resultPath + ": " + platform::ReadErrorText(error) + " (no result from " +
                scriptPath + ")");
  for (const std::string& line : SplitLinesKeepEmpty(CodePageToUtf8(content, kCpWindowsGreek))) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.find('=', eq + 1) != std::string::npos) continue;
    fields[LeadingNumber(std::string_view(line).substr(0, eq))] = line.substr(eq + 1);
  }
  platform::DeleteFile(resultPath);
  return true;
}
