#pragma once
// The framing of the binary request protocol, shared by the client, the processor's server and the
// print-job mark request: a 64-byte request header of big-endian integers followed by the body, and an
// answer of two big-endian integers (status, text length) followed by that many bytes of 8-bit text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace spooler {

inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kNameOffset = 8;
inline constexpr std::size_t kNameSize = 44;
inline constexpr std::size_t kAnswerHeaderSize = 8;
// The server builds every answer in one frame of this size, so the text gets what the header leaves.
inline constexpr std::size_t kAnswerFrameSize = 8192;
inline constexpr std::size_t kMaxAnswerText = kAnswerFrameSize - kAnswerHeaderSize;
// Bodies go out, and answers come in, in pieces of at most this size.
inline constexpr std::size_t kPieceSize = 2048;
inline constexpr int kDefaultPort = 20100;

// Request types the processor answers; 9002 and 9003 are the server's own codes for HTTP and a short header.
enum : int {
  kTypeTest = 100,
  kTypeSubmit = 101,
  kTypeState = 102,
  kCodeHttpGet = 9002,
  kCodeShort = 9003,
};

// Answer statuses of the processor's requests.
enum : int {
  kStatusOk = 0,
  kStatusNotSent = 1,
  kStatusSendError = 2,
  kStatusProviderUrl = 3,
  kStatusBadXml = 100126,
  kStatusException = 100129,
  kStatusNoSpace = 100130,
  kStatusSqlError = 100131,
  kStatusOnlineOff102 = 100132,
  kStatusKeyNotFound = 100133,
  kStatusNoIntake = 100138,
  kStatusNoDevices = 100139,
  kStatusNotStored = 100140,
  kStatusNoXml = 100141,
  kStatusXmlNotSaved = 100142,
  kStatusBadChannel = 100143,
  kStatusNoRidOrAgent = 100144,
  kStatusOnlineOff = 100145,
  kStatusEmptyKey = 100146,
  kStatusPrerequisites = 100147,
  kStatusNoTestTarget = 100148,  // test sending asked for, but no test service is set
};

inline constexpr std::string_view kHelloText = "Hello";
inline constexpr std::string_view kNoSpaceText = "Error no space";

using RequestHeader = std::array<unsigned char, kHeaderSize>;

void PutInt32(unsigned char* at, std::int32_t value);
std::int32_t GetInt32(const unsigned char* at);

// The zero-filled header with its fields; a name of 44 characters or more fills its field without a zero.
RequestHeader EncodeRequestHeader(std::int32_t type, std::int32_t length, std::string_view name,
                                  std::int32_t timeout, std::int32_t value1, std::int32_t value2);

struct sDECODEDHEADER {
  std::int32_t type = 0;
  std::int32_t length = 0;   // 0 or negative: no body
  std::int32_t timeout = 0;  // how long (s) the client waits for each piece of its answer; 0: without limit
};
sDECODEDHEADER DecodeRequestHeader(const unsigned char* header);

// The type put on the wire for a caller's type: 1 becomes 2, 2 becomes 3, 0 or below becomes 0.
std::int32_t WireType(int type);

// A body given as text that names a special request instead of a file.
struct sSPECIALBODY {
  bool special = false;
  std::int32_t type = 0;
  std::int32_t length = 0;
  std::string body;
};
// For "ISSUE_Z", "QRCODE", "QUERY_ALL", "QUERY_SEIRA", "QUERY_VERSION" and, with wire types 8000 and 8002,
// any text; otherwise special is false and the text names a file.
sSPECIALBODY SpecialBody(std::string_view text, std::int32_t wireType);

// The whole answer: header and text. The text is cut to what fits the frame; callers that must not cut
// use FitAnswer first.
std::string EncodeAnswer(std::int32_t status, std::string_view text);

// Keeps status and text when the text fits the frame, else gives the no-space answer instead.
// True when the answer was kept.
bool FitAnswer(std::int32_t& status, std::string& text);

struct sDECODEDANSWER {
  std::int32_t status = 0;
  std::int32_t length = 0;
};
sDECODEDANSWER DecodeAnswerHeader(const unsigned char* header);

}  // namespace spooler
