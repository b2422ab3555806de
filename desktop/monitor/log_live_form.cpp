/*
 * Shows log lines in a single memo fed from two sources, chosen by the tab index. On tab 0 the
 * polling thread pushes lines through onLine and they are appended; on the other tabs a one-second
 * timer reads the file's tail and replaces the whole text. The thread's active flag and lastSeq
 * follow the selected tab and the window's visibility, so the show, hide and tab handlers must
 * keep them in step. The destructor stops the thread before the widgets it writes to are
 * destroyed.
 */
#include "desktop/monitor/log_live_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStringList>
#include <QTabBar>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/daily_log.h"

TMyLogLiveForm::TMyLogLiveForm(QWidget* parent, bool startThread) : QWidget(parent, Qt::Window) {
  setObjectName("MyLogLiveForm");
  setWindowTitle(QString::fromUtf8("Παρακολούθηση καταγραφής"));
  resize(900, 500);
  auto* layout = new QVBoxLayout(this);
  TabControl1 = new QTabBar;
  TabControl1->setObjectName("TabControl1");
  layout->addWidget(TabControl1);
  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setStyleSheet("QPlainTextEdit { color: white; background-color: navy; }");
  // AddLiveLine sets this cap again for each line, so a later change of maxLines takes effect
  // there.
  Memo1->setMaximumBlockCount(maxLines);
  layout->addWidget(Memo1, 1);
  auto* bar = new QHBoxLayout;
  TbPause = new QToolButton;
  TbPause->setText(QString::fromUtf8("Παύση"));
  TbPause->setCheckable(true);
  TbErase = new QToolButton;
  TbErase->setText(QString::fromUtf8("Καθαρισμός"));
  Label1 = new QLabel;
  bar->addWidget(TbPause);
  bar->addWidget(TbErase);
  bar->addWidget(Label1, 1);
  layout->addLayout(bar);
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);

  // The date is taken on each call, so the first tick after midnight already asks for the new
  // day's file.
  logFileName = [](int kind) { return LogFilePathFor(kind, TodayYyyymmdd()); };
  connect(TabControl1, &QTabBar::currentChanged, this, [this] { TabControl1Change(); });
  connect(TbErase, &QToolButton::clicked, this, [this] { TbEraseClick(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1->start();

  slotThread_ = std::make_unique<TMslotThread>();
  slotThread_->onLine = [this](const std::string& text) { AddLiveLine(text); };
  slotThread_->OnNotice = [this](const std::string& text) {
    LastNotice = text;
    WriteLog(text);
  };
  // Comes last because the thread uses the callbacks set above.
  if (startThread) StartThread();
}

TMyLogLiveForm::~TMyLogLiveForm() {
  // The thread's calls into the window end before the window's parts go.
  slotThread_->Terminate();
  slotThread_->WaitFor();
}

void TMyLogLiveForm::StartThread() { slotThread_->Resume(); }

void TMyLogLiveForm::SetupTabs() {
  if (TabControl1->count() > 0) return;
  // The first tab added to an empty bar becomes current and emits currentChanged; blocking it
  // keeps TabControl1Change from running during setup.
  const QSignalBlocker quiet(TabControl1);
  TabControl1->addTab("Quenbrook");
  TabControl1->addTab("SQL");
  TabControl1->addTab(QString::fromUtf8("Πλατφόρμα"));
  TabControl1->setCurrentIndex(0);
}

void TMyLogLiveForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The index is -1 while the bar has no tabs, and that counts as the live tab too.
  slotThread_->active = TabControl1->currentIndex() <= 0;
  Label1->clear();
}

void TMyLogLiveForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  slotThread_->active = false;
}

void TMyLogLiveForm::TabControl1Change() {
  tailLines.Erase();
  Memo1->clear();
  // From sequence 0 the service sends its stored lines again, which refills the memo cleared
  // above.
  slotThread_->lastSeq = 0;
  // A tab can change while the window is hidden; polling then waits for showEvent.
  slotThread_->active = TabControl1->currentIndex() <= 0 && isVisible();
  Label1->clear();
}

// Drops the lines and the read position, so the next tick that is not paused reads the file from
// its start.
void TMyLogLiveForm::TbEraseClick() { tailLines.Erase(); }

void TMyLogLiveForm::AddLiveLine(const std::string& text) {
  // A line fetched just before the operator switched to a file tab belongs to no tab on screen.
  if (TabControl1->currentIndex() > 0) return;
  // The memo keeps at most maxLines lines: the oldest go first.
  Memo1->setMaximumBlockCount(maxLines);
  Memo1->appendPlainText(QString::fromStdString(text));
  ScrollToEnd();
}

void TMyLogLiveForm::ScrollToEnd() {
  QTextCursor cursor = Memo1->textCursor();
  // Moving the cursor to the end makes the memo scroll there, at the price of any selection the
  // operator had made.
  cursor.movePosition(QTextCursor::End);
  Memo1->setTextCursor(cursor);
}

void TMyLogLiveForm::Timer1Timer() {
  // A tick that arrives while another is still being handled is dropped.
  if (inTimer_) return;
  inTimer_ = true;
  // Log kinds start at 1 and the tabs skip the first: tab 1 shows kind 2 (sql3log), tab 2 shows
  // kind 3.
  if (TabControl1->currentIndex() > 0) ShowFileTail(TabControl1->currentIndex() + 1);
  inTimer_ = false;
}

void TMyLogLiveForm::ShowFileTail(int kind) {
  // The timer also ticks while the window is hidden; this test keeps those ticks from reading the
  // file.
  if (!Memo1->isVisible() || TbPause->isChecked()) return;
  const std::string path = logFileName ? logFileName(kind) : std::string();
  if (path.empty()) return;
  const bool opened = tailLines.Refresh(path);
  // The count rises with failed opens too: two good reads and then a missing file give " κλειστό
  // 3".
  Label1->setText(QString::fromStdString((opened ? " τέλος " : " κλειστό ") + std::to_string(tailLines.Reads())));
  // One block per line, no empty block after the last, so the memo's line cap keeps the whole tail.
  QStringList lines;
  for (const std::string& l : tailLines.Lines()) lines << QString::fromStdString(l);
  // An empty memo says why: the day's file is not there (yet), or it holds no line.
  const std::string none = opened ? "(το αρχείο καταγραφής " + path + " δεν έχει ακόμη γραμμές)"
                                  : "(το αρχείο καταγραφής " + path + " δεν υπάρχει ή δεν ανοίγει)";
  Memo1->setPlainText(lines.isEmpty() ? QString::fromStdString(none) : lines.join('\n'));
  ScrollToEnd();
}
