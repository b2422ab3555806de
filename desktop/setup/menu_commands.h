#pragma once
// The main window's own menu commands that need no window: the emulation button's cycle, the web pages
// the Help menu opens, the keyboard help and the live-log viewer's file names.
#include <functional>
#include <string>

// Tooltip of a Help item whose address setting is empty.
inline constexpr const char* kNoAddressText = "Δεν έχει ορισθεί διεύθυνση στις ρυθμίσεις (%s).";

// The button "?" below the record list.
extern const char* const kKeyboardHelpText;

// EmulationRet after one press: 0, 1, 2, 3 and back to 0 (any other value starts again at 0).
int NextEmulationRet(int current);
// The emulation button: administrator only; writes the next value into the machine settings, refreshes
// the button, then offers the service restart that makes the processor take it.
void EmulationButtonCommand(const std::function<void()>& refreshButton, const std::function<void()>& restartService);

// The live-log viewer's file of a tab kind (1 the daily log, 2 the SQL log, 3 the platform data's log),
// today's; empty for any other kind. Stored into out and returned.
std::string LiveLogFileName(std::string& out, int kind);
