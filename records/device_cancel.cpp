// Device cancellations: linking a fiscal device's cancelling documents to the sales they cancel and making
// the platform cancellation records.
#include "records/device_cancel.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "data/zip_reader.h"
#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/profiler.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"
#include "foundation/utf8.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "records/data_folder.h"
#include "records/etxt_intake.h"
#include "records/file_refusals.h"
#include "records/intake_context.h"
#include "records/platform_rules.h"
#include "records/profiles.h"

namespace {

// Both strings are compared byte for byte as UTF-8, in exact letter case, so the printed text has
// to be converted from code page 1253 before FindCancelledNumber sees it.
constexpr const char* kMarker = "ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ";
constexpr const char* kLabel = "ΤΙΜ.ΠΩΛΗΣΗΣ";

void Show(const std::string& text) { ShowMsgBox(text, MB_ICONWARNING | MB_TOPMOST); }

void Log(const std::string& origin, const std::string& text) {
  std::ostringstream line;
  line << CLR(origin) << text;
  WriteLogStream(line);
}

// Only the verdict of SplitDeviceKey matters here; the parts it fills are thrown away.
bool IsDeviceFileKey(const std::string& fhmkey) {
  std::string serial, z, doc;
  return SplitDeviceKey(fhmkey, serial, z, doc);
}

// The total must be above zero, which holds for the one caller because it runs inside the loop
// over the candidates. One of two gives "50.00%".
std::string Share(std::size_t done, std::size_t all) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2lf%%", static_cast<double>(done) / static_cast<double>(all) * 100.0);
  return buf;
}

// The printed text whose name matches namePattern from the Z's archive in folder (named <serial><z>.zip, in
// any letter case); false when there is no such archive or entry, or it cannot be read.
bool ReadFromArchive(const std::string& folder, const std::string& serial, const std::string& z,
                     const std::string& namePattern, std::string& bytes) {
  // For serial QBX10000000 and Z 0001 the name looked for is QBX100000000001.zip. The name found
  // is used for the path below, since its letter case may differ from the one asked for.
  const auto archive = platform::FindNameNoCase(WithoutTrailingSlash(folder), serial + z + ".zip");
  if (!archive) return false;
  const std::string path = JoinPath(folder, *archive);
  ZipHandle* zip = ZipOpenFile(path);
  if (!zip) {
    Log("GetCancelationData", "Could not open " + path);
    return false;
  }
  bool read = false;
  ZipEntry summary;
  // Index -1 asks for the summary of the whole archive; its index field then holds the number of
  // entries, which bounds the loop.
  if (ZipGetItem(zip, -1, &summary) == kZipOk) {
    for (int i = 0; i < summary.index && !read; ++i) {
      ZipEntry entry;
      // An entry that cannot be described ends the search, and the caller gets false.
      if (ZipGetItem(zip, i, &entry) != kZipOk) break;
      const std::string& name = entry.name;
      // The star in the pattern matches a run of any length, so the length check pins it down: 11
      // characters of serial, 6 for the star, 4 of Z, 4 of document number and 6 of "_a.txt" make
      // 31.
      if (name.size() != 31 || !platform::WildcardMatch(namePattern, name)) continue;
      if (ZRESULT r = ZipReadItem(zip, i, bytes); r == kZipOk) {
        read = true;
      } else {
        // A matching entry that fails to unpack is logged and the loop goes on, so a later
        // matching entry can still supply the text.
        char text[128];
        ZipResultText(r, text, sizeof text);
        Log("GetCancelationData", "Archive " + path + ", entry " + name + ": " + text);
      }
    }
  }
  // The loop ends through the flag or a break rather than a return, so an opened archive reaches
  // this close on each of those paths.
  ZipClose(zip);
  return read;
}

}  // namespace

