#include "qtcommon/window_program.h"

#include <curl/curl.h>
#include <signal.h>

#include <clocale>

#include <QApplication>
#include <QMetaObject>

#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "platform/thread.h"
#include "qtcommon/greek_texts.h"
#include "qtcommon/ui_prompts.h"

void InitWindowProgram(const std::string& title) {
  // Qt has just set the C library's locale from LANG; under a decimal comma every printf or strtod of a
  // stored number would go wrong. What a person reads is formatted Greek on purpose, not by the C library.
  std::setlocale(LC_NUMERIC, "C");
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QApplication::setApplicationName(QString::fromStdString(title));
  InstallGreekTexts();
  SetApplicationTitle(title);
  InstallMsgBoxPresenter();
  InstallSynchronizeWaker();
  Env();
}

void InstallSynchronizeWaker() {
  platform::SetSynchronizeWaker([] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr) QMetaObject::invokeMethod(app, [] { platform::CheckSynchronize(); }, Qt::QueuedConnection);
  });
}
