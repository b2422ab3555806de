// The query commands of the HTTP interface: companies, months, a month's records, a year's statistics,
// a record's tree, a device file's text and an answer's tree.
#include "processor/query_commands.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <pugixml.hpp>

#include "data/json_writer.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/case_fold.h"
#include "foundation/codepage.h"
#include "foundation/com_scope.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/messages.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/utf8.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "processor/form_x.h"
#include "processor/query_answer.h"
#include "processor/tcp_server.h"
#include "records/data_folder.h"
#include "processor/send_all.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/record_tree.h"

namespace {

constexpr const char* kMissingRowId = "Missing variable 'rowid'!";

// Log lines of a query carry the connection thread's id, as every line of a TCP request does.
long RequestNumber() { return CurrentRequestId(); }

// A whole decimal number, else 0.
int ToNumber(const std::string& text) {
  // Strict, unlike LeadingNumber: one foreign character makes the whole text 0, so "12a" gives 0
  // while " -12 " gives -12.
  const std::string_view t = Trim(text);
  if (t.empty()) return 0;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return 0;
  long long value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    value = value * 10 + (t[i] - '0');
    // Checked after each digit, so the sum never nears the limit of long long and the cast to int
    // below cannot overflow: 2147483647 passes, 2147483648 gives 0.
    if (value > 0x7fffffffLL) return 0;
  }
  return t[0] == '-' ? -static_cast<int>(value) : static_cast<int>(value);
}

// The number of a parameter, or the default when the key is missing.
int Param(const tQUERYPARAMS& params, const char* key, int missing = 0) {
  // The default stands for a missing key alone; a key that is present with an empty or unreadable
  // value gives 0.
  const auto it = params.find(key);
  return it == params.end() ? missing : ToNumber(it->second);
}

// The leading decimal digits as a number (none: 0).
int LeadingNumber(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    // The bound is tested before a digit is taken, so at most nine significant digits count:
    // 1234567890 yields 123456789, which fits an int. Parsing stops at the first other character,
    // so "03 " gives 3 and "x3" gives 0.
    if (c < '0' || c > '9' || value > 99999999) break;
    value = value * 10 + (c - '0');
  }
  return static_cast<int>(value);
}

// Values escaped, each quoted, joined with ",", within brackets.
std::string Row(std::vector<std::string> values) {
  // Escaping comes before the quotes are added, so a quote inside a value cannot end its string
  // early.
  for (std::string& value : values) value = JsonEscapeUtf8(value);
  return "[" + JoinStrings(values, ',', '"') + "]";
}

// The first row after the opening text, each further after ",".
void AppendRow(cQUERYANSWER& answer, bool& first, const char* opening, const std::string& row) {
  // Set replaces whatever the answer held, so the opening is written with the first row and not
  // before. A query without rows therefore leaves the answer untouched, and callers must add the
  // closing brackets only when first has become false.
  if (first) {
    answer.Set(opening);
    first = false;
  } else {
    answer += ",";
  }
  answer += row;
}

std::string NoRecordText() { return MessageTextByIndex(256, Env().Language); }

void LogQueryError(const char* handler, const std::exception& e) {
  WriteLogId(RequestNumber(), std::string(handler) + ": query error: " + e.what());
}

// "OK:[" rows "]" of a tree: level, image and caption, or level and caption; nothing for an empty tree.
void WriteTreeRows(const cRECORDTREE& tree, bool withImage, cQUERYANSWER& answer) {
  // Level and image are written as bare numbers and the caption as a string, so a row reads
  // [1,2,"name"] with the image and [1,"name"] without it.
  bool first = true;
  for (const sRECORDTREEROW& row : tree.Rows()) {
    std::string text = "[" + std::to_string(row.level) + ",";
    if (withImage) text += std::to_string(row.image) + ",";
    text += "\"" + JsonEscapeUtf8(row.caption) + "\"]";
    AppendRow(answer, first, "OK:[", text);
  }
  if (!first) answer += "]";
}