// Walks the lines with one piece of state, whether a marker has been passed. The first label after
// a marker settles the result: each branch below it returns, so a later label is not tried when
// the first gives no number.
long long FindCancelledNumber(const std::string& printedText) {
  const std::vector<std::string> lines = SplitLinesKeepEmpty(printedText);
  bool marked = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(kMarker) != std::string::npos) {
      marked = true;  // a later marker moves the start
      // The rest of a marker line is skipped, so a label printed on that same line does not count.
      continue;
    }
    if (!marked) continue;
    const std::size_t at = lines[i].find(kLabel);
    if (at == std::string::npos) continue;
    // A label on the last line has no line under it to read.
    if (i + 1 >= lines.size()) return -1;
    // The number starts one character right of where the label begins, counted in characters.
    const std::size_t column = utf8::Length(std::string_view(lines[i]).substr(0, at)) + 1;
    const std::string& next = lines[i + 1];
    if (utf8::Length(next) < column) return -1;  // a short line holds nothing there
    // Columns are counted in characters but the scan works on bytes, and a Greek letter takes two
    // bytes in UTF-8. With the label after "ΑΒΓ " the column is 5; in "ΑΒΓΔΕ 42" that is byte 10,
    // the space before 42.
    std::size_t p = utf8::OffsetOf(next, column);
    while (p < next.size() && next[p] == ' ') ++p;
    if (p < next.size() && (next[p] == '-' || next[p] == '+')) {
      // A minus is refused outright, because negative results are reserved for "no number"; a plus
      // is simply stepped over.
      if (next[p] == '-') return -1;
      ++p;
    }
    long long value = 0;
    // The start is kept for two reasons: to tell "no digits" from a printed 0, and to stop after
    // 18 digits, which always fit in a long long.
    const std::size_t digitsFrom = p;
    while (p < next.size() && next[p] >= '0' && next[p] <= '9' && p - digitsFrom < 18) value = value * 10 + (next[p++] - '0');
    // A longer number read in part would name another sale.
    if (p < next.size() && next[p] >= '0' && next[p] <= '9') return -1;
    // Text after the digits is ignored, so "+12x" gives 12.
    return p == digitsFrom ? -1 : value;
  }
  return -1;
}

// Prepares its statement on the caller's connection, so a caller has to be done with its own query
// first; GetCancelationData finalizes before each call. Exceptions end here as a box and false,
// and callers that ignore the result carry on.
bool UpdateXFlag(cSQLITE3& db, int rid, int value) {
  try {
    IntakeCheck(db, db.prepare("UPDATE ostrel SET XFLAG=:XFLAG WHERE RID=:RID"));
    IntakeCheck(db, db.bind(":XFLAG", value));
    IntakeCheck(db, db.bind(":RID", rid));
    IntakeCheck(db, db.stepDo());
    return true;
  } catch (const std::exception& e) {
    Show(std::string("UpdateXFlag: ") + e.what());
    return false;
  }
}

// All three conditions must hold. The key has to split into serial, Z and document number because
// the printed text is later located from those parts; a key such as "CSV.2024.77" leads to no
// device file and gets no marker.
std::optional<int> InitialXFlag(int ownOther, int deviceDocType, const std::string& fhmkey) {
  if (ownOther == 1 && deviceDocType == kCancelDocType && IsDeviceFileKey(fhmkey)) return kXFlagUnexamined;
  return std::nullopt;
}

std::vector<std::string> CancelTextFolders(const std::string& submission) {
  if (MyGlobal.ImportSources.empty()) return {};
  // Only the first import source decides, the same one whose model CheckCancelations reads.
  const MYIMPORTSRC& source = MyGlobal.ImportSources[0];
  // The spooler's and the tax centre's device files lie in the spooler's save folder.
  if (source.EafdssImportModel == 0 || source.EafdssImportModel == 3) return {Env().ClientSaveDir};
  // An empty list makes GetCancelationData return before it touches XFLAG, so the record stays
  // open for a later run.
  if (source.EafdssImportModel != 1 || source.EafdssImportPath.empty()) return {};
  // Where the intake leaves a document: in place, moved to Done, and in either under a month folder.
  const std::string data = source.EafdssImportPath;
  const std::string done = DoneFolderOf(data);
  // The order is the search order, and the first folder that yields the text wins.
  std::vector<std::string> folders{data, done};
  // The first seven characters of "2024-05-07" give the month folder "2024-05". A shorter or empty
  // date leaves just the two base folders.
  if (submission.size() >= 7) {
    const std::string month = submission.substr(0, 7);
    folders.push_back(JoinPath(data, month));
    folders.push_back(JoinPath(done, month));
  }
  return folders;
}

