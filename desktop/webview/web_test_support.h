#pragma once
// What the web view's tests share: whether the embedded browser starts here at all (else the test is
// skipped with the reason, or fails on CI, where a green run must mean the page ran), and waiting, bounded,
// for the window's result.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <filesystem>
#include <string>

#include "desktop/editor/editor_test_support.h"
#include "desktop/webview/web_form.h"
#include "tests/support/greek_locale.h"

// Lays the pages' style sheet and scripts into a test's program folder, as an installation does.
inline void InstallWebAssets(const std::string& installDir) {
  namespace fs = std::filesystem;
  fs::create_directories(installDir);
  for (const char* name : {"uservalue.css", "myfunction.js", "myjfunction.js"})
    fs::copy_file(fs::path(QB_BINARY_DIR) / name, fs::path(installDir) / name, fs::copy_options::overwrite_existing);
}

// True when the browser loads a page and runs a script in it; else why not.
inline bool WebEngineStarts(TWebForm& form, std::string& why) {
  cBOXCATCHER boxes;
  if (!form.LoadHtml("<!DOCTYPE html><html><body><form><input value=\"1\"></form></body></html>")) {
    why = "the embedded browser did not load a page: " +
          (cBOXCATCHER::Boxes().empty() ? std::string("no reason given") : cBOXCATCHER::Boxes().back());
    return false;
  }
  QVariant two;
  if (!form.RunScript("1+1", &two) || two.toInt() != 2) {
    why = "the embedded browser did not run a script";
    return false;
  }
  return true;
}

// Runs the trigger (a script that makes the page navigate) and waits for the window to close; -1 when it
// did not close within the time.
template <class TRIGGER>
int ResultAfter(TWebForm& form, TRIGGER trigger, int timeoutMs = 10000) {
  int result = -1;
  QEventLoop loop;
  const auto connection = QObject::connect(&form, &QDialog::finished, &loop, [&](int r) {
    result = r;
    loop.quit();
  });
  trigger();
  if (result == -1) {
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  QObject::disconnect(connection);
  return result;
}

// Serves events for a while (a navigation that must not close the window).
inline void ServeEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Skips the test when the browser does not start here; on CI it fails instead.
#define QB_NEED_WEBENGINE(form)                                            \
  do {                                                                     \
    std::string qbWhy;                                                     \
    if (!WebEngineStarts(form, qbWhy)) {                                   \
      if (cGREEKLOCALE::OnCi()) FAIL() << qbWhy;                           \
      GTEST_SKIP() << qbWhy;                                               \
    }                                                                      \
  } while (0)
