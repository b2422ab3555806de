#include "desktop/editor/editor_actions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <cstdio>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/utf8.h"
#include "records/doc_uid.h"
#include "records/fiscal_vocab.h"
#include "records/platform_rules.h"
#include "records/platform_texts.h"

namespace {

constexpr std::size_t kCaptionValueChars = 4096;

void Flatten(cRECORDTREENODE* node, std::vector<cRECORDTREENODE*>& out) {
  out.push_back(node);
  for (const auto& child : node->children) Flatten(child.get(), out);
}

struct sLINEAMOUNT {
  const char* line;
  const char* summary;
};
// The sums in the order of the summary, named as the platform names them.
constexpr sLINEAMOUNT kLineAmounts[] = {
    {"netValue", "invoiceSummary/totalNetValue"},
    {"vatAmount", "invoiceSummary/totalVatAmount"},
    {"withheldAmount", "invoiceSummary/totalWithheldAmount"},
    {"feesAmount", "invoiceSummary/totalFeesAmount"},
    {"stampDutyAmount", "invoiceSummary/totalStampDutyAmount"},
    {"otherTaxesAmount", "invoiceSummary/totalOtherTaxesAmount"},
    {"deductionsAmount", "invoiceSummary/totalDeductionsAmount"},
};
enum { kNet, kVat, kWithheld, kFees, kStamp, kOther, kDeductions };

}  // namespace

std::vector<cRECORDTREENODE*> FlattenTree(const cRECORDTREE& tree) {
  std::vector<cRECORDTREENODE*> nodes;
  for (std::size_t r = 0; r < tree.RootCount(); ++r) Flatten(tree.Root(r), nodes);
  return nodes;
}

int FindCaption(const std::vector<cRECORDTREENODE*>& nodes, int start, const std::string& text, bool down) {
  const std::string needle = FoldCase(text);
  const int count = static_cast<int>(nodes.size());
  const int from = start < 0 ? (down ? 1 : -1) : (down ? start + 1 : start - 1);
  for (int i = from; i >= 0 && i < count; i += down ? 1 : -1) {
    if (FoldCase(nodes[i]->caption).find(needle) != std::string::npos) return i;
  }
  return -1;
}

std::string CaptionCopyText(const std::string& caption) {
  const std::size_t eq = caption.find('=');
  if (eq == std::string::npos) return caption;
  return std::string(Trim(utf8::Left(std::string_view(caption).substr(eq + 1), kCaptionValueChars)));
}

bool IsWebAddress(const std::string& text) { return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0; }

std::string CaptionUrl(const std::string& caption) {
  if (caption.find('=') == std::string::npos) return "";
  const std::string url = CaptionCopyText(caption);
  return IsWebAddress(url) ? url : "";
}

std::string FormatAmount(double value) { return FloatToStrDot(value, 2); }

namespace {

// A path part without its repetition number ("invoiceDetails.2": "invoiceDetails", number "2").
std::string_view ElementOf(std::string_view part, std::string_view* number = nullptr) {
  const std::size_t dot = part.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= part.size() ||
      part.find_first_not_of("0123456789", dot + 1) != std::string_view::npos)
    return part;
  if (number) *number = part.substr(dot + 1);
  return part.substr(0, dot);
}

}  // namespace

const sSCHEMANODE* SchemaEntryOf(int recType, std::string_view path) {
  const sSCHEMANODE* table = recType == 1   ? kSchemaDocument
                             : recType == 2 ? kSchemaIncomeRecord
                             : recType == 3 ? kSchemaExpenseRecord
                                            : nullptr;
  const sSCHEMANODE* entry = nullptr;
  std::size_t from = 0;
  while (table) {
    const std::size_t slash = path.find('/', from);
    // A repetition is named with a point and its number ("invoiceDetails.2").
    const std::string_view part =
        ElementOf(path.substr(from, slash == std::string_view::npos ? path.npos : slash - from));
    entry = nullptr;
    for (const sSCHEMANODE* e = table; e->name; ++e)
      if (part == e->name) entry = e;
    if (!entry || slash == std::string_view::npos) return entry;
    table = entry->children;
    from = slash + 1;
  }
  return nullptr;
}

bool IsAmountPath(int recType, std::string_view path) {
  const sSCHEMANODE* entry = SchemaEntryOf(recType, path);
  return entry && !entry->children && entry->type && std::string_view(entry->type).rfind("xs:decimal", 0) == 0;
}

namespace {

// A line as the edit page shows it to the user: its «ΑΑ Γραμμής», else its place among the lines.
std::string ShownLine(const PropertyMap& props, const std::string& line) {
  const auto it = props.find(line + "/lineNumber");
  if (it != props.end() && !Trim(it->second).empty()) return std::string(Trim(it->second));
  const auto dot = line.rfind('.');
  return dot == std::string::npos ? "1" : line.substr(dot + 1);
}

}  // namespace

