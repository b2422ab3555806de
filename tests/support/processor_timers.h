#pragma once
// Tests that wait on real processes: how they stay quick and run side by side with any number of others.
//
// - Everything of their own: a root folder (QUENBROOK_ROOT; tests/process_root.cpp gives every test process
//   one, TempRoot one per test), so the run folder with its window sockets and named mutexes, the data
//   folder and the daily log are the test's; ports from FreeLoopbackPort (tests/support/loopback.h), never
//   a fixed one; a database of their own (PgCluster::Shared()->NewDatabase() or a SQLite file under the
//   root); stand-ins (tests/peers) started by the test on ports they choose; program copies in their own
//   folder when the test looks for processes by program file.
// - Short timers through the settings the programs read (below), never a test build of the program.
// - Waits on the event itself (tests/support/wait.h: a log line, a record's state, a process's exit),
//   never a fixed sleep; a limit only says when the test has failed.
// - A test that mostly waits is named a waiting test in CMakeLists.txt (label "waits"): it takes no
//   processor's slot in the run and starts among the first.
#include <string>

// Settings lines (REGEDIT4, under the settings key) for a processor that ticks every 250 ms instead of
// every second: its send step, which comes every fourth tick, then comes every second. What the processor
// does on each step stays as it is.
inline const std::string kQuickCycle = "\"CycleMilliseconds\"=dword:000000fa\r\n";
