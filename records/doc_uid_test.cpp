/*
 * Checks how the source text is joined from a property map, and that its digest is taken over
 * converted bytes and written as upper-case hexadecimal.
 */
#include "records/doc_uid.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/sha1.h"
#include "foundation/string_helpers.h"

namespace {

struct UidCase {
  PropertyMap props;
  const char* source;
};

TEST(DocUid, SourceText) {
  const UidCase cases[] = {
      {{{"issuer/vatNumber", "123456789"},
        {"invoiceHeader/issueDate", "2024-01-31"},
        {"issuer/branch", "0"},
        {"invoiceHeader/invoiceType", "11.1"},
        {"invoiceHeader/series", "A"},
        {"invoiceHeader/aa", "15"}},
       "123456789-2024-01-31-0-11.1-A-15"},
      {{{"issuer/vatNumber", "123456789"},
        {"INVOICEHEADER/ISSUEDATE", "2024-01-31"},  // paths compare without regard to case
        {"invoiceHeader/invoiceType", "11.1"},
        {"invoiceHeader/series", "A"},
        {"invoiceHeader/aa", "15"}},
       "123456789-2024-01-31--11.1-A-15"},
      {{{"counterpart/vatNumber", "1"}}, "-----"},
      {{{"invoiceHeader/series", " Α "}}, "---- Α -"},  // values unchanged
  };
  for (const UidCase& c : cases) EXPECT_EQ(MakeUidSource(c.props), c.source);
  // The old entry must be gone afterwards: a fill that appended would give seven keys and fail the
  // size check.
  std::vector<std::string> keys{"old"};
  FillUidSourceKeys(keys);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0], "issuer/vatNumber");
  EXPECT_EQ(keys[5], "invoiceHeader/aa");
}

TEST(DocUid, DigestIsFortyUpperCaseHexDigits) {
  std::string uid;
  // Starting from -1 shows that success writes 0 instead of leaving the code alone.
  int code = -1;
  ASSERT_TRUE(MakeDocUid("123456789-2024-01-31-0-11.1-A-15", uid, code));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(uid.size(), 40u);
  EXPECT_EQ(uid.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  ASSERT_TRUE(MakeDocUid("abc", uid, code));
  // The well-known SHA-1 test vector; these letters have the same bytes in UTF-8 and Windows-1253.
  EXPECT_EQ(uid, "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(DocUid, GreekTextIsDigestedAsWindows1253) {
  std::string uid;
  int code = 0;
  // The letter is a Greek capital alpha, two bytes in UTF-8, so digesting the text unconverted
  // would give another uid.
  ASSERT_TRUE(MakeDocUid("Α", uid, code));  // one byte 0xC1 in Windows-1253
  const std::uint8_t byte = 0xC1;
  std::uint8_t digest[SHA1HashSize];
  makeSHA1(&byte, 1, digest);
  EXPECT_EQ(uid, BytesToHex(digest, SHA1HashSize));
}

}  // namespace
