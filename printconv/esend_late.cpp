/*
 * Gathers a print job's e-send fields late in the conversion and has the result file written from
 * them. The profile's location number decides where the values come from: an e-line beside
 * separators in the text, a fixed line layout, a filter or a provider. Text sources are loaded
 * first, then parsed into one shared field map, which the final step completes and writes. Changes
 * to the print file are held back and committed only after that step. Expected stops return false
 * with a reason, while other errors leave as exceptions.
 */
#include "printconv/esend_late.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"
#include "printconv/alarm.h"
#include "printconv/convert.h"
#include "printconv/esend_complete.h"
#include "printconv/esend_result.h"
#include "printconv/line_filters.h"
#include "printconv/print_job.h"

namespace {

constexpr int32_t kUnexpectedLocation = 100061;
constexpr int32_t kUnknownOrganisation = 100062;
constexpr int kFixedLines = 16;
// Entry i is the field number that line i of the fixed layout fills: the first line goes to field
// 2, the third to field 9.
constexpr int32_t kFixedFields[kFixedLines] = {2, 4, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

// Stops the preparation after its message was logged.
struct Stop {};

// Only the first character of a longer setting counts, except for the two-character texts
// backslash-t and backslash-n, which stand for tab and newline.
char FieldSeparator(const std::string& text) {
  if (text.empty()) return ';';
  if (text == "\\t") return '\t';
  if (text == "\\n") return '\n';
  return text[0];
}

// State of a single run. The profile is a copy because Run adjusts it, and the members' order
// matters: codePage_ is initialized from job_, which must therefore be declared before it.
class LateRun {
 public:
  LateRun(TConvert& conv, const cESPARAM& profile)
      : conv_(conv), job_(conv.Job()), profile_(profile), codePage_(job_ ? job_->Prd.SrcCodePage : 1) {}

  // False when the run stopped before its result file; Failure() then says why.
  bool Run();
  const std::string& Failure() const { return failure_; }

 private:
  void Log(const std::string& text) const {
    if (job_) job_->Log(text);
  }
  // Logs why the run stops short and keeps that as its failure.
  void Failed(const std::string& text) {
    Log(text);
    // The first reason is kept; later ones are only logged.
    if (failure_.empty()) failure_ = text;
  }
  // The run goes on without an e-line; should the final step then fail, this is the cause it names.
  void NoELine(const std::string& text) {
    Log(text);
    noELine_ = text;
  }
  // Leaves any depth of helper calls at once; Run catches Stop and turns it into false.
  [[noreturn]] void LogStop(const std::string& text) {
    Failed(text);
    throw Stop{};
  }
  // An internal text as the buffer holds it: the print file's code page when it is loaded, else 1253.
  std::string AsBuffer(const std::string& utf8) const {
    // Searches compare raw bytes, so a word has to be converted exactly as the loaded buffer is.
    // Before the print file is loaded, Windows-1253 is enough.
    std::string bytes = Utf8ToCodePage(utf8, kCpWindowsGreek);
    if (sourceLoaded_) ConvertPrinterCodePage(bytes, codePage_);
    return bytes;
  }
  // The position after the CR and LF characters that follow pos.
  std::size_t SkipLineEnds(std::size_t pos) const {
    // Code page 7 has two-byte characters, low byte first, so a line end is CR or LF followed by a
    // zero byte and the position must advance by two to stay aligned.
    if (codePage_ == 7) {
      while (pos + 1 < buffer_.size() && (buffer_[pos] == '\r' || buffer_[pos] == '\n') && buffer_[pos + 1] == 0)
        pos += 2;
    } else {
      while (pos < buffer_.size() && (buffer_[pos] == '\r' || buffer_[pos] == '\n')) ++pos;
    }
    return pos;
  }
  // Replaces the buffer as a whole. It returns true or does not return, since a read error throws
  // Stop.
  bool Load(const std::string& path) {
    int error = 0;
    if (!platform::ReadPlainFile(path, buffer_, &error))
      LogStop("Could not read " + path + ", error " + std::to_string(error) + "l (" + platform::ReadErrorText(error) + ")");
    return true;
  }
  // The print file as it is to be once the result file is written: until then the e-line stays in it, so a
  // stage that fails (or a run killed) leaves the job as it came and a new run can read its e-line.
  void RewriteSource(std::string bytes) { rewrite_ = std::move(bytes); }
  // Rewrites the print file as RewriteSource asked; false, with the reason kept, when it cannot be.
  bool CommitRewrite() {
    // No rewrite was asked for, which counts as success.
    if (!rewrite_) return true;
    int error = 0;
    // The replacement is atomic, so a failure does not leave a half-written print file.
    if (platform::ReplaceFileAtomically(conv_.Source(), *rewrite_, 0640, &error)) return true;
    Failed("Could not rewrite " + conv_.Source() + ", error " + std::to_string(error) + "l");
    return false;
  }
  void Parse(const std::string& eline) {
    if (ParseELine(conv_, sourceLoaded_, eline, fields_, profile_)) return;
    // ParseELine has logged it.
    if (failure_.empty()) failure_ = "EsOrganosis value error: " + std::to_string(profile_.ESendOrganosis);
    throw Stop{};
  }
  void LoadAndSearch();
  bool ByLocation();
  void FixedLines();

  TConvert& conv_;
  cEPAR* job_;
  cESPARAM profile_;
  int codePage_;
  bool sourceLoaded_ = false;
  std::string buffer_;
  cESENDMAP fields_;
  std::string failure_;
  std::string noELine_;  // why no e-line was read, when the run went on without one
  std::optional<std::string> rewrite_;  // the print file without its e-line (or XML), once the result is in
};

void LateRun::LoadAndSearch() {
  Load(conv_.Target());
  // The last XML declaration is taken as the start of the document, which is assumed to run to the
  // end of the text.
  const std::size_t xml = buffer_.rfind("<?xml");
  if (xml != std::string::npos) conv_.SaveSourceXml(CodePageToUtf8(std::string_view(buffer_).substr(xml), kCpWindowsGreek));
  // Removal has to cut the print file's own bytes, so from here the buffer holds the source
  // instead of the target, and sourceLoaded_ makes later conversions follow its code page.
  if (profile_.ESendRemove || xml != std::string::npos) {
    Load(conv_.Source());
    sourceLoaded_ = true;
    // rfind with position 0 tests only the beginning. The byte order mark would otherwise become
    // part of a first field; a rewrite built from this buffer omits it too.
    if (codePage_ == 8 && buffer_.rfind("\xEF\xBB\xBF", 0) == 0) buffer_.erase(0, 3);
    if (codePage_ == 7 && buffer_.rfind("\xFF\xFE", 0) == 0) buffer_.erase(0, 2);
  }
  if (xml != std::string::npos) {
    const std::size_t cut = buffer_.rfind(AsBuffer("<?xml"));
    if (cut != std::string::npos) {
      // Shortening the buffer itself keeps the XML out of the searches that follow, and out of a
      // later rewrite that also removes the e-line.
      buffer_.resize(cut);
      RewriteSource(buffer_);
    }
  }
  if (profile_.ESendLocation == 5) return;
  // Set before the e-line is parsed. Since parsing does not overwrite existing fields, this copy
  // mark wins over a field 24 in the e-line; the cancel mark in field 25 works likewise.
  if (!profile_.ESendCopyWord.empty() && buffer_.find(AsBuffer(profile_.ESendCopyWord)) != std::string::npos)
    fields_[24] = "1";
  for (const std::string& word : profile_.ESendCancelWord) {
    // An empty word would be found at position 0 of any text and mark every document as cancelled.
    if (word.empty()) continue;
    if (buffer_.find(AsBuffer(word)) != std::string::npos) {
      fields_[25] = "1";
      break;
    }
  }
}

void LateRun::FixedLines() {
  // Works on a copy, converted from the printer's code page to Windows-1253 and then to UTF-8, so
  // that lines can be compared with internal texts.
  std::string text = buffer_;
  ConvertFromPrinterCodePage(text, codePage_);
  std::vector<std::string> lines = SplitLinesKeepEmpty(CodePageToUtf8(text, kCpWindowsGreek));
  // At least 17 lines are needed: the 16 fixed ones and one more.
  if (lines.size() < kFixedLines + 1) LogStop("Esdata not enough, line count: " + std::to_string(lines.size()));
  bool marker = false;
  for (const std::string& line : lines) marker = marker || EqualsNoCase(line, "ENDOFELINE");
  for (int i = 0; i < kFixedLines; ++i) fields_[kFixedFields[i]] = lines[i];
  // After this, index 0 is the first line behind the fixed block, and later steps consume lines
  // from the front.
  lines.erase(lines.begin(), lines.begin() + kFixedLines);
  if (marker) {
    // "CARD" in field 4 announces two extra lines, the value for field 41 and then that for field
    // 42, ahead of the quadruples.
    if (fields_[4] == "CARD") {
      // Missing card lines read as empty: the layout may end early.
      fields_[41] = std::to_string(lines.empty() ? 0L : std::atol(lines[0].c_str()));
      if (!lines.empty()) lines.erase(lines.begin());
      fields_[42] = lines.empty() ? std::string() : lines[0];
      if (!lines.empty()) lines.erase(lines.begin());
    }
    std::size_t end = 0;
    while (end < lines.size() && lines[end] != "ENDOFELINE") ++end;
    if (end == lines.size()) LogStop("Esdata: ENDOFELINE not found after the fixed lines");
    std::string groups;
    // One group per line, joined with commas: two lines "(a)" and "(b)" become "(a),(b)".
    for (std::size_t i = 0; i < end; ++i) groups += (i ? "," : "") + lines[i];
    fields_[43] = groups;
    // The extra 1 removes the marker line as well, so what remains is the printable text.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(end) + 1);
  }
  if (!profile_.ESendAnalyseComplex) Log("AnalyseComplex not enabled!");
  SplitESendSubfields(fields_);
  // The unconsumed lines become the new print file, with CR LF line ends and in the printer's code
  // page again.
  std::string rest;
  for (const std::string& line : lines) rest += line + "\r\n";
  std::string bytes = Utf8ToCodePage(rest, kCpWindowsGreek);
  ConvertPrinterCodePage(bytes, codePage_);
  RewriteSource(bytes);
}

// False when the run stops before the final step.
bool LateRun::ByLocation() {
  const int location = profile_.ESendLocation;
  // Only locations 1 to 3 use a separator; the others get an empty one, which the next test must
  // not take for an error.
  const std::string separator = location >= 1 && location <= 3 ? AsBuffer(profile_.ESendDataSep) : std::string();
  if ((location == 1 || location == 2 || location == 3) && separator.empty()) {
    NoELine("E-Line separator is empty");
    return true;
  }
  switch (location) {
    case 0: return true;
    case 1: {
      // Location 1: the e-line is everything before the first separator. With removal on, the
      // print file restarts after the separator and the line ends behind it.
      const std::size_t at = buffer_.find(separator);
      if (at == std::string::npos) {
        NoELine("EsDataSep not found in body: " + profile_.ESendDataSep);
        return true;
      }
      Parse(buffer_.substr(0, at));
      if (profile_.ESendRemove) RewriteSource(buffer_.substr(SkipLineEnds(at + separator.size())));
      return true;
    }
    case 2: {
      // Location 2: the e-line follows the last separator and runs to the end, so removal keeps
      // only what precedes the separator.
      const std::size_t at = buffer_.rfind(separator);
      if (at == std::string::npos) {
        NoELine("EsDataSep not found in body: " + profile_.ESendDataSep);
        return true;
      }
      Parse(buffer_.substr(SkipLineEnds(at + separator.size())));
      if (profile_.ESendRemove) RewriteSource(buffer_.substr(0, at));
      return true;
    }
    case 3: {
      // Location 3: the e-line stands between two separators. A missing one stops the run, unlike
      // locations 1 and 2, which go on to the final step without an e-line.
      const std::size_t start = buffer_.find(separator);
      if (start == std::string::npos) LogStop("EsDataSep (start) not found in body!");
      const std::size_t from = SkipLineEnds(start + separator.size());
      const std::size_t end = buffer_.find(separator, from);
      if (end == std::string::npos) LogStop("EsDataSep (end) not found in body!");
      Parse(buffer_.substr(from, end - from));
      // Both separators go along with the e-line: with "|" as separator, "ab|1;2|cd" becomes
      // "abcd".
      if (profile_.ESendRemove) RewriteSource(buffer_.substr(0, start) + buffer_.substr(SkipLineEnds(end + separator.size())));
      return true;
    }
    case 5: FixedLines(); return true;
    case 7:
    case 9: {
      const bool ok = location == 7 ? conv_.process_filter_1(profile_.EsDefSeira, profile_.ESendCancelWord, fields_)
                                    : conv_.process_filter_POS(profile_.EsDefSeira, profile_.ESendCancelWord, fields_);
      if (!ok) {
        const std::string message = location == 7 ? "PrepareESendLate: filter #1 error" : "PrepareESendLate: filter POS error";
        Failed(message);
        RaiseDeviceAlarm("SIGN", message, 0, 0);
        // Returning false skips the final step and the rewrite of the print file.
        return false;
      }
      if (job_) {
        // The count test avoids adding an empty field 51 to the map that the final step receives.
        job_->ExternalId = fields_.count(51) ? fields_[51] : std::string();
        if (!job_->WritePri()) Log("Could not rewrite " + job_->PriPath);
      }
      return true;
    }
    case 8:
      // In test mode fields 1 to 7 get fixed values and the provider is not called.
      if (EqualsNoCase(Env().Conv.TestMode, "test")) {
        const char* values[7] = {"1", "2020", "1", "123456", "s1INCH", "s1INCL", "s1INCT"};
        for (int i = 0; i < 7; ++i) fields_[i + 1] = values[i];
        return true;
      }
      if (!conv_.process_provider(fields_)) {
        Failed("process_provider() error");
        return false;
      }
      return true;
    default: {
      char message[64];
      std::snprintf(message, sizeof message, "E-Line location unexpected value: %d", location);
      Log(message);
      if (job_) job_->ReportError(kUnexpectedLocation);
      // Not a Stop, so Run's first handler does not catch it and the caller of PrepareESendLate
      // receives the exception.
      throw std::runtime_error(message);
    }
  }
}

bool LateRun::Run() {
  // A reference into the run's own copy of the profile, so a change here also steers LoadAndSearch
  // and ByLocation.
  int& location = profile_.ESendLocation;
  if (location == 4) return true;
  if (location == 6) {
    // Location 6 is location 2 with preset separators, "number=value" lines and no removal of the
    // e-line.
    location = 2;
    profile_.ESendRemove = false;
    profile_.ESendOrganosis = 2;
    profile_.ESendDataSep = "~~~ESEND~~~";
    profile_.ESendFieldSep = "\n";
  }
  if ((location == 1 || location == 2 || location == 3) && FieldSeparator(profile_.ESendFieldSep) == '\n' &&
      profile_.ESendDataSep.empty()) {
    Failed("Needs EsDataSep, but found empty!");
    return false;
  }
  // Forces the print file to be loaded, because the fixed layout is cut from it and the rest is
  // written back.
  if (location == 5) profile_.ESendRemove = true;
  try {
    if (location == 1 || location == 2 || location == 3 || location == 5) LoadAndSearch();
    if (!ByLocation()) return false;
  } catch (const Stop&) {
    return false;
  }
  try {
    // Location 8 hands its fields over directly, without the completion the other locations go
    // through.
    if (location == 8) WriteESendMap(conv_, fields_);
    else FinalizeESendFields(conv_, profile_, fields_);
  } catch (const std::runtime_error& e) {
    // An empty document type is only the consequence of the e-line that was not there.
    if (noELine_.empty()) throw;
    // Puts the missing e-line in front of the final step's message, so the reader sees the cause
    // before the consequence.
    throw std::runtime_error(noELine_ + ", so: " + e.what());
  }
  // Last on purpose: if the final step throws, this is not reached and the print file still
  // contains its e-line.
  return CommitRewrite();
}

}  // namespace

// Turns one e-line into fields by the profile's layout. The bytes are converted from the printer's
// code page only when they came from the print file; otherwise they are read as Windows-1253.
bool ParseELine(TConvert& conv, bool sourceLoaded, const std::string& eline, cESENDMAP& fields, const cESPARAM& profile) {
  const char separator = FieldSeparator(profile.ESendFieldSep);
  std::string bytes = eline;
  if (sourceLoaded && conv.Job()) ConvertFromPrinterCodePage(bytes, conv.Job()->Prd.SrcCodePage);
  const std::string text = CodePageToUtf8(bytes, kCpWindowsGreek);
  // emplace keeps an existing entry, so fields set earlier and the first of repeated numbers win.
  auto store = [&fields](int32_t number, std::string_view value) { fields.emplace(number, std::string(Trim(value))); };
  switch (profile.ESendOrganosis) {
    case 0: {
      const cANSISTRSPLIT parts(text, std::string(1, separator));
      // The first 22 values go to fields 1 to 22 in order; values 23 to 26 go to 41, 42, 44 and
      // 43, and further ones are ignored.
      constexpr int32_t kTail[4] = {41, 42, 44, 43};
      for (int i = 0; i < parts.Count() && i < 26; ++i) store(i < 22 ? i + 1 : kTail[i - 22], parts.Item(i));
      break;
    }
    case 1: {
      std::map<int, std::string> found;
      ExtractFieldsByPattern(text, profile.ESendFieldsDefined, found);
      for (const auto& [number, value] : found) store(number, value);
      break;
    }
    case 2:
      for (const std::string& part : cANSISTRSPLIT(text, std::string(1, separator))) {
        const std::vector<std::string> pieces = SplitEvery(part, '=');
        const std::string number(Trim(pieces[0]));
        char* end = nullptr;
        const long n = std::strtol(number.c_str(), &end, 10);
        // "10=A" stores "A" in field 10. A number that is empty, has other characters or exceeds
        // 32 bits is filed under 0, which is not a result field; a part without "=" gets an empty
        // value.
        store(!number.empty() && *end == 0 && n >= INT32_MIN && n <= INT32_MAX ? static_cast<int32_t>(n) : 0,
              pieces.size() > 1 ? pieces[1] : std::string());
      }
      break;
    default:
      if (conv.Job()) {
        conv.Job()->Log("EsOrganosis value error: " + std::to_string(profile.ESendOrganosis));
        conv.Job()->ReportError(kUnknownOrganisation);
      }
      return false;
  }
  if (profile.ESendAnalyseComplex) SplitESendSubfields(fields);
  return true;
}

// Without a job or a matching profile there is nothing to prepare, and that counts as success. The
// optional failure text is set only when false is returned; exceptions from the run pass through.
bool PrepareESendLate(TConvert& conv, std::string* failure) {
  cEPAR* job = conv.Job();
  if (!job) return true;
  const auto& profiles = Env().Conv.ESendProfiles;
  const auto it = profiles.find(job->Prd.EsProfile);
  if (it == profiles.end()) return true;
  LateRun run(conv, it->second);
  if (run.Run()) return true;
  if (failure) *failure = run.Failure();
  return false;
}
