/*
 * Edits the UBL matches in four tabs, each a table of two columns. The constructor builds the tabs
 * and fills in the defaults; each time the window is shown or refreshed, LoadStored reads the
 * cells back, lays the stored values over them and fills the tables again. OK saves the cells of
 * all tabs together and may then offer a service restart. The OK button is enabled while there is
 * something to save, and filling_ keeps the program's own filling from counting as an edit.
 */
#include "desktop/monitor/ubl_match_form.h"

#include <QAction>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/common/window_helpers.h"
#include "desktop/monitor/monitor_widgets.h"
#include "desktop/monitor/shell_open.h"

namespace {

constexpr const char* kWidthKey = "SOFTWARE\\Corvantis\\Quenbrook";
// In the order of the tabs, as the tab number is the index.
constexpr const char* kWidthValues[] = {"UblDocumentGrid", "UblMesrUnitGrid", "UblVatCtgGrid", "AfmEmailGrid"};
constexpr const char* kCodeListHost = "https://docs.peppol.eu";
// Indexed by OpenCodeList: the first tab has two lists (0 and 1), so units and VAT categories are
// at their tab number plus one.
constexpr const char* kCodeListPaths[] = {"/poacc/billing/3.0/codelist/UNCL1001-inv/",
                                          "/poacc/billing/3.0/codelist/UNCL1001-cn/",
                                          "/poacc/billing/3.0/codelist/UNECERec20/",
                                          "/poacc/billing/3.0/codelist/UNCL5305/"};

QLabel* Link(const char* text) {
  // The target "#" leads nowhere; a click only raises linkActivated, and the connected slot opens
  // the page.
  auto* label = new QLabel(QString::fromUtf8("<a href=\"#\" style=\"color:blue\">") + QString::fromUtf8(text) + "</a>");
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  return label;
}

}  // namespace

TUblMatchForm::TUblMatchForm(QWidget* parent) : QDialog(parent) {
  setObjectName("UblMatchForm");
  setWindowTitle(QString::fromUtf8("Αντιστοίχιση Ubl (Peppol)"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  // Wider than the original, for the descriptions of the codes.
  resize(820, 420);
  auto* layout = new QVBoxLayout(this);
  PageControl1 = new QTabWidget;
  layout->addWidget(PageControl1, 1);
  const char* const pages[] = {"Είδος παραστατικού", "Μονάδα μέτρησης", "Κατηγορία ΦΠΑ", "ΑΦΜ/ Email"};
  const char* const names[] = {"ValueListEditorDoc", "ValueListEditorMU", "ValueListEditorVat", "ValueListEditorEmail"};
  for (int g = 0; g < 4; ++g) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* editor = new QTableWidget(0, 2);
    editor->setObjectName(names[g]);
    editor->verticalHeader()->hide();
    editor->setHorizontalHeaderLabels(g == 3 ? QStringList{QString::fromUtf8("ΑΦΜ"), "Email"}
                                             : QStringList{"Ostrel", "UBL (Peppol)"});
    editor->setColumnWidth(0, 280);
    editor->horizontalHeader()->setStretchLastSection(true);
    LoadColumnWidths(editor->horizontalHeader(), kWidthKey, kWidthValues[g]);
    // cellChanged also fires when the program sets an item, hence the flag. ToolButtonOk gets its
    // value further down in this constructor, which is in time because the tables have no cells
    // until SetPages runs.
    connect(editor, &QTableWidget::cellChanged, this, [this] {
      if (!filling_) ToolButtonOk->setEnabled(true);
    });
    pageLayout->addWidget(editor, 1);
    Editors[static_cast<std::size_t>(g)] = editor;
    if (g < 3) {
      auto* links = new QHBoxLayout;
      links->addWidget(new QLabel(QString::fromUtf8("Ελέγξτε τις αξίες")));
      if (g == 0) {
        QLabel* invoice = Link("εδώ (τιμολόγιο)");
        QLabel* credit = Link("εδώ (πιστωτικό)");
        connect(invoice, &QLabel::linkActivated, this, [this] { OpenCodeList(0); });
        connect(credit, &QLabel::linkActivated, this, [this] { OpenCodeList(1); });
        links->addWidget(invoice);
        links->addWidget(new QLabel(QString::fromUtf8("και")));
        links->addWidget(credit);
      } else {
        QLabel* here = Link("εδώ");
        // Tab 1 opens list 2 and tab 2 opens list 3.
        connect(here, &QLabel::linkActivated, this, [this, g] { OpenCodeList(g + 1); });
        links->addWidget(here);
      }
      links->addStretch();
      pageLayout->addLayout(links);
    } else {
      // Only the e-mail table has its keys filtered, since rows can be added and deleted only
      // there.
      editor->installEventFilter(this);
      // The keys are there, but nothing else told of them: the same commands on the page's context menu
      // and a line under it.
      editor->setContextMenuPolicy(Qt::ActionsContextMenu);
      // Qt shows the text after the tab as the shortcut but binds no key to it; the keys
      // themselves are handled in eventFilter.
      auto* add = new QAction(QString::fromUtf8("Νέα γραμμή\tInsert"), editor);
      auto* del = new QAction(QString::fromUtf8("Διαγραφή γραμμής\tCtrl+Delete"), editor);
      connect(add, &QAction::triggered, this, [this] { AddEmailRow(); });
      connect(del, &QAction::triggered, this, [this] { DeleteEmailRow(); });
      editor->addAction(add);
      editor->addAction(del);
      auto* hint = new QLabel(QString::fromUtf8("Insert: νέα γραμμή, Ctrl+Delete: διαγραφή γραμμής "
                                                "(και με δεξί κλικ)"));
      hint->setObjectName("LabelEmailKeys");
      pageLayout->addWidget(hint);
    }
    PageControl1->addTab(page, QString::fromUtf8(pages[g]));
  }
  const sEDITBAR bar = AddEditBar(layout);
  ToolButtonOk = bar.ok;
  ToolButtonCan = bar.close;
  ToolButtonRe = bar.refresh;
  connect(ToolButtonOk, &QToolButton::clicked, this, [this] { ToolButtonOkClick(); });
  connect(ToolButtonCan, &QToolButton::clicked, this, [this] { reject(); });
  connect(ToolButtonRe, &QToolButton::clicked, this, [this] { LoadStored(); });

  // The defaults are set once: a value typed but not saved stays across a refresh.
  SetPages(DefaultUblPages());
  PageControl1->setCurrentIndex(0);
}

// Replaces the content of all four tables; Pages is its counterpart and reads them back.
void TUblMatchForm::SetPages(const tUBLPAGES& pages) {
  filling_ = true;
  for (std::size_t g = 0; g < 4; ++g) {
    QTableWidget* editor = Editors[g];
    // A smaller count also removes the surplus rows.
    editor->setRowCount(static_cast<int>(pages[g].size()));
    for (int r = 0; r < static_cast<int>(pages[g].size()); ++r) {
      const sUBLROW& row = pages[g][static_cast<std::size_t>(r)];
      auto* key = new QTableWidgetItem(QString::fromStdString(row.key));
      // Without the editable flag the key stays fixed, as its code is what the stored values are
      // matched by. In the e-mail tab the key is the VAT number, which the user types.
      if (g < 3) key->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      editor->setItem(r, 0, key);
      // The table owns its items and deletes the ones that are replaced.
      editor->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(row.value)));
    }
    // The codes' descriptions whole: several start alike and differ only at their ends.
    if (g < 3) editor->resizeColumnToContents(0);
  }
  filling_ = false;
}

