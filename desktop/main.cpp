// ostrel: the desktop program.
#include "desktop/mainwindow/ostrel_main.h"
#include "qtcommon/browser_sanitizer_defaults.h"

int main(int argc, char** argv) { return OstrelMain(argc, argv); }
