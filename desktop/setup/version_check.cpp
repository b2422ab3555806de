/*
 * Finds out whether a newer version exists, at the operator's request or once a day in the
 * background. LatestVersionCommand queries on the calling thread and also reports an equal or
 * older version. StartDailyVersionCheck starts a thread whose answer reaches HandleVersionAnswer
 * as a window message, where such versions stay silent. Two date-times in the user's registry
 * settings pace the daily path: the last successful check and the last failure shown.
 */
#include "desktop/setup/version_check.h"

#include <cstring>
#include <vector>

#include "data/settings.h"
#include "desktop/mainwindow/startup.h"
#include "desktop/setup/setup_common.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/local_time.h"
#include "foundation/string_helpers.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "transmission/version_query.h"

eVERSIONANSWER ClassifyLatestVersion(const std::string& own, const std::string& latest) {
  if (latest == own) return eVERSIONANSWER::Same;
  return CompareVersions(latest, own) <= 0 ? eVERSIONANSWER::NotNewer : eVERSIONANSWER::Newer;
}

void LatestVersionCommand(const tVERSIONQUERY& query, const tVERSIONOFFER& offer) {
  if (MyGlobal.UpdateHost.empty()) return setup::Warn(kNoUpdateHostText);
  std::string latest, error;
  if (!query(latest, error)) {
    setup::Warn(error);
    return;
  }
  const std::string own = Env().Version;
  switch (ClassifyLatestVersion(own, latest)) {
    case eVERSIONANSWER::Same:
      setup::Warn("Έχετε την τελευταία διαθέσιμη έκδοση: " + own);
      return;
    case eVERSIONANSWER::NotNewer:
      setup::Warn("Τελευταία έκδοση: " + latest + "\r\nΈχετε την έκδοση: " + own);
      return;
    case eVERSIONANSWER::Newer:
      if (offer) offer(latest);
      return;
  }
}

void HandleVersionAnswer(uint64_t wParam, const std::string& text, const tVERSIONOFFER& offer) {
  if (wParam == 0) {
    WriteLog("Version check failed: " + text);
    const double now = LocalDateTimeNow();
    // The date moves only when the box is shown, so repeated failures do not postpone it: after
    // one told at 46000.5, a failure at 46001.2 is just logged and one at 46001.5 is told.
    if (!VersionCheckDue(ReadLastVersionError(), now)) return;
    WriteLastVersionError(now);
    setup::Warn(kVersionCheckFailedText + text);
    return;
  }
  if (ClassifyLatestVersion(Env().Version, text) == eVERSIONANSWER::Newer && offer) offer(text);
}

namespace {
// A date-time of the user's settings: days since 1899-12-30 as 8 bytes; 0 when missing.
double ReadUserDateTime(const char* name) {
  platform::RegistryKey key;
  std::vector<uint8_t> bytes;
  // A value of any other size counts as missing, which keeps the copy below at exactly 8 bytes.
  if (!key.Open(platform::RegHive::CurrentUser, kSettingsKey, platform::RegAccess::Read) ||
      !key.ReadBinary(name, bytes) || bytes.size() != sizeof(double))
    return 0;
  double when = 0;
  std::memcpy(&when, bytes.data(), sizeof when);
  return when;
}

bool WriteUserDateTime(const char* name, double when) {
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::CurrentUser, kSettingsKey, platform::RegAccess::ReadWrite, true)) return false;
  std::vector<uint8_t> bytes(sizeof when);
  std::memcpy(bytes.data(), &when, sizeof when);
  return key.WriteBinary(name, bytes);
}
}  // namespace

double ReadLastVersionCheck() { return ReadUserDateTime(kLastVersionCheckValue); }
bool WriteLastVersionCheck(double when) { return WriteUserDateTime(kLastVersionCheckValue, when); }
double ReadLastVersionError() { return ReadUserDateTime(kLastVersionErrorValue); }
bool WriteLastVersionError(double when) { return WriteUserDateTime(kLastVersionErrorValue, when); }

// The elapsed time counts, not the calendar date: after 46000.9 a check at 46001.1 is not yet due.
bool VersionCheckDue(double lastCheck, double now) { return now - lastCheck >= 1.0; }

TCheckNewVersion::TCheckNewVersion()
    : Query([](std::string& version, std::string& error) { return QueryLatestVersion(version, error); }),
      Now(&LocalDateTimeNow),
      Property(kOstrelProperty) {}

void TCheckNewVersion::Execute() {
  // Looked up before the query: without a window nothing is asked or recorded, so the check stays
  // due.
  const platform::WindowHandle window = platform::FindWindowSocket(Property);
  if (!window) return;
  std::string version, error;
  platform::WindowMessage message;
  message.message = platform::WM_APP + 2;
  if (Query(version, error)) {
    WriteLastVersionCheck(Now());  // a failing write still sends the answer
    message.wParam = 1;
    message.text = version;
  } else {
    message.wParam = 0;
    message.text = error;
  }
  int64_t result = 0;
  platform::SendWindowMessage(window, message, &result, SendTimeoutMs);
}

bool StartDailyVersionCheck() {
  if (MyGlobal.UpdateHost.empty()) return false;
  if (!VersionCheckDue(ReadLastVersionCheck(), LocalDateTimeNow())) return false;
  auto* thread = new TCheckNewVersion;
  // Must precede Resume: a started thread may finish and free itself at once, so the pointer is
  // not touched after success. A thread that did not start is deleted here.
  thread->SetFreeOnTerminate(true);
  if (thread->Resume()) return true;
  delete thread;
  return false;
}
