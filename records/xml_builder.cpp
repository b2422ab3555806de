#include "records/xml_builder.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "data/settings.h"
#include "foundation/case_fold.h"
#include "foundation/param_file.h"
#include "foundation/string_helpers.h"
#include "records/platform_rules.h"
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

// A path up to its first zero byte, as the parts of it between "/" are read.
std::string_view UpToZero(std::string_view path) { return path.substr(0, path.find('\0')); }

// The parts of a path between "/" into parts: their number, kMaxLevels + 1 when there are more.
int SplitPath(std::string_view path, std::array<std::string_view, kMaxLevels>& parts) {
  path = UpToZero(path);
  if (path.empty()) return 0;
  int n = 0;
  for (std::size_t start = 0;;) {
    if (n == kMaxLevels) return kMaxLevels + 1;
    const std::size_t slash = path.find('/', start);
    parts[static_cast<std::size_t>(n++)] = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (slash == std::string_view::npos) return n;
    start = slash + 1;
  }
}

// The lines of a sales invoice that have no amounts: they go as lines of type 6 without an income
// classification.
std::vector<int> ZeroLines(const PropertyMap& props) {
  std::vector<int> zeroLines;
  auto type = props.find("invoiceHeader/invoiceType");
  if (type == props.end() || type->second.rfind("1.", 0) != 0) return zeroLines;
  constexpr std::string_view kDetails = "invoiceDetails.";
  bool examined = false;
  int lastLine = 0;
  for (auto it = props.lower_bound(kDetails); it != props.end(); ++it) {
    const std::string_view path = UpToZero(it->first);
    const std::string_view first = path.substr(0, path.find('/'));
    if (first.substr(0, kDetails.size()) != kDetails) {
      // The map orders without regard to case: a differently written prefix may still follow.
      if (!EqualsNoCase(first.substr(0, kDetails.size()), kDetails)) break;
      continue;
    }
    const std::string_view number = first.substr(kDetails.size());
    if (number.find('.') != std::string_view::npos) continue;
    const int line = LeadingNumber(std::string(number));
    if (examined && line == lastLine) continue;
    examined = true;
    lastLine = line;
    if (AmountOf(props, LinePath(line, "netValue")) == 0.0 && AmountOf(props, LinePath(line, "vatAmount")) == 0.0)
      zeroLines.push_back(line);
  }
  return zeroLines;
}

// Whether the leaf is a further occurrence ("name.N") of a header element the platform takes more than once.
bool RepeatedHeaderLeaf(std::string_view part, std::string_view leaf) {
  const std::size_t point = leaf.find('.');
  if (part != "invoiceHeader" || point == std::string_view::npos) return false;
  const sPLATFORMELEMENT* element = PlatformHeaderElement(leaf.substr(0, point));
  return element != nullptr && element->repeats;
}

// A classification's type, which the platform takes only as a code of its list: an empty one is none, and
// goes without its element.
bool EmptyClassificationType(std::string_view leaf) {
  return leaf == "N1:classificationType" || leaf == "ecls:classificationType";
}

void ApplyZeroLines(PropertyMap& props, const std::vector<int>& zeroLines) {
  for (int line : zeroLines) {
    props[LinePath(line, "recType")] = "6";
    // The platform takes no classification without its amount, category and type, but takes a free line
    // without one: its first classification is left out.
    const std::string first = LinePath(line, "incomeClassification.1/");
    std::erase_if(props, [&](const auto& p) { return EqualsNoCase(std::string_view(p.first).substr(0, first.size()), first); });
  }
}

// The addresses a document may have. The platform's address has its postal code and city: one that
// comes without them (a foreign counterpart's street alone, a device line's address fields in part) is
// built with the stand-ins of empty ones, as an empty delivery address part is. A part given empty stays
// as it is.
constexpr const char* kAddresses[] = {"issuer/address/", "counterpart/address/",
                                      "invoiceHeader/otherDeliveryNoteHeader/loadingAddress/",
                                      "invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/"};

