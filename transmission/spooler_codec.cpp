/*
 * Translates between request or answer fields and their byte frames, without doing any input or
 * output. Both directions go through PutInt32 and GetInt32, so the byte order is settled in one
 * place. For an answer that must not be cut, FitAnswer has to run before EncodeAnswer.
 */
#include "transmission/spooler_codec.h"

#include <algorithm>
#include <cstring>

namespace spooler {

// Shifting the unsigned copy keeps negative values well defined: 258 becomes 00 00 01 02 and -1
// becomes FF FF FF FF.
void PutInt32(unsigned char* at, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  at[0] = static_cast<unsigned char>(u >> 24);
  at[1] = static_cast<unsigned char>(u >> 16);
  at[2] = static_cast<unsigned char>(u >> 8);
  at[3] = static_cast<unsigned char>(u);
}

std::int32_t GetInt32(const unsigned char* at) {
  // Each byte is widened first, since a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  const std::uint32_t u = (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
                          (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
  return static_cast<std::int32_t>(u);
}

RequestHeader EncodeRequestHeader(std::int32_t type, std::int32_t length, std::string_view name,
                                  std::int32_t timeout, std::int32_t value1, std::int32_t value2) {
  RequestHeader header{};
  PutInt32(&header[0], type);
  PutInt32(&header[4], length);
  // The name may fill bytes 8 to 51 and is cut there, so it cannot run into the timeout at 52.
  std::memcpy(&header[kNameOffset], name.data(), std::min(name.size(), kNameSize));
  PutInt32(&header[52], timeout);
  PutInt32(&header[56], value1);
  PutInt32(&header[60], value2);
  return header;
}

sDECODEDHEADER DecodeRequestHeader(const unsigned char* header) {
  return {GetInt32(header), GetInt32(header + 4), GetInt32(header + 52)};
}

// Types above 2 pass unchanged, so 2 and 3 both go out as 3.
std::int32_t WireType(int type) {
  if (type == 1) return 2;
  if (type == 2) return 3;
  return type > 2 ? type : 0;
}

// The texts are compared before the wire type, so "QRCODE" gives type 30 even with 8000.
sSPECIALBODY SpecialBody(std::string_view text, std::int32_t wireType) {
  if (text == "ISSUE_Z") return {true, 12, 1, "X"};
  if (text == "QRCODE") return {true, 30, 1, "X"};
  if (text == "QUERY_ALL") return {true, 11, 0, {}};
  if (text == "QUERY_SEIRA") return {true, 14, 0, {}};
  if (text == "QUERY_VERSION") return {true, 4096, 0, {}};
  if (wireType == 8000 || wireType == 8002) return {true, wireType, 0, {}};
  return {};
}

std::string EncodeAnswer(std::int32_t status, std::string_view text) {
  // The header carries the cut length, so it matches the bytes that follow.
  const std::size_t length = std::min(text.size(), kMaxAnswerText);
  std::string frame(kAnswerHeaderSize + length, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
  PutInt32(bytes, status);
  PutInt32(bytes + 4, static_cast<std::int32_t>(length));
  std::memcpy(bytes + kAnswerHeaderSize, text.data(), length);
  return frame;
}

bool FitAnswer(std::int32_t& status, std::string& text) {
  // A text of 8184 bytes is kept; one of 8185 is replaced.
  if (text.size() <= kMaxAnswerText) return true;
  status = kStatusNoSpace;
  text = kNoSpaceText;
  return false;
}

sDECODEDANSWER DecodeAnswerHeader(const unsigned char* header) {
  return {GetInt32(header), GetInt32(header + 4)};
}

}  // namespace spooler
