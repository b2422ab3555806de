#include "records/record_model.h"

#include <cstdio>

std::string GetRecTypeName(int recType) {
  switch (recType) {
    case kRecDocument: return "Παραστατικό";
    case kRecIncomeClassification: return "Χαρακτ.εσόδων";
    case kRecExpenseClassification: return "Χαρακτ.εξόδων";
    case kRecRequestReceived: return "Ζήτηση παρ.τρίτων";
    case kRecRequestSent: return "Ζήτηση αποσταλέντων";
    case kRecCancellation: return "Ακύρωση παραστατικού";
    case kRecPayment: return "Πληρωμή παραστατικού";
    default: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%d# unknown type", recType);
      return buf;
    }
  }
}

std::string simple_walker::Segment(const pugi::xml_node& node) {
  std::string name = node.name();
  const pugi::xml_node parent = node.parent();
  SiblingCount& c = counts_[{parent.internal_object(), name}];
  if (c.total == 0) {
    for (pugi::xml_node s = parent.child(name.c_str()); s; s = s.next_sibling(name.c_str())) ++c.total;
  }
  ++c.seen;  // siblings are visited in document order
  if (c.total > 1) name += "." + std::to_string(c.seen);
  return name;
}

bool simple_walker::for_each(pugi::xml_node& node) {
  const pugi::xml_node_type type = node.type();
  if (type != pugi::node_element && type != pugi::node_cdata) return true;

  const pugi::xml_node parent = node.parent();
  std::string parentPath;
  if (depth() > 0) {
    auto it = paths_.find(parent.internal_object());
    if (it != paths_.end()) parentPath = it->second;
  }

  if (type == pugi::node_cdata) {
    props.emplace(parentPath + "/", node.value());
    return true;
  }

  std::string path = depth() == 0 ? Segment(node) : parentPath + "/" + Segment(node);
  const pugi::xml_text text = node.text();
  if (text) props.emplace(path, text.get());
  paths_.emplace(node.internal_object(), std::move(path));
  return true;
}
