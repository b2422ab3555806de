#pragma once
// The folder of the notes of the lines taken from CSV files (<data folder>/csvtaken). The installation's
// group writes it, so it is hostile ground: every note is opened, read, written, renamed and removed
// through the folder's descriptor, a link is never followed, and only a plain file of one name that
// belongs to a user whose notes this user takes is read or written as a note. Anything else at a note's
// name is refused with its reason, never followed or waited on.
//
// The folder itself is taken only as the data folder's owner's (the service's user: /install makes it, and
// so does the processor at its start) or root's, and sticky: a member who made it would own it, and the
// sticky bit keeps no owner from the notes in her own folder. Only its owner or root makes it.
//
// Whose notes are taken: this user's, root's, the service's (the owner of the data folder) and those of the
// owner of the CSV file itself, who may change the file anyway: so the service shares a member's notes of
// her own files with her loads from the desktop. Anybody else's note at a file's note name (which follows
// from the file's path) is refused. A note is written by its owner alone (0640), and by root; the service,
// which owns the folder, takes over a note of another user it must write (a copy of its own, of the note's
// lines only, put in its place), and drops whoever's note stands at the name of a file it has moved away.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// The notes' folder below the data folder, and its mode: as the data and run folders, sticky, so that a
// member cannot rename or remove another user's note.
inline constexpr const char* kCsvNoteFolderName = "csvtaken";
inline constexpr unsigned kCsvNoteFolderMode = 01770;
// A note: its owner writes it, the installation's group reads it.
inline constexpr unsigned kCsvNoteMode = 0640;
// The most a note may hold. A load notes about 100 bytes a line (a group's entry and its outcome), so this
// keeps the lines of a file of some 300,000 lines and its retries; a larger note is no note of a load, and
// read whole it would hold the load (a sparse file of a member's costs her nothing, a load gigabytes).
inline constexpr std::size_t kMaxCsvNoteBytes = std::size_t{32} << 20;

class cCSVNOTEFOLDER {
 public:
  // The notes' folder of the environment's data folder, made when missing (by the data folder's owner or
  // root). fileOwner: the owner of the CSV file whose notes are read, or -1.
  explicit cCSVNOTEFOLDER(uid_t fileOwner = static_cast<uid_t>(-1));
  ~cCSVNOTEFOLDER();
  cCSVNOTEFOLDER(const cCSVNOTEFOLDER&) = delete;
  cCSVNOTEFOLDER& operator=(const cCSVNOTEFOLDER&) = delete;

  // No data folder: no notes are kept at all.
  bool None() const { return none_; }
  // Why the notes cannot be used: the folder cannot be made or opened, or others could rename and remove
  // the notes in it. Empty when they can (or when none are kept).
  const std::string& Why() const { return why_; }
  bool Usable() const { return fd_ >= 0; }
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  // Whether anything stands at the name (a link or a FIFO too).
  bool Holds(const std::string& name) const;
  // The note's text. False with why when what stands at the name is no note to take (a link, a FIFO or
  // device, a second name of another file, a file of a user whose notes are not taken, a file larger than
  // kMaxCsvNoteBytes); true with exists false when nothing is there.
  bool Read(const std::string& name, std::string& text, bool& exists, std::string& why) const;
  // Appends the text to the note, made (0640, the installation's group) when missing; durable: on the disk
  // when it returns. False with why: the note cannot be written by this user, it would grow beyond
  // kMaxCsvNoteBytes, or what stands at its name is refused (as by Read).
  bool Append(const std::string& name, const std::string& text, bool durable, std::string& why);
  // Renames a note that Read would take to a name where nothing stands. False with why.
  bool Rename(const std::string& from, const std::string& to, std::string& why);
  // Removes a note that Read would take; what else stands at the name is left as it is (false with why).
  // True when nothing was there.
  bool Remove(const std::string& name, std::string& why);
  // The names of the notes (".txt"), anything that stands in the folder with such a name.
  std::vector<std::string> Names() const;

 private:
  // The entry at the name opened without following a link or waiting on a FIFO, and judged as a note;
  // -1 with why (and errno ENOENT when nothing is there).
  int OpenNote(const std::string& name, bool write, std::string& why, bool anyOwner = false) const;
  bool TakeOver(const std::string& name, int held, std::string& why);
  std::string Untrusted(uid_t owner) const;

  bool none_ = false;
  int fd_ = -1;
  bool ownsFolder_ = false;
  uid_t service_ = static_cast<uid_t>(-1);
  uid_t fileOwner_ = static_cast<uid_t>(-1);
  std::string folder_;
  std::string why_;
  std::string appendName_;  // the note held open for appending
  int appendFd_ = -1;
};
