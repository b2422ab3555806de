// The record list's actions on a seeded records database, on both back ends: queueing with its refusals,
// reading stored answers into marks, and the company boundary of each action.
#include "desktop/mainwindow/record_actions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>

#include "desktop/mainwindow/record_list_state.h"
#include "platform/child_process.h"
#include "qtcommon/scripted_prompts.h"
#include "tests/support/children.h"
#include "records/claims.h"
#include "records/unanswered_tries.h"
#include "tests/support/records_db.h"

namespace {

const char* kActionAccepted =
    "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000123</invoiceMark>"
    "<qrUrl>https://platform.test/qr</qrUrl></response></ResponseDoc>";

class RecordActionsTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);
    AddCompany(2, 0);
    list.SetDb(db.get());
    list.AgentId = 1;
  }
  // A record of company 1 (or another) that is also a row of the list.
  int Listed(int recType, int agentId = 1) {
    const int rid = AddRecord(agentId, recType);
    cMYRECLIST row;
    row.RID = rid;
    row.RECTYPE = recType;
    list.RecList.push_back(row);
    return rid;
  }
  int RowState(int rid) { return list.RecList[static_cast<std::size_t>(list.FindRow(rid))].ISREADY; }
  // A document of the company its sender command handed over and left without an answer: set aside.
  int SetAside(int agentId = 1) {
    const int rid = Listed(1, agentId);
    Prop(rid, "invoiceHeader/invoiceType", "1.1");
    Prop(rid, "invoiceHeader/series", "A");
    Prop(rid, "invoiceHeader/aa", std::to_string(40 + rid));
    Prop(rid, "invoiceHeader/issueDate", "2026-11-30");
    Prop(rid, "invoiceSummary/totalGrossValue", "1395.74");
    Set(rid, "XMLTOSEND", std::string("<InvoicesDoc/>"));  // the document its command was handed
    Set(rid, "LASTSENT", "2026-12-15 10:00:00");
    Set(rid, "RETVAL", kRetvalTriedNoAnswer);
    Set(rid, "RETDATA", std::string(kTriedNoAnswer));
    return rid;
  }
  bool StillSetAside(int rid) {
    return IsNull(rid, "MARK") && Get(rid, "RETVAL") == std::to_string(kRetvalTriedNoAnswer) &&
           Get(rid, "RETDATA") == kTriedNoAnswer;
  }

  cRECORDLISTSTATE list;
};

