#pragma once
// Included by exactly one source file of each executable that shows windows (through
// browser_sanitizer_defaults.h where it starts the embedded browser): the leaks the leak checker passes over.
#if defined(__SANITIZE_ADDRESS__)
// udev, fontconfig and the session bus library (the platform's theme and accessibility links on a real
// display) keep a few objects until exit. None is ours: only those libraries' leaks are ignored.
#ifndef QB_MORE_LEAK_SUPPRESSIONS
#define QB_MORE_LEAK_SUPPRESSIONS ""
#endif
extern "C" const char* __lsan_default_suppressions() {
  return QB_MORE_LEAK_SUPPRESSIONS "leak:libudev.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif
