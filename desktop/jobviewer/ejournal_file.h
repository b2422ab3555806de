#pragma once
// Finding a device document's e-journal file (and so its captured job) from the record's FHMKEY
// "<serial 11><Z 4><number 4>_e.txt" under the first import source's folder.
#include <string>

struct MYIMPORTSRC;

struct sEJOURNALFIND {
  bool found = false;
  std::string path;     // the "_e.txt" file when found
  std::string message;  // why not; empty: only the asterisk sound
};

// first: the first import source, null when none is configured; saveDir: the spooler's save folder.
sEJOURNALFIND FindEjournalFile(const std::string& fhmKey, const MYIMPORTSRC* first, const std::string& saveDir);

// The spooler's save folder from its settings file (ClientSaveDir), the environment's default without one.
std::string SpoolerSaveDir();
