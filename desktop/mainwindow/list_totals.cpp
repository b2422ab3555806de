#include "desktop/mainwindow/list_totals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <set>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/webview/web_pages.h"
#include "foundation/case_fold.h"
#include "foundation/environ.h"
#include "foundation/param_file.h"
#include "foundation/string_helpers.h"
#include "records/code_lists.h"
#include "records/data_folder.h"
#include "records/platform_rules.h"
#include "records/record_model.h"

namespace {

constexpr std::string_view kClassPrefix = "invoiceSummary/incomeClassification";

void AddTo(tTOTALSMAP& map, const std::string& key, double value, bool add) {
  map[key] += add ? value : -value;
}

// The IN list of every statement over record ids: a fixed number of bound parameters, so that the
// statement text never grows with the selection and is prepared the same way every time.
constexpr std::size_t kIdsPerStatement = 500;

const std::string& IdParameters() {
  static const std::string list = [] {
    std::string text;
    for (std::size_t i = 1; i <= kIdsPerStatement; ++i) text += (i > 1 ? ",:R" : ":R") + std::to_string(i);
    return text;
  }();
  return list;
}

// Runs the statement (head + the IN list + tail) over the ids, kIdsPerStatement at a time (a short last
// part repeats its first id, which the IN list ignores), handing each row to row().
template <class ROW>
void ForIdChunks(cSQLITE3& db, const std::string& head, const std::string& tail, const std::vector<int>& ids,
                 ROW&& row) {
  const std::string sql = head + IdParameters() + tail;
  for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
    DbCheck(db, db.prepare(sql));
    for (std::size_t i = 0; i < kIdsPerStatement; ++i) {
      const std::size_t at = from + i < ids.size() ? from + i : from;
      // :R1 .. :Rn are the statement's only parameters, in order: bound by position, not looked up by name.
      DbCheck(db, db.bind(static_cast<int>(i + 1), ids[at]));
    }
    while (DbNextRow(db)) row();
    db.finalize();
  }
}

// A sum that cancels out to a rounding rest reads 0,00, not -0,00.
std::string Amount(double value) { return ShownAmount(value); }

double SumOf(const tTOTALSMAP& map, const char* path) {
  const auto it = map.find(path);
  return it == map.end() ? 0.0 : it->second;
}

std::string Describe(const std::vector<cIKEYDESC>& list, const std::string& key) {
  for (const cIKEYDESC& row : list)
    if (row.key == key) return row.desc;
  return {};
}

void AppendTable(std::string& page, const char* keyTitle, const tTOTALSMAP& map, const std::vector<cIKEYDESC>& codes) {
  page += "<table class=\"stack\"><thead><tr><td>";
  page += keyTitle;
  page += "</td><td>Περιγραφή</td><td>Καθαρή Αξία</td></tr></thead><tbody>";
  for (const auto& [key, amount] : map) {
    page += "<tr><td>" + HtmlText(key) + "</td><td>" + HtmlText(Describe(codes, key)) +
            "</td><td style=\"text-align:right\">" + Amount(amount) + "</td></tr>";
  }
  page += "</tbody></table>";
}

// One side of the pairing below: a record with the document fields it is matched on.
struct sPAIRDOC {
  int rid = 0;
  int agent = 0;
  std::string device;  // the fiscal device's serial, empty when the key is not a device file's
  std::string type;
  long long cents[3] = {0, 0, 0};  // net, VAT, gross
};

constexpr const char* kPairFields =
    "T1.RID, T1.AGENTID, T1.FHMKEY, P1.PVALUE, P2.PVALUE, P3.PVALUE, P4.PVALUE FROM ostrel T1  LEFT JOIN myprop P1 ON "
    "(P1.RID=T1.RID AND P1.PNAME='invoiceHeader/invoiceType')  LEFT JOIN myprop P2 ON (P2.RID=T1.RID AND "
    "P2.PNAME='invoiceSummary/totalNetValue')  LEFT JOIN myprop P3 ON (P3.RID=T1.RID AND "
    "P3.PNAME='invoiceSummary/totalVatAmount')  LEFT JOIN myprop P4 ON (P4.RID=T1.RID AND "
    "P4.PNAME='invoiceSummary/totalGrossValue') ";

