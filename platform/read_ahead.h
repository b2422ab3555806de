#pragma once
// Whole files read by a thread of their own, a few ahead of the one that uses them, so that the opening
// and reading of the next files overlaps the work on this one.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"

namespace platform {

class cREADAHEAD {
 public:
  // At most files files, and about bytes bytes, read and not yet taken; maxBytes as for ReadWholeFile.
  explicit cREADAHEAD(std::size_t maxBytes, std::size_t files = 64, std::size_t bytes = 8u << 20);
  cREADAHEAD(const cREADAHEAD&) = delete;
  cREADAHEAD& operator=(const cREADAHEAD&) = delete;
  ~cREADAHEAD();

  // The next files to read, in the order they will be taken.
  void Add(const std::vector<std::string>& paths);
  // The file's bytes as ReadWholeFile gives them. A file read ahead gives the bytes it held then; one that
  // could not be read then, or that was not added, is read now, so a failure says how things stand now.
  // The files added before it and not taken are let go.
  // Files are read as ReadPlainFile reads them; stamp (when given) gets the file's state as it was read.
  bool Read(const std::string& path, std::string& data, int* error = nullptr, sFILESTAMP* stamp = nullptr);

 private:
  struct sFILE {
    std::string path;
    std::string data;
    bool done = false;
    bool ok = false;
    sFILESTAMP stamp;
  };
  void Work();

  const std::size_t maxBytes_, files_, bytes_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<sFILE> queue_;  // the files added and not yet taken, the first next
  std::size_t read_ = 0;     // how many of them, from the first, are read
  std::size_t held_ = 0;     // the bytes of those read
  bool stop_ = false;
  bool taking_ = false;      // Read waits for the first file to be read
  std::thread worker_;
};

}  // namespace platform