std::string AmountFieldName(int recType, const std::string& path, const PropertyMap* props) {
  const sSCHEMANODE* entry = SchemaEntryOf(recType, path);
  if (!entry || !entry->description) return "«" + path + "»";
  std::string text = "«" + std::string(Trim(entry->description)) + "»";
  // Where the field sits, as a person counts on the page: "της γραμμής 2", not "invoiceDetails.2".
  // From the field's own group outwards; head is the path up to and with the group.
  for (std::size_t end = path.rfind('/'); end != std::string::npos && end > 0;) {
    const std::string head = path.substr(0, end);
    const std::size_t slash = head.rfind('/');
    std::string_view digits;
    const std::string_view name = ElementOf(std::string_view(head).substr(slash == std::string::npos ? 0 : slash + 1), &digits);
    const std::string number = digits.empty() ? std::string() : " " + std::string(digits);
    if (name == "invoiceDetails") {
      text += " της γραμμής " + (props ? ShownLine(*props, head) : digits.empty() ? "1" : std::string(digits));
    } else if (name == "paymentMethodDetails") {
      text += " της πληρωμής" + number;
    } else if (name == "incomeClassification" || name == "expensesClassification") {
      text += " του χαρακτηρισμού" + number;
    } else if (name == "invoiceSummary") {
      if (entry->name && std::string_view(entry->name).rfind("total", 0) != 0) text += " των συνόλων";
    } else if (name == "issuer") {
      text += " του εκδότη";
    } else if (name == "counterpart") {
      text += " του λήπτη";
    } else if (!digits.empty()) {
      const sSCHEMANODE* group = SchemaEntryOf(recType, head);
      text += " («" + std::string(group && group->description ? Trim(group->description) : name) + "»" + number + ")";
    }
    end = slash;
  }
  return text;
}

std::vector<sAMOUNTFIELD> ReadAmountFields(int recType, PropertyMap& props) {
  std::vector<sAMOUNTFIELD> open;
  for (auto& [path, value] : props) {
    if (!IsAmountPath(recType, path)) continue;
    sTYPEDAMOUNT read = ReadTypedAmount(value);
    if (read.kind == eTYPEDAMOUNT::Read) value = read.plain;
    else if (read.kind != eTYPEDAMOUNT::Empty) open.push_back({path, value, std::move(read)});
  }
  return open;
}

std::vector<sAMOUNTFIELD> RefusedAmounts(int recType, PropertyMap& read, const PropertyMap& typed,
                                         const PropertyMap& before) {
  std::vector<sAMOUNTFIELD> refused;
  for (auto& [path, value] : read) {
    if (!IsAmountPath(recType, path)) continue;
    const auto old = before.find(path);
    if (old != before.end() && old->second == value) continue;  // stored so already: not typed now
    const std::string_view plain = Trim(value);
    if (plain.empty()) continue;
    std::string reason;
    if (plain.front() == '-') {
      reason = "η πλατφόρμα δεν δέχεται αρνητικό ποσό";
    } else if (const sSCHEMANODE* entry = SchemaEntryOf(recType, path);
               entry && std::string_view(entry->type) == "xs:decimal" && entry->name != std::string_view("quantity")) {
      const std::size_t point = plain.find('.');
      if (point != std::string_view::npos && point + 3 < plain.size()) {
        if (plain.find_first_not_of('0', point + 3) != std::string_view::npos) {
          reason = "η πλατφόρμα δέχεται έως δύο δεκαδικά ψηφία";
        } else {
          // "1,500" is 1.50: stored so, since "1.500" would read as one thousand five hundred later.
          value = std::string(plain.substr(0, point + 3));
          continue;
        }
      }
    }
    if (reason.empty()) continue;
    const auto it = typed.find(path);
    sAMOUNTFIELD field{path, it == typed.end() ? value : it->second, ReadTypedAmount(value), reason};
    refused.push_back(std::move(field));
  }
  return refused;
}

namespace {

// A plain amount as a Greek reader writes it, without grouping: "1,675", "1675".
std::string CommaDecimal(std::string text) {
  for (char& c : text)
    if (c == '.') c = ',';
  return text;
}

}  // namespace

std::string AmountFieldsText(int recType, const std::string& head, const std::vector<sAMOUNTFIELD>& fields,
                             const PropertyMap* props) {
  std::string text = head;
  for (const sAMOUNTFIELD& f : fields) {
    text += "\n" + AmountFieldName(recType, f.path, props) + ": «" + f.typed + "»";
    if (!f.reason.empty()) text += " (" + f.reason + ")";
    else if (f.read.kind == eTYPEDAMOUNT::Ambiguous)
      text += " (" + CommaDecimal(f.read.plain) + " ή " + CommaDecimal(f.read.decimal) + ";)";
  }
  return text + "\nΓράψτε τα ποσά όπως 1.675,70 ή 1675,70 ή 1675.70.";
}

std::string RefusedAmountsText(int recType, const std::vector<sAMOUNTFIELD>& refused, const PropertyMap* props) {
  return AmountFieldsText(recType, "Δεν αποθηκεύτηκε: αυτά τα ποσά δεν τα δέχεται η πλατφόρμα.", refused, props);
}

