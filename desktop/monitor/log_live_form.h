#pragma once
// TMyLogLiveForm, "Logfile viewer": the lines all programs send to the local log service (tab 0, fetched
// by TMslotThread) and the tails of today's SQL log and platform log (tabs 1 and 2, re-read every
// second). The thread is made with the window and lives as long as it; it polls only while the window is
// on screen with tab 0 selected.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "desktop/monitor/log_live.h"

class QLabel;
class QPlainTextEdit;
class QTabBar;
class QTimer;
class QToolButton;

class TMyLogLiveForm : public QWidget {
 public:
  // startThread false leaves the thread suspended, so a test can set its seams and call StartThread.
  explicit TMyLogLiveForm(QWidget* parent = nullptr, bool startThread = true);
  ~TMyLogLiveForm() override;

  void StartThread();
  // The three tabs, when the tab list is empty (what the main window does before showing the viewer).
  void SetupTabs();
  void TabControl1Change();
  void TbEraseClick();
  void AddLiveLine(const std::string& text);
  void Timer1Timer();
  void ShowFileTail(int kind);

  int maxLines = kLiveLogMaxLines;
  TMslotThread* slotThread() const { return slotThread_.get(); }
  // Gives today's file of a log kind; the main window may install another (tests do).
  std::function<std::string(int kind)> logFileName;
  cFILETAIL tailLines;
  std::string LastNotice;  // the newer-version notice of the thread, if one came

  QTabBar* TabControl1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QToolButton *TbPause = nullptr, *TbErase = nullptr;
  QLabel* Label1 = nullptr;
  QTimer* Timer1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ScrollToEnd();

  std::unique_ptr<TMslotThread> slotThread_;
  bool inTimer_ = false;
};
