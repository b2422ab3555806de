#include "records/import_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "data/settings.h"
#include "data/zip_reader.h"
#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/window_messages.h"
#include "records/csv_profile.h"
#include "records/etxt_intake.h"
#include "records/intake_context.h"
#include "records/platform_rules.h"
#include "records/record_model.h"
#include "records/submission_checks.h"
#include "records/written_amount.h"
#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"
#include "tests/support/intake_clock.h"
#include "tests/support/intake_db.h"
#include "tests/support/temp_root.h"
#include "tests/support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kImportAfm = "094019245";
constexpr const char* kDev1 = "QBX10000001";
constexpr const char* kDev2 = "QBR10000002";

std::vector<std::string> boxes;
int RecordImportBox(void*, const std::string& text, const std::string&, unsigned) {
  boxes.push_back(text);
  return 1;
}

// A counterpart's VAT number, valid by its check digit.
constexpr const char* kCounterpartAfm = "123456783";

// The e-journal line of one document of a device; an invoice names its counterpart, a retail receipt (173)
// has none.
std::string ELine(const std::string& afm, const std::string& serial, const std::string& yymmdd, int z, int daily,
                  int type = 161, const std::string& total = "12.40") {
  return afm + ";" + (type == 173 ? "" : kCounterpartAfm) + ";" + serial + ";;20" + yymmdd + "101500;" + std::to_string(daily) + ";" + std::to_string(daily + 100) +
         ";" + std::to_string(z) + ";" + std::to_string(type) + ";Α;" + std::to_string(daily) +
         ";0.00;0.00;10.00;0.00;0.00;0.00;0.00;2.40;0.00;" + total + ";EUR;ABCDEF";
}

std::string Stem(const std::string& serial, const std::string& yymmdd, int z, int daily) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%s%04d%04d", serial.c_str(), yymmdd.c_str(), z, daily);
  return buf;
}

std::string ZName(int z) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", z);
  return buf;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  WriteWholeFile(path, bytes);
}

// A name as the daily log writes it: a byte that is no UTF-8 is written escaped.
std::string AsLogged(std::string text) {
  for (std::size_t at; (at = text.find('\xF3')) != std::string::npos;) text.replace(at, 1, "\\xF3");
  return text;
}

// The intake's today fixed for the scope.
struct IntakeDayFor {
  explicit IntakeDayFor(std::chrono::sys_days day) {
    SetIntakeTodaySource([day] { return day; });
  }
  ~IntakeDayFor() { SetIntakeTodaySource(nullptr); }
};

TEST(ImportThreadSettings, ExcludedPrefixesFromTheSetting) {
  const auto set = TEafdssImpThread::ParseExcludeFhm("QWR; AB;xyzw");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.count("qwr"), 1u);
  EXPECT_EQ(TEafdssImpThread::ParseExcludeFhm(" ABC ; DEF;;ΦΗΜ").size(), 3u);
  EXPECT_TRUE(TEafdssImpThread::ParseExcludeFhm("").empty());
}

class ImportThreadTest : public ::testing::Test {
 protected:
  explicit ImportThreadTest(eDBBACKEND backend = eDBBACKEND::File) : db(backend) {}

  IntakeDb db;
  std::string data = db.Root() / "data";
  std::unique_ptr<TEafdssImpThread> thread;

  void SetUp() override {
    if (!db.Available()) GTEST_SKIP() << db.Why();
    boxes.clear();
    SetMsgBoxHook(RecordImportBox);
    savedSources_ = MyGlobal.ImportSources;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC{});
    fs::create_directories(data);
    db.AddAgent(1, kImportAfm, 1, 0, 0, 0, std::string(kDev1) + ";" + kDev2);
    for (const char* type : {"161", "173", "215"}) {
      db.AddProfileRow(1, std::string("PROC") + type, "1");
      db.AddProfileRow(1, std::string("MYDOCID") + type, std::string(type) == "173" ? "11.1" : "1.1");
      db.AddProfileRow(1, std::string("MYCLASSCTG") + type, "category1_2");
      db.AddProfileRow(1, std::string("MYCLASSTYPE") + type, "E3_561_001");
      db.AddProfileRow(1, std::string("MYPAYTYPE") + type, "3");
    }
  }
  void TearDown() override {
    thread.reset();
    SetMsgBoxHook(nullptr);
    MyGlobal.ImportSources = savedSources_;
  }

  // A document's e-journal file with its printed text, below root.
  std::string AddDoc(const std::string& root, const std::string& serial, const std::string& yymmdd, int z, int daily,
                     const std::string& afm = kImportAfm, int type = 161) {
    const std::string folder = root + "/" + serial + "/" + ZName(z) + "/";
    const std::string stem = Stem(serial, yymmdd, z, daily);
    WriteBytes(folder + stem + "_e.txt", Utf8ToCodePage(ELine(afm, serial, yymmdd, z, daily, type), 1253));
    WriteBytes(folder + stem + "_a.txt", Utf8ToCodePage("ΑΠΟΔΕΙΞΗ " + std::to_string(daily) + "\r\n", 1253));
    return folder + stem + "_e.txt";
  }

  TEafdssImpThread& Make(int mode, bool move = true) {
    thread = std::make_unique<TEafdssImpThread>();
    thread->ImportModel = mode;
    thread->DataPath = data;
    thread->MoveFiles = move;
    return *thread;
  }

  // Runs the thread to its end; the test fails rather than hangs.
  void Run() {
    ASSERT_TRUE(thread->Resume());
    ASSERT_TRUE(thread->WaitFor(60000)) << "the import thread did not end";
  }

  int Records() { return db.Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1"); }
  // Company 3 (099999999), daily retail summaries, and CSV profile 0 with one value set.
  void CsvSourceWithDailyRetail(const std::string& name, const std::string& value) {
    MyGlobal.ImportSources[0].LianSendMethod = 1;
    MyGlobal.ImportSources[0].LianLastImportDate = "991231";
    db.AddAgent(3, "099999999", 1);
    db.Exec("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (0, '" + name + "', '" + value + "')");
  }
  bool Exists(const std::string& relative) const { return fs::exists(data + "/" + relative); }

 private:
  std::vector<MYIMPORTSRC> savedSources_;
};

TEST_F(ImportThreadTest, DataFolderRunStoresDocumentsAndMovesWhatWasTakenIn) {
  const std::string z1 = std::string(kDev1) + "/0001/";
  AddDoc(data, kDev1, "240502", 1, 1);
  AddDoc(data, kDev1, "240502", 1, 2);
  AddDoc(data, kDev1, "240502", 1, 3, "999999999");  // no company has this VAT number
  WriteBytes(data + "/" + z1 + Stem(kDev1, "240502", 1, 0).substr(0, 21) + "_c.txt", "Z");
  WriteBytes(data + "/" + z1 + Stem(kDev1, "240502", 1, 0).substr(0, 21) + "_d.txt", "Z");
  fs::create_directories(data + "/" + kDev1 + "/0002");                // an empty Z folder
  AddDoc(data, "QBX1000000", "240502", 1, 1);                           // a 10-character folder
  AddDoc(data, "QBX10000099", "240502", 1, 1);                          // a device no company lists
  int finished = 0;
  Make(1).NotifyFinished = [&] { ++finished; };
  Run();

  EXPECT_EQ(Records(), 2);
  EXPECT_EQ(thread->NewCount(), 2);
  EXPECT_EQ(finished, 1);
  const std::string done = "Done/" + z1;
  EXPECT_TRUE(Exists(done + Stem(kDev1, "240502", 1, 1) + "_e.txt"));
  EXPECT_TRUE(Exists(done + Stem(kDev1, "240502", 1, 1) + "_a.txt"));
  EXPECT_TRUE(Exists(done + Stem(kDev1, "240502", 1, 2) + "_e.txt"));
  // What was not taken in stays for the next run.
  EXPECT_TRUE(Exists(z1 + Stem(kDev1, "240502", 1, 3) + "_e.txt"));
  EXPECT_TRUE(Exists(z1 + Stem(kDev1, "240502", 1, 3) + "_a.txt"));
  EXPECT_TRUE(Exists(done + Stem(kDev1, "240502", 1, 0).substr(0, 21) + "_c.txt"));
  EXPECT_TRUE(Exists(done + Stem(kDev1, "240502", 1, 0).substr(0, 21) + "_d.txt"));
  EXPECT_FALSE(Exists(std::string(kDev1) + "/0002"));
  EXPECT_TRUE(Exists(std::string("QBX1000000/0001/") + Stem("QBX1000000", "240502", 1, 1) + "_e.txt"));
  EXPECT_TRUE(Exists(std::string("QBX10000099/0001/") + Stem("QBX10000099", "240502", 1, 1) + "_e.txt"));
  const std::string log = db.LogText();
  EXPECT_NE(log.find("Running TEafdssImpThread, looking Data path: " + data), std::string::npos);
  EXPECT_NE(log.find("TEafdssImpThread::CollectTaxFolderData: Got 1 s11 folders"), std::string::npos);
  EXPECT_NE(log.find("Ending TEafdssImpThread..."), std::string::npos);

  // A second run takes nothing twice.
  Make(1);
  Run();
  EXPECT_EQ(Records(), 2);
  EXPECT_EQ(thread->NewCount(), 0);
}

// A data path as an administrator may type it, over a device folder that the device spelt in lower
// case, still puts what was taken in below its device and Z folders in Done, not loose in Done.
TEST_F(ImportThreadTest, DataPathWithExtraSeparatorsKeepsTheFoldersBelowDone) {
  const std::string root = db.Root().Path();
  std::string device = kDev1;
  for (char& c : device) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string z1 = device + "/0001/";
  int daily = 0;
  for (const std::string& spelt : {root + "/data", root + "//data", root + "/./data", root + "/data//"}) {
    SCOPED_TRACE(spelt);
    const std::string stem = Stem(kDev1, "240502", 1, ++daily);
    WriteBytes(data + "/" + z1 + stem + "_e.txt", Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, daily), 1253));
    WriteBytes(data + "/" + z1 + stem + "_a.txt", "ΑΠΟΔΕΙΞΗ");
    Make(1).DataPath = spelt;
    Run();
    EXPECT_EQ(thread->NewCount(), 1);
    EXPECT_TRUE(Exists("Done/" + z1 + stem + "_e.txt"));
    EXPECT_TRUE(Exists("Done/" + z1 + stem + "_a.txt"));
    EXPECT_FALSE(Exists("Done/" + stem + "_e.txt"));
  }
}

TEST_F(ImportThreadTest, WithoutMovingEverythingStaysAndNothingIsStoredTwice) {
  AddDoc(data, kDev1, "240502", 1, 1);
  fs::create_directories(data + "/" + kDev1 + "/0002");
  Make(1, false);
  Run();
  EXPECT_EQ(Records(), 1);
  EXPECT_FALSE(Exists("Done"));
  EXPECT_TRUE(Exists(std::string(kDev1) + "/0002"));
  Make(1, false);
  Run();
  EXPECT_EQ(Records(), 1);
}

TEST_F(ImportThreadTest, OldAndExcludedDocumentsLeaveUnread) {
  AddDoc(data, kDev1, "240501", 1, 1);  // before the start date
  AddDoc(data, kDev1, "240502", 1, 2);
  db.Exec("UPDATE myagent SET EAFDSS='" + std::string(kDev1) + ";QWR10000003'");
  AddDoc(data, "QWR10000003", "240502", 1, 1);
  auto& t = Make(1);
  t.StartDate = "240502";
  t.ExcludedPrefixes = TEafdssImpThread::ParseExcludeFhm("qwr");
  Run();
  EXPECT_EQ(Records(), 1);
  EXPECT_TRUE(Exists("Done/" + std::string(kDev1) + "/0001/" + Stem(kDev1, "240501", 1, 1) + "_e.txt"));
  EXPECT_TRUE(Exists("Done/" + std::string(kDev1) + "/0001/" + Stem(kDev1, "240501", 1, 1) + "_a.txt"));
  EXPECT_TRUE(Exists("Done/QWR10000003/0001/" + Stem("QWR10000003", "240502", 1, 1) + "_e.txt"));
}

TEST_F(ImportThreadTest, CapitalisedEjournalNameIsRead) {
  const std::string e = AddDoc(data, kDev1, "240502", 1, 1);
  fs::rename(e, e.substr(0, e.size() - 6) + "_E.TXT");
  Make(1);
  Run();
  EXPECT_EQ(Records(), 1);
  EXPECT_TRUE(Exists("Done/" + std::string(kDev1) + "/0001/" + Stem(kDev1, "240502", 1, 1) + "_E.TXT"));
}

TEST_F(ImportThreadTest, ArchiveLeavesOnlyWhenEveryDocumentWasTakenIn) {
  const auto entry = [](const std::string& serial, int daily, const std::string& afm) {
    return std::make_pair(Stem(serial, "240502", 1, daily) + "_e.txt",
                          Utf8ToCodePage(ELine(afm, serial, "240502", 1, daily), 1253));
  };
  WriteZip(data + "/" + kDev1 + "0001.zip", {entry(kDev1, 1, kImportAfm), entry(kDev1, 2, kImportAfm)});
  WriteZip(data + "/" + kDev2 + "0001.zip", {entry(kDev2, 1, kImportAfm), entry(kDev2, 2, "999999999")});
  WriteZip(data + "/" + kDev2 + "001.zip", {entry(kDev2, 7, kImportAfm)});     // 18 characters
  WriteZip(data + "/" + kDev2 + "00001.zip", {entry(kDev2, 8, kImportAfm)});   // 20 characters
  Make(1);
  Run();
  EXPECT_EQ(Records(), 3);
  EXPECT_TRUE(Exists("Done/" + std::string(kDev1) + "0001.zip"));
  EXPECT_FALSE(Exists(std::string(kDev1) + "0001.zip"));
  EXPECT_TRUE(Exists(std::string(kDev2) + "0001.zip"));
  EXPECT_TRUE(Exists(std::string(kDev2) + "001.zip"));
  EXPECT_TRUE(Exists(std::string(kDev2) + "00001.zip"));
  EXPECT_NE(db.LogText().find("Archive " + std::string(kDev2) + "0001.zip kept for the next run"), std::string::npos);

  // Once the other company exists the archive is read again: the stored document is not stored twice.
  db.AddAgent(2, "999999999", 1, 0, 0, 0, kDev2);
  Make(1);
  Run();
  EXPECT_EQ(Records(), 4);
  EXPECT_EQ(thread->NewCount(), 1);
  EXPECT_TRUE(Exists("Done/" + std::string(kDev2) + "0001.zip"));
}

// The archive entries' working folder is made afresh for each run, closed to others, and removed at the
// run's end: whatever another user put under the old fixed name "Tuserdata" neither stops the archives
// nor gets emptied, and nothing of a run stays in the temporary folder.
TEST_F(ImportThreadTest, WorkingFolderIsPrivateToEachRunAndGoesWithIt) {
  const std::string temp = db.Root() / "tmp";
  const std::string other = db.Root() / "elsewhere";
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(temp)) names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  enum class eKIND { Link, Folder, OtherOwner };
  int daily = 0;
  for (const eKIND kind : {eKIND::Link, eKIND::Folder, eKIND::OtherOwner}) {
    SCOPED_TRACE(static_cast<int>(kind));
    if (kind == eKIND::OtherOwner && geteuid() != 0) continue;  // only the superuser can give a folder away
    fs::remove_all(temp);
    fs::remove_all(other);
    fs::create_directories(temp);
    fs::create_directories(other);
    WriteBytes(other + "/keep.txt", "not ours to delete");
    if (kind == eKIND::Link) {
      fs::create_directory_symlink(other, temp + "/Tuserdata");
    } else {
      WriteBytes(temp + "/Tuserdata/keep.txt", "not ours to delete");
      if (kind == eKIND::OtherOwner) {
        ASSERT_EQ(::chown((temp + "/Tuserdata").c_str(), 65534, 65534), 0);
      }
    }
    const std::vector<std::string> before = entries();
    ++daily;
    const std::string archive = std::string(kDev1) + ZName(daily) + ".zip";
    WriteZip(data + "/" + archive, {{Stem(kDev1, "240502", daily, 1) + "_e.txt",
                                     Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", daily, 1), 1253)}});
    // While the archive is read: one new folder of this run, open to nobody else.
    std::vector<std::string> during;
    fs::perms mode{};
    auto& t = Make(1);
    t.OnProgress = [&](const std::string& text) {
      if (text.rfind("Εξετάσθηκαν", 0) != 0 || !during.empty()) return;
      during = entries();
      for (const std::string& name : during)
        if (std::find(before.begin(), before.end(), name) == before.end()) {
          mode = fs::symlink_status(temp + "/" + name).permissions();
        }
    };
    Run();
    EXPECT_EQ(Records(), daily);
    EXPECT_TRUE(Exists("Done/" + archive));
    EXPECT_EQ(during.size(), before.size() + 1);
    EXPECT_EQ(mode, fs::perms::owner_all);
    EXPECT_EQ(entries(), before) << "the run's working folder stayed";
    EXPECT_TRUE(fs::exists(other + "/keep.txt"));
    if (kind != eKIND::Link) {
      EXPECT_TRUE(fs::exists(temp + "/Tuserdata/keep.txt"));
    }
    EXPECT_FALSE(fs::exists(other + "/" + Stem(kDev1, "240502", daily, 1) + "_e.txt"));
  }
}

// A run stopped while archives wait still removes its working folder.
TEST_F(ImportThreadTest, StoppedRunRemovesItsWorkingFolder) {
  const std::string temp = db.Root() / "tmp";
  WriteZip(data + "/" + kDev1 + "0001.zip",
           {{Stem(kDev1, "240502", 1, 1) + "_e.txt", Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, 1), 1253)}});
  bool sawFolder = false;
  auto& t = Make(1);
  t.OnProgress = [&](const std::string& text) {
    if (text.rfind("Processing ZIP", 0) != 0) return;
    sawFolder = fs::exists(temp) && !fs::is_empty(temp);
    t.Terminate();
  };
  Run();
  EXPECT_TRUE(sawFolder);
  EXPECT_TRUE(Exists(std::string(kDev1) + "0001.zip"));
  EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));
}

TEST_F(ImportThreadTest, MonthFoldersAreReadFromTheEighthOfTheNextMonth) {
  using namespace std::chrono;
  AddDoc(data + "/2024-05", kDev1, "240520", 3, 1);
  AddDoc(data + "/2024-05-01", kDev1, "240522", 5, 1);  // three parts: no month folder
  AddDoc(data + "/2024", kDev1, "240523", 6, 1);        // one part: no month folder
  struct ClockReset {
    ~ClockReset() { SetIntakeTodaySource(nullptr); }
  } reset;
  SetIntakeTodaySource([] { return sys_days{year{2024} / 6 / 7}; });
  Make(1);
  Run();
  EXPECT_EQ(Records(), 0);
  SetIntakeTodaySource([] { return sys_days{year{2024} / 6 / 8}; });
  Make(1);
  Run();
  EXPECT_EQ(Records(), 1);
  EXPECT_TRUE(Exists("Done/" + std::string(kDev1) + "/0003/" + Stem(kDev1, "240520", 3, 1) + "_e.txt"));
  EXPECT_FALSE(Exists("2024-05/" + std::string(kDev1) + "/0003/" + Stem(kDev1, "240520", 3, 1) + "_e.txt"));
}

// Closing files of a month folder's Z folders reach Done like those of the data path's.
TEST_F(ImportThreadTest, MonthFolderClosingFilesReachDone) {
  const IntakeDayFor today(std::chrono::year{2024} / 6 / 8);
  const std::string month = "2024-05/" + std::string(kDev1) + "/0003/";
  const std::string closing = Stem(kDev1, "240520", 3, 0).substr(0, 21);
  AddDoc(data + "/2024-05", kDev1, "240520", 3, 1);
  for (const char* suffix : {"_c.txt", "_d.txt", "_s.txt"}) WriteBytes(data + "/" + month + closing + suffix, "Z");
  WriteBytes(data + "/" + kDev1 + "/0004/" + closing + "_c.txt", "Z");  // the same name in the data path's Z 4
  Make(1);
  Run();
  EXPECT_EQ(Records(), 1);
  for (const char* suffix : {"_c.txt", "_d.txt", "_s.txt"}) {
    EXPECT_TRUE(Exists("Done/" + month + closing + suffix)) << suffix;
    EXPECT_FALSE(Exists(month + closing + suffix)) << suffix;
  }
  EXPECT_TRUE(Exists("Done/" + std::string(kDev1) + "/0004/" + closing + "_c.txt"));
  EXPECT_EQ(db.LogText().find("Move "), std::string::npos) << db.LogText();
}

