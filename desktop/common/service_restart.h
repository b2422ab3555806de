#pragma once
// The restart the windows offer after a save that the service reads only when it starts.
#include <chrono>
#include <functional>

// How long a restart waits for the service to stop: systemd ends a service that takes longer than 30 s.
inline constexpr std::chrono::milliseconds kServiceStopLimit{60000};

// Stops the service OstrelService, waits (at most stopLimit) until it has stopped, starts it again; refresh
// runs after each step (the main window's status bar). Failures, and a stop that did not finish in time,
// are shown; false then.
// When Pellory ran before, it is started again (from the program folder) once the processor runs again, as
// it ends on finding the processor gone.
bool RestartOstrelService(const std::function<void()>& refresh, std::chrono::milliseconds stopLimit = kServiceStopLimit);

// How long a restart waits for the processor to run again, and for Pellory to notice that it had gone.
inline constexpr std::chrono::milliseconds kProcessorStartLimit{15000};
inline constexpr std::chrono::milliseconds kPelloryNoticeTime{2500};
// Waits (at most processorLimit) for the processor, then for Pellory to end if it saw the gap, and starts
// Pellory when it is not running.
void StartPelloryAgainWithProcessor(std::chrono::milliseconds processorLimit);
