#pragma once
// The close watchdog: once a close request has come, the process ends at the latest this long after it,
// even when a worker does not stop.
#include <chrono>
#include <optional>

#include "processor/message_loop.h"

// The close's own steps; a processor whose sender command is let finish the document in hand at a close
// starts its watchdog with that time added (TSendAllThread::CloseWatchdogDelay).
inline constexpr std::chrono::milliseconds kWatchdogDelay{10000};

// The watchdog's body: sleeps the delay, asks the loop to quit with -1, sleeps half a second more and
// ends the process with exit code -1.
[[noreturn]] void ProcessorWatchdog(cMESSAGELOOP* loop, std::chrono::milliseconds delay);

// Runs ProcessorWatchdog on a plain thread of its own.
void StartProcessorWatchdog(cMESSAGELOOP& loop, std::chrono::milliseconds delay = kWatchdogDelay);

// When the close request came (the watchdog's start), or nothing before one came: a close's steps are
// timed from it so that they end before the watchdog does.
std::optional<std::chrono::steady_clock::time_point> CloseRequestedAt();
