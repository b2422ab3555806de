#pragma once
// The program's entry: arguments, start-up, the message loop and shut-down.
int BrindleMain(int argc, char** argv);

// The exit code when it was started as root where others can change its settings.
inline constexpr int kExitRootRefused = 4;
