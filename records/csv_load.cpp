// CSV import profiles and the loading of one file by a profile.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/case_fold.h"
#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "foundation/greek_bytes.h"
#include "foundation/environ.h"
#include "foundation/sha1.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"
#include "foundation/utf8.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "records/csv_amounts.h"
#include "records/csv_notes.h"
#include "records/csv_profile.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/profiles.h"
#include "records/written_amount.h"

bool ReadCsvProfileData(std::vector<cCSVPARAM>& profiles) {
  profiles.clear();
  cSQLITE3 db("ReadCsvProfileData", GetRecordDbConnection(), false);
  try {
    IntakeCheck(db, db.prepare("SELECT * FROM myascii ORDER BY PROFILEID, PNAME"));
    while (IntakeRow(db)) {
      const int id = IntOrZero(db.getColumnText("PROFILEID"));
      if (id < 0 || id > 100) continue;
      if (static_cast<int>(profiles.size()) <= id) profiles.resize(static_cast<std::size_t>(id) + 1);
      SetCsvProfileValue(db, profiles[static_cast<std::size_t>(id)]);
    }
    db.finalize();
  } catch (const std::exception& e) {
    std::ostringstream log;
    log << CLR("ReadCsvProfileData") << e.what();
    WriteLogStream(log);
    return false;
  }
  return true;
}

void SetCsvProfileValue(const cSQLITE3& db, cCSVPARAM& profile) {
  SetCsvProfileValue(db.getColumnText("PNAME"), db.getColumnText("PVALUE"), profile);
}

void SetCsvProfileValue(const std::string& name, const std::string& value, cCSVPARAM& profile) {
  if (name == "MyCsvAlias") {
    profile.alias = value;
  } else if (name == "MyCsvOwnOther") {
    const int v = IntOrZero(value);
    if (v == 1 || v == 2) profile.ownOther = v;
  } else if (name == "MyCsvID") {
    if (!value.empty()) profile.identification = IntOrZero(value) != 0 ? 1 : 0;
  } else if (name == "MyCsvEncoding") {
    if (EqualsNoCase(value, "utf8"))
      profile.encoding = 0;
    else if (value == "928")
      profile.encoding = 1;
    else if (value == "437")
      profile.encoding = 2;
  } else if (name == "MyCsvDelimiter") {
    if (!value.empty()) profile.delimiter = value[0];
  } else if (name == "MyCsvField") {
    profile.fieldList = value;
  } else if (name == "MyCsvAuto") {
    if (!value.empty()) profile.headerMode = IntOrZero(value);
  } else if (name == "MyCsvFile") {
    profile.file = value;
  } else if (name == "MyCsvDecimal") {
    profile.decimalMark = value == "," || value == "." ? value[0] : 0;
  }
}

std::string ConvertCsvText(const std::string& text, int encoding, bool* ok) {
  if (ok) *ok = true;
  switch (encoding) {
    case 1:
      return CodePageToUtf8(text, kCpWindowsGreek);
    case 2:
      return CodePageToUtf8(text, kCpDosGreek);
    default:
      if (utf8::IsValid(text)) return text;
      if (ok) *ok = false;
      return std::string();
  }
}

bool SplitCsvLine(const std::string& line, char delimiter, std::vector<std::string>& parts) {
  parts.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    std::string part;
    if (i < n && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            part += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        part += line[i++];
      }
      if (!closed) return false;
      // Blanks may follow the closing quote; anything else means the value was not quoted whole.
      while (i < n && (line[i] == ' ' || line[i] == '\t') && line[i] != delimiter) ++i;
      if (i < n && line[i] != delimiter) return false;
    } else {
      const std::size_t end = line.find(delimiter, i);
      part.assign(line, i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? n : end;
    }
    parts.push_back(std::move(part));
    if (i >= n) return true;
    ++i;  // the delimiter
    if (i == n) {
      parts.emplace_back();  // a delimiter at the end leaves an empty last value
      return true;
    }
  }
}

namespace {

void LogLine(const std::string& text) {
  std::ostringstream log;
  log << CLR("LoadCSVfile") << text;
  WriteLogStream(log);
}

std::string Where(const std::string& file, int lineNumber) {
  return ", γραμμή " + std::to_string(lineNumber) + ", αρχείο " + file;
}

std::string HexDigest(const std::string& bytes) {
  std::uint8_t digest[SHA1HashSize];
  if (makeSHA1(bytes.data(), static_cast<long long>(bytes.size()), digest) != shaSuccess) return std::string();
  return BytesToHex(digest, SHA1HashSize);
}

// The name of the note of a file's taken lines kept by the key (in the notes' folder, csv_notes.h).
std::string NoteNameOf(const std::string& key) { return HexDigest(key) + ".txt"; }

// The note named by the file's full path, as loads without a note key keep it.
std::string PathNote(const std::string& file) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(file, ec).lexically_normal().string();
  return NoteNameOf(ec ? file : absolute);
}

// The note key of a file that lies in a CSV source's folder, as that source's import names it; empty
// for a file of no such folder. A load without a key of its own (from the desktop) takes it, so that the
// file has one note of its taken lines and one name for its receipts whichever way it is loaded.
std::string SourceNoteKeyOf(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path path(file);
  const std::filesystem::path folder = std::filesystem::absolute(path, ec).lexically_normal().parent_path();
  if (ec || !path.has_filename()) return std::string();
  for (std::size_t i = 0; i < MyGlobal.ImportSources.size(); ++i) {
    const MYIMPORTSRC& source = MyGlobal.ImportSources[i];
    if (source.EafdssImportModel == 2 && !source.EafdssImportPath.empty() &&
        std::filesystem::equivalent(folder, source.EafdssImportPath, ec))
      return CsvSourceNoteKey(static_cast<int>(i), path.filename().string());
  }
  return std::string();
}

// The note of the profile's file, whether there is one or not.
std::string KeyNote(const cCSVPARAM& profile) {
  return profile.noteKey.empty() ? PathNote(profile.file) : NoteNameOf(profile.noteKey);
}

// The line a note kept by a key of its own starts with; notes kept by a full path have none.
std::string KeyMark(const cCSVPARAM& profile) {
  return profile.noteKey.empty() ? std::string() : "K " + HexDigest(profile.noteKey);
}

// What the load knows of every line of a file before it takes the first (Build): the decimal mark its
// amounts are read by (the profile's, else the one its line shows, else the one its file shows), the
// entries a taken line is noted by, and the sales whose discounts are written on rows of their own under
// the sale's number. Kept small a line: a file may have hundreds of thousands.
class cLINEPLANS {
 public:
  // A sale with its discount rows, or lines that wait together.
  struct sPAIRING {
    std::vector<int> discounts;              // a sale's rows, netted into it
    std::map<int, sWRITTENAMOUNT> netted;    // the sale's amounts with its rows', by place (0: after "$" in place 9)
    std::string held;                        // why the line waits with its sale or its rows
  };

  void Build(const std::vector<std::string>& lines, const cCSVPARAM& profile, const std::vector<int>& fieldMap);

  bool Values(std::size_t j) const { return lines_[j].values; }  // a line of values
  eDECIMALMARK Mark(std::size_t j) const { return lines_[j].mark; }
  // The line known by its bytes, as earlier versions noted it.
  std::string TextEntry(std::size_t j) const { return Entry("", lines_[j].text, 20, lines_[j].textCount); }
  // The line known by what it says: its document and amounts; empty when its amounts cannot be read.
  std::string ContentEntry(std::size_t j) const {
    return lines_[j].said ? Entry("c", lines_[j].saidDigest, 12, lines_[j].saidCount) : std::string();
  }
  // A numbered line (not a discount row) known by its document, whatever its amounts; empty for others.
  std::string DocumentEntry(std::size_t j) const {
    return lines_[j].numbered && lines_[j].sale < 0 ? Entry("d", lines_[j].docDigest, 12, lines_[j].docCount)
                                                    : std::string();
  }
  // What a taken line is noted by: what it says and, of a numbered line, its document.
  std::string Token(std::size_t j) const {
    const std::string said = ContentEntry(j), document = DocumentEntry(j);
    if (said.empty()) return TextEntry(j);
    return document.empty() ? said : said + "/" + document;
  }
  int SaleOf(std::size_t j) const { return lines_[j].sale; }  // a discount row's sale, else -1
  const sPAIRING& Pairing(std::size_t j) const {
    static const sPAIRING none;
    const auto it = pairings_.find(static_cast<int>(j));
    return it == pairings_.end() ? none : it->second;
  }

