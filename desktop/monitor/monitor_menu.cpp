/*
 * Creates the windows as children of the owner and connects each menu entry to one of them. The
 * import and editing windows run modally through exec, while the log windows are shown and raised
 * beside the main window. The handlers hold copies of the hooks and window pointers, so they work
 * after this call has returned.
 */
#include "desktop/monitor/monitor_menu.h"

#include <QAction>
#include <QMenu>

#include "desktop/common/service_restart.h"
#include "desktop/monitor/company_form.h"
#include "desktop/monitor/eafdss_form.h"
#include "desktop/monitor/log_files_form.h"
#include "desktop/monitor/log_live_form.h"
#include "desktop/monitor/saltmere_form.h"
#include "desktop/monitor/ubl_match_form.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

void AddMonitorMenus(QWidget* owner, QMenu* menu, sMONITORHOOKS hooks) {
  // Must precede the assignments below, which copy the hook into the windows.
  if (!hooks.restartService) hooks.restartService = [] { RestartOstrelService(nullptr); };
  auto* eafdss = new TEafdssForm(owner);
  auto* logs = new TLogsForm(owner);
  auto* saltmere = new TSaltmereFhmForm(owner);
  auto* ubl = new TUblMatchForm(owner);
  ubl->RestartService = hooks.restartService;
  auto* company = new TFormCompany(owner);
  company->RestartService = hooks.restartService;
  TMyLogLiveForm* live = nullptr;

  QObject::connect(menu->addAction(U("Εισαγωγή από ΕΑΦΔΣΣ")), &QAction::triggered, owner, [eafdss, hooks] {
    eafdss->exec();
    // Runs whenever the window closes, whether or not anything was imported.
    if (hooks.recordsChanged) hooks.recordsChanged();
  });
  // The mutable lambda keeps its own copy of live between triggers, so the second trigger finds
  // the viewer made by the first.
  QObject::connect(menu->addAction(U("Παρακολούθηση καταγραφής")), &QAction::triggered, owner, [owner, live]() mutable {
    if (live == nullptr) live = new TMyLogLiveForm(owner);
    live->SetupTabs();
    live->show();
    live->raise();
  });
  QMenu* files = menu->addMenu(U("Αρχεία καταγραφής"));
  const char* const kinds[] = {"Προετοιμασία δεδομένων", "Αποστολή σε Ostrel", "Διαμεσολαβητής PHP"};
  // ShowKind counts from 0, unlike LogFilePathFor, whose kinds start at 1.
  for (int kind = 0; kind < 3; ++kind) {
    QObject::connect(files->addAction(U(kinds[kind])), &QAction::triggered, owner, [logs, kind] {
      logs->ShowKind(kind);
      logs->show();
      logs->raise();
    });
  }
  QObject::connect(menu->addAction(U("Saltmere ΦΗΜ")), &QAction::triggered, owner, [saltmere] { saltmere->exec(); });
  QObject::connect(menu->addAction(U("Αντιστοίχιση Peppol")), &QAction::triggered, owner, [ubl] { ubl->exec(); });
  QObject::connect(menu->addAction(U("Στοιχεία εταιρίας")), &QAction::triggered, owner, [company, hooks] {
    // Asked at each trigger, so the window gets the company selected at that moment.
    const sMENUCOMPANY c = hooks.selectedCompany ? hooks.selectedCompany() : sMENUCOMPANY{};
    company->SetCompany(c.agentId, c.afm, c.name);
    company->exec();
  });
}
