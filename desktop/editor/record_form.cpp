/*
 * Shows one record in a tabbed dialog and changes its document tree and B2G values. LoadRecord
 * stores the record and its state, fills the pages and sets rules_, which the changing commands
 * consult. Changes come from the tree commands, an import, new totals, the B2G grid or the HTML
 * page. An enabled ButtonSave is the mark of unsaved work: Changed() sets it, a successful save
 * clears it and closing asks about it. The trees are plain data beside their Qt models, so code
 * that alters a tree must reset its model.
 */
#include "desktop/editor/record_form.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sstream>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/window_helpers.h"
#include "desktop/editor/editor_actions.h"
#include "desktop/editor/editor_trees.h"
#include "desktop/editor/html_edit_page.h"
#include "desktop/editor/line_statistics.h"
#include "desktop/editor/record_tree_model.h"
#include "desktop/editor/rulers.h"
#include "desktop/jobviewer/doc_zoom_form.h"
#include "desktop/jobviewer/record_reimport.h"
#include "desktop/mainwindow/view_settings.h"
#include "desktop/monitor/shell_open.h"
#include "desktop/webview/web_form.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"
#include "records/doc_uid.h"
#include "qtcommon/ui_prompts.h"
#include "records/xml_builder.h"

namespace {

// BuildPages reads the grid's column widths under this name and hideEvent writes them back under
// it.
constexpr const char* kB2GWidths = "MyPropertiesB2G";

QPushButton* ToolButton(QHBoxLayout* bar, const char* text, const char* hint) {
  auto* b = new QPushButton(QString::fromUtf8(text));
  b->setToolTip(QString::fromUtf8(hint));
  bar->addWidget(b);
  return b;
}

// The view does not own its model; the form does, as the model's parent.
QTreeView* TreeView(cRECORDTREEMODEL* model) {
  auto* view = new QTreeView;
  view->setModel(model);
  view->setHeaderHidden(true);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);  // values change only through the commands
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  return view;
}

// Counts the children of all roots. The label calls them level 2, the roots themselves being level
// 1.
int LevelOneCount(const cRECORDTREE& tree) {
  int count = 0;
  for (std::size_t i = 0; i < tree.RootCount(); ++i) count += static_cast<int>(tree.Root(i)->children.size());
  return count;
}

}  // namespace

TMyRecordForm::TMyRecordForm(QWidget* parent) : QDialog(parent) {
  // No fixed minimum: the bottom bar's captions, whole, decide how narrow the window may get.
  resize(900, 600);
  // The models stand over the form's own tree members and must exist before BuildPages hands them
  // to the views.
  docModel_ = new cRECORDTREEMODEL(docTree_, this);
  retModel_ = new cRECORDTREEMODEL(retTree_, this);
  jsonModel_ = new cRECORDTREEMODEL(jsonTree_, this);
  auto* layout = new QVBoxLayout(this);
  PageControl1 = new QTabWidget;
  layout->addWidget(PageControl1, 1);
  // The pages come before the bar, because BuildBottomBar hangs its context menu on TreeViewMy and
  // TreeViewRet.
  BuildPages();
  BuildBottomBar();
  layout->addWidget(Panel1);
}

TMyRecordForm::~TMyRecordForm() = default;

