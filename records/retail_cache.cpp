// The retail summary cache: receipts summed while an import runs, written as
// one summary record per key at the end of the run.
#include "records/retail_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/profiler.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"
#include "records/edata.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/written_amount.h"

cLIANIKIKEY::cLIANIKIKEY(int agentId, int branch, std::string afm, std::string period, std::string docType, int,
                         const std::string&)
    : AGENTID(agentId), Branch(branch), Afm(std::move(afm)), Period(std::move(period)), DocType(std::move(docType)) {}

bool CompareLianikiKey::operator()(const cLIANIKIKEY& a, const cLIANIKIKEY& b) const {
  if (a.AGENTID != b.AGENTID) return a.AGENTID < b.AGENTID;
  if (a.Branch != b.Branch) return a.Branch < b.Branch;
  if (a.Afm != b.Afm) return a.Afm < b.Afm;
  if (a.Period != b.Period) return a.Period < b.Period;
  return a.DocType < b.DocType;
}

bool CompareClassKey::operator()(const cCLASSKEY& a, const cCLASSKEY& b) const {
  if (a.Category != b.Category) return a.Category < b.Category;
  return a.Type < b.Type;
}

bool cDkeyCompare::operator()(const cDETAILKEY& a, const cDETAILKEY& b) const {
  if (a.VatCategory != b.VatCategory) return a.VatCategory < b.VatCategory;
  return a.VatExempt < b.VatExempt;
}

std::string MakeSummaryKey(const cLIANIKIKEY& key, int method) {
  if (method != 1 && method != 2) return "Unexpected " + std::to_string(method);
  return std::to_string(key.AGENTID) + "." + std::to_string(key.Branch) + "." + key.Afm + "." + key.Period + "." +
         key.DocType;
}

std::string LastDayOfPeriod(const std::string& period) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // Year and month both all digits: anything else would make stoi throw or read a part of the text.
  const bool digits = period.size() == 7 && period[4] == '-' &&
                      std::all_of(period.begin(), period.begin() + 4, isDigit) &&
                      std::all_of(period.begin() + 5, period.end(), isDigit);
  const int month = digits ? std::stoi(period.substr(5, 2)) : 0;
  if (month < 1 || month > 12) return period + "-28";
  const std::chrono::year_month_day_last end{std::chrono::year(std::stoi(period.substr(0, 4))) /
                                             std::chrono::month(static_cast<unsigned>(month)) / std::chrono::last};
  char day[8];
  std::snprintf(day, sizeof day, "-%02u", static_cast<unsigned>(end.day()));
  return period + day;
}

namespace {

void WarnNoDatabase(const char* method) {
  ShowMsgBox(std::string(method) + " Database not initialized", MB_ICONWARNING | MB_TOPMOST);
}

// Runs a COUNT(*) query; an error is logged with what, and *failed (when given)
// tells about it.
int CountQuery(cSQLITE3& db, const std::vector<std::pair<std::string, std::string>>& binds, const std::string& sql,
               std::ostringstream& log, const std::string& what, bool* failed) {
  if (failed) *failed = false;
  try {
    IntakeCheck(db, db.prepare(sql));
    for (const auto& [name, value] : binds) IntakeCheck(db, db.bind(name, value));
    int count = 0;
    if (IntakeRow(db)) count = IntFromText(db.getColumnTextAt(0));
    db.finalize();
    return count;
  } catch (const std::exception& e) {
    db.finalize();
    log << CLR() << what << " error: " << e.what();
    WriteLogStream(log);
    if (failed) *failed = true;
    return 0;
  }
}

}  // namespace

int cSENDFILEOSTREL::countExisting(const std::string& key, const std::string& oldKey, bool* failed) {
  cPROFILER profiler("cSENDFILEOSTREL::countExisting");
  if (db == nullptr) {
    WarnNoDatabase("cSENDFILEOSTREL::countExisting");
    if (failed) *failed = true;
    return 0;
  }
  std::string condition;
  std::vector<std::pair<std::string, std::string>> binds;
  if (!key.empty()) {
    condition = " (FHMKEY=:FHMKEY ";
    binds.emplace_back(":FHMKEY", key);
  }
  if (oldKey.empty()) {
    if (!condition.empty()) condition += ")";
  } else {
    condition = condition.empty() ? " FHMKEY=:OLDFHMKEY " : condition + " OR FHMKEY=:OLDFHMKEY) ";
    binds.emplace_back(":OLDFHMKEY", oldKey);
  }
  return CountQuery(*db, binds, "SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND " + condition, logStream,
                    "ostrel query for " + key, failed);
}

