/*
 * Asks a processor for the mark of one job's document and stores the answer in the job. Run finds
 * the document type, makes the key, applies the job's policy, builds the request XML, picks a host
 * and then exchanges requests; the order matters because the steps share members such as
 * provider_, root_, xml_ and host_. The caller learns the outcome from the return value, the
 * marked flag and the reason text. A return of 1 alone does not mean that a mark was received.
 * Several failures store the XML in the "mydelay" folder.
 */
#include "printconv/mark_request.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <pugixml.hpp>

#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/profiler.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "platform/utf8.h"
#include "printconv/esend_result.h"
#include "printconv/outside_xml.h"
#include "printconv/out_file.h"
#include "printconv/print_job.h"
#include "records/fiscal_vocab.h"
#include "transmission/spooler_codec.h"
#include "transmission/spooler_request.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReplyBuffer = 2048;
// In seconds: it goes into the same parameter of Ask as CheckTimeoutSeconds.
constexpr int kRequestTimeout = 30;
// Run hands this type to CopyDocument, which looks up the mark of an earlier document and sends
// nothing.
constexpr int kCopyType = 502;
// Policy 3 lets this type through whatever its value or retail setting.
constexpr int kSelfDeliveryType = 178;

// One exchange with a processor: the status (or a negative client error) and the answer's text.
struct sREPLY {
  int code = 0;
  std::string text;
};

// length goes in as the buffer's size and is read back as the answer's size. A negative code
// leaves the text empty, so callers can pass reply.text on without looking at the code first.
sREPLY Ask(const std::string& host, int type, const std::string& body, int timeout) {
  std::string buffer(kReplyBuffer, '\0');
  int length = kReplyBuffer;
  sREPLY reply;
  reply.code = SpoolerRequest(0, 0, "dummy", host, body.data(), static_cast<int>(body.size()), buffer.data(), &length,
                              timeout, type);
  // A length outside 1 to 2048 is ignored, since assign would otherwise read past the buffer.
  if (reply.code >= 0 && length > 0 && length <= kReplyBuffer) reply.text.assign(buffer.data(), length);
  return reply;
}

