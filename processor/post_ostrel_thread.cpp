#include "processor/post_ostrel_thread.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <pugixml.hpp>

#include "data/curl_runner.h"
#include "data/http_client.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/codepage.h"
#include "foundation/com_scope.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/child_process.h"
#include "platform/special_folders.h"
#include "processor/send_all.h"
#include "processor/sender_lease.h"
#include "processor/watchdog.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"
#include "transmission/local_proxy.h"
#include "transmission/provider_client.h"
#include "transmission/provider_token.h"
#include "transmission/sender_command.h"

namespace {

std::mutex gRunnerLock;
std::function<void(TPostOstrelThread&)> gRunner;

// How long one try to settle a post's claim waits for a busy database.
constexpr int kReleaseWaitSeconds = 5;

void Log(const char* method, const std::string& text) {
  WriteLog(std::string("TPostOstrelThread::") + method + ": " + text);
}

}  // namespace

void TPostOstrelThread::SetModelRunner(std::function<void(TPostOstrelThread&)> runner) {
  std::lock_guard<std::mutex> guard(gRunnerLock);
  gRunner = std::move(runner);
}

std::string MakeTestCode(const std::string& text, int side, std::uint32_t tick) {
  const std::string count = std::to_string(static_cast<std::int32_t>(tick));
  std::string work = side == 0 ? text + count : count + text;
  while (work.size() < 20) work += std::to_string(tick);
  std::string code;
  char hex[3];
  for (std::size_t i = 0; i < 20; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(work[i]));
    code += hex;
  }
  return code;
}

void TPostOstrelThread::Execute() {
  [[maybe_unused]] cCOINIT com;
  // Not a send run's work: counted apart, and said beside the next run's counts.
  cCOUNTSENDS counting(TSendAllThread::SingleRecordTally());
  std::function<void(TPostOstrelThread&)> runner;
  {
    std::lock_guard<std::mutex> guard(gRunnerLock);
    runner = gRunner;
  }
  try {
    if (runner) {
      runner(*this);
    } else if (model == 0) {
      EmulateSend();
    } else if (model == 1) {
      MyOnePostPlatform();
    } else if (model == 2) {
      MyOnePostParochos();
    } else {
      Log("Execute", "Unexpected model: " + std::to_string(model));
    }
  } catch (const std::exception& e) {
    Log("Execute", e.what());
  }
  xml.clear();
  // A test document too: its mark as one keeps it from every send for real, and a repeated request may try
  // the test service again.
  ReleaseClaim();
  done->store(true);
}

