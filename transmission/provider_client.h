#pragma once
// The client of the e-invoicing provider's REST service for one company.
//
// Use: make one on the caller's own connection, fill in the company's credentials and SetUrl, call Post,
// Get or GetTest, and drop it. Every outcome goes into the record's row of ostrel (RETVAL 0 with the
// mark, 1 with the provider's error code, 101 otherwise). Several clients may run in several threads;
// they share only the token cache of provider_token.h.
#include <functional>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "transmission/provider_answer.h"

class cSQLITE3;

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

  // The provider document of the record: its identifier and JSON text (UTF-8).
  bool FillJson8(int rid, std::string& identifier, std::string& json);

  // The three ways an outcome is stored.
  bool SaveMarkInfo(int rid, const std::string& answerUtf8, const cJANSWER& answer);
  void SetOstrelRetdata(int rid, const cJANSWER& answer, const std::string& text);
  void StoreFailure(int rid);

  // The text with this company's password and subscription key and the cached tokens blotted out.
  std::string HideSecrets(const std::string& text) const;

  std::ostringstream log;
  cSQLITE3* db;
  std::string baseUrl;
  std::string externalSystemId;
  bool isParochos = false;
  bool useSentJson = false;
  std::string Email;
  std::string subscriptionKey;
  std::string password;
  std::string jsonToSend;

  // The pause between two polls of Post (tests shorten it; the number of polls stays bounded).
  int PollPauseMs = 500;

  // The credential test's fixed address at the provider.
  static std::string TestGetUrl;

  // Builds the provider document of a record (set by the document builder; none: FillJson8 fails).
  using tDOCUMENTBUILDER = std::function<bool(cPAROCHOS& client, int rid, std::string& identifier, std::string& json)>;
  static void SetDocumentBuilder(tDOCUMENTBUILDER builder);

  // The most polls one Post makes after the send.
  static constexpr int kMaxPolls = 61;

 private:
  std::string url1_;   // the document base address, copied out of the cache with the token
  std::string token_;  // the bearer token in use, kept to hide it from texts
  void Compose(const std::string& message);
  void Log(const std::string& message);
};

// The UBL value of an element's child, named by "group:element", from the UBL code map; "" when none.
std::string GetPeppolValue(pugi::xml_node element, const std::string& reference);
