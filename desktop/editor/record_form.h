#pragma once
// TMyRecordForm: the record editor. It shows one record on seven pages (the document tree, the sent XML,
// line statistics, the answer, more info, B2G values, the JSON sent) and saves the document tree and the
// B2G values back. What the commands do to trees and records lives in plain functions (edit_rules,
// editor_trees, record_save); this form shows and collects.
//
// Use: LoadRecord(record, xml, state), then exec(); Saved tells the opener whether to reload its list.
// "Διόρθωση" shows the document as an HTML edit page in a web view (made on first use and kept); the page's
// save rebuilds the tree from its inputs and saves it.
#include <QDialog>
#include <array>
#include <string>

#include "desktop/editor/edit_rules.h"
#include "desktop/editor/record_save.h"
#include "records/record_model.h"
#include "records/record_tree.h"

// The question on closing with changes not saved; after a save (the edit page's "Εφαρμογή" is one) it is
// about the later changes only.
inline constexpr const char* kCloseUnsavedQuestion = "Υπάρχουν αλλαγές που δεν αποθηκεύτηκαν!\r\nΚλείσιμο χωρίς αποθήκευση;";
inline constexpr const char* kCloseAfterSaveQuestion =
    "Ό,τι αποθηκεύτηκε μένει αποθηκευμένο, αλλά οι αλλαγές που έγιναν μετά την αποθήκευση δεν αποθηκεύτηκαν."
    "\r\nΚλείσιμο χωρίς αποθήκευση αυτών των αλλαγών;";

class QFrame;
class QMenu;
class QLabel;
class QLineEdit;
class QAction;
class QModelIndex;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QTabWidget;
class QTableWidget;
class QTreeView;
class QTreeWidget;
class cRECORDTREEMODEL;
class TWebForm;

class TMyRecordForm : public QDialog {
 public:
  explicit TMyRecordForm(QWidget* parent = nullptr);
  ~TMyRecordForm() override;

  void LoadRecord(const cMYRECORD& record, const std::string& xml, int state);
  void LoadTree(const std::string& xml);

  // Commands (the handlers of the buttons and menus).
  void ButtonExpandClick();
  void ButtonColClick();
  void Panel1Click();
  void ButtonSaveClick();
  // Saves the document the editor shows; whether it was stored (a refusal is shown).
  bool SaveShownRecord();
  void BitBtnImpClick();
  // Rebuilds the record from its e-journal file and shows the rebuilt record.
  void BitBtnReeClick();
  void BitBtnEditClick();
  // The HTML edit page: toFile writes it as fout.htm beside the program and opens it, else the web view.
  void ShowHtmlForm(bool toFile);
  // Loads the edit page into the web form and hooks its save to this editor; false when it was not shown.
  bool PrepareHtmlForm(TWebForm& form);
  // The edit page's inputs as properties: the tree is rebuilt from them and saved. False, with the tree
  // unchanged, when no document can be built from them.
  bool SaveHarvestedInputs(const PropertyMap& props);
  void ButtonHelpClick();
  // Copy to the clipboard by page: the document as XML (page 0), the sent XML (1), the answer (3).
  void BitBtnCpyClick();
  // "Άνοιγμα όλων" / "Κλείσιμο όλων": the selected node of the document or answer tree with its branch.
  void N1Click();
  void N2Click();
  // The line and column under the rulers in LabelPos.
  void SetLabelPos();
  void FillStatistics();

  // Search in the document tree for EditFind's text, below or above the selected node.
  void BitBtnDownClick();
  void BitBtnUpClick();
  // The context menu of the document and answer trees.
  void NCopyClick();
  void N_QfillClick();
  void N_OpenUrlClick();
  void UID1Click();
  void TreeViewRetDblClick(const QModelIndex& index);
  // Opens the QR address of the "More info" page's first row.
  void ListViewInfoDblClick();
  // Exports: the edited tree as the platform's XML, or a stored XML column (XMLTOSEND, XMLSENT).
  void userinput1Click();
  void ExportRecData(const std::string& column);
  // The B2G values of another record into the grid (saved with the next save).
  void ButtonCpyFromClick();
  // The summary totals rebuilt from the lines of the edited tree.
  void BitBtnTotalClick();
  // With unsaved changes: asks before closing (kCloseUnsavedQuestion, or kCloseAfterSaveQuestion once something
  // was saved); false keeps the editor open.
  bool FormCloseQuery();
  void done(int result) override;

