#pragma once
// TMyCheckForm, the check window: the self-test's lines as they come, each with its icon and the
// milliseconds since the line before. It refuses to close from Start until Finish.
//
// Use (main thread): form->show(); form->Start(); ... AddStep(icon, text) ...; form->Finish();
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include <QDialog>

#include "desktop/setup/install_check.h"

class QTreeWidget;

class TMyCheckForm : public QDialog, public iCHECKSINK {
 public:
  explicit TMyCheckForm(QWidget* parent = nullptr);

  void Start() override;
  // icon: kStepPassed, kStepFailed, kStepNote, or kStepNone for none.
  void AddStep(int icon, const std::string& text) override;
  void AddStepStd(int icon, const std::ostringstream& text) { AddStep(icon, text.str()); }
  void Finish() override;

  bool CanClose() const { return canClose; }
  QTreeWidget* ListView1 = nullptr;
  // The millisecond tick count (tests step it).
  std::function<uint32_t()> TickCount;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  bool canClose = true;
  uint32_t lastTick = 0;
};
