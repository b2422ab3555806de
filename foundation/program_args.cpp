/*
 * A lone known option prints to standard output and gives 0; an unknown or additional argument
 * sends a message and the usage to standard error and gives 2.
 */
#include "foundation/program_args.h"

#include <cstdio>
#include <string>

std::optional<int> StandardProgramArguments(int argc, char** argv, const char* program, const char* usage) {
  if (argc <= 1) return std::nullopt;
  const std::string arg = argv[1];
  if (argc == 2 && (arg == "--help" || arg == "-h")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && arg == "--version") {
    std::printf("%s %s\n", program, QB_VERSION);
    return 0;
  }
  std::fprintf(stderr, "%s: unknown argument '%s'\n%s", program, arg.c_str(), usage);
  return 2;
}
