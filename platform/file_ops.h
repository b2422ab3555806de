#pragma once
// Moving, copying and deleting files with the outcomes the Windows calls had. Errors are errno values.
#include <string>

namespace platform {

inline constexpr unsigned kMoveReplaceExisting = 0x1;
inline constexpr unsigned kMoveCopyAllowed = 0x2;
inline constexpr unsigned kMoveWriteThrough = 0x8;

// Renames src to dst. Without kMoveReplaceExisting an existing dst fails with EEXIST. Across file systems
// a file is copied, flushed to disk and the source unlinked, when kMoveCopyAllowed is given (else EXDEV).
bool MoveFileEx(const std::string& src, const std::string& dst, unsigned flags, int* error = nullptr);
// A folder held open, so that many files in it are reached without walking its path for each one. Moves
// through it stay in the folder that was opened, even when another one takes its path meanwhile.
class cOPENFOLDER {
 public:
  cOPENFOLDER() = default;
  // Not open when the folder cannot be opened; moves through it then go by the path.
  explicit cOPENFOLDER(std::string path);
  cOPENFOLDER(cOPENFOLDER&& other) noexcept;
  cOPENFOLDER& operator=(cOPENFOLDER&& other) noexcept;
  cOPENFOLDER(const cOPENFOLDER&) = delete;
  cOPENFOLDER& operator=(const cOPENFOLDER&) = delete;
  ~cOPENFOLDER();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// MoveFileEx of the file fromName in from to toName in to (plain names, no folders in them).
bool MoveFileBetween(const cOPENFOLDER& from, const std::string& fromName, const cOPENFOLDER& to,
                     const std::string& toName, unsigned flags, int* error = nullptr);

// MoveFileEx with kMoveCopyAllowed: an existing target fails.
bool MoveFile(const std::string& src, const std::string& dst, int* error = nullptr);

// Copies a file with its permission bits and modification time; with failIfExists an existing dst fails with
// EEXIST. The target appears whole or not at all. Only plain files are copied: a symbolic link at src is not
// followed (ELOOP: its sources lie in folders that others write), and anything else (a FIFO, a device) fails
// at once with kNotPlainFile (file_io.h).
bool CopyFile(const std::string& src, const std::string& dst, bool failIfExists, int* error = nullptr);

bool DeleteFile(const std::string& path, int* error = nullptr);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder with all missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path, int* error = nullptr);

}  // namespace platform
