#pragma once
// The configuration tables of the print-job conversion library. The environment holds one set, created
// empty; a host process that converts jobs fills it before it converts (nothing in this system does).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/case_fold.h"
#include "foundation/companion_settings.h"

// Key of a classification: document type and series, both compared exactly.
struct cOSTRELKEY {
  int32_t DocType = 0;
  std::string Series;
  bool operator<(const cOSTRELKEY& other) const {
    return DocType != other.DocType ? DocType < other.DocType : Series < other.Series;
  }
};

struct cOSTRELINFO {
  uint8_t Flag = 0;
  int32_t Category = 0;        // income classification category
  int32_t ExemptCategory = 0;  // VAT exemption category
  std::string ClassType;       // income classification type
  std::string Text;
};

// Where a layout file puts one value: part 0..4, 1-based line and column, and a width (0 as
// it is, above 0 right-aligned, below 0 left-aligned, longer texts cut).
struct cXMLPOS {
  int32_t Part = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t Width = 0;
  bool operator==(const cXMLPOS&) const = default;
};
// Record key to position, in plain byte order of the keys.
using cXMLSPECMAP = std::map<std::string, cXMLPOS>;

// A loaded layout file and the modification time of its file then (ns since 1970).
struct cXMLSPECFILE {
  int64_t LastWrite = 0;
  cXMLSPECMAP Map;
};

// A pair of integers: document-type code and row index.
struct cINT2 {
  int32_t a = 0;
  int32_t b = 0;
};

// Document-type names: longer names first, names of equal length by their bytes.
struct LongerNameFirst {
  bool operator()(const std::string& x, const std::string& y) const {
    return x.size() != y.size() ? x.size() > y.size() : x < y;
  }
};
using cDOCTYPEMAP = std::map<std::string, cINT2, LongerNameFirst>;

// An e-send profile: where a job's e-line stands and how its values are read and completed.
struct cESPARAM {
  std::string EsAlias;
  int32_t ESendLocation = 0;  // 0..9
  bool ESendRemove = false;   // cut the e-line block out of the print file
  int32_t ESendOrganosis = 0; // 0 positional, 1 by pattern, 2 "number=value" pairs
  std::string ESendFieldsDefined;
  bool ESendAnalyseComplex = false;
  std::string ESendDataSep;
  std::string ESendFieldSep;
  std::string EsThousandSep;
  int32_t ESendValueSign = 0;
  std::string ESendIssuerAfm;
  int32_t EsParastat = 0;
  int32_t EsDefRelParastat = 0;
  std::string EsDefSeira;
  std::string EsDefCurrency;
  std::string ESendCopyWord;
  std::vector<std::string> ESendCancelWord;
  uint8_t ESendMatchHow = 0;
};

// What a recipient VAT number brings along: its station licence and its withholding percentage.
struct cAFMASSOC {
  std::string Licence;
  double Withholding = 0.0;
};

// One alarm text: who raised it last, when, and when its page was last printed (0 never); times are
// seconds on the alarm clock.
struct cALARMTIME {
  std::string Source;
  double LastRaised = 0.0;
  double LastPrinted = 0.0;
};

// One field of a detection profile: where its value stands on the printed pages and what it must match.
struct cFIELDOBJ {
  int32_t Reserved = 0;
  uint32_t Page = 0;       // 0 the first page only, 1 the last page only, any other value every page
  int32_t Column = 1;      // 1-based
  int32_t Line = 1;        // 1-based, from the top when FromTop is set, else from the bottom (1 = last line)
  uint32_t Length = 0;     // most characters taken
  uint32_t Target = 0;     // e-send field; 90 and above only take part in the checks
  uint8_t FromTop = 1;
  uint8_t IsRegex = 0;     // the pattern is a regular expression (case-insensitive), else a contained text
  std::string Pattern;     // empty: optional and unchecked

  static cFIELDOBJ Make(uint32_t page, int32_t line, int32_t column, uint32_t length, uint32_t target,
                        bool fromTop = true, const std::string& pattern = std::string(), bool regex = false) {
    cFIELDOBJ f;
    f.Page = page;
    f.Line = line;
    f.Column = column;
    f.Length = length;
    f.Target = target;
    f.FromTop = fromTop ? 1 : 0;
    f.IsRegex = regex ? 1 : 0;
    f.Pattern = pattern;
    return f;
  }
};

