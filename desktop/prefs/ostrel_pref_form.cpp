/*
 * Builds and runs the preferences dialog: general settings, companies and users, import sources
 * and TCP rules, each on its own page over one shared toolbar. Each showing reloads the stored
 * values into the widgets, which then serve as the working copy. An edit turns on the save button,
 * and the save reads all four pages into one structure and hands it to SavePreferences. The member
 * filling_ is up while code writes cells, so that its own writes do not count as edits. Deleting a
 * company does not wait for the save. The order in which the pages are built matters, since the
 * handlers know them by index.
 */
#include "desktop/prefs/ostrel_pref_form.h"

#include <algorithm>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>
#include <set>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/window_helpers.h"
#include "desktop/dialogs/list_edit_form.h"
#include "desktop/prefs/pref_params.h"
#include "desktop/prefs/pref_tools.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "qtcommon/ui_prompts.h"

namespace {

// The program's text is UTF-8 in std::string and Qt's is QString; these three convert where the
// two meet.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString U(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

// The caption strip at the top of a page, telling the operator where that page is saved. It has no
// parent here; the layout that receives it gives it one.
QWidget* SavePanel(const char* text) {
  auto* label = new QLabel(U(text));
  label->setFixedHeight(33);
  label->setContentsMargins(8, 0, 0, 0);
  return label;
}

// The editors of the general rows: a drop-down for a list row, digits (and the colon of a time) for a
// mask row, plain text otherwise; the read-only row gets none.
class cPREFROWDELEGATE : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The row number is used directly as an index into kPrefRows, so the bound is tested before the
  // table is read. Returning null opens no editor at all, which is how the caption column and the
  // read-only row refuse typing.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() != 1 || index.row() >= kPrefRowCount) return nullptr;
    const sPREFROW& r = kPrefRows[index.row()];
    if (r.edit == ePREFEDIT::ReadOnly) return nullptr;
    if (r.edit == ePREFEDIT::List) {
      auto* box = new QComboBox(parent);
      for (const std::string& entry : PrefChoices(r.choice)) box->addItem(Q(entry));
      return box;
    }
    // The base class picks the editor from the cell's value, a line edit for text. The cast gives
    // null for another kind, which then goes back without a validator.
    auto* edit = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
    if (edit && r.mask) {
      const std::string mask = r.mask;
      // Apart from the time mask only the length of the mask counts: "0000" gives [0-9]{0,4}, up
      // to four digits. The pattern bounds which characters fit and how many, not the number they
      // make.
      const QString pattern = mask == "00:00" ? QString("[0-9]{0,2}:[0-9]{0,2}")
                                              : QString("[0-9]{0,%1}").arg(static_cast<int>(mask.size()));
      edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
    }
    return edit;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      // A stored text that is not in the list gives -1 and the first entry is shown instead.
      // Committing the editor then writes that entry over the old text.
      const int at = box->findText(index.data().toString());
      box->setCurrentIndex(at < 0 ? 0 : at);
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    // Writing through the model raises the table's itemChanged, and that is what turns on the save
    // button for a drop-down row.
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      model->setData(index, box->currentText());
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }
};

// The editable flag decides whether an edit trigger may open the cell. Cells without it stay
// enabled and selectable, so a click on them still reaches the grids' cellClicked handlers.
QTableWidgetItem* Item(const std::string& text, bool editable) {
  auto* item = new QTableWidgetItem(Q(text));
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (editable) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  return item;
}

// The id and the picked columns are closed to typing: FillNewAgentRows fills the first and
// StringGridAgentSelectCell changes the others on a click. From kAgUserId on all columns are
// typed, so one added at the end is editable without a change here.
bool AgentColumnEditable(int column) { return column == kAgCafm || column == kAgName || column >= kAgUserId; }
// Choice, yes/no and date rows are left out because StringGridSrcSelectCell sets them on a click,
// which keeps free text out of them.
bool SourceRowEditable(int row) { return row == kSrcFolder || row == kSrcFilter || row == kSrcBranch; }

// The entry after the current one in a choice list (the first after the last or for a text not in it).
std::string NextChoice(ePREFCHOICE list, const std::string& current) {
  // The list must hold at least one entry, as front() needs one. With three entries the last one,
  // i = 2, gives (2 + 1) % 3 = 0 and the round starts again.
  const auto& entries = PrefChoices(list);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == current) return entries[(i + 1) % entries.size()];
  }
  return entries.front();
}

// The dialog behind "Μεταβολή": a SQLite file or a PostgreSQL server, composed into a connection string.
class TConnStringForm : public QDialog {
 public:
  // The current string is split into its parts and every field is filled, for a file and for a
  // server alike. All fields stay on screen whichever kind is chosen, so changing the kind back
  // and forth loses nothing typed.
  explicit TConnStringForm(QWidget* parent, const std::string& current) : QDialog(parent) {
    setWindowTitle("Σύνδεση βάσης δεδομένων");
    const sCONNPARTS p = ParseConnectionString(current);
    auto* form = new QFormLayout;
    kind_ = new QComboBox;
    kind_->addItems({"Αρχείο SQLite", "Διακομιστής PostgreSQL"});
    kind_->setCurrentIndex(p.server ? 1 : 0);
    form->addRow("Είδος βάσης", kind_);
    // The member pointer comes in by reference, so one call makes the edit, stores it in the
    // member and adds its row. A field that Composed() reads has to be made here first.
    auto field = [form](const char* label, const std::string& value, QLineEdit*& edit) {
      edit = new QLineEdit(Q(value));
      form->addRow(label, edit);
    };
    field("Αρχείο (κενό: του φακέλου δεδομένων)", p.file, file_);
    // A path is read from its end: the file name matters most.
    file_->setMinimumWidth(320);
    file_->setToolTip(file_->text());
    field("Διακομιστής", p.host, host_);
    field("Θύρα", p.port, port_);
    field("Βάση δεδομένων", p.dbname, db_);
    field("Χρήστης", p.user, user_);
    field("Κωδικός", p.password, password_);
    // This hides only what is drawn; text() still returns the real password for Composed().
    password_->setEchoMode(QLineEdit::Password);
    field("Κρυπτογράφηση (SSL mode)", p.sslmode, ssl_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
  }
  // Parts of both kinds are handed over and p.server tells ComposeConnectionString which kind was
  // chosen. The second entry of the drop-down, index 1, is the server, matching the order in which
  // the constructor adds them.
  std::string Composed() const {
    sCONNPARTS p;
    p.server = kind_->currentIndex() == 1;
    p.file = S(file_->text());
    p.host = S(host_->text());
    p.port = S(port_->text());
    p.dbname = S(db_->text());
    p.user = S(user_->text());
    p.password = S(password_->text());
    p.sslmode = S(ssl_->text());
    return ComposeConnectionString(p);
  }

 private:
  QComboBox* kind_;
  QLineEdit *file_, *host_, *port_, *db_, *user_, *password_, *ssl_;
};

// The widths are loaded and saved under this key with one value name per grid. The load and the
// save in hideEvent must use the same names, or a width set by the operator does not come back.
constexpr const char* kWidthsKey = "SOFTWARE\\Corvantis\\Quenbrook";

}  // namespace

