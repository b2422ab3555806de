/*
 * Carries import settings in both directions: the first source's stored values become the dialog's
 * starting choice and date, and the user's choice becomes the import thread's fields. Dates cross
 * as six digits, parsed and checked by InitialImportDate and written again by ImportDateText,
 * which ConfigureImportThread uses for the start date.
 */
#include "desktop/monitor/eafdss_import.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "data/settings.h"
#include "records/import_thread.h"

namespace {

// Two characters as a decimal number, 0 when they are not one.
int TwoDigits(const std::string& text, std::size_t at) {
  int value = 0;
  const char* first = text.data() + at;
  // The end test rejects a half-read pair: "1x" parses as 1 but stops after one character, so it
  // gives 0. The caller must make sure that two characters exist at this position.
  const auto [end, ec] = std::from_chars(first, first + 2, value);
  return (ec == std::errc() && end == first + 2) ? value : 0;
}

}  // namespace

eIMPORTCHOICE ImportChoiceForSource(const MYIMPORTSRC* first) {
  if (first == nullptr) return eIMPORTCHOICE::Rdbms;
  if (first->EafdssImportModel == 1) return eIMPORTCHOICE::Folder;
  if (first->EafdssImportModel == 3) return eIMPORTCHOICE::Saltmere;
  return eIMPORTCHOICE::Rdbms;
}

sIMPORTDATE InitialImportDate(const MYIMPORTSRC* first) {
  const sIMPORTDATE fallback;
  if (first == nullptr || first->EafdssImportDate1.size() != 6) return fallback;
  const std::string& t = first->EafdssImportDate1;
  sIMPORTDATE d{2000 + TwoDigits(t, 0), TwoDigits(t, 2), TwoDigits(t, 4)};
  // The day is reset along with the month, so "240015" gives 2024-01-01.
  if (d.month == 0) d.month = d.day = 1;
  const std::chrono::year_month_day ymd{std::chrono::year(d.year), std::chrono::month(static_cast<unsigned>(d.month)),
                                        std::chrono::day(static_cast<unsigned>(d.day))};
  // An impossible date such as "240230" fails here and gives the fallback.
  return ymd.ok() ? d : fallback;
}

std::string ImportDateText(const sIMPORTDATE& date) {
  char text[16];
  // The second remainder keeps the year part from 0 to 99 even for a negative year: -1 becomes 99.
  std::snprintf(text, sizeof text, "%02d%02d%02d", ((date.year % 100) + 100) % 100, date.month % 100, date.day % 100);
  return text;
}

bool ConfigureImportThread(TEafdssImpThread& thread, eIMPORTCHOICE choice, const std::string& folder, bool move,
                           const std::string& clientSaveDir, const sIMPORTDATE& start) {
  switch (choice) {
    case eIMPORTCHOICE::Rdbms:
      thread.ImportModel = 0;
      thread.DataPath = clientSaveDir;
      break;
    case eIMPORTCHOICE::Folder:
      thread.ImportModel = 1;
      thread.DataPath = folder;
      // Only this case writes MoveFiles; the others leave the thread's value as it was.
      thread.MoveFiles = move;
      break;
    case eIMPORTCHOICE::Saltmere:
      thread.ImportModel = 3;
      thread.DataPath = clientSaveDir;
      break;
    case eIMPORTCHOICE::None:
      return false;
  }
  thread.StartDate = ImportDateText(start);
  return true;
}
