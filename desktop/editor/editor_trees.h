#pragma once
// The editor's trees besides the document tree, and the commands on the document tree, all on the plain
// node model of records/record_tree (the editor's Qt views only show it).
#include <string>

#include "records/record_tree.h"

// The answer tab: a status root ("O.K." or "Λάθος " and RETVAL), then the answer: an XML answer as its
// element tree, an HTML answer cut at every "<", a JSON answer through the JSON-to-XML bridge, anything
// else raw. True when the caller should expand the whole tree (an XML answer was shown).
bool FillAnswerTree(cRECORDTREE& tree, const std::string& retval, const std::string& retdata);

// The JSON tab's tree: members as "key=value" (a string keeps its quotes), objects and arrays as branches,
// array elements under their index. A text that cannot be read ends with the root "(Σφάλμα ανάλυσης JSON)".
// Nothing for an empty text.
void FillJsonTree(cRECORDTREE& tree, const std::string& json);

// The bottom-bar command: a node that is one of a run of repetitions (a neighbour with the same caption) is
// deleted with its branch; any other node has the values of its branch emptied. True when it deleted.
bool DeleteOrClearBranch(cRECORDTREE& tree, cRECORDTREENODE* node);

// Import of an XML file into the document tree: the tree is rebuilt for the record type and filled from the
// file's first "invoice" element. A wrong root only warns; a parse error or no invoice element warns and
// leaves the tree as it was (false).
bool ImportInvoiceXml(cRECORDTREE& tree, int recType, const std::string& path);