TOstrelPrefForm::TOstrelPrefForm(QWidget* parent) : QDialog(parent) {
  setObjectName("OstrelPrefForm");
  setWindowTitle(U("Προτιμήσεις Quenbrook"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  // Taller and wider than the original: its rows and key names, in this system's fonts, need the room.
  resize(780, 640);
  setMinimumSize(480, 380);
  PageControl1 = new QTabWidget;
  PageControl1->setObjectName("PageControl1");
  // The order of these four calls gives the pages their indexes 0 to 3. PageControl1Change,
  // ToolButtonAddClick and ToolButtonDelClick switch on those numbers, so a page put in between
  // means changing all three.
  BuildGeneralTab();
  BuildUsersTab();
  BuildSourcesTab();
  BuildTcpTab();
  BuildToolbar();
  BuildMenus();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControl1);
  layout->addWidget(ToolBar2);
  // One list dialog serves all the picked columns of the companies grid; its mode is set anew
  // before each use.
  ListEditForm = new TListEditForm(this);
  // Stored widths go in after the pages have set their default ones, so that the stored ones win.
  // The sources grid is not loaded here, because its columns are known only once
  // RefreshSettingsGrids has counted the sources.
  LoadColumnWidths(ValueListEditor1->horizontalHeader(), kWidthsKey, "GenericPrefGrid");
  LoadColumnWidths(StringGridAgent->horizontalHeader(), kWidthsKey, "AgentDataGrid");
  // Each column at least as wide as its title: the grid scrolls sideways rather than cut a title.
  QHeaderView* agentHeader = StringGridAgent->horizontalHeader();
  for (int c = 0; c < StringGridAgent->columnCount(); ++c) {
    const QTableWidgetItem* title = StringGridAgent->horizontalHeaderItem(c);
    if (title == nullptr) continue;
    // The 16 pixels are room around the text. A title 90 pixels wide wants 106: a stored width of
    // 80 grows to 106 and one of 200 stays.
    const int wanted = agentHeader->fontMetrics().horizontalAdvance(title->text()) + 16;
    if (agentHeader->sectionSize(c) < wanted) agentHeader->resizeSection(c, wanted);
  }
  // Connected only now because adding the first page already emits currentChanged, and the handler
  // uses toolbar buttons that BuildToolbar makes after the pages.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) { PageControl1Change(index); });
  // A replaceable function, so N_MakeClick does not depend on this dialog. False means the row is
  // to stay as it is: after a cancel the text is untouched, and an empty result is refused as
  // well.
  EditConnectionString = [this](std::string& text) {
    TConnStringForm dialog(this, text);
    if (dialog.exec() != QDialog::Accepted) return false;
    text = dialog.Composed();
    return !text.empty();
  };
  // Kept in a member and passed to SavePreferences with the screen's contents, so the save does
  // not have to know how the service is restarted.
  OnRestartService = [] { RestartOstrelService(nullptr); };
  PageControl1->setCurrentIndex(0);
  // Called by hand because page 0 is already current, so setting it again emits nothing and the
  // buttons would keep their initial state.
  PageControl1Change(0);
}

TOstrelPrefForm::~TOstrelPrefForm() = default;

void TOstrelPrefForm::BuildGeneralTab() {
  TabSheetGen = new QWidget;
  auto* layout = new QVBoxLayout(TabSheetGen);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(SavePanel("Αποθήκευση σε: Μητρώο ρυθμίσεων"));
  // Table row and kPrefRows index are the same number everywhere: in the delegate, in GeneralText,
  // in the edit buttons and in the texts that RefreshSettingsGrids writes.
  ValueListEditor1 = new QTableWidget(kPrefRowCount, 3);
  ValueListEditor1->setObjectName("ValueListEditor1");
  ValueListEditor1->setHorizontalHeaderLabels({QString::fromUtf8("Ρύθμιση"), QString::fromUtf8("Τιμή"), ""});
  ValueListEditor1->verticalHeader()->hide();
  ValueListEditor1->verticalHeader()->setDefaultSectionSize(std::max(20, fontMetrics().height() + 6));
  ValueListEditor1->setColumnWidth(0, 240);
  ValueListEditor1->setColumnWidth(1, 430);
  ValueListEditor1->setColumnWidth(2, 24);
  // The edit buttons stay in sight whatever the window's width.
  ValueListEditor1->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  ValueListEditor1->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
  ValueListEditor1->setSelectionMode(QAbstractItemView::SingleSelection);
  ValueListEditor1->setEditTriggers(QAbstractItemView::AllEditTriggers);
  // setItemDelegate does not take ownership; the table is passed as parent so that the delegate is
  // freed with it.
  ValueListEditor1->setItemDelegate(new cPREFROWDELEGATE(ValueListEditor1));
  for (int row = 0; row < kPrefRowCount; ++row) {
    const sPREFROW& r = kPrefRows[row];
    ValueListEditor1->setItem(row, 0, Item(r.caption, false));
    ValueListEditor1->setItem(row, 1, Item("", r.edit != ePREFEDIT::ReadOnly));
    if (r.edit == ePREFEDIT::Button) {
      auto* button = new QToolButton;
      button->setText("...");
      button->setObjectName(QString("EditButton%1").arg(row));
      // The row is captured by value, so each button keeps its own number after the loop has moved
      // on.
      connect(button, &QToolButton::clicked, this, [this, row] { ValueListEditor1EditButtonClick(row); });
      ValueListEditor1->setCellWidget(row, 2, button);
    }
  }
  // The key names whole, however long the font makes them.
  ValueListEditor1->resizeColumnToContents(0);
  ValueListEditor1->setColumnWidth(0, std::max(240, ValueListEditor1->columnWidth(0)));
  // Connected after the rows are filled. Changed() uses ToolButtonGSave, which does not exist
  // until BuildToolbar has run.
  connect(ValueListEditor1, &QTableWidget::itemChanged, this, [this](QTableWidgetItem*) { Changed(); });
  layout->addWidget(ValueListEditor1);
  PageControl1->addTab(TabSheetGen, U("Παράμετροι"));
}

void TOstrelPrefForm::BuildUsersTab() {
  TabSheetUsers = new QWidget;
  auto* layout = new QVBoxLayout(TabSheetUsers);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(SavePanel("Αποθήκευση σε: Βάση δεδομένων"));
  StringGridAgent = new QTableWidget(1, kAgentColumns);
  StringGridAgent->setObjectName("StringGridAgent");
  QStringList titles;
  for (const char* t : AgentColumnTitles()) titles << U(t);
  StringGridAgent->setHorizontalHeaderLabels(titles);
  StringGridAgent->verticalHeader()->hide();
  StringGridAgent->verticalHeader()->setDefaultSectionSize(std::max(18, fontMetrics().height() + 6));
  StringGridAgent->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A single click is left out of the triggers because it already has a meaning in this grid:
  // cellClicked opens a list or steps a value. Typing starts with a double click, the edit key or
  // any character.
  StringGridAgent->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
  connect(StringGridAgent, &QTableWidget::cellClicked, this,
          [this](int row, int column) { StringGridAgentSelectCell(row, column); });
  connect(StringGridAgent, &QTableWidget::itemChanged, this, [this](QTableWidgetItem*) { Changed(); });
  layout->addWidget(StringGridAgent);
  PageControl1->addTab(TabSheetUsers, U("Εταιρίες/ Χρήστες"));
}

void TOstrelPrefForm::BuildSourcesTab() {
  TabSheetSrc = new QWidget;
  auto* layout = new QVBoxLayout(TabSheetSrc);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(SavePanel("Αποθήκευση σε: Μητρώο ρυθμίσεων"));
  // Source rows are numbered from 0, but number 0 is the source's title and lives in the column
  // header. Grid row r - 1 therefore shows source row r, and the grid has one row fewer than
  // kSourceRows.
  StringGridSrc = new QTableWidget(kSourceRows - 1, 1);
  StringGridSrc->setObjectName("StringGridSrc");
  QStringList rows;
  for (int r = 1; r < kSourceRows; ++r) rows << U(SourceRowTitles()[r]);
  StringGridSrc->setVerticalHeaderLabels(rows);
  StringGridSrc->verticalHeader()->setFixedWidth(std::max(200, StringGridSrc->verticalHeader()->sizeHint().width()));
  StringGridSrc->verticalHeader()->setDefaultSectionSize(std::max(18, fontMetrics().height() + 6));
  StringGridSrc->horizontalHeader()->setDefaultSectionSize(150);
  StringGridSrc->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGridSrc->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
  // The handler counts in source rows, so the grid's row is raised by one: a click on the first
  // grid row, 0, arrives as 1.
  connect(StringGridSrc, &QTableWidget::cellClicked, this,
          [this](int row, int column) { StringGridSrcSelectCell(row + 1, column); });
  connect(StringGridSrc, &QTableWidget::itemChanged, this, [this](QTableWidgetItem*) { Changed(); });
  // The button and the date editor below are children of the viewport, not of the grid. The
  // rectangles of visualItemRect are in viewport coordinates and can then be used for them
  // unchanged.
  ButtonFi = new QPushButton("...", StringGridSrc->viewport());
  ButtonFi->setObjectName("ButtonFi");
  ButtonFi->setFixedSize(22, 18);
  ButtonFi->hide();
  // The menu is made later, in BuildMenus; the lambda reads the member at the click, when it is
  // set. The point (0, 18) is the button's lower left corner, its fixed height being 18.
  connect(ButtonFi, &QPushButton::clicked, this, [this] { PopupMenuDir->popup(ButtonFi->mapToGlobal(QPoint(0, 18))); });
  DateTimePickerH = new QDateEdit(StringGridSrc->viewport());
  DateTimePickerH->setObjectName("DateTimePickerH");
  DateTimePickerH->setDisplayFormat("dd/MM/yyyy");
  DateTimePickerH->setCalendarPopup(true);
  DateTimePickerH->hide();
  connect(DateTimePickerH, &QDateEdit::dateChanged, this, [this] { DateTimePickerHChange(); });
  // After a sideways scroll the helper in view is placed again from the new rectangle of its cell.
  connect(StringGridSrc->horizontalScrollBar(), &QAbstractSlider::valueChanged, this, [this] { PlaceSourceHelpers(); });
  layout->addWidget(StringGridSrc);
  PageControl1->addTab(TabSheetSrc, U("Πηγές"));
}

void TOstrelPrefForm::BuildTcpTab() {
  TabSheetTcp = new QWidget;
  auto* layout = new QVBoxLayout(TabSheetTcp);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(SavePanel("Αποθήκευση σε: Μητρώο ρυθμίσεων"));
  // The port files documents under the companies' accounts: without rules it answers this machine only.
  auto* onlyHere = new QLabel(U("Χωρίς κανόνες απαντά μόνο αυτός ο υπολογιστής (127.0.0.1). Για σταθμό του δικτύου "
                                "προσθέστε κανόνα «Επιτρεπόμενη» με τη διεύθυνσή του."));
  onlyHere->setObjectName("LabelTcpDefault");
  onlyHere->setWordWrap(true);
  layout->addWidget(onlyHere);
  ListViewTcp = new QTreeWidget;
  ListViewTcp->setObjectName("ListViewTcp");
  ListViewTcp->setHeaderLabels({U("IP διεύθυνση"), U("Τύπος")});
  ListViewTcp->setColumnWidth(0, 250);
  ListViewTcp->setColumnWidth(1, 80);
  ListViewTcp->setRootIsDecorated(false);
  ListViewTcp->setSelectionBehavior(QAbstractItemView::SelectRows);
  layout->addWidget(ListViewTcp);
  auto* group = new QGroupBox(U("Εισαγωγή νέας  IP διεύθυνσης"));
  auto* g = new QVBoxLayout(group);
  auto* radios = new QHBoxLayout;
  RadioTcpAllow = new QRadioButton(U("Επιτρεπόμενη"));
  RadioTcpReject = new QRadioButton(U("Μη επιτρεπόμενη"));
  // One of the two radio buttons is on from the start, so BitBtnAddClick can read the allow button
  // alone and take "off" as a refusal.
  RadioTcpAllow->setChecked(true);
  radios->addWidget(RadioTcpAllow);
  radios->addWidget(RadioTcpReject);
  radios->addStretch();
  g->addLayout(radios);
  auto* boxes = new QHBoxLayout;
  // Pointers to the members are walked so that the loop can assign them. Their order from left to
  // right is the order in which BitBtnAddClick passes the four parts.
  for (QLineEdit** e : {&TcpEdit1, &TcpEdit2, &TcpEdit3, &TcpEdit4}) {
    *e = new QLineEdit;
    (*e)->setMaximumWidth(90);
    boxes->addWidget(*e);
  }
  BitBtnAdd = new QPushButton(U("Προσθήκη"));
  BitBtnAdd->setObjectName("BitBtnAdd");
  connect(BitBtnAdd, &QPushButton::clicked, this, [this] { BitBtnAddClick(); });
  boxes->addWidget(BitBtnAdd);
  boxes->addStretch();
  g->addLayout(boxes);
  g->addWidget(new QLabel(U("Εισάγετε αριθμούς μόνους ή διαχωρισμένους με κόμμα, ή περιοχές αριθμών (με -)")));
  layout->addWidget(group);
  PageControl1->addTab(TabSheetTcp, QString::fromUtf8("Ασφάλεια TCP"));
}

void TOstrelPrefForm::BuildToolbar() {
  ToolBar2 = new QToolBar;
  ToolBar2->setObjectName("ToolBar2");
  // The button is stored through a reference to its member, while the handler is captured by value
  // in the connection, because this lambda and its parameters are gone when a click comes. The
  // toolbar takes over the button.
  auto add = [this](QToolButton*& b, const char* name, const char* text, const char* hint, QStyle::StandardPixmap icon,
                    void (TOstrelPrefForm::*handler)()) {
    b = new QToolButton;
    b->setObjectName(name);
    b->setText(U(text));
    b->setToolTip(U(hint));
    b->setIcon(style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(b, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
    ToolBar2->addWidget(b);
  };
  add(ToolButtonAdd, "ToolButtonAdd", "Προσθήκη", "Προσθήκη εγγραφών", QStyle::SP_FileDialogNewFolder,
      &TOstrelPrefForm::ToolButtonAddClick);
  add(ToolButtonDel, "ToolButtonDel", "Διαγραφή", "Διαγραφή", QStyle::SP_TrashIcon, &TOstrelPrefForm::ToolButtonDelClick);
  ToolBar2->addSeparator();
  add(ToolButtonGSave, "ToolButtonGSave", "Εντάξει", "Εντάξει", QStyle::SP_DialogSaveButton,
      &TOstrelPrefForm::ToolButtonGSaveClick);
  add(ToolButtonCan, "ToolButtonCan", "Άκυρο", "Άκυρο", QStyle::SP_DialogCancelButton,
      &TOstrelPrefForm::ToolButtonCanClick);
  add(ToolButtonRe, "ToolButtonRe", "Επαναφορά", "Επαναφορά", QStyle::SP_BrowserReload,
      &TOstrelPrefForm::ToolButtonReClick);
  ToolBar2->addSeparator();
  add(ToolButtonStar, "ToolButtonStar", "Όλοι οι ΦΗΜ", "Επιλογή ΦΗΜ: όλοι", QStyle::SP_DialogYesButton,
      &TOstrelPrefForm::ToolButtonStarClick);
  add(ToolButtonTest, "ToolButtonTest", "Δοκιμή", "Δοκιμή σύνδεσης με τον πάροχο", QStyle::SP_DriveNetIcon,
      &TOstrelPrefForm::ToolButtonTestClick);
  // Nothing has been edited yet; Changed() turns it on.
  ToolButtonGSave->setEnabled(false);
}

void TOstrelPrefForm::BuildMenus() {
  // The action is copied into the connection, so it remains callable after BuildMenus has
  // returned.
  auto item = [this](QMenu* menu, const char* name, const char* text, std::function<void()> act) {
    QAction* a = menu->addAction(U(text));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [act] { act(); });
  };
  PopupMenuConn = new QMenu(this);
  item(PopupMenuConn, "N_Make", "Μεταβολή", [this] { N_MakeClick(); });
  item(PopupMenuConn, "N_Test", "Δοκιμή", [this] { N_TestClick(); });
  item(PopupMenuConn, "BAK1", "Αντίγραφο ασφαλείας", [this] { BAK1Click(); });
  PopupMenuPhp = new QMenu(this);
  item(PopupMenuPhp, "NSelExe", "Επιλογή", [this] { NSelExeClick(); });
  item(PopupMenuPhp, "NTestPhp", "Δοκιμή", [this] { NTestPhpClick(); });
  PopupMenuUrl = new QMenu(this);
  // The numbers 0 and 1 reach ProviderPreset through PresetClick and choose the provider there, so
  // they must agree with its numbering, not with the place in the menu.
  item(PopupMenuUrl, "Orvanenet1", "Orvane Net", [this] { PresetClick(0); });
  item(PopupMenuUrl, "Parochos1", "Parochos", [this] { PresetClick(1); });
  PopupMenuUrl->addSeparator();
  item(PopupMenuUrl, "N3", "Άνοιγμα", [this] { N3Click(); });
  PopupMenuDir = new QMenu(this);
  item(PopupMenuDir, "N_SELDIR", "Μεταβολή", [this] { N_SELDIRClick(); });
  item(PopupMenuDir, "N_OPENDIR", "Άνοιγμα", [this] { N_OPENDIRClick(); });
  item(PopupMenuDir, "N1", "Ανάγνωση", [this] { N1Click(); });
}

// Loading at every showing means that edits left unsaved when the dialog was closed are dropped
// and the stored state appears again.
void TOstrelPrefForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RefreshAll();
}

// Widths are written whenever the dialog is hidden, however it was closed and whether or not the
// edits were saved.
void TOstrelPrefForm::hideEvent(QHideEvent* event) {
  SaveColumnWidths(ValueListEditor1->horizontalHeader(), kWidthsKey, "GenericPrefGrid");
  SaveColumnWidths(StringGridAgent->horizontalHeader(), kWidthsKey, "AgentDataGrid");
  SaveColumnWidths(StringGridSrc->horizontalHeader(), kWidthsKey, "SourcePrefGrid");
  QDialog::hideEvent(event);
}

// Reached from the itemChanged of the three tables and from handlers that change something else.
// Without the test each reload would look like an edit and turn on the save.
void TOstrelPrefForm::Changed() {
  if (!filling_) ToolButtonGSave->setEnabled(true);
}

// The star and the provider test work on one selected company, so they are on for page 1 alone.
// The save, cancel and reload buttons are not touched, as they apply to the whole dialog.
void TOstrelPrefForm::PageControl1Change(int index) {
  ToolButtonAdd->setEnabled(index != 0);
  ToolButtonDel->setEnabled(index != 0);
  ToolButtonStar->setEnabled(index == 1);
  ToolButtonTest->setEnabled(index == 1);
}

// The toolbar is turned off as a whole rather than button by button. A child stays disabled while
// its parent is, so a later setEnabled(true) from Changed() or PageControl1Change has no effect.
// The TCP page stays open for reading, and a change made there cannot be saved from the toolbar.
void TOstrelPrefForm::LockSettings() {
  TabSheetGen->setEnabled(false);
  TabSheetUsers->setEnabled(false);
  TabSheetSrc->setEnabled(false);
  ToolBar2->setEnabled(false);
}

// ---- loading

void TOstrelPrefForm::RefreshAll() {
  // The loader only adds the sources it finds; the list on screen must be the stored one.
  MyGlobal.ImportSources.clear();
  // Comes before the grids, since they are filled from MyGlobal.
  LoadRegistrySettings(true);
  // The profile names must be read before the settings grids, because SourceColumn uses CsvNames
  // for the cells of each source.
  RefreshCsvProfileNames();
  RefreshSettingsGrids();
  RefreshAgentGrid();
  RefreshTcpList();
  // Done last, so that nothing raised during the fills leaves the save turned on.
  ToolButtonGSave->setEnabled(false);
}

std::string TOstrelPrefForm::GeneralText(int row) const {
  const QTableWidgetItem* item = ValueListEditor1->item(row, 1);
  return item ? S(item->text()) : std::string();
}

// The item must exist; BuildGeneralTab makes one for each row. A different text raises itemChanged
// and so reaches Changed() by itself, which is why the callers in the edit-button and menu
// handlers do not call it.
void TOstrelPrefForm::SetGeneralText(int row, const std::string& text) { ValueListEditor1->item(row, 1)->setText(Q(text)); }

void TOstrelPrefForm::RefreshSettingsGrids() {
  filling_ = true;
  // One text is needed for each general row, in the order of kPrefRows, because the loop reads
  // texts[row] for all of them.
  const std::vector<std::string> texts = ShownParamTexts(MyGlobal, Env().StationId);
  for (int row = 0; row < kPrefRowCount; ++row) SetGeneralText(row, texts[row]);
  // With no stored source an empty one is added, in MyGlobal itself, so the grid has a column to
  // fill in.
  if (MyGlobal.ImportSources.empty()) MyGlobal.ImportSources.emplace_back();
  // The helpers may stand on a column that the new count removes, so they are hidden before it
  // changes.
  HideSourceHelpers();
  StringGridSrc->setColumnCount(static_cast<int>(MyGlobal.ImportSources.size()));
  // The widths can be applied only after the column count is set, since a header section has to
  // exist to be resized.
  LoadColumnWidths(StringGridSrc->horizontalHeader(), kWidthsKey, "SourcePrefGrid");
  for (int c = 0; c < StringGridSrc->columnCount(); ++c) {
    // Sources are numbered from 1 for the operator, hence c + 1. Element 0 of the cells is the
    // title and goes to the header below.
    const tSOURCECELLS cells = SourceColumn(MyGlobal.ImportSources[c], c + 1, CsvNames);
    StringGridSrc->setHorizontalHeaderItem(c, new QTableWidgetItem(Q(cells[0])));
    for (int r = 1; r < kSourceRows; ++r) StringGridSrc->setItem(r - 1, c, Item(cells[r], SourceRowEditable(r)));
    // Folders and long choices are read whole where there is room; a very long one keeps its tooltip.
    const int kept = StringGridSrc->columnWidth(c);
    StringGridSrc->resizeColumnToContents(c);
    // The content width plus 16 is capped at 460, but a column is never made narrower than it was.
    // With 150 before, contents of 300 give 316 and contents of 600 give 460; a column already at
    // 500 stays at 500.
    StringGridSrc->setColumnWidth(c, std::max(kept, std::min(StringGridSrc->columnWidth(c) + 16, 460)));
    for (int r = 1; r < kSourceRows; ++r) StringGridSrc->item(r - 1, c)->setToolTip(Q(cells[r]));
  }
  filling_ = false;
  ToolButtonGSave->setEnabled(false);
}

void TOstrelPrefForm::RefreshCsvProfileNames() {
  // Emptied before the read, so a failure leaves no names rather than old ones. The warning does
  // not stop the reload, and the sources are then shown with an empty list.
  CsvNames.clear();
  try {
    cMYSQLITE3 db;
    CsvNames = ReadCsvAliases(db);
  } catch (const std::exception& e) {
    Warn(e.what());
  }
}

void TOstrelPrefForm::RefreshAgentGrid() {
  filling_ = true;
  // Declared outside the try, so that a failed read still leaves a usable grid: the rows read
  // until then, or the one empty row added below.
  std::vector<tAGENTROW> rows;
  try {
    // An empty connection string names the records database in the data folder, so it is read too.
    cMYSQLITE3 db;
    const tPROFILENAMES names = ReadProfileNames(db);
    ReadAgentRows(db, Env().IsAdmin, Env().UserName, names, rows);
  } catch (const std::exception& e) {
    Warn(std::string("TOstrelPrefForm::RefreshAgentGrid: ") + e.what());
  }
  if (rows.empty()) rows.emplace_back();
  StringGridAgent->clearSelection();
  StringGridAgent->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int c = 0; c < kAgentColumns; ++c) StringGridAgent->setItem(r, c, Item(rows[r][c], AgentColumnEditable(c)));
  }
  // Names and device lists read whole, their titles too; a very long one keeps a bound.
  for (int c = 0; c < kAgentColumns; ++c) {
    const int kept = StringGridAgent->columnWidth(c);
    StringGridAgent->resizeColumnToContents(c);
    // The same rule as for the sources, with 12 and 420: a column of 100 whose contents need 250
    // becomes 262.
    StringGridAgent->setColumnWidth(c, std::max(kept, std::min(StringGridAgent->columnWidth(c) + 12, 420)));
  }
  filling_ = false;
  // Gives the rows that need them their initial values, among them the empty row shown when there
  // are no companies.
  FillNewAgentRows();
}

