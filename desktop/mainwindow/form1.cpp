/*
 * Builds the main window and carries out its commands on one company's records. The constructor
 * makes the pages, dialogs and timers. FormCreate then opens the database, claims the single
 * instance and restores the settings, and the first show runs the company check. The grid row
 * picked on the login page decides the company in State, the list state that both record views
 * draw from; entering a list page copies that choice and reloads. Commands take the selected ids,
 * hand them to the record routines or a modal dialog, and then reload or repaint. A one-second
 * timer refreshes the status panels and closes an idle window, with all input seen through an
 * application-wide event filter.
 */
#include "desktop/common/ui_prompts.h"
#include "desktop/mainwindow/form1.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <sstream>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/window_helpers.h"
#include "desktop/control/service_control.h"
#include "desktop/control/sync_tab.h"
#include "desktop/dialogs/csv_form.h"
#include "desktop/dialogs/find_record_form.h"
#include "desktop/dialogs/import_form.h"
#include "desktop/dialogs/list_edit_form.h"
#include "desktop/dialogs/setup_filter_form.h"
#include "desktop/dialogs/submit_date_form.h"
#include "desktop/editor/record_form.h"
#include "desktop/editor/record_open.h"
#include "desktop/mainwindow/record_list_model.h"
#include "desktop/mainwindow/new_record.h"
#include "desktop/mainwindow/record_actions.h"
#include "desktop/mainwindow/send_month.h"
#include "desktop/mainwindow/startup.h"
#include "desktop/monitor/monitor_menu.h"
#include "desktop/monitor/tax_source_form.h"
#include "desktop/prefs/ostrel_pref_form.h"
#include "desktop/prefs/pref_tools.h"
#include "desktop/sending/sending_form.h"
#include "desktop/webview/web_form.h"
#include "desktop/setup/main_db.h"
#include "desktop/setup/version_check.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "records/xml_builder.h"
#include "records/record_model.h"

namespace {

// Both helpers decode UTF-8: Q takes program strings, U takes literals, so the Greek captions
// below must stay in a UTF-8 source.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString U(const char* s) { return QString::fromUtf8(s); }

// Returns the button without a parent; the layout it is added to hands it to the page, which then
// owns it. A null hint leaves it without a tooltip.
QPushButton* Button(const char* name, const char* text, const char* hint) {
  auto* b = new QPushButton(U(text));
  b->setObjectName(name);
  if (hint) b->setToolTip(U(hint));
  return b;
}

// The company line above a list.
QLabel* BoldLabel(const char* name) {
  auto* label = new QLabel;
  label->setObjectName(name);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

// Sorting is off and the header takes no clicks because the row number in the view doubles as the
// index into State.RecList: GetSelectedRecords and ListView1DataHint both rely on that match.
QTableView* RecordView(const char* name) {
  auto* view = new QTableView;
  view->setObjectName(name);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setShowGrid(true);
  view->setSortingEnabled(false);
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(20);
  view->horizontalHeader()->setSectionsClickable(false);
  return view;
}

// Every title whole, and what the operator looks for too at this system's fonts: the mark, the dates, the
// document type.
struct sWHOLECOLUMN {
  // Zero-based index into the list's columns, the same numbering as kRecListColumnTable.
  int column;
  // A sample of the longest expected text. It is measured for its width and not shown.
  const char* widest;
};
// Column 3 stands here twice because it can hold either a number or the kTriedText mark; each
// entry can only widen the column, so the wider of the two decides.
constexpr sWHOLECOLUMN kWholeColumns[] = {{3, "400001234567890"},     {3, kTriedText},
                                          {5, "2026-12-13 23:59:59"}, {6, "2026-12-13 23:59:59"},
                                          {7, "2026-12-13 23:59:59"}, {8, "2026-12-13 23:59:59"},
                                          {11, "1.1 Τιμολόγιο Πώλησης"}};

// Sets widths in three passes, each of which can only widen what the one before left. With a table
// width of 100, a title needing 120 and a sample text of 130 pixels, the column goes 100, 120,
// then 142 (130 plus 12 of padding). It runs before FormCreate loads the operator's saved widths,
// which therefore win for ListView1.
void ApplyColumnTable(QTableView* view) {
  for (int c = 0; c < kRecListColumns; ++c) {
    if (kRecListColumnTable[c].width > 0) view->setColumnWidth(c, kRecListColumnTable[c].width);
  }
  // A column whose table width is 0 or less still has the view's default width here and is widened
  // from that.
  for (int c = 0; c < kRecListColumns; ++c)
    view->setColumnWidth(c, std::max(view->columnWidth(c), view->horizontalHeader()->sectionSizeHint(c)));
  const QFontMetrics metrics(view->font());
  for (const sWHOLECOLUMN& w : kWholeColumns)
    view->setColumnWidth(w.column, std::max(view->columnWidth(w.column), metrics.horizontalAdvance(U(w.widest)) + 12));
}

}  // namespace

// The order of the Build calls fixes the page numbers used all over this class: 0 companies, 1
// records, 2 cancellations, and 3 for the synchronisation page that BuildControlHooks adds.
// Nothing here touches the database or starts Timer1; that is left to FormCreate, which may still
// refuse to start.
TForm1::TForm1() {
  setObjectName("Form1");
  // Shared routines may ask the operator over this window.
  Env().SetLogAppName("quenbrook");
  Env().IsService = false;
  PageControl1 = new QTabWidget;
  PageControl1->setObjectName("PageControl1");
  setCentralWidget(PageControl1);
  BuildLoginTab();
  BuildRecordsTab();
  BuildCancellationsTab();
  BuildStatusBar();
  // Connected once the first three pages exist, so that adding them does not run the page handler.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) { PageControl1Change(index); });
  ListEditForm = new TListEditForm(this);
  SetupFilterForm = new TSetupFilterForm(this);
  FindRecordForm = new TFindRecordForm(this);
  SubmitDateForm = new TSubmitDateForm(this);
  ImportForm = new TImportForm(this);
  CsvForm = new TCsvForm(this);
  RecordForm = new TMyRecordForm(this);
  SendingForm = new TSendingForm(this);
  // One handler serves both lists: it finds out from the current page which of them was
  // double-clicked.
  for (QTableView* view : {ListView1, ListView2})
    connect(view, &QAbstractItemView::doubleClicked, this, [this] { ActionEditViewExecute(); });
  OstrelPrefForm = new TOstrelPrefForm(this);
  OstrelPrefForm->OnRestartService = [this] { RestartOstrelService([this] { UpdateStatusBar(); }); };
  // The reader window is made at the first request and reused afterwards; Setup points it to the
  // new folder each time.
  OstrelPrefForm->ShowTaxSourceReader = [this](const std::string& folder) {
    // A window of the modal Preferences, which would otherwise block every input to it while open.
    if (TaxSourceReader == nullptr) TaxSourceReader = new TFormReadTaxSource(OstrelPrefForm);
    TaxSourceReader->Setup(folder);
    TaxSourceReader->show();
    TaxSourceReader->raise();
    return true;
  };
  BuildMainMenu();
  // Needs BuildLoginTab to have run, since it looks up the button row through BitBtnEmu.
  BuildControlHooks();
  BuildMaintActions();
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  hintTimer_ = new QTimer(this);
  // Single shot: each start gives one read of the visible rows, and ListView1DataHint starts it
  // again itself when the connection is busy.
  hintTimer_->setSingleShot(true);
  connect(hintTimer_, &QTimer::timeout, this, [this] { ListView1DataHint(); });
  // Installed on the application and not on this window, so that keys and clicks in dialogs count
  // as activity for the idle close too.
  qApp->installEventFilter(this);
  resize(1024, 640);
}

// The event filter goes first, because destroying the child widgets still sends events through the
// application. The notifier goes before window_, since it watches that window's descriptor and
// must not outlive it.
TForm1::~TForm1() {
  qApp->removeEventFilter(this);
  delete windowNotifier_;
  window_.Destroy();
}

void TForm1::BuildControlHooks() {
  SyncTab = new TSyncTab;
  PageControl1->addTab(SyncTab, U("Συγχρονισμός"));
  // The login tab's service buttons, beside the emulation button.
  auto* row = qobject_cast<QBoxLayout*>(BitBtnEmu->parentWidget()->layout()->itemAt(1)->layout());
  // The row is found by position: item 0 of the login page's layout is the grid with the details,
  // item 1 the buttons. If that arrangement changes and BitBtnEmu is not in the row found, the
  // page simply gets no service buttons, while the synchronisation page is already added.
  if (row == nullptr || row->indexOf(BitBtnEmu) < 0) return;
  auto* run = Button("BitBtnRun", "Εκκίνηση", "Εκκίνηση της υπηρεσίας");
  auto* stop = Button("BitBtn1", "Παύση", "Παύση της υπηρεσίας");
  row->insertWidget(row->indexOf(BitBtnEmu) + 1, run);
  row->insertWidget(row->indexOf(run) + 1, stop);
  connect(run, &QPushButton::clicked, this, [this] { ServiceStartClick([this] { UpdateStatusBar(); }); });
  connect(stop, &QPushButton::clicked, this, [this] { ServiceStopClick([this] { UpdateStatusBar(); }); });
}

// Lays out the company grid beside a two-column tree of details. The tree gets its captions here
// with empty values, and ShowAgentDetails later fills in the second column.
void TForm1::BuildLoginTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* split = new QHBoxLayout;
  StringGrid1 = new QTableWidget(0, 4);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->setHorizontalHeaderLabels({U("Κωδ. εταιρίας"), U("ΑΦΜ"), U("Επωνυμία"), U("Τύπος")});
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->verticalHeader()->hide();
  StringGrid1->verticalHeader()->setDefaultSectionSize(20);
  StringGrid1->setColumnWidth(2, 260);
  ListViewAgent = new QTreeWidget;
  ListViewAgent->setObjectName("ListViewAgent");
  ListViewAgent->setRootIsDecorated(false);
  ListViewAgent->setHeaderLabels({U("Πεδίο"), U("Αξία")});
  ListViewAgent->setColumnWidth(0, 200);
  // One item per caption, in caption order; ShowAgentDetails matches the values to these items by
  // position, so the two orders must agree.
  for (const std::string& caption : AgentDetailCaptions()) new QTreeWidgetItem(ListViewAgent, {Q(caption), ""});
  split->addWidget(StringGrid1, 3);
  split->addWidget(ListViewAgent, 2);
  layout->addLayout(split);
  auto* buttons = new QHBoxLayout;
  BitBtnOk = Button("BitBtnOk", "Εντάξει", nullptr);
  BitBtnOk->setDefault(true);
  buttons->addWidget(BitBtnOk);
  BitBtnEmu = Button("BitBtnEmu", "Προσ./ όχι", nullptr);
  buttons->addWidget(BitBtnEmu);
  AddStatisticsButton(buttons);
  buttons->addStretch();
  layout->addLayout(buttons);
  PageControl1->addTab(page, U("Εταιρίες"));
  connect(BitBtnOk, &QPushButton::clicked, this, [this] { BitBtnOkClick(); });
  // Moving to another row shows that company and remembers it for the next start. A row without a
  // numeric id gives 0 and is not remembered, so the last real choice stays stored. FillAgentGrid
  // blocks this signal while it fills the grid.
  connect(StringGrid1, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    const int id = Agents.RowAgentId(row);
    ShowAgentDetails(id);
    if (id > 0) WriteLastAgentId(id);
  });
  // Goes through the button and not its handler, so a disabled button also stops the double click.
  connect(StringGrid1, &QTableWidget::cellDoubleClicked, this, [this] { BitBtnOk->click(); });
}

