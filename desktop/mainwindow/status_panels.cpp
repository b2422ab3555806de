#include "desktop/mainwindow/status_panels.h"

#include "platform/named_mutex.h"

const char* const kStatusPanelLabels[5] = {"Msg", "Service", "TCP", "A/collect", "A/send"};

namespace {
ePANELCOLOR OnOff(bool on) { return on ? ePANELCOLOR::Green : ePANELCOLOR::Red; }
ePANELCOLOR Automation(bool enabled, bool processorRuns) {
  if (!enabled) return ePANELCOLOR::Red;
  return processorRuns ? ePANELCOLOR::Green : ePANELCOLOR::Orange;
}
}  // namespace

sSTATUSPANELS ComputeStatusPanels(bool pelloryRuns, bool processorRuns, int enableService, bool tcpOnlineProc) {
  sSTATUSPANELS panels;
  const bool collect = enableService == 1 || enableService == 2;
  const bool send = enableService == 2 || enableService == 3;
  panels.msg = OnOff(pelloryRuns);
  panels.service = OnOff(processorRuns);
  panels.tcp = OnOff(processorRuns && tcpOnlineProc);
  panels.collect = Automation(collect, processorRuns);
  panels.send = Automation(send, processorRuns);
  std::string hint;
  if (pelloryRuns) hint += "Pellory running\r\n";
  if (collect) hint += processorRuns ? "Auto-collect running" : "Auto-collect enabled but service stopped";
  else hint += "Auto-collect not enabled";
  hint += "\r\n";
  if (send) hint += processorRuns ? "Auto-send running" : "Auto-send enabled but service stopped";
  else hint += "Auto-send not enabled";
  panels.hint = hint;
  return panels;
}

bool PelloryRuns() { return platform::NamedMutex::Exists("Global\\OstrelMessage"); }
bool ProcessorRuns() { return platform::NamedMutex::Exists("Global\\Brindle"); }

cIDLECLOSE::sTICK cIDLECLOSE::Tick(std::uint32_t tick) {
  sTICK result;
  if (lastInputTick_ == 0) {
    lastInputTick_ = tick;
    return result;
  }
  if (!Enabled) {
    result.text = "No lim";
    return result;
  }
  const std::uint32_t elapsed = tick - lastInputTick_;
  if (elapsed > LimitMs) {
    result.close = true;
    return result;
  }
  result.text = std::to_string((LimitMs - elapsed) / 1000) + " sec";
  return result;
}
