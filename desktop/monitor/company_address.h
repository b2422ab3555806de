#pragma once
// The issuer's address of one company (four address columns of its myagent row) without a window.
#include <string>

class cSQLITE3;

struct sISSUERADDRESS {
  std::string street, number, zip, city;
  bool operator==(const sISSUERADDRESS&) const = default;
};

enum class eADDRESSRESULT { Done, NoCompany, Failed };

// The company's address, trailing blanks removed.
eADDRESSRESULT LoadIssuerAddress(cSQLITE3& db, int agentId, sISSUERADDRESS& address, std::string& error);
// Writes the address, each text without leading and trailing blanks. NoCompany when no row was updated
// (the company was deleted meanwhile): nothing was saved.
eADDRESSRESULT SaveIssuerAddress(cSQLITE3& db, int agentId, const sISSUERADDRESS& address, std::string& error);
