#pragma once
// The command line every program without arguments of its own shares: "--help" (or "-h") prints the usage,
// "--version" the program's name and version, anything else is refused with the usage.
#include <optional>

// The exit code when the program must end here (after printing), nullopt when no argument was given.
std::optional<int> StandardProgramArguments(int argc, char** argv, const char* program, const char* usage);