// One detection profile: its fields, the page-break byte (0 form feed only; only the first profile's
// counts), a document type for documents that carry none, and a script that adds fields.
struct cXMLDATA {
  std::vector<cFIELDOBJ> Fields;
  uint8_t PageBreak = 0;
  int32_t DefaultDocType = 0;
  std::string Script;
  std::string Name;  // kept for the host; the library reads neither text
  std::string Text1;
};
using cDETECT = std::vector<cXMLDATA>;

// The mark and QR address of a document already registered, by its protocol key.
struct cDOCKEYINFO {
  std::string Mark;
  std::string Url;
};

struct cCONVTABLES {
  std::map<int32_t, std::vector<std::string>> HeaderLines;  // HeaderNo -> header block lines (UTF-8)
  double VatRatesA[4] = {0, 0, 0, 0};                          // percentages; 0 marks an empty slot
  double VatRatesB[4] = {0, 0, 0, 0};
  std::map<std::string, int> VatModels;                      // issuer VAT number -> model 1..5
  std::map<cOSTRELKEY, cOSTRELINFO> Classifications;
  std::map<std::string, cPRDATA, NoCaseCompare> PrinterProfiles;  // printer name -> profile
  // Layout files by path, reloaded when their file changes; not locked: one job at a time.
  std::map<std::string, cXMLSPECFILE> XmlSpecs;
  uint8_t QuietSpecLoad = 0;    // the layout loader logs open failures while 0
  int CatalogOnServer = 0;      // unknown values go to the server database of CatalogConnection, else
  std::string CatalogConnection;  // to the spooler's catalog file

  // E-send stage.
  std::map<int32_t, cESPARAM> ESendProfiles;  // EsProfile -> profile
  std::string TestMode;                        // "test" (any case) answers provider lines with fixed values
  int32_t EsAlertLevel = 1;                    // 2: document-type errors are only logged
  int32_t EsHandleRounding = 0;                // 2 rounds into a net amount, 3 into a VAT amount
  int32_t EsRoundValueLim = 0;                 // hundredths of the currency unit
  int32_t EsRoundPerceLim = 0;                 // thousandths of the amount sum
  cDOCTYPEMAP EsParastat;                      // document-type names -> codes
  std::map<std::string, std::string, NoCaseCompare> Currencies;  // name -> currency code
  std::map<std::string, int32_t, NoCaseCompare> Fuels;           // name -> fuel code
  std::vector<std::string> IgnoredRecipients;                    // recipient VAT numbers taken as none
  std::map<std::string, cAFMASSOC> Associations;                 // recipient VAT number -> licence, withholding

  // Detection profiles, tried in order, and their scripts: the interpreter (looked up in PATH) runs
  // "<interpreter> <script> <text>" and is killed when it runs longer than the limit.
  cDETECT Detect;
  const uint8_t* PcreTables = nullptr;  // character tables a host built (pcre2_maketables); null: PCRE's own
  std::string ScriptInterpreter = "cscript";
  int32_t ScriptTimeLimitSeconds = 60;

  // Mark requests of captured jobs. Host lists are "host[:port];..." (empty: 127.0.0.1:20104).
  std::string MarkHosts = "127.0.0.1:20104";  // processors for value documents
  std::string MarkRetailHosts;                // and for retail documents
  std::string ProviderUrl;
  std::string KeyText;                        // its first blank-separated word goes into the document key
  std::string NoMarkText = "Δεν λήφθηκε ΜΑΡΚ";
  std::string SendFailText1 = "Αποτυχία διαβίβασης";
  std::string SendFailText2 = "Αποτυχία διαβίβασης από τον πάροχο";
  int32_t MarkWaitSeconds = 30;
  int32_t CheckTimeoutSeconds = 5;
  std::mutex DocumentKeysLock;                       // "EkeyExists"
  std::map<std::string, cDOCKEYINFO> DocumentKeys;   // protocol key -> mark and URL
  // The Unix-domain socket that stands in for the companion suite's VAT-number pipe; empty: VarnelPipe.sock
  // in the run folder.
  std::string VatPipePath;

  // Device alarm. The port is a serial device path ("/dev/ttyS0"); its settings a mode text "9600,n,8,1".
  std::string AlarmPort;
  std::string AlarmPortSettings;
  std::string AlarmPrinter1;
  std::string AlarmPrinter2;
  int32_t AlarmInterval = 0;  // seconds; 0 or less never prints a page
  bool AlarmRaised = false;
  std::mutex AlarmLock;
  std::map<std::string, cALARMTIME, NoCaseCompare> Alarms;
};
