// The retail summary cache: receipts summed while an import runs, written as
// one summary record per key at the end of the run.
#include "records/retail_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/profiler.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"
#include "records/edata.h"
#include "records/file_refusals.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/record_lines.h"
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

int cSENDFILEOSTREL::countLianikiOfDocument(const std::string& keyStart, bool* failed) {
  if (db == nullptr) {
    WarnNoDatabase("cSENDFILEOSTREL::countLianikiOfDocument");
    if (failed) *failed = true;
    return 0;
  }
  // The key is hexadecimal digits after its letter: nothing in it is a pattern's.
  return CountQuery(*db, {{":FHMDETAIL", keyStart + "%"}}, "SELECT COUNT(*) FROM mylianiki WHERE FHMDETAIL LIKE :FHMDETAIL",
                    logStream, "mylianiki query for " + keyStart, failed);
}

namespace {

// Hundredths of a cent a VAT is off its category's rate of its net.
long long RateOff(long long net, long long vat, int category) {
  return vat * 100 - net * PlatformVatPercent(category);
}

// What rounding one amount leaves between a VAT and its rate of the net: a cent.
constexpr long long kOneRounding = 100;

}  // namespace

std::vector<sRECEIPTVAT> ReceiptVatParts(const cEDATA& line) {
  std::string fault;
  return SlotVatParts(line, line.VATCLASS, fault);
}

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
  // Each part at its slot's rate, as some rounding of it gives: a receipt no rounding explains is held alone,
  // before a summary line could hide it among others.
  std::string vatFault;
  const std::vector<sRECEIPTVAT> parts = SlotVatParts(line, line.VATCLASS, vatFault);
  if (!vatFault.empty()) return vatFault;
  long long sum = 0;
  for (const sRECEIPTVAT& part : parts) {
    if (std::string fault = VatPlausibilityFault(part.net, part.vat, part.category, std::string_view()); !fault.empty())
      return fault + " (fields " + std::to_string(11 + part.slot) + " and " + std::to_string(16 + part.slot) + ")";
    sum += part.net + part.vat;
  }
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
  gatheredReceipt.clear();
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
    const std::string named = (receiptKey.empty() ? std::string("(no key)") : receiptKey) + where;
    if (!offeredOnce) {
      // Summed again, a receipt that summary holds would reach the platform twice; summed nowhere, one it
      // does not hold would never reach it. A source that offers its documents again after they were taken
      // cannot tell: the receipt is named for a person.
      logStream << CLR("cSENDFILEOSTREL::addToLianikiCache") << "key:" << k
                << " is stored without the list of its receipts (by an earlier version): whether it holds receipt "
                << named
                << " cannot be told, so the receipt is not summed; if that summary does not hold it, it reaches the "
                   "platform only when it is reported by hand";
      writeLog();
      if (unlisted) *unlisted = true;
      return false;
    }
    // The source offers only what was never taken (a taken file leaves for Done, a taken row is marked):
    // the stored summary cannot hold it.
    logStream << CLR("cSENDFILEOSTREL::addToLianikiCache") << "key:" << k
              << " is stored without the list of its receipts (by an earlier version); receipt " << named
              << " was never taken in before, so it goes into a further summary of " << k;
    writeLog();
  }

  cLIANIKIDATA& data = lianikiCache[key];
  gatheredReceipt = receiptKey;
  if (!receiptKey.empty() && !data.Keys.insert(receiptKey).second) return true;  // taken in this run already
  data.Saved = false;
  cRECEIPTPART& receipt = data.Receipts.emplace_back();
  receipt.Key = receiptKey;
  receipt.Where = where;
  receipt.Parts = ReceiptVatParts(line);
  receipt.VatExempt = line.doc.MYVATEXEMPT;
  receipt.Class = cCLASSKEY{line.doc.MYCLASSCTG, line.doc.MYCLASSTYPE};
  long long sum = 0;
  for (const sRECEIPTVAT& part : receipt.Parts) sum += part.net + part.vat;
  // The total is optional in CSV files; without it the receipt pays its amounts, as a single record does.
  receipt.PayType = line.doc.MYPAYTYPE;
  receipt.Paid = line.pos(21).empty() ? sum : PositionCents(line, 21);
  return true;
}

bool cSENDFILEOSTREL::lianikiCacheSaved() const {
  return std::all_of(lianikiCache.begin(), lianikiCache.end(), [](const auto& entry) { return entry.second.Saved; });
}