void TMyRecordForm::BuildPages() {
  // 0: the document tree.
  auto* edit = new QWidget;
  auto* editLayout = new QVBoxLayout(edit);
  TreeViewMy = TreeView(docModel_);
  editLayout->addWidget(TreeViewMy, 1);
  auto* panel3 = new QHBoxLayout;
  BitBtnEdit = new QPushButton(QString::fromUtf8("Διόρθωση"));
  panel3->addWidget(BitBtnEdit);
  EditFind = new QLineEdit;
  EditFind->setPlaceholderText(QString::fromUtf8("Αναζήτηση"));
  BitBtnDown = new QPushButton(QString::fromUtf8("▼"));
  BitBtnUp = new QPushButton(QString::fromUtf8("▲"));
  BitBtnDown->setToolTip(QString::fromUtf8("Επόμενο"));
  BitBtnUp->setToolTip(QString::fromUtf8("Προηγούμενο"));
  panel3->addWidget(EditFind);
  panel3->addWidget(BitBtnDown);
  panel3->addWidget(BitBtnUp);
  connect(BitBtnDown, &QPushButton::clicked, this, [this] { BitBtnDownClick(); });
  connect(BitBtnUp, &QPushButton::clicked, this, [this] { BitBtnUpClick(); });
  // WidgetShortcut limits F9 to moments when the document tree has the focus.
  auto* f9 = new QShortcut(QKeySequence(Qt::Key_F9), TreeViewMy, nullptr, nullptr, Qt::WidgetShortcut);
  connect(f9, &QShortcut::activated, this, [this] { ShowHtmlForm(true); });
  LabelCount = new QLabel;
  panel3->addStretch(1);
  panel3->addWidget(LabelCount);
  editLayout->addLayout(panel3);
  PageControl1->addTab(edit, QString::fromUtf8("Επεξεργασία"));
  connect(BitBtnEdit, &QPushButton::clicked, this, [this] { BitBtnEditClick(); });

  // 1: the sent XML with a column and a line ruler over it.
  TabSheetSent = new QWidget;
  auto* sentLayout = new QVBoxLayout(TabSheetSent);
  sentLayout->setContentsMargins(0, 0, 0, 0);
  MemoSent = new QPlainTextEdit;
  MemoSent->setReadOnly(true);
  MemoSent->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono("Monospace");
  mono.setStyleHint(QFont::TypeWriter);
  MemoSent->setFont(mono);
  sentLayout->addWidget(MemoSent);
  // The two rulers are children of the page but not in its layout, so they float over the text and
  // are placed by hand. Their mouse events reach RulerMouse through eventFilter.
  for (QFrame** shape : {&ShapeV, &ShapeH}) {
    *shape = new QFrame(TabSheetSent);
    (*shape)->setFrameShape(QFrame::Box);
    (*shape)->setStyleSheet("border: 1px solid red; background: transparent");
    (*shape)->installEventFilter(this);
    (*shape)->raise();
  }
  // The page is watched for its resize, after which LayOutRulers fits the rulers again.
  TabSheetSent->installEventFilter(this);
  PageControl1->addTab(TabSheetSent, QString::fromUtf8("Στοιχεία αποστολής"));
  connect(MemoSent->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { SetLabelPos(); });
  // Connected after the first tab is in: adding that tab changes the current page, and SetLabelPos
  // writes to LabelPos, which BuildBottomBar creates later.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { SetLabelPos(); });

  // 2: line statistics.
  auto* stat = new QWidget;
  auto* statLayout = new QVBoxLayout(stat);
  TabControlStat = new QTabBar;
  TabControlStat->addTab(QString::fromUtf8("Προετοιμασμένα"));
  TabControlStat->addTab(QString::fromUtf8("Αποσταλμένα"));
  ListViewStat = new QTableWidget;
  ListViewStat->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewStat->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewStat->verticalHeader()->hide();
  statLayout->addWidget(TabControlStat);
  statLayout->addWidget(ListViewStat, 1);
  PageControl1->addTab(stat, QString::fromUtf8("Στατιστικά αποστολής"));
  // Connected once both tabs and the table exist, since adding the first tab already signals a
  // change and FillStatistics needs the table.
  connect(TabControlStat, &QTabBar::currentChanged, this, [this] { FillStatistics(); });

  // 3: the answer.
  auto* answer = new QWidget;
  auto* answerLayout = new QVBoxLayout(answer);
  LabelSent = new QLabel;
  TreeViewRet = TreeView(retModel_);
  answerLayout->addWidget(LabelSent);
  answerLayout->addWidget(TreeViewRet, 1);
  PageControl1->addTab(answer, QString::fromUtf8("Απάντηση Ostrel"));
  connect(TreeViewRet, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) { TreeViewRetDblClick(index); });

  // 4: more info.
  ListViewInfo = new QTreeWidget;
  ListViewInfo->setRootIsDecorated(false);
  ListViewInfo->setHeaderLabels({QString::fromUtf8("Τιμή"), QString::fromUtf8("Αξία")});
  ListViewInfo->setColumnWidth(0, 100);
  ListViewInfo->setColumnWidth(1, 200);
  PageControl1->addTab(ListViewInfo, QString::fromUtf8("Πληροφορίες"));
  connect(ListViewInfo, &QTreeWidget::itemDoubleClicked, this, [this] { ListViewInfoDblClick(); });

  // 5: B2G values.
  auto* b2g = new QWidget;
  auto* b2gLayout = new QVBoxLayout(b2g);
  ButtonCpyFrom = new QPushButton(QString::fromUtf8("Αντιγραφή από"));
  connect(ButtonCpyFrom, &QPushButton::clicked, this, [this] { ButtonCpyFromClick(); });
  ValueListEditorB2G = new QTableWidget(kB2GRows, 2);
  ValueListEditorB2G->setHorizontalHeaderLabels({QString::fromUtf8("Πεδίο"), QString::fromUtf8("Τιμή")});
  ValueListEditorB2G->verticalHeader()->hide();
  ValueListEditorB2G->setColumnWidth(1, 440);
  for (int i = 0; i < kB2GRows; ++i) {
    auto* title = new QTableWidgetItem(QString::fromStdString(B2GTitle(i)));
    // Without the editable flag the titles stay fixed; the value cells keep the default flags and
    // can be typed into.
    title->setFlags(Qt::ItemIsEnabled);
    ValueListEditorB2G->setItem(i, 0, title);
    ValueListEditorB2G->setItem(i, 1, new QTableWidgetItem);
  }
  // The titles whole until the user's own widths apply.
  ValueListEditorB2G->resizeColumnToContents(0);
  ValueListEditorB2G->setColumnWidth(0, std::max(150, ValueListEditorB2G->columnWidth(0)));
  LoadColumnWidths(ValueListEditorB2G->horizontalHeader(), kViewSettingsKey, kB2GWidths);
  b2gLayout->addWidget(ButtonCpyFrom, 0, Qt::AlignLeft);
  b2gLayout->addWidget(ValueListEditorB2G, 1);
  PageControl1->addTab(b2g, "B2G");
  // The signal also comes when code sets a cell's text. filling_ marks such a fill, so that
  // loading a record does not count as a change by the user.
  connect(ValueListEditorB2G, &QTableWidget::itemChanged, this, [this] {
    if (!filling_) Changed();
  });

  // 6: the JSON sent.
  auto* pageControl2 = new QTabWidget;
  MemoJson = new QPlainTextEdit;
  MemoJson->setReadOnly(true);
  TreeViewJson = TreeView(jsonModel_);
  pageControl2->addTab(MemoJson, QString::fromUtf8("Κείμενο"));
  pageControl2->addTab(TreeViewJson, QString::fromUtf8("Οργάνωση"));
  PageControl1->addTab(pageControl2, QString::fromUtf8("JSON αποστολής"));
}

