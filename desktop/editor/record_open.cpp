/*
 * Loads one ostrel row by RID into the caller's record, checks that it belongs to the given
 * company, then derives the editor state and the XML to show. The row is read completely and the
 * statement finalized before the state is decided and, for types 1-3, further reads build the XML
 * on the same connection. Each failed step returns false at once.
 */
#include "desktop/editor/record_open.h"

#include <sstream>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/editor/edit_rules.h"
#include "foundation/environ.h"
#include "records/queueing.h"

// Use out only after true: a refusal past the row read leaves it partly filled, for example with
// another company's fields.
bool PrepareRecordForEditor(cSQLITE3& db, int agentId, int rid, sOPENEDRECORD& out) {
  std::string mark;
  int rowAgent = 0, isReady = 0;
  try {
    DbCheck(db, db.prepare(
                    "SELECT AGENTID, RECTYPE, ISREADY, RETVAL, RETDATA, XMLTOSEND, XMLSENT, MARK, "
                    "CONVERT(VARCHAR, FIRSTSENT, 120) AS FIRSTSENT, CONVERT(VARCHAR, LASTSENT, 120) AS LASTSENT, "
                    "QRURL, KEY101, JSONTOSEND, FHMKEY, CONVERT(VARCHAR, SUBMISSION, 120) AS SUBMISSION "
                    "FROM ostrel WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", rid));
    if (!DbNextRow(db)) {
      db.finalize();
      WarnMsgBox(Env().GetMessageText(256));
      return false;
    }
    cMYRECORD& r = out.rec;
    // Starting from a new record keeps values of an earlier opening out of this one.
    r = cMYRECORD(rid);
    rowAgent = IntFromText(db.getColumnText("AGENTID"));
    r.RECTYPE = IntFromText(db.getColumnText("RECTYPE"));
    isReady = IntFromText(db.getColumnText("ISREADY"));
    r.RETVAL = db.getColumnText("RETVAL");
    r.RETDATA = db.getColumnText("RETDATA");
    r.XMLTOSEND = db.getColumnText("XMLTOSEND");
    r.XMLSENT = db.getColumnText("XMLSENT");
    mark = db.getColumnText("MARK");
    r.FIRSTSENT = db.getColumnText("FIRSTSENT");
    r.LASTSENT = db.getColumnText("LASTSENT");
    r.QRURL = db.getColumnText("QRURL");
    r.KEY101 = db.getColumnText("KEY101");
    r.JSONTOSEND = db.getColumnText("JSONTOSEND");
    r.FHMKEY = db.getColumnText("FHMKEY");
    r.SUBMISSION = db.getColumnText("SUBMISSION");
    db.finalize();
  } catch (const std::exception& e) {
    WarnMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what());
    return false;
  }
  // The query filters by RID alone, so this comparison is what keeps another company's record from
  // opening.
  if (rowAgent != agentId) {
    WarnMsgBox("Διαφορετική εταιρία!");
    return false;
  }
  out.state = DecideRecordState(out.rec.RECTYPE, mark, isReady, out.rec.RETVAL, out.rec.RETDATA);
  switch (out.rec.RECTYPE) {
    case 1:
    case 2:
    case 3: {
      const int channel = ReadOstrelDev(db, rid);
      std::ostringstream xml;
      // A negative channel means none: -1 is passed as nullopt, while 0 is passed as 0.
      if (!MakeRecordXml(db, rid, out.rec.RECTYPE, channel < 0 ? std::nullopt : std::optional<int>(channel), xml))
        return false;
      out.xml = xml.str();
      return true;
    }
    case 4:
    case 5:
    case 6:
      out.xml = out.rec.XMLTOSEND;
      return true;
    default:
      return false;
  }
}
