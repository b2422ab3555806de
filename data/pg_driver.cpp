#include "data/pg_driver.h"

#include <algorithm>

bool IsServerConnectionString(const std::string& s) {
  return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0 || s.find('=') != std::string::npos;
}

namespace {

// SQLSTATE 53100 (disk_full) as the driver keeps states: base 36.
const int kDiskFullState = static_cast<int>(std::strtol("53100", nullptr, 36));
// A statement cancelled (the statement time-out: the command time-out ran out while it waited for a lock), and
// a lock not granted.
const int kCancelledState = static_cast<int>(std::strtol("57014", nullptr, 36));
const int kLockNotAvailableState = static_cast<int>(std::strtol("55P03", nullptr, 36));

// Any blank separates key=value pairs (libpq takes tabs and line ends as well as spaces).
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string RedactedConnectionString(const std::string& s) {
  std::string out = s;
  if (s.rfind("postgres", 0) == 0) {
    // postgresql://user:password@host/...: the part between the first ":" after "//" and the "@".
    const auto start = s.find("//");
    const auto at = s.find('@', start == std::string::npos ? 0 : start);
    const auto colon = s.find(':', start == std::string::npos ? 0 : start + 2);
    if (start != std::string::npos && at != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    const auto key = out.find("password=");
    if (key != std::string::npos) {
      const auto end = out.find('&', key);
      out.replace(key + 9, (end == std::string::npos ? out.size() : end) - key - 9, "***");
    }
    return out;
  }
  // key=value pairs: the value may be quoted ('...' with \' inside) or run to the next blank.
  for (std::size_t key = 0; (key = out.find("password", key)) != std::string::npos; key += 8) {
    std::size_t i = key + 8;
    while (i < out.size() && IsBlank(out[i])) ++i;
    if (i >= out.size() || out[i] != '=' || (key > 0 && !IsBlank(out[key - 1]))) continue;
    ++i;
    while (i < out.size() && IsBlank(out[i])) ++i;
    std::size_t end = i;
    if (end < out.size() && out[end] == '\'') {
      for (++end; end < out.size() && out[end] != '\''; ++end)
        if (out[end] == '\\') ++end;
      end = std::min(end + 1, out.size());
    } else {
      while (end < out.size() && !IsBlank(out[end])) ++end;
    }
    out.replace(i, end - i, "***");
  }
  return out;
}

#ifdef QB_HAVE_LIBPQ

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "data/sqlite_functions.h"
#include "data/tsql_tokens.h"
#include "foundation/case_fold.h"

namespace {

constexpr std::size_t kStatementCache = 128;
constexpr Oid kTextOid = 25;
constexpr Oid kBoolOid = 16;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kInt8Oid = 20;
constexpr const char* kIdentityQuery = "SELECT qb_identity()";  // what SELECT @@IDENTITY becomes

// Created once in a database, by the first connection that misses the marker function; a change here
// needs a new marker name, so that databases made before get the change. The texts compare
// case-insensitively (accents kept) as on the other back ends; LIKE cannot run on such a collation, so
// two operators fold both sides (a final sigma as a sigma) and match the T-SQL pattern (no escape
// character); two more match a pattern that qb_like_pattern made to escape with "\" (LIKE ... ESCAPE).
constexpr const char* kSupportMarker = "qb_support_3";
const char* const kSupportSql = R"SQL(
CREATE COLLATION IF NOT EXISTS qb_nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false);
CREATE OR REPLACE FUNCTION qb_fold(text) RETURNS text LANGUAGE sql IMMUTABLE AS
  $$SELECT translate(lower($1 COLLATE qb_nocase), 'ς', 'σ')$$;
CREATE OR REPLACE FUNCTION qb_like(text, text) RETURNS boolean LANGUAGE sql IMMUTABLE AS
  $$SELECT qb_fold($1) COLLATE "C" LIKE replace(qb_fold($2) COLLATE "C", '\', '\\')$$;
CREATE OR REPLACE FUNCTION qb_notlike(text, text) RETURNS boolean LANGUAGE sql IMMUTABLE AS
  $$SELECT NOT (qb_fold($1) COLLATE "C" LIKE replace(qb_fold($2) COLLATE "C", '\', '\\'))$$;
DROP OPERATOR IF EXISTS ~# (text, text);
DROP OPERATOR IF EXISTS !~# (text, text);
CREATE OPERATOR ~# (LEFTARG = text, RIGHTARG = text, FUNCTION = qb_like);
CREATE OPERATOR !~# (LEFTARG = text, RIGHTARG = text, FUNCTION = qb_notlike);
CREATE OR REPLACE FUNCTION qb_like_pattern(text, text) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  result text := '';
  i integer := 1;
  ch text;
BEGIN
  IF $1 IS NULL OR $2 IS NULL THEN RETURN NULL; END IF;
  WHILE i <= length($1) LOOP
    ch := substr($1, i, 1);
    IF ch COLLATE "C" = $2 COLLATE "C" AND i < length($1) THEN
      result := result || '\' || substr($1, i + 1, 1);
      i := i + 2;
    ELSE
      result := result || CASE WHEN ch COLLATE "C" = '\' THEN '\\' ELSE ch END;
      i := i + 1;
    END IF;
  END LOOP;
  RETURN result;
END$$;
CREATE OR REPLACE FUNCTION qb_like_escaped(text, text) RETURNS boolean LANGUAGE sql IMMUTABLE AS
  $$SELECT qb_fold($1) COLLATE "C" LIKE qb_fold($2) COLLATE "C"$$;
CREATE OR REPLACE FUNCTION qb_notlike_escaped(text, text) RETURNS boolean LANGUAGE sql IMMUTABLE AS
  $$SELECT NOT (qb_fold($1) COLLATE "C" LIKE qb_fold($2) COLLATE "C")$$;
DROP OPERATOR IF EXISTS ~## (text, text);
DROP OPERATOR IF EXISTS !~## (text, text);
CREATE OPERATOR ~## (LEFTARG = text, RIGHTARG = text, FUNCTION = qb_like_escaped);
CREATE OPERATOR !~## (LEFTARG = text, RIGHTARG = text, FUNCTION = qb_notlike_escaped);
CREATE OR REPLACE FUNCTION getdate() RETURNS timestamp(3) LANGUAGE sql STABLE AS
  $$SELECT CAST(LOCALTIMESTAMP AS timestamp(3))$$;
CREATE OR REPLACE FUNCTION getutcdate() RETURNS timestamp(3) LANGUAGE sql VOLATILE AS
  $$SELECT CAST(clock_timestamp() AT TIME ZONE 'UTC' AS timestamp(3))$$;
CREATE OR REPLACE FUNCTION len(text) RETURNS integer LANGUAGE sql IMMUTABLE AS $$SELECT length(rtrim($1, ' '))$$;
CREATE OR REPLACE FUNCTION db_name() RETURNS text LANGUAGE sql STABLE AS $$SELECT CAST(current_database() AS text)$$;
CREATE OR REPLACE FUNCTION isnumeric(text) RETURNS integer LANGUAGE sql IMMUTABLE AS
  $$SELECT CASE WHEN $1 COLLATE "C" ~ '^\s*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?\s*$' THEN 1 ELSE 0 END$$;
CREATE OR REPLACE FUNCTION qb_identity() RETURNS bigint LANGUAGE plpgsql VOLATILE AS
  $$BEGIN RETURN lastval(); EXCEPTION WHEN object_not_in_prerequisite_state THEN RETURN NULL; END$$;
CREATE OR REPLACE FUNCTION qb_refuse(text) RETURNS integer LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION '%', $1; END$$;
CREATE OR REPLACE FUNCTION qb_part(text) RETURNS text LANGUAGE sql IMMUTABLE AS $$SELECT CASE lower($1 COLLATE "C")
  WHEN 'yy' THEN 'year' WHEN 'yyyy' THEN 'year' WHEN 'qq' THEN 'quarter' WHEN 'q' THEN 'quarter'
  WHEN 'mm' THEN 'month' WHEN 'm' THEN 'month' WHEN 'dy' THEN 'dayofyear' WHEN 'y' THEN 'dayofyear'
  WHEN 'dd' THEN 'day' WHEN 'd' THEN 'day' WHEN 'wk' THEN 'week' WHEN 'ww' THEN 'week' WHEN 'dw' THEN 'weekday'
  WHEN 'w' THEN 'weekday' WHEN 'hh' THEN 'hour' WHEN 'mi' THEN 'minute' WHEN 'n' THEN 'minute'
  WHEN 'ss' THEN 'second' WHEN 's' THEN 'second' WHEN 'ms' THEN 'millisecond'
  ELSE lower($1 COLLATE "C") END$$;
CREATE OR REPLACE FUNCTION qb_datepart(text, timestamp) RETURNS integer LANGUAGE sql IMMUTABLE AS $$
  SELECT CAST(CASE qb_part($1)
    WHEN 'year' THEN extract(year FROM $2) WHEN 'quarter' THEN extract(quarter FROM $2)
    WHEN 'month' THEN extract(month FROM $2) WHEN 'dayofyear' THEN extract(doy FROM $2)
    WHEN 'day' THEN extract(day FROM $2)
    WHEN 'week' THEN floor((extract(doy FROM $2) - 1 + extract(dow FROM date_trunc('year', $2))) / 7) + 1
    WHEN 'weekday' THEN extract(dow FROM $2) + 1 WHEN 'hour' THEN extract(hour FROM $2)
    WHEN 'minute' THEN extract(minute FROM $2) WHEN 'second' THEN floor(extract(second FROM $2))
    WHEN 'millisecond' THEN floor(extract(milliseconds FROM $2)) - floor(extract(second FROM $2)) * 1000
  END AS integer)$$;
CREATE OR REPLACE FUNCTION qb_dateadd(text, bigint, timestamp) RETURNS timestamp(3) LANGUAGE sql IMMUTABLE AS $$
  SELECT CAST($3 + $2 * CASE qb_part($1)
    WHEN 'year' THEN interval '1 year' WHEN 'quarter' THEN interval '3 months' WHEN 'month' THEN interval '1 month'
    WHEN 'week' THEN interval '7 days' WHEN 'hour' THEN interval '1 hour' WHEN 'minute' THEN interval '1 minute'
    WHEN 'second' THEN interval '1 second' WHEN 'millisecond' THEN interval '1 millisecond'
    WHEN 'day' THEN interval '1 day' WHEN 'dayofyear' THEN interval '1 day' WHEN 'weekday' THEN interval '1 day'
  END AS timestamp(3))$$;
CREATE OR REPLACE FUNCTION qb_datediff(text, timestamp, timestamp) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$
  SELECT CAST(CASE qb_part($1)
    WHEN 'year' THEN extract(year FROM $3) - extract(year FROM $2)
    WHEN 'quarter' THEN (extract(year FROM $3) - extract(year FROM $2)) * 4 + extract(quarter FROM $3) - extract(quarter FROM $2)
    WHEN 'month' THEN (extract(year FROM $3) - extract(year FROM $2)) * 12 + extract(month FROM $3) - extract(month FROM $2)
    WHEN 'week' THEN ((CAST($3 AS date) - CAST(extract(dow FROM $3) AS integer)) - (CAST($2 AS date) - CAST(extract(dow FROM $2) AS integer))) / 7
    WHEN 'hour' THEN (extract(epoch FROM date_trunc('hour', $3)) - extract(epoch FROM date_trunc('hour', $2))) / 3600
    WHEN 'minute' THEN (extract(epoch FROM date_trunc('minute', $3)) - extract(epoch FROM date_trunc('minute', $2))) / 60
    WHEN 'second' THEN extract(epoch FROM date_trunc('second', $3)) - extract(epoch FROM date_trunc('second', $2))
    WHEN 'millisecond' THEN floor(extract(epoch FROM $3) * 1000) - floor(extract(epoch FROM $2) * 1000)
    WHEN 'day' THEN CAST($3 AS date) - CAST($2 AS date) WHEN 'dayofyear' THEN CAST($3 AS date) - CAST($2 AS date)
    WHEN 'weekday' THEN CAST($3 AS date) - CAST($2 AS date)
  END AS bigint)$$;
CREATE OR REPLACE FUNCTION qb_text(timestamp, integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT to_char($1, CASE COALESCE($2, 121) WHEN 23 THEN 'YYYY-MM-DD' WHEN 103 THEN 'DD/MM/YYYY'
    WHEN 104 THEN 'DD.MM.YYYY' WHEN 105 THEN 'DD-MM-YYYY' WHEN 108 THEN 'HH24:MI:SS' WHEN 112 THEN 'YYYYMMDD'
    WHEN 121 THEN 'YYYY-MM-DD HH24:MI:SS.MS' ELSE 'YYYY-MM-DD HH24:MI:SS' END)$$;
CREATE OR REPLACE FUNCTION qb_text(date, integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN COALESCE($2, 121) IN (20, 120, 121) THEN to_char($1, 'YYYY-MM-DD')
    ELSE qb_text(CAST($1 AS timestamp), $2) END$$;
CREATE OR REPLACE FUNCTION qb_try_float(text) RETURNS double precision LANGUAGE plpgsql IMMUTABLE AS
  $$BEGIN RETURN CAST(trim($1) AS double precision); EXCEPTION WHEN others THEN RETURN NULL; END$$;
CREATE OR REPLACE FUNCTION qb_try_int(text) RETURNS bigint LANGUAGE plpgsql IMMUTABLE AS
  $$BEGIN RETURN CAST(trim($1) AS bigint); EXCEPTION WHEN others THEN RETURN NULL; END$$;
CREATE OR REPLACE FUNCTION qb_try_date(text) RETURNS date LANGUAGE plpgsql IMMUTABLE AS
  $$BEGIN RETURN CAST(trim($1) AS date); EXCEPTION WHEN others THEN RETURN NULL; END$$;
CREATE OR REPLACE FUNCTION qb_try_datetime(text) RETURNS timestamp(3) LANGUAGE plpgsql IMMUTABLE AS
  $$BEGIN RETURN CAST(trim($1) AS timestamp(3)); EXCEPTION WHEN others THEN RETURN NULL; END$$;
CREATE OR REPLACE FUNCTION qb_text(text, integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN $2 IS NULL OR qb_try_datetime($1) IS NULL THEN $1
    WHEN $1 COLLATE "C" ~ '[0-9]:[0-9]' THEN qb_text(qb_try_datetime($1), $2)
    ELSE qb_text(CAST(qb_try_datetime($1) AS date), $2) END$$;
CREATE OR REPLACE FUNCTION qb_text(anyelement, integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$SELECT CAST($1 AS text)$$;
CREATE OR REPLACE FUNCTION qb_text(integer, integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$SELECT CAST($1 AS text)$$;
CREATE OR REPLACE FUNCTION qb_text(bigint, integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$SELECT CAST($1 AS text)$$;
CREATE OR REPLACE FUNCTION qb_text(numeric, integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$SELECT CAST($1 AS text)$$;
CREATE OR REPLACE FUNCTION qb_text(double precision, integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN $1 = trunc($1) AND abs($1) < 1e15 THEN CAST(CAST($1 AS bigint) AS text) ELSE CAST($1 AS text) END$$;
CREATE OR REPLACE VIEW qb_tables AS
  SELECT CAST(table_name AS text) COLLATE qb_nocase AS table_name, CAST(table_schema AS text) AS table_schema,
         CAST(table_type AS text) AS table_type
  FROM information_schema.tables WHERE table_schema = current_schema();
CREATE OR REPLACE VIEW qb_columns AS
  SELECT CAST(table_name AS text) COLLATE qb_nocase AS table_name, CAST(column_name AS text) COLLATE qb_nocase AS column_name,
         CAST(ordinal_position AS integer) AS ordinal_position, CAST(data_type AS text) AS data_type,
         CASE WHEN data_type = 'text' THEN -1 ELSE CAST(character_maximum_length AS integer) END AS character_maximum_length,
         CAST(is_nullable AS text) AS is_nullable
  FROM information_schema.columns WHERE table_schema = current_schema();
)SQL";

// Errors that mean the connection is gone: connection exceptions and the server shutting down.
bool LostState(const char* state) {
  if (!state) return false;
  return std::strncmp(state, "08", 2) == 0 || std::strcmp(state, "57P01") == 0 || std::strcmp(state, "57P02") == 0 ||
         std::strcmp(state, "57P03") == 0;
}

std::string TrimmedMessage(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

struct cPGDRIVER::sSTATEMENT {
  std::string sql;                  // as the wrapper gave it
  std::string text;                 // with $n markers
  std::vector<std::string> params;  // per position: the marker as written ("" for "?")
  std::string name;                 // once it runs a second time: prepared on the server for good
  int uses = 0;
  bool typed = false;               // the server could not tell the parameters' types: all text
  int columns = -1;                 // known once described
  std::vector<std::string> columnNames;
  bool returnsIdentity = false;     // an insert given "RETURNING" its table's identity column
  bool plainInsert = false;         // an insert that returns nothing: its outcome may be read late
  bool identityQuery = false;       // the text that @@IDENTITY becomes
};

cPGDRIVER::cPGDRIVER(const std::string& connectionString) : conninfo_(connectionString), result_(nullptr, PQclear) {}

cPGDRIVER::~cPGDRIVER() { drop(); }

bool cPGDRIVER::connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

void cPGDRIVER::drop() {
  pending_ = 0;
  identity_.reset();
  identityColumns_.clear();
  stmt_ = nullptr;
  result_.reset();
  values_.clear();
  cache_.clear();
  unnamedSql_.clear();
  appliedTimeout_ = -1;
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

bool cPGDRIVER::noRoom(int code) const { return code == kDiskFullState; }

bool cPGDRIVER::busy(int code) const { return code == kCancelledState || code == kLockNotAvailableState; }

bool cPGDRIVER::fail(pg_result* result, const std::string& what) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = TrimmedMessage(result ? PQresultErrorMessage(result) : nullptr);
  if (message.empty() && conn_) message = TrimmedMessage(PQerrorMessage(conn_));
  error_ = what.empty() ? message : what + ": " + message;
  code_ = state ? static_cast<int>(std::strtol(state, nullptr, 36)) : -1;
  if (!conn_ || PQstatus(conn_) == CONNECTION_BAD || LostState(state)) drop();
  return false;
}

namespace {

// A socket path, the name localhost or a loopback address written as an address: a name that merely
// starts like one (127.db.example) is a host of the network.
bool LocalHost(std::string_view host) {
  if (host.empty() || host[0] == '/' || host[0] == '@' || EqualsNoCase(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string DefaultSslMode(const std::string& connectionString) {
  if (const char* env = std::getenv("PGSSLMODE"); env && *env) return "";
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &error);
  if (!options) {
    PQfreemem(error);
    return "";  // libpq refuses the string itself
  }
  std::string host, hostaddr, service;
  bool given = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    const std::string_view key = o->keyword;
    if (key == "sslmode" && o->val && *o->val) given = true;
    if (key == "host" && o->val) host = o->val;
    if (key == "hostaddr" && o->val) hostaddr = o->val;
    if (key == "service" && o->val) service = o->val;
  }
  PQconninfoFree(options);
  if (given) return "";
  if (host.empty() && hostaddr.empty()) {
    // Where libpq takes the server from then: a service file (any host, unseen here) or the environment.
    if (!service.empty() || !Environment("PGSERVICE").empty()) return "verify-full";
    host = Environment("PGHOST");
    hostaddr = Environment("PGHOSTADDR");
  }
  // Every host of a list must be local; a host address, where given, is what is connected to.
  const std::string& where = hostaddr.empty() ? host : hostaddr;
  std::size_t start = 0;
  do {
    const std::size_t comma = where.find(',', start);
    const std::string_view one =
        std::string_view(where).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!LocalHost(one)) return "verify-full";
    start = comma == std::string::npos ? std::string::npos : comma + 1;
  } while (start != std::string::npos);
  return "";
}

bool cPGDRIVER::connect() {
  if (connected()) return true;
  drop();
  // Defaults first: what the connection string says wins. Keep-alives find a server that vanished; a
  // server on another machine is reached encrypted and verified unless the string says otherwise.
  const std::string sslmode = DefaultSslMode(conninfo_);
  const char* keys[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                        "fallback_application_name", "client_encoding", "sslmode", "dbname", nullptr};
  // An empty value (no sslmode to add) is skipped by libpq.
  const char* values[] = {"10", "30", "10", "3", "quenbrook", "UTF8", sslmode.c_str(), conninfo_.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    error_ = "Open: " + TrimmedMessage(conn_ ? PQerrorMessage(conn_) : "out of memory");
    code_ = -1;
    // A server whose disk is full may refuse the connection itself, with no state to tell it by: after a
    // restart it cannot write the database's relation cache, or a file the start of a session writes.
    if (error_.find("could not write init file") != std::string::npos ||
        error_.find("No space left on device") != std::string::npos)
      code_ = kDiskFullState;
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    return false;
  }
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  const char* encoding = PQparameterStatus(conn_, "client_encoding");
  if (!encoding || std::strcmp(encoding, "UTF8") != 0) {
    error_ = "Open: the server does not talk UTF-8";
    drop();
    return false;
  }
  tRESULT r(PQexec(conn_, "SET datestyle TO ISO, YMD; SET intervalstyle TO postgres"), PQclear);
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r.get(), "Open");
  // A connection that is not fully set up is not kept.
  if (!conn_ || PQresultStatus(r.get()) != PGRES_COMMAND_OK || !applyTimeout() || !ensureSupport()) {
    const std::string why = error_;
    drop();
    error_ = why;
    return false;
  }
  return true;
}

// The command time-out goes to the server before the next statement that runs after a change.
bool cPGDRIVER::applyTimeout() {
  if (!conn_) return true;
  const int seconds = commandTimeoutSeconds();
  if (seconds == appliedTimeout_ || PQtransactionStatus(conn_) == PQTRANS_INERROR) return true;
  const std::string sql = "SET statement_timeout = " + std::to_string(seconds * 1000);
  unnamedSql_.clear();  // a plain query ends the unnamed statement
  tRESULT r(PQexec(conn_, sql.c_str()), PQclear);
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return fail(r.get(), "Set time-out");
  appliedTimeout_ = seconds;
  return true;
}

// The collation, functions and views the translated statements use, made once per database; an
// advisory lock keeps two first connections from making them at the same time.
bool cPGDRIVER::ensureSupport() {
  const std::string check = std::string("SELECT to_regproc('") + kSupportMarker + "') IS NOT NULL";
  tRESULT r(PQexec(conn_, check.c_str()), PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return fail(r.get(), "Open");
  if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0) return true;
  r.reset(PQexec(conn_, "BEGIN; SELECT pg_advisory_xact_lock(7310021)"));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return fail(r.get(), "Open");
  r.reset(PQexec(conn_, check.c_str()));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return fail(r.get(), "Open");
  if (std::strcmp(PQgetvalue(r.get(), 0, 0), "f") == 0) {
    const std::string marker =
        std::string("CREATE FUNCTION ") + kSupportMarker + "() RETURNS integer LANGUAGE sql IMMUTABLE AS 'SELECT 1'";
    r.reset(PQexec(conn_, (std::string(kSupportSql) + marker).c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      fail(r.get(), "Open: the records database's functions could not be made");
      if (conn_) tRESULT(PQexec(conn_, "ROLLBACK"), PQclear);
      return false;
    }
  }
  r.reset(PQexec(conn_, "COMMIT"));
  return PQresultStatus(r.get()) == PGRES_COMMAND_OK || fail(r.get(), "Open");
}

// The identity column of a table, asked of the server once per connection; "" when it has none or
// the server could not say (then the insert runs as written).
std::string cPGDRIVER::identityColumn(const std::string& table) {
  const auto known = identityColumns_.find(table);
  if (known != identityColumns_.end()) return known->second;
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) return "";
  const char* values[1] = {table.c_str()};
  unnamedSql_.clear();  // the query takes the unnamed slot
  tRESULT r(PQexecParams(conn_,
                         "SELECT attname FROM pg_attribute WHERE attrelid = to_regclass($1) AND attidentity <> '' "
                         "AND NOT attisdropped",
                         1, nullptr, values, nullptr, nullptr, 0),
            PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return "";
  std::string column = PQntuples(r.get()) == 1 ? PQgetvalue(r.get(), 0, 0) : "";
  identityColumns_.emplace(table, column);
  return column;
}

namespace {

// The table an "INSERT INTO name ..." statement writes, as written; "" for any other statement or an
// insert that already returns something.
std::string InsertTable(const std::string& sql) {
  const auto tokens = tsql::Tokenize(sql);
  std::vector<const tsql::sTOK*> words;
  for (const auto& tok : tokens) {
    if (tok.kind == tsql::eTOK::Space) continue;
    if (tok.kind == tsql::eTOK::Word && EqualsNoCase(tok.text, "RETURNING")) return "";
    if (tok.kind == tsql::eTOK::Punct && tok.text == ";") return "";  // nothing may follow its end
    if (words.size() < 3) words.push_back(&tok);
  }
  if (words.size() < 3 || words[0]->kind != tsql::eTOK::Word || !EqualsNoCase(words[0]->text, "INSERT") ||
      words[1]->kind != tsql::eTOK::Word || !EqualsNoCase(words[1]->text, "INTO") || words[2]->kind != tsql::eTOK::Word)
    return "";
  return words[2]->text;
}

}  // namespace

cPGDRIVER::sSTATEMENT* cPGDRIVER::lookup(const std::string& sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if ((*it)->sql == sql) {
      cache_.splice(cache_.begin(), cache_, it);
      return cache_.front().get();
    }
  }
  auto st = std::make_unique<sSTATEMENT>();
  st->sql = sql;
  // Markers become $n: a name keeps its first number, each "?" takes the next, "?NNN" its own.
  for (const auto& tok : tsql::Tokenize(sql)) {
    if (tok.kind != tsql::eTOK::Param) {
      st->text += tok.text;
      continue;
    }
    std::size_t pos = 0;
    if (tok.text[0] == '?' && tok.text.size() > 1) {
      pos = static_cast<std::size_t>(std::stoul(tok.text.substr(1)));
      if (pos == 0 || pos > 999) {
        error_ = "bad parameter number " + tok.text;
        return nullptr;
      }
      if (st->params.size() < pos) st->params.resize(pos);
    } else if (tok.text == "?") {
      st->params.emplace_back();
      pos = st->params.size();
    } else {
      for (std::size_t k = 0; k < st->params.size() && !pos; ++k)
        if (EqualsNoCase(st->params[k], tok.text)) pos = k + 1;
      if (!pos) {
        st->params.push_back(tok.text);
        pos = st->params.size();
      }
    }
    st->text += "$" + std::to_string(pos);
  }
  // An insert into a table with an identity returns it, so that the identity query that follows
  // needs no round trip of its own.
  st->identityQuery = sql == kIdentityQuery;
  if (const std::string table = InsertTable(sql); !table.empty()) {
    const std::string column = identityColumn(table);
    if (!column.empty()) {
      st->text += " RETURNING \"" + column + "\"";
      st->returnsIdentity = true;
    } else {
      st->plainInsert = true;
    }
  }
  cache_.push_front(std::move(st));
  if (cache_.size() > kStatementCache) {
    if (!cache_.back()->name.empty()) {
      const std::string deallocate = "DEALLOCATE " + cache_.back()->name;
      tRESULT(PQexec(conn_, deallocate.c_str()), PQclear);
      unnamedSql_.clear();
    }
    cache_.pop_back();
  }
  return cache_.front().get();
}

// Has the server parse the statement, under its name or as the unnamed one. Values go as untyped text
// so the server takes each parameter's type from where it stands; where nothing tells it, as text.
bool cPGDRIVER::serverPrepare(sSTATEMENT& st, const std::string& name) {
  if (name.empty()) unnamedSql_.clear();
  const std::vector<Oid> types(st.params.size(), kTextOid);
  const auto count = static_cast<int>(st.params.size());
  tRESULT r(PQprepare(conn_, name.c_str(), st.text.c_str(), count, st.typed ? types.data() : nullptr), PQclear);
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && !st.typed) {
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    if (state && std::strcmp(state, "42P18") == 0 && PQtransactionStatus(conn_) != PQTRANS_INERROR) {
      st.typed = true;
      r.reset(PQprepare(conn_, name.c_str(), st.text.c_str(), count, types.data()));
    }
  }
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return fail(r.get(), "");
  if (name.empty()) unnamedSql_ = st.text;
  return true;
}

bool cPGDRIVER::prepare(const std::string& sql) {
  finalize();
  if (!connected()) {
    error_ = "Database not initialized";
    return false;
  }
  // A text the server already holds under a name needs no round trip; anything else waits for the
  // inserts sent before, and a late failure of one is this call's failure.
  if (pending_ > 0 && !hasNamedStatement(sql) && !settle()) return false;
  if (sql.empty()) return true;
  // A server that went away while the connection sat idle left an end of file on it: found here,
  // before a statement is sent, so that the wrapper can take a new connection.
  // (The server's farewell message may come first: a second read finds the end.)
  if (PQtransactionStatus(conn_) == PQTRANS_IDLE &&
      (!PQconsumeInput(conn_) || !PQconsumeInput(conn_) || PQstatus(conn_) == CONNECTION_BAD)) {
    error_ = TrimmedMessage(PQerrorMessage(conn_));
    drop();
    return false;
  }
  sSTATEMENT* st = lookup(sql);
  if (!st) return false;
  // A text seen once is parsed as the unnamed statement; one that comes again keeps a name.
  if (st->name.empty() && ++st->uses >= 2) {
    const std::string name = "qb_" + std::to_string(nextName_++);
    if (!serverPrepare(*st, name)) return false;
    st->name = name;
  } else if (st->name.empty() && !serverPrepare(*st, "")) {
    return false;
  }
  stmt_ = st;
  values_.assign(stmt_->params.size(), std::nullopt);
  return true;
}

bool cPGDRIVER::finalize() {
  stmt_ = nullptr;
  values_.clear();
  return reset();
}

bool cPGDRIVER::reset() {
  result_.reset();
  done_ = false;
  row_ = -1;
  return true;
}

int cPGDRIVER::parameterIndex(const std::string& name) {
  if (!stmt_) return 0;
  for (std::size_t k = 0; k < stmt_->params.size(); ++k)
    if (!stmt_->params[k].empty() && EqualsNoCase(stmt_->params[k], name)) return static_cast<int>(k + 1);
  return 0;
}

int cPGDRIVER::parameterCount() const { return stmt_ ? static_cast<int>(stmt_->params.size()) : 0; }

bool cPGDRIVER::bindAt(int pos, std::optional<std::string> value) {
  if (!stmt_) return error_ = "Database not initialized", false;
  if (pos < 1 || pos > static_cast<int>(values_.size())) {
    error_ = "column index out of range";
    return false;
  }
  values_[static_cast<std::size_t>(pos - 1)] = std::move(value);
  return reset();
}

bool cPGDRIVER::bindNull(int pos) { return bindAt(pos, std::nullopt); }

bool cPGDRIVER::bindInt(int pos, long long value) { return bindAt(pos, std::to_string(value)); }

// The shortest text that reads back as the same number, as a number turns into text elsewhere.
bool cPGDRIVER::bindDouble(int pos, double value) {
  if (std::isnan(value)) return bindAt(pos, std::string("NaN"));
  if (std::isinf(value)) return bindAt(pos, std::string(value > 0 ? "Infinity" : "-Infinity"));
  return bindAt(pos, SqlNumberText(value));
}

bool cPGDRIVER::bindText(int pos, const char* data, std::size_t length) {
  // The server's texts cannot hold a NUL: refused rather than cut short.
  if (data && std::memchr(data, 0, length)) {
    error_ = "a text with a NUL character cannot be stored";
    return false;
  }
  return bindAt(pos, std::string(data ? data : "", data ? length : 0));
}

eSTEP cPGDRIVER::step() {
  if (!stmt_ || !connected()) {
    error_ = "Database not initialized";
    return eSTEP::Error;
  }
  if (done_) return eSTEP::Done;
  if (!result_ && stmt_->identityQuery && identity_) return localIdentity();
  if (!result_) {
    tRESULT r(nullptr, PQclear);
    if (pending_ > 0 && !stmt_->name.empty() && commandTimeoutSeconds() == appliedTimeout_) {
      // Goes after the inserts sent before, in the same round trip; their first failure is this one's.
      changes_ = 0;
      identity_.reset();
      if (!send()) return eSTEP::Error;
      if (!settle(&r)) return eSTEP::Error;
    } else {
      if (!settle()) return eSTEP::Error;
      changes_ = 0;
      identity_.reset();
      if (!applyTimeout()) return eSTEP::Error;
      // Another statement may have taken the unnamed slot since.
      if (stmt_->name.empty() && unnamedSql_ != stmt_->text && !serverPrepare(*stmt_, "")) return eSTEP::Error;
      std::vector<const char*> params;
      for (const auto& v : values_) params.push_back(v ? v->c_str() : nullptr);
      r.reset(PQexecPrepared(conn_, stmt_->name.c_str(), static_cast<int>(params.size()), params.data(), nullptr,
                             nullptr, 0));
    }
    const auto status = PQresultStatus(r.get());
    if (status == PGRES_COMMAND_OK) {
      changes_ = std::atoll(PQcmdTuples(r.get()));
      done_ = true;
      return eSTEP::Done;
    }
    if (status != PGRES_TUPLES_OK) {
      fail(r.get(), "");
      return eSTEP::Error;
    }
    if (stmt_->returnsIdentity) {
      // The rows returned are the identities given; the last given is the highest.
      changes_ = std::atoll(PQcmdTuples(r.get()));
      for (int row = 0; row < PQntuples(r.get()); ++row) {
        const long long value = std::atoll(PQgetvalue(r.get(), row, 0));
        if (!identity_ || value > *identity_) identity_ = value;
      }
      done_ = true;
      return eSTEP::Done;
    }
    result_ = std::move(r);
    row_ = -1;
  }
  if (++row_ < PQntuples(result_.get())) return eSTEP::Row;
  done_ = true;
  return eSTEP::Done;
}

eSTEP cPGDRIVER::stepLate() {
  if (stmt_ && connected() && !done_ && !result_ && deferrable()) return sendDeferred();
  return step();
}

// The identity query's one row, made here from the identity the last insert returned.
eSTEP cPGDRIVER::localIdentity() {
  tRESULT r(PQmakeEmptyPGresult(conn_, PGRES_TUPLES_OK), PQclear);
  PGresAttDesc column{};
  column.name = const_cast<char*>("qb_identity");
  column.typid = kInt8Oid;
  column.typlen = 8;
  column.atttypmod = -1;
  const std::string value = std::to_string(*identity_);
  if (!r || !PQsetResultAttrs(r.get(), 1, &column) ||
      !PQsetvalue(r.get(), 0, 0, const_cast<char*>(value.c_str()), static_cast<int>(value.size()))) {
    error_ = "out of memory";
    return eSTEP::Error;
  }
  changes_ = 0;
  result_ = std::move(r);
  row_ = 0;
  return eSTEP::Row;
}

// Before the statement ran, its columns are known only once asked for by name.
int cPGDRIVER::columnCount() const {
  if (result_) return PQnfields(result_.get());
  return stmt_ && stmt_->columns > 0 ? stmt_->columns : 0;
}

std::string cPGDRIVER::columnName(int index) const {
  if (!result_ && stmt_ && stmt_->columns < 0 && connected() && pending_ == 0) {
    if (stmt_->name.empty() && unnamedSql_ != stmt_->text) return "";
    tRESULT r(PQdescribePrepared(conn_, stmt_->name.c_str()), PQclear);
    stmt_->columns = PQresultStatus(r.get()) == PGRES_COMMAND_OK ? PQnfields(r.get()) : 0;
    for (int i = 0; i < stmt_->columns; ++i) stmt_->columnNames.emplace_back(PQfname(r.get(), i));
  }
  if (index < 0) return "";
  if (result_) return index < PQnfields(result_.get()) ? PQfname(result_.get(), index) : "";
  return stmt_ && index < stmt_->columns ? stmt_->columnNames[static_cast<std::size_t>(index)] : "";
}

std::string cPGDRIVER::columnText(int index) const {
  if (!result_ || row_ < 0 || row_ >= PQntuples(result_.get()) || index < 0 || index >= PQnfields(result_.get()))
    return "";
  if (PQgetisnull(result_.get(), row_, index)) return "";
  std::string text(PQgetvalue(result_.get(), row_, index), static_cast<std::size_t>(PQgetlength(result_.get(), row_, index)));
  const Oid type = PQftype(result_.get(), index);
  if (type == kBoolOid) return text == "t" ? "1" : "0";
  if (type == kTimestampOid && text.size() >= 19) {
    // Date-times read as the records database keeps them: "yyyy-mm-dd hh:mi:ss.mmm".
    if (text.size() == 19) text += ".";
    text.resize(23, '0');
    return text;
  }
  // As from the server of the Parts: trailing blanks go.
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool cPGDRIVER::exec(const std::string& sql) {
  if (!connected()) {
    error_ = "Database not initialized";
    return false;
  }
  // Only the first word matters: folding a long statement whole would be wasted work.
  const std::string head = FoldCase(std::string_view(sql).substr(0, 32));
  // A late failure of an insert is this statement's failure, except for a rollback, which undoes it and
  // must run whatever came before.
  if (!settle() && (head.rfind("rollback", 0) != 0 || !conn_)) return false;
  if (!applyTimeout()) return false;
  unnamedSql_.clear();
  identity_.reset();
  tRESULT r(PQexec(conn_, sql.c_str()), PQclear);
  // A rollback also takes back a time-out set inside the transaction.
  if (head.rfind("rollback", 0) == 0) appliedTimeout_ = -1;
  const auto status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
    return fail(r.get(), "");
  // The server answers COMMIT of a failed transaction with a rollback, not an error.
  if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0 && head.rfind("commit", 0) == 0) {
    error_ = "the transaction was rolled back by the server";
    return false;
  }
  return true;
}

// An insert that returns nothing, inside a transaction, of a text the server holds under a name: sent
// without waiting for its outcome, which the next statement that needs an answer (or the commit) reads
// first. Outside a transaction every statement is waited for, so a failure never goes unseen by a commit.
// A statement run while inserts are pending goes after them in the same round trip.
bool cPGDRIVER::deferrable() const {
  if (!stmt_->plainInsert || stmt_->name.empty() || !conn_) return false;
  if (commandTimeoutSeconds() != appliedTimeout_) return false;
  if (pending_ > 0) return PQpipelineStatus(conn_) == PQ_PIPELINE_ON;
  return PQtransactionStatus(conn_) == PQTRANS_INTRANS;
}

eSTEP cPGDRIVER::sendDeferred() {
  changes_ = 0;  // not known before the outcome is read
  identity_.reset();
  if (!send()) return eSTEP::Error;
  // Flushed now, so that the server works on it while the caller makes the next statement.
  PQflush(conn_);
  done_ = true;
  return eSTEP::Done;
}

// The current statement into the pipeline (entered when it is not on).
bool cPGDRIVER::send() {
  if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && !PQenterPipelineMode(conn_)) return fail(nullptr, "");
  std::vector<const char*> params;
  for (const auto& v : values_) params.push_back(v ? v->c_str() : nullptr);
  if (!PQsendQueryPrepared(conn_, stmt_->name.c_str(), static_cast<int>(params.size()), params.data(), nullptr,
                           nullptr, 0)) {
    // Nothing went out for this one; what went before is read so that the connection is usable again.
    const std::string why = TrimmedMessage(PQerrorMessage(conn_));
    settle();
    error_ = why;
    code_ = -1;
    return false;
  }
  ++pending_;
  return true;
}

bool cPGDRIVER::settle() { return settle(nullptr); }

// Reads the outcome of every statement in the pipeline and leaves pipeline mode. last, when given,
// receives the result of the statement sent last. False with the first failure.
bool cPGDRIVER::settle(tRESULT* last) {
  if (!conn_ || PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) return true;
  bool ok = true;
  if (!PQpipelineSync(conn_)) return fail(nullptr, "");
  // Each statement's results end with a null; the sync's own result closes the batch.
  for (int query = 0, nulls = 0;;) {
    tRESULT r(PQgetResult(conn_), PQclear);
    if (!r) {
      ++query;
      if (PQstatus(conn_) == CONNECTION_BAD || ++nulls > pending_ + 1) return lose();
      continue;
    }
    const auto status = PQresultStatus(r.get());
    if (status == PGRES_PIPELINE_SYNC) break;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_ABORTED && ok) {
      // The first failure is the cause; the statements after it were skipped by the server.
      ok = fail(r.get(), "");
      if (!conn_) return false;
    } else if (last && query == pending_ - 1) {
      *last = std::move(r);
    }
  }
  pending_ = 0;
  if (!PQexitPipelineMode(conn_)) return lose();
  return ok;
}

// The answers did not come as the statements went: the connection (and its transaction) is given up
// rather than trusted.
bool cPGDRIVER::lose() {
  fail(nullptr, "");
  drop();
  if (error_.empty()) error_ = "the server's answers did not match the statements sent";
  code_ = -1;
  return false;
}

bool cPGDRIVER::hasNamedStatement(const std::string& sql) const {
  for (const auto& st : cache_)
    if (st->sql == sql) return !st->name.empty();
  return false;
}

bool cPGDRIVER::alterColumn(const sSQLPIECE&) {
  error_ = "the server changes columns in SQL";
  return false;
}

#endif
