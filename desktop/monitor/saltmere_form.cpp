/*
 * Puts a grid and a toolbar over cDEVICELIST: cell signals become SetCell and ToggleModel calls,
 * and RenderGrid rebuilds the cells from the list after a load, a search or an addition. The list
 * holds the state; a grid row number is used directly as the list's shown row, so the two must be
 * in step before a cell signal is handled. Signals raised by filling the grid are kept from the
 * handlers. The save button goes on with an edit and off with a load or a complete save.
 */
#include "desktop/monitor/saltmere_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <sstream>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/common/window_helpers.h"
#include "desktop/monitor/monitor_widgets.h"

namespace {
constexpr const char* kWidthKey = "SOFTWARE\\Corvantis\\Quenbrook";
constexpr const char* kWidthValue = "MySaltmereFhm";
}  // namespace

TSaltmereFhmForm::TSaltmereFhmForm(QWidget* parent) : QDialog(parent) {
  setObjectName("SaltmereFhmForm");
  setWindowTitle(QString::fromUtf8("Saltmere ΦΗΜ"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  resize(724, 428);
  auto* layout = new QVBoxLayout(this);
  StringGrid1 = new QTableWidget(1, 8);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->setHorizontalHeaderLabels({QString::fromUtf8("ΦΗΜ"), QString::fromUtf8("Μοντέλο"),
                                          QString::fromUtf8("Κατάστημα"), QString::fromUtf8("Α/Α Taxis"),
                                          QString::fromUtf8("Οδός"), QString::fromUtf8("Αριθμός"),
                                          QString::fromUtf8("Τ.Κ."), QString::fromUtf8("Πόλη")});
  StringGrid1->horizontalHeader()->setDefaultSectionSize(100);
  StringGrid1->verticalHeader()->setDefaultSectionSize(20);
  StringGrid1->verticalHeader()->hide();
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  // The stored widths come after the default section size, because setting that size resizes the
  // columns already there.
  LoadColumnWidths(StringGrid1->horizontalHeader(), kWidthKey, kWidthValue);
  layout->addWidget(StringGrid1, 1);
  auto* bar = new QHBoxLayout;
  ToolButtonAdd = AddToolButton(bar, "ToolButtonAdd", "Νέος");
  ToolButtonOk = AddToolButton(bar, "ToolButtonOk", "Αποθήκευση");
  ToolButtonCan = AddToolButton(bar, "ToolButtonCan", "Κλείσιμο");
  ToolButtonRe = AddToolButton(bar, "ToolButtonRe", "Ανανέωση");
  bar->addSpacing(12);
  bar->addWidget(new QLabel(QString::fromUtf8("Αναζήτηση")));
  EditSearch = new QLineEdit;
  bar->addWidget(EditSearch, 1);
  layout->addLayout(bar);
  ToolButtonOk->setEnabled(false);

  connect(ToolButtonAdd, &QToolButton::clicked, this, [this] { ToolButtonAddClick(); });
  connect(ToolButtonOk, &QToolButton::clicked, this, [this] { ToolButtonOkClick(); });
  connect(ToolButtonCan, &QToolButton::clicked, this, [this] { close(); });
  connect(ToolButtonRe, &QToolButton::clicked, this, [this] { LoadDevices(); });
  connect(EditSearch, &QLineEdit::textChanged, this, [this] { EditSearchChange(); });
  connect(StringGrid1, &QTableWidget::currentCellChanged, this,
          [this](int row, int column) { StringGrid1SelectCell(row, column); });
  connect(StringGrid1, &QTableWidget::cellChanged, this,
          [this](int row, int column) { StringGrid1SetEditText(row, column); });
}

void TSaltmereFhmForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show comes from the window system, as when a minimised window is restored;
  // loading then would throw away unsaved edits.
  if (!event->spontaneous()) LoadDevices();
}

void TSaltmereFhmForm::done(int result) {
  // Escape ends a QDialog through done() without a close event, so the widths are saved here as
  // well as in closeEvent.
  SaveColumnWidths(StringGrid1->horizontalHeader(), kWidthKey, kWidthValue);
  QDialog::done(result);
}

void TSaltmereFhmForm::closeEvent(QCloseEvent* event) {
  SaveColumnWidths(StringGrid1->horizontalHeader(), kWidthKey, kWidthValue);
  QDialog::closeEvent(event);
}

void TSaltmereFhmForm::LoadDevices() {
  {
    // Clearing would otherwise run EditSearchChange, filtering and drawing the old list just
    // before it is replaced.
    const QSignalBlocker quiet(EditSearch);
    EditSearch->clear();
  }
  std::string error;
  cMYSQLITE3 db;
  if (!List.Load(db, error)) ShowMsgBox(error, kWarningBox);
  RenderGrid();
  ToolButtonOk->setEnabled(false);
}

void TSaltmereFhmForm::RenderGrid() {
  filling_ = true;
  // Removing rows can move the current cell; unblocked, that could reach StringGrid1SelectCell and
  // switch a model nobody touched. With filling_ set, both cell handlers return at once as well.
  const QSignalBlocker quiet(StringGrid1);
  const int rows = static_cast<int>(List.ShownCount());
  // An empty list keeps one blank row; the handlers refuse it because row 0 is not below a shown
  // count of 0.
  StringGrid1->setRowCount(rows > 0 ? rows : 1);
  if (rows == 0) GridClearRow2(StringGrid1, 0);
  for (int r = 0; r < rows; ++r) {
    const tDEVICE& d = List.Shown(static_cast<std::size_t>(r));
    for (int c = 0; c < 8; ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(d[static_cast<std::size_t>(c)]));
      if (c == 0) item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      if (c == 1) item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);  // switched by selecting it
      StringGrid1->setItem(r, c, item);
    }
  }
  filling_ = false;
}

