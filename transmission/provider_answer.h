#pragma once
// One answer of the provider's /api/send and /api/get, and the reading of a document's identifier
// from a stored JSON text. The storing of outcomes into the record's row are members of cPAROCHOS.
#include <cstddef>
#include <string>

class cPAROCHOS;

// The longest texts an answer may store: the platform's own lengths, which are the columns' too (RETUID,
// AUTHCODE, PERRCODE). An answer with a longer one is an error answer.
inline constexpr std::size_t kMaxAnswerUid = 40;
inline constexpr std::size_t kMaxAnswerAuthCode = 40;
inline constexpr std::size_t kMaxAnswerErrorCode = 64;

struct cJANSWER {
  int status = 2;  // 0 in progress, 1 finished, anything else an error
  std::string authenticationCode;
  std::string uid;
  std::string mark;
  std::string qrCode;
  std::string errorCode;
  std::string errorMessage;
  std::string externalSystemId;  // the document the answer is about; empty when the answer does not say

  // False when the answer names a document other than identifier.
  bool IsAbout(const std::string& identifier) const {
    return externalSystemId.empty() || externalSystemId == identifier;
  }

  // Why a finished answer cannot give its document a mark (no document named, a mark that is not digits,
  // an address that is not https, codes with other characters or longer than the platform's); "" when it can.
  std::string Unusable() const;

  // Reads the answer text; false (after a warning box) when it has no "status", is unreadable, or is
  // finished without a "signing" object. What was read before the failure stays.
  bool reset(const std::string& answer);
};

// A JSON value's text taken as text: a string unescaped, null empty, anything else as written.
std::string JsonValueText(const std::string& raw);

// Sets the client's externalSystemId from the JSON text; true when it is not empty.
bool ReadExternalSystemId(cPAROCHOS& client, const std::string& json);
