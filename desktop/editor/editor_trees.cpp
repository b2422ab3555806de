/*
 * Turns platform answers and JSON texts into display trees, and changes the document tree by
 * deleting, emptying or importing. The two fill functions clear the tree first, so a refill leaves
 * no old rows. An answer that is XML, or JSON turned into XML, ends up in one parser path, while
 * other texts become plain roots. The import checks its file before it touches the tree, and so
 * can fail without loss.
 */
#include "desktop/editor/editor_trees.h"

#include <exception>
#include <functional>

#include "data/json_reader.h"
#include "data/json_xml_bridge.h"
#include "desktop/editor/edit_rules.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"

namespace {

// Expects the status root to be in the tree already. It sets expand only once an element tree is
// shown, so the caller must start it at false.
void AddXmlAnswer(cRECORDTREE& tree, const std::string& retval, const std::string& xml, const std::string& retdata,
                  bool& expand) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) {
    tree.AddRoot(retdata, kImgElement);
    return;
  }
  const pugi::xml_node first = doc.first_child();
  if (!first) {
    tree.AddRoot("Λάθος " + retval, kImgElement);
    tree.AddRoot(retdata, kImgElement);
    return;
  }
  // The declaration is the document's first child; the answer is its element.
  const pugi::xml_node element = doc.document_element() ? doc.document_element() : first;
  AddXmlNodeChildren(element, *tree.AddRoot(element.name(), kImgElement));
  expand = true;
}

// Nested values are kept as text and parsed again at each level of the recursion. A null parent
// means that new nodes become roots.
void AddJsonNodes(cRECORDTREE& tree, cRECORDTREENODE* parent, const json::jobject& object) {
  auto add = [&](cRECORDTREENODE* under, std::string caption) {
    return under ? under->AddChild(std::move(caption), kImgElement, nullptr) : tree.AddRoot(std::move(caption), kImgElement);
  };
  if (object.IsArray()) {
    // The elements share the given parent, so [{"a": 1}, {"b": 2}] at the top gives the roots a=1
    // and b=2.
    for (const json::kvp& e : object.entries()) AddJsonNodes(tree, parent, json::jobject::ParseString(e.value));
    return;
  }
  for (const json::kvp& e : object.entries()) {
    // An empty value has no front() to look at; as not_valid it falls through to the plain "key="
    // node.
    const json::jtype type = e.value.empty() ? json::jtype::not_valid : json::DetectJsonType(e.value.front());
    if (type == json::jtype::object) {
      AddJsonNodes(tree, add(parent, e.key), json::jobject::ParseString(e.value));
    } else if (type == json::jtype::array) {
      cRECORDTREENODE* node = add(parent, e.key);
      const json::jobject elements = json::jobject::ParseString(e.value);
      // Each element gets its index as a node: "d": [{"e": 2}] gives d, below it 0, and below that
      // e=2.
      for (std::size_t j = 0; j < elements.entries().size(); ++j) {
        AddJsonNodes(tree, add(node, std::to_string(j)), json::jobject::ParseString(elements.entries()[j].value));
      }
    } else {
      add(parent, e.key + "=" + e.value);
    }
  }
}

// A node without children is taken as a value and loses its caption; nodes above it keep theirs,
// so the element structure survives.
void ClearBranchValues(cRECORDTREENODE& node) {
  if (node.children.empty()) {
    node.caption.clear();
    return;
  }
  for (auto& child : node.children) ClearBranchValues(*child);
}

}  // namespace

