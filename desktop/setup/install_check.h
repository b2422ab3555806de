#pragma once
// The installation's self-test: the keys and settings of every company, the import profiles, curl, the
// import sources, a live provider login per company, the provider addresses, PHP and the local proxy, and
// whether the platform answers. Each finding is one line of a check sink; nothing in the database or the
// settings changes, but the process's provider token cache is emptied (the next provider call logs in).
//
// Use: cSELFTEST test(&db, sink); test.Run();  on the main thread; the sink shows each line at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/agent.h"

class cSQLITE3;

// The icons of the check lines.
enum : int { kStepNone = -1, kStepPassed = 1, kStepFailed = 2, kStepNote = 3 };

// Where the lines go: the check window, or a test's list.
class iCHECKSINK {
 public:
  virtual ~iCHECKSINK() = default;
  virtual void Start() = 0;
  virtual void AddStep(int icon, const std::string& text) = 0;
  virtual void Finish() = 0;
};

// The platform's API base address, asked when a company transmits directly.
inline constexpr const char* kPlatformApiUrl = "https://api.ostrel-platform.example/";

// The curl extension library of the PHP interpreter: "ext/curl.so" in the interpreter's folder (a PHP of
// its own, as the repair restores it), else the module of the system's PHP when that one has it.
std::string PhpCurlLibraryPath(const std::string& phpExe);

// Runs "<php> -m": whether curl is among the modules it lists; nothing when it could not run, with
// runError holding its error output (or the reason it did not start).
std::optional<bool> PhpLoadsCurl(const std::string& phpExe, std::string& runError);

class cSELFTEST {
 public:
  cSELFTEST(cSQLITE3* db, iCHECKSINK& sink) : db_(db), sink_(sink) {}

  void Run();

  std::string PlatformUrl = kPlatformApiUrl;
  std::function<void(int64_t bytes)> Progress;  // the proxy answer's running byte count

 private:
  void Companies();
  void Profiles();
  void Curl();
  void Sources();
  void ProviderLogins();
  void ProviderAddresses();
  void Php();
  void LocalProxy();
  void Platform();
  void Line(int icon, const std::string& text) { sink_.AddStep(icon, text); }

  cSQLITE3* db_;
  iCHECKSINK& sink_;
  std::vector<cMYAGENT> agents_;
  bool direct_ = false, proxy_ = false, production_ = false, test_ = false;
};
