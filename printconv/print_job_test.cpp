/*
 * Checks how a job's parameter file is read, completed, rewritten and left alone on failure, and
 * how the signature line and quoted tokens are split or composed. The fixture gives each of its
 * tests a fresh copy of a captured file and points the process-wide spool folder at a temporary
 * place, restored afterwards. Reading is not passive here: it can complete the OraKey and rewrite
 * the file, so a test that compares contents must note whether it took them before or after Read.
 * The last two tests need no file and work on plain values.
 */
#include "printconv/print_job.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Cut by position: serial "ABC12345678", date "261212", Z number "0042", daily counter "0017", 25
// characters in all.
constexpr const char* kBase = "ABC1234567826121200420017";
// A full line of 77 characters: signature 40, daily counter 4, cumulative counter 8, date and time
// 10, serial 11, and the four blanks between them. It agrees with kBase in serial, date and daily
// counter but carries no Z number.
constexpr const char* kSession = "0123456789ABCDEF0123456789ABCDEF01234567 0017 00000123 2612121015 ABC12345678";

// The keys in the order the file is written.
const std::vector<std::string> kWrittenKeys = {
    "PrinterName", "EscFile", "DocName", "Submited", "UserName", "Comments", "OraKey", "SessionId", "QrCodeUrl",
    "SigNextZ", "OkDate", "Mark", "MarkMsg", "MyUrl", "MyUid", "MyAuthCode", "Ret1098", "ProviderUrl", "ProtoEkey",
    "IsEFTPosRequest", "ExternalId", "Tamias", "CeKey", "Key101", "TcpBypass", "WantQRcode", "QueryFGPro",
    "proxySign", "IsVirtual", "SapCommand", "SocketLID", "SocketSEQ", "MsElapsed", "RequestId", "EndsFF",
    "FgaStationId", "FgaClientId", "NewProxyModel", "EsendErrMsg", "Version", "StorageService", "StoragePath",
    "StorageGStorageProjectId", "StorageGStorageBucket", "ToDoStr", "ToDoAlt", "Eafdss", "Eafdss2", "EafdssFhm",
    "Location", "EnterFormat", "ExitFormat", "QRFormat", "SigByteLocation", "PgHeader", "PgFooter", "rdbms_copy",
    "rdbms_prnparam", "rdbms_proxy", "rdbms_url", "rdbms_user", "rdbms_passwd5", "conv_cr", "AppendFF", "CutNL",
    "FilterTypeA", "BTreatCRasNL", "SrcCodePage", "DestCodePage", "SignBreak", "FixRecLen", "NewLine", "FFascii",
    "EsProfile", "QrCodeDraw", "QrCodePosition", "QrCodePosX", "QrCodePosY", "MyCodePosX", "MyCodePosY",
    "QrCodeSize", "QrCodeEncoding", "QrCodeLogo", "HeaderNo", "XCopies", "ApplyPaging", "PgLinesPro", "PgLinesPpg",
    "PgColsPpg", "PgColDistance", "PgTabSize", "Err25repeat", "OstrelPost", "OstrelAgentId", "BrindleUnc",
    "MyAllowError", "MyUseProviXondr", "MyUseProviLian", "EInvoice", "SeparateRDBSign", "SepRDBSignWfind",
    "SepRDBSignOrigin", "SepRDBSignCopy"};

// Splits at CR LF only; text after the last CR LF is dropped, so a file whose final line is not
// terminated would come out one line short.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    out.push_back(text.substr(pos, end - pos));
  return out;
}

// A copy of the captured job's parameter file in a temporary spool folder.
class PriFile : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSpool_ = Env().PsTempDir;
    Env().PsTempDir = root_ / "PsTemp";
    fs::create_directories(Env().PsTempDir);
    // The file lies beside the spool folder, not in it, so the tests hand its path to InitFromPri
    // instead of relying on the default one.
    path_ = root_ / (std::string(kBase) + "_i.pri");
    fs::copy_file(std::string(QB_TESTDATA_DIR) + "/printjobs/captured/" + kBase + "_i.pri", path_);
  }
  void TearDown() override { Env().PsTempDir = oldSpool_; }

  // The base name is split before the file is read, so values the file does not supply, such as
  // the Z number, can come from the name. The check inside is a non-fatal EXPECT because gtest's
  // ASSERT macros need a function returning void.
  cEPAR Read(const std::string& path) {
    cEPAR job;
    job.BaseName = kBase;
    job.SplitDocName();
    EXPECT_TRUE(job.InitFromPri(path));
    return job;
  }

  TempRoot root_;
  std::string oldSpool_;
  std::string path_;
};

