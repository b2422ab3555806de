#pragma once
// The files of a fiscal-device data folder as the import thread reads them: the names of e-journal
// files, month folders, and the moves of a document's files and of a Z folder's closing files to the
// Done folder.
//
// data folder/S11/ZZZZ/S11 YYMMDD ZZZZ NNNN _e.txt   a document's e-journal file (31 characters)
// data folder/S11/ZZZZ/..._c.txt with _d.txt, _s.txt  the closing files of the Z
// data folder/S11ZZZZ.zip                             an archive of one device's files (19 characters)
// data folder/yyyy-mm/...                             a month folder with the same layout below it
// data folder/Done/...                                handled files, in their relative folders
#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_ops.h"

// The most a device's file is read to (they are kilobytes): a larger file, or an endless one, is refused.
inline constexpr std::size_t kMaxDeviceFileBytes = std::size_t{16} << 20;

// A device document's key (serial, Z number, document number, "_e.txt"; 25 characters) split into its
// parts; false unless the serial is of letters and digits and both numbers of four digits, so that the
// parts may become folder and file names.
bool SplitDeviceKey(const std::string& key, std::string& serial, std::string& z, std::string& doc);

// A device serial that may go into a path: 11 ASCII letters and digits.
bool IsPlainSerial(std::string_view serial);
// A file name of 31 characters that ends, from its 26th character, with "_e.txt" in any case.
bool IsEjournalName(std::string_view name);
// Why a file of Z folder z of device folder device cannot be read as the device file its name would
// give: a name that is not exactly a device file's (the serial, digits, "_", a letter, ".txt"), or an
// e-journal file of another device or another Z, which would be looked for where it does not lie.
// Empty for a device file in its own folder.
std::string ZFolderFileDamage(std::string_view name, std::string_view device, std::string_view z);
// Characters 12 to 17 of an e-journal file name (its date YYMMDD) compared with the start date as text.
bool DatedBefore(std::string_view name, std::string_view startDate);

// A folder name of exactly two parts split at "-": the only names that can be month folders.
bool IsMonthFolderName(std::string_view name);
// Whether the month folder is due on the day: from the 8th day of the month after its month on (the
// month read by FirstDayOfNextMonth). A name that reads as no month counts as due.
bool MonthFolderDue(std::string_view name, std::chrono::sys_days today);

// path joined to name with one "/" between ("\" in path counts as "/").
std::string JoinPath(const std::string& path, const std::string& name);
// The path without the separators it ends with ("/" itself stays).
std::string WithoutTrailingSlash(std::string path);
// The Done folder's path below the data path, with the spelling already on disk when there is one.
std::string DoneFolderOf(const std::string& dataPath);

// Moves the file into the folder under its own name, replacing, allowing a copy across file systems and,
// with writeThrough, waiting until the move is written. A failure is logged "Move <source> error
// <number>"; false then.
bool MoveIntoFolder(const std::string& source, const std::string& folder, bool writeThrough = true);

// The files of folders, each folder listed once, on first use: moving every document of a Z folder
// then reads the folder once rather than once per document.
class cFOLDERFILES {
 public:
  // The names of the folder's files that begin with prefix, in any case.
  std::vector<std::string> Starting(const std::string& folder, const std::string& prefix);
  // The name of the folder's file that is name in any case, as the folder lists it (name itself when
  // the folder lists it so); empty when the folder lists no such file.
  std::string Listed(const std::string& folder, const std::string& name);
  // The folder's files as the caller just listed them (all of them), so that it is not listed again; a
  // folder already listed keeps its listing.
  void Listing(const std::string& folder, std::vector<std::string> names);
  // The folder below doneDir that the documents of folder (below root) go to, made with its parents when
  // it is not there; empty, after the log line, when it cannot be made. A target is looked at on its first
  // use after LookAgain (someone may have removed it meanwhile), not for every document.
  std::string Target(const std::string& doneDir, const std::string& root, const std::string& folder);
  // The folder documents move from and the one they move to, held open: the documents of one Z folder
  // all move between the same two. Let go by LookAgain, as the targets are looked at again.
  struct sBETWEEN {
    const platform::cOPENFOLDER& from;
    const platform::cOPENFOLDER& to;
  };
  sBETWEEN Between(const std::string& from, const std::string& to);
  // The state now of the file name in folder, looked at through the folder held open for the moves from
  // it (only the name is resolved); false when it cannot be looked at.
  bool Stamp(const std::string& folder, const std::string& name, platform::sFILESTAMP& stamp);
  void LookAgain() {
    seen_.clear();
    from_ = platform::cOPENFOLDER();
    to_ = platform::cOPENFOLDER();
  }

 private:
  // folder -> (case-folded name, name), sorted.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> folders_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>>::iterator Keep(
      const std::string& folder, std::vector<std::string> names);
  std::map<std::string, std::string> targets_;  // done folder, root and folder -> the target
  std::set<std::string> seen_;                  // targets there since the last LookAgain
  platform::cOPENFOLDER from_, to_;             // the folders of the last Between
};

// Moves every file of the document whose e-journal file is path (the files of its folder named like it
// up to and with its last underscore) into doneDir below the same folders as the file lies below root.
// The e-journal file moves last, so a move cut short leaves the document where a later run finds it.
// True when every file moved; nothing happens (true) for a name that does not end in "_e.txt".
// With listing, the folder's files come from it (and a folder is listed only once for many documents).
// With syncLater, the moves are not written through: the target folder is added to it, for the caller
// to flush once for many documents.
bool MoveDocumentToDone(const std::string& doneDir, const std::string& root, const std::string& path,
                        cFOLDERFILES* listing = nullptr, std::set<std::string>* syncLater = nullptr);

// Moves the closing files of one Z folder (dataPath/entry): every "_c.txt" file with its "_d.txt" and
// "_s.txt" companions, into doneDir/entry. The target folder is written through, or, with syncLater,
// added to it for the caller to flush with others.
void MoveZClosingFiles(const std::string& dataPath, const std::string& doneDir, const std::string& entry,
                       std::set<std::string>* syncLater = nullptr);

// What reading one device archive gave.
struct cARCHIVEREAD {
  // NoRoom: the folder's disk is full (error tells); the entries extracted before are in names.
  enum Outcome { Read, NotOpened, NoExtractFolder, NoRoom };
  Outcome outcome = Read;
  int error = 0;
  std::vector<std::string> names;  // e-journal entries extracted into the folder, in archive order
  // every entry was read, none was damaged (logged) and every e-journal entry due was extracted
  bool complete = false;
};
class cFILELINES;

// Extracts from the archive the e-journal entries that are not empty and not dated before startDate
// into folder, under their file names (an entry may lie below the archive's Z folder, "ZZZZ/" or
// "S11/ZZZZ/", with either separator). An entry that is no file of the device, that leads out of its
// folder or names a drive, or that names a file a second time, is logged and leaves the read incomplete. Failures are logged under origin; NoExtractFolder means that the
// folder could not be set and no further archive should be read.
// With lines, the lines about damaged or unextracted entries go through it (once a day for an unchanged archive).
cARCHIVEREAD ExtractEjournalEntries(const std::string& archive, const std::string& folder,
                                    const std::string& startDate, const std::string& origin,
                                    cFILELINES* lines = nullptr);
