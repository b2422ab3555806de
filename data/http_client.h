#pragma once
// The HTTP and HTTPS client of the system (on libcurl) and the URL helpers: percent-encoding on
// Windows-1253 bytes, percent-decoding and the splitting of a URL into its parts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/system_time.h"

// A file part of a multipart POST.
struct cFILEINFO {
  std::string fileName;  // as sent
  std::string path;      // the file to load
};

// The result of ParseUrl.
struct sURLPARTS {
  int error = 0;  // 0 or the error code
  std::string scheme, host, port, path, page, fragment;
};

// A URL split into its parts by our own splitter (scheme://[user[:password]@]host[:port][path][?query][#fragment]).
struct sURLCRACKED {
  std::string scheme, user, password, host;
  int port = 0;       // the scheme's default when the URL names none
  std::string path;   // from the first "/" up to "?" or "#"; may be empty
  std::string extra;  // "?query#fragment" as it stands
};

// False for a URL without a scheme or host, or with a port that is not a number from 1 to 65535.
// With decode, %XX sequences of the path are resolved (as Windows-1253 bytes, given back as UTF-8).
bool CrackUrl(const std::string& url, sURLCRACKED& parts, bool decode);

class iCINTERNET {
 public:
  // An answer body above this size fails the request (no caller expects more; memory stays bounded).
  static constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;
  // Redirects followed per call: only to https or within the same scheme and host.
  static constexpr int kMaxRedirects = 5;
  // A call's whole time limit, unless set: the connect time-out and this many transfer time-outs.
  static constexpr long kTransferTimeoutsPerCall = 5;

  // Opens with the proxy of the environment (http_proxy, https_proxy, no_proxy).
  iCINTERNET();
  // mode 1: text is the proxy "host:port"; mode 0: text is a URL fetched at once (ok false on failure).
  iCINTERNET(const std::string& text, int mode);
  ~iCINTERNET();
  iCINTERNET(const iCINTERNET&) = delete;
  iCINTERNET& operator=(const iCINTERNET&) = delete;

  // Each request succeeds only on status 200 or 201. Header lines are sent each followed by CR LF.
  bool OpenUrl(const std::string& url, const std::vector<std::string>* headers = nullptr);
  bool OpenPostUrl(const std::string& url, const std::string& body, const std::vector<std::string>* headers = nullptr);
  bool OpenPutUrl(const std::string& url, const std::string& data, const std::vector<std::string>* headers = nullptr);
  bool OpenPostUrl(const std::string& url, const std::map<std::string, std::string>& fields,
                   const std::multimap<std::string, cFILEINFO>& files);
  bool OpenPostForm(const std::string& url, const std::map<std::string, std::string>& fields);

  // HEAD request: the Date header of the final answer (any status) as a UTC time. On false LastError and
  // ErrorText tell the failing step. Certificates are checked as for every request.
  bool MakeHeadRequest(const std::string& url, platform::SystemTime& time);

  // The answer body of the last request; each reader consumes what it reads.
  bool ReadData(std::string* text = nullptr);
  bool ReadData(std::ostream* stream);
  bool ReadDataToFile(const std::string& fileName);
  bool DrainData();

  // Response header lines of the last request ("Name: value"), in the order received.
  const std::vector<std::string>& ResponseHeaders() const { return responseHeaders_; }

  // Whether the relax flags below may take effect at all; made from the process-wide setting.
  static void SetCertRelaxAllowed(bool allowed);
  static bool CertRelaxAllowed();

  std::string Proxy;
  std::string StdHeader;
  bool Ok = false;
  // On HTTPS: accept a certificate whose authority is not trusted / skip the revocation check. Both act
  // only when CertRelaxAllowed is on; the host name is always checked.
  bool IgnoreUntrustedCA = false;
  bool IgnoreRevocation = false;
  bool SendStdHeader = true;
  uint32_t LastError = 0;
  uint32_t HttpStatus = 0;
  std::string ErrorText;
  std::string ResponseText;
  std::function<void(int64_t)> OnProgress;  // running number of bytes read by the stream reader
  bool RelaxAllowed;                        // copied from CertRelaxAllowed when the object opens
  long ConnectTimeoutMs = 30000;
  long TransferTimeoutMs = 60000;  // a transfer that moves no byte for this long is given up
  long TotalTimeoutMs = 0;         // a whole call, redirects included; 0: derived from the two above
  long TotalTimeLimitMs() const;

  // The one request path: method, URL, header text (lines ending in CR LF) and body. statusBody says
  // whether an error status reads the body into ResponseText (and sets LastError 0xFFFFFFFF).
  bool SendRequest(const char* method, const std::string& url, const std::string& headerText,
                   const std::string& body, bool statusBody);

 private:
  void Open();
  void CloseRequest();
  // One request without following redirects, within timeLimitMs.
  bool Perform(const char* method, const std::string& url, const sURLCRACKED& parts, const std::string& headerText,
               const std::string& body, long timeLimitMs);
  std::string HeaderText(const std::vector<std::string>* headers) const;
  bool Fail(const char* step, uint32_t code, const std::string& detail = std::string());

  void* request_ = nullptr;  // the curl handle of the last request
  std::string body_;
  std::size_t readPos_ = 0;
  std::vector<std::string> responseHeaders_;
};

// A one-shot GET into a stream; true only when at least one byte was written.
bool HttpGetToStream(const std::string& url, std::ostream& stream);

// Every byte of the Windows-1253 form of the text that is not A-Z a-z 0-9 - . _ ~ becomes "%xx".
std::string UrlEncode(const std::string& text);
// "%XX" becomes its byte, "+" a blank; the bytes are read as Windows-1253 and given back as UTF-8.
std::string UrlDecode(const std::string& text);
// Splits the URL into parts; with a query map, fills it from the query (a repeated key keeps its first value).
bool ParseUrl(sURLPARTS& parts, const std::string& url, std::map<std::string, std::string>* query = nullptr);