// The found counter counts: a second run over the same documents reports them found, in its summary
// and in its progress line.
TEST_F(ImportThreadTest, SecondRunReportsTheDocumentsFound) {
  for (int d = 1; d <= 3; ++d) AddDoc(data, kDev1, "240502", 1, d);
  std::string last;
  for (int run = 0; run < 2; ++run) {
    auto& t = Make(1, false);
    t.OnProgress = [&](const std::string& text) {
      if (text.rfind("Εξετάσθηκαν", 0) == 0) last = text;
    };
    Run();
  }
  EXPECT_EQ(thread->FoundCount(), 3);
  EXPECT_EQ(thread->NewCount(), 0);
  EXPECT_EQ(last, "Εξετάσθηκαν: 3 (66.7 %), Βρέθηκαν στο αρχείο Ostrel: 3, Νέες εγγραφές: 0");
}

// A damaged e-journal file never passes for a document: its serial, Z and daily numbers must be
// there, be numbers and be the ones its name carries, and its type must read as a number. Such a file
// stays where it is, named in the log; the good documents of the same Z still go through.
TEST_F(ImportThreadTest, DamagedEjournalFilesStayWithALogLine) {
  const auto fields = [](int daily) {
    std::vector<std::string> f;
    const std::string line = ELine(kImportAfm, kDev1, "240502", 1, daily);
    std::size_t start = 0;
    for (std::size_t semi; (semi = line.find(';', start)) != std::string::npos; start = semi + 1)
      f.push_back(line.substr(start, semi - start));
    f.push_back(line.substr(start));
    return f;
  };
  // Fields from..to-1 joined with ";".
  const auto join = [](const std::vector<std::string>& f, std::size_t from = 0, std::size_t to = 99) {
    std::string line;
    for (std::size_t i = from; i < std::min(to, f.size()); ++i) line += (i > from ? ";" : "") + f[i];
    return line;
  };
  struct Case {
    const char* name;
    std::function<std::string(std::vector<std::string>)> damage;
  };
  const std::vector<Case> cases = {
      {"truncated before the Z number", [&](auto f) { return join(f, 0, 7) + ";"; }},
      {"emptied Z number", [&](auto f) { f[7] = ""; return join(f); }},
      {"emptied daily number", [&](auto f) { f[5] = ""; return join(f); }},
      {"non-numeric daily number", [&](auto f) { f[5] = "x" + f[5]; return join(f); }},
      {"20-digit Z number", [&](auto f) { f[7] = "99999999999999999999"; return join(f); }},
      {"Z number of another Z", [&](auto f) { f[7] = "3"; return join(f); }},
      {"daily number of another document", [&](auto f) { f[5] = "1"; return join(f); }},
      {"bit flip in the serial", [&](auto f) { f[2][3] ^= 0x04; return join(f); }},
      {"separator flipped", [&](auto f) { return join(f, 0, 7) + ":" + join(f, 7); }},
      {"zero byte in the Z number", [&](auto f) { f[7] = std::string("1\0", 2); return join(f); }},
      {"emptied serial", [&](auto f) { f[2] = ""; return join(f); }},
      {"unreadable type", [&](auto f) { f[8] = "x161"; return join(f); }},
      {"emptied type", [&](auto f) { f[8] = ""; return join(f); }},
  };
  AddDoc(data, kDev1, "240502", 1, 1);  // a good document of the same Z
  std::vector<std::string> damaged;
  int daily = 1;
  for (const Case& c : cases) {
    ++daily;
    const std::string e = AddDoc(data, kDev1, "240502", 1, daily);
    WriteBytes(e, Utf8ToCodePage(c.damage(fields(daily)), 1253));
    damaged.push_back(e);
  }
  // A real type 0 is handled as before: nothing stored, the file leaves.
  const std::string type0 = AddDoc(data, kDev1, "240502", 1, ++daily, kImportAfm, 0);
  for (int run = 0; run < 2; ++run) {
    Make(1);
    Run();
  }
  EXPECT_EQ(Records(), 1);
  EXPECT_TRUE(Exists("Done/" + std::string(kDev1) + "/0001/" + Stem(kDev1, "240502", 1, 1) + "_e.txt"));
  EXPECT_FALSE(fs::exists(type0));
  const std::string log = db.LogText();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(fs::exists(damaged[i]));
    EXPECT_NE(log.find(damaged[i]), std::string::npos);
  }
  EXPECT_NE(log.find("Μη αναγνώσιμος τύπος παραστατικού (x161)"), std::string::npos);
}

// A device file cut short (however early it ends), in another code page, or whose amounts do not make its
// total, is never stored: the figures would be wrong. It stays where it is, and one line names the file,
// the document and what is missing, also over a second pass.
TEST_F(ImportThreadTest, CutOrForeignEjournalFilesStayWithTheirReasonOnce) {
  using namespace std::chrono;
  IntakeDayFor day(sys_days{year{2024} / 6 / 1});
  const auto line = [](int daily) { return Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, daily) + "\r\n", 1253); };
  const auto upTo = [](const std::string& text, const std::string& what) { return text.substr(0, text.find(what)); };
  const auto unended = [](const std::string& text) { return text.substr(0, text.size() - 2); };
  const auto hexSigned = [](std::string text) {
    return text.replace(text.find("ABCDEF"), 6, "63A761538EA51EA820ECB06D80AAC2757F870ABB");
  };
  const std::string l0 = line(10);  // as long as the lines of the last cases (two-digit daily numbers)
  const auto utf16 = [](const std::string& text) {
    std::string out;
    for (char c : text) out += std::string{c, '\0'};
    return out;
  };
  const auto replaced = [](std::string l, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = l.find(from, at)) != std::string::npos; at += to.size()) l.replace(at, from.size(), to);
    return l;
  };
  // Net E (position 16) of -1.00 and the given total.
  const auto discounted = [&](const std::string& l, const std::string& total) {
    return replaced(replaced(l, ";10.00;0.00;0.00;", ";10.00;0.00;-1.00;"), ";12.40;", ";" + total + ";");
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;  // of the sound file's bytes
    std::string reason;                                     // after "document <stem> "
  };
  const std::vector<Case> cases = {
      {"cut inside a line", [&](auto l) { return upTo(l, ";0.00;0.00;0.00;2.40") + ";0."; },
       "is cut short: its text ends in field 16 (Καθαρό Ποσό Ε) of 23"},
      {"cut before the totals", [&](auto l) { return upTo(l, ";12.40;EUR"); },
       "is cut short: its text ends in field 20 (ΦΠΑ Δ) of 23"},
      {"cut inside the total", [&](auto l) { return upTo(l, "0;EUR"); },
       "is cut short: its text ends in field 21 (Γενικό Σύνολο Αξίας Παρ/κού) of 23"},
      {"cut before the currency", [&](auto l) { return upTo(l, "EUR"); },
       "is cut short: its text ends in field 22 (Κωδικός νομίσματος) of 23"},
      {"cut before the signature", [&](auto l) { return upTo(l, "ABCDEF"); },
       "is cut short: its text ends before field 23 (ΠΑΗΨΣ), the device's signature"},
      {"VAT that does not make the total", [&](auto l) { return upTo(l, "2.40;") + "2.04;" + l.substr(l.find("2.40;") + 5); },
       "does not add up: net and VAT amounts 12.04, total 12.40"},
      // A discount netted as a negative net: the record holds no signs and the platform takes none.
      {"a discount as a negative net", [&](auto l) { return discounted(l, "11.40"); },
       "has net and VAT amounts of both signs that add up only with their signs (11.40, total 11.40): the platform "
       "takes no negative amount; a discount belongs in the net and VAT of its sale, a return in a credit document "
       "of its own"},
      {"amounts of both signs that do not add up", [&](auto l) { return discounted(l, "13.00"); },
       "does not add up: net and VAT amounts 13.40, total 13.00 (with their signs 11.40)"},
      {"damaged amount", [&](auto l) { return upTo(l, "10.00") + "1O.00" + l.substr(l.find("10.00") + 5); },
       "has no amount in field 14 (Καθαρό Ποσό Γ): \"1O.00\""},
      {"UTF-8 with a byte-order mark", [&](auto l) { return "\xEF\xBB\xBF" + l; },
       "not in the device code page (Windows-1253): UTF-8 with a byte-order mark"},
      {"UTF-16 with a byte-order mark", [&](auto l) { return "\xFF\xFE" + utf16(l); },
       "not in the device code page (Windows-1253): UTF-16 with a byte-order mark"},
      {"UTF-16 without one", [&](auto l) { return utf16(l); },
       "not in the device code page (Windows-1253): UTF-16 (every other byte is zero)"},
      // Its series "Α" would be stored as two letters of the device's page.
      {"UTF-8 without a byte-order mark", [&](auto l) { return CodePageToUtf8(l, 1253); },
       "not in the device code page (Windows-1253): UTF-8 without a byte-order mark"},
      // The copy's fields would become fields 24 on, read as withheld amount, counterpart and issuer.
      {"the line twice", [&](auto l) { return l + l; },
       "holds more than one line: text after its line end, from byte "},
      {"the line, then a cut copy", [&](auto l) { return l + l.substr(0, 60); },
       "holds more than one line: text after its line end, from byte "},
      {"the line, a blank line, then a copy", [&](auto l) { return l + "\r\n" + l; },
       "holds more than one line: text after its line end, from byte "},
      // Written on without a line end: the copy's first field is glued to the signature.
      {"the line twice, no line end between", [&](auto l) { return unended(l) + l; },
       "holds its line twice: a copy begins at byte " + std::to_string(unended(l0).size() + 1) + ","},
      {"the line, then a cut copy, no line end between", [&](auto l) { return unended(l) + l.substr(0, 60); },
       "holds its line twice: a copy begins at byte " + std::to_string(unended(l0).size() + 1) + ","},
      {"a copy cut in its serial glued to a device's signature",
       [&](auto l) { return unended(hexSigned(l)) + l.substr(0, 25); },
       "holds more after the device's signature (field 23 (ΠΑΗΨΣ)): text from byte " +
           std::to_string(unended(hexSigned(l0)).size() + 1)},
  };
  AddDoc(data, kDev1, "240502", 1, 1);  // a sound document of the same Z
  // Sound forms that a check of the amounts must not refuse.
  const std::vector<std::function<std::string(const std::string&)>> sound = {
      [&](auto l) { return replaced(replaced(l, ".00;", ",0;"), ".40;", ",4;"); },  // comma, one decimal
      [&](auto l) {  // the signs of a credit note
        return replaced(replaced(replaced(l, ";10.00;", ";-10.00;"), ";2.40;", ";-2.40;"), ";12.40;", ";-12.40;");
      },
      [&](auto l) { return l.substr(0, l.size() - 2); },                                   // no line end
      [&](auto l) { return l + "\r\n  "; },  // blank lines and blanks after the line end
      [&](auto l) { return l.substr(0, l.size() - 2) + "\n"; },                            // LF only
      [&](auto l) { return unended(hexSigned(l)) + ";;;\r\n"; },  // a device's signature, empty fields after it
      // A longer signature of hexadecimal digits, then further fields (a payment method).
      [&](auto l) { return unended(replaced(l, "ABCDEF", std::string(64, 'A'))) + ";;3\r\n"; },
  };
  int daily = 40;
  for (const auto& form : sound) {
    const std::string e = AddDoc(data, kDev1, "240502", 1, ++daily);
    WriteBytes(e, form(line(daily)));
  }
  std::vector<std::string> files;
  daily = 1;
  for (const Case& c : cases) {
    const std::string e = AddDoc(data, kDev1, "240502", 1, ++daily);
    WriteBytes(e, c.damage(line(daily)));
    files.push_back(e);
  }
  for (int run = 0; run < 2; ++run) {
    Make(1);
    Run();
  }
  EXPECT_EQ(Records(), 1 + static_cast<int>(sound.size()));
  // The sound forms are stored with the sound document's figures, and nothing of a refused file is.
  for (int d : {1, 41, 42, 43, 44, 45, 46, 47}) {
    SCOPED_TRACE(d);
    const std::string key = std::string(kDev1) + "0001" + ZName(d) + "_e.txt";
    const auto prop = [&](const std::string& name) {
      return db.Scalar("SELECT p.PVALUE FROM myprop p JOIN ostrel o ON o.RID=p.RID WHERE o.FHMKEY='" + key +
                       "' AND p.PNAME='" + name + "'");
    };
    EXPECT_EQ(prop("invoiceSummary/totalNetValue"), "10.00");
    EXPECT_EQ(prop("invoiceSummary/totalVatAmount"), "2.40");
    EXPECT_EQ(prop("invoiceSummary/totalGrossValue"), "12.40");
    EXPECT_EQ(prop("invoiceHeader/series"), "Α");
    // The counterpart is the line's own, nothing of what follows the line.
    EXPECT_EQ(prop("counterpart/vatNumber"), kCounterpartAfm);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM myprop p JOIN ostrel o ON o.RID=p.RID WHERE o.FHMKEY='" + key +
                       "' AND p.PNAME LIKE 'counterpart/%'"),
              3);
  }
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY<'" + std::string(kDev1) + "00010041' AND FHMKEY>'" +
                     kDev1 + "00010001_e.txt'"),
            0);
  const std::string log = db.LogText();
  daily = 1;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(fs::exists(files[i]));
    const bool codePage = cases[i].reason.rfind("not in", 0) == 0;
    const std::string document = codePage ? "" : "document " + Stem(kDev1, "240502", 1, ++daily) + " ";
    if (codePage) ++daily;
    EXPECT_EQ(Occurrences(log, "File " + files[i] + " not taken: " + document + cases[i].reason), 1) << log;
    EXPECT_EQ(Occurrences(log, files[i]), 1) << log;
  }
}

// A file of a Z folder whose name is not exactly a device file's, or that lies in another device's or
// another Z's folder, would be read as another document or looked for where it is not: it stays where
// it is, named once with its reason, and the sound document of its folder is stored with its figures.
TEST_F(ImportThreadTest, MisnamedFilesOfZFoldersStayWithTheirReasonOnce) {
  using namespace std::chrono;
  IntakeDayFor day(sys_days{year{2024} / 6 / 1});
  const std::string dev1 = kDev1;
  const auto bytes = [](const std::string& serial, int z, int daily) {
    return Utf8ToCodePage(ELine(kImportAfm, serial, "240502", z, daily) + "\r\n", 1253);
  };
  struct Case {
    std::string file;  // below the data folder
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      // one damaged digit of document 13 would read as document 1
      {dev1 + "/0001/" + Stem(kDev1, "240502", 1, 1).substr(0, 24) + "s_e.txt", bytes(kDev1, 1, 13),
       "no name of a device file"},
      {dev1 + "/0001/" + Stem(kDev1, "240502", 1, 1).substr(0, 24) + "\xF3_e.txt", bytes(kDev1, 1, 13),
       "no name of a device file"},
      {dev1 + "/0001/" + Stem(kDev1, "240502", 1, 14).substr(0, 22) + "O14_e.txt", bytes(kDev1, 1, 14),
       "no name of a device file"},
      {dev1 + "/0009/" + Stem(kDev1, "240502", 1, 7) + "_e.txt", bytes(kDev1, 1, 7),
       "an e-journal file of Z 0001 in Z folder 0009"},
      {dev1 + "/0001/" + Stem(kDev2, "240502", 1, 8) + "_e.txt", bytes(kDev2, 1, 8),
       "an e-journal file of device " + std::string(kDev2) + " in the folder of device " + dev1},
      {dev1 + "/0001/" + Stem(kDev1, "240502", 1, 9) + "_e.txt.bak", bytes(kDev1, 1, 9), "no name of a device file"},
      {"2024-04/" + dev1 + "/0001/" + Stem(kDev1, "240502", 1, 1).substr(0, 24) + "s_e.txt", bytes(kDev1, 1, 15),
       "no name of a device file"},
  };
  AddDoc(data, kDev1, "240502", 1, 1);
  for (const Case& c : cases) WriteBytes(data + "/" + c.file, c.bytes);
  for (int run = 0; run < 2; ++run) {
    Make(1);
    Run();
  }
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(db.Scalar("SELECT p.PVALUE FROM myprop p JOIN ostrel o ON o.RID=p.RID WHERE o.FHMKEY='" + dev1 +
                      "00010001_e.txt' AND p.PNAME='invoiceSummary/totalGrossValue'"),
            "12.40");
  EXPECT_TRUE(Exists("Done/" + dev1 + "/0001/" + Stem(kDev1, "240502", 1, 1) + "_e.txt"));
  const std::string log = db.LogText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_TRUE(Exists(c.file));
    EXPECT_FALSE(Exists("Done/" + c.file));
    EXPECT_EQ(Occurrences(log, "File " + AsLogged(data + "/" + c.file) + " not taken: " + c.reason), 1) << log;
  }
  EXPECT_EQ(log.find("Δεν βρέθηκε"), std::string::npos) << log;
  EXPECT_EQ(log.find("Found RID"), std::string::npos) << log;
}

// A device archive whose entries lie below its Z folder (written with either separator) gives every
// document, stored with its figures, and goes to Done. One whose entry has a damaged name, leads out of
// its folder, names a drive or lies in another folder stays, with a line naming archive and entry; its
// sound documents are stored.
TEST_F(ImportThreadTest, ArchiveEntriesInFoldersOrMisnamedKeepEveryDocument) {
  using namespace std::chrono;
  IntakeDayFor day(sys_days{year{2024} / 6 / 1});
  struct Case {
    std::string prefix;   // before each entry's name
    std::string damaged;  // the name of document 3's entry in place of its own; empty: its own
    std::string reason;   // empty: every document stored, the archive in Done
  };
  const auto stem3 = [](int z) { return Stem(kDev1, "240502", z, 3); };
  const std::vector<std::function<Case(int)>> cases = {
      [&](int z) { return Case{ZName(z) + "/", "", ""}; },
      [&](int z) { return Case{ZName(z) + "\\", "", ""}; },
      [&](int z) { return Case{std::string(kDev1) + "/" + ZName(z) + "/", "", ""}; },
      [&](int z) { return Case{"", stem3(z).substr(0, 24) + "s_e.txt", "no name of a device file"}; },
      [&](int z) { return Case{ZName(z) + "/", ZName(z) + "/" + stem3(z).substr(0, 24) + "\xF3_e.txt",
                               "no name of a device file"}; },
      [&](int z) { return Case{"", "../" + stem3(z) + "_e.txt", "its name leads out of its folder"}; },
      [&](int z) { return Case{"", "C:" + stem3(z) + "_e.txt", "its name begins with a drive"}; },
      [&](int z) { return Case{"", "0000/" + stem3(z) + "_e.txt", "it lies in the archive's folder \"0000\""}; },
  };
  std::vector<Case> made;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int z = static_cast<int>(i) + 1;
    const Case c = cases[i](z);
    std::vector<std::pair<std::string, std::string>> entries;
    for (int daily = 1; daily <= 3; ++daily) {
      const std::string stem = Stem(kDev1, "240502", z, daily);
      const std::string line = Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", z, daily), 1253);
      entries.emplace_back(c.prefix + stem + "_e.txt", line);
      if (daily == 3 && !c.damaged.empty()) entries.back().first = c.damaged;
      entries.emplace_back(c.prefix + stem + "_a.txt", "ΑΠΟΔΕΙΞΗ");
    }
    WriteZip(data + "/" + kDev1 + ZName(z) + ".zip", entries);
    made.push_back(c);
  }
  for (int run = 0; run < 2; ++run) {
    Make(1);
    Run();
  }
  const std::string log = db.LogText();
  for (std::size_t i = 0; i < made.size(); ++i) {
    const Case& c = made[i];
    const int z = static_cast<int>(i) + 1;
    const std::string archive = std::string(kDev1) + ZName(z) + ".zip";
    SCOPED_TRACE(archive + " " + c.prefix + " " + c.damaged);
    for (int daily = 1; daily <= 3; ++daily) {
      const std::string key = std::string(kDev1) + ZName(z) + ZName(daily) + "_e.txt";
      const bool stored = daily < 3 || c.reason.empty();
      EXPECT_EQ(db.Scalar("SELECT p.PVALUE FROM myprop p JOIN ostrel o ON o.RID=p.RID WHERE o.FHMKEY='" + key +
                          "' AND p.PNAME='invoiceSummary/totalGrossValue'"),
                stored ? "12.40" : "")
          << key;
    }
    EXPECT_EQ(Exists(archive), !c.reason.empty());
    EXPECT_EQ(Exists("Done/" + archive), c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_EQ(Occurrences(log, archive), 0) << log;
      continue;
    }
    EXPECT_EQ(Occurrences(log, "Archive " + data + "/" + archive + ", entry " + AsLogged(c.damaged) + ": " + c.reason),
              1)
        << log;
    EXPECT_EQ(Occurrences(log, "Archive " + archive + " kept for the next run: an entry is damaged"), 1) << log;
  }
  EXPECT_EQ(Records(), static_cast<int>(made.size()) * 2 + 3);
}

