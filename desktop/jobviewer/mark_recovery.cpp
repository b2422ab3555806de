/*
 * Repairs a captured job by talking to the processor and rewriting the job's parameter file, with
 * every outcome returned as the text to show. The parameter file is held as lines in cPRILINES,
 * edited in memory and written back only by Save. Both the recovery and the resend pick the
 * address from the e-line's document type, send a request and store the parsed answer as keys. The
 * resend may also have to poll for its results, and with a new series it rewrites the XML and the
 * parameter file first, so it keeps the old text of both for a rollback.
 */
#include "desktop/jobviewer/mark_recovery.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <pugixml.hpp>

#include "desktop/jobviewer/job_view.h"
#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/param_file.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/file_io.h"
#include "records/fiscal_vocab.h"
#include "transmission/spooler_request.h"

namespace {

constexpr int kAnswerSize = 2048;
constexpr int kRequestTimeout = 30;
const char* const kDone = "Η ανάκτηση ολοκληρώθηκε!\r\nΠρέπει να επαναλάβετε το ερώτημα πληροφοριών.";

std::string ErrorText(int error) { return platform::ReadErrorText(error); }

// Empty parts are kept, so field positions stay true and Join with the same separator gives the
// text back: "a;;b" gives three parts, and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (std::size_t end; (end = text.find(separator, pos)) != std::string::npos; pos = end + 1)
    parts.push_back(text.substr(pos, end - pos));
  parts.push_back(text.substr(pos));
  return parts;
}

std::string Join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, separator) : "") + parts[i];
  return out;
}

// Cuts the six characters of "_i.pri". The path must be at least that long, as the subtraction is
// unsigned and would wrap; both callers check the path first.
std::string Stem(const std::string& priPath) { return priPath.substr(0, priPath.size() - 6); }

// The processor that handles the e-line's document type, or a message why there is none.
bool ProcessorFor(const std::string& stem, std::string& host, std::string& message, const char* readFailure) {
  std::string eline;
  int error = 0;
  if (!platform::ReadPlainFile(stem + "_e.txt", eline, &error)) {
    message = readFailure + ErrorText(error);
    return false;
  }
  std::vector<std::string> fields = Split(eline, ';');
  // A short e-line is padded with empty fields, so reading the ninth one below stays within the
  // vector and gives code 0.
  fields.resize(std::max<std::size_t>(fields.size(), 23));
  // atoi stops at the first character that is not a digit, so a ninth field such as "173#Α1$Π"
  // gives 173.
  const int code = std::atoi(fields[8].c_str());
  const sANSIDOCINFO* type = FindDocType(code);
  if (type == nullptr || (type->retail != 0 && type->retail != 1)) {
    message = "Είδος παραστατικού που δεν επεξεργάζεται: " + std::to_string(code);
    return false;
  }
  // Documents and retail documents share the one address list the environment keeps.
  std::vector<std::string> hosts;
  cENVIRON::ParseHostPorts(Env().HostPorts, hosts);
  host = hosts.front();
  return true;
}

// Returns the spooler's result code, with the reply's bytes in answer. The length goes in as the
// buffer's capacity and is clamped on return, so a negative or oversized value cannot make the
// copy run outside the 2048 bytes.
int Request(int type, const std::string& host, const std::string& body, std::string& answer) {
  std::vector<char> buffer(kAnswerSize, '\0');
  int length = kAnswerSize;
  const int result = SpoolerRequest(0, 0, "dummy", host, body.data(), static_cast<int>(body.size()), buffer.data(),
                                    &length, kRequestTimeout, type);
  answer.assign(buffer.data(), static_cast<std::size_t>(std::clamp(length, 0, kAnswerSize)));
  return result;
}

// A result missing from the answer comes through as an empty value, and Set then removes its line,
// so no older value stays beside the new ones. MarkMsg is dropped in the same way.
void WriteResults(cPRILINES& pri, const std::string& answer) {
  const cOSTRELRET ret(answer.data(), static_cast<int>(answer.size()));
  pri.Set("Mark", ret.Mark);
  pri.Set("MyUrl", ret.QrUrl);
  pri.Set("MyUid", ret.Uid);
  pri.Set("MyAuthCode", ret.AuthCode);
  pri.Set("MarkMsg", "");
}

std::string SaveResults(cPRILINES& pri, const std::string& path, const std::string& answer) {
  WriteResults(pri, answer);
  std::string error;
  if (!pri.Save(path, error)) return "Δεν αποθηκεύτηκε το αρχείο .PRI: " + error;
  return kDone;
}

}  // namespace

