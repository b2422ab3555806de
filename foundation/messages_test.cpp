/*
 * Checks the message lookup against a table of numbers, languages and expected texts.
 */
#include "foundation/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MessageCase {
  int number;
  int language;
  std::string expected;
};

TEST(MessageTable, RowsInBothLanguagesAndOutOfRange) {
  // Languages 7, -1 and 2 show that any value but 0 selects Greek. Number 304 is the last valid
  // one but has no text, and 305 is the first outside the range; both give the empty string.
  const MessageCase cases[] = {
      {12, 0, "Application already running!"},
      {12, 1, "Η εφαρμογή ήδη τρέχει!"},
      {159, 0, "You have not selected any record!"},
      {159, 1, "Δεν έχετε επιλέξει εγγραφή!"},
      {256, 0, "You need first select a record!"},
      {256, 1, "Πρέπει πρώτα να επιλέξετε μια εγγραφή!"},
      {256, 7, "Πρέπει πρώτα να επιλέξετε μια εγγραφή!"},
      {256, -1, "Πρέπει πρώτα να επιλέξετε μια εγγραφή!"},
      {297, 0, "You can only select one single record!"},
      {297, 2, "Μπορείτε να επιλέξετε μόνο μια εγγραφή!"},
      {0, 0, ""},
      {304, 1, ""},
      {305, 0, ""},
      {305, 1, ""},
      {1000, 1, ""},
      {-1, 0, ""},
      {-1, 1, ""},
  };
  for (const MessageCase& c : cases) {
    // The cases share this one check, so the failure text names the number and language.
    EXPECT_EQ(MessageTextByIndex(c.number, c.language), c.expected)
        << "number " << c.number << " language " << c.language;
  }
}

}  // namespace
