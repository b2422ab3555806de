#include "service/service_unit.h"

#include "platform/special_folders.h"

namespace {

// Stopping asks the processor to close and waits for it (quillon's stop wait is 140 s: a running sender
// command is let finish the document in hand, up to 125 s, and the processor's own watchdog ends it about
// 10 s after that); the stop time-out leaves room for both before anything is killed.
const char kUnitHead[] =
    "# Quenbrook service: keeps the background processor brindle, found beside quillon, running and restarts\n"
    "# it every half day. \"quillon /install\" writes this unit with its own path.\n"
    "[Unit]\n"
    "Description=Quenbrook service OstrelService (keeps the background processor running)\n"
    "After=network-online.target\n"
    "Wants=network-online.target\n"
    "\n"
    "[Service]\n"
    "Type=simple\n";
const char kUnitRun[] =
    "# SIGTERM goes to quillon alone, which closes the processor in order; what is left is killed only\n"
    "# after the time-out.\n"
    "KillMode=mixed\n"
    "TimeoutStopSec=150\n"
    "Restart=on-failure\n"
    "RestartSec=5\n"
    "# Files the processor makes are for the installation's group, never for every local user.\n"
    "UMask=0007\n"
    "\n";
// The processor, its sender command and the PHP proxy need files, their port and outgoing connections;
// nothing else of the machine. A denied system call fails with EPERM (setting the clock is logged as not
// permitted) instead of killing the processor.
const char kUnitHardening[] =
    "NoNewPrivileges=yes\n"
    "CapabilityBoundingSet=\n"
    "AmbientCapabilities=\n"
    "ProtectSystem=strict\n"
    "ProtectHome=yes\n"
    "PrivateTmp=yes\n"
    "PrivateMounts=yes\n"
    "PrivateDevices=yes\n"
    "DevicePolicy=closed\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "ProcSubset=pid\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "RemoveIPC=yes\n"
    "KeyringMode=private\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@privileged @resources @mount @swap @reboot @raw-io @module @obsolete @cpu-emulation @debug\n"
    "SystemCallErrorNumber=EPERM\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

// One word of a unit line: quoted when it holds blanks; specifiers (and, in commands, variables) doubled.
bool UnitWord(const std::string& value, bool command, std::string& word, std::string& error) {
  if (value.empty() || value[0] != '/') {
    error = "the path '" + value + "' is not absolute";
    return false;
  }
  word.clear();
  bool quote = false;
  for (char c : value) {
    if (c == '\n' || c == '\r' || c == '\0') {
      error = "the path holds a line break";
      return false;
    }
    if (!command && (c == '"' || c == '\\' || c == '\'')) {
      error = "the folder '" + value + "' holds a quote or backslash, which a unit's path list cannot hold";
      return false;
    }
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\') quote = true;
    if (c == '"' || c == '\\') word += '\\';
    if (c == '%' || (command && c == '$')) word += c;
    word += c;
  }
  if (quote) word = "\"" + word + "\"";
  return true;
}

bool IsAccountName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool lower = c >= 'a' && c <= 'z';
    const bool ok = lower || c == '_' || (i > 0 && ((c >= '0' && c <= '9') || c == '-'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ServiceUnitOptions PackagedUnitOptions() {
  ServiceUnitOptions options;
  options.program = kPackagedQuillon;
  options.writable = {"/var/lib/Corvantis/Quenbrook", "/etc/Corvantis/Quenbrook"};
  options.writableIfPresent = {"/var/lib/Corvantis/MyProxy", "/var/lib/Corvantis/Ostrel"};
  return options;
}

bool ServiceUnitText(const ServiceUnitOptions& options, std::string& text, std::string& error) {
  std::string program;
  if (!UnitWord(options.program, true, program, error)) return false;
  for (const std::string* name : {&options.user, &options.group}) {
    if (!IsAccountName(*name)) {
      error = "'" + *name + "' is not a user or group name";
      return false;
    }
  }
  std::string paths;
  for (const auto* list : {&options.writable, &options.writableIfPresent}) {
    for (const std::string& folder : *list) {
      std::string word;
      if (!UnitWord(folder, false, word, error)) return false;
      // A missing optional folder is skipped: its "-" goes inside the quotes of a quoted path.
      if (list != &options.writable) word.insert(word[0] == '"' ? 1 : 0, "-");
      paths += (paths.empty() ? "" : " ") + word;
    }
  }
  if (paths.empty()) {
    error = "no folder for the service to write";
    return false;
  }
  std::string environment;
  if (!options.root.empty()) {
    std::string root;
    if (!UnitWord(options.root, false, root, error)) return false;
    if (root[0] == '"') root = root.substr(1, root.size() - 2);
    environment = "Environment=\"QUENBROOK_ROOT=" + root + "\"\n";
  }
  std::string head = kUnitHead;
  if (options.listenPort >= 80) {
    // The port is systemd's, handed to the service at every start: no other program can take it while the
    // processor restarts.
    head.insert(head.find("\n\n[Service]") + 1, "Requires=" + std::string(kSocketUnitFileName) + "\nAfter=" +
                                                     kSocketUnitFileName + "\n");
  }
  text = head + "ExecStart=" + program + "\n" + environment + "User=" + options.user +
         "\nGroup=" + options.group + "\n" + kUnitRun + "# Nothing but its own folders is writable, and no privilege is kept.\n" +
         "ReadWritePaths=" + paths + "\n" + kUnitHardening;
  return true;
}

std::string SocketUnitText(const ServiceUnitOptions& options) {
  if (options.listenPort < 80 || options.listenPort > 65535) return {};
  return "# Quenbrook: the processor's TCP port. systemd holds it and hands it to the service OstrelService,\n"
         "# which hands it to each processor it starts, so no other program can take it between two runs.\n"
         "# \"quillon /install\" writes this unit with the port the settings name (ListenPort).\n"
         "[Unit]\n"
         "Description=Quenbrook processor's TCP port (held for OstrelService)\n"
         "\n"
         "[Socket]\n"
         "# The port alone: both IPv6 and IPv4 on one socket (IPv4 alone where the machine has no IPv6), so\n"
         "# that neither side of the port is left for another account.\n"
         "ListenStream=" + std::to_string(options.listenPort) + "\n"
         "BindIPv6Only=both\n"
         "Backlog=64\n"
         "\n"
         "[Install]\n"
         "WantedBy=sockets.target\n";
}

std::string ServiceUnitFolder() { return platform::Root() + "/etc/systemd/system"; }

bool SocketUnitHoldsBothSides(const std::string& text, int port) {
  const auto holds = [&](const std::string& line) {
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      const std::size_t end = at + line.size();
      if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n' || text[end] == '\r'))
        return true;
    }
    return false;
  };
  return holds("ListenStream=" + std::to_string(port)) && holds("BindIPv6Only=both");
}
