// How the processor sets up the import worker of one import source.
#include "processor/import_step.h"

#include "data/settings.h"
#include "foundation/environ.h"
#include "processor/thread_worker.h"
#include "records/import_thread.h"

// The import model alone picks the data path, the move flag and the filter. On false the set-up is
// partly filled: index, model, date and CSV profile are there, but the path is empty, so callers
// must not use it.
bool MakeImportSetup(int sourceIndex, const MYIMPORTSRC& source, const std::string& spoolerSaveDir,
                     sIMPORTSETUP& setup) {
  // A set-up used before keeps no path or filter from an earlier source.
  setup = sIMPORTSETUP{};
  setup.sourceIndex = sourceIndex;
  setup.model = source.EafdssImportModel;
  setup.startDate = source.EafdssImportDate1;
  setup.csvProfile = source.CsvProfile;
  switch (source.EafdssImportModel) {
    case 0:
    case 3:
      // Files in the spooler's folder stay there, even when the source's ImportMoveFiles is true.
      setup.dataPath = spoolerSaveDir;
      setup.moveFiles = false;
      return true;
    case 1:
    case 2:
      setup.dataPath = source.EafdssImportPath;
      setup.moveFiles = source.ImportMoveFiles;
      // With "*.csv" in the settings, model 2 gets that filter, while model 1 gets an empty one.
      if (source.EafdssImportModel == 2) setup.fileFilter = source.MyAsciiFilesFilter;
      return true;
    default:
      return false;
  }
}

std::function<sIMPORTWORKER(int)> ImportWorkerMaker(ImportThreadFactory factory,
                                                    std::function<void()> notifyFinished) {
  // Tested here because the lambda below would make a non-empty function even around an empty
  // factory, and calling that throws.
  if (!factory) return {};
  return [factory = std::move(factory), notifyFinished = std::move(notifyFinished)](int sourceIndex) {
    sIMPORTWORKER made;
    // Settings are read at each call, so the index is checked against the list as it is then. A
    // bad index or unknown model returns the untouched default.
    const auto& sources = MyGlobal.ImportSources;
    if (sourceIndex < 0 || static_cast<std::size_t>(sourceIndex) >= sources.size()) return made;
    sIMPORTSETUP setup;
    if (!MakeImportSetup(sourceIndex, sources[sourceIndex], Env().ClientSaveDir, setup)) return made;
    made.startDate = setup.startDate;
    // Passed as a copy, since the maker can be called again for another source.
    made.worker = factory(setup, notifyFinished);
    return made;
  };
}

ImportThreadFactory ImportThreadOfTheIntake(std::function<void(const std::string&)> onStatus) {
  return [onStatus = std::move(onStatus)](const sIMPORTSETUP& setup,
                                          std::function<void()> notifyFinished) -> std::unique_ptr<iPROCWORKER> {
    auto thread = std::make_unique<TEafdssImpThread>();
    thread->ImportModel = setup.model;
    thread->ImportSrcIndex = setup.sourceIndex;
    thread->StartDate = setup.startDate;
    thread->CsvProfile = setup.csvProfile;
    thread->DataPath = setup.dataPath;
    thread->MoveFiles = setup.moveFiles;
    thread->FileFilter = setup.fileFilter;
    thread->NotifyFinished = std::move(notifyFinished);
    thread->OnProgress = onStatus;
    thread->QuietRepeats = true;  // every status text is logged
    return std::make_unique<cTHREADWORKER<TEafdssImpThread>>(std::move(thread));
  };
}