// Archives with an empty e-journal entry, or an entry whose name was damaged, stay in the data folder with
// a line naming archive and entry; their sound documents are stored. Files and archives refused again
// unchanged on the same day are not named again; a changed file is.
TEST_F(ImportThreadTest, DamagedArchiveEntriesAndRefusedFilesAreNamedOncePerDay) {
  using namespace std::chrono;
  IntakeDayFor day(sys_days{year{2024} / 6 / 1});
  const auto entry = [](int daily) {
    return std::make_pair(Stem(kDev1, "240502", 1, daily) + "_e.txt",
                          Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, daily), 1253));
  };
  const std::string emptied = std::string(kDev1) + "0001.zip";
  const std::string misnamed = std::string(kDev1) + "0002.zip";
  auto empty = entry(2);
  empty.second.clear();
  WriteZip(data + "/" + emptied, {entry(1), empty});
  auto damaged = entry(4);
  damaged.first.back() = '\xF3';  // "_e.tx" and a byte no name has
  WriteZip(data + "/" + misnamed, {entry(3), damaged});
  // An entry that would expand beyond the limit: said once, with the sizes, and not extracted.
  const std::string bomb = std::string(kDev1) + "0003.zip";
  auto huge = entry(8);
  huge.second.assign(kZipMaxEntryBytes + 1, '\0');
  WriteZip(data + "/" + bomb, {entry(5), huge});
  // An entry cut short: named by its archive and its name there, never by the pass's working folder.
  const std::string cutInside = std::string(kDev1) + "0004.zip";
  auto shortened = entry(9);
  shortened.second.resize(30);
  WriteZip(data + "/" + cutInside, {entry(10), shortened});
  // A folder file with a damaged VAT number, and one cut short.
  const std::string unknownAfm = AddDoc(data, kDev1, "240502", 1, 6, "194019245");
  const std::string cut = AddDoc(data, kDev1, "240502", 1, 7);
  WriteBytes(cut, Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, 7).substr(0, 30), 1253));

  for (int run = 0; run < 2; ++run) {
    Make(1);
    Run();
  }
  EXPECT_EQ(Records(), 4);
  EXPECT_TRUE(Exists(emptied));
  EXPECT_TRUE(Exists(misnamed));
  EXPECT_TRUE(Exists(bomb));
  EXPECT_TRUE(Exists(cutInside));
  EXPECT_FALSE(Exists("Done/" + emptied));
  std::string log = db.LogText();
  EXPECT_EQ(Occurrences(log, "Archive " + data + "/" + emptied + ", entry " + empty.first + ": empty e-journal file"), 1)
      << log;
  EXPECT_EQ(Occurrences(log, "Archive " + data + "/" + misnamed + ", entry " + Stem(kDev1, "240502", 1, 4)), 1) << log;
  for (const std::string& archive : {emptied, misnamed, bomb, cutInside})
    EXPECT_EQ(Occurrences(log, "Archive " + archive + " kept for the next run"), 1) << log;
  EXPECT_EQ(Occurrences(log, "Archive " + data + "/" + cutInside + ", entry " + shortened.first +
                                 " not taken: document " + Stem(kDev1, "240502", 1, 9) + " is cut short"),
            1)
      << log;
  EXPECT_EQ(Occurrences(log, "Archive " + data + "/" + bomb + ", entry " + huge.first +
                                 ": larger than the limit: it declares 67108865 bytes, the limit is 67108864 "
                                 "bytes; not extracted"),
            1)
      << log;
  EXPECT_EQ(Occurrences(log, huge.first), 1) << log;
  // The damaged name's byte is written escaped: the log stays text.
  EXPECT_EQ(Occurrences(log, Stem(kDev1, "240502", 1, 4) + "_e.tx\\xF3"), 1) << log;
  // The damaged VAT number's line names the key and the file.
  EXPECT_EQ(Occurrences(log, "Ο ΦΗΜ " + std::string(kDev1) + " και ο ΑΦΜ 194019245 δεν έχουν δηλωθεί στο Ostrel, "
                             "κλειδί " + kDev1 + "00010006_e.txt, αρχείο " + unknownAfm),
            1)
      << log;
  EXPECT_EQ(Occurrences(log, "File " + cut + " not taken"), 1) << log;
  // Without moving, a document of a type without a rule is passed over on every pass: said once too.
  const std::string unruled = AddDoc(data, kDev2, "240502", 1, 1, kImportAfm, 999);
  for (int run = 0; run < 2; ++run) {
    Make(1, false);
    Run();
  }
  log = db.LogText();
  EXPECT_EQ(Occurrences(log, "Δεν υπάρχουν οδηγίες για το παραστατικό (999)"), 1) << log;
  EXPECT_EQ(Occurrences(log, "File " + cut + " not taken"), 1) << log;

  // Changed, the file is named again; so it is on another day.
  WriteBytes(cut, Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, 7).substr(0, 20), 1253));
  Make(1);
  Run();
  log = db.LogText();
  EXPECT_EQ(Occurrences(log, "File " + cut + " not taken"), 2) << log;
  EXPECT_EQ(Occurrences(log, "δεν έχουν δηλωθεί στο Ostrel"), 1) << log;
  IntakeDayFor next(sys_days{year{2024} / 6 / 2});
  Make(1);
  Run();
  log = db.LogText();
  EXPECT_EQ(Occurrences(log, "δεν έχουν δηλωθεί στο Ostrel"), 2) << log;
  EXPECT_EQ(Occurrences(log, "Archive " + emptied + " kept for the next run"), 2) << log;
}

// A document refused inside an archive is extracted under a new working folder on every run: it is named
// once a day all the same, as long as its archive is unchanged.
TEST_F(ImportThreadTest, RefusedArchiveEntriesAreNamedOncePerDay) {
  using namespace std::chrono;
  IntakeDayFor day(sys_days{year{2024} / 6 / 1});
  const std::string archive = std::string(kDev1) + "0001.zip";
  const std::string refusedKey = std::string(kDev1) + "00010002_e.txt";
  WriteZip(data + "/" + archive,
           {{Stem(kDev1, "240502", 1, 1) + "_e.txt", Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, 1), 1253)},
            {Stem(kDev1, "240502", 1, 2) + "_e.txt", Utf8ToCodePage(ELine("194019245", kDev1, "240502", 1, 2), 1253)}});
  for (int run = 0; run < 3; ++run) {
    Make(1);
    Run();
  }
  EXPECT_EQ(Records(), 1);
  EXPECT_TRUE(Exists(archive));
  std::string log = db.LogText();
  EXPECT_EQ(Occurrences(log, "κλειδί " + refusedKey), 1) << log;
  EXPECT_EQ(Occurrences(log, "Archive " + archive + " kept for the next run"), 1) << log;
  IntakeDayFor next(sys_days{year{2024} / 6 / 2});
  Make(1);
  Run();
  log = db.LogText();
  EXPECT_EQ(Occurrences(log, "κλειδί " + refusedKey), 2) << log;
}

// An archive that cannot be opened at all (cut short) stays for the next run: anyone who may drop a file in
// the import folder would otherwise add a line to the log at every run. It is named once a day while it
// stays unchanged.
TEST_F(ImportThreadTest, AnArchiveThatCannotBeOpenedIsNamedOncePerDay) {
  using namespace std::chrono;
  IntakeDayFor day(sys_days{year{2024} / 6 / 1});
  const std::string archive = data + "/" + kDev1 + "0001.zip";
  WriteZip(archive,
           {{Stem(kDev1, "240502", 1, 1) + "_e.txt", Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, 1), 1253)}});
  const std::string whole = ReadWholeFile(archive);
  ASSERT_GT(whole.size(), 40u);
  WriteBytes(archive, whole.substr(0, 30));  // no central directory: the reader cannot open it
  for (int run = 0; run < 5; ++run) {
    Make(1);
    Run();
  }
  EXPECT_EQ(Records(), 0);
  EXPECT_TRUE(fs::exists(archive));
  std::string log = db.LogText();
  EXPECT_EQ(Occurrences(log, "Could not open " + archive), 1) << log;
  // Changed, it is named again; so it is on another day.
  WriteBytes(archive, whole.substr(0, 40));
  Make(1);
  Run();
  EXPECT_EQ(Occurrences(db.LogText(), "Could not open " + archive), 2) << db.LogText();
  IntakeDayFor next(sys_days{year{2024} / 6 / 2});
  for (int run = 0; run < 2; ++run) {
    Make(1);
    Run();
  }
  EXPECT_EQ(Occurrences(db.LogText(), "Could not open " + archive), 3) << db.LogText();
}

// The working folders that runs killed before their end left behind go with the next run; one a live run
// holds, and one of another user, stay.
TEST_F(ImportThreadTest, WorkingFoldersOfKilledRunsAreRemoved) {
  const std::string temp = db.Root() / "tmp";
  const std::string dead = temp + "/Tuserdata.dead01", live = temp + "/Tuserdata.live01";
  const std::string other = temp + "/Tuserdata.other1";
  WriteBytes(dead + "/" + Stem(kDev1, "240502", 1, 1) + "_e.txt", "left by a killed run");
  WriteBytes(live + "/" + Stem(kDev1, "240502", 1, 2) + "_e.txt", "read by a live run");
  // A folder of another user needs root to make; without it only the killed and the live run's are tried.
  const bool otherUser = geteuid() == 0;
  if (otherUser) {
    WriteBytes(other + "/keep.txt", "not ours");
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  }
  const int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  WriteZip(data + "/" + kDev1 + "0001.zip",
           {{Stem(kDev1, "240502", 1, 3) + "_e.txt", Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, 3), 1253)}});
  Make(1);
  Run();
  ::close(held);
  EXPECT_EQ(Records(), 1);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live + "/" + Stem(kDev1, "240502", 1, 2) + "_e.txt"));
  if (otherUser) {
    EXPECT_TRUE(fs::exists(other + "/keep.txt"));
  }
  EXPECT_NE(db.LogText().find("Removed " + dead + " (1 files), left by a run that ended early"), std::string::npos)
      << db.LogText();
  std::vector<std::string> left;
  for (const auto& f : fs::directory_iterator(temp)) left.push_back(f.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected{"Tuserdata.live01"};
  if (otherUser) expected.push_back("Tuserdata.other1");
  EXPECT_EQ(left, expected);
}

ssize_t NoRoomOnTheDisk(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

// The disk of the working folder is full: one line for each run names the cause and the folder, none
// for each entry; the documents of device folders are stored, the archives stay whole in the data folder,
// and a run with room takes them in with their figures.
TEST_F(ImportThreadTest, AFullDiskIsSaidOnceARunWithItsFolder) {
  AddDoc(data, kDev2, "240502", 1, 1);
  std::vector<std::string> archives;
  for (int z = 1; z <= 3; ++z) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int daily = 1; daily <= 4; ++daily)
      entries.emplace_back(Stem(kDev1, "240502", z, daily) + "_e.txt",
                           Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", z, daily), 1253));
    archives.push_back(std::string(kDev1) + ZName(z) + ".zip");
    WriteZip(data + "/" + archives.back(), entries);
  }
  {
    struct sFULL {
      sFULL() { ZipSetWriteForTests(NoRoomOnTheDisk); }
      ~sFULL() { ZipSetWriteForTests(nullptr); }
    } full;
    for (int run = 0; run < 2; ++run) {
      Make(1);
      Run();
    }
  }
  EXPECT_EQ(Records(), 1);
  EXPECT_TRUE(Exists("Done/" + std::string(kDev2) + "/0001/" + Stem(kDev2, "240502", 1, 1) + "_e.txt"));
  for (const std::string& archive : archives) {
    EXPECT_TRUE(Exists(archive)) << archive;
    EXPECT_FALSE(Exists("Done/" + archive)) << archive;
  }
  const std::string log = db.LogText();
  EXPECT_EQ(Occurrences(log, "No room on the disk of " + (db.Root() / "tmp/Tuserdata.")), 2) << log;
  EXPECT_EQ(Occurrences(log, "archives that cannot be extracted there wait for the next run"), 2) << log;
  EXPECT_EQ(Occurrences(log, "Error writing to file"), 0) << log;
  EXPECT_EQ(Occurrences(log, "kept for the next run"), 0) << log;

  Make(1);
  Run();
  EXPECT_EQ(Records(), 13);
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceSummary/totalGrossValue' AND PVALUE='12.40'"), 13);
  for (const std::string& archive : archives) EXPECT_TRUE(Exists("Done/" + archive)) << archive;
}

