/*
 * Copies, moves back and swaps the document files of a device tree, with progress and outside
 * effects passed through replaceable hooks. Copy, Recover and Swap check rights first and their
 * inputs next; Copy and Recover then hand the file work to RunSuspended, which runs it only while
 * automation is off. Both collect the complete list of paths before touching a file, so the total
 * for the progress lines is known. In the collectors an empty type set means no type filter, so
 * Recover has to stop on one beforehand.
 */
#include "desktop/control/device_sync.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/control/automation_switch.h"
#include "desktop/mainwindow/startup.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"
#include "platform/registry.h"
#include "records/data_folder.h"

namespace {

// An e-journal line is one short line; a bigger _e file is no e-journal file.
constexpr std::size_t kMaxEjournalBytes = 1 << 20;
// Signature files dated up to this day (yymmdd) are never collected: they predate the platform.
constexpr const char* kFirstDate = "210100";
constexpr int kEjournalFields = 23;
constexpr int kTypeField = 8;

const char* const kNoModel = "Δεν έχει καθορισθεί μοντέλο εισαγωγής!";
const char* const kOnlyDunmark = "Η λειτουργία υποστηρίζεται μόνο για το μοντέλο\r\n[Κατάλογος (διαδρομή δίσκου) Dunmark]";
const char* const kNoImportPath = "Δεν έχετε ορίσει τον 'Κατάλογο (διαδρομή δίσκου) Dunmark'!";

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }
bool Ask(const std::string& text) { return ShowMsgBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES; }