void TOstrelPrefForm::RefreshTcpList() {
  ListViewTcp->clear();
  for (const cTCPSECURITY& rule : MyGlobal.TcpSecurity) AddTcpRule(rule.Allowed != 0, rule.Pattern);
}

// ---- the save and the toolbar

sPREFSCREEN TOstrelPrefForm::Screen() const {
  // A snapshot of what is on screen, saved or not. Blank companies and emptied sources are
  // included as they stand, so deciding what to do with them is left to SavePreferences.
  sPREFSCREEN s;
  for (int row = 0; row < kPrefRowCount; ++row) s.general.push_back(GeneralText(row));
  for (int r = 0; r < StringGridAgent->rowCount(); ++r) {
    tAGENTROW row;
    for (int c = 0; c < kAgentColumns; ++c) row[c] = AgentCell(r, c);
    s.agents.push_back(row);
  }
  for (int c = 0; c < StringGridSrc->columnCount(); ++c) {
    tSOURCECELLS cells;
    const QTableWidgetItem* title = StringGridSrc->horizontalHeaderItem(c);
    cells[0] = title ? S(title->text()) : std::string();
    for (int r = 1; r < kSourceRows; ++r) cells[r] = SrcCell(r, c);
    s.sources.push_back(cells);
  }
  for (int i = 0; i < ListViewTcp->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = ListViewTcp->topLevelItem(i);
    // The kind of a rule is read back from its displayed word. It must be spelled exactly as
    // AddTcpRule writes it; otherwise every rule would be taken as a refusal.
    s.rules.emplace_back(item->text(1) == U("Επιτρέπεται") ? 1 : 0, S(item->text(0)));
  }
  return s;
}

void TOstrelPrefForm::ToolButtonGSaveClick() {
  sPREFSCREEN screen = Screen();
  // The screen is passed as a variable because the save may change the company ids in it. Those
  // ids are copied back below, so that the grid and a second save use the same ones.
  const ePREFSAVE result = SavePreferences(screen, OnRestartService);
  filling_ = true;
  for (int r = 0; r < static_cast<int>(screen.agents.size()) && r < StringGridAgent->rowCount(); ++r) {
    // Runs under filling_, so an id written back does not count as a new edit.
    if (AgentCell(r, kAgId) != screen.agents[r][kAgId]) SetAgentCell(r, kAgId, screen.agents[r][kAgId]);
  }
  filling_ = false;
  // Any other result leaves the button on: the edits are still on screen and can be saved again.
  if (result == ePREFSAVE::Saved) ToolButtonGSave->setEnabled(false);
}

void TOstrelPrefForm::ToolButtonAddClick() {
  switch (PageControl1->currentIndex()) {
    case 1:
      // A grid whose single row has neither VAT number nor name already offers an empty company,
      // so that row is used instead of adding a second blank one.
      if (StringGridAgent->rowCount() == 1 && Trim(AgentCell(0, kAgCafm)).empty() && Trim(AgentCell(0, kAgName)).empty()) {
        FillNewAgentRows();
      } else {
        filling_ = true;
        const int r = StringGridAgent->rowCount();
        StringGridAgent->insertRow(r);
        for (int c = 0; c < kAgentColumns; ++c) StringGridAgent->setItem(r, c, Item("", AgentColumnEditable(c)));
        filling_ = false;
        // The id column cannot be typed into: without an id of its own the new company would be saved as
        // id 1 and refused as a repeat of the first one.
        FillNewAgentRows();
      }
      // Called directly, because the writes above ran under filling_ and did not report
      // themselves.
      Changed();
      break;
    case 2: {
      std::vector<std::string> titles;
      for (int c = 0; c < StringGridSrc->columnCount(); ++c) {
        const QTableWidgetItem* t = StringGridSrc->horizontalHeaderItem(c);
        titles.push_back(t ? S(t->text()) : std::string());
      }
      filling_ = true;
      const int c = StringGridSrc->columnCount();
      StringGridSrc->insertColumn(c);
      // All present titles are given to NextSourceTitle so that it can choose the new one from
      // them; they are collected before the column is inserted.
      StringGridSrc->setHorizontalHeaderItem(c, new QTableWidgetItem(Q(NextSourceTitle(titles))));
      for (int r = 1; r < kSourceRows; ++r) StringGridSrc->setItem(r - 1, c, Item("", SourceRowEditable(r)));
      filling_ = false;
      Changed();
      break;
    }
    default: break;  // the TCP rules are added with their own button
  }
}