void TMyRecordForm::BuildBottomBar() {
  Panel1 = new QFrame;
  Panel1->setFrameShape(QFrame::StyledPanel);
  // Mouse releases on the bar itself arrive in eventFilter, which runs Panel1Click.
  Panel1->installEventFilter(this);
  // Two rows, the tree's commands over the record's: in one row the captions were cut at the window's own
  // size.
  auto* rows = new QVBoxLayout(Panel1);
  auto* tree = new QHBoxLayout;
  auto* bar = new QHBoxLayout;
  rows->addLayout(tree);
  rows->addLayout(bar);
  ButtonExpand = ToolButton(tree, "+", "Ανάπτυξη όλων");
  ButtonCol = ToolButton(tree, "-", "Σύμπτυξη όλων");
  ButtonAdd = ToolButton(tree, "Προσθήκη", "Προσθήκη κλάδου");
  ButtonDel = ToolButton(tree, "Διαγραφή", "Διαγραφή κλάδου");
  ButtonHelp = ToolButton(tree, "?", "Βοήθεια");
  tree->addStretch(1);
  BitBtnImp = ToolButton(bar, "Εισαγωγή", "Εισαγωγή αρχείου");
  BitBtnRee = ToolButton(bar, "Ε.ΤΧΤ", "Αναδημιουργία από το Ε.ΤΧΤ");
  BitBtnTotal = ToolButton(bar, "Σύνολα", "Αναδημιουργία συνόλων");
  ButtonSave = ToolButton(bar, "Αποθήκευση", "Αποθήκευση στην βάση δεδομένων");
  BitBtnExp = ToolButton(bar, "Εξαγωγή", "Εξαγωγή");
  BitBtnCpy = ToolButton(bar, "Αντιγραφή", "Αντιγραφή στο πρόχειρο");
  BitBtnZoom = ToolButton(bar, "Πρωτότυπο", "Πρωτότυπο έγγραφο");
  LabelStatus = new QLabel;
  LabelPos = new QLabel("...");
  LabelPos->setStyleSheet("color: red");
  bar->addWidget(LabelStatus);
  bar->addStretch(1);
  tree->addWidget(LabelPos);
  connect(ButtonExpand, &QPushButton::clicked, this, [this] { ButtonExpandClick(); });
  connect(ButtonCol, &QPushButton::clicked, this, [this] { ButtonColClick(); });
  connect(ButtonHelp, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });
  connect(BitBtnImp, &QPushButton::clicked, this, [this] { BitBtnImpClick(); });
  connect(BitBtnRee, &QPushButton::clicked, this, [this] { BitBtnReeClick(); });
  connect(BitBtnZoom, &QPushButton::clicked, this, [this] {
    TDocZoomForm zoom(this);
    OpenCapturedDocument(zoom, Rec.FHMKEY, Rec.RID);
  });
  connect(ButtonSave, &QPushButton::clicked, this, [this] { ButtonSaveClick(); });
  connect(BitBtnCpy, &QPushButton::clicked, this, [this] { BitBtnCpyClick(); });
  connect(BitBtnTotal, &QPushButton::clicked, this, [this] { BitBtnTotalClick(); });
  PopupExport = new QMenu(this);
  userinput1 = PopupExport->addAction(QString::fromUtf8("Εξαγωγή στοιχείων χρήστη"));
  N5 = PopupExport->addAction(QString::fromUtf8("Εξαγωγή \"προς αποστολή\""));
  N6 = PopupExport->addAction(QString::fromUtf8("Εξαγωγή απεσταλμένων"));
  connect(userinput1, &QAction::triggered, this, [this] { userinput1Click(); });
  connect(N5, &QAction::triggered, this, [this] { ExportRecData("XMLTOSEND"); });
  connect(N6, &QAction::triggered, this, [this] { ExportRecData("XMLSENT"); });
  // The menu opens at the lower left corner of its button.
  connect(BitBtnExp, &QPushButton::clicked, this,
          [this] { PopupExport->popup(BitBtnExp->mapToGlobal(QPoint(0, BitBtnExp->height()))); });
  PopupMenu1 = new QMenu(this);
  UID1 = PopupMenu1->addAction(QString::fromUtf8("Υπολογισμός UID"));
  NCopy = PopupMenu1->addAction(QString::fromUtf8("Αντιγραφή"));
  N_Qfill = PopupMenu1->addAction(QString::fromUtf8("Γρήγορη συμπλήρωση"));
  N_OpenUrl = PopupMenu1->addAction(QString::fromUtf8("Άνοιγμα URL"));
  PopupMenu1->addSeparator();
  connect(UID1, &QAction::triggered, this, [this] { UID1Click(); });
  connect(NCopy, &QAction::triggered, this, [this] { NCopyClick(); });
  connect(N_Qfill, &QAction::triggered, this, [this] { N_QfillClick(); });
  connect(N_OpenUrl, &QAction::triggered, this, [this] { N_OpenUrlClick(); });
  connect(PopupMenu1->addAction(QString::fromUtf8("Άνοιγμα όλων")), &QAction::triggered, this, [this] { N1Click(); });
  connect(PopupMenu1->addAction(QString::fromUtf8("Κλείσιμο όλων")), &QAction::triggered, this, [this] { N2Click(); });
  // One menu serves both trees, so its actions work out which tree is meant from the current page.
  // The position given by the signal counts from the viewport, hence the mapping through it.
  for (QTreeView* view : {TreeViewMy, TreeViewRet}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& at) { PopupMenu1->popup(view->viewport()->mapToGlobal(at)); });
  }
}

// True means the event is used up. RulerMouse decides that for the rulers, while the page's resize
// is only listened to and goes on to the base class.
bool TMyRecordForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::MouseButtonRelease) {
    Panel1Click();
    return true;
  }
  if (watched == ShapeV) return RulerMouse(ShapeV, RulerDragV, event);
  if (watched == ShapeH) return RulerMouse(ShapeH, RulerDragH, event);
  if (watched == TabSheetSent && event->type() == QEvent::Resize) LayOutRulers();
  return QDialog::eventFilter(watched, event);
}

void TMyRecordForm::hideEvent(QHideEvent* event) {
  SaveColumnWidths(ValueListEditorB2G->horizontalHeader(), kViewSettingsKey, kB2GWidths);
  QDialog::hideEvent(event);
}

void TMyRecordForm::showEvent(QShowEvent* event) {
  // Each showing starts without a save of its own, so FormCloseQuery words its question for this
  // showing.
  Saved = false;
  QDialog::showEvent(event);
}

// The order matters. Rec and state_ come first because the fillers read them, PrepareB2G_Data
// comes before ApplyEditRules because the grid's state depends on b2gLoaded_, and ApplyEditRules
// leaves ButtonSave disabled at the end. The document tree is built from xml, the other pages from
// the fields of Rec.
void TMyRecordForm::LoadRecord(const cMYRECORD& record, const std::string& xml, int state) {
  Rec = record;
  state_ = state;
  setWindowTitle(QString::fromUtf8("Εγγραφή ") + QString::number(Rec.RID));
  LabelSent->setText(QString::fromUtf8("Τελευταία αποστολή: ") + QString::fromStdString(ShownDateText(Rec.LASTSENT)));
  LoadTree(xml);
  MemoSent->setPlainText(QString::fromStdString(Rec.XMLSENT));
  ShapeV->move(0, 0);
  ShapeH->move(0, 0);
  SetLabelPos();
  FillStatistics();
  FillAnswerTab();
  FillInfoTab();
  PrepareB2G_Data();
  FillJsonTab();
  ApplyEditRules(Rec.RECTYPE, state);
  ShowStatus(state);
}

// Replaces the shown document and leaves ButtonSave alone; a caller for whom this is a change has
// to mark it.
void TMyRecordForm::LoadTree(const std::string& xml) {
  FillRecordTree(docTree_, xml, Rec.RECTYPE);
  ShowDocumentTree();
}

void TMyRecordForm::ShowDocumentTree() {
  // A reset makes the view forget what was open and selected, so the first root is opened again
  // afterwards.
  docModel_->Reset();
  LabelCount->setText(QString::fromUtf8("Επίπεδο 2, πλήθος %1").arg(LevelOneCount(docTree_)));
  if (!docTree_.Empty()) TreeViewMy->expand(docModel_->index(0, 0));
}

