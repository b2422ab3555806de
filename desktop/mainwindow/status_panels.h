#pragma once
// The main window's status bar and idle close without widgets: the colours and the hint of the panels
// from the other programs' running state and the automation setting, and the ten-minute countdown kept in
// 32-bit milliseconds of the system tick (a wrap of the tick counts correctly).
#include <cstdint>
#include <string>

enum class ePANELCOLOR { Green, Red, Orange };

struct sSTATUSPANELS {
  ePANELCOLOR msg = ePANELCOLOR::Red;      // "Μηνύματα": the message program runs
  ePANELCOLOR service = ePANELCOLOR::Red;  // "Υπηρεσία": the processor runs
  ePANELCOLOR tcp = ePANELCOLOR::Red;      // "TCP": the processor runs and serves TCP submissions
  ePANELCOLOR collect = ePANELCOLOR::Red;  // "Αυτ. συλλογή"
  ePANELCOLOR send = ePANELCOLOR::Red;     // "Αυτ. αποστολή"
  std::string hint;                        // lines joined by CR LF
};

sSTATUSPANELS ComputeStatusPanels(bool pelloryRuns, bool processorRuns, int enableService, bool tcpOnlineProc);
// The labels of the drawn panels 1..5.
extern const char* const kStatusPanelLabels[5];
// Whether the message program and the processor run now (their named mutexes exist).
bool PelloryRuns();
bool ProcessorRuns();

inline constexpr std::uint32_t kIdleCloseMs = 600000;

class cIDLECLOSE {
 public:
  struct sTICK {
    bool close = false;  // the idle time is over: ask the window to close
    std::string text;    // panel 0
  };
  bool Enabled = true;  // TimeAutoClose
  std::uint32_t LimitMs = kIdleCloseMs;  // the idle time before the close

  // A key or mouse-button press.
  void Input(std::uint32_t tick) { lastInputTick_ = tick; }
  // One timer tick: the first only starts the count.
  sTICK Tick(std::uint32_t tick);
  std::uint32_t LastInputTick() const { return lastInputTick_; }

 private:
  std::uint32_t lastInputTick_ = 0;
};