// Two runs on one machine: one run's sweep of the working folders that killed runs left never takes the
// folder another run is just making, nor says that a run ended early.
TEST_F(ImportThreadTest, AnotherRunsSweepNeverTakesAWorkingFolderBeingMade) {
  const std::string temp = db.Root() / "tmp";
  fs::create_directories(temp);
  std::atomic<bool> done{false};
  std::vector<std::string> swept;
  std::thread sweeper([&] {
    while (!done)
      for (std::string& line : RemoveLeftoverWorkingDirs(temp)) swept.push_back(std::move(line));
  });
  std::vector<std::string> lost;
  for (int i = 0; i < 1500 && lost.empty(); ++i) {
    const sWORKINGDIR made = MakeWorkingDir(temp);
    struct stat st {};
    if (made.lock < 0 || ::stat(made.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      lost.push_back(made.folder.empty() ? "(none)" : made.folder);
    EXPECT_EQ(fs::path(made.folder).filename().string().rfind("Tuserdata.", 0), 0u) << made.folder;
    fs::remove_all(made.folder);
    if (made.lock >= 0) ::close(made.lock);
  }
  done = true;
  sweeper.join();
  EXPECT_TRUE(lost.empty()) << lost.front();
  EXPECT_TRUE(swept.empty()) << swept.front();
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(ImportThreadTest, ProgressReachesTheMainThread) {
  for (int d = 1; d <= 4; ++d) AddDoc(data, kDev1, "240502", 1, d);
  std::vector<std::string> texts;
  bool onMain = true;
  auto& t = Make(1, false);
  t.ProgressMillis = 0;  // one text per document
  t.OnProgress = [&](const std::string& text) {
    onMain = onMain && platform::IsMainThread();
    if (text.rfind("Εξετάσθηκαν", 0) == 0) texts.push_back(text);
  };
  Run();
  EXPECT_TRUE(onMain);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Εξετάσθηκαν: 1 (0.0 %), Βρέθηκαν στο αρχείο Ostrel: 0, Νέες εγγραφές: 1");
  EXPECT_EQ(texts[3], "Εξετάσθηκαν: 4 (75.0 %), Βρέθηκαν στο αρχείο Ostrel: 0, Νέες εγγραφές: 4");
  EXPECT_EQ(t.ProgressText(), texts[3]);
}

TEST_F(ImportThreadTest, EndIsPostedToTheNotifyWindow) {
  platform::MessageWindow window;
  ASSERT_TRUE(window.Create("ImportThreadTest" + std::to_string(::getpid())));
  std::vector<platform::WindowMessage> got;
  window.SetHandler([&](const platform::WindowMessage& m) {
    got.push_back(m);
    return 0;
  });
  Make(7).NotifyWindow = window.Handle();  // an unknown mode ends at once, and still says so
  Run();
  window.ProcessMessages(2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, platform::WM_APP);
  EXPECT_EQ(got[0].wParam, 0u);
  EXPECT_EQ(got[0].lParam, 0);
  EXPECT_NE(db.LogText().find("Ending TEafdssImpThread..."), std::string::npos);
}

TEST_F(ImportThreadTest, NoDeviceOfAnyCompanyWarnsAndReadsNothing) {
  db.Exec("UPDATE myagent SET EAFDSS=''");
  AddDoc(data, kDev1, "240502", 1, 1);
  Make(1);
  Run();
  EXPECT_EQ(Records(), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Δεν έχουν ορισθεί Agent (ΑΦΜ) ή ΦΗΜ, στο Ostrel!");
}

TEST_F(ImportThreadTest, DunmarkDataPathNeverGetsADoneFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(db.Root().Path());
  Make(1).DataPath = "DUNMARK";
  Run();
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(db.Root() / "DUNMARK/Done"));
  EXPECT_FALSE(fs::exists(db.Root() / "DUNMARK"));
}

TEST_F(ImportThreadTest, StopRequestEndsTheRunWithItsNotice) {
  for (int d = 1; d <= 30; ++d) AddDoc(data, kDev1, "240502", 1, d);
  int finished = 0;
  auto& t = Make(1);
  t.ProgressMillis = 0;
  t.NotifyFinished = [&] { ++finished; };
  t.OnProgress = [&](const std::string& text) {
    if (text.rfind("Εξετάσθηκαν: 5 ", 0) == 0) t.Terminate();
  };
  Run();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(Records(), 5);
  // The five stored documents left; the others wait.
  int left = 0;
  for (const auto& f : fs::directory_iterator(data + "/" + kDev1 + "/0001")) left += f.path().string().ends_with("_e.txt");
  EXPECT_EQ(left, 25);
}

// Documents are committed in groups; one that fails halfway (its record row written, a property
// refused) is undone alone: the others of its group are stored and leave, it stays with its log line.
TEST_F(ImportThreadTest, AFailingDocumentInAGroupRollsBackAlone) {
  for (int d = 1; d <= 6; ++d) AddDoc(data, kDev1, "240502", 1, d);
  db.ExecPlain("CREATE TRIGGER no_third BEFORE INSERT ON myprop WHEN (SELECT FHMKEY FROM ostrel WHERE "
               "RID=NEW.RID) LIKE '%00010003!_e.txt' ESCAPE '!' BEGIN SELECT RAISE(ABORT, 'third refused'); END");
  auto& t = Make(1);
  t.GroupSize = 100;
  t.GroupMillis = 60000;  // all six in one group
  Run();
  EXPECT_EQ(Records(), 5);
  EXPECT_EQ(thread->NewCount(), 5);
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM myprop WHERE RID NOT IN (SELECT RID FROM ostrel)"), 0);
  const std::string z1 = std::string(kDev1) + "/0001/";
  for (int d = 1; d <= 6; ++d) {
    const std::string stem = Stem(kDev1, "240502", 1, d);
    EXPECT_EQ(Exists("Done/" + z1 + stem + "_e.txt"), d != 3) << d;
    EXPECT_EQ(Exists(z1 + stem + "_e.txt"), d == 3) << d;
    EXPECT_EQ(Exists(z1 + stem + "_a.txt"), d == 3) << d;
  }
  EXPECT_NE(db.LogText().find("updateDB() failed"), std::string::npos) << db.LogText();

  db.ExecPlain("DROP TRIGGER no_third");
  Make(1);
  Run();
  EXPECT_EQ(Records(), 6);
  EXPECT_EQ(thread->NewCount(), 1);
  EXPECT_TRUE(Exists("Done/" + z1 + Stem(kDev1, "240502", 1, 3) + "_e.txt"));
}

// Receipts gathered into a retail summary leave only once the summary is stored.
TEST_F(ImportThreadTest, RetailReceiptsWaitForTheirSummary) {
  using namespace std::chrono;
  db.Exec("UPDATE myprofile SET PVALUE='2' WHERE PNAME='PROC173'");
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  struct ClockReset {
    ~ClockReset() { SetIntakeTodaySource(nullptr); }
  } reset;
  SetIntakeTodaySource([] { return sys_days{year{2024} / 6 / 1}; });
  for (int d = 1; d <= 3; ++d) AddDoc(data, kDev1, "240502", 1, d, kImportAfm, 173);
  AddDoc(data, kDev1, "240502", 1, 4);  // an invoice, stored on its own
  db.ExecPlain("CREATE TRIGGER no_summary BEFORE INSERT ON ostrel WHEN NEW.FHMKEY LIKE '%.%.%' "
               "BEGIN SELECT RAISE(ABORT, 'summary refused'); END");
  Make(1);
  Run();
  EXPECT_EQ(Records(), 1);
  const std::string z1 = std::string(kDev1) + "/0001/";
  for (int d = 1; d <= 3; ++d) EXPECT_TRUE(Exists(z1 + Stem(kDev1, "240502", 1, d) + "_e.txt")) << d;
  EXPECT_TRUE(Exists("Done/" + z1 + Stem(kDev1, "240502", 1, 4) + "_e.txt"));
  EXPECT_NE(db.LogText().find("Retail summaries not all stored; 3 documents wait for the next run"),
            std::string::npos);

  db.ExecPlain("DROP TRIGGER no_summary");
  Make(1);
  Run();
  Make(1);
  Run();
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '%.%.%'"), 1);
  EXPECT_EQ(Records(), 2);
  for (int d = 1; d <= 3; ++d) EXPECT_TRUE(Exists("Done/" + z1 + Stem(kDev1, "240502", 1, d) + "_e.txt")) << d;
}

// A retail receipt held back (its device file damaged, its CSV line's total off) while the rest of its
// day is summed, then mended: it reaches the platform once, in a further summary of its day, numbered
// 2. Offered again afterwards (a copy left behind by a run that ended before the move), it is found in
// the summaries' lists and adds nothing.
TEST_F(ImportThreadTest, AReceiptMendedAfterItsDaysSummaryWasStoredReachesThePlatformOnce) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 6 / 1});
  db.Exec("UPDATE myprofile SET PVALUE='2' WHERE PNAME='PROC173'");
  CsvSourceWithDailyRetail("MyCsvEncoding", "utf8");
  // The summaries of a day: "key aa gross" of each, by key.
  const auto summaries = [&](const std::string& like) {
    return db.Scalar("SELECT GROUP_CONCAT(S, ' | ') FROM (SELECT O.FHMKEY || ' ' || A.PVALUE || ' ' || G.PVALUE AS S "
                     "FROM ostrel O JOIN myprop A ON A.RID=O.RID AND A.PNAME='invoiceHeader/aa' JOIN myprop G ON "
                     "G.RID=O.RID AND G.PNAME='invoiceSummary/totalGrossValue' WHERE O.FHMKEY LIKE '" + like +
                     "' ORDER BY O.FHMKEY)");
  };
  {
    SCOPED_TRACE("device files");
    for (int d = 1; d <= 3; ++d) AddDoc(data, kDev1, "240502", 1, d, kImportAfm, 173);
    const std::string z1 = std::string(kDev1) + "/0001/";
    const std::string victim = data + "/" + z1 + Stem(kDev1, "240502", 1, 2) + "_e.txt";
    const std::string sound = ReadWholeFile(victim);
    std::string damaged = sound;
    damaged[10] = '\0';
    WriteBytes(victim, damaged);
    Make(1);
    Run();
    const std::string day = "1.%.2024-05-02.11.1%";
    EXPECT_EQ(summaries(day), "1.0." + std::string(kImportAfm) + ".2024-05-02.11.1 1 24.80") << db.LogText();
    EXPECT_TRUE(Exists(z1 + Stem(kDev1, "240502", 1, 2) + "_e.txt"));

    WriteBytes(victim, sound);  // mended
    Make(1);
    Run();
    const std::string both = "1.0." + std::string(kImportAfm) + ".2024-05-02.11.1 1 24.80 | 1.0." + kImportAfm +
                             ".2024-05-02.11.1-2 2 12.40";
    EXPECT_EQ(summaries(day), both) << db.LogText();
    EXPECT_TRUE(Exists("Done/" + z1 + Stem(kDev1, "240502", 1, 2) + "_e.txt"));
    EXPECT_NE(db.LogText().find("1 receipts came after the summary 1.0." + std::string(kImportAfm) +
                                ".2024-05-02.11.1 was stored: they go into the further summary 1.0." + kImportAfm +
                                ".2024-05-02.11.1-2"),
              std::string::npos);

    WriteBytes(victim, sound);  // offered again
    WriteBytes(data + "/" + z1 + Stem(kDev1, "240502", 1, 1) + "_e.txt",
               ReadWholeFile(data + "/Done/" + z1 + Stem(kDev1, "240502", 1, 1) + "_e.txt"));
    Make(1);
    Run();
    EXPECT_EQ(summaries(day), both);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM mylianiki"), 3);
  }
  {
    SCOPED_TRACE("CSV files");
    fs::remove_all(data);
    fs::create_directories(data);
    const std::string head = "1;5;9;11;24;12;17;21\r\n";
    const std::string held = head + "099999999;2024-05-20;;1;11.1;41.13;9.87;51.00\r\n" +
                             "099999999;2024-05-20;;2;11.1;41.13;9.87;15.00\r\n";
    WriteBytes(data + "/held.csv", held);
    WriteBytes(data + "/other.csv", head + "099999999;2024-05-20;;3;11.1;41.13;9.87;51.00\r\n");
    Make(2);
    Run();
    const std::string day = "3.%.2024-05-20.11.1%";
    // Its sound receipt is summed with the day; only the one held back waits with the file.
    EXPECT_EQ(summaries(day), "3.0.099999999.2024-05-20.11.1 1 102.00") << db.LogText();
    EXPECT_TRUE(Exists("held.csv"));
    EXPECT_NE(db.LogText().find("File " + data + "/held.csv kept for the next run: line 3 cannot be taken in as it "
                                "stands (its log line says why): the file waits until it is mended; its other 1 "
                                "retail receipts are summed now"),
              std::string::npos)
        << db.LogText();

    std::string mended = held;
    mended.replace(mended.find("15.00"), 5, "51.00");
    WriteBytes(data + "/held.csv", mended);
    Make(2);
    Run();
    const std::string both = "3.0.099999999.2024-05-20.11.1 1 102.00 | 3.0.099999999.2024-05-20.11.1-2 2 51.00";
    EXPECT_EQ(summaries(day), both) << db.LogText();
    EXPECT_TRUE(Exists("Done/held.csv"));

    WriteBytes(data + "/again.csv", mended);  // the same receipts in another file
    Make(2);
    Run();
    EXPECT_EQ(summaries(day), both);
    EXPECT_TRUE(Exists("Done/again.csv"));
  }
}

// A file that changes after it was read, before it would move to Done, stays for the next run: a CSV
// file grown by a line keeps that line, which the next run stores (its note keeping the read lines from
// being stored twice); a device file replaced or rewritten after the read-ahead took it never reaches Done
// holding other figures than its record's: the next run finds its key stored with other figures, and it
// stays with that reason.
TEST_F(ImportThreadTest, AFileChangedAfterItWasReadWaitsForTheNextRun) {
  {
    SCOPED_TRACE("a CSV file grown between its load and the move");
    CsvSourceWithDailyRetail("MyCsvID", "0");
    const std::string file = data + "/grows.csv";
    const std::string head = "1;5;9;11;14;19;21;2\r\n";
    WriteBytes(file, head + "099999999;2024-05-02;161;1;10.00;2.40;12.40;123456783\r\n"
                            "099999999;2024-05-02;161;2;20.00;4.80;24.80;123456783\r\n");
    auto& t = Make(2);
    t.OnProgress = [&](const std::string& text) {
      if (text.rfind("Αρχεία CSV: 1,", 0) != 0 || ReadWholeFile(file).find(";3;") != std::string::npos) return;
      std::FILE* out = std::fopen(file.c_str(), "ab");
      ASSERT_NE(out, nullptr);
      std::fputs("099999999;2024-05-02;161;3;30.00;7.20;37.20;123456783\r\n", out);
      std::fclose(out);
    };
    Run();
    EXPECT_EQ(Records(), 2);
    EXPECT_TRUE(Exists("grows.csv"));
    EXPECT_FALSE(Exists("Done/grows.csv"));
    EXPECT_NE(db.LogText().find("File " + file + " changed after it was read (size 131 then, 186 now): it stays for "
                                "the next run"),
              std::string::npos)
        << db.LogText();
    Make(2);
    Run();
    EXPECT_EQ(Records(), 3);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/aa'"), 3);
    EXPECT_TRUE(Exists("Done/grows.csv"));
  }
  {
    SCOPED_TRACE("device files replaced or rewritten after they were read");
    db.Exec("DELETE FROM ostrel");
    db.Exec("DELETE FROM myprop");
    fs::remove_all(data);
    fs::create_directories(data);
    for (int d = 1; d <= 3; ++d) AddDoc(data, kDev1, "240502", 1, d);
    const std::string z1 = std::string(kDev1) + "/0001/";
    const auto name = [&](int d) { return z1 + Stem(kDev1, "240502", 1, d) + "_e.txt"; };
    // The same length, other figures.
    const auto other = [&](int d) {
      std::string line = ELine(kImportAfm, kDev1, "240502", 1, d, 161, "13.40");
      line.replace(line.find(";10.00;"), 7, ";11.00;");
      return Utf8ToCodePage(line, 1253);
    };
    auto& t = Make(1);
    t.ProgressMillis = 0;
    t.GroupMillis = 600000;  // the group commits, and its files move, after its last document
    t.OnProgress = [&](const std::string& text) {
      if (text.rfind("Εξετάσθηκαν: 2 (", 0) != 0) return;
      WriteBytes(data + "/replacement", other(1));
      fs::rename(data + "/replacement", data + "/" + name(1));
      WriteBytes(data + "/" + name(2), other(2));
    };
    Run();
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceSummary/totalGrossValue' AND "
                       "PVALUE='12.40'"),
              3);
    for (int d : {1, 2}) {
      EXPECT_TRUE(Exists(name(d))) << d;
      EXPECT_FALSE(Exists("Done/" + name(d))) << d;
    }
    EXPECT_TRUE(Exists("Done/" + name(3)));
    const std::string log = db.LogText();
    EXPECT_NE(log.find("File " + data + "/" + name(1) + " changed after it was read (replaced): it stays for the next "
                       "run"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("File " + data + "/" + name(2) + " changed after it was read"), std::string::npos) << log;
    // The next run finds their key stored with other figures: they stay, with that reason.
    Make(1);
    Run();
    EXPECT_EQ(Records(), 3);
    for (int d : {1, 2}) {
      EXPECT_TRUE(Exists(name(d))) << d;
      EXPECT_FALSE(Exists("Done/" + name(d))) << d;
      EXPECT_NE(db.LogText().find(" έχει άλλα ποσά (καθαρό 10,00, ΦΠΑ 2,40· εδώ: καθαρό 11,00, ΦΠΑ 2,40): το αρχείο " +
                                  data + "/" + name(d) + " μένει ως έχει"),
                std::string::npos)
          << d << db.LogText();
    }
  }
}

// A FIFO named as a device file is refused with its reason without waiting for a writer, and the rest of
// the folder is stored.
TEST_F(ImportThreadTest, AFifoAmongTheDeviceFilesIsRefusedAndTheRestStored) {
  for (int d : {1, 2, 4}) AddDoc(data, kDev1, "240502", 1, d);
  const std::string fifo = data + "/" + kDev1 + "/0001/" + Stem(kDev1, "240502", 1, 3) + "_e.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Make(1);
  Run();
  EXPECT_EQ(Records(), 3);
  for (int d : {1, 2, 4})
    EXPECT_TRUE(Exists("Done/" + std::string(kDev1) + "/0001/" + Stem(kDev1, "240502", 1, d) + "_e.txt")) << d;
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(db.LogText().find("Load file " + fifo + " error: not a plain file (a FIFO, a device or a socket)"),
            std::string::npos)
      << db.LogText();
}

// CSV files (mode 2) leave once every line was dealt with; lines that can never be taken in are named
// in the log and counted, and do not hold their file back.
TEST_F(ImportThreadTest, CsvFilesLeaveOnceEveryLineWasDealtWith) {
  const std::string fixtures = std::string(QB_SOURCE_DIR) + "/testdata/csv/";
  db.AddAgent(3, "099999999", 1);
  db.Exec("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (0, 'MyCsvAlias', 'Πωλήσεις')");
  fs::copy_file(fixtures + "invoices_utf8_header.csv", data + "/good.csv");
  fs::copy_file(fixtures + "invoices_broken.csv", data + "/broken.csv");
  WriteBytes(data + "/notes.txt", "not for this filter");
  auto& t = Make(2);
  t.FileFilter = " *.csv ";
  Run();
  const int stored = Records();  // the two files share invoices: content keys store them once
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(t.NewCount(), 3);
  EXPECT_TRUE(Exists("Done/good.csv"));
  // Its broken lines wait, in the file, until they are mended.
  EXPECT_TRUE(Exists("broken.csv"));
  EXPECT_FALSE(Exists("Done/broken.csv"));
  EXPECT_TRUE(Exists("notes.txt"));
  const std::string log = db.LogText();
  EXPECT_NE(log.find("γραμμή 3, αρχείο " + data + "/broken.csv"), std::string::npos) << log;
  EXPECT_NE(log.find("γραμμή 5, αρχείο " + data + "/broken.csv"), std::string::npos) << log;
  EXPECT_EQ(t.ProgressText(), "Αρχεία CSV: 2, Νέες εγγραφές: 3, Γραμμές που παραλείφθηκαν: 2, Αρχεία που "
                              "περιμένουν την επόμενη εκτέλεση: 1");

  // A profile position past the profiles imports nothing and says nothing.
  fs::copy_file(fixtures + "invoices_utf8_header.csv", data + "/again.csv");
  Make(2).CsvProfile = 5;
  Run();
  EXPECT_TRUE(Exists("again.csv"));
  EXPECT_EQ(Records(), stored);
}

// A sales file with a line of a company this database does not hold and one of a document type without a
// rule: the two are passed over as the device intake passes such documents over, named with their log
// lines and counted, and hold nothing back: the invoice and the day's retail summary are stored, and the
// file reaches Done.
TEST_F(ImportThreadTest, CsvLinesPassedOverByARuleHoldNeitherTheirFileNorItsReceipts) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 6 / 1});
  CsvSourceWithDailyRetail("MyCsvEncoding", "utf8");
  const std::string file = data + "/πωλήσεις.csv";
  WriteBytes(file,
             "\xEF\xBB\xBF" "1;5;9;11;24;12;17;21;2;33\r\n"
             "099999999;2024-05-20;;1;1.1;100.00;24.00;124.00;123456783;Άλφα Α.Ε.\r\n"
             "099999999;2024-05-20;;2;11.1;10.00;2.40;12.40;;\r\n"
             "094014201;2024-05-20;;3;1.1;5.00;1.20;6.20;123456783;Βήτα\r\n"
             "099999999;2024-05-20;999;4;;7.00;1.68;8.68;123456783;Γάμμα\r\n"
             "099999999;2024-05-20;;5;11.1;20.00;4.80;24.80;;\r\n");
  auto& t = Make(2);
  Run();
  EXPECT_EQ(Records(), 2);
  const std::string summary = db.Scalar("SELECT RID FROM ostrel WHERE FHMKEY LIKE '3.%.2024-05-20.11.1'");
  ASSERT_FALSE(summary.empty()) << db.LogText();
  EXPECT_EQ(db.Scalar("SELECT PVALUE FROM myprop WHERE RID=" + summary + " AND PNAME='invoiceSummary/totalGrossValue'"),
            "37.20");
  EXPECT_TRUE(Exists("Done/πωλήσεις.csv"));
  EXPECT_FALSE(Exists("πωλήσεις.csv"));
  const std::string log = db.LogText();
  EXPECT_NE(log.find("Ο ΑΦΜ 094014201 δεν έχει δηλωθεί στο Ostrel., γραμμή 4, αρχείο " + file), std::string::npos)
      << log;
  EXPECT_NE(log.find("Reject: doctype 999 not found or not to be processed, γραμμή 5, αρχείο " + file),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("kept for the next run"), std::string::npos) << log;
  EXPECT_EQ(t.ProgressText(), "Αρχεία CSV: 1, Νέες εγγραφές: 2, Γραμμές που παραλείφθηκαν: 2");
}

// A CSV file with a retail line of today stays for the next run, and the log says so and why: the
// receipts gathered from it are summed when the file is read again, after the day has ended. The
// counts are reported once.
TEST_F(ImportThreadTest, CsvFileKeptForATodaysRetailLineSaysWhy) {
  using namespace std::chrono;
  auto clock = std::make_unique<IntakeClock>(sys_days{year{2024} / 6 / 1});
  CsvSourceWithDailyRetail("MyCsvEncoding", "utf8");
  const std::string file = data + "/λιανικές.csv";
  WriteBytes(file,
             "1;5;9;11;24;12;17;21;33\r\n"
             "099999999;2024-05-31;;1;11.1;10.00;2.40;12.40;\r\n"
             "099999999;2024-05-31;;2;11.1;20.00;4.80;24.80;\r\n"
             "099999999;2024-06-01;;3;11.1;5.00;1.20;6.20;\r\n");
  std::vector<std::string> texts;
  // Two passes of one day, as the processor runs them: what they would repeat is said once.
  for (int pass = 0; pass < 2; ++pass) {
    auto& t = Make(2);
    t.QuietRepeats = true;
    t.OnProgress = [&](const std::string& text) { texts.push_back(text); };
    Run();
  }
  EXPECT_EQ(Records(), 0);
  EXPECT_TRUE(Exists("λιανικές.csv"));
  const std::string log = db.LogText();
  EXPECT_EQ(Occurrences(log, "λιανικές.csv"), 2) << log;
  EXPECT_NE(log.find("Απόδειξη λιανικής της σημερινής ημέρας (2024-06-01), γραμμή 4, αρχείο " + file +
                     ": το αρχείο μένει για την επόμενη εκτέλεση"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("File " + file + " kept for the next run: line 4 cannot be taken in now (its log line says "
                     "why); its 3 retail receipts are summed with it then"),
            std::string::npos)
      << log;
  ASSERT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& x) { return x.rfind("Αρχεία CSV", 0) == 0; }),
            1);
  EXPECT_EQ(texts.back(), "Αρχεία CSV: 1, Νέες εγγραφές: 0, Γραμμές που παραλείφθηκαν: 0, Αρχεία που περιμένουν την "
                          "επόμενη εκτέλεση: 1");

  clock.reset();
  clock = std::make_unique<IntakeClock>(sys_days{year{2024} / 6 / 2});
  Make(2);
  Run();
  EXPECT_TRUE(Exists("Done/λιανικές.csv"));
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '3.%.2024-05-31.11.1'"), "1");
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '3.%.2024-06-01.11.1'"), "1");
}

