// The main window's menu bar and the login tab's tools. What the commands do lives in desktop/setup and
// in the windows they open; an item whose window is not in this build stays visible, disabled, with a
// tooltip that says so.
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdio>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/service_restart.h"
#include "desktop/common/text_number.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/control/control_menu.h"
#include "desktop/control/service_control.h"
#include "desktop/dialogs/csv_form.h"
#include "desktop/dialogs/import_form.h"
#include "desktop/mainwindow/form1.h"
#include "desktop/monitor/monitor_menu.h"
#include "desktop/monitor/shell_open.h"
#include "desktop/prefs/ostrel_pref_form.h"
#include "desktop/setup/about_box.h"
#include "desktop/setup/check_form.h"
#include "desktop/setup/installer_download.h"
#include "desktop/setup/main_db.h"
#include "desktop/setup/menu_commands.h"
#include "desktop/setup/php_repair.h"
#include "desktop/setup/registry_transfer.h"
#include "desktop/setup/install_check.h"
#include "desktop/setup/store_reinit.h"
#include "desktop/setup/version_check.h"
#include "foundation/environ.h"
#include "transmission/version_query.h"

namespace {

// Builds the main window's menu bar and carries out the menu and login tab commands that need the
// window itself. BuildMainMenu has a helper menu filled with ready-made actions, moves them by
// caption into the four menus, adds its own items, and ends by putting tools beside buttons that
// already exist. ApplyMenuAddresses then finds items again by object name and enables those whose
// address is set, so captions and object names both serve as keys here. The click handlers mostly
// pass the window's callbacks to plain command functions and bring the window's state and labels
// up to date around them.
QString U(const char* s) { return QString::fromUtf8(s); }

// Shown on an item whose window this build does not have yet.
constexpr const char* kNotYetBuilt = "Δεν είναι ακόμη διαθέσιμο σε αυτή την έκδοση.";

// The menu owns the new action. The object name is how ApplyMenuAddresses finds an item later, so
// it must be unique under the menu bar.
QAction* Item(QMenu* menu, const char* name, const char* caption) {
  QAction* action = menu->addAction(U(caption));
  action->setObjectName(name);
  return action;
}

QAction* Disabled(QMenu* menu, const char* name, const char* caption, const char* why = kNotYetBuilt) {
  QAction* action = Item(menu, name, caption);
  action->setEnabled(false);
  action->setToolTip(U(why));
  return action;
}

// The action with this caption among those of a menu, or null.
QAction* Find(QMenu* menu, const char* caption) {
  // Compares the whole caption and looks only at the menu's direct actions, not inside submenus.
  // If a caption is reworded where the action is made, the lookup gives null.
  for (QAction* action : menu->actions())
    if (action->text() == U(caption)) return action;
  return nullptr;
}

// The layout of a page that holds the widget, so that a tool can be put beside it.
QHBoxLayout* RowOf(QWidget* widget) {
  // Sees only the layouts placed directly in the parent's layout: a row nested deeper, or a row
  // that is itself the parent's layout, gives null. The widget must already sit in a parent that
  // has a layout.
  for (QObject* child : widget->parentWidget()->layout()->children()) {
    auto* row = qobject_cast<QHBoxLayout*>(child);
    if (row && row->indexOf(widget) >= 0) return row;
  }
  return nullptr;
}

// The items that open an address of the settings, the setting's name and where its value lives.
struct sADDRESSITEM {
  const char* item;
  const char* setting;
  // Points to a field of cMYGLOBAL, not to a value, so each pass over the table reads the setting
  // as it is at that moment.
  std::string cMYGLOBAL::*address;
};
// Each first name must equal the object name BuildMainMenu gives the item; an entry without a
// matching item is passed over silently.
constexpr sADDRESSITEM kAddressItems[] = {
    {"N_Help", "HelpPageUrl", &cMYGLOBAL::HelpPageUrl},
    {"N11", "UpdateHost", &cMYGLOBAL::UpdateHost},
    {"N32", "InstallersPageUrl", &cMYGLOBAL::InstallersPageUrl},
    {"N21", "HistoryPageUrl", &cMYGLOBAL::HistoryPageUrl},
    {"Ostrel1", "PlatformPageUrl", &cMYGLOBAL::PlatformPageUrl},
};

// A download's running byte count on the login tab's message label ("DownloadProgress").
std::function<void(int64_t)> ByteCounter(QLabel* label) {
  // The label is null when BuildMainMenu found no row for BitBtnEmu, and the count is then
  // dropped. repaint draws at once, without waiting for the event loop, which may not run during a
  // download.
  return [label](int64_t bytes) {
    if (!label) return;
    label->setText(QString::number(bytes) + " byte");
    label->repaint();
  };
}

}  // namespace

