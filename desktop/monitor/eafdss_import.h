#pragma once
// What the fiscal-device import dialog decides without a window: the model it preselects and the date it
// starts from (both from the first import source), and how it sets up the import thread for a choice.
#include <string>

struct MYIMPORTSRC;
class TEafdssImpThread;

// The dialog's three models; None when no radio button is selected.
enum class eIMPORTCHOICE { None, Rdbms, Folder, Saltmere };

struct sIMPORTDATE {
  int year = 2021;
  int month = 1;
  int day = 1;
  bool operator==(const sIMPORTDATE&) const = default;
};

// Model 1 the folder, 3 the tax-centre table, anything else (and no source) the companion's database.
eIMPORTCHOICE ImportChoiceForSource(const MYIMPORTSRC* first);

// The first date of the picker: the source's EafdssImportDate1 (YYMMDD, 2000 + YY; month 00 means
// 1 January) when it is 6 characters and a real date, else 2021-01-01.
sIMPORTDATE InitialImportDate(const MYIMPORTSRC* first);

// "yymmdd".
std::string ImportDateText(const sIMPORTDATE& date);

// Sets mode, data path, move flag and start date of a suspended thread for the choice; false (thread
// untouched) for None. The database and tax-centre models read from the companion's client save folder
// and never move files.
bool ConfigureImportThread(TEafdssImpThread& thread, eIMPORTCHOICE choice, const std::string& folder, bool move,
                           const std::string& clientSaveDir, const sIMPORTDATE& start);
