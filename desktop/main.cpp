// ostrel: the desktop program.
#include "desktop/mainwindow/ostrel_main.h"

int main(int argc, char** argv) { return OstrelMain(argc, argv); }
