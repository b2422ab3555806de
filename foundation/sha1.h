#pragma once
// SHA-1 in the streaming form of RFC 3174, and the Base64 alphabet.
#include <cstdint>
#include <string>

// Result codes of the SHA-1 operations.
enum : int {
  shaSuccess = 0,
  shaNull = 1,        // a required pointer is missing, or the message is longer than 2^64 - 1 bits
  shaInputTooLong = 2,  // kept for the code table; never produced
  shaStateError = 3,  // bytes fed after the digest was finished
};

inline constexpr int SHA1HashSize = 20;

struct SHA1Context {
  std::uint32_t Intermediate_Hash[SHA1HashSize / 4];
  std::uint32_t Length_Low;
  std::uint32_t Length_High;
  std::int_least16_t Message_Block_Index;
  std::uint8_t Message_Block[64];
  int Computed;
  int Corrupted;
};

int SHA1Reset(SHA1Context* context);
int SHA1Input(SHA1Context* context, const std::uint8_t* message, unsigned length);
int SHA1Result(SHA1Context* context, std::uint8_t digest[SHA1HashSize]);

// The digest of count bytes (count <= 0 digests the empty message), fed in steps of at most 512 bytes.
int makeSHA1(const void* bytes, long long count, std::uint8_t digest[SHA1HashSize]);

// "A..Za..z0..9+/": the standard Base64 alphabet, without the padding character.
extern const std::string Base64Alphabet;
