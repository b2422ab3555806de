// The files of a fiscal-device data folder, and the e-journal file reference of the import thread.
#include "records/data_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "data/sqlite3_wrapper.h"
#include "data/zip_reader.h"
#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "foundation/string_helpers.h"
#include "foundation/text_stream.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"
#include "records/etxt_intake.h"
#include "records/file_refusals.h"
#include "records/import_thread.h"
#include "records/profiles.h"

namespace {

constexpr unsigned kMoveFlags = platform::kMoveReplaceExisting | platform::kMoveCopyAllowed;

std::string FolderOf(const std::string& path) {
  const std::string p = platform::NormalizeSeparators(path);
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::string p = platform::NormalizeSeparators(path);
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The path spelt plainly: a typed "//" or "/./" is gone, as it is from a path resolved on disk.
std::string Plain(const std::string& path) {
  return WithoutTrailingSlash(std::filesystem::path(platform::NormalizeSeparators(path)).lexically_normal().string());
}

// The part of folder below root ("" when folder is root or does not lie below it).
std::string RelativeTo(const std::string& folder, const std::string& root) {
  const std::string f = Plain(folder);
  const std::string r = Plain(root);
  if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || f[r.size()] != '/') return std::string();
  return f.substr(r.size() + 1);
}

// The folder made with its parents; false after the log line when it still does not exist.
bool EnsureFolder(const std::string& folder) {
  if (platform::DirectoryExists(folder) || platform::ForceDirectories(folder)) return true;
  std::ostringstream log;
  log << CLR() << "Failed to create folder: " << folder;
  WriteLogStream(log);
  return false;
}

// A name of the files a device writes for a document or a closing: the serial, digits, "_", one letter,
// ".txt" (31 characters for a document's files, 27 for the closing files).
bool IsDeviceFileName(std::string_view name) {
  if (name.size() != 31 && name.size() != 27) return false;
  const std::size_t stem = name.size() - 6;
  if (!IsPlainSerial(name.substr(0, 11)) || name[stem] != '_' || !EqualsNoCase(name.substr(stem + 2), ".txt"))
    return false;
  const char letter = name[stem + 1];
  return std::all_of(name.begin() + 11, name.begin() + static_cast<std::ptrdiff_t>(stem),
                     [](char c) { return c >= '0' && c <= '9'; }) &&
         ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'));
}

void LogZipError(const std::string& origin, const std::string& what, ZRESULT code, cFILELINES* lines = nullptr) {
  char text[256];
  ZipResultText(code, text, sizeof text);
  std::ostringstream log;
  // The reader's own text for this code blames itself; here it is an entry that inflates beyond its size.
  log << CLR(origin) << what << (code == kZipSizeWrong ? "the entry holds more than it declares; not extracted" : text);
  if (lines == nullptr || lines->ShouldWrite(log.str())) WriteLogStream(log);
}

// Why an e-journal entry's content cannot be extracted as the device wrote it: empty, or larger than
// any device file. Empty for an entry that may be extracted.
std::string EntrySizeDamage(const ZipEntry& entry) {
  if (entry.unc_size == 0) return "empty e-journal file";
  // Said here, once a day with the archive's other lines, rather than by the reader on every pass.
  if (entry.unc_size < 0 || static_cast<uint64_t>(entry.unc_size) > kZipMaxEntryBytes)
    return "larger than the limit: it declares " +
           (entry.unc_size < 0 ? std::string("more than 2 GiB") : std::to_string(entry.unc_size) + " bytes") +
           ", the limit is " + std::to_string(kZipMaxEntryBytes) + " bytes; not extracted";
  return std::string();
}

// The file name that an entry stored under this name in the archive of device serial and Z folder z
// stands for, in name; or why it stands for none. An archive holds the device's files, loose or below
// their Z folder (written with either separator); any other entry could be a document lost without a word.
std::string EntryFileName(const std::string& stored, std::string_view serial, std::string_view z, std::string& name) {
  if (stored.size() >= 2 && stored[1] == ':') return "its name begins with a drive; not extracted";
  std::vector<std::string> parts;
  for (std::size_t i = 0; i <= stored.size();) {
    const std::size_t j = std::min(stored.find_first_of("/\\", i), stored.size());
    const std::string part = stored.substr(i, j - i);
    if (part == "..") return "its name leads out of its folder (\"..\"); not extracted";
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  if (parts.empty()) return "no name of a device file";
  std::string folder;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += (folder.empty() ? "" : "/") + parts[i];
  if (!folder.empty() && !EqualsNoCase(folder, z) && !EqualsNoCase(folder, std::string(serial) + "/" + std::string(z)))
    return "it lies in the archive's folder \"" + LogSafe(folder, 40) + "\", not in its Z folder " + std::string(z);
  if (!IsDeviceFileName(parts.back())) return "no name of a device file";
  name = parts.back();
  return std::string();
}

}  // namespace

bool IsPlainSerial(std::string_view serial) {
  return serial.size() == 11 && std::all_of(serial.begin(), serial.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

bool SplitDeviceKey(const std::string& key, std::string& serial, std::string& z, std::string& doc) {
  if (key.size() != 25 || !EqualsNoCase(std::string_view(key).substr(19), "_e.txt")) return false;
  serial = key.substr(0, 11);
  z = key.substr(11, 4);
  doc = key.substr(15, 4);
  const auto digits = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The parts become folder and file names: nothing that could lead out of the device's folder.
  return IsPlainSerial(serial) && digits(z) && digits(doc);
}

bool IsEjournalName(std::string_view name) {
  return name.size() == 31 && EqualsNoCase(name.substr(25), "_e.txt");
}

std::string ZFolderFileDamage(std::string_view name, std::string_view device, std::string_view z) {
  if (!IsDeviceFileName(name)) return "no name of a device file";
  if (!IsEjournalName(name)) return std::string();
  if (!EqualsNoCase(name.substr(0, 11), device))
    return "an e-journal file of device " + std::string(name.substr(0, 11)) + " in the folder of device " +
           LogSafe(device, 40);
  if (name.substr(17, 4) != z)
    return "an e-journal file of Z " + std::string(name.substr(17, 4)) + " in Z folder " + LogSafe(z, 40);
  return std::string();
}

bool DatedBefore(std::string_view name, std::string_view startDate) {
  return name.size() >= 17 && name.substr(11, 6) < startDate.substr(0, 6);
}

bool IsMonthFolderName(std::string_view name) {
  const auto dash = name.find('-');
  return dash != std::string_view::npos && name.find('-', dash + 1) == std::string_view::npos;
}

bool MonthFolderDue(std::string_view name, std::chrono::sys_days today) {
  // A name that is no month gives the zero day, and so counts as due.
  return today >= FirstDayOfNextMonth(std::string(name)) + std::chrono::days{7};
}

std::string JoinPath(const std::string& path, const std::string& name) {
  std::string p = platform::NormalizeSeparators(path);
  if (!p.empty() && p.back() != '/') p += '/';
  return p + name;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

std::string DoneFolderOf(const std::string& dataPath) {
  const std::string data = WithoutTrailingSlash(platform::NormalizeSeparators(dataPath));
  const auto existing = platform::FindNameNoCase(data, "Done");
  return JoinPath(data, existing ? *existing : std::string("Done"));
}

namespace {

void LogMoveError(const std::string& source, int error) {
  std::ostringstream log;
  log << CLR() << "Move " << source << " error " << error;
  WriteLogStream(log);
}

unsigned MoveFlags(bool writeThrough) { return kMoveFlags | (writeThrough ? platform::kMoveWriteThrough : 0u); }

// MoveIntoFolder of the file name in from, through the folders held open.
bool MoveBetween(const platform::cOPENFOLDER& from, const std::string& name, const platform::cOPENFOLDER& to,
                 bool writeThrough) {
  int error = 0;
  if (platform::MoveFileBetween(from, name, to, name, MoveFlags(writeThrough), &error)) return true;
  LogMoveError(JoinPath(from.Path(), name), error);
  return false;
}

}  // namespace

bool MoveIntoFolder(const std::string& source, const std::string& folder, bool writeThrough) {
  int error = 0;
  if (platform::MoveFileEx(source, JoinPath(folder, NameOf(source)), MoveFlags(writeThrough), &error)) return true;
  LogMoveError(source, error);
  return false;
}

std::map<std::string, std::vector<std::pair<std::string, std::string>>>::iterator cFOLDERFILES::Keep(
    const std::string& folder, std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> sorted;
  sorted.reserve(names.size());
  for (std::string& name : names) sorted.emplace_back(FoldCase(name), std::move(name));
  std::sort(sorted.begin(), sorted.end());
  return folders_.emplace(folder, std::move(sorted)).first;
}

void cFOLDERFILES::Listing(const std::string& folder, std::vector<std::string> names) {
  if (folders_.count(folder) == 0) Keep(folder, std::move(names));
}

std::vector<std::string> cFOLDERFILES::Starting(const std::string& folder, const std::string& prefix) {
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    std::vector<std::string> names;
    platform::FindFiles(folder, "*", platform::FindKind::Files, names);
    it = Keep(folder, std::move(names));
  }
  const std::string folded = FoldCase(prefix);
  std::vector<std::string> found;
  for (auto f = std::lower_bound(it->second.begin(), it->second.end(), std::make_pair(folded, std::string()));
       f != it->second.end() && f->first.compare(0, folded.size(), folded) == 0; ++f)
    found.push_back(f->second);
  return found;
}

std::string cFOLDERFILES::Listed(const std::string& folder, const std::string& name) {
  std::string found;
  for (std::string& file : Starting(folder, name)) {
    if (file == name) return file;
    if (found.empty() && EqualsNoCase(file, name)) found = std::move(file);
  }
  return found;
}

cFOLDERFILES::sBETWEEN cFOLDERFILES::Between(const std::string& from, const std::string& to) {
  if (from_.Path() != from || !from_.IsOpen()) from_ = platform::cOPENFOLDER(from);
  if (to_.Path() != to || !to_.IsOpen()) to_ = platform::cOPENFOLDER(to);
  return {from_, to_};
}

bool cFOLDERFILES::Stamp(const std::string& folder, const std::string& name, platform::sFILESTAMP& stamp) {
  if (from_.Path() != folder || !from_.IsOpen()) from_ = platform::cOPENFOLDER(folder);
  return from_.IsOpen() ? platform::StampAt(from_.Descriptor(), name, stamp)
                        : platform::StampOf(JoinPath(folder, name), stamp);
}

std::string cFOLDERFILES::Target(const std::string& doneDir, const std::string& root, const std::string& folder) {
  const std::string key = doneDir + '\n' + root + '\n' + folder;
  auto it = targets_.find(key);
  if (it == targets_.end()) {
    const std::string relative = RelativeTo(folder, root);
    it = targets_.emplace(key, relative.empty() ? doneDir : JoinPath(doneDir, relative)).first;
  }
  if (seen_.count(it->second) > 0) return it->second;
  if (!EnsureFolder(it->second)) return std::string();
  seen_.insert(it->second);
  return it->second;
}

bool MoveDocumentToDone(const std::string& doneDir, const std::string& root, const std::string& path,
                        cFOLDERFILES* listing, std::set<std::string>* syncLater) {
  const std::string name = NameOf(path);
  if (name.size() < 6 || !EqualsNoCase(std::string_view(name).substr(name.size() - 6), "_e.txt")) return true;
  const std::string folder = FolderOf(path);
  cFOLDERFILES once;
  cFOLDERFILES& list = listing ? *listing : once;
  const std::vector<std::string> files = list.Starting(folder, name.substr(0, name.size() - 5));
  const std::string target = list.Target(doneDir, root, folder);
  if (target.empty()) return false;
  const auto [from, to] = list.Between(folder, target);
  // All files go to one folder: writing that folder through once, with the last move, covers them all.
  bool all = true;
  for (const std::string& file : files)
    if (!EqualsNoCase(file, name)) all = MoveBetween(from, file, to, false) && all;
  for (const std::string& file : files)
    if (EqualsNoCase(file, name)) all = MoveBetween(from, file, to, syncLater == nullptr) && all;
  if (syncLater) syncLater->insert(target);
  return all;
}

void MoveZClosingFiles(const std::string& dataPath, const std::string& doneDir, const std::string& entry,
                       std::set<std::string>* syncLater) {
  const std::string source = JoinPath(dataPath, entry);
  std::vector<std::string> names;
  platform::FindFiles(source, "*", platform::FindKind::Files, names);
  // Names the devices write may differ in case from the ones computed here.
  std::map<std::string, std::string, NoCaseCompare> present;
  for (const std::string& name : names) present.emplace(name, name);
  const std::string target = JoinPath(doneDir, entry);
  bool moved = false;
  for (const std::string& file : names) {
    if (file.size() < 6 || !EqualsNoCase(std::string_view(file).substr(file.size() - 6), "_c.txt")) continue;
    std::vector<std::string> group = {file};
    for (const char* suffix : {"_d.txt", "_s.txt"}) {
      const auto companion = present.find(file.substr(0, file.size() - 6) + suffix);
      if (companion != present.end()) group.push_back(companion->second);
    }
    // An empty file of the Z's closing is a closing the device did not finish: Done would hide it.
    std::string empty;
    for (const std::string& name : group) {
      std::error_code ec;
      if (std::filesystem::file_size(JoinPath(source, name), ec) == 0 && !ec) empty += (empty.empty() ? "" : ", ") + name;
    }
    if (!empty.empty()) {
      cFILELINES lines(JoinPath(source, file));
      const std::string text = "Closing file " + JoinPath(source, file) + " stays in its Z folder: " + empty +
                               " empty (0 bytes); the device may not have finished closing its Z";
      if (lines.ShouldWrite(text)) WriteLog(LogSafe(text, 400));
      lines.Remember();
      continue;
    }
    if (!EnsureFolder(target)) continue;
    // The target folder is written through once, after the last of its moves.
    for (const std::string& name : group) moved = MoveIntoFolder(JoinPath(source, name), target, false) || moved;
  }
  if (!moved) return;
  if (syncLater)
    syncLater->insert(target);
  else
    platform::SyncFolderOf(JoinPath(target, "."));
}


cARCHIVEREAD ExtractEjournalEntries(const std::string& archive, const std::string& folder,
                                    const std::string& startDate, const std::string& origin, cFILELINES* lines) {
  cARCHIVEREAD result;
  const std::string serial = NameOf(archive).substr(0, 11);
  const std::string z = NameOf(archive).substr(11, 4);
  ZipHandle* zip = ZipOpenFile(archive);
  if (!zip) {
    std::ostringstream log;
    log << CLR(origin) << "Could not open " << archive;
    // Left where it is, it comes again at every run: said once a day while it stays unchanged.
    if (lines == nullptr || lines->ShouldWrite(log.str())) WriteLogStream(log);
    result.outcome = cARCHIVEREAD::NotOpened;
    return result;
  }
  ZipEntry summary;
  if (ZRESULT r = ZipGetItem(zip, -1, &summary); r != kZipOk) {
    LogZipError(origin, "ZIP error: ", r, lines);
    ZipClose(zip);
    return result;
  }
  if (ZRESULT r = ZipSetBaseDir(zip, folder); r != kZipOk) {
    LogZipError(origin, "ZIP error: ", r);
    ZipClose(zip);
    result.outcome = cARCHIVEREAD::NoExtractFolder;
    return result;
  }
  result.complete = true;
  std::set<std::string, NoCaseCompare> taken;  // the files extracted: one name, one entry
  for (int i = 0; i < summary.index; ++i) {
    ZipEntry entry;
    if (ZRESULT r = ZipGetItem(zip, i, &entry); r != kZipOk) {
      LogZipError(origin, "ZIP error: ", r, lines);
      result.complete = false;
      break;
    }
    // A folder, by its attributes or, from tools that set none, by the separator its name ends with.
    const std::string& stored = entry.stored.empty() ? entry.name : entry.stored;
    if ((entry.attr & kZipAttrFolder) != 0 ||
        (entry.unc_size == 0 && !stored.empty() && (stored.back() == '/' || stored.back() == '\\')))
      continue;
    // An entry that is no file of the device, is empty, or comes twice would be a document lost without
    // a word: the archive stays, as a damaged device file does, and the entry is named in the log.
    std::string name;
    std::string damage = EntryFileName(stored, serial, z, name);
    if (damage.empty() && IsEjournalName(name)) {
      if (DatedBefore(name, startDate)) continue;
      damage = EntrySizeDamage(entry);
    }
    if (damage.empty() && !taken.insert(name).second) damage = "a second entry of the same file; not extracted";
    if (!damage.empty()) {
      std::ostringstream log;
      log << CLR(origin) << "Archive " << archive << ", entry " << LogSafe(stored, 80) << ": " << damage;
      if (lines == nullptr || lines->ShouldWrite(log.str())) WriteLogStream(log);
      result.complete = false;
      continue;
    }
    if (!IsEjournalName(name)) continue;
    if (ZRESULT r = ZipExtractItem(zip, i, name); r != kZipOk) {
      result.complete = false;
      const int error = r == kZipWriteFailed ? ZipWriteError(zip) : 0;
      if (error == ENOSPC || error == EDQUOT) {
        // No room in the folder: the entries after this one would fail alike. The caller says so once.
        result.outcome = cARCHIVEREAD::NoRoom;
        result.error = error;
        break;
      }
      LogZipError(origin, "ZIP error for " + name + ": ", r, lines);
      continue;
    }
    result.names.push_back(name);
  }
  ZipClose(zip);
  return result;
}

// The e-journal file reference.

cEFILE cEFILE::FromName(const std::string& name) {
  cEFILE f;
  f.kind = kFolderFile;
  const std::string_view n(name);
  f.serial = std::string(n.substr(0, 11));
  if (n.size() > 11) f.date = LeadingInt(n.substr(11, 6));
  if (n.size() > 17) f.z = LeadingInt(n.substr(17, 4));
  if (n.size() > 21) f.daily = LeadingInt(n.substr(21, 4));
  return f;
}

cEFILE cEFILE::FromRow(const cSQLITE3& db) {
  cEFILE f;
  f.kind = kTableRow;
  f.serial = db.getColumnText("S11");
  f.date = LeadingInt(db.getColumnText("YYMMDD"));
  f.z = LeadingInt(db.getColumnText("Z4"));
  f.daily = LeadingInt(db.getColumnText("DAILY"));
  return f;
}

std::string cEFILE::FileName() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%06d%04d%04d_e.txt", date, z, daily);
  return serial + buf;
}

std::string cEFILE::Folder(const std::string& root, const std::string& workingDir) const {
  if (kind == kZipEntry) return JoinPath(workingDir, "");
  if (kind != kTableRow && kind != kFolderFile) return std::string();
  char z4[16];
  std::snprintf(z4, sizeof z4, "%04d/", z);
  return JoinPath(root, serial + "/" + z4);
}

std::string cEFILE::FileKey() const { return MakeEtxtKey(serial, z, daily); }
