/*
 * Shows a two-column list in a dialog, either to edit a semicolon-separated value row by row or to
 * choose one row. SetMode has to run before a list is loaded, because the mode decides whether new
 * rows can be edited, which image number they carry and how LoadList describes them. One of the
 * loaders then fills ListView1, and showing the dialog builds the popup menu for the modes that
 * offer values. Confirming closes with result 1; the save handler leaves the text in ResultText,
 * while SelectedCaption gives the current row's first column.
 */
#include "desktop/dialogs/list_edit_form.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>
#include <set>

#include "data/agent.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/dialogs/csv_profile_editor.h"
#include "foundation/case_fold.h"
#include "foundation/environ.h"
#include "foundation/service_state.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/utf8.h"
#include "records/code_lists.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Joins the trimmed captions with semicolons and drops empty ones. Repeats are found without
// regard to case: for " A ", "" and "a" the user is asked once, and a yes gives "A;a". In mode 7
// the value 99 may repeat without a question. After false, result holds only the values joined
// before the refusal.
bool JoinListValues(const std::vector<std::string>& captions, int mode, std::string& result) {
  result.clear();
  std::set<std::string, NoCaseCompare> seen, acceptedTwice;
  for (const std::string& caption : captions) {
    const std::string v(Trim(caption));
    if (v.empty()) continue;
    if (!(mode == 7 && v == "99")) {
      if (!seen.insert(v).second && !acceptedTwice.count(v)) {
        if (ShowMsgBox("Έχετε δηλώσει 2 φορές την ίδια αξία: " + v + "\r\nΣυνέχεια;", kDataQuestion) !=
            IDYES) {
          return false;
        }
        // Remembers the consent, so a third occurrence of the same value is not asked about again.
        acceptedTwice.insert(v);
      }
    }
    if (!result.empty()) result += ";";
    result += v;
  }
  return true;
}

std::vector<std::string> DeviceSerialsInFolder(const std::string& folder) {
  std::set<std::string, NoCaseCompare> serials;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) && utf8::Length(name) == 11) {
      serials.insert(name);
    } else if (utf8::Length(name) == 19 && EqualsNoCase(name.substr(utf8::OffsetOf(name, 15)), ".zip")) {
      // The name has 19 characters, the last four being ".zip", and its first 11 are the serial. A
      // folder and an archive of the same serial, or several archives, become one entry in the
      // set.
      serials.insert(std::string(utf8::Left(name, 11)));
    }
  }
  return {serials.begin(), serials.end()};
}

TListEditForm::TListEditForm(QWidget* parent) : QDialog(parent) {
  setObjectName("ListEditForm");
  setWindowTitle(QString::fromUtf8("Στοιχεία"));
  setMinimumSize(150, 300);
  resize(150, 300);
  auto* layout = new QVBoxLayout(this);
  ListView1 = new QTreeWidget;
  ListView1->setObjectName("ListView1");
  ListView1->setRootIsDecorated(false);
  ListView1->setColumnCount(2);
  ListView1->setHeaderLabels({QString::fromUtf8("Αξίες"), QString::fromUtf8("Πλήθος")});
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->header()->setSectionsClickable(false);
  layout->addWidget(ListView1);
  auto* bar = new QHBoxLayout;
  auto tool = [&](const char* name, const char* text) {
    auto* b = new QToolButton;
    // The buttons are created without a parent. They come to belong to the dialog when their bar
    // is added to its layout further down.
    b->setObjectName(name);
    b->setText(QString::fromUtf8(text));
    bar->addWidget(b);
    return b;
  };
  ToolButton1 = tool("ToolButton1", "+");
  ToolButton2 = tool("ToolButton2", "-");
  ToolButtonSel = tool("ToolButtonSel", "...");
  ToolButtonSave = tool("ToolButtonSave", "ΟΚ");
  ToolButtonCancel = tool("ToolButtonCancel", "Άκυρο");
  PopupMenuSel = new QMenu(this);
  ToolButtonSel->setMenu(PopupMenuSel);
  ToolButtonSel->setPopupMode(QToolButton::InstantPopup);
  ToolButtonSel->setEnabled(false);
  layout->addLayout(bar);
  connect(ToolButton1, &QToolButton::clicked, this, [this] { ToolButton1Click(); });
  connect(ToolButton2, &QToolButton::clicked, this, [this] { ToolButton2Click(); });
  connect(ToolButtonSave, &QToolButton::clicked, this, [this] { ToolButtonSaveClick(); });
  connect(ToolButtonCancel, &QToolButton::clicked, this, [this] { ToolButtonCancelClick(); });
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });
}

// Affects the buttons and the edit triggers at once, but a row gets its editable flag only when
// NewRow creates it. Rows already in the list keep the flag they have.
void TListEditForm::SetEditable(bool on) {
  editable_ = on;
  ToolButton1->setEnabled(on);
  ToolButton2->setEnabled(on);
  ListView1->setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                : QAbstractItemView::NoEditTriggers);
}

