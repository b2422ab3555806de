// The local proxy: PHP's built-in web server on the web folder, its settings file and its ready page.
#include "transmission/local_proxy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "data/http_client.h"
#include "data/settings.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/case_fold.h"
#include "platform/child_process.h"
#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/socket_owner.h"
#include "platform/special_folders.h"

namespace {

int gPort = 8000;
int gReadyLimitSeconds = 30;

void Warn(const std::string& text) { ShowMsgBox(text, MB_ICONWARNING | MB_TOPMOST); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Sets key=value in one section of an INI text, adding the section or the key when missing; every other
// line stays as it was.
void SetIniValue(std::vector<std::string>& lines, const std::string& section, const std::string& key,
                 const std::string& value) {
  auto isSection = [&](std::size_t i) {
    const std::string_view line = Trim(lines[i]);
    return !line.empty() && line.front() == '[';
  };
  std::size_t begin = 0;
  while (begin < lines.size() && !(isSection(begin) && EqualsNoCase(Trim(lines[begin]), "[" + section + "]"))) ++begin;
  if (begin == lines.size()) {
    lines.push_back("[" + section + "]");
    lines.push_back(key + "=" + value);
    return;
  }
  std::size_t end = begin + 1;
  std::size_t insertAt = end;
  for (; end < lines.size() && !isSection(end); ++end) {
    const std::string_view line = Trim(lines[end]);
    const auto eq = line.find('=');
    if (eq != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, eq)), key)) {
      lines[end] = key + "=" + value;
      return;
    }
    if (!line.empty()) insertAt = end + 1;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
}

std::string ReadyUrl() { return "http://127.0.0.1:" + std::to_string(gPort) + "/ready.php"; }

std::string ProxyAddress() { return "127.0.0.1:" + std::to_string(gPort); }

// Any local account may listen on the proxy's port while no proxy runs (then the PHP started here cannot
// listen, and ends), and answer the ready page as it likes: an answer counts only while every listener of the
// port is a socket of the PHP process this run started. Empty when so, else who holds the port instead.
std::string ForeignListener(const cPROXYRUN& run) {
  const std::vector<platform::ListeningSocket> listeners = platform::LoopbackListeners(gPort);
  if (listeners.empty()) return "no listener of the port can be seen";
  for (const platform::ListeningSocket& listener : listeners) {
    if (!run.process || !platform::ProcessHoldsSocket(run.process->Pid(), listener.inode)) {
      return platform::DescribeListener(listener);
    }
  }
  return {};
}

}  // namespace

cPROXYRUN::cPROXYRUN() = default;
cPROXYRUN::~cPROXYRUN() { End(); }

bool cPROXYRUN::Running() { return process && !process->CheckEnded(); }

void cPROXYRUN::End() {
  if (process) {
    process->Kill();
    process.reset();
  }
  if (lockFd >= 0) {
    ::close(lockFd);
    lockFd = -1;
  }
}

void SetLocalProxyPort(int port) { gPort = port; }
int LocalProxyPort() { return gPort; }
void SetLocalProxyReadyLimit(int seconds) { gReadyLimitSeconds = seconds; }

std::string LocalProxyWebDir() { return Env().GetInstallDir() + "/web"; }

std::string LocalProxyIniPath() { return platform::RunFolder() + "/myproxy.ini"; }

bool PrepareWebIni() {
  const std::string dir = LocalProxyWebDir();
  const std::string path = LocalProxyIniPath();
  try {
    // The installation's group may write the run folder: a link planted at the name is refused.
    std::vector<std::string> lines;
    if (const int in = platform::OpenInstallationFile(path, O_RDONLY, 0); in >= 0) {
      std::string text;
      char buf[4096];
      for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
      ::close(in);
      std::istringstream stream(text);
      for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
    } else if (errno != ENOENT) {
      throw std::runtime_error(std::strerror(errno));
    }
    SetIniValue(lines, "Curl", "CAINFO", Quoted(dir + "/curl-ca-bundle.crt"));
    SetIniValue(lines, "Curl", "SSL_VERIFYHOST", MyGlobal.SslVerifyHost ? "true" : "false");
    SetIniValue(lines, "Curl", "SSL_VERIFYPEER", MyGlobal.SslVerifyPeer ? "true" : "false");
    SetIniValue(lines, "Curl", "MYPROXY_LOGPATH", Quoted(MyGlobal.MyProxyPath));
    std::ostringstream text;
    for (const std::string& line : lines) text << line << "\r\n";
    int e = 0;
    if (!platform::MakeFolders(platform::RunFolder(), &e) || !platform::ReplaceInstallationFile(path, text.str(), 0640, &e))
      throw std::runtime_error(std::strerror(e));
    return true;
  } catch (const std::exception& e) {
    Warn("PrepareWebIni: Write file " + path + " error: " + e.what());
    return false;
  }
}

