#pragma once
// A fresh folder per test, removed with everything in it at the end.
#include <string>

class cDBTESTDIR {
 public:
  cDBTESTDIR();
  ~cDBTESTDIR();
  cDBTESTDIR(const cDBTESTDIR&) = delete;
  cDBTESTDIR& operator=(const cDBTESTDIR&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