// Builds the records page: the company line, the own/third-party tabs, the list and two rows of
// commands. The signals are connected last, after the widgets have their first content.
void TForm1::BuildRecordsTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  LabelId = BoldLabel("LabelId");
  layout->addWidget(LabelId);
  // A bare tab bar with no pages of its own: both tabs show the same ListView1, and the tab index
  // plus 1 becomes State.OwnOther.
  TabControl1 = new QTabBar;
  TabControl1->setObjectName("TabControl1");
  TabControl1->addTab(U("Ίδια έκδοση"));
  TabControl1->addTab(U("Τρίτων"));
  layout->addWidget(TabControl1);
  ListView1 = RecordView("ListView1");
  // The model draws on State and keeps this window as its parent. The second argument tells the
  // two lists apart: false here, true on the cancellations page.
  model1_ = new cRECORDLISTMODEL(State, false, this);
  ListView1->setModel(model1_);
  ApplyColumnTable(ListView1);
  ListView1->installEventFilter(this);
  layout->addWidget(ListView1);
  auto* bottom = new QHBoxLayout;
  ButtonGrp = Button("ButtonGrp", "Υποβολή η/μ", nullptr);
  PopupMenuGrp = new QMenu(this);
  QAction* perDay = PopupMenuGrp->addAction(U("Παραστατικά/ ημέρα"));
  QAction* perMonth = PopupMenuGrp->addAction(U("Παραστατικά/ μήνα"));
  DateTimePickerRec = new QDateEdit;
  DateTimePickerRec->setObjectName("DateTimePickerRec");
  BitBtnFind = Button("BitBtnFind", "Περίοδοι", "Ανεύρεση κινήσεων");
  BitBtnGo = Button("BitBtnGo", "Φόρτωση", "Φόρτωση κινήσεων");
  BitBtnFilter = Button("BitBtnFilter", "Φίλτρα", "Φίλτρα");
  BitBtnFiRec = Button("BitBtnFiRec", "Ανεύρεση", "Ανεύρεση παραστατικού");
  BitBtnRe = Button("BitBtnRe", "Ανανέωση", "Ανανέωση");
  BitBtnTried = Button("BitBtnTried", "Χωρίς απάντηση", "Εγγραφές που στάλθηκαν χωρίς να ληφθεί απάντηση");
  BitBtnEdit = Button("BitBtnEdit", "Επεξεργασία/ Προβολή", "Άνοιγμα εγγραφής");
  BitBtnSend = Button("BitBtnSend", "Αποστολή", "Αποστολή");
  BitBtnNew = Button("BitBtnNew", "Νέα", "Νέα εγγραφή");
  PopupMenuAdd = new QMenu(this);
  PopupMenuAdd->setObjectName("PopupMenuAdd");
  LabelFi = new QLabel;
  LabelFi->setObjectName("LabelFi");
  // Two rows, the period and the list's search over the records' commands: in one row the window could not
  // be narrower than 1200 px.
  auto* period = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{ButtonGrp, DateTimePickerRec, BitBtnFind, BitBtnGo, BitBtnFilter,
                                                    BitBtnFiRec, BitBtnTried, BitBtnRe}) {
    period->addWidget(w);
  }
  period->addStretch();
  period->addWidget(LabelFi);
  for (QWidget* w : std::initializer_list<QWidget*>{BitBtnEdit, BitBtnNew, BitBtnSend}) bottom->addWidget(w);
  AddReportButtons(bottom);
  bottom->addStretch();
  layout->addLayout(period);
  layout->addLayout(bottom);
  PageControl1->addTab(page, U("Παραστατικά"));
  // Connected after both tabs were added: the first addTab makes a tab current and emits this
  // signal, which would start a reload before the window has a database.
  connect(TabControl1, &QTabBar::currentChanged, this, [this](int index) { TabControl1Change(index); });
  connect(ButtonGrp, &QPushButton::clicked, this,
          [this] { PopupMenuGrp->popup(ButtonGrp->mapToGlobal(ButtonGrp->rect().bottomLeft())); });
  connect(perDay, &QAction::triggered, this, [this] { NShowPerDayClick(); });
  connect(perMonth, &QAction::triggered, this, [this] { NShowPerMonthClick(); });
  // A changed date does not load anything by itself; it arms the load button, and BitBtnGoClick
  // does the loading. The signal comes only when the date really differs, which BitBtnFindClick
  // has to allow for.
  connect(DateTimePickerRec, &QDateEdit::dateChanged, this, [this] { BitBtnGo->setEnabled(true); });
  connect(BitBtnGo, &QPushButton::clicked, this, [this] { BitBtnGoClick(); });
  connect(BitBtnFind, &QPushButton::clicked, this, [this] { BitBtnFindClick(); });
  connect(BitBtnFilter, &QPushButton::clicked, this, [this] { BitBtnFilterClick(); });
  connect(BitBtnFiRec, &QPushButton::clicked, this, [this] { BitBtnFiRecClick(); });
  connect(BitBtnRe, &QPushButton::clicked, this, [this] { BitBtnReClick(); });
  connect(BitBtnTried, &QPushButton::clicked, this, [this] { BitBtnTriedClick(); });
  connect(BitBtnEdit, &QPushButton::clicked, this, [this] { ActionEditViewExecute(); });
  connect(BitBtnSend, &QPushButton::clicked, this, [this] { BitBtnSendClick(); });
  connect(BitBtnNew, &QPushButton::clicked, this, [this] { BitBtnNewClick(); });
  connect(PopupMenuAdd, &QMenu::triggered, this, [this](QAction* item) { AddNewRecClick(item); });
  // With this policy the right-click menu is made of the view's own actions, so the order of the
  // AddListAction calls is the order of the menu.
  ListView1->setContextMenuPolicy(Qt::ActionsContextMenu);
  AddListAction(ActionEditView, "ActionEditView", "Επεξεργασία/ Προβολή", &TForm1::ActionEditViewExecute);
  AddListAction(ActionReady, "ActionReady", "Έτοιμη", &TForm1::ActionReadyExecute);
  AddListAction(ActionUnready, "ActionUnready", "Ανέτοιμη", &TForm1::ActionUnreadyExecute);
  AddListAction(ActionMark, "ActionMark", "Εμφάνιση ΜΑΡΚ", &TForm1::ActionMarkExecute);
  AddListAction(ActionRegetMark, "ActionRegetMark", "Επανάληψη λήψης ΜΑΡΚ", &TForm1::ActionRegetMarkExecute);
  AddListAction(ActionFoundMark, "ActionFoundMark", "Καταχώριση ΜΑΡΚ πλατφόρμας", &TForm1::ActionFoundMarkExecute);
  // The visible rows' document fields are read once the view has settled.
  connect(ListView1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ScheduleDataHint(); });
  // A reset brings new rows without a scroll, so the visible ones have to be asked for here as
  // well.
  connect(model1_, &QAbstractItemModel::modelReset, this, [this] { ScheduleDataHint(); });
}