// Text without a leading digit gives 0, and "173 x" gives 173. Reading stops once the value has
// reached 1,000,000,000, so the sum cannot overflow a long long.
long long LeadingNumber(std::string_view text) {
  long long value = 0;
  for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1'000'000'000LL; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

// The most of a processor's answer a reason or log line shows.
constexpr std::size_t kAnswerChars = 160;

// A processor's answer (Windows-1253, as it comes over the wire) as a reason may show it: trimmed, on one
// line and cut to kAnswerChars characters, so that a peer cannot fill or forge the lines around it.
std::string AnswerText(const std::string& bytes) {
  const std::string text(Trim(CodePageToUtf8(bytes, kCpWindowsGreek)));
  std::string shown = LogSafe(text, kAnswerChars);
  if (shown.size() < text.size()) shown += "...";
  return shown;
}

// "Get MARK error <code>", with the answer after it when there is one.
std::string MarkError(const sREPLY& reply) {
  const std::string answer = AnswerText(reply.text);
  return "Get MARK error " + std::to_string(reply.code) + (answer.empty() ? "" : " " + answer);
}

// The text up to the first of the characters (all of it when there is none).
std::string UpTo(const std::string& text, const char* stops) { return text.substr(0, text.find_first_of(stops)); }

// A child element, made when missing; a name that starts with a digit gets a leading "_".
pugi::xml_node Child(pugi::xml_node parent, std::string name) {
  // An XML name may not begin with a digit, so "48" is stored as "_48".
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') name.insert(0, "_");
  pugi::xml_node child = parent.child(name.c_str());
  return child ? child : parent.append_child(name.c_str());
}

// Goes through Child, so a value already in a prepared XML is replaced and no second element of
// that name appears.
void SetChild(pugi::xml_node parent, const std::string& name, const std::string& value) {
  pugi::xml_node child = Child(parent, name);
  child.text().set(value.c_str());
}

// One mark request: the job, its fields and what the steps share.
class cMARKREQUEST {
 public:
  // Each line is "number=value", cut at the first "=", so a value may itself contain "=". Lines
  // without "=" are skipped, a repeated number keeps the last value, and a key without leading
  // digits lands under 0.
  cMARKREQUEST(cEPAR& job, const std::vector<std::string>& lines, const std::string& xmlPath, bool& marked)
      : job_(job), xmlPath_(xmlPath), marked_(marked), tables_(Env().Conv) {
    for (const std::string& line : lines) {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) fields_[static_cast<int>(LeadingNumber(Trim(line.substr(0, eq))))] = line.substr(eq + 1);
    }
  }
  int Run();
  // Why the request was not done, or asked nothing; empty when it was done.
  const std::string& Reason() const { return reason_; }

 private:
  void Log(const std::string& text) { job_.Log("ForOstrelValue: " + text); }
  // Logs why the request is not done (or asks nothing) and keeps it for the caller; gives 0.
  int NotDone(const std::string& text) {
    reason_ = text;
    Log(text);
    return 0;
  }
  // Uses find and not [], so reading an absent field does not add an empty entry to the map that
  // KeepForLater later gives to MakeDelayName.
  std::string Field(int number) const {
    const auto it = fields_.find(number);
    return it == fields_.end() ? std::string() : it->second;
  }
  // The reason a document is not sent under the job's policy; empty when it goes on. Unknown policies
  // give unknownPolicy.
  std::string PolicyExclusion(int docType, const sANSIDOCINFO& row, bool& unknownPolicy) const;
  int CopyDocument();
  void LoadPreparedXml(bool retail, bool movement);
  void BuildRequest();
  bool ChooseHost(bool retail);
  int Exchange();
  void TakeValues(const cOSTRELRET& values);
  int Answered(const sREPLY& reply);
  int Failed(const sREPLY& reply);
  void KeepForLater();

  cEPAR& job_;
  std::string xmlPath_;
  // The caller's own flag. Paths that end before Exchange, apart from a key lookup in
  // CopyDocument, leave it as the caller set it.
  bool& marked_;
  cCONVTABLES& tables_;
  std::map<int, std::string> fields_;
  bool provider_ = false;
  pugi::xml_document document_;
  // A handle into document_, set only after a successful load or by BuildRequest. While it is
  // empty, BuildRequest starts a new invoice.
  pugi::xml_node root_;
  std::string xml_;
  std::vector<std::string> hosts_;
  std::string host_;
  std::string reason_;  // why the request was not done or asked nothing; empty when it was done
};

// The texts end in "doctype=" because Run appends the number. For example, a retail row with a
// nonzero sign is held back under policy 1 but goes on under policy 4.
std::string cMARKREQUEST::PolicyExclusion(int docType, const sANSIDOCINFO& row, bool& unknownPolicy) const {
  static const std::string kOnlyValues = "Αποστέλλονται μόνο αξιακά (χονδρική), doctype=";
  const bool value = row.sign != 0;
  const bool wholesale = row.retail == 0;
  // A retail value other than 0 or 1 is neither wholesale nor retail. Policies 4 and 5 name that
  // as the reason; 1 and 2 just see a row that is not wholesale.
  const bool known = row.retail == 0 || row.retail == 1;
  unknownPolicy = false;
  switch (job_.Prd.OstrelPost) {
    case 1: return wholesale && value ? "" : kOnlyValues;
    case 2: return wholesale && (value || row.goods) ? "" : kOnlyValues;
    case 3: return docType == kSelfDeliveryType || (wholesale && value) ? "" : "Η Λιανική δεν αποστέλλεται, doctype=";
    case 4:
      if (!known) return "Non-processing value for doctype=";
      return value ? "" : "Χωρίς αξία, doctype=";
    case 5:
      if (!known) return "Non-processing value for doctype=";
      return value || row.goods ? "" : "Χωρίς αξία, χωρίς ένδειξη διακίνησης, doctype=";
    default:
      // The empty text returned here looks like "goes on", so the caller must test the flag before
      // the text.
      unknownPolicy = true;
      return "";
  }
}