// Works in stages: find the printed text, read the cancelled number from it, take series and
// company from the cancelling record, look for exactly one matching sale, and store its RID in
// XFLAG. Writing kXFlagSaleNotFound closes the case, since later checks no longer select the
// record; leaving XFLAG alone means it is tried again.
bool GetCancelationData(cSQLITE3& db, const std::vector<std::string>& folders, const cCANCELDATA& candidate) {
  if (folders.empty()) return false;  // nowhere to look: left for when a source names its folder
  std::string serial, z, daily;
  if (!SplitDeviceKey(candidate.FHMKEY, serial, z, daily)) {
    UpdateXFlag(db, candidate.RID, kXFlagSaleNotFound);
    return false;
  }
  // The key does not carry the six characters between serial and Z that the file name has, hence
  // the star: "QBX10000000*00010019_a.txt" matches "QBX1000000024050700010019_a.txt".
  const std::string namePattern = serial + "*" + z + daily + "_a.txt";
  auto withSlash = [](const std::string& folderArg) {
    std::string folder = platform::NormalizeSeparators(folderArg);
    if (folder.empty() || folder.back() != '/') folder += "/";
    return folder;
  };
  std::string bytes;
  bool found = false;
  for (const std::string& folderArg : folders) {
    const std::string folder = withSlash(folderArg);
    const std::string dir = platform::ResolvePathNoCase(folder + serial + "/" + z + "/");
    std::vector<std::string> names;
    platform::FindFiles(dir, namePattern, platform::FindKind::Files, names);
    for (const std::string& name : names) {
      // As in the archive search, the length keeps the star to exactly six characters.
      if (name.size() != 31) continue;
      int error = 0;
      // A file that is found but not read settles the document at once: it is marked, and neither
      // the archive nor the remaining folders are tried.
      if (!platform::ReadPlainFile(JoinPath(dir, name), bytes, &error, kMaxDeviceFileBytes)) {
        Log("GetCancelationData", "Load A.TXT " + JoinPath(dir, name) + " error: " + platform::ReadErrorText(error));
        UpdateXFlag(db, candidate.RID, kXFlagSaleNotFound);
        return false;
      }
      found = true;
      break;
    }
    // A device that leaves its files in archives: the Z's archive in the same folder.
    if (!found) found = ReadFromArchive(folder, serial, z, namePattern, bytes);
    // Later folders are not searched once a plain file or an archive entry has supplied the text.
    if (found) break;
  }
  if (!found) {
    // The box names only the first folder, although every folder in the list was searched. It
    // appears once per document, because the marker set next keeps the record out of later checks.
    Show("Could not find file " + withSlash(folders.front()) + serial + "/" + z + "/" + namePattern);
    UpdateXFlag(db, candidate.RID, kXFlagSaleNotFound);
    return false;
  }

  // The device's text is in code page 1253, while the marker and label searched for are UTF-8.
  const long long number = FindCancelledNumber(CodePageToUtf8(bytes, 1253));
  if (number < 0) {
    UpdateXFlag(db, candidate.RID, kXFlagSaleNotFound);
    return false;
  }

  int saleRid = 0;
  try {
    // The printed text gives only a number, so the series comes from the cancelling document
    // itself. The inner join returns no row when that record has no series, and then no sale can
    // be named.
    IntakeCheck(db, db.prepare("SELECT P1.PVALUE, T1.AGENTID FROM ostrel T1 JOIN myprop P1 ON (P1.RID=T1.RID AND "
                               "P1.PNAME='invoiceHeader/series') WHERE T1.RID=:RID"));
    IntakeCheck(db, db.bind(":RID", candidate.RID));
    if (!IntakeRow(db)) {
      // The query is closed first because UpdateXFlag prepares its own statement on the same
      // connection.
      db.finalize();
      UpdateXFlag(db, candidate.RID, kXFlagSaleNotFound);
      return false;
    }
    const std::string series = db.getColumnTextAt(0);
    const int agentId = IntOrZero(db.getColumnTextAt(1));
    db.finalize();

    // The sale: an own document (type 1) of the same company with this series and number, from the same
    // device when several devices of the company number alike. Two such documents leave the link open to
    // doubt, so neither is taken.
    IntakeCheck(db, db.prepare("SELECT T1.RID, T1.FHMKEY FROM ostrel T1  JOIN myprop P1 ON (P1.RID=T1.RID AND "
                               "P1.PNAME='invoiceHeader/aa')  JOIN myprop P2 ON (P2.RID=T1.RID AND "
                               "P2.PNAME='invoiceHeader/series')  WHERE T1.AGENTID=:AGENTID AND T1.RECTYPE=1 AND "
                               "T1.OWNOTHER=1 AND T1.RID<>:RID AND P1.PVALUE=:AA AND P2.PVALUE=:SERIES"));
    IntakeCheck(db, db.bind(":AGENTID", agentId));
    IntakeCheck(db, db.bind(":RID", candidate.RID));
    // The number is compared as text without leading zeros: a sale stored as "17" matches, one
    // stored as "017" does not.
    IntakeCheck(db, db.bind(":AA", std::to_string(number)));
    IntakeCheck(db, db.bind(":SERIES", series));
    std::vector<int> all, sameDevice;
    while (IntakeRow(db)) {
      const int rid = IntOrZero(db.getColumnTextAt(0));
      all.push_back(rid);
      // The first 11 characters of a device key are the serial. Keys of other kinds still count in
      // the company-wide list.
      if (EqualsNoCase(db.getColumnTextAt(1).substr(0, 11), serial)) sameDevice.push_back(rid);
    }
    db.finalize();
    // With one sale from this device and one from another, the device's own is taken; with none
    // from this device, a single sale of the company will do. Two from the same device remain
    // ambiguous.
    const std::vector<int>& matches = sameDevice.empty() ? all : sameDevice;
    if (matches.size() != 1) {
      // Only an ambiguous result is logged; finding no sale just sets the marker.
      if (matches.size() > 1)
        Log("GetCancelationData", "Sale " + std::to_string(number) + " of series " + series + " for RID=" +
                                      std::to_string(candidate.RID) + " is not unique");
      UpdateXFlag(db, candidate.RID, kXFlagSaleNotFound);
      return false;
    }
    saleRid = matches.front();
  } catch (const std::exception& e) {
    db.finalize();
    Log("GetCancelationData", e.what());
    // XFLAG is left untouched after a database error, so the next check examines the document
    // again.
    return false;
  }
  // IntOrZero can yield 0, which must not be stored as a link; CreateCancellation follows only
  // values above 0.
  if (!IsCancelLink(saleRid)) {
    UpdateXFlag(db, candidate.RID, kXFlagSaleNotFound);
    return false;
  }
  return UpdateXFlag(db, candidate.RID, saleRid);
}

