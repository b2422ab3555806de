#pragma once
// What the system reads of the companion print spooler's configuration: its settings document, the
// printer profile of a captured job, TCP access entries and a guarded integer.
#include <string>
#include <vector>

#include "foundation/auto_lock.h"
#include "foundation/param_file.h"

// The spooler's settings document dunmark.xml (root "Dunmark") in the companion maker folder. Missing
// FirstTempDir and ClientSaveDir children are added in memory with the environment's folders.
class cPARAM2 : public cPARAMBASE2 {
 public:
  cPARAM2();
};

// The printer profile of a print job.
struct cPRDATA {
  bool EInvoice = false;
  bool SeparateRDBSign = false;
  bool conv_cr = false;
  bool rdbms_copy = false;
  bool AppendFF = false;
  bool CutNL = false;
  bool FilterTypeA = false;
  bool BTreatCRasNL = false;
  bool ApplyPaging = false;
  bool MyAllowError = true;
  bool MyUseProviXondr = false;
  bool MyUseProviLian = false;
  int DestCodePage = -1;
  int SignBreak = 0;
  int FixRecLen = 0;
  int NewLine = 0;
  int FFascii = 0;
  int EsProfile = 0;
  int QrCodeDraw = 0;
  int QrCodePosition = 1;
  int QrCodePosX = 0;
  int QrCodePosY = 0;
  int MyCodePosX = 0;
  int MyCodePosY = 0;
  int QrCodeSize = 0;
  int QrCodeEncoding = 0;
  int HeaderNo = -1;
  int XCopies = 0;
  int PgLinesPro = 0;
  int PgLinesPpg = 66;
  int PgColsPpg = 1;
  int PgTabSize = 8;
  int PgColDistance = 0;
  int OstrelPost = 0;
  int OstrelAgentId = 0;
  int Err25repeat = 0;
  signed char SrcCodePage = 1;
  std::string ToDoStr, ToDoAlt, Eafdss, Eafdss2, EafdssFhm, Location, EnterFormat, ExitFormat, QRFormat,
      PgHeader, PgFooter, SigByteLocation, SepRDBSignWfind, SepRDBSignOrigin, SepRDBSignCopy;
  std::string rdbms_prnparam = "Προεπιλεγμένος,Courier New (fixed),Normal,66,1,10,0,0,0";
  std::string rdbms_proxy;
  std::string rdbms_url = "http://127.0.0.1/tessary/tessaryupload.php";
  std::string rdbms_user, rdbms_passwd5, QrCodeLogo, BrindleUnc;
  // Texts the profile carries but never writes out; EscFile is the profile's escape definitions or
  // layout file, which a job takes over with the profile.
  std::string PrinterName, DriverName, EscFile;

  // Appends the 59 "key=value" lines in their fixed order. A CR or LF inside a text becomes a blank,
  // so a value can never start a line of its own.
  void ToKeyValueText(std::vector<std::string>& out) const;
};

// One entry of a TCP access list.
struct cTCPSECURITY {
  cTCPSECURITY(int allowed, const std::string& pattern) : Allowed(allowed), Pattern(pattern) {}
  int Allowed;  // 1 allows, 0 denies
  std::string Pattern;
};
using cTCPSECVECTOR = std::vector<cTCPSECURITY>;

// An integer with its own lock.
class cSAFEINTEGER {
 public:
  explicit cSAFEINTEGER(int value = 0) : value_(value) {}
  void Set(int value) {
    cAUTOLOCK lock(&section_, nullptr);
    value_ = value;
  }
  int Get() const {
    cAUTOLOCK lock(&section_, nullptr);
    return value_;
  }

 private:
  mutable cCRITICALSECTION section_;
  int value_;
};
