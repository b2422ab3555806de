/*
 * Shows a captured print job in a tabbed dialog and starts mark recovery, resends and clearing for
 * it. OpenCapturedDocument finds the e-journal file, PrepareCapturedJob builds the job from the
 * files that share its stem, and LoadDocument fills the tabs from that job. The form keeps its own
 * copy of the parameter file's path, the request id and the submission text, and the buttons and
 * the log tab work from these after loading. One form can be loaded again and again, so
 * LoadDocument first clears what the previous job left.
 */
#include "desktop/jobviewer/doc_zoom_form.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>
#include <filesystem>

#include "desktop/common/window_helpers.h"
#include "desktop/editor/editor_actions.h"
#include "desktop/jobviewer/ejournal_file.h"
#include "desktop/monitor/shell_open.h"
#include "desktop/jobviewer/job_view.h"
#include "data/settings.h"
#include "desktop/jobviewer/mark_recovery.h"
#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"
#include "printconv/print_job.h"
#include "qtcommon/ui_prompts.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// NoWrap keeps the printed text's columns aligned, and the monospace hint picks a fixed-width
// substitute where Courier New is not installed.
QPlainTextEdit* ReadOnlyMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont font("Courier New");
  font.setStyleHint(QFont::Monospace);
  memo->setFont(font);
  return memo;
}

QTableWidget* ValueTable(QWidget* parent) {
  auto* table = new QTableWidget(0, 2, parent);
  table->setHorizontalHeaderLabels({"Πεδίο", "Αξία"});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->setVisible(false);
  table->setColumnWidth(0, 240);
  return table;
}

// A text file of the job in the system's code page, or "Σφάλμα: " and why.
QString JobText(const std::string& path, bool utf8) {
  std::string content;
  int error = 0;
  // A failed read returns its reason as the text, so the error appears in the tab where the
  // content would have stood.
  if (!platform::ReadPlainFile(path, content, &error)) return Q("Σφάλμα: " + platform::ReadErrorText(error));
  return Q(utf8 ? content : CodePageToUtf8(content, kCpWindowsGreek));
}

}  // namespace