std::string UnbalancedAmountsText(const std::vector<std::string>& unbalanced) {
  std::string text = "Τα σύνολα υπολογίστηκαν, αλλά αυτά τα ποσά δεν συμφωνούν πια· διορθώστε τα με «Διόρθωση» πριν "
                     "από την αποθήκευση, αλλιώς η πλατφόρμα θα απορρίψει το παραστατικό:";
  for (const std::string& line : unbalanced) text += "\n" + line;
  return text;
}

std::string AmbiguousAmountQuestion(int recType, const sAMOUNTFIELD& field, const PropertyMap* props) {
  return "Το πεδίο " + AmountFieldName(recType, field.path, props) + " γράφει «" + field.typed +
         "», που διαβάζεται με δύο τρόπους.\n\nΝαι: " + CommaDecimal(field.read.plain) +
         " (η τελεία χωρίζει τις χιλιάδες)\nΌχι: " + CommaDecimal(field.read.decimal) +
         " (η τελεία είναι υποδιαστολή)\nΆκυρο: πίσω στη σελίδα, χωρίς αποθήκευση";
}

namespace {

// An amount field's value in cents; none when it does not read whole.
std::optional<long long> CentsOf(const std::string& value) {
  const sTYPEDAMOUNT read = ReadTypedAmount(value);
  if (read.kind != eTYPEDAMOUNT::Read) return std::nullopt;
  double amount = 0;
  std::from_chars(read.plain.data(), read.plain.data() + read.plain.size(), amount);
  return std::llround(amount * 100.0);
}

std::string CentsText(long long cents) { return FormatAmount(static_cast<double>(cents) / 100.0); }
std::string ShownCents(long long cents) { return ShownAmount(static_cast<double>(cents) / 100.0); }

// One classification (income or expense) of a line or of the summary.
struct sCLASSAMOUNT {
  std::string amountPath;
  std::string pair;  // its type and category
};
struct sCLASSKIND {
  const char* element;  // below a line or the summary
  const char* prefix;   // of its leaves
  const char* title;    // as the edit page calls the list
};
constexpr sCLASSKIND kClassKinds[] = {
    {"incomeClassification", "N1:", "Λίστα Χαρακτηρισμών Εσόδων"},
    {"expensesClassification", "ecls:", "Λίστα Χαρακτηρισμών Εξόδων"},
};

// "invoiceDetails.2/incomeClassification.1/N1:amount": the part and the classification, when the path is a
// classification amount of the kind.
bool SplitClassAmount(const std::string& path, const sCLASSKIND& kind, std::string& part, std::string& entry) {
  const cANSISTRSPLIT parts(path, "/");
  if (parts.Count() != 3 || parts.Item(2) != std::string(kind.prefix) + "amount") return false;
  const std::string element = parts.Item(1);
  if (element != kind.element && element.rfind(std::string(kind.element) + ".", 0) != 0) return false;
  part = parts.Item(0);
  entry = part + "/" + element;
  return true;
}

std::string TrimmedValue(const PropertyMap& props, const std::string& path) {
  const auto it = props.find(path);
  return it == props.end() ? std::string() : std::string(Trim(it->second));
}

// A code as the page may show it with its description ("category1_2 Έσοδα από ..."): the code alone.
std::string CodeValue(const PropertyMap& props, const std::string& path) {
  const std::string value = TrimmedValue(props, path);
  return value.substr(0, value.find_first_of(" \t"));
}

std::string PairOf(const PropertyMap& props, const std::string& entry, const sCLASSKIND& kind) {
  return CodeValue(props, entry + "/" + kind.prefix + "classificationType") + "|" +
         CodeValue(props, entry + "/" + kind.prefix + "classificationCategory");
}

// The edit page shows an empty row of every group a document lacks (an expense classification under each
// line of a sales invoice, a payment of a document without one): such a row is no classification and no
// payment. A classification is one by its type or its category, a payment by its type.
bool IsClassification(const std::string& pair) { return pair != "|"; }

// "paymentMethods/paymentMethodDetails.2/amount": the payment, when the path is a payment's amount.
bool SplitPaymentAmount(const std::string& path, std::string& payment) {
  const cANSISTRSPLIT parts(path, "/");
  if (parts.Count() != 3 || parts.Item(0) != "paymentMethods" || parts.Item(2) != "amount" ||
      parts.Item(1).rfind("paymentMethodDetails", 0) != 0)
    return false;
  payment = parts.Item(0) + "/" + parts.Item(1);
  return true;
}

// The number of a summary's classification ("invoiceSummary/incomeClassification.3": 3; without one: 1).
int EntryNumber(const std::string& entry) {
  const std::size_t dot = entry.rfind('.');
  const std::size_t slash = entry.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 1;
  return std::atoi(entry.c_str() + dot + 1);
}

// The summary's classifications of a kind become the lines' own: one per type and category the lines hold,
// with the lines' sum. One the lines still hold keeps its place and its other values; one of a type and
// category no line holds any more goes; a new one of the lines comes after. Unchanged in number and kind,
// each keeps its path, so a correction stores only what changed.
void FollowLinesInSummary(PropertyMap& props, const sCLASSKIND& kind, std::vector<sCLASSAMOUNT> summary,
                          const std::map<std::string, std::vector<sCLASSAMOUNT>>& lines,
                          const std::map<std::string, long long>& byPair) {
  const auto entryOf = [&](const sCLASSAMOUNT& c) { return c.amountPath.substr(0, c.amountPath.rfind('/')); };
  std::stable_sort(summary.begin(), summary.end(), [&](const sCLASSAMOUNT& a, const sCLASSAMOUNT& b) {
    return EntryNumber(entryOf(a)) < EntryNumber(entryOf(b));
  });
  std::vector<std::string> keep;  // the entries that stay, in order
  std::set<std::string> placed;
  bool same = true;
  for (const sCLASSAMOUNT& c : summary) {
    if (byPair.count(c.pair) && placed.insert(c.pair).second) keep.push_back(entryOf(c));
    else same = false;
  }
  // The lines' pairs the summary lacks, each with the line entry that first holds it.
  std::vector<const std::vector<sCLASSAMOUNT>*> inOrder;
  for (const auto& [line, entries] : lines) inOrder.push_back(&entries);
  std::stable_sort(inOrder.begin(), inOrder.end(), [&](const auto* a, const auto* b) {
    return EntryNumber(entryOf(a->front()).substr(0, entryOf(a->front()).find('/'))) <
           EntryNumber(entryOf(b->front()).substr(0, entryOf(b->front()).find('/')));
  });
  std::vector<std::pair<std::string, std::string>> added;
  for (const auto* entries : inOrder)
    for (const sCLASSAMOUNT& c : *entries)
      if (byPair.count(c.pair) && placed.insert(c.pair).second) added.emplace_back(c.pair, entryOf(c));
  if (same && added.empty()) {
    for (const sCLASSAMOUNT& c : summary) props[c.amountPath] = CentsText(byPair.at(c.pair));
    return;
  }
  // Taken apart and written anew, numbered from 1.
  std::vector<PropertyMap> leaves;
  for (const std::string& entry : keep) {
    PropertyMap& own = leaves.emplace_back();
    for (auto it = props.lower_bound(entry + "/"); it != props.end() && it->first.rfind(entry + "/", 0) == 0; ++it)
      own[it->first.substr(entry.size() + 1)] = it->second;
  }
  for (const sCLASSAMOUNT& c : summary) {
    const std::string entry = entryOf(c) + "/";
    for (auto it = props.lower_bound(entry); it != props.end() && it->first.rfind(entry, 0) == 0;) it = props.erase(it);
  }
  for (const auto& [pair, from] : added) {
    PropertyMap& own = leaves.emplace_back();
    for (const char* leaf : {"classificationType", "classificationCategory"}) {
      const std::string value = TrimmedValue(props, from + "/" + kind.prefix + leaf);
      if (!value.empty()) own[std::string(kind.prefix) + leaf] = value;
    }
  }
  // Named as the summary named them: a lone one without its number only where it stood so.
  const bool numbered = leaves.size() > 1 || std::any_of(summary.begin(), summary.end(), [&](const sCLASSAMOUNT& c) {
                          const std::string entry = entryOf(c);
                          return entry.find('.', entry.rfind('/')) != std::string::npos;
                        });
  const std::string base = std::string("invoiceSummary/") + kind.element;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const std::string entry = numbered ? base + "." + std::to_string(i + 1) : base;
    PropertyMap& own = leaves[i];
    own[std::string(kind.prefix) + "amount"] =
        CentsText(byPair.at(CodeValue(own, std::string(kind.prefix) + "classificationType") + "|" +
                            CodeValue(own, std::string(kind.prefix) + "classificationCategory")));
    for (const auto& [leaf, value] : own) props[entry + "/" + leaf] = value;
  }
}

