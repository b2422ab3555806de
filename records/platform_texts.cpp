#include "records/platform_texts.h"

#include <utility>

std::size_t PlatformTextLimit(std::string_view path) {
  static constexpr std::pair<std::string_view, std::size_t> kLimits[] = {
      {"invoiceHeader/series", 50},
      {"invoiceHeader/aa", 50},
      {"issuer/documentIdNo", 100},
      {"issuer/supplyAccountNo", 100},
      {"counterpart/documentIdNo", 100},
      {"counterpart/supplyAccountNo", 100},
      {"invoiceDetails/TaricNo", 10},
      {"invoiceDetails/itemCode", 50},
      {"invoiceDetails/itemDescr", 300},
      {"invoiceDetails/lineComments", 150},
      {"invoiceDetails/otherMeasurementUnitTitle", 150},
  };
  for (const auto& [element, limit] : kLimits)
    if (element == path) return limit;
  return 0;
}

std::size_t TextChars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string TextTooLong(std::string_view path, std::string_view text, const std::string& label) {
  const std::size_t limit = PlatformTextLimit(path);
  const std::size_t chars = TextChars(text);
  if (limit == 0 || chars <= limit) return std::string();
  return label + " has " + std::to_string(chars) + " characters; the platform takes up to " + std::to_string(limit);
}
