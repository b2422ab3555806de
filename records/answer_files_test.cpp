#include "records/answer_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/environ.h"
#include "records/claims.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"
#include "tests/support/records_db.h"

namespace {

namespace fs = std::filesystem;

TEST(AnswerFileText, OnlyAWholeAnswerFileIsRead) {
  const sANSWERFILE written{12, "K-7", 0, "<ResponseDoc>\n\n<x/></ResponseDoc>"};
  sANSWERFILE read;
  ASSERT_TRUE(ParseAnswerFile(AnswerFileText(written), read));
  EXPECT_EQ(read.rid, 12);
  EXPECT_EQ(read.key, "K-7");
  EXPECT_EQ(read.retval, 0);
  EXPECT_EQ(read.answer, written.answer);  // empty lines inside the answer are its own
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"no empty line", "RID=1\nKEY=K\nRETVAL=0"},
      {"no record", "KEY=K\nRETVAL=0\n\nanswer"},
      {"record 0", "RID=0\nKEY=K\nRETVAL=0\n\nanswer"},
      {"record not a number", "RID=1x\nKEY=K\nRETVAL=0\n\nanswer"},
      {"record too large", "RID=99999999999\nKEY=K\nRETVAL=0\n\nanswer"},
      {"no key", "RID=1\nRETVAL=0\n\nanswer"},
      {"empty key", "RID=1\nKEY=\nRETVAL=0\n\nanswer"},
      {"no outcome", "RID=1\nKEY=K\n\nanswer"},
      {"a line that is no value", "RID=1\nKEY=K\nRETVAL=0\njunk\n\nanswer"},
      {"nothing", ""},
  };
  for (const auto& c : refused) EXPECT_FALSE(ParseAnswerFile(c.text, read)) << c.name;
}

class AnswerFiles : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);
    env->DataDir = *root / "data";
    ASSERT_TRUE(MakeAnswerFolder("test"));
  }
  // A document the command tried: its key and try stored, no answer.
  int Tried() {
    const int rid = AddRecord(1, kRecDocument);
    Set(rid, "KEY101", "K-" + std::to_string(rid));
    Set(rid, "LASTSENT", "2026-12-15 10:00:00");
    return rid;
  }
  void Leave(int rid, const std::string& key, int retval = 0, const std::string& answer = "<answer/>") {
    std::ofstream(AnswerFolder() + "/" + std::to_string(rid) + "-1.answer") << AnswerFileText({rid, key, retval, answer});
  }
  std::vector<std::string> Left() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(AnswerFolder())) names.push_back(entry.path().filename());
    return names;
  }
};

// Each file's fate by its record's state: stored where the record waits for it, removed where it no longer
// can (another key, a mark, another answer), kept while another process holds the record.
TEST_P(AnswerFiles, AnAnswerGoesOnlyIntoTheRecordThatWaitsForIt) {
  const int free = Tried();
  const int setAside = Tried();
  Set(setAside, "RETVAL", kRetvalTriedNoAnswer);
  Set(setAside, "RETDATA", std::string(kTriedNoAnswer));
  const int mine = Tried();
  Set(mine, "ISREADY", -5);
  const int othersClaim = Tried();
  Set(othersClaim, "ISREADY", -6);
  const int marked = Tried();
  Set(marked, "MARK", std::string("400000000000001"));
  const int answered = Tried();
  Set(answered, "RETVAL", 101);
  Set(answered, "RETDATA", std::string("A task was canceled."));
  const int otherKey = Tried();
  for (int rid : {free, setAside, mine, othersClaim, marked, answered}) Leave(rid, "K-" + std::to_string(rid));
  Leave(otherKey, "K-someone-else");
  Leave(free + 1000, "K-gone");
  std::ofstream(AnswerFolder() + "/garbage.answer") << "not an answer";
  std::ofstream(AnswerFolder() + "/written.part") << "RID=";  // a file still being written

  EXPECT_EQ(StoreAnswerFiles(*db, "ISREADY=-5", "test"), 3);
  for (int rid : {free, setAside, mine}) {
    SCOPED_TRACE(rid);
    EXPECT_EQ(Get(rid, "RETVAL"), "0");
    EXPECT_EQ(Get(rid, "RETDATA"), "<answer/>");
  }
  EXPECT_EQ(Get(mine, "ISREADY"), "-5");  // the claim is its holder's to end
  EXPECT_TRUE(IsNull(othersClaim, "RETDATA"));
  EXPECT_EQ(Get(answered, "RETDATA"), "A task was canceled.");
  EXPECT_TRUE(IsNull(otherKey, "RETDATA"));
  EXPECT_TRUE(IsNull(marked, "RETDATA"));
  std::vector<std::string> left = Left();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{std::to_string(othersClaim) + "-1.answer", "written.part"}));

  // Once the holder let go, the answer waiting for it is stored; nothing is stored twice.
  Set(othersClaim, "ISREADY", std::nullopt);
  EXPECT_EQ(StoreAnswerFiles(*db, "", "test"), 1);
  EXPECT_EQ(Get(othersClaim, "RETDATA"), "<answer/>");
  EXPECT_EQ(StoreAnswerFiles(*db, "", "test"), 0);
  EXPECT_EQ(Left(), std::vector<std::string>{"written.part"});
}

// A link at an answer file's name is not followed: the file it leads to is neither read nor stored.
TEST_P(AnswerFiles, ALinkInTheFolderIsNotFollowed) {
  const int rid = Tried();
  const std::string elsewhere = *root / "elsewhere.answer";
  std::ofstream(elsewhere) << AnswerFileText({rid, "K-" + std::to_string(rid), 0, "<answer/>"});
  ASSERT_EQ(::symlink(elsewhere.c_str(), (AnswerFolder() + "/" + std::to_string(rid) + "-1.answer").c_str()), 0);
  EXPECT_EQ(StoreAnswerFiles(*db, "", "test"), 0);
  EXPECT_TRUE(IsNull(rid, "RETDATA"));
  EXPECT_TRUE(fs::exists(elsewhere));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, AnswerFiles, kBothBackEnds, BackEndName);

}  // namespace
