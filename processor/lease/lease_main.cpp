// brindle_lease: runs the sender command and holds its records' claims while it runs.
#include "processor/sender_lease.h"

int main(int argc, char** argv) { return SenderLeaseMain(argc, argv); }
