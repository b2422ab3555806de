/*
 * Turns the running state of the other programs and the automation setting into panel colours and
 * a hint, and counts down the idle time. ComputeStatusPanels works only on its arguments, which
 * PelloryRuns and ProcessorRuns can supply, so it can be tested without those programs. cIDLECLOSE
 * gets its ticks from the caller and reads no clock.
 */
#include "desktop/mainwindow/status_panels.h"

#include "platform/named_mutex.h"

const char* const kStatusPanelLabels[5] = {"Μηνύματα", "Υπηρεσία", "TCP", "Αυτ. συλλογή", "Αυτ. αποστολή"};

namespace {
ePANELCOLOR OnOff(bool on) { return on ? ePANELCOLOR::Green : ePANELCOLOR::Red; }
// Orange means switched on but held up by a stopped processor; red means switched off, whatever
// the processor does.
ePANELCOLOR Automation(bool enabled, bool processorRuns) {
  if (!enabled) return ePANELCOLOR::Red;
  return processorRuns ? ePANELCOLOR::Green : ePANELCOLOR::Orange;
}
}  // namespace

sSTATUSPANELS ComputeStatusPanels(bool pelloryRuns, bool processorRuns, int enableService, bool tcpOnlineProc) {
  sSTATUSPANELS panels;
  // 1 collects, 2 does both, 3 sends, and any other value does neither. With 2 and a stopped
  // processor both panels turn orange.
  const bool collect = enableService == 1 || enableService == 2;
  const bool send = enableService == 2 || enableService == 3;
  panels.msg = OnOff(pelloryRuns);
  panels.service = OnOff(processorRuns);
  panels.tcp = OnOff(processorRuns && tcpOnlineProc);
  panels.collect = Automation(collect, processorRuns);
  panels.send = Automation(send, processorRuns);
  std::string hint;
  if (pelloryRuns) hint += "Το πρόγραμμα μηνυμάτων λειτουργεί\r\n";
  if (collect) hint += processorRuns ? "Η αυτόματη συλλογή λειτουργεί" : "Η αυτόματη συλλογή είναι ενεργή, αλλά η υπηρεσία είναι σταματημένη";
  else hint += "Η αυτόματη συλλογή δεν είναι ενεργή";
  hint += "\r\n";
  if (send) hint += processorRuns ? "Η αυτόματη αποστολή λειτουργεί" : "Η αυτόματη αποστολή είναι ενεργή, αλλά η υπηρεσία είναι σταματημένη";
  else hint += "Η αυτόματη αποστολή δεν είναι ενεργή";
  panels.hint = hint;
  return panels;
}

bool PelloryRuns() { return platform::NamedMutex::Exists("Global\\OstrelMessage"); }
bool ProcessorRuns() { return platform::NamedMutex::Exists("Global\\Brindle"); }

cIDLECLOSE::sTICK cIDLECLOSE::Tick(std::uint32_t tick) {
  sTICK result;
  // Zero stands for "not started yet", so the first tick sets the start and returns an empty text,
  // even when the limit is off.
  if (lastInputTick_ == 0) {
    lastInputTick_ = tick;
    return result;
  }
  if (!Enabled) {
    result.text = "Χωρίς όριο";
    return result;
  }
  // Unsigned subtraction stays right across a wrap: from 0xFFFFFC17 to 999 gives 2000.
  const std::uint32_t elapsed = tick - lastInputTick_;
  // Strictly greater, so the subtraction below cannot go under zero. Close is reported again on
  // each later tick until Input moves the start.
  if (elapsed > LimitMs) {
    result.close = true;
    return result;
  }
  result.text = std::to_string((LimitMs - elapsed) / 1000) + " δευτ.";
  return result;
}
