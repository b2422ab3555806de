#include "qtcommon/window_program.h"

#include <curl/curl.h>
#include <signal.h>

#include <QApplication>

#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "qtcommon/ui_prompts.h"

void InitWindowProgram(const std::string& title) {
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QApplication::setApplicationName(QString::fromStdString(title));
  SetApplicationTitle(title);
  InstallMsgBoxPresenter();
  Env();
}
