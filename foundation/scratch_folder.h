#pragma once
// Private folders for scratch files, made in the temporary folder with mkdtemp ("qb-<pid>-XXXXXX", mode 0700):
// another local account can neither guess nor plant a name in one, so a file there is never opened through
// someone else's link. A folder is locked while its maker lives; one that a killed process left behind (with
// the data it worked on) is removed by the next sweep once that process is gone.
#include <string>

class cSCRATCHDIR {
 public:
  cSCRATCHDIR() = default;
  cSCRATCHDIR(const cSCRATCHDIR&) = delete;
  cSCRATCHDIR& operator=(const cSCRATCHDIR&) = delete;
  // Removes the folder with the files in it.
  ~cSCRATCHDIR();

  // Makes the folder in the temporary folder (after a sweep of what killed processes left there); false when
  // none could be made. NewFile and Create make it on first use.
  bool Make();
  // A new empty file (mode 0600) in the folder, named by a counter and the extension. Empty when it cannot
  // be made.
  std::string NewFile(const std::string& extension);
  // A new empty file (mode 0600) of that name in the folder, never through a link or over a file already
  // there; false (errno set) when it cannot be made.
  bool Create(const std::string& name);
  // Removes the folder if it holds nothing.
  void RemoveIfEmpty();
  const std::string& Path() const { return path_; }
  // The temporary folder it was made in.
  const std::string& Parent() const { return parent_; }

 private:
  std::string path_;
  std::string parent_;
  int fd_ = -1;
  int count_ = 0;
};

// The prefix of every scratch folder's name in the temporary folder.
inline constexpr const char* kScratchPrefix = "qb-";

// Removes the scratch folders of the temporary folder that are the caller's, that no live process holds and
// whose maker has ended (left by a process that was killed); returns how many went. Nothing else there is
// touched: only folders named as made above, of mode 0700, are looked at, and never through a link.
int SweepScratchFolders(const std::string& tempFolder);
