#pragma once
// The program's entry: arguments, the application object, the main window and its forms, the loop.
int OstrelMain(int argc, char** argv);
