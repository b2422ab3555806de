#pragma once
// The restart the windows offer after a save that the service reads only when it starts.
#include <functional>

// Stops the service OstrelService, waits until it has stopped, starts it again; refresh runs after each
// step (the main window's status bar). Failures are shown.
void RestartOstrelService(const std::function<void()>& refresh);