// Under monthly summaries a CSV file's receipts of the month still open wait for the month's end, as a
// device's do: a summary made now would be dated after today. The file's other lines are stored meanwhile,
// and the file waits with its reason; once the month has ended, each month's receipts are in one summary
// dated its last day.
TEST_F(ImportThreadTest, CsvReceiptsOfAMonthStillOpenWaitForItsEnd) {
  using namespace std::chrono;
  auto clock = std::make_unique<IntakeClock>(sys_days{year{2024} / 6 / 14});
  CsvSourceWithDailyRetail("MyCsvEncoding", "utf8");
  MyGlobal.ImportSources[0].LianSendMethod = 2;
  const std::string file = data + "/μήνας.csv";
  WriteBytes(file,
             "1;5;9;11;24;12;17;21;2\r\n"
             "099999999;2024-05-31;;1;11.1;10.00;2.40;12.40;\r\n"
             "099999999;2024-06-13;;2;11.1;20.00;4.80;24.80;\r\n"
             "099999999;2024-06-13;;3;1.1;100.00;24.00;124.00;123456783\r\n"
             "099999999;2024-06-14;;4;11.1;5.00;1.20;6.20;\r\n");
  Make(2);
  Run();
  EXPECT_EQ(Records(), 1) << db.LogText();  // the invoice
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '3.%.11.1%'"), 0);
  EXPECT_TRUE(Exists("μήνας.csv"));
  EXPECT_NE(db.LogText().find("File " + file + " kept for the next run: line 3 is a retail receipt of a month not yet "
                              "ended: its summary is made once the month has ended; its 3 retail receipts are summed "
                              "with it then"),
            std::string::npos)
      << db.LogText();

  clock = std::make_unique<IntakeClock>(sys_days{year{2024} / 7 / 1});
  Make(2);
  Run();
  EXPECT_TRUE(Exists("Done/μήνας.csv"));
  EXPECT_EQ(Records(), 3) << db.LogText();
  EXPECT_EQ(db.Scalar("SELECT SUBMISSION FROM ostrel WHERE FHMKEY='3.0.099999999.2024-05.11.1'"), "2024-05-31");
  EXPECT_EQ(db.Scalar("SELECT SUBMISSION FROM ostrel WHERE FHMKEY='3.0.099999999.2024-06.11.1'"), "2024-06-30");
  EXPECT_EQ(db.Scalar("SELECT PVALUE FROM myprop WHERE PNAME='invoiceSummary/totalGrossValue' AND RID=(SELECT RID "
                      "FROM ostrel WHERE FHMKEY='3.0.099999999.2024-06.11.1')"),
            "31.00");
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/aa' AND PVALUE='3'"), 1)
      << "the invoice is stored once";
}

// A receipt of a day whose summary an earlier version stored without the list of its receipts. Where taken
// files leave for Done, a file still in the data folder was never taken in: its receipt goes into a further
// summary of that day, named in the log. Where files stay, whether that summary holds it cannot be told: it
// is named with its file and line for a person and not summed. Either way the file's other lines go on and
// their receipts reach their summaries.
TEST_F(ImportThreadTest, AReceiptOfADaySummedWithoutItsListGoesIntoAFurtherSummaryWhereFilesLeave) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 6 / 1});
  CsvSourceWithDailyRetail("MyCsvEncoding", "utf8");
  const std::string file = data + "/late.csv";
  const std::string bytes =
      "1;5;9;11;24;12;17;21;2\r\n"
      "099999999;2024-05-20;;1;11.1;10.00;2.40;12.40;\r\n"
      "099999999;2024-05-21;;2;11.1;20.00;4.80;24.80;\r\n"
      "099999999;2024-05-21;;3;1.1;100.00;24.00;124.00;123456783\r\n";
  const std::string old = "3.0.099999999.2024-05-20.11.1";
  const auto gross = [&](const std::string& key) {
    return db.Scalar("SELECT PVALUE FROM myprop WHERE PNAME='invoiceSummary/totalGrossValue' AND RID=(SELECT RID "
                     "FROM ostrel WHERE FHMKEY='" + key + "')");
  };
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "taken files leave" : "files stay");
    for (const char* table : {"ostrel", "myprop", "mylianiki"}) db.Exec(std::string("DELETE FROM ") + table);
    fs::remove_all(data);
    fs::create_directories(data);
    db.Exec("INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, OWNOTHER) VALUES (3, 1, '" + old + "', 1)");
    WriteBytes(file, bytes);
    const std::size_t logBefore = db.LogText().size();
    Make(2, move);
    Run();
    const std::string log = db.LogText().substr(logBefore);
    EXPECT_EQ(gross("3.0.099999999.2024-05-21.11.1"), "24.80");
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceHeader/aa' AND PVALUE='3'"), 1);
    EXPECT_EQ(log.find("kept for the next run"), std::string::npos) << log;
    if (move) {
      EXPECT_TRUE(Exists("Done/late.csv"));
      EXPECT_EQ(gross(old + "-2"), "12.40") << log;
      EXPECT_NE(log.find("key:" + old + " is stored without the list of its receipts (by an earlier version); "
                         "receipt "),
                std::string::npos)
          << log;
      EXPECT_NE(log.find(", γραμμή 2, αρχείο " + file + " was never taken in before, so it goes into a further "
                         "summary of " + old),
                std::string::npos)
          << log;
    } else {
      EXPECT_TRUE(Exists("late.csv"));
      EXPECT_EQ(db.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '" + old + "%'"), 1);
      EXPECT_NE(log.find(", γραμμή 2, αρχείο " + file + " cannot be told, so the receipt is not summed"),
                std::string::npos)
          << log;
    }
  }
}

// A CSV file whose last line has no line end (cut in its transfer inside its last amount, or still being
// written) is kept without that line until it is whole; a line whose total is not the sum of its amounts
// is named and keeps the file until it is mended. Without content keys, nothing is stored twice, and
// every record has the line's own figures.
TEST_F(ImportThreadTest, CsvFileCutInsideItsLastAmountWaitsUntilItIsWhole) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 6 / 1});
  CsvSourceWithDailyRetail("MyCsvID", "0");
  const std::string file = data + "/cut.csv";
  const std::string whole =
      "1;5;9;11;2;14;19;21\r\n"
      "099999999;2024-05-02;161;1;123456783;10.00;2.40;12.40\r\n"
      "099999999;2024-05-02;161;2;123456783;10.00;2.40;12.41\r\n"
      "099999999;2024-05-02;161;3;123456783;20.00;4.80;24.80\r\n";
  WriteBytes(file, whole.substr(0, whole.size() - 5));  // "…;20.00;4.80;24"
  const auto grossValues = [&] {
    return db.Scalar("SELECT GROUP_CONCAT(PVALUE, ' ') FROM (SELECT PVALUE FROM myprop WHERE "
                     "PNAME='invoiceSummary/totalGrossValue' ORDER BY RID)");
  };
  for (int run = 0; run < 2; ++run) {
    Make(2);
    Run();
  }
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(grossValues(), "12.40");
  EXPECT_TRUE(Exists("cut.csv"));
  EXPECT_FALSE(Exists("Done/cut.csv"));
  std::string log = db.LogText();
  EXPECT_EQ(Occurrences(log, "Η τελευταία γραμμή δεν τελειώνει με αλλαγή γραμμής (το αρχείο είναι κομμένο ή γράφεται "
                             "ακόμη): θα διαβαστεί όταν το αρχείο ολοκληρωθεί ή μείνει 3 λεπτά χωρίς αλλαγή, "
                             "γραμμή 4, αρχείο " + file),
            1)
      << log;
  EXPECT_EQ(Occurrences(log, "File " + file + " kept for the next run: its last line (line 4) has no line end"), 1)
      << log;
  EXPECT_NE(log.find("Το σύνολο 12,41 (πεδίο 21) δεν είναι το άθροισμα των καθαρών ποσών και του ΦΠΑ (12,40), "
                     "γραμμή 3, αρχείο " + file),
            std::string::npos)
      << log;

  WriteBytes(file, whole);  // the rest of the file arrives
  Make(2);
  Run();
  EXPECT_EQ(Records(), 2);
  EXPECT_EQ(grossValues(), "12.40 24.80");
  EXPECT_TRUE(Exists("cut.csv"));  // for its line 3
  log = db.LogText();
  EXPECT_NE(log.find("File " + file + " kept for the next run: line 3 cannot be taken in as it stands"),
            std::string::npos)
      << log;

  std::string mended = whole;
  mended.replace(mended.find("12.41"), 5, "12.40");
  WriteBytes(file, mended);
  Make(2);
  Run();
  EXPECT_EQ(Records(), 3);
  EXPECT_EQ(grossValues(), "12.40 24.80 12.40");
  EXPECT_TRUE(Exists("Done/cut.csv"));
  EXPECT_FALSE(Exists("cut.csv"));
}

// A CSV file of a Windows-1253 profile that holds UTF-8 would be stored with series "Ξ‘" for "Α": it
// stays in the data folder with its reason, said once a day, and nothing of it is stored.
TEST_F(ImportThreadTest, CsvFileInAnotherCodePageStaysWithItsReasonOnce) {
  CsvSourceWithDailyRetail("MyCsvEncoding", "928");
  const std::string text =
      "1;5;9;10;11;14;19;21;2\r\n"
      "099999999;2024-05-02;161;Α;1;10.00;2.40;12.40;123456783\r\n";
  const std::string file = data + "/utf8.csv";
  WriteBytes(file, text);
  WriteBytes(data + "/own.csv", Utf8ToCodePage(text, 1253));
  for (int run = 0; run < 2; ++run) {
    Make(2);
    Run();
  }
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(db.Scalar("SELECT PVALUE FROM myprop WHERE PNAME='invoiceHeader/series'"), "Α");
  EXPECT_TRUE(Exists("utf8.csv"));
  EXPECT_TRUE(Exists("Done/own.csv"));
  const std::string log = db.LogText();
  EXPECT_EQ(Occurrences(log, "File " + file + " kept for the next run: not in the profile's code page (Windows-1253): "
                             "UTF-8 without a byte-order mark"),
            1)
      << log;
  EXPECT_EQ(Occurrences(log, file), 1) << log;
}

// Sound files of less usual shapes are each stored whole and leave for Done; files with a line that cannot
// be taken in as it stands stay with their reason, their sound lines stored. Every record has the figures
// its line adds up to.
class IntakeShapesTest : public ImportThreadTest, public ::testing::WithParamInterface<eDBBACKEND> {
 protected:
  IntakeShapesTest() : ImportThreadTest(GetParam()) {}
};

