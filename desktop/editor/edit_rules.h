#pragma once
// How far a record has gone on its way to the platform decides what the editor lets the operator change.
// Plain functions, no window: the editor applies them to its controls and to every command and save.
#include <string>

// The states the opener hands to the editor. kStateTriedNoAnswer: sent, but its answer never came (set aside
// as "tried, no answer"): the platform may hold the document as it was sent, so it is not changed.
enum : int { kStateNew = 0, kStateFailed = 1, kStateQueued = 2, kStateAccepted = 3, kStateTriedNoAnswer = 4 };

// What a record set aside as sent without an answer holds once the operator wrote the mark found on the
// platform (its RETDATA; RETVAL stays 102).
inline constexpr const char* kMarkWrittenByHand =
    "tried, no answer; the mark found on the platform was written by hand";

struct sEDITRULES {
  bool editable = false;        // state 0 or 1
  bool b2g = false;             // the B2G grid, "Αντιγραφή από", "Διόρθωση"
  bool treeCommands = false;    // add, delete, import, and the branch commands on the tree
  bool totals = false;          // "Αναδημιουργία συνόλων"
  bool exportable = false;      // "Εξαγωγή", whatever the state
  bool operator==(const sEDITRULES&) const = default;
};

sEDITRULES EditRules(int recType, int state);

// The status label of a state; "%d# άγνωστη κατάσταση" for any other value.
std::string StatusText(int state);
// Why a record of the state may not be changed, for the box that refuses a change.
std::string RefusedChangeText(int state);

// True when the stored answer shows that the platform accepted the record (an XML answer only: a JSON
// provider answer is never judged accepted here).
bool HasSuccessAnswer(int recType, const std::string& retval, const std::string& retdata);

// The state of a row: 3 with a MARK or an accepted answer, 2 when queued, 0 never answered, 4 when set aside
// as sent without an answer, else 1.
int DecideRecordState(int recType, const std::string& mark, int isReady, const std::string& retval,
                      const std::string& retdata);