std::vector<sPAIRDOC> ReadPairDocs(cSQLITE3& db, const std::string& sql) {
  std::vector<sPAIRDOC> docs;
  DbCheck(db, db.prepare(sql));
  while (DbNextRow(db)) {
    sPAIRDOC d;
    d.rid = IntFromText(db.getColumnTextAt(0));
    d.agent = IntFromText(db.getColumnTextAt(1));
    std::string serial, z, doc;
    if (SplitDeviceKey(std::string(Trim(db.getColumnTextAt(2))), serial, z, doc)) d.device = serial;
    d.type = std::string(Trim(db.getColumnTextAt(3)));
    for (int i = 0; i < 3; ++i) d.cents[i] = std::llround(StrToFloatDot(db.getColumnTextAt(4 + i)) * 100);
    docs.push_back(std::move(d));
  }
  db.finalize();
  return docs;
}

bool SameSale(const sPAIRDOC& cancelling, const sPAIRDOC& sale) {
  if (cancelling.agent != sale.agent || sale.rid >= cancelling.rid || cancelling.type != sale.type) return false;
  if (!cancelling.device.empty() && !sale.device.empty() && !EqualsNoCase(cancelling.device, sale.device)) return false;
  return std::equal(std::begin(cancelling.cents), std::end(cancelling.cents), std::begin(sale.cents));
}

}  // namespace

std::map<int, int> PairUnlinkedCancelling(cSQLITE3& db, const std::set<int>& agents) {
  std::map<int, int> paired;
  if (agents.empty()) return paired;
  std::string ids;
  for (const int id : agents) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  // A device's cancelling document without a link to a sale of its company.
  const std::vector<sPAIRDOC> cancelling = ReadPairDocs(
      db, std::string("SELECT ") + kPairFields +
              " LEFT JOIN ostrel S ON (T1.XFLAG > 0 AND S.RID=T1.XFLAG AND S.AGENTID=T1.AGENTID AND S.RECTYPE=1)  "
              "WHERE T1.AGENTID IN (" + ids + ") AND T1.RECTYPE=1 AND T1.XFLAG IS NOT NULL AND S.RID IS NULL  "
              "ORDER BY T1.RID");
  if (cancelling.empty()) return paired;
  // A sale the platform cancelled that no cancelling document is linked to.
  std::vector<sPAIRDOC> sales = ReadPairDocs(
      db, std::string("SELECT ") + kPairFields +
              " WHERE T1.AGENTID IN (" + ids + ") AND T1.RECTYPE=1 AND T1.XFLAG IS NULL AND LEN(T1.MARK) > 0 AND "
              "EXISTS (SELECT 1 FROM ostrel C WHERE C.AGENTID=T1.AGENTID AND C.RECTYPE=6 AND C.XMLTOSEND=T1.MARK) AND "
              "NOT EXISTS (SELECT 1 FROM ostrel D WHERE D.AGENTID=T1.AGENTID AND D.RECTYPE=1 AND D.XFLAG=T1.RID)  "
              "ORDER BY T1.RID");
  // Each cancelling document takes the earliest sale before it that it can stand for, each sale once.
  std::set<int> taken;
  for (const sPAIRDOC& doc : cancelling) {
    for (const sPAIRDOC& sale : sales) {
      if (taken.count(sale.rid) > 0 || !SameSale(doc, sale)) continue;
      taken.insert(sale.rid);
      paired.emplace(doc.rid, sale.rid);
      break;
    }
  }
  return paired;
}

std::set<int> UnlinkedCancellingOfPlatformCancelledSales(cSQLITE3& db, const std::set<int>& agents) {
  std::set<int> documents;
  for (const auto& [doc, sale] : PairUnlinkedCancelling(db, agents)) documents.insert(doc);
  return documents;
}

