// The retail summary cache: receipts summed while an import runs, written as
// one summary record per key at the end of the run.
#include "records/retail_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "records/submission_checks.h"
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

int RetailVatTables(int vatClass) { return vatClass == 1 || vatClass == 4 ? 2 : vatClass == 2 ? 3 : 1; }

namespace {

// Walks the receipt's VAT parts (fields 12-16 with their VAT, 17-20) that carry an amount, each with the
// category its rate gives, until part answers false; the receipt's sum of every part.
template <class Part>
long long ForEachReceiptPart(const cEDATA& line, Part part) {
  const int tables = RetailVatTables(line.VATCLASS);
  long long sum = 0;
  for (int k = 1; k <= 5; ++k) {
    const long long net = PositionCents(line, 11 + k);
    const long long vat = k <= 4 ? PositionCents(line, 16 + k) : 0;
    sum += net + vat;
    if (net == 0 && vat == 0) continue;
    const int category =
        GuessVatCategory(tables, static_cast<double>(net) / 100.0, static_cast<double>(vat) / 100.0).category;
    if (!part(k, net, vat, category)) break;
  }
  return sum;
}

}  // namespace

std::string RetailReceiptFault(const cEDATA& line) {
  // As any document built from its line would be judged.
  if (std::string fault = ElineValuesFault(line); !fault.empty()) return fault;
  if (std::string fault = LineCodesFault(line); !fault.empty()) return fault;
  // The summary pays what its receipts paid, each by its method.
  if (Trim(line.doc.MYPAYTYPE).empty())
    return "a retail receipt needs its payment method for its summary, which neither the line (field 25) nor its "
           "import profile's rule gives for type " +
           line.doc.MYDOCID;
  // The summary's lines carry the receipts' classification; one without its category is refused.
  if (Trim(line.doc.MYCLASSCTG).empty())
    return "a retail receipt needs its income classification for its summary, which neither the line (fields 26 "
           "and 27) nor its import profile's rule gives for type " +
           line.doc.MYDOCID;
  if (const long long withheld = PositionCents(line, 29); withheld != 0)
    return "a retail summary carries no withheld amount, and the receipt withholds " + UnitsText(withheld, 2);
  std::string partFault;
  const long long sum = ForEachReceiptPart(line, [&](int k, long long net, long long vat, int category) {
    // No line of a summary could carry it within the rule, not even a line of its own.
    if (std::string fault = LineVatRateFault(net, vat, category); !fault.empty())
      partFault = "its amounts of field " + std::to_string(11 + k) + ": " + fault;
    return partFault.empty();
  });
  if (!partFault.empty()) return partFault;
  // The summary pays what its lines add up to.
  if (!line.pos(21).empty() && PositionCents(line, 21) != sum)
    return "its total " + UnitsText(PositionCents(line, 21), 2) + " (field 21) is not the sum of its amounts " +
           UnitsText(sum, 2);
  if (sum > kSummaryMaxCents)
    return "its total " + UnitsText(sum, 2) + " has more digits than the platform takes in a summary (" +
           std::to_string(kStoredWholeDigits) + " whole digits)";
  return std::string();
}

bool cSENDFILEOSTREL::addToLianikiCache(const cEDATA& line, int method, const std::string& where, bool* unlisted) {
  if (unlisted) *unlisted = false;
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
  const std::string& receiptKey = line.FHMKEY.empty() ? line.ReceiptKey : line.FHMKEY;
  if (unlistedSummaries.count(k) > 0) {
    // Summed again, a receipt that summary holds would reach the platform twice; summed nowhere, one it
    // does not hold would never reach it. Only a person can tell: the receipt is named for them.
    logStream << CLR("cSENDFILEOSTREL::addToLianikiCache") << "key:" << k
              << " is stored without the list of its receipts (by an earlier version): whether it holds receipt "
              << (receiptKey.empty() ? std::string("(no key)") : receiptKey) << where
              << " cannot be told, so the receipt is not summed; if that summary does not hold it, it reaches the "
                 "platform only when it is reported by hand";
    writeLog();
    if (unlisted) *unlisted = true;
    return false;
  }

  cLIANIKIDATA& data = lianikiCache[key];
  if (!receiptKey.empty() && !data.Keys.insert(receiptKey).second) return true;  // taken in this run already
  data.Saved = false;
  cRECEIPTPART& receipt = data.Receipts.emplace_back();
  receipt.Key = receiptKey;
  const long long sum = ForEachReceiptPart(line, [&](int, long long net, long long vat, int category) {
    cDETAILREC& rec = receipt.Lines[cDETAILKEY{category, line.doc.MYVATEXEMPT}];
    rec.Net += net;
    rec.Vat += vat;
    rec.Classes[cCLASSKEY{line.doc.MYCLASSCTG, line.doc.MYCLASSTYPE}] += net;
    return true;
  });
  // The total is optional in CSV files; without it the receipt pays its amounts, as a single record does.
  receipt.PayType = line.doc.MYPAYTYPE;
  receipt.Paid = line.pos(21).empty() ? sum : PositionCents(line, 21);
  return true;
}

