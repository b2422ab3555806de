/*
 * Edits import profiles in a dialog: general parameters in one table, document mappings in
 * another, one tab per profile. Editor holds the data and the widgets show it; LoadProfiles fills
 * it from the database, ShowProfile puts one profile into the tables, StoreCurrentProfile collects
 * it back, and ToolButtonOkClick writes to the database. Commands that work on selected mappings
 * read the selection into Editor.grid, change the grid there and redraw. filling_ silences the
 * change handlers while code fills widgets, shownNumber_ tells whose data is on screen, and an
 * enabled ToolButtonOk marks unsaved edits.
 */
#include "desktop/dialogs/import_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/common/window_helpers.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "records/profiles.h"

namespace {

// Both tables keep their column widths here under their own names; the constructor loads and
// hideEvent saves with the same pair.
constexpr const char* kWidthKey = "SOFTWARE\\Corvantis\\Quenbrook";

QString U(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The branch numbers (rows 2 and 8) take at most five digits.
class cBRANCHDELEGATE : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    auto* line = qobject_cast<QLineEdit*>(editor);
    // index.row() counts from 0, hence 1 and 7. The cast gives null when the default editor is not
    // a line edit.
    if (line != nullptr && (index.row() == 1 || index.row() == 7)) {
      // The pattern accepts an empty text too, so a number can be cleared. The editor owns the
      // validator and deletes it with itself.
      line->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0,5}"), line));
    }
    return editor;
  }
};

QToolButton* Tool(const char* name, const char* hint) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setText(QString::fromUtf8(hint));
  b->setToolTip(QString::fromUtf8(hint));
  return b;
}

}  // namespace