// Builds the widgets once, with Qt's parent chain owning them. The button handlers read PriPath
// when clicked, not when connected, so they act on the job loaded last.
TDocZoomForm::TDocZoomForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("Πρωτότυπο έγγραφο"));
  // The file E page's tabs stand on its left: the window is tall enough for all four.
  setMinimumSize(520, 420);
  resize(520, 420);
  auto* layout = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  layout->addWidget(PageControl1);

  Memo1 = ReadOnlyMemo(this);
  Memo2 = ReadOnlyMemo(this);
  PageControl1->addTab(Memo1, "Αρχείο Α");
  PageControl1->addTab(Memo2, "Αρχείο Β");

  PageControl2 = new QTabWidget(this);
  PageControl2->setTabPosition(QTabWidget::West);
  MemoE = ReadOnlyMemo(this);
  // This page holds the raw e-line, so it wraps to the window's width, unlike the other memos.
  MemoE->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  PageControl2->addTab(MemoE, QString::fromUtf8("Αρχικό"));
  ValueListEditorEs = ValueTable(this);
  PageControl2->addTab(ValueListEditorEs, "Οργάνωση");
  ValueListEditorTra = ValueTable(this);
  PageControl2->addTab(ValueListEditorTra, "Μετάφραση");
  auto* qr = new QWidget(this);
  auto* qrLayout = new QHBoxLayout(qr);
  qrLayout->addWidget(new QLabel("URL", qr));
  EditUrl = new QLineEdit(qr);
  EditUrl->setReadOnly(true);
  qrLayout->addWidget(EditUrl);
  ButtonOpen = new QPushButton("Άνοιγμα", qr);
  qrLayout->addWidget(ButtonOpen);
  qrLayout->setAlignment(Qt::AlignTop);
  PageControl2->addTab(qr, "QR");
  PageControl1->addTab(PageControl2, "Αρχείο Ε");

  auto* props = new QWidget(this);
  auto* propsLayout = new QVBoxLayout(props);
  auto* buttons = new QHBoxLayout;
  ButtonReMark = new QPushButton("Ανάκτηση ΜΑΡΚ", props);
  ButtonResend = new QPushButton("Επαναποστολή", props);
  ButtonRe101 = new QPushButton("Νέο 101", props);
  Button1 = new QPushButton("Καθαρισμός", props);
  for (QPushButton* b : {ButtonReMark, ButtonResend, ButtonRe101, Button1}) buttons->addWidget(b);
  buttons->addStretch();
  propsLayout->addLayout(buttons);
  ListView1 = new QTreeWidget(props);
  ListView1->setHeaderLabels({"Ιδιότητα", "Αξία"});
  ListView1->setRootIsDecorated(false);
  ListView1->setColumnWidth(0, 200);
  propsLayout->addWidget(ListView1);
  PageControl1->addTab(props, "Ιδιότητες");
  PopupMenuProp = new QMenu(this);
  N1 = PopupMenuProp->addAction("Αντιγραφή");
  NPropOpen = PopupMenuProp->addAction("Άνοιγμα");
  connect(N1, &QAction::triggered, this, [this] { N1Click(); });
  connect(NPropOpen, &QAction::triggered, this, [this] { NPropOpenClick(); });
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The menu's state depends on the current row, so it is refreshed before the menu appears.
    PopupMenuPropPopup();
    PopupMenuProp->popup(ListView1->viewport()->mapToGlobal(at));
  });

  MemoXml = ReadOnlyMemo(this);
  PageControl1->addTab(MemoXml, "XML");

  ListViewLog = new QTreeWidget(this);
  ListViewLog->setHeaderLabels({"Αίτημα", "Ημερομηνία", "Ώρα", "Τύπος", "Μήνυμα"});
  ListViewLog->setRootIsDecorated(false);
  // At least as wide as their titles.
  for (auto [column, width] : {std::pair{0, 60}, {1, 80}, {2, 100}, {3, 30}}) {
    // The 16 pixels leave room around the title. A title 50 pixels wide needs 66, so column 0
    // grows from 60 to 66, while a title of 40 needs 56 and leaves it at 60.
    const int title = ListViewLog->header()->fontMetrics().horizontalAdvance(ListViewLog->headerItem()->text(column)) + 16;
    ListViewLog->setColumnWidth(column, std::max(width, title));
  }
  PageControl1->addTab(ListViewLog, QString::fromUtf8("Ημερολόγιο"));

  auto* status = new QHBoxLayout;
  PanelSerial = new QLabel(this);
  PanelZ = new QLabel(this);
  PanelDaily = new QLabel(this);
  PanelSerial->setFixedWidth(120);
  PanelZ->setFixedWidth(80);
  status->addWidget(PanelSerial);
  status->addWidget(PanelZ);
  status->addWidget(PanelDaily);
  status->addStretch();
  layout->addLayout(status);

  FillTable(ValueListEditorEs, OrganisationTitles());
  connect(ButtonOpen, &QPushButton::clicked, this, [this] { ButtonOpenClick(); });
  connect(ButtonReMark, &QPushButton::clicked, this, [this] { ShowMsgBox(RecoverMark(PriPath), kWarningBox); });
  connect(ButtonResend, &QPushButton::clicked, this,
          [this] { ShowMsgBox(ResendJob(PriPath, std::nullopt), kWarningBox); });
  connect(ButtonRe101, &QPushButton::clicked, this, [this] { ButtonRe101Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] { ShowMsgBox(ClearMarkMsg(PriPath), kWarningBox); });
  // The log is read when its tab is first opened, which spares the reading for jobs whose log is
  // not looked at. An empty list counts as not yet read, so a request without log lines is looked
  // up again at each return to the tab. Connecting after the tabs are added keeps the handler from
  // running during construction.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == PageControl1->indexOf(ListViewLog) && ListViewLog->topLevelItemCount() == 0) LoadLogBook();
  });
}

// Makes the table exactly as long as rows, dropping surplus rows of an earlier fill. The table
// owns its items, and setItem deletes the one it replaces.
void TDocZoomForm::FillTable(QTableWidget* table, const std::vector<std::pair<std::string, std::string>>& rows) {
  table->setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    table->setItem(i, 0, new QTableWidgetItem(Q(rows[static_cast<std::size_t>(i)].first)));
    table->setItem(i, 1, new QTableWidgetItem(Q(rows[static_cast<std::size_t>(i)].second)));
  }
}