// Mirrors the records page with a second view and model over the same State. Both pages share
// State.RecList, so the list holds the rows of whichever page loaded last, and entering a page
// loads its own again.
void TForm1::BuildCancellationsTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  LabelCan = BoldLabel("LabelCan");
  layout->addWidget(LabelCan);
  ListView2 = RecordView("ListView2");
  model2_ = new cRECORDLISTMODEL(State, true, this);
  ListView2->setModel(model2_);
  ApplyColumnTable(ListView2);
  ListView2->installEventFilter(this);
  layout->addWidget(ListView2);
  auto* bottom = new QHBoxLayout;
  BitBtnReCan = Button("BitBtnReCan", "Ανανέωση", "Ανανέωση");
  bottom->addWidget(BitBtnReCan);
  bottom->addStretch();
  layout->addLayout(bottom);
  PageControl1->addTab(page, U("Ακυρωτικά"));
  connect(BitBtnReCan, &QPushButton::clicked, this, [this] { ReloadCanList(); });
  connect(ListView2->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ScheduleDataHint(); });
  connect(model2_, &QAbstractItemModel::modelReset, this, [this] { ScheduleDataHint(); });
}

// Panel 0 takes the free width and shows the timer's messages. Panels 1 to 5 carry the fixed
// labels that UpdateStatusBar colours, which is why the label index is one less than the panel
// index. Panel 6 gets no text here and keeps its 90 pixels. A label 40 pixels wide in panel 1
// gives 50, since that exceeds the 35 of the table.
void TForm1::BuildStatusBar() {
  static const int kWidths[7] = {0, 35, 60, 35, 60, 60, 90};
  for (int i = 0; i < 7; ++i) {
    StatusPanels[i] = new QLabel;
    StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
    if (i >= 1 && i <= 5) StatusPanels[i]->setText(U(kStatusPanelLabels[i - 1]));
    // A panel as wide as its label (with the padding of its style), never narrower than before.
    if (i > 0)
      StatusPanels[i]->setFixedWidth(
          std::max(kWidths[i], StatusPanels[i]->fontMetrics().horizontalAdvance(StatusPanels[i]->text()) + 10));
    // The stretch of 1 lets panel 0 grow with the window; the others are permanent widgets and
    // stay at the right edge, where temporary messages do not cover them.
    if (i == 0) statusBar()->addWidget(StatusPanels[i], 1);
    else statusBar()->addPermanentWidget(StatusPanels[i]);
  }
}

// Takes the connection string from the loaded settings, so LoadRegistrySettings must come first.
void TForm1::OpenRecordsDb() {
  const cDBCONNECTION records(MyGlobal.OstrelConnectionString);
  Env().RecordsDb = records;
  SetRecordDbConnection(records);
  // State holds a bare pointer to the database object. It is cleared before the assignment to Db
  // destroys the old object, and set again once the new one exists.
  State.SetDb(nullptr);
  Db = NewMainDb();
  State.SetDb(Db.get());
}

