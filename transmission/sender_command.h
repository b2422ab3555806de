#pragma once
// The outside sender command as the programs run it: how long one run may take before it is ended.

// The setting SenderCommandLimit (s): a wall-clock bound for one run of the command, however many records
// it sends, so that a command that hangs holds its records and the sending after it for a known time.
// Whoever starts the command ends it after this.
int SenderCommandLimitSeconds();
