// The close watchdog.
#include "processor/watchdog.h"

#include <cstdlib>
#include <thread>

void ProcessorWatchdog(cMESSAGELOOP* loop, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  loop->Quit(-1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::_Exit(-1);
}

void StartProcessorWatchdog(cMESSAGELOOP& loop, std::chrono::milliseconds delay) {
  std::thread(ProcessorWatchdog, &loop, delay).detach();
}
