#pragma once
// Included by exactly one source file of each executable that starts the embedded browser (the ostrel
// program and the window tests): the sanitizer settings that library needs, and those of every window program.
#if defined(__SANITIZE_ADDRESS__)
// The embedded browser's library (QtWebEngineCore, a Chromium build without sanitizers) frees some of its own
// objects through a base type of another size and keeps a few objects until exit. None is ours: the size
// check is off, and that library's leaks are ignored.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#define QB_MORE_LEAK_SUPPRESSIONS "leak:libQt6WebEngineCore.so\n"
#endif
#include "qtcommon/window_sanitizer_defaults.h"
