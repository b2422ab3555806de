// Stand-in for the outside sender command: sends nothing anywhere, but answers into the records database
// as the real command does, so the processor's batch and single-record paths can be run end to end.
//
// Command lines (as the system builds them):
//   sender_cmd /AGENTID=a /RECTYPE=t /ISREADY=s /SUBMISSION=YYYYMM /TIMEOUT=n   the records of company a,
//       type t (0: 1 and 6), claimed with s (a lease's own claim value, below 0, or a StationId), whose
//       SUBMISSION falls in that month
//   sender_cmd /RID=r /AGENTID=a /TIMEOUT=n                                     one record
// Environment:
//   QB_SENDER_DB     the records database (connection string); default: ostrel.db3 in the data folder of
//                    QUENBROOK_ROOT
//   QB_SENDER_STOP   the STOP file; once it exists no further record is tried and the command ends
//   QB_SENDER_LOG    a file that gets one line "ARGV <arguments>" per run and "SENT <rid>" per record tried
//   QB_SENDER_MODE   ok (default): RETVAL 0 and an answer document with a mark, or for a document the
//                    platform would refuse (tests/peers/document_rules.h) its error answer without a mark;
//                    fail:<text>: RETVAL 101 and the text (the platform did not answer);
//                    error: the command fails at once (exit code 3) and stores nothing;
//                    hang: the command never ends and ignores the STOP file;
//                    lose:<n>: as ok, but the answer of the n-th record handed over (the n-th SENT line of
//                    QB_SENDER_LOG, whatever run wrote the others) cannot be stored: the command ends with exit
//                    code 4 right after handing it over, as when the database stays locked longer than its wait
//   QB_SENDER_TRACE  when set, a line "TRACE <rid> pid=<this command's pid> claim=<ISREADY> by=<CLAIMBY>" before
//                    each SENT line: which command sent a record, under whose claim as it stood then
//   QB_SENDER_DELAY_MS  a pause before each record
//   QB_SENDER_ANSWER_MS a pause between sending a record (its SENT line: the platform has it) and storing
//                    the answer, as the platform's answer takes a while
// The try's time (LASTSENT) is stored before a record is handed over: a record whose answer never comes is
// known to have been tried. It is stored only while the record is still in the command's claim (the /ISREADY=
// value; /RID= names no claim) and, where the claim noted its hand-over (CLAIMLASTSENT), untried under it; a
// record that is not is passed over, with a line "SKIPPED <rid>" in QB_SENDER_LOG, and never handed over.
//   QB_SENDER_CLOCK_STEP_S  the database's clock steps that many seconds forward right after a try's time is
//                    stored (the spring change of a clock kept in local time, a time service's correction): the
//                    try is stored that far in the past of every later reading of the clock
//   QB_SENDER_IGNORE_TERM  when set, SIGTERM is ignored (a command that does not stop when asked)
//   QB_SENDER_UNGUARDED  when set, the try's time is stored by the record alone, whatever its claim (a command
//                    that does not do its part)
// SIGTERM (what a command gets when its lease dies) ends it after the record in hand, as the STOP file does.
//   QB_SENDER_REGISTERED  a file of documents the platform registered already (issued by another program of
//                    the business), one "<issuer VAT number> <series> <number>" a line: a document that repeats
//                    one is refused as a duplicate, as the platform refuses it
//   QB_SENDER_PROXY_PORT  notes in the log whether the local proxy answers on that port ("PROXY UP" or
//                         "PROXY DOWN")
//   QB_SENDER_WAIT_FILE   after its ARGV line, waits until that file exists (a test acts while a command runs)
//   QB_SENDER_WAIT_S      how long the command waits for a busy records database (s); default the database
//                         connection's own (30 s)
// An answer the platform gave that cannot be stored (the database stays busy longer than the command waits)
// is written, when the environment names an answer folder (QUENBROOK_ANSWER_FOLDER), to a file there:
// "RID=<rid>", "KEY=<the record's KEY101, else its FHMKEY>", "RETVAL=<n>", an empty line, the answer; written
// under another name and renamed to "<rid>-<pid>.answer". The log then gets "UNSTORED <rid>", and the
// command ends with exit code 4 as before.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "data/db_connection.h"
#include "data/sqlite3_wrapper.h"
#include "tests/peers/document_rules.h"

namespace {

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// One line appended with a single write, so lines of commands running at once never mix.
void LogLine(const std::string& line) {
  const std::string path = EnvText("QB_SENDER_LOG");
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) < 0) std::perror("sender_cmd: log");
  ::close(fd);
}

// The SENT lines of the log so far, of every run.
int SentLines() {
  std::ifstream log(EnvText("QB_SENDER_LOG"));
  int count = 0;
  for (std::string line; std::getline(log, line);) count += line.rfind("SENT ", 0) == 0 ? 1 : 0;
  return count;
}

volatile std::sig_atomic_t gTerminated = 0;

void OnTerminate(int) { gTerminated = 1; }

