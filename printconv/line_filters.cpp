/*
 * Pulls e-send fields out of a job's converted text and puts them in a map keyed by field number.
 * Both filters read the text at target_ through ReadTextLines and search from the last line
 * upward, so the matching line nearest the end wins. A filter that returns false has not touched
 * the map. SaveSourceXml is separate from them: it keeps a copy of the source XML next to the
 * converted text.
 */
#include "printconv/line_filters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/codepage.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"
#include "printconv/convert.h"
#include "printconv/out_file.h"
#include "printconv/print_job.h"

namespace {

// POS line positions 1..22 to their e-send fields; 99 marks an ignored position.
constexpr int32_t kPosFields[22] = {9, 11, 99, 10, 2, 12, 13, 14, 15, 16, 99, 99, 99, 17, 18, 19, 20, 99, 99, 99, 99, 21};

// Runs of spaces count as one separator, so no token is empty: "@a  b " gives "@a" and "b". Other
// white space stays inside a token.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    // find gives npos for the last token; min turns that into the line's size, which also ends the
    // loop.
    const std::size_t end = std::min(line.find(' ', i), line.size());
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

// A converter without a job drops the message.
void LogFor(const TConvert& conv, const std::string& text) {
  if (cEPAR* job = conv.Job()) job->Log(text);
}

}  // namespace

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::string bytes;
  int code = 0;
  // The job's text, in a folder others may write: no link followed, no wait on a FIFO.
  if (!platform::ReadPlainFile(path, bytes, &code)) {
    error = platform::IsReadRefusal(code) ? platform::ReadErrorText(code) : SystemErrorText(code);
    return false;
  }
  lines = SplitLinesKeepEmpty(CodePageToUtf8(bytes, kCpWindowsGreek));
  return true;
}

// An empty text gives one empty part, so element 0 of the result exists even when atLeast is 0.
std::vector<std::string> SplitEvery(const std::string& text, char separator, std::size_t atLeast) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (std::size_t next; (next = text.find(separator, pos)) != std::string::npos; pos = next + 1)
    out.push_back(text.substr(pos, next - pos));
  out.push_back(text.substr(pos));
  if (out.size() < atLeast) out.resize(atLeast);
  return out;
}

bool IsExternalSystemId(const std::string& text) {
  if (text.size() != 24) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool TConvert::process_provider(std::map<int32_t, std::string>& fields) {
  std::vector<std::string> lines;
  std::string error;
  if (!ReadTextLines(target_, lines, error)) {
    LogFor(*this, "Could not read " + target_ + ", error: " + error);
    return false;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->empty() || (*it)[0] != '@') continue;
    const std::vector<std::string> tokens = Tokens(*it);
    // A line that starts with "@" but has another number of tokens is passed over, and the search
    // goes on upward.
    if (tokens.size() != 7) continue;
    fields[5] = tokens[0].substr(1, 1000);
    fields[6] = tokens[1];
    fields[7] = tokens[2];
    fields[1] = tokens[3];
    fields[2] = tokens[4];
    fields[3] = tokens[5];
    fields[4] = std::string(Trim(tokens[6]));
    return true;
  }
  LogFor(*this, "TConvert::process_provider error: key line not found");
  return false;
}

bool TConvert::process_filter_POS(const std::string&, const std::vector<std::string>&,
                                  std::map<int32_t, std::string>& fields) {
  std::vector<std::string> lines;
  std::string error;
  if (!ReadTextLines(target_, lines, error)) {
    LogFor(*this, "TConvert::process_filter_POS: Could not read " + target_ + ", error: " + error);
    return false;
  }
  auto found = lines.rbegin();
  while (found != lines.rend() && found->rfind("@@@", 0) != 0) ++found;
  if (found == lines.rend()) return false;
  const std::string& line = *found;
  std::string data;
  std::string externalId;
  const std::size_t open = line.find('(', 3);
  if (open != std::string::npos) {
    // Drops the character just before the bracket: in "@@@173;42 (card" the bracket is at 10, so 6
    // characters from 3 give "173;42". The test on open keeps the unsigned subtraction from
    // wrapping when the bracket follows the marker at once.
    data = open > 4 ? line.substr(3, open - 4) : std::string();
    const std::size_t close = line.find(')', open);
    if (close != std::string::npos) {
      fields[52] = line.substr(open, close - open + 1);
      const std::string rest = line.substr(close + 1);
      // With a bracket the id is whatever stands between ")" and the next ";", with no check for
      // 24 digits.
      if (!rest.empty()) externalId = std::string(Trim(SplitEvery(rest, ';')[0]));
    }
  } else {
    const std::string text(Trim(line.substr(3, 2048)));
    std::vector<std::string> parts = SplitEvery(text, ' ');
    std::size_t id = 0;
    while (id < parts.size() && !IsExternalSystemId(parts[id])) ++id;
    // Without a bracket the first 24-digit word is the id; the words before it are the data and
    // those after it are dropped.
    if (id < parts.size()) {
      externalId = parts[id];
      parts.resize(id);
      data = JoinStrings(parts, ' ');
    } else {
      data = text;
    }
  }
  // Padding to 22 keeps the index below in range. Positions the line lacks are still written, as
  // empty fields.
  const std::vector<std::string> positions = SplitEvery(data, ';', 22);
  for (std::size_t i = 0; i < 22; ++i)
    if (kPosFields[i] < 99) fields[kPosFields[i]] = positions[i];
  if (!externalId.empty()) fields[51] = externalId;
  return true;
}

void TConvert::SaveSourceXml(const std::string& xml) {
  const std::string path = ReplaceExtension(target_, ".xma");
  // O_EXCL makes the first copy final: a later call gets EEXIST and returns without a log line.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (errno != EEXIST) LogFor(*this, "TConvert::SaveSourceXml: Open " + path + " error " + std::to_string(errno));
    return;
  }
  int error = 0;
  if (!WriteAll(fd, xml, &error)) LogFor(*this, "TConvert::SaveSourceXml: Write " + path + " error " + std::to_string(error));
  ::close(fd);
}
