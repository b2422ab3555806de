// The main window's totals, statistics and exports: the buttons and menus, and the hand-over to the plain
// functions of list_totals, list_stats and list_export; the pages show in the web view window.
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <functional>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/mainwindow/form1.h"
#include "desktop/mainwindow/list_export.h"
#include "desktop/mainwindow/list_stats.h"
#include "desktop/mainwindow/list_totals.h"
#include "desktop/webview/web_form.h"
#include "foundation/environ.h"
#include "foundation/process.h"

namespace {

// Adds the totals, export and statistics buttons to the record list and turns each click into a
// call of a plain function. Totals and statistics are built as an HTML page and shown through
// ShowReportPage in one reused web window, while an export is written to a file the operator
// picks. Which records, period and company are used comes from the window's shared state: State,
// the date picker and the company grid. Handlers that read the database end quietly when Db is
// null.
QString U(const char* s) { return QString::fromUtf8(s); }

// The button is made without a parent; it gets one when its row belongs to a page.
QPushButton* ReportButton(const char* name, const char* text, const char* hint) {
  auto* b = new QPushButton(U(text));
  b->setObjectName(name);
  b->setToolTip(U(hint));
  return b;
}

// Keeps the keyboard modifiers of the last mouse press on a widget, for a click handler to read.
class cPRESSMODIFIERS : public QObject {
 public:
  explicit cPRESSMODIFIERS(QObject* parent) : QObject(parent) {}
  // Empty until the first press, so a click made from the keyboard before then counts as
  // unmodified. The value stays until the next press.
  Qt::KeyboardModifiers modifiers;

 protected:
  // Only listens: the base class returns false, so the press still reaches the button. Returning
  // true would swallow it and no click would follow.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) modifiers = static_cast<QMouseEvent*>(event)->modifiers();
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void TForm1::AddReportButtons(QHBoxLayout* row) {
  BitBtnTot = ReportButton("BitBtnTot", "Σύνολα", "Σύνολα");
  PopupMenuTot = new QMenu(this);
  PopupMenuTot->setObjectName("PopupMenuTot");
  NTotAll = PopupMenuTot->addAction(U("Όλες οι εγγραφές"));
  NTotAll->setObjectName("NTotAll");
  NTotSel = PopupMenuTot->addAction(U("Επιλεγμένες"));
  NTotSel->setObjectName("NTotSel");
  connect(BitBtnTot, &QPushButton::clicked, this, [this] { BitBtnTotClick(); });
  connect(NTotAll, &QAction::triggered, this, [this] { NTotAllClick(); });
  connect(NTotSel, &QAction::triggered, this, [this] { NTotSelClick(); });

  BitBtnExp = ReportButton("BitBtnExp", "Εξαγωγή", "Εξαγωγή");
  PopupMenuOO = new QMenu(this);
  PopupMenuOO->setObjectName("PopupMenuOO");
  // Each item's data is group * 10 + format.
  const struct {
    const char* caption;
    int group;
    const char* csvName;
    const char* xmlName;
    const char* greekName;
  } groups[] = {{"Ίδια έκδοση (όλα τα παραστατικά)", 1, "CSVformat1", "ExceltmXML1", "CSVgreek1"},
                {"Ίδια έκδοση + χαρακτηρισμοί", 3, "CSVformat2", "ExceltmXML2", "CSVgreek2"},
                {"Τρίτων (όλα τα παραστατικά)", 2, "CSVformat3", "ExceltmXML3", "CSVgreek3"}};
  // The groups stand in menu order, not in number order, and the object names count by position:
  // CSVformat2 belongs to group 3 and CSVformat3 to group 2.
  for (const auto& g : groups) {
    QMenu* sub = PopupMenuOO->addMenu(U(g.caption));
    sub->setToolTipsVisible(true);
    // Which CSV is which: a Greek spreadsheet reads "1234.50" as text and sums only "1234,50".
    QAction* greek = sub->addAction(U("Μορφή CSV για υπολογιστικό φύλλο (ποσά με κόμμα: 1234,50)"));
    greek->setObjectName(g.greekName);
    // The format must stay within 0 to 9, or OnExportClick would split the number into the wrong
    // group.
    greek->setData(g.group * 10 + kExportCsvGreek);
    greek->setToolTip(U("Για άνοιγμα σε υπολογιστικό φύλλο με ελληνικές ρυθμίσεις: τα ποσά αθροίζονται."));
    QAction* csv = sub->addAction(U("Μορφή CSV για προγράμματα (ποσά με τελεία: 1234.50)"));
    csv->setObjectName(g.csvName);
    csv->setData(g.group * 10 + 1);
    csv->setToolTip(U("Τα ποσά όπως αποθηκεύονται, για προγράμματα που διαβάζουν την εξαγωγή."));
    QAction* xml = sub->addAction(U("Μορφή Excel (XML)"));
    xml->setObjectName(g.xmlName);
    xml->setData(g.group * 10 + 2);
    // Qt also passes a submenu's triggered signal up to its parent menu, so a further handler on
    // PopupMenuOO would export a second time.
    connect(sub, &QMenu::triggered, this, [this](QAction* item) { OnExportClick(item); });
  }
  connect(BitBtnExp, &QPushButton::clicked, this, [this] { BitBtnExpClick(); });
  row->addWidget(BitBtnTot);
  row->addWidget(BitBtnExp);
}

TWebForm* TForm1::ReportWindow() {
  // The parent owns the window, and later pages load into this same one.
  if (!reportForm_) reportForm_ = new TWebForm(this);
  return reportForm_;
}

void TForm1::AddStatisticsButton(QHBoxLayout* row) {
  BitBtnTotal = ReportButton("BitBtnTotal", "Σ", "Στατιστικά");
  // Its parent is the button, so the filter lives as long as the click handler that reads it.
  auto* press = new cPRESSMODIFIERS(BitBtnTotal);
  BitBtnTotal->installEventFilter(press);
  // A click is a left-button press and release; the press's modifiers decide.
  connect(BitBtnTotal, &QPushButton::clicked, this,
          [this, press] { BitBtnTotalMouseDown(Qt::LeftButton, press->modifiers); });
  row->addWidget(BitBtnTotal);
}

void TForm1::ShowReportPage(const std::string& page, const char* caption) {
  // Stored before loading, so it holds the page even when LoadHtml fails and no window opens.
  LastReportPage = page;
  TWebForm* window = ReportWindow();
  if (!window->LoadHtml(page)) return;
  window->setWindowTitle(U(caption));
  window->exec();
}

void TForm1::BitBtnTotClick() { PopupMenuTot->popup(BitBtnTot->mapToGlobal(BitBtnTot->rect().bottomLeft())); }

// Takes the ids from the list in memory, whatever is selected. An empty list is passed on as an
// empty vector.
void TForm1::NTotAllClick() {
  std::vector<int> rids;
  rids.reserve(State.RecList.size());
  for (const cMYRECLIST& row : State.RecList) rids.push_back(row.RID);
  ShowTotals(rids);
}

// False asks GetSelectedRecords not to deselect the rows.
void TForm1::NTotSelClick() { ShowTotals(GetSelectedRecords(false)); }

void TForm1::ShowTotals(const std::vector<int>& rids) {
  if (!Db) return;
  const sLISTDATE date = PickerDate();
  std::string page;
  if (MakeTotalsPage(*Db, rids, date.year, date.month, page)) ShowReportPage(page, "Πληροφορίες");
}

// Ctrl with the left button gives the retail counts, the left button alone the statistics; other
// buttons do nothing.
void TForm1::BitBtnTotalMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift) {
  if (button != Qt::LeftButton) return;
  if (shift & Qt::ControlModifier) ShowRetailCounts();
  else ShowStatistics();
}

void TForm1::ShowStatistics() {
  if (!Db) return;
  std::vector<std::pair<std::string, std::string>> rows;
  for (int r = 0; r < StringGrid1->rowCount(); ++r) {
    // Column 0 holds the id and column 2 the name. A missing cell becomes an empty text, so there
    // is still one pair for each grid row.
    const QTableWidgetItem* id = StringGrid1->item(r, 0);
    const QTableWidgetItem* name = StringGrid1->item(r, 2);
    rows.emplace_back(id ? id->text().toStdString() : std::string(), name ? name->text().toStdString() : std::string());
  }
  std::string page;
  if (MakeStatisticsPage(*Db, AgentListFromGrid(rows), page)) ShowReportPage(page, "Στατιστικά");
}

void TForm1::ShowRetailCounts() {
  if (Db) ::ShowRetailCounts(*Db);
}

// Without Ctrl the press is ignored here.
void TForm1::CheckBoxLianMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift) {
  if (button == Qt::LeftButton && (shift & Qt::ControlModifier) && Db) ShowRetailSummaryCount(*Db);
}

