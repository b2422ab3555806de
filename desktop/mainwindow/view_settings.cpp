/*
 * Keeps a few per-user view settings in the registry and converts calendar dates to and from the
 * day count in which the query date is stored. Every function opens a key of its own for the
 * length of one call, so the functions share no state. Read overwrites a field only when its value
 * could be read, which leaves the caller's defaults in place otherwise.
 */
#include "desktop/mainwindow/view_settings.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/registry.h"

namespace {

using platform::RegAccess;
using platform::RegHive;
using platform::RegistryKey;

bool OpenRead(RegistryKey& key) { return key.Open(RegHive::CurrentUser, kViewSettingsKey, RegAccess::Read); }
bool OpenWrite(RegistryKey& key) {
  return key.Open(RegHive::CurrentUser, kViewSettingsKey, RegAccess::ReadWrite, true);
}

bool ReadDate(RegistryKey& key, const char* name, double& date) {
  std::vector<uint8_t> bytes;
  // A value that is not exactly the size of a double is refused before the memcpy, which would
  // read past the end of a shorter vector.
  if (!key.ReadBinary(name, bytes) || bytes.size() != sizeof(double)) return false;
  std::memcpy(&date, bytes.data(), sizeof date);
  // By now date is already overwritten, even when NaN or infinity makes the result false; that is
  // why Read passes a temporary and not the field.
  return std::isfinite(date);
}

void WriteDword(const char* name, uint32_t value) {
  RegistryKey key;
  if (OpenWrite(key)) key.WriteDword(name, value);
}

constexpr std::chrono::sys_days kEpoch = std::chrono::sys_days{std::chrono::year{1899} / 12 / 30};

}  // namespace

void sVIEWSETTINGS::Read() {
  RegistryKey key;
  if (!OpenRead(key)) return;
  double date = 0;
  if (ReadDate(key, "QueryDate", date)) QueryDate = date;
  uint32_t value = 0;
  if (key.ReadDword("FilterMark", value)) FilterMark = static_cast<int>(value);
  // The comparison is unsigned, so a stored -1 arrives as 4294967295 and gives 0 as well.
  if (key.ReadDword("ShowRecModel", value)) ShowRecModel = value <= 1 ? static_cast<int>(value) : 0;
  if (key.ReadDword("TimeAutoClose", value)) TimeAutoClose = value != 0;
}

int ReadLastAgentId() {
  RegistryKey key;
  uint32_t value = 0;
  if (!OpenRead(key) || !key.ReadDword("OstrelLastAgentId", value)) return 0;
  return static_cast<int>(value);
}

void WriteLastAgentId(int agentId) { WriteDword("OstrelLastAgentId", static_cast<uint32_t>(agentId)); }
void WriteFilterMark(int filterMark) { WriteDword("FilterMark", static_cast<uint32_t>(filterMark)); }
void WriteShowRecModel(int showRecModel) { WriteDword("ShowRecModel", static_cast<uint32_t>(showRecModel)); }

bool WriteTimeAutoClose(bool on) {
  RegistryKey key;
  return OpenWrite(key) && key.WriteDword("TimeAutoClose", on ? 1 : 0);
}

void WriteQueryDate(double date) {
  std::vector<uint8_t> bytes(sizeof date);
  std::memcpy(bytes.data(), &date, sizeof date);
  RegistryKey key;
  if (OpenWrite(key)) key.WriteBinary("QueryDate", bytes);
}

// Counts whole days from kEpoch: 1 January 1900 is 2 and 15 March 2024 is 45366.
double DateToStored(int year, int month, int day) {
  const std::chrono::sys_days d{std::chrono::year{year} / month / day};
  return static_cast<double>((d - kEpoch).count());
}

void StoredToDate(double stored, int& year, int& month, int& day) {
  // floor drops the time of day downwards on both sides of the epoch: 45366.75 gives 15 March
  // 2024, and -0.5 gives 29 December 1899, where plain truncation would give the 30th.
  const std::chrono::year_month_day ymd{kEpoch + std::chrono::days{static_cast<long>(std::floor(stored))}};
  year = int(ymd.year());
  month = int(unsigned(ymd.month()));
  day = int(unsigned(ymd.day()));
}