std::map<int, sCOUNTROLE> ReadCountRoles(cSQLITE3& db, const std::vector<int>& rids) {
  std::map<int, sCOUNTROLE> roles;
  std::set<int> unlinkedAgents;
  ForIdChunks(
      db,
      "SELECT T1.RID, T1.RECTYPE, T1.XFLAG, T2.RID, T1.AGENTID,  (SELECT MIN(D.RID) FROM ostrel D WHERE "
      "T1.RECTYPE=1 AND T1.XFLAG IS NULL AND D.AGENTID=T1.AGENTID AND D.RECTYPE=1 AND D.XFLAG=T1.RID),  "
      "(SELECT MIN(C.RID) FROM ostrel C WHERE T1.RECTYPE=1 AND T1.XFLAG IS NULL AND LEN(T1.MARK) > 0 AND "
      "C.AGENTID=T1.AGENTID AND C.RECTYPE=6 AND C.XMLTOSEND=T1.MARK),  (SELECT MIN(S.RID) FROM ostrel S WHERE "
      "T1.RECTYPE=6 AND LEN(T1.XMLTOSEND) > 0 AND S.AGENTID=T1.AGENTID AND S.RECTYPE=1 AND S.XFLAG IS NULL AND "
      "LEN(S.MARK) > 0 AND S.MARK=T1.XMLTOSEND),  P1.PVALUE, P2.PVALUE  FROM ostrel T1  LEFT JOIN ostrel T2 ON "
      "(T1.XFLAG > 0 AND T2.RID=T1.XFLAG AND T2.AGENTID=T1.AGENTID AND T2.RECTYPE=1)  LEFT JOIN myprop P1 ON "
      "(P1.RID=T1.RID AND P1.PNAME='invoiceHeader/invoiceType')  LEFT JOIN myprop P2 ON (P2.RID=T1.RID AND "
      "P2.PNAME='invoiceHeader/currency')  WHERE T1.RID IN (",
      ") ", rids, [&] {
        sCOUNTROLE role;
        const int rid = IntFromText(db.getColumnTextAt(0));
        role.type = IntFromText(db.getColumnTextAt(1));
        const bool cancelling = !Trim(db.getColumnTextAt(2)).empty();
        role.credit = IsCreditType(Trim(db.getColumnTextAt(8)));
        const std::string currency(Trim(db.getColumnTextAt(9)));
        if (!currency.empty() && !EqualsNoCase(currency, "EUR")) role.currency = currency;
        // A credit note counts against the sales; the document that stands for its cancelled sale, for it.
        const eCOUNTAS sale = role.credit ? eCOUNTAS::Subtracts : eCOUNTAS::Adds;
        const eCOUNTAS unsale = role.credit ? eCOUNTAS::Adds : eCOUNTAS::Subtracts;
        if (role.type == 1 && !cancelling) {
          // The device's cancelling document first: it is the record of the cancellation itself.
          const int device = IntFromText(db.getColumnTextAt(5));
          role.cancelledBy = device > 0 ? device : IntFromText(db.getColumnTextAt(6));
          role.as = role.cancelledBy > 0 ? eCOUNTAS::Nothing : sale;
        } else if (role.type == 1) {
          role.cancelling = true;
          role.cancels = IntFromText(db.getColumnTextAt(3));
          if (role.cancels == 0) {
            role.as = unsale;
            unlinkedAgents.insert(IntFromText(db.getColumnTextAt(4)));
          }
        } else if (role.type == 6) {
          role.cancelling = true;
          role.cancels = IntFromText(db.getColumnTextAt(7));
        }
        roles[rid] = role;
      });
  // An unlinked cancelling document whose sale the platform cancelled as well: the sale is out through its
  // cancellation, so the document adds nothing.
  if (!unlinkedAgents.empty()) {
    for (const auto& [doc, sale] : PairUnlinkedCancelling(db, unlinkedAgents)) {
      const auto it = roles.find(doc);
      if (it == roles.end() || it->second.as == eCOUNTAS::Nothing) continue;
      it->second.as = eCOUNTAS::Nothing;
      it->second.cancels = sale;
    }
  }
  return roles;
}

bool CountsInEuro(const sCOUNTROLE& role) { return role.as != eCOUNTAS::Nothing && role.currency.empty(); }

std::string CountRoleText(const sCOUNTROLE& role) {
  std::string text;
  if (role.type == 1 && !role.cancelling) {
    if (role.cancelledBy > 0) return "Ακυρωμένο από την εγγραφή " + std::to_string(role.cancelledBy);
    if (role.credit) text = "Πιστωτικό: αφαιρείται";
  } else if (role.type == 1 && role.cancels > 0) {
    return "Ακυρωτικό της εγγραφής " + std::to_string(role.cancels);
  } else if (role.type == 1) {
    text = role.credit ? "Ακυρωτικό πιστωτικού χωρίς συνδεδεμένο πιστωτικό: προστίθεται"
                       : "Ακυρωτικό χωρίς συνδεδεμένη πώληση: αφαιρείται";
  } else if (role.type == 6) {
    return role.cancels > 0 ? "Ακύρωση της εγγραφής " + std::to_string(role.cancels)
                            : std::string("Ακύρωση παραστατικού που δεν βρέθηκε");
  }
  if (role.as != eCOUNTAS::Nothing && !role.currency.empty())
    text += (text.empty() ? "Σε " : "· σε ") + role.currency + ": εκτός των συνόλων σε ευρώ";
  return text;
}

