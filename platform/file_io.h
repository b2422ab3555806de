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
