#pragma once
// Questions to the maker's update service about the newest version of a program. Its host is the
// setting UpdateHost; the answer is lines "name=value", the version on the line "OK[0]". Both calls run
// in the caller's thread and block until the service answered or the transfer failed; comparing the
// version with the installed one is the caller's business.
#include <string>

// The product's newest version: through the curl program over HTTPS (MetaUseCurl, the default), else as
// QueryMaxVersion("ostrel"). False with the error text.
bool QueryLatestVersion(std::string& version, std::string& error);

// The newest version of the program word ("ostrel", "dunmark") over plain HTTP through the HTTP client.
// A message the service sends in "ERRORSTR[0]" is shown to the user. False with the error text (dropped
// when error is null).
bool QueryMaxVersion(const std::string& program, std::string& version, std::string* error = nullptr);
