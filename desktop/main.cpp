// ostrel: the desktop program.
#include "desktop/mainwindow/ostrel_main.h"
#include "printconv/alarm.h"
#include "qtcommon/browser_sanitizer_defaults.h"

int main(int argc, char** argv) {
  // Comes first, so the alarm is installed before the program starts running.
  InstallDeviceAlarm();
  return OstrelMain(argc, argv);
}
