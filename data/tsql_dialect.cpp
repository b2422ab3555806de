/*
 * Rewrites T-SQL statements into SQL that SQLite or PostgreSQL accepts. translate returns plain
 * statements as they are and looks others up in a cache; on a miss TranslateFor splits the tokens
 * at top-level semicolons and a cSTATEMENT turns each part into a piece. cSTATEMENT handles
 * whole-statement forms such as CREATE TABLE or sp_helpindex and leaves the rest to cREWRITER,
 * which replaces single constructs wherever they stand. Much of the output calls qb_ functions, so
 * the connection or server must provide them. A rule added here also needs its starting word in
 * PlainText, or statements will bypass it.
 */
#include "data/tsql_dialect.h"

#include <algorithm>
#include <array>
#include <list>
#include <mutex>
#include <unordered_map>

#include "data/sqlite_functions.h"
#include "data/tsql_tokens.h"
#include "foundation/case_fold.h"

namespace {

using namespace tsql;

// Stands in for the view's name as a subquery, so an alias written after it still works. The
// collation makes TABLE_NAME = 'COMPANY' find "company". substr is used to hide SQLite's own
// tables because "_" is a wildcard in LIKE.
const char* const kTablesView =
    "(SELECT name COLLATE QB_NOCASE AS TABLE_NAME, 'main' AS TABLE_SCHEMA, CASE type WHEN 'view' THEN 'VIEW' "
    "ELSE 'BASE TABLE' END AS TABLE_TYPE FROM sqlite_master WHERE type IN ('table', 'view') AND "
    "substr(name, 1, 7) <> 'sqlite_')";
// Joins each table to its own column list. cid counts from 0, hence the + 1, and qb_char_length
// takes the length from the declared type.
const char* const kColumnsView =
    "(SELECT m.name COLLATE QB_NOCASE AS TABLE_NAME, p.name COLLATE QB_NOCASE AS COLUMN_NAME, p.cid + 1 AS "
    "ORDINAL_POSITION, p.type AS DATA_TYPE, qb_char_length(p.type) AS CHARACTER_MAXIMUM_LENGTH, CASE "
    "p.\"notnull\" WHEN 0 THEN 'YES' ELSE 'NO' END AS IS_NULLABLE FROM sqlite_master m JOIN "
    "pragma_table_info(m.name) p WHERE m.type = 'table' AND substr(m.name, 1, 7) <> 'sqlite_')";

// The back end a statement is rewritten for.
enum class eTARGET { Sqlite, Postgres };

// Works on half-open token ranges from b to e and copies what no rule matches, blanks included, so
// the layout survives. It holds no state that changes, and Rewrite calls itself for nested parts.
class cREWRITER {
 public:
  cREWRITER(const TOKS& t, eTARGET target) : t_(t), pg_(target == eTARGET::Postgres) {}

  // Expressions and queries: the constructs that may stand anywhere.
  std::string Rewrite(std::size_t b, std::size_t e) const {
    std::string out;
    std::string limit;
    for (std::size_t i = b; i < e;) {
      const sTOK& tok = t_[i];
      if (tok.kind == eTOK::Param && EqualsNoCase(tok.text, "@@IDENTITY")) {
        out += pg_ ? "qb_identity()" : "last_insert_rowid()";
        ++i;
        continue;
      }
      if (pg_ && tok.kind == eTOK::QIdent) {
        // Names made without quotes are stored folded; a bracketed name means the same object.
        out += FoldCase(tok.text);
        ++i;
        continue;
      }
      // Each parenthesis is rewritten by a call of its own, so a TOP inside a subquery puts its
      // LIMIT inside the same parentheses. When the range ends before the partner, no ")" is
      // added; InsertFromValues relies on that.
      if (IsP(tok, "(")) {
        const std::size_t close = Close(t_, i, e);
        out += "(" + Rewrite(i + 1, close) + (close < e ? ")" : "");
        i = close + 1;
        continue;
      }
      if (tok.kind != eTOK::Word) {
        out += tok.text;
        ++i;
        continue;
      }
      const std::size_t next = Sig(t_, i + 1, e);
      // "NOT LIKE" is taken as one unit at the NOT, because the negation becomes part of the
      // operator. These operators are not built into PostgreSQL, so the database must define them.
      if (pg_ && (Is(tok, "LIKE") || (Is(tok, "NOT") && next < e && Is(t_[next], "LIKE")))) {
        // The server's LIKE refuses the case-insensitive collation; these operators fold both sides.
        const bool negated = !Is(tok, "LIKE");
        const std::size_t pattern = negated ? next + 1 : i + 1;
        const std::size_t escape = EscapeAfter(pattern, e);
        if (escape < e) {
          // With an escape character the pattern is turned into one that escapes with "\".
          const std::size_t literal = Sig(t_, escape + 1, e);
          // x LIKE 'a!%' ESCAPE '!' becomes x ~## qb_like_pattern('a!%', '!'). The ESCAPE part is
          // used up here, so it does not appear in the output.
          out += std::string(negated ? "!~## " : "~## ") + "qb_like_pattern(" + Trim(Rewrite(pattern, escape)) + ", " +
                 t_[literal].text + ")";
          i = literal + 1;
          continue;
        }
        out += negated ? "!~#" : "~#";
        // Goes on right after LIKE, so that the pattern itself, which may hold calls, is rewritten
        // by the loop.
        i = pattern;
        continue;
      }
      // TOP stands in front but LIMIT belongs at the end, so the count is kept until the range is
      // done: "SELECT TOP 10 a FROM t" becomes "SELECT a FROM t LIMIT 10". A count in parentheses
      // may be an expression and is rewritten too.
      if (Is(tok, "SELECT") && next < e && Is(t_[next], "TOP")) {
        std::size_t n = Sig(t_, next + 1, e);
        if (n < e && IsP(t_[n], "(")) {
          const std::size_t close = Close(t_, n, e);
          limit = Rewrite(n, std::min(close + 1, e));
          n = close + 1;
        } else if (n < e) {
          limit = t_[n].text;
          ++n;
        }
        out += tok.text;
        i = n;
        continue;
      }
      if (Is(tok, "INFORMATION_SCHEMA") && next + 1 < e && IsP(t_[next], ".")) {
        const std::string view = FoldCase(Bare(t_[next + 1]));
        if (view == "tables" || view == "columns") {
          if (pg_) out += view == "tables" ? "qb_tables" : "qb_columns";
          else out += view == "tables" ? kTablesView : kColumnsView;
          i = next + 2;
          continue;
        }
      }
      if (!pg_ && Is(tok, "FROM") && next < e && IsP(t_[next], "(")) {
        const std::size_t values = Sig(t_, next + 1, e);
        if (values < e && Is(t_[values], "VALUES")) {
          std::size_t end = 0;
          const std::string derived = ValuesTable(next, e, end);
          // An empty result means the form was not recognised; the tokens are then copied by the
          // general rules.
          if (!derived.empty()) {
            out += tok.text + " " + derived;
            i = end;
            continue;
          }
        }
      }
      if (next < e && IsP(t_[next], "(")) {
        const std::size_t close = Close(t_, next, e);
        if (close < e) {
          std::string call;
          // Words such as IN also stand before a parenthesis. Function returns false for them, the
          // word is copied and the parenthesis is rewritten on the next turn.
          if (Function(tok, next, close, call)) {
            out += call;
            i = close + 1;
            continue;
          }
        }
      }
      out += tok.text;
      ++i;
    }
    if (!limit.empty()) {
      // Puts LIMIT before trailing blanks, so the text that follows the range stays separated from
      // it.
      std::size_t keep = out.find_last_not_of(" \t\r\n");
      keep = keep == std::string::npos ? 0 : keep + 1;
      out = out.substr(0, keep) + " LIMIT " + limit + out.substr(keep);
    }
    return out;
  }

