// A job's error report to the spooler's listener: the program that carries the window property
// "TAX_TCPLISTENER", here a listener on a thread of its own behind the message socket.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window_messages.h"
#include "printconv/print_job.h"
#include "tests/support/temp_root.h"

namespace {

class cLISTENER {
 public:
  cLISTENER() {
    std::atomic<int> made{0};
    thread_ = std::thread([this, &made] {
      platform::MessageWindow window;
      window.SetHandler([this](const platform::WindowMessage& m) {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back(m);
        return int64_t{1};
      });
      made = window.Create("TAX_TCPLISTENER") ? 1 : -1;
      while (!stop_) window.ProcessMessages(20);
    });
    while (made == 0) std::this_thread::yield();
    created = made == 1;
  }
  ~cLISTENER() {
    stop_ = true;
    thread_.join();
  }
  std::vector<platform::WindowMessage> Got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  bool created = false;

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<platform::WindowMessage> got_;
};

class ReportErrorTest : public ::testing::Test {
 protected:
  // A job whose parameter file holds the given text.
  cEPAR Job(const std::string& pri) {
    cEPAR job;
    job.PriPath = root / "J_i.pri";
    WriteWholeFile(job.PriPath, pri);
    return job;
  }
  TempRoot root;
  LogInto log{root.Path()};
};

// The code reaches the listener once as "<SocketLID>\t<SocketSEQ>\t<code>" (WM_COPYDATA) and is logged; the
// pair is then cleared on the job and in its parameter file, so a second error tells no one.
TEST_F(ReportErrorTest, ReachesTheListenerOnceAndClearsTheSocketPair) {
  cLISTENER listener;
  ASSERT_TRUE(listener.created);
  cEPAR job = Job("SocketLID=17\r\nSocketSEQ=4\r\nRequestId=9\r\n");
  ASSERT_TRUE(job.InitFromPri(job.PriPath));
  ASSERT_EQ(job.SocketLID, 17);
  job.ReportError(100015);
  const std::vector<platform::WindowMessage> got = listener.Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, 0x004Au);
  EXPECT_EQ(got[0].text, "17\t4\t100015");
  EXPECT_EQ(job.ErrorCode, 100015);
  EXPECT_EQ(job.SocketLID, 0);
  EXPECT_EQ(job.SocketSEQ, 0);
  const std::string pri = ReadWholeFile(job.PriPath);
  EXPECT_NE(pri.find("\r\nSocketLID=0\r\nSocketSEQ=0\r\n"), std::string::npos) << pri;
  EXPECT_NE(log.Text().find("100015"), std::string::npos) << log.Text();

  job.ReportError(1024);
  EXPECT_EQ(listener.Got().size(), 1u);
  EXPECT_EQ(job.ErrorCode, 1024);
}

// A pair with a zero word is empty: nothing is sent or written. With no listener running the pair is
// cleared all the same and the miss is logged.
TEST_F(ReportErrorTest, AnEmptyPairOrNoListener) {
  {
    cLISTENER listener;
    ASSERT_TRUE(listener.created);
    cEPAR job = Job("x");
    job.SocketLID = 17;
    job.ReportError(5);
    EXPECT_TRUE(listener.Got().empty());
    EXPECT_EQ(ReadWholeFile(job.PriPath), "x");
    EXPECT_EQ(job.SocketLID, 17);
  }
  cEPAR job = Job("x");
  job.SocketLID = 3;
  job.SocketSEQ = 8;
  job.ReportError(6);
  EXPECT_EQ(job.SocketLID, 0);
  EXPECT_NE(ReadWholeFile(job.PriPath).find("SocketSEQ=0\r\n"), std::string::npos);
  EXPECT_NE(log.Text().find("TAX_TCPLISTENER"), std::string::npos) << log.Text();
}

}  // namespace
