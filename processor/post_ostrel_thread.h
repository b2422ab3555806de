#pragma once
// Sends one document record at once, outside the send-all schedule: a test post of its XML to the maker's
// test service (model 0), the sender command for this record (model 1) or the provider client (model 2).
// The outcome ends up in the record's row. The thread frees itself when it ends; its creator follows it
// through the shared done flag only.
#include <atomic>
#include <chrono>
#include <optional>
#include <functional>
#include <memory>
#include <string>

#include "platform/thread.h"
#include "records/intake_context.h"

class TPostOstrelThread : public platform::Thread {
 public:
  explicit TPostOstrelThread(std::size_t stackSize = 0) : platform::Thread(stackSize) {}

  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  int model = 0;
  int channel = 0;
  std::string xml;  // model 0: the document's platform XML (UTF-8)
  // What the thread reads of the intake: record id, chosen company, origin.
  int rid = 0;
  cMYAGENT agent;
  int origin = 0;

  // Replaces the models' work (tests stand a fake sender in with it); null restores them.
  static void SetModelRunner(std::function<void(TPostOstrelThread&)> runner);

  void EmulateSend();
  // Model 0's post of the XML to the test service (setting TestPostUrl), through curl with ProvUseCurl;
  // false after a logged failure.
  bool PostToTestService(std::string& answer);
  void MyOnePostPlatform();
  void MyOnePostParochos();
  // Ends the record's claim 101 when the model's work left it without a mark (logged): a try of its sender
  // command left without an answer is set aside, anything else goes back to the send-all run. A database that
  // fails meanwhile is tried again until the claim is settled or the processor closes.
  void ReleaseClaim();
  // The pause before the release is tried again after attempt (from 0) failed.
  static std::chrono::milliseconds ReleaseRetryPause(int attempt);

 protected:
  void Execute() override;

 private:
  // A sender command that may still run keeps the record's claim.
  bool holdClaim = false;
  // The sender command's lease was killed, or the command ended at its limit: the post was cut short.
  bool commandCut = false;
  // The command was handed the record under a lease: the claim is this post's only while it says so
  // (CLAIMLASTSENT); freed by an answer meanwhile, a later request may have claimed the record anew.
  bool commandLeased = false;
  // One try of ReleaseClaim; raises on a database error.
  void ReleaseOnce();
};

// The maker's web site: the address of the canned status-3 answer of test sending.
inline constexpr const char* kMakerSite = "https://www.corvantis.example";

// The curl configuration of the test post: one option a line, the header dump into headerFile, the body.
std::string TestPostCurlConfig(const std::string& headerFile, const std::string& xml);

// 40 upper-case hexadecimal digits made from a text and the tick count (side 0: text first).
std::string MakeTestCode(const std::string& text, int side, std::uint32_t tick);
