#include "records/xml_builder.h"

#include <array>
#include <string>
#include <vector>

#include "foundation/param_file.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "records/xml_ms_saver.h"

const char* const kOstrelInvoiceNs = "http://www.ostrel.gr/Ostrel/invoice/v1.0";
const char* const kOstrelIncomeNs = "https://www.ostrel.gr/Ostrel/incomeClassificaton/v1.0";
const char* const kOstrelExpensesNs = "https://www.ostrel.gr/Ostrel/expensesClassificaton/v1.0";

namespace {

constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr int kMaxLevels = 5;

std::string BaseName(const std::string& part) { return part.substr(0, part.find('.')); }

// An amount as the properties hold it: blanks around it, "," or "." as the decimal separator.
double AmountOf(const PropertyMap& props, const std::string& path) {
  auto it = props.find(path);
  return it == props.end() ? 0.0 : StrToFloatDot(it->second);
}

// The value of the leading decimal digits, 0 when there are none.
int LeadingNumber(const std::string& text) {
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || n > 100000000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string LinePath(int line, const char* rest) { return "invoiceDetails." + std::to_string(line) + "/" + rest; }

// A sales-invoice line with no amounts goes as a line of type 6 with an empty income classification.
void ApplyZeroLineRule(PropertyMap& props) {
  auto type = props.find("invoiceHeader/invoiceType");
  if (type == props.end() || type->second.rfind("1.", 0) != 0) return;

  std::vector<int> zeroLines;
  bool examined = false;
  int lastLine = 0;
  for (const auto& [path, value] : props) {
    const cANSISTRSPLIT levels(path, "/");
    const std::string& first = levels.Item(0);
    if (first.rfind("invoiceDetails.", 0) != 0) continue;
    const cANSISTRSPLIT pieces(first, ".");
    if (pieces.Count() != 2) continue;
    const int line = LeadingNumber(pieces.Item(1));
    if (examined && line == lastLine) continue;
    examined = true;
    lastLine = line;
    if (AmountOf(props, LinePath(line, "netValue")) == 0.0 && AmountOf(props, LinePath(line, "vatAmount")) == 0.0)
      zeroLines.push_back(line);
  }
  for (int line : zeroLines) {
    props[LinePath(line, "recType")] = "6";
    props[LinePath(line, "incomeClassification.1/N1:amount")] = "";
    props[LinePath(line, "incomeClassification.1/N1:classificationCategory")] = "";
    props[LinePath(line, "incomeClassification.1/N1:classificationType")] = "";
  }
}

}  // namespace

bool BuildRecordXml(int recType, const PropertyMap& props, std::ostream& out) {
  const char* rootName = nullptr;
  const char* docName = nullptr;
  const char* ns = nullptr;
  switch (recType) {
    case kRecDocument:
    case kRecDocumentLike: rootName = "InvoicesDoc"; docName = "invoice"; ns = kOstrelInvoiceNs; break;
    case kRecIncomeClassification:
      rootName = "IncomeClassificationsDoc"; docName = "incomeInvoiceClassification"; ns = kOstrelIncomeNs; break;
    case kRecExpenseClassification:
      rootName = "ExpensesClassificationsDoc"; docName = "expensesInvoiceClassification"; ns = kOstrelExpensesNs;
      break;
    default: return false;
  }
  PropertyMap copy = props;

  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child(rootName);
  root.append_attribute("xmlns:xsi") = kXsiNs;
  root.append_attribute("xmlns") = ns;
  root.append_attribute("xmlns:N1") = kOstrelIncomeNs;
  root.append_attribute("xmlns:ecls") = kOstrelExpensesNs;
  pugi::xml_node docElement = root.append_child(docName);

  ApplyZeroLineRule(copy);

  // The walk keeps the previous path's parts and the element open at each level; a level opens a
  // new element only where the path differs from the previous one.
  std::array<std::string, kMaxLevels> previous;
  std::array<pugi::xml_node, kMaxLevels> open;  // open[0] is the document element
  open[0] = docElement;
  for (const auto& [path, value] : copy) {
    const cANSISTRSPLIT parts(path, "/");
    const int levels = parts.Count();
    if (levels < 1 || levels > kMaxLevels) {
      WarnMsgBox("Branch value error (too many fields): " + path);
      return false;
    }
    if (levels == 1) {
      XmlSetChildText(docElement, BaseName(parts.Item(0)), value);
    } else {
      int differs = 0;
      for (int i = 1; i < levels; ++i) {
        if (parts.Item(i - 1) != previous[i - 1]) {
          differs = i;
          break;
        }
      }
      if (differs > 0) {
        for (int level = differs; level < levels; ++level)
          open[level] = open[level - 1].append_child(BaseName(parts.Item(level - 1)).c_str());
      }
      XmlSetChildText(open[levels - 1], parts.Item(levels - 1), value);
    }
    for (int i = 0; i < kMaxLevels; ++i) previous[i] = i < levels ? parts.Item(i) : std::string();
  }

  cXML_MS_SAVER writer(out);
  doc.save(writer, "\t", pugi::format_default, pugi::encoding_auto);
  return writer.ok() && static_cast<bool>(out);
}
