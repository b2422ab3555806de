#pragma once
// What the editor's tests share: a small sales invoice, a box catcher, and finding nodes of a tree.
#include <string>
#include <vector>

#include "foundation/system_helpers.h"
#include "records/record_tree.h"

// A sales invoice with two lines (categories 1 and 2), a payment and an external id.
inline const char* const kInvoiceXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<InvoicesDoc><invoice>"
    "<issuer><vatNumber>099999991</vatNumber><country>GR</country><branch>0</branch></issuer>"
    "<counterpart><vatNumber>CY10000001</vatNumber><country>CY</country><branch>0</branch><name>Κύπρος Λτδ</name>"
    "<address><street>Οδός Τρία Λόγια</street><city>Λευκωσία</city></address></counterpart>"
    "<invoiceHeader><series>A B</series><aa>17</aa><issueDate>2024-03-05</issueDate>"
    "<invoiceType>1.1</invoiceType><currency>EUR</currency></invoiceHeader>"
    "<paymentMethods><paymentMethodDetails><type>3</type><amount>148.80</amount></paymentMethodDetails>"
    "</paymentMethods>"
    "<invoiceDetails><lineNumber>2</lineNumber><netValue>100.00</netValue><vatCategory>1</vatCategory>"
    "<vatAmount>24.00</vatAmount></invoiceDetails>"
    "<invoiceDetails><lineNumber>1</lineNumber><netValue>20.00</netValue><vatCategory>2</vatCategory>"
    "<vatAmount>2.60</vatAmount></invoiceDetails>"
    "<tax><externalId>EXT-1</externalId></tax>"
    "<invoiceSummary><totalNetValue>120.00</totalNetValue><totalVatAmount>26.60</totalVatAmount>"
    "<totalGrossValue>146.60</totalGrossValue></invoiceSummary>"
    "</invoice></InvoicesDoc>";

class cBOXCATCHER {
 public:
  cBOXCATCHER() {
    Boxes().clear();
    SetMsgBoxHook(Catch);
  }
  ~cBOXCATCHER() { SetMsgBoxHook(nullptr); }
  static std::vector<std::string>& Boxes() {
    static std::vector<std::string> boxes;
    return boxes;
  }

 private:
  static int Catch(void*, const std::string& text, const std::string&, unsigned) {
    Boxes().push_back(text);
    return IDOK;
  }
};

// The n-th node (depth first, from 0) whose element name is the given one; null when there is none.
inline cRECORDTREENODE* FindElement(const cRECORDTREE& tree, const std::string& name, int n = 0) {
  std::vector<cRECORDTREENODE*> stack;
  for (std::size_t i = tree.RootCount(); i-- > 0;) stack.push_back(tree.Root(i));
  while (!stack.empty()) {
    cRECORDTREENODE* node = stack.back();
    stack.pop_back();
    if (node->entry && name == node->entry->name && n-- == 0) return node;
    for (std::size_t i = node->children.size(); i-- > 0;) stack.push_back(node->children[i].get());
  }
  return nullptr;
}

// The value caption of a leaf element.
inline std::string ValueOf(const cRECORDTREENODE* leaf) {
  return leaf && !leaf->children.empty() ? leaf->children.front()->caption : "<none>";
}

// The element at a path of element names ("counterpart/address/street"), each step the first match
// below the previous one (below the first root for the first step); null when a step has none.
inline cRECORDTREENODE* FindPath(const cRECORDTREE& tree, const std::string& path) {
  cRECORDTREENODE* node = tree.FirstRoot();
  std::size_t start = 0;
  while (node && start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    cRECORDTREENODE* found = nullptr;
    for (const auto& child : node->children) {
      if (child->entry && name == child->entry->name) {
        found = child.get();
        break;
      }
    }
    node = found;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return node;
}
