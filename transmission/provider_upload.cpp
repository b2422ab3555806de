// The PDF upload of a registered document: ask the provider for an upload address, PUT the file there,
// tell the provider it is complete, and only then stamp the record.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "data/http_client.h"
#include "data/json_reader.h"
#include "data/json_writer.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/system_helpers.h"
#include "platform/file_io.h"
#include "records/profiles.h"
#include "records/record_model.h"
#include "transmission/provider_client.h"
#include "transmission/provider_token.h"
#include "transmission/provider_transport.h"

namespace {

const char kOp[] = "cPAROCHOS::Upload";
constexpr unsigned kWarn = MB_ICONEXCLAMATION | MB_TOPMOST;

// The file's name after its last folder separator (either kind).
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The upload address carries its write permission in the query: logs and messages show it without.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

// The file may lie in a folder that others write: a link there is not followed, and a FIFO or device is
// refused at once instead of holding the window until someone writes to it.
bool LoadFile(const std::string& path, std::string& bytes, std::string& error) {
  int code = 0;
  if (!platform::ReadPlainFile(path, bytes, &code)) {
    error = platform::ReadErrorText(code);
    return false;
  }
  return true;
}

std::string RequestFailure(const char* what, const std::string& url, const iCINTERNET& net) {
  return std::string(what) + "(" + url + ") error " + std::to_string(net.LastError) +
         " status: " + std::to_string(net.HttpStatus) + " msg: " + net.ErrorText;
}

}  // namespace

bool ReadUploadRequestAnswer(const std::string& answer, std::string& uploadUrl) {
  json::jobject root;
  try {
    root = json::jobject::ParseString(answer);
  } catch (const std::exception&) {
    ShowMsgBox("ReadUploadRequestAnswer: Read json failed!", kWarn);
    return false;
  }
  int status = 0;
  std::string errorCode, errorMessage, errorCategory;
  try {
    if (!root.IsArray()) {
      for (const json::kvp& entry : root.entries()) {
        const std::string value = JsonValueText(entry.value);
        if (entry.key == "uploadUrl") uploadUrl = value;
        else if (entry.key == "status") status = LeadingInt(value);
        else if (entry.key == "errorCode") errorCode = value;
        else if (entry.key == "errorMessage") errorMessage = value;
        else if (entry.key == "errorCategory") errorCategory = value;
      }
    }
  } catch (const std::exception&) {
    ShowMsgBox("ReadUploadRequestAnswer: Read json failed!", kWarn);
    return false;
  }
  if (status == 1 && !uploadUrl.empty()) return true;
  ShowMsgBox("ReadUploadRequestAnswer: status=" + std::to_string(status) + ", errorCode=" + errorCode +
                 ", errorMessage=" + errorMessage + ", errorCategory=" + errorCategory,
             kWarn);
  return false;
}

// Always through the HTTP client, whatever ProvUseCurl says: the record is stamped only after the
// provider has answered the finalize request.
bool cPAROCHOS::Upload(int rid, const std::string& filePath) {
  if (MyGlobal.EmulationRet != 0) {
    ShowMsgBox("Operation not allowed in emulation mode!", kWarn);
    return false;
  }
  std::string token;
  if (!getToken(token)) return false;
  const std::string requestUrl = JoinUrl(url1_, "/api/uploadFileRequest");

  std::string bytes, readError;
  if (!LoadFile(filePath, bytes, readError)) {
    ShowMsgBox("Read file error: " + readError, kWarn);
    return false;
  }
  if (bytes.empty()) {
    ShowMsgBox("Empty file!", kWarn);
    return false;
  }

  iCINTERNET net;
  if (!net.Ok) {
    ShowMsgBox("iCINTERNET error " + std::to_string(net.LastError), kWarn);
    return false;
  }
  net.IgnoreUntrustedCA = true;
  net.IgnoreRevocation = true;
  const sPROVTIMEOUTS timeouts = GetProviderTimeouts();
  net.ConnectTimeoutMs = timeouts.connectMs;
  net.TransferTimeoutMs = timeouts.transferMs;
  const std::vector<std::string> jsonHeaders = {"Authorization: Bearer " + token, "Content-Type: application/json",
                                                "X-Version: 3.0"};

  cJDOM request(5);
  request.addString("externalSystemId", externalSystemId);
  request.addString("fileName", BaseName(filePath));
  // The document interface reads a 32-bit integer; a larger PDF is refused there, not wrapped here.
  request.addInt("fileSize", bytes.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(bytes.size()));
  NoteProviderRequest("uploadFileRequest");
  if (!net.OpenPostUrl(requestUrl, request.toString(), &jsonHeaders)) {
    Show(kOp, RequestFailure("OpenPosturl", requestUrl, net));
    return false;
  }
  std::string answer;
  if (!net.ReadData(&answer)) {
    Show(kOp, "ReadData() error " + std::to_string(net.LastError));
    return false;
  }
  std::string uploadUrl;
  if (!ReadUploadRequestAnswer(answer, uploadUrl)) return false;
  WriteLog("Will PUT into " + WithoutQuery(uploadUrl));

  const std::vector<std::string> putHeaders = {"Content-Type: application/pdf", "x-ms-blob-type: BlockBlob"};
  NoteProviderRequest("put");
  if (!net.OpenPutUrl(uploadUrl, bytes, &putHeaders)) {
    Show(kOp, RequestFailure("OpenPutUrl", WithoutQuery(uploadUrl), net));
    return false;
  }
  if (!net.DrainData()) {
    Show(kOp, "WEB read data error " + std::to_string(net.LastError));
    return false;
  }

  const std::string finalizeUrl = JoinUrl(url1_, "/api/Finalize");
  cJDOM finalize(5);
  finalize.addString("externalSystemId", externalSystemId);
  NoteProviderRequest("Finalize");
  if (!net.OpenPostUrl(finalizeUrl, finalize.toString(), &jsonHeaders)) {
    Show(kOp, RequestFailure("OpenPosturl", finalizeUrl, net));
    return false;
  }
  answer.clear();
  if (!net.ReadData(&answer)) {
    Show(kOp, "ReadData() error " + std::to_string(net.LastError));
    return false;
  }

  try {
    if (!db) throw std::runtime_error("no database connection");
    DbCheck(*db, db->prepare("UPDATE ostrel SET LASTUPLOAD=GETDATE(), RETUPLOAD=:RETUPLOAD WHERE RID=:RID"));
    DbCheck(*db, db->bind(":RETUPLOAD", HideSecrets(answer)));
    DbCheck(*db, db->bind(":RID", rid));
    DbCheck(*db, db->stepDo());
    db->finalize();
    return true;
  } catch (const std::exception& e) {
    if (db) db->finalize();
    WriteLog(std::string(kOp) + ": " + e.what());
    return false;
  }
}