TEST_P(IntakeShapesTest, SoundFilesAreStoredWholeAndRefusedLinesKeepTheirFile) {
  using namespace std::chrono;
  IntakeDayFor day(sys_days{year{2024} / 6 / 1});
  db.AddAgent(3, "099999999", 1);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"PROC169", "1"}, {"MYDOCID169", "5.2"}, {"MYCLASSCTG169", "category1_2"},
           {"MYCLASSTYPE169", "E3_561_001"}, {"MYPAYTYPE169", "3"}, {"PROC172", "2"}, {"MYDOCID172", "11.1"},
           {"MYCLASSCTG172", "category1_3"}, {"MYCLASSTYPE172", "E3_561_003"}, {"MYPAYTYPE172", "3"},
           // Rules saved from older lists: a type the platform does not have, and a classification it has.
           {"PROC166", "1"}, {"MYDOCID166", "8.7"}, {"MYPAYTYPE166", "3"}, {"PROC167", "1"}, {"MYDOCID167", "1.1"},
           {"MYCLASSCTG167", "category1_1"}, {"MYCLASSTYPE167", "E3_598_001"}, {"MYPAYTYPE167", "3"}})
    db.AddProfileRow(1, name, value);
  // Retail receipts of type 172 are summed into daily summaries.
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  const std::string head = "1;5;9;10;11;14;19;21;2;33\r\n";
  // How long a file has not changed: written just now, a quiet while, a day and more.
  constexpr minutes kNow{0}, kQuiet{10}, kDayQuiet{25 * 60};
  // An invoice names its counterpart, whose VAT number brings its name into the record.
  const auto csv = [](const std::string& series, int aa, const std::string& amounts, const std::string& name = "") {
    return "099999999;2024-05-02;161;" + series + ";" + std::to_string(aa) + ";" + amounts + ";123456783;" + name +
           "\r\n";
  };
  const auto replaced = [](std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
  };
  // A device document with its series and its bytes after the line, naming its counterpart; further fields
  // (24 on) bring the counterpart's name.
  const auto device = [](const std::string& series, int daily, const std::string& after,
                         const std::string& further = "") {
    std::string line = ELine(kImportAfm, kDev1, "240502", 1, daily);
    line.replace(line.find(";Α;"), 4, ";" + series + ";");
    return Utf8ToCodePage(line + further, 1253) + after;
  };
  struct Case {
    const char* name;
    const char* encoding;   // the CSV profile's, or null for a device file
    std::string bytes;      // of the file
    std::chrono::minutes quiet;  // unchanged for so long
    std::vector<std::string> records;  // "number gross series name" of each record, by number
    const char* keptBecause;           // null: the file reaches Done
    int daily = 0;                     // of a device file that stores no record
  };
  const std::vector<Case> cases = {
      {"three-decimal amounts", "utf8",
       head + csv("Α", 1, "1.125;0.270;1.395") + csv("Α", 2, "682.555;163.813;846.368") +
           csv("Α", 3, "10.005;2.401;12.41") + csv("Α", 4, "3.3333;0.8000;4.13") + csv("Α", 5, "10.00;2.40;12.40") +
           // The total a till prints: the sum of the parts each rounded to cents.
           csv("Α", 7, "1.004;0.244;1.24"),
       kNow, {"1 1.40 Α ", "2 846.37 Α ", "3 12.41 Α ", "4 4.13 Α ", "5 12.40 Α ", "7 1.24 Α "}, nullptr},
      {"a credit line with every amount negative", "utf8",
       head + "099999999;2024-05-02;169;Π;6;-10.00;-2.40;-12.40;;\r\n", kNow, {"6 12.40 Π "}, nullptr},
      // A discount written as a row of its own under the invoice's number is netted into the invoice.
      {"a discount line under the invoice's number", "utf8",
       head + csv("Α", 34, "100.00;24.00;124.00") + csv("Α", 34, "-10.00;-2.40;-12.40"), kNow, {"34 111.60 Α "},
       nullptr},
      // Lines that a rule passes over, and rows that carry nothing, hold no file.
      {"a line of a company not held and one of a type without a rule", "utf8",
       head + csv("Α", 45, "10.00;2.40;12.40") + "094014201;2024-05-02;161;Α;46;10.00;2.40;12.40;;\r\n" +
           "099999999;2024-05-02;999;Α;47;10.00;2.40;12.40;;\r\n",
       kNow, {"45 12.40 Α "}, nullptr},
      {"rows of delimiters only, as spreadsheets save them", "utf8",
       head + csv("Α", 48, "10.00;2.40;12.40") + ";;;;;;;;;\r\n ; ;;;;;;;;\r\n;;;;\r\n", kNow, {"48 12.40 Α "}, nullptr},
      {"blanks in an amount column", "utf8",
       "1;5;9;10;11;14;16;19;21;2\r\n099999999;2024-05-02;161;Α;49;10.00; ;2.40;12.40;123456783\r\n", kNow, {"49 12.40 Α "},
       nullptr},
      {"no line end after the last line, the file quiet", "utf8",
       head + csv("Α", 7, "10.00;2.40;12.40") + "099999999;2024-05-02;161;Α;8;20.00;4.80;24.80;123456783;Δέλτα", kQuiet,
       {"7 12.40 Α ", "8 24.80 Α Δέλτα"}, nullptr},
      {"end-of-file mark and form feed after the last line", "utf8", head + csv("Α", 9, "10.00;2.40;12.40") + "\x0c\x1a",
       kNow, {"9 12.40 Α "}, nullptr},
      {"Windows-1253 series and names that pair up as UTF-8", "928",
       Utf8ToCodePage(head + csv("Β΄", 10, "10.00;2.40;12.40", "Γ΄") + csv("ΣΆ", 11, "1.00;0.24;1.24", "Ν°5 Ν± Τ²"),
                      1253),
       kNow, {"10 12.40 Β΄ Γ΄", "11 1.24 ΣΆ Ν°5 Ν± Τ²"}, nullptr},
      {"DOS 737 short accented words", "437",
       Utf8ToCodePage(head + csv("A", 12, "10.00;2.40;12.40", "ένα") + csv("A", 13, "1.00;0.24;1.24", "όλα ώρα") +
                          csv("A", 14, "1.00;0.24;1.24", "ΈΝΑ"),
                      737),
       kNow, {"12 12.40 A ένα", "13 1.24 A όλα ώρα", "14 1.24 A ΈΝΑ"}, nullptr},
      {"device series that pair up as UTF-8", nullptr, device("Β΄", 1, "\r\n"), kNow, {"1 12.40 Β΄ "}, nullptr},
      {"device series with a degree sign", nullptr, device("Β°", 2, "\r\n"), kNow, {"2 12.40 Β° "}, nullptr},
      {"device file ending in an end-of-file mark", nullptr, device("Α", 3, "\r\n\x1a"), kNow, {"3 12.40 Α "},
       nullptr},
      {"device file ending in a form feed", nullptr, device("Α", 4, "\r\n\x0c"), kNow, {"4 12.40 Α "}, nullptr},
      {"device line whose last further field is the counterpart's name", nullptr,
       device("A", 5, "\r\n", ";3;;;;;;;GR;;ΓΆ"), kNow, {"5 12.40 A ΓΆ"}, nullptr},
      // Kept: nothing of a file in another code page is stored.
      {"Windows-1253 under a UTF-8 profile", "utf8",
       Utf8ToCodePage(head + csv("Α", 15, "10.00;2.40;12.40", "ΠΑΠΑΔΟΠΟΥΛΟΣ") + csv("A", 16, "1.00;0.24;1.24") +
                          csv("Β", 17, "1.00;0.24;1.24", "Γεωργίου"),
                      1253),
       kNow, {}, "not in the profile's code page (UTF-8): one-byte Greek text (Windows-1253) without UTF-8"},
      // Kept with their sound lines stored: a line that cannot be taken in as it stands.
      {"a total a cent off", "utf8", head + csv("Α", 18, "10.00;2.40;12.40") + csv("Α", 19, "10.00;2.40;12.41"), kNow,
       {"18 12.40 Α "}, "line 3 cannot be taken in as it stands"},
      {"three decimals beyond their rounding", "utf8", head + csv("Α", 20, "1.125;0.270;1.41") + csv("Α", 21, "1.00;0.24;1.24"),
       kNow, {"21 1.24 Α "}, "line 2 cannot be taken in as it stands"},
      // Thirteen whole digits are kept to the cent; more would be stored with other cents.
      {"an amount of thirteen whole digits", "utf8", head + csv("Α", 40, "8000000000000.10;1920000000000.02;9920000000000.12"),
       kNow, {"40 9920000000000.12 Α "}, nullptr},
      {"an amount of fourteen whole digits", "utf8",
       head + csv("Α", 41, "99999999999998.77;0.00;99999999999998.77") + csv("Α", 42, "1.00;0.24;1.24"), kNow,
       {"42 1.24 Α "}, "line 2 cannot be taken in as it stands"},
      {"a discount as a negative net", "utf8",
       "1;5;9;10;11;14;16;19;21;2\r\n099999999;2024-05-02;161;Α;22;10.00;-1.00;2.40;11.40;123456783\r\n"
       "099999999;2024-05-02;161;Α;23;1.00;;0.24;1.24;123456783\r\n",
       kNow, {"23 1.24 Α "}, "line 2 cannot be taken in as it stands"},
      {"a sale line with every amount negative", "utf8",
       head + csv("Α", 43, "10.00;2.40;12.40") + csv("Α", 44, "-10.00;-2.40;-12.40"), kNow, {"43 12.40 Α "},
       "line 3 cannot be taken in as it stands"},
      {"a line under the number of one stored with other figures", "utf8",
       head + csv("Α", 35, "100.00;24.00;124.00") + csv("Α", 35, "90.00;21.60;111.60"), kNow, {"35 124.00 Α "},
       "line 3 cannot be taken in as it stands"},
      {"the quiet file's last line cut in its withheld amount", "utf8",
       "1;5;9;10;11;14;19;21;2;30;29\r\n099999999;2024-05-02;161;Α;36;100.00;24.00;124.00;123456783;3;20.00\r\n"
       "099999999;2024-05-02;161;Α;37;100.00;24.00;124.00;123456783;3;2",
       kQuiet, {"36 104.00 Α "}, "its last line (line 3) has no line end and its last value (field 29) may be cut short"},
      {"the quiet file's last line cut in its name", "utf8",
       head + csv("Α", 38, "10.00;2.40;12.40", "ΠΑΠΑΔΟΠΟΥΛΟΣ") +
           "099999999;2024-05-02;161;Α;39;10.00;2.40;12.40;123456783;ΠΑΠΑΔ",
       kQuiet, {"38 12.40 Α ΠΑΠΑΔΟΠΟΥΛΟΣ"},
       "its last line (line 3) has no line end and its last value (field 33) may be cut short"},
      // A program that writes a file per document without a last line end: nothing shows the last value whole,
      // so the file waits while it may still change, and is taken in once it has not changed for a day.
      {"a one-line file without its line end, quiet a while", "utf8",
       head + "099999999;2024-05-02;161;Α;54;10.00;2.40;12.40;123456783;ΠΑΠΑΔΟΠΟΥΛΟΣ", kQuiet, {},
       "its last line (line 2) has no line end and its last value (field 33) may be cut short"},
      {"a one-line file without its line end, quiet for a day", "utf8",
       head + "099999999;2024-05-02;161;Α;55;10.00;2.40;12.40;123456783;ΠΑΠΑΔΟΠΟΥΛΟΣ", kDayQuiet,
       {"55 12.40 Α ΠΑΠΑΔΟΠΟΥΛΟΣ"}, nullptr},
      {"the quiet file's last line cut in its amount", "utf8",
       head + csv("Α", 24, "10.00;2.40;12.40") + "099999999;2024-05-02;161;Α;25;20.00;4.80;24;;", kQuiet,
       {"24 12.40 Α "}, "line 3 cannot be taken in as it stands"},
      {"the quiet file's last line cut before its name", "utf8",
       head + csv("Α", 26, "10.00;2.40;12.40") + "099999999;2024-05-02;161;Α;27;20.00", kQuiet, {"26 12.40 Α "},
       "line 3 cannot be taken in as it stands"},
      {"no line end, the file written just now", "utf8",
       head + csv("Α", 28, "10.00;2.40;12.40") + "099999999;2024-05-02;161;Α;29;20.00;4.80;24.80;;", kNow,
       {"28 12.40 Α "}, "its last line (line 3) has no line end"},
      // Addresses in part are stored, and built with "00000" and the default text for what they leave out.
      {"counterpart addresses whole and in part", "utf8",
       "1;5;9;10;11;14;19;21;2;33;31;34;36;37\r\n"
       "099999999;2024-05-02;161;Α;30;10.00;2.40;12.40;123456783;Δέλτα;CY;Οδός 1;1010;Λευκωσία\r\n"
       "099999999;2024-05-02;161;Α;31;10.00;2.40;12.40;123456783;Έψιλον;;;10563;Αθήνα\r\n"
       "099999999;2024-05-02;161;Α;32;10.00;2.40;12.40;123456783;Ζήτα;;Οδός 2;;\r\n"
       "099999999;2024-05-02;161;Α;33;10.00;2.40;12.40;123456783;Ήτα;;Οδός 3;;Πάτρα\r\n",
       kNow, {"30 12.40 Α Δέλτα", "31 12.40 Α Έψιλον", "32 12.40 Α Ζήτα", "33 12.40 Α Ήτα"}, nullptr},
      {"device counterpart with a street alone", nullptr, device("A", 6, "\r\n", ";3;;;;;;;GR;;ΓΆ;Οδός"), kNow,
       {"6 12.40 A ΓΆ"}, nullptr},
      {"device counterpart without a city", nullptr, device("A", 7, "\r\n", ";3;;;;;;;GR;;ΓΆ;Οδός;1;10563"), kNow,
       {"7 12.40 A ΓΆ"}, nullptr},
      {"device issuer with a street alone", nullptr, device("A", 8, "\r\n", ";3;;;;;;;GR;;ΓΆ;;;;;;;;Οδός"), kNow,
       {"8 12.40 A ΓΆ"}, nullptr},
      // Stored, these would only be refused by the platform: an invoice names its counterpart, and an amount in
      // another currency needs its rate to EUR, which a line cannot give.
      {"an invoice without its counterpart", "utf8",
       head + csv("Α", 50, "10.00;2.40;12.40") + "099999999;2024-05-02;161;Α;51;10.00;2.40;12.40;;\r\n", kNow,
       {"50 12.40 Α "}, "line 3 cannot be taken in as it stands"},
      {"a device invoice whose counterpart's VAT number fails its check digit", nullptr,
       replaced(device("Α", 11, "\r\n"), ";123456783;", ";123456784;"), kNow, {},
       "counterpart VAT number \"123456784\" is not a valid Greek VAT number", 11},
      {"a device invoice without its counterpart", nullptr,
       replaced(device("Α", 9, "\r\n"), ";123456783;", ";;"), kNow, {},
       "an invoice of type 1.1 needs its counterpart: the counterpart's VAT number (field 2) is empty", 9},
      // Codes the platform's schema has or has not, on each path.
      {"a CSV invoice classified E3_598_001", "utf8",
       "1;5;9;10;11;14;19;21;2;26;27\r\n099999999;2024-05-02;161;Α;56;10.00;2.40;12.40;123456783;E3_598_001;category1_1\r\n",
       kNow, {"56 12.40 Α "}, nullptr},
      {"a device invoice classified E3_598_001 by its rule", nullptr, replaced(device("Α", 16, "\r\n"), ";161;", ";167;"),
       kNow, {"16 12.40 Α "}, nullptr},
      {"a device document of type 8.7 by its rule", nullptr, replaced(device("Α", 17, "\r\n"), ";161;", ";166;"), kNow,
       {}, "the document type \"8.7\" is not in the platform's list", 17},
      {"a device invoice in ZMW", nullptr, replaced(device("Α", 18, "\r\n"), ";EUR;", ";ZMW;"), kNow, {},
       "currency \"ZMW\" (field 22) is not in the platform's list", 18},
      {"a device invoice to CW", nullptr, device("Α", 19, "\r\n", ";3;;;;;;;CW;;ΓΆ"), kNow, {},
       "counterpart country \"CW\" (field 31) is not in the platform's list", 19},
      {"a retail receipt in dollars", "utf8",
       "1;5;9;10;11;14;19;21;2;22\r\n099999999;2024-05-02;172;Α;52;10.00;2.40;12.40;;USD\r\n"
       "099999999;2024-05-02;161;Α;53;10.00;2.40;12.40;123456783;EUR\r\n",
       kNow, {"53 12.40 Α "}, "line 2 cannot be taken in as it stands"},
      {"a device invoice of three-decimal amounts, its total their sum rounded once", nullptr,
       replaced(replaced(replaced(device("Α", 20, "\r\n"), ";10.00;", ";1.006;"), ";2.40;", ";0.246;"), ";12.40;",
                ";1.25;"),
       kNow, {"20 1.26 Α "}, nullptr},
      {"a device retail receipt in dollars", nullptr,
       replaced(replaced(Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, 10, 173), 1253), ";173;", ";172;"),
                ";EUR;", ";USD;"),
       kNow, {}, "currency USD (field 22) needs an exchange rate, which only a submitted document can give", 10},
  };
  // Each stored record's document as it is built to be sent, judged as the platform judges it.
  const auto judged = [&] {
    std::string breaches;
    const std::string first = db.Scalar("SELECT MIN(RID) FROM ostrel"), last = db.Scalar("SELECT MAX(RID) FROM ostrel");
    for (int rid = first.empty() ? 1 : std::stoi(first); !last.empty() && rid <= std::stoi(last); ++rid) {
      PropertyMap props;
      if (db.Scalar("SELECT COUNT(*) FROM ostrel WHERE RID=" + std::to_string(rid)) == "0") continue;
      EXPECT_TRUE(ReadProperties(db.Db(), rid, props));
      std::ostringstream xml;
      EXPECT_TRUE(BuildRecordXml(1, props, xml));
      if (const std::string b = doc_rules::BreachText(doc_rules::JudgePlatformXml(xml.str())); !b.empty())
        breaches += "RID " + std::to_string(rid) + ": " + b + "\n" + xml.str() + "\n";
    }
    return breaches;
  };
  // The records by document number (the cases use 1 to 53), and none besides.
  // Read on the test's one connection: a connection per look-up made the server back end's run minutes long.
  const auto stored = [&] {
    cSQLITE3& one = db.Db();
    std::map<int, std::string> byNumber;
    one.prepare("SELECT RID, PVALUE FROM myprop WHERE PNAME='invoiceHeader/aa'");
    while (one.stepQuery()) {
      const std::string number = one.getColumnTextAt(1);
      if (!number.empty() && number.size() < 3 && std::all_of(number.begin(), number.end(), ::isdigit) &&
          std::to_string(std::stoi(number)) == number)
        byNumber[std::stoi(number)] = one.getColumnTextAt(0);
    }
    std::vector<std::string> rows;
    for (int aa = 1; aa < 60; ++aa) {
      if (!byNumber.count(aa)) continue;
      const std::string rid = byNumber[aa];
      const auto prop = [&](const std::string& name) {
        one.prepare("SELECT PVALUE FROM myprop WHERE RID=" + rid + " AND PNAME='" + name + "'");
        return one.stepQuery() ? one.getColumnTextAt(0) : std::string();
      };
      rows.push_back(prop("invoiceHeader/aa") + " " + prop("invoiceSummary/totalGrossValue") + " " +
                     prop("invoiceHeader/series") + " " + prop("counterpart/name"));
    }
    EXPECT_EQ(static_cast<std::size_t>(Records()), rows.size());
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.Exec("DELETE FROM ostrel");
    db.Exec("DELETE FROM myprop");
    db.Exec("DELETE FROM myascii");
    fs::remove_all(data);
    fs::create_directories(data);
    std::string file, relative;
    if (c.encoding != nullptr) {
      db.Exec(std::string("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (0, 'MyCsvEncoding', '") + c.encoding +
              "')");
      relative = "sales.csv";
      file = data + "/" + relative;
      WriteBytes(file, c.bytes);
    } else {
      const int daily = c.records.empty() ? c.daily : std::stoi(c.records.at(0));
      relative = std::string(kDev1) + "/0001/" + Stem(kDev1, "240502", 1, daily) + "_e.txt";
      file = data + "/" + relative;
      WriteBytes(file, c.bytes);
    }
    if (c.quiet > minutes(0)) fs::last_write_time(file, fs::file_time_type::clock::now() - c.quiet);
    Make(c.encoding != nullptr ? 2 : 1);
    Run();
    const std::string log = db.LogText();
    EXPECT_EQ(stored(), c.records) << log;
    EXPECT_EQ(judged(), "");
    if (c.keptBecause == nullptr) {
      EXPECT_FALSE(Exists(relative)) << log;
      EXPECT_TRUE(Exists("Done/" + relative)) << log;
    } else {
      EXPECT_TRUE(Exists(relative)) << log;
      EXPECT_FALSE(Exists("Done/" + relative));
      // A device file's document names the file; a CSV file names its line.
      EXPECT_NE(log.find(c.encoding == nullptr ? " not taken: " + std::string(c.keptBecause) + ", file " + file
                                               : "File " + file + " kept for the next run: " + c.keptBecause),
                std::string::npos)
          << log;
    }
  }
}


// ---- Retail receipts of realistic sources, through the intake into their summaries ----

// Half up, for amounts that are not negative.
long long HalfUp(long long value, long long divisor) { return (value + divisor / 2) / divisor; }

// How a receipt's VAT is worked out.
enum class eROUNDING {
  PerLine,   // an ERP: each line's net to the cent, its VAT rounded, then summed per rate
  PerUnit,   // the VAT of one unit rounded, times the quantity
  Mills,     // three decimals kept and written; the total is the sum of the parts each rounded to cents
  PerItem,   // a device: each item's VAT rounded, then summed per rate
};

// One receipt: the net and VAT of slots 12 (super-reduced), 13 (reduced) and 14 (normal rate) in units of
// 10^-decimals, and its total as written (cents).
struct sRECEIPT {
  long long net[3] = {}, vat[3] = {};
  int decimals = 2;
  long long total = 0;
};

// A receipt of 1 to 12 items (15 for a device) at the rates of slots 12 to 14, most at the normal rate.
sRECEIPT MakeReceipt(std::mt19937& random, eROUNDING rounding, const int (&rates)[3]) {
  sRECEIPT r;
  r.decimals = rounding == eROUNDING::Mills ? 3 : 2;
  const int items = 1 + static_cast<int>(random() % (rounding == eROUNDING::PerItem ? 15 : 12));
  for (int i = 0; i < items; ++i) {
    const unsigned pick = random() % 10;
    const int slot = pick < 6 ? 2 : pick < 9 ? 1 : 0;
    const long long rate = rates[slot];
    if (rounding == eROUNDING::PerItem) {
      const long long net = (10 + static_cast<long long>(random() % 2491)) * (1 + static_cast<long long>(random() % 3));
      r.net[slot] += net;
      r.vat[slot] += HalfUp(net * rate, 100);
      continue;
    }
    const long long unit = 100 + static_cast<long long>(random() % 29901);  // mills
    // Counted (1 to 4) or, but per unit, now and then weighed (0.050 to 2.500).
    const bool weighed = rounding != eROUNDING::PerUnit && random() % 10 >= 7;
    const long long quantity = weighed ? 50 + static_cast<long long>(random() % 2451)
                                       : 1000 * (1 + static_cast<long long>(random() % 4));  // mills
    if (rounding == eROUNDING::PerLine) {
      const long long net = HalfUp(unit * quantity, 10000);
      r.net[slot] += net;
      r.vat[slot] += HalfUp(net * rate, 100);
    } else if (rounding == eROUNDING::PerUnit) {
      const long long net = HalfUp(unit, 10);
      r.net[slot] += net * (quantity / 1000);
      r.vat[slot] += HalfUp(net * rate, 100) * (quantity / 1000);
    } else {
      const long long net = HalfUp(unit * quantity, 1000);
      r.net[slot] += net;
      r.vat[slot] += HalfUp(net * rate, 100);
    }
  }
  for (int k = 0; k < 3; ++k)
    r.total += r.decimals == 2 ? r.net[k] + r.vat[k] : HalfUp(r.net[k], 10) + HalfUp(r.vat[k], 10);
  return r;
}

// Whether a part of the receipt is beyond a cent off its rate: a receipt the intake judged alone refused.
bool BeyondACent(const sRECEIPT& r, const int (&rates)[3]) {
  for (int k = 0; k < 3; ++k) {
    const long long scale = r.decimals == 3 ? 10 : 1;
    const long long off = r.vat[k] * 100 - r.net[k] * rates[k];
    if (r.net[k] != 0 && (off > 100 * scale || off < -100 * scale)) return true;
  }
  return false;
}

// The receipt as a CSV line of header kRetailHead: a slot without amounts is left empty.
constexpr const char* kRetailHead = "1;5;11;24;12;13;14;17;18;19;21;25;26;27\r\n";
std::string RetailCsvLine(const std::string& afm, const std::string& day, int number, const sRECEIPT& r) {
  const auto amount = [&](long long units, bool slotUsed) { return slotUsed ? UnitsText(units, r.decimals) : ""; };
  std::string line = afm + ";" + day + ";" + std::to_string(number) + ";11.1";
  for (int k = 0; k < 3; ++k) line += ";" + amount(r.net[k], r.net[k] != 0 || r.vat[k] != 0);
  for (int k = 0; k < 3; ++k) line += ";" + amount(r.vat[k], r.net[k] != 0 || r.vat[k] != 0);
  return line + ";" + UnitsText(r.total, 2) + ";3;E3_561_003;category1_2\r\n";
}

// The receipt as a device's e-journal line of type 173.
std::string RetailELine(const std::string& yymmdd, int daily, const sRECEIPT& r) {
  std::string line = std::string(kImportAfm) + ";;" + kDev1 + ";;20" + yymmdd + "101500;" + std::to_string(daily) +
                     ";" + std::to_string(daily + 100) + ";1;173;Α;" + std::to_string(daily);
  for (int k = 0; k < 3; ++k) line += ";" + UnitsText(r.net[k], 2);
  line += ";0.00;0.00";
  for (int k = 0; k < 3; ++k) line += ";" + UnitsText(r.vat[k], 2);
  return line + ";0.00;" + UnitsText(r.total, 2) + ";EUR;ABCDEF";
}