TImportForm::TImportForm(QWidget* parent) : QDialog(parent) {
  setObjectName("ImportForm");
  setWindowTitle(QString::fromUtf8("Αντιστοίχιση εισαγωγής"));
  resize(707, 444);
  auto* layout = new QVBoxLayout(this);
  TabControl1 = new QTabBar;
  TabControl1->setObjectName("TabControl1");
  layout->addWidget(TabControl1);
  PageControl1 = new QTabWidget;
  TabSheetGen = new QWidget;
  TabSheetGen->setObjectName("TabSheetGen");
  TabSheetDoc = new QWidget;
  TabSheetDoc->setObjectName("TabSheetDoc");
  PageControl1->addTab(TabSheetGen, QString::fromUtf8("Παράμετροι"));
  PageControl1->addTab(TabSheetDoc, QString::fromUtf8("Παραστατικά"));
  layout->addWidget(PageControl1, 1);  // a taller window is more rows

  ValueListEditorGen = new QTableWidget(kGeneralRows, 2);
  ValueListEditorGen->setObjectName("ValueListEditorGen");
  ValueListEditorGen->verticalHeader()->hide();
  ValueListEditorGen->setHorizontalHeaderLabels({QString::fromUtf8("Παράμετρος"), QString::fromUtf8("Τιμή")});
  for (int r = 0; r < kGeneralRows; ++r) {
    auto* label = new QTableWidgetItem(QString::fromUtf8(kGeneralLabels[static_cast<std::size_t>(r)]));
    label->setFlags(Qt::ItemIsEnabled);
    ValueListEditorGen->setItem(r, 0, label);
    // RenderGeneral and ReadGeneral use these items without a null check, so each row must have
    // one.
    ValueListEditorGen->setItem(r, 1, new QTableWidgetItem);
  }
  // The labels whole: several start alike ("Διεύθυνση ...") and only their ends tell them apart.
  ValueListEditorGen->resizeColumnToContents(0);
  ValueListEditorGen->setColumnWidth(0, std::max(150, ValueListEditorGen->columnWidth(0)));
  // The values take the rest of the width: a wider column put a scroll bar over the last row.
  ValueListEditorGen->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  ValueListEditorGen->setItemDelegateForColumn(1, new cBRANCHDELEGATE(ValueListEditorGen));
  // A double click on the country row opens its pick list rather than the editor.
  ValueListEditorGen->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                                      QAbstractItemView::AnyKeyPressed);
  // Loaded after the computed width, so that a stored width can replace it.
  LoadColumnWidths(ValueListEditorGen->horizontalHeader(), kWidthKey, "ValueListEditorGen");
  (new QVBoxLayout(TabSheetGen))->addWidget(ValueListEditorGen);

  StringGridDoc = new QTableWidget(0, cDOCGRID::kColumns);
  StringGridDoc->setObjectName("StringGridDoc");
  // Cells take no typing: changes go to Editor.grid and reach the screen through RenderGrid.
  StringGridDoc->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One rectangle at most, since ReadSelection takes only the first range.
  StringGridDoc->setSelectionMode(QAbstractItemView::ContiguousSelection);
  StringGridDoc->verticalHeader()->hide();
  StringGridDoc->verticalHeader()->setDefaultSectionSize(20);
  StringGridDoc->horizontalHeader()->setDefaultSectionSize(80);
  QStringList titles;
  for (const char* t : kGridTitles) titles << QString::fromUtf8(t);
  StringGridDoc->setHorizontalHeaderLabels(titles);
  // Each column at least as wide as its title, the type names whole, until the user's own widths apply.
  for (int c = 0; c < StringGridDoc->columnCount(); ++c)
    StringGridDoc->setColumnWidth(c, std::max(c == 1 ? 300 : 80, StringGridDoc->horizontalHeader()->sectionSizeHint(c)));
  LoadColumnWidths(StringGridDoc->horizontalHeader(), kWidthKey, "StringGridDoc");
  // Column 0 is set after the loading, so a stored width does not last for it.
  StringGridDoc->setColumnWidth(0, std::max(50, StringGridDoc->horizontalHeader()->sectionSizeHint(0)));
  StringGridDoc->setContextMenuPolicy(Qt::CustomContextMenu);
  StringGridDoc->installEventFilter(this);
  (new QVBoxLayout(TabSheetDoc))->addWidget(StringGridDoc);

  PopupMenuApply = new QMenu(this);
  auto item = [this](const char* text, auto handler) {
    connect(PopupMenuApply->addAction(QString::fromUtf8(text)), &QAction::triggered, this, handler);
  };
  item("Εφαρμογή επεξεργασίας (NAI)", [this] { ApplyProcessing("NAI"); });
  item("Επεξεργασία λιανικής (συγκ/κά)", [this] { ApplyProcessing("Λιανική"); });
  item("Χωρίς επεξεργασία", [this] { ApplyProcessing(""); });
  PopupMenuApply->addSeparator();
  static const char* const kApplyNames[] = {"Παραστατικό Ostrel",    "Μέθοδος πληρωμής",   "Κωδικός χαρακτηρισμού",
                                            "Κατηγορία χαρακτηρισμού", "Αιτία Εξαίρεσης ΦΠΑ", "Παρακράτηση φόρου",
                                            "Μονάδα μέτρησης"};
  // The names start at column 5: c = 5 takes the first and c = 11 the seventh, Μονάδα μέτρησης.
  for (int c = 5; c <= 11; ++c) {
    const std::string caption = std::string("Εφαρμογή αξίας \"") + kApplyNames[c - 5] + "\"";
    // c is captured by value, because the action runs long after the loop has ended.
    connect(PopupMenuApply->addAction(U(caption)), &QAction::triggered, this, [this, c] { ApplyValueFromList(c); });
  }
  PopupMenuApply->addSeparator();
  item("Προσθήκη σειράς", [this] { EditSeries(false); });
  item("Διόρθωση σειράς", [this] { EditSeries(true); });
  PopupMenuApply->addSeparator();
  item("Επιλογή όλων", [this] {
    // The selection is made in the model; RenderGrid then shows it in the table.
    SelectAllRows(Editor.grid);
    RenderGrid();
  });
  item("Αντιγραφή", [this] { CopyClick(); });

  auto* bar = new QHBoxLayout;
  ToolButtonAddP = Tool("ToolButtonAddP", "Νέο προφίλ");
  ToolButtonDelP = Tool("ToolButtonDelP", "Διαγραφή προφίλ");
  ToolButtonPlus = Tool("ToolButtonPlus", "+");
  ToolButtonPlus->setEnabled(false);
  ToolButtonMinus = Tool("ToolButtonMinus", "Διαγραφή αντιστοίχισης");
  ToolButtonFill = Tool("ToolButtonFill", "Συμπλήρωση με τους γνωστούς τύπους");
  ToolButtonLNot = Tool("ToolButtonLNot", "Εκκαθάριση Λιανικής");
  ToolButtonOk = Tool("ToolButtonOk", "Αποθήκευση");
  ToolButtonCan = Tool("ToolButtonCan", "Κλείσιμο");
  ToolButton1 = Tool("ToolButton1", "Ανανέωση");
  ToolButtonImp = Tool("ToolButtonImp", "Εισαγωγή");
  ToolButtonExp = Tool("ToolButtonExp", "Εξαγωγή");
  // Two rows, the mappings' commands over the profiles' ones: in one row the window was too wide for a
  // laptop screen.
  for (QToolButton* b : {ToolButtonPlus, ToolButtonMinus, ToolButtonFill, ToolButtonLNot}) bar->addWidget(b);
  bar->addStretch();
  for (QToolButton* b : {ToolButtonOk, ToolButtonCan}) bar->addWidget(b);
  auto* profiles = new QHBoxLayout;
  for (QToolButton* b : {ToolButtonAddP, ToolButtonDelP, ToolButton1, ToolButtonImp, ToolButtonExp}) profiles->addWidget(b);
  profiles->addStretch();
  layout->addLayout(bar);
  layout->addLayout(profiles);

  connect(ToolButtonAddP, &QToolButton::clicked, this, [this] { ToolButtonAddPClick(); });
  connect(ToolButtonDelP, &QToolButton::clicked, this, [this] { ToolButtonDelPClick(); });
  connect(ToolButtonMinus, &QToolButton::clicked, this, [this] { ToolButtonMinusClick(); });
  connect(ToolButtonFill, &QToolButton::clicked, this, [this] { ToolButtonFillClick(); });
  connect(ToolButtonLNot, &QToolButton::clicked, this, [this] { ToolButtonLNotClick(); });
  connect(ToolButtonOk, &QToolButton::clicked, this, [this] { ToolButtonOkClick(); });
  connect(ToolButtonCan, &QToolButton::clicked, this, [this] { reject(); });
  connect(ToolButton1, &QToolButton::clicked, this, [this] { LoadProfiles(); });
  connect(ToolButtonImp, &QToolButton::clicked, this, [this] { ToolButtonImpClick(); });
  connect(ToolButtonExp, &QToolButton::clicked, this, [this] { ToolButtonExpClick(); });
  // When this runs the tab bar already stands on the new tab, so the profile to collect is known
  // from shownNumber_ and not from SelectedNumber.
  connect(TabControl1, &QTabBar::currentChanged, this, [this](int) {
    if (filling_) return;
    // The tab left behind is collected; one that cannot be, while edits wait for Save, is not left, so
    // they stay on screen. Unedited, it keeps its stored content.
    if (!StoreCurrentProfile() && ToolButtonOk->isEnabled()) {
      // Going back to the old tab changes the current index again; without the flag this handler
      // would run a second time.
      filling_ = true;
      for (int i = 0; i < TabControl1->count(); ++i)
        if (ProfileNumberOfCaption(S(TabControl1->tabText(i))) == shownNumber_) TabControl1->setCurrentIndex(i);
      filling_ = false;
      return;
    }
    ShowProfile();
  });
  connect(ValueListEditorGen, &QTableWidget::itemChanged, this, [this](QTableWidgetItem*) {
    if (!filling_) ToolButtonOk->setEnabled(true);
  });
  connect(ValueListEditorGen, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    if (row == kCountryRow) ValueListEditorGenEditButtonClick();
  });
  // Row 0 of Editor.grid is not shown in the table, so table row 0 is grid row 1; columns are the
  // same in both.
  connect(StringGridDoc, &QTableWidget::cellClicked, this,
          [this](int row, int column) { StringGridDocSelectCell(row + 1, column); });
  connect(StringGridDoc->horizontalHeader(), &QHeaderView::sectionPressed, this,
          [this](int column) { SortByColumn(column); });
  // For a scroll area the point is in viewport coordinates, so the viewport must do the mapping;
  // the table's own would be off by the header's height.
  connect(StringGridDoc, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenuApply->popup(StringGridDoc->viewport()->mapToGlobal(at)); });

  // The initial content stays visible only when the first loading fails.
  Editor.general[0] = "ALPHA";
  Editor.SetNewProfileDefaults();
  RenderGeneral();
  ToolButtonOk->setEnabled(false);
}

void TImportForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  LoadProfiles();
  // A spontaneous show comes from the window system, such as a restore after minimizing; the
  // user's window size is then left alone.
  if (!event->spontaneous()) FitGeneralRows();
}

void TImportForm::FitGeneralRows() {
  // Every parameter whole from the first look: the window grows, within its screen, until the last row shows.
  // The layout shares out what the window gains, so the room is measured again after each step.
  QTableWidget* table = ValueListEditorGen;
  table->scrollToTop();
  int rows = 0;
  for (int r = 0; r < table->rowCount(); ++r) rows += table->rowHeight(r);
  const QScreen* shown = screen();
  // The height the content may reach on this screen, title bar and frame taken off. Without a
  // screen it is 0, and the max below then keeps the present height.
  const int room = shown ? shown->availableGeometry().height() - (frameGeometry().height() - height()) : 0;
  // Four tries bound the loop in case the viewport never gains enough.
  for (int step = 0; step < 4; ++step) {
    if (layout()) layout()->activate();
    const int missing = rows - table->viewport()->height();
    // With height 444, rows of 500 and a viewport of 350, 150 is missing and 594 wanted, unless
    // room is smaller. The max keeps a window already taller than room from shrinking.
    const int wanted = std::min(height() + missing, std::max(height(), room));
    if (missing <= 0 || wanted <= height()) return;
    resize(width(), wanted);
  }
}