bool cPRILINES::Load(const std::string& path, std::string& error) {
  std::string content;
  int code = 0;
  if (!platform::ReadPlainFile(path, content, &code)) {
    error = ErrorText(code);
    return false;
  }
  // Cleared only after a successful read, so a failed Load leaves the lines held before.
  lines_.clear();
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    lines_.push_back(CodePageToUtf8(std::string_view(content).substr(pos, end - pos), kCpWindowsGreek));
    // A CR LF pair counts as one break, and a lone CR or LF as one too: "A=1\r\nB=2" gives two
    // lines, and a break at the very end adds no empty line.
    pos = end + (end + 1 < content.size() && content[end] == '\r' && content[end + 1] == '\n' ? 2 : 1);
  }
  return true;
}

// The lines are held as UTF-8 and go back to the Greek code page here. Each one ends in CR LF,
// whatever break it was read with.
std::string cPRILINES::Text() const {
  std::string out;
  for (const std::string& line : lines_) out += Utf8ToCodePage(line, kCpWindowsGreek) + "\r\n";
  return out;
}

bool cPRILINES::Save(const std::string& path, std::string& error) const {
  int code = 0;
  if (platform::ReplaceFileAtomically(path, Text(), 0640, &code)) return true;
  error = ErrorText(code);
  return false;
}

std::string cPRILINES::Get(const std::string& key) const {
  for (const std::string& line : lines_) {
    // Split at the first '=', so a value may itself contain that sign, as an address with a query
    // does. Lines without one are never taken for a key.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && EqualsNoCase(line.substr(0, eq), key)) return line.substr(eq + 1);
  }
  return "";
}

void cPRILINES::Set(const std::string& key, const std::string& value) {
  std::string clean = value;
  // A line break inside a value would turn its remainder into a separate line of the file, so each
  // CR or LF becomes a space.
  for (char& c : clean)
    if (c == '\r' || c == '\n') c = ' ';
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    const std::size_t eq = it->find('=');
    if (eq == std::string::npos || !EqualsNoCase(it->substr(0, eq), key)) continue;
    // Erasing invalidates the iterator, which is why the method returns right after the first
    // match instead of going on with the loop.
    if (clean.empty()) lines_.erase(it);
    else *it = key + "=" + clean;
    return;
  }
  if (!clean.empty()) lines_.push_back(key + "=" + clean);
}

// Asks once with request 102 and does not wait: any code but 0, including the 1 that ResendJob
// polls on, is reported and leaves the file untouched. A job that already has a Mark is refused
// before anything is sent.
std::string RecoverMark(const std::string& priPath) {
  if (priPath.empty()) return "Κενό αρχείο .PRI, δεν γίνεται να συνεχιστεί!";
  cPRILINES pri;
  std::string error;
  if (!pri.Load(priPath, error)) return error;
  if (!Trim(pri.Get("Mark")).empty()) return "Υπάρχει ήδη ΜΑΡΚ!";
  const std::string key = pri.Get("Key101");
  if (key.empty()) return "Κενό κλειδί 101, δεν γίνεται να συνεχιστεί!";
  if (priPath.size() <= 6) return "Λάθος μέγεθος αρχείου: " + priPath;
  std::string host, message;
  if (!ProcessorFor(Stem(priPath), host, message, "")) return message;
  std::string answer;
  const int result = Request(102, host, key, answer);
  if (result != 0) return "Σφάλμα απάντησης " + std::to_string(result);
  return SaveResults(pri, priPath, answer);
}

