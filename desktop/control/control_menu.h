#pragma once
// The main window's service and message-program entries: one call adds the submenus "Ostrel Service"
// (start, stop, restart, install, uninstall, information) and "Pellory" (stop, restart) to a menu.
#include <functional>

class QMenu;
class QWidget;

// refresh repaints the main window's status bar after a service command.
void AddControlMenus(QWidget* owner, QMenu* menu, std::function<void()> refresh);