// Where a line has one classification of a kind, its amount follows the line's net; the summary's
// classifications of a kind follow the lines by type and category (FollowLinesInSummary); where the document
// has one payment, it follows the gross value. Whatever cannot follow and no longer adds up is named.
void CarryAmounts(PropertyMap& props, std::vector<std::string>& unbalanced) {
  for (const sCLASSKIND& kind : kClassKinds) {
    std::map<std::string, std::vector<sCLASSAMOUNT>> lines;  // by line
    std::vector<sCLASSAMOUNT> summary;
    for (const auto& [path, value] : props) {
      std::string part, entry;
      if (!SplitClassAmount(path, kind, part, entry)) continue;
      const std::string pair = PairOf(props, entry, kind);
      if (!IsClassification(pair)) continue;
      if (part.rfind("invoiceDetails", 0) == 0) lines[part].push_back({path, pair});
      else if (part == "invoiceSummary") summary.push_back({path, pair});
    }
    std::map<std::string, long long> byPair;
    for (const auto& [line, entries] : lines) {
      const auto net = CentsOf(props[line + "/netValue"]);
      if (!net) continue;
      if (entries.size() == 1 && CentsOf(props[entries[0].amountPath]) != net)
        props[entries[0].amountPath] = CentsText(*net);
      long long sum = 0;
      for (const sCLASSAMOUNT& c : entries) {
        const long long cents = CentsOf(props[c.amountPath]).value_or(0);
        sum += cents;
        byPair[c.pair] += cents;
      }
      if (sum != *net)
        unbalanced.push_back("«" + std::string(kind.title) + "» της γραμμής " + ShownLine(props, line) + ": " + ShownCents(sum) +
                             ", ενώ η «Καθαρή Αξία» είναι " + ShownCents(*net));
    }
    if (summary.empty() || lines.empty()) continue;
    FollowLinesInSummary(props, kind, summary, lines, byPair);
  }
  std::vector<std::string> payments;
  for (const auto& [path, value] : props) {
    std::string payment;
    if (SplitPaymentAmount(path, payment) && !TrimmedValue(props, payment + "/type").empty()) payments.push_back(path);
  }
  const long long gross = CentsOf(props["invoiceSummary/totalGrossValue"]).value_or(0);
  if (payments.size() == 1) {
    if (CentsOf(props[payments[0]]) != gross) props[payments[0]] = CentsText(gross);
  } else if (!payments.empty()) {
    long long paid = 0;
    for (const std::string& path : payments) paid += CentsOf(props[path]).value_or(0);
    if (paid != gross)
      unbalanced.push_back("«Στοιχεία Πληρωμών» («Αναλογούν Ποσό»): " + ShownCents(paid) +
                           ", ενώ η «Συνολική Αξία» είναι " + ShownCents(gross));
  }
}