std::set<std::string> cSENDFILEOSTREL::waitingReceipts() const {
  std::set<std::string> keys;
  for (const auto& [summary, data] : lianikiCache)
    for (const cRECEIPTPART& receipt : data.Receipts)
      if (!receipt.Summed && !receipt.Key.empty() && (!receipt.Held.empty() || !data.Saved)) keys.insert(receipt.Key);
  return keys;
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

// Whether a line of these amounts keeps the rule the lines of a summary are held to: its VAT within a
// cent of its category's rate of its net (LineVatRateFault).
bool LineTaken(long long net, long long vat, int category) { return LineVatRateFault(net, vat, category).empty(); }

// One receipt's part on a summary line.
struct sSLOT {
  cRECEIPTPART* receipt;
  const sRECEIPTVAT* part;
  long long off;      // hundredths of a cent off the category's rate
  std::size_t index;  // among the parts of its category and exemption
};

// One line of a summary: its category and exemption, its sums and its receipts' parts.
struct sLINE {
  explicit sLINE(const cDETAILKEY& k) : key(k) {}
  cDETAILKEY key;
  long long net = 0, vat = 0, off = 0;
  std::vector<sSLOT> slots;
  void add(const sSLOT& slot) {
    net += slot.part->net;
    vat += slot.part->vat;
    off += slot.off;
    slots.push_back(slot);
  }
  bool taken() const { return LineTaken(net, vat, key.VatCategory); }
};

using tOFFS = std::multiset<std::pair<long long, std::size_t>>;  // parts by their off, then their order

// The lines of one category and exemption, anchors first: each anchor (a part that stood alone on a line
// the rule refuses) takes the parts leaning the other way that bring its line back within a rounding of
// the rate, the largest that do not pass beyond it first; one that cannot be brought back stays alone.
// The other parts then fill lines in turn: a line takes a part from the side that brings it back toward
// the rate, the largest that keeps it within the rule, else the smallest, else a new line begins.
std::vector<sLINE> BalancedLines(const cDETAILKEY& key, const std::vector<sSLOT>& slots, const std::vector<bool>& anchor) {
  tOFFS up, down;  // leaning above the rate, and on or below it
  for (std::size_t i = 0; i < slots.size(); ++i) (slots[i].off > 0 ? up : down).insert({slots[i].off, i});
  const auto take = [&](tOFFS& side, tOFFS::iterator it, sLINE& line) {
    line.add(slots[it->second]);
    side.erase(it);
  };
  std::vector<sLINE> lines;
  std::vector<std::size_t> anchors;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (anchor[i]) anchors.push_back(i);
  std::stable_sort(anchors.begin(), anchors.end(),
                   [&](std::size_t a, std::size_t b) { return std::llabs(slots[a].off) > std::llabs(slots[b].off); });
  for (std::size_t a : anchors) {
    tOFFS& own = slots[a].off > 0 ? up : down;
    const auto at = own.find({slots[a].off, a});
    if (at == own.end()) continue;  // taken by an earlier anchor's line
    sLINE line(key);
    take(own, at, line);
    std::vector<std::size_t> added;
    while (!line.taken()) {
      tOFFS& other = line.off > 0 ? down : up;
      if (other.empty()) break;
      tOFFS::iterator it;
      if (line.off > 0) {
        // The most negative part that leaves the line no more than a rounding below the rate.
        it = other.lower_bound({-(line.off + kOneRounding), 0});
        if (it == other.end()) it = std::prev(other.end());
      } else {
        it = other.upper_bound({-line.off + kOneRounding, slots.size()});
        it = it == other.begin() ? it : std::prev(it);
      }
      added.push_back(it->second);
      take(other, it, line);
    }
    if (!line.taken() && !added.empty()) {
      // Nothing brings it back: the others go to other lines, it stays alone.
      for (std::size_t i : added) (slots[i].off > 0 ? up : down).insert({slots[i].off, i});
      line = sLINE(key);
      line.add(slots[a]);
    }
    lines.push_back(std::move(line));
  }
  // The rest in turn, the most off first, in the receipts' order among equals.
  std::vector<std::size_t> ups, downs;
  for (auto it = up.rbegin(); it != up.rend(); ++it) ups.push_back(it->second);
  for (const auto& [off, i] : down) downs.push_back(i);
  std::size_t u = 0, d = 0, uBack = ups.size(), dBack = downs.size();
  if (u < uBack || d < dBack) lines.push_back(sLINE(key));
  const auto fits = [&](std::size_t i) {
    const sLINE& line = lines.back();
    return line.slots.empty() || LineTaken(line.net + slots[i].part->net, line.vat + slots[i].part->vat, key.VatCategory);
  };
  while (u < uBack || d < dBack) {
    const long long off = lines.back().off;
    // The side that brings the line back toward the rate, else the one that is left.
    const bool takeUp = d >= dBack || (u < uBack && off < 0) ||
                        (u < uBack && off == 0 && slots[ups[u]].off >= -slots[downs[d]].off);
    std::size_t& front = takeUp ? u : d;
    std::size_t& back = takeUp ? uBack : dBack;
    const std::vector<std::size_t>& side = takeUp ? ups : downs;
    if (fits(side[front])) {
      lines.back().add(slots[side[front++]]);
    } else if (fits(side[back - 1])) {
      lines.back().add(slots[side[--back]]);  // a smaller one still fits the line
    } else {
      lines.push_back(sLINE(key));
    }
  }
  return lines;
}

// Lines that the rule takes together become one: each line with the one whose lean best cancels its own,
// until no two lines make one the rule takes.
void MergeLines(std::vector<sLINE>& lines) {
  std::vector<bool> alive(lines.size(), true);
  std::multiset<std::pair<long long, std::size_t>> byOff;
  for (std::size_t i = 0; i < lines.size(); ++i) byOff.insert({lines[i].off, i});
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!alive[i]) continue;
      // The partners whose lean is nearest the opposite of this line's, two on either side.
      const auto at = byOff.lower_bound({-lines[i].off, 0});
      std::vector<std::size_t> near;
      for (auto it = at; near.size() < 2 && it != byOff.end(); ++it)
        if (it->second != i) near.push_back(it->second);
      for (auto it = at; near.size() < 4 && it != byOff.begin();)
        if ((--it)->second != i) near.push_back(it->second);
      std::size_t partner = lines.size();
      for (std::size_t j : near)
        if (LineTaken(lines[i].net + lines[j].net, lines[i].vat + lines[j].vat, lines[i].key.VatCategory)) {
          partner = j;
          break;
        }
      if (partner == lines.size()) continue;
      byOff.erase(byOff.find({lines[i].off, i}));
      byOff.erase(byOff.find({lines[partner].off, partner}));
      for (const sSLOT& slot : lines[partner].slots) lines[i].add(slot);
      alive[partner] = false;
      byOff.insert({lines[i].off, i});
      merged = true;
    }
  }
  std::vector<sLINE> kept;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (alive[i]) kept.push_back(std::move(lines[i]));
  lines = std::move(kept);
}