// Gives 1 on every path, even when the file is missing or unreadable or the key is unknown; only
// marked_ tells whether a mark was found.
int cMARKREQUEST::CopyDocument() {
  const std::string pri = Env().PsTempDir + "/" + job_.BaseName + ".pri";
  if (!platform::FileExists(pri)) return 1;
  std::string content;
  int error = 0;
  if (!platform::ReadPlainFile(pri, content, &error)) {
    Log(pri + ": " + platform::ReadErrorText(error));
    return 1;
  }
  // Parameter files are written in Windows-1253.
  for (const std::string& line : SplitLinesKeepEmpty(CodePageToUtf8(content, kCpWindowsGreek))) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.substr(0, eq) != "ProtoEkey") continue;
    const std::string key(Trim(line.substr(eq + 1)));
    if (!key.empty()) marked_ = FindDocumentKey(key, job_.Mark, job_.MyUrl);
    // The first ProtoEkey line ends the search, even if its value is empty.
    break;
  }
  return 1;
}

// Tries to fill root_ from XML prepared earlier: the .xma file when BrindleUnc is empty, otherwise
// the output of FillOstrelXml. Failure is not fatal, as root_ then stays empty and BuildRequest
// works from the fields alone. provider_ must be set before the call.
void cMARKREQUEST::LoadPreparedXml(bool retail, bool movement) {
  if (!retail && !movement && !provider_) return;
  const std::string& source = job_.Prd.BrindleUnc;
  if (source.empty()) {
    const std::string xma = ReplaceExtension(job_.PriPath, ".xma");
    if (job_.PriPath.empty() || !platform::FileExists(xma)) return;
    std::string content;
    int error = 0;
    if (!platform::ReadPlainFile(xma, content, &error)) {
      Log("load XMA error: " + platform::ReadErrorText(error));
    } else if (content.empty()) {
      // pugixml drops the declaration and comments by default, so the first child of a usable
      // document is its root element.
      Log("No data in ostrel XML");
    } else if (document_.load_buffer(content.data(), content.size()) && document_.first_child().type() == pugi::node_element) {
      job_.Log("Read XMA ret: " + std::to_string(content.size()) + " bytes");
      root_ = document_.first_child();
    } else {
      // A failed parse can leave part of a tree behind, and BuildRequest would then append its own
      // declaration and root after it.
      document_.reset();
      Log("Failed to load XML: " + content);
    }
    return;
  }
  // Only the first word counts: a blank source or "null" in any case switches the prepared XML
  // off.
  const std::string word = UpTo(std::string(Trim(source)), " ");
  if (word.empty() || EqualsNoCase(word, "NULL")) return;
  std::ostringstream data;
  std::string error;
  if (!FillOstrelXml(source, Field(1), Env().PsTempDir + "/" + job_.BaseName + ".928", data, error)) return;
  const std::string text = data.str();
  if (text.empty()) {
    Log("No data returned from FillOstrelXml()");
  } else if (document_.load_buffer(text.data(), text.size()) && document_.first_child().type() == pugi::node_element) {
    job_.Log("FillOstrelXml ret: " + std::to_string(text.size()) + " bytes");
    root_ = document_.first_child();
    // If the element is missing, pugixml gives an empty text, so an earlier Tamias value is
    // cleared.
    job_.Tamias = root_.child("tamias").text().as_string();
    job_.WritePri();
  } else {
    document_.reset();
    Log("Failed to load XML: " + text);
  }
}