// Receipts as tills, ERPs and devices compute them, from CSV files and device files, reach the platform:
// every summary stored is one the sender stand-in marks, every receipt is listed by exactly one summary (or
// held with its reason, alone), the summaries add up to their receipts, no two lines of a category make
// one the rule takes, and the files leave for Done unless they hold a receipt that waits.
TEST_P(IntakeShapesTest, EverySoundRetailReceiptIsSummedAndMarked) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 6 / 1});
  CsvSourceWithDailyRetail("MyCsvEncoding", "utf8");
  db.Exec("UPDATE myprofile SET PVALUE='2' WHERE PNAME='PROC173'");
  db.AddAgent(4, "094014201", 1, 0, 4);  // an island company: VAT class M/M, the reduced rates
  constexpr int kNormal[3] = {6, 13, 24}, kIsland[3] = {4, 9, 17};
  struct sFILE {
    std::string name;   // below the data folder
    std::string bytes;
    bool kept = false;  // stays in the data folder
  };
  struct Case {
    const char* name;
    std::vector<sFILE> files;
    long long receipts = 0, total = 0;  // all of them, and their totals (cents)
    long long keptTotal = 0;            // of those not summed, each kept with its reason
    int mode = 2;
    std::vector<const char*> said = {};  // in the log
    std::function<void()> before = nullptr;
    std::function<void()> after = nullptr;
    std::vector<std::string> categories = {};  // when given: "category net VAT" of the summaries, each summed
  };
  std::vector<Case> cases;
  std::mt19937 random(20261216);
  const auto csvDay = [&](const char* name, const char* afm, const int (&rates)[3], eROUNDING rounding, int count,
                          bool needBeyond) {
    Case c{name, {{"day.csv", kRetailHead}}};
    int beyond = 0;
    for (int i = 0; i < count; ++i) {
      const sRECEIPT r = MakeReceipt(random, rounding, rates);
      beyond += BeyondACent(r, rates) ? 1 : 0;
      c.files[0].bytes += RetailCsvLine(afm, "2024-05-20", i + 1, r);
      ++c.receipts;
      c.total += r.total;
    }
    if (needBeyond) {
      EXPECT_GT(beyond, 0) << name << ": a source today's intake refuses receipts of";
    }
    return c;
  };
  cases.push_back(csvDay("an ERP's receipts, each line's VAT rounded", "099999999", kNormal, eROUNDING::PerLine, 200,
                         true));
  cases.push_back(csvDay("an island ERP's receipts, each line's VAT rounded", "094014201", kIsland,
                         eROUNDING::PerLine, 200, true));
  cases.push_back(csvDay("receipts whose VAT is worked out per unit, times the quantity", "099999999", kNormal,
                         eROUNDING::PerUnit, 200, true));
  cases.push_back(csvDay("three-decimal parts whose total is the sum of their rounded values", "099999999", kNormal,
                         eROUNDING::Mills, 200, false));
  {
    // A 9-cent item at 6 % beside 13 % items, its rate nearer 13 %, written in the 24 % slot and in its own
    // slot, among ordinary receipts of the day in another file: each keeps the rate of the slot it is in.
    Case c{"a 9-cent item at 6 % beside 13 % items", {{"a.csv", kRetailHead}, {"b.csv", kRetailHead}}};
    for (int i = 1; i <= 20; ++i) {
      c.files[0].bytes += "099999999;2024-05-20;" + std::to_string(i) + ";11.1;;;10.00;;;2.40;12.40;3;E3_561_003;"
                          "category1_2\r\n";
      c.total += 1240;
    }
    c.files[1].bytes += "099999999;2024-05-20;100;11.1;;2.84;0.09;;0.36;0.01;3.30;3;E3_561_003;category1_2\r\n"
                        "099999999;2024-05-20;101;11.1;0.09;2.84;;0.01;0.36;;3.30;3;E3_561_003;category1_2\r\n";
    c.total += 660;
    c.receipts = 22;
    c.categories = {"1 200.09 48.01", "2 5.68 0.72", "3 0.09 0.01"};
    cases.push_back(std::move(c));
  }
  {
    // An earlier version stored the day's summary without the list of its receipts; a file still in the data
    // folder was never taken in.
    Case c{"a late receipt of a day whose summary was stored without its list",
           {{"late.csv", std::string(kRetailHead) +
                             "099999999;2024-05-19;1;11.1;;;10.00;;;2.40;12.40;3;E3_561_003;category1_2\r\n"
                             "099999999;2024-05-20;2;11.1;;;20.00;;;4.80;24.80;3;E3_561_003;category1_2\r\n"}},
           2, 3720};
    c.before = [&] {
      db.Exec("INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, OWNOTHER) VALUES (3, 1, '3.0.099999999.2024-05-19.11.1', 1)");
    };
    c.after = [&] {
      EXPECT_EQ(db.Scalar("SELECT PVALUE FROM myprop WHERE PNAME='invoiceSummary/totalGrossValue' AND RID=(SELECT RID "
                          "FROM ostrel WHERE FHMKEY='3.0.099999999.2024-05-19.11.1-2')"),
                "12.40");
    };
    c.said = {"was never taken in before, so it goes into a further summary of 3.0.099999999.2024-05-19.11.1"};
    cases.push_back(std::move(c));
  }
  {
    // One receipt whose total is not its amounts' sum among an ERP's receipts: named, and the file waits for
    // it alone.
    Case c = csvDay("one damaged receipt among a file's receipts", "099999999", kNormal, eROUNDING::PerLine, 30, false);
    c.files[0].bytes += "099999999;2024-05-20;31;11.1;;;10.00;;;2.40;12.41;3;E3_561_003;category1_2\r\n";
    c.files[0].kept = true;
    c.receipts += 1;
    c.total += 1241;
    c.keptTotal = 1241;
    c.said = {"Το σύνολο 12,41 (πεδίο 21) δεν είναι το άθροισμα των καθαρών ποσών και του ΦΠΑ (12,40), γραμμή 32",
              "kept for the next run: line 32 cannot be taken in as it stands (its log line says why): the file waits "
              "until it is mended; its other 30 retail receipts are summed now"};
    cases.push_back(std::move(c));
  }
  {
    // A device that rounds each item's VAT: one receipt a file, on two days.
    Case c{"a device's receipts, each item's VAT rounded", {}};
    c.mode = 1;
    int beyond = 0;
    for (int daily = 1; daily <= 40; ++daily) {
      const std::string yymmdd = daily <= 20 ? "240519" : "240520";
      const sRECEIPT r = MakeReceipt(random, eROUNDING::PerItem, kNormal);
      beyond += BeyondACent(r, kNormal) ? 1 : 0;
      c.files.push_back({std::string(kDev1) + "/0001/" + Stem(kDev1, yymmdd, 1, daily) + "_e.txt",
                         Utf8ToCodePage(RetailELine(yymmdd, daily, r), 1253) + "\r\n"});
      ++c.receipts;
      c.total += r.total;
    }
    EXPECT_GT(beyond, 0) << "a source today's intake refuses receipts of";
    cases.push_back(std::move(c));
  }
  {
    // A device receipt with VAT on no net, which no rate makes: held with its reason before it is summed, and
    // its file stays; the day's other receipts are summed and their files leave.
    Case c{"a device receipt no line can carry among sound ones", {}};
    c.mode = 1;
    for (int daily = 1; daily <= 10; ++daily) {
      sRECEIPT r;
      r.net[2] = 1000;
      r.vat[2] = 240;
      r.vat[1] = daily == 4 ? 100 : 0;
      r.total = r.net[2] + r.vat[2] + r.vat[1];
      c.files.push_back({std::string(kDev1) + "/0001/" + Stem(kDev1, "240520", 1, daily) + "_e.txt",
                         Utf8ToCodePage(RetailELine("240520", daily, r), 1253) + "\r\n", daily == 4});
      ++c.receipts;
      c.total += r.total;
    }
    c.keptTotal = 1340;
    c.said = {"not taken: VAT 1.00 is not a VAT of category 8 (0%) on 0.00 (fields 13 and 18)"};
    cases.push_back(std::move(c));
  }

  // The summaries: each one's document judged as the sender stand-in judges what it sends, its gross value,
  // and its lines by category.
  const auto summaries = [&](std::string& breaches, long long& gross, std::string& mergeable,
                             std::map<std::string, std::pair<long long, long long>>& byCategory) {
    cSQLITE3& one = db.Db();
    std::vector<int> rids;
    one.prepare("SELECT RID FROM ostrel WHERE RECTYPE=1 AND RID IN (SELECT RID FROM myprop)");
    while (one.stepQuery()) rids.push_back(std::stoi(one.getColumnTextAt(0)));
    one.finalize();
    for (int rid : rids) {
      PropertyMap props;
      EXPECT_TRUE(ReadProperties(one, rid, props));
      std::ostringstream xml;
      EXPECT_TRUE(BuildRecordXml(1, props, xml));
      if (const std::string b = doc_rules::BreachText(doc_rules::JudgeSentRecord(1, xml.str())); !b.empty())
        breaches += "RID " + std::to_string(rid) + ": " + b + "\n";
      sWRITTENAMOUNT a;
      if (ReadWrittenAmount(props["invoiceSummary/totalGrossValue"], a)) gross += static_cast<long long>(AmountAt(a, 2));
      std::vector<std::tuple<std::string, long long, long long>> lines;
      for (int n = 1; props.count("invoiceDetails." + std::to_string(n) + "/netValue") > 0; ++n) {
        const std::string at = "invoiceDetails." + std::to_string(n) + "/";
        sWRITTENAMOUNT net, vat;
        ReadWrittenAmount(props[at + "netValue"], net);
        ReadWrittenAmount(props[at + "vatAmount"], vat);
        lines.emplace_back(props[at + "vatCategory"], static_cast<long long>(AmountAt(net, 2)),
                           static_cast<long long>(AmountAt(vat, 2)));
        byCategory[props[at + "vatCategory"]].first += std::get<1>(lines.back());
        byCategory[props[at + "vatCategory"]].second += std::get<2>(lines.back());
      }
      for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t j = i + 1; j < lines.size(); ++j)
          if (std::get<0>(lines[i]) == std::get<0>(lines[j]) &&
              LineVatRateFault(std::get<1>(lines[i]) + std::get<1>(lines[j]), std::get<2>(lines[i]) + std::get<2>(lines[j]),
                               std::stoi(std::get<0>(lines[i]))).empty())
            mergeable += "RID " + std::to_string(rid) + " lines " + std::to_string(i + 1) + " and " +
                         std::to_string(j + 1) + "\n";
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : {"ostrel", "myprop", "mylianiki"}) db.Exec(std::string("DELETE FROM ") + table);
    fs::remove_all(data);
    fs::create_directories(data);
    if (c.before) c.before();
    for (const sFILE& f : c.files) WriteBytes(data + "/" + f.name, f.bytes);
    const std::size_t logBefore = db.LogText().size();
    Make(c.mode);
    Run();
    const std::string log = db.LogText().substr(logBefore);
    std::string breaches, mergeable;
    long long gross = 0;
    std::map<std::string, std::pair<long long, long long>> byCategory;
    summaries(breaches, gross, mergeable, byCategory);
    if (!c.categories.empty()) {
      std::vector<std::string> sums;
      for (const auto& [category, amounts] : byCategory)
        sums.push_back(category + " " + UnitsText(amounts.first, 2) + " " + UnitsText(amounts.second, 2));
      EXPECT_EQ(sums, c.categories);
    }
    EXPECT_EQ(breaches, "") << log;
    EXPECT_EQ(mergeable, "") << "lines the rule takes as one";
    EXPECT_EQ(gross + c.keptTotal, c.total) << log;
    const long long listed = db.Count("SELECT COUNT(*) FROM mylianiki");
    EXPECT_EQ(listed, c.receipts - (c.keptTotal > 0 ? 1 : 0)) << log;
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM (SELECT FHMDETAIL FROM mylianiki GROUP BY FHMDETAIL HAVING COUNT(*) > 1) D"),
              0);
    for (const sFILE& f : c.files) {
      EXPECT_EQ(Exists(f.name), f.kept) << f.name << "\n" << log;
      EXPECT_EQ(Exists("Done/" + f.name), !f.kept) << f.name;
    }
    for (const char* text : c.said) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    if (c.after) c.after();
  }
}

// A slot states its part's rate: each part keeps that rate's category, a VAT some rounding of it gives is
// taken (a per-unit VAT of cheap items too, in a mainland company's tables only), and one no rounding gives
// is held with its reason and its file, on the CSV and the device paths, invoices and receipts alike.
TEST_P(IntakeShapesTest, APartKeepsItsSlotsRateAndAVatNoRoundingGivesIsHeld) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 6 / 1});
  CsvSourceWithDailyRetail("MyCsvEncoding", "utf8");
  db.Exec("UPDATE myprofile SET PVALUE='2' WHERE PNAME='PROC173'");
  db.AddAgent(4, "094014201", 1, 0, 4);  // an island company: VAT class M/M, the reduced rates
  enum class ePATH { CsvInvoice, CsvReceipt, DeviceInvoice, DeviceReceipt };
  struct Case {
    const char* name;
    ePATH path;
    const char* afm;                        // of a CSV line's issuer
    std::array<const char*, 6> amounts;     // nets and VATs of slots 12-14 and 17-19; "" none
    std::vector<std::string> lines;         // "category net VAT" of what is stored; none: held
    const char* because = nullptr;          // the reason a held one is named with
  };
  constexpr const char* kMainland = "099999999";
  constexpr const char* kIsland = "094014201";
  const std::vector<Case> cases = {
      {"0.41 x 100 at 6 %, VAT per unit", ePATH::CsvInvoice, kMainland, {"41.00", "", "", "2.00", "", ""},
       {"3 41.00 2.00"}},
      {"0.11 x 100 at 13 %, VAT per unit", ePATH::CsvInvoice, kMainland, {"", "11.00", "", "", "1.00", ""},
       {"2 11.00 1.00"}},
      {"a per-unit 6 % line beside an exact 24 % one", ePATH::CsvInvoice, kMainland,
       {"41.00", "", "30.00", "2.00", "", "7.20"}, {"1 30.00 7.20", "3 41.00 2.00"}},
      {"an ERP's lines rounded each", ePATH::DeviceInvoice, nullptr, {"", "", "155.27", "", "", "37.28"},
       {"1 155.27 37.28"}},
      {"0.41 x 100 at 6 % in a receipt", ePATH::CsvReceipt, kMainland, {"41.00", "", "", "2.00", "", ""},
       {"3 41.00 2.00"}},
      {"0.11 x 100 at 13 % in a receipt", ePATH::CsvReceipt, kMainland, {"", "11.00", "", "", "1.00", ""},
       {"2 11.00 1.00"}},
      {"0.07 x 200 at 13 % in a device's receipt", ePATH::DeviceReceipt, nullptr, {"", "14.00", "", "", "2.00", ""},
       {"2 14.00 2.00"}},
      {"an island company's receipt at 17 %", ePATH::CsvReceipt, kIsland, {"", "", "10.00", "", "", "1.70"},
       {"4 10.00 1.70"}},
      {"VAT 20.00 on 100.00 at 24 %", ePATH::CsvInvoice, kMainland, {"", "", "100.00", "", "", "20.00"}, {},
       "VAT 20.00 is not a VAT of category 1 (24%) on 100.00"},
      {"VAT 0.01 on 1,000.00 at 6 %", ePATH::CsvInvoice, kMainland, {"1000.00", "", "", "0.01", "", ""}, {},
       "VAT 0.01 is not a VAT of category 3 (6%) on 1000.00"},
      {"VAT 9.50 on 100.00 at 13 %", ePATH::CsvInvoice, kMainland, {"", "100.00", "", "", "9.50", ""}, {},
       "VAT 9.50 is not a VAT of category 2 (13%) on 100.00"},
      {"VAT the net at 24 % in a receipt", ePATH::CsvReceipt, kMainland, {"", "", "100.00", "", "", "100.00"}, {},
       "VAT 100.00 is not a VAT of category 1 (24%) on 100.00 (fields 14 and 19)"},
      {"nets swapped between the 6 % and 24 % slots", ePATH::CsvReceipt, kMainland,
       {"50.00", "", "10.00", "0.60", "", "12.00"}, {}, "VAT 0.60 is not a VAT of category 3 (6%) on 50.00"},
      {"an island company's receipt at 24 %", ePATH::CsvReceipt, kIsland, {"", "", "100.00", "", "", "24.00"}, {},
       "VAT 24.00 is not a VAT of category 4 (17%) on 100.00"},
      {"a device's invoice at 20 % in the 24 % slot", ePATH::DeviceInvoice, nullptr,
       {"", "", "100.00", "", "", "20.00"}, {}, "VAT 20.00 is not a VAT of category 1 (24%) on 100.00"},
      {"a device's receipt at 18 % in the 13 % slot", ePATH::DeviceReceipt, nullptr,
       {"", "100.00", "", "", "18.00", ""}, {}, "VAT 18.00 is not a VAT of category 2 (13%) on 100.00"},
  };
  // Every record's lines, "category net VAT", in the order of their categories.
  const auto storedLines = [&] {
    std::vector<std::string> lines;
    cSQLITE3& one = db.Db();
    one.prepare("SELECT P.PNAME, P.PVALUE FROM myprop P JOIN ostrel O ON O.RID=P.RID WHERE O.RECTYPE=1 AND "
                "P.PNAME LIKE 'invoiceDetails.%' ORDER BY P.RID, P.PNAME");
    std::map<std::string, std::map<std::string, std::string>> byLine;
    while (one.stepQuery()) {
      const std::string name = one.getColumnTextAt(0);
      byLine[name.substr(0, name.find('/'))][name.substr(name.find('/') + 1)] = one.getColumnTextAt(1);
    }
    one.finalize();
    for (auto& [line, values] : byLine)
      lines.push_back(values["vatCategory"] + " " + values["netValue"] + " " + values["vatAmount"]);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : {"ostrel", "myprop", "mylianiki"}) db.Exec(std::string("DELETE FROM ") + table);
    fs::remove_all(data);
    fs::create_directories(data);
    const auto& a = c.amounts;
    const auto text = [](const char* amount) { return std::string(*amount ? amount : "0.00"); };
    long long total = 0;
    for (const char* amount : a) {
      sWRITTENAMOUNT cents;
      if (*amount && ReadWrittenAmount(amount, cents)) total += static_cast<long long>(AmountAt(cents, 2));
    }
    std::string file;
    if (c.path == ePATH::CsvInvoice || c.path == ePATH::CsvReceipt) {
      const bool invoice = c.path == ePATH::CsvInvoice;
      file = "day.csv";
      std::string line = std::string(c.afm) + (invoice ? ";" + std::string(kCounterpartAfm) : "") + ";2024-05-20;" +
                         (invoice ? "Τ;7;1.1" : "7;11.1");
      for (const char* amount : a) line += ";" + std::string(amount);
      line += ";" + UnitsText(total, 2) + ";3;" + (invoice ? "E3_561_001;category1_1" : "E3_561_003;category1_2");
      WriteBytes(data + "/" + file, std::string(invoice ? "1;2;5;10;11;24;12;13;14;17;18;19;21;25;26;27\r\n" : kRetailHead) +
                                        line + "\r\n");
      Make(2);
    } else {
      const bool invoice = c.path == ePATH::DeviceInvoice;
      file = std::string(kDev1) + "/0001/" + Stem(kDev1, "240520", 1, 7) + "_e.txt";
      const std::string line = std::string(kImportAfm) + ";" + (invoice ? kCounterpartAfm : "") + ";" + kDev1 +
                               ";;20240520101500;7;107;1;" + (invoice ? "161" : "173") + ";Α;7;" + text(a[0]) + ";" +
                               text(a[1]) + ";" + text(a[2]) + ";0.00;0.00;" + text(a[3]) + ";" + text(a[4]) + ";" +
                               text(a[5]) + ";0.00;" + UnitsText(total, 2) + ";EUR;ABCDEF";
      WriteBytes(data + "/" + file, Utf8ToCodePage(line, 1253) + "\r\n");
      Make(1);
    }
    const std::size_t logBefore = db.LogText().size();
    Run();
    const std::string log = db.LogText().substr(logBefore);
    EXPECT_EQ(storedLines(), c.lines) << log;
    EXPECT_EQ(Exists(file), c.lines.empty()) << log;
    if (c.because != nullptr) {
      EXPECT_NE(log.find(c.because), std::string::npos) << log;
    }
  }
}

