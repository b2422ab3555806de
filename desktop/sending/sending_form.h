#pragma once
// TSendingForm: the small modal window behind which one sending run goes on in its worker
// (SendingThread): model 0 runs the sender command line the main window prepared, model 1 posts the
// records to the provider, model 2 asks the provider for their state. The window pulses while the run
// goes on, cannot be closed before the worker has finished (a close request or Stop creates the STOP
// file, which asks a running sender command to end), and closes itself when the worker is done.
#include <QDialog>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "records/claims.h"

class QProgressBar;
class QPushButton;
class QTimer;

class SendingThread : public platform::Thread {
 public:
  std::atomic<bool> finished{false};
  int model = 0;
  std::vector<int> rids;
  QObject* notifyWindow = nullptr;  // gets a close request when the run is over
  std::string commandLine;
  // Model 0 of a month: the records this program holds for the command (agentId 0: none named, the
  // command line runs as it stands). The command runs under a lease that takes them over.
  sCLAIMSELECTION lease;
  std::ostringstream messages;

 protected:
  void Execute() override;

 private:
  void RunCmdLine();
  void RunLeasedCommand(const std::vector<std::string>& argv);
  void RunParochos(bool post);
};

class TSendingForm : public QDialog {
 public:
  explicit TSendingForm(QWidget* parent = nullptr);
  ~TSendingForm() override;

  // Set before showing.
  int model = 0;
  std::vector<int> rids;
  std::string commandLine;
  sCLAIMSELECTION lease;

  int pulse = 0;
  std::unique_ptr<SendingThread> thread;

  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* BitBtnStop = nullptr;
  QTimer* Timer1 = nullptr;

  void Timer1Timer();
  void BitBtnStopClick();
  // True while a worker runs that has not finished.
  bool Running() const { return thread && !thread->finished; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Every way of closing ends here (Esc, the Stop button, the title bar, the worker's request).
  void done(int result) override;
  // Esc presses Stop.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormShow();
  bool FormCloseQuery();
  void FormClose();
  void EndThread();
};

// Creates (or empties) the STOP file; false with the error text.
bool CreateStopFile(const std::string& path, std::string& error);