// Call once, after the tabs are built: it reads StringGrid1 and PageControl1 in callbacks and
// looks up the rows of BitBtnEmu and BitBtnSend. A second call would add the four menus again.
void TForm1::BuildMainMenu() {
  // The import and monitoring windows come with their menu actions; they are placed below.
  auto* monitor = new QMenu(this);
  // The helper menu is only a source of actions and is not shown here. Its parent is the window,
  // so it and whatever it owns live as long as the menus that borrow from it.
  AddMonitorMenus(this, monitor,
                  {[this] {
                     const int row = StringGrid1->currentRow();
                     // The grid gives -1 when no row is current, and its row must also exist in
                     // Agents.Rows before it is used as an index; otherwise an empty company is
                     // returned.
                     if (row < 0 || row >= static_cast<int>(Agents.Rows.size())) return sMENUCOMPANY{};
                     return sMENUCOMPANY{Agents.RowAgentId(row), Agents.Rows[static_cast<std::size_t>(row)].cafm,
                                         Agents.Rows[static_cast<std::size_t>(row)].name};
                   },
                   [this] {
                     // Reloads only while tab 1 is on show; on another tab the call does nothing.
                     if (PageControl1->currentIndex() == 1) ReloadRecordList(true);
                   },
                   {}});
  auto place = [monitor](QMenu* menu, const char* caption, const char* name) {
    // Adding an existing action to a second menu neither copies it nor changes its owner. When the
    // caption is not found, the menu simply lacks the item and nothing is reported.
    if (QAction* action = Find(monitor, caption)) {
      action->setObjectName(name);
      menu->addAction(action);
    }
  };
  const auto restart = [this] { RestartOstrelService([this] { UpdateStatusBar(); }); };

  N1 = menuBar()->addMenu(U("Αρχείο"));
  N1->setObjectName("N1");
  connect(Item(N1, "CSV1", "Εισαγωγή CSV"), &QAction::triggered, this, [this] { CsvForm->exec(); });
  place(N1, "Εισαγωγή από ΕΑΦΔΣΣ", "N10");
  N1->addSeparator();
  connect(Item(N1, "ActionDelAll", "Διαγραφή όλων"), &QAction::triggered, this, [this] { ActionDelAllExecute(); });
  N1->addSeparator();
  connect(Item(N1, "registry1", "Εξαγωγή ρυθμίσεων"), &QAction::triggered, this, [] { ExportSettingsCommand(); });
  // The handler runs long after this method has returned, so it keeps its own copy of the local
  // restart.
  connect(Item(N1, "Reloadregistry1", "Επαναφόρτωση ρυθμίσεων"), &QAction::triggered, this,
          [this, restart] { ReloadSettingsCommand({restart, [this] { close(); }}); });
  N1->addSeparator();
  // Closing the window, rather than quitting the application, lets closeEvent run.
  connect(Item(N1, "N2", "Έξοδος"), &QAction::triggered, this, [this] { close(); });

  N5 = menuBar()->addMenu(U("Μεταβολή"));
  N5->setObjectName("N5");
  connect(Item(N5, "NEditPref", "Προτιμήσεις"), &QAction::triggered, this, [this] { NEditPrefClick(); });
  connect(Item(N5, "import1", "Αντιστοίχιση εισαγωγής"), &QAction::triggered, this, [this] { ImportForm->exec(); });
  place(N5, "Αντιστοίχιση Peppol", "Peppol1");
  place(N5, "Saltmere ΦΗΜ", "Saltmere1");
  place(N5, "Στοιχεία εταιρίας", "Company1");
  N5->addSeparator();
  connect(Item(N5, "N24", "Έλεγχος ακυρωτικών"), &QAction::triggered, this, [this] { N24Click(); });
  connect(Item(N5, "ActionLianReset", "Εκκαθάριση Λιανικής"), &QAction::triggered, this,
          [this] { ActionLianResetExecute(); });
  connect(Item(N5, "ActionLianNewkey", "Νέα ταυτότητα λιανικής"), &QAction::triggered, this,
          [this] { ActionLianNewkeyExecute(); });
  connect(Item(N5, "ABRowanmartreinit1", "AB/Rowanmart (αρχικοποίηση)"), &QAction::triggered, this,
          [this] { StoreReinitCommand([this] { close(); }); });

  N15 = menuBar()->addMenu(U("Ρύθμιση"));
  N15->setObjectName("N15");
  AddControlMenus(this, N15, [this] { UpdateStatusBar(); });
  connect(Item(N15, "Windowsservices1", "Υπηρεσίες συστήματος"), &QAction::triggered, this, [] { ServiceListClick(); });
  connect(Item(N15, "Taskmanager1", "Διαχείριση εργασιών"), &QAction::triggered, this, [] { TaskManagerClick(); });
  NTimeClose = Item(N15, "NTimeClose", "Κλείσιμο σε 10'");
  NTimeClose->setCheckable(true);
  // The mark starts from the view settings. Qt flips it by itself on a click, and NTimeCloseClick
  // then sets it again from View.TimeAutoClose, which is the value that counts.
  NTimeClose->setChecked(View.TimeAutoClose);
  connect(NTimeClose, &QAction::triggered, this, [this] { NTimeCloseClick(); });
  N15->addSeparator();
  connect(Item(N15, "NFixPhp", "Επιδιόρθωση PHP"), &QAction::triggered, this, [] { FixPhpCommand(); });

  N3 = menuBar()->addMenu(U("Βοήθεια"));
  N3->setObjectName("N3");
  connect(Item(N3, "N_Help", "Θέματα βοήθειας (ιστότοπος)"), &QAction::triggered, this, [] { OpenWithShell(MyGlobal.HelpPageUrl); });
  // This entry opens a submenu of its own, and the disabled item goes inside that submenu, with
  // its own reason in place of the default one.
  if (QAction* logs = Find(monitor, "Αρχεία καταγραφής")) {
    logs->setObjectName("logfiles1");
    N3->addAction(logs);
    Disabled(logs->menu(), "Virtulization1", "Εικονικοποίηση",
             "Σε αυτό το σύστημα τα προγράμματα γράφουν απευθείας στον φάκελο δεδομένων: δεν υπάρχει φάκελος "
             "ανακατεύθυνσης.");
  }
  place(N3, "Παρακολούθηση καταγραφής", "Logfileswatch1");
  connect(Item(N3, "N4", "Σχετικά"), &QAction::triggered, this, [this] { AboutForm->exec(); });
  connect(Item(N3, "N29", "Επικοινωνία"), &QAction::triggered, this, [] { ContactClick(); });
  connect(Item(N3, "N11", "Τελευταία έκδοση"), &QAction::triggered, this, [this] { N11Click(); });
  connect(Item(N3, "N32", "Όλες οι εκδόσεις"), &QAction::triggered, this,
          [] { OpenWithShell(MyGlobal.InstallersPageUrl); });
  connect(Item(N3, "N21", "Ιστορικό"), &QAction::triggered, this, [] { OpenWithShell(MyGlobal.HistoryPageUrl); });
  N3->addSeparator();
  connect(Item(N3, "Ostrel1", "Πλατφόρμα Ostrel"), &QAction::triggered, this,
          [] { OpenWithShell(MyGlobal.PlatformPageUrl); });
  // Has to follow the creation of all the items in kAddressItems: an item made later would not be
  // found and would stay enabled without an address.
  ApplyMenuAddresses();
  // Qt menus do not show the tooltips of their actions by default, so the reason on a disabled
  // item would otherwise stay hidden.
  for (QMenu* menu : {N1, N5, N15, N3}) menu->setToolTipsVisible(true);

  AboutForm = new TAboutForm(this);
  MyCheckForm = new TMyCheckForm(this);
  // The login tab's tools beside the emulation button, and the keyboard help below the record list.
  if (QHBoxLayout* row = RowOf(BitBtnEmu)) {
    BitBtnTest = new QPushButton(U("Δοκιμή"));
    BitBtnTest->setObjectName("BitBtnTest");
    BitBtnTest->setToolTip(U("Δοκιμή"));
    // Goes right after the emulation button: with that at index 2, this one takes 3 and the later
    // widgets move along. The message label goes to the end of the row.
    row->insertWidget(row->indexOf(BitBtnEmu) + 1, BitBtnTest);
    LabelMsg = new QLabel;
    LabelMsg->setObjectName("LabelMsg");
    row->addWidget(LabelMsg);
  }
  BitBtnEmu->setToolTip(U("Τιμή απάντησης της προσομοίωσης"));
  connect(BitBtnEmu, &QPushButton::clicked, this, [this] { BitBtnEmuClick(); });
  // The button exists only when the row was found above.
  if (BitBtnTest) connect(BitBtnTest, &QPushButton::clicked, this, [this] { BitBtnTestClick(); });
  if (QHBoxLayout* row = RowOf(BitBtnSend)) {
    ButtonHelp = new QPushButton("?");
    ButtonHelp->setObjectName("ButtonHelp");
    ButtonHelp->setToolTip(U("Βοήθεια πληκτρολογίου"));
    row->addWidget(ButtonHelp);
    connect(ButtonHelp, &QPushButton::clicked, this, [] { ShowMsgBox(kKeyboardHelpText, kWarningBox); });
  }
}