// Runs once before the window is shown. False means that the program must not go on, and where
// another instance is the cause StartExitCode says how to end. created_ is set at the very end, so
// after an early return neither showEvent nor FormClose does anything.
bool TForm1::FormCreate(const std::vector<std::string>& args) {
  cENVIRON& env = Env();
  PrepareAppDataDirs();
  LoadRegistrySettings(true);
  // Loading the settings can itself end the application; the database is not opened in that case.
  if (ApplicationTerminated()) return false;
  OpenRecordsDb();
  ReadPeppolData(Db.get());
  // The three names used here are the ones FormClose saves under, so they must be changed in both
  // places together.
  LoadColumnWidths(StringGrid1->horizontalHeader(), kViewSettingsKey, "MyAgentSelGrid");
  LoadColumnWidths(ListViewAgent->header(), kViewSettingsKey, "MyListViewAgent");
  LoadColumnWidths(ListView1->horizontalHeader(), kViewSettingsKey, "OstrelRecordsGrid");

  // A previous instance that is still closing gets its time first; otherwise the mutex could be
  // found taken by a program that is about to end.
  WaitForPreviousInstance(args);
  const eINSTANCE instance = AcquireSingleInstance(InstanceMutex);
  if (instance != eINSTANCE::Acquired) {
    // Handing over to the running instance counts as success and exits with 0; the other refusals
    // exit with 1.
    StartExitCode = instance == eINSTANCE::HandedOver ? 0 : 1;
    return false;
  }
  int error = 0;
  if (!window_.Create(kOstrelProperty, &error)) {
    ShowLastError("Terminating after SetProp FAILURE", error);
    return false;
  }
  // The handler is in place before the notifier exists, so no message is taken from the window
  // without someone to handle it.
  window_.SetHandler([this](const platform::WindowMessage& m) { return HandleAppMessage(m); });
  windowNotifier_ = new QSocketNotifier(window_.Fd(), QSocketNotifier::Read);
  // Ties the message window to Qt's event loop: when its descriptor becomes readable the waiting
  // messages are processed, and HandleAppMessage runs inside that loop like any other slot.
  connect(windowNotifier_, &QSocketNotifier::activated, this, [this] { window_.ProcessMessages(0); });

  ShowEmulationState();
  CheckSiblingVersions(env.InstallDir, env.Version);
  CheckCompanionService(kCompanionService);
  ApplyMenuAddresses();
  View.Read();
  Idle.Enabled = View.TimeAutoClose;
  State.Filter.FilterMark = View.FilterMark;
  State.Filter.ShowRecModel = View.ShowRecModel;
  // Needs the filter values set just above, and gives the date box its format before it receives a
  // date.
  ApplyRecModel();
  // A stored date of 0 means that none was kept, and the list opens on today.
  if (View.QueryDate == 0) {
    DateTimePickerRec->setDate(QDate::currentDate());
  } else {
    int y, m, d;
    StoredToDate(View.QueryDate, y, m, d);
    SetPickerDate(y, m, d);
  }
  LabelFi->clear();
  PageControl1->setCurrentIndex(0);
  TabControl1->setCurrentIndex(0);
  SetSpoolerCatalogPath();
  cSQLITE3::SetSql3LogDir(env.DataDir);
  StartPelloryIfMissing(env.InstallDir);
  Timer1->start();
  // From here on the first show may run FormShow and a close has something to save and release.
  created_ = true;
  return true;
}

// Qt sends a show event each time the window reappears; shown_ limits the start-up work to the
// first one after a successful FormCreate.
void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_ && created_) {
    shown_ = true;
    // After the window is on screen, as the first show does.
    QTimer::singleShot(0, this, [this] { FormShow(); });
  }
}

// The part of the start-up that may put message boxes on screen, run from the event loop so that
// they appear over a visible window. The company check comes last, with the id remembered from the
// grid.
void TForm1::FormShow() {
  setWindowTitle(Q("Quenbrook v." + Env().Version));
  StartDailyVersionCheck();
  CheckImportFolders(Env().ClientSaveDir);
  CheckDatabaseAndSelectAgent(ReadLastAgentId());
}

