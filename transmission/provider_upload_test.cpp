// The PDF upload against the provider stand-in: the three requests as sent, and every failing step
// leaving the record as it was.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stop_token>
#include <thread>

#include "transmission/provider_test_peer.h"

using namespace provider_test;

namespace {

const char kPdf[] = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

class ProviderUpload : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    if (IsSkipped()) return;
    pdf = *root / "C:\\docs\\inv 12.pdf";
    std::ofstream(pdf, std::ios::binary) << kPdf;
  }

  // A marked record with an earlier upload stamped on it.
  int Marked() {
    const int rid = AddRecord(1, 1);
    Set(rid, "MARK", std::string("400000000000123"));
    Set(rid, "LASTUPLOAD", std::string("2024-01-02 03:04:05"));
    Set(rid, "RETUPLOAD", std::string("earlier"));
    return rid;
  }
  std::unique_ptr<cPAROCHOS> Uploader() {
    auto client = Client();
    client->externalSystemId = "0.1.1.A.7.2024-03-01";
    return client;
  }
  int CountOf(const std::string& path) { return std::stoi(Control("/control/count?path=" + path, "", false)); }
  std::string Last(const std::string& path) { return Control("/control/last?path=" + path, "", false); }
  void ExpectUnchanged(int rid) {
    EXPECT_EQ(Get(rid, "LASTUPLOAD").substr(0, 19), "2024-01-02 03:04:05");
    EXPECT_EQ(Get(rid, "RETUPLOAD"), "earlier");
  }

  std::string pdf;
};

}  // namespace