// Opens on the A text, with the field-by-field page chosen inside the e-line tab, whatever tabs a
// previous showing ended on.
void TDocZoomForm::FormShow() {
  PageControl1->setCurrentIndex(0);
  PageControl2->setCurrentIndex(1);
}

// Clears first, then fills the status labels and properties, then the file tabs. The request id
// and submission text must be set before the log is loaded at the end, since LoadLogBook searches
// by them.
void TDocZoomForm::LoadDocument(const cEPAR& job) {
  PriPath = job.PriPath;
  for (QPlainTextEdit* memo : {Memo1, Memo2, MemoE, MemoXml}) memo->clear();
  EditUrl->clear();
  FillTable(ValueListEditorEs, OrganisationTitles());
  ValueListEditorTra->setRowCount(0);
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) ListView1->topLevelItem(i)->setText(1, "");
  ListViewLog->clear();

  PanelSerial->setText(Q(job.Sid.DeviceSerial()));
  PanelZ->setText(Q("Z=" + job.Sid.SigNextZ));
  PanelDaily->setText(Q("Ημερήσιος α/α=" + job.Sid.DailyCounter));

  // Rows of keys an earlier job had stay, with empty values.
  for (const auto& [key, value] : PriProperties(PriPath)) {
    QTreeWidgetItem* row = nullptr;
    // Looks the key up among the rows already shown, so a key met before reuses its row and a new
    // key is appended. If a key came twice, the later value would stand.
    for (int i = 0; i < ListView1->topLevelItemCount() && row == nullptr; ++i)
      if (ListView1->topLevelItem(i)->text(0) == Q(key)) row = ListView1->topLevelItem(i);
    if (row == nullptr) row = new QTreeWidgetItem(ListView1, {Q(key), ""});
    row->setText(1, Q(value));
  }

  RequestId = job.RequestId;
  Submited = job.Submited;
  const sJOBFILES files = JobFilesOf(PriPath);
  // For a path whose files cannot be told, the text, e-line and XML tabs stay as cleared above.
  if (files.known) {
    // The A text is read without an existence check, so its absence shows as an error in the tab.
    // A missing e-line or XML file just leaves its tabs empty.
    Memo1->setPlainText(JobText(files.a, false));
    if (!files.b.empty()) Memo2->setPlainText(JobText(files.b, false));
    if (std::filesystem::exists(files.e)) {
      std::string content;
      int error = 0;
      if (!platform::ReadPlainFile(files.e, content, &error)) {
        MemoE->setPlainText(Q("Σφάλμα: " + platform::ReadErrorText(error)));
      } else {
        MemoE->setPlainText(Q(content));
        // The same flag picks the parser here and the number given to Translate below, so the two
        // choices must change together.
        const ValueRows organisation = files.older ? OrganisationFromEse(content) : OrganisationFromEline(content);
        FillTable(ValueListEditorEs, organisation);
        const sTRANSLATION translation = Translate(organisation, files.older ? 23 : 28, Env().SignCheckUrl);
        FillTable(ValueListEditorTra, translation.rows);
        EditUrl->setText(Q(translation.qrUrl));
      }
    }
    if (!files.xml.empty() && std::filesystem::exists(files.xml)) MemoXml->setPlainText(JobText(files.xml, true));
  }
  // Choosing the tab that is already open sends no currentChanged, so a form reloaded while on the
  // log tab has to refill the list here.
  if (PageControl1->currentWidget() == ListViewLog) LoadLogBook();
}

// Clearing first keeps a repeated call from doubling the lines. Every row must supply at least
// five texts, one for each column.
void TDocZoomForm::LoadLogBook() {
  ListViewLog->clear();
  for (const auto& row : LogBookRows(Env().DataDir, Submited, RequestId))
    new QTreeWidgetItem(ListViewLog, {Q(row[0]), Q(row[1]), Q(row[2]), Q(row[3]), Q(row[4])});
}

void TDocZoomForm::ButtonOpenClick() {
  // The address is set only after an e-line file was read, so a job without one ends here with a
  // beep.
  if (EditUrl->text().isEmpty()) {
    Prompts().Beep();
    return;
  }
  if (!QDesktopServices::openUrl(QUrl(EditUrl->text())))
    ShowMsgBox("Δεν άνοιξε (σφάλμα 0)", kWarningBox);
}