// Every close ends up here: the window's button, WM_CLOSE from another process and the idle timer.
// A running synchronisation refuses the close; otherwise FormClose releases things before the
// event is accepted.
void TForm1::closeEvent(QCloseEvent* event) {
  if (SyncTab && SyncTab->Busy()) {
    ShowMsgBox(kSyncBusyText, kWarningBox);
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

// Clearing created_ at the end makes a second call harmless. The widths are read from the headers
// while the widgets still exist.
void TForm1::FormClose() {
  if (!created_) return;
  if (!MyGlobal.KeepPellory) StopPellory(false, false, Env().DataDir);
  SaveColumnWidths(StringGrid1->horizontalHeader(), kViewSettingsKey, "MyAgentSelGrid");
  SaveColumnWidths(ListViewAgent->header(), kViewSettingsKey, "MyListViewAgent");
  SaveColumnWidths(ListView1->horizontalHeader(), kViewSettingsKey, "OstrelRecordsGrid");
  // State lets go of the database before Db destroys it, as in OpenRecordsDb.
  State.SetDb(nullptr);
  Db.reset();
  created_ = false;
}

// Emulation 0 is normal work; any other value turns the text red and changes the tooltip. Values 1
// and 2 have captions of their own, and a 3 would show as "Προσ./ άλλο".
void TForm1::ShowEmulationState() {
  const int emulation = MyGlobal.EmulationRet;
  BitBtnEmu->setText(emulation == 0   ? "Προσ./ όχι"
                     : emulation == 1 ? "Προσ./ σφάλμα 1"
                     : emulation == 2 ? "Προσ./ σφάλμα 2"
                                      : "Προσ./ άλλο");
  BitBtnEmu->setToolTip(emulation == 0 ? U("Χωρίς προσομοίωση: κανονική λειτουργία") : U("Προσομοίωση απαντήσεων ενεργή"));
  BitBtnEmu->setStyleSheet(emulation == 0 ? QString() : "color: rgb(200,0,0);");
}

// Ends in one of three states: no database, with the pages disabled; a database but no company,
// also disabled and with an offer of help; or a company chosen, its details shown and the pages
// enabled. AgentId is zeroed first so that a failed check leaves no earlier company selected.
void TForm1::CheckDatabaseAndSelectAgent(int preferredAgentId) {
  State.AgentId = 0;
  const std::string failure = TestDatabaseConnection();
  if (!failure.empty() || !Db) {
    ShowMsgBox("Η σύνδεση με την βάση δεδομένων απέτυχε. Λάθος: " + failure + "\r\nΕλέγξτε τη συμβολοσειρά σύνδεσης!",
               kWarningBox);
    PageControl1->setEnabled(false);
    return;
  }
  int selectedRow = -1;
  State.AgentId = Agents.CheckAndSelect(*Db, Env().IsAdmin, Env().UserName, preferredAgentId, selectedRow);
  // Administrators search all companies; for others BitBtnFiRecClick hands AllowedAgents to the
  // search as its limit.
  State.LimitToAgents = !Env().IsAdmin;
  State.AllowedAgents = Agents.ListedAgentIds();
  FillAgentGrid(selectedRow);
  if (State.AgentId != 0) {
    ShowAgentDetails(State.AgentId);
    PageControl1->setEnabled(true);
  } else {
    PageControl1->setEnabled(false);
    if (ShowMsgBox("Δεν έχουν οριστεί εταιρίες (ΑΦΜ) για τον χρήστη " + Env().UserName + "\r\nΖητήστε βοήθεια στον ιστότοπο.",
                   MB_YESNO | MB_ICONQUESTION) == IDYES) {
      // The help entry is looked up by object name, so renaming it in the menu breaks this offer.
      // A disabled entry cannot be triggered, and its tooltip is shown as the explanation in its
      // place.
      if (QAction* help = menuBar()->findChild<QAction*>("N_Help"); help && help->isEnabled()) help->trigger();
      else if (help) ShowMsgBox(help->toolTip().toStdString(), kWarningBox);
    }
  }
}

// Signals are blocked because setting the current cell would otherwise run the row handler, which
// reads the details and stores the company as the last one used. The caller shows the details
// itself.
void TForm1::FillAgentGrid(int selectedRow) {
  const QSignalBlocker block(StringGrid1);
  StringGrid1->setRowCount(static_cast<int>(Agents.Rows.size()));
  for (int r = 0; r < static_cast<int>(Agents.Rows.size()); ++r) {
    const sAGENTROW& row = Agents.Rows[r];
    const std::string cells[4] = {row.id, row.cafm, row.name, row.type};
    // The table owns its items and deletes the one it replaces, so a repeated fill does not leak.
    for (int c = 0; c < 4; ++c) StringGrid1->setItem(r, c, new QTableWidgetItem(Q(cells[c])));
  }
  // With -1 there is no row to select and the grid's current cell is left alone.
  if (selectedRow >= 0) StringGrid1->setCurrentCell(selectedRow, 0);
}

// Fills the second column by position, stopping at the shorter of the two lists. When the read
// gives nothing the tree keeps its present content.
void TForm1::ShowAgentDetails(int agentId) {
  std::vector<std::string> values;
  if (!Db || !cAGENTSELECTION::ReadAgentDetails(*Db, agentId, values)) return;
  for (int i = 0; i < ListViewAgent->topLevelItemCount() && i < static_cast<int>(values.size()); ++i) {
    ListViewAgent->topLevelItem(i)->setText(1, Q(values[i]));
  }
}

// Opens the records page on its first tab. Both widgets have their signals blocked and the load is
// called directly: the list is loaded once, and also when page 1 was already current and no signal
// would come.
void TForm1::BitBtnOkClick() {
  {
    const QSignalBlocker block(TabControl1);
    TabControl1->setCurrentIndex(0);
  }
  const QSignalBlocker block(PageControl1);
  PageControl1->setCurrentIndex(1);
  TabSheetListShow();
}

// Copies the company of the grid's current row into State and returns its name. With no row listed
// the VAT number and the name are empty. OwnOther goes back to 1, so a caller that shows the tab
// bar must put it on index 0 as well. The load button is disabled because both callers load the
// list right after.
std::string TForm1::SelectGridCompany() {
  const int row = StringGrid1->currentRow();
  const bool listed = row >= 0 && row < static_cast<int>(Agents.Rows.size());
  State.AgentId = Agents.RowAgentId(row);
  State.AgentCafm = listed ? std::string(Trim(Agents.Rows[static_cast<std::size_t>(row)].cafm)) : std::string();
  State.OwnOther = 1;
  LabelId->setText(Q("Εταιρία #" + std::to_string(State.AgentId) + "  ΑΦΜ: " + State.AgentCafm));
  BitBtnGo->setEnabled(false);
  return listed ? std::string(Trim(Agents.Rows[static_cast<std::size_t>(row)].name)) : std::string();
}

void TForm1::TabSheetListShow() {
  SelectGridCompany();
  {
    // Putting the tab back to 0 would run TabControl1Change and load the list a second time.
    const QSignalBlocker block(TabControl1);
    TabControl1->setCurrentIndex(0);
  }
  // The old rows go before the new load starts, so the previous company's records do not stand
  // under the new company's heading while it runs.
  State.RecList.clear();
  State.RecListTotal.clear();
  model1_->Reset();
  ReloadRecordList(true);
}

void TForm1::TabControl1Change(int index) {
  // Tab 0 gives 1 and tab 1 gives 2, the same numbers SelectGridCompany and the new-record menu
  // work with.
  State.OwnOther = index + 1;
  ReloadRecordList(true);
}

void TForm1::TabSheetCanShow() {
  const std::string name = SelectGridCompany();
  LabelCan->setText(Q("Εταιρία #" + std::to_string(State.AgentId) + "  ΑΦΜ: " + State.AgentCafm + "  " + name));
  ReloadCanList();
}

// Pages 1 and 2 are loaded afresh on each visit, which also picks up a company changed in the grid
// meanwhile. The other pages need nothing.
void TForm1::PageControl1Change(int index) {
  if (index == 1) TabSheetListShow();
  else if (index == 2) TabSheetCanShow();
}

sLISTDATE TForm1::PickerDate() const {
  const QDate d = DateTimePickerRec->date();
  return {d.year(), d.month(), d.day()};
}

void TForm1::SetPickerDate(int year, int month, int day) { DateTimePickerRec->setDate(QDate(year, month, day)); }

// Model 0 works by day, with a calendar to pick from; model 1 works by month and shows "MM/yyyy".
// Only the display changes: the date box still holds a full date, its day merely hidden.
void TForm1::ApplyRecModel() {
  DateTimePickerRec->setCalendarPopup(State.Filter.ShowRecModel == 0);
  DateTimePickerRec->setDisplayFormat(State.Filter.ShowRecModel == 1 ? "MM/yyyy" : "dd/MM/yyyy");
}

// Loads for the date now in the picker. The override cursor is a stack in Qt, so each set needs
// its restore; the view is refreshed after the cursor is back.
void TForm1::ReloadRecordList(bool full) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  State.ReloadRecordList(full, PickerDate());
  QApplication::restoreOverrideCursor();
  RefreshRecordView();
}

// Unlike the records list, this one is loaded for today and not for the picker's date.
void TForm1::ReloadCanList() {
  const QDate today = QDate::currentDate();
  State.ReloadCanList({today.year(), today.month(), today.day()});
  RefreshRecordView();
}

void TForm1::BitBtnReClick() { ReloadRecordList(true); }

// Resets the model of the visible list alone; on the company and synchronisation pages there is
// none and nothing happens. The reset must come before the scroll, or the view would scroll by the
// old row count.
void TForm1::RefreshRecordView() {
  QTableView* view = PageControl1->currentIndex() == 1 ? ListView1 : PageControl1->currentIndex() == 2 ? ListView2
                                                                                                       : nullptr;
  if (!view) return;
  static_cast<cRECORDLISTMODEL*>(view->model())->Reset();
  LabelFi->setText(Q(State.RecordCountText()));
  if (!State.RecList.empty()) view->scrollToBottom();
  ScheduleDataHint();
}

// Opens exactly one record. With none or several selected it shows message 159 or 297 and stops.
// The record id is read from the text of column 0, so that column must go on holding the id.
void TForm1::ActionEditViewExecute() {
  const int page = PageControl1->currentIndex();
  QTableView* view = page == 1 ? ListView1 : page == 2 ? ListView2 : nullptr;
  if (!view || !Db) return;
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  if (rows.empty() || rows.size() > 1) {
    ShowMsgBox(Env().GetMessageText(rows.empty() ? 159 : 297), kWarningBox);
    return;
  }
  const int rid = IntFromText(view->model()->index(rows.front().row(), 0).data().toString().toStdString());
  sOPENEDRECORD opened;
  if (!PrepareRecordForEditor(*Db, State.AgentId, rid, opened)) return;
  RecordForm->LoadRecord(opened.rec, opened.xml, opened.state);
  RecordForm->exec();
  // Closing the editor without saving leaves the list, its selection and its scroll position
  // untouched.
  if (!RecordForm->Saved) return;
  ReloadRecordList(true);
  if (view == ListView1) {
    // The reload may have moved the record or dropped it, so its row is looked up again by id; a
    // negative row means that it is no longer listed.
    const int row = State.FindRow(rid);
    if (row >= 0) {
      ListView1->selectRow(row);
      ListView1->scrollTo(model1_->index(row, 0));
      ListView1->setFocus();
    }
  }
}

// Gathers many requests into one: ten scroll steps handled before the timer fires cause a single
// read. A waiting 50 ms retry is left to run and not shortened.
void TForm1::ScheduleDataHint() {
  if (!hintTimer_->isActive()) hintTimer_->start(0);
}

// Reads the document fields for the rows on screen only, which keeps a long list quick to open.
void TForm1::ListView1DataHint() {
  QTableView* view = PageControl1->currentIndex() == 2 ? ListView2 : ListView1;
  const int rows = static_cast<int>(State.RecList.size());
  if (rows == 0) return;
  int first = view->rowAt(0);
  int last = view->rowAt(view->viewport()->height() - 1);
  if (first < 0) first = 0;
  // rowAt gives -1 below the last row. With 5 rows in a view that has room for 20, the bottom edge
  // gives -1 and last becomes 4.
  if (last < 0) last = rows - 1;
  // When the load fails for a reason other than a busy connection it is not repeated; the next
  // scroll or reset asks again.
  if (!State.LoadProperties(first, last)) {
    // The connection is in use: ask again shortly.
    if (State.Busy()) hintTimer_->start(50);
    return;
  }
  static_cast<cRECORDLISTMODEL*>(view->model())->RowsChanged(first, last);
}

void TForm1::NShowPerDayClick() {
  // Set first because ApplyRecModel reads it from the filter. The choice is stored as well, so the
  // next start opens in the same mode.
  State.Filter.ShowRecModel = 0;
  WriteShowRecModel(0);
  ApplyRecModel();
  ReloadRecordList(true);
}

void TForm1::NShowPerMonthClick() {
  State.Filter.ShowRecModel = 1;
  WriteShowRecModel(1);
  ApplyRecModel();
  ReloadRecordList(true);
}

// Stores the loaded date in the form that FormCreate turns back with StoredToDate, and disables
// the button until the date changes again.
void TForm1::BitBtnGoClick() {
  const sLISTDATE d = PickerDate();
  WriteQueryDate(DateToStored(d.year, d.month, d.day));
  BitBtnGo->setEnabled(false);
  ReloadRecordList(true);
}

// Offers the periods that have records with their counts, and loads the chosen one. A failed
// count, an empty result, a cancelled dialog or a caption that is not a date each end it with the
// picker unchanged.
void TForm1::BitBtnFindClick() {
  ListEditForm->SetMode(6);
  ListEditForm->SetHeaders("Προς υποβολή", "Πλήθος");
  ListEditForm->ClearList();
  std::vector<std::pair<std::string, std::string>> periods;
  if (!State.PeriodCounts(periods)) return;
  if (periods.empty()) {
    ShowMsgBox("Δεν υπάρχουν εγγραφές", kWarningBox);
    return;
  }
  for (const auto& [caption, count] : periods) ListEditForm->AddRow(caption, count);
  if (ListEditForm->exec() != 1) return;
  const std::string caption = ListEditForm->SelectedCaption();
  int y, m, d;
  if (caption.empty() || !PeriodCaptionToDate(caption, State.Filter.ShowRecModel, y, m, d)) return;
  SetPickerDate(y, m, d);
  // Enabled by hand because choosing the date already in the picker emits no change, and click()
  // on a disabled button does nothing.
  BitBtnGo->setEnabled(true);
  BitBtnGo->click();
}

void TForm1::BitBtnFilterClick() {
  SetupFilterForm->SetFilter(State.Filter.RecTypes, State.Filter.FilterReady, State.Filter.FilterMark);
  if (SetupFilterForm->exec() != 1) return;
  SetupFilterForm->GetFilter(State.Filter.RecTypes, State.Filter.FilterReady, State.Filter.FilterMark);
  // A filter without any record type falls back to type 1, so the list is not asked for nothing at
  // all.
  if (State.Filter.RecTypes.empty()) State.Filter.RecTypes = {1};
  // Of the three filter values only this one is stored from here; the other two live in State.
  WriteFilterMark(State.Filter.FilterMark);
  ReloadRecordList(true);
}

void TForm1::BitBtnFiRecClick() {
  if (FindRecordForm->exec() != 1 || !Db) return;
  std::vector<int> rids;
  // No value means no company limit. This differs from an empty set, which is a limit that names
  // no company.
  const std::optional<std::set<int>> agents =
      State.LimitToAgents ? std::optional<std::set<int>>(State.AllowedAgents) : std::nullopt;
  const sFINDREQUEST request = FindRecordForm->Request();
  // Tried first so that a request that cannot be made into a query ends here, before the database
  // is asked.
  if (!BuildFindQuery(request, agents)) return;
  if (!FindRecords(*Db, request, agents, rids)) return;
  ShowFoundRecords(rids, "Δεν βρέθηκαν εγγραφές που να πληρούν τα κριτήρια!");
}

// Puts found records in place of the period's list, or keeps the present list and shows the given
// text when there are none.
void TForm1::ShowFoundRecords(const std::vector<int>& rids, const char* none) {
  if (rids.empty()) {
    ShowMsgBox(none, kWarningBox);
    return;
  }
  State.LoadRecordFound(rids);
  RefreshRecordView();
  // The picker's date has not changed, so nothing else would enable the button; it is the
  // operator's way back from the found records to the period's list.
  BitBtnGo->setEnabled(true);
}

void TForm1::BitBtnTriedClick() {
  if (!Db) return;
  std::vector<int> rids;
  try {
    rids = TriedNoAnswerIds(*Db, State.AgentId);
  } catch (const std::exception& e) {
    // Done before the message box, which runs an event loop: the timers keep firing while it is
    // open and may want the same connection.
    Db->finalize();
    ShowMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what(), kWarningBox);
    return;
  }
  ShowFoundRecords(rids, "Δεν υπάρχουν εγγραφές που στάλθηκαν χωρίς να ληφθεί απάντηση.");
}