void TMyRecordForm::FillStatistics() {
  const sLINESTATISTICS stat = LineStatistics(TabControlStat->currentIndex() == 1 ? Rec.XMLSENT : Rec.XMLTOSEND);
  // The identifier comes from the text summed last, prepared or sent, and SaveShownRecord passes
  // it to the save.
  ExternalId = stat.externalId;
  // clear() drops the header texts along with the cells, so they are set anew below.
  ListViewStat->clear();
  ListViewStat->setColumnCount(static_cast<int>(stat.columns.size()));
  ListViewStat->setRowCount(static_cast<int>(stat.rows.size()));
  QStringList headers;
  for (const std::string& c : stat.columns) headers << QString::fromStdString(c);
  ListViewStat->setHorizontalHeaderLabels(headers);
  for (std::size_t r = 0; r < stat.rows.size(); ++r) {
    // Rows can be shorter than the table, such as the blank one with a single cell; the cells
    // beyond their end stay without an item.
    for (std::size_t c = 0; c < stat.rows[r].size() && c < stat.columns.size(); ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(stat.rows[r][c]));
      if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      ListViewStat->setItem(static_cast<int>(r), static_cast<int>(c), item);
    }
  }
}

void TMyRecordForm::FillAnswerTab() {
  const bool expand = FillAnswerTree(retTree_, Rec.RETVAL, Rec.RETDATA);
  retModel_->Reset();
  // Expanding has to follow the reset, which would close the branches again.
  if (expand) TreeViewRet->expandAll();
}

void TMyRecordForm::FillInfoTab() {
  ListViewInfo->clear();
  // The QR address must stay the first item: ListViewInfoDblClick opens the item at index 0 and no
  // other.
  ListViewInfo->addTopLevelItem(new QTreeWidgetItem({QString::fromUtf8("Διεύθυνση QR"), QString::fromStdString(Rec.QRURL)}));
  ListViewInfo->addTopLevelItem(new QTreeWidgetItem({QString::fromUtf8("Κλειδί 101"), QString::fromStdString(Rec.KEY101)}));
}

void TMyRecordForm::PrepareB2G_Data() {
  // Cleared first: after a failed read the grid must not show, nor a save write, another record's values.
  std::array<std::string, kB2GRows> rows;
  b2gLoaded_ = false;
  try {
    cSQLITE3 db("TMyRecordForm::PrepareB2G_Data", GetRecordDbConnection(), true);
    // On an exception b2gLoaded_ keeps the false set above, and ApplyEditRules then disables the
    // grid.
    b2gLoaded_ = ReadB2GValues(db, Rec.RID, rows);
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
  }
  // The guard stops itemChanged from marking these texts as typed by the user.
  filling_ = true;
  for (int i = 0; i < kB2GRows; ++i) ValueListEditorB2G->item(i, 1)->setText(QString::fromStdString(rows[i]));
  filling_ = false;
}

void TMyRecordForm::FillJsonTab() {
  // The placeholder is for display only; the tree below is built from the stored text, empty or
  // not.
  MemoJson->setPlainText(Rec.JSONTOSEND.empty() ? QString::fromUtf8("(δεν υπάρχουν δεδομένα)") : QString::fromStdString(Rec.JSONTOSEND));
  FillJsonTree(jsonTree_, Rec.JSONTOSEND);
  jsonModel_->Reset();
}

void TMyRecordForm::ApplyEditRules(int recType, int state) {
  rules_ = EditRules(recType, state);
  // The grid stays off after a failed read, so that nothing typed there can replace the stored rows.
  ValueListEditorB2G->setEnabled(rules_.b2g && b2gLoaded_);
  ButtonCpyFrom->setEnabled(rules_.b2g && b2gLoaded_);
  BitBtnTotal->setEnabled(rules_.totals);
  BitBtnExp->setEnabled(rules_.exportable);
  // A record set aside keeps «Διόρθωση» to say why it is not corrected now.
  BitBtnEdit->setEnabled(rules_.b2g || state == kStateTriedNoAnswer);
  ButtonAdd->setEnabled(rules_.treeCommands);
  ButtonDel->setEnabled(rules_.treeCommands);
  BitBtnImp->setEnabled(rules_.treeCommands);
  // A record just loaded has nothing to save. Changed() enables the button later.
  ButtonSave->setEnabled(false);
}

void TMyRecordForm::ShowStatus(int state) {
  LabelStatus->setText(QString::fromStdString(StatusText(state)));
  // States 0 to 3 are their own image number and anything else is image 4, so both -1 and 7 give
  // 4.
  LabelStatus->setProperty("image", state >= 0 && state <= 3 ? state : 4);
}

// Gate for the commands that alter the tree directly. It tells two refusals apart: a record that
// may be edited but whose tree is fixed, and a record whose state forbids changes, which is named
// through RefusedChangeText.
bool TMyRecordForm::MayChange() {
  if (rules_.treeCommands) return true;
  ShowMsgBox(rules_.editable ? std::string("Το δέντρο αυτής της εγγραφής δεν αλλάζει.")
                             : RefusedChangeText(state_),
             kWarningBox);
  return false;
}

// On a record that may not be edited this does nothing, so a stray call cannot offer a save.
void TMyRecordForm::Changed() {
  if (rules_.editable) ButtonSave->setEnabled(true);
}

QTreeView* TMyRecordForm::ActiveTree() const {
  // The numbers are the order in which BuildPages adds its tabs; moving a tab means changing them
  // here and in the other methods that test the current page.
  switch (PageControl1->currentIndex()) {
    case 0: return TreeViewMy;
    case 3: return TreeViewRet;
    case 6: return TreeViewJson;
    default: return nullptr;
  }
}

void TMyRecordForm::ButtonExpandClick() {
  QTreeView* view = ActiveTree();
  if (!view) {
    Prompts().Beep();
    return;
  }
  const QModelIndex current = view->currentIndex();
  // A node below a root opens just its own branch. A root, or no selection, opens the whole tree.
  if (current.isValid() && current.parent().isValid()) view->expandRecursively(current);
  else view->expandAll();
}

void TMyRecordForm::ButtonColClick() {
  if (QTreeView* view = ActiveTree()) view->collapseAll();
  else Prompts().Beep();
}

void TMyRecordForm::SelectNode(const cRECORDTREENODE* node) {
  TreeViewMy->setCurrentIndex(docModel_->IndexOf(node));
}

// The result is null when nothing is selected, which callers test before use.
cRECORDTREENODE* TMyRecordForm::SelectedNode() const { return docModel_->Node(TreeViewMy->currentIndex()); }

