#pragma once
// The processor's batch sender: one run prepares every company's queued documents, claims what this
// station sends now, runs the outside sender command for the direct channels and the provider client for
// the provider channels, and tells the processor that it has finished.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/agent.h"
#include "platform/thread.h"
#include "records/answers.h"

class cKEPTCOUNTS;
class cSQLITE3;

// The channel a claimed record goes by.
struct cDATAREADY {
  int agentId = 0;
  int channel = 0;  // 0..3 direct (2, 3 with the local proxy), 4 and 5 provider
};

// The replacement counterpart data of a VAT number (a mymatch row).
struct cMYMATCH {
  std::string VALUE1, VALUE2, VALUE3, VALUE4;
};

// Moves a channel between the direct and the provider family by a device's model: model 0 sends direct.
void ToggleProviderDev(int model, int& channel);

class TSendAllThread : public platform::Thread {
 public:
  TSendAllThread() = default;
  ~TSendAllThread() override;

  // Called at the end of every run, failures included (the processor posts itself WM_APP).
  std::function<void()> NotifyFinished;

  // The steps of a run, each on the run's connection.
  bool ReadAgents(cSQLITE3& db);
  void SetMissingCountry(cSQLITE3& db);
  void ProcessCancelations(cSQLITE3& db);
  void PreprocessForGet(cSQLITE3& db);
  void MakeReady(cSQLITE3& db);
  void PostDataPlatform(cSQLITE3& db);
  void PostDataParochos(cSQLITE3& db);

  // The lease's grace between asking a command with SIGTERM and killing it; with the command's own time for
  // one document, how long a command may go on after a close request (the STOP file is there by then).
  static int StopGraceMs;
  // At a close, a running sender command is let finish the document in hand (the STOP file asks it to stop
  // after it): as long as the platform may take for it (the setting PostTimeout, at most
  // kMaxCommandCloseWait) and the grace to store its answer. Only then is it asked with a signal.
  static std::chrono::milliseconds CommandCloseWait();
  // How long after a close request the processor's watchdog ends it: the command's wait and the close's
  // own steps before and after it.
  static std::chrono::milliseconds CloseWatchdogDelay();

  // At a close seen at stopSeen: when a running command's lease is asked to end it, and when it is given
  // up on (killed with its group). Both fit the close watchdog, timed from the close request.
  struct sCLOSESTEPS {
    std::chrono::steady_clock::time_point askLease, giveUp;
  };
  static sCLOSESTEPS CloseSteps(std::chrono::steady_clock::time_point stopSeen, bool leased);

  // The pid files of this station's running sender commands in the run folder start with this.
  static std::string SenderPidPrefix();
  // Waits for (or, past its limit, ends) every sender command an earlier run of this station left
  // running; false when the run was asked to end meanwhile.
  bool AwaitEarlierSenders(cSQLITE3& db);
  // At a close that falls between runs: the direct claims this process still holds (of sends that failed)
  // are given up, on a connection of its own.
  static void ReleaseClaimsAfterRuns();
  // What the single-record posts (request 101) send and refuse beside the runs, and the line that says it:
  // written with the next run's summary and at the close, then counted afresh.
  static sSENDTALLY& SingleRecordTally();
  static void SaySingleRecordCounts();
  // How often a working station renews its claims.
  static std::chrono::milliseconds ClaimTouchInterval();

  std::vector<cMYAGENT> agents;
  std::map<int, cDATAREADY> ready;
  // What this run's claims hold: the direct documents and the provider documents.
  std::set<int> claimedDirect;
  std::set<int> claimedProvider;
  // This run's counts (its own thread's sends and refusals).
  sSENDTALLY tally;

 protected:
  void Execute() override;

 private:
  // Companies whose platform credentials the sender command needs are all filled, by AGENTID.
  std::vector<cMYAGENT> ReadDirectAgents(cSQLITE3& db);
  // Runs one sender command to its end, within its limit; false when it had to be killed.
  bool RunSenderCommand(cSQLITE3& db, int agentId, int recType, int year, int month);
  const cMYAGENT* FindAgent(int agentId) const;
  // Gives up this run's provider claims on the records given that are still held, each logged with why.
  void ReleaseProviderClaims(cSQLITE3& db, const std::set<int>& rids, const std::string& why);
  // Cancellations go to the platform only through the sender command: those of companies without its
  // credentials are said once a day per company.
  void LogUnsendableCancellations(cSQLITE3& db, const std::set<int>& credentialed);
  // At a close: the direct claims this process still holds with no command sending them are given up, so
  // that another station sharing the database sends them now rather than once they are stale.
  void ReleaseClaimsAtClose(cSQLITE3& db);
  // Stores the answers that sender commands left in files (records/answer_files.h); true when it stored any.
  bool StoreLeftAnswers(cSQLITE3& db);
  // Claims of other stations' processes on unmarked records: each holder is said once, with its records.
  void LogForeignClaims(cSQLITE3& db);
  // Claims of this station that a running process other than this one and its leases holds: each holder
  // is said once, with its records, when it has held them for ClaimStaleSeconds.
  void LogStrangeHolders(cSQLITE3& db);
  // Provider documents whose send failed in passing become candidates again once their pause is over.
  void RetryProviderFailures(cSQLITE3& db);
  // Documents whose last try failed in passing ("A task was canceled.", "technical error" and the like),
  // MyServRepeatSend minutes after it: each is tried again within its own channel. The provider's become
  // candidates again; the direct ones are given back, to be claimed for the sender command.
  std::set<int> RetryPassingFailures(cSQLITE3& db);
  // One statement (:ISREADY bound to claim when given); a database error is logged under the method's
  // name after prefix, and gives false.
  bool TryStatement(cSQLITE3& db, const char* method, const std::string& prefix, const std::string& sql,
                    std::optional<int> claim = std::nullopt);
  void Log(const char* method, const std::string& text);
  // One line for the operator: what this run sent and refused, and how many documents still wait.
  void LogRunSummary(cKEPTCOUNTS& kept);
  // What the run has sent and refused so far, said when it changed: after each sender command (now) and
  // at most once a minute otherwise, so that a run cut short by a kill has told what it did.
  void SayProgress(bool now);
  // The first column of every row of a query (:ISREADY bound to claim when given); false (logged under
  // the method's name) on a database error.
  bool ReadIds(cSQLITE3& db, const char* method, const std::string& sql, std::optional<int> claim,
               std::vector<int>& ids);

  // The provider's documents are sent on a thread beside the commands: both say the progress.
  std::mutex sayMutex_;
  sSENDCOUNTS said_;
  std::chrono::steady_clock::time_point saidAt_ = std::chrono::steady_clock::now();
};
