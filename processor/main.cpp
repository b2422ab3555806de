// brindle: the background processor.
#include "processor/brindle_main.h"

int main(int argc, char** argv) { return BrindleMain(argc, argv); }
