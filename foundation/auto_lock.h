#pragma once
// Scoped lock on a re-entrant critical section (a null section locks nothing). It notes the tick count when
// made and when the section is held; on release, with a report hook installed, a scope that lasted more than
// 100 ms from its making is reported as "cAUTOLOCK/<name> needed <wait> ms for lock, elapsed <total> ms".
#include <cstdint>
#include <string>

#include "platform/critical_section.h"

using cCRITICALSECTION = platform::CriticalSection;

class cAUTOLOCK {
 public:
  cAUTOLOCK(cCRITICALSECTION* section, const char* name);
  cAUTOLOCK(const cAUTOLOCK&) = delete;
  cAUTOLOCK& operator=(const cAUTOLOCK&) = delete;
  ~cAUTOLOCK();

  // Leaves the section now; the end of the scope then leaves nothing. A second call does nothing.
  void Unlock();

 private:
  cCRITICALSECTION* section_;
  std::string name_;
  uint32_t startTick_;
  uint32_t acquiredTick_;
};

// The process-wide report hook; null (the default) reports nothing.
using AutoLockReportHook = void (*)(const std::string& text);
void SetAutoLockReportHook(AutoLockReportHook hook);