bool StartLocalProxy(cPROXYRUN& run) {
  run.End();
  const std::string php = MyGlobal.PhpExePath;
  if (php.empty() || ::access(php.c_str(), X_OK) != 0) {
    Warn("Δεν έχει ορισθεί (σωστά) εκτελέσιμο PHP.");
    return false;
  }
  const std::string dir = LocalProxyWebDir();
  // PHP runs every page of the folder with the rights of this process (root's, or one desktop user's): it
  // serves only a folder whose pages nobody else may change.
  if (const std::string why = platform::WhyOthersMayChangeTree(dir, ::geteuid()); !why.empty()) {
    Warn("Ο τοπικός proxy δεν εξυπηρετεί τον φάκελο " + dir + ", γιατί μπορούν να τον αλλάξουν κι άλλοι: " + why);
    return false;
  }
  int e = 0;
  if (!platform::MakeFolders(platform::RunFolder(), &e)) {
    Warn("Could not open myproxy.lock, error " + std::to_string(e));
    return false;
  }
  const std::string lockPath = platform::RunFolder() + "/myproxy.lock";
  // One proxy run on the machine: the lock file is held, exclusively, for the whole run. Read access is
  // enough for the lock, and a link planted in the run folder is refused.
  const int fd = platform::OpenInstallationFile(lockPath, O_RDONLY | O_CREAT, 0640);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? 32 : errno;  // a held lock is the sharing violation
    if (fd >= 0) ::close(fd);
    Warn("Could not open myproxy.lock, error " + std::to_string(error));
    return false;
  }
  if (!PrepareWebIni()) {
    ::close(fd);
    Warn("Δεν δημιουργήθηκε το αρχείο php_ini_file!");
    return false;
  }
  const std::string script = dir + "/myproxy.php";
  if (::access(script.c_str(), F_OK) != 0) {
    ::close(fd);
    Warn("Δεν βρέθηκε το αρχείο: " + script);
    return false;
  }
  const std::string phpDir = std::filesystem::path(php).parent_path().string();
  platform::SpawnRequest request;
  // The settings file lies in the run folder, not beside the pages: the proxy script reads its name from the
  // configuration value myproxy.ini.
  request.argv = {php, "-S", "127.0.0.1:" + std::to_string(gPort), "-c", phpDir + "/php.ini",
                  "-d", "myproxy.ini=" + LocalProxyIniPath(), "-t", dir};
  request.workDir = phpDir;
  request.capture = false;
  auto process = std::make_unique<platform::ChildProcess>();
  int error = 0;
  if (!process->Start(request, &error)) {
    ::close(fd);
    Warn("CreateProcess(" + php + ") failed, error " + std::to_string(error));
    return false;
  }
  run.process = std::move(process);
  run.lockFd = fd;
  return true;
}

bool PrepareLocalProxy(cPROXYRUN& run) {
  if (!StartLocalProxy(run)) return false;
  const auto start = std::chrono::steady_clock::now();
  std::string problem;
  try {
    iCINTERNET net;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(gReadyLimitSeconds)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      if (!run.Running()) {
        problem = "PrepareLocalProxy: the PHP server ended";
        const std::vector<platform::ListeningSocket> listeners = platform::LoopbackListeners(gPort);
        if (!listeners.empty()) {
          problem += "; " + ProxyAddress() + " is held by " + platform::DescribeListener(listeners.front());
        }
        break;
      }
      net.ConnectTimeoutMs = 2000;
      net.TotalTimeoutMs = 5000;
      if (!net.OpenPostForm(ReadyUrl(), {})) {
        problem = net.LastError != 0 ? "WEB open url error " + std::to_string(net.LastError) + " for readiness"
                                     : "WEB open url error for readiness, status " + std::to_string(net.HttpStatus);
        continue;
      }
      std::string body;
      if (!net.ReadData(&body)) {
        problem = "PrepareLocalProxy: WEB read data error " + std::to_string(net.LastError) + " for readiness";
        continue;
      }
      if (body.rfind("OK", 0) != 0) {
        problem = "PrepareLocalProxy: Answer error: " + body;
        continue;
      }
      if (const std::string foreign = ForeignListener(run); !foreign.empty()) {
        problem = "PrepareLocalProxy: " + ProxyAddress() + " is held by " + foreign +
                  ", not by the PHP server started for the proxy; nothing is sent through it";
        break;
      }
      return true;
    }
  } catch (const std::exception& e) {
    problem = std::string("WEB communication exception: ") + e.what();
  }
  Warn(problem);
  run.End();
  return false;
}

bool CheckLocalProxy(cPROXYRUN& run) {
  std::string problem;
  if (!run.Running()) {
    problem = "CheckLocalProxy: the PHP server started for the proxy has ended";
    const std::vector<platform::ListeningSocket> listeners = platform::LoopbackListeners(gPort);
    if (!listeners.empty()) {
      problem += "; " + ProxyAddress() + " is held by " + platform::DescribeListener(listeners.front()) +
                 " instead; nothing is sent through it";
    }
  } else if (const std::string foreign = ForeignListener(run); !foreign.empty()) {
    problem = "CheckLocalProxy: " + ProxyAddress() + " is held by " + foreign +
              ", not by the PHP server started for the proxy; nothing is sent through it";
  } else {
    return true;
  }
  Warn(problem);
  run.End();
  return false;
}

bool LocalProxyForUse(cPROXYRUN& run) { return run.process ? CheckLocalProxy(run) : PrepareLocalProxy(run); }
