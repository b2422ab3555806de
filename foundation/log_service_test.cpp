/*
 * Runs the client against a separate peer process that plays the log service, in normal, failing,
 * refusing and hanging modes. Most tests fill a queue of their own and call the drain directly, so
 * its result and the lines left can be checked step by step. The last two set the name and port of
 * the fixture's environment and let its own sender do the work. What the service received is read
 * back with QueryLog, and notes meant for the daily file are looked for in the data directory.
 */
#include "foundation/log_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace {

// 500 ms to connect and 1500 ms in total, so a test against a hung service ends soon.
const LogServiceTimeouts kShort{500, 1500};

// The lines the service holds for app (the first answer line, the next sequence number, dropped).
std::vector<std::string> Delivered(const std::string& app, int port) {
  std::vector<std::string> lines;
  // A failed query and an application without lines both give an empty result.
  if (!QueryLog(app, port, 0, &lines, kShort) || lines.empty()) return {};
  lines.erase(lines.begin());
  return lines;
}

class LogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<cENVIRON>(false, root_ / "bin/brindle", true);
    // With port 0 a drain discards the environment's queue instead of posting it.
    env_->LogPort = 0;  // the tests drive the drains themselves unless they say otherwise
    env_->DataDir = root_ / "data";
    std::filesystem::create_directories(env_->DataDir);
  }
  // Ends the environment while root_, which holds its data directory, still exists.
  void TearDown() override { env_.reset(); }

  TempRoot root_;
  std::unique_ptr<cENVIRON> env_;
};

TEST_F(LogServiceTest, DeliversInOrderAsUtf8FormFields) {
  PeerProcess peer("log_service", {});
  ASSERT_GT(peer.Port(), 0);
  cLOGQUEUE queue;
  // The second and third lines hold characters with a meaning in form data. Unescaped, the "&"
  // would end the field and the "+" would arrive as a blank.
  const std::vector<std::string> lines = {"0 first line", "Ελληνικά & σύμβολα = 100%", "a+b c?d#e"};
  for (const std::string& l : lines) queue.Append(l);
  EXPECT_TRUE(AppendToTcpLog("quenbrook", peer.Port(), queue, nullptr, kShort));
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(Delivered("quenbrook", peer.Port()), lines);

  std::vector<std::string> answer;
  // Asking after number 2 leaves out the first two lines, so just the third follows the leading
  // number.
  ASSERT_TRUE(QueryLog("quenbrook", peer.Port(), 2, &answer, kShort));
  EXPECT_EQ(answer, (std::vector<std::string>{"3", "a+b c?d#e"}));
  // An empty queue is a successful drain.
  EXPECT_TRUE(AppendToTcpLog("quenbrook", peer.Port(), queue, nullptr, kShort));
}

TEST_F(LogServiceTest, NoApplicationNameOrPortDiscardsTheQueue) {
  PeerProcess peer("log_service", {});
  cLOGQUEUE queue;
  queue.Append("before start-up");
  EXPECT_TRUE(AppendToTcpLog("", peer.Port(), queue, nullptr, kShort));
  EXPECT_EQ(queue.Size(), 0u);
  queue.Append("port off");
  EXPECT_TRUE(AppendToTcpLog("quenbrook", 0, queue, nullptr, kShort));
  EXPECT_EQ(queue.Size(), 0u);
  // Shows that the lines were discarded, not posted on the way out.
  EXPECT_TRUE(Delivered("quenbrook", peer.Port()).empty());
}

