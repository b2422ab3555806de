#include "records/platform_texts.h"

namespace {

struct sTEXTLIMIT {
  std::string_view path;
  std::size_t limit;
  bool exact = false;
};

constexpr sTEXTLIMIT kLimits[] = {
    {"invoiceHeader/series", 50},
    {"invoiceHeader/aa", 50},
    {"invoiceHeader/otherMovePurposeTitle", 150},
    {"invoiceHeader/vehicleNumber", 150},
    {"invoiceHeader/tableAA", 50},
    {"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/street", 150},
    {"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/city", 150},
    {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/street", 150},
    {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/city", 150},
    {"issuer/vatNumber", 30},
    {"issuer/name", 200},
    {"issuer/address/street", 150},
    {"issuer/address/city", 150},
    {"issuer/documentIdNo", 100},
    {"issuer/supplyAccountNo", 100},
    {"counterpart/vatNumber", 30},
    {"counterpart/name", 200},
    {"counterpart/address/street", 150},
    {"counterpart/address/city", 150},
    {"counterpart/documentIdNo", 100},
    {"counterpart/supplyAccountNo", 100},
    {"invoiceDetails/TaricNo", 10, true},
    {"invoiceDetails/itemCode", 50},
    {"invoiceDetails/itemDescr", 300},
    {"invoiceDetails/lineComments", 150},
    {"invoiceDetails/otherMeasurementUnitTitle", 150},
    {"invoiceDetails/otherMovePurposeLineTitle", 150},
};

const sTEXTLIMIT* Find(std::string_view path) {
  for (const sTEXTLIMIT& l : kLimits)
    if (l.path == path) return &l;
  return nullptr;
}

}  // namespace

std::size_t PlatformTextLimit(std::string_view path) {
  const sTEXTLIMIT* l = Find(path);
  return l ? l->limit : 0;
}

bool PlatformTextExact(std::string_view path) {
  const sTEXTLIMIT* l = Find(path);
  return l && l->exact;
}

std::size_t TextChars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

bool PlatformTextFits(std::string_view path, std::string_view text) {
  const sTEXTLIMIT* l = Find(path);
  if (l == nullptr) return true;
  const std::size_t chars = TextChars(text);
  return l->exact ? chars == l->limit : chars <= l->limit;
}

std::string PlatformTextFault(std::string_view path, std::string_view text, const std::string& label) {
  const sTEXTLIMIT* l = Find(path);
  if (l == nullptr) return std::string();
  const std::size_t chars = TextChars(text);
  if (l->exact ? chars == l->limit : chars <= l->limit) return std::string();
  return label + " has " + std::to_string(chars) + " characters; the platform takes " +
         (l->exact ? "exactly " : "up to ") + std::to_string(l->limit);
}

std::string PlatformTextsFault(pugi::xml_node part, const std::string& path, const std::string& label) {
  for (pugi::xml_node child : part.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string childPath = path + "/" + child.name();
    // A text as it will be sent: the value as written, blanks included.
    std::string fault = child.first_child().type() == pugi::node_element
                            ? PlatformTextsFault(child, childPath, label + child.name() + "/")
                            : PlatformTextFault(childPath, child.child_value(), label + child.name());
    if (!fault.empty()) return fault;
  }
  return std::string();
}