  // One column definition: name, type, constraints.
  std::string ColumnDef(std::size_t b, std::size_t e) const {
    std::size_t i = Sig(t_, b, e);
    if (i >= e) return Rewrite(b, e);
    std::string out = Name(t_[i]);
    i = Sig(t_, i + 1, e);
    if (i >= e) return out;
    bool identity = false;
    // IDENTITY is searched for before the type is written, because the type and the later KEY both
    // depend on it.
    for (std::size_t k = i; k < e; ++k) identity = identity || Is(t_[k], "IDENTITY");
    out += " " + Type(i, e, identity, i);
    while (i < e) {
      const std::size_t k = Sig(t_, i, e);
      if (k >= e) break;
      if (Is(t_[k], "IDENTITY")) {
        const std::size_t p = Sig(t_, k + 1, e);
        // Drops the word with its seed and step, as in IDENTITY(1,1); the new type or
        // AUTOINCREMENT takes its place.
        i = (p < e && IsP(t_[p], "(")) ? Close(t_, p, e) + 1 : k + 1;
        continue;
      }
      if (Is(t_[k], "CLUSTERED") || Is(t_[k], "NONCLUSTERED")) {
        i = k + 1;
        continue;
      }
      // SQLite wants AUTOINCREMENT right after PRIMARY KEY: "ID INT IDENTITY(1,1) PRIMARY KEY"
      // becomes "ID INTEGER PRIMARY KEY AUTOINCREMENT".
      if (Is(t_[k], "KEY") && identity && !pg_) {
        out += " " + t_[k].text + " AUTOINCREMENT";
        i = k + 1;
        continue;
      }
      const std::size_t p = Sig(t_, k + 1, e);
      // A word and the parentheses after it are rewritten together, so that Rewrite sees a call
      // such as ISNULL(...) as a whole.
      const std::size_t stop = (p < e && IsP(t_[p], "(")) ? std::min(Close(t_, p, e) + 1, e) : k + 1;
      out += " " + Trim(Rewrite(k, stop));
      i = stop;
    }
    return out;
  }

  // The column type that starts at i, with its length and collation, for the back end; next is set
  // past the type.
  std::string Type(std::size_t i, std::size_t e, bool identity, std::size_t& next) const {
    std::string type = t_[i].text;
    const bool text = IsTextType(type);
    std::string len;
    ++i;
    const std::size_t open = Sig(t_, i, e);
    if (open < e && IsP(t_[open], "(")) {
      const std::size_t close = Close(t_, open, e);
      len = Trim(Raw(t_, open + 1, close));
      i = close + 1;
    }
    next = i;
    if (pg_) return PgType(type, len, identity);
    // SQLite allows AUTOINCREMENT only on a column declared exactly INTEGER, so INT and BIGINT are
    // both renamed.
    if (identity && (EqualsNoCase(type, "INT") || EqualsNoCase(type, "BIGINT"))) type = "INTEGER";
    // SQLite takes only signed numbers inside a type's parentheses, so MAX is stored as -1;
    // FnCharLength reads it back. NVARCHAR(50) becomes "NVARCHAR(50) COLLATE QB_NOCASE".
    if (!len.empty()) type += "(" + (EqualsNoCase(len, "MAX") ? std::string("-1") : len) + ")";
    if (text) type += std::string(" COLLATE ") + kNoCaseCollation;
    return type;
  }

