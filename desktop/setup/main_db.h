#pragma once
// The main window's database wrapper, made at start-up and again after the preferences window (a changed
// connection string takes effect): its commands may run for 1200 s, every time it is made.
#include <memory>

class cMYSQLITE3;

inline constexpr int kMainDbCommandTimeout = 1200;

// The new wrapper; null after a failure, which has been shown ("Σφάλμα βάσης δεδομένων: " and the reason).
std::unique_ptr<cMYSQLITE3> NewMainDb();
