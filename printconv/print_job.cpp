#include "printconv/print_job.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/profiler.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/file_io.h"
#include "platform/window_messages.h"

namespace {

// An optional sign, then the leading digits; no digits give 0.
long long LeadingInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  // The limit is tested before each digit, so v stays below 10^13 and cannot overflow; digits
  // after that point are ignored. For example "12abc" gives 12 and "-5x" gives -5.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 1'000'000'000'000LL; ++i) v = v * 10 + (text[i] - '0');
  return negative ? -v : v;
}

}  // namespace

// Upper-cases Latin and Greek letters by working on single Windows-1253 bytes, where each letter
// is one byte, and converts back to UTF-8 at the end. Bytes without a rule below pass through
// unchanged.
std::string Upper1253(const std::string& utf8) {
  std::string bytes = Utf8ToCodePage(utf8, kCpWindowsGreek);
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    unsigned char u = b;
    // In both ranges the capital lies 32 below the small letter: 0xE1 (alpha) becomes 0xC1. 0xF2,
    // the final sigma, is left out because 0xD2 is no letter in this code page.
    if ((b >= 'a' && b <= 'z') || (b >= 0xE1 && b <= 0xFB && b != 0xF2)) u = static_cast<unsigned char>(b - 32);
    // Accented vowels have capitals at scattered positions, so each needs its own entry. The
    // switch runs after the range rule and overrides it.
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

namespace {

// Plain and Upper values go straight through the slot of the table entry; the other kinds have
// their own case in both the reader and the writer. Upper matters only on reading, since the
// writer treats it like Plain.
enum class PriKind { Plain, Upper, SessionId, CodePage, ToDo, Version };
using PriSlot = std::variant<std::nullptr_t, std::string*, int*, uint32_t*, bool*, signed char*>;
// Ties one key to its member. The read and written flags are independent: a key that is written
// but not read is ignored on loading and then saved from memory, so the value that stood in the
// file is replaced.
struct PriKey {
  const char* key;
  PriKind kind;
  bool read;
  bool written;
  PriSlot slot;
};

// Every key of the parameter file in the order it is written; two read-only flags close the table.
std::vector<PriKey> PriKeys(cEPAR& j) {
  cPRDATA& p = j.Prd;
  constexpr PriKind T = PriKind::Plain, U = PriKind::Upper;
  return {
      {"PrinterName", U, true, true, &j.PrinterName}, {"EscFile", T, true, true, &j.EscFile},
      {"DocName", T, true, true, &j.DocName}, {"Submited", T, true, true, &j.Submited},
      {"UserName", T, true, true, &j.UserName}, {"Comments", T, true, true, &j.Comments},
      {"OraKey", T, true, true, &j.OraKey}, {"SessionId", PriKind::SessionId, true, true, nullptr},
      {"QrCodeUrl", T, true, true, &j.QrCodeUrl}, {"SigNextZ", T, true, true, &j.Sid.SigNextZ},
      {"OkDate", T, false, true, &j.OkDate}, {"Mark", T, true, true, &j.Mark},
      {"MarkMsg", T, true, true, &j.MarkMsg}, {"MyUrl", T, true, true, &j.MyUrl},
      {"MyUid", T, true, true, &j.MyUid}, {"MyAuthCode", T, true, true, &j.MyAuthCode},
      {"Ret1098", T, false, true, &j.Ret1098}, {"ProviderUrl", T, true, true, &j.ProviderUrl},
      {"ProtoEkey", T, true, true, &j.ProtoEkey}, {"IsEFTPosRequest", T, false, true, &j.IsEFTPosRequest},
      {"ExternalId", T, true, true, &j.ExternalId}, {"Tamias", T, true, true, &j.Tamias},
      {"CeKey", T, true, true, &j.CeKey}, {"Key101", T, true, true, &j.Key101},
      {"TcpBypass", T, true, true, &j.TcpBypass}, {"WantQRcode", T, true, true, &j.WantQRcode},
      {"QueryFGPro", T, true, true, &j.QueryFGPro}, {"proxySign", T, true, true, &j.proxySign},
      {"IsVirtual", T, false, true, &j.IsVirtual}, {"SapCommand", T, true, true, &j.SapCommand},
      {"SocketLID", T, true, true, &j.SocketLID}, {"SocketSEQ", T, true, true, &j.SocketSEQ},
      {"MsElapsed", T, true, true, &j.MsElapsed}, {"RequestId", T, true, true, &j.RequestId},
      {"EndsFF", T, true, true, &j.EndsFF}, {"FgaStationId", T, true, true, &j.FgaStationId},
      {"FgaClientId", T, true, true, &j.FgaClientId}, {"NewProxyModel", T, true, true, &j.NewProxyModel},
      {"EsendErrMsg", T, true, true, &j.EsendErrMsg}, {"Version", PriKind::Version, false, true, nullptr},
      {"StorageService", T, false, true, &j.StorageService}, {"StoragePath", T, false, true, &j.StoragePath},
      {"StorageGStorageProjectId", T, false, true, &j.StorageGStorageProjectId},
      {"StorageGStorageBucket", T, false, true, &j.StorageGStorageBucket},
      // The printer profile.
      {"ToDoStr", PriKind::ToDo, true, true, nullptr}, {"ToDoAlt", T, true, true, &p.ToDoAlt},
      {"Eafdss", U, true, true, &p.Eafdss}, {"Eafdss2", U, true, true, &p.Eafdss2},
      {"EafdssFhm", U, true, true, &p.EafdssFhm}, {"Location", U, true, true, &p.Location},
      {"EnterFormat", U, true, true, &p.EnterFormat}, {"ExitFormat", U, true, true, &p.ExitFormat},
      {"QRFormat", U, true, true, &p.QRFormat}, {"SigByteLocation", T, true, true, &p.SigByteLocation},
      {"PgHeader", T, true, true, &p.PgHeader}, {"PgFooter", T, true, true, &p.PgFooter},
      {"rdbms_copy", T, true, true, &p.rdbms_copy}, {"rdbms_prnparam", T, true, true, &p.rdbms_prnparam},
      {"rdbms_proxy", T, true, true, &p.rdbms_proxy}, {"rdbms_url", T, true, true, &p.rdbms_url},
      {"rdbms_user", T, true, true, &p.rdbms_user}, {"rdbms_passwd5", T, true, true, &p.rdbms_passwd5},
      {"conv_cr", T, true, true, &p.conv_cr}, {"AppendFF", T, true, true, &p.AppendFF},
      {"CutNL", T, true, true, &p.CutNL}, {"FilterTypeA", T, true, true, &p.FilterTypeA},
      {"BTreatCRasNL", T, true, true, &p.BTreatCRasNL}, {"SrcCodePage", PriKind::CodePage, true, true, &p.SrcCodePage},
      {"DestCodePage", T, true, true, &p.DestCodePage}, {"SignBreak", T, true, true, &p.SignBreak},
      {"FixRecLen", T, true, true, &p.FixRecLen}, {"NewLine", T, true, true, &p.NewLine},
      {"FFascii", T, true, true, &p.FFascii}, {"EsProfile", T, true, true, &p.EsProfile},
      {"QrCodeDraw", T, true, true, &p.QrCodeDraw}, {"QrCodePosition", T, true, true, &p.QrCodePosition},
      {"QrCodePosX", T, true, true, &p.QrCodePosX}, {"QrCodePosY", T, true, true, &p.QrCodePosY},
      {"MyCodePosX", T, true, true, &p.MyCodePosX}, {"MyCodePosY", T, true, true, &p.MyCodePosY},
      {"QrCodeSize", T, true, true, &p.QrCodeSize}, {"QrCodeEncoding", T, true, true, &p.QrCodeEncoding},
      {"QrCodeLogo", T, true, true, &p.QrCodeLogo}, {"HeaderNo", T, true, true, &p.HeaderNo},
      {"XCopies", T, true, true, &p.XCopies}, {"ApplyPaging", T, true, true, &p.ApplyPaging},
      {"PgLinesPro", T, true, true, &p.PgLinesPro}, {"PgLinesPpg", T, true, true, &p.PgLinesPpg},
      {"PgColsPpg", T, true, true, &p.PgColsPpg}, {"PgColDistance", T, true, true, &p.PgColDistance},
      {"PgTabSize", T, true, true, &p.PgTabSize}, {"Err25repeat", T, true, true, &p.Err25repeat},
      {"OstrelPost", T, true, true, &p.OstrelPost}, {"OstrelAgentId", T, true, true, &p.OstrelAgentId},
      {"BrindleUnc", T, true, true, &p.BrindleUnc}, {"MyAllowError", T, true, true, &p.MyAllowError},
      {"MyUseProviXondr", T, true, true, &p.MyUseProviXondr}, {"MyUseProviLian", T, true, true, &p.MyUseProviLian},
      {"EInvoice", T, true, true, &p.EInvoice}, {"SeparateRDBSign", T, true, true, &p.SeparateRDBSign},
      {"SepRDBSignWfind", T, true, true, &p.SepRDBSignWfind},
      {"SepRDBSignOrigin", T, true, true, &p.SepRDBSignOrigin},
      {"SepRDBSignCopy", T, true, true, &p.SepRDBSignCopy},
      {"QueryStatus", T, true, false, &j.QueryStatus}, {"ESForceCopy", T, true, false, &j.ESForceCopy},
  };
}

// A line break inside a value would start a new line in the file and could be read back as another
// key. Each CR and LF becomes its own space, so a CR LF pair leaves two.
std::string OneLine(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

// When the spool folder holds the job's print data: its size and its creation time (local time).
void TakePrintData(const std::string& path, int64_t& size, std::string& submitted) {
  // When the call fails, as for a missing file, size and submitted keep the values they had.
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_BTIME | STATX_MTIME, &stx) != 0) return;
  size = static_cast<int64_t>(stx.stx_size);
  // Not every file system records a creation time; the mask tells whether it was filled in, and
  // otherwise the modification time stands in.
  const time_t seconds = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
  struct tm t {};
  if (localtime_r(&seconds, &t) == nullptr) return;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  submitted = text;
}

}  // namespace

