/*
 * Runs a cTAXSOURCEREADER scan from a window and lists its rows. It all happens on one thread:
 * Start does not return until Scan ends, while the status callback processes pending events, so a
 * Stop click is handled inside that same call. The click only sets stopRequested, which the reader
 * asks for through StopRequested. Setup must give the folder before Start; afterwards FillList
 * shows what was counted, even if the scan was stopped or reported an error.
 */
#include "desktop/monitor/tax_source_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "desktop/common/ui_prompts.h"

namespace {
sYMD Ymd(const QDate& d) { return {d.year(), d.month(), d.day()}; }
}  // namespace

TFormReadTaxSource::TFormReadTaxSource(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FormReadTaxSource");
  setWindowTitle(QString::fromUtf8("Ανάγνωση φορολογικής πηγής"));
  resize(1177, 691);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  RadioButton1 = new QRadioButton(QString::fromUtf8("Αρχικός φάκελος"));
  RadioButton2 = new QRadioButton("Done");
  RadioButton2->setChecked(true);
  Label1 = new QLabel(QString::fromUtf8("Από/έως"));
  DateTimePickerFrom = new QDateEdit;
  DateTimePickerTo = new QDateEdit;
  for (QDateEdit* d : {DateTimePickerFrom, DateTimePickerTo}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("dd/MM/yyyy");
  }
  BitBtnStart = new QPushButton(QString::fromUtf8("Έναρξη"));
  BitBtnStop = new QPushButton(QString::fromUtf8("Διακοπή"));
  for (QWidget* w : std::initializer_list<QWidget*>{RadioButton1, RadioButton2, Label1, DateTimePickerFrom,
                                                    DateTimePickerTo, BitBtnStart, BitBtnStop}) {
    top->addWidget(w);
  }
  top->addStretch();
  layout->addLayout(top);
  ListView1 = new QTreeWidget;
  ListView1->setObjectName("ListView1");
  ListView1->setRootIsDecorated(false);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSortingEnabled(false);
  ListView1->setHeaderLabels({"Ημ/νία εεμμηη", "Είδος", "Πλήθος", "Καθαρή αξία", "Σύνολο", "Ομάδα", "Πλήθος", "Καθαρή αξία",
                              "Σύνολο"});
  // Header labels, widths and the cells array in FillList must keep the same nine columns in the
  // same order.
  const int widths[] = {100, 72, 80, 100, 100, 80, 80, 100, 100};
  ListView1->header()->setStretchLastSection(false);
  for (int c = 0; c < 9; ++c) ListView1->setColumnWidth(c, widths[c]);
  layout->addWidget(ListView1, 1);
  StatusBar1 = new QStatusBar;
  layout->addWidget(StatusBar1);

  connect(BitBtnStart, &QPushButton::clicked, this, [this] { BitBtnStartClick(); });
  connect(BitBtnStop, &QPushButton::clicked, this, [this] { BitBtnStopClick(); });
  reader.OnStatus = [this](const std::string& text) {
    StatusBar1->showMessage(QString::fromStdString(text));
    // Without this the Stop click would wait in the queue until the scan was over. Other events
    // are handled here too, so the window's handlers can run in the middle of a scan.
    QApplication::processEvents();
  };
  reader.StopRequested = [this] { return stopRequested; };
  reader.OnError = [](const std::string& text) { ShowMsgBox(text, kWarningBox); };
}

void TFormReadTaxSource::Setup(const std::string& source) {
  folder = source;
  DateTimePickerFrom->setDate(QDate(2000, 1, 1));
  DateTimePickerTo->setDate(QDate::currentDate());
  BitBtnStart->setEnabled(true);
  BitBtnStop->setEnabled(false);
}

void TFormReadTaxSource::BitBtnStartClick() {
  // Start goes off before the scan, because a second click handled inside OnStatus would begin
  // another scan on the same summary.
  BitBtnStart->setEnabled(false);
  BitBtnStop->setEnabled(true);
  // A stop left from the last run would end the new scan at once.
  stopRequested = false;
  ListView1->clear();
  reader.summary.clear();
  if (RadioButton1->isChecked() || RadioButton2->isChecked()) {
    const sYMD from = Ymd(DateTimePickerFrom->date()), to = Ymd(DateTimePickerTo->date());
    reader.Scan(cTAXSOURCEREADER::RootsOf(folder, RadioButton1->isChecked(), from, to),
                cTAXSOURCEREADER::DayNumber(from), cTAXSOURCEREADER::DayNumber(to));
    FillList();
  }
  BitBtnStart->setEnabled(true);
  BitBtnStop->setEnabled(false);
}

void TFormReadTaxSource::BitBtnStopClick() {
  stopRequested = true;
  BitBtnStop->setEnabled(false);
}

void TFormReadTaxSource::FillList() {
  const QString separator = QLocale().decimalPoint();
  // Rows takes a single char, so a separator that is longer or not ASCII falls back to the dot; a
  // comma locale shows 12.5 as 12,50.
  const char decimal = separator.size() == 1 && separator[0].unicode() < 0x80 ? static_cast<char>(separator[0].unicode()) : '.';
  for (const sTAXROW& r : reader.Rows(decimal)) {
    auto* item = new QTreeWidgetItem(ListView1);
    const std::string* cells[] = {&r.day, &r.type, &r.count, &r.net, &r.total,
                                  &r.groupType, &r.groupCount, &r.groupNet, &r.groupTotal};
    for (int c = 0; c < 9; ++c) {
      item->setText(c, QString::fromStdString(*cells[c]));
      if (c >= 2) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
}

void TFormReadTaxSource::closeEvent(QCloseEvent* event) {
  // Stop's enabled state doubles as the flag that bars closing, so changing when it is switched
  // also changes when the window can close.
  if (BitBtnStop->isEnabled()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}
