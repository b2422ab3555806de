#pragma once
// TForm1: Ostrel's main window. It shows and collects; what its commands do lives in plain classes
// (cRECORDLISTSTATE, cAGENTSELECTION, cIDLECLOSE and the start-up steps) that tests drive.
//
// Life: construct, then FormCreate (settings, database, single instance, checks); false means this
// instance must end without showing a window (it handed over to a running one, or could not start). The
// first show selects the company; closing saves the view and lets go of the database.
#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "desktop/mainwindow/agent_selection.h"
#include "desktop/mainwindow/record_list_state.h"
#include "desktop/mainwindow/status_panels.h"
#include "desktop/mainwindow/view_settings.h"
#include "platform/window_messages.h"

class QAction;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QSocketNotifier;
class QTabBar;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimer;
class QTreeWidget;
class cMYSQLITE3;
class cRECORDLISTMODEL;
class TFindRecordForm;
class TCsvForm;
class TImportForm;
class TOstrelPrefForm;
class TFormReadTaxSource;
class TListEditForm;
class TMyRecordForm;
class TSendingForm;
class TSetupFilterForm;
class TSubmitDateForm;
class TSyncTab;
class TWebForm;
class TAboutForm;
class TMyCheckForm;
namespace platform {
class NamedMutex;
}

class TForm1 : public QMainWindow {
 public:
  TForm1();
  ~TForm1() override;

  // The start-up; false: end without a window.
  bool FormCreate(const std::vector<std::string>& args);

  // Company selection.
  void CheckDatabaseAndSelectAgent(int preferredAgentId);
  void ShowAgentDetails(int agentId);
  void BitBtnOkClick();
  void TabSheetListShow();
  // The cancellations tab on show: the company of the grid's row, its cancellations list.
  void TabSheetCanShow();
  void TabControl1Change(int index);
  void PageControl1Change(int index);

  // The record list.
  void ReloadRecordList(bool full);
  void ReloadCanList();
  // "Ανανέωση" of the records tab: the list of the picker's period again, QueryDate left as it was.
  void BitBtnReClick();
  void RefreshRecordView();
  void ApplyRecModel();
  void NShowPerDayClick();
  void NShowPerMonthClick();
  void BitBtnGoClick();
  void BitBtnFindClick();
  void BitBtnFilterClick();
  void BitBtnFiRecClick();
  // The company's records sent without an answer, whatever their period: each is settled from the list.
  void BitBtnTriedClick();
  // Lists the records of the ids, whatever their period; none: the warning.
  void ShowFoundRecords(const std::vector<int>& rids, const char* none);
  // Reads the document fields of the rows on screen (when the connection is free).
  void ListView1DataHint();
  // "Επεξεργασία/ Προβολή": the selected record of the list on show, opened in the editor.
  void ActionEditViewExecute();

  // Record actions on the selection of the list on show.
  std::vector<int> GetSelectedRecords(bool deselect);
  void ActionReadyExecute() { SetReadyState(true); }
  void ActionUnreadyExecute() { SetReadyState(false); }
  void SetReadyState(bool ready);
  void ActionMarkExecute();
  void ActionRegetMarkExecute();
  void ActionFoundMarkExecute();
  // New records: the menu of the side on show, and what its items make.
  void BuildNewRecordMenu();
  void BitBtnNewClick();
  void AddNewRecClick(QAction* item);
  void NewDocumentRecord();
  void NewRecordByMark(int recType);
  // "Αποστολή": the queued documents of the company's month, through the sending window.
  void BitBtnSendClick();