void cMARKREQUEST::BuildRequest() {
  // The declaration has to be appended before the root element, because it must come first in the
  // document.
  if (!root_) {
    pugi::xml_node declaration = document_.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    root_ = document_.append_child("invoice");
  } else {
    SetChild(root_, "tax_preproc_da", "1");
  }
  std::string eline;
  // Empty fields keep their place: with only fields 1 and 3 set to A and C the text starts "A;;C;"
  // and still has 22 separators.
  for (int number = 1; number <= 23; ++number) eline += (number > 1 ? ";" : "") + Field(number);
  SetChild(root_, "tax_eline", eline);
  SetChild(root_, "tax_agentid", std::to_string(job_.Prd.OstrelAgentId));
  SetChild(root_, "tax_key101", job_.Key101);
  SetChild(root_, "tax_provider", provider_ ? "1" : "0");
  SetChild(root_, "tax_externalId", Field(51));
  SetChild(root_, "tax_paymentStr", Field(52));
  // These elements are touched only when the field has a value, so an issuer in the prepared XML
  // is not blanked by an absent field.
  const std::pair<int, const char*> issuer[] = {{45, "name"}, {46, "country"}};
  for (const auto& [number, name] : issuer)
    if (!Field(number).empty()) SetChild(Child(root_, "issuer"), name, Field(number));
  const std::pair<int, const char*> address[] = {{47, "street"}, {48, "number"}, {49, "postalCode"}, {50, "city"}};
  for (const auto& [number, name] : address)
    if (!Field(number).empty()) SetChild(Child(Child(root_, "issuer"), "address"), name, Field(number));

  std::ostringstream out;
  document_.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  xml_ = out.str();
  // The request is sent from xml_, not from the file, so a failed save is logged and the work goes
  // on.
  int error = 0;
  if (!platform::ReplaceFileAtomically(xmlPath_, xml_, 0640, &error))
    Log("Failed to save " + xmlPath_ + " error: " + std::strerror(error));
}

bool cMARKREQUEST::ChooseHost(bool retail) {
  std::vector<std::string>& hosts = hosts_;
  cENVIRON::ParseHostPorts(retail ? tables_.MarkRetailHosts : tables_.MarkHosts, hosts);
  // A single host is taken without a test, as there is no other to fall back on; a dead one shows
  // up in Exchange.
  if (hosts.size() == 1) {
    host_ = hosts.front();
    return true;
  }
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  // The clock picks the starting host, which spreads jobs over the list. With three hosts and a
  // start of 2 the order tried is 2, 0, 1.
  const std::size_t start = static_cast<std::size_t>(ticks) % hosts.size();
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string& host = hosts[(start + i) % hosts.size()];
    if (CheckTcpConnection(host)) {
      host_ = host;
      return true;
    }
  }
  job_.Log("No good Brindle found!");
  return false;
}

// Needs xml_ from BuildRequest. The name is made from the fields; when none can be made, the
// request is logged and not stored.
void cMARKREQUEST::KeepForLater() {
  const std::string name = MakeDelayName(fields_);
  if (name.empty()) {
    WriteLog("SaveToMyDelay() error: no usable name from the device serial \"" + Field(3) + "\"");
    return;
  }
  SaveToMyDelay(name, xml_);
}

// Overwrites all four values, with empty ones too. Answered calls it only when there is a mark,
// whereas Failed calls it for a provider's answer with or without one.
void cMARKREQUEST::TakeValues(const cOSTRELRET& values) {
  job_.Mark = values.Mark;
  job_.MyUrl = values.QrUrl;
  job_.MyUid = values.Uid;
  job_.MyAuthCode = values.AuthCode;
}

// A good status without a mark still counts as not done: it gives 0 and the reason, and the job's
// values stay as they were.
int cMARKREQUEST::Answered(const sREPLY& reply) {
  const cOSTRELRET values(reply.text.data(), static_cast<int>(reply.text.size()));
  if (values.Mark.empty()) {
    reason_ = "ret(0), rets=" + AnswerText(reply.text);
    job_.Log(reason_);
    return 0;
  }
  TakeValues(values);
  marked_ = true;
  return 1;
}

