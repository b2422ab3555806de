#pragma once
// TOstrelPrefForm, "Προτιμήσεις Quenbrook": the preferences window. Four tabs (general parameters,
// companies and users, import sources, TCP rules) over the machine settings and the companies of the
// records database, a toolbar that saves, cancels and reloads, and the actions of the general rows
// (connection, backup, PHP, provider addresses). The window only shows and collects; what is stored and
// how lives in pref_params, pref_agents, pref_sources, pref_tools and pref_save.
//
// Use: create once with the main window; call LockSettings() for a user without administrator rights,
// then exec() each time. Every show reloads (RefreshAll); closing never saves.
#include <QDialog>
#include <functional>
#include <string>

#include "desktop/prefs/pref_agents.h"
#include "desktop/prefs/pref_save.h"
#include "desktop/prefs/pref_sources.h"

class QDateEdit;
class QLineEdit;
class QMenu;
class QRadioButton;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class TListEditForm;

class TOstrelPrefForm : public QDialog {
 public:
  explicit TOstrelPrefForm(QWidget* parent = nullptr);
  ~TOstrelPrefForm() override;

  // Loading and locking.
  void RefreshAll();
  void RefreshSettingsGrids();
  void RefreshAgentGrid();
  void RefreshCsvProfileNames();
  void RefreshTcpList();
  void LockSettings();
  void PageControl1Change(int index);

  // Toolbar.
  void ToolButtonGSaveClick();
  void ToolButtonCanClick() { close(); }
  void ToolButtonReClick() { RefreshAll(); }
  void ToolButtonAddClick();
  void ToolButtonDelClick();
  void ToolButtonStarClick();
  void ToolButtonTestClick();

  // General rows.
  void ValueListEditor1EditButtonClick(int row);
  void N_MakeClick();
  void N_TestClick();
  void BAK1Click();
  void NSelExeClick();
  void NTestPhpClick();
  void PresetClick(int provider);  // 0 "Orvane Net", 1 "Parochos"
  void N3Click();

  // Companies grid (rows counted from 0 for the first data row).
  void StringGridAgentSelectCell(int row, int column);
  void FillNewAgentRows();

  // Sources grid (columns from 0 for the first source).
  void StringGridSrcSelectCell(int row, int column);
  void DateTimePickerHChange();
  void N_SELDIRClick();
  void N_OPENDIRClick();
  void N1Click();

  // TCP tab.
  void BitBtnAddClick();
  void AddTcpRule(bool allow, const std::string& pattern);

  // The screen as the save sees it, and the general rows' texts.
  sPREFSCREEN Screen() const;
  std::string GeneralText(int row) const;
  void SetGeneralText(int row, const std::string& text);

  // The restart of the service after a save (the main window's); by default the service is restarted here.
  std::function<void()> OnRestartService;
  // Composes a connection string (the dialog unless replaced); true with the new text.
  std::function<bool(std::string&)> EditConnectionString;
  // Shows the e-journal folder reader for a folder; without one the action answers "Δεν υποστηρίζεται!".
  std::function<bool(const std::string&)> ShowTaxSourceReader;

  QTabWidget* PageControl1 = nullptr;
  QWidget *TabSheetGen = nullptr, *TabSheetUsers = nullptr, *TabSheetSrc = nullptr, *TabSheetTcp = nullptr;
  QTableWidget* ValueListEditor1 = nullptr;
  QTableWidget* StringGridAgent = nullptr;
  QTableWidget* StringGridSrc = nullptr;
  QTreeWidget* ListViewTcp = nullptr;
  QToolBar* ToolBar2 = nullptr;
  QToolButton *ToolButtonAdd = nullptr, *ToolButtonDel = nullptr, *ToolButtonGSave = nullptr,
              *ToolButtonCan = nullptr, *ToolButtonRe = nullptr, *ToolButtonStar = nullptr, *ToolButtonTest = nullptr;
  QMenu *PopupMenuConn = nullptr, *PopupMenuPhp = nullptr, *PopupMenuUrl = nullptr, *PopupMenuDir = nullptr;
  QPushButton* ButtonFi = nullptr;
  QDateEdit* DateTimePickerH = nullptr;
  QRadioButton *RadioTcpAllow = nullptr, *RadioTcpReject = nullptr;
  QLineEdit *TcpEdit1 = nullptr, *TcpEdit2 = nullptr, *TcpEdit3 = nullptr, *TcpEdit4 = nullptr;
  QPushButton* BitBtnAdd = nullptr;
  TListEditForm* ListEditForm = nullptr;
  tCSVALIASES CsvNames;
  int UrlRow = -1;  // the general row whose address menu is open

 protected:
  void showEvent(QShowEvent* event) override;
  // However the window goes (Cancel, Escape, the title bar), the grids' column widths are kept.
  void hideEvent(QHideEvent* event) override;

 private:
  void BuildGeneralTab();
  void BuildUsersTab();
  void BuildSourcesTab();
  void BuildTcpTab();
  void BuildToolbar();
  void BuildMenus();
  void Changed();
  void SetAgentCell(int row, int column, const std::string& text);
  std::string AgentCell(int row, int column) const;
  std::string SrcCell(int row, int column) const;
  void SetSrcCell(int row, int column, const std::string& text);
  int SelectedAgentRow() const;  // -1 unless exactly one data row is selected
  void HideSourceHelpers();
  void PlaceSourceHelpers();
  void ShowMenuUnderRow(QMenu* menu, int row);

  bool filling_ = false;
  int srcColumn_ = -1, srcRow_ = -1;
};
