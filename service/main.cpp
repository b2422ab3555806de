// quillon: the service that keeps the background processor running.
#include "service/quillon_main.h"

int main(int argc, char** argv) { return QuillonMain(argc, argv); }