constexpr std::size_t kNoSum = std::size(kLineAmounts);

// The sum a tax of the document's «Σύνολα Φόρων» counts in, by its «Είδος Φόρου»; kNoSum for none.
std::size_t DocumentTaxSum(const PropertyMap& props, const std::string& tax) {
  const std::string type = TrimmedValue(props, tax + "/taxType");
  switch (std::atoi(type.c_str())) {
    case 1: return kWithheld;
    case 2: return kFees;
    case 3: return kOther;
    case 4: return kStamp;
    case 5: return kDeductions;
    default: return kNoSum;
  }
}

}  // namespace

std::vector<sAMOUNTFIELD> RebuildTotals(PropertyMap& props, std::vector<std::string>* unbalanced) {
  long double sums[std::size(kLineAmounts)] = {};
  std::vector<sAMOUNTFIELD> unread;
  std::vector<std::pair<std::string, std::string>> plain;
  const auto add = [&](std::size_t sum, const std::string& path, const std::string& value) {
    // A sum of a part of an amount is a wrong total: only what reads whole is summed.
    sTYPEDAMOUNT read = ReadTypedAmount(value);
    if (read.kind == eTYPEDAMOUNT::Empty) return;
    if (read.kind != eTYPEDAMOUNT::Read) {
      unread.push_back({path, value, std::move(read)});
      return;
    }
    double amount = 0;
    std::from_chars(read.plain.data(), read.plain.data() + read.plain.size(), amount);
    sums[sum] += amount;
    if (read.plain != value) plain.emplace_back(path, read.plain);
  };
  for (const auto& [path, value] : props) {
    const cANSISTRSPLIT parts(path, "/");
    if (parts.Count() == 3 && parts.Item(0) == "taxesTotals" && parts.Item(2) == "taxAmount") {
      // The document's own taxes count in its totals as the lines' do, by their type.
      const std::size_t sum = DocumentTaxSum(props, parts.Item(0) + "/" + parts.Item(1));
      if (sum != kNoSum) add(sum, path, value);
      continue;
    }
    if (parts.Count() != 2 || parts.Item(0).rfind("invoiceDetails", 0) != 0) continue;
    for (std::size_t i = 0; i < std::size(kLineAmounts); ++i)
      if (parts.Item(1) == kLineAmounts[i].line) add(i, path, value);
  }
  if (!unread.empty()) return unread;
  for (auto& [path, value] : plain) props[path] = value;
  // The map ignores case: a total stored as "totalStampDutyamount" by an earlier editor would keep that
  // spelling under an assignment, so it is taken out and put back under the platform's name.
  for (std::size_t i = 0; i < std::size(kLineAmounts); ++i) {
    props.erase(kLineAmounts[i].summary);
    props.emplace(kLineAmounts[i].summary, FormatAmount(static_cast<double>(sums[i])));
  }
  // As the platform checks it: the deductions lower the gross value as the withheld taxes do.
  const long double gross = sums[kNet] + sums[kVat] + sums[kFees] + sums[kStamp] + sums[kOther] - sums[kWithheld] -
                            sums[kDeductions];
  props["invoiceSummary/totalGrossValue"] = FormatAmount(static_cast<double>(gross));
  std::vector<std::string> notAdding;
  CarryAmounts(props, notAdding);
  if (unbalanced) *unbalanced = std::move(notAdding);
  return {};
}