// Ready takes precedence over the parts, and without a CumCounter the signature stands alone. With
// parts of 40, 4, 8, 6, 4, 3 and 8 characters the joined text is 77 long including four spaces,
// the layout InitFromPri cuts apart again.
std::string cSESSIONID::ToText() const {
  if (!Ready.empty()) return Ready;
  if (CumCounter.empty()) return Signature;
  return Signature + " " + DailyCounter + " " + CumCounter + " " + Date + Time + " " + SerialPrefix + SerialDigits;
}

// Splits at spaces and tabs, with double quotes holding a token together; out is emptied first.
// For example: copy "a b" x gives three tokens, the second being a b without its quotes.
std::size_t SplitQuotedTokens(std::string_view text, std::vector<std::string>& out) {
  out.clear();
  text = Trim(text);
  // The end of the text counts as a separator, so the last token needs no blank after it and the
  // scans below stop there.
  const auto separator = [&text](std::size_t i) { return i >= text.size() || text[i] == ' ' || text[i] == '\t'; };
  std::size_t i = 0;
  while (i < text.size()) {
    if (separator(i)) {
      ++i;
      continue;
    }
    std::string token;
    if (text[i] == '"') {
      // A quote closes the token only when a separator or the end follows, so "a"b" yields a"b. A
      // closed empty pair "" yields an empty token, which keeps the positions of later tokens.
      std::size_t j = i + 1;
      while (j < text.size() && !(text[j] == '"' && separator(j + 1))) ++j;
      if (j >= text.size()) {  // unclosed: the rest counts when not empty
        token = std::string(text.substr(i + 1));
        if (!token.empty()) out.push_back(token);
        break;
      }
      out.push_back(std::string(text.substr(i + 1, j - i - 1)));
      i = j + 1;
      continue;
    }
    // A quote inside a token that did not begin with one is an ordinary character and stays in it.
    std::size_t j = i;
    while (!separator(j)) ++j;
    out.push_back(std::string(text.substr(i, j - i)));
    i = j;
  }
  return out.size();
}