int cSENDFILEOSTREL::countLianiki(const std::string& key, bool* failed) {
  if (db == nullptr) {
    WarnNoDatabase("cSENDFILEOSTREL::countLianiki");
    if (failed) *failed = true;
    return 0;
  }
  return CountQuery(*db, {{":FHMDETAIL", key}}, "SELECT COUNT(*) FROM mylianiki WHERE FHMDETAIL=:FHMDETAIL", logStream,
                    "mylianiki query for " + key, failed);
}

bool cSENDFILEOSTREL::addToLianikiCache(const cEDATA& line, int method) {
  const std::string period = line.DocDate.substr(0, method == 1 ? 10 : 7);
  const cLIANIKIKEY key(line.AGENTID, line.branch.BranchId, line.pos(1), period, line.doc.MYDOCID, line.OWNOTHER,
                        line.doc.MYVATEXEMPT);
  if (method != 1 && method != 2) {
    logStream << CLR("cSENDFILEOSTREL::addToLianikiCache") << "Unexpected lianSendMethod: " << method;
    writeLog();
    return true;
  }
  const std::string k = MakeSummaryKey(key, method);
  if (existingKeys.find(k) == existingKeys.end()) {
    bool failed = false;
    const bool exists = countExisting(k, std::string(), &failed) > 0;
    // A failed count says nothing: taking the receipt could store a second
    // summary of the period.
    if (failed) return false;
    if (exists) {
      // A summary stored before summaries listed their receipts: whether it holds this one cannot be told.
      const int listed = CountQuery(*db, {{":FHMKEY", k}},
                                    "SELECT COUNT(*) FROM mylianiki WHERE RID IN (SELECT RID FROM ostrel WHERE "
                                    "RECTYPE=1 AND FHMKEY=:FHMKEY)",
                                    logStream, "mylianiki query for " + k, &failed);
      if (failed) return false;
      if (listed == 0) unlistedSummaries.insert(k);
    }
    existingKeys[k] = exists;
  }
  if (unlistedSummaries.count(k) > 0) {
    logStream << CLR("cSENDFILEOSTREL::addToLianikiCache") << "key:" << k << " is stored without the list of its "
              << "receipts: whether it holds receipt " << line.FHMKEY
              << " cannot be told; the receipt is not taken (report it by hand, then move its file to Done)";
    writeLog();
    return false;
  }

  const std::string& receiptKey = line.FHMKEY.empty() ? line.ReceiptKey : line.FHMKEY;
  cLIANIKIDATA& data = lianikiCache[key];
  if (!receiptKey.empty() && !data.Keys.insert(receiptKey).second) return true;  // taken in this run already
  cRECEIPTPART& receipt = data.Receipts.emplace_back();
  receipt.Key = receiptKey;
  const int tables = line.VATCLASS == 1 || line.VATCLASS == 4 ? 2 : line.VATCLASS == 2 ? 3 : 1;
  // In cents, as written: the normalised amounts have two decimals.
  const auto cents = [&](int n) -> long long {
    sWRITTENAMOUNT a;
    if (line.pos(n).empty() || !ReadWrittenAmount(line.pos(n), a)) return 0;
    const __int128 c = AmountAt(a, 2);
    return static_cast<long long>(c < 0 ? -c : c);
  };
  long long sum = 0;
  for (int k = 1; k <= 5; ++k) {
    const long long net = cents(11 + k);
    const long long vat = k <= 4 ? cents(16 + k) : 0;
    sum += net + vat;
    if (net == 0 && vat == 0) continue;
    const int category =
        GuessVatCategory(tables, static_cast<double>(net) / 100.0, static_cast<double>(vat) / 100.0).category;
    cDETAILREC& rec = receipt.Lines[cDETAILKEY{category, line.doc.MYVATEXEMPT}];
    rec.Net += net;
    rec.Vat += vat;
    rec.Classes[cCLASSKEY{line.doc.MYCLASSCTG, line.doc.MYCLASSTYPE}] += net;
  }
  // The total is optional in CSV files; without it the receipt pays its amounts, as a single record does.
  receipt.PayType = line.doc.MYPAYTYPE;
  receipt.Paid = line.pos(21).empty() ? sum : cents(21);
  return true;
}