namespace {

// An amount as its digits without the zeros that do not change it ("120.50", "0120.5" and "120,50" are
// "120.5"); none when it does not read whole.
std::optional<std::string> ExactAmount(const std::string& value) {
  const sTYPEDAMOUNT read = ReadTypedAmount(value);
  if (read.kind != eTYPEDAMOUNT::Read) return std::nullopt;
  std::string_view text = read.plain;
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view decimals = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!decimals.empty() && decimals.back() == '0') decimals.remove_suffix(1);
  std::string exact = (whole.empty() ? "0" : std::string(whole)) + (decimals.empty() ? "" : "." + std::string(decimals));
  return negative && exact != "0" ? "-" + exact : exact;
}

bool SameValue(int recType, const std::string& path, const std::string& a, const std::string& b) {
  if (IsAmountPath(recType, path)) {
    const auto x = ExactAmount(a), y = ExactAmount(b);
    if (x || y) return x == y;
  }
  return Trim(a) == Trim(b);
}

// The leading number of a coded value as the page shows it ("1 ΦΠΑ συντελεστής 24%": 1); 0 for none.
int CodeOf(const std::string& value) {
  const std::string_view text = Trim(value);
  int code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  return error == std::errc() && (end == text.data() + text.size() || *end == ' ') ? code : 0;
}

// A rate as a person writes it: "24", "6,5".
std::string ShownRate(double rate) {
  std::string text = FloatToStrDot(rate, 2);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  for (char& c : text)
    if (c == '.') c = ',';
  return text;
}

// Amounts of classifications and payments that stand without what makes them one (a classification's type
// or category, a payment's type): the platform refuses them. Stored ones are named too, since the document
// would go out with them.
void NameAmountsWithoutKind(const PropertyMap& read, const PropertyMap& typed, std::vector<std::string>& problems) {
  const auto shown = [&](const std::string& path, const std::string& value) {
    const auto it = typed.find(path);
    return it == typed.end() ? ShownAmountText(value) : it->second;
  };
  for (const auto& [path, value] : read) {
    if (Trim(value).empty()) continue;
    std::string payment;
    if (SplitPaymentAmount(path, payment)) {
      if (TrimmedValue(read, payment + "/type").empty())
        problems.push_back(AmountFieldName(1, path, &read) + ": «" + shown(path, value) +
                           "» χωρίς «Τύπος Πληρωμής»· συμπληρώστε τον ή σβήστε το ποσό");
      continue;
    }
    for (const sCLASSKIND& kind : kClassKinds) {
      std::string part, entry;
      if (!SplitClassAmount(path, kind, part, entry) || IsClassification(PairOf(read, entry, kind))) continue;
      const std::string where = part == "invoiceSummary" ? " των συνόλων" : " της γραμμής " + ShownLine(read, part);
      problems.push_back("«" + std::string(kind.title) + "»" + where + ": ποσό «" + shown(path, value) +
                         "» χωρίς «Κωδικό Χαρακτηρισμού» και «Κατηγορία Χαρακτηρισμού»· συμπληρώστε τα ή σβήστε "
                         "το ποσό");
    }
  }
}

// A line whose net, VAT or VAT category changed has its VAT judged as the rule book judges any line's: one some
// rounding of its category's rate gives its net.
void JudgeChangedLinesVat(const PropertyMap& read, const PropertyMap& before, std::vector<std::string>& problems) {
  std::set<std::string> lines;
  for (const auto& [path, value] : read) {
    const cANSISTRSPLIT parts(path, "/");
    if (parts.Count() == 2 && parts.Item(0).rfind("invoiceDetails", 0) == 0) lines.insert(parts.Item(0));
  }
  for (const std::string& line : lines) {
    const auto value = [&](const PropertyMap& props, const char* name) { return TrimmedValue(props, line + "/" + name); };
    bool changed = false;
    for (const char* name : {"netValue", "vatAmount", "vatCategory"})
      changed = changed || !SameValue(1, line + "/" + name, value(read, name), value(before, name));
    const int category = CodeOf(value(read, "vatCategory"));
    const auto net = CentsOf(value(read, "netValue")), vat = CentsOf(value(read, "vatAmount"));
    if (!changed || category < 1 || category > 10 || !net || !vat) continue;
    if (VatPlausibilityFault(*net, *vat, category, value(read, "quantity")).empty()) continue;
    const double rate = GetVatRate(category);
    const std::string head = "«Ποσό ΦΠΑ» της γραμμής " + ShownLine(read, line) + ": " + ShownCents(*vat) + ", ενώ ";
    problems.push_back(rate == 0.0 ? head + "η «Κατηγορία ΦΠΑ» " + std::to_string(category) + " δεν έχει ΦΠΑ"
                                   : head + "το " + ShownRate(rate) + "% της «Καθαρής Αξίας» " + ShownCents(*net) +
                                         " είναι " + ShownCents(std::llround(static_cast<double>(*net) * rate / 100.0)));
  }
}

}  // namespace