TEST_P(RecordActionsTest, ReadyQueuesOnlyWhatMayBeSentAndStaysInTheCompany) {
  struct Case {
    const char* what;
    int recType;
    int agentId;
    const char* invoiceType;  // nullptr: no property
    std::optional<std::string> mark, retval, retdata;
    bool queued;
    const char* warning;  // nullptr: none for this record
    std::optional<std::string> xflag = std::nullopt;
  } cases[] = {
      {"plain document", 1, 1, "1.1", {}, {}, {}, true, nullptr},
      {"mark 0 counts as none", 1, 1, "1.1", "0", {}, {}, true, nullptr},
      {"marked", 1, 1, "1.1", "400001", {}, {}, false, " έχει ήδη υποβληθεί και δεν μπαίνει ξανά σε αποστολή."},
      {"accepted answer", 1, 1, "1.1", {}, "0", kActionAccepted, false, " έχει ήδη υποβληθεί και δεν μπαίνει ξανά σε αποστολή."},
      {"lower-case success", 1, 1, "1.1", {}, "0",
       "<ResponseDoc><response><statusCode>success</statusCode></response></ResponseDoc>", false,
       " έχει ήδη υποβληθεί και δεν μπαίνει ξανά σε αποστολή."},
      {"provider JSON answer", 1, 1, "1.1", {}, "0", "{\"statusCode\":\"Success\"}", true, nullptr},
      {"wrong root case", 1, 1, "1.1", {}, "0",
       "<responseDoc><response><statusCode>Success</statusCode></response></responseDoc>", true, nullptr},
      {"document without type", 1, 1, nullptr, {}, {}, {}, false, "Η εγγραφή δεν έχει τύπο παραστατικού!"},
      {"cancellation needs no type", 6, 1, nullptr, {}, {}, {}, true, nullptr},
      {"unknown record type", 12, 1, nullptr, {}, {}, {}, false, "Unexpected rectype=12"},
      {"another company's record", 1, 2, "1.1", {}, {}, {}, false, nullptr},
      {"device cancelling document", 1, 1, "1.1", {}, {}, {}, false, "ακυρωτικό στοιχείο μηχανισμού", "-3"},
      {"cancelling document paired with its sale", 1, 1, "1.1", {}, {}, {}, false, "ακυρωτικό στοιχείο μηχανισμού",
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    list.RecList.clear();
    const int rid = Listed(c.recType, c.agentId);
    if (c.invoiceType) Prop(rid, "invoiceHeader/invoiceType", c.invoiceType);
    if (c.mark) Set(rid, "MARK", *c.mark);
    if (c.retval) Set(rid, "RETVAL", *c.retval);
    if (c.retdata) Set(rid, "RETDATA", *c.retdata);
    if (c.xflag) Set(rid, "XFLAG", *c.xflag);

    EXPECT_TRUE(SetReadyState(*db, list, {rid}, true));
    EXPECT_EQ(IsNull(rid, "ISREADY"), !c.queued);
    EXPECT_EQ(RowState(rid), c.queued ? 7 : 0);
    if (c.warning) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes[0].find(c.warning), std::string::npos) << boxes[0];
    } else {
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
  }
}

TEST_P(RecordActionsTest, UnreadyClearsOnlyQueuedRecordsOfTheCompany) {
  const int queued = Listed(1), idle = Listed(1), foreign = Listed(1, 2);
  Set(queued, "ISREADY", 7);
  Set(queued, "XMLTOSEND", std::string("<x/>"));
  Set(foreign, "ISREADY", 7);
  list.RecList[0].ISREADY = 7;
  EXPECT_TRUE(SetReadyState(*db, list, {queued, idle, foreign}, false));
  EXPECT_TRUE(IsNull(queued, "ISREADY"));
  EXPECT_EQ(Get(queued, "XMLTOSEND"), "<x/>");
  EXPECT_EQ(RowState(queued), 0);
  EXPECT_EQ(Get(foreign, "ISREADY"), "7");
  EXPECT_TRUE(boxes.empty());

  EXPECT_FALSE(SetReadyState(*db, list, {}, false));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Δεν έχετε επιλέξει εγγραφή(ές)!");
}