void TOstrelPrefForm::ToolButtonDelClick() {
  switch (PageControl1->currentIndex()) {
    case 1: {
      const int row = SelectedAgentRow();
      if (row < 0) {
        Prompts().Beep();
        return;
      }
      // The deletion runs here and not with the save, so the cells are emptied under filling_ and
      // do not turn the save on. The row itself stays, with column 0 as it was, and the rows below
      // keep their places. When DeleteAgent returns false nothing changes.
      if (DeleteAgent(IntegerOfText(AgentCell(row, kAgId)))) {
        filling_ = true;
        for (int c = 1; c < kAgentColumns; ++c) SetAgentCell(row, c, "");
        filling_ = false;
      }
      break;
    }
    case 2: {
      const int column = StringGridSrc->currentColumn();
      // The last remaining source cannot be deleted, so the grid keeps at least one column.
      if (StringGridSrc->columnCount() <= 1 || column < 0) {
        Prompts().Beep();
        return;
      }
      HideSourceHelpers();
      for (int r = 1; r < kSourceRows; ++r) SetSrcCell(r, column, "");
      // Only the last column is really removed; one in the middle is just emptied, so the sources
      // after it keep their position. Of three sources, deleting the second leaves three columns
      // with a blank one, while deleting the third leaves two.
      if (column == StringGridSrc->columnCount() - 1) StringGridSrc->removeColumn(column);
      Changed();
      break;
    }
    case 3: {
      QTreeWidgetItem* item = ListViewTcp->currentItem();
      // A tree can have a current item that is not selected, so both are required before a rule is
      // removed.
      if (!item || !item->isSelected()) {
        Prompts().Beep();
        return;
      }
      // Deleting a tree item also takes it out of its list, so no separate removal is needed.
      delete item;
      Changed();
      break;
    }
    default: break;
  }
}