void TImportForm::hideEvent(QHideEvent* event) {
  SaveColumnWidths(ValueListEditorGen->horizontalHeader(), kWidthKey, "ValueListEditorGen");
  SaveColumnWidths(StringGridDoc->horizontalHeader(), kWidthKey, "StringGridDoc");
  QDialog::hideEvent(event);
}

bool TImportForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == StringGridDoc && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Exactly Ctrl+A selects through the grid model, and true keeps the table's own select-all
    // from running after it.
    if (key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier) {
      SelectAllRows(Editor.grid);
      RenderGrid();
      return true;
    }
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) return true;  // no select-all
  }
  return QDialog::eventFilter(watched, event);
}

int TImportForm::SelectedNumber() const {
  const int index = TabControl1->currentIndex();
  return index < 0 ? -1 : ProfileNumberOfCaption(S(TabControl1->tabText(index)));
}

bool TImportForm::OnDocPage() { return PageControl1->currentWidget() == TabSheetDoc; }

// ProfileNumberOfCaption reads the number back from this caption, so a change of wording must fit
// both.
void TImportForm::AddTab(int number) { TabControl1->addTab(U("Προφίλ #" + std::to_string(number))); }

void TImportForm::RenderGeneral() {
  // Setting a text fires itemChanged, which would otherwise enable Save as if the user had edited.
  filling_ = true;
  for (int r = 0; r < kGeneralRows; ++r) ValueListEditorGen->item(r, 1)->setText(U(Editor.general[static_cast<std::size_t>(r)]));
  filling_ = false;
}

void TImportForm::ReadGeneral() {
  for (int r = 0; r < kGeneralRows; ++r) Editor.general[static_cast<std::size_t>(r)] = S(ValueListEditorGen->item(r, 1)->text());
}