std::vector<std::pair<std::string, std::string>> AddressFills(const PropertyMap& props) {
  std::vector<std::pair<std::string, std::string>> fills;
  for (const std::string prefix : kAddresses) {
    const auto first = props.lower_bound(prefix);
    if (first == props.end() || !EqualsNoCase(std::string_view(first->first).substr(0, prefix.size()), prefix))
      continue;
    for (const char* part : {"postalCode", "city"})
      if (!props.count(prefix + part)) fills.emplace_back(prefix + part, EmptyAddressPart(part));
  }
  return fills;
}

}  // namespace

std::string EmptyAddressPart(const std::string& part) {
  if (part == "number") return "0";
  if (part == "postalCode") return "00000";
  return MyGlobal.AutoMoreText;
}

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

  // The properties are copied only when the zero-line or the address rule changes them.
  const bool invoice = recType == kRecDocument || recType == kRecDocumentLike;
  const std::vector<int> zeroLines = ZeroLines(props);
  const auto fills = invoice ? AddressFills(props) : std::vector<std::pair<std::string, std::string>>();
  PropertyMap changed;
  if (!zeroLines.empty() || !fills.empty()) {
    changed = props;
    ApplyZeroLines(changed, zeroLines);
    for (const auto& [path, value] : fills) changed[path] = value;
  }
  const PropertyMap& walked = zeroLines.empty() && fills.empty() ? props : changed;

  // The walk keeps the previous path's parts and the element open at each level; a level opens a
  // new element only where the path differs from the previous one. The parts point into the map's keys.
  std::array<std::string_view, kMaxLevels> previous{};
  std::array<std::string_view, kMaxLevels> parts{};
  std::array<pugi::xml_node, kMaxLevels> open;  // open[0] is the document element
  open[0] = docElement;
  std::string name;
  for (const auto& [path, value] : walked) {
    const int levels = SplitPath(path, parts);
    if (levels < 1 || levels > kMaxLevels) {
      WarnMsgBox("Branch value error (too many fields): " + path);
      return false;
    }
    if (levels == 1) {
      XmlSetChildText(docElement, BaseName(std::string(parts[0])), value);
    } else {
      int differs = 0;
      for (int i = 1; i < levels; ++i) {
        if (parts[static_cast<std::size_t>(i - 1)] != previous[static_cast<std::size_t>(i - 1)]) {
          differs = i;
          break;
        }
      }
      for (int level = differs > 0 ? differs : levels; level < levels; ++level) {
        const std::string_view part = parts[static_cast<std::size_t>(level - 1)];
        name.assign(part.substr(0, part.find('.')));
        open[static_cast<std::size_t>(level)] = open[static_cast<std::size_t>(level - 1)].append_child(name.c_str());
      }
      const std::string_view leaf = parts[static_cast<std::size_t>(levels - 1)];
      pugi::xml_node& parent = open[static_cast<std::size_t>(levels - 1)];
      if (invoice && levels == 2 && RepeatedHeaderLeaf(parts[0], leaf)) {
        // A further mark of a header list ("correlatedInvoices.2") is an element of its own.
        parent.append_child(std::string(leaf.substr(0, leaf.find('.'))).c_str()).text().set(value.c_str());
      } else if (const std::string_view now = PlatformSpellingOf(leaf); !now.empty()) {
        XmlSetChildText(parent, std::string(now), value);
      } else if (!(EmptyClassificationType(leaf) && Trim(value).empty())) {
        XmlSetChildText(parent, std::string(leaf), value);
      }
    }
    for (int i = 0; i < kMaxLevels; ++i)
      previous[static_cast<std::size_t>(i)] = i < levels ? parts[static_cast<std::size_t>(i)] : std::string_view();
  }

  cXML_MS_SAVER writer(out);
  doc.save(writer, "\t", pugi::format_default, pugi::encoding_auto);
  return writer.ok() && static_cast<bool>(out);
}