void TOstrelPrefForm::ToolButtonStarClick() {
  const int row = SelectedAgentRow();
  if (row < 0) {
    Prompts().Beep();
    return;
  }
  // The one word replaces whatever device list the cell held.
  SetAgentCell(row, kAgDevices, "ALL");
  Changed();
}

void TOstrelPrefForm::ToolButtonTestClick() {
  const int row = SelectedAgentRow();
  if (row < 0) {
    Prompts().Beep();
    return;
  }
  tAGENTROW cells;
  // The cells are taken from the screen, so a login can be tried before it is saved.
  for (int c = 0; c < kAgentColumns; ++c) cells[c] = AgentCell(row, c);
  TestProviderLogin(cells);
}

// ---- general rows

void TOstrelPrefForm::ShowMenuUnderRow(QMenu* menu, int row) {
  const QRect cell = ValueListEditor1->visualItemRect(ValueListEditor1->item(row, 1));
  // The menu opens at the lower right corner of the value cell, beside the row's button. While the
  // dialog is hidden nothing pops up.
  if (isVisible()) menu->popup(ValueListEditor1->viewport()->mapToGlobal(QPoint(cell.right(), cell.bottom())));
}

void TOstrelPrefForm::ValueListEditor1EditButtonClick(int row) {
  const std::string caption = kPrefRows[row].caption;
  // The current text is the starting value of each chooser and also receives its answer. It goes
  // back to the row only when the chooser returns true, so a cancel changes nothing.
  std::string value = GeneralText(row);
  switch (row) {
    case kRowStopFolder:
      if (BrowseForFolder(this, caption, value)) SetGeneralText(row, value);
      break;
    case kRowSenderExe:
    case kRowCurlExe:
      if (Prompts().OpenFileName(caption, "Εκτελέσιμο (*)", value)) SetGeneralText(row, value);
      break;
    case kRowExportPath:
      if (Prompts().BrowseFolder(caption, value)) SetGeneralText(row, value);
      break;
    case kRowConnection: ShowMenuUnderRow(PopupMenuConn, row); break;
    case kRowPhpExe: ShowMenuUnderRow(PopupMenuPhp, row); break;
    case kRowProviderUrl:
    case kRowProviderDevUrl:
      // Both address rows share one menu. The row is remembered here because PresetClick and
      // N3Click, called from that menu, have no other way to tell which row it was opened for.
      UrlRow = row;
      ShowMenuUnderRow(PopupMenuUrl, row);
      break;
    default: break;
  }
}

void TOstrelPrefForm::N_MakeClick() {
  std::string text = GeneralText(kRowConnection);
  if (EditConnectionString && EditConnectionString(text) && !text.empty()) SetGeneralText(kRowConnection, text);
}

