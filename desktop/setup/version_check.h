#pragma once
// The newest version of the program: the operator's question from the Help menu, the main window's
// answer to the version-check thread, and TCheckNewVersion, the thread that asks once a day.
//
// How the main window drives the thread (on its first show):
//   if (VersionCheckDue(ReadLastVersionCheck(), LocalDateTimeNow())) {
//     auto* t = new TCheckNewVersion;  t->SetFreeOnTerminate(true);  t->Resume();
//   }
// The thread finds the window by its property and sends it WM_APP+2 (wParam 1: the version in the
// message's text; 0: the error text), waiting for the handler; it records a successful check itself.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/thread.h"

// Asks the update service: the version, or false with the error text.
using tVERSIONQUERY = std::function<bool(std::string& version, std::string& error)>;
// Offers the download of the given newer version (DownloadInstaller).
using tVERSIONOFFER = std::function<void(const std::string& latest)>;

enum class eVERSIONANSWER { Same, NotNewer, Newer };
eVERSIONANSWER ClassifyLatestVersion(const std::string& own, const std::string& latest);

// "Τελευταία έκδοση": asks and tells the operator; a newer version goes to the offer.
void LatestVersionCommand(const tVERSIONQUERY& query, const tVERSIONOFFER& offer);
// The main window's handling of the thread's message: a newer version is offered; an error is logged,
// and told in Greek at most once a day (an offline station would otherwise see it at every start).
void HandleVersionAnswer(uint64_t wParam, const std::string& text, const tVERSIONOFFER& offer);
// The operator's words for a failed check, followed by the transport's own error text.
inline constexpr const char* kVersionCheckFailedText =
    "Ο έλεγχος για νέα έκδοση δεν ολοκληρώθηκε (δεν υπάρχει σύνδεση με την υπηρεσία ενημερώσεων).\r\n"
    "Το μήνυμα εμφανίζεται το πολύ μία φορά την ημέρα.\r\nΛεπτομέρειες: ";
inline constexpr const char* kNoUpdateHostText =
    "Δεν έχει ορισθεί η διεύθυνση της υπηρεσίας ενημερώσεων (ρύθμιση UpdateHost).";

// The user setting of the last successful check: days since 1899-12-30, local time; 0 when missing.
inline constexpr const char* kLastVersionCheckValue = "MyLastVersionCheck";
double ReadLastVersionCheck();
bool WriteLastVersionCheck(double when);
// The user setting of the last failed check told to the operator, the same way.
inline constexpr const char* kLastVersionErrorValue = "MyLastVersionCheckError";
double ReadLastVersionError();
bool WriteLastVersionError(double when);
// A check is due a whole day after the last one; a last check in the future (a clock set back) waits
// until the clock has passed it by a day.
bool VersionCheckDue(double lastCheck, double now);

class TCheckNewVersion : public platform::Thread {
 public:
  TCheckNewVersion();

  // Seams, set before Resume. Defaults: QueryLatestVersion, the local clock, the main window's property.
  tVERSIONQUERY Query;
  std::function<double()> Now;
  std::string Property;
  // The send's wait for the window's handler.
  int SendTimeoutMs = 600000;

 protected:
  void Execute() override;
};

// Starts the thread when a check is due and the update service's address is set; true when it started.
bool StartDailyVersionCheck();