 private:
  struct sLINE {
    bool values = false, said = false, numbered = false, negative = false;
    eDECIMALMARK mark = eDECIMALMARK::Unknown;
    int sale = -1;
    int textCount = 0, saidCount = 0, docCount = 0;
    std::uint8_t text[20] = {}, saidDigest[12] = {}, docDigest[12] = {};
  };
  static std::string Entry(const char* kind, const std::uint8_t* digest, std::size_t bytes, int count) {
    return kind + BytesToHex(digest, bytes) + "#" + std::to_string(count);
  }
  // What the line says, its amounts read: its content digest, its document's, and its signs.
  void Describe(std::size_t j, const std::string& document, const std::map<int, sWRITTENAMOUNT>& amounts,
                bool numbered);

  std::vector<sLINE> lines_;
  std::map<int, sPAIRING> pairings_;
};

// The entries of the file's lines by their bytes, as earlier versions noted them.
std::set<std::string> EntriesOf(const std::vector<std::string>& lines) {
  std::set<std::string> entries;
  std::map<std::string, int> seen;
  for (const std::string& line : lines) {
    const std::string digest = HexDigest(line);
    entries.insert(digest + "#" + std::to_string(seen[digest]++));
  }
  return entries;
}

// The names of the notes that the keys of the files now in the data folders give: "source N/name" for
// every file of each CSV source, and of the loading file's own folder. A note that a key kept before
// notes were marked as a key's carries no mark: it is known by its name.
std::set<std::string> NotesOfPresentKeys(const cCSVPARAM& profile) {
  std::set<std::string> notes;
  const auto add = [&](const std::string& prefix, const std::string& folder) {
    std::vector<std::string> names;
    platform::FindFiles(folder, "*", platform::FindKind::Files, names);
    for (const std::string& name : names) notes.insert(HexDigest(prefix + name) + ".txt");
  };
  if (const std::size_t slash = profile.noteKey.find('/'); slash != std::string::npos)
    add(profile.noteKey.substr(0, slash + 1), std::filesystem::path(profile.file).parent_path().string());
  for (std::size_t i = 0; i < MyGlobal.ImportSources.size(); ++i) {
    const MYIMPORTSRC& source = MyGlobal.ImportSources[i];
    if (source.EafdssImportModel == 2 && !source.EafdssImportPath.empty())
      add(CsvSourceNoteKey(static_cast<int>(i), std::string()), source.EafdssImportPath);
  }
  return notes;
}

// A note kept by a full path that is no longer the file's (its data root was moved or restored under
// another path): one that no key owns and whose every entry is a line of this file. Empty when none.
// Only notes the folder takes are looked at.
std::string OrphanNoteOf(const cCSVNOTEFOLDER& folder, const std::vector<std::string>& lines,
                         const cLINEPLANS& plan, const cCSVPARAM& profile) {
  std::set<std::string> entries;
  bool read = false;
  std::optional<std::set<std::string>> keyed;  // looked for once a note would be taken
  for (const std::string& name : folder.Names()) {
    std::string text, why;
    bool exists = false;
    if (!folder.Read(name, text, exists, why) || !exists) continue;
    std::istringstream in(text);
    std::string line;
    bool ours = true, any = false;
    while (ours && std::getline(in, line)) {
      const cANSISTRSPLIT f(line, " ");
      if (line.empty()) continue;
      if (f.Item(0) == "K") ours = false;  // kept by a key: another file's
      const std::string* entry = f.Count() == 1 ? &f.Item(0) : (f.Item(0) == "p" && f.Count() == 3 ? &f.Item(2) : nullptr);
      if (entry == nullptr) continue;
      if (!read) {  // only once a note without a key is met
        entries = EntriesOf(lines);
        for (std::size_t j = 0; j < lines.size(); ++j)
          if (plan.Values(j)) entries.insert(plan.Token(j));
        read = true;
      }
      any = true;
      ours = entries.count(*entry) > 0;
    }
    if (!ours || !any) continue;
    if (!keyed) keyed = NotesOfPresentKeys(profile);
    if (keyed->count(name) == 0) return name;
  }
  return std::string();
}

// The note of the profile's file. A note kept by the file's path before the file had a key of its own is
// taken over, so its lines are not stored again; so is one kept by a path the file had before its data
// root was moved, found by its lines. Whatever stands at the key's name (a note, or something refused) is
// the file's note.
std::string LedgerName(cCSVNOTEFOLDER& folder, const cCSVPARAM& profile, const std::vector<std::string>& lines,
                       const cLINEPLANS& plan) {
  const std::string name = KeyNote(profile);
  if (profile.noteKey.empty() || !folder.Usable() || folder.Holds(name)) return name;
  std::string old = PathNote(profile.file);
  if (!folder.Holds(old)) {
    old = OrphanNoteOf(folder, lines, plan, profile);
    if (old.empty()) return name;
    LogLine("The note " + folder.PathOf(old) + " of lines stored from a file of another path is taken over by " +
            profile.file);
  }
  // Marked as the key's at once by the ledger, before another file's search could take it in its turn.
  std::string why;
  if (!folder.Rename(old, name, why)) {
    LogLine(why);
    return old;
  }
  return name;
}