void TOstrelPrefForm::N_TestClick() {
  // An empty row is the default local database: tested too, as the box then says.
  TestConnectionString(GeneralText(kRowConnection));
}

void TOstrelPrefForm::BAK1Click() {
  std::string file;
  if (!Prompts().SaveFileName("Αντίγραφο ασφαλείας της βάσης", "Αντίγραφο SQL (*.bak)", file)) return;
  file = BackupFileName(file);
  std::string error;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Works on the connection held in MyGlobal, not on the text in the row, which may be edited and
  // unsaved; N_TestClick tests the row's text instead. The wait cursor is taken back before either
  // message box appears.
  const bool ok = BackupRecordsDb(MyGlobal.OstrelConnectionString, file, error);
  QApplication::restoreOverrideCursor();
  if (ok) ShowMsgBox("Ολοκληρώθηκε!", MB_OK | MB_ICONINFORMATION);
  else Warn(error);
}

void TOstrelPrefForm::NSelExeClick() {
  std::string value = GeneralText(kRowPhpExe);
  if (Prompts().OpenFileName(kPrefRows[kRowPhpExe].caption, "Εκτελέσιμο (*)", value)) SetGeneralText(kRowPhpExe, value);
}

void TOstrelPrefForm::NTestPhpClick() { TestPhpServer(); }

void TOstrelPrefForm::PresetClick(int provider) {
  // Without one of the two address rows remembered there is nowhere to write, so the click is
  // ignored.
  if (UrlRow != kRowProviderUrl && UrlRow != kRowProviderDevUrl) return;
  SetGeneralText(UrlRow, ProviderPreset(provider, UrlRow == kRowProviderDevUrl));
}

void TOstrelPrefForm::N3Click() {
  if (UrlRow < 0) return;
  const std::string url = GeneralText(UrlRow);
  if (!QDesktopServices::openUrl(QUrl(Q(url)))) Warn("Δεν ανοίγει: " + url);
}

// ---- companies grid

std::string TOstrelPrefForm::AgentCell(int row, int column) const {
  // A cell without an item reads as empty, so callers can go through the whole grid without
  // testing for null.
  const QTableWidgetItem* item = StringGridAgent->item(row, column);
  return item ? S(item->text()) : std::string();
}

void TOstrelPrefForm::SetAgentCell(int row, int column, const std::string& text) {
  // A missing item is made here with the flags of its column, so the cell is as editable as one
  // filled by a reload.
  if (QTableWidgetItem* item = StringGridAgent->item(row, column)) item->setText(Q(text));
  else StringGridAgent->setItem(row, column, Item(text, AgentColumnEditable(column)));
}

// Counts rows, not cells: three selected cells in one row give that row, while cells in two rows,
// or none, give -1. Delete, star and test beep on -1 rather than guess which company was meant.
int TOstrelPrefForm::SelectedAgentRow() const {
  std::set<int> rows;
  for (const QModelIndex& index : StringGridAgent->selectionModel()->selectedIndexes()) rows.insert(index.row());
  return rows.size() == 1 ? *rows.begin() : -1;
}

void TOstrelPrefForm::FillNewAgentRows() {
  // The grid is copied out, the function of the same name outside the class fills in the copy, and
  // only cells that differ are written back. The leading :: is needed, as the plain name would
  // find this method.
  std::vector<tAGENTROW> rows(StringGridAgent->rowCount());
  for (int r = 0; r < StringGridAgent->rowCount(); ++r) {
    for (int c = 0; c < kAgentColumns; ++c) rows[r][c] = AgentCell(r, c);
  }
  ::FillNewAgentRows(rows, Env().UserName);
  // The earlier value is put back instead of false, so that a caller in the middle of its own fill
  // stays covered.
  const bool wasFilling = filling_;
  filling_ = true;
  for (int r = 0; r < StringGridAgent->rowCount(); ++r) {
    for (int c = 0; c < kAgentColumns; ++c) {
      if (AgentCell(r, c) != rows[r][c]) SetAgentCell(r, c, rows[r][c]);
    }
  }
  filling_ = wasFilling;
}

// A click on a picked column opens a list, steps to the next value or switches a mark. The range
// test relies on these columns lying together, from kAgUsers to kAgSaltmere.
void TOstrelPrefForm::StringGridAgentSelectCell(int row, int column) {
  if (row < 0 || column < kAgUsers || column > kAgSaltmere) return;  // the others are typed in place
  const std::string cell = AgentCell(row, column);
  std::string result;
  // Kept apart from the result because an empty result can be a real choice, such as a list with
  // nothing ticked, and must be told from a cancel.
  bool changed = false;
  switch (column) {
    case kAgUsers:
    case kAgDevices:
      // The mode is set before the list is loaded: 4 for users, 5 for devices. An exec() result of
      // 1, the value of QDialog::Accepted, counts as agreement.
      ListEditForm->SetMode(column == kAgUsers ? 4 : 5);
      ListEditForm->LoadList(cell);
      if (ListEditForm->exec() == 1) result = ListEditForm->ResultText, changed = true;
      break;
    case kAgProfile:
    case kAgProfExp:
      ListEditForm->SetMode(10);
      ListEditForm->LoadProfileList(cell);
      if (ListEditForm->exec() == 1) result = ListEditForm->ResultText, changed = true;
      break;
    case kAgVatClass:
      ListEditForm->SetMode(8);
      ListEditForm->LoadVatClassList(cell);
      // Unlike the lists above, agreeing with nothing selected leaves the class as it was.
      if (ListEditForm->exec() == 1 && !ListEditForm->SelectedCaption().empty())
        result = ListEditForm->SelectedCaption(), changed = true;
      break;
    case kAgChannel: {
      std::vector<std::string> labels;
      ListOstrelDevNames(labels);
      // An empty cell starts at the first label, otherwise the next one is taken. With four
      // labels, index 3 gives (3 + 1) % 4 = 0. The list of labels must not be empty, as its size
      // is the divisor.
      const int next = cell.empty() ? 0 : (GetOstrelDevIndex(cell) + 1) % static_cast<int>(labels.size());
      result = labels[next];
      changed = true;
      break;
    }
    case kAgSaltmere:
      // Any text counts as on and is cleared by the click; an empty cell gets the mark.
      result = cell.empty() ? "NAI" : "";
      changed = true;
      break;
    default: break;
  }
  // Choosing the same value again is no edit and leaves the save button alone.
  if (changed && result != cell) {
    SetAgentCell(row, column, result);
    Changed();
  }
}

// ---- sources grid

std::string TOstrelPrefForm::SrcCell(int row, int column) const {
  // Takes source row numbers, from 1 up, and lowers them by one for the grid. SetSrcCell does the
  // same, so callers never subtract themselves.
  const QTableWidgetItem* item = StringGridSrc->item(row - 1, column);
  return item ? S(item->text()) : std::string();
}