void AddSummaryTotals(cSQLITE3& db, tTOTALSMAP& map, const std::vector<int>& ids, bool add) {
  ForIdChunks(db, "SELECT PNAME, SUM(CONVERT(float, PVALUE)) FROM myprop  WHERE RID IN (",
              ") AND PNAME IN ('invoiceSummary/totalNetValue',  'invoiceSummary/totalGrossValue', "
              "'invoiceSummary/totalVatAmount')  GROUP BY PNAME",
              ids, [&] { AddTo(map, db.getColumnTextAt(0), StrToFloatDot(db.getColumnTextAt(1)), add); });
}

void AddInvoiceTypeTotals(cSQLITE3& db, tTOTALSMAP& map, const std::vector<int>& ids, bool add) {
  ForIdChunks(db,
              "SELECT T1.PVALUE, SUM(CONVERT(float, T2.PVALUE)) FROM myprop T1  LEFT JOIN myprop T2 ON "
              "(T2.RID=T1.RID AND T2.PNAME='invoiceSummary/totalNetValue')  WHERE T1.RID IN (",
              ") AND T1.PNAME = 'invoiceHeader/invoiceType'  GROUP BY T1.PVALUE", ids,
              [&] { AddTo(map, db.getColumnTextAt(0), StrToFloatDot(db.getColumnTextAt(1)), add); });
}