// Characters of a UTF-8 name (device names are ASCII; a Greek name must not pass for a shorter one).
std::size_t Chars(const std::string& name) {
  std::size_t n = 0;
  for (unsigned char c : name) n += (c & 0xC0) != 0x80;
  return n;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Field 8 of the e-journal line read as a decimal number (leading digits, 0 when there are none).
int DocumentType(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const auto semi = line.find(';', at);
    fields.push_back(line.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  // Pads a short line so that index 8 exists: "1;2;3" has three fields, gets an empty field 8 and
  // so yields type 0.
  if (fields.size() < kEjournalFields) fields.resize(kEjournalFields);
  const std::string& field = fields[kTypeField];
  int value = 0;
  for (char c : field) {
    // The limit is tested before each further digit, so value is at most 100000000 when multiplied
    // and the result stays below 1000000010, inside a 32-bit int.
    if (c < '0' || c > '9' || value > 100000000) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A share done as a Greek reader reads it ("12,5 %"), whatever the process locale.
std::string Percent(double share) {
  std::string text = FloatToStrDot(share, 1);
  // FloatToStrDot is asked for one decimal, and the assignment relies on finding its point: 12.5
  // becomes "12,5".
  text[text.find('.')] = ',';
  return text + " %";
}

std::string Formatted(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// A folder's entries, listed once, found by name the way platform::FindNameNoCase finds them (the exact
// spelling first, else one that differs only in case): looking each document's companions up on disk would
// read the whole folder twice per document.
class cFOLDERNAMES {
 public:
  explicit cFOLDERNAMES(const std::string& folder) {
    std::vector<std::string> names;
    platform::FindFiles(folder, "*", platform::FindKind::Any, names);
    // std::move is only a cast here: the key is folded from the intact name, whatever order the
    // arguments are evaluated in, and the string is moved when the map node is built.
    for (std::string& name : names) byFolded_.emplace(FoldCase(name), std::move(name));
  }
  // Returns the exact spelling as soon as the loop meets it, otherwise the first entry that folds
  // alike; nullopt means there is neither. The result is the spelling on disk, which is what a
  // path needs.
  std::optional<std::string> Find(const std::string& name) const {
    const auto [from, to] = byFolded_.equal_range(FoldCase(name));
    std::optional<std::string> found;
    for (auto it = from; it != to; ++it) {
      if (it->second == name) return it->second;
      if (!found) found = it->second;
    }
    return found;
  }

 private:
  std::multimap<std::string, std::string> byFolded_;
};

// The names in a folder; a folder that cannot be listed is reported with its error code.
bool ListOrWarn(const std::string& folder, platform::FindKind kind, std::vector<std::string>& names) {
  int error = 0;
  if (platform::FindFiles(folder, "*", kind, names, &error) != platform::FindResult::Error) return true;
  Warn("Σφάλμα συστήματος " + std::to_string(error));
  return false;
}

std::string WriteImportPath(const std::string& path) {
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::ReadWrite, true)) {
    return "Δεν μπόρεσα να ανοίξω το registry για ενημέρωση!";
  }
  if (!key.WriteString("EafdssImportPath", path)) {
    return "Λάθος στην ενημέρωση του registry: " + SystemErrorText(key.LastError());
  }
  return {};
}

}  // namespace

// Adds to types without clearing it, and succeeds with nothing added when neither kind is asked
// for. The type is the run of digits after "PROC" in PNAME: "PROC11-A" gives 11, and a name
// without digits there gives 0. A false prepare and an exception both end up in error.
bool LoadProfileTypes(cSQLITE3& db, bool wholesale, bool retail, std::set<int>& types, std::string& error) {
  if (!wholesale && !retail) return true;
  // The parentheses matter: AND binds tighter than OR, so without them a row of another profile
  // with PVALUE 2 would match too.
  std::string sql = "SELECT PNAME FROM myprofile WHERE PROFILEID = 1 AND PNAME LIKE 'PROC%' AND (";
  if (wholesale) sql += retail ? "PVALUE = 1 OR PVALUE = 2" : "PVALUE = 1";
  else sql += "PVALUE = 2";
  sql += ")";
  try {
    if (!db.prepare(sql)) {
      error = db.lastError;
      return false;
    }
    while (db.stepQuery()) {
      const std::string name = db.getColumnTextAt(0);
      int value = 0;
      for (std::size_t i = 4; i < name.size() && name[i] >= '0' && name[i] <= '9' && value < 100000000; ++i) {
        value = value * 10 + (name[i] - '0');
      }
      types.insert(value);
    }
    db.finalize();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

// Show, Breathe and Running stay empty until the owner sets them and are tested before use.
// Suspend and Resume are called without a test, so they must not be cleared.
cDEVICESYNC::cDEVICESYNC()
    : Sources(&MyGlobal.ImportSources),
      IsAdmin([] { return Env().IsAdmin; }),
      RefuseWithoutAdmin([] {
        Warn("Απαιτούνται αυξημένα δικαιώματα!\r\nΕκτελέστε το πρόγραμμα ως μέλος της ομάδας της εγκατάστασης για να "
             "συνεχίσετε.");
      }),
      IsNonLocal([](const std::string& path) { return IsNonLocalDrive(path); }),
      Suspend([](int& saved) { return SuspendAutomation(saved); }),
      Resume([](int saved) { ResumeAutomation(saved); }),
      StoreImportPath([](const std::string& path) {
        const std::string error = WriteImportPath(path);
        if (!error.empty()) Warn(error);
        return error.empty();
      }) {}

void cDEVICESYNC::Say(int line, const std::string& text) {
  if (Show) Show(line, text);
}

// Each action calls this before anything else. A cleared IsAdmin hook counts as no rights.
bool cDEVICESYNC::Gate() {
  if (IsAdmin && IsAdmin()) return true;
  if (RefuseWithoutAdmin) RefuseWithoutAdmin();
  return false;
}

// With firstOnly the first source must itself have model 1; otherwise the first one of model 1
// anywhere in the list is taken. For models 2, 1 that means a refusal for Copy and the second
// source for Recover. On success source points into *Sources, so it is valid only while the vector
// is unchanged.
bool cDEVICESYNC::ImportSourceUsable(const MYIMPORTSRC*& source, bool firstOnly) {
  if (Sources->empty()) {
    Warn(kNoModel);
    return false;
  }
  source = nullptr;
  for (const MYIMPORTSRC& s : *Sources) {
    if (s.EafdssImportModel == 1) {
      source = &s;
      break;
    }
    if (firstOnly) break;
  }
  if (!source) {
    Warn(kOnlyDunmark);
    return false;
  }
  if (source->EafdssImportPath.empty()) {
    Warn(kNoImportPath);
    return false;
  }
  return true;
}

// Creates nothing even after Yes: the copy later makes each folder it needs, while a recovery
// still fails to list the missing Done folder.
bool cDEVICESYNC::AskCreateMissing(const std::string& folder) {
  if (platform::DirectoryExists(folder)) return true;
  return Ask("Ο κατάλογος προορισμού δεν υπάρχει: " + folder + "\r\nΝα δημιουργηθεί;");
}

// A refused Suspend ends the call before Running, busy_ or Resume are touched, and callers see
// from their own flag that body was not run. Otherwise the value left in saved goes back to Resume
// after the work, once busy_ is cleared.
void cDEVICESYNC::RunSuspended(const std::function<void()>& body) {
  int saved = 0;
  if (!Suspend(saved)) return;
  busy_ = true;
  if (Running) Running(true);
  body();
  if (Running) Running(false);
  busy_ = false;
  Resume(saved);
}

bool cDEVICESYNC::Copy(const std::string& source) {
  if (!Gate()) return false;
  Say(kSyncLineText, "");
  Say(kSyncLinePercent, "");
  if (source.empty()) {
    Prompts().Beep();
    return false;
  }
  if (!platform::DirectoryExists(source)) {
    Warn("Δεν υπάρχει ο κατάλογος: " + source);
    return false;
  }
  const MYIMPORTSRC* first = nullptr;
  if (!ImportSourceUsable(first, true)) return false;
  const std::string importFolder = first->EafdssImportPath;
  if (IsNonLocal && IsNonLocal(importFolder)) {
    Warn("Ο δίσκος εισαγωγής ΦΗΜ είναι δικτυακός ή άγνωστου τύπου!");
    return false;
  }
  if (!AskCreateMissing(importFolder)) return false;
  // Tells a refused switch-off from a run. It becomes true even when files failed or the operator
  // ended the copy.
  bool ran = false;
  RunSuspended([&] {
    CopySignatureFiles(source, importFolder);
    ran = true;
  });
  return ran;
}

bool cDEVICESYNC::Recover(bool wholesale, bool retail, const std::string& deviceFilter, cSQLITE3& db) {
  if (!Gate()) return false;
  Say(kSyncLineText, "");
  Say(kSyncLinePercent, "");
  const MYIMPORTSRC* source = nullptr;
  if (!ImportSourceUsable(source, false)) return false;
  const std::string folder = source->EafdssImportPath;
  if (!AskCreateMissing(folder)) return false;
  // The types come first: with nothing to recover the processor is left alone.
  if (!wholesale && !retail) return false;
  std::set<int> types;
  std::string error;
  if (!LoadProfileTypes(db, wholesale, retail, types, error)) {
    Warn(error);
    return false;
  }
  // Must stop here: the collectors take an empty set as no filter, so going on would move back
  // documents of every type in the date range.
  if (types.empty()) {
    Warn("Δεν βρέθηκαν εγγραφές με τον χαρακτηρισμό 'Χονδρική ή Λιανική' στο προφίλ #1!");
    return false;
  }
  bool ran = false;
  RunSuspended([&] {
    RecoverFromDone(folder, types, deviceFilter);
    ran = true;
  });
  return ran;
}

bool cDEVICESYNC::Swap(std::string& editSrc, std::string& staticDest) {
  if (!Gate()) return false;
  if (editSrc.empty()) {
    Warn("Δεν ορίσατε [Πηγαίο κατάλογο συγχρονισμού]!");
    return false;
  }
  if (!AskDataQuestion("Θα γίνει αντιστροφή αξίας στους 2 καταλόγους, και οριστική αποθήκευση της επιλογής σας.\r\nΣυνέχεια;")) {
    return false;
  }
  if (Sources->empty()) Sources->push_back(MYIMPORTSRC{});
  const std::string newImport = editSrc;
  (*Sources)[0].EafdssImportPath = newImport;
  editSrc = staticDest;
  staticDest = newImport;
  // The settings in memory keep the new folder even when the store refused it.
  if (StoreImportPath) StoreImportPath(newImport);
  return true;
}

// Adds, for each _a file that passes, its path and then those of the _b and _e companions found.
// The name splits into 11 characters of serial, 6 of date, 4 of Z, 4 of number and 6 for "_a.txt",
// so the date sits at offset 11 and companions share the first 25. A folder that cannot be listed
// adds nothing and gives no message.
void cDEVICESYNC::CollectSignatureFiles(const std::string& folder, const std::set<int>& types,
                                        std::deque<std::string>& files) {
  const std::string dir = WithoutTrailingSlash(platform::NormalizeSeparators(folder));
  std::vector<std::string> names;
  if (platform::FindFiles(dir, "*_a.txt", platform::FindKind::Files, names) != platform::FindResult::Found) return;
  Say(kSyncLineText, "Ανάγνωση " + folder);
  if (Breathe) Breathe();
  const cFOLDERNAMES entries(dir);
  for (const std::string& name : names) {
    // Requiring 31 characters and also 31 bytes admits ASCII names only, so the byte offsets below
    // are character offsets.
    if (Chars(name) != 31 || name.size() != 31) continue;
    const std::string date = name.substr(11, 6);
    // Dates are compared as text, which agrees with date order as long as all have six digits.
    // With a range from 240305 to 240310 both end days pass; 210100 itself does not pass
    // kFirstDate.
    if (!(date > kFirstDate) || date < DateFrom || date > DateTo) continue;
    const std::string base = name.substr(0, 25);
    const auto b = entries.Find(base + "_b.txt");
    const auto e = entries.Find(base + "_e.txt");
    // With a type filter the _e file decides, so a document without one, or with one that cannot
    // be read, is left out. Without a filter the _e file is not opened.
    if (!types.empty()) {
      if (!e) continue;
      std::string line;
      int error = 0;
      if (!platform::ReadPlainFile(JoinPath(dir, *e), line, &error, kMaxEjournalBytes)) {
        std::ostringstream log;
        log << "Φόρτωση αρχείου " << JoinPath(dir, *e) << " error: " << platform::ReadErrorText(error);
        WriteLogStream(log);
        continue;
      }
      if (types.count(DocumentType(line)) == 0) continue;
    }
    files.push_back(JoinPath(dir, name));
    if (b) files.push_back(JoinPath(dir, *b));
    if (e) files.push_back(JoinPath(dir, *e));
  }
}

void cDEVICESYNC::CollectDeviceFolder(const std::string& folder, const std::set<int>& types,
                                      std::deque<std::string>& files) {
  const std::string dir = WithoutTrailingSlash(platform::NormalizeSeparators(folder));
  std::vector<std::string> zs;
  if (platform::FindFiles(dir, "*", platform::FindKind::Folders, zs) != platform::FindResult::Found) return;
  for (const std::string& z : zs) {
    if (Chars(z) == 4) CollectSignatureFiles(JoinPath(dir, z), types, files);
  }
}

// Gathers device folders of 11 characters, filtered by date, and root archives, which have no date
// check, then copies each file to the same relative place below importFolder. Unless the operator
// stops the run, done and failed add up to collected.
sSYNCRESULT cDEVICESYNC::CopySignatureFiles(const std::string& source, const std::string& importFolder) {
  sSYNCRESULT result;
  const std::string src = WithoutTrailingSlash(platform::NormalizeSeparators(source));
  const std::string dest = WithoutTrailingSlash(platform::NormalizeSeparators(importFolder));
  std::vector<std::string> names;
  if (!ListOrWarn(src, platform::FindKind::Any, names)) return result;
  std::deque<std::string> files;
  for (const std::string& name : names) {
    const std::string path = JoinPath(src, name);
    if (platform::DirectoryExists(path)) {
      if (Chars(name) == 11) CollectDeviceFolder(path, {}, files);
    } else if (Chars(name) == 19 && EqualsNoCase(name.substr(name.size() - 4), ".zip")) {
      files.push_back(path);
    }
  }
  result.collected = static_cast<int>(files.size());
  const int n = result.collected;
  std::string previousFolder;
  int error = 0;
  for (int i = 0; i < n; ++i) {
    const std::string& path = files[static_cast<std::size_t>(i)];
    std::string below = path.substr(src.size());
    if (below.empty() || below[0] != '/') below.insert(0, "/");  // a source of "/" keeps no separator of its own
    const std::string target = dest + below;
    const std::string folder = FolderOf(target);
    // Files of one Z folder follow each other in the list, so remembering the last folder saves a
    // check per file. It is remembered only after success: the next file of a folder that could
    // not be made tries, and asks, again.
    if (folder != previousFolder) {
      if (!platform::ForceDirectories(folder, &error)) {
        ++result.failed;
        if (Ask("Δεν δημιουργήθηκε ο φάκελος " + folder + "\r\nΣφάλμα: " + SystemErrorText(error) + "\r\nΣυνέχεια;")) continue;
        result.stopped = true;
        break;
      }
      previousFolder = folder;
    }
    // A file already at the target is kept as it is and counts as done, so repeating a copy brings
    // only what is absent.
    if (!platform::FileExists(target)) {
      if (!platform::CopyFile(path, target, true, &error)) {
        ++result.failed;
        if (Ask("Δεν αντιγράφηκε το " + path + " στο " + target + "\r\nΣφάλμα " + std::to_string(error) + "\r\nΣυνέχεια;")) {
          continue;
        }
        result.stopped = true;
        break;
      }
    }
    ++result.done;
    Say(kSyncLineText, Formatted("Αντιγραφή %d από %d", i + 1, n));
    Say(kSyncLinePercent, Percent((i + 1) * 100.0 / n));
    if (Breathe) Breathe();
  }
  return result;
}

// Moves documents from the Done folder back to the same place below folder. Unlike in the copy, a
// failed move is reported without a question and the loop goes on with the next file.
sSYNCRESULT cDEVICESYNC::RecoverFromDone(const std::string& folder, const std::set<int>& types,
                                         const std::string& deviceFilter) {
  sSYNCRESULT result;
  const std::string filter = FoldCase(Trim(deviceFilter));
  const std::string root = WithoutTrailingSlash(platform::NormalizeSeparators(folder));
  const std::string done = DoneFolderOf(root);
  std::vector<std::string> devices;
  if (!ListOrWarn(done, platform::FindKind::Folders, devices)) return result;
  std::deque<std::string> files;
  for (const std::string& device : devices) {
    if (Chars(device) != 11) continue;
    // The filter matches anywhere in the device name, in any case: " abc " selects ABC12345678. An
    // empty filter selects every device of 11 characters.
    if (!filter.empty() && FoldCase(device).find(filter) == std::string::npos) continue;
    CollectDeviceFolder(JoinPath(done, device), types, files);
  }
  result.collected = static_cast<int>(files.size());
  const int n = result.collected;
  const auto started = std::chrono::steady_clock::now();
  int error = 0;
  for (int i = 0; i < n; ++i) {
    const std::string& path = files[static_cast<std::size_t>(i)];
    // The target is the same place below the import folder itself: only the Done step of the path goes,
    // whatever else in the import folder's own path is called "done".
    if (path.compare(0, done.size() + 1, done + "/") != 0) continue;
    // With root /r/import and done /r/import/Done, the path /r/import/Done/ABC12345678/0001/x
    // becomes /r/import/ABC12345678/0001/x.
    const std::string target = root + path.substr(done.size());
    if (!platform::DirectoryExists(FolderOf(target))) platform::ForceDirectories(FolderOf(target));
    // No flag asks for replacing, so a file already at the target makes the move fail and stays as
    // it is.
    if (!platform::MoveFileEx(path, target, platform::kMoveWriteThrough | platform::kMoveCopyAllowed, &error)) {
      ++result.failed;
      Warn(Formatted("Δεν μετακινήθηκε το %s, σφάλμα %d", path.c_str(), error));
    } else {
      ++result.done;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const int remaining = static_cast<int>(static_cast<double>(elapsed) / (i + 1) * (n - i) * 0.001);
    Say(kSyncLineText, Formatted("Επαναφορά %d από %d", i + 1, n));
    Say(kSyncLinePercent, Percent((i + 1) * 100.0 / n) + Formatted(", απομένουν %d δευτ.", remaining));
    if (Breathe) Breathe();
  }
  Say(kSyncLineText, "Τέλος επαναφοράς");
  return result;
}