  // The document tree and a node chosen in its view.
  cRECORDTREE& DocumentTree() { return docTree_; }
  void SelectNode(const cRECORDTREENODE* node);
  cRECORDTREENODE* SelectedNode() const;
  const cRECORDTREE& AnswerTree() const { return retTree_; }
  const cRECORDTREE& JsonTree() const { return jsonTree_; }
  const sEDITRULES& Rules() const { return rules_; }
  bool B2GLoaded() const { return b2gLoaded_; }

  cMYRECORD Rec{0};
  std::string ExternalId;
  bool Saved = false;

  QTabWidget* PageControl1 = nullptr;
  QTreeView* TreeViewMy = nullptr;
  QLineEdit* EditFind = nullptr;
  QMenu* PopupExport = nullptr;
  QAction *UID1 = nullptr, *NCopy = nullptr, *N_Qfill = nullptr, *N_OpenUrl = nullptr, *userinput1 = nullptr,
          *N5 = nullptr, *N6 = nullptr;
  QTreeView* TreeViewRet = nullptr;
  QTreeView* TreeViewJson = nullptr;
  QPlainTextEdit* MemoJson = nullptr;
  QPlainTextEdit* MemoSent = nullptr;
  QTreeWidget* ListViewInfo = nullptr;
  QTableWidget* ValueListEditorB2G = nullptr;
  QTabBar* TabControlStat = nullptr;
  QTableWidget* ListViewStat = nullptr;
  QWidget* TabSheetSent = nullptr;
  QFrame *ShapeV = nullptr, *ShapeH = nullptr;  // the column and line rulers of the sent-data page
  QFrame* Panel1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QPushButton *ButtonExpand = nullptr, *ButtonCol = nullptr, *ButtonAdd = nullptr, *ButtonDel = nullptr,
              *ButtonHelp = nullptr, *BitBtnImp = nullptr, *BitBtnRee = nullptr, *BitBtnTotal = nullptr,
              *ButtonSave = nullptr, *BitBtnExp = nullptr, *BitBtnCpy = nullptr, *BitBtnZoom = nullptr,
              *BitBtnEdit = nullptr, *ButtonCpyFrom = nullptr, *BitBtnDown = nullptr, *BitBtnUp = nullptr;
  QLabel *LabelStatus = nullptr, *LabelPos = nullptr, *LabelCount = nullptr, *LabelSent = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // The B2G grid's column widths are kept per user.
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPages();
  void BuildBottomBar();
  void FillAnswerTab();
  void FillInfoTab();
  void PrepareB2G_Data();
  void FillJsonTab();
  void ApplyEditRules(int recType, int state);
  void ShowStatus(int state);
  void ShowDocumentTree();
  bool MayChange();
  void Changed();
  QTreeView* ActiveTree() const;
  // The tree of the pop-up menu's page with a selected node; null (after a beep) otherwise.
  QTreeView* MenuTree() const;
  void FindInTree(bool down);
  // The file an export writes: proposed by name, chosen by the operator; false when cancelled.
  bool ExportFileName(const std::string& proposal, std::string& path);

  // A drag of a ruler: the cursor's screen coordinate and the ruler's position at mouse-down.
  struct sRULERDRAG {
    bool dragging = false;
    int cursorAtDown = 0;
    int posAtDown = 0;
  };
  bool RulerMouse(QFrame* ruler, sRULERDRAG& drag, QEvent* event);
  void LayOutRulers();

  sRULERDRAG RulerDragV, RulerDragH;
  cRECORDTREE docTree_, retTree_, jsonTree_;
  cRECORDTREEMODEL *docModel_ = nullptr, *retModel_ = nullptr, *jsonModel_ = nullptr;
  sEDITRULES rules_;
  int state_ = 0;
  bool b2gLoaded_ = false;
  bool filling_ = false;
};