// Receives what other processes and the version check post to the message window. Unknown messages
// are ignored, and the answer is 0 in each case.
int64_t TForm1::HandleAppMessage(const platform::WindowMessage& message) {
  if (message.message == platform::WM_APP && message.wParam == kShowFromOtherInstance) {
    ShowFromOtherInstance();
  } else if (message.message == platform::WM_APP + 2) {
    HandleVersionAnswer(message.wParam, message.text, [this](const std::string& v) { DownloadInstaller(v); });
  } else if (message.message == platform::WM_CLOSE) {
    // Asks for a normal close, so closeEvent can still refuse it while a synchronisation runs.
    close();
  }
  return 0;
}

// A minimised window has to be restored first: raising it or activating it alone may leave it in
// the task bar.
void TForm1::ShowFromOtherInstance() {
  ++HandOvers;
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

// Runs once a second. modalWasOpen_ keeps the previous tick's answer, so the end of a dialog is
// seen as a change: open at one tick and gone at the next restarts the idle count at that next
// tick.
void TForm1::Timer1Timer() {
  StatusPanels[0]->clear();
  UpdateStatusBar();
  // A window closed by the window manager's own button brings no key or click to this program: the count
  // starts again when the last window over this one has gone, as if that close had been a click.
  const bool modalOpen = QApplication::activeModalWidget() != nullptr;
  if (modalWasOpen_ && !modalOpen) Idle.Input(platform::GetTickCount());
  modalWasOpen_ = modalOpen;
  const cIDLECLOSE::sTICK tick = Idle.Tick(platform::GetTickCount());
  if (tick.close) {
    // An editor, an edit page or any other window open over this one may hold what the operator typed: the
    // close waits until it is closed (its close starts the count again).
    if (modalOpen) {
      StatusPanels[0]->setText(Q("Αναμονή: ανοιχτό παράθυρο"));
      return;
    }
    close();
    return;
  }
  StatusPanels[0]->setText(Q(tick.text));
}

// Asks afresh which processes run and turns the answer into colours and one tooltip for the whole
// bar.
void TForm1::UpdateStatusBar() {
  const sSTATUSPANELS panels =
      ComputeStatusPanels(PelloryRuns(), ProcessorRuns(), MyGlobal.MyEnableService, MyGlobal.TcpOnlineProc);
  // The order must follow kStatusPanelLabels: element 0 colours panel 1, element 4 panel 5. A
  // colour that is neither green nor orange is drawn red.
  const ePANELCOLOR colors[5] = {panels.msg, panels.service, panels.tcp, panels.collect, panels.send};
  for (int i = 0; i < 5; ++i) {
    const char* color = colors[i] == ePANELCOLOR::Green ? "rgb(0,255,0)"
                        : colors[i] == ePANELCOLOR::Orange ? "rgb(255,204,0)"
                                                            : "rgb(255,0,0)";
    StatusPanels[i + 1]->setStyleSheet(QString("background:%1; color:black; padding-left:2px;").arg(color));
  }
  QString hint = Q(panels.hint);
  hint.replace("\r\n", "\n");
  statusBar()->setToolTip(hint);
}

// Sees the events of every object in the application. Returning true swallows an event, so the
// idle count and the check box let theirs pass on, while the report's Escape and the handled list
// keys stop here. The lists carry this filter directly too, so a list key that is not handled
// comes through twice.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
      Idle.Input(platform::GetTickCount());
      break;
    default:
      break;
  }
  // The report pages only show figures: Escape closes them even while the page has the focus, which
  // keeps the key from the dialog.
  if (event->type() == QEvent::KeyPress && reportForm_ && reportForm_->isVisible() &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Escape pressed in another window, such as a dialog over the report, does not close the
    // report.
    if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == reportForm_) {
      reportForm_->reject();
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonPress && SyncTab && watched == SyncTab->CheckBoxLian) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    CheckBoxLianMouseDown(mouse->button(), mouse->modifiers());  // the box toggles as usual
  }
  if (event->type() == QEvent::KeyPress && (watched == ListView1 || watched == ListView2)) {
    if (ListKeyDown(static_cast<QTableView*>(watched), static_cast<QKeyEvent*>(event))) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// Gives true when the key was used up, which keeps the table from also acting on it. The modifier
// mask drops flags such as the keypad's, so they do not spoil the comparisons.
bool TForm1::ListKeyDown(QTableView*, QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (mods == Qt::ControlModifier && event->key() == Qt::Key_F && PageControl1->currentIndex() == 1) {
    BitBtnFiRec->click();
    return true;
  }
  if (mods == Qt::ControlModifier && event->key() == Qt::Key_A) {
    ListView1->selectAll();
    return true;
  }
  if (mods == Qt::NoModifier) {
    // The keys go by their place on the keyboard: under a Greek layout R, U, M and C give Ρ, Θ, Μ and Ψ.
    const int key = event->key();
    QAction* action = key == Qt::Key_R || key == 0x03A1   ? ActionReady
                      : key == Qt::Key_U || key == 0x0398 ? ActionUnready
                      : key == Qt::Key_M || key == 0x039C ? ActionMark
                      : key == 0x03A8                     ? ListView1->findChild<QAction*>("ActionCancel")
                                                          : nullptr;
    // A key without an action, or one whose action is not in the list, falls through to the
    // table's own handling.
    if (action) {
      action->trigger();
      return true;
    }
  }
  return false;
}

// Catches Ctrl+F when the focus is elsewhere on the records page; in the lists themselves the
// event filter has already used the key.
void TForm1::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (mods == Qt::ControlModifier && event->key() == Qt::Key_F && PageControl1->currentIndex() == 1) {
    BitBtnFiRec->click();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// Creates the action, stores it in the caller's member and makes the list its owner. The object
// name matters, as ListKeyDown shows by finding an action through it.
void TForm1::AddListAction(QAction*& action, const char* name, const char* caption, void (TForm1::*handler)()) {
  action = new QAction(U(caption), ListView1);
  action->setObjectName(name);
  ListView1->addAction(action);
  connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
}

QTableView* TForm1::CurrentListView() const {
  const int page = PageControl1->currentIndex();
  return page == 1 ? ListView1 : page == 2 ? ListView2 : nullptr;
}

// Gives the record ids of the visible list's selection, from top to bottom, or nothing on a page
// without a list. Qt returns selected rows in no fixed order: a selection of rows 7, 2 and 5 comes
// out as the ids of rows 2, 5 and 7.
std::vector<int> TForm1::GetSelectedRecords(bool deselect) {
  std::vector<int> ids;
  QTableView* view = CurrentListView();
  if (!view) return ids;
  QModelIndexList rows = view->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : rows) {
    // Guards the lookup when the view still shows more rows than State.RecList now holds.
    if (index.row() < static_cast<int>(State.RecList.size()))
      ids.push_back(State.RecList[static_cast<std::size_t>(index.row())].RID);
  }
  if (deselect) view->clearSelection();
  return ids;
}

void TForm1::SetReadyState(bool ready) {
  if (!Db) return;
  // The leading :: picks the free function; without it this method would be the one found. The
  // selection is cleared as the ids are taken, and a repaint follows in place of a reload, so the
  // list keeps its scroll position.
  if (::SetReadyState(*Db, State, GetSelectedRecords(true), ready)) {
    if (QTableView* view = CurrentListView()) view->viewport()->update();
  }
}

void TForm1::ActionMarkExecute() {
  if (!Db) return;
  // The list is loaded again only when the result is above 0; otherwise the selection stays as it
  // was.
  if (ShowMarks(*Db, State.AgentId, GetSelectedRecords(false)) > 0) ReloadRecordList(true);
}

void TForm1::ActionFoundMarkExecute() {
  if (!Db) return;
  if (WriteFoundMarkAction(*Db, State, GetSelectedRecords(false))) {
    if (QTableView* view = CurrentListView()) view->viewport()->update();
  }
}

void TForm1::ActionRegetMarkExecute() {
  if (!Db) return;
  const std::vector<int> rids = RegetMarkIds(*Db, State.AgentId, GetSelectedRecords(false));
  // None of the selected records qualified, so the sending window is not opened.
  if (rids.empty()) return;
  SendingForm->model = 2;
  SendingForm->rids = rids;
  SendingForm->exec();
  ReloadRecordList(true);
}

// Sends the picked month under a system-wide named mutex, so that two sendings do not run at once.
// The mutex is held until DoSendMonth returns and is let go before the last reload.
void TForm1::BitBtnSendClick() {
  if (!Db) return;
  const std::string name = "Global\\OstrelPost";
  int error = 0;
  std::unique_ptr<platform::NamedMutex> sending = platform::NamedMutex::Create(name, &error);
  // An error code stops the send even when an object came back, since the name may already belong
  // to another process.
  if (!sending || error != 0) {
    ShowMsgBox("CreateMutex(" + name + ") error " + std::to_string(error), kWarningBox);
    return;
  }
  const sLISTDATE date = PickerDate();
  sSENDMONTH send;
  send.db = Db.get();
  send.agentId = State.AgentId;
  send.ostrelDev = State.AgentOstrelDev;
  send.year = date.year;
  send.month = date.month;
  // DoSendMonth calls this for each sending window it needs. The lambda is stored in send and
  // refers to send itself, so send must stay in place until DoSendMonth has returned.
  send.show = [this, &send](int model, const std::vector<int>& rids, const std::string& commandLine, int /*records*/) {
    SendingForm->model = model;
    SendingForm->rids = rids;
    SendingForm->commandLine = commandLine;
    SendingForm->lease = model == 0 ? MonthSelection(send) : sCLAIMSELECTION{};
    SendingForm->exec();
    // SendingForm is one shared window: a selection left in it would go along with its next use,
    // such as ActionRegetMarkExecute, which does not set this field.
    SendingForm->lease = sCLAIMSELECTION{};
    if (model == 0) ReloadRecordList(true);
  };
  DoSendMonth(send);
  sending.reset();
  ReloadRecordList(true);
}

// Made anew at each click because the types on offer depend on State.OwnOther, which changes with
// the tab.
void TForm1::BuildNewRecordMenu() {
  PopupMenuAdd->clear();
  PopupMenuAdd->setToolTipsVisible(true);
  for (const int type : NewRecordTypes(State.OwnOther)) {
    QAction* item = PopupMenuAdd->addAction(Q(NewRecordCaption(type)));
    if (type == 12) {
      // Payment records have no content of their own yet: offered, not made.
      item->setEnabled(false);
      item->setToolTip(U("Η δημιουργία εγγραφής πληρωμής δεν υποστηρίζεται σε αυτή την έκδοση."));
    }
  }
}

void TForm1::BitBtnNewClick() {
  BuildNewRecordMenu();
  PopupMenuAdd->popup(BitBtnNew->mapToGlobal(BitBtnNew->rect().bottomLeft()));
}

void TForm1::AddNewRecClick(QAction* item) {
  if (!item) return;
  // The type is found from the caption, so NewRecordCaption must give a different text for each
  // type and NewRecordTypeOfCaption must know them all.
  const int type = NewRecordTypeOfCaption(item->text().toStdString());
  if (type == 1) NewDocumentRecord();
  else if (type == 4 || type == 5 || type == 6 || type == 12) NewRecordByMark(type);
}

// Offers days within the picker's month and writes the chosen one as "2026-03-09". On cancel the
// argument is untouched and the caller inserts nothing.
bool TForm1::PickSubmissionDay(std::string& day) {
  SubmitDateForm->LimitToMonth(DateTimePickerRec->date());
  if (SubmitDateForm->exec() != 1) return false;
  day = SubmitDateForm->Date().toString("yyyy-MM-dd").toStdString();
  return true;
}

// Reloads, then selects the new record. False means that the current period or filters do not list
// it; the record exists all the same.
bool TForm1::ShowNewRow(int rid) {
  ReloadRecordList(true);
  const int row = State.FindRow(rid);
  if (row < 0) return false;
  ListView1->selectRow(row);
  ListView1->scrollTo(model1_->index(row, 0));
  return true;
}

namespace {
// Fills in what both kinds of new record share. The submission day is left empty for
// PickSubmissionDay.
sNEWRECORD StartNewRecord(const cRECORDLISTSTATE& state, const QDateTime& now) {
  sNEWRECORD record;
  record.agentId = state.AgentId;
  record.ownOther = state.OwnOther;
  record.creDayTime = now.toString("yyyy-MM-dd HH:mm:ss").toStdString();
  return record;
}
}  // namespace

void TForm1::NewDocumentRecord() {
  if (!Db) return;
  // Read once, so that the creation text and the day number passed to the insert name the same
  // moment, even if the operator takes minutes to pick the day.
  const QDateTime now = QDateTime::currentDateTime();
  sNEWRECORD record = StartNewRecord(State, now);
  if (!PickSubmissionDay(record.submission)) return;
  const QDate d = now.date();
  const QTime t = now.time();
  const int rid = InsertNewDocument(*Db, record, DaysSince1899(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()));
  // The row is written before the editor opens, so closing the editor without saving still leaves
  // the new record in the list.
  if (rid <= 0) return;
  ShowNewRow(rid);
  std::ostringstream xml;
  // An empty property map gives the editor a blank document of type 1 to start from, without
  // reading the new row back.
  BuildRecordXml(1, PropertyMap{}, xml);
  cMYRECORD opened(rid);
  opened.RECTYPE = 1;
  RecordForm->LoadRecord(opened, xml.str(), 0);
  RecordForm->exec();
}

// Makes the records that start from a MARK number: types 4 and 5 ask for a range from that number,
// type 6 cancels the one given. Any other type has no caption and ends before a question is asked.
// Cancelling either dialog inserts nothing.
void TForm1::NewRecordByMark(int recType) {
  if (!Db) return;
  const char* caption = recType == 4   ? "Αίτηση λήψης παραστατικών τρίτων"
                        : recType == 5 ? "Αίτηση λήψης αποσταλέντων παραστατικών (ίδιας έκδοσης)"
                        : recType == 6 ? "Δημιουργία νέας ακυρωτικής εγγραφής"
                                       : nullptr;
  if (!caption) return;
  sNEWRECORD record = StartNewRecord(State, QDateTime::currentDateTime());
  std::string mark;
  if (!Prompts().InputBox(caption,
                          recType == 6 ? "Αριθμός ΜΑΡΚ" : "Από αριθμό ΜΑΡΚ...\r\n(αφήστε κενό για αυτόματο υπολογισμό)",
                          mark))
    return;
  if (!PickSubmissionDay(record.submission)) return;
  // The text goes on as typed; for types 4 and 5 the prompt allows it to be empty.
  const int rid = InsertRecordByMark(*Db, record, recType, mark);
  if (rid <= 0) return;
  // The focus goes to the list only when the new row is there, so the list's keys work on it at
  // once.
  if (ShowNewRow(rid)) ListView1->setFocus();
}