void TListEditForm::SetMode(int mode) {
  Mode = mode;
  struct sMODE {
    int mode, width;
    int editable;  // 1 on, 0 off, -1 unchanged
    int sel;
    int image;
  };
  static const sMODE kModes[] = {{4, 150, 1, 1, 4},  {5, 150, 1, 1, 5},  {6, 200, 0, 0, 6},  {7, 480, 1, 0, 7},
                                 {8, 480, 0, 0, 8},  {9, 620, 0, 0, 7},  {10, 420, 0, 0, 10}};
  // A mode missing from the table gets width 150 and its own number as the image; the -1 values
  // leave the editing state and the selection button as they are.
  sMODE m{mode, 150, -1, -1, mode};
  for (const sMODE& k : kModes) {
    if (k.mode == mode) m = k;
  }
  // Never narrower than its buttons: a narrow mode cut the last one at the window's edge.
  resize(std::max(m.width, minimumSizeHint().width()), height());
  if (m.editable >= 0) SetEditable(m.editable == 1);
  if (m.sel >= 0) ToolButtonSel->setEnabled(m.sel == 1);
  RowImage = m.image;
}

QTreeWidgetItem* TListEditForm::NewRow(const std::string& caption, const std::string& second) {
  // Constructing the item with the tree as parent appends it and hands over ownership, so callers
  // use the pointer but never free it.
  auto* item = new QTreeWidgetItem(ListView1, {Q(caption), Q(second)});
  item->setData(0, Qt::UserRole, RowImage);
  // A field number is picked from the catalogue, never typed.
  if (editable_ && Mode != 7) item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

void TListEditForm::SetHeaders(const std::string& first, const std::string& second) {
  ListView1->setHeaderLabels({Q(first), Q(second)});
}

void TListEditForm::AddRow(const std::string& caption, const std::string& second) { NewRow(caption, second); }

void TListEditForm::ClearList() { ListView1->clear(); }

void TListEditForm::LoadList(const std::string& text) {
  if (Mode == 4) SetHeaders("Χρήστες", "");
  if (Mode == 5) SetHeaders("ΦΗΜ", "");
  if (Mode == 7) {
    SetHeaders("Πεδία", "Περιγραφή");
    // The field names must be read before the rows are made, since each row looks up its
    // description in them.
    GetImportFieldNames(fields_);
  }
  ListView1->clear();
  const cANSISTRSPLIT parts(text, ";", 1);
  for (const std::string& part : parts) NewRow(part, Mode == 7 ? ImportFieldDescription(part, fields_) : "");
  ResultText.clear();
}

bool TListEditForm::PickField(const std::string& currentKey, cIKEYDESC& picked) {
  // Covers the case that no mode 7 list was loaded before, so the names are read on first use.
  if (fields_.empty()) GetImportFieldNames(fields_);
  return PickImportField(fields_, currentKey, picked);
}

void TListEditForm::ShowFieldValues(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  SetHeaders("Πεδίο", "Τιμή");
  ListView1->clear();
  // The names decide the number of rows. A missing value shows empty, and surplus values are
  // ignored.
  for (std::size_t i = 0; i < names.size(); ++i) NewRow(names[i], i < values.size() ? values[i] : "");
}

void TListEditForm::LoadVatClassList(const std::string& current) {
  SetHeaders("Κλάση", "Περιγραφή");
  ListView1->clear();
  static const char* const kDescriptions[] = {
      "Χονδρική: OΛΟΙ/ Λιανική: ΚΑΝΟΝΙΚΟΣ", "Χονδρική: OΛΟΙ/ Λιανική: ΜΕΙΩΜΕΝΟΣ", "Χονδρική: OΛΟΙ/ Λιανική: OΛΟΙ",
      "Χονδρική: ΚΑΝΟΝΙΚΟΣ/ Λιανική: ΚΑΝΟΝΙΚΟΣ", "Χονδρική: ΜΕΙΩΜΕΝΟΣ/ Λιανική: ΜΕΙΩΜΕΝΟΣ"};
  // Class names and descriptions are paired by index alone, so both must keep the same order.
  for (unsigned i = 0; i < 5; ++i) {
    QTreeWidgetItem* row = NewRow(GetVatClassName(i), kDescriptions[i]);
    if (GetVatClassName(i) == current) ListView1->setCurrentItem(row);
  }
}

void TListEditForm::LoadProfileList(const std::string& current) {
  SetHeaders("Προφίλ", "Περιγραφή");
  ListView1->clear();
  QTreeWidgetItem* first = NewRow("0", "");
  // Takes the number in front of the first blank, so "3 Shop" looks for profile 3. This is the
  // form that the save handler builds in mode 10. Row 0 is selected beforehand and stays current
  // when the number is empty, unknown or cannot be read.
  const std::string wanted = current.substr(0, current.find(' '));
  ListView1->setCurrentItem(first);
  try {
    cMYSQLITE3 db;
    db.prepare("SELECT PROFILEID, PVALUE FROM myprofile WHERE PNAME='PROFINAME' ORDER BY PROFILEID");
    while (db.stepQuery()) {
      QTreeWidgetItem* row = NewRow(db.getColumnText("PROFILEID"), db.getColumnText("PVALUE"));
      if (!wanted.empty() && wanted != "0" && db.getColumnText("PROFILEID") == wanted) ListView1->setCurrentItem(row);
    }
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), MB_OK | MB_ICONEXCLAMATION);
  }
}