void TMyRecordForm::Panel1Click() {
  if (!MayChange()) return;
  cRECORDTREENODE* node = SelectedNode();
  if (!node) {
    ShowMsgBox("Επιλέξτε πρώτα έναν κόμβο!", kWarningBox);
    return;
  }
  // The branch may be gone after this call, so node is not used again and the model is reset
  // before the view looks at the tree.
  DeleteOrClearBranch(docTree_, node);
  docModel_->Reset();
  Changed();
}

void TMyRecordForm::BitBtnImpClick() {
  if (!MayChange()) return;
  std::string path;
  if (!Prompts().OpenFileName("Εισαγωγή αρχείου", "Αρχείο XML (*.xml)", path)) return;
  // Cancelling the file dialog or a failed import ends here, before anything is marked as changed.
  if (!ImportInvoiceXml(docTree_, Rec.RECTYPE, path)) return;
  ShowDocumentTree();
  Changed();
}

void TMyRecordForm::BitBtnEditClick() {
  // Asks for editable, not treeCommands: a record whose tree commands are off can still open the
  // page.
  if (!rules_.editable) {
    ShowMsgBox(RefusedChangeText(state_), kWarningBox);
    return;
  }
  ShowHtmlForm(false);
}

bool TMyRecordForm::PrepareHtmlForm(TWebForm& form) {
  // The callback is in place before the page loads. It holds a pointer to the editor, which
  // outlives the form because ShowHtmlForm keeps the form on its stack.
  form.OnHarvest = [this](const PropertyMap& props) { return SaveHarvestedInputs(props); };
  if (!form.LoadHtml(MakeHtmlEditPage(docTree_, false, Env().GetInstallDir()))) return false;
  form.setWindowTitle(windowTitle());
  return true;
}

void TMyRecordForm::ShowHtmlForm(bool toFile) {
  if (!toFile) {
    // A page window of its own for each showing, gone once it closes: a page window kept as the editor's
    // child brought the editor's next showing down in its flush on a real display.
    TWebForm form(this);
    // exec() blocks until the page closes; saving happens inside it, through OnHarvest.
    if (PrepareHtmlForm(form)) form.exec();
    return;
  }
  const std::string path = Env().GetInstallDir() + "/fout.htm";
  // The file lies in the program folder itself, so its script and style addresses can be relative.
  const std::string page = MakeHtmlEditPage(docTree_, true, Env().GetInstallDir());
  // The page holds the record's data: only its owner may read it, and a planted link is replaced, not followed.
  int error = 0;
  if (!platform::ReplaceInstallationFile(path, page, 0600, &error)) {
    ShowMsgBox(path + ": " + std::strerror(error), kWarningBox);
    return;
  }
  OpenWithShell(path);
}

// Takes the page's inputs through a chain of checks and then saves them. Work is done on the copy
// read, while props keeps the texts as typed for use in the messages. The shown tree is replaced
// only after the checks, and false tells the page that nothing was stored.
bool TMyRecordForm::SaveHarvestedInputs(const PropertyMap& props) {
  // The page holds the document of this record's own type; a request record's page has nothing to save.
  if (Rec.RECTYPE < 1 || Rec.RECTYPE > 3) {
    ShowMsgBox("Η εγγραφή αυτού του τύπου δεν αποθηκεύεται από τη σελίδα διόρθωσης.", kWarningBox);
    return false;
  }
  if (!rules_.editable) {
    ShowMsgBox(RefusedChangeText(state_), kWarningBox);
    return false;
  }
  // Amounts as they are typed on a Greek desktop ("1.675,70") are stored plainly; what is no amount is
  // refused and an ambiguous "1.675" asked, the page kept open with what was typed.
  PropertyMap read = props;
  // Fields that can be read are put into plain form within read; the returned ones are those still
  // open, either unreadable or ambiguous.
  std::vector<sAMOUNTFIELD> open = ReadAmountFields(Rec.RECTYPE, read);
  std::vector<sAMOUNTFIELD> unreadable;
  for (const sAMOUNTFIELD& f : open)
    if (f.read.kind == eTYPEDAMOUNT::Unreadable) unreadable.push_back(f);
  if (!unreadable.empty()) {
    ShowMsgBox(AmountFieldsText(Rec.RECTYPE, "Δεν αποθηκεύτηκε: αυτά τα πεδία δεν γράφουν ποσό.", unreadable, &props),
               kWarningBox);
    return false;
  }
  // With the unreadable ones refused, the fields left have two readings: "1.675" can be 1675 or
  // 1.675. Yes takes the plain reading and No the decimal one. Cancel is the default button, so a
  // quick Enter decides nothing and keeps the page open.
  for (const sAMOUNTFIELD& f : open) {
    const int answer = ShowMsgBox(AmbiguousAmountQuestion(Rec.RECTYPE, f, &props),
                                  MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3 | MB_TOPMOST);
    if (answer == IDYES) read[f.path] = f.read.plain;
    else if (answer == IDNO) read[f.path] = f.read.decimal;
    else return false;
  }
  // A sign or a third decimal typed now would only be refused by the platform later.
  PropertyMap before;
  // The document as it stands before this save. The checks below compare against it, and it is
  // what gets shown again if the save is refused.
  TreeToProperties(docTree_, before);
  const std::vector<sAMOUNTFIELD> refused = RefusedAmounts(Rec.RECTYPE, read, props, before);
  if (!refused.empty()) {
    ShowMsgBox(RefusedAmountsText(Rec.RECTYPE, refused, &props), kWarningBox);
    return false;
  }
  // A document is stored only as it adds up: totals, classifications and the payment follow the lines, as
  // "Σύνολα" makes them; what was typed against them is named and nothing is stored.
  if (Rec.RECTYPE == 1) {
    // Needs amounts that are already in plain form, so it comes after the questions above.
    const std::vector<std::string> problems = CarryTypedAmounts(read, before, props);
    if (!problems.empty()) {
      ShowMsgBox(CarriedAmountsText(problems), kWarningBox);
      return false;
    }
  }
  // Done before the value check, so that the check and the XML work from the same read.
  KeepStoredTexts(Rec.RECTYPE, read, before);
  // The document, its values as they would be stored ("CY Κύπρος" is CY), is judged as a received one: a
  // value the platform would refuse is named now, with what was typed still on the page, not after the
  // send. A code of no list would not even reach the tree.
  if (Rec.RECTYPE == 1) {
    PropertyMap stored;
    // Builds the set to be judged from the values as PropertyValue would store them. What comes
    // out empty is left out, and a path without a schema entry is passed with a null type.
    for (const auto& [path, value] : read) {
      const sSCHEMANODE* entry = SchemaEntryOf(Rec.RECTYPE, path);
      if (std::string kept = PropertyValue(value, entry ? entry->type : nullptr); !kept.empty()) stored[path] = kept;
    }
    if (const std::vector<sVALUEFAULT> faults = DocumentValueFaults(stored); !faults.empty()) {
      ShowMsgBox(DocumentFaultsText(faults, stored, &props), kWarningBox);
      return false;
    }
  }
  std::ostringstream xml;
  if (!BuildRecordXml(Rec.RECTYPE, read, xml)) {
    ShowMsgBox("Σφάλμα κατά την προετοιμασία του XML", kWarningBox);
    return false;
  }
  // Refused by the save (the whole document judged as the platform would), the page stays open with what
  // was typed and the editor shows the record as it was.
  std::ostringstream shown;
  // Built now, while nothing has been replaced, so that a refused save can put the old document
  // back.
  const bool restorable = BuildRecordXml(Rec.RECTYPE, before, shown);
  const bool wasChanged = ButtonSave->isEnabled();
  LoadTree(xml.str());
  // SaveShownRecord switches the button off when it succeeds. After a refusal it returns to
  // wasChanged, so changes made before the page was opened stay marked as unsaved.
  ButtonSave->setEnabled(true);
  if (SaveShownRecord()) return true;
  if (restorable) LoadTree(shown.str());
  ButtonSave->setEnabled(wasChanged);
  return false;
}