// Each row compares one value as text and names itself on failure. The printer name appears twice
// on purpose: the second row stands for the file's "PrinterName =" line, which must not replace
// the value of the real key.
TEST_F(PriFile, ReadsKeysByTheirTypes) {
  const cEPAR job = Read(path_);
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"upper-case text in the system's code page", job.PrinterName, "EPSON ΤΙΜΟΛΌΓΙΑ"},
      {"a blank before the sign is another key", job.PrinterName, "EPSON ΤΙΜΟΛΌΓΙΑ"},
      {"value trimmed", job.Comments, "με κενά γύρω"},
      {"Greek text", job.UserName, "ταμείο 1"},
      {"OraKey from station and client", job.OraKey, "12.7"},
      {"key101", job.Key101, "094014201-KEY-2026-161-Α-17"},
      {"signature slice", job.Sid.Signature, "0123456789ABCDEF0123456789ABCDEF01234567"},
      {"daily counter slice", job.Sid.DailyCounter, "0017"},
      {"cumulative counter slice", job.Sid.CumCounter, "00000123"},
      {"date slice", job.Sid.Date, "261212"},
      {"time slice", job.Sid.Time, "1015"},
      {"serial", job.Sid.DeviceSerial(), "ABC12345678"},
      {"Z number", job.Sid.SigNextZ, "0042"},
      {"ToDo quoted path", job.ToDo[1], "C:\\Out Folder\\x.exe"},
      {"ToDo third", job.ToDo[2], "-q"},
      {"ToDo empty fourth", job.ToDo[3], ""},
      {"upper-case profile text", job.Prd.Eafdss, "ABC12345678"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(job.SignatureParsed);
  EXPECT_EQ(job.RequestId, 4711u);
  EXPECT_EQ(job.MsElapsed, 350u);
  EXPECT_TRUE(job.TcpBypass) << "any non-zero integer is on";
  EXPECT_TRUE(job.QueryStatus);
  EXPECT_EQ(job.Prd.SrcCodePage, 1) << "928 is the selector 1";
  EXPECT_EQ(job.Prd.DestCodePage, -3) << "sign and leading digits";
  EXPECT_EQ(job.Prd.HeaderNo, 0) << "no digits give 0";
  EXPECT_EQ(job.Prd.PgLinesPpg, 66) << "absent keys keep the profile's defaults";
}

TEST_F(PriFile, RoundTripWritesTheTableInOrderAndKeepsForeignKeys) {
  cEPAR job = Read(path_);
  // Reading filled OraKey and wrote it back: the file is already in the written form.
  const std::vector<std::string> lines = Lines(CodePageToUtf8(ReadWholeFile(path_), kCpWindowsGreek));
  // Fatal, because the loop below indexes one line per key and the iterator after it steps past
  // that many.
  ASSERT_GE(lines.size(), kWrittenKeys.size());
  for (std::size_t i = 0; i < kWrittenKeys.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, lines[i].find('=')), kWrittenKeys[i]) << "line " << i + 1;
  // What follows the table must be the foreign lines in their old order. QueryStatus is among
  // them: it is read into the job but is not a key of the table, so it survives only as a kept
  // line.
  const std::vector<std::string> rest(lines.begin() + static_cast<long>(kWrittenKeys.size()), lines.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"Custom=kept by the spooler", "QueryStatus=1",
                                            "PrinterName =ignored, blank before the sign"}));
  // Compared as raw bytes, since the strings looked for are ASCII. "Mark=" shows that an empty
  // value still gets its line, and SrcCodePage is written as the selector 1, which must read back
  // as 1.
  const std::string text = ReadWholeFile(path_);
  for (const char* line : {"SessionId=", "SrcCodePage=1\r\n", "OraKey=12.7\r\n", "TcpBypass=1\r\n", "Mark=\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_NE(text.find(std::string("SessionId=") + kSession + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("ToDoStr=send \"C:\\Out Folder\\x.exe\" -q\r\n"), std::string::npos);

  job.Mark = "400001234567890";
  job.MarkMsg.clear();
  // No path is passed: the file written is the one InitFromPri remembered in PriPath.
  ASSERT_TRUE(job.WritePri());
  const cEPAR again = Read(path_);
  EXPECT_EQ(again.Mark, "400001234567890");
  EXPECT_EQ(again.MarkMsg, "");
  EXPECT_EQ(again.PrinterName, job.PrinterName);
  EXPECT_EQ(again.Sid.ToText(), kSession);
  EXPECT_EQ(again.Prd.SrcCodePage, 1);
  EXPECT_EQ(again.Prd.ToDoStr, job.Prd.ToDoStr);
  EXPECT_EQ(again.Key101, job.Key101);
  EXPECT_EQ(again.RequestId, job.RequestId);
  EXPECT_EQ(Lines(ReadWholeFile(path_)).size(), lines.size()) << "foreign lines are not repeated";
}