// Looks at the first import source only. A non-zero model takes the serials from the folder names,
// otherwise they come from the catalog. After a database error the message is shown and the
// serials read so far are still returned.
void TListEditForm::GetDevCollection(std::vector<std::string>& serials) {
  serials.clear();
  if (MyGlobal.ImportSources.empty()) return;
  const MYIMPORTSRC& source = MyGlobal.ImportSources.front();
  if (source.EafdssImportModel != 0) {
    serials = DeviceSerialsInFolder(source.EafdssImportPath);
    return;
  }
  std::set<std::string, NoCaseCompare> found;
  try {
    cSQLITE3 catalog("TListEditForm::GetDevCollection", Env().CatalogDb, true);
    catalog.prepare("SELECT DISTINCT S11 FROM abmaiz");
    while (catalog.stepQuery()) found.insert(catalog.getColumnTextAt(0));
  } catch (const std::exception& e) {
    ShowMsgBox(std::string("Σφάλμα βάσης δεδομένων ") + e.what(), MB_OK | MB_ICONEXCLAMATION);
  }
  serials.assign(found.begin(), found.end());
}

void TListEditForm::showEvent(QShowEvent* event) {
  // The menu is rebuilt at every showing, so entries do not pile up when the dialog is opened
  // again. In modes other than 4 and 5 it stays empty.
  PopupMenuSel->clear();
  std::vector<std::string> items;
  if (Mode == 4) {
    std::set<std::string> users;
    GetNetworkGroupUsers(users);
    items.assign(users.begin(), users.end());
  } else if (Mode == 5) {
    GetDevCollection(items);
    items.insert(items.begin(), "ALL");
  }
  for (const std::string& text : items) {
    QAction* action = PopupMenuSel->addAction(Q(text));
    // The text is captured by value because the item list is gone by the time an entry is chosen.
    // The choice overwrites the current row and does not add one.
    connect(action, &QAction::triggered, this, [this, text] {
      QTreeWidgetItem* row = ListView1->currentItem();
      if (!row) {
        Prompts().Beep();
        return;
      }
      ListView1->closePersistentEditor(row, 0);
      row->setText(0, Q(text));
    });
  }
  QDialog::showEvent(event);
}

void TListEditForm::ToolButton1Click() {
  if (Mode == 10) return;
  if (Mode == 7) {
    cIKEYDESC picked;
    if (!PickField("", picked)) return;
    QTreeWidgetItem* row = NewRow(picked.key, picked.desc);
    ListView1->setCurrentItem(row);
    ListView1->scrollToItem(row);
    return;
  }
  QTreeWidgetItem* row = NewRow("", "");
  ListView1->setCurrentItem(row);
  ListView1->scrollToItem(row);
}

void TListEditForm::ToolButton2Click() {
  if (Mode == 10) return;
  QTreeWidgetItem* row = ListView1->currentItem();
  if (!row) {
    Prompts().Beep();
    return;
  }
  // The last row is emptied, not removed, so there is always one left to fill. An empty row does
  // no harm on saving, as JoinListValues skips it.
  if (ListView1->topLevelItemCount() == 1) {
    row->setText(0, QString());
    return;
  }
  delete row;
}

std::string TListEditForm::SelectedCaption() const {
  const QTreeWidgetItem* row = ListView1->currentItem();
  return row ? row->text(0).toStdString() : std::string();
}

// Mode 10 returns the current row as number, blank and description. The other modes join the first
// column of all rows, and the dialog stays open when the user declines a repeated value.
void TListEditForm::ToolButtonSaveClick() {
  if (Mode == 10) {
    QTreeWidgetItem* row = ListView1->currentItem();
    if (!row) {
      Prompts().Beep();
      return;
    }
    ResultText = row->text(0).toStdString() + " " + row->text(1).toStdString();
    done(1);
    return;
  }
  std::vector<std::string> captions;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
    captions.push_back(ListView1->topLevelItem(i)->text(0).toStdString());
  }
  if (JoinListValues(captions, Mode, ResultText)) done(1);
}

void TListEditForm::ListView1DblClick() {
  if (!ListView1->currentItem()) return;
  if (Mode == 7) {
    QTreeWidgetItem* row = ListView1->currentItem();
    cIKEYDESC picked;
    if (!PickField(row->text(0).toStdString(), picked)) return;
    row->setText(0, Q(picked.key));
    row->setText(1, Q(picked.desc));
    return;
  }
  // Modes 6 and 8 close without writing ResultText, so the choice is to be read through
  // SelectedCaption.
  if (Mode == 6 || Mode == 8) done(1);
  else if (Mode == 10) ToolButtonSaveClick();
}
