#pragma once
// The statements of the system are T-SQL. A dialect turns one statement text into what a back end
// runs; each distinct text is turned once and kept.
#include <memory>
#include <string>
#include <vector>

// One statement of a translated text. Most are SQL; a column change that the back end cannot state
// in SQL is handed to the driver as a request.
struct sSQLPIECE {
  std::string sql;
  bool alterColumn = false;
  std::string table;       // alterColumn: the table
  std::string column;      // alterColumn: the column
  std::string definition;  // alterColumn: the column's new definition, in the back end's SQL
};

struct sSQLTRANSLATION {
  std::vector<sSQLPIECE> pieces;  // never empty
};

class cSQLDIALECT {
 public:
  virtual ~cSQLDIALECT() = default;
  // The translation of a T-SQL text, from the cache when the text was seen before.
  std::shared_ptr<const sSQLTRANSLATION> translate(const std::string& tsql) const;
  // Statement that begins a transaction that will write.
  virtual const char* beginWrite() const = 0;
  // Statement, in the back end's own SQL, that holds off other writers of the text :KEY until the
  // transaction ends; null when the write transaction already excludes every other writer.
  virtual const char* keyLock() const { return nullptr; }

 protected:
  virtual sSQLTRANSLATION translateText(const std::string& tsql) const = 0;
  // A quick look that finds texts the dialect leaves as they are; they skip translation and cache.
  virtual bool unchanged(const std::string&) const { return false; }

 private:
  struct sCACHE;
  mutable std::shared_ptr<sCACHE> cache_;
};

// T-SQL to SQLite. Text columns get the case-folding collation; index names, which T-SQL scopes per
// table, are stored as "<table>__<name>".
class cTSQLTOSQLITE : public cSQLDIALECT {
 public:
  const char* beginWrite() const override { return "BEGIN IMMEDIATE TRANSACTION"; }
  static const cTSQLTOSQLITE& Instance();
  // The SQLite name of a T-SQL index of a table.
  static std::string IndexName(const std::string& table, const std::string& index);

 protected:
  sSQLTRANSLATION translateText(const std::string& tsql) const override;
  bool unchanged(const std::string& tsql) const override;
};

// Name of the server's collation for text columns: case-insensitive, accents kept, Greek folded.
inline constexpr const char* kPgNoCaseCollation = "qb_nocase";

// T-SQL to PostgreSQL. Text columns get the case-insensitive collation, LIKE becomes the operators
// that fold case, and the T-SQL functions the server lacks are its own functions (data/pg_driver.cpp
// creates them). Index names are stored as "<table>__<name>", folded.
class cTSQLTOPOSTGRES : public cSQLDIALECT {
 public:
  const char* beginWrite() const override { return "BEGIN"; }
  const char* keyLock() const override { return "SELECT pg_advisory_xact_lock(hashtextextended(:KEY, 0))"; }
  static const cTSQLTOPOSTGRES& Instance();

 protected:
  sSQLTRANSLATION translateText(const std::string& tsql) const override;
  bool unchanged(const std::string& tsql) const override;
};