bool StopRequested() {
  if (gTerminated) return true;
  const std::string stop = EnvText("QB_SENDER_STOP");
  return !stop.empty() && ::access(stop.c_str(), F_OK) == 0;
}

bool PortOpen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

// The platform registers a document once: one that repeats the issuer, series and number of a document
// registered already is refused.
std::vector<doc_rules::sBREACH> Duplicate(int recType, const std::string& xml) {
  const std::string path = EnvText("QB_SENDER_REGISTERED");
  if (path.empty() || (recType != 1 && recType != 7)) return {};
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str())) return {};
  const pugi::xml_node invoice = doc.document_element().first_element_by_path("invoice");
  const std::string key = std::string(invoice.child("issuer").child_value("vatNumber")) + " " +
                          invoice.child("invoiceHeader").child_value("series") + " " +
                          invoice.child("invoiceHeader").child_value("aa");
  std::ifstream registered(path);
  for (std::string line; std::getline(registered, line);)
    if (line == key) return {{228, "Header: the document " + key + " is registered already"}};
  return {};
}

std::string Answer(int rid, int recType) {
  char mark[32];
  std::snprintf(mark, sizeof mark, "4%014d", rid);
  const char* element = recType == 6 ? "cancellationMark" : recType == 2 || recType == 3 ? "classificationMark"
                                                                                         : "invoiceMark";
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><ResponseDoc><response><index>1</index>"
                     "<statusCode>Success</statusCode><") +
         element + ">" + mark + "</" + element + "><qrUrl>https://platform.test/qr?mark=" + mark +
         "</qrUrl></response></ResponseDoc>";
}

