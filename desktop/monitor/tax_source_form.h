#pragma once
// TFormReadTaxSource, "Read Tax Source": counts the e-journal documents of an import source's folder per
// day and document type for a range of dates, without importing. The scan runs on the main thread and
// lets the window handle its events after each status text, so Stop can be pressed; the window refuses
// to close while Stop is enabled.
#include <QWidget>
#include <string>

#include "desktop/monitor/tax_source_reader.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTreeWidget;

class TFormReadTaxSource : public QWidget {
 public:
  explicit TFormReadTaxSource(QWidget* parent = nullptr);

  // The source's folder; the range from 2000-01-01 to today. The caller then shows the window.
  void Setup(const std::string& folder);
  void BitBtnStartClick();
  void BitBtnStopClick();

  bool stopRequested = false;
  std::string folder;
  cTAXSOURCEREADER reader;

  QTreeWidget* ListView1 = nullptr;
  QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr;
  QLabel* Label1 = nullptr;
  QDateEdit *DateTimePickerFrom = nullptr, *DateTimePickerTo = nullptr;
  QPushButton *BitBtnStart = nullptr, *BitBtnStop = nullptr;
  QStatusBar* StatusBar1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FillList();
};
