/*
 * Turns automation off and on again around work the caller does in between. Suspend asks the user,
 * records the setting in saved, writes 0, stops the service and polls the processor's lock; Resume
 * takes the saved value, writes it and starts the service. A failure after the 0 was written goes
 * through Restore. The switch works through three interfaces, bound here to the registry, the
 * service functions and the named mutex. SuspendAutomation and ResumeAutomation build a new set of
 * these for each call, so the caller must keep saved between them.
 */
#include "desktop/control/automation_switch.h"

#include <cstdint>
#include <thread>

#include "data/settings.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/control/service_control.h"
#include "foundation/string_helpers.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"

namespace {

const char* const kValueName = "MyEnableService";
const char* const kStoreError = "Δεν μπόρεσα να ενημερώσω το registry, λάθος: ";

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

class cMACHINEENABLESTORE : public iENABLESTORE {
 public:
  bool Open(bool create) override {
    key_.Close();
    return key_.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::ReadWrite, create);
  }
  bool Read(int& value, std::string& error) override {
    int32_t number = 0;
    if (!key_.ReadInteger(kValueName, number)) {
      error = SystemErrorText(key_.LastError());
      return false;
    }
    value = number;
    return true;
  }
  bool Write(int value, std::string& error) override {
    if (key_.WriteInteger(kValueName, value)) return true;
    error = SystemErrorText(key_.LastError());
    return false;
  }

 private:
  platform::RegistryKey key_;
};

class cOSTRELSERVICECONTROLLER : public iSERVICECONTROLLER {
 public:
  bool Stop(std::string& why) override { return StopOstrelService(why); }
  bool Start(std::string& why) override { return StartOstrelService(why); }
};

class cPROCESSORLOCKPROBE : public iLOCKPROBE {
 public:
  int Probe(bool& running) override {
    int error = 0;
    running = platform::NamedMutex::Exists("Global\\Brindle", &error);
    return error;
  }
};

}  // namespace

// Keeps references and owns none of the three parts, so they must outlive the switch. Now and
// Sleep start with the real clock and can be replaced after construction.
cAUTOMATIONSWITCH::cAUTOMATIONSWITCH(iENABLESTORE& store, iSERVICECONTROLLER& service, iLOCKPROBE& lock)
    : Now([] { return std::chrono::steady_clock::now(); }),
      Sleep([](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }),
      store_(store),
      service_(service),
      lock_(lock) {}

bool cAUTOMATIONSWITCH::Suspend(int& saved) {
  if (ShowMsgBox("Η αυτόματη συλλογή δεδομένων και αυτόματη αποστολή, θα απενεργοποιηθούν.\r\n"
                 "Μετά την επαναφορά, ενεργοποιήστε εκ νέου τις διαδικασίες!\r\nΣυνέχεια;",
                 kDataQuestion) != IDYES) {
    return false;
  }
  if (!store_.Open(true)) {
    Warn("Δεν μπόρεσα να ανοίξω το registry για ενημέρωση!");
    return false;
  }
  std::string error;
  // The order matters: saved is filled before the 0 goes in, and a failed read skips the write, so
  // the old setting is not lost.
  if (!store_.Read(saved, error) || !store_.Write(0, error)) {
    Warn(kStoreError + error);
    return false;
  }
  std::string why;
  if (!service_.Stop(why)) {
    Warn(why);
    // The stop was refused, so no restart is asked for and the value alone goes back.
    Restore(saved, false);
    return false;
  }
  const auto deadline = Now() + StopLimit;
  for (;;) {
    bool running = false;
    if (const int code = lock_.Probe(running); code != 0) {
      Warn("Σφάλμα κλειδώματος " + std::to_string(code));
      Restore(saved, true);
      return false;
    }
    if (!running) return true;
    // Checked after the probe, so a processor that ended during the last sleep still counts as a
    // success.
    if (Now() >= deadline) {
      Warn("Ο επεξεργαστής Brindle δεν τερματίστηκε μέσα σε " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(StopLimit).count()) +
           " δευτερόλεπτα!\r\nΗ αυτόματη συλλογή και αποστολή επανήλθαν όπως ήταν.");
      Restore(saved, true);
      return false;
    }
    Sleep(PollEvery);
  }
}

// Uses the key Suspend left open. The value goes first, because a processor reads it when it
// starts; if it cannot be written, the service is not started.
void cAUTOMATIONSWITCH::Restore(int saved, bool restart) {
  std::string error;
  if (!store_.Write(saved, error)) {
    Warn(kStoreError + error);
    return;
  }
  std::string why;
  if (restart && !service_.Start(why)) Warn(why);
}

bool cAUTOMATIONSWITCH::Resume(int saved) {
  // Opened without create: Suspend has read the value from this key, so a missing key is an error
  // here.
  if (!store_.Open(false)) {
    Warn("Δεν μπόρεσα να ανοίξω το registry για επαναφορά!");
    return false;
  }
  std::string error;
  if (!store_.Write(saved, error)) {
    Warn(kStoreError + error);
    return false;
  }
  std::string why;
  if (!service_.Start(why)) {
    Warn(why);
    return false;
  }
  return true;
}

std::unique_ptr<iENABLESTORE> MakeMachineEnableStore() { return std::make_unique<cMACHINEENABLESTORE>(); }
std::unique_ptr<iSERVICECONTROLLER> MakeOstrelServiceController() {
  return std::make_unique<cOSTRELSERVICECONTROLLER>();
}
std::unique_ptr<iLOCKPROBE> MakeProcessorLockProbe() { return std::make_unique<cPROCESSORLOCKPROBE>(); }

namespace {
// automation refers to the objects held by the three members above it, so it must stay last:
// members are built in order of declaration and destroyed in reverse.
struct sMACHINESWITCH {
  std::unique_ptr<iENABLESTORE> store = MakeMachineEnableStore();
  std::unique_ptr<iSERVICECONTROLLER> service = MakeOstrelServiceController();
  std::unique_ptr<iLOCKPROBE> lock = MakeProcessorLockProbe();
  cAUTOMATIONSWITCH automation{*store, *service, *lock};
};
}  // namespace

// The temporary lives until the end of the full expression, so its parts last through the whole
// wait.
bool SuspendAutomation(int& saved) { return sMACHINESWITCH{}.automation.Suspend(saved); }
bool ResumeAutomation(int saved) { return sMACHINESWITCH{}.automation.Resume(saved); }