std::string ResendJob(const std::string& priPath, const std::optional<std::string>& newSeries) {
  if (priPath.empty()) return "Κενό αρχείο .PRI, δεν γίνεται να συνεχιστεί!";
  cPRILINES pri;
  std::string error;
  if (!pri.Load(priPath, error)) return "Σφάλμα φόρτωσης του αρχείου PRI: " + error;
  std::string key = pri.Get("Key101");
  if (key.empty()) return "Κενό κλειδί 101, δεν γίνεται να συνεχιστεί!";
  if (newSeries) {
    // The key must have exactly six parts, of which the fifth is the series:
    // "094014201-KEY-2026-161-Α-17" with the series Β becomes "094014201-KEY-2026-161-Β-17".
    std::vector<std::string> parts = Split(key, '-');
    if (parts.size() != 6) return "Λάθος κλειδί 101: " + key;
    parts[4] = *newSeries;
    key = Join(parts, '-');
  }
  if (!EndsWithNoCase(priPath, "_i.pri"))
    return "Το αρχείο PRI δεν τελειώνει σε _i.pri: " + priPath;
  const std::string stem = Stem(priPath);
  const std::string xmlPath = stem + "_m.xml";
  if (!std::filesystem::exists(xmlPath)) return "Δεν βρέθηκε το αρχείο: " + xmlPath;
  std::string host, message;
  if (!ProcessorFor(stem, host, message, "Σφάλμα φόρτωσης του E.TXT: ")) return message;
  std::string xml;
  int code = 0;
  if (!platform::ReadPlainFile(xmlPath, xml, &code)) return "Σφάλμα φόρτωσης του αρχείου XML: " + ErrorText(code);

  // A new series changes the key and the XML together; both are checked and prepared before either
  // file is touched, and both go back as they were when the resend does not bring results.
  const std::string oldPri = pri.Text(), oldXml = xml;
  bool changed = false;
  if (newSeries) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed) return parsed.description();
    pugi::xml_node root = doc.document_element();
    if (!root) return "Κενό αρχείο XML!";
    std::vector<std::string> fields = Split(XmlChildText(root, "tax_eline"), ';');
    if (fields.size() < 10) return "Λείπουν πεδία από το 'tax_eline'!";
    fields[9] = *newSeries;
    // The XML carries the series in its e-line and inside its own copy of the key, so both
    // elements change along with Key101 of the parameter file.
    XmlSetChildText(root, "tax_eline", Join(fields, ';'));
    XmlSetChildText(root, "tax_key101", key);
    std::ostringstream out;
    doc.save(out, "\t");
    xml = out.str();
    pri.Set("Key101", key);
    // Results stored under the old key would not belong to the new one, so they go before the
    // request is sent.
    for (const char* cleared : {"Mark", "MyUrl", "MyUid", "MyAuthCode", "MarkMsg"}) pri.Set(cleared, "");
    if (!platform::ReplaceFileAtomically(xmlPath, xml, 0640, &code)) return "Σφάλμα αποθήκευσης XML: " + ErrorText(code);
    if (!pri.Save(priPath, error)) {
      // The XML has already been replaced at this point, so it is put back to match the parameter
      // file that could not be written.
      platform::ReplaceFileAtomically(xmlPath, oldXml, 0640);
      return "Δεν επαναφέρθηκε το αρχείο .PRI: " + error;
    }
    changed = true;
  }
  // Every failure after the files were changed must leave through here, as this is what restores
  // them. A plain resend changed nothing, so it only passes the text on.
  const auto fail = [&](const std::string& text) {
    if (changed) {
      platform::ReplaceFileAtomically(xmlPath, oldXml, 0640);
      platform::ReplaceFileAtomically(priPath, oldPri, 0640);
    }
    return text;
  };

  std::string answer;
  int result = Request(101, host, xml, answer);
  // Result 1 means the results are not ready yet. They are then asked for by key, which is already
  // the new key when the series changed.
  if (result == 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The wait is in seconds, with 30 used when the setting is zero or negative.
    const int limit = Env().ViewerWait > 0 ? Env().ViewerWait : 30;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      result = Request(102, host, key, answer);
      if (result != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Checked after a request and a pause, so at least one request 102 goes out however short
      // the limit is, and a request under way is not cut off by it.
      if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(limit)) return fail("Λήξη χρόνου αναμονής!");
    }
  }
  if (result != 0) return fail("Σφάλμα απάντησης " + std::to_string(result));
  return SaveResults(pri, priPath, answer);
}

// Works on the file alone, without any request. The file is saved even when it had no MarkMsg
// line.
std::string ClearMarkMsg(const std::string& priPath) {
  if (priPath.empty()) return "Κενό αρχείο .PRI, δεν γίνεται να συνεχιστεί!";
  cPRILINES pri;
  std::string error;
  if (!pri.Load(priPath, error)) return error;
  pri.Set("MarkMsg", "");
  if (!pri.Save(priPath, error)) return "Δεν αποθηκεύτηκε το αρχείο .PRI: " + error;
  return "Η εκκαθάριση ολοκληρώθηκε!\r\nΠρέπει να επαναλάβετε το ερώτημα πληροφοριών.";
}
