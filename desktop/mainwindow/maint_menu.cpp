// TForm1's maintenance actions: where they hang in the lists' context menus, keys and menus, and the
// little each does in the window around the routines of the maint_* files.
#include <QApplication>
#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/mainwindow/form1.h"
#include "desktop/mainwindow/maint_cancel.h"
#include "desktop/mainwindow/maint_classify.h"
#include "desktop/mainwindow/maint_copy.h"
#include "desktop/mainwindow/maint_corrections.h"
#include "desktop/mainwindow/maint_delete.h"
#include "desktop/mainwindow/maint_provider.h"
#include "desktop/mainwindow/maint_retail.h"
#include "desktop/mainwindow/record_list_model.h"
#include "foundation/environ.h"
#include "platform/named_mutex.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// The row of buttons that holds the widget, or null.
QBoxLayout* ButtonRowOf(QWidget* widget) {
  // A widget with no parent, or a parent with no layout, leaves page null, and the loop ends
  // before its first step. Only layouts placed directly in the page's layout are looked at, so a
  // row nested deeper is not found. Items that are plain widgets have a null layout(), which
  // qobject_cast passes on as null.
  QLayout* page = widget->parentWidget() ? widget->parentWidget()->layout() : nullptr;
  for (int i = 0; page && i < page->count(); ++i) {
    auto* row = qobject_cast<QBoxLayout*>(page->itemAt(i)->layout());
    if (row && row->indexOf(widget) >= 0) return row;
  }
  return nullptr;
}

// The start time of an operation as the new rows keep it.
std::string StartTime() { return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString(); }

// Exactly one selected row of the view: its index, or -1 after message 159 (none) or 297 (several).
int SingleSelectedRow(QTableView* view) {
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  if (rows.size() != 1) {
    ShowMsgBox(Env().GetMessageText(rows.empty() ? 159 : 297), kWarningBox);
    return -1;
  }
  return rows.front().row();
}

}  // namespace

void TForm1::BuildMaintActions() {
  // The action belongs to the widget it is added to, while its signal is tied to the form, so the
  // handler runs on the form whichever list it hangs in. The lists must already exist when this
  // runs.
  const auto add = [this](QWidget* owner, const char* name, const char* caption, void (TForm1::*handler)(),
                          const QKeySequence& key = QKeySequence()) {
    auto* action = new QAction(U(caption), owner);
    action->setObjectName(name);
    if (!key.isEmpty()) {
      action->setShortcut(key);
      // The key works only while the widget carrying the action has the focus, so Delete and the
      // letter C keep their ordinary meaning in edit fields elsewhere in the window.
      action->setShortcutContext(Qt::WidgetShortcut);
    }
    owner->addAction(action);
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return action;
  };
  add(ListView1, "ActionDel", "Διαγραφή", &TForm1::ActionDelExecute, QKeySequence(Qt::Key_Delete));
  QAction* cancel =
      add(ListView1, "ActionCancel", "Ακύρωση (νέα εγγραφή)", &TForm1::ActionCancelExecute, QKeySequence(Qt::Key_C));
  add(ListView1, "N_Copy", "Αντιγραφή (νέα εγγραφή)", &TForm1::N_CopyClick);
  QAction* classify = add(ListView1, "N_Class", "Χαρακτηρισμός εσόδων", &TForm1::N_ClassClick);
  add(ListView1, "NSetPositive", "Εφαρμογή θετικών προσήμων", &TForm1::NSetPositiveClick);
  add(ListView1, "ActionResetDA", "Μηδενισμός 'ένδειξη Δ/Α'", &TForm1::ActionResetDAExecute);
  add(ListView1, "ActionReset", "Μηδενισμός 'υποκατάστημα'", &TForm1::ActionResetExecute);
  add(ListView1, "Park1", "Σε απομόνωση", &TForm1::Quarantine1Click);
  add(ListView1, "ActionProvSend", "Απευθείας αποστολή στον πάροχο", &TForm1::ActionProvSendExecute);
  add(ListView1, "ActionUploadPdf", "Αποστολή PDF", &TForm1::ActionUploadPdfExecute);
  // The cancellations list offers the same cancellation and key.
  ListView2->setContextMenuPolicy(Qt::ActionsContextMenu);
  ListView2->addAction(ActionEditView);
  // This is the same QAction object as in the first list, not a copy. Both lists therefore call
  // ActionCancelExecute, which tells them apart by the current tab.
  ListView2->addAction(cancel);
  // The caption of the classification follows the side on show, which every load of the list settles.
  connect(model1_, &QAbstractItemModel::modelReset, this, [this, classify] {
    // OwnOther is read when the reset arrives, not when the actions are built. Until the first
    // load the caption is the one given above.
    classify->setText(U(State.OwnOther == 2 ? "Χαρακτηρισμός εξόδων" : "Χαρακτηρισμός εσόδων"));
  });

  // The button goes directly after BitBtnEmu. If that button does not sit in a box layout of its
  // page, no button is made.
  if (QBoxLayout* row = ButtonRowOf(BitBtnEmu)) {
    auto* button = new QPushButton(U("Διαγραφή όλων"));
    button->setObjectName("BitBtnDelAll");
    row->insertWidget(row->indexOf(BitBtnEmu) + 1, button);
    connect(button, &QPushButton::clicked, this, [this] { ActionDelAllExecute(); });
  }
}

