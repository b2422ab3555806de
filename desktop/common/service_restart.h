#pragma once
// The restart the windows offer after a save that the service reads only when it starts.
#include <chrono>
#include <functional>

// How long a restart waits for the service to stop: systemd ends a service that takes longer than 30 s.
inline constexpr std::chrono::milliseconds kServiceStopLimit{60000};

// Stops the service OstrelService, waits (at most stopLimit) until it has stopped, starts it again; refresh
// runs after each step (the main window's status bar). Failures, and a stop that did not finish in time,
// are shown; false then.
bool RestartOstrelService(const std::function<void()>& refresh, std::chrono::milliseconds stopLimit = kServiceStopLimit);
