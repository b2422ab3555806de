#pragma once
// Device-file synchronisation of the "Συγχρονισμός" tab without widgets: copying the signature files of a
// date range (and every device archive) from a second device tree into the import folder, moving handled
// files back out of the import folder's Done folder, and swapping the two folders.
//
// Device tree below a root: <serial, 11 characters>/<Z, 4 characters>/<25-character base>_a.txt with its
// _b.txt and _e.txt companions (31-character names), and <serial><Z>.zip archives (19 characters) in the
// root. The import moves handled files to the same place below <root>/Done.
//
// The tab fills DateFrom/DateTo and the hooks, then calls Copy, Recover or Swap on the main thread; each
// asks and warns through ShowMsgBox, switches the processor's automation off around the file work
// (Suspend/Resume) and reports progress through Show, after which Breathe lets the window paint.
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct MYIMPORTSRC;
class cSQLITE3;

// The progress lines of the tab.
enum eSYNCLINE { kSyncLineText = 0, kSyncLinePercent = 1 };

struct sSYNCRESULT {
  int collected = 0;  // paths collected
  int done = 0;       // copied (or already there) or moved
  int failed = 0;     // failures that were reported
  bool stopped = false;  // the operator ended the run at a failure
};

// The document types that import profile #1 sends one by one (wholesale) and/or adds to the retail summary.
// False with the database's error text.
bool LoadProfileTypes(cSQLITE3& db, bool wholesale, bool retail, std::set<int>& types, std::string& error);

class cDEVICESYNC {
 public:
  cDEVICESYNC();

  // The date range, each "yymmdd".
  std::string DateFrom, DateTo;
  // The import sources of the settings (MyGlobal's unless set).
  std::vector<MYIMPORTSRC>* Sources = nullptr;

  // Hooks; the defaults are those of the running program.
  std::function<void(int line, const std::string& text)> Show;
  std::function<void()> Breathe;
  std::function<bool()> IsAdmin;            // Env().IsAdmin
  std::function<void()> RefuseWithoutAdmin;  // the warning that the action needs the installation's rights
  std::function<bool(const std::string&)> IsNonLocal;  // IsNonLocalDrive
  std::function<bool(int& saved)> Suspend;  // the automation switch
  std::function<void(int saved)> Resume;
  std::function<void(bool running)> Running;  // buttons off while a copy or recovery runs
  std::function<bool(const std::string& path)> StoreImportPath;  // the first source's EafdssImportPath

  // The actions of the tab's buttons; true when the file work ran.
  bool Copy(const std::string& source);
  bool Recover(bool wholesale, bool retail, const std::string& deviceFilter, cSQLITE3& db);
  // editSrc and staticDest are the tab's two folder texts, exchanged on success.
  bool Swap(std::string& editSrc, std::string& staticDest);

  // The bodies.
  void CollectSignatureFiles(const std::string& folder, const std::set<int>& types, std::deque<std::string>& files);
  void CollectDeviceFolder(const std::string& folder, const std::set<int>& types, std::deque<std::string>& files);
  sSYNCRESULT CopySignatureFiles(const std::string& source, const std::string& importFolder);
  sSYNCRESULT RecoverFromDone(const std::string& folder, const std::set<int>& types, const std::string& deviceFilter);

  // Whether a copy or a recovery runs now (the main window refuses to close meanwhile).
  bool Busy() const { return busy_; }

 private:
  bool Gate();
  bool ImportSourceUsable(const MYIMPORTSRC*& source, bool firstOnly);
  bool AskCreateMissing(const std::string& folder);
  void RunSuspended(const std::function<void()>& body);
  void Say(int line, const std::string& text);

  bool busy_ = false;
};

// The warning the main window gives when it is asked to close during a copy or recovery.
inline constexpr const char* kSyncBusyText = "Εκτελείται αντιγραφή, παρακαλούμε περιμένετε!";