// The lines of one category and exemption, as few as the rule allows: all the parts on one line when the
// rule takes it; else lines that each stay within the rule, whatever each receipt's own rounding, a part
// that leans one way balanced by parts that lean the other, and no two of them making one line the rule
// takes. A part that none can balance stands alone.
std::vector<sLINE> GroupedLines(const cDETAILKEY& key, const std::vector<sSLOT>& slots) {
  sLINE all(key);
  for (const sSLOT& slot : slots) all.add(slot);
  if (all.taken()) return {all};
  std::vector<bool> anchor(slots.size(), false);
  for (;;) {
    std::vector<sLINE> lines = BalancedLines(key, slots, anchor);
    // A part left alone on a line the rule refuses is balanced first in the next round.
    bool more = false;
    for (const sLINE& line : lines)
      if (line.slots.size() == 1 && !line.taken() && !anchor[line.slots.front().index]) {
        anchor[line.slots.front().index] = true;
        more = true;
      }
    if (!more) {
      MergeLines(lines);
      return lines;
    }
  }
}

// The lines of a summary of the given receipts, by category and exemption.
std::vector<sLINE> SummaryLines(const std::vector<cRECEIPTPART*>& receipts) {
  std::map<cDETAILKEY, std::vector<sSLOT>, cDkeyCompare> byKey;
  for (cRECEIPTPART* receipt : receipts)
    for (const sRECEIPTVAT& part : receipt->Parts) {
      std::vector<sSLOT>& slots = byKey[cDETAILKEY{part.category, receipt->VatExempt}];
      slots.push_back({receipt, &part, RateOff(part.net, part.vat, part.category), slots.size()});
    }
  std::vector<sLINE> lines;
  for (const auto& [key, slots] : byKey)
    for (sLINE& line : GroupedLines(key, slots)) lines.push_back(std::move(line));
  return lines;
}