namespace {

std::string Cents(long long cents) { return UnitsText(cents, 2); }

void AddClassSums(PropertyMap& props, const std::string& prefix, const tCLASSSUMS& sums) {
  int m = 0;
  for (const auto& [cls, amount] : sums) {
    const std::string p = prefix + "incomeClassification." + std::to_string(++m) + "/N1:";
    props[p + "classificationType"] = cls.Type;
    props[p + "classificationCategory"] = cls.Category;
    props[p + "amount"] = Cents(amount);
  }
}

// The properties of a summary of the given receipts, numbered aa.
void FillSummaryProperties(PropertyMap& props, const cLIANIKIKEY& key, const std::vector<cRECEIPTPART*>& receipts,
                           const std::string& issueDate, int aa) {
  tDETAILS lines;
  std::map<std::string, long long> payments;  // by payment type text
  for (const cRECEIPTPART* receipt : receipts) {
    for (const auto& [dkey, rec] : receipt->Lines) {
      cDETAILREC& sum = lines[dkey];
      sum.Net += rec.Net;
      sum.Vat += rec.Vat;
      for (const auto& [cls, amount] : rec.Classes) sum.Classes[cls] += amount;
    }
    payments[receipt->PayType] += receipt->Paid;
  }
  props.clear();
  props["issuer/vatNumber"] = key.Afm;
  props["issuer/country"] = "GR";
  props["issuer/branch"] = std::to_string(key.Branch);
  props["invoiceHeader/series"] = "0";
  props["invoiceHeader/aa"] = std::to_string(aa);
  props["invoiceHeader/issueDate"] = issueDate;
  props["invoiceHeader/invoiceType"] = key.DocType;
  props["invoiceHeader/currency"] = "EUR";
  int n = 0;
  for (const auto& [type, total] : payments) {
    const std::string p = "paymentMethods/paymentMethodDetails." + std::to_string(++n) + "/";
    props[p + "type"] = type;
    props[p + "amount"] = Cents(total);
  }
  long long net = 0, vat = 0;
  tCLASSSUMS docClasses;
  n = 0;
  for (const auto& [dkey, rec] : lines) {
    const std::string p = "invoiceDetails." + std::to_string(++n) + "/";
    props[p + "lineNumber"] = std::to_string(n);
    props[p + "netValue"] = Cents(rec.Net);
    props[p + "vatCategory"] = std::to_string(dkey.VatCategory);
    props[p + "vatAmount"] = Cents(rec.Vat);
    if (rec.Vat == 0 && !dkey.VatExempt.empty()) props[p + "vatExemptionCategory"] = dkey.VatExempt;
    AddClassSums(props, p, rec.Classes);
    for (const auto& [cls, amount] : rec.Classes) docClasses[cls] += amount;
    net += rec.Net;
    vat += rec.Vat;
  }
  props["invoiceSummary/totalNetValue"] = Cents(net);
  props["invoiceSummary/totalVatAmount"] = Cents(vat);
  for (const char* zero :
       {"invoiceSummary/totalWithheldAmount", "invoiceSummary/totalFeesAmount", "invoiceSummary/totalStampDutyAmount",
        "invoiceSummary/totalOtherTaxesAmount", "invoiceSummary/totalDeductionsAmount"})
    props[zero] = "0.00";
  props["invoiceSummary/totalGrossValue"] = Cents(net + vat);
  AddClassSums(props, "invoiceSummary/", docClasses);
}

}  // namespace