// The lines of a file already dealt with by an earlier load. A load that stopped leaves the file for
// the next run; this ledger keeps that run from storing the taken lines again,
// also when the profile gives the lines no content key. A taken line is noted by a digest and its
// occurrence number, so that identical lines stay distinct: of what it says ("c": its document and
// amounts, read whatever form a program wrote them in, so that a line a spreadsheet wrote again is the
// same line) and, of a numbered line, of its document ("c.../d...": the same document with other amounts
// is not taken again). Earlier versions noted the digest of the line's bytes; such a note is still read.
// The ledger stays after a whole load too: the file is safe only once the caller moved it away.
//
// The lines of a group are written down, durably, before the group commits ("P" header, "p" entries),
// and the group's outcome after it ("C" committed, "A" abandoned). A load that finds a group without
// its outcome (the process ended between the commit and the note) asks the database: the group's last
// stored record, with its company and the count and length of its properties, is there exactly when
// the group committed. The answer is noted, so a record id used again later never decides it.
//
// The note lies in a folder the group writes: what stands at its name is taken only as csv_notes.h says.
// Anything else there is refused with its reason and the load stores nothing (Refusal); a note this user
// cannot write lets the load store nothing new (Problem), so that no line is stored without its entry.
class cCSVLEDGER {
 public:
  // fileOwner: the owner of the file as it was read (its notes are taken too), or -1.
  cCSVLEDGER(const cCSVPARAM& profile, const std::vector<std::string>& lines, const cLINEPLANS& plan,
             uid_t fileOwner)
      : folder_(fileOwner), name_(LedgerName(folder_, profile, lines, plan)), path_(folder_.PathOf(name_)),
        mark_(KeyMark(profile)) {
    if (folder_.None()) {
      failed_ = true;  // no data folder to keep it in: lines are then protected by their content keys only
      return;
    }
    std::string text;
    bool exists = false;
    if (!folder_.Read(name_, text, exists, refusal_)) {
      failed_ = true;
      return;
    }
    std::istringstream in(text);
    std::string line;
    std::map<std::string, bool> decided;  // group id -> committed
    bool noted = false;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      noted = true;
      const cANSISTRSPLIT f(line, " ");
      const std::string& kind = f.Item(0);
      if (f.Count() == 1) {
        TakeEntry(line);
      } else if (kind == "K") {
        marked_ = true;
      } else if (kind == "P" && f.Count() == 5) {
        groups_[f.Item(1)].check = {f.Item(2), f.Item(3), f.Item(4)};
      } else if (kind == "p" && f.Count() == 3) {
        groups_[f.Item(1)].entries.push_back(f.Item(2));
      } else if ((kind == "C" || kind == "A") && f.Count() == 2) {
        bool& committed = decided[f.Item(1)];
        committed = committed || kind == "C";
      }
    }
    // A note of this key from before notes were marked is marked now, before any other file looks.
    if (!mark_.empty() && !marked_ && noted) Write(std::string(), true);
    for (auto it = groups_.begin(); it != groups_.end();) {
      const auto outcome = decided.find(it->first);
      if (outcome != decided.end()) {
        if (outcome->second)
          for (const std::string& entry : it->second.entries) TakeEntry(entry);
        it = groups_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Decides the groups an earlier load left without their outcome. False when the database could not
  // tell (then nothing may be taken now).
  bool Resolve(cSQLITE3& db) {
    for (const auto& [id, group] : groups_) {
      bool stored = false;
      if (group.check.rid == "0") {
        stored = true;  // the group stored no record: its lines were found or passed over
      } else {
        try {
          const std::string print = Fingerprint(db, IntOrZero(group.check.rid), group.check.agent);
          // Without a fingerprint of its own (it could not be read), the record's company decides.
          stored = group.check.fingerprint == "-" ? print != "-" : print == group.check.fingerprint;
        } catch (const std::exception& e) {
          db.finalize();
          LogLine("Cannot check the lines of an unfinished group in " + path_ + ": " + e.what());
          return false;
        }
      }
      if (stored)
        for (const std::string& entry : group.entries) TakeEntry(entry);
      if (!Outcome(id, stored)) return false;
    }
    groups_.clear();
    return true;
  }

  // What identifies a stored record in the ledger: its company, and the count and the total length
  // of its properties; "-" when there is no such record.
  static std::string Fingerprint(cSQLITE3& db, int rid, const std::string& agent) {
    IntakeCheck(db, db.prepare("SELECT AGENTID FROM ostrel WHERE RID=:RID"));
    IntakeCheck(db, db.bind(":RID", rid));
    const bool found = IntakeRow(db) && Trim(db.getColumnTextAt(0)) == agent;
    db.finalize();
    if (!found) return "-";
    IntakeCheck(db, db.prepare("SELECT COUNT(*), SUM(LEN(PVALUE)) FROM myprop WHERE RID=:RID"));
    IntakeCheck(db, db.bind(":RID", rid));
    std::string print = "-";
    if (IntakeRow(db)) print = std::string(Trim(db.getColumnTextAt(0))) + "/" + std::string(Trim(db.getColumnTextAt(1)));
    db.finalize();
    return print;
  }

  bool Taken(const std::string& entry) const { return taken_.count(entry) > 0; }

  // One line taken on its own (committed already).
  void Add(const std::string& entry) {
    if (Write(entry + "\n", false)) TakeEntry(entry);
  }

  // A group's lines, durably, before its commit; rid 0 when it stored no record. The group's id, or
  // "" when the ledger cannot be written.
  std::string Pending(const std::vector<std::string>& entries, int rid, int agent, const std::string& fingerprint) {
    const std::string id = std::to_string(::getpid()) + "-" + std::to_string(++groupCount_) + "-" +
                           std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    std::string block = "P " + id + " " + std::to_string(rid) + " " + std::to_string(agent) + " " + fingerprint + "\n";
    for (const std::string& entry : entries) block += "p " + id + " " + entry + "\n";
    return Write(block, true) ? id : std::string();
  }

  // A group's outcome after its commit. An abandoned group is noted durably before anything else is
  // stored: a record id it held may be given to another record.
  bool Outcome(const std::string& id, bool committed, const std::vector<std::string>* entries = nullptr) {
    if (committed && entries)
      for (const std::string& entry : *entries) TakeEntry(entry);
    return Write((committed ? "C " : "A ") + id + "\n", !committed);
  }

  // Why the load must store nothing: the notes' folder cannot be used, or what stands at the note's name
  // is no note to take. Empty when the load may go on.
  const std::string& Refusal() const { return refusal_; }
  // Why lines cannot be noted (the note cannot be written); empty while they can.
  const std::string& Problem() const { return problem_; }
  // Whether lines are noted at all (a data folder keeps notes).
  bool Keeps() const { return !folder_.None(); }

 private:
  struct sCHECK {
    std::string rid = "0", agent, fingerprint;
  };
  struct sGROUP {
    sCHECK check;
    std::vector<std::string> entries;
  };

  // A noted entry: of what a line says and of its document ("c.../d..."), or of its bytes.
  void TakeEntry(const std::string& token) {
    const std::size_t slash = token.find('/');
    taken_.insert(token.substr(0, slash));
    if (slash != std::string::npos) taken_.insert(token.substr(slash + 1));
  }

  bool Write(const std::string& text, bool durable) {
    if (failed_) return false;
    // A note of a key says so, so that it is never taken for another file's note of a path.
    const std::string whole = !mark_.empty() && !marked_ ? mark_ + "\n" + text : text;
    // Written at once: a crash after a stored line must not lose its entry.
    if (!folder_.Append(name_, whole, durable, problem_)) {
      failed_ = true;
      LogLine("Cannot note the lines taken: " + problem_ + "; lines that cannot be noted are not stored");
      return false;
    }
    marked_ = true;
    return true;
  }

  cCSVNOTEFOLDER folder_;
  std::string name_;
  std::string path_;
  std::string mark_;     // the note's first line when it is kept by a key
  bool marked_ = false;  // the note holds it
  std::set<std::string> taken_;
  std::map<std::string, sGROUP> groups_;  // written down, outcome not yet known
  bool failed_ = false;
  std::string refusal_;
  std::string problem_;
  long groupCount_ = 0;
};

// The owner of the file that was read; -1 when its name no longer holds that file.
uid_t OwnerAsRead(const std::string& file, const platform::sFILESTAMP& read) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || st.st_dev != read.device || st.st_ino != read.inode)
    return static_cast<uid_t>(-1);
  return st.st_uid;
}

// Why a file's bytes are not text of the profile's encoding, which would store its text garbled; empty
// when they may be.
std::string CodePageFault(std::string_view bytes, int encoding) {
  const char* expected = encoding == 1 ? "Windows-1253" : encoding == 2 ? "DOS 737" : "UTF-8";
  const std::string head = std::string("not in the profile's code page (") + expected + "): ";
  const std::string_view start = bytes.substr(0, 3);
  if (start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF") return head + "UTF-16 with a byte-order mark";
  if (!bytes.empty() && std::count(bytes.begin(), bytes.end(), '\0') * 4 >= static_cast<std::ptrdiff_t>(bytes.size()))
    return head + "UTF-16 (every other byte is zero)";
  if (encoding != 0) {
    if (start == "\xEF\xBB\xBF") return head + "UTF-8 with a byte-order mark";
    const sGREEKBYTES reading = ReadGreekBytes(bytes, encoding == 1 ? kCpWindowsGreek : kCpDosGreek);
    if (reading.reading == eGREEKBYTES::Utf8) return head + "UTF-8 without a byte-order mark";
    if (reading.reading == eGREEKBYTES::Doubt)
      return head + "perhaps UTF-8 without a byte-order mark: its Greek letters read \"" + reading.asUtf8 +
             "\" in UTF-8 and \"" + reading.asOneByte + "\" in " + expected + "; the file waits for its profile to be checked";
    return std::string();
  }
  // One-byte Greek text under a UTF-8 profile: its Greek lines are no UTF-8 at all. A UTF-8 file with a
  // damaged line is another matter: its lines are read, the damaged one refused.
  if (utf8::IsValid(bytes) || HoldsUtf8GreekLetters(bytes)) return std::string();
  int letters1253 = 0, letters737 = 0, high = 0;
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) continue;
    ++high;
    const std::string one(1, c);
    std::size_t at = 0;
    if (IsGreekLetter(utf8::Decode(CodePageToUtf8(one, kCpWindowsGreek), at))) ++letters1253;
    at = 0;
    if (IsGreekLetter(utf8::Decode(CodePageToUtf8(one, kCpDosGreek), at))) ++letters737;
  }
  // Mostly Greek letters in a one-byte page: say which.
  if (std::max(letters1253, letters737) * 2 < high) return std::string();
  return head + "one-byte Greek text (" + (letters1253 >= letters737 ? "Windows-1253" : "DOS 737") +
         ") without UTF-8";
}

bool HasCsvExtension(const std::string& file) {
  const std::string ext = FoldCase(std::filesystem::path(file).extension().string());
  return ext == ".txt" || ext == ".csv";
}

void SendProgress(const platform::WindowHandle* progress, const std::string& file, int lineNumber) {
  if (progress == nullptr || !*progress) return;
  platform::WindowMessage m;
  m.message = platform::WM_APP + 1;
  m.text = "LoadCSVfile: Αρχείο " + file + ", γραμμή " + std::to_string(lineNumber);
  int64_t result = 0;
  platform::SendWindowMessage(*progress, m, &result);
}