bool FillAnswerTree(cRECORDTREE& tree, const std::string& retval, const std::string& retdata) {
  tree.Clear();
  // Only when both are empty does the tree stay empty; "0" with no data still gives "O.K." and an
  // empty root.
  if (retval.empty() && retdata.empty()) return false;
  // Sent without an answer is no error of the platform's: the document's state, said as the list says it.
  if (retval == std::to_string(kRetvalTriedNoAnswer) && (retdata == kTriedNoAnswer || retdata == kMarkWrittenByHand)) {
    // A line each, so that each shows whole.
    if (retdata == kTriedNoAnswer) {
      tree.AddRoot("Στάλθηκε, χωρίς απάντηση", kImgElement);
      tree.AddRoot("Η απάντηση της πλατφόρμας δεν ελήφθη· μπορεί να έχει ήδη καταχωρίσει το παραστατικό.", kImgElement);
      tree.AddRoot("Αναζητήστε το στην πλατφόρμα και γράψτε το ΜΑΡΚ του με «Καταχώριση ΜΑΡΚ πλατφόρμας».", kImgElement);
    } else {
      tree.AddRoot("Αποστάλθηκε· το ΜΑΡΚ βρέθηκε στην πλατφόρμα", kImgElement);
      tree.AddRoot("Η απάντηση δεν ελήφθη· το ΜΑΡΚ που βρέθηκε στην πλατφόρμα καταχωρίστηκε με το χέρι.", kImgElement);
    }
    return false;
  }
  tree.AddRoot(retval == "0" ? "O.K." : "Λάθος " + retval, kImgElement);
  std::string xml;
  if (retdata.starts_with("<?xml")) {
    xml = retdata;
  } else if (retdata.starts_with("<html")) {
    std::size_t pos = 0;
    while (pos < retdata.size()) {
      // Skipping the "<" that pos stands on makes each round advance. For "<html><body>x" the
      // first piece is "html", pos moves to the next "<", and the second is "body>x"; the "<" is
      // put back for display.
      const std::size_t start = retdata.find_first_not_of('<', pos);
      if (start == std::string::npos) break;
      const std::size_t end = retdata.find('<', start);
      tree.AddRoot("<" + retdata.substr(start, end == std::string::npos ? std::string::npos : end - start), kImgElement);
      pos = end == std::string::npos ? retdata.size() : end;
    }
    return false;
  } else if (!retdata.empty() && retdata.front() == '{' && retdata.back() == '}') {
    // After a failed conversion xml must be empty, since that is what sends the answer to the raw
    // display below.
    if (!JsonToXml(retdata, &xml)) xml.clear();
  }
  if (xml.empty()) {
    tree.AddRoot(retdata, kImgElement);
    return false;
  }
  bool expand = false;
  AddXmlAnswer(tree, retval, xml, retdata, expand);
  return expand;
}

void FillJsonTree(cRECORDTREE& tree, const std::string& json) {
  tree.Clear();
  if (json.empty()) return;
  try {
    // Nodes added before an exception stay in the tree, with the error root after them.
    AddJsonNodes(tree, nullptr, json::jobject::ParseString(json));
  } catch (const std::exception&) {
    tree.AddRoot("(Σφάλμα ανάλυσης JSON)", kImgElement);
  }
}

bool DeleteOrClearBranch(cRECORDTREE& tree, cRECORDTREENODE* node) {
  if (!node) return false;
  const int at = tree.IndexOf(node);
  if (node->parent && at >= 0) {
    const auto& siblings = node->parent->children;
    // Siblings are compared by caption and only next to the node. Of two equal lines either can be
    // deleted; the one left then has no equal neighbour, so the next call empties it instead.
    const bool before = at > 0 && siblings[at - 1]->caption == node->caption;
    const bool after = at + 1 < static_cast<int>(siblings.size()) && siblings[at + 1]->caption == node->caption;
    if (before || after) {
      // After a true result the caller must no longer use its node pointer.
      tree.Remove(node);
      return true;
    }
  }
  ClearBranchValues(*node);
  return false;
}

bool ImportInvoiceXml(cRECORDTREE& tree, int recType, const std::string& path) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  if (!parsed) {
    WarnMsgBox(parsed.description());
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  // There is no return here: <Docs><invoice> warns and is still imported. The string_view makes
  // this a comparison of text, not of pointers.
  if (!root || std::string_view(root.name()) != "InvoicesDoc")
    WarnMsgBox("Το αρχείο XML δεν είναι εντάξει (δεν υπάρχει root tag)!");
  const pugi::xml_node invoice = root.child("invoice");
  if (!invoice) {
    WarnMsgBox("Το αρχείο XML δεν είναι εντάξει (δεν υπάρχει το tag \"invoice\")!");
    return false;
  }
  // Rebuilding has to wait until the invoice element is found, because it gives up the current
  // content.
  AddRecordTreeRoots(tree, recType);
  if (cRECORDTREENODE* first = tree.FirstRoot()) WalkRecordTree(invoice, *first);
  return true;
}
