#pragma once
// The platform's mark for one captured print job whose e-send fields are known: the sending policy decides
// whether the document is marked at all; the request XML (from the job's prepared ".xma", an outside
// source or nothing) is saved beside the job and sent to a processor with request 101, then polled with
// request 102 for up to the mark wait; the answer goes into the job. When no mark comes, the XML is kept in
// "<user data>/mydelay" for a later attempt. Blocks the caller for up to twice the mark wait.
#include <string>
#include <vector>

class cEPAR;

// 1: done (marked, needs no mark, a copy, or an unknown policy); 0: not done (a value missing, no mark).
// esendValues: "number=value" lines of the job's e-send fields. marked is true only when a mark was written.
// why, when given, gets the reason the request was not done, or for an unknown policy that nothing was
// asked; it is empty otherwise.
int ForOstrelValue(cEPAR& job, const std::vector<std::string>& esendValues, const std::string& xmlPath, bool& marked,
                   std::string* why = nullptr);

// True when the processor at "host[:port]" answers request 100 with "OK".
bool CheckTcpConnection(const std::string& host);

// Writes the XML to "<user data>/mydelay/<name>.xml", replacing a file of that name. A name holding anything
// but ASCII letters, digits, '-' and '_' is refused (logged), so print data cannot steer the file elsewhere.
bool SaveToMyDelay(const std::string& name, const std::string& xml);

// The mark and QR address of an already registered document, from the environment's document-key table.
bool FindDocumentKey(const std::string& key, std::string& mark, std::string& url);
