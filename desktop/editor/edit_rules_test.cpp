// The editor's rules by record type and state, the state a row opens in, and when a stored answer counts
// as accepted.
#include "desktop/editor/edit_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(EditRules, TypeByStateMatrix) {
  struct Case {
    int recType, state;
    sEDITRULES rules;  // editable, b2g, treeCommands, totals, exportable
  } cases[] = {
      {1, 0, {true, true, true, true, true}},      {1, 1, {true, true, true, true, true}},
      {1, 2, {false, false, false, false, true}},  {1, 3, {false, false, false, false, true}},
      {2, 0, {true, true, true, false, true}},     {3, 1, {true, true, true, false, true}},
      {3, 3, {false, false, false, false, true}},  {4, 0, {true, true, false, false, false}},
      {5, 0, {true, true, false, false, false}},   {5, 2, {false, false, false, false, false}},
      {6, 1, {true, true, false, false, false}},   {6, 3, {false, false, false, false, false}},
      {1, 7, {false, false, false, false, true}},  {7, 0, {true, true, false, false, false}},
      // Sent without an answer: the platform may hold it as it was sent.
      {1, 4, {false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditRules(c.recType, c.state), c.rules) << "type " << c.recType << " state " << c.state;
  }
}

TEST(EditRules, StatusTexts) {
  EXPECT_EQ(StatusText(0), "Νέα εγγραφή");
  EXPECT_EQ(StatusText(1), "Η αποστολή απέτυχε");
  EXPECT_EQ(StatusText(2), "Έτοιμη για αποστολή");
  EXPECT_EQ(StatusText(3), "Αποστάλθηκε επιτυχώς");
  EXPECT_EQ(StatusText(4), "Στάλθηκε, χωρίς απάντηση");
  EXPECT_EQ(StatusText(9), "9# άγνωστη κατάσταση");
  EXPECT_EQ(RefusedChangeText(kStateAccepted), "Η εγγραφή δεν επιτρέπεται να αλλάξει: Αποστάλθηκε επιτυχώς");
  EXPECT_NE(RefusedChangeText(kStateTriedNoAnswer).find("μπορεί να είναι ήδη καταχωρισμένη εκεί"), std::string::npos);
}

const char* const kAccepted =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><ResponseDoc><response><index>1</index>"
    "<invoiceMark>400001</invoiceMark><statusCode>Success</statusCode></response></ResponseDoc>";

TEST(EditRules, SuccessAnswers) {
  struct Case {
    int recType;
    const char* retval;
    const char* retdata;
    bool accepted;
  } cases[] = {
      {1, "0", kAccepted, true},
      {1, " 0 ", kAccepted, true},
      {6, "0", "<ResponseDoc><response><statusCode>success</statusCode></response></ResponseDoc>", true},
      {1, "1", kAccepted, false},
      {1, "0", "", false},
      {1, "0", "{\"statusCode\":\"Success\"}", false},  // a provider answer is never judged here
      {1, "0", "<ResponseDoc><response><statusCode>ValidationError</statusCode></response></ResponseDoc>", false},
      {1, "0", "<responseDoc><response><statusCode>Success</statusCode></response></responseDoc>", false},
      {1, "0", "<ResponseDoc><response><statusCode><b/>Success</statusCode></response></ResponseDoc>", false},
      {1, "0", "<ResponseDoc><response>", false},
      {4, "0", "<RequestedDoc><invoicesDoc/></RequestedDoc>", true},
      {5, "0", "<RequestedDoc><other/></RequestedDoc>", false},
      {2, "0", kAccepted, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasSuccessAnswer(c.recType, c.retval, c.retdata), c.accepted) << c.recType << " " << c.retdata;
  }
}

TEST(EditRules, StateOfARow) {
  EXPECT_EQ(DecideRecordState(1, "400001", 0, "1", "bad"), kStateAccepted);  // a MARK wins
  EXPECT_EQ(DecideRecordState(1, "", 7, "0", kAccepted), kStateAccepted);
  EXPECT_EQ(DecideRecordState(1, "", 201, "1", "error"), kStateQueued);  // answered before, queued again
  EXPECT_EQ(DecideRecordState(1, "", 0, "", ""), kStateNew);
  EXPECT_EQ(DecideRecordState(1, "", 0, "1", "<error/>"), kStateFailed);
  // Set aside as sent without an answer: its own state, not a failed send; queued again by the operator, queued;
  // settled by the mark found on the platform, accepted.
  EXPECT_EQ(DecideRecordState(1, "", 0, "102", "tried, no answer"), kStateTriedNoAnswer);
  EXPECT_EQ(DecideRecordState(1, "", 7, "102", "tried, no answer"), kStateQueued);
  EXPECT_EQ(DecideRecordState(1, "400000000000101", 0, "102", kMarkWrittenByHand), kStateAccepted);
  EXPECT_EQ(DecideRecordState(1, "", 0, "102", "another text"), kStateFailed);
}

}  // namespace
