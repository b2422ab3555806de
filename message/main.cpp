// pellory: the message program.
#include "message/pellory_main.h"

int main(int argc, char** argv) { return PelloryMain(argc, argv); }
