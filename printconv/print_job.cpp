#include "printconv/print_job.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"

namespace {

// An optional sign, then the leading digits; no digits give 0.
long long LeadingInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 1'000'000'000'000LL; ++i) v = v * 10 + (text[i] - '0');
  return negative ? -v : v;
}

}  // namespace

std::string Upper1253(const std::string& utf8) {
  std::string bytes = Utf8ToCodePage(utf8, kCpWindowsGreek);
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    unsigned char u = b;
    if ((b >= 'a' && b <= 'z') || (b >= 0xE1 && b <= 0xFB && b != 0xF2)) u = static_cast<unsigned char>(b - 32);
    switch (b) {
      case 0xF2: u = 0xD3; break;  // final sigma
      case 0xDC: u = 0xA2; break;
      case 0xDD: u = 0xB8; break;
      case 0xDE: u = 0xB9; break;
      case 0xDF: u = 0xBA; break;
      case 0xFC: u = 0xBC; break;
      case 0xFD: u = 0xBE; break;
      case 0xFE: u = 0xBF; break;
      default: break;
    }
    c = static_cast<char>(u);
  }
  return CodePageToUtf8(bytes, kCpWindowsGreek);
}

bool cEPAR::InitFromPri(const std::string& path) {
  PriPath = path;
  std::string content;
  int error = 0;
  if (!platform::ReadWholeFile(path, content, &error)) {
    Log("cEPAR::InitFromPri failed to open PRI, error " + std::to_string(error) + "l");
    return false;
  }
  auto flag = [](bool& member) { return [&member](const std::string& v) { member = LeadingInt(v) != 0; }; };
  auto integer = [](int& member) {
    return [&member](const std::string& v) { member = static_cast<int>(LeadingInt(v)); };
  };
  std::map<std::string, std::function<void(const std::string&)>> keys = {
      {"PrinterName", [this](const std::string& v) { PrinterName = Upper1253(v); }},
      {"EscFile", [this](const std::string& v) { EscFile = v; }},
      {"EndsFF", flag(EndsFF)},
      {"ESForceCopy", flag(ESForceCopy)},
      {"RequestId", [this](const std::string& v) { RequestId = static_cast<uint32_t>(LeadingInt(v)); }},
      {"conv_cr", flag(Prd.conv_cr)},
      {"FilterTypeA", flag(Prd.FilterTypeA)},
      {"AppendFF", flag(Prd.AppendFF)},
      {"CutNL", flag(Prd.CutNL)},
      {"BTreatCRasNL", flag(Prd.BTreatCRasNL)},
      {"SrcCodePage",
       [this](const std::string& v) {
         Prd.SrcCodePage = static_cast<signed char>(v == "437" ? 0 : v == "928" ? 1 : LeadingInt(v));
       }},
      {"DestCodePage", integer(Prd.DestCodePage)},
      {"EsProfile", integer(Prd.EsProfile)},
      {"HeaderNo", integer(Prd.HeaderNo)},
      {"ToDoStr", [this](const std::string& v) { Prd.ToDoStr = v; }},
      {"Eafdss", [this](const std::string& v) { Prd.Eafdss = Upper1253(v); }},
      {"ProtoEkey", [this](const std::string& v) { ProtoEkey = v; }},
      {"ExternalId", [this](const std::string& v) { ExternalId = v; }},
      {"OstrelPost", integer(Prd.OstrelPost)},
      {"OstrelAgentId", integer(Prd.OstrelAgentId)},
      {"BrindleUnc", [this](const std::string& v) { Prd.BrindleUnc = v; }},
      {"MyUseProviXondr", flag(Prd.MyUseProviXondr)},
      {"MyUseProviLian", flag(Prd.MyUseProviLian)},
  };
  for (const auto& [key, member] : kMarkKeys)
    keys.emplace(key, [this, member = member](const std::string& v) { this->*member = v; });
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + pos, end - pos);
    pos = end + (end + 1 < content.size() && content[end] == '\r' && content[end + 1] == '\n' ? 2 : 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto it = keys.find(std::string(line.substr(0, eq)));
    if (it != keys.end()) it->second(CodePageToUtf8(Trim(line.substr(eq + 1)), kCpWindowsGreek));
  }
  if (PrinterName.empty()) PrinterName = "Undefined";
  // The spooler's server and pre-processor complete a job that lacks its output or fiscal device from
  // the printer's profile; this system's programs (kind 0) take the file as it is.
  const int kind = Env().ProcessKind;
  if ((kind == 1 || kind == 3) && (Prd.ToDoStr.empty() || Prd.Eafdss.empty())) return ResolvePrinterProfile();
  return true;
}

void cEPAR::Log(const std::string& text) const { WriteLogId(static_cast<long>(RequestId), text); }

void cEPAR::ReportError(int32_t code) const { ErrorCode = code; }

void cEPAR::SplitToDo() {
  for (std::string& token : ToDo) token.clear();
  std::size_t count = 0;
  const std::string& text = Prd.ToDoStr;
  for (std::size_t i = 0; i < text.size() && count < 4;) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    std::string& token = ToDo[count++];
    bool quoted = false;
    for (; i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t')); ++i) {
      if (text[i] == '"') quoted = !quoted;
      else token += text[i];
    }
  }
}

bool cEPAR::WritePri() const {
  if (PriPath.empty()) return false;
  std::vector<std::string> values;
  Prd.ToKeyValueText(values);
  values.push_back("EscFile=" + EscFile);
  if (!ProtoEkey.empty()) values.push_back("ProtoEkey=" + ProtoEkey);
  if (!ExternalId.empty()) values.push_back("ExternalId=" + ExternalId);
  for (const auto& [key, member] : kMarkKeys) {
    // A value written on one line: a CR or LF from an answer cannot add a line of its own.
    std::string value = this->*member;
    for (char& c : value)
      if (c == '\r' || c == '\n') c = ' ';
    if (!value.empty()) values.push_back(std::string(key) + "=" + value);
  }
  std::map<std::string, std::string> pending;  // key -> whole line
  for (const std::string& line : values) pending[line.substr(0, line.find('='))] = line;
  std::string content;
  platform::ReadWholeFile(PriPath, content);
  std::string out;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    std::string line = CodePageToUtf8(std::string_view(content).substr(pos, end - pos), kCpWindowsGreek);
    pos = end + (end + 1 < content.size() && content[end] == '\r' && content[end + 1] == '\n' ? 2 : 1);
    const auto it = pending.find(line.substr(0, line.find('=')));
    if (line.find('=') != std::string::npos && it != pending.end()) {
      line = it->second;
      pending.erase(it);
    }
    out += Utf8ToCodePage(line, kCpWindowsGreek) + "\r\n";
  }
  for (const std::string& line : values) {
    const auto it = pending.find(line.substr(0, line.find('=')));
    if (it != pending.end()) out += Utf8ToCodePage(it->second, kCpWindowsGreek) + "\r\n";
  }
  return platform::ReplaceFileAtomically(PriPath, out, 0640);
}
