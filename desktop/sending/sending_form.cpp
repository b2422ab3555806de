/*
 * Runs one sending job in a worker thread behind a modal window that stays open until the worker
 * is done. Showing the form copies its model, rids, command line and lease into a new
 * SendingThread, whose Execute picks the command, leased-command or provider path. Worker and
 * window meet in the atomic finished flag, which decides whether a close is accepted, and in a
 * queued reject() that the worker posts last. The fields must be set before the form is shown, as
 * later changes do not reach a running worker.
 */
#include "desktop/sending/sending_form.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <chrono>
#include <thread>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/com_scope.h"
#include "foundation/daily_log.h"
#include "foundation/string_helpers.h"
#include "foundation/text_stream.h"
#include "platform/child_process.h"
#include "platform/command_line.h"
#include "records/record_model.h"
#include "transmission/provider_client.h"
#include "records/claims.h"
#include "transmission/sender_command.h"

namespace {

// The box of a sending command that did not start: the command and the number of the failure.
std::string NotStartedText(const std::string& command, long long error) {
  return "Η εντολή αποστολής δεν ξεκίνησε: " + command + " (σφάλμα " + std::to_string(error) + ")";
}

}  // namespace

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so no other
// file is emptied through one. errno is turned into text straight after the failed open, before
// another call can change it.
bool CreateStopFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  ::close(fd);
  return true;
}

// A std::exception that escapes a run is logged here instead of leaving the thread, and the steps
// after the catch still happen, so the window is released after a failed run too.
void SendingThread::Execute() {
  try {
    switch (model) {
      case 0: RunCmdLine(); break;
      case 1: RunParochos(true); break;
      case 2: RunParochos(false); break;
      default:
        messages << CLR() << "Άγνωστο μοντέλο: " << model;
        ShowStreamMsgBox(messages, kWarningBox);
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("SendingThread::Execute: ") + e.what());
  }
  // Has to be set before the close request is posted: done() asks Running(), and with the flag
  // still false the worker's own reject() would be refused.
  finished = true;
  if (notifyWindow) {
    QDialog* window = static_cast<QDialog*>(notifyWindow);
    // Queued, so that reject() runs in the window's thread. A direct call would reach EndThread,
    // where this thread would wait for itself.
    QMetaObject::invokeMethod(window, [window] { window->reject(); }, Qt::QueuedConnection);
  }
}

