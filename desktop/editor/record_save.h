#pragma once
// Saving the editor's document back into the records database: the tree becomes the record's properties
// (paths and values by the rules below), the B2G values its myb2g rows, in one transaction. No window: the
// form hands in what it shows; messages go through ShowMsgBox.
#include <array>
#include <string>

#include "records/record_model.h"
#include "records/record_tree.h"

class cSQLITE3;

inline constexpr int kB2GRows = 15;
inline constexpr std::size_t kMaxValueChars = 250;

// The B2G path of index 0..14; empty for any other index.
std::string B2GKey(int index);
// The English title of a B2G row.
std::string B2GTitle(int index);

// The stored value of a value node: trimmed, and for any type but exactly "xs:string" only the text
// before the first blank (a code "1.1 Τιμολόγιο Πώλησης" is stored as 1.1).
std::string PropertyValue(const std::string& caption, const char* type);

// The tree as properties. False (after a message) when a path occurs twice or a value node has no schema
// entry above it (a request record's tree).
bool TreeToProperties(const cRECORDTREE& tree, PropertyMap& props);

// What the editor shows of one record, as the save needs it.
struct sEDITORCONTENT {
  int rid = 0;
  int state = 0;           // as opened
  const cRECORDTREE* tree = nullptr;
  std::array<std::string, kB2GRows> b2g;
  bool b2gLoaded = false;  // false after a failed read: the stored B2G rows are left alone
  std::string externalId;
};

// Reads the record's B2G values into the rows (cleared first). False after a database error (shown).
bool ReadB2GValues(cSQLITE3& db, int rid, std::array<std::string, kB2GRows>& rows);

// The box of an own document the platform would refuse whole (the rule book's DocumentFaults of the
// properties as they would be stored), each reason in Greek; empty when it would be taken, or when the
// document as stored (stored, when given) was not whole itself: one still being made is judged whole once
// it is.
std::string WholeDocumentFaultsText(const PropertyMap& props, const PropertyMap* stored = nullptr);

// The whole save on a connection of its own; true when everything was written.
bool SaveInputData(const sEDITORCONTENT& content);
// The same on a given connection (tests, callers that hold one).
bool SaveInputData(cSQLITE3& db, const sEDITORCONTENT& content);
