#pragma once
// The document UID: the SHA-1 digest of six header fields of a document joined by "-", written as
// 40 upper-case hexadecimal digits.
#include <string>
#include <vector>

#include "records/record_model.h"

// The six property paths of the source text, in order.
void FillUidSourceKeys(std::vector<std::string>& keys);
// The values of the six paths (empty when absent) joined by "-".
std::string MakeUidSource(const PropertyMap& props);
// The UID of a source text: the digest of its Windows-1253 bytes in upper-case hexadecimal.
// False with the digest's error code when it cannot be computed.
bool MakeDocUid(const std::string& source, std::string& uid, int& errorCode);