void TForm1::ActionDelExecute() {
  if (!Db) return;
  const std::vector<int> ids = GetSelectedRecords(true);
  if (ids.empty()) return Prompts().Beep();
  // DeleteSelectedRecords asks its own question and shows its own refusals. It returns false after
  // a No or when no record was suitable, and then the list stays as it is, with its selection.
  if (DeleteSelectedRecords(*Db, State.AgentId, State.AgentCafm, ids)) ReloadRecordList(true);
}

void TForm1::ActionDelAllExecute() {
  if (!Db) return;
  // The company is that of the grid's current row, not State.AgentId, which the selection actions
  // use. The question names its number so that the user sees which one is meant.
  const int agentId = Agents.RowAgentId(StringGrid1->currentRow());
  // No is not a refusal here: Yes deletes the whole backlog, No only the first month, and Cancel
  // nothing. Cancel is the third button and the default, so a stray Enter deletes nothing.
  const int answer = ShowMsgBox("Να διαγραφούν οι μη αποσταλείσες εγγραφές της εταιρίας #" + std::to_string(agentId) +
                                    ";\r\nΝαι = ολόκληρο το αρχείο, Όχι = ο πρώτος μήνας στη σειρά, Άκυρο = καμία διαγραφή",
                                MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3);
  // The value is a running total: 2500 records in batches of a thousand report 1000, 2000 and
  // 2500. The delete runs inside this handler without returning to the event loop, so the bar has
  // to be repainted at once for the number to be seen.
  const tDELETEPROGRESS progress = [this](int done) {
    statusBar()->showMessage(QString::fromUtf8("Διαγραφή %1").arg(done));
    statusBar()->repaint();
  };
  statusBar()->clearMessage();
  if (answer == IDYES) DeleteUnsentAll(*Db, agentId, progress);
  else if (answer == IDNO) DeleteUnsentFirstMonth(*Db, agentId, progress);
}

void TForm1::NSetPositiveClick() {
  if (!Db) return;
  const std::vector<int> ids = GetSelectedRecords(true);
  if (ids.empty()) return Prompts().Beep();
  if (!SetPositiveSigns(*Db, State.AgentId, ids)) return;
  // The rows show the old values until the next load.
  State.RecList.clear();
  State.RecListTotal.clear();
  RefreshRecordView();
}

void TForm1::ActionResetDAExecute() {
  if (!Db) return;
  // Two cases are kept apart: no selection at all brings message 159, while a selection that
  // yields no record ids only beeps.
  if (!ListView1->selectionModel()->hasSelection()) return (void)ShowMsgBox(Env().GetMessageText(159), kWarningBox);
  const std::vector<int> ids = GetSelectedRecords(true);
  if (ids.empty()) return Prompts().Beep();
  if (ResetDeliveryNote(*Db, State.AgentId, ids)) ReloadRecordList(true);
}

void TForm1::ActionResetExecute() {
  if (!Db) return;
  // An empty selection is passed on as it is, without the beep of the other actions, so the answer
  // to it is left to ResetBranch.
  if (ResetBranch(*Db, State.AgentId, GetSelectedRecords(true))) ReloadRecordList(true);
}

void TForm1::Quarantine1Click() {
  if (!Db) return;
  const std::vector<int> ids = GetSelectedRecords(true);
  if (ids.empty()) return Prompts().Beep();
  if (QuarantineRecords(*Db, ids)) ReloadRecordList(true);
}

void TForm1::ActionLianNewkeyExecute() {
  if (Db) RenewRetailKeys(*Db);
}

