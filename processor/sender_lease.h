#pragma once
// The sender command under a lease. A small program of the system starts the outside command and, while
// the command runs, holds the records of the command's selection that the processor starting it held,
// under a claim value of its own that the command is given, and renews their time. The command sends
// only what its lease holds; should the processor die, those records stay held for as long as anything of
// the command runs: no station takes them over and sends them a second time.
#include "transmission/sender_command.h"

// The lease program's body: its arguments, as StartLeasedCommand writes them; its exit code is the
// command's, or one of the above.
int SenderLeaseMain(int argc, char** argv);