bool cSENDFILEOSTREL::lianikiCacheSaved() const {
  return std::all_of(lianikiCache.begin(), lianikiCache.end(), [](const auto& entry) { return entry.second.Saved; });
}

namespace {

std::string Cents(long long cents) { return UnitsText(cents, 2); }

void AddClassSums(PropertyMap& props, const std::string& prefix, const tCLASSSUMS& sums) {
  int m = 0;
  for (const auto& [cls, amount] : sums) {
    const std::string p = prefix + "incomeClassification." + std::to_string(++m) + "/N1:";
    // A classification without a type (or a category) has none: the platform takes no empty code.
    if (!cls.Type.empty()) props[p + "classificationType"] = cls.Type;
    if (!cls.Category.empty()) props[p + "classificationCategory"] = cls.Category;
    props[p + "amount"] = Cents(amount);
  }
}

// One receipt's amounts of one summary line's key (category and exemption).
struct sSLOT {
  const cDETAILREC* rec;
  long long off;  // VAT x 100 - rate x net: hundredths of a cent off the category's rate
};

// The lines of one category and exemption: the receipts' amounts grouped so that each line's VAT stays
// within a cent of the rate of its net (LineVatRateFault), whatever each receipt's own rounding. Each
// receipt is within the rule (RetailReceiptFault), so a receipt that leans one way is added to a line that
// leans the other while there is one; what leans one way alone fills lines up to the cent.
std::vector<cDETAILREC> GroupedLines(const std::vector<const cDETAILREC*>& recs, int category) {
  const int rate = PlatformVatPercent(category);
  std::vector<sSLOT> up, down;  // leaning above and below the rate; on it they go with either
  for (const cDETAILREC* rec : recs) {
    const sSLOT slot{rec, rec->Vat * 100 - rec->Net * rate};
    (slot.off > 0 ? up : down).push_back(slot);
  }
  // Most off first, in the receipts' order among equals, so that the same receipts make the same lines.
  std::stable_sort(up.begin(), up.end(), [](const sSLOT& a, const sSLOT& b) { return a.off > b.off; });
  std::stable_sort(down.begin(), down.end(), [](const sSLOT& a, const sSLOT& b) { return a.off < b.off; });
  std::vector<cDETAILREC> lines(1);
  long long off = 0;
  std::size_t u = 0, d = 0, uBack = up.size(), dBack = down.size();
  bool empty = true;  // the line in hand holds nothing yet: it takes any receipt
  const auto add = [&](const sSLOT& slot) {
    cDETAILREC& line = lines.back();
    line.Net += slot.rec->Net;
    line.Vat += slot.rec->Vat;
    for (const auto& [cls, amount] : slot.rec->Classes) line.Classes[cls] += amount;
    off += slot.off;
    empty = false;
  };
  const auto fits = [&](const sSLOT& slot) { return empty || std::llabs(off + slot.off) <= 100; };
  while (u < uBack || d < dBack) {
    // The side that brings the line back toward the rate, else the one that is left.
    const bool takeUp = d >= dBack || (u < uBack && off < 0) || (u < uBack && off == 0 && up[u].off >= -down[d].off);
    std::size_t& front = takeUp ? u : d;
    std::size_t& back = takeUp ? uBack : dBack;
    std::vector<sSLOT>& side = takeUp ? up : down;
    if (fits(side[front])) {
      add(side[front++]);
    } else if (fits(side[back - 1])) {
      add(side[--back]);  // a smaller one still fits the line
    } else {
      lines.emplace_back();
      off = 0;
      empty = true;
    }
  }
  return lines;
}

// The properties of a summary of the given receipts, numbered aa.
void FillSummaryProperties(PropertyMap& props, const cLIANIKIKEY& key, const std::vector<cRECEIPTPART*>& receipts,
                           const std::string& issueDate, int aa) {
  std::map<cDETAILKEY, std::vector<const cDETAILREC*>, cDkeyCompare> byKey;
  std::map<std::string, long long> payments;  // by payment type text
  for (const cRECEIPTPART* receipt : receipts) {
    for (const auto& [dkey, rec] : receipt->Lines) byKey[dkey].push_back(&rec);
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
  for (const auto& [dkey, recs] : byKey) {
    for (const cDETAILREC& rec : GroupedLines(recs, dkey.VatCategory)) {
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

// The receipts in summaries whose gross value (the largest of their amounts, all of them positive) stays
// within the platform's digits, in their order.
std::vector<std::vector<cRECEIPTPART*>> WithinDigits(const std::vector<cRECEIPTPART*>& receipts) {
  std::vector<std::vector<cRECEIPTPART*>> parts(1);
  long long gross = 0;
  for (cRECEIPTPART* receipt : receipts) {
    long long own = 0;
    for (const auto& [dkey, rec] : receipt->Lines) own += rec.Net + rec.Vat;
    if (!parts.back().empty() && gross > kSummaryMaxCents - own) {
      parts.emplace_back();
      gross = 0;
    }
    parts.back().push_back(receipt);
    gross += own;
  }
  return parts;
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
        data.Saved = true;
        logStream << CLR("cSENDFILEOSTREL::saveLianikiCache") << "Found " << k << ", ignore...";
        writeLog();
        continue;
      }
      const std::vector<std::vector<cRECEIPTPART*>> parts = WithinDigits(receipts);
      // Each part is a summary of its own: the period's first one under its key, unless it is stored
      // already, then further ones numbered on.
      std::vector<std::string> keys;
      std::vector<int> numbers;
      bool first = !stored;
      int aa = 1;
      for (std::size_t i = 0; i < parts.size() && !failed; ++i) {
        if (first) {
          keys.push_back(k);
          numbers.push_back(1);
          first = false;
          continue;
        }
        std::string further;
        while (!failed && countExisting(further = k + "-" + std::to_string(++aa), std::string(), &failed) > 0) {
        }
        keys.push_back(further);
        numbers.push_back(aa);
      }
      if (failed) {
        AbortQuietly(*db);
        continue;
      }
      if (stored) {
        logStream << CLR("cSENDFILEOSTREL::saveLianikiCache") << receipts.size() << " receipts came after the summary "
                  << k << " was stored: they go into the further summary " << keys.front();
        writeLog();
      }
      if (parts.size() > 1) {
        logStream << CLR("cSENDFILEOSTREL::saveLianikiCache") << "The receipts of " << k
                  << " add up to more than the platform takes in one summary (" << kStoredWholeDigits
                  << " whole digits): they go into " << parts.size() << " summaries, " << keys.front() << " to "
                  << keys.back();
        writeLog();
      }
      bool refused = false;
      for (std::size_t i = 0; i < parts.size() && !refused; ++i) {
        // Judged as any document before it is stored: one the platform would refuse is not stored.
        FillSummaryProperties(props, key, parts[i], issueDate, numbers[i]);
        if (const std::string fault = DocumentFault(props); !fault.empty()) {
          logStream << CLR("cSENDFILEOSTREL::saveLianikiCache") << "The retail summary " << keys[i]
                    << " is not stored, since the platform would refuse it: " << fault << "; its " << parts[i].size()
                    << " receipts wait";
          writeLog();
          refused = true;
          break;
        }
        IntakeCheck(*db, db->prepare("INSERT INTO ostrel (AGENTID, RECTYPE, "
                                     "FHMKEY, CREDAYTIME, OWNOTHER, SUBMISSION)  "
                                     "VALUES(:AGENTID, 1, :FHMKEY, :CREDAYTIME, "
                                     ":OWNOTHER, :SUBMISSION)"));
        IntakeCheck(*db, db->bind(":AGENTID", key.AGENTID));
        IntakeCheck(*db, db->bind(":FHMKEY", keys[i]));
        IntakeCheck(*db, BindDateTime(*db, ":CREDAYTIME", std::chrono::system_clock::now()));
        IntakeCheck(*db, db->bind(":OWNOTHER", 1));
        IntakeCheck(*db, db->bind(":SUBMISSION", issueDate));
        IntakeCheck(*db, db->stepDo());
        IntakeCheck(*db, db->prepare("SELECT @@IDENTITY"));
        RID = IntakeRow(*db) ? IntFromText(db->getColumnTextAt(0)) : 0;
        db->finalize();
        if (RID < 1) {
          logStream << CLR() << "Ostrel identity error for " << keys[i];
          writeLog();
          refused = true;
          break;
        }
        if (!InsertProperties(db, RID, props)) {
          refused = true;
          break;
        }
        // The summary's receipts, by which one that comes later is told from them.
        for (const cRECEIPTPART* receipt : parts[i]) {
          if (receipt->Key.empty()) continue;
          IntakeCheck(*db, db->prepare("INSERT INTO mylianiki (RID, FHMDETAIL) VALUES (:RID, :FHMDETAIL)"));
          IntakeCheck(*db, db->bind(":RID", RID));
          IntakeCheck(*db, db->bind(":FHMDETAIL", receipt->Key));
          IntakeCheck(*db, db->stepDo());
        }
        db->finalize();
        if (buildXml) updateXmlToSend();
      }
      if (refused) {
        AbortQuietly(*db);
        continue;
      }
      IntakeCheck(*db, db->completeTrans());
      for (cRECEIPTPART* receipt : receipts) receipt->Summed = true;
      written += static_cast<int>(parts.size());
      data.Saved = true;
    } catch (const std::exception& e) {
      logStream << CLR() << "Ostrel update for " << k << " error: " << e.what();
      writeLog();
      AbortQuietly(*db);
    }
  }
}