// A file unchanged for this long is no longer being written.
constexpr std::chrono::seconds kQuietFile{180};
// A file unchanged for this long is whole, whatever its last line's last value looks like: a copy that
// stops midway does not sit for a day, and programs that write a file per document without a last line end
// would otherwise wait for ever. Tests age a file by its modification time.
constexpr std::chrono::hours kWholeAfterQuiet{24};

bool FileQuietFor(const std::string& file, std::chrono::seconds span) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  if (ec) return false;
  const auto age = std::filesystem::file_time_type::clock::now() - written;
  return age >= span;  // a time in the future is no quiet
}

// The lines of a file that cannot be taken in as they stand, for the reason the file is kept.
std::string RefusedLinesText(const std::vector<int>& numbers, int count) {
  std::string text = count == 1 ? "line " : "lines ";
  for (std::size_t i = 0; i < numbers.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(numbers[i]);
  if (count > static_cast<int>(numbers.size())) text += " and " + std::to_string(count - static_cast<int>(numbers.size())) + " more";
  text += count == 1 ? " cannot be taken in as it stands (its log line says why): the file waits until it is mended"
                     : " cannot be taken in as they stand (their log lines say why): the file waits until they are mended";
  return text;
}

// The decimals an amount is written with.
std::size_t DecimalsOf(std::string_view amount) {
  const std::size_t point = amount.find_last_of(".,");
  return point == std::string_view::npos ? 0 : amount.size() - point - 1;
}

// Whether the last value of a file's last line, which has no line end, is whole as it stands. The total
// is: the sum tells a cut one. So is a value that a delimiter or a closing quote follows. Any other is
// judged by how the file's earlier lines write its column: an amount with as many decimals as theirs,
// a text that is not the start of one of theirs. Without earlier lines nothing shows it whole.
bool EndsWhole(std::string_view text, char delimiter, int position, std::string_view value,
               const std::vector<std::string>& earlier) {
  if (position == 21) return true;
  const std::string_view end = Trim(text);
  if (!end.empty() && (end.back() == delimiter || end.back() == '"')) return true;
  if (earlier.empty()) return false;
  constexpr int kAmounts[] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 29};
  const bool amount = std::find(std::begin(kAmounts), std::end(kAmounts), position) != std::end(kAmounts);
  for (const std::string& before : earlier) {
    if (amount) {
      if (!before.empty() && DecimalsOf(before) == DecimalsOf(value)) return !value.empty();
    } else if (before.size() > value.size() && before.compare(0, value.size(), value) == 0) {
      return false;
    }
  }
  return !amount;
}

// Lines stored in one transaction: at most this many, or this much work.
std::atomic<std::size_t> gCsvGroupLines{500};
constexpr std::chrono::milliseconds kCsvGroupTime{200};

// ---- What the load knows of every line before it takes the first ----

// The places that hold amounts (the withheld amount may also follow "$" in place 9).
constexpr int kAmountPlaces[] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 29};

// The columns of a line of values; false for a line that carries none or whose columns do not fit the map
// (the load says why of those).
bool ValuesOfLine(const std::string& raw, const cCSVPARAM& profile, const std::vector<int>& fieldMap,
                  std::vector<std::string>& parts) {
  bool valid = true;
  const std::string text = ConvertCsvText(raw, profile.encoding, &valid);
  if (!valid || Trim(text).empty() || !SplitCsvLine(text, profile.delimiter, parts)) return false;
  if (std::all_of(parts.begin(), parts.end(), [](const std::string& part) { return Trim(part).empty(); })) return false;
  std::size_t used = fieldMap.size();
  while (used > 0 && (fieldMap[used - 1] < 1 || fieldMap[used - 1] > 98)) --used;
  if (used == 0) return false;
  while (parts.size() > fieldMap.size() && parts.back().empty()) parts.pop_back();
  return parts.size() <= fieldMap.size() && parts.size() >= used;
}

// The column of each place (1 to 98): the last one the map gives it, or -1.
using tCOLUMNS = std::array<int, 99>;
tCOLUMNS ColumnsOf(const std::vector<int>& fieldMap) {
  tCOLUMNS columns;
  columns.fill(-1);
  for (std::size_t i = 0; i < fieldMap.size(); ++i)
    if (fieldMap[i] >= 1 && fieldMap[i] <= 98) columns[static_cast<std::size_t>(fieldMap[i])] = static_cast<int>(i);
  return columns;
}

// The value of place n of a line's columns.
std::string Place(const std::vector<std::string>& parts, const tCOLUMNS& columns, int n) {
  const int i = columns[static_cast<std::size_t>(n)];
  return i >= 0 && static_cast<std::size_t>(i) < parts.size() ? parts[static_cast<std::size_t>(i)] : std::string();
}

// Where the withheld amount written after "$" in place 9 stands: [begin, end); begin == npos for none.
std::pair<std::size_t, std::size_t> WithheldInType(const std::string& type) {
  const std::size_t dollar = type.find('$');
  if (dollar == std::string::npos) return {std::string::npos, std::string::npos};
  const std::size_t end = type.find_first_of("#$", dollar + 1);
  return {dollar + 1, end == std::string::npos ? type.size() : end};
}

// The amounts of a line as written, by their place (0 for the one in place 9).
std::vector<std::pair<int, std::string>> WrittenAmounts(const std::vector<std::string>& parts,
                                                        const tCOLUMNS& fieldMap) {
  std::vector<std::pair<int, std::string>> amounts;
  for (int n : kAmountPlaces)
    if (std::string v = Place(parts, fieldMap, n); !Trim(v).empty()) amounts.emplace_back(n, std::move(v));
  const std::string type = Place(parts, fieldMap, 9);
  if (const auto [begin, end] = WithheldInType(type); begin != std::string::npos && !Trim(type.substr(begin, end - begin)).empty())
    amounts.emplace_back(0, type.substr(begin, end - begin));
  return amounts;
}

// A VAT number, series or number as a spreadsheet may write it again: without blanks, the "EL" of a
// Greek VAT number, or the leading zeros of digits.
std::string Plain(std::string_view value, bool vatNumber) {
  value = Trim(value);
  if (vatNumber && value.size() > 2 && value[0] == 'E' && value[1] == 'L' && value[2] >= '0' && value[2] <= '9')
    value.remove_prefix(2);
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
    while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
  }
  return std::string(value);
}

// The document a line belongs to: issuer, counterpart, date, type, series and number, each as it reads
// whatever the form it is written in.
std::string DocumentOf(const std::vector<std::string>& parts, const tCOLUMNS& fieldMap) {
  std::string date;
  if (CsvDocumentDate(Place(parts, fieldMap, 5), date) != 1) date = Trim(Place(parts, fieldMap, 5));
  std::string type(Trim(Place(parts, fieldMap, 24)));
  if (type.empty()) {
    std::map<char, std::string> marked;
    SplitByMarkers(Place(parts, fieldMap, 9), "#$", marked);
    type = "(" + std::to_string(LeadingInt(marked[0])) + ")";
  }
  return Plain(Place(parts, fieldMap, 1), true) + "|" + Plain(Place(parts, fieldMap, 2), true) + "|" + date + "|" +
         type + "|" + Plain(SeriesOf(Place(parts, fieldMap, 10)), false) + "|" + Plain(Place(parts, fieldMap, 11), false);
}

// A line's amounts read in the system's form, by place: Read, or why one cannot be read (an ambiguous one
// counts only when no amount is malformed).
eSOURCEAMOUNT ReadAmounts(const std::vector<std::pair<int, std::string>>& written, eDECIMALMARK mark, bool strict,
                          std::map<int, sWRITTENAMOUNT>& amounts) {
  amounts.clear();
  eSOURCEAMOUNT result = eSOURCEAMOUNT::Read;
  for (const auto& [n, text] : written) {
    std::string plain;
    sWRITTENAMOUNT a;
    const eSOURCEAMOUNT read = ReadSourceAmount(text, mark, strict, plain);
    if (read == eSOURCEAMOUNT::Malformed || (read == eSOURCEAMOUNT::Read && !ReadWrittenAmount(plain, a)))
      return eSOURCEAMOUNT::Malformed;
    if (read == eSOURCEAMOUNT::Ambiguous) result = read;
    else amounts[n] = a;
  }
  return result;
}

