#include "desktop/mainwindow/ostrel_main.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/common/window_helpers.h"
#include "desktop/mainwindow/form1.h"
#include "desktop/webview/web_prompts.h"
#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "platform/file_access.h"
#include "qtcommon/window_program.h"

namespace {
const char kUsage[] =
    "Usage: ostrel [--help | --version | /restart]\n"
    "The Quenbrook desktop program. It opens the records database that the machine settings name\n"
    "(the SQLite file ostrel.db3 in the data folder by default). QUENBROOK_ROOT, when set, puts its\n"
    "folders under that folder. /restart waits until the running instance has ended.\n";

// The exit code of a root start that is refused (as the processor's).
constexpr int kExitRootRefused = 4;

// Said on standard error, and in a box where there is a screen to show it on.
int RefuseRoot(int argc, char** argv, const std::string& why) {
  const std::string text =
      "Το ostrel δεν εκτελείται ως root εδώ: " + why +
      ". Οι ρυθμίσεις ορίζουν προγράμματα που εκτελεί (PhpExePath, OstrelCmd) και μπορεί να τις αλλάξει και "
      "άλλος λογαριασμός· ως root θα εκτελούσε με πλήρη δικαιώματα ό,τι όριζε εκείνος. Εκκινήστε το ostrel ως "
      "χρήστης που είναι μέλος της ομάδας της εγκατάστασης.";
  std::fprintf(stderr, "ostrel: %s\n", text.c_str());
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool screen = (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) &&
                      !(platform && std::string(platform) == "offscreen");
  if (screen) {
    QApplication app(argc, argv);
    QMessageBox::critical(nullptr, "Quenbrook", QString::fromStdString(text));
  }
  return kExitRootRefused;
}
}  // namespace

int OstrelMain(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("ostrel %s\n", QB_VERSION);
      return 0;
    }
    if (arg.rfind("-", 0) == 0 || (arg.rfind("/", 0) == 0 && arg.size() > 1 && arg != "/restart" &&
                                   arg != "/RESTART" && arg != "/Restart")) {
      std::fprintf(stderr, "ostrel: unknown argument '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
    args.push_back(arg);
  }
  // As root it would run the programs that the settings name (the PHP server, the sender command): where
  // another account may change the settings, it does not run at all.
  if (const std::string why = platform::WhyThisRootRunIsRefused(); !why.empty()) return RefuseRoot(argc, argv, why);
  // The window is meant for an ordinary user; the embedded browser refuses root with its sandbox on, so a root
  // start (a container, a first try) runs it without the sandbox and says so rather than dying at start.
  if (geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr) {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    std::fputs("ostrel: running as root, the embedded browser runs without its sandbox; start ostrel as your own "
               "user\n",
               stderr);
  }
  // The embedded browser shares its drawing context with the windows; this must precede the application.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  InitWindowProgram("Quenbrook");
  static cWEBPROMPTS prompts;  // outlives every window, whichever way the program ends
  SetPrompts(&prompts);
  int code = 0;
  {
    TForm1 form;
    if (!form.FormCreate(args)) return form.StartExitCode;
    SetMainFormHandle(&form);
    form.show();
    code = QApplication::exec();
    SetMainFormHandle(nullptr);
  }
  // The texts no form could translate, beside the companion maker's settings.
  if (!Env().MakerDir.empty()) SaveUndefTexts(Env().MakerDir + "/undef.txt");
  return code;
}