// Fills the job from its parameter file; members whose key is absent keep their values, and of
// repeated lines the last one wins. Returns false when the file cannot be read, and otherwise true
// or the result of ResolvePrinterProfile.
bool cEPAR::InitFromPri(const std::string& path, bool writeBack) {
  cPROFILER profiler("cEPAR::InitFromPri");
  // Set before the read, since ReportError and WritePri work on this path even when the read
  // fails.
  PriPath = path.empty() ? Env().PsTempDir + "/" + BaseName + ".pri" : path;
  std::string content;
  int error = 0;
  if (!platform::ReadPlainFile(PriPath, content, &error)) {
    Log("cEPAR::InitFromPri failed to open PRI, error " + std::to_string(error) + "l (" +
        platform::ReadErrorText(error) + ")");
    ReportError(100059);
    return false;
  }
  // The map points into the table below, which therefore must stay unchanged and alive until the
  // loop over the lines ends.
  std::map<std::string_view, const PriKey*> byName;
  const std::vector<PriKey> table = PriKeys(*this);
  for (const PriKey& k : table)
    if (k.read) byName[k.key] = &k;
  for (const std::string& text : SplitLinesKeepEmpty(content)) {
    const std::string_view line = text;
    // Only the first '=' splits the line, so a value such as a URL may contain more of them. The
    // key is compared exactly, including case and blanks, while the value is trimmed.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto it = byName.find(line.substr(0, eq));
    if (it == byName.end()) continue;
    const PriKey& k = *it->second;
    const std::string_view raw = Trim(line.substr(eq + 1));
    const std::string value = CodePageToUtf8(raw, kCpWindowsGreek);
    switch (k.kind) {
      case PriKind::SessionId:
        // A shorter value is skipped, leaving the parts of Sid and SignatureParsed as they were.
        if (raw.size() >= 77) {
          // Positions count from 1, and the cut is made on the raw bytes: in UTF-8 a Greek letter
          // takes two bytes and would shift all later positions. The gaps at 41, 46, 55 and 66 are
          // the spaces ToText puts in.
          const auto slice = [&raw](std::size_t from, std::size_t length) {
            return CodePageToUtf8(raw.substr(from - 1, length), kCpWindowsGreek);
          };
          Sid.Signature = slice(1, 40);
          Sid.DailyCounter = slice(42, 4);
          Sid.CumCounter = slice(47, 8);
          Sid.Date = slice(56, 6);
          Sid.Time = slice(62, 4);
          Sid.SerialPrefix = slice(67, 3);
          Sid.SerialDigits = slice(70, 8);
          SignatureParsed = true;
        }
        continue;
      case PriKind::CodePage:
        // "437" and "928" are mapped to 0 and 1, and other text is taken as the number itself.
        // WritePri saves that number, so a file with 928 comes back with 1, which reads as 1
        // again.
        Prd.SrcCodePage = static_cast<signed char>(value == "437" ? 0 : value == "928" ? 1 : LeadingInt(value));
        continue;
      case PriKind::ToDo: SetToDoStr(value); continue;
      case PriKind::Version: continue;
      case PriKind::Plain:
      case PriKind::Upper: break;
    }
    // The type of the slot picks the conversion. A bool is true for a non-zero leading number, so
    // "2" is true while "yes" is false, and other numbers are cast to the width of the member.
    std::visit(
        [&](auto member) {
          using M = std::remove_pointer_t<decltype(member)>;
          if constexpr (std::is_same_v<M, std::string>) *member = k.kind == PriKind::Upper ? Upper1253(value) : value;
          else if constexpr (std::is_same_v<M, bool>) *member = LeadingInt(value) != 0;
          else if constexpr (std::is_arithmetic_v<M>) *member = static_cast<M>(LeadingInt(value));
        },
        k.slot);
  }
  // Builds a missing key from the two ids, so 12 and 345 give "12.345". The save comes before the
  // steps below, so the default printer name and the print data's size and time are not part of
  // it.
  if (OraKey.empty() && FgaStationId > 0 && FgaClientId > 0) {
    OraKey = std::to_string(FgaStationId) + "." + std::to_string(FgaClientId);
    if (writeBack) WritePri();
  }
  if (PrinterName.empty()) PrinterName = "Undefined";
  // The time of the print data, when available, replaces the Submited value just read from the
  // file.
  if (!BaseName.empty()) TakePrintData(Env().PsTempDir + "/" + BaseName + ".tax", DataSize, Submited);
  // The spooler's server and pre-processor complete a job that lacks its output or fiscal device from
  // the printer's profile; this system's programs (kind 0) take the file as it is.
  const int kind = Env().ProcessKind;
  if ((kind == 1 || kind == 3) && (Prd.ToDoStr.empty() || Prd.Eafdss.empty())) return ResolvePrinterProfile();
  return true;
}

