/*
 * Fetches a captured document's XML from an outside producer and passes the bytes to the caller's
 * stream. FillOstrelXml picks the way by the target's prefix: a loaded module, an HTTP upload or a
 * command line. The module and the command get the source's path, the web service the file itself.
 */
#include "printconv/outside_xml.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "data/http_client.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "foundation/profiler.h"
#include "foundation/str_split.h"
#include "platform/command_line.h"

namespace {

constexpr std::string_view kDllPrefix = "dll://";
// Only this much of a module target is read.
constexpr std::size_t kMaxDllTarget = 1024;

// The file name of a path (either separator).
std::string FileNameOf(const std::string& path) {
  // The last separator of either kind counts: "in\a/b.1" gives "b.1".
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ScanDocumentParameters(const std::string& target, const std::string& issuerAfm) {
  // The prefix is cut by length, not compared; the min keeps substr from throwing on a target
  // shorter than six characters.
  std::string rest = target.substr(std::min(target.size(), kDllPrefix.size()));
  if (rest.size() > kMaxDllTarget) rest.resize(kMaxDllTarget);
  const cANSISTRSPLIT parts(rest, ";", 2);
  std::string text = "model=" + parts.Item(0);
  if (!parts.Item(1).empty()) text += "\r\nencoding=" + parts.Item(1);
  if (!issuerAfm.empty()) text += "\rissuerAfm=" + issuerAfm;
  return text;
}

bool FillOstrelDll(const std::string& target, const std::string& issuerAfm, const std::string& source,
                   std::ostream& out, std::string& error) {
  cENVIRON& env = Env();
  if (!env.LoadScanDocumentDll()) return false;
  const std::string parameters = ScanDocumentParameters(target, issuerAfm);
  auto scan = reinterpret_cast<tSCANDOCUMENT>(dlsym(env.ScanDocumentModule(), "_ScanDocument"));
  if (scan == nullptr) {
    WriteLog("Function ScanDocument() not found");
    return false;
  }
  // These only point into source and parameters, so both strings must outlive the call.
  const sSCANTEXT sourceText{source.data(), source.size()};
  const sSCANTEXT parameterText{parameters.data(), parameters.size()};
  // Starts null, so a module that sets nothing yields an empty text and a harmless free of null.
  sSCANTEXT result{nullptr, 0};
  const bool ok = scan(&sourceText, &parameterText, &result) != 0;
  // The copy must come before the free. error receives the result either way: the description on
  // failure, the document itself on success, from where it goes to out.
  error.assign(result.data != nullptr ? result.data : "", result.data != nullptr ? result.size : 0);
  std::free(const_cast<char*>(result.data));
  if (!ok) {
    WriteLog("ScanDocument() error: " + error);
    return false;
  }
  if (!out.write(error.data(), static_cast<std::streamsize>(error.size()))) {
    WriteLog("FillOstrelDll: stream write failed");
    return false;
  }
  return true;
}

bool FillOstrelHttp(const std::string& url, const std::string& source, std::ostream& out) {
  iCINTERNET client;
  std::string error;
  // The first failing step sets error and skips the later ones; each message has fixed words, so
  // an empty error means all three succeeded.
  if (!client.Ok) {
    error = "iCINTERNET error " + client.ErrorText;
  } else if (!client.OpenPostUrl(url, {}, {{"SRCFILE", cFILEINFO{FileNameOf(source), source}}})) {
    error = "OpenPostUrl() error " + client.ErrorText;
  } else if (!client.ReadData(&out)) {
    error = "ReadData() error " + client.ErrorText;
  }
  if (error.empty()) return true;
  WriteLog(error);
  return false;
}

bool FillOstrelExe(const std::string& command, const std::string& source, std::ostream& out) {
  // The source path carries the job's name: it is quoted as one argument, so no character of a job name
  // can end the quoting and add arguments.
  const std::string line = command + " " + platform::QuoteWindowsArgument(source, true);
  WriteLog("About to execute: " + line);
  // Without a program the source itself would be started.
  if (platform::SplitWindowsCommandLine(command).empty()) {
    WriteLog("FillOstrelExe: error: Could not start command '" + line + "', error " + std::to_string(EINVAL));
    return false;
  }
  std::string output, errors, errorText;
  const bool ran = RunCommand(line, &output, &errors, &errorText, 0);
  // Checked before ran: anything on standard error refuses the document, even when the command
  // also wrote one.
  if (!errors.empty()) {
    WriteLog("FillOstrelExe: error: " + errors);
    return false;
  }
  if (!ran) {
    WriteLog("FillOstrelExe: error: " + errorText);
    return false;
  }
  if (output.empty()) {
    WriteLog("FillOstrelExe: error: no data returned from cmd: " + line);
    return false;
  }
  return static_cast<bool>(out.write(output.data(), static_cast<std::streamsize>(output.size())));
}

bool FillOstrelXml(const std::string& target, const std::string& issuerAfm, const std::string& source,
                   std::ostream& out, std::string& error) {
  cPROFILER profiler("FillOstrelXml");
  if (target.starts_with(kDllPrefix)) return FillOstrelDll(target, issuerAfm, source, out, error);
  if (target.starts_with("http://") || target.starts_with("https://")) return FillOstrelHttp(target, source, out);
  return FillOstrelExe(target, source, out);
}
