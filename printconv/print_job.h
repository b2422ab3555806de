#pragma once
// One captured print job as the conversion sees it: the transcoding record, the job's printer profile and
// the parameter-file values the conversion reads and writes. InitFromPri reads those keys of a job's
// parameter file (Key=value lines in Windows-1253; other keys are passed over).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/companion_settings.h"
#include "printconv/trans_info.h"

// The fiscal-signature part of a job: composed from, and split into, the parameter file's SessionId line.
struct cSESSIONID {
  std::string Ready;         // a ready line, written as it stands when set
  std::string SerialPrefix;  // 3 letters
  std::string SerialDigits;  // 8 digits
  std::string Date;          // YYMMDD
  std::string Time;          // HHMM
  std::string DailyCounter;  // 4 digits
  std::string CumCounter;    // 8 digits
  std::string Signature;     // 40 characters
  std::string SigNextZ;      // Z number

  // Signature, daily and cumulative counters, date and time, serial: 77 characters when all are full.
  std::string ToText() const;
  std::string DeviceSerial() const { return SerialPrefix + SerialDigits; }
};

// Up to four tokens of text (trimmed; blanks and tabs separate; a token opened by a double quote runs to
// a double quote followed by a blank, a tab or the end, without the quotes).
std::size_t SplitQuotedTokens(std::string_view text, std::vector<std::string>& out);

// Upper case as the system's code page has it: Latin and Greek letters, final sigma and the accented
// vowels (which keep their accents); characters outside Windows-1253 become "?".
std::string Upper1253(const std::string& utf8);

class cEPAR : public cTRANSINFO {
 public:
  // Reads the parameter file (an empty path: the spool folder's "<BaseName>.pri"); false when it cannot
  // be read (one log line), or when the spooler's server or pre-processor (process kinds 1 and 3) cannot
  // complete a job without output or fiscal device. Keys outside the table are passed over. A missing
  // OraKey is completed from the station and client ids and, with writeBack, written to the file too.
  bool InitFromPri(const std::string& path, bool writeBack = true);
  // Serial, date, Z number and daily counter from a base name "<serial 11><yymmdd><Z 4><number 4>".
  void SplitDocName();
  // One daily log line under the job's request number.
  void Log(const std::string& text) const;

  // Completes the job with the host's profile for its printer (printer names without regard to case).
  // Without a usable profile the job fails (100015 no profile, the name recorded as unknown; 1024 no
  // output or fiscal device), its files are deleted and the result is false.
  bool ResolvePrinterProfile();
  // Deletes the files "<BaseName>.<any extension>" of the spool folder.
  void DeleteJobFiles() const;
  // Keeps the code on the job (ErrorCode). A job with a socket id pair (both words non-zero) reports it once
  // to the spooler's listener, the program with the window property "TAX_TCPLISTENER": WM_COPYDATA with
  // the text "<SocketLID>\t<SocketSEQ>\t<code>", waiting a few seconds at most. The report, or that no
  // listener took it, is logged; the pair is then cleared on the job and in its parameter file.
  void ReportError(int32_t code);
  // The first four tokens of ToDoStr (blank or tab separated, double quotes group).
  void SplitToDo();
  // Writes every key of the table in its fixed order, then the file's lines with keys outside the table
  // as they stood (the spooler may add its own). The file is replaced whole or not at all; false (errno
  // in error) when it cannot be written or there is no path.
  bool WritePri(int* error = nullptr) const;
  // Sets ToDoStr and its tokens.
  void SetToDoStr(const std::string& text);

  cPRDATA Prd;               // FilterTypeA, conv_cr, SrcCodePage, EsProfile, HeaderNo, ...
  std::string PrinterName;   // upper case; "Undefined" when the file names none
  std::string BaseName;
  std::string PriPath;       // the parameter file InitFromPri read
  std::string ToDo[4];
  bool EndsFF = false;
  // The text's pages are receipts a receipt printer's cutter parted (its conversion made a page of each).
  bool ReceiptsCut = false;
  bool ESForceCopy = false;
  uint32_t RequestId = 0;
  std::string ProtoEkey;     // protocol key of a forced copy
  std::string ExternalId;    // external system id from a marker or POS line
  // What the mark request learnt: the platform's mark and its QR address, UID and authentication code,
  // why there is none, the provider's address, the document key sent and the cashier of an outside XML.
  std::string Mark, MarkMsg, MyUrl, MyUid, MyAuthCode, ProviderUrl, Key101, Tamias;
  mutable int32_t ErrorCode = 0;

  cSESSIONID Sid;
  bool SignatureParsed = false;  // SessionId held a full signature line
  std::string DocName, Submited, UserName, Comments, OraKey, QrCodeUrl, OkDate, Ret1098, CeKey, EsendErrMsg;
  std::string StoragePath, StorageGStorageProjectId, StorageGStorageBucket;
  std::string PrintPath;  // the job's "_p.prn"
  bool TcpBypass = false, WantQRcode = false, QueryFGPro = false, proxySign = false, QueryStatus = false;
  bool IsVirtual = false, NewProxyModel = false;
  int32_t SapCommand = 0, SocketLID = 0, SocketSEQ = 0, FgaStationId = 0, FgaClientId = 0;
  int32_t IsEFTPosRequest = 0, StorageService = 0;
  uint32_t MsElapsed = 0;
  int64_t DataSize = 0;  // print data bytes: the caller's A text size, or the spool folder's ".tax" file
};