void KeepStoredTexts(int recType, PropertyMap& read, const PropertyMap& before) {
  for (auto& [path, value] : read) {
    const auto old = before.find(path);
    if (old != before.end() && old->second != value && SameValue(recType, path, value, old->second)) value = old->second;
  }
}

std::vector<std::string> CarryTypedAmounts(PropertyMap& read, const PropertyMap& before, const PropertyMap& typed) {
  std::vector<std::string> problems;
  // Without lines there is nothing to total from: the document stays as the page gave it. The empty row the
  // page shows of a document without lines is none.
  bool lines = false;
  for (auto it = read.lower_bound("invoiceDetails"); it != read.end() && it->first.rfind("invoiceDetails", 0) == 0; ++it)
    lines = lines || !Trim(it->second).empty();
  if (!lines) return problems;
  NameAmountsWithoutKind(read, typed, problems);
  JudgeChangedLinesVat(read, before, problems);
  PropertyMap carried = read;
  std::vector<std::string> unbalanced;
  const std::vector<sAMOUNTFIELD> unread = RebuildTotals(carried, &unbalanced);
  for (const sAMOUNTFIELD& f : unread)
    problems.push_back(AmountFieldName(1, f.path, &read) + ": «" + f.typed + "» (δεν διαβάζεται ολόκληρο)");
  if (!unread.empty()) return problems;
  for (const auto& [path, value] : carried) {
    const auto now = read.find(path);
    // A total the page did not hold, or one it left empty, is simply made.
    if (now == read.end() || Trim(now->second).empty() || !IsAmountPath(1, path)) continue;
    const std::optional<long long> cents = CentsOf(now->second);
    if (cents == CentsOf(value)) continue;
    // What was not typed now follows the amounts it depends on; what was typed is never replaced unseen.
    const auto old = before.find(path);
    if (old != before.end() && CentsOf(old->second) == cents) continue;
    const auto shown = typed.find(path);
    const char* against = path.rfind("invoiceDetails", 0) == 0   ? "η «Καθαρή Αξία» της γραμμής είναι"
                          : path.rfind("paymentMethods", 0) == 0 ? "η «Συνολική Αξία» είναι"
                                                                 : "οι γραμμές δίνουν";
    problems.push_back(AmountFieldName(1, path, &read) + ": «" + (shown == typed.end() ? now->second : shown->second) +
                       "», ενώ " + against + " " + ShownAmountText(value));
  }
  // A summary classification typed now that the lines do not hold would be dropped or changed unseen.
  for (const auto& [path, value] : read) {
    if (path.rfind("invoiceSummary/", 0) != 0 || Trim(value).empty()) continue;
    const bool classification = std::any_of(std::begin(kClassKinds), std::end(kClassKinds), [&](const sCLASSKIND& k) {
      return path.compare(15, std::strlen(k.element), k.element) == 0;
    });
    if (!classification) continue;
    // Shown with its description on the page, a code is the same code as stored.
    const auto code = [](const std::string& text) {
      const std::string_view trimmed = Trim(text);
      return std::string(trimmed.substr(0, trimmed.find_first_of(" \t")));
    };
    const auto old = before.find(path);
    if (old != before.end() && (IsAmountPath(1, path) ? SameValue(1, path, value, old->second)
                                                      : code(value) == code(old->second)))
      continue;
    const auto now = carried.find(path);
    if (now != carried.end() && (IsAmountPath(1, path) || CodeValue(carried, path) == CodeValue(read, path))) continue;
    const auto shown = typed.find(path);
    problems.push_back(AmountFieldName(1, path, &read) + ": «" + std::string(Trim(shown == typed.end() ? value : shown->second)) +
                       "», ενώ οι χαρακτηρισμοί των συνόλων ακολουθούν τις γραμμές· αλλάξτε τον χαρακτηρισμό στις "
                       "γραμμές");
  }
  problems.insert(problems.end(), unbalanced.begin(), unbalanced.end());
  if (problems.empty()) read = std::move(carried);
  return problems;
}

std::string CarriedAmountsText(const std::vector<std::string>& problems) {
  std::string text = "Δεν αποθηκεύτηκε: αυτά τα ποσά δεν συμφωνούν μεταξύ τους και η πλατφόρμα θα απέρριπτε το "
                     "παραστατικό. Διορθώστε τα στη σελίδα και πατήστε ξανά «Εφαρμογή»:";
  for (const std::string& p : problems) text += "\n" + p;
  return text;
}