  // An identifier as the back end stores it.
  std::string Name(const sTOK& t) const { return pg_ && t.kind == eTOK::QIdent ? FoldCase(t.text) : t.text; }

 private:
  // The ESCAPE word that ends the LIKE pattern starting at i, when a string literal follows it; e otherwise.
  std::size_t EscapeAfter(std::size_t i, std::size_t e) const {
    for (i = Sig(t_, i, e); i < e; i = Sig(t_, i + 1, e)) {
      const sTOK& t = t_[i];
      if (IsP(t, "(")) {
        // Skips over a nested parenthesis, so an ESCAPE inside a subquery is not taken for this
        // pattern's own.
        i = Close(t_, i, e);
        if (i >= e) return e;
        continue;
      }
      if (IsP(t, ")") || IsP(t, ",") || IsP(t, ";")) return e;
      if (t.kind != eTOK::Word) continue;
      if (Is(t, "ESCAPE")) {
        const std::size_t literal = Sig(t_, i + 1, e);
        return literal < e && t_[literal].kind == eTOK::String ? i : e;
      }
      // These words end the pattern. Without them an ESCAPE that belongs to a later LIKE in the
      // same condition would be taken.
      for (const char* word : {"AND", "OR", "NOT", "LIKE", "IS", "IN", "BETWEEN", "THEN", "WHEN", "ELSE", "END", "AS",
                               "FROM", "WHERE", "ON", "JOIN", "GROUP", "HAVING", "ORDER", "UNION"})
        if (Is(t, word)) return e;
    }
    return e;
  }

  // FROM (VALUES (a, b), (c, d)) [AS] V (x, y) becomes a derived table with named columns.
  std::string ValuesTable(std::size_t open, std::size_t e, std::size_t& end) const {
    const std::size_t close = Close(t_, open, e);
    if (close >= e) return "";
    std::size_t a = Sig(t_, close + 1, e);
    if (a < e && Is(t_[a], "AS")) a = Sig(t_, a + 1, e);
    if (a >= e || (t_[a].kind != eTOK::Word && t_[a].kind != eTOK::QIdent)) return "";
    const std::string alias = t_[a].text;
    const std::size_t cols = Sig(t_, a + 1, e);
    if (cols >= e || !IsP(t_[cols], "(")) return "";
    const std::size_t colsClose = Close(t_, cols, e);
    if (colsClose >= e) return "";
    std::vector<std::string> names;
    for (auto [cb, ce] : SplitArgs(t_, cols + 1, colsClose)) names.push_back(Trim(Raw(t_, cb, ce)));
    std::string out = "(";
    bool first = true;
    // The inner Sig finds VALUES and the outer one the first row. At the end of a turn r stands on
    // the row's closing parenthesis, so the next step reaches the comma or the next row.
    for (std::size_t r = Sig(t_, Sig(t_, open + 1, close) + 1, close); r < close; r = Sig(t_, r + 1, close)) {
      if (IsP(t_[r], ",")) continue;
      if (!IsP(t_[r], "(")) return "";
      const std::size_t rowClose = Close(t_, r, close);
      const auto vals = SplitArgs(t_, r + 1, rowClose);
      // A row with more or fewer values than there are names cannot be paired up, so the whole
      // table is left alone.
      if (vals.size() != names.size()) return "";
      out += first ? "SELECT " : " UNION ALL SELECT ";
      for (std::size_t v = 0; v < vals.size(); ++v)
        out += (v ? ", " : "") + Trim(Rewrite(vals[v].first, vals[v].second)) + " AS " + names[v];
      first = false;
      r = rowClose;
    }
    end = colsClose + 1;
    return out + ") AS " + alias;
  }

  // Arguments go through Rewrite, so nested calls such as ISNULL(CONVERT(INT, x), 0) are
  // translated from the inside as well.
  std::string Arg(std::pair<std::size_t, std::size_t> r) const { return Trim(Rewrite(r.first, r.second)); }