// The sum of two amounts, exactly, at the finer of their decimals.
sWRITTENAMOUNT Sum(const sWRITTENAMOUNT& a, const sWRITTENAMOUNT& b) {
  sWRITTENAMOUNT s;
  s.decimals = std::max(a.decimals, b.decimals);
  s.units = AmountAt(a, s.decimals) + AmountAt(b, s.decimals);
  return s;
}

// A sale's amounts with its discount rows' netted in, place by place; a total written on one side only is
// that side's, the other side adding its net and VAT amounts. Empty, with the place (29 for the withheld
// amount) in negative, when a place turns negative.
std::optional<std::map<int, sWRITTENAMOUNT>> Netted(std::map<int, sWRITTENAMOUNT> sale,
                                                    const std::vector<std::map<int, sWRITTENAMOUNT>>& rows,
                                                    int& negative) {
  const auto partsOf = [](const std::map<int, sWRITTENAMOUNT>& amounts) {
    sWRITTENAMOUNT sum;
    for (const auto& [n, a] : amounts)
      if (n >= 12 && n <= 20) sum = Sum(sum, a);
    return sum;
  };
  for (const std::map<int, sWRITTENAMOUNT>& row : rows) {
    const bool total = sale.count(21) || row.count(21);
    const sWRITTENAMOUNT saleTotal = sale.count(21) ? sale[21] : partsOf(sale);
    const sWRITTENAMOUNT rowTotal = row.count(21) ? row.at(21) : partsOf(row);
    for (const auto& [n, a] : row)
      if (n != 21) sale[n] = sale.count(n) ? Sum(sale[n], a) : a;
    if (total) sale[21] = Sum(saleTotal, rowTotal);
  }
  for (const auto& [n, a] : sale)
    if (a.units < 0) {
      negative = n == 0 ? 29 : n;
      return std::nullopt;
    }
  return sale;
}

// The line by what it says: its document and its amounts, without the zeros and marks a program may
// write differently.
std::string ContentOf(const std::string& document, const std::map<int, sWRITTENAMOUNT>& amounts) {
  std::string text = document;
  for (const auto& [n, a] : amounts)
    if (a.units != 0) text += "|" + std::to_string(n == 0 ? 29 : n) + "=" + UnitsText(a.units, a.decimals);
  return text;
}

// Whether every net, VAT and total amount of a line is negative, as a discount's row writes them.
bool AllNegative(const std::map<int, sWRITTENAMOUNT>& amounts) {
  bool positive = false, negative = false;
  for (const auto& [n, a] : amounts) {
    if (n < 12 || n > 21) continue;
    positive = positive || a.units > 0;
    negative = negative || a.units < 0;
  }
  return negative && !positive;
}

// The entries a taken line is noted by: its own, and those of the discount rows taken with it.
std::vector<std::string> EntriesOf(const cLINEPLANS& plan, std::size_t j) {
  std::vector<std::string> entries{plan.Token(j)};
  for (int d : plan.Pairing(j).discounts) entries.push_back(plan.Token(static_cast<std::size_t>(d)));
  return entries;
}

// Why a line whose document the file gave before with other amounts is not taken.
std::string OtherAmountsText() {
  return "Το παραστατικό της γραμμής (ίδια ημερομηνία, τύπος, σειρά και αριθμός) έχει ήδη καταχωρηθεί από αυτό το "
         "αρχείο με άλλα ποσά: η γραμμή δεν καταχωρείται ξανά· μια αλλαγή σε καταχωρημένο παραστατικό στέλνεται με "
         "πιστωτικό παραστατικό (5.1, 11.4) ή νέο παραστατικό";
}

// Writes an amount in the system's form in its place: place 0 is the withheld amount after "$" in place 9.
void SetAmount(cEDATA& line, int n, const std::string& plain) {
  if (n != 0) return line.setPos(n, plain);
  std::string type = line.pos(9);
  const auto [begin, end] = WithheldInType(type);
  if (begin == std::string::npos) return;
  type.replace(begin, end - begin, plain);
  line.setPos(9, std::move(type));
}

