#pragma once
// TEafdssImpThread: the worker that collects the documents of one import source and hands them one at a
// time to the intake. Four modes: 0 the companion catalog's abmaiex rows, 1 the data folder (device and Z
// folders, ZIP archives, month folders), 2 CSV files read with a CSV profile, 3 the tax-centre table
// abmaiex in the records database, read in batches and marked as read.
//
// How an owner drives it:
//   auto t = std::make_unique<TEafdssImpThread>();   // made suspended, with the defaults below
//   t->ImportModel = 1; t->DataPath = ...; t->MoveFiles = ...; t->StartDate = "240101";
//   t->ImportSrcIndex = i; t->NotifyWindow = ...;      // and/or t->NotifyFinished = ...
//   t->Resume();
//   ... later: t->Terminate(); t->WaitFor(); t.reset();   // never delete a running thread
// At the end of every run, also after Terminate or a failure, the thread logs "Ending TEafdssImpThread...",
// then posts WM_APP (wParam 0, lParam 0) to NotifyWindow when one is set and calls NotifyFinished (from the
// worker thread) when one is set. Progress texts reach OnProgress on the main thread through Synchronize.
// The thread does not free itself.
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/case_fold.h"
#include "platform/file_names.h"
#include "platform/thread.h"
#include "platform/window_messages.h"
#include "records/csv_profile.h"
#include "records/data_folder.h"

class cSENDFILEOSTREL;
class cSQLITE3;

// The reference to one e-journal file.
struct cEFILE {
  enum : int { kZipEntry = 0, kTableRow = 1, kFolderFile = 2 };

  int kind = kFolderFile;
  std::string serial;  // 11 characters
  int date = 0;        // YYMMDD read as a number
  int z = 0;
  int daily = 0;

  cEFILE() = default;
  // From a file name of 31 characters: serial, YYMMDD, ZZZZ, NNNN and "_e.txt" (kind 2).
  static cEFILE FromName(const std::string& name);
  // From the current row of a query over abmaiex: S11, YYMMDD, Z4, DAILY (kind 1).
  static cEFILE FromRow(const cSQLITE3& db);

  // "%s%06d%04d%04d_e.txt".
  std::string FileName() const;
  // The folder the file lies in: the working folder for kind 0, root/serial/ZZZZ/ for kinds 1 and 2.
  std::string Folder(const std::string& root, const std::string& workingDir) const;
  // The e-journal file key of the document: "%s%04d%04d_e.txt" of serial, Z number and daily number.
  std::string FileKey() const;
};

// A working folder for the entries of archives, private to one run: the folder, and its descriptor
// holding an flock for as long as the run lives ("" and -1 when none could be made; the log says why).
struct sWORKINGDIR {
  std::string folder;
  int lock = -1;
};
sWORKINGDIR MakeWorkingDir(const std::string& temp);
// Removes the working folders in temp that no live run holds (those of runs killed before their end);
// the log lines to write.
std::vector<std::string> RemoveLeftoverWorkingDirs(const std::string& temp);

class TEafdssImpThread : public platform::Thread {
 public:
  TEafdssImpThread();
  ~TEafdssImpThread() override;

  // Set by the owner before Resume.
  int ImportModel = -1;          // 0 to 3; any other value ends the run at once
  int ImportSrcIndex = 0;        // the import source whose settings the intake uses
  int CsvProfile = 0;            // mode 2: position of the CSV profile
  bool MoveFiles = false;        // move handled files to DataPath/Done
  std::string DataPath;          // modes 1, 2: the source's folder; modes 0, 3: the spooler's client save folder
  std::string FileFilter;        // mode 2: the file-name pattern ("*" when empty)
  std::string StartDate = "000101";  // YYMMDD: documents dated before it are not collected
  platform::WindowHandle NotifyWindow;                    // receives WM_APP at the end; none by default
  std::function<void()> NotifyFinished;                   // called at the end from the worker; none by default
  std::function<void(const std::string&)> OnProgress;     // runs on the main thread; none by default
  int BatchSize = 100000;        // mode 3: rows of the tax-centre table read at a time
  // Documents are committed in groups of at most GroupSize documents or GroupMillis of work, whichever
  // comes first; their files move (or their rows are marked) only after the group's commit.
  int GroupSize = 500;
  int GroupMillis = 200;
  int ProgressMillis = 100;  // the least time between two progress texts of the documents processed
  // Mode 2: a totals text that an earlier pass of the day gave already is not given again (an owner that
  // logs every progress text, as the processor does, would repeat it on every pass).
  bool QuietRepeats = false;

