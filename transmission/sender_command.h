#pragma once
// The outside sender command as the programs run it: how long one run may take before it is ended.

// PostTimeout (100 s when not set) for each record of the run, and two more for the start and the last
// answer. Whoever starts the command waits no longer than this.
int SenderCommandLimitSeconds(int postTimeout, int records);