// A number of units as a person reads it: comma decimals.
std::string Shown(const std::string& plain) {
  std::string text = plain;
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// Writes the line's amounts in the system's form ("1234.56"), read by its decimal mark. Why they cannot be
// read, for a person; empty when they were.
std::string PlainAmounts(cEDATA& line, eDECIMALMARK mark, bool stated) {
  std::vector<std::pair<int, std::string>> written;
  for (int n : kAmountPlaces)
    if (!Trim(line.pos(n)).empty()) written.emplace_back(n, line.pos(n));
  if (const auto [begin, end] = WithheldInType(line.pos(9)); begin != std::string::npos) {
    const std::string amount = line.pos(9).substr(begin, end - begin);
    if (!Trim(amount).empty()) written.emplace_back(0, amount);
  }
  std::vector<std::pair<int, std::string>> plain;
  for (const auto& [n, text] : written) {
    const std::string field = std::to_string(n == 0 ? 9 : n);
    std::string value;
    switch (ReadSourceAmount(text, mark, stated, value)) {
      case eSOURCEAMOUNT::Read:
        plain.emplace_back(n, value);
        break;
      case eSOURCEAMOUNT::Ambiguous: {
        std::string asPoint, asComma;
        ReadSourceAmount(text, eDECIMALMARK::Point, false, asPoint);
        ReadSourceAmount(text, eDECIMALMARK::Comma, false, asComma);
        return "Το ποσό " + std::string(Trim(text)) + " (πεδίο " + field + ") διαβάζεται " + Shown(asComma) + " ή " +
               Shown(asPoint) + " και το αρχείο δεν δείχνει ποια είναι η υποδιαστολή του: ορίζεται στο προφίλ CSV "
               "(υποδιαστολή κόμμα ή τελεία)";
      }
      case eSOURCEAMOUNT::Malformed:
        if (stated)
          return "Το ποσό " + std::string(Trim(text)) + " (πεδίο " + field +
                 ") δεν είναι γραμμένο με την υποδιαστολή του προφίλ CSV («" + (mark == eDECIMALMARK::Comma ? "," : ".") +
                 "», χιλιάδες με «" + (mark == eDECIMALMARK::Comma ? "." : ",") + "»)";
        return "Μη έγκυρο ποσό (" + text + ") στο πεδίο " + field;
    }
  }
  for (const auto& [n, value] : plain) SetAmount(line, n, value);
  return std::string();
}

void cLINEPLANS::Describe(std::size_t j, const std::string& document, const std::map<int, sWRITTENAMOUNT>& amounts,
                          bool numbered) {
  sLINE& l = lines_[j];
  std::uint8_t digest[SHA1HashSize];
  const std::string content = ContentOf(document, amounts);
  makeSHA1(content.data(), static_cast<long long>(content.size()), digest);
  // 96 bits of each digest: no two lines of a file meet by chance, and a note stays small.
  std::copy(digest, digest + 12, l.saidDigest);
  l.said = true;
  l.numbered = numbered;
  l.negative = AllNegative(amounts);
  if (numbered) {
    makeSHA1(document.data(), static_cast<long long>(document.size()), digest);
    std::copy(digest, digest + 12, l.docDigest);
  }
}

void cLINEPLANS::Build(const std::vector<std::string>& lines, const cCSVPARAM& profile,
                       const std::vector<int>& fieldMap) {
  lines_.assign(lines.size(), sLINE());
  pairings_.clear();
  const eDECIMALMARK stated = DecimalMarkOf(profile.decimalMark);
  const bool strict = stated != eDECIMALMARK::Unknown;
  const tCOLUMNS columns = ColumnsOf(fieldMap);
  std::vector<std::string> parts;
  std::map<int, sWRITTENAMOUNT> amounts;
  sDECIMALEVIDENCE fileShows;
  std::vector<std::size_t> waiting;  // lines whose ambiguous amounts wait for what the file shows
  std::map<std::array<std::uint8_t, 20>, int> seenText;
  // What a line of values says, read by the mark given.
  const auto describe = [&](std::size_t j, const std::vector<std::pair<int, std::string>>& written,
                            eDECIMALMARK mark) {
    const eSOURCEAMOUNT read = ReadAmounts(written, mark, strict, amounts);
    if (read == eSOURCEAMOUNT::Read)
      Describe(j, DocumentOf(parts, columns), amounts, !Trim(Place(parts, columns, 11)).empty());
    return read;
  };
  for (std::size_t j = 0; j < lines.size(); ++j) {
    if (j == 0 && profile.headerMode != 0) continue;
    if (!ValuesOfLine(lines[j], profile, fieldMap, parts)) continue;
    sLINE& l = lines_[j];
    l.values = true;
    makeSHA1(lines[j].data(), static_cast<long long>(lines[j].size()), l.text);
    std::array<std::uint8_t, 20> text;
    std::copy(l.text, l.text + 20, text.begin());
    l.textCount = seenText[text]++;
    const std::vector<std::pair<int, std::string>> written = WrittenAmounts(parts, columns);
    sDECIMALEVIDENCE lineShows;
    for (const auto& [n, text] : written) {
      lineShows.Note(text);
      fileShows.Note(text);
    }
    l.mark = strict ? stated : lineShows.Mark();
    if (describe(j, written, l.mark) == eSOURCEAMOUNT::Ambiguous && !strict) waiting.push_back(j);
  }
  for (std::size_t j : waiting) {
    lines_[j].mark = fileShows.Mark();
    if (lines_[j].mark == eDECIMALMARK::Unknown) continue;
    ValuesOfLine(lines[j], profile, fieldMap, parts);
    describe(j, WrittenAmounts(parts, columns), lines_[j].mark);
  }
  // A row all of whose amounts are negative under the number of a sale of the same file is that sale's
  // discount: netted into it, or the sale waits with it.
  std::vector<std::pair<std::array<std::uint8_t, 12>, int>> numbered;
  for (std::size_t j = 0; j < lines.size(); ++j)
    if (lines_[j].said && lines_[j].numbered) {
      std::array<std::uint8_t, 12> document;
      std::copy(lines_[j].docDigest, lines_[j].docDigest + 12, document.begin());
      numbered.emplace_back(document, static_cast<int>(j));
    }
  std::sort(numbered.begin(), numbered.end());
  for (std::size_t from = 0; from < numbered.size();) {
    std::size_t to = from + 1;
    while (to < numbered.size() && numbered[to].first == numbered[from].first) ++to;
    std::vector<int> sales, rows;
    for (std::size_t k = from; k < to; ++k) (lines_[numbered[k].second].negative ? rows : sales).push_back(numbered[k].second);
    from = to;
    if (rows.empty() || sales.empty()) continue;
    // Read again, the few lines of such a number: their amounts, and the sale's document.
    const auto amountsOf = [&](int j) {
      ValuesOfLine(lines[j], profile, fieldMap, parts);
      std::map<int, sWRITTENAMOUNT> read;
      ReadAmounts(WrittenAmounts(parts, columns), lines_[j].mark, strict, read);
      return read;
    };
    std::vector<std::map<int, sWRITTENAMOUNT>> rowAmounts;
    for (int d : rows) rowAmounts.push_back(amountsOf(d));
    int negative = 0;
    std::optional<std::map<int, sWRITTENAMOUNT>> net;
    if (sales.size() == 1) net = Netted(amountsOf(sales[0]), rowAmounts, negative);
    if (net) {
      // amountsOf left the sale's columns in parts: its document, netted.
      Describe(sales[0], DocumentOf(parts, columns), *net, true);
      sPAIRING& pairing = pairings_[sales[0]];
      pairing.discounts = rows;
      pairing.netted = std::move(*net);
      for (int d : rows) lines_[d].sale = sales[0];
      continue;
    }
    std::string rowList;
    for (int d : rows) rowList += (rowList.empty() ? "" : ", ") + std::to_string(d + 1);
    const std::string held =
        sales.size() > 1
            ? "Η έκπτωση (αρνητική γραμμή " + rowList + ") έχει τον αριθμό περισσότερων από μία πώλησης του αρχείου: "
              "οι γραμμές με αυτόν τον αριθμό δεν καταχωρούνται έως ότου η έκπτωση γραφτεί στη γραμμή της πώλησής της"
            : "Η έκπτωση (αρνητική γραμμή " + rowList + ") είναι μεγαλύτερη από την πώληση της γραμμής " +
                  std::to_string(sales[0] + 1) + " στο πεδίο " + std::to_string(negative) +
                  ": η πώληση και η έκπτωση δεν καταχωρούνται έως ότου διορθωθούν";
    for (int j : sales) pairings_[j].held = held;
    for (int j : rows) pairings_[j].held = held;
  }
  // Identical lines stay distinct by their count, in the file's order.
  std::map<std::array<std::uint8_t, 12>, int> seenSaid, seenDocument;
  for (sLINE& l : lines_) {
    if (!l.said) continue;
    std::array<std::uint8_t, 12> key;
    std::copy(l.saidDigest, l.saidDigest + 12, key.begin());
    l.saidCount = seenSaid[key]++;
    if (!l.numbered || l.sale >= 0) continue;
    std::copy(l.docDigest, l.docDigest + 12, key.begin());
    l.docCount = seenDocument[key]++;
  }
}

}  // namespace