  // Device serials that begin with one of these (3 characters, any case) are never imported; from the
  // setting ExcludeFhm split at ";", trimmed, parts of exactly 3 characters kept.
  std::set<std::string, NoCaseCompare> ExcludedPrefixes;
  static std::set<std::string, NoCaseCompare> ParseExcludeFhm(const std::string& text);

  // Counters of the last run (read after WaitFor): documents stored and documents found stored already.
  int NewCount() const { return newCount_; }
  int FoundCount() const { return foundCount_; }
  // The retail documents of the last run passed over as dated after the source's «Τελευταία ημ/νία
  // Λιανικής» (handled without a record): their keys in the order met, and that date (YYYY-MM-DD).
  const std::vector<std::string>& RetailAfterLastDate() const { return retailAfterLastDate_; }
  const std::string& LastRetailDate() const { return lastRetailDate_; }
  // The last progress text.
  const std::string& ProgressText() const { return progressText_; }

 protected:
  void Execute() override;

 private:
  using tEFILELIST = std::vector<cEFILE>;
  using tSERIALSET = std::set<std::string, NoCaseCompare>;
  // A document taken in, to be acknowledged: its reference, the root it was read below, its file.
  struct sWAITING {
    cEFILE ref;
    std::string root;
    std::string path;
    platform::sFILESTAMP stamp;  // the file as it was read; a size below 0 when unknown
    std::string receipt;         // the key of the retail receipt it gave the summary cache; empty for none
  };

  void Run();
  void Progress(const std::string& text);
  void LogLine(const std::string& origin, const std::string& text);
  bool IsExcluded(const std::string& serial) const;
  // The names in folder that match pattern; false after a log line under origin when it cannot be read.
  bool FindOrLog(const std::string& origin, const std::string& folder, const std::string& pattern,
                 platform::FindKind kind, std::vector<std::string>& names);

  // Processing of a list of references; the document of each is handed to the intake.
  void ProcessVEfiles(cSENDFILEOSTREL& context, const tEFILELIST& list, bool lateAllowed, const std::string& root,
                      std::vector<bool>* handled = nullptr);
  void MoveBundleToDone(const std::string& root, const std::string& path);
  // Saves the retail summaries and then acknowledges (moves or marks) the documents that waited for them,
  // but for receipts that no stored summary holds (their summary failed, or they were held out of it),
  // which stay where they are for the next run. False when a summary is not stored.
  bool SaveRetailAndAcknowledge(cSENDFILEOSTREL& context);
  // Moves a handled document's files (its e-journal file at path) to Done, or in mode 3 marks its row;
  // false when the mark failed.
  bool Acknowledge(const cEFILE& ref, const std::string& root, const std::string& path,
                   const platform::sFILESTAMP& stamp = platform::sFILESTAMP());
  // Whether acknowledging the document is moving its files to Done (not marking a row, not an archive entry).
  bool MovesToDone(const cEFILE& ref) const;
  // Commits the open group of documents, then acknowledges its stored documents (their files move on
  // with the flush) and flushes each Done folder they went to once. False when the group was not stored
  // (its files stay for the next run) or an acknowledgement failed; handled entries of the group's
  // documents are then cleared.
  bool CommitGroup(cSENDFILEOSTREL& context, std::vector<bool>* handled);
  // After the flush started before has ended, starts moving the files of moves (documents whose records
  // are committed) to Done and then writing through, once each, the Done folders moved into since the
  // last call; the next group's work goes on meanwhile. A file whose move a kill or a power cut cuts
  // short or undoes lies where it was, beside its stored record: the next run finds it stored and moves it.
  void FlushDoneFolders(std::vector<sWAITING> moves = {});
  // Waits for the flush in progress; every Done folder is written through once a run has ended.
  void WaitForDoneFlush();

