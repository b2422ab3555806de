// The import thread: collects the documents of one import source and hands them to the intake.
#include "records/import_thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/com_scope.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/profiler.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"
#include "foundation/utf8.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"
#include "platform/special_folders.h"
#include "records/csv_profile.h"
#include "records/data_folder.h"
#include "records/etxt_intake.h"
#include "records/file_refusals.h"
#include "records/intake_context.h"

namespace {

// Threads beside the import's own that list the Z folders of the first pass, at most one for each other
// processor the process may use.
constexpr std::size_t kFolderListers = 3;

// The working folders of the runs: this prefix and six characters mkdtemp chooses.
constexpr const char* kWorkingDirPrefix = "Tuserdata.";

// A prefix as the literal start of a LIKE pattern: the pattern characters of both dialects escaped.
std::string LikePrefix(const std::string& prefix) {
  std::string out;
  for (char c : prefix) {
    if (c == '\\' || c == '%' || c == '_' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out + "%";
}

}  // namespace

TEafdssImpThread::TEafdssImpThread() : ExcludedPrefixes(ParseExcludeFhm(MyGlobal.ExcludeFhm)) {}

TEafdssImpThread::~TEafdssImpThread() {
  // The base would wait only after this part is gone; the body must not outlive its fields.
  if (Started()) {
    Terminate();
    WaitFor();
  }
}

std::set<std::string, NoCaseCompare> TEafdssImpThread::ParseExcludeFhm(const std::string& text) {
  std::set<std::string, NoCaseCompare> prefixes;
  std::string_view rest = text;
  while (true) {
    const auto semi = rest.find(';');
    const std::string_view part = Trim(rest.substr(0, semi));
    if (utf8::Length(part) == 3) prefixes.insert(std::string(part));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return prefixes;
}

bool TEafdssImpThread::IsExcluded(const std::string& serial) const {
  return ExcludedPrefixes.count(utf8::Left(serial, 3)) > 0;
}

// Whether the file is still as it was read; one that changed since is named in the log and stays for
// the next run. Called from the thread that moves files too: the log line is its own. With the listing
// that moves the file, the file is looked at through its folder held open for the move.
static bool StillAsRead(const std::string& path, const platform::sFILESTAMP& stamp, cFOLDERFILES* listing = nullptr) {
  if (stamp.size < 0) return true;
  platform::sFILESTAMP now;
  const std::size_t slash = path.rfind('/');
  const bool looked = listing != nullptr && slash != std::string::npos
                          ? listing->Stamp(path.substr(0, slash), path.substr(slash + 1), now)
                          : platform::StampOf(path, now);
  if (!looked || now == stamp) return true;  // a file gone is the move's to say
  std::ostringstream log;
  log << CLR("TEafdssImpThread") << "File " << path << " changed after it was read ("
      << (now.device != stamp.device || now.inode != stamp.inode ? "replaced" : "size " + std::to_string(stamp.size) +
                                                                                  " then, " + std::to_string(now.size) + " now")
      << "): it stays for the next run";
  WriteLogStream(log);
  return false;
}

void TEafdssImpThread::LogLine(const std::string& origin, const std::string& text) {
  logStream_ << CLR(origin) << text;
  WriteLogStream(logStream_);
}

bool TEafdssImpThread::FindOrLog(const std::string& origin, const std::string& folder, const std::string& pattern,
                                 platform::FindKind kind, std::vector<std::string>& names) {
  int error = 0;
  if (platform::FindFiles(folder, pattern, kind, names, &error) != platform::FindResult::Error) return true;
  LogLine(origin, "Search " + JoinPath(folder, pattern) + " error " + std::to_string(error));
  return false;
}

void TEafdssImpThread::Progress(const std::string& text) {
  progressText_ = text;
  if (OnProgress) Synchronize([this] { OnProgress(progressText_); });
}

void TEafdssImpThread::Execute() {
  try {
    Run();
  } catch (const std::exception& e) {
    LogLine("TEafdssImpThread::Execute", e.what());
  } catch (...) {
    LogLine("TEafdssImpThread::Execute", "unknown exception");
  }
  WaitForDoneFlush();
  if (!workingDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(workingDir_, ec);
    if (ec) LogLine("TEafdssImpThread", "Remove " + workingDir_ + " error: " + ec.message());
    workingDir_.clear();
  }
  if (workingLock_ >= 0) ::close(workingLock_);
  workingLock_ = -1;
  if (!retailAfterLastDate_.empty())
    LogLine("TEafdssImpThread", RetailAfterLastDateText(retailAfterLastDate_, lastRetailDate_, ImportSrcIndex));
  WriteLog("Ending TEafdssImpThread...");
  if (NotifyWindow) platform::PostWindowMessage(NotifyWindow, platform::WindowMessage{platform::WM_APP, 0, 0, {}});
  if (NotifyFinished) NotifyFinished();
}

std::string RetailAfterLastDateText(const std::vector<std::string>& keys, const std::string& lastDate, int source) {
  if (keys.empty()) return "";
  constexpr std::size_t kNamed = 3;
  const bool one = keys.size() == 1;
  std::string text = (one ? std::string("1 παραστατικό λιανικής δεν εισήχθη: η ημερομηνία του")
                          : std::to_string(keys.size()) + " παραστατικά λιανικής δεν εισήχθησαν: η ημερομηνία τους") +
                     " είναι μετά την «Τελευταία ημ/νία Λιανικής» της πηγής #" +
                     std::to_string(source + 1) + " (" + ShownDay(lastDate) + "). ";
  for (std::size_t i = 0; i < keys.size() && i < kNamed; ++i) text += (i ? ", " : "") + keys[i];
  if (keys.size() > kNamed) text += " και άλλα " + std::to_string(keys.size() - kNamed);
  return text + ".";
}

void TEafdssImpThread::Run() {
  if (ImportModel < 0 || ImportModel > 3) {
    LogLine("TEafdssImpThread", "Unexpected import model " + std::to_string(ImportModel));
    return;
  }
  [[maybe_unused]] cCOINIT com;
  cMYSQLITE3 db;
  cSENDFILEOSTREL context(&db, ImportSrcIndex, ImportModel);
  // Whichever way the run ends, what it passed over by the retail date is kept for its end's report.
  retailAfterLastDate_.clear();
  lastRetailDate_ = context.lianLastDate;
  struct sPASSEDOVER {
    cSENDFILEOSTREL& context;
    std::vector<std::string>& keys;
    ~sPASSEDOVER() { keys = std::move(context.afterLianLastDate); }
  } passedOver{context, retailAfterLastDate_};
  db.setCommandTimeout(1200);
  // A group's commit would otherwise wait, every other group, for the journal's copy into the database.
  db.checkpointAside();

  const std::string title = std::string("Running TEafdssImpThread, looking ") +
                            (ImportModel == 0 ? "RDBMS" : ImportModel == 3 ? "Saltmere" : "Data path: " + DataPath);
  WriteLog(title);
  cPROFILER profiler(title, 1);

  if (ImportModel != 3 && MoveFiles && !DataPath.empty()) {
    doneDir_ = DoneFolderOf(DataPath);
    if (!EqualsNoCase(WithoutTrailingSlash(DataPath), "dunmark") && !platform::DirectoryExists(doneDir_)) {
      platform::ForceDirectories(doneDir_);
      if (!platform::DirectoryExists(doneDir_)) {
        LogLine("", "Could not create folder " + doneDir_);
        return;
      }
    }
  }

  // Taken documents leave the source (files for Done, tax-centre rows marked as read): what it offers was
  // never taken before.
  context.offeredOnce = ImportModel == 3 || (ImportModel != 0 && MoveFiles && !doneDir_.empty());

  int devices = 0;
  if (!context.prepare(devices)) return;
  if (devices == 0) {
    ShowMsgBox("Δεν έχουν ορισθεί Agent (ΑΦΜ) ή ΦΗΜ, στο Ostrel!", MB_ICONWARNING | MB_TOPMOST);
    return;
  }

  if (ImportModel == 3) {
    if (!context.readEafdssTaxInfo("ALL") || Terminated()) return;
    OptimizeSaltmereData(db);
    // The read marks go through a connection of their own, so that a failing document's rollback on
    // the intake's connection never takes a mark with it.
    cMYSQLITE3 marks;
    marks.setCommandTimeout(1200);
    marks_ = &marks;
    bool more = true;
    while (more && !Terminated()) {
      tEFILELIST list;
      const bool full = CollectSaltmereData(db, list);
      marked_ = 0;
      markFailed_ = false;
      ProcessVEfiles(context, list, true, DataPath);
      const bool saved = SaveRetailAndAcknowledge(context);
      more = full && saved && !markFailed_ && marked_ > 0;
      // A full batch that marked nothing would be selected again as it is: no later batch can differ.
      if (full && marked_ == 0)
        LogLine("TEafdssImpThread", "No row of a full batch could be taken in; the rest waits for the next run");
    }
    marks_ = nullptr;
    return;
  }

  tEFILELIST list;
  switch (ImportModel) {
    case 0:
      CollectRdbmsData(list);
      break;
    case 1: {
      SetWorkingDir();
      tSERIALSET serials;
      context.collectEafdssSerials(serials);
      CollectTaxFolderData(serials, list, DataPath);
      if (!Terminated()) CollectZipFilesData(serials);
      if (!Terminated()) CollectLateFolders(serials);
      break;
    }
    case 2:
      CollectAsciiData(context);
      break;
  }

  ProcessVEfiles(context, list, true, DataPath);
  ProcessVLatefiles(context);

  // An archive leaves the data folder only when every document in it was dealt with; one whose
  // documents wait for a retail summary leaves once that summary is stored.
  // Archives are extracted one at a time, each just before its documents are taken in, and their entries
  // removed after: extracting all of them first could fill the disk before any document is stored.
  std::vector<std::pair<std::string, std::vector<std::string>>> archivesWaiting;  // with their receipts
  bool saidNoRoom = false;
  for (std::size_t k = 0; k < archives_.size(); ++k) {
    if (Terminated()) break;
    const std::string& name = archives_[k];
    if (OnProgress) Progress("Processing ZIP " + std::to_string(k + 1) + "/" + std::to_string(archives_.size()));
    if (Terminated()) break;  // an archive is read whole or not at all
    // An archive kept unchanged says why once a day, not on every pass.
    cFILELINES lines(JoinPath(DataPath, name));
    const cARCHIVEREAD read = ExtractEjournalEntries(JoinPath(DataPath, name), workingDir_, StartDate,
                                                     "TEafdssImpThread::CollectZipFilesData", &lines);
    if (read.outcome == cARCHIVEREAD::NotOpened) {
      lines.Remember();
      continue;
    }
    if (read.outcome == cARCHIVEREAD::NoExtractFolder) break;
    // A full disk is said once a run, with its folder; every archive it stops waits for the next run.
    if (read.outcome == cARCHIVEREAD::NoRoom && !saidNoRoom) {
      saidNoRoom = true;
      LogLine("TEafdssImpThread",
              "No room on the disk of " + workingDir_ + " (" + SystemErrorText(read.error) +
                  "): archives that cannot be extracted there wait for the next run");
    }
    tEFILELIST refs;
    for (const std::string& entry : read.names) {
      cEFILE ref = cEFILE::FromName(entry);
      ref.kind = cEFILE::kZipEntry;
      refs.push_back(std::move(ref));
    }
    std::vector<bool> handled;
    const std::size_t waitingBefore = waitingRetail_.size();
    {
      struct sARCHIVELINES {
        cSENDFILEOSTREL& context;
        ~sARCHIVELINES() { context.SetArchiveLines(nullptr); }
      } covered{context};
      context.SetArchiveLines(&lines, workingDir_, JoinPath(DataPath, name));
      ProcessVEfiles(context, refs, true, DataPath, &handled);
    }
    EmptyWorkingDir();
    const bool all = std::all_of(handled.begin(), handled.end(), [](bool h) { return h; });
    if (read.outcome == cARCHIVEREAD::NoRoom) continue;  // said for the run
    if (!read.complete || !all) {
      const std::string why = !read.complete ? "an entry is damaged or was not extracted"
                                             : "not every document was taken in";
      if (lines.ShouldWrite(why)) LogLine("TEafdssImpThread", "Archive " + name + " kept for the next run: " + why);
      lines.Remember();
      continue;
    }
    lines.Forget();
    if (!MoveFiles) continue;
    if (waitingRetail_.size() > waitingBefore) {
      std::vector<std::string> receipts;
      for (std::size_t i = waitingBefore; i < waitingRetail_.size(); ++i)
        if (!waitingRetail_[i].receipt.empty()) receipts.push_back(waitingRetail_[i].receipt);
      archivesWaiting.emplace_back(name, std::move(receipts));
    } else
      MoveIntoFolder(JoinPath(DataPath, name), doneDir_);
  }
  SaveRetailAndAcknowledge(context);
  const std::set<std::string> receiptsWaiting = context.waitingReceipts();
  // A file or archive leaves once every receipt it gave is in a stored summary.
  const auto allSummed = [&](const std::vector<std::string>& receipts) {
    return std::none_of(receipts.begin(), receipts.end(),
                        [&](const std::string& key) { return receiptsWaiting.count(key) > 0; });
  };
  if (MoveFiles) {
    for (const auto& [name, receipts] : archivesWaiting)
      if (allSummed(receipts)) MoveIntoFolder(JoinPath(DataPath, name), doneDir_);
    // The note of a file's stored lines goes only with the file: a run ended before the move must
    // not store the file's lines again.
    // A file that changed after it was read (a line appended) waits: the next run takes its new lines,
    // and its note keeps the stored ones from being stored again.
    for (const sLOADED& loaded : loadedFiles_)
      if (allSummed(loaded.receipts) && StillAsRead(loaded.profile.file, loaded.stamp) &&
          MoveIntoFolder(loaded.profile.file, doneDir_)) {
        ForgetTakenCsvLines(loaded.profile);
        cFILELINES(loaded.profile.file).Forget();
      }
  }
  // The counts again only when the retail summaries stored at the end changed them.
  if (ImportModel == 2) CsvProgress(true);
  if (ImportModel == 1 && MoveFiles) MoveClosingFiles();
}

void TEafdssImpThread::ProcessVEfiles(cSENDFILEOSTREL& context, const tEFILELIST& list, bool lateAllowed,
                                      const std::string& root, std::vector<bool>* handled) {
  cPROFILER profiler("TEafdssImpThread::ProcessVEfiles", 1);
  if (handled) handled->assign(list.size(), false);
  const std::size_t n = list.size();
  const std::size_t groupSize = static_cast<std::size_t>(std::max(1, GroupSize));
  auto groupStart = std::chrono::steady_clock::now();
  auto lastProgress = groupStart - std::chrono::seconds(1);
  // Devices may write the name in capitals; the computed name finds the file whatever its case. A Z
  // folder is listed once for all its documents (their moves use the same listing), so a document's
  // name is found there without a look at the disk; a folder that is named in another case is not.
  const auto pathOf = [&](const cEFILE& ref) {
    std::string path;
    if (ref.kind == cEFILE::kFolderFile) {
      const std::string folder = WithoutTrailingSlash(ref.Folder(root, workingDir_));
      const std::string listed = listings_.Listed(folder, ref.FileName());
      if (!listed.empty()) path = JoinPath(folder, listed);
    }
    return path.empty() ? platform::ResolvePathNoCase(ref.Folder(root, workingDir_) + ref.FileName()) : path;
  };
  // The next files are opened and read by a thread of their own while this one stores a document.
  platform::cREADAHEAD files(kMaxDeviceFileBytes);
  std::deque<std::string> paths;  // those of the documents from i on that were handed to it
  std::size_t ahead = 0;          // the documents whose path is in paths or was taken from it
  constexpr std::size_t kAhead = 32;
  struct sREADAHEAD {
    cSENDFILEOSTREL& context;
    ~sREADAHEAD() { context.SetReadAhead(nullptr); }
  } readAhead{context};
  context.SetReadAhead(&files);
  bool stop = false;
  for (std::size_t i = 0; i < n && !stop; ++i) {
    const cEFILE& ref = list[i];
    // Extracted archive entries are all taken, so that an archive is never left half read.
    if (ref.kind >= cEFILE::kTableRow && Terminated()) break;
    if (!context.inGroup()) {
      context.beginGroup();  // without one, every document commits alone
      groupStart = std::chrono::steady_clock::now();
    }
    // Handed over a few at a time, so that the reader is woken once for them.
    if (ahead <= i + kAhead / 2) {
      std::vector<std::string> next;
      for (; ahead < n && ahead <= i + kAhead; ++ahead) next.push_back(paths.emplace_back(pathOf(list[ahead])));
      files.Add(next);
    }
    const std::string path = std::move(paths.front());
    paths.pop_front();
    const int stored = newCount_;
    context.gatheredReceipt.clear();
    if (context.sendEtxt(ref.kind == cEFILE::kTableRow ? std::string() : root, path, foundCount_, newCount_,
                         lateAllowed)) {
      if (handled) (*handled)[i] = true;
      // A stored record is safe once its group is committed; anything else may hang on a retail summary
      // not yet written.
      if (newCount_ > stored) {
        group_.push_back({{ref, root, path, context.readStamp, std::string()}, i});
        if (!context.inGroup() && !CommitGroup(context, handled)) stop = true;
      } else {
        waitingRetail_.push_back({ref, root, path, context.readStamp, context.gatheredReceipt});
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (context.groupLost() || group_.size() >= groupSize || now - groupStart >= std::chrono::milliseconds(GroupMillis))
      if (!CommitGroup(context, handled) && markFailed_) stop = true;
    if (OnProgress && (now - lastProgress >= std::chrono::milliseconds(ProgressMillis) || i + 1 == n)) {
      lastProgress = now;
      char text[256];
      std::snprintf(text, sizeof text,
                    "Εξετάσθηκαν: %d (%01.1lf %%), Βρέθηκαν στο αρχείο Ostrel: %d, Νέες εγγραφές: %d",
                    static_cast<int>(i + 1), static_cast<double>(i) / static_cast<double>(n) * 100.0, foundCount_,
                    newCount_);
      Progress(text);
    }
  }
  CommitGroup(context, handled);
}

bool TEafdssImpThread::CommitGroup(cSENDFILEOSTREL& context, std::vector<bool>* handled) {
  if (!context.commitGroup()) {
    // Nothing of the group is stored: its documents stay where they are for the next run.
    newCount_ -= static_cast<int>(group_.size());
    if (handled)
      for (const sGROUPED& g : group_) (*handled)[g.index] = false;
    if (!group_.empty() && !context.noRoom())  // a full disk is said once for the run
      LogLine("TEafdssImpThread", std::to_string(group_.size()) + " documents not stored; they wait for the next run");
    group_.clear();
    return false;
  }
  bool ok = true;
  const bool marking = ImportModel == 3 && marks_ != nullptr && !group_.empty();
  if (marking) {
    try {
      marks_->startTrans();
    } catch (const std::exception& e) {
      LogLine("TEafdssImpThread::CommitGroup", e.what());
    }
  }
  listings_.LookAgain();
  // The files of the group's stored documents move while the next group is read and stored: its
  // records are committed, so a move cut short leaves a file beside its stored record, found by the next run.
  std::vector<sWAITING> moves;
  for (const sGROUPED& g : group_) {
    if (MovesToDone(g.doc.ref)) {
      moves.push_back(g.doc);
    } else if (!Acknowledge(g.doc.ref, g.doc.root, g.doc.path, g.doc.stamp)) {
      ok = false;
      break;
    }
  }
  group_.clear();
  if (marking && marks_->inTransaction()) {
    try {
      if (!ok || !marks_->completeTrans()) {
        // The rows stay unread: the next run finds their documents stored.
        if (marks_->inTransaction()) marks_->abortTrans();
        markFailed_ = true;
        ok = false;
      }
    } catch (const std::exception& e) {
      LogLine("TEafdssImpThread::CommitGroup", e.what());
      AbortQuietly(*marks_);
      markFailed_ = true;
      ok = false;
    }
  }
  FlushDoneFolders(std::move(moves));
  return ok;
}

void TEafdssImpThread::FlushDoneFolders(std::vector<sWAITING> moves) {
  // The moves may fall a few groups behind a disk that is slow to write folders through; no further.
  if (flushesBehind_ >= kFlushesBehind) WaitForDoneFlush();
  if (syncFolders_.empty() && moves.empty()) return;
  struct sFLUSH {
    std::vector<sWAITING> moves;
    std::set<std::string> folders;
    std::thread before;  // the flush of the groups before, which ends first
  };
  auto flush = std::make_shared<sFLUSH>();
  flush->moves = std::move(moves);
  flush->folders.swap(syncFolders_);
  flush->before = std::move(doneFlush_);
  // Only this work uses movedListings_, and one such work runs at a time: each waits for the one before.
  const auto work = [this, flush] {
    if (flush->before.joinable()) flush->before.join();
    movedListings_.LookAgain();
    for (const sWAITING& doc : flush->moves)
      if (StillAsRead(doc.path, doc.stamp, &movedListings_))
        MoveDocumentToDone(doneDir_, doc.root, doc.path, &movedListings_, &flush->folders);
    platform::SyncFolders(std::vector<std::string>(flush->folders.begin(), flush->folders.end()));
    --flushesBehind_;
  };
  ++flushesBehind_;
  try {
    doneFlush_ = std::thread(work);
  } catch (const std::system_error&) {
    work();  // no thread to be had: this one moves and waits for the disk
  }
}

void TEafdssImpThread::WaitForDoneFlush() {
  // The last flush waits for the ones before it.
  if (doneFlush_.joinable()) doneFlush_.join();
}

bool TEafdssImpThread::MovesToDone(const cEFILE& ref) const {
  return ImportModel != 3 && ref.kind >= cEFILE::kTableRow && MoveFiles && !doneDir_.empty();
}

bool TEafdssImpThread::Acknowledge(const cEFILE& ref, const std::string& root, const std::string& path,
                                   const platform::sFILESTAMP& stamp) {
  if (ImportModel == 3) {
    const int marked = marks_ ? UpdateDataRead(*marks_, ref) : -1;
    if (marked < 0) {
      markFailed_ = true;
      return false;
    }
    // A row that matched nothing stays unread and counts for nothing: a batch of only such rows ends the run.
    if (marked > 0) ++marked_;
    return true;
  }
  if (ref.kind >= cEFILE::kTableRow && MoveFiles && StillAsRead(path, stamp)) MoveBundleToDone(root, path);
  return true;
}

bool TEafdssImpThread::SaveRetailAndAcknowledge(cSENDFILEOSTREL& context) {
  context.saveLianikiCache(foundCount_, newCount_);
  // Every summary of the cache is either stored now or was stored before (a day may take several).
  const bool saved = context.lianikiCacheSaved();
  // A document whose receipt no stored summary holds stays; the others go on.
  const std::set<std::string> receipts = context.waitingReceipts();
  std::size_t waiting = 0;
  listings_.LookAgain();
  for (const sWAITING& doc : waitingRetail_) {
    if (!doc.receipt.empty() && receipts.count(doc.receipt) > 0) {
      ++waiting;
      continue;
    }
    if (!Acknowledge(doc.ref, doc.root, doc.path, doc.stamp)) break;
  }
  FlushDoneFolders();
  if (waiting > 0)
    LogLine("TEafdssImpThread", "Retail summaries not all stored; " + std::to_string(waiting) +
                                    " documents wait for the next run");
  waitingRetail_.clear();
  return saved;
}

void TEafdssImpThread::MoveBundleToDone(const std::string& root, const std::string& path) {
  if (doneDir_.empty()) return;
  // The Done folders are written through once for many moves, by FlushDoneFolders.
  MoveDocumentToDone(doneDir_, root, path, &listings_, &syncFolders_);
}

// Mode 0.

void TEafdssImpThread::CollectRdbmsData(tEFILELIST& list) {
  try {
    cSQLITE3 catalog("TEafdssImpThread", Env().CatalogDb, true);
    catalog.prepare("SELECT S11, YYMMDD, Z4, DAILY FROM abmaiex WHERE YYMMDD >= :YYMMDD");
    catalog.bind(":YYMMDD", StartDate);
    while (!Terminated() && catalog.stepQuery()) AddTableRow(catalog, list);
  } catch (const std::exception& e) {
    ShowMsgBox(std::string("Database error ") + e.what(), MB_ICONWARNING | MB_TOPMOST);
  }
}

void TEafdssImpThread::AddTableRow(const cSQLITE3& db, tEFILELIST& list) {
  cEFILE ref = cEFILE::FromRow(db);
  if (!IsPlainSerial(ref.serial)) {
    LogLine("TEafdssImpThread", "Row with serial \"" + LogSafe(ref.serial) + "\" skipped: no device serial");
    return;
  }
  if (!IsExcluded(ref.serial)) list.push_back(std::move(ref));
}

// Mode 2.

void TEafdssImpThread::CollectAsciiData(cSENDFILEOSTREL& context) {
  const std::string filter(Trim(FileFilter));
  const std::string pattern = filter.empty() ? "*" : filter;
  std::vector<std::string> files;
  FindOrLog("TEafdssImpThread::CollectAsciiData", DataPath, pattern, platform::FindKind::Files, files);
  if (files.empty() || Terminated()) return;
  std::vector<cCSVPARAM> profiles;
  if (!ReadCsvProfileData(profiles)) return;
  if (profiles.empty()) {
    LogLine("", "No CSV profiles defined!");
    return;
  }
  if (CsvProfile < 0 || CsvProfile >= static_cast<int>(profiles.size())) return;
  const platform::WindowHandle* window = (Env().IsService || !NotifyWindow) ? nullptr : &NotifyWindow;
  for (const std::string& name : files) {
    if (Terminated()) break;
    cCSVPARAM profile = profiles[static_cast<std::size_t>(CsvProfile)];
    profile.file = JoinPath(DataPath, name);
    profile.noteKey = CsvSourceNoteKey(ImportSrcIndex, name);
    // A file leaves only when every line of it was dealt with; the rest waits for the next run. What is
    // said of a file that stays unchanged is said once a day.
    cCSVLOADCOUNTS counts;
    cFILELINES lines(profile.file);
    context.SetArchiveLines(&lines);
    const bool loaded = LoadCSVfile(context, profile, window, &counts);
    context.SetArchiveLines(nullptr);
    if (loaded) {
      loadedFiles_.push_back({profile, counts.read, std::move(counts.receipts)});
    } else {
      ++keptFiles_;
      const std::string text =
          "File " + profile.file + " kept for the next run" +
          (counts.keptBecause.empty() ? std::string(": it could not be read") : ": " + counts.keptBecause) +
          (counts.receiptsLetGo > 0
               ? "; its " + std::to_string(counts.receiptsLetGo) + " retail receipts are summed with it then"
               : !counts.receipts.empty()
                     ? "; its other " + std::to_string(counts.receipts.size()) + " retail receipts are summed now"
                     : std::string());
      if (lines.ShouldWrite(text)) LogLine("TEafdssImpThread::CollectAsciiData", text);
    }
    lines.Remember();  // forgotten once the file has moved
    newCount_ += counts.stored;
    skippedLines_ += counts.skipped;
    ++csvFiles_;
    CsvProgress();
  }
}

void TEafdssImpThread::CsvProgress(bool onlyChanged) {
  const std::string text =
      "Αρχεία CSV: " + std::to_string(csvFiles_) + ", Νέες εγγραφές: " + std::to_string(newCount_) +
      ", Γραμμές που παραλείφθηκαν: " + std::to_string(skippedLines_) +
      (keptFiles_ > 0 ? ", Αρχεία που περιμένουν την επόμενη εκτέλεση: " + std::to_string(keptFiles_) : std::string());
  if (onlyChanged && text == progressText_) return;
  if (QuietRepeats && !FirstTimeToday("CSV totals " + DataPath + ": " + text)) return;
  Progress(text);
}

// Mode 3.

void TEafdssImpThread::OptimizeSaltmereData(cSQLITE3& db) {
  cPROFILER profiler("TEafdssImpThread::OptimizeSaltmereData", 1);
  WriteLog("Optimize for " + StartDate);
  try {
    db.prepare("UPDATE abmaiex SET OSTRELREAD=2  WHERE YYMMDD < :YYMMDD AND OSTRELREAD IS NULL");
    db.bind(":YYMMDD", StartDate);
    db.stepDo();
    db.finalize();
  } catch (const std::exception& e) {
    ShowMsgBox(std::string("TEafdssImpThread::OptimizeSaltmereData: ") + e.what(), MB_ICONWARNING | MB_TOPMOST);
  }
}

bool TEafdssImpThread::CollectSaltmereData(cSQLITE3& db, tEFILELIST& list) {
  cPROFILER profiler("TEafdssImpThread::CollectSaltmereData", 1);
  const std::size_t batch = static_cast<std::size_t>(std::max(1, BatchSize));
  std::string sql = "SELECT TOP " + std::to_string(batch) + " S11, YYMMDD, Z4, DAILY FROM abmaiex WHERE";
  // The prefixes come from the settings: bound, never written into the statement.
  for (std::size_t i = 0; i < ExcludedPrefixes.size(); ++i)
    sql += " S11 NOT LIKE :XP" + std::to_string(i) + " ESCAPE '\\' AND";
  sql += " OSTRELREAD IS NULL ORDER BY OSTRELREAD, YYMMDD";
  try {
    db.prepare(sql);
    std::size_t i = 0;
    for (const std::string& prefix : ExcludedPrefixes) db.bind(":XP" + std::to_string(i++), LikePrefix(prefix));
    while (!Terminated() && db.stepQuery()) AddTableRow(db, list);
    db.finalize();
  } catch (const std::exception& e) {
    ShowMsgBox(std::string("TEafdssImpThread::CollectSaltmereData: ") + e.what(), MB_ICONWARNING | MB_TOPMOST);
    db.finalize();
  }
  return list.size() == batch;
}

int TEafdssImpThread::UpdateDataRead(cSQLITE3& db, const cEFILE& ref) {
  cPROFILER profiler("TEafdssImpThread::UpdateDataRead", 1);
  try {
    // The tax-centre product keeps Z4 and DAILY as text ("0030"): compared as numbers, whatever the
    // columns' type, as the rows were read.
    db.prepare("UPDATE abmaiex SET OSTRELREAD=1 WHERE S11=:S11 AND TRY_CONVERT(INT, Z4)=:Z4 AND "
               "TRY_CONVERT(INT, DAILY)=:DAILY");
    db.bind(":S11", ref.serial);
    db.bind(":Z4", ref.z);
    db.bind(":DAILY", ref.daily);
    db.stepDo();
    const auto marked = static_cast<int>(db.rowsChanged());
    db.finalize();
    if (marked == 0)
      LogLine("TEafdssImpThread::UpdateDataRead",
              "No row of " + ref.serial + " Z " + std::to_string(ref.z) + " number " + std::to_string(ref.daily));
    return marked;
  } catch (const std::exception& e) {
    LogLine("TEafdssImpThread::UpdateDataRead", e.what());
    return -1;
  }
}

// Mode 1: the data folder.

void TEafdssImpThread::SetWorkingDir() {
  const std::string temp = platform::TempFolder();
  if (temp.empty()) {
    LogLine("TEafdssImpThread::SetWorkingDir", "GetTempPath() error " + std::to_string(ENOENT));
    return;
  }
  int error = 0;
  if (!platform::DirectoryExists(temp) && !platform::ForceDirectories(temp, &error)) {
    LogLine("TEafdssImpThread::SetWorkingDir", "ForceDirectories(" + temp + ") error: " + SystemErrorText(error));
    workingDir_.clear();
    return;
  }
  RemoveLeftoverWorkingDirs(temp);
  const sWORKINGDIR made = MakeWorkingDir(temp);
  workingDir_ = made.folder;
  workingLock_ = made.lock;
}

void TEafdssImpThread::RemoveLeftoverWorkingDirs(const std::string& temp) {
  for (const std::string& line : ::RemoveLeftoverWorkingDirs(temp)) LogLine("TEafdssImpThread::SetWorkingDir", line);
}

namespace {

constexpr const char* kWorkingDirNewPrefix = "Tuserdata-";
// A folder under its first name that nobody holds is left alone for this long: a run may be between
// making it and locking it.
constexpr auto kNewWorkingDirAge = std::chrono::hours(1);

void WorkingDirLine(const std::string& text) {
  std::ostringstream log;
  log << CLR("TEafdssImpThread::SetWorkingDir") << text;
  WriteLogStream(log);
}

// Removes the folder when no live run holds it and it is ours; young: only when older than the bound.
// The log line, or "" when it was left alone.
std::string RemoveIfLeftOver(const std::string& folder, bool young) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string line;
  struct stat st {};
  // Held by a live run (of any program that reads archives) or not ours: left alone.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
      (!young || std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime) >
                     kNewWorkingDirAge) &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // A run that ended lets its lock go only after removing its folder: gone, or another by the name,
    // it is nothing left over.
    struct stat named {};
    if (::lstat(folder.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) {
      ::close(fd);
      return std::string();
    }
    std::error_code ec;
    const auto removed = std::filesystem::remove_all(folder, ec);
    if (ec)
      line = "Remove " + folder + " error: " + ec.message();
    else
      line = "Removed " + folder + " (" + std::to_string(removed > 0 ? removed - 1 : 0) +
             " files), left by a run that ended early";  // the folder itself is no file
  }
  ::close(fd);
  return line;
}

}  // namespace

sWORKINGDIR MakeWorkingDir(const std::string& temp) {
  // A folder of this run alone, closed to others (mkdtemp makes it 0700): a fixed name in a folder every
  // user may write to could be taken first by anyone, and its entries swapped between extraction and reading.
  // It is locked for as long as the run lives, so that a later run knows it from a killed run's leftover.
  // It is made under a first name that other runs do not sweep, and takes the working folders' name only
  // once locked: between the two another run would take it for a leftover.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string first = JoinPath(temp, std::string(kWorkingDirNewPrefix) + "XXXXXX");
    if (::mkdtemp(first.data()) == nullptr) {
      WorkingDirLine("mkdtemp(" + first + ") error: " + SystemErrorText(errno));
      return {};
    }
    const int fd = ::open(first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held {}, named {};
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0) {
      WorkingDirLine("Cannot lock " + first + ": " + SystemErrorText(errno));
      if (fd >= 0) ::close(fd);
      ::rmdir(first.c_str());
      continue;
    }
    const std::string folder =
        JoinPath(temp, std::string(kWorkingDirPrefix) + first.substr(first.size() - 6));
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
      const int e = errno;
      if (e == EEXIST) {  // the name is held by another run's folder: another draw
        ::close(fd);
        ::rmdir(first.c_str());
        continue;
      }
      if (e == EINVAL) return {first, fd};  // no such rename here: the first name, swept only when old
      ::close(fd);
      ::rmdir(first.c_str());
      WorkingDirLine("Cannot rename " + first + ": " + SystemErrorText(e));
      return {};
    }
    if (::lstat(folder.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
      ::close(fd);
      continue;
    }
    return {folder, fd};
  }
  WorkingDirLine("No working folder could be made in " + temp);
  return {};
}

std::vector<std::string> RemoveLeftoverWorkingDirs(const std::string& temp) {
  std::vector<std::string> lines;
  for (const bool young : {false, true}) {
    std::vector<std::string> names;
    platform::FindFiles(temp, std::string(young ? kWorkingDirNewPrefix : kWorkingDirPrefix) + "??????",
                        platform::FindKind::Folders, names);
    for (const std::string& name : names) {
      std::string line = RemoveIfLeftOver(JoinPath(temp, name), young);
      if (!line.empty()) lines.push_back(std::move(line));
    }
  }
  return lines;
}

void TEafdssImpThread::EmptyWorkingDir() {
  if (workingDir_.empty()) return;
  std::vector<std::string> names;
  platform::FindFiles(workingDir_, "*", platform::FindKind::Files, names);
  for (const std::string& name : names) ::unlink(JoinPath(workingDir_, name).c_str());
}

void TEafdssImpThread::CollectTaxFolderData(const tSERIALSET& serials, tEFILELIST& list, const std::string& base,
                                            const std::string& monthFolder) {
  const std::string origin = "TEafdssImpThread::CollectTaxFolderData";
  std::vector<std::string> names;
  if (!FindOrLog(origin, base, "*", platform::FindKind::Folders, names)) return;
  const bool all = serials.count("ALL") > 0;
  std::vector<std::string> devices;
  for (const std::string& name : names) {
    if (Terminated()) break;
    if (utf8::Length(name) == 11 && (all || serials.count(name) > 0)) devices.push_back(name);
  }
  LogLine(origin, "Got " + std::to_string(devices.size()) + " s11 folders");
  if (Terminated()) return;

  std::vector<std::string> entries;
  for (const std::string& device : devices) {
    if (Terminated()) break;
    if (OnProgress) Progress("Collecting data for " + device + "...");
    std::vector<std::string> zs;
    platform::FindFiles(JoinPath(base, device), "*", platform::FindKind::Folders, zs);
    for (const std::string& z : zs) {
      if (utf8::Length(z) != 4) continue;
      entries.push_back(device + "/" + z);
      // The closing files are sought below the data path, so a month folder's Z folders carry its name.
      zFolders_.push_back(monthFolder.empty() ? device + "/" + z : monthFolder + "/" + device + "/" + z);
    }
  }
  if (Terminated()) return;

  // A month of a few devices has a thousand Z folders: they are listed by a few threads at once, each
  // listing's names then taken in the folders' order as before.
  std::vector<std::vector<std::string>> listed(entries.size());
  {
    std::atomic<std::size_t> next{0};
    const auto list = [&] {
      for (std::size_t k; !Terminated() && (k = next++) < entries.size();)
        platform::FindFiles(JoinPath(base, entries[k]), "*", platform::FindKind::Files, listed[k]);
    };
    std::vector<std::thread> listers;
    const std::size_t beside = static_cast<std::size_t>(platform::UsableProcessors() - 1);
    const std::size_t wanted = std::min({kFolderListers, beside, entries.size() / 16});
    try {
      while (listers.size() < wanted) listers.emplace_back(list);
    } catch (const std::system_error&) {
      // no more threads to be had: the ones there and this one list them
    }
    list();
    for (std::thread& t : listers) t.join();
  }

  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (Terminated()) break;
    const std::string& entry = entries[k];
    if (OnProgress) Progress("Collecting data for " + entry + "...");
    const std::string zFolder = JoinPath(base, entry);
    std::vector<std::string> files = std::move(listed[k]);
    const std::size_t slash = entry.find('/');
    for (const std::string& file : files) {
      if (Terminated()) break;
      // A damaged name would be read as another document, or looked for where it does not lie: the
      // file stays and is named, once a day while it is unchanged.
      if (const std::string damage = ZFolderFileDamage(file, entry.substr(0, slash), entry.substr(slash + 1));
          !damage.empty()) {
        const std::string path = JoinPath(zFolder, file);
        cFILELINES lines(path);
        const std::string text = "File " + LogSafe(path, 400) + " not taken: " + damage;
        if (lines.ShouldWrite(text)) LogLine(origin, text);
        lines.Remember();
        continue;
      }
      if (!IsEjournalName(file)) continue;
      if (!IsExcluded(file) && !DatedBefore(file, StartDate))
        list.push_back(cEFILE::FromName(file));
      else if (MoveFiles)
        MoveBundleToDone(base, JoinPath(zFolder, file));
    }
    if (files.empty() && MoveFiles) {
      std::error_code ec;
      std::filesystem::remove(zFolder, ec);  // fails, as it should, for a folder that still holds folders
    }
    // The documents find their files' names here, as this listing found them, without a second listing.
    listings_.Listing(zFolder, std::move(files));
  }
}

void TEafdssImpThread::CollectZipFilesData(const tSERIALSET& serials) {
  const std::string origin = "TEafdssImpThread::CollectZipFilesData";
  if (OnProgress) Progress("Collecting ZIP files...");
  std::vector<std::string> names;
  if (!FindOrLog(origin, DataPath, "*.zip", platform::FindKind::Files, names)) return;
  const bool all = serials.count("ALL") > 0;
  std::vector<std::string> archives;
  for (const std::string& name : names) {
    if (Terminated()) break;
    if (utf8::Length(name) != 19) continue;
    const std::string serial(utf8::Left(name, 11));
    if ((all || serials.count(serial) > 0) && !IsExcluded(serial)) archives.push_back(name);
  }
  if (Terminated() || archives.empty()) return;
  // Without a working folder the entries would land at the file system's root: the archives wait.
  if (workingDir_.empty()) {
    LogLine(origin, "No working folder; the archives wait for the next run");
    return;
  }
  std::sort(archives.begin(), archives.end());
  archives_ = std::move(archives);
}

void TEafdssImpThread::CollectLateFolders(const tSERIALSET& serials) {
  std::vector<std::string> names;
  platform::FindFiles(DataPath, "*", platform::FindKind::Folders, names);
  const auto today = IntakeToday();
  for (const std::string& name : names) {
    if (Terminated()) break;
    if (!IsMonthFolderName(name) || !MonthFolderDue(name, today)) continue;
    const std::string base = JoinPath(DataPath, name);
    tEFILELIST refs;
    CollectTaxFolderData(serials, refs, base, name);
    if (!refs.empty()) lateLists_[base] = std::move(refs);
  }
}

void TEafdssImpThread::ProcessVLatefiles(cSENDFILEOSTREL& context) {
  cPROFILER profiler("TEafdssImpThread::ProcessVLatefiles", 1);
  if (ImportModel != 1) return;
  for (const auto& [base, refs] : lateLists_) ProcessVEfiles(context, refs, false, base);
}

void TEafdssImpThread::MoveClosingFiles() {
  if (doneDir_.empty()) return;
  for (const std::string& entry : zFolders_) {
    if (Terminated()) break;
    MoveZClosingFiles(DataPath, doneDir_, entry, &syncFolders_);
  }
  FlushDoneFolders();
}
