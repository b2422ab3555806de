/*
 * Fills a given menu with two submenus whose entries run service and message-program commands when
 * clicked. One helper creates each action, gives it an object name and connects its signal to a
 * handler. The handlers look up folders through Env() only at the click, and those that take
 * refresh hold a copy of it.
 */
#include "desktop/control/control_menu.h"

#include <QAction>
#include <QMenu>

#include "desktop/common/service_restart.h"
#include "desktop/control/service_control.h"
#include "foundation/environ.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }

void Add(QMenu* menu, QWidget* owner, const char* name, const char* caption, std::function<void()> handler) {
  QAction* action = menu->addAction(U(caption));
  action->setObjectName(name);
  // The owner is the connection's context object, so Qt drops the connection when the owner is
  // destroyed and the handler no longer runs.
  QObject::connect(action, &QAction::triggered, owner, std::move(handler));
}
}  // namespace

void AddControlMenus(QWidget* owner, QMenu* menu, std::function<void()> refresh) {
  QMenu* service = menu->addMenu(U("Υπηρεσία Ostrel"));
  service->setObjectName("Service1");
  Add(service, owner, "N_S_Start", "Εκκίνηση", [refresh] { ServiceStartClick(refresh); });
  Add(service, owner, "N_S_Stop", "Παύση", [refresh] { ServiceStopClick(refresh); });
  Add(service, owner, "N25", "Επανεκκίνηση", [refresh] { RestartOstrelService(refresh); });
  Add(service, owner, "N_S_Install", "Εγκατάσταση", [] { ServiceInstallClick(Env().GetInstallDir()); });
  Add(service, owner, "N_S_Unistall", "Απεγκατάσταση",
      [refresh] { ServiceUninstallClick(Env().GetInstallDir(), refresh); });
  Add(service, owner, "N_S_Info", "Πληροφορίες", [] { ServiceInfoClick(); });
  QMenu* pellory = menu->addMenu(U("Πρόγραμμα μηνυμάτων"));
  pellory->setObjectName("Pellory1");
  Add(pellory, owner, "PelloryStop", "Παύση", [] { PelloryStopClick(Env().DataDir); });
  Add(pellory, owner, "PelloryRestart", "Επανεκκίνηση",
      [] { PelloryRestartClick(Env().GetInstallDir(), Env().DataDir); });
}