  // Mode 0.
  void CollectRdbmsData(tEFILELIST& list);
  // Modes 0 and 3: the reference of the row in hand added to the list, unless its device is excluded
  // or its serial is no plain device serial (which must never become part of a path).
  void AddTableRow(const cSQLITE3& db, tEFILELIST& list);
  // Mode 2.
  void CollectAsciiData(cSENDFILEOSTREL& context);
  // Reports the files read, the records stored and the lines skipped as the progress text; with
  // onlyChanged, not when that is the text reported last.
  void CsvProgress(bool onlyChanged = false);
  // Mode 3.
  void OptimizeSaltmereData(cSQLITE3& db);
  bool CollectSaltmereData(cSQLITE3& db, tEFILELIST& list);
  // Marks the reference's row as read: the number of rows marked, -1 on a database error.
  int UpdateDataRead(cSQLITE3& db, const cEFILE& ref);

  // Mode 1: the data folder.
  // Makes this run's working folder, locked while the run lives, after removing the working folders
  // that no live run holds (those of runs killed before their end).
  void SetWorkingDir();
  void RemoveLeftoverWorkingDirs(const std::string& temp);
  // Removes the extracted entries of the last archive.
  void EmptyWorkingDir();
  // monthFolder: the name of the month folder that base is, empty for the data path itself.
  void CollectTaxFolderData(const tSERIALSET& serials, tEFILELIST& list, const std::string& base,
                            const std::string& monthFolder = std::string());
  void CollectZipFilesData(const tSERIALSET& serials);
  void CollectLateFolders(const tSERIALSET& serials);
  void ProcessVLatefiles(cSENDFILEOSTREL& context);
  void MoveClosingFiles();

  std::ostringstream logStream_;
  std::string progressText_;
  std::string workingDir_;  // made afresh for each run and removed at its end
  int workingLock_ = -1;    // the working folder, opened and locked (flock) while the run lives
  std::string doneDir_;
  std::vector<std::string> zFolders_;  // every Z folder read, below the data path: "[yyyy-mm/]serial/ZZZZ"
  cFOLDERFILES listings_;              // the folders documents leave, each listed once
  cFOLDERFILES movedListings_;         // the same, for the moves of committed groups (FlushDoneFolders)
  std::vector<std::string> archives_;                   // the archives' file names, in byte order
  std::map<std::string, tEFILELIST> lateLists_;        // month folder path -> its references
  // Receipts that went into the retail summary cache: acknowledged once their summary is stored.
  std::vector<sWAITING> waitingRetail_;
  // The stored documents of the open group, with their index in the list being processed.
  struct sGROUPED {
    sWAITING doc;
    std::size_t index;
  };
  std::vector<sGROUPED> group_;
  std::set<std::string> syncFolders_;     // Done folders moved into since the last flush
  std::thread doneFlush_;                 // the flush of the Done folders of the last group, while it lasts
  std::atomic<int> flushesBehind_{0};     // flushes begun and not ended
  static constexpr int kFlushesBehind = 4;
  struct sLOADED {
    cCSVPARAM profile;
    platform::sFILESTAMP stamp;  // the file as it was read
    std::vector<std::string> receipts;  // the keys of the retail receipts it gave the summary cache
  };
  std::vector<sLOADED> loadedFiles_;    // mode 2: files whose every line was dealt with
  int csvFiles_ = 0;                      // mode 2: files read
  int skippedLines_ = 0;                  // mode 2: lines that can never be taken in, each logged
  int keptFiles_ = 0;                     // mode 2: files kept for a later run
  cSQLITE3* marks_ = nullptr;             // mode 3: the connection of the read marks
  int marked_ = 0;                        // mode 3: rows marked in the current batch
  bool markFailed_ = false;
  int newCount_ = 0;
  int foundCount_ = 0;
  std::vector<std::string> retailAfterLastDate_;
  std::string lastRetailDate_;
};

// What a person is told of the retail documents a run passed over by the source's last retail date (keys,
// that date YYYY-MM-DD, the source's position from 0): their number, why, and the first few keys; empty
// when there are none.
std::string RetailAfterLastDateText(const std::vector<std::string>& keys, const std::string& lastDate, int source);