void TImportForm::RenderGrid() {
  const cDOCGRID& g = Editor.grid;
  StringGridDoc->clearSelection();
  // RowCount includes the row 0 that is not shown: a count of 3 gives two table rows.
  StringGridDoc->setRowCount(g.RowCount() - 1);
  for (int r = 1; r < g.RowCount(); ++r) {
    for (int c = 0; c < cDOCGRID::kColumns; ++c) {
      QTableWidgetItem* cell = StringGridDoc->item(r - 1, c);
      if (cell == nullptr) StringGridDoc->setItem(r - 1, c, cell = new QTableWidgetItem);
      cell->setText(U(g.At(r, c)));
    }
  }
  // The selection may reach past rows that have since gone: with RowCount 5 and selBottom 9, min
  // gives 4 and the table row is 3.
  if (g.HasSelection()) {
    StringGridDoc->setRangeSelected(
        QTableWidgetSelectionRange(g.selTop - 1, g.selLeft, std::min(g.selBottom, g.RowCount() - 1) - 1, g.selRight),
        true);
  }
}

// Brings the user's selection into Editor.grid, where the commands on selected mappings look for
// it; they must call this first, and RenderGrid afterwards draws from that copy.
void TImportForm::ReadSelection() {
  const auto ranges = StringGridDoc->selectedRanges();
  if (ranges.isEmpty()) {
    Editor.grid.ClearSelection();
    return;
  }
  const QTableWidgetSelectionRange& r = ranges.front();
  Editor.grid.Select(r.leftColumn(), r.topRow() + 1, r.rightColumn(), r.bottomRow() + 1);
}

// Takes grid rows, counted from 1, and marks them only in the table; Editor.grid keeps its own
// selection.
void TImportForm::SelectGridRows(int top, int bottom, int left, int right) {
  StringGridDoc->clearSelection();
  StringGridDoc->setRangeSelected(QTableWidgetSelectionRange(top - 1, left, bottom - 1, right), true);
}

void TImportForm::LoadProfiles() {
  try {
    cMYSQLITE3 db;
    Editor.Load(db);
  } catch (const std::exception& e) {
    // Tabs and tables have not been touched yet, so the dialog goes on showing what it had.
    ShowMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what(), MB_ICONWARNING | MB_TOPMOST);
    return;
  }
  // Removing and adding tabs moves the current index; the handler must stay quiet until the new
  // set is complete, and ShowProfile is then called directly.
  filling_ = true;
  while (TabControl1->count() > 0) TabControl1->removeTab(0);
  for (const auto& entry : Editor.profiles) AddTab(entry.first);
  // There is always a tab to work on, even when the database holds no profile.
  if (Editor.profiles.empty()) AddTab(1);
  TabControl1->setCurrentIndex(0);
  filling_ = false;
  ShowProfile();
}

void TImportForm::ShowProfile() {
  // Set together with the tables, so that StoreCurrentProfile later stores them under the number
  // they came from.
  shownNumber_ = SelectedNumber();
  Editor.ShowProfile(shownNumber_);
  RenderGeneral();
  RenderGrid();
  // Showing a profile counts as unedited, so a caller with something to save enables the button
  // after this call.
  ToolButtonOk->setEnabled(false);
}

bool TImportForm::StoreCurrentProfile() {
  if (shownNumber_ < 0) return false;
  ReadGeneral();
  const bool stored = Editor.StoreProfile(shownNumber_);
  if (stored) RenderGeneral();
  return stored;
}

void TImportForm::ToolButtonOkClick() {
  // A profile that cannot be collected is not saved at all: its edits stay on screen, Save stays enabled.
  if (shownNumber_ >= 0 && !StoreCurrentProfile()) return;
  try {
    cMYSQLITE3 db;
    Editor.Save(db);
  } catch (const std::exception& e) {
    ShowMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what(), MB_ICONWARNING | MB_TOPMOST);
    return;
  }
  ToolButtonOk->setEnabled(false);
}

void TImportForm::ToolButtonAddPClick() {
  std::string answer;
  if (!Prompts().InputBox("Δημιουργία νέου προφίλ", "Αντιγραφή από προφίλ #", answer)) return;
  int newest = 0;
  // The highest number plus one, not the count: tabs 1 and 3 give 4, where the count plus one
  // would give 3 again.
  for (int i = 0; i < TabControl1->count(); ++i) newest = std::max(newest, ProfileNumberOfCaption(S(TabControl1->tabText(i))));
  const int number = newest + 1;
  Editor.CopyForNewProfile(IntOrZero(answer), TabControl1->count(), number);
  filling_ = true;  // the tab shown before is not collected
  AddTab(number);
  TabControl1->setCurrentIndex(TabControl1->count() - 1);
  filling_ = false;
  ShowProfile();
  // The defaults come after ShowProfile, which puts the profile's own values into Editor and the
  // table; hence the second RenderGeneral.
  Editor.SetNewProfileDefaults();
  RenderGeneral();
}