void TSaltmereFhmForm::EditSearchChange() {
  List.ApplyFilter(EditSearch->text().toStdString());
  RenderGrid();
}

void TSaltmereFhmForm::StringGrid1SelectCell(int row, int column) {
  // Runs whenever the current cell changes, by mouse or keyboard, so switching a model back means
  // leaving its cell and returning to it.
  if (filling_ || column != 1 || row < 0 || static_cast<std::size_t>(row) >= List.ShownCount()) return;
  const std::string model = List.ToggleModel(static_cast<std::size_t>(row));
  {
    // The list already has the new model; letting cellChanged through would store the same text
    // again through SetCell.
    const QSignalBlocker quiet(StringGrid1);
    if (QTableWidgetItem* item = StringGrid1->item(row, 1)) item->setText(QString::fromStdString(model));
  }
  ToolButtonOk->setEnabled(true);
}

void TSaltmereFhmForm::StringGrid1SetEditText(int row, int column) {
  if (filling_ || row < 0 || static_cast<std::size_t>(row) >= List.ShownCount()) return;
  const QTableWidgetItem* item = StringGrid1->item(row, column);
  List.SetCell(static_cast<std::size_t>(row), column, item ? item->text().toStdString() : std::string());
  ToolButtonOk->setEnabled(true);
}

void TSaltmereFhmForm::ToolButtonAddClick() {
  std::string answer;
  if (!Prompts().InputBox(QApplication::applicationName().toStdString(), "Νέος ΦΗΜ", answer)) return;
  cMYSQLITE3 db;
  std::string countError;
  const std::string message = List.Add(db, answer, &countError);
  // A failed lookup is only a warning: the serial has been taken as new, so the addition goes on.
  if (!countError.empty()) ShowMsgBox(countError, kWarningBox);
  if (message == "-") return;
  if (!message.empty()) {
    ShowMsgBox(message, kWarningBox);
    return;
  }
  RenderGrid();
  // Moving to the new row's model cell gives it "Ostrel" and marks it changed.
  StringGrid1->setCurrentCell(StringGrid1->rowCount() - 1, 1);
}

void TSaltmereFhmForm::ToolButtonOkClick() {
  cMYSQLITE3 db;
  std::string error;
  // On failure the button stays enabled: devices written before it are no longer marked, so
  // another press goes on with the rest.
  if (!List.Save(db, error)) {
    std::ostringstream messages;
    messages << "Σφάλμα: " << error;
    ShowStreamMsgBox(messages, kWarningBox);
    return;
  }
  ToolButtonOk->setEnabled(false);
}
