#pragma once
// The start of both window programs once their application object exists and before any thread of theirs
// runs: numbers in the C library are plain again (Qt set the user's locale), a closed pipe never ends the process, the HTTP library is set up on the main thread (the log
// sender's thread uses it), the application's title captions the message boxes, which go through the Qt
// prompts, Qt's own texts and the dates speak Greek, and the process environment is built (its log sender
// starts).
#include <string>

void InitWindowProgram(const std::string& title);

// Lets workers' Synchronize calls run on the GUI thread: each queued call wakes the Qt event loop, which
// then serves the queue. Called by InitWindowProgram; window tests call it once themselves.
void InstallSynchronizeWaker();
