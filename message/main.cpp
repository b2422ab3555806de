// pellory: the message program.
#include "message/pellory_main.h"
#include "printconv/alarm.h"
#include "qtcommon/window_sanitizer_defaults.h"

int main(int argc, char** argv) {
  // Comes first so the alarm is in place before PelloryMain starts work.
  InstallDeviceAlarm();
  return PelloryMain(argc, argv);
}
