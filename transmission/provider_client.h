#pragma once
// The client of the e-invoicing provider's REST service for one company.
//
// Use: make one on the caller's own connection, fill in the company's credentials and SetUrl, call Post,
// Get or GetTest, and drop it. Every outcome goes into the record's row of ostrel (RETVAL 0 with the
// mark, 1 with the provider's error code, 101 otherwise). Several clients may run in several threads;
// they share only the token cache of provider_token.h.
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/case_fold.h"
#include "transmission/provider_answer.h"

class cSQLITE3;
struct cJNODE;

// One row of a field table: how a child element of an XML node becomes a member of a JSON object.
struct sJSONFIELD {
  int kind;          // 0 text, 1 integer, 2 number, 3 integer left out when the element has no text
  const char* xml;   // the child element's name
  const char* json;  // the member's name; null: the element's name
  const char* ubl;   // "group:sibling" looked up in the UBL code map when the element is empty; or null
};

// A record's B2G values by name, names compared without regard to case; the first row read stays.
using tB2GMAP = std::map<std::string, std::string, NoCaseCompare>;

class cPAROCHOS {
 public:
  explicit cPAROCHOS(cSQLITE3* database);

  void SetUrl(const std::string& address);
  std::string GetUrl() const { return baseUrl; }

  // True only when a MARK was received and stored.
  bool Post(int rid);
  bool Get(int rid);
  // Checks that the credentials give a token and the service answers.
  bool GetTest(std::string& error);

  // A usable access token from the process-wide cache, logging in or refreshing as needed.
  bool getToken(std::string& token);

  // The provider document of the record: its identifier and JSON text (UTF-8). False when the record is
  // gone or marked, or its stored XML cannot make a document (shown or logged; nothing is changed).
  bool FillJson8(int rid, std::string& identifier, std::string& json);
  // The record's B2G rows and the company profile's print parameters (outputs without a row keep their values).
  bool ReadB2G(int rid, tB2GMAP& values);
  bool ReadPrParams(int profileId, int& transmissionType, std::string& printProfileId, std::string& templateId);
  // One member per row, in row order, from the children of source.
  static void AddFieldsFromXml(pugi::xml_node source, cJNODE& target, const sJSONFIELD* rows, int count);
  static int GetIssuerBranch(pugi::xml_node invoice);

  // Hands the PDF of a registered document to the provider (upload address, PUT, finalize) and stamps
  // LASTUPLOAD and RETUPLOAD; true only when all three steps and the stamp succeeded.
  bool Upload(int rid, const std::string& filePath);

  // The three ways an outcome is stored.
  bool SaveMarkInfo(int rid, const std::string& answerUtf8, const cJANSWER& answer);
  void SetOstrelRetdata(int rid, const cJANSWER& answer, const std::string& text);
  void StoreFailure(int rid);
  void StoreRefusedUnsent(int rid, const std::string& text);

  // The text with this company's password and subscription key and the cached tokens blotted out.
  std::string HideSecrets(const std::string& text) const;

  std::ostringstream log;
  cSQLITE3* db;
  std::string baseUrl;
  std::string externalSystemId;
  bool isParochos = false;
  bool useSentJson = false;
  // Get as the send run's question about a document whose last try failed: an answer that the provider
  // does not hold it (an error status, such as "not found") stores nothing, so that the document is sent
  // again. Once the provider has said that it holds the document, its error answer is its refusal.
  bool askFirst = false;
  std::string Email;
  std::string subscriptionKey;
  std::string password;
  std::string jsonToSend;

  // Set by FillJson8 when the record's stored XML can never make a document (why): Post then stores the
  // record as refused, once, instead of leaving it to every later run.
  std::string unreadableDocument;
  // Set by FillJson8 when the record's XML reads, but the provider's document would carry it otherwise than
  // the platform reads it (why): Post stores the record as refused, once, as for an unreadable one.
  std::string unsendableDocument;

  // Asked between two polls of Post: true ends the polling (the caller was asked to end); the document is
  // then kept as still in progress, and asked for later.
  std::function<bool()> stopRequested;

  // Notes on the records of the company's identifier scope that were sent before identifiers were noted
  // the identifier each was sent with (a look through them, outside any transaction). Post does it before its
  // first document unless identifiersNoted says it was done: a caller that posts many documents does it once.
  // Raises on a database error.
  void NoteIdentifiersSentBefore(int agentId);
  bool identifiersNoted = false;

  // Set when Post or Get found no token (the login failed): the caller asks no further in this run.
  bool noToken = false;

  // The pause between two polls of Post (tests shorten it; the number of polls stays bounded).
  int PollPauseMs = 500;

  // The credential test's fixed address at the provider.
  static std::string TestGetUrl;

  // The most polls one Post makes after the send.
  static constexpr int kMaxPolls = 61;
  // The longest identifier a record can note (the DOCID column).
  static constexpr std::size_t kMaxNotedIdentifier = 230;

 private:
  std::string url1_;   // the document base address, copied out of the cache with the token
  std::string token_;  // the bearer token in use, kept to hide it from texts
  void Compose(const std::string& message);
  // Companies of several VAT numbers that share one provider login would give one identifier to two
  // documents: there, the identifier starts with the issuer's VAT number. False on a database error.
  bool ScopeIdentifier(int rid, const std::string& issuerVat, std::string& identifier);
  // The document's identifier in its other form, with or without the issuer's VAT number, where the login is
  // shared ("" elsewhere): a record of the company sent under that one is the same document.
  std::string otherIdentifier;
  // The companies whose documents share one space of identifiers at the provider (one provider login),
  // by AGENTID; the company alone when it has no login.
  std::vector<int> IdentifierScope(int agentId);
  // True when an earlier try of the record may have reached the provider (LASTSENT is set).
  bool TriedBefore(int rid);
  // Notes the document's identifier on its record (DOCID). False when another record of the company holds
  // it already (this one is then stored as refused, naming that record) or the database failed.
  bool TakeIdentifier(int rid, const std::string& identifier);
  // Notes on the company's records sent before identifiers were noted the identifier each was sent with.
  void NoteEarlierIdentifiers(int agentId);
  // Runs an update of the record's row (:RID, and :VALUE when a value is given); a failure is logged.
  void StoreOnRecord(int rid, const char* sql, const std::string* value);
  void Log(const std::string& message);
  // Composes message (what a failure stores) and logs it followed by what (the record and the document).
  void LogFailure(const std::string& message, const std::string& what);
  // Composes "<op>: <message>" in log and shows it as a warning box.
  void Show(const char* op, const std::string& message);
};

// The identifier of a document without an external id: issuer/branch, the invoice type, series, number
// and issue date joined with "."; false when one of those elements is absent.
bool MakeExternalSystemId(pugi::xml_node root, const std::string& invoiceType, std::string& identifier);

// Reads the answer to an upload-address request; false (shown) unless status is 1 and uploadUrl is set.
bool ReadUploadRequestAnswer(const std::string& answer, std::string& uploadUrl);

// The UBL value of an element's child, named by "group:element", from the UBL code map; "" when none.
std::string GetPeppolValue(pugi::xml_node element, const std::string& reference);
