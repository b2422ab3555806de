#pragma once
// An X server (Xvfb, on a free display it picks itself) under the window manager openbox, for the window
// tests on a real display.
#include <sys/types.h>

#include <string>

struct sXSERVER {
  std::string display;  // ":N"
  pid_t server = -1;
  pid_t wm = -1;
};

// Starts both, their logs at logBase + ".Xvfb.log" and ".openbox.log". Tied, they die with this process (a
// crashed test too); else they run in a session of their own and outlive it (the test run's pool). False
// with the reason in why when either did not start (what did start is still in x).
bool StartXServer(const std::string& logBase, bool tied, sXSERVER& x, std::string& why);
