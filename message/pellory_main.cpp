#include "message/pellory_main.h"

#include <QApplication>
#include <optional>

#include "foundation/program_args.h"
#include "message/form4.h"
#include "message/msg_time_dialog_form.h"
#include "qtcommon/window_program.h"

namespace {
const char kUsage[] =
    "Usage: pellory [--help | --version]\n"
    "The Quenbrook message program. Started without arguments it shows every notice (a .msg file) that\n"
    "appears in the data folder, deletes a notice once it is confirmed, and ends when the processor\n"
    "brindle is not running or when a notice starts with the line _PELLORY_CLOSE_ (ostrel writes\n"
    "myclose.msg so). A second start ends at once. QUENBROOK_ROOT, when set, puts its folders under\n"
    "that folder.\n";
}  // namespace

int PelloryMain(int argc, char** argv) {
  if (const std::optional<int> code = StandardProgramArguments(argc, argv, "pellory", kUsage)) return *code;
  QApplication app(argc, argv);
  InitWindowProgram("OstrelMessage");
  // The notices' dialog is the only window ever shown: closing it must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  TMsgTimeDialogForm dialog;
  TForm4 form(&dialog);
  form.OnClose = [] { QCoreApplication::exit(0); };
  // A second instance, or one without its settings, ends here.
  if (!form.FormCreate()) return form.StartExitCode;
  return QApplication::exec();
}
