#pragma once
// One captured print job as the conversion sees it: the transcoding record, the job's printer profile and
// the parameter-file values the conversion reads and writes. InitFromPri reads those keys of a job's
// parameter file (Key=value lines in Windows-1253; other keys are passed over).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/companion_settings.h"
#include "printconv/trans_info.h"

// Upper case as the system's code page has it: Latin and Greek letters, final sigma and the accented
// vowels (which keep their accents); characters outside Windows-1253 become "?".
std::string Upper1253(const std::string& utf8);

class cEPAR : public cTRANSINFO {
 public:
  // Reads the parameter file; false when it cannot be read (one log line), or when the spooler's server
  // or pre-processor (process kinds 1 and 3) cannot complete a job without output or fiscal device.
  bool InitFromPri(const std::string& path);
  // One daily log line under the job's request number.
  void Log(const std::string& text) const;

  // Completes the job with the host's profile for its printer (printer names without regard to case).
  // Without a usable profile the job fails (100015 no profile, the name recorded as unknown; 1024 no
  // output or fiscal device), its files are deleted and the result is false.
  bool ResolvePrinterProfile();
  // Deletes the files "<BaseName>.<any extension>" of the spool folder.
  void DeleteJobFiles() const;
  // Jobs read here carry no listener socket ids, so a failure has no one to be reported to; the code
  // stays on the job.
  void ReportError(int32_t code) const;
  // The first four tokens of ToDoStr (blank or tab separated, double quotes group).
  void SplitToDo();
  // Writes the profile's keys, EscFile, and ProtoEkey, ExternalId and the mark values when set, back into
  // the parameter file; its other lines stay.
  bool WritePri() const;

  cPRDATA Prd;               // FilterTypeA, conv_cr, SrcCodePage, EsProfile, HeaderNo, ...
  std::string PrinterName;   // upper case; "Undefined" when the file names none
  std::string BaseName;
  std::string PriPath;       // the parameter file InitFromPri read
  std::string ToDo[4];
  bool EndsFF = false;
  bool ESForceCopy = false;
  uint32_t RequestId = 0;
  std::string ProtoEkey;     // protocol key of a forced copy
  std::string ExternalId;    // external system id from a marker or POS line
  // What the mark request learnt: the platform's mark and its QR address, UID and authentication code,
  // why there is none, the provider's address, the document key sent and the cashier of an outside XML.
  std::string Mark, MarkMsg, MyUrl, MyUid, MyAuthCode, ProviderUrl, Key101, Tamias;
  mutable int32_t ErrorCode = 0;

  // The mark values by their parameter-file keys.
  static constexpr std::pair<const char*, std::string cEPAR::*> kMarkKeys[] = {
      {"Mark", &cEPAR::Mark},           {"MarkMsg", &cEPAR::MarkMsg},         {"MyUrl", &cEPAR::MyUrl},
      {"MyUid", &cEPAR::MyUid},         {"MyAuthCode", &cEPAR::MyAuthCode},   {"ProviderUrl", &cEPAR::ProviderUrl},
      {"Key101", &cEPAR::Key101},       {"Tamias", &cEPAR::Tamias}};
};