// Codes 2 and 3, and the codes of other errors, of both requests.
int cMARKREQUEST::Failed(const sREPLY& reply) {
  reason_ = MarkError(reply);
  job_.Log(reason_);
  // Stored before the answer is read for a mark, so a provider's error answer that does carry one
  // leaves a stored copy as well.
  KeepForLater();
  if (!provider_) {
    job_.MarkMsg = tables_.NoMarkText;
    return 0;
  }
  const cOSTRELRET values(reply.text.data(), static_cast<int>(reply.text.size()));
  TakeValues(values);
  if (!values.Mark.empty()) {
    reason_.clear();  // the provider's error answer carried the mark all the same
    marked_ = true;
    return 1;
  }
  job_.MarkMsg = reply.code == spooler::kStatusProviderUrl ? tables_.SendFailText2 : tables_.SendFailText1;
  return 0;
}

int cMARKREQUEST::Exchange() {
  // A negative setting becomes 0, which means one submit without a repeat and, if it comes to
  // polling, one state request.
  const auto wait = std::chrono::seconds(std::max(0, tables_.MarkWaitSeconds));
  job_.Log("Query MARK from " + host_);
  marked_ = false;
  const auto asked = Clock::now();
  sREPLY reply = Ask(host_, spooler::kTypeSubmit, xml_, kRequestTimeout);
  // Only client errors (negative codes) are repeated. The time is checked before a repeat starts,
  // so the last one can run past the limit by its own timeout.
  while (reply.code < 0 && Clock::now() - asked < wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply = Ask(host_, spooler::kTypeSubmit, xml_, kRequestTimeout);
  }
  if (reply.code < 0) {
    if (provider_) job_.MarkMsg = tables_.SendFailText1;
    reason_ = "Failed to get MARK from " + host_ + ", error " + std::to_string(reply.code);
    job_.Log(reason_);
    KeepForLater();
    return 0;
  }
  if (reply.code == spooler::kStatusOk) return Answered(reply);
  if (reply.code != spooler::kStatusNotSent) return Failed(reply);

  // The processor has the document but no mark yet. From here on only the state is asked, so the
  // XML is not submitted twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto polled = Clock::now();
  for (;;) {
    job_.Log("About to return MARK");
    // The body is the key alone, the same one BuildRequest wrote to tax_key101.
    reply = Ask(host_, spooler::kTypeState, job_.Key101, kRequestTimeout);
    if (reply.code == spooler::kStatusOk) return Answered(reply);
    if (reply.code == spooler::kStatusSendError || reply.code == spooler::kStatusProviderUrl) return Failed(reply);
    // Negative codes end up here too: unlike the submit, a state request that fails in the client
    // is not repeated.
    if (reply.code != spooler::kStatusNotSent) {
      reason_ = MarkError(reply);
      job_.Log(reason_);
      KeepForLater();
      job_.MarkMsg = provider_ ? tables_.SendFailText1 : tables_.NoMarkText;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Checked after the request and the pause, so the state is asked at least once even with a
    // wait of 0.
    if (Clock::now() - polled >= wait) {
      reason_ = "No MARK from " + host_ + " within " + std::to_string(wait.count()) + " s";
      job_.Log(reason_);
      KeepForLater();
      return 0;
    }
  }
}

// Gives 1 when the job may go on, which includes documents the policy holds back and an unknown
// policy, and 0 when no mark could be had.
int cMARKREQUEST::Run() {
  std::string typeText = Field(9);
  if (typeText.empty()) {
    const auto it = tables_.ESendProfiles.find(job_.Prd.EsProfile);
    if (it == tables_.ESendProfiles.end()) return NotDone("Profile no." + std::to_string(job_.Prd.EsProfile) + " not found!");
    typeText = std::to_string(it->second.EsParastat);
  }
  // Text without a leading number becomes 0 and is refused by the next test.
  const int docType = static_cast<int>(LeadingNumber(Trim(typeText)));
  if (docType < 1) return NotDone("Doctype not set");
  if (docType == kCopyType) return CopyDocument();

  // For example, fields 1, 5, 10 and 11 of "094019245", "20230501", "A#1" and "42", type 173 and a
  // key text of "K1 x" give "094019245-K1-2023-173-A-42".
  job_.Key101 = Field(1) + "-" + UpTo(tables_.KeyText, " ") + "-" + std::string(utf8::Left(Field(5), 4)) + "-" +
                std::to_string(docType) + "-" + UpTo(Field(10), "[#") + "-" + Field(11);
  job_.WritePri();

  const sANSIDOCINFO* row = FindDocType(docType);
  if (row == nullptr) return NotDone("Unknown doctype " + std::to_string(docType));
  bool unknownPolicy = false;
  const std::string exclusion = PolicyExclusion(docType, *row, unknownPolicy);
  if (unknownPolicy) {
    // Done as far as the job goes, but nothing was asked: the caller is told why.
    NotDone("Unexpected OstrelPost=" + std::to_string(job_.Prd.OstrelPost) + ", no mark asked");
    return 1;
  }
  if (!exclusion.empty()) {
    Log(exclusion + std::to_string(docType));
    // A held-back document gets this word in place of a mark. The reason kept for the caller stays
    // empty and marked_ is not changed.
    job_.Mark = "UNMARK";
    return 1;
  }
  const bool retail = row->retail == 1;
  // Must come before the next two calls, as both read provider_.
  provider_ = retail ? job_.Prd.MyUseProviLian : job_.Prd.MyUseProviXondr;
  LoadPreparedXml(retail, row->goods);
  BuildRequest();
  // The host is chosen after the XML is built so that KeepForLater has something to store when no
  // host answers.
  if (!ChooseHost(retail)) {
    reason_ = "No good Brindle found!";
    KeepForLater();
    return 0;
  }
  if (provider_) job_.ProviderUrl = std::string(Trim(tables_.ProviderUrl));
  return Exchange();
}

}  // namespace