  // Function calls that SQLite spells differently; false leaves the call as it is.
  bool Function(const sTOK& name, std::size_t open, std::size_t close, std::string& out) const {
    const auto args = SplitArgs(t_, open + 1, close);
    if (Is(name, "ISNULL") && args.size() == 2) {
      out = std::string(pg_ ? "COALESCE(" : "ifnull(") + Arg(args[0]) + ", " + Arg(args[1]) + ")";
      return true;
    }
    if (Is(name, "SCOPE_IDENTITY") && Trim(Raw(t_, open + 1, close)).empty()) {
      out = pg_ ? "qb_identity()" : "last_insert_rowid()";
      return true;
    }
    if (pg_ && (Is(name, "CONVERT") || Is(name, "TRY_CONVERT")) && (args.size() == 2 || args.size() == 3)) {
      out = PgConvert(Trim(Raw(t_, args[0].first, args[0].second)), Arg(args[1]),
                      args.size() == 3 ? Arg(args[2]) : std::string(), Is(name, "TRY_CONVERT"));
      return true;
    }
    if ((Is(name, "CONVERT") || Is(name, "TRY_CONVERT")) && (args.size() == 2 || args.size() == 3)) {
      // The type is passed as a quoted text, since a bare NVARCHAR(10) would be read as a call:
      // CONVERT(NVARCHAR(10), d, 120) becomes qb_convert('NVARCHAR(10)', d, 120).
      out = std::string(Is(name, "CONVERT") ? "qb_convert(" : "qb_try_convert(") +
            Literal(Trim(Raw(t_, args[0].first, args[0].second))) + ", " + Arg(args[1]);
      if (args.size() == 3) out += ", " + Arg(args[2]);
      out += ")";
      return true;
    }
    if ((Is(name, "DATEPART") && args.size() == 2) ||
        ((Is(name, "DATEADD") || Is(name, "DATEDIFF")) && args.size() == 3)) {
      // The date part is quoted, or it would be read as a column name: DATEADD(day, 1, d) becomes
      // qb_dateadd('day', 1, d). Both back ends get the same call.
      out = "qb_" + FoldCase(name.text) + "(" + Literal(Trim(Raw(t_, args[0].first, args[0].second)));
      for (std::size_t k = 1; k < args.size(); ++k) out += ", " + Arg(args[k]);
      out += ")";
      return true;
    }
    if (Is(name, "CAST") && args.size() == 1) {
      // CAST(x AS type): the last top-level AS separates the value from the type.
      std::size_t as = close;
      int depth = 0;
      for (std::size_t k = open + 1; k < close; ++k) {
        if (IsP(t_[k], "(")) ++depth;
        if (IsP(t_[k], ")")) --depth;
        // In CAST(CAST(x AS INT) AS FLOAT) the first AS has depth 1 and is passed over, so FLOAT
        // is the type and the inner CAST the value.
        if (depth == 0 && Is(t_[k], "AS")) as = k;
      }
      if (as == close) return false;
      const std::string type = Trim(Raw(t_, as + 1, close));
      const std::string value = Trim(Rewrite(open + 1, as));
      if (pg_) {
        out = PgConvert(type, value, "", false);
        return true;
      }
      const std::string head = FoldCase(Trim(type.substr(0, type.find('('))));
      // SQLite's own CAST treats date types as numbers and would turn '2024-03-01' into 2024. It
      // also ignores a text type's length.
      if (IsTextType(head) || head == "date" || head == "datetime" || head == "datetime2") {
        out = "qb_convert(" + Literal(type) + ", " + value + ")";
      } else if (head == "float" || head == "real" || head == "decimal" || head == "numeric" || head == "money") {
        // A cast to DECIMAL in SQLite can yield an integer, and 5 / 2 would then be 2. REAL keeps
        // the division fractional.
        out = "CAST(" + value + " AS REAL)";
      } else {
        out = "CAST(" + value + " AS " + type + ")";
      }
      return true;
    }
    return false;
  }

  // A T-SQL type with its length written for the server: text types get the case-insensitive collation.
  static std::string PgType(const std::string& type, const std::string& len, bool identity) {
    const std::string f = FoldCase(type);
    const bool max = EqualsNoCase(len, "MAX");
    // Comes first, because an identity column needs only its integer size; the sequence comes from
    // the added clause.
    if (identity) return (f == "bigint" ? "BIGINT" : "INTEGER") + std::string(" GENERATED BY DEFAULT AS IDENTITY");
    if (f == "text" || f == "ntext" || ((f == "varchar" || f == "nvarchar") && (max || len.empty())))
      return std::string("TEXT COLLATE ") + kPgNoCaseCollation;
    if (f == "varchar" || f == "nvarchar") return "VARCHAR(" + len + ") COLLATE " + kPgNoCaseCollation;
    if (f == "char" || f == "nchar") return "CHAR(" + (len.empty() ? "1" : len) + ") COLLATE " + kPgNoCaseCollation;
    // PostgreSQL has no one-byte integer, and its boolean type does not compare with the numbers 0
    // and 1, so both become SMALLINT.
    if (f == "tinyint" || f == "bit") return "SMALLINT";
    if (f == "datetime" || f == "smalldatetime") return "TIMESTAMP(3)";
    if (f == "datetime2") return "TIMESTAMP";
    if (f == "float") return "DOUBLE PRECISION";
    if (f == "money") return "NUMERIC(19,4)";
    if (f == "image" || f == "varbinary" || f == "binary") return "BYTEA";
    return len.empty() ? type : type + "(" + len + ")";
  }

  // CONVERT, TRY_CONVERT and CAST for the server. Texts of dates follow the style (none: the form
  // the records database keeps, with milliseconds); TRY_ gives NULL where a cast raises.
  static std::string PgConvert(const std::string& typeText, const std::string& value, const std::string& style,
                               bool tryOnly) {
    const auto open = typeText.find('(');
    const std::string head = FoldCase(Trim(typeText.substr(0, open)));
    std::string len;
    if (open != std::string::npos) len = Trim(typeText.substr(open + 1, typeText.find(')', open) - open - 1));
    if (IsTextType(head)) {
      const std::string text = "qb_text(" + value + ", " + (style.empty() ? std::string("NULL") : style) + ")";
      // Cuts after the formatting, as qb_convert does: NVARCHAR(10) with style 120 gives
      // left(qb_text(d, 120), 10).
      return len.empty() || EqualsNoCase(len, "MAX") ? text : "left(" + text + ", " + len + ")";
    }
    const std::string type = PgType(head, len, false);
    if (!tryOnly) return "CAST(" + value + " AS " + type + ")";
    std::string kind = "float";
    if (head == "date") kind = "date";
    else if (head.find("datetime") != std::string::npos) kind = "datetime";
    else if (head.find("int") != std::string::npos || head == "bit") kind = "int";
    // The helper takes text, so the value is cast to it first. The outer cast gives the result its
    // target type and passes a NULL from the helper through.
    return "CAST(qb_try_" + kind + "(CAST(" + value + " AS TEXT)) AS " + type + ")";
  }