bool IsFolder(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
  // counts as none.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole file; false with the error text, which names the file. Device folders are written by others:
// a link there is not followed, and a FIFO or device at the name is refused at once instead of holding
// the connection's thread until someone writes to it.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error) {
  int code = 0;
  // The size limit is passed into the read, and a file beyond it comes back as EFBIG, which gets
  // its own text here so that the message can name the limit.
  if (!platform::ReadPlainFile(path, bytes, &code, static_cast<std::size_t>(kFiscalFileLimit))) {
    error = path + ": " + (code == EFBIG ? "larger than " + std::to_string(kFiscalFileLimit) + " bytes"
                                         : platform::ReadErrorText(code));
    return false;
  }
  return true;
}

}  // namespace

std::string JsonEscapeUtf8(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) utf8::Append(clean, utf8::Decode(text, pos));
  const std::string escaped = JsonEscapeText(clean);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

// The result tells whether the query was handled, not whether it found anything. It is 0 without a
// cmd or when a handler reports failure, and 1 for an unknown command number, whose answer stays
// as it came in. The list handlers return 0 on a database error; the tree and file handlers put
// the error text in the answer and return 1.
int TFormX::RunQuery(const tQUERYPARAMS& params, cQUERYANSWER& answer) {
  [[maybe_unused]] cCOINIT com;
  const auto cmd = params.find("cmd");
  if (cmd == params.end()) return 0;
  switch (ToNumber(cmd->second)) {
    case kQryAgents: return get_list_of_agents(answer);
    case kQryMonths: return get_list_of_months(params, answer);
    case kQryMonthRecs: return get_month_recs(params, answer);
    case kQryYearStats: return get_year_stats(params, answer);
    case kQryRecordTree: return GetRecordTree(params, answer);
    case kQryFiscalFile: return GetFiscalFileText(params, answer);
    case kQryAnswerTree: return GetAnswerTree(params, answer);
    default: return 1;
  }
}

int TFormX::get_list_of_agents(cQUERYANSWER& answer) {
  try {
    cMYSQLITE3 db;
    // The platform credentials (MYUSERID, MYSUBKEY) are never read for an answer: their places stay empty.
    db.prepare("SELECT AGENTID, CAFM, CNAME, USERS, EAFDSS, PROFILEID, VATCLASS, OSTRELDEV FROM myagent");
    bool first = true;
    while (db.stepQuery()) {
      // Ten values a row: eight columns, then the two empty places, which keep the row's length
      // and positions steady for whoever reads it by index.
      AppendRow(answer, first, "{\"data\":[",
                Row({db.getColumnText("AGENTID"), db.getColumnText("CAFM"), db.getColumnText("CNAME"),
                     db.getColumnText("USERS"), db.getColumnText("EAFDSS"), db.getColumnText("PROFILEID"),
                     db.getColumnText("VATCLASS"), db.getColumnText("OSTRELDEV"), "", ""}));
    }
    if (!first) answer += "]}";
    return 1;
  } catch (const std::exception& e) {
    LogQueryError("TFormX::get_list_of_agents", e);
    return 0;
  }
}

int TFormX::get_list_of_months(const tQUERYPARAMS& params, cQUERYANSWER& answer) {
  // A missing agentid is refused with 0, while one that is present but unreadable is queried as
  // company 0.
  if (params.find("agentid") == params.end()) return 0;
  try {
    cMYSQLITE3 db;
    // Style 120 writes a date with the year first, so its first seven characters are the month:
    // 2024-03-15 becomes 2024-03. With year first and the month padded to two digits, sorting the
    // text downwards puts the newest month on top.
    db.prepare("SELECT CONVERT(VARCHAR(7), SUBMISSION, 120) AS YM, COUNT(*) AS NREC FROM ostrel  "
               "WHERE AGENTID=:AGENTID AND OWNOTHER=1  GROUP BY CONVERT(VARCHAR(7), SUBMISSION, 120)  "
               "ORDER BY YM DESC");
    db.bind(":AGENTID", Param(params, "agentid"));
    bool first = true;
    while (db.stepQuery()) AppendRow(answer, first, "OK:[", Row({db.getColumnText("YM"), db.getColumnText("NREC")}));
    if (!first) answer += "]";
    return 1;
  } catch (const std::exception& e) {
    LogQueryError("TFormX::get_list_of_months", e);
    return 0;
  }
}