void TDocZoomForm::ButtonRe101Click() {
  // The technician's login lasts for the rest of the run.
  static bool technician = false;
  if (!technician) {
    std::string password;
    if (!Prompts().InputBox("Είσοδος τεχνικού", "Συνθηματικό", password) || password != "Pelk") {
      ShowMsgBox("Λάθος συνθηματικό!", kWarningBox);
      return;
    }
    technician = true;
  }
  std::string series;
  // Cancelling or entering only blanks ends without a resend. Trim serves this test alone, and the
  // series is passed on as typed.
  if (!Prompts().InputBox("Επαναφορά 101", "Νέα σειρά", series) || Trim(series).empty()) return;
  ShowMsgBox(ResendJob(PriPath, series), kWarningBox);
}

// The path must end in a six-character suffix such as "_e.txt". Cutting it from "dir/A1_e.txt"
// gives the stem "dir/A1", from which "dir/A1_a.txt", "dir/A1_i.pri" and "dir/A1_p.prn" are named,
// with "A1" as the base name.
void PrepareCapturedJob(const std::string& ejournalPath, cEPAR& job) {
  const std::string stem = ejournalPath.substr(0, ejournalPath.size() - 6);
  job.BaseName = std::filesystem::path(stem).filename().string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(stem + "_a.txt", ec);
  // The error_code overload does not throw, so an A file that is missing or cannot be measured
  // counts as size 0.
  job.DataSize = ec ? 0 : static_cast<int64_t>(size);
  // Works on the base name, which therefore has to be set first.
  job.SplitDocName();
  // Viewing writes nothing: a completed OraKey stays on the job, the spooler's file as it was.
  const std::string pri = stem + "_i.pri";
  if (!job.InitFromPri(pri, false) && std::filesystem::exists(pri, ec))
    ShowMsgBox(pri + ": δεν μπορεί να διαβαστεί", kWarningBox);  // a missing file is only logged
  job.PrintPath = stem + "_p.prn";
}

void OpenCapturedDocument(TDocZoomForm& form, const std::string& fhmKey, int rid) {
  // With no import source configured the search gets a null pointer and still has the spooler's
  // directory.
  const MYIMPORTSRC* first = MyGlobal.ImportSources.empty() ? nullptr : &MyGlobal.ImportSources.front();
  const sEJOURNALFIND file = FindEjournalFile(fhmKey, first, SpoolerSaveDir());
  if (!file.found) {
    // A search that fails without a message is answered with a beep, one with a message by a box.
    // Either way the form is left untouched.
    if (file.message.empty()) Prompts().Beep();
    else ShowMsgBox(file.message, kWarningBox);
    return;
  }
  // The job lives only for this call. That suffices because LoadDocument copies what the buttons
  // need, and exec returns once the dialog is closed.
  cEPAR job;
  PrepareCapturedJob(file.path, job);
  form.setWindowTitle(Q("Πρωτότυπο έγγραφο - Εγγραφή " + std::to_string(rid)));
  form.LoadDocument(job);
  form.FormShow();
  form.exec();
}

namespace {
// The selected property's value; false without a selected row.
bool SelectedValue(const QTreeWidget* list, std::string& value) {
  const QTreeWidgetItem* row = list->currentItem();
  if (row == nullptr) return false;
  value = row->text(1).toStdString();
  return true;
}
}  // namespace

void TDocZoomForm::PopupMenuPropPopup() {
  std::string value;
  // Without a current row SelectedValue returns false, so the entry is disabled before the value
  // is looked at.
  NPropOpen->setEnabled(SelectedValue(ListView1, value) && IsWebAddress(value));
}

void TDocZoomForm::N1Click() {
  std::string value;
  // With no current row the clipboard keeps what it had.
  if (SelectedValue(ListView1, value)) CopyTextToClipboard(value);
}

void TDocZoomForm::NPropOpenClick() {
  // The values come from the spooler's file: only a web address goes to the desktop's opener.
  std::string value;
  if (SelectedValue(ListView1, value) && IsWebAddress(value)) OpenWithShell(value);
}