void TForm1::BitBtnExpClick() { PopupMenuOO->popup(BitBtnExp->mapToGlobal(BitBtnExp->rect().bottomLeft())); }

void TForm1::OnExportClick(QAction* sender) {
  if (sender == nullptr) return;
  // The tens are the group and the units the format: 31 becomes group 3, format 1.
  const int tag = sender->data().toInt();
  ExportRecords(tag / 10, tag % 10);
}

void TForm1::ExportRecords(int group, int format) {
  if (!Db) return;
  std::string filter, extension;
  // Checked before the file dialog, so an unknown format ends with a beep and the operator is
  // asked nothing.
  if (!ExportFileType(format, filter, extension)) {
    Prompts().Beep();
    return;
  }
  const sLISTDATE date = PickerDate();
  sEXPORTJOB job;
  job.agentId = State.AgentId;
  job.group = group;
  job.format = format;
  // Tells a month's export from a day's; the day is filled in either way.
  job.monthView = State.Filter.ShowRecModel == 1;
  job.year = date.year;
  job.month = date.month;
  job.day = date.day;
  job.stationId = Env().StationId;
  std::string path = ExportFileName(job) + extension;
  // The path goes in as the suggested name and is then used as the operator's choice; giving up
  // ends the export.
  if (!Prompts().SaveFileName("Εξαγωγή", filter, path)) return;
  // Only a name without an extension gets one: with ".csv", "records" becomes "records.csv", while
  // "records.txt" stays as typed. Text after the last dot counts as an extension, so "records.old"
  // stays too.
  if (std::filesystem::path(path).extension().empty()) path += extension;
  // Runs only once a file is chosen; a failure ends the export before anything is written.
  if (!State.ReloadAgentUnitCredentials()) return;
  if (ExportRecordsToFile(*Db, job, path)) ShowFileInExplorer(path);
}