// Brings the marks up to date, then reads the month page by page into a buffer of its own and
// hands the finished JSON over at the end. Unlike the other lists, a month without records is
// answered with an empty data array.
int TFormX::get_month_recs(const tQUERYPARAMS& params, cQUERYANSWER& answer) {
  const bool pending = Param(params, "pending") != 0;
  const int agentId = Param(params, "agentid");
  const auto rdate = params.find("rdate");
  cANSISTRSPLIT parts(rdate == params.end() ? std::string() : rdate->second, "-", 2);
  // "2024-03" gives year 2024 and month 3. Parts that do not start with a digit count as 0.
  const int year = LeadingNumber(parts.Item(0));
  const int month = LeadingNumber(parts.Item(1));
  try {
    cMYSQLITE3 db;
    {
      // Said with the single-record posts' counts, so that the counts add up to the "Sent:" lines.
      cCOUNTSENDS counting(TSendAllThread::SingleRecordTally());
      // Runs before the select so that the rows show the marks it leaves. The inner block ends the
      // counting at once, which keeps RepairIsready and the reading below out of the tally.
      RefreshMarkData(db);
    }
    RepairIsready(db, std::nullopt);
    // Each property of a record is a row of its own in myprop, hence one join per column. They are
    // left joins so that a record lacking a property, such as a series, is still listed with that
    // place empty.
    const std::string select =
        "SELECT TOP " + std::to_string(kMonthRecsPage) +
        " T1.RID, T1.RECTYPE, T1.MARK,  T2.PVALUE AS DOCSERIES,  T3.PVALUE AS DOCAA,  T4.PVALUE AS ISSUEDATE,  "
        "T6.PVALUE AS DOCTYPE,  T7.PVALUE AS TOTALVALUE,  T8.PVALUE AS DESTAFM,  T1.SUBMISSION  FROM ostrel T1  "
        "LEFT JOIN myprop T2 ON (T2.RID=T1.RID AND T2.PNAME='invoiceHeader/series')  "
        "LEFT JOIN myprop T3 ON (T3.RID=T1.RID AND T3.PNAME='invoiceHeader/aa')  "
        "LEFT JOIN myprop T4 ON (T4.RID=T1.RID AND T4.PNAME='invoiceHeader/issueDate')  "
        "LEFT JOIN myprop T6 ON (T6.RID=T1.RID AND T6.PNAME='invoiceHeader/invoiceType')  "
        "LEFT JOIN myprop T7 ON (T7.RID=T1.RID AND T7.PNAME='invoiceSummary/totalGrossValue')  "
        "LEFT JOIN myprop T8 ON (T8.RID=T1.RID AND T8.PNAME='counterpart/vatNumber')  "
        "WHERE T1.AGENTID=:AGENTID AND T1.OWNOTHER=1 " +
        std::string(pending ? " AND T1.MARK IS NULL " : "") +
        " AND DATEPART(year, T1.SUBMISSION)=:YEAR AND DATEPART(month, T1.SUBMISSION)=:MONTH ";
    // Read in pages in the order of the company's date index, each page going on after the last row of the
    // one before, so neither side ever holds the whole month and no page reads the month again.
    const std::string order = " ORDER BY T1.SUBMISSION, T1.RID";
    // RID breaks ties between records of the same SUBMISSION; without it the order within one date
    // would be open and a page border there could skip or repeat records. If a page ends at
    // 2024-03-05 with RID 70, the next one starts with a higher RID of that same SUBMISSION, or
    // else with a later one.
    const std::string firstPage = select + order;
    const std::string nextPage = select +
                                 " AND (T1.SUBMISSION > :LASTDAY1 OR (T1.SUBMISSION = :LASTDAY2 AND T1.RID > :LASTRID))" +
                                 order;
    // Takes the answer's own memory limit, so a long month spills to a file at the same size as
    // the final answer would.
    cQUERYANSWER rows(answer.MemoryLimit());
    bool first = true;
    std::string lastDay;
    int lastRid = 0;
    // A full page means there may be more, a short one ends the loop. A month that fills exactly
    // two pages costs a third, empty read. The starting value serves only to enter the loop.
    for (int read = kMonthRecsPage; read == kMonthRecsPage;) {
      // first has two uses: it picks the statement without the LAST parameters, and it holds back
      // the comma before the first row. It can still be true after a page only if that page was
      // empty, and then the loop ends.
      db.prepare(first ? firstPage : nextPage);
      db.bind(":AGENTID", agentId);
      db.bind(":YEAR", year);
      db.bind(":MONTH", month);
      if (!first) {
        db.bind(":LASTDAY1", lastDay);
        db.bind(":LASTDAY2", lastDay);
        db.bind(":LASTRID", lastRid);
      }
      for (read = 0; db.stepQuery(); ++read) {
        const std::string rid = db.getColumnText("RID");
        // The position is taken from every row, so after the page it is that of the last one,
        // which the next page binds.
        lastRid = ToNumber(rid);
        lastDay = db.getColumnText("SUBMISSION");
        const std::string label = GetRecTypeName(ToNumber(db.getColumnText("RECTYPE")));
        if (!first) rows += ",";
        first = false;
        rows += Row({rid, std::string(utf8::Left(label, 3)), db.getColumnText("MARK"), db.getColumnText("DOCTYPE"),
                     db.getColumnText("ISSUEDATE"), db.getColumnText("DOCSERIES"), db.getColumnText("DOCAA"),
                     db.getColumnText("TOTALVALUE"), db.getColumnText("DESTAFM")});
      }
    }
    // The brackets are put round the rows in a second buffer, filled piece by piece so that
    // spilled rows are not loaded into memory at once.
    cQUERYANSWER whole(answer.MemoryLimit());
    whole.Set("{\"data\":[");
    rows.WriteTo([&](const char* data, std::size_t size) {
      whole += std::string_view(data, size);
      return true;
    });
    whole += "]}";
    // The caller's answer is touched here for the first time; an exception anywhere above leaves
    // it as it was.
    answer.Take(whole);
    return 1;
  } catch (const std::exception& e) {
    LogQueryError("TFormX::get_month_recs", e);
    return 0;
  }
}