  // A reference, so the token list must outlive the rewriter; TranslateFor keeps it until the last
  // piece is done.
  const TOKS& t_;
  bool pg_;
};

// Holds one statement as the token range from b_ to e_. sig_ lists the tokens that carry meaning,
// so the rules can ask for the first or fourth word regardless of blanks.
class cSTATEMENT {
 public:
  cSTATEMENT(const TOKS& t, std::size_t b, std::size_t e, eTARGET target)
      : t_(t), b_(b), e_(e), rw_(t, target), pg_(target == eTARGET::Postgres) {
    for (std::size_t i = Sig(t, b, e); i < e; i = Sig(t, i + 1, e)) sig_.push_back(i);
  }

  // Tries the special forms in turn and falls through to the general rewrite when none fits. A
  // statement with no meaningful token gives an empty piece, which TranslateFor drops.
  sSQLPIECE Translate() const {
    sSQLPIECE piece;
    if (sig_.empty()) return piece;
    if (W(0, "CREATE") && W(1, "TABLE")) return Sql(CreateTable());
    if (W(0, "CREATE")) {
      std::size_t k = 1;
      std::string head = "CREATE ";
      if (W(k, "UNIQUE")) head += "UNIQUE ", ++k;
      if (W(k, "CLUSTERED") || W(k, "NONCLUSTERED")) ++k;
      if (W(k, "INDEX")) return Sql(CreateIndex(head, k + 1));
    }
    if (W(0, "DROP") && W(1, "INDEX") && sig_.size() >= 3) return Sql(DropIndex());
    if (W(0, "ALTER") && W(1, "TABLE") && sig_.size() >= 4) {
      const std::string table = rw_.Name(T(2));
      // Rebuilding has no counterpart here, so a query without rows takes its place and the caller
      // still has something valid to run. PostgreSQL needs a boolean after WHERE, hence the two
      // forms.
      if (W(3, "REBUILD")) return Sql(pg_ ? "SELECT 0 WHERE FALSE" : "SELECT 0 WHERE 0");
      if (W(3, "ADD")) {
        const std::size_t k = W(4, "COLUMN") ? 5 : 4;
        if (k < sig_.size()) return Sql("ALTER TABLE " + table + " ADD COLUMN " + rw_.ColumnDef(sig_[k], e_));
      }
      if (W(3, "ALTER") && W(4, "COLUMN") && sig_.size() >= 7 && pg_) return Sql(PgAlterColumn(table));
      if (W(3, "ALTER") && W(4, "COLUMN") && sig_.size() >= 7) {
        // SQLite has no statement that changes a column's type. The piece is marked instead and
        // carries the table, the column and the new definition; sql holds the original text, not
        // something SQLite can run.
        piece.alterColumn = true;
        piece.table = Bare(T(2));
        piece.column = Bare(T(5));
        piece.definition = Trim(rw_.ColumnDef(sig_[5], e_));
        piece.sql = Raw(t_, b_, e_);
        return piece;
      }
    }
    if (W(0, "SP_HELPINDEX") || ((W(0, "EXEC") || W(0, "EXECUTE")) && W(1, "SP_HELPINDEX"))) {
      const std::size_t k = W(0, "SP_HELPINDEX") ? 1 : 2;
      if (k < sig_.size()) {
        // A parameter stays a parameter and appears several times in the new query; a plain name
        // becomes a quoted text.
        const std::string table = T(k).kind == eTOK::Param ? T(k).text : Literal(Bare(T(k)));
        if (pg_)
          return Sql("SELECT substr(indexname, length(lower(" + table + ")) + 3) AS index_name, '' AS "
                     "index_description, '' AS index_keys FROM pg_indexes WHERE schemaname = current_schema() AND "
                     "tablename = lower(" + table + ") AND left(indexname, length(lower(" + table + ")) + 2) = lower(" +
                     table + ") || '__'");
        // Origin 'c' selects indexes made by CREATE INDEX and leaves out those SQLite makes for
        // UNIQUE and PRIMARY KEY constraints. In the PostgreSQL form, "company" has 7 letters, so
        // the prefix takes 9 characters and the index name starts at 7 + 3 = 10.
        return Sql("SELECT qb_index_name(name, " + table + ") AS index_name, '' AS index_description, '' AS "
                   "index_keys FROM pragma_index_list(" + table + ") WHERE origin = 'c'");
      }
    }
    if (W(0, "BACKUP") && W(1, "DATABASE")) {
      // BACKUP DATABASE [x] TO DISK = N'file' WITH ...: a consistent copy of the file.
      if (pg_) return Sql("SELECT qb_refuse('BACKUP DATABASE is made on the database server')");
      for (std::size_t k = 2; k + 2 < sig_.size(); ++k)
        if (W(k, "DISK") && IsP(T(k + 1), "=") && T(k + 2).kind == eTOK::String) return Sql("VACUUM INTO " + T(k + 2).text);
    }
    if (pg_ && W(0, "INSERT")) {
      const std::string typed = InsertFromValues();
      if (!typed.empty()) return Sql(typed);
    }
    if (W(0, "UPDATE")) {
      const std::string self = SelfUpdate();
      if (!self.empty()) return Sql(self);
    }
    return Sql(rw_.Rewrite(b_, e_));
  }

 private:
  static sSQLPIECE Sql(std::string sql) {
    sSQLPIECE p;
    p.sql = std::move(sql);
    return p;
  }
  // Does not check k against the size, so callers make sure that the token exists; W does check
  // and returns false past the end.
  const sTOK& T(std::size_t k) const { return t_[sig_[k]]; }
  bool W(std::size_t k, const char* word) const { return k < sig_.size() && Is(T(k), word); }

