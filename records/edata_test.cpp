/*
 * Checks how a line record splits, pads and normalizes its fields, how profile rows turn into
 * document rules, and how the number readers treat odd text. The record tests run on a fixture
 * that swaps the global import sources for two known ones, since normalizing depends on the source
 * index given to the record. The profile and number tests need no such state and stand alone.
 */
#include "records/edata.h"

#include <gtest/gtest.h>

#include "data/settings.h"
#include "records/profiles.h"

namespace {

// Source 0 keeps the default settings and source 1 turns the 9-digit reset off, so a case picks
// the behaviour by its index. The sources are global, hence the restore after each test.
class EdataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = MyGlobal.ImportSources;
    MyGlobal.ImportSources.assign(2, MYIMPORTSRC());
    MyGlobal.ImportSources[1].MyResetAfm9 = false;
  }
  void TearDown() override { MyGlobal.ImportSources = saved_; }
  std::vector<MYIMPORTSRC> saved_;
};

TEST_F(EdataTest, StartsWithHundredEmptyPositionsAndOwnDocument) {
  cEDATA e(1);
  EXPECT_EQ(e.fields.Count(), kEdataFields);
  EXPECT_EQ(e.OWNOTHER, 1);
  EXPECT_EQ(e.SrcIndex, 1);
  EXPECT_EQ(e.pos(1), "");
  EXPECT_EQ(e.pos(101), "");
  e.setPos(101, "x");  // outside: ignored
  e.setPos(0, "x");
  EXPECT_EQ(e.pos(0), "");
  // Positions count from 1 and items from 0: position 46 is item 45.
  e.setPos(46, "category1_1");
  EXPECT_EQ(e.fields.Item(45), "category1_1");
}

TEST_F(EdataTest, SetLinePadsToHundredFields) {
  cEDATA e;
  e.SetLine("123;456;SER;", ";");
  EXPECT_EQ(e.fields.Count(), kEdataFields);
  EXPECT_EQ(e.pos(3), "SER");
  EXPECT_EQ(e.pos(4), "");
}

struct AfmCase {
  int source;
  const char* in;
  const char* out;
};

// With the reset on, short numbers gain leading zeros and long ones lose them, but 1234567890
// stays at ten digits because no leading zero can go. "EL" is dropped before digits only, so ELX12
// keeps it and is still padded. Empty stays empty.
TEST_F(EdataTest, NormalizeVatNumbers) {
  const AfmCase cases[] = {
      {0, "EL099999999", "099999999"}, {0, "12345", "000012345"}, {1, "12345", "12345"},
      {0, "00123456789", "123456789"}, {0, "ELX12", "0000ELX12"}, {1, "ELX12", "ELX12"},
      {0, "", ""},                     {0, "EL12345", "000012345"}, {0, "1234567890", "1234567890"},
  };
  for (const AfmCase& c : cases) {
    cEDATA e(c.source);
    e.setPos(1, c.in);
    e.setPos(2, c.in);
    e.Normalize();
    EXPECT_EQ(e.pos(1), c.out) << c.in << " source " << c.source;
    EXPECT_EQ(e.pos(2), c.out) << c.in << " source " << c.source;
  }
}

TEST_F(EdataTest, NormalizeAmountsAsAbsoluteTwoDecimals) {
  cEDATA e;
  // Positions 11 and 22 sit just outside the amount range and must keep their minus.
  e.setPos(11, "-5");  // the number, not an amount
  e.setPos(12, "-12,5");
  e.setPos(13, " 3.456 ");
  // Unreadable text becomes 0.00, while the empty position 14 stays empty.
  e.setPos(21, "abc");
  e.setPos(22, "-1");  // currency position, untouched
  e.Normalize();
  EXPECT_EQ(e.pos(11), "-5");
  EXPECT_EQ(e.pos(12), "12.50");
  EXPECT_EQ(e.pos(13), "3.46");
  EXPECT_EQ(e.pos(14), "");
  EXPECT_EQ(e.pos(21), "0.00");
  EXPECT_EQ(e.pos(22), "-1");
}

TEST(ProfileKey, ParseAndOrder) {
  // The second argument is the length of the name before the number: 7 for MYDOCID, 4 for PROC.
  const cMYPROFKEY k = cMYPROFKEY::Parse("MYDOCID173-B", 7);
  EXPECT_EQ(k.DocType, 173);
  EXPECT_EQ(k.SubKey, "B");
  const cMYPROFKEY plain = cMYPROFKEY::Parse("PROC173", 4);
  EXPECT_EQ(plain.DocType, 173);
  EXPECT_EQ(plain.SubKey, "");
  EXPECT_EQ(cMYPROFKEY::Parse("PROC-A", 4).DocType, 0);
  cMyCompar less;
  EXPECT_TRUE(less(cMYPROFKEY(1, "Z"), cMYPROFKEY(2, "A")));
  // Neither key sorts before the other, so an ordered container takes both as one.
  EXPECT_FALSE(less(cMYPROFKEY(5, "α"), cMYPROFKEY(5, "Α")));  // Greek series fold too
  EXPECT_FALSE(less(cMYPROFKEY(5, "Α"), cMYPROFKEY(5, "α")));
}

TEST(Profile, RowsBuildRulesAndSettings) {
  cMYPROFILE p;
  EXPECT_EQ(p.CPARTCOUNTRY, "GR");
  p.SetValue("PROC173-B", "2");
  p.SetValue("MYDOCID173-B", "11.1");
  p.SetValue("PROC173", "1");
  p.SetValue("MYCLASSCTG173", "category1_3");
  p.SetValue("MYCLASSTYPE173", "E3_561_003");
  p.SetValue("PROFINAME", "ignored");
  p.SetValue("ISSUEBRANCH", "3");
  p.SetValue("CPARTBRANCH", "x");
  p.SetValue("EFTEXCLUDEPAYTYPE", "3, 5;7/ 8");
  p.SetValue("proc174", "1");  // names are case-sensitive
  // Only 173-B and 173 make rules; the lower-case proc174 adds none.
  ASSERT_EQ(p.Docs.size(), 2u);
  const cMYPROFDOC* b = p.FindRule(173, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->PROC, 2);
  EXPECT_EQ(b->MYDOCID, "11.1");
  const cMYPROFDOC* other = p.FindRule(173, "C");  // falls back to the rule without series
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->PROC, 1);
  EXPECT_EQ(other->MYCLASSCTG, "category1_3");
  EXPECT_EQ(other->MYCLASSTYPE, "E3_561_003");
  EXPECT_EQ(p.FindRule(174, ""), nullptr);
  EXPECT_EQ(p.ISSUEBRANCH, 3);
  EXPECT_EQ(p.CPARTBRANCH, 0);
  EXPECT_EQ(p.EFTEXCLUDEPAYTYPE, (std::set<int>{3, 5, 7, 8}));
}

TEST(Numbers, IntReaders) {
  EXPECT_EQ(IntOrZero(" 42 "), 42);
  EXPECT_EQ(IntOrZero("42a"), 0);
  EXPECT_EQ(IntOrZero("-7"), -7);
  EXPECT_EQ(IntOrZero(""), 0);
  EXPECT_EQ(LeadingInt("173#X"), 173);
  EXPECT_EQ(LeadingInt("x1"), 0);
  EXPECT_EQ(Money(12.5), "12.50");
  // The double nearest 0.005 lies slightly above it, so it rounds up.
  EXPECT_EQ(Money(0.005), "0.01");
}

}  // namespace