// Cuts the base name into consecutive fields of 3, 8, 6, 4 and 4 characters:
// "ABC1234567824013100120007" gives ABC, 12345678, 240131, 0012 and 0007. A field is set only when
// the name covers it completely; otherwise it keeps its value.
void cEPAR::SplitDocName() {
  const std::string& n = BaseName;
  if (n.size() >= 3) Sid.SerialPrefix = n.substr(0, 3);
  if (n.size() >= 11) Sid.SerialDigits = n.substr(3, 8);
  if (n.size() >= 17) Sid.Date = n.substr(11, 6);
  if (n.size() >= 21) Sid.SigNextZ = n.substr(17, 4);
  if (n.size() >= 25) Sid.DailyCounter = n.substr(21, 4);
}

void cEPAR::Log(const std::string& text) const { WriteLogId(static_cast<long>(RequestId), text); }

// Records the code in the job in every case, then tells the listener when both socket numbers are
// set. The message is the two numbers and the code parted by tabs, such as 7, 42 and 100059.
void cEPAR::ReportError(int32_t code) {
  ErrorCode = code;
  if (SocketLID == 0 || SocketSEQ == 0) return;
  constexpr int kListenerWaitMs = 5000;
  const std::string text = std::to_string(SocketLID) + "\t" + std::to_string(SocketSEQ) + "\t" + std::to_string(code);
  const platform::WindowHandle listener = FindWindowByProp("TAX_TCPLISTENER");
  int64_t result = 0;
  int error = 0;
  const platform::WindowMessage message{platform::WM_COPYDATA, 0, 0, text};
  const bool told = listener && platform::SendWindowMessage(listener, message, &result, kListenerWaitMs, &error);
  Log("cEPAR::ReportError " + std::to_string(code) + " for " + std::to_string(SocketLID) + "/" +
      std::to_string(SocketSEQ) +
      (told ? std::string(" reported to TAX_TCPLISTENER")
            : listener ? " not taken by TAX_TCPLISTENER, error " + std::to_string(error)
                       : std::string(" not reported: no TAX_TCPLISTENER running")));
  // At most one report per job: the pair goes, on the job and in its file.
  SocketLID = 0;
  // Both numbers are cleared even when the listener was absent or did not take the message, so a
  // later call only records its code. Saving them as 0 keeps a program that loads the file
  // afterwards from reporting again.
  SocketSEQ = 0;
  WritePri();
}