// Codes a source wrote with blanks around them (a fixed-width export's "GR ", a rule's type typed "1.1 ") are
// stored as the codes they are, by the CSV and the device intake alike and on either back end, one of which
// keeps the blanks and the other drops those after the text when it reads them.
TEST_P(IntakeShapesTest, CodesWithBlanksAroundThemAreStoredAsTheCodes) {
  using namespace std::chrono;
  IntakeDayFor day(sys_days{year{2024} / 6 / 1});
  db.AddAgent(3, "099999999", 1);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"PROC190", "1"}, {"MYDOCID190", "1.1 "}, {"MYCLASSTYPE190", " E3_561_001"}, {"MYCLASSCTG190", "category1_1 "},
           {"MYPAYTYPE190", "3 "}})
    db.AddProfileRow(1, name, value);
  db.Exec("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (0, 'MyCsvEncoding', 'utf8')");
  WriteBytes(data + "/sales.csv",
             "1;5;9;10;11;14;19;21;2;31;38;22;24;25;26;27\r\n"
             "099999999;2024-05-02;190;A;1;10.00;2.40;12.40;123456783;GR ; GR;EUR ;;;;\r\n"
             "099999999;2024-05-02;;B;2;10.00;2.40;12.40;123456783; GR;GR ; EUR;1.1 ;3 ;E3_561_001 ; category1_1\r\n");
  Make(2);
  Run();
  std::string further;
  for (int p = 24; p <= 38; ++p) further += ";" + std::string(p == 31 ? " GR" : p == 38 ? "GR " : "");
  const std::string device = std::string(kDev1) + "/0001/" + Stem(kDev1, "240502", 1, 7) + "_e.txt";
  WriteBytes(data + "/" + device, Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, 7, 190) + further, 1253));
  Make(1);
  Run();
  const std::string log = db.LogText();
  EXPECT_TRUE(Exists("Done/sales.csv")) << log;
  EXPECT_TRUE(Exists("Done/" + device)) << log;
  ASSERT_EQ(Records(), 3) << log;
  std::map<std::string, std::map<std::string, std::string>> stored;  // RID -> the codes
  cSQLITE3 read("t", db.Connection(), true);
  ASSERT_TRUE(read.prepare("SELECT RID, PNAME, PVALUE FROM myprop"));
  while (read.stepQuery()) {
    const std::string path = read.getColumnTextAt(1), value = read.getColumnTextAt(2);
    if (!IsPlatformCodePath(path)) continue;
    EXPECT_EQ(value, Trim(value)) << path;
    stored[read.getColumnTextAt(0)][path] = value;
  }
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& [rid, codes] : stored) {
    SCOPED_TRACE(rid);
    for (const auto& [path, value] : std::map<std::string, std::string>{
             {"invoiceHeader/invoiceType", "1.1"},
             {"invoiceHeader/currency", "EUR"},
             {"counterpart/country", "GR"},
             {"paymentMethods/paymentMethodDetails.1/type", "3"},
             {"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_561_001"},
             {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_1"}}) {
      const auto it = codes.find(path);
      EXPECT_EQ(it == codes.end() ? "(none)" : it->second, value) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, IntakeShapesTest, kBothBackEnds, BackEndName);

// Without content keys only the note of stored lines keeps a CSV file's invoices from being stored
// twice: it must outlive every run that ends with the file still in the data folder, and go with the
// file once it moved to Done.
TEST_F(ImportThreadTest, CsvFileStillInTheDataFolderIsNeverStoredTwice) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 6 / 1});
  CsvSourceWithDailyRetail("MyCsvID", "0");
  const std::string notes = db.Root() / "csvtaken";
  const auto noteCount = [&] {
    return fs::exists(notes) ? std::distance(fs::directory_iterator(notes), fs::directory_iterator()) : 0;
  };
  struct Case {
    const char* name;
    bool move;
    bool refuseSummary;  // the retail summary cannot be stored
    bool refuseInvoice;  // the database refuses the last invoice
    bool blockMove;      // the file cannot move to Done
    int kept;            // records stored while the file stays
  };
  const Case cases[] = {
      {"retail summary not stored", true, true, false, false, 2},
      {"database refuses an invoice", true, false, true, false, 1},
      {"move fails", true, false, false, true, 3},
      {"moving off", false, false, false, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.Exec("DELETE FROM ostrel");
    db.Exec("DELETE FROM myprop");
    db.Exec("DELETE FROM mylianiki");  // a fresh database: no summary lists these receipts
    fs::remove_all(data);
    fs::remove_all(notes);
    WriteBytes(data + "/shop.csv",
               "1;5;11;24;12;17;21;2\n"
               "099999999;2024-01-02;1;11.1;10.00;2.40;12.40;\n"
               "099999999;2024-01-02;2;11.1;20.00;4.80;24.80;\n"
               "099999999;2024-01-02;3;1.1;100.00;24.00;124.00;123456783\n"
               "099999999;2024-01-02;4;1.1;50.00;12.00;62.00;123456783\n");
    if (c.refuseSummary)
      db.ExecPlain("CREATE TRIGGER no_summary BEFORE INSERT ON ostrel WHEN NEW.FHMKEY LIKE '3.%' "
                   "BEGIN SELECT RAISE(ABORT, 'summary refused'); END");
    if (c.refuseInvoice)
      db.ExecPlain("CREATE TRIGGER no_invoice BEFORE INSERT ON myprop WHEN NEW.PNAME='invoiceHeader/aa' AND "
                   "NEW.PVALUE='4' BEGIN SELECT RAISE(ABORT, 'invoice refused'); END");
    if (c.blockMove) WriteBytes(data + "/Done/shop.csv/in_the_way.txt", "x");  // a folder where the file should go
    for (int run = 0; run < 2; ++run) {
      Make(2, c.move);
      Run();
      EXPECT_EQ(Records(), c.kept) << "run " << run;
      EXPECT_TRUE(Exists("shop.csv")) << "run " << run;
      EXPECT_EQ(noteCount(), 1) << "run " << run;
    }
    if (!c.move) continue;
    if (c.refuseSummary) db.ExecPlain("DROP TRIGGER no_summary");
    if (c.refuseInvoice) db.ExecPlain("DROP TRIGGER no_invoice");
    if (c.blockMove) fs::remove_all(data + "/Done/shop.csv");
    Make(2);
    Run();
    EXPECT_EQ(Records(), 3);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '3.%'"), 1);
    EXPECT_TRUE(Exists("Done/shop.csv"));
    EXPECT_FALSE(Exists("shop.csv"));
    EXPECT_EQ(noteCount(), 0);
  }
}

// A kept CSV file's note of stored lines is found again after its data root was moved or restored under
// another path, and a note kept by the file's full path (as loads before source keys kept it) still
// counts: no line is stored twice.
TEST_F(ImportThreadTest, CsvFileKeptAcrossAMovedDataRootIsStoredOnce) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 6 / 1});
  CsvSourceWithDailyRetail("MyCsvID", "0");
  const std::string moved = db.Root() / "restored/data";
  const std::string text =
      "1;5;11;24;12;17;21;2\n"
      "099999999;2024-01-02;1;1.1;100.00;24.00;124.00;123456783\n"
      "099999999;2024-01-02;2;1.1;50.00;12.00;62.00;123456783\n"
      "099999999;2024-06-01;3;11.1;10.00;2.40;12.40;\n";  // a receipt of today keeps the file
  struct Case {
    const char* name;
    bool notedByPath;  // the note is kept by the file's full path (as loads before source keys kept it)
    bool moveRoot;     // the data root goes elsewhere after the first load
  };
  for (const Case& c : {Case{"noted by the source, root moved", false, true},
                        Case{"noted by the full path", true, false},
                        Case{"noted by the full path, root moved", true, true}}) {
    SCOPED_TRACE(c.name);
    const bool notedByPath = c.notedByPath;
    clock.Set(sys_days{year{2024} / 6 / 1});
    db.Exec("DELETE FROM ostrel");
    db.Exec("DELETE FROM myprop");
    db.Exec("DELETE FROM mylianiki");  // a fresh database: no summary lists these receipts
    fs::remove_all(data);
    fs::remove_all(db.Root() / "restored");
    fs::remove_all(db.Root() / "csvtaken");
    WriteBytes(data + "/shop.csv", text);
    if (notedByPath) {
      cSENDFILEOSTREL context(&db.Db(), 0, 2);
      cCSVPARAM profile;
      profile.file = data + "/shop.csv";
      profile.identification = 0;
      EXPECT_FALSE(LoadCSVfile(context, profile, nullptr));
    } else {
      Make(2);
      Run();
    }
    if (c.moveRoot) {
      // The whole root goes elsewhere: the file's full path changes, its place in the source does not.
      fs::create_directories(fs::path(moved).parent_path());
      fs::rename(data, moved);
    }
    ASSERT_EQ(Records(), 2) << db.LogText();
    const std::string folder = c.moveRoot ? moved : data;
    Make(2).DataPath = folder;
    Run();
    EXPECT_EQ(Records(), 2) << db.LogText();
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM myprop WHERE PNAME='invoiceSummary/totalGrossValue' AND PVALUE IN "
                       "('124.00', '62.00')"),
              2);
    EXPECT_TRUE(fs::exists(folder + "/shop.csv"));
    clock.Set(sys_days{year{2024} / 6 / 2});
    Make(2).DataPath = folder;
    Run();
    EXPECT_EQ(Records(), 3) << db.LogText();
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '3.%'"), 1);
    EXPECT_TRUE(fs::exists(folder + "/Done/shop.csv"));
    EXPECT_TRUE(fs::is_empty(db.Root() / "csvtaken"));
  }
}

// A note that a file's key kept before notes said whose they are is that file's for good: another file
// holding the same lines, in the same folder after a moved root or in another source's folder, never
// takes it over. Each file's lines are stored once, by that file.
TEST_F(ImportThreadTest, AnOldNoteOfAKeyStaysWithItsFile) {
  using namespace std::chrono;
  IntakeClock clock(sys_days{year{2024} / 6 / 1});
  CsvSourceWithDailyRetail("MyCsvID", "0");
  const std::string header = "1;5;11;24;12;17;21;2\n";
  const std::string invoices =
      "099999999;2024-01-02;1;1.1;100.00;24.00;124.00;123456783\n"
      "099999999;2024-01-02;2;1.1;50.00;12.00;62.00;123456783\n";
  const std::string other = db.Root() / "other";
  const std::string moved = db.Root() / "restored/data";
  const fs::path notes = std::string(db.Root() / "csvtaken");
  const auto grossValues = [&] {
    return db.Scalar("SELECT GROUP_CONCAT(PVALUE, ' ') FROM (SELECT PVALUE FROM myprop WHERE "
                     "PNAME='invoiceSummary/totalGrossValue' ORDER BY RID)");
  };
  for (const bool otherSource : {false, true}) {
    SCOPED_TRACE(otherSource ? "another source's folder" : "the same folder, root moved");
    clock.Set(sys_days{year{2024} / 6 / 1});
    db.Exec("DELETE FROM ostrel");
    db.Exec("DELETE FROM myprop");
    db.Exec("DELETE FROM mylianiki");  // a fresh database: no summary lists these receipts
    for (const std::string& p : {data, other, std::string(db.Root() / "restored"), notes.string()}) fs::remove_all(p);
    MyGlobal.ImportSources.resize(1);
    MyGlobal.ImportSources[0].EafdssImportModel = 2;
    MyGlobal.ImportSources[0].EafdssImportPath = data;
    // A receipt of today keeps the file, its two invoices stored and noted.
    WriteBytes(data + "/shop.csv", header + invoices + "099999999;2024-06-01;3;11.1;10.00;2.40;12.40;\n");
    Make(2);
    Run();
    ASSERT_EQ(Records(), 2) << db.LogText();
    // The note as the build before marked notes wrote it.
    ASSERT_EQ(std::distance(fs::directory_iterator(notes), fs::directory_iterator()), 1);
    const fs::path note = fs::directory_iterator(notes)->path();
    std::string kept, line;
    std::istringstream in(ReadWholeFile(note.string()));
    while (std::getline(in, line))
      if (line.rfind("K ", 0) != 0) kept += line + "\n";
    WriteBytes(note.string(), kept);

    std::string folder = data;
    if (!otherSource) {
      fs::create_directories(fs::path(moved).parent_path());
      fs::rename(data, moved);
      folder = moved;
      MyGlobal.ImportSources[0].EafdssImportPath = moved;
    } else {
      MyGlobal.ImportSources.push_back(MyGlobal.ImportSources[0]);
      MyGlobal.ImportSources[1].EafdssImportPath = other;
    }
    // The same two lines and one more, read before the file that holds the note.
    const std::string copies = otherSource ? other : folder;
    WriteBytes(copies + "/copy.csv", header + invoices + "099999999;2024-01-02;4;1.1;25.00;6.00;31.00;123456783\n");
    if (otherSource) {
      auto& t = Make(2);
      t.ImportSrcIndex = 1;
      t.DataPath = other;
      Run();
    }
    Make(2).DataPath = folder;
    Run();
    EXPECT_EQ(grossValues(), "124.00 62.00 124.00 62.00 31.00") << db.LogText();
    EXPECT_TRUE(fs::exists(copies + "/Done/copy.csv"));
    EXPECT_TRUE(fs::exists(folder + "/shop.csv"));
    EXPECT_TRUE(fs::exists(note));

    clock.Set(sys_days{year{2024} / 6 / 2});
    Make(2).DataPath = folder;
    Run();
    EXPECT_EQ(Records(), 6) << db.LogText();
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '3.%'"), 1);
    EXPECT_TRUE(fs::exists(folder + "/Done/shop.csv"));
  }
}

// The tax-centre table in the records database (mode 3) and the catalog (mode 0).
class TableImportTest : public ImportThreadTest {
 protected:
  // textCounters: Z4 and DAILY held as text, as the tax-centre product creates them ("0030").
  explicit TableImportTest(eDBBACKEND backend = eDBBACKEND::File, bool textCounters = false)
      : ImportThreadTest(backend), textCounters_(textCounters) {}

  void SetUp() override {
    ImportThreadTest::SetUp();
    if (IsSkipped()) return;
    const std::string counter = textCounters_ ? "NVARCHAR(4)" : "INTEGER";
    db.Exec("CREATE TABLE abmaiex (S11 NVARCHAR(20), YYMMDD NVARCHAR(6), Z4 " + counter + ", DAILY " + counter +
            ", OSTRELREAD INTEGER, ETXT NVARCHAR(MAX))");
  }
  void AddRow(const std::string& serial, const std::string& yymmdd, int z, int daily, bool withFile = true) {
    AddRowAs(serial, yymmdd, ZName(z), ZName(daily));
    if (withFile) AddDoc(data, serial, yymmdd, z, daily);
  }
  // A row with the counters' texts as they stand (as numbers in integer columns).
  void AddRowAs(const std::string& serial, const std::string& yymmdd, const std::string& z, const std::string& daily) {
    cSQLITE3& c = db.Db();
    c.prepare("INSERT INTO abmaiex (S11, YYMMDD, Z4, DAILY) VALUES (:S, :D, :Z, :N)");
    c.bind(":S", serial);
    c.bind(":D", yymmdd);
    if (textCounters_) {
      c.bind(":Z", z);
      c.bind(":N", daily);
    } else {
      c.bind(":Z", std::stoi(z));
      c.bind(":N", std::stoi(daily));
    }
    c.stepDo();
    c.finalize();
  }
  int Read(const std::string& value) {
    return db.Count("SELECT COUNT(*) FROM abmaiex WHERE OSTRELREAD" + value);
  }

 private:
  bool textCounters_;
};

class TaxCentreTextTest : public TableImportTest, public ::testing::WithParamInterface<eDBBACKEND> {
 protected:
  TaxCentreTextTest() : TableImportTest(GetParam(), true) {}
};

// Rows read in batches smaller than the table are all marked read, and the run ends.
TEST_P(TaxCentreTextTest, EveryRowIsMarkedAndTheRunEnds) {
  for (int d = 1; d <= 7; ++d) AddRow(kDev1, "240502", 30, d);
  AddRow(kDev2, "240503", 2, 1);
  Make(3, false).BatchSize = 3;
  Run();
  EXPECT_EQ(Records(), 8);
  EXPECT_EQ(Read("=1"), 8);
  EXPECT_EQ(db.Scalar("SELECT Z4 FROM abmaiex WHERE DAILY='0007'"), "0030");
  Make(3, false).BatchSize = 3;
  Run();
  EXPECT_EQ(thread->NewCount(), 0);
  EXPECT_EQ(Records(), 8);
}

// A row whose counters are no numbers gives a document but matches no mark: it is not counted as
// marked, and full batches of such rows end the run rather than read them again for ever.
TEST_P(TaxCentreTextTest, RowsThatNoMarkMatchesEndTheRun) {
  for (int d = 1; d <= 4; ++d) {
    AddRowAs(kDev1, "240502", "1x", ZName(d));
    AddDoc(data, kDev1, "240502", 1, d);
  }
  Make(3, false).BatchSize = 2;
  Run();
  EXPECT_EQ(Read(" IS NULL"), 4);
  EXPECT_NE(db.LogText().find("No row of " + std::string(kDev1) + " Z 1 number 1"), std::string::npos);
  EXPECT_NE(db.LogText().find("No row of a full batch could be taken in"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, TaxCentreTextTest, kBothBackEnds, BackEndName);

TEST_F(TableImportTest, TaxCentreRowsAreReadInBatchesAndMarked) {
  for (int d = 1; d <= 5; ++d) AddRow(kDev1, "240502", 1, d);
  AddRow(kDev1, "240430", 1, 90);          // before the start date
  AddRow(kDev1, "240503", 2, 1, false);    // its file is missing
  auto& t = Make(3, false);
  t.StartDate = "240501";
  t.BatchSize = 2;
  Run();
  EXPECT_EQ(Records(), 5);
  EXPECT_EQ(Read("=1"), 5);
  EXPECT_EQ(Read("=2"), 1);
  EXPECT_EQ(Read(" IS NULL"), 1);
  EXPECT_TRUE(Exists(std::string(kDev1) + "/0001/" + Stem(kDev1, "240502", 1, 1) + "_e.txt"));  // mode 3 moves nothing
  EXPECT_NE(db.LogText().find("Running TEafdssImpThread, looking Saltmere"), std::string::npos);
  EXPECT_NE(db.LogText().find("Optimize for 240501"), std::string::npos);
}

TEST_F(TableImportTest, FullBatchThatMarksNothingEndsTheRun) {
  for (int d = 1; d <= 4; ++d) AddRow(kDev1, "240502", 1, d, false);
  auto& t = Make(3, false);
  t.BatchSize = 2;
  Run();
  EXPECT_EQ(Records(), 0);
  EXPECT_EQ(Read(" IS NULL"), 4);
  EXPECT_NE(db.LogText().find("No row of a full batch could be taken in"), std::string::npos);
}

TEST_F(TableImportTest, ExcludedPrefixesAreNoPatternsAndNoStatementText) {
  db.Exec("UPDATE myagent SET EAFDSS='A_C00000001;ABC00000001;O''R00000001'");
  AddRow("A_C00000001", "240502", 1, 1);
  AddRow("ABC00000001", "240502", 1, 1);
  AddRow("O'R00000001", "240502", 1, 1);
  auto& t = Make(3, false);
  t.ExcludedPrefixes = TEafdssImpThread::ParseExcludeFhm("A_C;O'R");
  Run();
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(db.Scalar("SELECT S11 FROM abmaiex WHERE OSTRELREAD=1"), "ABC00000001");
}

TEST_F(TableImportTest, CatalogRowsAreOfferedEveryRunAndMarkedNever) {
  const std::string catalogFile = db.Root() / "catalog.db3";
  {
    cDBCONNECTION plain;
    plain.text = catalogFile;
    cSQLITE3 catalog("test", plain, true);
    catalog.exec("CREATE TABLE abmaiex (S11 TEXT, YYMMDD TEXT, Z4 TEXT, DAILY TEXT)");
    catalog.exec("INSERT INTO abmaiex VALUES ('" + std::string(kDev1) + "', '240502', '0001', '0001'), ('" + kDev1 +
                 "', '240502', '0001', '0002'), ('" + kDev1 + "', '240430', '0001', '0003'), ('QWR10000003', "
                 "'240502', '0001', '0001')");
  }
  AddDoc(data, kDev1, "240502", 1, 1);
  AddDoc(data, kDev1, "240502", 1, 2);
  AddDoc(data, kDev1, "240430", 1, 3);
  const cDBCONNECTION previous = Env().CatalogDb;
  Env().CatalogDb = cDBCONNECTION();
  Env().CatalogDb.text = catalogFile;
  auto& t = Make(0, false);
  t.StartDate = "240501";
  Run();
  EXPECT_EQ(Records(), 2);
  EXPECT_NE(db.LogText().find("Running TEafdssImpThread, looking RDBMS"), std::string::npos);
  Make(0, false).StartDate = "240501";
  Run();
  Env().CatalogDb = previous;
  EXPECT_EQ(Records(), 2);
  EXPECT_EQ(thread->NewCount(), 0);
}

// A serial read from a table goes into a path only when it is a plain device serial: a row whose serial
// climbs out of the data folder reads and moves nothing there, and says so in the log.
TEST_F(TableImportTest, CatalogSerialThatLeavesTheDataFolderReadsAndMovesNothing) {
  const std::string catalogFile = db.Root() / "catalog.db3";
  // data/../x/0001/ + ../x24050200010001_e.txt is <root>/x/x24050200010001_e.txt.
  const std::string outside = db.Root() / "x/x24050200010001_e.txt";
  WriteBytes(outside, Utf8ToCodePage(ELine(kImportAfm, kDev1, "240502", 1, 1), 1253));
  WriteBytes(db.Root() / "x/x24050200010001_a.txt", "outside");
  {
    cDBCONNECTION plain;
    plain.text = catalogFile;
    cSQLITE3 catalog("test", plain, true);
    catalog.exec("CREATE TABLE abmaiex (S11 TEXT, YYMMDD TEXT, Z4 TEXT, DAILY TEXT)");
    catalog.exec("INSERT INTO abmaiex VALUES ('../x', '240502', '0001', '0001'), ('" + std::string(kDev1) +
                 "', '240502', '0001', '0002')");
  }
  AddDoc(data, kDev1, "240502", 1, 2);
  const cDBCONNECTION previous = Env().CatalogDb;
  Env().CatalogDb = cDBCONNECTION();
  Env().CatalogDb.text = catalogFile;
  Make(0, true);
  Run();
  Env().CatalogDb = previous;
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(db.Scalar("SELECT FHMKEY FROM ostrel"), std::string(kDev1) + "00010002_e.txt");
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(db.Root() / "x/x24050200010001_a.txt"));
  EXPECT_FALSE(fs::exists(db.Root() / "Done"));
  EXPECT_NE(db.LogText().find("Row with serial \"../x\" skipped: no device serial"), std::string::npos);
}

}  // namespace