// The properties of a summary of the given receipts on the given lines, numbered aa.
void FillSummaryProperties(PropertyMap& props, const cLIANIKIKEY& key, const std::vector<cRECEIPTPART*>& receipts,
                           const std::vector<sLINE>& lines, const std::string& issueDate, int aa) {
  std::map<std::string, long long> payments;  // by payment type text
  for (const cRECEIPTPART* receipt : receipts) payments[receipt->PayType] += receipt->Paid;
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
  for (const sLINE& line : lines) {
    const std::string p = "invoiceDetails." + std::to_string(++n) + "/";
    props[p + "lineNumber"] = std::to_string(n);
    props[p + "netValue"] = Cents(line.net);
    props[p + "vatCategory"] = std::to_string(line.key.VatCategory);
    props[p + "vatAmount"] = Cents(line.vat);
    if (line.vat == 0 && !line.key.VatExempt.empty()) props[p + "vatExemptionCategory"] = line.key.VatExempt;
    tCLASSSUMS classes;
    for (const sSLOT& slot : line.slots) classes[slot.receipt->Class] += slot.part->net;
    AddClassSums(props, p, classes);
    for (const auto& [cls, amount] : classes) docClasses[cls] += amount;
    net += line.net;
    vat += line.vat;
  }
  props["invoiceSummary/totalNetValue"] = Cents(net);
  props["invoiceSummary/totalVatAmount"] = Cents(vat);
  for (const char* zero :
       {"invoiceSummary/totalWithheldAmount", "invoiceSummary/totalFeesAmount", "invoiceSummary/totalStampDutyAmount",
        "invoiceSummary/totalOtherTaxesAmount", "invoiceSummary/totalDeductionsAmount"})
    props[zero] = "0.00";
  props["invoiceSummary/totalGrossValue"] = Cents(net + vat);
  AddClassSums(props, "invoiceSummary/", docClasses);
  TrimPlatformCodes(props);
}

// Why a line that carries one receipt's part as its source gave it would be refused: judged as any
// document the system builds, a summary of that line alone (the platform refuses it for the line's own
// values only); empty when it would be taken.
std::string AloneFault(const cLIANIKIKEY& key, const sLINE& line, const std::string& issueDate) {
  cRECEIPTPART alone = *line.slots.front().receipt;
  alone.Parts = {*line.slots.front().part};
  alone.Paid = line.net + line.vat;
  sLINE own(line.key);
  own.add({&alone, &alone.Parts.front(), line.off, 0});
  PropertyMap props;
  FillSummaryProperties(props, key, {&alone}, {own}, issueDate, 1);
  return DocumentFault(props);
}

// The receipts in summaries whose gross value (the largest of their amounts, all of them positive) stays
// within the platform's digits, in their order.
std::vector<std::vector<cRECEIPTPART*>> WithinDigits(const std::vector<cRECEIPTPART*>& receipts) {
  std::vector<std::vector<cRECEIPTPART*>> parts(1);
  long long gross = 0;
  for (cRECEIPTPART* receipt : receipts) {
    long long own = 0;
    for (const sRECEIPTVAT& part : receipt->Parts) own += part.net + part.vat;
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
      // Each summary's lines stay within the rule: a receipt with a part that stands alone on a line the
      // rule refuses (no other receipt of the summary balances it) is left out, to wait with its source,
      // and the lines are made anew without it. It never holds the other receipts.
      for (cRECEIPTPART* receipt : receipts) receipt->Held.clear();
      std::vector<std::vector<cRECEIPTPART*>> parts;
      std::vector<std::vector<sLINE>> lines;
      std::vector<cRECEIPTPART*> held;
      for (bool more = true; more;) {
        more = false;
        std::erase_if(receipts, [](const cRECEIPTPART* receipt) { return !receipt->Held.empty(); });
        parts = WithinDigits(receipts);
        lines.clear();
        for (const std::vector<cRECEIPTPART*>& part : parts) {
          lines.push_back(SummaryLines(part));
          for (const sLINE& line : lines.back()) {
            // Lines of several parts stay within the rule (GroupedLines). Alone on a line (none balances
            // it), a part is as its source gave it: judged as any document.
            if (line.taken() || line.slots.size() != 1) continue;
            const std::string fault = AloneFault(key, line, issueDate);
            if (fault.empty()) continue;
            for (const sSLOT& slot : line.slots)
              if (slot.receipt->Held.empty()) {
                slot.receipt->Held = fault;
                held.push_back(slot.receipt);
                more = true;
              }
          }
        }
      }
      for (const cRECEIPTPART* receipt : held) {
        const std::string text = "Receipt " + (receipt->Key.empty() ? std::string("(no key)") : receipt->Key) +
                                 receipt->Where + " is left out of the retail summary " + k +
                                 ": a line of its own would be refused (" + receipt->Held + ")" +
                                 ", and no other receipt of the summary makes up for it; it waits with its source";
        if (FirstTimeToday(text)) {
          logStream << CLR("cSENDFILEOSTREL::saveLianikiCache") << text;
          writeLog();
        }
      }
      if (receipts.empty()) {
        AbortQuietly(*db);
        data.Saved = true;  // nothing but held receipts: nothing to store
        continue;
      }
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
        FillSummaryProperties(props, key, parts[i], lines[i], issueDate, numbers[i]);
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