void SendingThread::RunCmdLine() {
  platform::SpawnRequest request;
  request.argv = platform::SplitWindowsCommandLine(commandLine);
  request.capture = false;
  if (!request.argv.empty() && lease.agentId != 0) return RunLeasedCommand(request.argv);
  platform::ChildProcess child;
  int error = 0;
  // An empty argument list never reaches Start, so it is reported as not started with error 0.
  if (request.argv.empty() || !child.Start(request, &error)) {
    messages << CLR() << NotStartedText(commandLine, static_cast<unsigned>(error));
    ShowStreamMsgBox(messages, kWarningBox);
    return;
  }
  // A sender that neither ends nor heeds the STOP file would hold the window forever.
  const int limitSeconds = SenderCommandLimitSeconds();
  const auto started = std::chrono::steady_clock::now();
  // Polled every 20 ms on the steady clock, so a change of the system time does not move the
  // limit. With a limit of 2, the command is killed at the first poll past two seconds.
  while (!child.CheckEnded()) {
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(limitSeconds)) {
      child.Kill();
      WriteLog("SendingThread::RunCmdLine: " + commandLine + " did not end within " + std::to_string(limitSeconds) +
               " s; killed");
      messages << CLR() << commandLine << " δεν τελείωσε μέσα σε " << limitSeconds << " δευτ. και σταμάτησε";
      ShowStreamMsgBox(messages, kWarningBox);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SendingThread::RunLeasedCommand(const std::vector<std::string>& argv) {
  constexpr int kGraceMs = 5000;  // how long a command asked to end has to store the answer in hand
  sSENDERLEASE request;
  // Assigning through the base reference copies just the claim selection; limit and grace are
  // filled in separately.
  static_cast<sCLAIMSELECTION&>(request) = lease;
  request.limitSeconds = SenderCommandLimitSeconds();
  request.graceMs = kGraceMs;
  // Without its lease the command would send every record under the station's claim, also those a
  // processor holds: it is not run.
  const std::string& program = SenderLeaseProgram();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    WriteLog("SendingThread::RunLeasedCommand: " + program + " cannot be run; " + commandLine + " not run");
    messages << CLR() << NotStartedText(program, static_cast<unsigned>(errno));
    ShowStreamMsgBox(messages, kWarningBox);
    return;
  }
  platform::ChildProcess child;
  int error = 0;
  if (!StartLeasedCommand(child, request, argv, &error)) {
    messages << CLR() << NotStartedText(commandLine, static_cast<unsigned>(error));
    ShowStreamMsgBox(messages, kWarningBox);
    return;
  }
  // The lease ends the command at its limit (asked first, killed after the grace); this bounds a lease that
  // does not end.
  const auto started = std::chrono::steady_clock::now();
  // Keeps SIGTERM to a single sending; after it the loop goes on waiting for the lease process to
  // end.
  bool asked = false;
  while (!child.CheckEnded()) {
    if (!asked && std::chrono::steady_clock::now() > LeaseDeadline(started, request.limitSeconds, kGraceMs)) {
      asked = true;
      ::kill(child.Pid(), SIGTERM);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Nothing of the command may run once its records come back (the lease was killed alone): a command that
  // outlived its lease is awaited, and killed only past the lease's own limit.
  if (AwaitLeaseGroup(child.Pid(), LeaseDeadline(started, request.limitSeconds, kGraceMs)) ==
      eLEASEGROUPWAIT::kDeadline) {
    // The loop has no limit of its own: the take-back below is not reached until EndLeaseGroup
    // returns true.
    while (!EndLeaseGroup(child.Pid(), std::chrono::milliseconds(0), std::chrono::seconds(1))) {
    }
  }
  {
    // The block destroys the database object before a message box can wait for the user.
    cMYSQLITE3 db;
    const std::vector<int> back = TakeBackFromLease(db, lease.station, child.Pid());
    if (!back.empty())
      WriteLog("SendingThread::RunLeasedCommand: the lease " + std::to_string(child.Pid()) + " of " + commandLine +
               " ended holding " + std::to_string(back.size()) + " unanswered document(s)");
  }
  // A lease that held nothing or was refused is logged without a box. Codes not named here end the
  // run with no further message.
  const int code = child.ExitCode();
  if (code == kLeaseCommandKilled) {
    WriteLog("SendingThread::RunLeasedCommand: " + commandLine + " did not end within " +
             std::to_string(request.limitSeconds) + " s; ended by its lease");
    messages << CLR() << commandLine << " δεν τελείωσε μέσα σε " << request.limitSeconds << " δευτ. και σταμάτησε";
    ShowStreamMsgBox(messages, kWarningBox);
  } else if (code == kLeaseHeldNothing || code == kLeaseRefused) {
    WriteLog("SendingThread::RunLeasedCommand: " + commandLine + " not run: its lease held none of the records");
  } else if (code == kLeaseNotStarted) {
    messages << CLR() << NotStartedText(commandLine, code);
    ShowStreamMsgBox(messages, kWarningBox);
  }
}

// Credentials and channel are read once, from the company of the first record, and serve the whole
// list, so the rids must belong to one company. Each refusal returns before a record is handed to
// the client.
void SendingThread::RunParochos(bool post) {
  [[maybe_unused]] cCOINIT com;
  const char* origin = "SendingThread::RunParochos";
  cMYSQLITE3 db;
  cPAROCHOS client(&db);
  if (rids.empty()) return;
  int channel = 0;
  // The client works on this same db, so the statement is finalized on each way out: no row,
  // success and exception. A failure here gets a box, while an exception from the later calls goes
  // up to Execute and is only logged.
  try {
    DbCheck(db, db.prepare("SELECT OSTRELDEV, MYPROVID, MYPROVSUBK, MYPASSWD FROM myagent WHERE AGENTID = "
                           "(SELECT AGENTID FROM ostrel WHERE RID=:RID)"));
    DbCheck(db, db.bind(":RID", rids.front()));
    if (!DbNextRow(db)) {
      db.finalize();
      messages << CLR(origin) << "Δεν βρέθηκε η εταιρία της εγγραφής " << rids.front();
      ShowStreamMsgBox(messages, kWarningBox);
      return;
    }
    channel = IntFromText(db.getColumnTextAt(0));
    client.Email = std::string(Trim(db.getColumnTextAt(1)));
    client.subscriptionKey = std::string(Trim(db.getColumnTextAt(2)));
    client.password = std::string(Trim(db.getColumnTextAt(3)));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    messages << CLR(origin) << e.what();
    ShowStreamMsgBox(messages, kWarningBox);
    return;
  }
  if (client.Email.empty() || client.subscriptionKey.empty() || client.password.empty()) {
    messages << CLR() << "Λείπουν τα διαπιστευτήρια του παρόχου!";
    ShowStreamMsgBox(messages, kWarningBox);
    return;
  }
  // Even values up to 4 use ParochosUrl and odd ones up to 5 use ParochosDevUrl, so OSTRELDEV=3
  // goes to the latter. Another value stops the run rather than falling back on either.
  switch (channel) {
    case 0: case 2: case 4: client.SetUrl(MyGlobal.ParochosUrl); break;
    case 1: case 3: case 5: client.SetUrl(MyGlobal.ParochosDevUrl); break;
    default:
      messages << CLR(origin) << "Άγνωστη τιμή OSTRELDEV=" << channel;
      ShowStreamMsgBox(messages, kWarningBox);
      return;
  }
  if (client.GetUrl().empty()) {
    messages << CLR(origin) << "Δεν έχει οριστεί το URL του παρόχου";
    ShowStreamMsgBox(messages, kWarningBox);
    return;
  }
  // Records go one by one in list order. No result is checked here, so only an exception keeps the
  // later ones from being tried.
  for (const int rid : rids) {
    if (post) client.Post(rid);
    else client.Get(rid);
  }
}

TSendingForm::TSendingForm(QWidget* parent) : QDialog(parent) {
  setObjectName("SendingForm");
  setWindowTitle(QString::fromUtf8("Γίνεται αποστολή...."));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  // Wide enough for its title in the title bar.
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 160);
  auto* layout = new QVBoxLayout(this);
  ProgressBar1 = new QProgressBar;
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  // The bar only pulses while the sender works: a percentage would promise progress no one measures.
  ProgressBar1->setTextVisible(false);
  layout->addWidget(ProgressBar1);
  BitBtnStop = new QPushButton(QString::fromUtf8("Διακοπή"));
  BitBtnStop->setObjectName("BitBtnStop");
  // Keeps Enter from pressing Stop, which QDialog would otherwise do with an auto-default button.
  BitBtnStop->setAutoDefault(false);
  layout->addWidget(BitBtnStop);
  Timer1 = new QTimer(this);
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(BitBtnStop, &QPushButton::clicked, this, [this] { BitBtnStopClick(); });
  Timer1->stop();
}

// The worker holds a pointer to this window in notifyWindow, so it must have ended before the
// window is gone.
TSendingForm::~TSendingForm() { EndThread(); }

// Blocks the caller until the worker returns, then frees it. Without a worker it does nothing, so
// FormShow, FormClose and the destructor can each call it.
void TSendingForm::EndThread() {
  if (!thread) return;
  thread->WaitFor();
  thread.reset();
}

void TSendingForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TSendingForm::FormShow() {
  pulse = 0;
  ProgressBar1->setValue(0);
  // On a repeated showing, an earlier worker is joined before its object is replaced.
  EndThread();
  thread = std::make_unique<SendingThread>();
  thread->model = model;
  thread->rids = rids;
  thread->commandLine = commandLine;
  thread->lease = lease;
  thread->notifyWindow = this;
  // Must come before Resume: a STOP file left by an earlier run would ask the new command to end.
  if (!MyGlobal.OstrelInterruptFile.empty()) ::unlink(MyGlobal.OstrelInterruptFile.c_str());
  if (!thread->Resume()) {
    WriteLog("TSendingForm::FormShow: the sending thread could not start: " + SystemErrorText(thread->StartError()));
    thread.reset();
    // Queued because this still runs inside showEvent. The thread is already reset, so Running()
    // is false and the close is accepted.
    QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
    return;
  }
  Timer1->start();
}

void TSendingForm::Timer1Timer() {
  // One step for each 500 ms tick: the bar reaches 100 after 50 seconds and the next tick puts it
  // back to 0.
  if (++pulse > 100) pulse = 0;
  ProgressBar1->setValue(pulse);
}

void TSendingForm::BitBtnStopClick() {
  if (MyGlobal.OstrelInterruptFile.empty()) return;
  std::string error;
  if (!CreateStopFile(MyGlobal.OstrelInterruptFile, error)) ShowMsgBox("Δεν δημιουργήθηκε το αρχείο διακοπής: " + error, kWarningBox);
  // While the worker runs, done() refuses this and the window stays; the worker's own request
  // closes it later.
  reject();
}

// A failure to create the file, as with an empty setting, is shown in a box, and the close is
// refused all the same.
bool TSendingForm::FormCloseQuery() {
  if (!Running()) return true;
  std::string error;
  if (!CreateStopFile(MyGlobal.OstrelInterruptFile, error)) ShowMsgBox(error, kWarningBox);
  return false;
}

void TSendingForm::done(int result) {
  // Returning without QDialog::done leaves the dialog visible and its exec() running.
  if (!FormCloseQuery()) return;
  FormClose();
  QDialog::done(result);
}

void TSendingForm::keyPressEvent(QKeyEvent* event) {
  // Going through the button keeps Esc equal to Stop: with no STOP file set, neither does
  // anything, whereas QDialog's own reject() would bring up the error box. Esc with a modifier is
  // left to QDialog.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    BitBtnStop->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Reached only when no worker is running or it has set finished, so the wait covers just the last
// steps of Execute.
void TSendingForm::FormClose() {
  Timer1->stop();
  EndThread();
}