// A record a running process holds (a processor's batch or provider claim, a sender command's lease) is left
// to it by "ready" and "not ready" alike, its document untouched, with a warning that names it; the rest of
// the selection is handled. A claim whose holder has ended is taken over by "ready" and freed by "not
// ready"; so is this desktop's own.
TEST_P(RecordActionsTest, ReadyAndUnreadyLeaveWhatARunningProcessHolds) {
  platform::ChildProcess running, ended;
  ASSERT_TRUE(StartSleeper(running, 60));
  ASSERT_TRUE(StartSleeper(ended, 60));
  const std::string endedClaimant = ClaimantOf(ended.Pid());
  ended.Kill();
  const std::string runs = ClaimantOf(running.Pid());
  struct Case {
    const char* what;
    int claim, by;  // claim 0: free
    pid_t pid;
    std::string claimant;
    bool left;  // a running process holds it
  } cases[] = {
      {"free", 0, 0, 0, "", false},
      {"a lease of a running process", -40, 7, running.Pid(), runs, true},
      {"the batch of a running processor", 7, 7, running.Pid(), runs, true},
      {"the provider claim of a running processor", 201, 3, running.Pid(), runs, true},
      {"a lease whose process has ended", -41, 7, ended.Pid(), endedClaimant, false},
      {"the batch of an ended processor", 7, 7, ended.Pid(), endedClaimant, false},
      {"this desktop's own", 7, 7, ::getpid(), ClaimantOf(::getpid()), false},
  };
  std::vector<int> ids;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    ids.push_back(Listed(1));
    Prop(ids.back(), "invoiceHeader/invoiceType", "1.1");
  }
  auto hold = [&] {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Case& c = cases[i];
      const std::string claim = c.claim == 0 ? "NULL" : std::to_string(c.claim);
      ASSERT_TRUE(db->exec("UPDATE ostrel SET XMLTOSEND='<held/>', ISREADY=" + claim + ", CLAIMBY=" +
                           (c.claim == 0 ? "NULL" : std::to_string(c.by)) + ", CLAIMTIME=GETDATE(), CLAIMPID=" +
                           (c.claim == 0 ? "NULL" : std::to_string(c.pid)) + ", CLAIMSTART=" +
                           (c.claim == 0 ? "NULL" : "'" + c.claimant + "'") + " WHERE RID=" + std::to_string(ids[i])));
      list.RecList[i].ISREADY = c.claim;
    }
  };
  const std::string self = std::to_string(::getpid());
  for (const bool ready : {true, false}) {
    SCOPED_TRACE(ready ? "ready" : "not ready");
    ASSERT_NO_FATAL_FAILURE(hold());
    boxes.clear();
    EXPECT_TRUE(SetReadyState(*db, list, ids, ready));
    std::size_t warned = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      const int rid = ids[i];
      if (c.left) {
        EXPECT_EQ(Get(rid, "ISREADY") + "/" + Get(rid, "CLAIMPID"), std::to_string(c.claim) + "/" + std::to_string(c.pid));
        EXPECT_EQ(Get(rid, "XMLTOSEND"), "<held/>");
        EXPECT_EQ(RowState(rid), c.claim);
        ASSERT_LT(warned, boxes.size());
        EXPECT_EQ(boxes[warned++], "Η εγγραφή " + std::to_string(rid) + " αποστέλλεται αυτή τη στιγμή από άλλο "
                                   "πρόγραμμα (σταθμός " + std::to_string(c.by) + ") και δεν άλλαξε!");
      } else if (ready) {
        EXPECT_EQ(Get(rid, "ISREADY") + "/" + Get(rid, "CLAIMBY") + "/" + Get(rid, "CLAIMPID"), "7/7/" + self);
        EXPECT_NE(Get(rid, "XMLTOSEND"), "<held/>");  // built anew for the send
        EXPECT_EQ(RowState(rid), 7);
      } else {
        EXPECT_TRUE(IsNull(rid, "ISREADY"));
        EXPECT_TRUE(IsNull(rid, "CLAIMPID"));
        EXPECT_EQ(RowState(rid), 0);
      }
    }
    EXPECT_EQ(warned, boxes.size());
  }
  running.Kill();
}

