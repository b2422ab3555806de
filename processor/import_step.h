#pragma once
// How the processor sets up the import worker of one import source.
#include <functional>
#include <memory>
#include <string>

#include "processor/form_x.h"

// What an import worker is told before it is resumed.
struct sIMPORTSETUP {
  int sourceIndex = 0;
  int model = -1;           // EafdssImportModel
  std::string startDate;    // YYMMDD, EafdssImportDate1
  int csvProfile = 0;
  std::string dataPath;
  bool moveFiles = false;
  std::string fileFilter;
};

// Fills the set-up from the source's settings; false for an import model the processor does not know.
// spoolerSaveDir is the companion spooler's client save folder, the data path of models 0 and 3.
struct MYIMPORTSRC;
bool MakeImportSetup(int sourceIndex, const MYIMPORTSRC& source, const std::string& spoolerSaveDir,
                     sIMPORTSETUP& setup);

// Creates the import thread, suspended, for a set-up; notifyFinished is what the thread calls when its
// body ends (the processor posts itself WM_APP).
using ImportThreadFactory =
    std::function<std::unique_ptr<iPROCWORKER>(const sIMPORTSETUP& setup, std::function<void()> notifyFinished)>;

// The factory of the real import thread. onStatus receives the thread's progress texts on the main thread.
ImportThreadFactory ImportThreadOfTheIntake(std::function<void(const std::string&)> onStatus);

// The import step's worker maker for the cycle: an empty function when no factory is given.
std::function<sIMPORTWORKER(int)> ImportWorkerMaker(ImportThreadFactory factory, std::function<void()> notifyFinished);
