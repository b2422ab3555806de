// The processor's main form: its messages and the ordered shut-down.
#include "processor/form_x.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/daily_log.h"
#include "platform/file_access.h"

TFormX::TFormX(iFORMHOST& host, sPROCESSORSTEPS steps, sCYCLESETTINGS settings)
    : host_(host), steps_(std::move(steps)), settings_(std::move(settings)) {}

TFormX::~TFormX() {
  // Workers still present when the form goes (no close request came) are stopped quietly.
  std::vector<iPROCWORKER*> workers;
  for (auto& [index, thread] : importThreads_) workers.push_back(thread.get());
  if (sendThread_) workers.push_back(sendThread_.get());
  if (cleanThread_) workers.push_back(cleanThread_.get());
  for (iPROCWORKER* worker : workers) worker->Terminate();
  for (iPROCWORKER* worker : workers) worker->WaitFor();
}

void TFormX::WndProc(unsigned message, const std::string& text) {
  if (message == kWM_APP) {
    ReleaseRunningMutex();
  } else if (message == kWM_APP + 1) {
    labelMsg_ = text;
    WriteLog(text);
  }
}

void TFormX::FormClose() {
  // Nothing starts once the close has begun.
  closing_ = true;
  if (steps_.finishTcp && lastListenPort_ != 0) {
    steps_.finishTcp();
    WriteLog("FinishTCP end");
  }

  // All import threads are asked first, so they wind down together.
  for (auto& [index, thread] : importThreads_) thread->Terminate();
  for (auto& [index, thread] : importThreads_) thread->WaitFor();
  importThreads_.clear();
  WriteLog("mEaThrd end");

  if (sendThread_) {
    sendThread_->Terminate();
    if (!settings_.interruptFile.empty()) {
      // A sender command that is running watches for this file and stops.
      const int fd = platform::OpenInstallationFile(settings_.interruptFile, O_WRONLY | O_CREAT | O_TRUNC, 0660);
      if (fd < 0) {
        WriteLog("Failed to create STOP file: " + settings_.interruptFile + ": " + std::strerror(errno));
      } else {
        ::close(fd);
      }
    }
    sendThread_->WaitFor();
    sendThread_.reset();
    // A close between two runs finds no run to give up what failed sends still hold.
    if (steps_.releaseClaimsAtClose) steps_.releaseClaimsAtClose();
  }
  WriteLog("pSndThread end");

  if (cleanThread_) {
    cleanThread_->Terminate();
    cleanThread_->WaitFor();
    cleanThread_.reset();
  }
  WriteLog("pCleanThread end, good bye...");
}