void AddIncomeClassificationTotals(cSQLITE3& db, tINCOMELINES& lines, const std::vector<int>& ids, bool add) {
  ForIdChunks(db, "SELECT RID, PNAME, PVALUE FROM myprop  WHERE RID IN (",
              ") AND PNAME LIKE 'invoiceSummary/incomeClassification%'  ORDER BY RID", ids, [&] {
                const std::string rid = std::string(Trim(db.getColumnTextAt(0)));
                const std::string path = db.getColumnTextAt(1);
                if (path.size() <= kClassPrefix.size()) return;
                // ".2/N1:amount" is line 2; "/N1:amount" (no repetition) line 0.
                const std::string_view rest = std::string_view(path).substr(kClassPrefix.size() + 1);
                int number = 0;
                for (std::size_t i = 0; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
                  number = number * 10 + (rest[i] - '0');
                const auto slash = std::string_view(path).find('/', kClassPrefix.size());
                if (slash == std::string::npos) return;
                const std::string leaf = path.substr(slash + 1);
                cINCOMECLASF& line = lines[rid + "." + std::to_string(number)];
                if (leaf == "N1:amount") {
                  const double value = StrToFloatDot(db.getColumnTextAt(2));
                  line.amount += add ? value : -value;
                } else if (leaf == "N1:classificationCategory") {
                  line.category = db.getColumnTextAt(2);
                } else if (leaf == "N1:classificationType") {
                  line.type = db.getColumnTextAt(2);
                }
              });
}

bool ComputeListTotals(cSQLITE3& db, const std::vector<int>& rids, sLISTTOTALS& totals) {
  totals = sLISTTOTALS{};
  // The ids that add and that subtract, per currency ("" for EUR).
  std::map<std::string, std::pair<std::vector<int>, std::vector<int>>> counted;
  for (const auto& [rid, role] : ReadCountRoles(db, rids)) {
    if (role.type != 1 && role.type != 6) continue;
    ++totals.count;
    if (role.as == eCOUNTAS::Nothing) continue;
    auto& [added, subtracted] = counted[role.currency];
    (role.as == eCOUNTAS::Adds ? added : subtracted).push_back(rid);
    if (!role.currency.empty()) ++totals.otherCurrencies[role.currency].count;
  }
  if (totals.count == 0) return false;
  tINCOMELINES lines;
  for (const auto& [currency, ids] : counted) {
    for (const auto& [list, add] : {std::pair{&ids.first, true}, std::pair{&ids.second, false}}) {
      if (!currency.empty()) {
        AddSummaryTotals(db, totals.otherCurrencies[currency].summary, *list, add);
        continue;
      }
      AddSummaryTotals(db, totals.summary, *list, add);
      AddInvoiceTypeTotals(db, totals.invoiceTypes, *list, add);
      AddIncomeClassificationTotals(db, lines, *list, add);
    }
  }
  for (const auto& [key, line] : lines) {
    totals.categories[line.category] += line.amount;
    totals.types[line.type] += line.amount;
  }
  return true;
}

std::string HtmlText(const std::string& text) { return XmlEscape(text); }

std::string ReportPageHead(const std::string& installDir) {
  std::string head;
  WebPageHead(head, installDir);
  return head;
}

std::string BuildTotalsPage(const sLISTTOTALS& totals, int year, int month, const std::string& installDir) {
  std::string page = ReportPageHead(installDir);
  char period[32];
  std::snprintf(period, sizeof period, "%02d/%04d", month, year);
  page += "</head><body><h4>Σύνολα " + std::string(period) +
          "</h4><table class=\"stack\"><thead><tr><td>Περιγραφή</td><td>Αξία</td></tr></thead><tbody><tr><td>Πλήθος "
          "εγγραφών</td><td>" +
          std::to_string(totals.count);
  page += "</td></tr><tr><td>Καθαρή αξία</td><td style=\"text-align:right\">" +
          Amount(SumOf(totals.summary, "invoiceSummary/totalNetValue")) +
          "</td></tr><tr><td>Αξία ΦΠΑ</td><td style=\"text-align:right\">" +
          Amount(SumOf(totals.summary, "invoiceSummary/totalVatAmount")) +
          "</td></tr><tr><td>Συνολική αξία</td><td style=\"text-align:right\">" +
          Amount(SumOf(totals.summary, "invoiceSummary/totalGrossValue")) + "</td></tr></tbody></table>&nbsp;";
  // Documents in another currency, each in its own: not added to the euro.
  if (!totals.otherCurrencies.empty()) {
    page += "<p>Παραστατικά σε άλλο νόμισμα, εκτός των ποσών σε ευρώ:</p><table class=\"stack\"><thead><tr>"
            "<td>Νόμισμα</td><td>Πλήθος</td><td>Καθαρή αξία</td><td>Αξία ΦΠΑ</td><td>Συνολική αξία</td></tr></thead>"
            "<tbody>";
    for (const auto& [currency, other] : totals.otherCurrencies)
      page += "<tr><td>" + HtmlText(currency) + "</td><td style=\"text-align:right\">" + std::to_string(other.count) +
              "</td><td style=\"text-align:right\">" + Amount(SumOf(other.summary, "invoiceSummary/totalNetValue")) +
              "</td><td style=\"text-align:right\">" + Amount(SumOf(other.summary, "invoiceSummary/totalVatAmount")) +
              "</td><td style=\"text-align:right\">" + Amount(SumOf(other.summary, "invoiceSummary/totalGrossValue")) +
              "</td></tr>";
    page += "</tbody></table>&nbsp;";
  }
  std::vector<cIKEYDESC> codes;
  GetInvoiceTypes(codes);
  AppendTable(page, "Είδος εντύπου", totals.invoiceTypes, codes);
  page += "&nbsp;";
  GetIncomeClassificationCategories(codes);
  AppendTable(page, "Κατηγορία χαρακτηρισμού", totals.categories, codes);
  page += "&nbsp;";
  GetIncomeClassificationTypes(codes);
  AppendTable(page, "Κωδικός χαρακτηρισμού", totals.types, codes);
  page += "</body></html>";
  return page;
}

bool MakeTotalsPage(cSQLITE3& db, const std::vector<int>& rids, int year, int month, std::string& page) {
  if (rids.empty()) {
    Prompts().Beep();
    return false;
  }
  sLISTTOTALS totals;
  try {
    if (!ComputeListTotals(db, rids, totals)) return false;
  } catch (const std::exception& e) {
    db.finalize();
    ShowMsgBox(e.what(), kWarningBox);
    return false;
  }
  page = BuildTotalsPage(totals, year, month, Env().InstallDir);
  return true;
}