// Runs in three steps: collect all rows into memory, deal with those lacking a recipient, then
// link the rest one by one. Collecting first matters because linking prepares further statements
// on the same connection.
void CheckCancelations(cSQLITE3& db, const std::function<void(const std::string&)>& progress) {
  cPROFILER profiler("CheckCancelations");
  if (MyGlobal.ImportSources.empty()) {
    // The processor checks on every send run: a settings gap is said once a day, not every minute.
    if (FirstTimeToday("CheckCancelations: no import source")) WriteLog("Import model not set!");
    return;
  }
  const int model = MyGlobal.ImportSources[0].EafdssImportModel;
  if (model != 0 && model != 1 && model != 3) return;  // no device files behind the records

  std::vector<int> noRecipient;
  std::vector<std::pair<cCANCELDATA, std::string>> candidates;  // with the submission date
  try {
    const std::string unexamined = std::to_string(kXFlagUnexamined);
    // The key is cut by position to reach the table's line: 'QBX1000000000010019_e.txt' joins S11
    // 'QBX10000000', Z4 1 and DAILY 19. The LIKE on ";215;" is only a coarse filter, made exact in
    // the loop below.
    if (model == 3) {
      // The tax-centre table's line tells the document type; records from before the intake marked
      // cancelling documents are still found by it.
      IntakeCheck(db, db.prepare(
                          "SELECT T1.RID, T1.FHMKEY, CONVERT(VARCHAR, T1.SUBMISSION, 120) AS SUBMISSION, A.ETXT  FROM "
                          "ostrel T1  JOIN abmaiex A ON (A.S11=SUBSTRING(T1.FHMKEY, 1, 11) AND "
                          "A.Z4=CAST(SUBSTRING(T1.FHMKEY, 12, 4) AS INT) AND A.DAILY=CAST(SUBSTRING(T1.FHMKEY, 16, 4) "
                          "AS INT))  WHERE T1.RECTYPE=1 AND T1.OWNOTHER=1 AND T1.ISREADY IS NULL AND T1.MARK IS NULL "
                          "AND (T1.XFLAG IS NULL OR T1.XFLAG=" + unexamined +
                          ") AND LEN(T1.FHMKEY)=25 AND T1.FHMKEY LIKE '%e.txt' AND A.ETXT LIKE '%;215;%'  ORDER BY T1.RID"));
    } else {
      // The intake marked the device's cancelling documents; the recipient is the stored counterpart.
      IntakeCheck(db, db.prepare(
                          "SELECT T1.RID, T1.FHMKEY, CONVERT(VARCHAR, T1.SUBMISSION, 120) AS SUBMISSION, P1.PVALUE AS "
                          "RECIPIENT  FROM ostrel T1  LEFT JOIN myprop P1 ON (P1.RID=T1.RID AND "
                          "P1.PNAME='counterpart/vatNumber')  WHERE T1.RECTYPE=1 AND T1.OWNOTHER=1 AND T1.ISREADY IS "
                          "NULL AND T1.MARK IS NULL AND T1.XFLAG=" + unexamined +
                          " AND LEN(T1.FHMKEY)=25 AND T1.FHMKEY LIKE '%e.txt'  ORDER BY T1.RID"));
    }
    while (IntakeRow(db)) {
      std::string recipient;
      if (model == 3) {
        const cANSISTRSPLIT fields(db.getColumnText("ETXT"), ";", 23);
        // A 215 elsewhere in the line, for instance as the series, also passes the SQL filter;
        // only the field at index 8, counted from 0, tells the document type.
        if (IntOrZero(fields.Item(8)) != kCancelDocType) continue;
        recipient = fields.Item(1);
      } else {
        recipient = Trim(db.getColumnText("RECIPIENT"));
      }
      const int rid = IntOrZero(db.getColumnText("RID"));
      // These documents are not linked in this run. With AutoProcessCan 0 nothing more happens to
      // them, and the next check collects them again.
      if (recipient.empty()) {
        noRecipient.push_back(rid);
        continue;
      }
      const std::string key = db.getColumnText("FHMKEY");
      // The SQL checks only the key's length and ending; a key that does not split is dropped here
      // with its XFLAG unchanged.
      if (IsDeviceFileKey(key)) candidates.push_back({{rid, key}, db.getColumnText("SUBMISSION")});
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    Log("CheckCancelations", std::string("Collect error: ") + e.what());
    return;
  }

  // An empty list must not get past this point, since "IN ()" is not valid SQL.
  if (!noRecipient.empty() && MyGlobal.AutoProcessCan != 0) {
    const std::string ids = JoinInts(noRecipient, ',');
    try {
      if (MyGlobal.AutoProcessCan == 1) {
        // Once marked, the records match neither NULL nor kXFlagUnexamined, so later checks pass
        // them by.
        IntakeCheck(db, db.exec("UPDATE ostrel SET XFLAG=" + std::to_string(kXFlagNoRecipient) + " WHERE RID IN (" +
                                ids + ")"));
      } else if (MyGlobal.AutoProcessCan == 2) {
        // Record and properties go in one transaction; otherwise a failure between the two deletes
        // would leave properties without their record.
        IntakeCheck(db, db.startTrans());
        IntakeCheck(db, db.exec("DELETE FROM ostrel WHERE RID IN (" + ids + ")"));
        IntakeCheck(db, db.exec("DELETE FROM myprop WHERE RID IN (" + ids + ")"));
        IntakeCheck(db, db.completeTrans());
      }
    } catch (const std::exception& e) {
      AbortQuietly(db);
      Log("CheckCancelations", std::string("Update (delete) XFLAG error: ") + e.what());
      // Linking is skipped for this run as well; the candidates keep their XFLAG and are collected
      // again next time.
      return;
    }
  }

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& [candidate, submission] = candidates[i];
    // The result is not used: a document that cannot be linked does not hold up the others, and
    // progress counts it as done.
    GetCancelationData(db, CancelTextFolders(submission), candidate);
    if (progress) progress(Share(i + 1, candidates.size()));
  }
}