TEST_F(PriFile, FailedWriteLeavesTheOldFileWhole) {
  const std::string before = ReadWholeFile(path_);
  cEPAR job = Read(path_);
  // Taken after Read, which has already rewritten the file; this, not the captured form, is what
  // the failed write must leave.
  const std::string written = ReadWholeFile(path_);
  // Makes the new contents certain to pass the 1024-byte limit set in the child.
  job.Comments = std::string(4000, 'x');
  // A file size limit makes the write fail, even for root.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child process so that it cannot hinder the test program's own writes.
  // SIGXFSZ is ignored because its default action would kill the child; ignored, the write past
  // the limit fails with an error that WritePri can report.
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    int error = 0;
    // A gtest failure in the child would not reach the parent, so the outcome travels as the exit
    // status: 0 only when WritePri returned false and set an error. _exit skips the exit handlers
    // and the flushing of output buffers copied from the parent.
    _exit(!job.WritePri(&error) && error != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure is reported";
  EXPECT_EQ(ReadWholeFile(path_), written);
  EXPECT_NE(before, written);
  int leftovers = 0;
  // Counts regular files only, so the spool folder's directory is left out and the parameter file
  // is the one expected.
  for (const auto& entry : fs::directory_iterator(root_.Path())) leftovers += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(leftovers, 1) << "no temporary file stays behind";
}

TEST_F(PriFile, ShortSessionIdAndDocNameParts) {
  // 76 characters, one short of a full line: the serial in it ends at "ABC1234567". The complete
  // serial, date, Z number and daily counter expected below therefore come from the base name, and
  // the signature stays empty.
  WriteWholeFile(path_, std::string("SessionId=") + std::string(kSession).substr(0, 76) + "\r\nPrinterName=\r\n");
  const cEPAR job = Read(path_);
  EXPECT_FALSE(job.SignatureParsed);
  EXPECT_EQ(job.Sid.DeviceSerial(), "ABC12345678");
  EXPECT_EQ(job.Sid.Date, "261212");
  EXPECT_EQ(job.Sid.SigNextZ, "0042");
  EXPECT_EQ(job.Sid.DailyCounter, "0017");
  EXPECT_EQ(job.Sid.Signature, "");
  EXPECT_EQ(job.PrinterName, "Undefined");
  EXPECT_EQ(job.OraKey, "") << "no station and client";

  cEPAR partial;
  // Seven characters hold the three letters but only four of the eight digits; a part that is not
  // there in full stays empty instead of being cut short.
  partial.BaseName = "ABC1234";
  partial.SplitDocName();
  EXPECT_EQ(partial.Sid.SerialPrefix, "ABC");
  EXPECT_EQ(partial.Sid.SerialDigits, "");
}

TEST_F(PriFile, MissingFileGivesFalse) {
  cEPAR job;
  EXPECT_FALSE(job.InitFromPri(root_ / "none_i.pri"));
  EXPECT_EQ(job.ErrorCode, 100059);
  EXPECT_FALSE(fs::exists(root_ / "none_i.pri"));
}

// A quote closes a token only before a blank, a tab or the end, so the one inside a"b c is kept as
// text. An empty pair of quotes counts as a token, while a lone quote at the end gives none.
TEST(SplitQuotedTokens, Rules) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"  a \"b c\"\td  ", {"a", "b c", "d"}},
      {"\"\" x", {"", "x"}},
      {"\"a\"b c\" d", {"a\"b c", "d"}},
      {"x \"unclosed rest", {"x", "unclosed rest"}},
      {"x \"", {"x"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    EXPECT_EQ(SplitQuotedTokens(c.text, got), c.want.size()) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(SessionIdText, Composition) {
  cSESSIONID sid;
  sid.Signature = "SIG";
  EXPECT_EQ(sid.ToText(), "SIG") << "without counters the signature alone";
  // Signature is still set here, so this also shows that a ready line takes precedence over the
  // composed one.
  sid.Ready = "READY";
  EXPECT_EQ(sid.ToText(), "READY");
}

}  // namespace