void TMyRecordForm::ButtonHelpClick() {
  ShowMsgBox("Πατήστε:\nF2 για να διορθώσετε μια εγγραφή\nD (duplicate) για να επαναλάβετε μια εγγραφή (αν "
             "επιτρέπεται)\nDel για να σβήσετε μια εγγραφή",
             kWarningBox);
}

// The result can be dropped: after a refusal ButtonSave simply stays enabled.
void TMyRecordForm::ButtonSaveClick() { SaveShownRecord(); }

// Collects what is on screen, the tree by pointer and the grid by text, and hands it to
// SaveInputData. b2gLoaded goes along to tell the save whether the grid was really read for this
// record. Saved and ButtonSave change only on success, so a failed save still counts as unsaved
// work.
bool TMyRecordForm::SaveShownRecord() {
  sEDITORCONTENT content;
  content.rid = Rec.RID;
  content.state = state_;
  content.tree = &docTree_;
  content.b2gLoaded = b2gLoaded_;
  for (int i = 0; i < kB2GRows; ++i) content.b2g[i] = ValueListEditorB2G->item(i, 1)->text().toStdString();
  content.externalId = ExternalId;
  bool ok = false;
  try {
    // An exception leaves ok false and is shown as a database error.
    ok = SaveInputData(content);
  } catch (const std::exception& e) {
    ShowMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what(), kWarningBox);
  }
  if (!ok) return false;
  Saved = true;
  ButtonSave->setEnabled(false);
  return true;
}

// Page 0 copies XML built from the tree, with changes not yet saved, and just for record types 1
// to 3. Pages 1 and 3 copy the stored texts as they are; on other pages the clipboard is left
// alone.
void TMyRecordForm::BitBtnCpyClick() {
  std::string text;
  switch (PageControl1->currentIndex()) {
    case 0: {
      if (Rec.RECTYPE < 1 || Rec.RECTYPE > 3) return;
      PropertyMap props;
      if (!TreeToProperties(docTree_, props)) return;
      std::ostringstream xml;
      if (!BuildRecordXml(Rec.RECTYPE, props, xml)) return;
      text = xml.str();
      break;
    }
    case 1: text = Rec.XMLSENT; break;
    case 3: text = Rec.RETDATA; break;
    default: return;
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

// Returns the tree the context menu acts on, with a valid current node, or beeps and returns null.
// Unlike ActiveTree it leaves out the JSON tree, which has no such menu.
QTreeView* TMyRecordForm::MenuTree() const {
  const int page = PageControl1->currentIndex();
  QTreeView* view = page == 0 ? TreeViewMy : page == 3 ? TreeViewRet : nullptr;
  if (view && view->currentIndex().isValid()) return view;
  Prompts().Beep();
  return nullptr;
}

void TMyRecordForm::N1Click() {
  if (QTreeView* view = MenuTree()) view->expandRecursively(view->currentIndex());
}

void TMyRecordForm::N2Click() {
  QTreeView* view = MenuTree();
  if (!view) return;
  // Collapses the node and every node of its branch.
  std::vector<QModelIndex> stack{view->currentIndex()};
  // Children are asked from the model, not the view, so they are reached even after their parent
  // has been collapsed.
  while (!stack.empty()) {
    const QModelIndex index = stack.back();
    stack.pop_back();
    view->collapse(index);
    for (int r = 0; r < view->model()->rowCount(index); ++r) stack.push_back(view->model()->index(r, 0, index));
  }
}

// The vertical ruler is one character wide and as high as the page. The horizontal one is a line
// high and stops short of the scroll bar. Two pixels are the least, so neither can vanish.
void TMyRecordForm::LayOutRulers() {
  const QFontMetrics metrics(MemoSent->font());
  const int bar = MemoSent->verticalScrollBar()->sizeHint().width();
  ShapeV->resize(std::max(2, metrics.horizontalAdvance('x')), TabSheetSent->height());
  ShapeH->resize(std::max(2, TabSheetSent->width() - bar - 2), metrics.lineSpacing());
  SetLabelPos();
}

// Drags a ruler along its one axis. The press stores cursor and ruler position, and each move adds
// the cursor's way since then: pressed at 500 with the ruler at 40, a cursor at 530 puts it at 70,
// before ClampRuler limits it to the page.
bool TMyRecordForm::RulerMouse(QFrame* ruler, sRULERDRAG& drag, QEvent* event) {
  const bool vertical = ruler == ShapeV;
  auto step = [&](QMouseEvent* mouse) {
    // Global positions, because the ruler moves under the cursor and positions counted from it
    // would shift with it.
    const QPoint at = mouse->globalPosition().toPoint();
    const int cursor = vertical ? at.x() : at.y();
    const int size = vertical ? ruler->width() : ruler->height();
    const int extent = vertical ? TabSheetSent->width() : TabSheetSent->height();
    const int pos = ClampRuler(cursor + drag.posAtDown - drag.cursorAtDown, size, extent);
    ruler->move(vertical ? pos : 0, vertical ? 0 : pos);
    SetLabelPos();
  };
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      drag = {true, vertical ? at.x() : at.y(), vertical ? ruler->x() : ruler->y()};
      ruler->setCursor(vertical ? Qt::SizeHorCursor : Qt::SizeVerCursor);
      return true;
    }
    case QEvent::MouseMove:
      if (drag.dragging) step(static_cast<QMouseEvent*>(event));
      // A move without a pressed button is not used up.
      return drag.dragging;
    case QEvent::MouseButtonRelease:
      if (!drag.dragging) return false;
      // The release is a last move; after it the horizontal ruler settles on a text line.
      step(static_cast<QMouseEvent*>(event));
      if (!vertical) {
        // Lines are counted from the top of the text, below the page's frame.
        const int top = MemoSent->viewport()->mapTo(TabSheetSent, QPoint(0, 0)).y();
        const int lineHeight = QFontMetrics(MemoSent->font()).lineSpacing();
        // Above the first line there is nothing to snap to, so the ruler stays where it was
        // dropped.
        ruler->move(0, ruler->y() < top ? ruler->y() : top + SnapToLine(ruler->y() - top, lineHeight));
      }
      drag.dragging = false;
      ruler->unsetCursor();
      // Snapping may have moved the ruler since the last step, so the label is written again.
      SetLabelPos();
      return true;
    default:
      return false;
  }
}