// why may be null. Otherwise it is written on every call, and an empty text clears what an earlier
// call left.
int ForOstrelValue(cEPAR& job, const std::vector<std::string>& esendValues, const std::string& xmlPath, bool& marked,
                   std::string* why) {
  cMARKREQUEST request(job, esendValues, xmlPath, marked);
  const int done = request.Run();
  if (why) *why = request.Reason();
  return done;
}

// Goes further than opening a connection: it sends a test request and wants status 0 with "OK" as
// the trimmed answer.
bool CheckTcpConnection(const std::string& host) {
  cPROFILER profiler("CheckTcpConnection");
  const sREPLY reply = Ask(host, spooler::kTypeTest, " ", Env().Conv.CheckTimeoutSeconds);
  if (reply.code != 0) {
    WriteLog("CheckTcpConnection: ret=" + std::to_string(reply.code));
    return false;
  }
  // A view into reply.text, valid only as long as reply lives.
  const std::string_view answer = Trim(reply.text);
  if (answer != "OK") {
    WriteLog("CheckTcpConnection: answer=" + AnswerText(std::string(answer)));
    return false;
  }
  return true;
}

bool SaveToMyDelay(const std::string& name, const std::string& xml) {
  // The name becomes part of a path, so it is checked before any folder or file is made.
  if (!IsDelayName(name)) {
    WriteLog("SaveToMyDelay() error: refused name \"" + name + "\"");
    return false;
  }
  const std::string folder = Env().ClientSaveDir + "/mydelay";
  int error = 0;
  // The file is written only if the folder is there; whichever call fails first leaves its code in
  // error for the log line.
  if (!platform::ForceDirectories(folder, &error) ||
      !platform::ReplaceFileAtomically(folder + "/" + name + ".xml", xml, 0640, &error)) {
    WriteLog("SaveToMyDelay() error: " + std::string(std::strerror(error)));
    return false;
  }
  return true;
}

// When the key is unknown, mark and url keep their old values.
bool FindDocumentKey(const std::string& key, std::string& mark, std::string& url) {
  cCONVTABLES& tables = Env().Conv;
  // Held until both texts have been copied, so a thread that takes the same lock cannot change the
  // entry in between.
  std::lock_guard<std::mutex> lock(tables.DocumentKeysLock);
  const auto it = tables.DocumentKeys.find(key);
  if (it == tables.DocumentKeys.end()) {
    WriteLog("EDocument key not found in memory: " + key);
    return false;
  }
  mark = it->second.Mark;
  url = it->second.Url;
  return true;
}
