#include "records/csv_amounts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Amounts as Greek and other programs write them, read by the mark the source writes before its decimals:
// a form that tells its mark is read whatever the source's mark is thought to be; three digits after a
// single mark are a thousand or decimals only by the source's mark, and without one they are not guessed.
TEST(ReadSourceAmount, NumberFormsAndTheAmbiguousOnes) {
  constexpr auto U = eDECIMALMARK::Unknown, P = eDECIMALMARK::Point, C = eDECIMALMARK::Comma;
  constexpr auto R = eSOURCEAMOUNT::Read, A = eSOURCEAMOUNT::Ambiguous, M = eSOURCEAMOUNT::Malformed;
  const struct {
    const char* text;
    eDECIMALMARK mark;
    bool strict;
    eSOURCEAMOUNT result;
    const char* plain;
  } cases[] = {
      {"1.234,56", U, false, R, "1234.56"},      {"1,234.56", U, false, R, "1234.56"},
      {"12.345.678,9", U, false, R, "12345678.9"}, {"-1.234,56", U, false, R, "-1234.56"},
      {"12,50", U, false, R, "12.50"},           {"12.5", U, false, R, "12.5"},
      {"0,125", U, false, R, "0.125"},           {"1234,567", U, false, R, "1234.567"},
      {",5", U, false, R, "0.5"},                {"1.234.567", U, false, R, "1234567"},
      {" 10 ", U, false, R, "10"},               {"+7", U, false, R, "7"},
      // A thousand or three decimals: as the source writes.
      {"10.000", U, false, A, ""},               {"1,125", U, false, A, ""},
      {"-2.400", U, false, A, ""},
      {"10.000", C, false, R, "10000"},          {"10.000", P, false, R, "10.000"},
      {"1,125", C, false, R, "1.125"},           {"1,125", P, false, R, "1125"},
      {"-2.400", C, true, R, "-2400"},
      // Not amounts, or thousands grouped wrongly.
      {"1.23.456", U, false, M, ""},             {"12,34,56", U, false, M, ""},
      {"1,234,56", U, false, M, ""},             {"1.234,567.8", U, false, M, ""},
      {"0.123.456", U, false, M, ""},            {"12.", U, false, M, ""},
      {"12 EUR", U, false, M, ""},               {"", U, false, M, ""},
      {"1 234,56", U, false, M, ""},
      // A profile that states its mark refuses the other one's forms.
      {"12.50", C, true, M, ""},                 {"1,234.56", C, true, M, ""},
      {"1.234.567", C, true, R, "1234567"},      {"1,234,567", C, true, M, ""},
      {"12,50", P, true, M, ""},                 {"12.50", P, true, R, "12.50"},
      {"12.50", C, false, R, "12.50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " mark " + std::to_string(static_cast<int>(c.mark)) + (c.strict ? " strict" : ""));
    std::string plain = "x";
    EXPECT_EQ(ReadSourceAmount(c.text, c.mark, c.strict, plain), c.result);
    EXPECT_EQ(plain, c.plain);
  }
}

// What amounts show of their source's mark; a file that shows both tells nothing.
TEST(DecimalEvidence, WhatAmountsShow) {
  const struct {
    std::vector<const char*> amounts;
    eDECIMALMARK mark;
  } cases[] = {
      {{"10.000", "2.400", "12.400"}, eDECIMALMARK::Unknown},
      {{"10.000", "1.234,56"}, eDECIMALMARK::Comma},
      {{"12.500", "0.125"}, eDECIMALMARK::Point},
      {{"1.234.567"}, eDECIMALMARK::Comma},
      {{"1,234,567"}, eDECIMALMARK::Point},
      {{"1234.567"}, eDECIMALMARK::Point},
      {{"12,50", "12.50"}, eDECIMALMARK::Unknown},
      {{"12", "-7"}, eDECIMALMARK::Unknown},
  };
  for (const auto& c : cases) {
    sDECIMALEVIDENCE e;
    for (const char* a : c.amounts) e.Note(a);
    EXPECT_EQ(e.Mark(), c.mark) << c.amounts.front();
  }
}

}  // namespace