void cSENDFILEOSTREL::saveLianikiCache(int& found, int& written) {
  if (db == nullptr) {
    WarnNoDatabase("cSENDFILEOSTREL::saveLianikiCache");
    return;
  }
  cPROFILER profiler("cSENDFILEOSTREL::saveLianikiCache", 1);
  const int method = GetImportSource(srcIndex).LianSendMethod;
  for (auto& [key, data] : lianikiCache) {
    const std::string k = MakeSummaryKey(key, method);
    const std::string issueDate = key.Period.size() == 7 ? LastDayOfPeriod(key.Period) : key.Period;
    try {
      IntakeCheck(*db, db->startTrans());
      // Counted inside the transaction, with other writers of the key held off: another importer
      // may have stored the summary since this one was gathered.
      IntakeCheck(*db, db->lockKey(RecordKeyLock(key.AGENTID, k)));
      bool failed = false;
      const bool stored = countExisting(k, std::string(), &failed) >= 1;
      // Unknown whether it is stored (the error is logged): writing it now could
      // store it twice, so it stays in the cache for the next save.
      if (failed) {
        AbortQuietly(*db);
        continue;
      }
      // The receipts no stored summary lists; all of them when the period has none yet.
      std::vector<cRECEIPTPART*> receipts;
      for (cRECEIPTPART& receipt : data.Receipts)
        if (!receipt.Summed && (!stored || receipt.Key.empty() || countLianiki(receipt.Key, &failed) == 0)) {
          if (failed) break;
          receipts.push_back(&receipt);
        }
      if (failed) {
        AbortQuietly(*db);
        continue;
      }
      if (receipts.empty()) {
        AbortQuietly(*db);
        ++found;
        logStream << CLR("cSENDFILEOSTREL::saveLianikiCache") << "Found " << k << ", ignore...";
        writeLog();
        continue;
      }
      // Receipts that came after their period's summary was stored reach the platform in a further one.
      std::string recordKey = k;
      int aa = 1;
      if (stored) {
        while (!failed && countExisting(recordKey = k + "-" + std::to_string(++aa), std::string(), &failed) > 0) {
        }
        if (failed) {
          AbortQuietly(*db);
          continue;
        }
        logStream << CLR("cSENDFILEOSTREL::saveLianikiCache") << receipts.size() << " receipts came after the summary "
                  << k << " was stored: they go into the further summary " << recordKey;
        writeLog();
      }
      IntakeCheck(*db, db->prepare("INSERT INTO ostrel (AGENTID, RECTYPE, "
                                   "FHMKEY, CREDAYTIME, OWNOTHER, SUBMISSION)  "
                                   "VALUES(:AGENTID, 1, :FHMKEY, :CREDAYTIME, "
                                   ":OWNOTHER, :SUBMISSION)"));
      IntakeCheck(*db, db->bind(":AGENTID", key.AGENTID));
      IntakeCheck(*db, db->bind(":FHMKEY", recordKey));
      IntakeCheck(*db, BindDateTime(*db, ":CREDAYTIME", std::chrono::system_clock::now()));
      IntakeCheck(*db, db->bind(":OWNOTHER", 1));
      IntakeCheck(*db, db->bind(":SUBMISSION", issueDate));
      IntakeCheck(*db, db->stepDo());
      IntakeCheck(*db, db->prepare("SELECT @@IDENTITY"));
      RID = IntakeRow(*db) ? IntFromText(db->getColumnTextAt(0)) : 0;
      db->finalize();
      if (RID < 1) {
        logStream << CLR() << "Ostrel identity error for " << k;
        writeLog();
        AbortQuietly(*db);
        continue;
      }
      FillSummaryProperties(props, key, receipts, issueDate, aa);
      if (!InsertProperties(db, RID, props)) {
        AbortQuietly(*db);
        continue;
      }
      // The summary's receipts, by which one that comes later is told from them.
      for (const cRECEIPTPART* receipt : receipts) {
        if (receipt->Key.empty()) continue;
        IntakeCheck(*db, db->prepare("INSERT INTO mylianiki (RID, FHMDETAIL) VALUES (:RID, :FHMDETAIL)"));
        IntakeCheck(*db, db->bind(":RID", RID));
        IntakeCheck(*db, db->bind(":FHMDETAIL", receipt->Key));
        IntakeCheck(*db, db->stepDo());
      }
      db->finalize();
      if (buildXml) updateXmlToSend();
      IntakeCheck(*db, db->completeTrans());
      for (cRECEIPTPART* receipt : receipts) receipt->Summed = true;
      ++written;
    } catch (const std::exception& e) {
      logStream << CLR() << "Ostrel update for " << k << " error: " << e.what();
      writeLog();
      AbortQuietly(*db);
    }
  }
}