void TImportForm::ToolButtonDelPClick() {
  if (TabControl1->count() > 1) {
    // Read while the tab still exists, since the number comes from its caption.
    const int number = SelectedNumber();
    if (number < 0) return;
    filling_ = true;
    TabControl1->removeTab(TabControl1->currentIndex());
    // Only the copy in memory goes here; nothing reaches the database before Save.
    Editor.profiles.erase(number);
    TabControl1->setCurrentIndex(0);
    filling_ = false;
    ShowProfile();
    ToolButtonOk->setEnabled(true);
    return;
  }
  // The last tab is not removed: ClearFirstFilter gets its turn, and the warning appears only when
  // it returns false.
  if (ClearFirstFilter(Editor.grid)) {
    RenderGrid();
    ToolButtonOk->setEnabled(true);
  } else {
    ShowMsgBox("Δεν μπορείτε να σβήσετε το μοναδικό προφίλ!", kWarningBox);
  }
}

void TImportForm::ToolButtonExpClick() {
  if (!OnDocPage()) return Prompts().Beep();
  StringGridDoc->clearSelection();
  const std::string caption = S(TabControl1->tabText(TabControl1->currentIndex()));
  std::string path = ProfileCsvFileName(caption);
  if (!Prompts().SaveFileName(caption, "UTF-8 CSV (*.csv)", path)) return;
  // The suffix is the first argument. A name typed as map becomes map.csv.
  if (!EndsWith(".csv", path)) path += ".csv";
  // Writes Editor.grid, so edits not yet saved to the database are in the file as well.
  const std::string error = ExportGridCsvFile(path, Editor.grid);
  if (!error.empty()) ShowMsgBox(error, kWarningBox);
}

void TImportForm::ToolButtonImpClick() {
  if (!OnDocPage()) return Prompts().Beep();
  StringGridDoc->clearSelection();
  const std::string caption = S(TabControl1->tabText(TabControl1->currentIndex()));
  std::string path;
  if (!Prompts().OpenFileName(caption, "UTF-8 CSV (*.csv)", path)) return;
  // A selection made on the old rows has no meaning for the imported ones.
  Editor.grid.ClearSelection();
  const std::string error = ImportGridCsvFile(path, Editor.grid);
  if (!error.empty()) {
    ShowMsgBox(error, kWarningBox);
    return;
  }
  RenderGrid();
  ToolButtonOk->setEnabled(true);
}

void TImportForm::ToolButtonMinusClick() {
  if (!OnDocPage()) return Prompts().Beep();
  ReadSelection();
  if (DeleteMapping(Editor.grid)) ToolButtonOk->setEnabled(true);
  RenderGrid();
}

void TImportForm::ToolButtonFillClick() {
  if (!OnDocPage()) return Prompts().Beep();
  if (FillKnownTypes(Editor.grid)) ToolButtonOk->setEnabled(true);
  RenderGrid();
}

void TImportForm::ToolButtonLNotClick() {
  if (!OnDocPage()) {
    ShowMsgBox("Επιλέξτε πρώτα το Tab [Αντιστοίχιση]!", kWarningBox);
    return;
  }
  ReadSelection();
  if (ClearRetail(Editor.grid)) ToolButtonOk->setEnabled(true);
  RenderGrid();
}

void TImportForm::ValueListEditorGenEditButtonClick() {
  std::vector<cIKEYDESC> pairs;
  GetCountries(pairs);
  pairs.insert(pairs.begin(), cIKEYDESC("", "(κενό)"));
  std::vector<std::string> choices;
  for (const cIKEYDESC& p : pairs) choices.push_back(PairText(p));
  QTableWidgetItem* cell = ValueListEditorGen->item(kCountryRow, 1);
  const int chosen = Prompts().SelectValue(kGeneralLabels[kCountryRow], choices, S(cell->text()));
  if (chosen < 0) return;
  const std::string text = PickedText(choices[static_cast<std::size_t>(chosen)]);
  if (text != S(cell->text())) cell->setText(U(text));  // the change event enables Save
}