  std::string CreateTable() const {
    // The parenthesis must follow the table name directly. Other forms, such as a name with a
    // schema, go to the general rewrite.
    const std::size_t open = Sig(t_, sig_[2] + 1, e_);
    if (open >= e_ || !IsP(t_[open], "(")) return rw_.Rewrite(b_, e_);
    const std::size_t close = Close(t_, open, e_);
    std::string out = Raw(t_, b_, open) + "(";
    bool first = true;
    for (auto [db, de] : SplitArgs(t_, open + 1, close)) {
      const std::size_t k = Sig(t_, db, de);
      // The first word tells a table constraint from a column. Constraints are copied token by
      // token without CLUSTERED or NONCLUSTERED, while columns need their type translated.
      const bool constraint = k < de && (Is(t_[k], "PRIMARY") || Is(t_[k], "UNIQUE") || Is(t_[k], "CONSTRAINT") ||
                                         Is(t_[k], "FOREIGN") || Is(t_[k], "CHECK"));
      std::string def;
      if (constraint) {
        for (std::size_t i = k; i < de; ++i)
          if (!Is(t_[i], "CLUSTERED") && !Is(t_[i], "NONCLUSTERED")) def += rw_.Name(t_[i]);
        def = Trim(def);
      } else {
        def = rw_.ColumnDef(db, de);
      }
      out += (first ? "" : ", ") + def;
      first = false;
    }
    return out + " " + (close < e_ ? Raw(t_, close, e_) : ")");
  }

  // CREATE INDEX name ON table (columns) [INCLUDE (...)] [WHERE ...] [WITH (...)]
  std::string CreateIndex(const std::string& head, std::size_t k) const {
    if (k + 2 >= sig_.size() || !W(k + 1, "ON")) return rw_.Rewrite(b_, e_);
    const std::string table = rw_.Name(T(k + 2));
    // The name is scoped to its table: index IX_A on company becomes "company__IX_A". DropIndex
    // must build the same name to find it again.
    std::string out = head + "INDEX \"" + IndexName(Bare(T(k + 2)), Bare(T(k))) + "\" ON " + table;
    std::size_t i = sig_[k + 2] + 1;
    while (i < e_) {
      const std::size_t s = Sig(t_, i, e_);
      if (s >= e_) break;
      // INCLUDE and WITH affect only storage and speed, not query results, so they are dropped
      // with their parentheses.
      if (Is(t_[s], "INCLUDE") || Is(t_[s], "WITH")) {
        const std::size_t p = Sig(t_, s + 1, e_);
        i = (p < e_ && IsP(t_[p], "(")) ? Close(t_, p, e_) + 1 : s + 1;
        continue;
      }
      if (IsP(t_[s], "(")) {
        const std::size_t close = Close(t_, s, e_);
        out += " (" + Trim(rw_.Rewrite(s + 1, close)) + ")";
        i = close + 1;
        continue;
      }
      // Whatever else follows the columns, such as a WHERE filter, is rewritten to the end of the
      // statement in one go.
      out += " " + Trim(rw_.Rewrite(s, e_));
      break;
    }
    return out;
  }

  // DROP INDEX name ON table, or DROP INDEX table.name
  std::string DropIndex() const {
    // The two forms name table and index in opposite order: "IX_A ON company" has the table last,
    // "company.IX_A" has it first.
    if (W(3, "ON") && sig_.size() >= 5) return "DROP INDEX \"" + IndexName(Bare(T(4)), Bare(T(2))) + "\"";
    if (sig_.size() >= 5 && IsP(T(3), ".")) return "DROP INDEX \"" + IndexName(Bare(T(2)), Bare(T(4))) + "\"";
    return rw_.Rewrite(b_, e_);
  }

  // UPDATE t SET ... FROM t [AS] a WHERE ...: an update of one table, with an alias at most.
  std::string SelfUpdate() const {
    if (sig_.size() < 4 || !W(2, "SET")) return "";
    int depth = 0;
    std::size_t from = e_;
    for (std::size_t i = sig_[2]; i < e_; ++i) {
      if (IsP(t_[i], "(")) ++depth;
      if (IsP(t_[i], ")")) --depth;
      // Only a FROM outside parentheses belongs to the UPDATE; one in a subquery of the SET list
      // is passed over.
      if (depth == 0 && Is(t_[i], "FROM")) {
        from = i;
        break;
      }
    }
    if (from == e_) return "";
    std::size_t k = Sig(t_, from + 1, e_);
    if (k >= e_ || !EqualsNoCase(Bare(t_[k]), Bare(T(1)))) return "";
    k = Sig(t_, k + 1, e_);
    std::string alias;
    if (k < e_ && Is(t_[k], "AS")) k = Sig(t_, k + 1, e_);
    if (k < e_ && (t_[k].kind == eTOK::Word || t_[k].kind == eTOK::QIdent) && !Is(t_[k], "WHERE")) {
      alias = t_[k].text;
      k = Sig(t_, k + 1, e_);
    }
    // Anything but WHERE here means more than one table. In "FROM t JOIN u" the word JOIN is first
    // taken as an alias, and u then ends the attempt here.
    if (k < e_ && !Is(t_[k], "WHERE")) return "";
    std::string out = "UPDATE " + rw_.Name(T(1)) + (alias.empty() ? "" : " AS " + alias) + " " +
                      Trim(rw_.Rewrite(sig_[2], from));
    if (k < e_) out += " " + rw_.Rewrite(k, e_);
    return out;
  }

