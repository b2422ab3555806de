/*
 * Builds the statistics table of one XML text: a row per invoice line with its amounts under the
 * column pair of its VAT category, then the sums, the grand totals and the totals stated in the
 * XML. LineStatistics first copies the lines into cDETAILSINFO and sorts them, then opens a column
 * pair whenever a new category turns up, so columns stand in order of first appearance after the
 * sort. Text without an invoice gives the first column and no rows.
 */
#include "desktop/editor/line_statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <pugixml.hpp>

#include "desktop/common/text_number.h"
#include "foundation/param_file.h"
#include "foundation/string_helpers.h"
#include "records/record_model.h"

namespace {

struct cDETAILSINFO {
  std::string lineNumber, vatCategory, netValue, vatAmount, incomeAmount;
};

std::string Amount(double value) { return ShownAmount(value); }

}  // namespace

sLINESTATISTICS LineStatistics(const std::string& xml) {
  sLINESTATISTICS out;
  pugi::xml_document doc;
  if (xml.empty() || !doc.load_buffer(xml.data(), xml.size())) return out;
  const pugi::xml_node invoice = doc.document_element().child("invoice");
  if (!invoice) return out;
  if (const pugi::xml_node tax = invoice.child("tax")) out.externalId = std::string(Trim(XmlChildText(tax, "externalId")));

  std::vector<cDETAILSINFO> lines;
  for (const pugi::xml_node d : invoice.children("invoiceDetails")) {
    lines.push_back({XmlChildText(d, "lineNumber"), XmlChildText(d, "vatCategory"), XmlChildText(d, "netValue"),
                     XmlChildText(d, "vatAmount"), XmlChildText(d.child("incomeClassification"), "N1:amount")});
  }
  // Compares numbers, not text, so 2 and 9 come before 10. Lines with equal numbers keep their
  // document order.
  std::stable_sort(lines.begin(), lines.end(), [](const cDETAILSINFO& a, const cDETAILSINFO& b) {
    return std::atol(a.lineNumber.c_str()) < std::atol(b.lineNumber.c_str());
  });

  std::map<int, std::size_t> pairs;  // category key -> column pair
  std::vector<double> sums;
  for (const cDETAILSINFO& line : lines) {
    const int key = IntFromText(line.vatCategory);
    // The size is taken before the insertion, so the first category gets pair 0, the next pair 1;
    // a known category keeps its pair.
    auto [it, added] = pairs.emplace(key, pairs.size());
    if (added) {
      out.columns.push_back("Καθαρή #" + line.vatCategory);
      out.columns.push_back("ΦΠΑ #" + line.vatCategory);
      sums.resize(sums.size() + 2, 0.0);
    }
    const std::size_t k = it->second;
    std::vector<std::string> row{line.lineNumber};
    // The row ends at its own pair. With k = 1 it has five cells: the number, two blanks, then net
    // and VAT at 3 and 4.
    row.resize(2 * k + 3);
    row[2 * k + 1] = ShownAmountText(line.netValue);
    row[2 * k + 2] = ShownAmountText(line.vatAmount);
    sums[2 * k] += StrToFloatDot(line.netValue);
    sums[2 * k + 1] += StrToFloatDot(line.vatAmount);
    out.rows.push_back(std::move(row));
  }
  std::vector<std::string> total{"Σύνολο"};
  double net = 0, vat = 0;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    total.push_back(Amount(sums[i]));
    (i % 2 == 0 ? net : vat) += sums[i];
  }
  out.rows.push_back(std::move(total));
  while (out.columns.size() < 4) out.columns.push_back("");
  out.rows.push_back({""});
  // These captions take four cells, which is why the columns were padded to four: a single
  // category makes only three.
  out.rows.push_back({"Γενικό σύνολο", "Καθαρή", "ΦΠΑ", "Συνολική"});
  out.rows.push_back({"", Amount(net), Amount(vat), Amount(net + vat)});
  std::vector<std::string> xmlSum{"Σύνολα XML"};
  if (const pugi::xml_node summary = invoice.child("invoiceSummary")) {
    for (const char* name : {"totalNetValue", "totalVatAmount", "totalGrossValue"})
      xmlSum.push_back(ShownAmountText(XmlChildText(summary, name)));
  }
  out.rows.push_back(std::move(xmlSum));
  return out;
}