tUBLPAGES TUblMatchForm::Pages() const {
  tUBLPAGES pages;
  for (std::size_t g = 0; g < 4; ++g) {
    const QTableWidget* editor = Editors[g];
    for (int r = 0; r < editor->rowCount(); ++r) {
      // A cell of a row just added has no item until something is typed in it; it reads as empty
      // text.
      auto text = [&](int c) { return editor->item(r, c) ? editor->item(r, c)->text().toStdString() : std::string(); };
      pages[g].push_back({text(0), text(1)});
    }
  }
  return pages;
}

void TUblMatchForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored, and must not trigger a reload.
  if (!event->spontaneous()) LoadStored();
}

// Closing the window and the close button both end up here through reject(), so the widths are
// kept either way.
void TUblMatchForm::done(int result) {
  SaveWidths();
  QDialog::done(result);
}

void TUblMatchForm::SaveWidths() {
  for (std::size_t g = 0; g < 4; ++g) SaveColumnWidths(Editors[g]->horizontalHeader(), kWidthKey, kWidthValues[g]);
}

void TUblMatchForm::LoadStored() {
  tUBLSTORED stored;
  std::string error;
  {
    cMYSQLITE3 db;
    if (!ReadUblTable(db, stored, error)) ShowMsgBox("Σφάλμα βάσης δεδομένων: " + error, kWarningBox);
  }
  // Starts from the cells and not from the defaults, so typed values that have no stored
  // counterpart survive; the others are replaced by the stored ones.
  tUBLPAGES pages = Pages();
  const bool needsUpdate = ApplyUblStored(stored, pages);
  SetPages(pages);
  // With an empty table every default is still unsaved, so OK is enabled before the user has typed
  // anything.
  ToolButtonOk->setEnabled(needsUpdate);
  if (needsUpdate) ShowMsgBox("Χρειάζεται ενημέρωση!", kWarningBox);
}

void TUblMatchForm::ToolButtonOkClick() {
  sUBLSAVE result;
  {
    // The block ends the database object before the message boxes, which wait for the user, and
    // before a restart of the service.
    cMYSQLITE3 db;
    result = SaveUblTable(db, Pages());
  }
  for (const std::string& warning : result.warnings) ShowMsgBox(warning, kWarningBox);
  if (!result.saved) {
    // Nothing was saved: the changes stay to be saved, and the service has nothing new to read.
    ShowMsgBox(result.error, kWarningBox);
    return;
  }
  ToolButtonOk->setEnabled(false);
  // RestartService may be unset, so it is tested before the call.
  if (ShowMsgBox(kRestartQuestion, MB_YESNO | MB_ICONQUESTION) == IDYES && RestartService) RestartService();
}

void TUblMatchForm::OpenCodeList(int which) {
  // which is not checked here and must be 0 to 3.
  ShellOpen("open", std::string(kCodeListHost) + kCodeListPaths[which]);
}

void TUblMatchForm::AddEmailRow() {
  QTableWidget* editor = Editors[3];
  // The new row has no items, so OK changes only when the user types into it.
  editor->insertRow(editor->rowCount());
  editor->setCurrentCell(editor->rowCount() - 1, 0);
}

void TUblMatchForm::DeleteEmailRow() {
  QTableWidget* editor = Editors[3];
  // The current row is -1 when no cell is current.
  if (editor->currentRow() < 0) return;
  editor->removeRow(editor->currentRow());
  // Removing a row raises no cellChanged, so OK is enabled by hand.
  ToolButtonOk->setEnabled(true);
}

bool TUblMatchForm::eventFilter(QObject* watched, QEvent* event) {
  // The e-mail page: Insert adds a row, Ctrl+Delete deletes the current one.
  if (watched == Editors[3] && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Insert) {
      AddEmailRow();
      // Returning true keeps the key from the table itself.
      return true;
    }
    // Delete without Ctrl is passed on and removes no row.
    if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
      DeleteEmailRow();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
