/*
 * Decides what state a record is in and what the editor may do with it. DecideRecordState derives
 * the state from the stored mark, ready flag and answer, using HasSuccessAnswer to read the
 * answer. EditRules and the two text functions then work from that state alone, plus the record
 * type for the rules.
 */
#include "desktop/editor/edit_rules.h"

#include <pugixml.hpp>

#include "foundation/case_fold.h"
#include "foundation/string_helpers.h"
#include "records/unanswered_tries.h"

// Only new and failed records can be edited. A failed type 2 gets treeCommands but not totals; a
// queued type 1 is still exportable, since that depends on the type alone.
sEDITRULES EditRules(int recType, int state) {
  sEDITRULES r;
  const bool document = recType >= 1 && recType <= 3;
  r.editable = state == kStateNew || state == kStateFailed;
  r.b2g = r.editable;
  r.treeCommands = r.editable && document;
  r.totals = r.editable && recType == 1;
  r.exportable = document;
  return r;
}

std::string StatusText(int state) {
  switch (state) {
    case kStateNew: return "Νέα εγγραφή";
    case kStateFailed: return "Η αποστολή απέτυχε";
    case kStateQueued: return "Έτοιμη για αποστολή";
    case kStateAccepted: return "Αποστάλθηκε επιτυχώς";
    case kStateTriedNoAnswer: return "Στάλθηκε, χωρίς απάντηση";
    default: return std::to_string(state) + "# άγνωστη κατάσταση";
  }
}

std::string RefusedChangeText(int state) {
  if (state == kStateTriedNoAnswer)
    return "Η εγγραφή δεν διορθώνεται όσο περιμένει να τακτοποιηθεί: στάλθηκε στην πλατφόρμα χωρίς να ληφθεί "
           "απάντηση και μπορεί να είναι ήδη καταχωρισμένη εκεί όπως στάλθηκε. Αναζητήστε την πρώτα στην πλατφόρμα· "
           "αν τη βρείτε, γράψτε το ΜΑΡΚ της με «Καταχώριση ΜΑΡΚ πλατφόρμας» και διορθώστε την έπειτα με πιστωτικό "
           "ή ακύρωση.";
  return "Η εγγραφή δεν επιτρέπεται να αλλάξει: " + StatusText(state);
}

// Types 2 and 3 end in false whatever the answer holds, so only a mark makes them accepted.
bool HasSuccessAnswer(int recType, const std::string& retval, const std::string& retdata) {
  if (Trim(retval) != "0") return false;
  const std::string_view data = Trim(retdata);
  if (data.empty()) return false;
  if (data.size() >= 2 && data.front() == '{' && data.back() == '}') return false;
  pugi::xml_document doc;
  if (!doc.load_buffer(retdata.data(), retdata.size())) return false;
  // Steps over a leading node that is not an element.
  const pugi::xml_node first = doc.first_child().type() == pugi::node_element ? doc.first_child()
                                                                                : doc.document_element();
  if (recType == 1 || recType == 6) {
    if (std::string_view(first.name()) != "ResponseDoc") return false;
    const pugi::xml_node response = first.first_child();
    if (std::string_view(response.name()) != "response") return false;
    const pugi::xml_node status = response.child("statusCode");
    const pugi::xml_node text = status.first_child();
    // statusCode must hold one text node and nothing else.
    if (!status || !text || text.type() != pugi::node_pcdata || text.next_sibling()) return false;
    return EqualsNoCase(text.value(), "Success");
  }
  if (recType == 4 || recType == 5) {
    return std::string_view(first.name()) == "RequestedDoc" &&
           std::string_view(first.first_child().name()) == "invoicesDoc";
  }
  return false;
}

// The order decides: a record with a mark is accepted even if isReady is still set, and a queued
// one stays queued despite an old failure. retval is not trimmed for the new state, so a single
// space there gives kStateFailed.
int DecideRecordState(int recType, const std::string& mark, int isReady, const std::string& retval,
                      const std::string& retdata) {
  if (!Trim(mark).empty() || HasSuccessAnswer(recType, retval, retdata)) return kStateAccepted;
  if (isReady != 0) return kStateQueued;
  if (retval.empty()) return kStateNew;
  if (Trim(retval) == std::to_string(kRetvalTriedNoAnswer) && retdata == kTriedNoAnswer) return kStateTriedNoAnswer;
  return kStateFailed;
}