  // Totals, statistics and exports of the list (form1_reports.cpp).
  void BitBtnTotClick();
  void NTotAllClick();
  void NTotSelClick();
  void ShowTotals(const std::vector<int>& rids);
  void BitBtnTotalMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift);
  void ShowStatistics();
  void ShowRetailCounts();
  // Ctrl + left button on the sync tab's retail box: the count of retail summary rows.
  void CheckBoxLianMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift);
  void BitBtnExpClick();
  void OnExportClick(QAction* sender);
  void ExportRecords(int group, int format);
  // Maintenance actions (maint_menu.cpp): the lists' context entries and keys, the menus' items.
  void BuildMaintActions();
  void ActionDelExecute();
  void ActionDelAllExecute();
  void NSetPositiveClick();
  void ActionResetDAExecute();
  void ActionResetExecute();
  void Quarantine1Click();
  void ActionLianNewkeyExecute();
  void ActionLianResetExecute();
  void N_CopyClick();
  void N_ClassClick();
  void ActionCancelExecute();
  void N24Click();
  void ActionProvSendExecute();
  void ActionUploadPdfExecute();

  // The emulation button of the login tab, from the setting EmulationRet.
  void ShowEmulationState();

  // The menu bar and the login tab's tools (their commands: desktop/setup).
  void BuildMainMenu();
  // The menu items that open a configured address: enabled only while their setting holds one.
  void ApplyMenuAddresses();
  void NEditPrefClick();
  void BitBtnEmuClick();
  void NTimeCloseClick();
  void BitBtnTestClick();
  void N11Click();
  void DownloadInstaller(const std::string& latest);

  // Window messages, idle close, status bar.
  int64_t HandleAppMessage(const platform::WindowMessage& message);
  void ShowFromOtherInstance();
  void Timer1Timer();
  void UpdateStatusBar();

  // The picker's date.
  sLISTDATE PickerDate() const;
  void SetPickerDate(int year, int month, int day);

  cRECORDLISTSTATE State;
  cAGENTSELECTION Agents;
  cIDLECLOSE Idle;
  bool modalWasOpen_ = false;  // at the last tick a modal window was open over this one
  sVIEWSETTINGS View;
  int HandOvers = 0;  // how often another start asked this window to the front
  int StartExitCode = 1;  // the exit code when FormCreate ends the start (0: handed over)

  QTabWidget* PageControl1 = nullptr;
  QTableWidget* StringGrid1 = nullptr;
  QTreeWidget* ListViewAgent = nullptr;
  QPushButton* BitBtnOk = nullptr;
  QPushButton* BitBtnEmu = nullptr;
  QLabel* LabelId = nullptr;
  QTabBar* TabControl1 = nullptr;
  QTableView* ListView1 = nullptr;
  QTableView* ListView2 = nullptr;
  QPushButton *ButtonGrp = nullptr, *BitBtnFind = nullptr, *BitBtnGo = nullptr, *BitBtnFilter = nullptr,
              *BitBtnFiRec = nullptr, *BitBtnReCan = nullptr, *BitBtnEdit = nullptr, *BitBtnSend = nullptr,
              *BitBtnNew = nullptr, *BitBtnRe = nullptr, *BitBtnTried = nullptr;
  QLabel* LabelCan = nullptr;  // the company of the cancellations tab
  QAction* ActionEditView = nullptr;  // "Επεξεργασία/ Προβολή" of both lists' context menus
  QMenu* PopupMenuAdd = nullptr;
  QAction *ActionReady = nullptr, *ActionUnready = nullptr, *ActionMark = nullptr, *ActionRegetMark = nullptr,
          *ActionFoundMark = nullptr;
  QMenu* PopupMenuGrp = nullptr;
  QDateEdit* DateTimePickerRec = nullptr;
  QLabel* LabelFi = nullptr;
  QLabel* StatusPanels[7] = {};
  QTimer* Timer1 = nullptr;
  TListEditForm* ListEditForm = nullptr;
  TSetupFilterForm* SetupFilterForm = nullptr;
  TFindRecordForm* FindRecordForm = nullptr;
  TSubmitDateForm* SubmitDateForm = nullptr;
  TImportForm* ImportForm = nullptr;
  TCsvForm* CsvForm = nullptr;
  TOstrelPrefForm* OstrelPrefForm = nullptr;
  TFormReadTaxSource* TaxSourceReader = nullptr;
  TMyRecordForm* RecordForm = nullptr;
  TSendingForm* SendingForm = nullptr;
  TSyncTab* SyncTab = nullptr;
  QPushButton *BitBtnTot = nullptr, *BitBtnExp = nullptr, *BitBtnTotal = nullptr;
  QMenu *PopupMenuTot = nullptr, *PopupMenuOO = nullptr;
  QAction *NTotAll = nullptr, *NTotSel = nullptr;
  // The web view window of the totals and statistics pages, made at its first use: the embedded browser
  // starts only when a page is shown (a second start that hands over never needs it).
  TWebForm* ReportWindow();
  std::string LastReportPage;  // the page last handed to it
  QMenu *N1 = nullptr, *N5 = nullptr, *N15 = nullptr, *N3 = nullptr;  // Αρχείο, Μεταβολή, Ρύθμιση, Βοήθεια
  QAction* NTimeClose = nullptr;
  QPushButton *BitBtnTest = nullptr, *ButtonHelp = nullptr;
  QLabel* LabelMsg = nullptr;
  TAboutForm* AboutForm = nullptr;
  TMyCheckForm* MyCheckForm = nullptr;
  // The window's database (null when it could not be made).
  cMYSQLITE3* MainDb() const { return Db.get(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TWebForm* reportForm_ = nullptr;
  // The records database the machine settings name, for the window and its list state.
  void OpenRecordsDb();
  void BuildLoginTab();
  void BuildRecordsTab();
  void BuildCancellationsTab();
  void BuildStatusBar();
  void FormShow();
  void FormClose();
  void FillAgentGrid(int selectedRow);
  // Takes the grid row's company as the selected one (side 1), names it on LabelId; the name.
  std::string SelectGridCompany();

  void ScheduleDataHint();
  bool ListKeyDown(QTableView* view, QKeyEvent* event);
  QTableView* CurrentListView() const;
  // The submission day picked within the picker's month; false when the operator gave up.
  bool PickSubmissionDay(std::string& day);
  // Reloads the list and puts the row of the RID in view; false when the list does not hold it.
  bool ShowNewRow(int rid);
  void AddListAction(QAction*& action, const char* name, const char* caption, void (TForm1::*handler)());
  // The device-file synchronisation tab and the service and message-program menus.
  void BuildControlHooks();
  // The buttons and menus of the totals, statistics and exports, added to their tab's button row.
  void AddReportButtons(QHBoxLayout* row);
  void AddStatisticsButton(QHBoxLayout* row);
  void ShowReportPage(const std::string& page, const char* caption);

  std::unique_ptr<cMYSQLITE3> Db;
  std::unique_ptr<platform::NamedMutex> InstanceMutex;
  platform::MessageWindow window_;
  QSocketNotifier* windowNotifier_ = nullptr;
  cRECORDLISTMODEL* model1_ = nullptr;
  cRECORDLISTMODEL* model2_ = nullptr;
  QTimer* hintTimer_ = nullptr;
  bool shown_ = false;
  bool created_ = false;
};