TEST_P(RecordActionsTest, ShowMarksReadsAnswersOfTheCompanyOnly) {
  const int sent = Listed(1), foreign = Listed(1, 2), failed = Listed(1), marked = Listed(1), json = Listed(1);
  for (const int rid : {sent, foreign}) {
    Set(rid, "RETVAL", std::string("0"));
    Set(rid, "RETDATA", std::string(kActionAccepted));
    Set(rid, "ISREADY", 7);
  }
  Set(failed, "RETVAL", std::string("101"));
  Set(marked, "MARK", std::string("400009"));
  Set(json, "RETVAL", std::string("0"));
  Set(json, "RETDATA", std::string("{\"invoiceMark\":\"1\"}"));

  EXPECT_EQ(ShowMarks(*db, 1, {sent, foreign, failed, marked, json}), 2);
  EXPECT_EQ(Get(sent, "MARK"), "400000000000123");
  EXPECT_EQ(Get(sent, "QRURL"), "https://platform.test/qr");
  EXPECT_TRUE(IsNull(sent, "ISREADY"));
  EXPECT_TRUE(IsNull(foreign, "MARK"));  // never reaches the answer reader, and nothing is said of it
  EXPECT_TRUE(IsNull(json, "MARK"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Η εγγραφή " + std::to_string(failed) + " δεν έχει υποβληθεί (με επιτυχία)!");
}

TEST_P(RecordActionsTest, RegetTakesUnmarkedProviderRecordsOfTheCompany) {
  const int provider = Listed(1), direct = Listed(1), marked = Listed(1), foreign = Listed(1, 2);
  for (const int rid : {provider, marked, foreign}) Set(rid, "TAXORIG", 2);
  Set(marked, "MARK", std::string("400001"));
  EXPECT_EQ(RegetMarkIds(*db, 1, {provider, direct, marked, foreign}), std::vector<int>{provider});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Επιτρέπονται μόνο εγγραφές παρόχου!");

  boxes.clear();
  EXPECT_TRUE(RegetMarkIds(*db, 1, {direct}).empty());
  EXPECT_EQ(boxes.back(), "Δεν υπάρχουν εγγραφές που να πληρούν τα κριτήρια!");
}

// The boxes asked, with their buttons, answered from a queue (then with the default button, as Enter does).
struct sASKED {
  std::string text;
  unsigned flags;
};
std::vector<sASKED> gAsked;
std::deque<int> gAnswers;
int AnswerFromQueue(void*, const std::string& text, const std::string&, unsigned flags) {
  gAsked.push_back({text, flags});
  if (gAnswers.empty()) return DefaultMsgBoxButton(flags);
  const int answer = gAnswers.front();
  gAnswers.pop_front();
  return answer;
}

// Ready on records sent without an answer: each of the company's is asked about first, No being the default;
// No leaves it set aside, Yes queues it (its note stays until the send replaces it, so that "not ready" puts
// it back aside). The rest of the selection is queued without a question.
TEST_P(RecordActionsTest, ReadyAsksBeforeARecordSentWithoutAnAnswerGoesAgain) {
  const int declined = SetAside(), confirmed = SetAside(), entered = SetAside(), foreign = SetAside(2);
  const int plain = Listed(1);
  Prop(plain, "invoiceHeader/invoiceType", "1.1");
  gAsked.clear();
  gAnswers = {IDNO, IDYES};  // in RID order; the third gets the default
  SetMsgBoxHook(AnswerFromQueue);
  EXPECT_TRUE(SetReadyState(*db, list, {plain, entered, confirmed, declined, foreign}, true));
  ASSERT_EQ(gAsked.size(), 3u);
  const int asked[] = {declined, confirmed, entered};
  for (std::size_t i = 0; i < gAsked.size(); ++i) {
    SCOPED_TRACE(asked[i]);
    EXPECT_EQ(gAsked[i].text, ResendTriedQuestion(asked[i], Get(asked[i], "FHMKEY"), DocumentLookupText(*db, asked[i])));
    // What the bookkeeper looks it up by on the platform.
    EXPECT_NE(gAsked[i].text.find("Παραστατικό: 1.1 Τιμολόγιο Πώλησης, σειρά A, α/α " + std::to_string(40 + asked[i]) +
                                  ", 30/11/2026, συνολική αξία 1.395,74"),
              std::string::npos)
        << gAsked[i].text;
    EXPECT_EQ(DefaultMsgBoxButton(gAsked[i].flags), IDNO);
    EXPECT_EQ(gAsked[i].flags & MB_ICONQUESTION, static_cast<unsigned>(MB_ICONQUESTION));
  }
  EXPECT_NE(gAsked[0].text.find("η πλατφόρμα μπορεί να την έχει ήδη καταχωρίσει"), std::string::npos);
  for (const int rid : {declined, entered}) {
    EXPECT_TRUE(IsNull(rid, "ISREADY")) << rid;
    EXPECT_TRUE(StillSetAside(rid)) << rid;
    EXPECT_EQ(RowState(rid), 0);
  }
  EXPECT_EQ(Get(confirmed, "ISREADY"), "7");
  EXPECT_EQ(RowState(confirmed), 7);
  EXPECT_TRUE(StillSetAside(confirmed));
  EXPECT_EQ(Get(plain, "ISREADY"), "7");
  EXPECT_TRUE(IsNull(foreign, "ISREADY"));
  EXPECT_EQ(TriedNoAnswerIds(*db, 1), (std::vector<int>{declined, entered}));

  // Not ready puts the confirmed one back aside, and it is asked about again.
  gAsked.clear();
  EXPECT_TRUE(SetReadyState(*db, list, {confirmed}, false));
  EXPECT_TRUE(IsNull(confirmed, "ISREADY"));
  EXPECT_TRUE(gAsked.empty());
  EXPECT_EQ(TriedNoAnswerIds(*db, 1), (std::vector<int>{declined, confirmed, entered}));
  EXPECT_TRUE(SetReadyState(*db, list, {confirmed}, true));
  EXPECT_EQ(gAsked.size(), 1u);
  EXPECT_TRUE(IsNull(confirmed, "ISREADY"));
}

// The mark the operator found on the platform settles a record sent without an answer, once: only a mark as
// the platform's answers carry it, no other record's, into a record still waiting for its fate; each refusal
// says why in Greek and changes nothing.
TEST_P(RecordActionsTest, TheMarkFoundOnThePlatformSettlesARecordOnce) {
  const int aside = SetAside(), other = SetAside(), foreign = SetAside(2), queued = SetAside();
  const int unsent = Listed(1), marked = Listed(1), padded = Listed(1);
  // Corrected after it was sent (by an earlier build): the platform's mark is not its document's.
  const int corrected = SetAside();
  Set(corrected, "XMLTOSEND", std::nullopt);
  Set(queued, "ISREADY", 7);
  Set(marked, "MARK", std::string("400000000000009"));
  // Written by hand with a leading zero before such marks were refused: the platform's 400000000000010.
  Set(padded, "MARK", std::string("0400000000000010"));
  const struct {
    const char* typed;
    const char* why;
  } refused[] = {
      {"", "δεν είναι ΜΑΡΚ"},
      {"abc", "δεν είναι ΜΑΡΚ"},
      {"4000 0000 0001", "δεν είναι ΜΑΡΚ"},
      {"-400000000000001", "δεν είναι ΜΑΡΚ"},
      {"400000000000001.0", "δεν είναι ΜΑΡΚ"},
      {"0", "δεν είναι ΜΑΡΚ"},
      {"000", "δεν είναι ΜΑΡΚ"},
      {"123456789012345678901", "δεν είναι ΜΑΡΚ"},  // 21 digits
      {"9223372036854775808", "δεν είναι ΜΑΡΚ"},    // past the schema's long
      {"４００", "δεν είναι ΜΑΡΚ"},                   // full-width digits
      {"400000000000009", "το έχει ήδη η εγγραφή"},
      // The platform writes its marks without leading zeros; read as a number, each is another record's.
      {"0400000000000009", "χωρίς μηδενικά στην αρχή"},
      {"00009223372036854775807", "χωρίς μηδενικά στην αρχή"},
      {"400000000000010", "το έχει ήδη η εγγραφή"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.typed);
    boxes.clear();
    EXPECT_FALSE(WriteFoundMark(*db, 1, aside, r.typed));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(r.why), std::string::npos) << boxes[0];
    EXPECT_TRUE(StillSetAside(aside));
  }
  boxes.clear();
  EXPECT_TRUE(WriteFoundMark(*db, 1, aside, " 400000000000777\t"));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Get(aside, "MARK"), "400000000000777");
  EXPECT_EQ(Get(aside, "MARKBY"), ThisProcessAsMarker());
  EXPECT_TRUE(IsNull(aside, "ISREADY"));
  EXPECT_EQ(TriedNoAnswerIds(*db, 1), (std::vector<int>{other, corrected}));

  // Once: written again, or over another state, it is refused with the reason.
  const struct {
    int rid;
    const char* mark;
    const char* why;
  } settled[] = {
      {aside, "400000000000778", "Η εγγραφή έχει ήδη ΜΑΡΚ 400000000000777"},
      {other, "400000000000777", "το έχει ήδη η εγγραφή " },
      {queued, "400000000000779", "έχει μπει ξανά σε αποστολή"},
      {unsent, "400000000000780", "δεν περιμένει ΜΑΡΚ"},
      {marked, "400000000000781", "Η εγγραφή έχει ήδη ΜΑΡΚ 400000000000009"},
      {foreign, "400000000000782", "Πρέπει πρώτα να επιλέξετε μια εγγραφή"},
      {corrected, "400000000000783", "διορθώθηκε αφού στάλθηκε: το ΜΑΡΚ της πλατφόρμας ανήκει στο παραστατικό που "
                                     "στάλθηκε"},
  };
  for (const auto& c : settled) {
    SCOPED_TRACE(c.mark);
    boxes.clear();
    EXPECT_FALSE(WriteFoundMark(*db, 1, c.rid, c.mark));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(c.why), std::string::npos) << boxes[0];
  }
  EXPECT_EQ(Get(aside, "MARK"), "400000000000777");
  for (const int rid : {other, queued, foreign, corrected}) EXPECT_TRUE(StillSetAside(rid)) << rid;
  EXPECT_TRUE(IsNull(unsent, "MARK"));

  // Marked, it is no longer sent: ready refuses it as submitted.
  boxes.clear();
  EXPECT_TRUE(SetReadyState(*db, list, {aside}, true));
  EXPECT_TRUE(IsNull(aside, "ISREADY"));
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_EQ(boxes[0], "Η εγγραφή " + std::to_string(aside) + " έχει ήδη υποβληθεί και δεν μπαίνει ξανά σε αποστολή.");
}

