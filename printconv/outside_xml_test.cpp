/*
 * Runs each kind of producer for real: shell scripts, a local HTTP peer and a scanner module from
 * the peers folder. The fixture supplies a source file and a daily log in a temporary folder, and
 * the tests compare the return value, the bytes in the stream and the logged text. The parameter
 * text is tested on its own, without the fixture.
 */
#include "printconv/outside_xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "foundation/environ.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace {

// A source document in a temporary folder and the daily log kept there.
class OutsideXml : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteWholeFile(source, "<doc>printed</doc>");
  }
  std::string LogText() const { return log.Text(); }
  // A producer script: "sh <script>" gets the source as its first argument.
  std::string Producer(const std::string& name, const std::string& body) {
    WriteWholeFile(root / name, body);
    // Started through sh, so the script file needs no execute permission.
    return "sh " + (root / name);
  }

  // Declared first because source and log are built from it; members are destroyed in reverse, so
  // the folder outlasts the log's use of it.
  TempRoot root;
  // The blank in the name matters: unquoted, the path would reach a producer as two arguments.
  std::string source = root / "job 1.928";
  LogInto log{root.Path()};
};

}  // namespace

TEST(ScanDocumentParameters, ModelEncodingAndIssuer) {
  EXPECT_EQ(ScanDocumentParameters("dll://invoiceA", ""), "model=invoiceA");
  EXPECT_EQ(ScanDocumentParameters("dll://invoiceA;UTF-8", ""), "model=invoiceA\r\nencoding=UTF-8");
  // The third field is dropped, and the issuer follows the encoding after a CR alone.
  EXPECT_EQ(ScanDocumentParameters("dll://invoiceA;UTF-8;ignored", "094014201"),
            "model=invoiceA\r\nencoding=UTF-8\rissuerAfm=094014201");
  EXPECT_EQ(ScanDocumentParameters("dll://m", "1"), "model=m\rissuerAfm=1");
  // Only the first 1024 characters after the prefix are read.
  EXPECT_EQ(ScanDocumentParameters("dll://" + std::string(1024, 'a') + ";enc", ""), "model=" + std::string(1024, 'a'));
}

TEST_F(OutsideXml, CommandLineProducers) {
  struct Case {
    const char* name;
    const char* script;
    bool ok;
    std::string output;
    const char* log;
  } cases[] = {
      {"standard output only", "printf '<invoice src=\"%s\"/>' \"$1\"\n", true,
       "<invoice src=\"" + source + "\"/>", "About to execute: sh "},
      {"standard error too", "printf '<invoice/>'\necho warning >&2\n", false, "", "FillOstrelExe: error: warning"},
      {"no output", "exit 0\n", false, "", "FillOstrelExe: error: no data returned from cmd: sh "},
  };
  // Numbers the scripts p0.sh to p2.sh, so no case overwrites another's file.
  int n = 0;
  for (const Case& c : cases) {
    std::ostringstream out;
    std::string error;
    EXPECT_EQ(FillOstrelXml(Producer("p" + std::to_string(n++) + ".sh", c.script), "", source, out, error), c.ok)
        << c.name;
    EXPECT_EQ(out.str(), c.output) << c.name;
    EXPECT_NE(LogText().find(c.log), std::string::npos) << c.name;
  }
  std::ostringstream out;
  std::string error;
  // A job name with quotes and blanks reaches the program as one argument and adds none.
  const std::string quoted = root / "job\" --evil \"x 1.928";
  WriteWholeFile(quoted, "<doc/>");
  std::ostringstream args;
  // The script prints the argument count, then each argument, with a bar after each; "1|" first
  // proves that the path stayed whole.
  ASSERT_TRUE(FillOstrelXml(Producer("args.sh", "printf '%s|' \"$#\" \"$@\"\n"), "", quoted, args, error));
  EXPECT_EQ(args.str(), "1|" + quoted + "|");
  // The command is not blank, so it passes the early check, and the failure comes from RunCommand.
  EXPECT_FALSE(FillOstrelXml(root / "no-such-program", "", source, out, error));
  EXPECT_NE(LogText().find("FillOstrelExe: error: Could not start command"), std::string::npos);
  // The web prefix in capitals is no web address: it is run as a command, which does not exist.
  EXPECT_FALSE(FillOstrelXml("HTTP://127.0.0.1:1/x", "", source, out, error));
  EXPECT_NE(LogText().find("About to execute: HTTP://127.0.0.1:1/x"), std::string::npos);
}

TEST_F(OutsideXml, WebServiceGetsTheSourceAsMultipart) {
  // With --raw the peer answers with the request it received, so the stream shows what was sent.
  PeerProcess raw("http_peer", {"--raw"});
  ASSERT_GT(raw.Port(), 0) << raw.Output();
  std::ostringstream out;
  std::string error;
  ASSERT_TRUE(FillOstrelXml("http://127.0.0.1:" + std::to_string(raw.Port()) + "/scan", "", source, out, error));
  const std::string echoed = out.str();
  EXPECT_NE(echoed.find("POST /scan"), std::string::npos);
  EXPECT_NE(echoed.find("name=\"SRCFILE\"; filename=\"job 1.928\""), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("<doc>printed</doc>"), std::string::npos);

  const std::string base = "http://127.0.0.1:" + std::to_string(raw.Port());
  for (const char* status : {"201", "500", "404"}) {
    std::ostringstream answer;
    const bool ok = FillOstrelXml(base + "/status/" + status, "", source, answer, error);
    EXPECT_EQ(ok, std::string(status) == "201") << status;
    // The stream holds an answer exactly when the call succeeded: the error pages of 500 and 404
    // do not reach it.
    EXPECT_EQ(answer.str().empty(), !ok) << status;
  }
  EXPECT_NE(LogText().find("OpenPostUrl() error "), std::string::npos);
}

TEST_F(OutsideXml, ScannerModule) {
  const std::string oldInstall = Env().InstallDir;
  // FillOstrelDll uses the same Env(), so this folder decides which module is loaded.
  Env().InstallDir = QB_PEERS_DIR "/scan";
  std::ostringstream out;
  std::string error;
  ASSERT_TRUE(FillOstrelXml("dll://invoiceA;UTF-8", "094014201", source, out, error));
  // The module echoes its two inputs, which shows the source path and the parameter text arriving
  // unchanged, lone CR included.
  EXPECT_EQ(out.str(), "SOURCE=" + source + "\nPARAMS=model=invoiceA\r\nencoding=UTF-8\rissuerAfm=094014201");
  EXPECT_EQ(error, out.str());  // the caller's text holds the module's result

  std::ostringstream none;
  // On a false result the module's text goes to error and the log, but not to the stream.
  EXPECT_FALSE(FillOstrelXml("dll://fail", "", source, none, error));
  EXPECT_EQ(error, "unknown model");
  EXPECT_TRUE(none.str().empty());
  EXPECT_NE(LogText().find("ScanDocument() error: unknown model"), std::string::npos);
  Env().InstallDir = oldInstall;
}
