/*
 * Shows the log files of one kind in a list and passes the user's clicks to the listing and
 * opening functions. ShowKind and the refresh button both end in ListLogFiles, which refills the
 * rows and records their folder in logFolder. Opening joins that folder with the name in column 0,
 * so folder and rows must come from the same refill.
 */
#include "desktop/monitor/log_files_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "desktop/common/ui_prompts.h"
#include "desktop/monitor/log_files.h"
#include "desktop/monitor/monitor_widgets.h"

TLogsForm::TLogsForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("LogsForm");
  setWindowTitle(QString::fromUtf8("Αρχεία καταγραφής"));
  resize(520, 420);
  auto* layout = new QVBoxLayout(this);
  LabelSePath = new QLabel;
  layout->addWidget(LabelSePath);
  ListView1 = new QTreeWidget;
  ListView1->setObjectName("ListView1");
  ListView1->setColumnCount(3);
  ListView1->setHeaderLabels({QString::fromUtf8("Αρχείο"), QString::fromUtf8("Τελευταία τροποποίηση"),
                              QString::fromUtf8("Μέγεθος (bytes)")});
  ListView1->setColumnWidth(0, 150);
  ListView1->setColumnWidth(1, 200);
  ListView1->setColumnWidth(2, 100);
  ListView1->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  ListView1->setRootIsDecorated(false);
  // Several rows can be selected, but opening acts on the current one alone.
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows stay in the order they are added, which is the newest-first order of ListLogFolder.
  // Sorting by the displayed text would put a size of 999 above 1,000.
  ListView1->setSortingEnabled(false);
  layout->addWidget(ListView1, 1);
  auto* bar = new QHBoxLayout;
  ToolButtonOpen = AddToolButton(bar, "ToolButtonOpen", "Άνοιγμα");
  ToolButtonStat = AddToolButton(bar, "ToolButtonStat", "Στατιστικά");
  ToolButtonRef = AddToolButton(bar, "ToolButtonRef", "Ανανέωση");
  ToolButtonClose = AddToolButton(bar, "ToolButtonClose", "Κλείσιμο");
  bar->addStretch();
  layout->addLayout(bar);
  connect(ToolButtonOpen, &QToolButton::clicked, this, [this] { ToolButtonOpenClick(); });
  // A double click takes the same route as the button, including its selection test.
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ToolButtonOpenClick(); });
  connect(ToolButtonRef, &QToolButton::clicked, this, [this] { ListLogFiles(); });
  connect(ToolButtonStat, &QToolButton::clicked, this, [this] { ToolButtonStatClick(); });
  connect(ToolButtonClose, &QToolButton::clicked, this, [this] { close(); });
}

void TLogsForm::ShowKind(int kind) {
  // Must be set before the refill, which reads it for both the folder and the pattern.
  logKind = kind;
  ListLogFiles();
}

void TLogsForm::ListLogFiles() {
  // Clearing deletes the old items, so item pointers and the selection do not outlive a refresh.
  ListView1->clear();
  logFolder = LogFolderOfKind(logKind);
  LabelSePath->setText(QString::fromStdString(logFolder));
  const QString separator = QLocale().groupSeparator();
  // The row builder takes a single char, so only a one-character ASCII separator is passed on. A
  // dot goes through, while a no-break space (U+00A0) is replaced by a comma.
  const char group = separator.size() == 1 && separator[0].unicode() < 0x80 ? static_cast<char>(separator[0].unicode()) : ',';
  for (const sLOGFILEROW& row : ListLogFolder(logFolder, LogPatternOfKind(logKind), group)) {
    // Giving the tree as parent both adds the row and hands its ownership to the tree.
    auto* item = new QTreeWidgetItem(ListView1, {QString::fromStdString(row.name), QString::fromStdString(row.changed),
                                                 QString::fromStdString(row.size)});
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
}

void TLogsForm::ToolButtonOpenClick() {
  QTreeWidgetItem* item = ListView1->currentItem();
  // The current item can exist without being selected, for instance after a Ctrl+click that
  // deselects it, so both are tested.
  if (item == nullptr || !item->isSelected()) return Prompts().Beep();
  const std::string failure = OpenLogCopy(logFolder + item->text(0).toStdString());
  if (!failure.empty()) ShowMsgBox(failure, kWarningBox);
}

void TLogsForm::ToolButtonStatClick() {
  if (logKind != 0 || ListView1->selectedItems().isEmpty()) Prompts().Beep();
}