// The answer that could not be stored, into the answer folder, when there is one.
void KeepAnswer(int rid, const std::string& key, int retval, const std::string& answer) {
  const std::string folder = EnvText("QUENBROOK_ANSWER_FOLDER");
  if (folder.empty()) return;
  const std::string name = folder + "/" + std::to_string(rid) + "-" + std::to_string(::getpid());
  const std::string text = "RID=" + std::to_string(rid) + "\nKEY=" + key + "\nRETVAL=" + std::to_string(retval) +
                           "\n\n" + answer;
  // For this user alone: the service takes no answer another account could have written.
  const int fd = ::open((name + ".part").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (written && ::rename((name + ".part").c_str(), (name + ".answer").c_str()) == 0)
    LogLine("UNSTORED " + std::to_string(rid));
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  std::string argLine;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    argLine += (i > 1 ? " " : "") + arg;
    const auto eq = arg.find('=');
    if (arg.size() < 2 || arg[0] != '/' || eq == std::string::npos) {
      std::fprintf(stderr, "sender_cmd: unexpected argument %s\n", arg.c_str());
      return 2;
    }
    args[arg.substr(1, eq - 1)] = arg.substr(eq + 1);
  }
  LogLine("ARGV " + argLine);
  if (const std::string port = EnvText("QB_SENDER_PROXY_PORT"); !port.empty()) {
    LogLine(PortOpen(std::atoi(port.c_str())) ? "PROXY UP" : "PROXY DOWN");
  }
  if (const std::string wait = EnvText("QB_SENDER_WAIT_FILE"); !wait.empty()) {
    while (::access(wait.c_str(), F_OK) != 0 && !gTerminated) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string mode = EnvText("QB_SENDER_MODE");
  if (mode == "error") {
    std::fprintf(stderr, "sender_cmd: failing as asked\n");
    return 3;
  }
  if (mode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!args.count("AGENTID") || (!args.count("RID") && (!args.count("RECTYPE") || !args.count("ISREADY") ||
                                                        !args.count("SUBMISSION")))) {
    std::fprintf(stderr, "sender_cmd: missing arguments\n");
    return 2;
  }

  std::string target = EnvText("QB_SENDER_DB");
  if (target.empty()) target = EnvText("QUENBROOK_ROOT") + "/var/lib/Corvantis/Quenbrook/ostrel.db3";
  // Raises on any database failure: the command then ends with exit code 4.
  cSQLITE3 db("sender_cmd", cDBCONNECTION(target), true);
  try {

  if (const std::string wait = EnvText("QB_SENDER_WAIT_S"); !wait.empty()) db.setCommandTimeout(std::atoi(wait.c_str()));
  struct sREC {
    int rid;
    int recType;
    std::string xml;
    std::string key;
  };
  std::vector<sREC> records;
  const std::string columns = "RID, RECTYPE, XMLTOSEND, COALESCE(NULLIF(KEY101, ''), FHMKEY)";
  if (args.count("RID")) {
    db.prepare("SELECT " + columns + " FROM ostrel WHERE RID=:RID AND AGENTID=:AGENTID");
    db.bind(":RID", std::atoi(args["RID"].c_str()));
  } else {
    const int recType = std::atoi(args["RECTYPE"].c_str());
    const std::string month = args["SUBMISSION"];
    db.prepare("SELECT " + columns + " FROM ostrel WHERE AGENTID=:AGENTID AND ISREADY=:ISREADY AND " +
               (recType == 0 ? "RECTYPE IN (1, 6)" : "RECTYPE=" + std::to_string(recType)) +
               " AND DATEPART(year, SUBMISSION)=:Y AND DATEPART(month, SUBMISSION)=:M ORDER BY RID");
    db.bind(":ISREADY", std::atoi(args["ISREADY"].c_str()));
    db.bind(":Y", std::atoi(month.substr(0, 4).c_str()));
    db.bind(":M", std::atoi(month.substr(4).c_str()));
  }
  db.bind(":AGENTID", std::atoi(args["AGENTID"].c_str()));
  while (db.stepQuery()) {
    records.push_back({std::atoi(db.getColumnTextAt(0).c_str()), std::atoi(db.getColumnTextAt(1).c_str()),
                       db.getColumnTextAt(2), db.getColumnTextAt(3)});
  }
  db.finalize();

  const int delayMs = std::atoi(EnvText("QB_SENDER_DELAY_MS").c_str());
  std::signal(SIGTERM, EnvText("QB_SENDER_IGNORE_TERM").empty() ? OnTerminate : SIG_IGN);
  const int answerMs = std::atoi(EnvText("QB_SENDER_ANSWER_MS").c_str());
  const int clockStep = std::max(0, std::atoi(EnvText("QB_SENDER_CLOCK_STEP_S").c_str()));
  const int lose = mode.rfind("lose:", 0) == 0 ? std::atoi(mode.c_str() + 5) : 0;
  const std::string unguarded = EnvText("QB_SENDER_UNGUARDED");
  for (const sREC& record : records) {
    if (StopRequested()) {
      LogLine("STOPPED");
      return 0;
    }
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (StopRequested()) {
      LogLine("STOPPED");
      return 0;
    }
    if (!EnvText("QB_SENDER_TRACE").empty()) {
      db.prepare("SELECT ISREADY, CLAIMBY FROM ostrel WHERE RID=:RID");
      db.bind(":RID", record.rid);
      const bool found = db.stepQuery();
      LogLine("TRACE " + std::to_string(record.rid) + " pid=" + std::to_string(::getpid()) +
              " claim=" + (found ? db.getColumnTextAt(0) : "?") + " by=" + (found ? db.getColumnTextAt(1) : "?"));
      db.finalize();
    }
    // The try is stored, and the document handed over, only while the record is still in this command's claim
    // and untried under the hand-over it noted: a record another station took back meanwhile (this command's
    // station stood still) or another command tried is passed over.
    const bool guarded = unguarded.empty();
    db.prepare("UPDATE ostrel SET LASTSENT=DATEADD(SECOND, -" + std::to_string(clockStep) + ", GETDATE()) WHERE RID=:RID" +
               (guarded && !args.count("RID") ? std::string(" AND ISREADY=:ISREADY") : std::string()) +
               (guarded ? " AND (CLAIMLASTSENT IS NULL OR LASTSENT IS NULL OR LASTSENT=CLAIMLASTSENT)" : ""));
    db.bind(":RID", record.rid);
    if (guarded && !args.count("RID")) db.bind(":ISREADY", std::atoi(args["ISREADY"].c_str()));
    db.stepDo();
    const bool ours = db.rowsChanged() > 0;
    db.finalize();
    if (!ours) {
      LogLine("SKIPPED " + std::to_string(record.rid));
      continue;
    }
    LogLine("SENT " + std::to_string(record.rid));
    if (lose > 0 && SentLines() == lose) {
      std::fprintf(stderr, "sender_cmd: the answer of record %d could not be stored\n", record.rid);
      return 4;
    }
    if (answerMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answerMs));
    const bool ok = mode.empty() || mode == "ok" || lose > 0;
    auto refused = ok ? doc_rules::JudgeSentRecord(record.recType, record.xml) : std::vector<doc_rules::sBREACH>{};
    if (ok && refused.empty()) refused = Duplicate(record.recType, record.xml);
    if (!refused.empty()) LogLine("REFUSED " + std::to_string(record.rid));
    const std::string text = !ok ? mode.substr(mode.find(':') + 1)
                             : refused.empty() ? Answer(record.rid, record.recType)
                                               : doc_rules::PlatformErrorAnswer(refused);
    try {
      db.prepare("UPDATE ostrel SET LASTSENT=GETDATE(), RETVAL=:RETVAL, RETDATA=:RETDATA WHERE RID=:RID");
      db.bind(":RETVAL", ok ? 0 : 101);
      db.bind(":RETDATA", text);
      db.bind(":RID", record.rid);
      db.stepDo();
    } catch (const std::exception&) {
      KeepAnswer(record.rid, record.key, ok ? 0 : 101, text);
      throw;
    }
  }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sender_cmd: %s\n", e.what());
    return 4;
  }
  return 0;
}