namespace {

// The counts of one month. They start at 0 because a group without records yields no row in the
// statistics queries.
struct cMYSTAT {
  int month = 0;
  int ownSent = 0, ownUnsent = 0, otherSent = 0, otherUnsent = 0;
};

}  // namespace

// Merges two grouped queries, sent and unsent, into one entry a month. The map keeps the months in
// ascending order, and months without records get no row. For March 2024 with 5 own sent, 2 own
// unsent and 1 other sent, the row is "03-2024", "5", "2", "7", "1", "0", "1".
int TFormX::get_year_stats(const tQUERYPARAMS& params, cQUERYANSWER& answer) {
  try {
    cMYSQLITE3 db;
    {
      // Said with the single-record posts' counts, so that the counts add up to the "Sent:" lines.
      cCOUNTSENDS counting(TSendAllThread::SingleRecordTally());
      RefreshMarkData(db);
    }
    const int agentId = Param(params, "agentid");
    const int year = Param(params, "ryear");
    std::map<int, cMYSTAT> stats;
    // The order matters, as the loop picks the statement by 1 - sent: first the records with a
    // mark, then those without. The two conditions exclude each other, and a NULL mark fails the
    // first one, so no record is counted twice.
    const char* const statements[] = {
        "SELECT DATEPART(month, SUBMISSION) AS MONTH, OWNOTHER, COUNT(*) AS N1 FROM ostrel  WHERE AGENTID=:AGENTID "
        "AND LEN(MARK) > 0 AND DATEPART(year, SUBMISSION)=:YEAR  GROUP BY DATEPART(month, SUBMISSION), OWNOTHER",
        "SELECT DATEPART(month, SUBMISSION) AS MONTH, OWNOTHER, COUNT(*) AS N1 FROM ostrel  WHERE AGENTID=:AGENTID "
        "AND (MARK IS NULL OR LEN(MARK) = 0) AND DATEPART(year, SUBMISSION)=:YEAR  GROUP BY DATEPART(month, "
        "SUBMISSION), OWNOTHER"};
    for (int sent = 1; sent >= 0; --sent) {
      db.prepare(statements[1 - sent]);
      db.bind(":AGENTID", agentId);
      db.bind(":YEAR", year);
      while (db.stepQuery()) {
        const int month = ToNumber(db.getColumnText("MONTH"));
        // Creates the month with zero counts when it is new, so a month found by just one of the
        // two queries still gets a full row.
        cMYSTAT& stat = stats[month];
        stat.month = month;
        const int n = ToNumber(db.getColumnText("N1"));
        const bool own = ToNumber(db.getColumnText("OWNOTHER")) == kOwnDocument;
        (own ? (sent ? stat.ownSent : stat.ownUnsent) : (sent ? stat.otherSent : stat.otherUnsent)) = n;
      }
    }
    bool first = true;
    for (const auto& [month, s] : stats) {
      char period[32];
      std::snprintf(period, sizeof period, "%02d-%04d", month, year);
      AppendRow(answer, first, "{\"data\":[",
                Row({period, std::to_string(s.ownSent), std::to_string(s.ownUnsent),
                     std::to_string(s.ownSent + s.ownUnsent), std::to_string(s.otherSent),
                     std::to_string(s.otherUnsent), std::to_string(s.otherSent + s.otherUnsent)}));
    }
    if (!first) answer += "]}";
    return 1;
  } catch (const std::exception& e) {
    LogQueryError("TFormX::get_year_stats", e);
    return 0;
  }
}