// The list's action: one selected record sent without an answer; the mark typed is written and shown.
TEST_P(RecordActionsTest, TheFoundMarkActionAsksForOneSetAsideRecord) {
  cSCRIPTEDPROMPTS prompts;
  const int aside = SetAside(), another = SetAside(), unsent = Listed(1);
  const struct {
    const char* what;
    std::vector<int> ids;
    const char* warning;
  } refused[] = {
      {"nothing selected", {}, "Δεν έχετε επιλέξει εγγραφή!"},
      {"two selected", {aside, another}, "Μπορείτε να επιλέξετε μόνο μια εγγραφή!"},
      {"a record not sent without an answer", {unsent}, "Μόνο για εγγραφή που στάλθηκε χωρίς να ληφθεί απάντηση"},
  };
  prompts.input = "400000000000123";
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    boxes.clear();
    EXPECT_FALSE(WriteFoundMarkAction(*db, list, r.ids));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(r.warning), std::string::npos) << boxes[0];
  }
  EXPECT_TRUE(IsNull(unsent, "MARK"));
  prompts.input.clear();  // the box cancelled
  EXPECT_FALSE(WriteFoundMarkAction(*db, list, {aside}));
  EXPECT_TRUE(StillSetAside(aside));
  prompts.input = "400000000000123";
  boxes.clear();
  EXPECT_TRUE(WriteFoundMarkAction(*db, list, {aside}));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Get(aside, "MARK"), "400000000000123");
  EXPECT_EQ(list.RecList[static_cast<std::size_t>(list.FindRow(aside))].Text(cMYRECLIST::MARK), "400000000000123");
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, RecordActionsTest, kBothBackEnds, BackEndName);

}  // namespace