// The refusals run from the record itself to its link, its type and the sale's mark, each with its
// own message. Only then does a transaction start, which covers the lock, the search for an
// earlier cancellation and the insert.
bool CreateCancellation(cSQLITE3& db, int rid) {
  const std::string id = std::to_string(rid);
  int saleRid = 0, agentId = 0, recType = 0, ownOther = 0;
  std::string xflag, mark, submission;
  try {
    // The left join returns a row even when the link leads nowhere, which separates "no such
    // record" from "no such sale". The sale must agree in company, ownership and type, and the
    // "XFLAG > 0" condition keeps the negative markers from being followed.
    IntakeCheck(db, db.prepare("SELECT T1.RECTYPE, T1.OWNOTHER, T1.XFLAG, T2.RID AS SALERID, T2.AGENTID AS "
                               "SALEAGENT, T2.MARK AS SALEMARK, CONVERT(VARCHAR, T2.SUBMISSION, 120) AS SALESUBMISSION "
                               " FROM ostrel T1  LEFT JOIN ostrel T2 ON (T1.XFLAG > 0 AND T2.RID=T1.XFLAG AND "
                               "T2.AGENTID=T1.AGENTID AND T2.OWNOTHER=T1.OWNOTHER AND T2.RECTYPE=T1.RECTYPE)  WHERE "
                               "T1.RID=:RID"));
    IntakeCheck(db, db.bind(":RID", rid));
    if (!IntakeRow(db)) {
      db.finalize();
      Show("Δεν βρέθηκε η εγγραφή RID=" + id + " προς ακύρωση!");
      return false;
    }
    recType = IntOrZero(db.getColumnText("RECTYPE"));
    ownOther = IntOrZero(db.getColumnText("OWNOTHER"));
    xflag = db.getColumnText("XFLAG");
    saleRid = IntOrZero(db.getColumnText("SALERID"));
    agentId = IntOrZero(db.getColumnText("SALEAGENT"));
    mark = db.getColumnText("SALEMARK");
    submission = db.getColumnText("SALESUBMISSION");
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    Show(std::string("Read existing error: ") + e.what());
    return false;
  }
  if (saleRid == 0) {
    Show("Δεν υπάρχει η εγγραφή XFLAG=" + xflag + " για το RID=" + id + ". προς ακύρωση!");
    return false;
  }
  // Testing the cancelling record is enough, because the join has already required the sale to
  // have the same type and ownership.
  if (recType != 1 || ownOther != 1) {
    Show("Ακατάλληλος τύπος εγγραφής (RID=" + id + "), μόνο 'ίδιες' πωλήσεις επιτρέπονται!");
    return false;
  }
  if (Trim(mark).empty()) {
    Show("Η εγγραφή " + id + " δεν έχει πάρει MARK, δεν μπορεί να γίνει ακύρωση!");
    return false;
  }
  // The cancellation carries the mark alone, which the platform takes only as its own.
  if (!IsPlatformMark(mark)) {
    Show("Το MARK «" + LogSafe(mark) + "» της εγγραφής " + id + " δεν είναι MARK της πλατφόρμας, δεν μπορεί να γίνει ακύρωση!");
    return false;
  }
  // The check and the insert are one step: two requests at once must not make two cancellations.
  try {
    IntakeCheck(db, db.startTrans());
    // The lock comes before the search and the transaction stays open until the insert is
    // committed; searching first would let two requests both find nothing. The locked key is the
    // FHMKEY that the insert writes.
    IntakeCheck(db, db.lockKey(RecordKeyLock(agentId, "CAN." + mark)));
    IntakeCheck(db, db.prepare("SELECT RID, CONVERT(VARCHAR, SUBMISSION, 120) AS SUBMISSION FROM ostrel WHERE "
                               "AGENTID=:AGENTID AND RECTYPE=6 AND XMLTOSEND=:MARK"));
    IntakeCheck(db, db.bind(":AGENTID", agentId));
    IntakeCheck(db, db.bind(":MARK", mark));
    if (IntakeRow(db)) {
      // The message is put together while the row is still open, before finalize.
      const std::string text = "Ήδη υπάρχει η εγγραφή " + db.getColumnText("RID") + " στις " + db.getColumnText("SUBMISSION");
      db.finalize();
      // The transaction is ended before the box is shown, so it is not held open while someone
      // reads the message.
      AbortQuietly(db);
      Show(text);
      return false;
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    AbortQuietly(db);
    Show(std::string("Check error: ") + e.what());
    return false;
  }
  try {
    // The new record holds the bare mark as its content and takes the sale's submission date, not
    // today's; only CREDAYTIME is the current time. For mark 400001234567890 the key is
    // "CAN.400001234567890".
    IntakeCheck(db, db.prepare("INSERT INTO ostrel (AGENTID, OWNOTHER, RECTYPE, FHMKEY, XMLTOSEND, CREDAYTIME, "
                               "SUBMISSION)  VALUES(:AGENTID, 1, 6, :FHMKEY, :XMLTOSEND, :CREDAYTIME, :SUBMISSION)"));
    IntakeCheck(db, db.bind(":AGENTID", agentId));
    IntakeCheck(db, db.bind(":FHMKEY", "CAN." + mark));
    IntakeCheck(db, db.bind(":XMLTOSEND", mark));
    IntakeCheck(db, BindDateTime(db, ":CREDAYTIME", std::chrono::system_clock::now()));
    IntakeCheck(db, db.bind(":SUBMISSION", submission));
    IntakeCheck(db, db.stepDo());
    // The commit sits inside the same try, so a failed commit is also rolled back and reported as
    // an insert error.
    IntakeCheck(db, db.completeTrans());
  } catch (const std::exception& e) {
    AbortQuietly(db);
    Show(std::string("Insert error: ") + e.what());
    return false;
  }
  WriteLog("Cancellation made: RID=" + id + " cancels RID=" + std::to_string(saleRid) + " (MARK " + mark + ")");
  return true;
}
