/*
 * Computes SHA-1 digests of input that may come in pieces. SHA1Reset sets the start values,
 * SHA1Input gathers bytes and runs ProcessMessageBlock whenever 64 are together, and SHA1Result
 * pads the rest and writes the 20 bytes. The state lives in the caller's SHA1Context, so a reset
 * must come first, and after a result no more bytes are taken until the next reset. makeSHA1 runs
 * the whole sequence over one buffer.
 */
#include "foundation/sha1.h"

#include <cstring>

const std::string Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// bits must be 1 to 31, as 0 would shift right by 32, which is undefined for a 32-bit word. The
// callers pass 1, 5 and 30.
inline std::uint32_t RotateLeft(std::uint32_t word, int bits) { return (word << bits) | (word >> (32 - bits)); }

void ProcessMessageBlock(SHA1Context* c) {
  static constexpr std::uint32_t K[] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
  std::uint32_t W[80];
  for (int t = 0; t < 16; ++t) {
    W[t] = static_cast<std::uint32_t>(c->Message_Block[t * 4]) << 24 |
           static_cast<std::uint32_t>(c->Message_Block[t * 4 + 1]) << 16 |
           static_cast<std::uint32_t>(c->Message_Block[t * 4 + 2]) << 8 |
           static_cast<std::uint32_t>(c->Message_Block[t * 4 + 3]);
  }
  for (int t = 16; t < 80; ++t) W[t] = RotateLeft(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
  std::uint32_t A = c->Intermediate_Hash[0], B = c->Intermediate_Hash[1], C = c->Intermediate_Hash[2],
                D = c->Intermediate_Hash[3], E = c->Intermediate_Hash[4];
  for (int t = 0; t < 80; ++t) {
    std::uint32_t f;
    if (t < 20)
      f = (B & C) | (~B & D);
    else if (t < 40 || t >= 60)
      f = B ^ C ^ D;
    else
      f = (B & C) | (B & D) | (C & D);
    const std::uint32_t temp = RotateLeft(A, 5) + f + E + W[t] + K[t / 20];
    E = D;
    D = C;
    C = RotateLeft(B, 30);
    B = A;
    A = temp;
  }
  c->Intermediate_Hash[0] += A;
  c->Intermediate_Hash[1] += B;
  c->Intermediate_Hash[2] += C;
  c->Intermediate_Hash[3] += D;
  c->Intermediate_Hash[4] += E;
  c->Message_Block_Index = 0;
}

void PadMessage(SHA1Context* c) {
  // Room for the 0x80 byte and the 8-byte length, else one more block.
  c->Message_Block[c->Message_Block_Index++] = 0x80;
  // With 55 bytes pending the index is now 56 and the length still fits. With 56 it is 57, so this
  // block is filled with zeros and processed, which sets the index to 0, and a second block
  // carries the length.
  if (c->Message_Block_Index > 56) {
    while (c->Message_Block_Index < 64) c->Message_Block[c->Message_Block_Index++] = 0;
    ProcessMessageBlock(c);
  }
  while (c->Message_Block_Index < 56) c->Message_Block[c->Message_Block_Index++] = 0;
  for (int i = 0; i < 4; ++i) {
    c->Message_Block[56 + i] = static_cast<std::uint8_t>(c->Length_High >> (24 - 8 * i));
    c->Message_Block[60 + i] = static_cast<std::uint8_t>(c->Length_Low >> (24 - 8 * i));
  }
  ProcessMessageBlock(c);
}

}  // namespace

int SHA1Reset(SHA1Context* context) {
  if (context == nullptr) return shaNull;
  context->Length_Low = 0;
  context->Length_High = 0;
  context->Message_Block_Index = 0;
  context->Intermediate_Hash[0] = 0x67452301;
  context->Intermediate_Hash[1] = 0xEFCDAB89;
  context->Intermediate_Hash[2] = 0x98BADCFE;
  context->Intermediate_Hash[3] = 0x10325476;
  context->Intermediate_Hash[4] = 0xC3D2E1F0;
  context->Computed = 0;
  context->Corrupted = 0;
  return shaSuccess;
}

int SHA1Input(SHA1Context* context, const std::uint8_t* message, unsigned length) {
  // Tested before the pointers and the state, so empty input succeeds even on a finished context.
  if (length == 0) return shaSuccess;
  if (context == nullptr || message == nullptr) return shaNull;
  if (context->Computed) {
    context->Corrupted = shaStateError;
    return shaStateError;
  }
  if (context->Corrupted) return context->Corrupted;
  while (length-- && !context->Corrupted) {
    context->Message_Block[context->Message_Block_Index++] = *message++;
    context->Length_Low += 8;
    if (context->Length_Low == 0 && ++context->Length_High == 0) context->Corrupted = shaNull;
    // Processing sets the index back to 0, so between calls it stays below 64 and PadMessage has
    // room for its 0x80 byte.
    if (context->Message_Block_Index == 64) ProcessMessageBlock(context);
  }
  return shaSuccess;
}

int SHA1Result(SHA1Context* context, std::uint8_t digest[SHA1HashSize]) {
  if (context == nullptr || digest == nullptr) return shaNull;
  if (context->Corrupted) return context->Corrupted;
  // Padding changes the hash words, so it may run only once; a repeated call just writes the same
  // digest again.
  if (!context->Computed) {
    PadMessage(context);
    std::memset(context->Message_Block, 0, sizeof context->Message_Block);
    context->Length_Low = 0;
    context->Length_High = 0;
    context->Computed = 1;
  }
  // i >> 2 picks the word and i & 3 the byte, highest first: i = 5 takes word 1 shifted right by
  // 16.
  for (int i = 0; i < SHA1HashSize; ++i)
    digest[i] = static_cast<std::uint8_t>(context->Intermediate_Hash[i >> 2] >> (8 * (3 - (i & 3))));
  return shaSuccess;
}

int makeSHA1(const void* bytes, long long count, std::uint8_t digest[SHA1HashSize]) {
  if (count > 0 && bytes == nullptr) return shaNull;
  SHA1Context context;
  int err = SHA1Reset(&context);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (long long done = 0; err == shaSuccess && count > 0 && done < count;) {
    const unsigned step = static_cast<unsigned>(count - done < 512 ? count - done : 512);
    err = SHA1Input(&context, p + done, step);
    done += step;
  }
  if (err != shaSuccess) return err;
  return SHA1Result(&context, digest);
}
