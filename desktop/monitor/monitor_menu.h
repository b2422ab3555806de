#pragma once
// The main window's entries into the import, monitoring and maintenance windows: one call adds them to a
// menu and makes the windows as children of the main window (the live log viewer, whose thread asks the
// update service once a day, on its first use).
#include <functional>
#include <string>

class QMenu;
class QWidget;

// The company selected in the main window (agent id 0 when none).
struct sMENUCOMPANY {
  int agentId = 0;
  std::string afm;
  std::string name;
};

struct sMONITORHOOKS {
  std::function<sMENUCOMPANY()> selectedCompany;
  std::function<void()> recordsChanged;  // after a fiscal-device import
  std::function<void()> restartService;  // after a save the service must read; RestartOstrelService when empty
};

void AddMonitorMenus(QWidget* owner, QMenu* menu, sMONITORHOOKS hooks);