std::string DocumentFaultsText(const std::vector<sVALUEFAULT>& faults, const PropertyMap& read,
                               const PropertyMap* typed) {
  // A value as the person wrote it; what makes a fault needed as it is stored.
  const auto stored = [&](const std::string& path) {
    const auto it = read.find(path);
    return "«" + (it == read.end() ? std::string() : std::string(Trim(it->second))) + "»";
  };
  const auto shown = [&](const std::string& path) {
    const auto it = typed ? typed->find(path) : read.end();
    if (typed && it != typed->end()) return "«" + std::string(Trim(it->second)) + "»";
    return stored(path);
  };
  std::string text = "Δεν αποθηκεύτηκε: η πλατφόρμα θα απέρριπτε το παραστατικό για αυτές τις τιμές. Διορθώστε τις "
                     "και αποθηκεύστε ξανά:";
  for (const sVALUEFAULT& f : faults) {
    text += "\n" + AmountFieldName(1, f.path, &read) + ": ";
    const std::string value = shown(f.path);
    switch (f.fault) {
      case eVALUEFAULT::Missing:
        text += "δεν έχει συμπληρωθεί";
        if (!f.because.empty())
          text += " (το ζητά η πλατφόρμα μαζί με " + AmountFieldName(1, f.because, &read) + " " +
                  stored(f.because) + ")";
        break;
      case eVALUEFAULT::NotInList: text += value + " δεν υπάρχει στη λίστα κωδικών της πλατφόρμας"; break;
      case eVALUEFAULT::VatNumber:
        text += value + " δεν είναι έγκυρος ελληνικός ΑΦΜ (το ψηφίο ελέγχου δεν συμφωνεί)";
        break;
      case eVALUEFAULT::WithoutVatNumber:
        text += value + " χωρίς «ΑΦΜ» του λήπτη· συμπληρώστε τον ΑΦΜ, τη χώρα και την εγκατάσταση του λήπτη ή σβήστε "
                "τα στοιχεία του";
        break;
      case eVALUEFAULT::TooLong:
        text += "έχει " + std::to_string(TextChars(Trim(read.count(f.path) ? read.at(f.path) : std::string()))) +
                " χαρακτήρες, ενώ η πλατφόρμα δέχεται έως " + std::to_string(f.limit);
        break;
      case eVALUEFAULT::WrongLength:
        text += value + ": η πλατφόρμα δέχεται ακριβώς " + std::to_string(f.limit) + " χαρακτήρες";
        break;
      case eVALUEFAULT::NotDate: text += value + " δεν είναι ημερομηνία (ΕΕΕΕ-ΜΜ-ΗΗ)"; break;
      case eVALUEFAULT::AfterToday: text += value + " είναι μετά τη σημερινή ημερομηνία"; break;
      case eVALUEFAULT::NotTime: text += value + " δεν είναι ώρα (ωω:λλ:δδ)"; break;
      case eVALUEFAULT::NotBoolean: text += value + " δεν είναι true ή false"; break;
      case eVALUEFAULT::NotWhole: text += value + " δεν είναι ακέραιος αριθμός"; break;
      case eVALUEFAULT::NotMark: text += value + " δεν είναι ΜΑΡΚ"; break;
      case eVALUEFAULT::NotRate:
        text += value + " δεν είναι ισοτιμία που δέχεται η πλατφόρμα (πάνω από 0, έως 50.000, έως 5 δεκαδικά)";
        break;
      case eVALUEFAULT::NotQuantity: text += value + " δεν είναι ποσότητα πάνω από 0"; break;
    }
  }
  return text;
}

bool RecordUid(cSQLITE3& db, int rid, std::string& uid, std::string& dbError, int& errorCode) {
  std::vector<std::string> keys;
  FillUidSourceKeys(keys);
  PropertyMap props;
  try {
    std::string sql = "SELECT PNAME, PVALUE FROM myprop WHERE RID=:RID AND PNAME IN (";
    for (std::size_t i = 0; i < keys.size(); ++i) sql += (i ? ", :K" : ":K") + std::to_string(i);
    sql += ")";
    DbCheck(db, db.prepare(sql));
    DbCheck(db, db.bind(":RID", rid));
    for (std::size_t i = 0; i < keys.size(); ++i) DbCheck(db, db.bind(":K" + std::to_string(i), keys[i]));
    while (DbNextRow(db)) props[db.getColumnTextAt(0)] = db.getColumnTextAt(1);
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    dbError = e.what();
  }
  return MakeDocUid(MakeUidSource(props), uid, errorCode);
}

PropertyMap ReadB2GMap(cSQLITE3& db, int rid) {
  PropertyMap map;
  DbCheck(db, db.prepare("SELECT GNAME, GVALUE FROM myb2g WHERE RID=:RID"));
  DbCheck(db, db.bind(":RID", rid));
  while (DbNextRow(db)) map.emplace(db.getColumnTextAt(0), db.getColumnTextAt(1));
  db.finalize();
  return map;
}

bool IsExportColumn(const std::string& column) { return column == "XMLTOSEND" || column == "XMLSENT"; }

std::string ReadExportColumn(cSQLITE3& db, const std::string& column, int rid) {
  // The column name goes into the statement's text: only the known columns may.
  if (!IsExportColumn(column)) throw std::invalid_argument("not an exported column: " + column);
  DbCheck(db, db.prepare("SELECT " + column + " FROM ostrel WHERE RID=:RID"));
  DbCheck(db, db.bind(":RID", rid));
  std::string text;
  if (DbNextRow(db)) text = db.getColumnTextAt(0);
  db.finalize();
  return text;
}