bool LoadCSVfile(cSENDFILEOSTREL& context, const cCSVPARAM& given, const platform::WindowHandle* progress,
                 cCSVLOADCOUNTS* counts) {
  cCSVPARAM profile = given;
  if (profile.noteKey.empty()) profile.noteKey = SourceNoteKeyOf(profile.file);
  cCSVLOADCOUNTS ignored;
  cCSVLOADCOUNTS& count = counts != nullptr ? *counts : ignored;
  const std::string& file = profile.file;
  if (!HasCsvExtension(file)) {
    ShowMsgBox("Only CSV or TXT files are supported!", MB_ICONWARNING | MB_TOPMOST);
    return false;
  }
  std::vector<int> fieldMap;
  if (profile.headerMode != 1)
    for (const std::string& part : cANSISTRSPLIT(profile.fieldList, ";,")) fieldMap.push_back(IntOrZero(part));
  std::string data;
  int error = 0;
  if (!platform::ReadPlainFile(file, data, &error, static_cast<std::size_t>(-1), &count.read)) {
    ShowMsgBox("Error opening asciifile: " + (platform::IsReadRefusal(error) ? platform::ReadErrorText(error)
                                                                               : SystemErrorText(error)),
               MB_ICONWARNING | MB_TOPMOST);
    return false;
  }
  // Read in another code page, every line would be stored with other letters: the file stays, with its reason.
  if (std::string fault = CodePageFault(data, profile.encoding); !fault.empty()) {
    count.keptBecause = std::move(fault);
    return false;
  }
  if (profile.encoding == 0 && data.rfind("\xEF\xBB\xBF", 0) == 0) data.erase(0, 3);  // byte-order mark
  // A file still being written, or cut in its transfer, ends inside its last line: that line, its last
  // amount perhaps cut short, is not taken until the file is whole. Many programs end a file without a
  // last line end: once the file has not changed for a while it is whole as it stands (its last line is
  // still checked like any other: its fields counted, its amounts added up). Asked after the read, so
  // that a write during the read counts as a change.
  const bool noFinalEnd = !data.empty() && data.back() != '\n' && data.back() != '\r';
  const bool lastLineOpen = noFinalEnd && !FileQuietFor(file, kQuietFile);
  const bool settled = noFinalEnd && FileQuietFor(file, kWholeAfterQuiet);
  // Of a quiet file without its last line end: the values the earlier lines hold in the column where the
  // last line ends, by which a value cut short is told from a whole one.
  std::map<std::size_t, std::vector<std::string>> columnValues;
  const std::vector<std::string> lines = SplitLinesKeepEmpty(data);
  data.clear();
  data.shrink_to_fit();
  if (profile.headerMode == 1 && !lines.empty()) {
    bool valid = true;
    std::vector<std::string> header;
    const std::string text = ConvertCsvText(lines[0], profile.encoding, &valid);
    if (valid && !Trim(text).empty() && SplitCsvLine(text, profile.delimiter, header))
      for (const std::string& part : header) fieldMap.push_back(IntOrZero(part));
  }
  cLINEPLANS plan;
  plan.Build(lines, profile, fieldMap);
  const bool statedMark = DecimalMarkOf(profile.decimalMark) != eDECIMALMARK::Unknown;

  int devices = 0;
  if (!context.prepare(devices)) return false;

  cCSVLEDGER ledger(profile, lines, plan, OwnerAsRead(file, count.read));
  // What stands at the note's name is no note to go by: its lines could be passed over or stored twice.
  if (!ledger.Refusal().empty()) {
    LogLine(ledger.Refusal() + ": " + file + " is not loaded");
    count.keptBecause = ledger.Refusal();
    return false;
  }
  std::error_code absoluteError;
  const std::string receiptPrefix =
      (profile.noteKey.empty() ? std::filesystem::absolute(file, absoluteError).lexically_normal().string()
                               : profile.noteKey) + "|";
  if (!ledger.Resolve(*context.db)) {
    count.keptBecause = ledger.Problem();
    return false;
  }
  // Receipts gathered from a file that stops (a line that cannot be taken now) or waits for its month are
  // dropped again and gathered anew with the file, so that its receipts of a day go into one summary, not
  // into one and, for the lines read later, further ones.
  const tLIANIKICACHE gatheredBefore = context.lianikiCache;
  bool complete = true;
  int newCount = 0;
  int receipts = 0;  // the file's retail receipts that are summed with it, should it be kept
  int waitingLine = 0;  // the first receipt of a month not yet ended
  std::size_t stoppedAt = static_cast<std::size_t>(-1);
  count.keptBecause.clear();
  count.receiptsLetGo = 0;
  count.receipts.clear();
  // A line that cannot be taken in as it stands is named in the log; the other lines are stored, and the
  // file stays where the operator can mend the line: it is offered again with the file, never handled.
  std::vector<int> refusedLines;  // the first few, for the reason
  int refused = 0;
  const auto refuse = [&](int number) {
    ++count.skipped;
    if (refused++ < 5) refusedLines.push_back(number);
  };
  auto skip = [&](const std::string& why, int number) {
    context.logLine("LoadCSVfile", why + Where(file, number));
    refuse(number);
    if (count.reasons.size() < cCSVLOADCOUNTS::kReasonsKept) count.reasons.push_back(why + Where(file, number));
  };
  // The discount rows of a sale an earlier version took at its full price: they can no longer go into it.
  const auto heldDiscounts = [&](std::size_t sale, int number) {
    for (int d : plan.Pairing(sale).discounts)
      skip("Η πώληση της γραμμής " + std::to_string(number) + " έχει ήδη καταχωρηθεί χωρίς την έκπτωσή της: η έκπτωση "
           "στέλνεται με δικό της πιστωτικό παραστατικό (11.4 ή 5.1) και η γραμμή της αφαιρείται από το αρχείο", d + 1);
  };
  // Lines are stored in groups of one transaction; a line is noted as taken only once its group is
  // committed, so a crash before the commit leaves every line of the group to the next load.
  // The group's lines are written down before its commit with the group's last new record, by which
  // a later load tells whether the commit happened when the outcome was never noted.
  std::vector<std::string> groupEntries;
  int groupBase = newCount;
  int lastRid = 0, lastAgent = 0;
  auto groupStart = std::chrono::steady_clock::now();
  const auto commitGroup = [&]() {
    std::string id;
    if (!groupEntries.empty()) {
      std::string print = "-";
      if (lastRid > 0) {
        try {
          print = cCSVLEDGER::Fingerprint(*context.db, lastRid, std::to_string(lastAgent));
        } catch (const std::exception& e) {
          context.db->finalize();
          LogLine(std::string("Cannot read back the group's last record: ") + e.what());
        }
      }
      id = ledger.Pending(groupEntries, lastRid, lastAgent, print);
      // Lines that cannot be noted are not stored: a later load would store them again.
      if (id.empty() && ledger.Keeps()) {
        context.abortGroup();
        newCount = groupBase;
        groupEntries.clear();
        lastRid = lastAgent = 0;
        return false;
      }
    }
    const bool ok = context.commitGroup();
    if (!id.empty()) ledger.Outcome(id, ok, &groupEntries);
    if (!ok) newCount = groupBase;  // nothing of the group is stored
    groupEntries.clear();
    groupBase = newCount;
    lastRid = lastAgent = 0;
    return ok;
  };
  std::vector<std::string> parts;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const int number = static_cast<int>(j) + 1;
    if (!groupEntries.empty() && (groupEntries.size() >= gCsvGroupLines.load() ||
                                  std::chrono::steady_clock::now() - groupStart >= kCsvGroupTime)) {
      if (!commitGroup()) {
        complete = false;
        count.keptBecause = "lines before line " + std::to_string(number) + " were not stored" +
                            (ledger.Problem().empty() ? std::string() : ": " + ledger.Problem());
        break;
      }
    }
    if (!context.inGroup()) {
      context.beginGroup();  // without one, every line commits alone
      groupStart = std::chrono::steady_clock::now();
    }
    SendProgress(progress, file, number);
    bool valid = true;
    const std::string text = ConvertCsvText(lines[j], profile.encoding, &valid);
    const bool first = j == 0;
    if (first && profile.headerMode == 2) continue;
    if (Trim(text).empty() && valid) continue;  // nothing to take
    if (lastLineOpen && j + 1 == lines.size()) {
      context.logLine("LoadCSVfile", "Η τελευταία γραμμή δεν τελειώνει με αλλαγή γραμμής (το αρχείο είναι κομμένο ή "
                                     "γράφεται ακόμη): θα διαβαστεί όταν το αρχείο ολοκληρωθεί ή μείνει " +
                                     std::to_string(kQuietFile.count() / 60) + " λεπτά χωρίς αλλαγή" + Where(file, number));
      complete = false;
      count.keptBecause = "its last line (line " + std::to_string(number) + ") has no line end: it is taken in once "
                          "the file is whole, or once it has not changed for " +
                          std::to_string(kQuietFile.count() / 60) + " minutes";
      break;
    }
    if (!valid) {
      skip("Η γραμμή δεν είναι έγκυρο UTF-8", number);
      continue;
    }
    if (!SplitCsvLine(text, profile.delimiter, parts)) {
      skip("Ανοιχτά εισαγωγικά στη γραμμή", number);
      continue;
    }
    if (first && profile.headerMode == 1) continue;  // its field numbers are the map
    // A row of delimiters only, as spreadsheets save formatted empty rows, carries nothing.
    if (std::all_of(parts.begin(), parts.end(), [](const std::string& part) { return Trim(part).empty(); })) continue;
    // Columns after the last mapped one may be missing; a missing mapped column loses a value.
    std::size_t used = fieldMap.size();
    while (used > 0 && (fieldMap[used - 1] < 1 || fieldMap[used - 1] > 98)) --used;
    if (used == 0) {
      context.logLine("LoadCSVfile", "Δεν έχουν οριστεί πεδία για τις στήλες" + Where(file, number));
      commitGroup();
      return false;
    }
    // Surplus empty values (a delimiter at the end of the line) carry nothing.
    while (parts.size() > fieldMap.size() && parts.back().empty()) parts.pop_back();
    if (parts.size() > fieldMap.size() || parts.size() < used) {
      const bool many = parts.size() > fieldMap.size();
      skip(std::string(many ? "Too many fields in line" : "Too few fields in line") + " (" +
               std::to_string(parts.size()) + " αντί " + std::to_string(many ? fieldMap.size() : used) + ")",
           number);
      continue;
    }
    if (noFinalEnd && !lastLineOpen) {
      if (j + 1 < lines.size()) {
        if (parts.size() <= used) columnValues[parts.size() - 1].push_back(std::string(Trim(parts.back())));
      } else if (parts.size() <= used && !EndsWhole(text, profile.delimiter, fieldMap[parts.size() - 1],
                                                    Trim(parts.back()), columnValues[parts.size() - 1])) {
        const std::string field = std::to_string(fieldMap[parts.size() - 1]);
        const std::string quietHours = std::to_string(kWholeAfterQuiet.count());
        if (settled) {
          context.logLine("LoadCSVfile", "Η τελευταία γραμμή δεν τελειώνει με αλλαγή γραμμής και η τελευταία τιμή της "
                                         "(πεδίο " + field + ") δεν φαίνεται ολόκληρη, αλλά το αρχείο δεν έχει αλλάξει "
                                         "εδώ και " + quietHours + " ώρες: διαβάζεται όπως είναι" + Where(file, number));
        } else {
          context.logLine("LoadCSVfile", "Η τελευταία γραμμή δεν τελειώνει με αλλαγή γραμμής και η τελευταία τιμή της "
                                         "(πεδίο " + field + ") μπορεί να είναι κομμένη: θα διαβαστεί όταν προστεθεί η "
                                         "αλλαγή γραμμής ή όταν το αρχείο μείνει " + quietHours + " ώρες χωρίς αλλαγή" +
                                         Where(file, number));
          complete = false;
          count.keptBecause = "its last line (line " + std::to_string(number) + ") has no line end and its last value "
                              "(field " + field + ") may be cut short: it is taken in once the line end is added, or "
                              "once the file has not changed for " + quietHours + " hours";
          break;
        }
      }
    }
    // A discount row is taken, noted or held with its sale.
    if (plan.SaleOf(j) >= 0) continue;
    const cLINEPLANS::sPAIRING& pairing = plan.Pairing(j);
    const std::string textEntry = plan.TextEntry(j), contentEntry = plan.ContentEntry(j),
                      documentEntry = plan.DocumentEntry(j);
    // A taken line is known by what it says, whatever form a program wrote it in again; one noted by an
    // earlier version, by its bytes.
    const bool takenAsWritten = ledger.Taken(textEntry);
    const bool takenAsSaid = !contentEntry.empty() && ledger.Taken(contentEntry);
    if (takenAsWritten || takenAsSaid) {
      if (!takenAsSaid && !pairing.discounts.empty()) heldDiscounts(j, number);
      continue;
    }
    // Its document was taken from this file with other amounts: taken again it would be sent twice.
    if (!documentEntry.empty() && ledger.Taken(documentEntry)) {
      skip(OtherAmountsText(), number);
      continue;
    }
    if (!pairing.held.empty()) {
      skip(pairing.held, number);
      continue;
    }
    // A discount on the file's last line, which may still be written or cut short, is read once it is whole.
    if (!pairing.discounts.empty() && noFinalEnd && !settled &&
        static_cast<std::size_t>(pairing.discounts.back()) + 1 == lines.size()) {
      complete = false;
      count.keptBecause = "line " + std::to_string(number) + " is a sale whose discount is written on the last line, "
                          "which has no line end: it is taken in once the file is whole";
      break;
    }

    cEDATA line(context.srcIndex);
    line.OWNOTHER = profile.ownOther;
    // A receipt without a content key is known to the retail summaries by its file and what it says;
    // earlier versions knew it by its file and bytes. One with a content key is known by that key.
    if (profile.identification == 0) {
      line.TextReceiptKey = "C" + HexDigest(receiptPrefix + textEntry);
      line.ReceiptKey = "C" + HexDigest(receiptPrefix + (contentEntry.empty() ? textEntry : contentEntry));
    }
    if (profile.identification == 0 && !documentEntry.empty()) {
      // Both halves within the key's 50 characters.
      line.ReceiptDocumentKey = "C" + HexDigest(receiptPrefix + documentEntry).substr(0, 24);
      line.ReceiptKey = line.ReceiptDocumentKey + HexDigest(receiptPrefix + contentEntry).substr(0, 24);
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (fieldMap[i] >= 1 && fieldMap[i] <= 98) line.setPos(fieldMap[i], std::move(parts[i]));
    if (const std::string fault = PlainAmounts(line, plan.Mark(j), statedMark); !fault.empty()) {
      skip(fault, number);
      continue;
    }
    // A sale goes with its discount rows netted in.
    if (!pairing.discounts.empty()) {
      for (int n : kAmountPlaces) {
        const auto a = pairing.netted.find(n);
        line.setPos(n, a == pairing.netted.end() ? std::string() : UnitsText(a->second.units, a->second.decimals));
      }
      if (const auto a = pairing.netted.find(0); a != pairing.netted.end())
        SetAmount(line, 0, UnitsText(a->second.units, a->second.decimals));
    }

    const int storedBefore = newCount;
    const eCSVLINE outcome =
        context.takeCsvLine(line, static_cast<int>(j), profile.identification != 0, newCount, file);
    if (newCount > storedBefore) {
      lastRid = context.RID;
      lastAgent = line.AGENTID;
    }
    if (outcome == eCSVLINE::Stop) {
      complete = false;
      count.keptBecause = "line " + std::to_string(number) + " cannot be taken in now (its log line says why)";
      if (context.csvLineIsRetail(line)) ++receipts;
      stoppedAt = j;
      break;
    }
    if (outcome == eCSVLINE::Gathered) {
      ++receipts;
      if (!context.gatheredReceipt.empty()) count.receipts.push_back(context.gatheredReceipt);
    }
    // A receipt of a month still open: it is summed with the file once the month has ended.
    if (outcome == eCSVLINE::Waits) {
      complete = false;
      if (waitingLine == 0) waitingLine = number;
      ++receipts;
      continue;
    }
    // Passed over by a rule, as a device file's document is: named in the log, counted, not noted (the
    // line is taken once its company or rule exists, should the file be loaded again).
    if (outcome == eCSVLINE::PassedOver) {
      ++count.skipped;
      if (count.reasons.size() < cCSVLOADCOUNTS::kReasonsKept) count.reasons.push_back(context.logStream.str());
      continue;
    }
    // Not noted: a later load of the kept file offers it again, and takes it once it is mended.
    if (outcome == eCSVLINE::Skipped) {
      if (context.csvLineIsRetail(line)) ++receipts;
      refuse(number);  // the intake logged it with the file and line, the line still in its log stream
      if (count.reasons.size() < cCSVLOADCOUNTS::kReasonsKept) count.reasons.push_back(context.logStream.str());
      continue;
    }
    // A gathered receipt is not noted: its summary is written later by the caller, and taking the
    // receipt again next time cannot add it twice (a stored summary is never extended).
    if (outcome == eCSVLINE::Taken) {
      for (const std::string& entry : EntriesOf(plan, j)) {
        if (context.inGroup())
          groupEntries.push_back(entry);
        else
          ledger.Add(entry);
      }
      if (context.receiptTakenAsWritten && !pairing.discounts.empty()) heldDiscounts(j, number);
    }
  }
  if (context.inGroup() && !commitGroup() && complete) {
    complete = false;
    count.keptBecause = "its last lines were not stored" +
                        (ledger.Problem().empty() ? std::string() : ": " + ledger.Problem());
  }
  // Kept only for lines that wait to be mended, the file gives its other receipts to their summaries now:
  // a receipt mended later goes into a further summary of its day.
  bool heldByRefusals = false;
  if (complete && refused > 0) {
    complete = false;
    heldByRefusals = true;
    count.keptBecause = RefusedLinesText(refusedLines, refused);
  }
  if (!complete && count.keptBecause.empty() && waitingLine > 0)
    count.keptBecause = "line " + std::to_string(waitingLine) + " is a retail receipt of a month not yet ended: its "
                        "summary is made once the month has ended";
  count.stored += newCount;
  if (!complete && !heldByRefusals) {
    context.lianikiCache = gatheredBefore;
    count.receipts.clear();
    // The file's receipts that are summed when it is taken in: also those after the line it stopped at.
    for (std::size_t j = stoppedAt + 1; stoppedAt < lines.size() && j < lines.size(); ++j) {
      if (plan.SaleOf(j) >= 0) continue;  // a discount goes with its sale
      bool valid = true;
      const std::string text = ConvertCsvText(lines[j], profile.encoding, &valid);
      if (!valid || Trim(text).empty() || !SplitCsvLine(text, profile.delimiter, parts)) continue;
      cEDATA rest(context.srcIndex);
      rest.OWNOTHER = profile.ownOther;
      for (std::size_t i = 0; i < parts.size() && i < fieldMap.size(); ++i)
        if (fieldMap[i] >= 1 && fieldMap[i] <= 98) rest.setPos(fieldMap[i], std::move(parts[i]));
      if (context.csvLineIsRetail(rest)) ++receipts;
    }
    count.receiptsLetGo = receipts;
  }
  return complete;
}

void SetCsvGroupLines(std::size_t lines) { gCsvGroupLines = lines > 0 ? lines : 1; }

void ForgetTakenCsvLines(const cCSVPARAM& profile) {
  cCSVNOTEFOLDER folder;
  if (folder.None()) return;
  for (const std::string& name : {KeyNote(profile), PathNote(profile.file)}) {
    std::string why;
    if (!folder.Remove(name, why)) LogLine("Cannot remove the note " + folder.PathOf(name) + ": " + why);
  }
}

std::string CsvSourceNoteKey(int source, const std::string& name) {
  return "source " + std::to_string(source) + "/" + name;
}

void ForgetTakenCsvLines(const std::string& file) {
  cCSVPARAM profile;
  profile.file = file;
  profile.noteKey = SourceNoteKeyOf(file);
  ForgetTakenCsvLines(profile);
}
