// quillon: the service that keeps the background processor running.
#include "service/quillon_main.h"
#include "printconv/alarm.h"

int main(int argc, char** argv) {
  InstallDeviceAlarm();
  return QuillonMain(argc, argv);
}
