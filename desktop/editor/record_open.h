#pragma once
// Opening a record in the editor: the row read afresh, the XML the editor shows and the record's state.
// No window: the main window calls it and hands the result to TMyRecordForm::LoadRecord.
#include <string>

#include "records/record_model.h"

class cSQLITE3;

struct sOPENEDRECORD {
  cMYRECORD rec{0};
  std::string xml;  // for types 1-3 the document built from the properties, for 4-6 XMLTOSEND as stored
  int state = 0;
};

// Reads the record of the company and prepares it; false when the editor must not open (the reason has
// been shown: no such row, another company's row, a type the editor does not show, a failed build, a
// database error).
bool PrepareRecordForEditor(cSQLITE3& db, int agentId, int rid, sOPENEDRECORD& out);