// Runs when the menus are built and again after the preferences window closes, so it must be able
// to switch an item both ways. With UpdateHost empty, N11 is disabled and its tooltip names
// "UpdateHost"; once it is filled, N11 is enabled and the tooltip cleared.
void TForm1::ApplyMenuAddresses() {
  for (const sADDRESSITEM& entry : kAddressItems) {
    // findChild searches all levels below the menu bar, so it reaches actions owned by the
    // individual menus.
    QAction* item = menuBar()->findChild<QAction*>(entry.item);
    if (!item) continue;
    const bool set = !(MyGlobal.*entry.address).empty();
    item->setEnabled(set);
    char why[160];
    // Holds at most 159 bytes and the terminator; a longer text is cut. Greek letters take two
    // bytes each in UTF-8, so the room is about half as many letters.
    std::snprintf(why, sizeof why, kNoAddressText, entry.setting);
    item->setToolTip(set ? QString() : U(why));
  }
}

void TForm1::NEditPrefClick() {
  // The lock has to be in place before the window opens, since exec returns only after it is
  // closed.
  if (!Env().IsAdmin) OstrelPrefForm->LockSettings();
  OstrelPrefForm->exec();
  UpdateStatusBar();
  ApplyMenuAddresses();
  // Whatever the window's result, a changed connection string takes effect now.
  OpenRecordsDb();
  // Comes after OpenRecordsDb so that the company selection works on the reopened database and not
  // on the previous one.
  PageControl1->setCurrentIndex(0);
  CheckDatabaseAndSelectAgent(0);
}