void TMyRecordForm::SetLabelPos() {
  // Nothing to measure while the page is not on view.
  const QFontMetrics metrics(MemoSent->font());
  const int lineHeight = TabSheetSent->isVisible() ? metrics.lineSpacing() : 0;
  const int top = MemoSent->viewport()->mapTo(TabSheetSent, QPoint(0, 0)).y();
  const int left = MemoSent->viewport()->mapTo(TabSheetSent, QPoint(0, 0)).x();
  // Both distances count from the text's corner, not the page's, and stop at zero: with the text
  // starting at 4, a ruler at 0 gives 0 and not -4. The scroll bar of a QPlainTextEdit counts
  // lines, so its value is a number of lines scrolled away.
  LabelPos->setText(QString::fromStdString(RulerLabel(lineHeight, metrics.horizontalAdvance('x'),
                                                      std::max(0, ShapeH->y() - top), std::max(0, ShapeV->x() - left),
                                                      MemoSent->verticalScrollBar()->value())));
}

void TMyRecordForm::BitBtnReeClick() {
  if (!AskDataQuestion("Η ενέργεια αυτή θα καταστρέψει οποιεσδήποτε υπάρχουσες πληροφορίες.\r\nΣυνέχεια;")) return;
  // The message and the replacement are independent: a text may come with or without a new
  // document. The reload does not call Changed(), so by itself it marks nothing as unsaved.
  const sREIMPORT r = ReimportRecord(Rec.RID, Rec.FHMKEY);
  if (!r.message.empty()) ShowMsgBox(r.message, kWarningBox);
  if (r.replaced) LoadTree(r.xml);
}

// Accepting, rejecting and closing the window all pass through done(), so this is the one place to
// ask. Returning without the base call keeps the dialog open.
void TMyRecordForm::done(int result) {
  if (!FormCloseQuery()) return;
  QDialog::done(result);
}

bool TMyRecordForm::FormCloseQuery() {
  if (!ButtonSave->isEnabled()) return true;
  // After a save (the edit page's "Εφαρμογή" is one) the question is about what came later only.
  return AskDataQuestion(Saved ? kCloseAfterSaveQuestion : kCloseUnsavedQuestion);
}

void TMyRecordForm::BitBtnDownClick() { FindInTree(true); }
void TMyRecordForm::BitBtnUpClick() { FindInTree(false); }

// Searches the captions in display order, inside closed branches too, starting from the selected
// node.
void TMyRecordForm::FindInTree(bool down) {
  const std::vector<cRECORDTREENODE*> nodes = FlattenTree(docTree_);
  if (nodes.empty()) return;
  const std::string text = EditFind->text().toStdString();
  if (text.empty()) {
    Prompts().Beep();
    return;
  }
  // Without a selection start stays -1, which tells FindCaption that there is no node to begin
  // from.
  int start = -1;
  if (const cRECORDTREENODE* selected = SelectedNode()) {
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i] == selected) start = static_cast<int>(i);
  }
  const int found = FindCaption(nodes, start, text, down);
  if (found < 0) return;
  SelectNode(nodes[found]);
  // scrollTo also opens the closed parents of a match, so it becomes visible.
  TreeViewMy->scrollTo(TreeViewMy->currentIndex());
  TreeViewMy->setFocus();
}

void TMyRecordForm::NCopyClick() {
  const int page = PageControl1->currentIndex();
  QTreeView* view = page == 0 ? TreeViewMy : page == 3 ? TreeViewRet : nullptr;
  const QModelIndex index = view ? view->currentIndex() : QModelIndex();
  if (!index.isValid()) {
    Prompts().Beep();
    return;
  }
  // The caption goes through CaptionCopyText, so the clipboard may hold less than the tree shows.
  QGuiApplication::clipboard()->setText(
      QString::fromStdString(CaptionCopyText(index.data().toString().toStdString())));
}

void TMyRecordForm::N_OpenUrlClick() {
  // Addresses are opened from the answer page alone, though the menu appears on the document tree
  // too.
  if (PageControl1->currentIndex() != 3 || !TreeViewRet->currentIndex().isValid()) {
    Prompts().Beep();
    return;
  }
  const std::string url = CaptionUrl(TreeViewRet->currentIndex().data().toString().toStdString());
  if (url.empty()) return;
  OpenWithShell(url);
}

void TMyRecordForm::TreeViewRetDblClick(const QModelIndex& index) {
  // A node with children keeps the plain double click, which opens or closes it. A leaf is shown
  // whole in a box, as long captions are cut in the tree.
  if (!index.isValid() || TreeViewRet->model()->rowCount(index) > 0) return;
  ShowMsgBox(index.data().toString().toStdString(), kWarningBox);
}

void TMyRecordForm::ListViewInfoDblClick() {
  QTreeWidgetItem* item = ListViewInfo->currentItem();
  // The stored QR address comes from an answer: only a web address goes to the desktop's opener.
  if (!item || ListViewInfo->indexOfTopLevelItem(item) != 0 || !IsWebAddress(item->text(1).toStdString())) {
    Prompts().Beep();
    return;
  }
  OpenWithShell(item->text(1).toStdString());
}

