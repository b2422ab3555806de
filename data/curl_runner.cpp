/*
 * Runs the curl program for one URL and returns the response body or an error text, reads a few
 * fields from a saved header file, and finds the curl program. ExecuteCurl has curl write its body
 * and its messages to two temporary files, waits under a time limit, then reads the messages
 * first: any text there makes the call fail. DefaultCurlExePath can supply the program path
 * beforehand, and ReadHttpHeaderData works on a header file that the caller names.
 */
#include "data/curl_runner.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "foundation/process.h"
#include "foundation/str_split.h"
#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/special_folders.h"

namespace {

constexpr std::size_t kMaxCommandLine = 2048;

// Creates an empty file "<folder>/<prefix>XXXXXX"; "" with errno in error when it cannot.
std::string MakeUniqueFile(const std::string& folder, const char* prefix, int& error) {
  std::string name = folder + "/" + prefix + "XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    // errno is saved at once, before another call can change it.
    error = errno;
    return std::string();
  }
  ::close(fd);
  // The empty file stays on disk to reserve the name; curl later writes into it by path.
  return name;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole text as a decimal integer, or 0 when it is not one.
int ToIntDefault(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol accepts leading white space, so that is refused separately; "120" gives 120, while
  // "120s", an empty text and a value outside 32 bits give 0.
  if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX || std::isspace(text[0])) return 0;
  return static_cast<int>(value);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // Folders usually carry execute permission too, so access alone would accept a folder named
  // curl; the regular-file test rules that out.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

int CurlWaitSeconds(int waitLimit) {
  if (waitLimit > 0) return waitLimit;
  // A limit always applies, so a curl that never ends cannot hold the caller forever: where the
  // environment's limit for commands is none (TAXEXEWAIT 0 or no number), the default one.
  return ZeroCommandLimitMs() > 0 ? 0 : kDefaultCommandLimitMs / 1000;
}

bool ExecuteCurl(const std::string& curlExe, const std::string& options, const std::string& url,
                 std::string* output, std::string* errorText, int waitLimit) {
  if (!output || !errorText) return false;
  output->clear();
  errorText->clear();
  if (url.empty()) {
    *errorText = "Empty post URL";
    return false;
  }
  if (url[0] == '-') {  // curl would read it as an option
    *errorText = "Bad post URL: " + url;
    return false;
  }
  // Stays 0 when the temporary folder's name is empty, so that case reports error 0.
  int error = 0;
  const std::string temp = platform::TempFolder();
  if (temp.empty() || !platform::MakeFolders(temp, &error)) {
    *errorText = "GetTempPath() error " + std::to_string(error);
    return false;
  }
  const std::string outName = MakeUniqueFile(temp, "OUT", error);
  cDELFILE outGuard(outName);
  // The second file isn't tried when the first failed, so error still holds the first failure's
  // number.
  const std::string errName = outName.empty() ? std::string() : MakeUniqueFile(temp, "ERR", error);
  cDELFILE errGuard(errName);
  if (outName.empty() || errName.empty()) {
    *errorText = "GetTempFileName() error " + std::to_string(error);
    return false;
  }
  // The options go in as given, so the caller must quote values within them. They must also
  // silence curl's progress meter, which goes to stderr when -o is used and would turn a good
  // transfer into a failure below.
  const std::string command =
      "\"" + curlExe + "\" " + options + " -o \"" + outName + "\" --stderr \"" + errName + "\" " +
      platform::QuoteWindowsArgument(url, true);  // a quote in the URL must not end it and start options
  // The longest command line accepted is 2047 bytes, counting the quotes and both temporary paths.
  if (command.size() >= kMaxCommandLine) {
    *errorText = "Command line too big: " + std::to_string(command.size());
    return false;
  }
  const int limitSeconds = CurlWaitSeconds(waitLimit);
  std::string stdOut, stdErr, runError;
  if (!RunCommand(command, &stdOut, &stdErr, &runError, limitSeconds)) {
    // RunCommand's timeout is recognised by the first eight characters of its text and replaced by
    // a fixed wording with the system's number; other errors pass through unchanged.
    if (runError.compare(0, 8, "Timeout ") == 0)
      *errorText = "ExecuteCurl timeout " + std::to_string(ETIMEDOUT);
    else
      *errorText = runError;
    return false;
  }
  std::string errText;
  if (!platform::ReadWholeFile(errName, errText, &error)) {
    *errorText = "Read file " + errName + " error " + std::to_string(error);
    return false;
  }
  if (!errText.empty()) {
    *errorText = errText;
    return false;
  }
  if (!platform::ReadWholeFile(outName, *output, &error)) {
    // A failed read may leave part of the body behind, so the output is emptied and the caller
    // never gets a partial answer with a failure.
    output->clear();
    *errorText = "Read file " + outName + " error " + std::to_string(error);
    return false;
  }
  return true;
}

// Each output pointer may be null; the others are reset first, so a field missing from the file
// reads as empty or 0. Lines are taken in order and later ones overwrite earlier ones, so with
// several header blocks, as after a redirect, the last value of each field remains.
bool ReadHttpHeaderData(const std::string& headerFile, std::string* date, int* retryAfter, int* status,
                        std::string* errorText) {
  if (date) date->clear();
  if (retryAfter) *retryAfter = 0;
  if (status) *status = 0;
  std::vector<std::string> lines;
  try {
    LoadFileToVector(lines, headerFile.c_str());
  } catch (const std::exception& e) {
    if (errorText) *errorText = e.what();
    return false;
  }
  for (const std::string& line : lines) {
    cANSISTRSPLIT parts(line, " ");
    // A name without a value after a space is skipped, so "Date:" alone leaves the date empty.
    if (parts.Count() < 2) continue;
    const std::string& name = parts.Item(0);
    if (EqualsNoCase(name, "Date:")) {
      // The value is cut from the whole line, not from the split parts, because a date contains
      // spaces; 5 is the length of "Date:", as 16 is that of "RepeatPostAfter:".
      if (date) *date = Trim(line.substr(5));
    } else if (EqualsNoCase(name, "RepeatPostAfter:")) {
      if (retryAfter) *retryAfter = ToIntDefault(Trim(line.substr(16)));
    } else if (name.compare(0, 5, "HTTP/") == 0) {
      // "HTTP/1.1 200 OK" gives 200, the second part.
      if (status) *status = ToIntDefault(parts.Item(1));
    }
  }
  return true;
}

void DefaultCurlExePath(std::string& curlExePath) {
  // A path that is already set is kept without checking that it exists.
  if (!curlExePath.empty()) return;
  const char* path = std::getenv("PATH");
  cANSISTRSPLIT folders(path ? path : "", ":");
  for (const std::string& folder : folders) {
    // An empty PATH entry would otherwise make the candidate "/curl" in the root folder.
    if (folder.empty()) continue;
    const std::string candidate = folder + "/curl";
    if (IsExecutableFile(candidate)) {
      curlExePath = candidate;
      return;
    }
  }
  // The program folder is tried last, so a curl on PATH wins over one beside the program. If
  // neither exists, the path stays empty and the log line is the only sign.
  const std::string local = platform::ProgramFolder() + "/curl";
  if (IsExecutableFile(local)) {
    curlExePath = local;
    return;
  }
  WriteLog("The curl program was not found on PATH nor in the program folder " + platform::ProgramFolder());
}