  // Index names are per table in T-SQL and per schema on both back ends; the server folds them.
  std::string IndexName(const std::string& table, const std::string& index) const {
    // The name is written in quotes, where PostgreSQL keeps case as given, so it is folded here to
    // match the lower-case search made for sp_helpindex.
    return pg_ ? FoldCase(cTSQLTOSQLITE::IndexName(table, index)) : cTSQLTOSQLITE::IndexName(table, index);
  }

  // INSERT INTO t (cols) SELECT ... FROM (VALUES ...) [AS] V (names) ...: the server types a derived
  // table's untyped parameters as text, which a date-time column refuses. When V's names are columns
  // of the insert, an empty select of those columns of t heads the rows, so the values take their types.
  std::string InsertFromValues() const {
    if (!W(1, "INTO") || sig_.size() < 4 || !IsP(T(3), "(")) return "";
    const std::size_t listOpen = sig_[3];
    const std::size_t listClose = Close(t_, listOpen, e_);
    std::vector<std::string> columns;
    for (auto [cb, ce] : SplitArgs(t_, listOpen + 1, listClose)) columns.push_back(FoldCase(Trim(Raw(t_, cb, ce))));
    std::size_t from = 0;
    // The search starts after the opening parenthesis of the column list, so from can use 0 to
    // mean not found.
    for (std::size_t k = 4; k + 2 < sig_.size() && !from; ++k)
      if (W(k, "FROM") && IsP(T(k + 1), "(") && W(k + 2, "VALUES")) from = k;
    if (!from || listClose >= e_) return "";
    const std::size_t open = sig_[from + 1];
    const std::size_t close = Close(t_, open, e_);
    std::size_t a = Sig(t_, close + 1, e_);
    if (a < e_ && Is(t_[a], "AS")) a = Sig(t_, a + 1, e_);
    const std::size_t cols = a < e_ ? Sig(t_, a + 1, e_) : e_;
    if (close >= e_ || cols >= e_ || !IsP(t_[cols], "(")) return "";
    const std::string names = Trim(Raw(t_, cols + 1, Close(t_, cols, e_)));
    for (auto [cb, ce] : SplitArgs(t_, cols + 1, Close(t_, cols, e_))) {
      const std::string name = FoldCase(Trim(Raw(t_, cb, ce)));
      // A name that is not a column of the insert has no type to borrow, so the statement goes to
      // the general rewrite.
      if (std::find(columns.begin(), columns.end(), name) == columns.end()) return "";
    }
    // Each row becomes a select of its own: a VALUES list would type its parameters first.
    std::string rows;
    const std::size_t values = sig_[from + 2];
    for (auto [rb, re] : SplitArgs(t_, values + 1, close)) {
      const std::size_t r = Sig(t_, rb, re);
      if (r >= re || !IsP(t_[r], "(")) return "";
      rows += " UNION ALL SELECT " + Trim(rw_.Rewrite(r + 1, Close(t_, r, re)));
    }
    // For columns (a, b) the derived table becomes (SELECT a, b FROM t WHERE FALSE UNION ALL
    // SELECT @p, @q). The first Rewrite ends just after the "(" and adds no ")"; the last one
    // starts at the matching ")" and supplies it.
    return rw_.Rewrite(b_, open + 1) + "SELECT " + names + " FROM " + rw_.Name(T(2)) + " WHERE FALSE" + rows +
           rw_.Rewrite(close, e_);
  }

  // ALTER TABLE t ALTER COLUMN c type [NULL | NOT NULL]: the server changes a column in place.
  std::string PgAlterColumn(const std::string& table) const {
    const std::string column = rw_.Name(T(5));
    std::size_t next = 0;
    std::string out = "ALTER TABLE " + table + " ALTER COLUMN " + column + " TYPE " + rw_.Type(sig_[6], e_, false, next);
    bool notNull = false;
    for (std::size_t k = Sig(t_, next, e_); k < e_; k = Sig(t_, k + 1, e_)) {
      if (Is(t_[k], "NOT")) notNull = true;
      // NOT is remembered until NULL follows. When neither is written, no clause is added and the
      // column keeps its present rule.
      if (Is(t_[k], "NULL")) out += ", ALTER COLUMN " + column + (notNull ? " SET NOT NULL" : " DROP NOT NULL");
    }
    return out;
  }