void cEPAR::SetToDoStr(const std::string& text) {
  Prd.ToDoStr = text;
  SplitToDo();
}

void cEPAR::SplitToDo() {
  for (std::string& token : ToDo) token.clear();
  std::vector<std::string> tokens;
  SplitQuotedTokens(Prd.ToDoStr, tokens);
  for (std::size_t i = 0; i < tokens.size() && i < 4; ++i) ToDo[i] = tokens[i];
}

// Saves the table's keys from memory, followed by the foreign lines of the existing file. Without
// a path it fails with ENOENT; otherwise the result and the error come from replacing the file.
bool cEPAR::WritePri(int* error) const {
  if (PriPath.empty()) {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  // The table hands out writable slots; writing only reads them.
  const std::vector<PriKey> table = PriKeys(const_cast<cEPAR&>(*this));
  std::set<std::string_view> written;  // keys the spooler reads back (QueryStatus...) stay as lines
  std::string out;
  for (const PriKey& k : table) {
    if (!k.written) continue;
    written.insert(k.key);
    std::string value;
    switch (k.kind) {
      case PriKind::SessionId: value = Sid.ToText(); break;
      case PriKind::Version: value = Env().Version; break;
      case PriKind::ToDo: value = Prd.ToDoStr; break;
      case PriKind::CodePage: value = std::to_string(static_cast<int>(Prd.SrcCodePage)); break;
      case PriKind::Plain:
      case PriKind::Upper:
        // Bools are saved as 1 or 0, and the unary plus promotes a signed char to int so that it
        // is printed as a number.
        std::visit(
            [&value](auto member) {
              using M = std::remove_pointer_t<decltype(member)>;
              if constexpr (std::is_same_v<M, std::string>) value = *member;
              else if constexpr (std::is_same_v<M, bool>) value = *member ? "1" : "0";
              else if constexpr (std::is_arithmetic_v<M>) value = std::to_string(+*member);
            },
            k.slot);
        break;
    }
    // Line breaks are removed from the value before the line gets its own CR LF, so each key takes
    // exactly one line.
    out += Utf8ToCodePage(std::string(k.key) + "=" + OneLine(value), kCpWindowsGreek) + "\r\n";
  }
  // Lines the spooler wrote under keys of its own stay with the file.
  std::string old;
  // The result is ignored: when there is no earlier file to read, there are simply no lines to
  // carry over.
  platform::ReadPlainFile(PriPath, old);
  for (const std::string& line : SplitLinesKeepEmpty(old)) {
    const std::size_t eq = line.find('=');
    // Kept lines are copied as raw bytes, being in the file's encoding already, and move behind
    // the table's keys. QueryStatus and ESForceCopy are kept this way, so changing them in memory
    // does not alter the file. Lines without '=' are dropped.
    if (eq != std::string::npos && written.count(std::string_view(line).substr(0, eq)) == 0)
      out.append(line).append("\r\n");
  }
  return platform::ReplaceFileAtomically(PriPath, out, 0640, error);
}