void TForm1::BitBtnEmuClick() {
  EmulationButtonCommand([this] { ShowEmulationState(); },
                         [this] { RestartOstrelService([this] { UpdateStatusBar(); }); });
}

// The switch lives in four places that must agree: View, the idle close, the stored setting and
// the check mark. If the write fails, the new value still holds for this window and only the
// message tells of it.
void TForm1::NTimeCloseClick() {
  View.TimeAutoClose = !View.TimeAutoClose;
  Idle.Enabled = View.TimeAutoClose;
  if (!WriteTimeAutoClose(View.TimeAutoClose)) ShowMsgBox("Η ρύθμιση του αυτόματου κλεισίματος δεν αποθηκεύτηκε: οι ρυθμίσεις του προγράμματος δεν άνοιξαν για εγγραφή.", kWarningBox);
  NTimeClose->setChecked(View.TimeAutoClose);
}

void TForm1::BitBtnTestClick() {
  const int row = StringGrid1->currentRow();
  const QTableWidgetItem* cell = row >= 0 ? StringGrid1->item(row, 0) : nullptr;
  // Changes the shared State, not a local copy: the selected company stays the one tested after
  // the test ends, or 0 when no row or cell is there.
  State.AgentId = cell ? TextToInt(cell->text().toStdString()) : 0;
  // show returns at once, unlike exec, so the test below can run and report into a form that is
  // already open.
  MyCheckForm->show();
  cSELFTEST test(Db.get(), *MyCheckForm);
  test.Progress = ByteCounter(LabelMsg);
  test.Run();
}

void TForm1::N11Click() {
  LatestVersionCommand([](std::string& version, std::string& error) { return QueryLatestVersion(version, error); },
                       [this](const std::string& latest) { DownloadInstaller(latest); });
}

// The member has the same name as the free function that does the work. The leading :: on the call
// picks the free one; without it the name would resolve to this member.
void TForm1::DownloadInstaller(const std::string& latest) {
  sINSTALLERHOOKS hooks;
  hooks.progress = ByteCounter(LabelMsg);
  hooks.setClipboard = [](const std::string& text) { QApplication::clipboard()->setText(QString::fromStdString(text)); };
  ::DownloadInstaller(latest, hooks);
}