namespace {

const std::vector<std::string>& TestPostHeaders() {
  static const std::vector<std::string> headers = {"accept: application/xml", "APIKey: Z9876",
                                                   "Content-Type: application/xml"};
  return headers;
}

// The body on one line for curl's configuration file: runs of blanks and line ends become one blank;
// double quotes are escaped, and backslashes too, which curl would otherwise take as escapes.
std::string OneLineBody(const std::string& xml) {
  std::string out;
  bool blank = false;
  for (const char c : xml) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
      if (!blank) out += ' ';
      blank = true;
      continue;
    }
    blank = false;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string DoubledBackslashes(const std::string& path) {
  std::string out;
  for (const char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

}  // namespace

std::string TestPostCurlConfig(const std::string& headerFile, const std::string& xml) {
  std::string cfg = "--insecure\n--silent\n--show-error\n--location\n--post301\n--post302\n-X POST\n";
  for (const std::string& header : TestPostHeaders()) cfg += "-H \"" + header + "\"\n";
  cfg += "--dump-header \"" + DoubledBackslashes(headerFile) + "\"\n";
  cfg += "-d \"" + OneLineBody(xml) + "\"\n";
  return cfg;
}

bool TPostOstrelThread::PostToTestService(std::string& answer) {
  const std::string& target = MyGlobal.TestPostUrl;
  if (MyGlobal.ProvUseCurl) {
    cDELFILE cfg(MakeTempFileName("cfg"));
    cDELFILE hdr(MakeTempFileName("hdr"));
    if (!SaveJsonInFile(cfg.Path(), TestPostCurlConfig(hdr.Path(), xml))) {
      Log("EmulateSend", "Save config file error: " + cfg.Path() + " not written");
      return false;
    }
    std::string error;
    if (!ExecuteCurl(MyGlobal.CurlExePath, "--config \"" + cfg.Path() + "\"", target, &answer, &error, 0)) {
      Log("EmulateSend", "culr error: " + error);
      return false;
    }
    int status = 0;
    if (!ReadHttpHeaderData(hdr.Path(), nullptr, nullptr, &status, &error)) {
      Log("EmulateSend", "ReadHttpHeaderData error: " + error);
      return false;
    }
    if (status != 200 && status != 201) {
      Log("EmulateSend", "Got HTTP status " + std::to_string(status));
      return false;
    }
    return true;
  }
  iCINTERNET client;
  client.IgnoreUntrustedCA = true;
  client.IgnoreRevocation = true;
  if (!client.Ok) {
    Log("EmulateSend", "iCINTERNET error " + std::to_string(client.LastError));
    return false;
  }
  if (!client.OpenPostUrl(target, xml, &TestPostHeaders())) {
    Log("EmulateSend", "OpenPostUrl() error: " + std::to_string(client.LastError) +
                           " status: " + std::to_string(client.HttpStatus));
    return false;
  }
  if (!client.ReadData(&answer)) {
    Log("EmulateSend", "ReadData() error " + std::to_string(client.LastError));
    return false;
  }
  return true;
}

void TPostOstrelThread::ReleaseClaim() {
  // Whatever the model did, the record leaves with its mark, or goes back to the send-all run: a claim
  // 101 that nothing ends would keep it from ever being sent, and the processor renews what it holds, so no
  // run takes it back while this process lives. A database that stays busy (or a lost server connection)
  // is waited out: tried again until the claim is settled, or until a close, after which the next start
  // takes back the claims of this process.
  std::string firstError;
  for (int attempt = 0;; ++attempt) {
    try {
      ReleaseOnce();
      if (!firstError.empty())
        Log("Execute", "RID=" + std::to_string(rid) + ": claim settled after " + std::to_string(attempt + 1) + " tries");
      return;
    } catch (const std::exception& e) {
      if (firstError.empty()) {
        firstError = e.what();
        Log("Execute", "RID=" + std::to_string(rid) + ": claim not released: " + firstError + "; tried again");
      }
    }
    if (CloseRequestedAt().has_value()) {
      Log("Execute", "RID=" + std::to_string(rid) + ": claim not released before the close; the next start takes it back");
      return;
    }
    std::this_thread::sleep_for(ReleaseRetryPause(attempt));
  }
}

std::chrono::milliseconds TPostOstrelThread::ReleaseRetryPause(int attempt) {
  return std::chrono::milliseconds(std::min(200 << std::min(attempt, 5), 5000));
}

void TPostOstrelThread::ReleaseOnce() {
  cMYSQLITE3 db;
  // A try that waits out a busy database gives way to the next one soon, from its first statement on (the read
  // of a stored answer into its mark among them): the claim is settled as soon as the database is free, however
  // long another writer holds it, and a close is heard between tries.
  db.setCommandTimeout(kReleaseWaitSeconds);
  DbCheck(db, db.prepare("SELECT RECTYPE, ISREADY, RETVAL, RETDATA, PSTATUS, MARK, CLAIMLASTSENT FROM ostrel WHERE "
                         "RID=:RID"));
  DbCheck(db, db.bind(":RID", rid));
  if (!DbNextRow(db)) {
    db.finalize();
    return;
  }
  const int recType = IntFromText(db.getColumnText("RECTYPE"));
  const bool held = IntFromText(db.getColumnText("ISREADY")) == kClaimOnlineTcp &&
                    (!commandLeased || !db.getColumnText("CLAIMLASTSENT").empty());
  const std::string ours = "ISREADY=" + std::to_string(kClaimOnlineTcp) +
                           (commandLeased ? " AND CLAIMLASTSENT IS NOT NULL" : "");
  const std::string retval = db.getColumnText("RETVAL");
  const std::string answer = db.getColumnText("RETDATA");
  const bool providerState = !db.getColumnText("PSTATUS").empty();
  const bool marked = !db.getColumnText("MARK").empty();
  db.finalize();
  if (marked || !held || holdClaim) return;
  if (retval == "0" && !answer.empty()) {
    if (GetMarkAndUpdate(db, rid, recType, nullptr, nullptr, answer) == 1) return;
    // Not read for a busy database: tried again, not let go as an answer without a mark.
    if (db.busy()) throw std::runtime_error("its answer could not be read into its mark: " + db.lastError);
  }
  const std::string claimed = " WHERE RID=" + std::to_string(rid) + " AND " + ours;
  // A failure without a platform or provider answer is cleared so that the send-all run takes the record;
  // an answer (a refusal, a provider's error or state) stays with it.
  const bool clear = retval.empty() || (retval != "0" && retval != "1" && !providerState);
  // A post a kill or a close cut short is due at the next send run, not after the wait left to this post.
  const bool cutShort = (commandCut || CloseRequestedAt().has_value()) && (clear || answer.empty());
  std::vector<int> setAside;
  bool released = false;
  try {
    // Set aside or let go in one step: an answer stored meanwhile is neither.
    DbCheck(db, db.startTrans());
    // Handed over without an answer (its lease could not set it aside: killed, or the database was busy): the
    // platform may hold it. Told by the record alone, whatever the clock did since.
    setAside = SetAsideTriedUnderClaim(db, "RID=" + std::to_string(rid) + " AND " + ours,
                                       "TPostOstrelThread::Execute", "its sender command");
    if (setAside.empty()) {
      DbCheck(db, db.prepare("UPDATE ostrel SET " + std::string(kClaimFreed) + (clear ? ", RETVAL=NULL, RETDATA=NULL" : "") +
                             (cutShort ? ", ONLINECUT=1" : "") + claimed + " AND (MARK IS NULL OR MARK='') AND NOT " +
                             kTriedUnderClaim));
      DbCheck(db, db.stepDo());
      released = db.rowsChanged() > 0;
      db.finalize();
    }
    DbCheck(db, db.completeTrans());
  } catch (...) {
    db.finalize();
    if (db.inTransaction()) db.abortTrans();
    throw;
  }
  if (released) {
    Log("Execute", "RID=" + std::to_string(rid) + ": the online send gave no mark" +
                       (answer.empty() ? std::string() : " (" + answer.substr(0, 200) + ")") +
                       (cutShort ? "; it was cut short: released to the send-all run, due at its next run"
                                 : "; released to the send-all run"));
  }
}

void TPostOstrelThread::EmulateSend() {
  cMYSQLITE3 db;
  std::string answer;
  if (!PostToTestService(answer)) return;
  std::string mark, qrUrl, authCode, uid;
  bool marked = false;
  pugi::xml_document doc;
  if (doc.load_string(answer.c_str())) {
    const pugi::xml_node response = doc.document_element().child("response");
    if (response && EqualsNoCase(response.child_value("statusCode"), "Success")) {
      mark = std::string(Trim(response.child_value("invoiceMark")));
      qrUrl = std::string(Trim(response.child_value("qrUrl")));
      // Only a mark of digits and an https address are stored; anything else is kept as the answer.
      marked = UsableMark(mark) && (qrUrl.empty() || UsableHttpsAddress(qrUrl));
      if (origin == 2) {
        const auto tick = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        authCode = MakeTestCode(mark, 0, tick);
        uid = MakeTestCode(mark, 1, tick);
      }
    }
  }
  try {
    db.prepare("UPDATE ostrel SET RETVAL=:RETVAL, RETDATA=:RETDATA, MARK=:MARK, QRURL=:QRURL,  "
               "AUTHCODE=:AUTHCODE, RETUID=:RETUID WHERE RID=:RID");
    db.bind(":RETVAL", marked ? 0 : 1);
    db.bind(":RETDATA", answer);
    if (marked) {
      db.bind(":MARK", mark);
      db.bind(":QRURL", qrUrl);
    } else {
      db.bindnull(":MARK");
      db.bindnull(":QRURL");
    }
    if (authCode.empty()) {
      db.bindnull(":AUTHCODE");
      db.bindnull(":RETUID");
    } else {
      db.bind(":AUTHCODE", authCode);
      db.bind(":RETUID", uid);
    }
    db.bind(":RID", rid);
    db.stepDo();
    db.finalize();
  } catch (const std::exception& e) {
    Log("EmulateSend", std::string("Exception: ") + e.what());
  }
}

void TPostOstrelThread::MyOnePostPlatform() {
  char argRid[32], argAgent[32], argTimeout[32];
  std::snprintf(argRid, sizeof argRid, "/RID=%d", rid);
  std::snprintf(argAgent, sizeof argAgent, "/AGENTID=%d", agent.AgentId);
  std::snprintf(argTimeout, sizeof argTimeout, "/TIMEOUT=%d", MyGlobal.PostTimeout);
  cPROXYRUN proxy;
  if (channel >= kDevProxy) {
    if (MyGlobal.PhpExePath.empty() || ::access(MyGlobal.PhpExePath.c_str(), X_OK) != 0) {
      Log("MyOnePostPlatform", "PHP path not set (correctly)!");
      return;
    }
    if (!PrepareLocalProxy(proxy)) {
      Log("MyOnePostPlatform", "PrepareLocalProxy() failed");
      return;
    }
  }
  // The server may have ended since it answered, leaving its port to any local account.
  if (channel >= kDevProxy && !CheckLocalProxy(proxy)) {
    Log("MyOnePostPlatform", "CheckLocalProxy() failed");
    return;
  }
  platform::ChildProcess child;
  sSENDERLEASE lease;
  lease.station = Env().StationId;
  lease.claim = kClaimOnlineTcp;
  lease.rid = rid;
  int error = 0;
  bool leased = false;
  if (!StartLeasedCommand(child, lease, {MyGlobal.OstrelCmd, argRid, argAgent, argTimeout}, &error, &leased)) {
    Log("MyOnePostPlatform", "CreateProcess(nodejs) error " + std::to_string(error));
    proxy.End();
    return;
  }
  commandLeased = leased;
  // Waited for, so that its answer becomes the mark or the claim goes back; noted in the run folder so
  // that a processor restarted meanwhile waits for it before anything is sent again.
  const std::string runFolder = platform::RunFolder();
  const std::string pidName = TSendAllThread::SenderPidPrefix() + std::to_string(child.Pid()) + ".pid";
  platform::NoteProcess(runFolder, pidName, child.Pid());
  const int limitSeconds = SenderCommandLimitSeconds();
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = leased ? LeaseDeadline(started, limitSeconds, lease.graceMs)
                               : started + std::chrono::seconds(limitSeconds) + std::chrono::seconds(5);
  bool ended = true;
  while (!child.CheckEnded()) {
    // The lease ends the command at the limit itself; this is for a command started without a lease.
    if (std::chrono::steady_clock::now() > deadline) {
      child.Kill();
      Log("MyOnePostPlatform", "RID=" + std::to_string(rid) + ": the sender command did not end within " +
                                   std::to_string(limitSeconds) + " s; killed");
      ended = false;
      commandCut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A lease killed alone may leave its command sending: the record stays claimed (its supervisor renews the
  // claim) until nothing of the lease's group runs, and the command is killed only past the lease's own
  // limit, as the send run's command is. Killed after a short grace, a command that does not end when asked
  // would lose the answer of the record it had sent, and the record would go out again.
  int left = 0;
  bool empty = true;
  if (ended && AwaitLeaseGroup(child.Pid(), deadline, {}, {}, &left) == eLEASEGROUPWAIT::kDeadline) {
    Log("MyOnePostPlatform", "RID=" + std::to_string(rid) + ": the sender command outlived its lease and did not "
                                 "end within " + std::to_string(limitSeconds) + " s; killed");
    empty = EndLeaseGroup(child.Pid(), std::chrono::milliseconds(0), std::chrono::seconds(30));
    commandCut = true;
  } else if (!ended) {
    empty = EndLeaseGroup(child.Pid(), std::chrono::seconds(5), std::chrono::seconds(30), &left);
  }
  if (ended && WIFSIGNALED(child.Status())) commandCut = true;
  if (ended && (WIFSIGNALED(child.Status()) || left > 0)) {
    Log("MyOnePostPlatform", "RID=" + std::to_string(rid) + ": the lease " + std::to_string(child.Pid()) +
                                 " of the sender command ended" +
                                 (WIFSIGNALED(child.Status()) ? " by signal " + std::to_string(WTERMSIG(child.Status()))
                                                              : std::string()) +
                                 (left > 0 ? "; its command still ran, was asked to end and was waited for"
                                           : std::string()));
  }
  if (!empty) {
    holdClaim = true;
    Log("MyOnePostPlatform", "RID=" + std::to_string(rid) + ": the sender command's process group did not end; "
                                 "the record stays claimed until it has");
  } else {
    ::unlink((runFolder + "/" + pidName).c_str());
  }
  proxy.End();
}

void TPostOstrelThread::MyOnePostParochos() {
  cMYSQLITE3 db;
  cPAROCHOS client(&db);
  client.Email = agent.MyProvId;
  client.subscriptionKey = agent.MyProvSubK;
  client.password = agent.MyPasswd;
  if (channel != kDevProvider && channel != kDevProviderTest) {
    Log("MyOnePostParochos", "Unexpected OSTRELDEV=" + std::to_string(channel));
    return;
  }
  client.SetUrl(channel == kDevProvider ? MyGlobal.ParochosUrl : MyGlobal.ParochosDevUrl);
  if (client.GetUrl().empty()) {
    Log("MyOnePostParochos", "Empty PAROCHOS url");
    return;
  }
  client.Post(rid);
}
