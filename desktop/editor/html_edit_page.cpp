/*
 * Turns the record editor's document tree into one HTML page of table rows. MakeHtmlEditPage
 * appends the head, the datalists, the rows and the two buttons to one growing string.
 * WriteHtmlRows walks the tree depth first with a single cROW as buffer: a node fills the buffer,
 * and the row is written when the next node shows whether it carries a value. WriteHtmlRow then
 * does the markup and escapes the row's texts.
 */
#include "desktop/editor/html_edit_page.h"

#include <functional>

#include "desktop/common/text_number.h"
#include "desktop/webview/web_pages.h"
#include "foundation/param_file.h"
#include "records/code_lists.h"

namespace {

// The schema types whose values come from a code list of the same name.
constexpr const char* kCodeListTypes[] = {
    "country", "invoiceType", "currency", "movePurpose", "specialInvoiceCategory", "invoiceVariationType",
    "paymentType", "incomeClassificationType", "expenseClassificationType", "incomeClassificationCategory",
    "expenseClassificationCategory", "fuelCode", "measurementUnit", "invoiceDetailType", "vatCategory",
    "vatExemptionCategory", "withheldPercentCategory", "stampDutyPercentCategory", "feesPercentCategory",
    "otherTaxesPercentCategory", "taxType"};

// Visits a node before its children, which gives display order. A value node that is the first
// child therefore comes directly after its element, as WriteHtmlRows needs.
void VisitNodes(const cRECORDTREENODE& node, int level,
                const std::function<void(const cRECORDTREENODE&, int)>& visit) {
  visit(node, level);
  for (const auto& child : node.children) VisitNodes(*child, level + 1, visit);
}

}  // namespace

// A null entry or a null text in it becomes an empty string, so Set(0, nullptr) empties the
// buffer. It also clears repeatable, which has to be set afterwards.
void cROW::Set(int atLevel, const sSCHEMANODE* entry) {
  level = atLevel;
  repeatable = false;
  name = entry && entry->name ? entry->name : "";
  description = entry && entry->description ? entry->description : "";
  type = entry && entry->type ? entry->type : "";
}

void cROW::SetCaption(int atLevel, const std::string& caption) {
  level = atLevel;
  repeatable = false;
  name.clear();
  type.clear();
  description = caption;
}

std::string HtmlInputTypeAttribute(const std::string& type) {
  if (type == "xs:date") return "type=text class=\"xdate\"";
  if (type == "xs:time") return "type=text class=\"xtime\"";
  if (type == "xs:boolean") return "list=\"s_boolean\"";
  // The whole type text must match: currency gives the list s_currency, while xs:string;100 ends
  // as plain text.
  for (const char* list : kCodeListTypes) {
    if (type == list) return "list=\"s_" + type + "\"";
  }
  return "type=text";
}

void WriteHtmlRow(const cROW& row, std::string& page, const std::string* value) {
  page += "<tr data-model=\"" + XmlEscape(row.type) + "\" data-level=\"" + std::to_string(row.level) + "\"><td";
  if (row.level > 0) page += " style=\"padding-left:" + std::to_string(row.level * 3) + "em\"";
  page += ">" + XmlEscape(row.description) + "</td><td class=\"usri\">";
  if (value) {
    // Amounts as everything else on the desktop shows them; the save reads them back the Greek way.
    const std::string shown = row.type.rfind("xs:decimal", 0) == 0 ? TypedAmountText(*value) : *value;
    page += "<input " + HtmlInputTypeAttribute(row.type) + " value=\"" + XmlEscape(shown) + "\">";
  }
  page += "</td><td class=\"sm\">" + XmlEscape(row.name);
  if (row.repeatable) {
    page += "<br><button type=button class=\"button b-add\">Προσθήκη</button>"
            "<button type=button class=\"button alert b-del\">Διαγραφή</button>";
  }
  page += "</td></tr>\r\n";
}

void WriteHtmlRows(const cRECORDTREE& tree, std::string& page) {
  cROW row;
  for (std::size_t r = 0; r < tree.RootCount(); ++r) {
    VisitNodes(*tree.Root(r), 0, [&](const cRECORDTREENODE& node, int level) {
      if (node.image == kImgValue) {
        // The caption of a value node is the value of the element still in the buffer. Emptying
        // the buffer afterwards keeps that element from being written again as a header.
        WriteHtmlRow(row, page, &node.caption);
        row.Set(0, nullptr);
        return;
      }
      // A row still waiting here got no value node, so it is a branch.
      if (!row.IsEmpty()) WriteHtmlRow(row, page, nullptr);
      if (node.entry) row.Set(level, node.entry);
      else row.SetCaption(level, node.caption);
      row.repeatable = node.image == kImgRepeat;
    });
  }
  // The last element has no following node to flush it.
  if (!row.IsEmpty()) WriteHtmlRow(row, page, nullptr);
}

std::string MakeHtmlEditPage(const cRECORDTREE& tree, bool relative, const std::string& installDir) {
  std::string page;
  WebEditPageHead(page, relative, installDir);
  // WebEditPageHead leaves the head element open for this script.
  page += "<script>function mytest(msg){window.alert(msg);}</script></head><body>";
  WriteCodeDatalists(page);
  page += "<form><table>\n<thead><tr><td>Πεδίο</td><td>Αξία</td><td>Ετικέτα</td></tr></thead><tbody>";
  WriteHtmlRows(tree, page);
  page += "<tr><td></td><td><button type=\"button\" class=\"button success b-save\">Εφαρμογή</button> "
          "<button type=\"button\" class=\"button alert b-can\">Άκυρο</button></td></tr></tbody></table></form>"
          "</body></html>";
  return page;
}