void TMyRecordForm::N_QfillClick() {
  cRECORDTREENODE* node = PageControl1->currentIndex() == 0 ? SelectedNode() : nullptr;
  if (!node) {
    Prompts().Beep();
    return;
  }
  // Chooses the node that holds the value. A leaf is filled itself, an element with a leaf as
  // first child has that child filled, and a branch whose first child has children of its own is
  // refused with a beep.
  cRECORDTREENODE* target = node->children.empty() ? node : node->FirstChild()->children.empty() ? node->FirstChild() : nullptr;
  if (!target) {
    Prompts().Beep();
    return;
  }
  // Only a record that may change takes the text: a fill that could not be saved would only mislead.
  if (!MayChange()) return;
  target->caption = MyGlobal.AutoMoreText;
  // The reset closes the branches and drops the selection, so the node is opened and its value
  // selected again. Only a caption changed, so both pointers still hold.
  docModel_->Reset();
  TreeViewMy->expand(docModel_->IndexOf(node));
  SelectNode(target);
  Changed();
}

// path carries the proposed name in and the chosen one out; false means the user cancelled.
bool TMyRecordForm::ExportFileName(const std::string& proposal, std::string& path) {
  path = proposal;
  return Prompts().SaveFileName("Αρχείο εξαγωγής", "Αρχείο XML (*.xml)", path);
}

// Exports the tree as shown, with changes not yet saved. ExportRecData, in contrast, reads its
// text from the database.
void TMyRecordForm::userinput1Click() {
  if (Rec.RECTYPE < 1 || Rec.RECTYPE > 3) return;
  std::string path;
  if (!ExportFileName("user_input_" + std::to_string(Rec.RID) + ".xml", path)) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    ShowMsgBox(path + ": " + std::strerror(errno), kWarningBox);
    return;
  }
  PropertyMap props;
  if (!TreeToProperties(docTree_, props)) return;
  // Output is buffered, so a full disk may show up only at the flush; that is why it is part of
  // the test.
  if (!BuildRecordXml(Rec.RECTYPE, props, out) || !out.flush())
    ShowMsgBox(path + ": σφάλμα προετοιμασίας XML", kWarningBox);
}

void TMyRecordForm::ExportRecData(const std::string& column) {
  // The column name is checked against the allowed ones before it reaches the query.
  if (Rec.RECTYPE < 1 || Rec.RECTYPE > 3 || !IsExportColumn(column)) return;
  std::string path;
  if (!ExportFileName(column + "_" + std::to_string(Rec.RID) + ".xml", path)) return;
  try {
    cSQLITE3 db("TMyRecordForm::ExportRecData", GetRecordDbConnection(), true);
    const std::string text = ReadExportColumn(db, column, Rec.RID);
    if (text.empty()) {
      ShowMsgBox("Δεν υπάρχουν δεδομένα!", kWarningBox);
      return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flush brings a late write error into this test, where it can be reported with the file's
    // name.
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
      throw std::runtime_error(path + ": " + std::strerror(errno));
    // The file is closed before its folder is shown, so that it is complete by then.
    out.close();
    ShellOpen("explore", std::filesystem::path(path).parent_path().string());
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
  }
}

void TMyRecordForm::ButtonCpyFromClick() {
  // Not into a grid that failed to read or may not change.
  if (!ValueListEditorB2G->isEnabled()) {
    Prompts().Beep();
    return;
  }
  std::string answer;
  if (!Prompts().InputBox("Στοιχεία B2G", "Αντιγραφή από RID", answer)) return;
  // An answer that does not begin with a number gives 0.
  const int from = std::atoi(std::string(Trim(answer)).c_str());
  PropertyMap values;
  try {
    cSQLITE3 db("TMyRecordForm::ButtonCpyFromClick", GetRecordDbConnection(), true);
    values = ReadB2GMap(db, from);
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
    return;
  }
  for (int i = 0; i < kB2GRows; ++i) {
    // A key the other record does not have leaves the cell as it was, so this is a merge into the
    // grid and not a replacement.
    const auto it = values.find(B2GKey(i));
    if (it != values.end()) ValueListEditorB2G->item(i, 1)->setText(QString::fromStdString(it->second));
  }
  // Marks the grid as changed even when the copied texts were the same as those already there.
  Changed();
}

void TMyRecordForm::BitBtnTotalClick() {
  if (!rules_.totals) {
    Prompts().Beep();
    return;
  }
  PropertyMap props;
  if (!TreeToProperties(docTree_, props)) return;
  std::vector<std::string> unbalanced;
  // Works on props, a copy of the tree's values. If an amount cannot be read the method ends here
  // with the tree untouched.
  const std::vector<sAMOUNTFIELD> unread = RebuildTotals(props, &unbalanced);
  if (!unread.empty()) {
    ShowMsgBox(AmountFieldsText(1, "Τα σύνολα δεν υπολογίστηκαν: αυτά τα ποσά δεν διαβάζονται ολόκληρα. "
                                   "Διορθώστε τα με «Διόρθωση».",
                                unread, &props),
               kWarningBox);
    return;
  }
  std::ostringstream xml;
  if (!BuildRecordXml(1, props, xml)) return;
  PropertyMap before;
  // Read from the tree once more, since props already holds the new totals.
  TreeToProperties(docTree_, before);
  LoadTree(xml.str());
  // Totals that were already right change nothing, and leave nothing to save.
  PropertyMap after;
  // Both sides were read out of a tree, so an amount that only went through XML and back is
  // compared in the same form.
  if (!TreeToProperties(docTree_, after) || after != before) Changed();
  // A mere notice: the new totals are already in the tree at this point.
  if (!unbalanced.empty()) ShowMsgBox(UnbalancedAmountsText(unbalanced), kWarningBox);
}

void TMyRecordForm::UID1Click() {
  std::string uid, dbError;
  int errorCode = 0;
  bool ok = false;
  // When the database fails a UID is still made, from an empty PropertyMap, and the error is kept
  // for the message.
  try {
    cSQLITE3 db("TMyRecordForm::UID1Click", GetRecordDbConnection(), true);
    ok = RecordUid(db, Rec.RID, uid, dbError, errorCode);
  } catch (const std::exception& e) {
    dbError = e.what();
    ok = MakeDocUid(MakeUidSource(PropertyMap()), uid, errorCode);
  }
  // Shown apart from the result, so after a database error two boxes can follow each other.
  if (!dbError.empty()) ShowMsgBox("Σφάλμα βάσης δεδομένων: " + dbError, kWarningBox);
  if (!ok) {
    ShowMsgBox("Σφάλμα " + std::to_string(errorCode) + " στον υπολογισμό SHA1", kWarningBox);
    return;
  }
  ShowMsgBox(uid, kWarningBox);
}
