#pragma once
// The program's entry: arguments, the application object, the hidden main form and the notice dialog, the
// loop until the form closes.
int PelloryMain(int argc, char** argv);