void TForm1::ActionLianResetExecute() {
  if (!Db) return;
  CleanRetail(*Db, [this](int done, int total) {
    // A total of 0 clears the panel; otherwise it reads like "3/10".
    StatusPanels[0]->setText(total == 0 ? QString() : QString("%1/%2").arg(done).arg(total));
    statusBar()->repaint();
  });
}

void TForm1::N_CopyClick() {
  if (!Db) return;
  const std::vector<int> ids = GetSelectedRecords(true);
  if (ids.empty()) return Prompts().Beep();
  // The start time is taken before the day dialog opens, so the time spent in the dialog is not
  // part of it. Leaving the dialog without a day ends the action before anything is copied.
  sNEWRECORD target{State.AgentId, State.OwnOther, StartTime(), {}};
  if (!PickSubmissionDay(target.submission)) return;
  // The result has three meanings here: below zero leaves the list alone, zero reloads it, and a
  // positive value is the id of the row to show. The focus moves to the list only if that row
  // could be shown.
  const int last = CopyRecords(*Db, target, ids);
  if (last < 0) return;
  if (last == 0) return ReloadRecordList(true);
  if (ShowNewRow(last)) ListView1->setFocus();
}

void TForm1::N_ClassClick() {
  if (!Db) return;
  const int row = SingleSelectedRow(ListView1);
  // The view's row number serves as an index into RecList, so both must be in the same order. The
  // bound is checked because RecList can be empty, as after NSetPositiveClick clears it.
  if (row < 0 || row >= static_cast<int>(State.RecList.size())) return;
  sCLASSIFYREQUEST request;
  request.agentId = State.AgentId;
  request.ownOther = State.OwnOther;
  request.rid = State.RecList[static_cast<std::size_t>(row)].RID;
  request.creDayTime = StartTime();
  // The dialog is handed over as a callback, which leaves it to MakeClassification when to ask for
  // the day, if at all.
  request.pickDay = [this](std::string& day) { return PickSubmissionDay(day); };
  const int rid = MakeClassification(*Db, request);
  if (rid > 0 && ShowNewRow(rid)) ListView1->setFocus();
}

void TForm1::ActionCancelExecute() {
  if (!Db) return;
  // Tab 1 cancels the selected records together and needs a day; tab 2 cancels the one sale behind
  // the selected row. On other tabs the action does nothing.
  if (PageControl1->currentIndex() == 1) {
    const std::vector<int> ids = GetSelectedRecords(true);
    if (ids.empty()) return Prompts().Beep();
    sNEWRECORD target{State.AgentId, State.OwnOther, {}, {}};
    if (!PickSubmissionDay(target.submission)) return;
    target.creDayTime = StartTime();
    CancelSelectedDocuments(*Db, target, ids);
    // The list is loaded again whatever came of the cancellations, since the result is not looked
    // at.
    ReloadRecordList(true);
  } else if (PageControl1->currentIndex() == 2) {
    const int row = SingleSelectedRow(ListView2);
    if (row < 0 || row >= static_cast<int>(State.RecList.size())) return;
    // The sale that was cancelled drops off the cancellations list, which stays on view.
    if (CancelFromCancellationsList(*Db, State.RecList[static_cast<std::size_t>(row)].RID) > 0) ReloadCanList();
  }
}

void TForm1::N24Click() {
  CheckCancellationsNow([this](const std::string& share) {
    statusBar()->showMessage(QString::fromStdString(share));
    statusBar()->repaint();
  });
  statusBar()->clearMessage();
}

void TForm1::ActionProvSendExecute() {
  if (!Db) return;
  std::unique_ptr<platform::NamedMutex> posting = HoldPostMutex();
  // HoldPostMutex has already shown its warning, so nothing more is said here.
  if (!posting) return;
  DoDirectPostProvider(*Db, GetSelectedRecords(true));
  // The mutex must span the whole posting. It is given up before the reload, so that the name is
  // not held while the list loads.
  posting.reset();
  ReloadRecordList(true);
}

void TForm1::ActionUploadPdfExecute() {
  if (!Db) return;
  const int row = SingleSelectedRow(ListView1);
  if (row < 0 || row >= static_cast<int>(State.RecList.size())) return;
  // The file dialog goes in as a callback, so that UploadPdf can refuse a record before the user
  // has to pick a file.
  UploadPdf(*Db, State.RecList[static_cast<std::size_t>(row)].RID,
            [](std::string& path) { return Prompts().OpenFileName("Αποστολή αρχείου PDF", "Αρχείο PDF (*.pdf *.PDF)", path); });
}
