#pragma once
// The running processor: start-up, the message loop that drives the form, and shut-down.
#include <signal.h>

#include <cstdint>
#include <memory>
#include <string>

#include "processor/form_x.h"
#include "processor/message_loop.h"

class cBRINDLEAPP : public iFORMHOST {
 public:
  // closeSignals: the signals (blocked in every thread) that ask for the same close as WM_CLOSE.
  explicit cBRINDLEAPP(const sigset_t& closeSignals);
  ~cBRINDLEAPP() override;

  // Starts, runs until a close request and shuts down; the process's exit code.
  int Run();
  static constexpr int kExitPortLost = 3;

  std::uint32_t TickCount() override;
  double Now() override;
  int CheckWorkingMemory(std::uint64_t& workingSet) override;
  int CreateNamedMutex(const std::string& name, std::unique_ptr<iMUTEXHANDLE>& handle) override;

 private:
  struct sHANDLES;

  bool FormCreate();
  void FormClose();
  void FormDestroy();
  // Points every records-database connection at the configured database and creates or upgrades its
  // tables; false with the reason when the database cannot be used.
  bool MakeOstrelDbCatalog(std::string& error);
  // A program of another user that opened the embedded records database first, while no program of this
  // account had it open, may have made its WAL and SHM files in a group this account is not in (in a data
  // folder not yet set-group-id, or a program that is not ours): no open succeeds until they go, which they
  // do when that program closes the database. Says so at once, with the file and its owner, and every ten
  // minutes, and waits; false when a close was asked for meanwhile.
  bool WaitUntilTheDatabaseOpens();
  // A start-up failure: the log and standard error get the same text.
  void Fail(const std::string& text);
  sPROCESSORSTEPS MakeSteps();
  void StartSignalThread();
  void StartWatchdog();

  sigset_t closeSignals_;
  cMESSAGELOOP& loop_;
  std::unique_ptr<sHANDLES> handles_;
  std::unique_ptr<TFormX> form_;
  bool watchdogStarted_ = false;
  bool portLost_ = false;  // the TCP port could not be had: the run ends with kExitPortLost
  bool closedWhileStarting_ = false;  // a close came while the start waited: the run ends with 0
};
