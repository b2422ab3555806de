/*
 * Checks the SHA-1 functions against known digests, with input cut into pieces of different sizes,
 * and with calls that must return an error code; a last test pins the Base64 alphabet. Digests are
 * compared as upper-case hex text.
 */
#include "foundation/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/string_helpers.h"

namespace {

std::string Hex(const std::uint8_t (&d)[SHA1HashSize]) { return BytesToHex(d, SHA1HashSize); }

std::string Digest(const std::string& s) {
  std::uint8_t d[SHA1HashSize];
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(makeSHA1(s.data(), static_cast<long long>(s.size()), d), shaSuccess);
  return Hex(d);
}

}  // namespace

TEST(Sha1, StandardVectors) {
  EXPECT_EQ(Digest("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(Digest(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  EXPECT_EQ(Digest(std::string(1000000, 'a')), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
  std::string eightTimes;
  for (int i = 0; i < 80; ++i) eightTimes += "01234567";
  EXPECT_EQ(Digest(eightTimes), "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452");
  // Messages whose padding needs one more block.
  EXPECT_EQ(Digest(std::string(55, 'a')), "C1C8BBDC22796E28C0E15163D20899B65621D65A");
  // 55 bytes just fit one block with the padding (55 + 1 + 8 = 64). 56 push the length into a
  // second block, and 64 fill a block, so the padding gets one of its own.
  EXPECT_EQ(Digest(std::string(56, 'a')), "C2DB330F6083854C99D4B5BFB6E8F29F201BE699");
  EXPECT_EQ(Digest(std::string(64, 'a')), "0098BA824B5C16427BD7A1122A5A442A25EC644D");
}

TEST(Sha1, ChunkedInputGivesTheSameDigest) {
  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const std::string whole = Digest(data);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  // 63, 64 and 65 put the cut just before, on and after a block border. The last piece is trimmed:
  // step 511 feeds 511 and then 489 bytes.
  for (unsigned step : {1u, 3u, 63u, 64u, 65u, 511u, 1000u}) {
    SHA1Context c;
    ASSERT_EQ(SHA1Reset(&c), shaSuccess);
    for (unsigned done = 0; done < data.size(); done += step)
      ASSERT_EQ(SHA1Input(&c, bytes + done, std::min<unsigned>(step, 1000 - done)), shaSuccess);
    std::uint8_t d[SHA1HashSize];
    ASSERT_EQ(SHA1Result(&c, d), shaSuccess);
    EXPECT_EQ(Hex(d), whole) << step;
    ASSERT_EQ(SHA1Result(&c, d), shaSuccess);  // asked again: the same digest
    EXPECT_EQ(Hex(d), whole);
  }
}

TEST(Sha1, ErrorCodes) {
  SHA1Context c;
  std::uint8_t d[SHA1HashSize] = {};
  const std::uint8_t byte = 'x';
  EXPECT_EQ(SHA1Reset(nullptr), shaNull);
  EXPECT_EQ(SHA1Input(nullptr, nullptr, 0), shaSuccess);  // nothing to feed
  EXPECT_EQ(SHA1Input(nullptr, &byte, 1), shaNull);
  ASSERT_EQ(SHA1Reset(&c), shaSuccess);
  EXPECT_EQ(SHA1Input(&c, nullptr, 1), shaNull);
  EXPECT_EQ(SHA1Result(&c, nullptr), shaNull);
  EXPECT_EQ(SHA1Result(nullptr, d), shaNull);
  // The null-pointer errors above did not mark the context, so a digest still comes out. The input
  // after it does mark it, and from then on SHA1Result fails too.
  ASSERT_EQ(SHA1Result(&c, d), shaSuccess);
  EXPECT_EQ(SHA1Input(&c, &byte, 1), shaStateError);
  EXPECT_EQ(SHA1Result(&c, d), shaStateError);
  EXPECT_EQ(SHA1Input(&c, &byte, 1), shaStateError);

  // A bit length beyond 2^64 - 1 corrupts the context; the error shows on the next call.
  ASSERT_EQ(SHA1Reset(&c), shaSuccess);
  // Starts eight bits below the wrap of the 64-bit count, so a single byte overflows it without
  // feeding 2^61 bytes.
  c.Length_Low = 0xFFFFFFF8u;
  c.Length_High = 0xFFFFFFFFu;
  EXPECT_EQ(SHA1Input(&c, &byte, 1), shaSuccess);
  EXPECT_EQ(SHA1Input(&c, &byte, 1), shaNull);
  EXPECT_EQ(SHA1Result(&c, d), shaNull);

  // The marker values show that a refused call leaves the digest buffer alone.
  std::uint8_t untouched[SHA1HashSize] = {1, 2, 3};
  EXPECT_EQ(makeSHA1(nullptr, 5, untouched), shaNull);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(makeSHA1(nullptr, 0, d), shaSuccess);
  EXPECT_EQ(Hex(d).substr(0, 8), "DA39A3EE");
  EXPECT_EQ(makeSHA1("abc", -3, d), shaSuccess);
  EXPECT_EQ(Hex(d).substr(0, 8), "DA39A3EE");
}

TEST(Base64, Alphabet) {
  EXPECT_EQ(Base64Alphabet.size(), 64u);
  EXPECT_EQ(Base64Alphabet, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}
