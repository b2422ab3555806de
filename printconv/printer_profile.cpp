#include "printconv/printer_profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "printconv/out_file.h"
#include "printconv/print_job.h"
#include "printconv/xml_layout.h"
#include "printconv/xml_reader.h"

namespace {

// Modification time in ns since 1970; false when the file cannot be opened for reading.
bool ReadableFileTime(const std::string& path, int64_t& time) {
  std::ifstream in(path, std::ios::binary);
  struct stat st {};
  if (!in.is_open() || ::stat(path.c_str(), &st) != 0) return false;
  time = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace

bool cEPAR::ResolvePrinterProfile() {
  const auto& profiles = Env().Conv.PrinterProfiles;
  const auto it = profiles.find(PrinterName);
  int32_t code = 0;
  std::string message;
  if (it == profiles.end()) {
    SaveUnknown(kUnknownPrinter, PrinterName);
    message = "Δεν βρέθηκε η αντιστοίχιση " + PrinterName;
    code = 100015;
  } else if (it->second.ToDoStr.empty() || it->second.Eafdss.empty()) {
    message = "Χωρίς έξοδο (ToDo) ή χωρίς ΕΑΦΔΣΣ";
    code = 1024;
  }
  if (code != 0) {
    ErrorCode = code;
    Log(message);
    ReportError(code);
    DeleteJobFiles();
    return false;
  }
  Prd = it->second;
  SplitToDo();
  EscFile = it->second.EscFile;
  WritePri();
  return true;
}

void cEPAR::DeleteJobFiles() const {
  // Without a base name the pattern would match every dot-file of the folder.
  if (BaseName.empty()) return;
  const std::string prefix = BaseName + ".";
  std::error_code ec;
  std::vector<std::string> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(Env().PsTempDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0 && !entry.is_directory(ec)) doomed.push_back(entry.path().string());
  }
  for (const std::string& path : doomed) platform::DeleteFile(path);
}

bool UpdateXmlSpec(const cEPAR& job, const std::string& specPath) {
  int64_t time = 0;
  if (!ReadableFileTime(specPath, time)) {
    job.Log("UpdateXmlSpec: δεν μπόρεσα να ανοίξω αρχείο " + specPath);
    return false;
  }
  auto& cache = Env().Conv.XmlSpecs;
  const auto it = cache.find(specPath);
  if (it != cache.end() && time <= it->second.LastWrite) return true;
  if (it != cache.end()) it->second.Map.clear();
  cXMLSPECMAP map;
  if (!XmlLoadSpecMap(specPath, map, Env().Conv.QuietSpecLoad != 0)) {
    job.Log("XmlLoadSpecMap failed");
    return false;
  }
  cXMLSPECFILE& entry = cache[specPath];
  entry.Map = std::move(map);
  entry.LastWrite = time;
  return true;
}

bool ConvertXML(const cEPAR& job, const std::string& source, const std::string& target, const std::string& specPath,
                std::string* why) {
  const auto fail = [&](const std::string& text) {
    job.Log(text);
    if (why) *why = text;
    return false;
  };
  // The job's folder is others' to write: no link followed, no wait on a FIFO.
  int openError = 0;
  const int in = platform::OpenPlainFile(source, &openError);
  if (in < 0)
    return fail("ConvertXML: δεν μπόρεσα να ανοίξω αρχείο " + source + ": " + platform::ReadErrorText(openError));
  // Its start tells an XML document from layout records: a declaration, or any "<" that opens one after a
  // byte-order mark and blank lines, in UTF-8, UTF-16 or UTF-32 (the usual writers put the mark).
  char head[kXmlHead] = {};
  std::size_t got = 0;
  struct stat info {};
  while (got < sizeof head) {
    const ssize_t n = ::read(in, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(in);
      return fail("ConvertXML: ReadFile system error " + std::to_string(static_cast<unsigned>(code)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const bool isXml = LooksLikeXml(std::string_view(head, got));
  const int sizeError = ::fstat(in, &info) == 0 ? 0 : errno;
  ::close(in);
  if (sizeError != 0) return fail("ConvertXML: " + source + ": " + std::strerror(sizeError));
  const auto xmlBytes = static_cast<uint64_t>(std::max<off_t>(0, info.st_size));
  // The layout first: the records leave out keys longer than any it holds, which could never be placed.
  if (!UpdateXmlSpec(job, specPath)) return fail("ConvertXML: UpdateXmlSpec failed for " + specPath);
  const auto& cache = Env().Conv.XmlSpecs;
  const auto it = cache.find(specPath);
  if (it == cache.end()) return fail("ConvertXML: Spec not in map: " + specPath);
  std::string unread;
  if (isXml) XmlFileToBin(source, LongestSpecKey(it->second.Map), &unread, &it->second.Map);
  // An XML that did not parse stays as it was; read as records it would give an empty document. The records
  // are read a block at a time: they may be many times the document's size.
  const std::string root = SpecRootKey(it->second.Map);
  cRECORDSCAN scan;
  int error = 0;
  if (!ScanRecordFile(source, root, it->second.Map, scan, error))
    return fail("ConvertXML: " + source + ": " + platform::ReadErrorText(error));
  if (scan.StartsAsXml)
    return fail("ConvertXML: " + source + " " + (unread.empty() ? "is not well-formed XML" : unread));
  if (!scan.Whole) return fail("ConvertXML: " + source + " is neither XML nor layout records");
  // A job without the layout's document (nothing captured, another root) would be the layout's bare form,
  // read on as a document of no amount.
  if (!root.empty() && !scan.HasKey)
    return fail("ConvertXML: " + source + " (" + std::to_string(xmlBytes) + " bytes) holds no <" + root.substr(1) +
                "> document, the root of the layout " + specPath);
  if (!root.empty() && !scan.HasPlacedValue)
    return fail("ConvertXML: " + source + " holds no value the layout " + specPath + " places: it would be the bare form");
  // A small document must not make an unbounded text (a page header repeated for every item, places far
  // down and right): the text may be a multiple of the job's data, as for the other print data.
  std::string tooMuch;
  if (!XmlToText(source, target, it->second.Map, xmlBytes * kMaxTextGrowth + kTextAllowance, &tooMuch)) {
    if (tooMuch.empty()) return fail("ConvertXML: no layout text from " + source);
    if (tooMuch.find(" bound of ") == std::string::npos) return fail("ConvertXML: " + source + ": " + tooMuch);
    return fail("ConvertXML: " + tooMuch + " (" + std::to_string(kMaxTextGrowth) + " times the " +
                std::to_string(xmlBytes) + " bytes of print data, plus " + std::to_string(kTextAllowance) +
                " and the layout's fixed texts on each page)");
  }
  return true;
}

void SaveUnknown(int kind, const std::string& value) {
  try {
    const cCONVTABLES& conv = Env().Conv;
    const cDBCONNECTION database = conv.CatalogOnServer != 0 ? cDBCONNECTION(conv.CatalogConnection) : Env().CatalogDb;
    cSQLITE3 db("SaveUnknown", database, true);
    WriteLog("SaveUnknown: for " + std::to_string(kind) + " value=" + value);
    db.prepare("SELECT COUNT(*) FROM abunknown  WHERE FTYPE=:FTYPE AND FVALUE=:FVALUE");
    db.bind(":FTYPE", kind);
    db.bind(":FVALUE", value);
    if (!db.stepQuery() || std::atoi(db.getColumnTextAt(0).c_str()) > 0) return;
    db.prepare("INSERT INTO abunknown (FTYPE, FVALUE)  VALUES(:FTYPE, :FVALUE)");
    db.bind(":FTYPE", kind);
    db.bind(":FVALUE", value);
    db.stepDo();
  } catch (const std::exception& e) {
    WriteLog(std::string("SaveUnknown: ") + e.what());
  }
}
