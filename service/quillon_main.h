#pragma once
// The program's entry: arguments, /install and /uninstall, and the service's run with its control loop.
int QuillonMain(int argc, char** argv);