TEST_F(ProviderUpload, ThreeStepsThenTheStamp) {
  const int rid = Marked();
  ASSERT_TRUE(Uploader()->Upload(rid, pdf)) << (boxes.empty() ? "" : boxes.back());
  EXPECT_TRUE(boxes.empty());

  const std::string request = Last("upload");
  EXPECT_NE(request.find("Authorization: Bearer login-token-1-secret"), std::string::npos) << request;
  EXPECT_NE(request.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(request.find("X-Version: 3.0"), std::string::npos);
  EXPECT_EQ(request.substr(request.find("\n\n") + 2),
            "{\"externalSystemId\":\"0.1.1.A.7.2024-03-01\",\"fileName\":\"inv 12.pdf\",\"fileSize\":" +
                std::to_string(sizeof kPdf - 1) + "}");
  // The PUT carries the bytes and the blob headers, and no authorization.
  const std::string put = Last("put");
  EXPECT_EQ(put.find("Authorization"), std::string::npos) << put;
  EXPECT_NE(put.find("x-ms-blob-type: BlockBlob"), std::string::npos);
  EXPECT_EQ(put.substr(put.find("\n\n") + 2), kPdf);
  const std::string finalize = Last("finalize");
  EXPECT_EQ(finalize.substr(finalize.find("\n\n") + 2), "{\"externalSystemId\":\"0.1.1.A.7.2024-03-01\"}");

  EXPECT_EQ(Get(rid, "RETUPLOAD"), "{\"status\":1,\"externalSystemId\":\"0.1.1.A.7.2024-03-01\",\"pdfUploaded\":true}");
  EXPECT_NE(Get(rid, "LASTUPLOAD").substr(0, 4), "2024");
  // The upload address's permission stays out of the log.
  const std::string log = Log();
  EXPECT_NE(log.find("Will PUT into " + Base() + "/blob/1"), std::string::npos) << log;
  EXPECT_EQ(log.find("sig="), std::string::npos);
  EXPECT_EQ(log.find(kSecretMark), std::string::npos);
}

// Each step that fails: the reason shown, the record as it was.
TEST_F(ProviderUpload, EachFailingStepLeavesTheRecordUnchanged) {
  struct Case {
    const char* name;
    const char* queuePath;  // "" none
    int code;
    const char* body;
    const char* box;  // exact, or a beginning ending in "*"
    int puts;         // PUT requests made
  } cases[] = {
      {"request refused", "upload", 500, "oops", "cPAROCHOS::Upload: OpenPosturl(*", 0},
      {"request status 0", "upload", 200,
       "{\"status\":0,\"uploadUrl\":null,\"errorCode\":\"E7\",\"errorMessage\":\"Μη έγκυρο αρχείο\",\"errorCategory\":"
       "\"BED\"}",
       "ReadUploadRequestAnswer: status=0, errorCode=E7, errorMessage=Μη έγκυρο αρχείο, errorCategory=BED", 0},
      {"status 1 without address", "upload", 200, "{\"status\":1,\"uploadUrl\":null}",
       "ReadUploadRequestAnswer: status=1, errorCode=, errorMessage=, errorCategory=", 0},
      {"address without status", "upload", 200, "{\"uploadUrl\":\"http://127.0.0.1:1/x\"}",
       "ReadUploadRequestAnswer: status=0, errorCode=, errorMessage=, errorCategory=", 0},
      {"answer not JSON", "upload", 200, "<html>", "ReadUploadRequestAnswer: Read json failed!", 0},
      {"answer an array", "upload", 200, "[1,2]", "ReadUploadRequestAnswer: status=0, *", 0},
      {"PUT refused", "put", 403, "", "cPAROCHOS::Upload: OpenPutUrl(*", 1},
      {"finalize refused", "finalize", 500, "{}", "cPAROCHOS::Upload: OpenPosturl(*", 1},
      {"finalize unauthorised", "finalize", 401, "{}", "cPAROCHOS::Upload: OpenPosturl(*", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    const int rid = Marked();
    const int putsBefore = CountOf("put");
    Queue(c.queuePath, c.code, c.body);
    EXPECT_FALSE(Uploader()->Upload(rid, pdf));
    ASSERT_EQ(boxes.size(), 1u);
    ExpectText(boxes[0], c.box);
    EXPECT_EQ(boxes[0].find(kSecretMark), std::string::npos) << boxes[0];
    EXPECT_EQ(CountOf("put") - putsBefore, c.puts);
    ExpectUnchanged(rid);
    // The next upload of the same record starts again at the first step and succeeds.
    const int requests = CountOf("upload");
    EXPECT_TRUE(Uploader()->Upload(rid, pdf));
    EXPECT_EQ(CountOf("upload"), requests + 1);
    EXPECT_NE(Get(rid, "RETUPLOAD"), "earlier");
  }
}

TEST_F(ProviderUpload, RefusedBeforeAnyRequest) {
  const int rid = Marked();
  const std::string empty = *root / "empty.pdf";
  std::ofstream(empty, std::ios::binary).flush();
  struct Case {
    const char* name;
    int emulation;
    std::string path;
    const char* box;
  } cases[] = {
      {"emulation 1", 1, pdf, "Operation not allowed in emulation mode!"},
      {"emulation 2", 2, pdf, "Operation not allowed in emulation mode!"},
      {"missing file", 0, *root / "none.pdf", "Read file error: No such file or directory"},
      {"empty file", 0, empty, "Empty file!"},
      // The file may lie in a folder that others write: a FIFO is refused at once (a reader that waited
      // for its writer held the window for good), and a link is not followed.
      {"a FIFO", 0, *root / "fifo.pdf", "Read file error: not a plain file (a FIFO, a device or a socket)"},
      {"a link", 0, *root / "link.pdf", "Read file error: a symbolic link, which is not followed"},
  };
  ASSERT_EQ(::mkfifo((*root / "fifo.pdf").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(pdf.c_str(), (*root / "link.pdf").c_str()), 0);
  // A reader stuck on the FIFO is let go after a while, so that the test fails instead of hanging.
  const std::string fifo = *root / "fifo.pdf";
  std::jthread release([fifo](std::stop_token finished) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !finished.stop_requested() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    MyGlobal.EmulationRet = c.emulation;
    EXPECT_FALSE(Uploader()->Upload(rid, c.path));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.box);
    ExpectUnchanged(rid);
  }
  release.request_stop();
  MyGlobal.EmulationRet = 0;
  // The emulation is refused before a token is fetched; the file checks come after the login.
  EXPECT_EQ(CountOf("login"), 1);
  EXPECT_EQ(CountOf("upload"), 0);

  auto wrong = Uploader();
  wrong->password = "wrong-password";
  ParochosToken.Assign(cPAROCHOS_TOKEN());
  EXPECT_FALSE(wrong->Upload(rid, pdf));
  EXPECT_EQ(CountOf("upload"), 0);
  ExpectUnchanged(rid);
}

// The curl setting does not change the upload: it goes through the HTTP client and is stamped only after
// the provider answered the finalize request.
TEST_F(ProviderUpload, CurlSettingStillUploadsAndStampsOnlyAfterFinalize) {
  MyGlobal.ProvUseCurl = true;
  const int rid = Marked();
  Queue("finalize", 503, "busy");
  EXPECT_FALSE(Uploader()->Upload(rid, pdf));
  EXPECT_EQ(CountOf("put"), 1);
  ExpectUnchanged(rid);
  EXPECT_TRUE(Uploader()->Upload(rid, pdf));
  EXPECT_EQ(CountOf("put"), 2);
  EXPECT_EQ(Get(rid, "RETUPLOAD"), "{\"status\":1,\"externalSystemId\":\"0.1.1.A.7.2024-03-01\",\"pdfUploaded\":true}");
}

// A PUT that never gets an answer ends at the time-out; the stamp refused by the database is logged.
TEST_F(ProviderUpload, TimeOutAndRefusedStamp) {
  SetProviderTimeouts({2000, 500});
  const int rid = Marked();
  Queue("put", 200, "", true);
  EXPECT_FALSE(Uploader()->Upload(rid, pdf));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].substr(0, 29), "cPAROCHOS::Upload: OpenPutUrl") << boxes[0];
  EXPECT_EQ(CountOf("finalize"), 0);
  ExpectUnchanged(rid);

  if (BackEnd() != eDBBACKEND::File) GTEST_SKIP();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(conn.text.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "CREATE TRIGGER refuse_upload BEFORE UPDATE OF RETUPLOAD ON ostrel BEGIN "
                              "SELECT RAISE(ABORT, 'stamp refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  EXPECT_FALSE(Uploader()->Upload(rid, pdf));
  EXPECT_EQ(CountOf("finalize"), 1);
  EXPECT_NE(Log().find("cPAROCHOS::Upload: "), std::string::npos);
  EXPECT_NE(Log().find("stamp refused"), std::string::npos);
  ExpectUnchanged(rid);
}
