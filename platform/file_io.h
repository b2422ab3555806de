#pragma once
// Whole-file reading and atomic replacement.
#include <sys/types.h>

#include <cstddef>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

// Reads the whole file; false with errno in error (ENOENT when it does not exist). A file of more than
// maxBytes is refused with EFBIG, before it is read when its size says so.
bool ReadWholeFile(const std::string& path, std::string& data, int* error = nullptr,
                   std::size_t maxBytes = static_cast<std::size_t>(-1));

// What tells one state of a file from another: its device and inode, size and modification time.
struct sFILESTAMP {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  long long modifiedNs = 0;
  bool operator==(const sFILESTAMP&) const = default;
};

// The error ReadPlainFile gives a path that is no plain file (a FIFO, a device, a socket).
constexpr int kNotPlainFile = 0x10000;
// The error ReadPlainFile gives a path whose last name is a symbolic link.
constexpr int kLinkNotFollowed = 0x10001;
// The text of a read error: strerror's, or what kNotPlainFile and kLinkNotFollowed mean.
std::string ReadErrorText(int error);
// Whether the error is one of ReadPlainFile's refusals (kNotPlainFile, kLinkNotFollowed), not the system's.
inline bool IsReadRefusal(int error) { return error == kNotPlainFile || error == kLinkNotFollowed; }

// ReadWholeFile for files in a folder that others may write (device, import, job and data folders): a
// symbolic link at the name is not followed (kLinkNotFollowed), the file is opened without waiting (a FIFO
// without a writer would block the open) and its type looked at on the descriptor; a folder gives EISDIR,
// anything else that is not a plain file kNotPlainFile. stamp (when given) gets the file's state as it was
// read.
bool ReadPlainFile(const std::string& path, std::string& data, int* error = nullptr,
                   std::size_t maxBytes = static_cast<std::size_t>(-1), sFILESTAMP* stamp = nullptr);

// Opens a file for reading as ReadPlainFile does (no link followed, no wait on a FIFO, plain files only),
// for a reader that reads it bit by bit: a blocking, close-on-exec descriptor, or -1 with the error (as
// ReadPlainFile gives it) in error. followLink: a link at the name is followed (to a plain file only).
int OpenPlainFile(const std::string& path, int* error = nullptr, bool followLink = false);

// The file's state now, following links as an open does; false when it cannot be looked at.
bool StampOf(const std::string& path, sFILESTAMP& stamp);
// StampOf for the file name in the folder open as folder (a descriptor): only the name is resolved.
bool StampAt(int folder, const std::string& name, sFILESTAMP& stamp);

// Writes data to a temporary file beside path, flushes it to disk and renames it over path, so readers see
// the old or the new content, never a part. The mode applies to a new file; an existing file keeps its own.
bool ReplaceFileAtomically(const std::string& path, const std::string& data, mode_t newMode = 0644,
                           int* error = nullptr);
// The same for a file of the installation that may hold secrets (a settings store): the new file always gets
// the mode and the installation's group, whatever the replaced file had.
bool ReplaceInstallationFile(const std::string& path, const std::string& data, mode_t mode, int* error = nullptr);

// An output stream on the file, created or emptied, opened close-on-exec (what std::ofstream cannot ask
// for), so no child process inherits it. The umask narrows mode as for std::ofstream. Null with errno.
std::unique_ptr<std::ostream> OpenOutputFile(const std::string& path, mode_t mode = 0666);

// Flushes a folder's entries (after a rename or unlink in it).
void SyncFolderOf(const std::string& path);
// Flushes the entries of each folder (not of a path's parent), several at once; back when all are done.
void SyncFolders(const std::vector<std::string>& folders);

}  // namespace platform
