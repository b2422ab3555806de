#include "desktop/jobviewer/ejournal_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "data/settings.h"
#include "desktop/jobviewer/doc_zoom_form.h"
#include "foundation/environ.h"
#include "printconv/print_job.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "ABC1234567800420017_e.txt";  // serial, Z, number

// A device folder tree "<root>/<serial>/<Z>/" with the given file names.
void Files(const std::string& root, std::initializer_list<const char*> names) {
  const std::string folder = root + "/ABC12345678/0042";
  fs::create_directories(folder);
  for (const char* name : names) WriteWholeFile(folder + "/" + name, "x");
}

// PrepareCapturedJob with the spool folder at spool (where nothing of the job lies); the environment's
// spool folder comes back however the call ends.
void PrepareCapturedJobWithSpool(const std::string& ejournalPath, const std::string& spool, cEPAR& job) {
  struct RestoreSpool {
    std::string old = Env().PsTempDir;
    ~RestoreSpool() { Env().PsTempDir = old; }
  } restore;
  Env().PsTempDir = spool;
  PrepareCapturedJob(ejournalPath, job);
}

TEST(EjournalFile, SearchRules) {
  TempRoot root;
  const std::string devices = root / "devices", save = root / "save";
  Files(devices, {"ABC1234567826121200420017_e.txt"});
  Files(save, {"ABC1234567826121100420017_e.txt"});
  MYIMPORTSRC source;
  source.EafdssImportPath = devices;

  sEJOURNALFIND r = FindEjournalFile(kKey, &source, save);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.path, devices + "/ABC12345678/0042/ABC1234567826121200420017_e.txt");

  // Moving files on: the Done folder first, then the device folder itself.
  source.ImportMoveFiles = true;
  r = FindEjournalFile(kKey, &source, save);
  EXPECT_EQ(r.path, devices + "/ABC12345678/0042/ABC1234567826121200420017_e.txt");
  Files(devices + "/Done", {"ABC1234567826121300420017_e.txt"});
  EXPECT_EQ(FindEjournalFile(kKey, &source, save).path,
            devices + "/Done/ABC12345678/0042/ABC1234567826121300420017_e.txt");

  source.EafdssImportPath = "DunMark";
  EXPECT_EQ(FindEjournalFile(kKey, &source, save).path, save + "/ABC12345678/0042/ABC1234567826121100420017_e.txt");
  for (int model : {0, 3}) {
    source.EafdssImportModel = model;
    EXPECT_TRUE(FindEjournalFile(kKey, &source, save).found) << model;
  }

  // Two dates match: the first name is taken.
  source.EafdssImportModel = 1;
  source.EafdssImportPath = devices;
  source.ImportMoveFiles = false;
  Files(devices, {"ABC1234567826120100420017_e.txt"});
  EXPECT_EQ(FindEjournalFile(kKey, &source, save).path, devices + "/ABC12345678/0042/ABC1234567826120100420017_e.txt");

  struct Refusal {
    const char* key;
    int model;
    bool source;
    std::string message;
  } refusals[] = {
      {"USER.20261212101500.1", 1, true, ""},
      {"CAN.400001234567890", 1, true, ""},
      {kKey, 1, false, "Δεν έχει οριστεί μοντέλο εισαγωγής ΦΗΜ!"},
      {kKey, 2, true, "Άγνωστο μοντέλο εισαγωγής 2"},
      {"ABC1234567800990017_e.txt", 1, true, "Δεν βρέθηκε τίποτα για " + devices + "/ABC12345678/0099/ABC12345678*00990017_e.txt"},
  };
  for (const Refusal& c : refusals) {
    source.EafdssImportModel = c.model;
    r = FindEjournalFile(c.key, c.source ? &source : nullptr, save);
    EXPECT_FALSE(r.found) << c.key;
    EXPECT_EQ(r.message, c.message) << c.key;
  }

  // A name of another length matches the pattern but is no e-journal file: only the asterisk.
  source.EafdssImportModel = 1;
  fs::remove_all(devices);
  Files(devices, {"ABC12345678X00420017_e.txt"});
  r = FindEjournalFile(kKey, &source, save);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.message, "");
}

TEST(EjournalFile, CapturedJobFromItsFile) {
  TempRoot root;
  for (const auto& entry : fs::directory_iterator(std::string(QB_TESTDATA_DIR) + "/printjobs/captured"))
    fs::copy_file(entry.path(), root / entry.path().filename().string());
  cEPAR job;
  PrepareCapturedJobWithSpool(root / "ABC1234567826121200420017_e.txt", root / "none", job);
  EXPECT_EQ(job.BaseName, "ABC1234567826121200420017");
  EXPECT_EQ(job.DataSize, static_cast<int64_t>(fs::file_size(root / "ABC1234567826121200420017_a.txt")));
  EXPECT_EQ(job.PriPath, root / "ABC1234567826121200420017_i.pri");
  EXPECT_EQ(job.PrintPath, root / "ABC1234567826121200420017_p.prn");
  EXPECT_EQ(job.Sid.DeviceSerial(), "ABC12345678");
  EXPECT_EQ(job.RequestId, 4711u);
}

// Viewing a job writes nothing: a parameter file that the read would complete (no OraKey, both FGA ids)
// keeps its bytes and its time; the completed key is only on the job shown.
TEST(EjournalFile, ViewingAJobLeavesItsParameterFileAlone) {
  TempRoot root;
  const std::string pri = root / "ABC1234567826121200420017_i.pri";
  const std::string content = "PrinterName=prn\r\nFgaStationId=12\r\nFgaClientId=7\r\nSpoolerOwnKey=kept\r\n";
  WriteWholeFile(pri, content);
  WriteWholeFile(root / "ABC1234567826121200420017_e.txt", "x");
  const auto written = fs::file_time_type::clock::now() - std::chrono::hours(3);
  fs::last_write_time(pri, written);
  cEPAR job;
  PrepareCapturedJobWithSpool(root / "ABC1234567826121200420017_e.txt", root / "none", job);
  EXPECT_EQ(job.OraKey, "12.7");
  EXPECT_EQ(job.PrinterName, "PRN");
  EXPECT_EQ(job.PriPath, pri);
  EXPECT_EQ(ReadWholeFile(pri), content);
  EXPECT_EQ(fs::last_write_time(pri), written);
}

}  // namespace
