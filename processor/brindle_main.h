#pragma once
// The program's entry: arguments, start-up, the message loop and shut-down.
int BrindleMain(int argc, char** argv);
