#pragma once
// Included by exactly one source file of each executable that starts the embedded browser (the ostrel
// program and the window tests): the sanitizer settings that library needs.
#if defined(__SANITIZE_ADDRESS__)
// The embedded browser's library (QtWebEngineCore, a Chromium build without sanitizers) frees some of its own
// objects through a base type of another size and keeps a few objects until exit, as do udev, fontconfig and
// the session bus library (the platform's theme and accessibility links) under it. None is ours: the size
// check is off, and only those libraries' leaks are ignored.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libudev.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif
