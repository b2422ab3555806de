/*
 * Turns records into path and text properties and moves them to and from the database. An XML walk
 * builds a path for each element, and the resulting map is stored as rows under a record id and
 * read back the same way. The wrapper's calls report failure by returning false; two small helpers
 * turn that into exceptions, and the public functions catch these and show or log the message, so
 * callers of the insert and read functions must look at the result. Helpers for numbers, dates,
 * logging and message boxes complete it.
 */
#include "records/record_model.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/profiler.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"

std::string GetRecTypeName(int recType) {
  switch (recType) {
    case kRecDocument: return "Παραστατικό";
    case kRecIncomeClassification: return "Χαρακτ.εσόδων";
    case kRecExpenseClassification: return "Χαρακτ.εξόδων";
    case kRecRequestReceived: return "Ζήτηση παρ.τρίτων";
    case kRecRequestSent: return "Ζήτηση αποσταλέντων";
    case kRecCancellation: return "Ακύρωση παραστατικού";
    case kRecPayment: return "Πληρωμή παραστατικού";
    default: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%d# unknown type", recType);
      return buf;
    }
  }
}

// Gives the element's name, with its position added when the parent has several of that name: two
// invoiceDetails become invoiceDetails.1 and invoiceDetails.2, a single one stays unnumbered. Each
// call counts one sibling as seen, so it must run exactly once per element.
std::string simple_walker::Segment(const pugi::xml_node& node) {
  std::string name = node.name();
  const pugi::xml_node parent = node.parent();
  SiblingCount& c = counts_[{parent.internal_object(), name}];
  // A total of 0 marks a name not yet met under this parent. The node itself is among the children
  // counted, so the scan runs once per name and parent.
  if (c.total == 0) {
    for (pugi::xml_node s = parent.child(name.c_str()); s; s = s.next_sibling(name.c_str())) ++c.total;
  }
  ++c.seen;  // siblings are visited in document order
  if (c.total > 1) name += "." + std::to_string(c.seen);
  return name;
}

// Called by pugixml for each node, parents before children, so a parent's path is already stored
// when its child needs it. It returns true even for skipped nodes, because false would end the
// whole walk.
bool simple_walker::for_each(pugi::xml_node& node) {
  const pugi::xml_node_type type = node.type();
  if (type != pugi::node_element && type != pugi::node_cdata) return true;

  const pugi::xml_node parent = node.parent();
  std::string parentPath;
  if (depth() > 0) {
    auto it = paths_.find(parent.internal_object());
    if (it != paths_.end()) parentPath = it->second;
  }

  if (type == pugi::node_cdata) {
    // The trailing slash keeps this key apart from the element's own, which may hold the same text
    // because text() also finds CDATA. With emplace, the first of several CDATA nodes in one
    // parent stays.
    props.emplace(parentPath + "/", node.value());
    return true;
  }

  std::string path = depth() == 0 ? Segment(node) : parentPath + "/" + Segment(node);
  const pugi::xml_text text = node.text();
  // An element without text gets no property, but its path is still stored below for its children.
  if (text) props.emplace(path, text.get());
  paths_.emplace(node.internal_object(), std::move(path));
  return true;
}

// ---- database side ----

tPEPPOLMAP PeppolMap;

namespace {

// The rows pending for one multi-row statement.
class cBATCHINSERT {
 public:
  cBATCHINSERT(cSQLITE3& db, int rid, const char* prefix) : db_(db), rid_(rid), prefix_(prefix) {}

  // Keeps only the addresses of both texts, so the map must stay alive and unchanged until Flush
  // has run. A map of 2500 entries goes out as statements of 1000, 1000 and 500 rows.
  void Add(const std::string& name, const std::string& value) {
    if (++rows_ > kMaxRows) {
      Flush();
      rows_ = 1;
    }
    // The record id is bound too: the text then depends on the number of rows alone, and the
    // connection's statement cache serves the next record with as many properties.
    sql_ += sql_.empty() ? prefix_ : ", ";
    sql_ += "(?, ?, ?)";
    pending_.emplace_back(&name, &value);
  }

  // Binds three values per row, in the order of the placeholders. With nothing pending it does
  // nothing, so an empty map runs no statement.
  void Flush() {
    if (sql_.empty()) return;
    DbCheck(db_, db_.prepare(sql_));
    int pos = 1;
    for (const auto& [name, value] : pending_) {
      DbCheck(db_, db_.bind(pos++, rid_));
      // The map's texts outlive the statement: no copy of them.
      DbCheck(db_, db_.bindKept(pos++, *name));
      DbCheck(db_, db_.bindKept(pos++, *value));
    }
    // Every caller fails its record when a later statement, the savepoint's release or the commit fails:
    // the rows may go without waiting for the server's answer.
    DbCheck(db_, db_.stepDoLate());
    db_.finalize();
    sql_.clear();
    pending_.clear();
  }

 private:
  static constexpr int kMaxRows = 1000;
  cSQLITE3& db_;
  int rid_;
  const char* prefix_;
  std::string sql_;
  std::vector<std::pair<const std::string*, const std::string*>> pending_;
  int rows_ = 0;
};

// Returns 1 when all rows were handed over, also for an empty map, and 0 after showing the error.
// It opens no transaction: if a later batch fails, undoing the earlier ones is up to the caller.
int InsertRows(const char* name, const char* prefix, cSQLITE3* db, int rid, const PropertyMap& props) {
  cPROFILER profiler(name);
  if (db == nullptr) {
    WarnMsgBox(std::string(name) + " Database not initialized");
    return 0;
  }
  try {
    cBATCHINSERT batch(*db, rid, prefix);
    for (const auto& [path, value] : props) batch.Add(path, value);
    batch.Flush();
    return 1;
  } catch (const std::exception& e) {
    db->finalize();
    WarnMsgBox(std::string(name) + " sql error: " + e.what());
    return 0;
  }
}

}  // namespace

int InsertProperties(cSQLITE3* db, int rid, const PropertyMap& props) {
  return InsertRows("InsertProperties", "INSERT INTO myprop (RID, PNAME, PVALUE) VALUES", db, rid, props);
}

int InsertB2Gdata(cSQLITE3* db, int rid, const PropertyMap& props) {
  return InsertRows("InsertB2Gdata", "INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES", db, rid, props);
}

// Adds to the map without clearing it, and a stored row replaces the value of a path already
// there. On false the map may hold the rows read before the error.
bool ReadProperties(cSQLITE3& db, int rid, PropertyMap& props) {
  try {
    DbCheck(db, db.prepare("SELECT PNAME, PVALUE FROM myprop WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", rid));
    // The rows come in key order mostly: the hint makes each insert a step at the end. The texts are
    // copied once, from the row straight into the map.
    while (DbNextRow(db)) {
      const std::string_view name = db.getColumnViewAt(0);
      const std::string_view value = db.getColumnViewAt(1);
      props.emplace_hint(props.end(), std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple())
          ->second.assign(value);
    }
    db.finalize();
    return true;
  } catch (const std::exception& e) {
    db.finalize();
    WarnMsgBox(std::string("Database error: ") + e.what());
    return false;
  }
}

void ReadPeppolData(cSQLITE3* db) {
  PeppolMap.clear();
  try {
    std::unique_ptr<cMYSQLITE3> own;
    if (db == nullptr) {
      own = std::make_unique<cMYSQLITE3>();
      db = own.get();
    }
    DbCheck(*db, db->prepare("SELECT PGROUP, MYVALUE, UBLVALUE FROM myublmatch"));
    while (DbNextRow(*db)) {
      cPEPPOLKEY key{IntFromText(db->getColumnText("PGROUP")), std::string(Trim(db->getColumnText("MYVALUE")))};
      // With emplace, the first row wins when two have the same group and trimmed value.
      PeppolMap.emplace(std::move(key), std::string(Trim(db->getColumnText("UBLVALUE"))));
    }
    db->finalize();
  } catch (const std::exception& e) {
    if (db) db->finalize();
    LogNamed("ReadPeppolData", e.what());
  }
}

std::string RecordKeyLock(int agentId, const std::string& key) {
  return "ostrel:" + std::to_string(agentId) + ":" + key;
}

// The whole trimmed text must be a number: " 42 " gives 42, while "12a", "+5", an empty text and a
// number too large for int all give 0. A caller cannot tell these from a real 0.
int IntFromText(const std::string& text) {
  const std::string_view t = Trim(text);
  int value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return (ec == std::errc() && end == t.data() + t.size() && !t.empty()) ? value : 0;
}

void DbCheck(cSQLITE3& db, bool ok) {
  if (!ok) throw std::runtime_error(db.lastError);
}

bool DbNextRow(cSQLITE3& db) {
  // A false step means either the end of the rows or an error, told apart only by lastError. An
  // old message left there would turn a normal end into a failure.
  db.lastError.clear();
  if (db.stepQuery()) return true;
  if (!db.lastError.empty()) throw std::runtime_error(db.lastError);
  return false;
}

void LogNamed(const char* name, const std::string& text) {
  std::ostringstream s;
  s << CLR(name) << text;
  WriteLogStream(s);
}

std::string LocalDateText(int daysFromToday) {
  const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(daysFromToday) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string LocalDateTimeText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void WarnMsgBox(const std::string& text) { ShowMsgBox(text, MB_ICONWARNING | MB_TOPMOST); }

bool AskYesNo(const std::string& text) {
  // No is the default button, and any answer other than Yes counts as no.
  return ShowMsgBox(text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}