// Shows a record as the tree of its XML. Each outcome returns 1, with a missing parameter, an
// unknown record or a database error told in the answer's text.
int TFormX::GetRecordTree(const tQUERYPARAMS& params, cQUERYANSWER& answer) {
  if (params.find("rowid") == params.end()) {
    answer.Set(kMissingRowId);
    return 1;
  }
  const int rid = Param(params, "rowid");
  try {
    cMYSQLITE3 db;
    db.prepare("SELECT RECTYPE, XMLTOSEND FROM ostrel WHERE RID=:RID");
    db.bind(":RID", rid);
    if (!db.stepQuery()) {
      answer.Set(NoRecordText());
      return 1;
    }
    const int recType = ToNumber(db.getColumnText("RECTYPE"));
    std::string xml = db.getColumnText("XMLTOSEND");
    // The statement is closed before the same connection object is handed to MakeRecordXml; both
    // columns have been copied by then.
    db.finalize();
    // Types 1 to 3 have their XML built anew from the record, types 4 to 6 show the stored
    // XMLTOSEND, and for any other type the text is dropped so that the tree is filled from an
    // empty string.
    if (recType >= 1 && recType <= 3) {
      std::ostringstream stream;
      if (!MakeRecordXml(db, rid, recType, std::nullopt, stream)) {
        answer.Set("");
        return 1;
      }
      xml = stream.str();
    } else if (recType < 4 || recType > 6) {
      xml.clear();
    }
    cRECORDTREE tree;
    FillRecordTree(tree, xml, recType);
    WriteTreeRows(tree, true, answer);
  } catch (const std::exception& e) {
    answer.Set(std::string("Database error: ") + e.what());
  }
  return 1;
}

