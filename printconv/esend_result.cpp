/*
 * Writes a job's e-send fields to its result file and builds two texts from the same fields: the
 * key kept in the job's parameter file and the name for a delayed request. Both public writers
 * pass through WriteLines, which creates, fills and commits the file and hands each failure to
 * Fail.
 */
#include "printconv/esend_result.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "foundation/codepage.h"
#include "foundation/string_helpers.h"
#include "printconv/convert.h"
#include "printconv/out_file.h"
#include "printconv/print_job.h"

namespace {

constexpr int32_t kCannotCreate = 100065;
constexpr int32_t kCannotWrite = 100066;

// The log and the error code need a job, the exception does not: without a job the caller still
// gets the message.
[[noreturn]] void Fail(const TConvert& conv, int32_t code, const std::string& message) {
  if (cEPAR* job = conv.Job()) {
    job->Log(message);
    job->ReportError(code);
  }
  throw std::runtime_error(message);
}

// Each byte is replaced by one blank, so the length stays the same: "A\r\nB" becomes A and B with
// two blanks between.
std::string OneLine(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

// Writes the lines of the given entries into a new file (owner and group only) that takes the result
// file's name when it is whole: a link planted at the name is replaced, never written through.
template <class Entries>
void WriteLines(const TConvert& conv, const Entries& entries) {
  const std::string& path = conv.ESendPath();
  cWHOLEFILE out(path);
  if (!out.Open()) Fail(conv, kCannotCreate, "Could not rewrite " + path + ", error " + std::to_string(out.Error()) + "l");
  for (const auto& [number, value] : entries) {
    const std::string line =
        std::to_string(number) + "=" + Utf8ToCodePage(OneLine(value), kCpWindowsGreek) + "\r\n";
    if (!out.Write(line)) Fail(conv, kCannotWrite, "Write error " + std::to_string(out.Error()) + "l for " + path);
  }
  if (!out.Commit()) Fail(conv, kCannotWrite, "Write error " + std::to_string(out.Error()) + "l for " + path);
}

}  // namespace

// Entries outside 1 to 52 stay in the caller's map but are not written.
void WriteESendComplete(const TConvert& conv, cESENDMAP& fields) {
  cESENDMAP complete;
  for (int32_t number = 1; number <= kESendFieldCount; ++number) complete[number] = fields[number];
  WriteLines(conv, complete);
}

void WriteESendMap(const TConvert& conv, const cESENDMAP& fields) { WriteLines(conv, fields); }

// Fields 173, " A " and 42 give "173.A.42". Missing fields count as empty, and an empty type reads
// as 0, so an empty map gives "0..".
std::string MakeProtoEkey(const cESENDMAP& fields) {
  auto get = [&fields](int32_t n) {
    const auto it = fields.find(n);
    return it == fields.end() ? std::string() : it->second;
  };
  return std::to_string(std::atol(get(kEsDocType).c_str())) + "." + std::string(Trim(get(kEsSeries))) + "." +
         std::string(Trim(get(kEsDocNumber)));
}

void SetProtoEkey(cEPAR& job, const cESENDMAP& fields) {
  job.ProtoEkey = MakeProtoEkey(fields);
  // A failed rewrite is only logged, and the job keeps the new key in memory.
  if (!job.WritePri()) job.Log("Could not rewrite " + job.PriPath + " with ProtoEkey " + job.ProtoEkey);
}

bool IsDelayName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::string MakeDelayName(const cESENDMAP& fields) {
  const auto serial = fields.find(kEsDeviceSerial);
  if (serial == fields.end() || !IsDelayName(serial->second)) return {};
  const auto counter = fields.find(7);
  char number[16];
  // Eight digits are a minimum: serial ABC12345 with field 7 "1000" gives ABC12345-00001000, and a
  // missing field 7 gives 00000000. The longest int, with sign and end byte, takes 12 of the 16
  // bytes.
  std::snprintf(number, sizeof number, "%08d", counter == fields.end() ? 0 : std::atoi(counter->second.c_str()));
  return serial->second + "-" + number;
}