  const TOKS& t_;
  std::size_t b_, e_;
  cREWRITER rw_;
  bool pg_;
  std::vector<std::size_t> sig_;
};

// True when no rewriting rule can apply to the text: none of the words that start one is in it, in any
// case. One pass without a copy: every statement a connection prepares comes through here.
bool PlainText(const std::string& sql) {
  // Words are found inside others too: "STOP" contains TOP. That only costs a needless
  // translation, while a missing word would send T-SQL to the back end unchanged. The entries must
  // be in capitals, because only the statement's letters are raised.
  static const std::string_view triggers[] = {"TOP",  "@@",     "IDENTITY", "CONVERT", "CAST", "DATE",   "ISNULL",
                                              "INFORMATION_SCHEMA", "HELPINDEX", "CREATE", "ALTER", "DROP", "UPDATE",
                                              "BACKUP", "[",    "N'",     ";"};
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  const auto startsAt = [&](std::size_t at, std::string_view word) {
    if (sql.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (upper(sql[at + k]) != word[k]) return false;
    return true;
  };
  // Most characters of a statement (parameters, commas, spaces) start no word of the list.
  static const std::array<bool, 256> starts = [] {
    std::array<bool, 256> table{};
    // Must hold the first character of each trigger, in both cases, and F and V for the pair
    // below. A trigger whose first character is absent here is never tested.
    for (const char c : std::string_view("T@IDCUBHA[N;FVtidcubhanfv")) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  bool from = false, values = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (!starts[static_cast<unsigned char>(sql[i])]) continue;
    const char c = upper(sql[i]);
    for (const std::string_view t : triggers)
      if (t[0] == c && startsAt(i, t)) return false;
    if (c == 'F' && !from) from = startsAt(i, "FROM");
    if (c == 'V' && !values) values = startsAt(i, "VALUES");
  }
  // FROM or VALUES alone needs no rewriting, so a plain INSERT ... VALUES stays on the fast path;
  // together they may form a VALUES table.
  return !(from && values);
}

}  // namespace

// A cache that drops the entry unused for longest. The keys in index are views of the strings held
// in order, so an entry must leave index before its list node goes. List nodes do not move, which
// keeps the views and iterators valid.
struct cSQLDIALECT::sCACHE {
  static constexpr std::size_t kCapacity = 4096;
  std::mutex mutex;
  std::list<std::pair<std::string, std::shared_ptr<const sSQLTRANSLATION>>> order;  // most recent first
  std::unordered_map<std::string_view, decltype(order)::iterator> index;
};

std::shared_ptr<const sSQLTRANSLATION> cSQLDIALECT::translate(const std::string& tsql) const {
  // Plain statements bypass the cache, so they take no lock and push no translated statement out
  // of it.
  if (unchanged(tsql)) {
    auto same = std::make_shared<sSQLTRANSLATION>();
    same->pieces.push_back(sSQLPIECE{});
    same->pieces.front().sql = tsql;
    return same;
  }
  static std::mutex makeMutex;
  std::shared_ptr<sCACHE> cache;
  {
    // Two threads may ask first at the same time; the lock lets one of them create the cache. The
    // local pointer then keeps it alive without this lock.
    std::lock_guard<std::mutex> lock(makeMutex);
    if (!cache_) cache_ = std::make_shared<sCACHE>();
    cache = cache_;
  }
  {
    std::lock_guard<std::mutex> lock(cache->mutex);
    if (auto it = cache->index.find(tsql); it != cache->index.end()) {
      // Moves the entry to the front without copying it, so the stored iterator stays good.
      cache->order.splice(cache->order.begin(), cache->order, it->second);
      return it->second->second;
    }
  }
  // Translates without holding the lock, so a long statement does not stop other threads. Two
  // threads may do the same work; the one that comes second finds the entry below and returns its
  // own equal result.
  auto result = std::make_shared<const sSQLTRANSLATION>(translateText(tsql));
  std::lock_guard<std::mutex> lock(cache->mutex);
  if (cache->index.count(tsql)) return result;
  cache->order.emplace_front(tsql, result);
  // The key must view the string inside the list, not the caller's tsql, which may be gone by the
  // next lookup.
  cache->index.emplace(cache->order.front().first, cache->order.begin());
  if (cache->order.size() > sCACHE::kCapacity) {
    cache->index.erase(cache->order.back().first);
    cache->order.pop_back();
  }
  return result;
}

const cTSQLTOSQLITE& cTSQLTOSQLITE::Instance() {
  static const cTSQLTOSQLITE dialect;
  return dialect;
}

std::string cTSQLTOSQLITE::IndexName(const std::string& table, const std::string& index) {
  // The two underscores are also assumed by FnIndexName and by the character counts in the
  // sp_helpindex query, so they must change together.
  return table + "__" + index;
}

bool cTSQLTOSQLITE::unchanged(const std::string& tsql) const { return PlainText(tsql); }

namespace {

sSQLTRANSLATION TranslateFor(const std::string& tsql, eTARGET target) {
  const TOKS toks = Tokenize(tsql);
  sSQLTRANSLATION out;
  std::size_t from = 0;
  int depth = 0;
  // Runs one step past the last token, so that a statement without a closing ";" is translated
  // too.
  for (std::size_t i = 0; i <= toks.size(); ++i) {
    if (i < toks.size()) {
      if (IsP(toks[i], "(")) ++depth;
      if (IsP(toks[i], ")")) --depth;
      if (!(depth == 0 && IsP(toks[i], ";"))) continue;
    }
    sSQLPIECE piece = cSTATEMENT(toks, from, i, target).Translate();
    // Drops empty parts, such as the one after a final ";".
    if (!piece.sql.empty() || piece.alterColumn) out.pieces.push_back(std::move(piece));
    from = i + 1;
  }
  // Makes sure that there is at least one piece, even for empty input.
  if (out.pieces.empty()) out.pieces.push_back(sSQLPIECE{});
  return out;
}

}  // namespace

sSQLTRANSLATION cTSQLTOSQLITE::translateText(const std::string& tsql) const {
  return TranslateFor(tsql, eTARGET::Sqlite);
}

const cTSQLTOPOSTGRES& cTSQLTOPOSTGRES::Instance() {
  static const cTSQLTOPOSTGRES dialect;
  return dialect;
}

bool cTSQLTOPOSTGRES::unchanged(const std::string& tsql) const {
  // Names in double quotes need folding for PostgreSQL, so a statement with one is not plain here,
  // though it is for SQLite.
  if (!PlainText(tsql) || tsql.find('"') != std::string::npos) return false;
  for (std::size_t at = 0; (at = tsql.find_first_of("lL", at)) != std::string::npos; ++at)
    if (EqualsNoCase(tsql.substr(at, 4), "LIKE")) return false;
  return true;
}

sSQLTRANSLATION cTSQLTOPOSTGRES::translateText(const std::string& tsql) const {
  return TranslateFor(tsql, eTARGET::Postgres);
}