namespace {
// Offers the values a column allows and puts the chosen one into text. When the user cancels, the
// result is negative and text stays as it was.
int PickFromColumn(int column, const std::string& caption, const std::string& current, std::string& text) {
  std::vector<std::string> choices;
  for (const cIKEYDESC& p : ColumnPickPairs(column)) choices.push_back(PairText(p));
  const int chosen = Prompts().SelectValue(caption, choices, current);
  if (chosen >= 0) text = PickedText(choices[static_cast<std::size_t>(chosen)]);
  return chosen;
}
}  // namespace

void TImportForm::StringGridDocSelectCell(int row, int column) {
  if (row < 1 || row >= Editor.grid.RowCount()) return;
  // Only column 3 and those from 5 on have a pick list; a click elsewhere does nothing.
  if (column != 3 && (column < 5 || column >= cDOCGRID::kColumns)) return;
  SelectGridRows(row, row, column, column);
  std::string text;
  if (PickFromColumn(column, kGridTitles[static_cast<std::size_t>(column)], Editor.grid.At(row, column), text) < 0) return;
  if (PickCellValue(Editor.grid, row, column, text)) {
    RenderGrid();
    // RenderGrid draws the selection kept in Editor.grid, so the clicked cell has to be marked
    // again.
    SelectGridRows(row, row, column, column);
    ToolButtonOk->setEnabled(true);
  }
}

void TImportForm::ApplyValueFromList(int column) {
  ReadSelection();
  std::string text;
  // The selected rows may hold different values, so the list opens without a current one.
  if (PickFromColumn(column, kGridTitles[static_cast<std::size_t>(column)], "", text) < 0) return;
  if (ApplyToSelectedRows(Editor.grid, column, text)) ToolButtonOk->setEnabled(true);
  RenderGrid();
}

void TImportForm::ApplyProcessing(const std::string& value) {
  ReadSelection();
  // An empty value is the menu's command for no processing and takes the clearing path.
  const bool changed = value.empty() ? ClearProcessing(Editor.grid) : SetProcessing(Editor.grid, value);
  if (changed) ToolButtonOk->setEnabled(true);
  RenderGrid();
}

void TImportForm::EditSeries(bool edit) {
  if (!OnDocPage()) return Prompts().Beep();
  ReadSelection();
  // Below 1 means that no single row is selected, as row 0 is not a mapping.
  const int row = SelectedSingleRow(Editor.grid);
  if (row < 1) {
    ShowMsgBox("Πρέπει να επιλέξετε μια σειρά!", kWarningBox);
    return;
  }
  std::string answer = edit ? Editor.grid.At(row, 2) : std::string();
  if (!Prompts().InputBox("Προσθέστε μια νέα/ διορθώστε μια", "Εισάγετε σειρά", answer)) return;
  // The leading :: reaches the free function; without it the member of the same name would hide
  // it.
  switch (::EditSeries(Editor.grid, row, edit, answer)) {
    case eSERIESRESULT::Unchanged: return;
    case eSERIESRESULT::Exists: ShowMsgBox("Ήδη υπάρχει η σειρά!", kWarningBox); return;
    case eSERIESRESULT::Done: break;
  }
  RenderGrid();
  ToolButtonOk->setEnabled(true);
}

void TImportForm::CopyClick() {
  ReadSelection();
  const std::string text = CopySelection(Editor.grid);
  if (text.empty()) return Prompts().Beep();
  const int error = CopyTextToClipboard(text);
  if (error != 0) ShowMsgBox("Σφάλμα " + std::to_string(error), kWarningBox);
}

// Sorts the grid itself, not the view, so that table rows and grid rows stay one apart as the
// click and selection code expects.
void TImportForm::SortByColumn(int column) {
  SortRows(Editor.grid, column);
  RenderGrid();
}