// Finds a document's text file from its device key: the key is split into serial, z and doc, the
// import settings give the base folder, and the file is looked for under serial/z. Each failing
// step ends with its own message in the answer and a result of 1.
int TFormX::GetFiscalFileText(const tQUERYPARAMS& params, cQUERYANSWER& answer) {
  if (params.find("rowid") == params.end()) {
    answer.Set(kMissingRowId);
    return 1;
  }
  std::string key;
  try {
    cMYSQLITE3 db;
    db.prepare("SELECT FHMKEY FROM ostrel WHERE RID=:RID");
    db.bind(":RID", Param(params, "rowid"));
    if (!db.stepQuery()) {
      answer.Set(NoRecordText());
      return 1;
    }
    key = std::string(Trim(db.getColumnText("FHMKEY")));
  } catch (const std::exception&) {
    answer.Set("Database error, can not read FHMKEY!");
    return 1;
  }
  std::string serial, z, doc;
  if (!SplitDeviceKey(key, serial, z, doc)) {
    answer.Set("FHMKEY not good!");
    return 1;
  }
  if (MyGlobal.ImportSources.empty()) {
    answer.Set("Import model not set!");
    return 1;
  }
  // The first import source alone decides where to look; further ones are not consulted.
  const MYIMPORTSRC& source = MyGlobal.ImportSources[0];
  std::string folder;
  switch (source.EafdssImportModel) {
    case 0:
    case 3:
      folder = Env().ClientSaveDir;
      break;
    case 1:
      folder = platform::NormalizeSeparators(source.EafdssImportPath);
      // With ImportMoveFiles set the files are looked for in the Done folder under the import
      // path, not in the path itself.
      if (source.ImportMoveFiles) folder += "/Done";
      break;
    default:
      answer.Set("Unexpected import model " + std::to_string(source.EafdssImportModel));
      return 1;
  }
  const std::string zFolder = platform::ResolvePathNoCase(folder + "/" + serial + "/" + z);
  // With z 0012 and doc 0034 the pattern is the serial, anything, then 00120034_a.txt. The part
  // between serial and z is not known from the key, hence the wildcard.
  const std::string pattern = serial + "*" + z + doc + "_a.txt";
  std::vector<std::string> names;
  if (platform::FindFiles(zFolder, pattern, platform::FindKind::Any, names) != platform::FindResult::Found) {
    answer.Set("Nothing found for " + folder + "/" + serial + "/" + z + "/" + pattern);
    return 1;
  }
  for (const std::string& name : names) {
    const std::string path = zFolder + "/" + name;
    // The wildcard also lets names of other lengths through, so the length is checked: 31
    // characters, of which the ending _a.txt takes 6 and leaves 25 for serial, middle part, z and
    // doc. Folders have to be dropped here because the search asked for any kind of entry.
    if (name.size() != 31 || IsFolder(path)) continue;
    std::string bytes, error;
    // The first name that fits settles the answer, whether or not it can be read; later matches
    // are not tried.
    if (!ReadFileBytes(path, bytes, error)) {
      WriteLogId(RequestNumber(), "GetFiscalFileText: " + error);
      answer.Set("Could not read A.TXT, error: " + error);
    } else {
      // The bytes are taken as Windows Greek text and converted, since answers are sent as UTF-8.
      answer.Set(CodePageToUtf8(bytes, kCpWindowsGreek));
    }
    return 1;
  }
  answer.Set("Could not find A.TXT");
  return 1;
}

// Shows the stored reply to a record's submission as a tree without images. The reply is parsed
// only when RETVAL is "0"; an empty RETVAL and any other value are answered with a message
// instead.
int TFormX::GetAnswerTree(const tQUERYPARAMS& params, cQUERYANSWER& answer) {
  if (params.find("rowid") == params.end()) {
    answer.Set(kMissingRowId);
    return 1;
  }
  std::string retval, retdata;
  try {
    cMYSQLITE3 db;
    db.prepare("SELECT RETVAL, RETDATA FROM ostrel WHERE RID=:RID");
    db.bind(":RID", Param(params, "rowid"));
    if (!db.stepQuery()) {
      // An unknown record is noted in the log, and the answer stays as it came in.
      WriteLogId(RequestNumber(), NoRecordText());
      return 1;
    }
    retval = db.getColumnText("RETVAL");
    retdata = db.getColumnText("RETDATA");
  } catch (const std::exception&) {
    answer.Set("Database error, can not read RET info!");
    return 1;
  }
  if (retval.empty()) {
    answer.Set("Δεν έχει υποβληθεί, ή δεν υπάρχουν πληροφορίες απάντησης!");
    return 1;
  }
  // Compared as text, so nothing but the exact "0" passes; a value of -5 is shown after the error
  // word as it is stored.
  if (retval != "0") {
    answer.Set("Λάθος " + retval);
    return 1;
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(retdata.data(), retdata.size())) {
    answer.Set("");
    return 1;
  }
  // With its default options pugixml leaves out the XML declaration and comments, so the first
  // child is the root element.
  const pugi::xml_node top = doc.first_child();
  if (!top) {
    answer.Set("Λάθος " + retval);
    return 1;
  }
  cRECORDTREE tree;
  // The root element becomes the top row and its children are added below it; doc has to stay
  // alive until this is done, as the nodes point into it.
  AddXmlNodeChildren(top, *tree.AddRoot(top.name(), kImgElement));
  WriteTreeRows(tree, false, answer);
  return 1;
}
