#pragma once
// TDocZoomForm: the captured print job behind a device document, tab by tab: A and B texts, the e-line
// (raw, field by field, translated, as fiscal QR address), the parameter file's keys, the document XML
// and the daily log lines of the job's request.
#include <QDialog>
#include <cstdint>
#include <string>

class cEPAR;
class QAction;
class QMenu;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

class TDocZoomForm : public QDialog {
 public:
  explicit TDocZoomForm(QWidget* parent = nullptr);

  // Fills every tab from the job; the caller shows the window and frees the job afterwards.
  void LoadDocument(const cEPAR& job);
  void FormShow();
  void LoadLogBook();
  void ButtonOpenClick();
  // Technician login, then a resend under the new series asked for.
  void ButtonRe101Click();
  // The properties' context menu: "Άνοιγμα" offered only for a web address; copy and open the selected value.
  void PopupMenuPropPopup();
  void N1Click();
  void NPropOpenClick();

  std::string PriPath;
  uint32_t RequestId = 0;
  std::string Submited;

  QLabel *PanelSerial = nullptr, *PanelZ = nullptr, *PanelDaily = nullptr;
  QTabWidget *PageControl1 = nullptr, *PageControl2 = nullptr;
  QPlainTextEdit *Memo1 = nullptr, *Memo2 = nullptr, *MemoE = nullptr, *MemoXml = nullptr;
  QTableWidget *ValueListEditorEs = nullptr, *ValueListEditorTra = nullptr;
  QLineEdit* EditUrl = nullptr;
  QPushButton *ButtonOpen = nullptr, *ButtonReMark = nullptr, *ButtonResend = nullptr, *ButtonRe101 = nullptr,
              *Button1 = nullptr;
  QTreeWidget *ListView1 = nullptr, *ListViewLog = nullptr;
  QMenu* PopupMenuProp = nullptr;
  QAction *N1 = nullptr, *NPropOpen = nullptr;

 private:
  void FillTable(QTableWidget* table, const std::vector<std::pair<std::string, std::string>>& rows);
};

// The captured job of an e-journal file "<S>_e.txt": base name, A text size, parts of the base name, then
// the parameter file "<S>_i.pri" (a missing file leaves the job empty); the paths are set last.
void PrepareCapturedJob(const std::string& ejournalPath, cEPAR& job);
// "Πρωτότυπο έγγραφο" of a record: finds its e-journal file and shows the job in the viewer.
void OpenCapturedDocument(TDocZoomForm& form, const std::string& fhmKey, int rid);
