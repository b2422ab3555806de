#pragma once
// Commands with captured output, temporary files and the few shell wrappers the programs use.
#include <string>

// Runs a command line (split into arguments as Windows splits it, never through a shell) with standard
// output and standard error captured. timeLimitSeconds > 0: that many seconds; 0: TAXEXEWAIT milliseconds,
// or 120000 ms when it is not set; < 0: start the command and return at once without waiting or pipes.
// True when errorText is empty at the end. Anything on standard error fails the call ("EXE error. ...").
// A command still running when the call gives up (time-out, output on standard error) is killed and reaped.
bool RunCommand(const std::string& commandLine, std::string* stdOut, std::string* stdErr,
                std::string* errorText, int timeLimitSeconds, const char* workFolder = nullptr);

// Creates a new empty file in the temporary folder and returns its full name: the current time in
// milliseconds modulo 10^8, ".", the extension cut to 3 characters. An empty name when no file could be made.
std::string MakeTempFileName(const std::string& extension);

// Deletes its file at scope end; a missing file is no error.
class cDELFILE {
 public:
  explicit cDELFILE(std::string path) : path_(std::move(path)) {}
  cDELFILE(const cDELFILE&) = delete;
  cDELFILE& operator=(const cDELFILE&) = delete;
  ~cDELFILE();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Closes its owner's descriptor at scope end when the variable holds one (> 0; 0 and -1 mean none).
class cAUTOHANDLE {
 public:
  explicit cAUTOHANDLE(int& handle) : handle_(handle) {}
  cAUTOHANDLE(const cAUTOHANDLE&) = delete;
  cAUTOHANDLE& operator=(const cAUTOHANDLE&) = delete;
  ~cAUTOHANDLE();

 private:
  int& handle_;
};
