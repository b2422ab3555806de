#pragma once
// The one way every provider request goes out: a JSON POST with an optional bearer token, through the
// HTTP client or through the curl program (setting ProvUseCurl), with time-outs on every request.
#include <map>
#include <memory>
#include <string>

// How a failed request ended; the caller decides from it whether the failure is stored.
enum class eProvFailure {
  None,
  BodyNotWritten,    // curl: the request body file could not be written
  CurlFailed,        // curl ran badly or reported an error
  HeaderUnreadable,  // curl: the header dump could not be read
  BadStatus,         // curl: final status other than 200
  NoSession,         // HTTP client: no session
  PostFailed,        // HTTP client: the POST failed or got an error status
  ReadFailed,        // HTTP client: the answer could not be read
};

// How an operation names itself in its failure texts.
struct sPROVNAMES {
  const char* op;        // "cPAROCHOS::Post"
  bool prefixAll;        // also prefix the curl, session and read failures (the login does)
  const char* readText;  // "ReadData() error " or "WEB read data error "
};

// Time-outs of every provider request. Process-wide; tests shorten them.
struct sPROVTIMEOUTS {
  long connectMs = 15000;
  long transferMs = 60000;  // the HTTP client gives up a transfer that moves nothing this long; curl's whole limit
};
void SetProviderTimeouts(const sPROVTIMEOUTS& timeouts);
sPROVTIMEOUTS GetProviderTimeouts();

class iPROVTRANSPORT {
 public:
  virtual ~iPROVTRANSPORT() = default;
  // POSTs the JSON to the address; on None the answer holds the body, else message holds the failure text.
  virtual eProvFailure Post(const std::string& url, const std::string& json, const std::string& token,
                            const sPROVNAMES& names, std::string& answer, std::string& message) = 0;
};

// The transport the settings choose.
std::unique_ptr<iPROVTRANSPORT> MakeProviderTransport();
std::unique_ptr<iPROVTRANSPORT> MakeHttpProviderTransport();
std::unique_ptr<iPROVTRANSPORT> MakeCurlProviderTransport(const std::string& curlExe);

// The requests this process made to the provider, by what each asks for (the last part of its address:
// "loginToSubscription", "refresh", "send", "get", "uploadFileRequest", "Finalize", "put"), and, for some,
// by why ("get/asked first", "get/poll", ...; counted besides the plain name). Every request through the
// transport is counted; a run says them in its summary, so that a client that asks too often shows.
void NoteProviderRequest(const std::string& what);
// The counts since the last call (they start again from nothing), by name.
std::map<std::string, long long> TakeProviderRequestCounts();
// "get 12 (asked first 2, poll 10), send 10": the counts as one line's text; "" when there are none.
std::string ProviderRequestText(const std::map<std::string, long long>& counts);
// Says in the daily log the requests made since they were last said, when there were any: at the end of
// each send run, and each minute besides (a killed process loses only what it had not said).
void SayProviderRequests();
