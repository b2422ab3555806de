// brindle: the background processor.
#include "processor/brindle_main.h"
#include "printconv/alarm.h"

int main(int argc, char** argv) {
  InstallDeviceAlarm();
  return BrindleMain(argc, argv);
}