void TOstrelPrefForm::SetSrcCell(int row, int column, const std::string& text) {
  if (QTableWidgetItem* item = StringGridSrc->item(row - 1, column)) item->setText(Q(text));
  else StringGridSrc->setItem(row - 1, column, Item(text, SourceRowEditable(row)));
}

void TOstrelPrefForm::HideSourceHelpers() {
  ButtonFi->hide();
  DateTimePickerH->hide();
}

void TOstrelPrefForm::PlaceSourceHelpers() {
  // The remembered column may have been removed since the click, and -1 would mean that none was
  // clicked yet.
  if (srcColumn_ < 0 || srcColumn_ >= StringGridSrc->columnCount()) return;
  if (ButtonFi->isVisible()) {
    const QRect cell = StringGridSrc->visualItemRect(StringGridSrc->item(kSrcFolder - 1, srcColumn_));
    // The button stands just right of the folder cell, centred in its height: for a cell with top
    // 40 and height 26 it goes to 40 + (26 - 18) / 2 = 44.
    ButtonFi->move(cell.right() + 1, cell.top() + (cell.height() - ButtonFi->height()) / 2);
  }
  if (DateTimePickerH->isVisible() && srcRow_ > 0) {
    // The date editor covers its cell completely, so it takes the cell's size as well as its
    // place.
    DateTimePickerH->setGeometry(StringGridSrc->visualItemRect(StringGridSrc->item(srcRow_ - 1, srcColumn_)));
  }
}

void TOstrelPrefForm::StringGridSrcSelectCell(int row, int column) {
  if (column < 0 || column >= StringGridSrc->columnCount() || row < 1 || row >= kSourceRows) return;
  // The date editor takes the width of its cell, so a clicked column is widened to at least 120
  // pixels first.
  if (StringGridSrc->columnWidth(column) < 120) StringGridSrc->setColumnWidth(column, 120);
  // Remembered for PlaceSourceHelpers and DateTimePickerHChange, which run later without a cell of
  // their own, and set before either can be called from here.
  srcColumn_ = column;
  srcRow_ = row;
  HideSourceHelpers();
  const std::string cell = SrcCell(row, column);
  std::string next = cell;
  switch (row) {
    case kSrcModel: next = NextChoice(ePREFCHOICE::ImportModels, cell); break;
    case kSrcRetail: next = NextChoice(ePREFCHOICE::RetailMethods, cell); break;
    case kSrcMove:
    case kSrcIgnoreZero:
    // Anything but "Ναι" turns into "Ναι", an empty cell too, so the first click on a new source
    // answers yes.
    case kSrcAfm: next = cell == "Ναι" ? "Όχι" : "Ναι"; break;
    case kSrcCsvProfile: next = NextCsvProfileCell(cell, CsvNames); break;
    case kSrcFolder:
      // The column travels with the button, and the folder menu's handlers read it from there.
      ButtonFi->setProperty("Tag", column);
      // Shown before it is placed, because PlaceSourceHelpers moves only a helper that is visible.
      // The date editor below follows the same order.
      ButtonFi->show();
      PlaceSourceHelpers();
      break;
    case kSrcStartDate:
    case kSrcLastRetail: {
      int y = 0, m = 0, d = 0;
      ParseDateText(cell, y, m, d);
      // Setting the date emits dateChanged. Under filling_ the handler ignores it, so merely
      // clicking a date cell does not write into it.
      filling_ = true;
      DateTimePickerH->setDate(QDate(y, m, d));
      filling_ = false;
      DateTimePickerH->show();
      PlaceSourceHelpers();
      break;
    }
    default: break;
  }
  if (next != cell) {
    SetSrcCell(row, column, next);
    Changed();
  }
}

void TOstrelPrefForm::DateTimePickerHChange() {
  // Only a date chosen by the operator goes on. The row is tested too, so that a date can never
  // land in a row that does not hold one.
  if (filling_ || srcColumn_ < 0 || (srcRow_ != kSrcStartDate && srcRow_ != kSrcLastRetail)) return;
  // No call of Changed() is needed, since the changed cell reports itself through itemChanged.
  SetSrcCell(srcRow_, srcColumn_, S(DateTimePickerH->date().toString("dd/MM/yyyy")));
}

void TOstrelPrefForm::N_SELDIRClick() {
  const int column = ButtonFi->property("Tag").toInt();
  std::string folder = SrcCell(kSrcFolder, column);
  if (BrowseForFolder(this, SourceRowTitles()[kSrcFolder], folder)) {
    SetSrcCell(kSrcFolder, column, folder);
    Changed();
  }
}

void TOstrelPrefForm::N_OPENDIRClick() {
  const std::string folder = SrcCell(kSrcFolder, ButtonFi->property("Tag").toInt());
  std::error_code ec;
  // The form with an error code is used so that a path that cannot be examined gives false and the
  // warning below, not an exception.
  if (!std::filesystem::is_directory(folder, ec)) {
    Warn("Ο φάκελος δεν υπάρχει: " + folder);
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)))) Warn("Δεν ανοίγει ο φάκελος " + folder);
}

void TOstrelPrefForm::N1Click() {
  const int column = ButtonFi->property("Tag").toInt();
  const std::string model = SrcCell(kSrcModel, column);
  if (model.empty()) return;
  // Only the second entry of the import models has a reader, and only when ShowTaxSourceReader has
  // been set. A source without a model has already returned in silence.
  if (model != PrefChoices(ePREFCHOICE::ImportModels)[1] || !ShowTaxSourceReader) {
    Warn("Δεν υποστηρίζεται!");
    return;
  }
  ShowTaxSourceReader(SrcCell(kSrcFolder, column));
}

// ---- TCP rules

void TOstrelPrefForm::AddTcpRule(bool allow, const std::string& pattern) {
  // Giving the list as parent appends the item at once, so rules keep the order in which they are
  // added.
  auto* item = new QTreeWidgetItem(ListViewTcp);
  item->setText(0, Q(pattern));
  item->setIcon(0, style()->standardIcon(allow ? QStyle::SP_DialogApplyButton : QStyle::SP_DialogCancelButton));
  item->setText(1, allow ? U("Επιτρέπεται") : U("Εξαιρείται"));
}

void TOstrelPrefForm::BitBtnAddClick() {
  const std::string pattern = BuildTcpPattern(
      {S(TcpEdit1->text()), S(TcpEdit2->text()), S(TcpEdit3->text()), S(TcpEdit4->text())});
  for (int i = 0; i < ListViewTcp->topLevelItemCount(); ++i) {
    // The pattern alone is compared, not its kind, so one address cannot be both allowed and
    // refused. To change the kind, the old rule has to be deleted first.
    if (S(ListViewTcp->topLevelItem(i)->text(0)) == pattern) {
      Warn("Ήδη υπάρχει η εγγραφή!");
      return;
    }
  }
  AddTcpRule(RadioTcpAllow->isChecked(), pattern);
  // Needed here because the rule list, unlike the three tables, has no signal connected to
  // Changed().
  Changed();
}