TEST_F(LogServiceTest, QueryLogRefusesBadArgumentsAndKeepsTheListOnFailure) {
  PeerProcess failing("log_service", {"--mode", "fail"});
  std::vector<std::string> list = {"kept"};
  // The first three calls are turned down for their arguments before any request is made; the
  // fourth reaches the service and fails there. The list must survive them all.
  EXPECT_FALSE(QueryLog("", failing.Port(), 0, &list, kShort));
  EXPECT_FALSE(QueryLog("quenbrook", 0, 0, &list, kShort));
  EXPECT_FALSE(QueryLog("quenbrook", failing.Port(), 0, nullptr, kShort));
  EXPECT_FALSE(QueryLog("quenbrook", failing.Port(), 0, &list, kShort));
  EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

TEST_F(LogServiceTest, FailingServiceKeepsTheLineFirst) {
  PeerProcess failing("log_service", {"--mode", "fail"});
  cLOGQUEUE queue;
  queue.Append("one");
  queue.Append("two");
  EXPECT_FALSE(AppendToTcpLog("quenbrook", failing.Port(), queue, nullptr, kShort));
  // "two" must not be tried ahead of "one", since order would be lost.
  EXPECT_EQ(queue.Snapshot(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(LogServiceTest, RefusedLineIsGivenUpAfterBoundedRetries) {
  PeerProcess peer("log_service", {"--refuse", "POISON"});
  cLOGQUEUE queue;
  queue.Append("good one");
  queue.Append("POISON line");
  queue.Append("good two");
  int drains = 0;
  // The first drain delivers "good one" and meets refusal 1. Drains 2 to 4 add refusals, the fifth
  // gives the line up and still returns false, and the sixth delivers "good two" and ends the loop
  // with drains at 5. The assertion keeps the loop from running for ever if the line is not given
  // up.
  while (!AppendToTcpLog("quenbrook", peer.Port(), queue, nullptr, kShort)) {
    ASSERT_LT(++drains, kLogServiceRefusalLimit + 1);
  }
  EXPECT_EQ(drains, kLogServiceRefusalLimit);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(Delivered("quenbrook", peer.Port()), (std::vector<std::string>{"good one", "good two"}));
  std::string log;
  // Reads whatever files are there, so the test need not know the name of the day's file.
  for (const auto& f : std::filesystem::directory_iterator(env_->DataDir)) log += ReadWholeFile(f.path().string());
  EXPECT_NE(log.find("Log service refused a line 5 times, given up: POISON line"), std::string::npos) << log;
}

TEST_F(LogServiceTest, HungServiceNeverBlocksWriters) {
  PeerProcess hung("log_service", {"--mode", "hang"});
  cLOGQUEUE queue;
  queue.Append("stuck");
  bool result = true;
  // result is written by this thread and read after join, so the two accesses cannot overlap.
  std::thread drain([&] { result = AppendToTcpLog("quenbrook", hung.Port(), queue, nullptr, kShort); });
  for (int i = 0; i < 1000; ++i) queue.Append("meanwhile " + std::to_string(i));
  drain.join();
  EXPECT_FALSE(result);
  // The 1000 new lines plus "stuck", which stays first because its post timed out.
  EXPECT_EQ(queue.Size(), 1001u);
}

TEST_F(LogServiceTest, FullQueueDropsTheOldestWithOneCountedNotice) {
  cLOGQUEUE small(3);
  // Five lines into room for three: 1 and 2 are dropped, which is the count the notice must give.
  for (int i = 1; i <= 5; ++i) small.Append("line " + std::to_string(i));
  EXPECT_EQ(small.Snapshot(), (std::vector<std::string>{"line 3", "line 4", "line 5"}));

  PeerProcess peer("log_service", {});
  env_->LogPort = peer.Port();
  EXPECT_TRUE(AppendToTcpLog("quenbrook", peer.Port(), small, nullptr, kShort));
  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(env_->DataDir)) log += ReadWholeFile(f.path().string());
  EXPECT_NE(log.find("Log service queue full: 2 oldest lines dropped"), std::string::npos) << log;
  // The drain has already taken the count, so the same loss is not reported twice.
  EXPECT_EQ(small.TakeDropped(), 0u);
}

// The environment's own sender: lines logged while the service is down all arrive, in order, once it
// starts.
TEST_F(LogServiceTest, SenderDeliversEverythingAfterAnOutage) {
  // The port is picked before the peer exists, so the sender's posts fail until the peer is
  // started on it.
  const int port = FreeLoopbackPort();
  env_->SetLogAppName("quenbrook");
  // Name and port must both be set before the first line is logged, because a drain lacking either
  // one discards the queue.
  env_->LogPort = port;
  for (int i = 0; i < 20; ++i) WriteLog("during outage " + std::to_string(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(env_->LogQueue.Size(), 20u);

  PeerProcess peer("log_service", {"--port", std::to_string(port)});
  ASSERT_EQ(peer.Port(), port);
  std::vector<std::string> got;
  // Waits at most 200 times 50 ms, or 10 seconds, which leaves room for the sender's 1000 ms pause
  // after a failure.
  for (int i = 0; i < 200 && got.size() < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = Delivered("quenbrook", port);
  }
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(got[i].find("during outage " + std::to_string(i)), std::string::npos) << got[i];
  }
}

TEST_F(LogServiceTest, DestroyingTheEnvironmentDuringAHungPostEndsTheSender) {
  PeerProcess hung("log_service", {"--mode", "hang"});
  env_->SetLogAppName("quenbrook");
  env_->LogPort = hung.Port();
  WriteLog("never delivered");
  // The sender looks at its queue about every 50 ms, so 200 ms gives it time to be inside the hung
  // post.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  env_.reset();  // must return although the post hangs
  SUCCEED();
}

}  // namespace
