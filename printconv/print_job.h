#pragma once
// One captured print job as the conversion sees it: the transcoding record, the job's printer profile and
// the parameter-file values the conversion reads and writes. InitFromPri reads those keys of a job's
// parameter file (Key=value lines in Windows-1253; other keys are passed over).
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/companion_settings.h"
#include "printconv/trans_info.h"

class cEPAR : public cTRANSINFO {
 public:
  // Reads the parameter file; false when it cannot be read (one log line).
  bool InitFromPri(const std::string& path);
  // One daily log line under the job's request number.
  void Log(const std::string& text) const;

  cPRDATA Prd;               // FilterTypeA, conv_cr, SrcCodePage, EsProfile, HeaderNo, ...
  std::string PrinterName;   // upper case; "Undefined" when the file names none
  std::string BaseName;
  bool EndsFF = false;
  bool ESForceCopy = false;
  uint32_t RequestId = 0;
  int32_t ErrorCode = 0;
};
