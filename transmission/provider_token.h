#pragma once
// The e-invoicing provider's token cache: one process-wide object under one re-entrant lock, with the
// login and refresh requests that fill it, and the URL and time helpers those requests share.
//
// Use: a provider client (cPAROCHOS) calls cPAROCHOS::getToken before every document request; that call
// holds ProviderTokenLock() for the whole decision (login and refresh included), so threads that ask at
// the same time wait for one login and then share its token. Tests may replace the clock.
#include <functional>
#include <string>

#include "foundation/auto_lock.h"

class cPAROCHOS;

// A point in time as days since 1899-12-30, local time (0 = none).
using tDATETIME = double;

// The clock the expiry tests read (local time). Empty restores the system clock.
using tPROVCLOCK = std::function<tDATETIME()>;
void SetProviderClock(tPROVCLOCK clock);
tDATETIME ProviderNow();

// Local calendar fields to tDATETIME and back to "yyyy-mm-dd hh:nn:ss".
tDATETIME EncodeLocalDateTime(int year, int month, int day, int hour, int minute, int second);
std::string FormatDateTime(tDATETIME value);

// The provider's UTC time text (YYYY-MM-DDTHH:MM:SS[.fff]Z) as local time; 0 when it cannot be read.
tDATETIME ParseUtcTime(const std::string& text);

// Base and path joined by exactly one "/".
std::string JoinUrl(const std::string& base, const std::string& path);

// Writes the text into the file (created or overwritten, never readable by other users).
bool SaveJsonInFile(const std::string& fileName, const std::string& text);

class cPAROCHOS_TOKEN {
 public:
  cPAROCHOS_TOKEN();
  void Assign(const cPAROCHOS_TOKEN& other);

  // Login and refresh; true only when the provider answered with a usable token and its expiry.
  bool getToken(cPAROCHOS& client);
  bool refresh(cPAROCHOS& client);

  // Expired from one margin before the stated expiry on (a zero expiry is always expired).
  bool TokenExpired() const;
  bool RefreshExpired() const;

  // Reads a login or refresh answer: members the answer lacks keep their values.
  void ReadAnswer(const std::string& answer);

  double margin;  // days
  std::string jwt;
  std::string jwtRefreshToken;
  std::string url1;
  tDATETIME jwtExpiration = 0;
  tDATETIME jwtRefreshTokenExpiration = 0;

 private:
  // Reads the answer into the cache when it carries a token and a readable expiry.
  bool TakeAnswer(const char* name, const std::string& answer);
};

// The process's cache and its lock (the lock always exists, so no provider call runs unguarded).
extern cPAROCHOS_TOKEN ParochosToken;
cCRITICALSECTION& ProviderTokenLock();

// A test of a company's credentials: empties the cache and logs in with the client's credentials, so the
// provider is really asked; the new token stays in the cache. who names the caller in the lock's log.
bool LoginAfresh(cPAROCHOS& client, const char* who);
// Empties the cache: the next provider call logs in (no later send runs with a test's token).
void ForgetProviderToken(const char* who);
