#pragma once
// Scope timing: cPROFILER logs a scope that lasted longer than its threshold and, with the environment's
// timing-statistics switch on, adds the duration to the process's cXTIMER, which writes a table of counts
// and totals when it is destroyed at program end.
#include <cstdint>
#include <map>
#include <string>

#include "platform/critical_section.h"

struct cXCOUNT {
  uint32_t count = 0;
  uint32_t total = 0;  // milliseconds
};

class cXTIMER {
 public:
  // The first statistics object made becomes the process's, the one cPROFILER adds to.
  cXTIMER();
  cXTIMER(const cXTIMER&) = delete;
  cXTIMER& operator=(const cXTIMER&) = delete;
  // Writes "timer<program>.txt" into the folder; a failure ends the writing silently.
  ~cXTIMER();

  void AddSample(const std::string& name, uint32_t ms);
  // The statistics file's name: the folder, "/timer", the program's file name without its folder, with
  // ".txt" for its extension and a leading "Tax" dropped.
  std::string FileName() const;
  // Writes the file now (the destructor calls it); false when it could not be written.
  bool WriteFile() const;

  // The process's statistics object, or null.
  static cXTIMER* Process();

  std::string Folder;       // set by the environment right after construction
  std::string ProgramFile;  // the running program's file unless set

 private:
  uint32_t start_;
  mutable platform::CriticalSection lock_;
  std::map<std::string, cXCOUNT> stats_;
};

class cPROFILER {
 public:
  // A threshold of 0 means 1000 ms.
  explicit cPROFILER(const std::string& name, uint32_t thresholdMs = 0);
  cPROFILER(const cPROFILER&) = delete;
  cPROFILER& operator=(const cPROFILER&) = delete;
  ~cPROFILER();

 private:
  std::string name_;
  uint32_t start_;
  uint32_t threshold_;
};
