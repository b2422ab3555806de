/*
 * Joins six header values of a document into one text and hashes that text into an identifier; the
 * caller takes the text from MakeUidSource and hands it to MakeDocUid.
 */
#include "records/doc_uid.h"

#include <cstdint>

#include "foundation/codepage.h"
#include "foundation/sha1.h"
#include "foundation/string_helpers.h"

void FillUidSourceKeys(std::vector<std::string>& keys) {
  keys = {"issuer/vatNumber",          "invoiceHeader/issueDate", "issuer/branch",
          "invoiceHeader/invoiceType", "invoiceHeader/series",    "invoiceHeader/aa"};
}

std::string MakeUidSource(const PropertyMap& props) {
  std::vector<std::string> keys;
  FillUidSourceKeys(keys);
  std::string source;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The dash is added before the lookup, so an absent value still keeps its place between two
    // dashes.
    if (i > 0) source += '-';
    const auto it = props.find(keys[i]);
    if (it != props.end()) source += it->second;
  }
  return source;
}

bool MakeDocUid(const std::string& source, std::string& uid, int& errorCode) {
  // The platform digests the document's Windows-1253 text.
  const std::string bytes = Utf8ToCodePage(source, kCpWindowsGreek);
  std::uint8_t digest[SHA1HashSize];
  errorCode = makeSHA1(bytes.data(), static_cast<long long>(bytes.size()), digest);
  // On failure uid keeps its earlier content and errorCode holds the reason.
  if (errorCode != shaSuccess) return false;
  uid = BytesToHex(digest, SHA1HashSize);
  return true;
}
