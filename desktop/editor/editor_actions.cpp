#include "desktop/editor/editor_actions.h"

#include <cstdio>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/utf8.h"
#include "records/doc_uid.h"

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

void RebuildTotals(PropertyMap& props) {
  double sums[std::size(kLineAmounts)] = {};
  for (const auto& [path, value] : props) {
    const cANSISTRSPLIT parts(path, "/");
    if (parts.Count() < 2 || parts.Item(0).rfind("invoiceDetails", 0) != 0) continue;
    for (std::size_t i = 0; i < std::size(kLineAmounts); ++i) {
      if (parts.Count() == 2 && parts.Item(1) == kLineAmounts[i].line) sums[i] += StrToFloatDot(value);
    }
  }
  // The map ignores case: a total stored as "totalStampDutyamount" by an earlier editor would keep that
  // spelling under an assignment, so it is taken out and put back under the platform's name.
  for (std::size_t i = 0; i < std::size(kLineAmounts); ++i) {
    props.erase(kLineAmounts[i].summary);
    props.emplace(kLineAmounts[i].summary, FormatAmount(sums[i]));
  }
  const long double gross = static_cast<long double>(sums[kNet]) + sums[kVat] + sums[kFees] + sums[kStamp] +
                            sums[kOther] - sums[kWithheld];
  props["invoiceSummary/totalGrossValue"] = FormatAmount(static_cast<double>(gross));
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
