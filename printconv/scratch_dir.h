#pragma once
// A private folder for one conversion's scratch files, made in the temporary folder with mkdtemp (mode 0700):
// another local account can neither guess nor plant a name in it, so a file there is never opened through
// someone else's link. The folder is locked while its owner lives; one left behind by a killed run (with
// the job's print data in it) is removed by the next run that makes a folder.
#include <string>

class cSCRATCHDIR {
 public:
  cSCRATCHDIR() = default;
  cSCRATCHDIR(const cSCRATCHDIR&) = delete;
  cSCRATCHDIR& operator=(const cSCRATCHDIR&) = delete;
  // Removes the folder with the files in it.
  ~cSCRATCHDIR();

  // A new empty file (mode 0600) in the folder, named by a counter and the extension; the folder is made
  // on first use. Empty when it cannot be made.
  std::string NewFile(const std::string& extension);
  const std::string& Path() const { return path_; }

 private:
  bool Make();

  std::string path_;
  int fd_ = -1;
  int count_ = 0;
};

// The prefix of every scratch folder's name in the temporary folder.
inline constexpr const char* kScratchPrefix = "qb-conv-";

// Removes the scratch folders of the temporary folder that are the caller's and no running conversion
// holds (left by a run that was killed); returns how many went.
int SweepScratchFolders(const std::string& tempFolder);
