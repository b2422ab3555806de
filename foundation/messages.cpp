#include "foundation/messages.h"

namespace {

struct MessageRow {
  int number;
  const char* english;
  const char* greek;
};

constexpr int kLastMessage = 304;

// Only the rows that this system's programs show carry text; the rest of the numbering belongs to the
// companion spooler's programs and stays empty here.
constexpr MessageRow kRows[] = {
    {12, "Application already running!", "Η εφαρμογή ήδη τρέχει!"},
    {159, "You have not selected any record!", "Δεν έχετε επιλέξει εγγραφή!"},
    {256, "You need first select a record!", "Πρέπει πρώτα να επιλέξετε μια εγγραφή!"},
    {297, "You can only select one single record!", "Μπορείτε να επιλέξετε μόνο μια εγγραφή!"},
};

}  // namespace

const char* MessageTextByIndex(int number, int language) {
  if (number < 0 || number > kLastMessage) return "";
  for (const MessageRow& row : kRows) {
    if (row.number == number) return language == 0 ? row.english : row.greek;
  }
  return "";
}
