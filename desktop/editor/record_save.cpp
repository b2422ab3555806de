#include "desktop/editor/record_save.h"

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "data/sqlite3_wrapper.h"
#include "desktop/editor/edit_rules.h"
#include "desktop/editor/editor_actions.h"
#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/utf8.h"
#include "records/platform_rules.h"
#include "records/unanswered_tries.h"

namespace {

struct sB2GROW {
  const char* path;
  const char* title;
};
// Titled for the Greek user, each with the platform's name of the field, as the public body's papers write it.
constexpr sB2GROW kB2G[kB2GRows] = {
    {"transmissionType", "Τρόπος διαβίβασης (transmissionType)"},
    {"cpvCode", "Κωδικός κατάταξης δημόσιων συμβάσεων (cpvCode)"},
    {"publishType", "Είδος διαβίβασης ηλεκτρονικού τιμολογίου (publishType)"},
    {"publishDetails/contractingAuthorityID", "Κωδικός αναθέτουσας αρχής (contractingAuthorityID)"},
    {"publishDetails/contractIdentifier", "Κωδικός σύμβασης με τον δημόσιο φορέα (contractIdentifier)"},
    {"publishDetails/organizationalUnitName", "Όνομα υπηρεσίας του δημόσιου φορέα (organizationalUnitName)"},
    {"publishDetails/organizationalUnitCode", "Κωδικός υπηρεσίας του δημόσιου φορέα (organizationalUnitCode)"},
    {"publishDetails/purchaseOrderReference", "Αριθμός εντολής αγοράς του αγοραστή (purchaseOrderReference)"},
    {"budget/type", "Είδος προϋπολογισμού (type)"},
    {"budget/identifier", "Αριθμός προϋπολογισμού (identifier)"},
    {"budget/purchaseOrderReference", "Αριθμός σχετικής εντολής αγοράς (purchaseOrderReference)"},
    {"Messages/type", "Είδος μηνύματος προς αποστολή (type)"},
    {"Messages/recipients", "Email ή κινητό των παραληπτών (recipients)"},
    {"Messages/cc", "Κοινοποίηση σε email (cc)"},
    {"Messages/templateIdentifier", "Κωδικός προτύπου μηνύματος (templateIdentifier)"},
};

const char* const kExternalIdPath = "tax/externalId";

// The repetition suffix of an element among its siblings: ".k+1" after k siblings of the same caption,
// ".1" for the first of a run, nothing for one that stands alone.
std::string RepetitionSuffix(const cRECORDTREENODE& node) {
  const auto& siblings = node.parent->children;
  std::size_t at = 0;
  while (siblings[at].get() != &node) ++at;
  std::size_t before = 0;
  while (before < at && siblings[at - before - 1]->caption == node.caption) ++before;
  if (before > 0) return "." + std::to_string(before + 1);
  if (at + 1 < siblings.size() && siblings[at + 1]->caption == node.caption) return ".1";
  return "";
}

bool CollectProperties(const cRECORDTREENODE& node, PropertyMap& props) {
  if (!node.children.empty()) {
    for (const auto& child : node.children) {
      if (!CollectProperties(*child, props)) return false;
    }
    return true;
  }
  if (node.entry) return true;  // an element that lost its value node holds nothing
  const cRECORDTREENODE* parent = node.parent;
  if (!parent) return true;  // a root without children
  if (!parent->entry) {
    WarnMsgBox("Το δέντρο της εγγραφής δεν έχει στοιχεία σχήματος: δεν αποθηκεύεται.");
    return false;
  }
  const std::string value = PropertyValue(node.caption, parent->entry->type);
  if (value.empty()) return true;
  std::string path;
  for (const cRECORDTREENODE* a = parent; a && a->parent; a = a->parent) {
    if (!a->entry) {
      WarnMsgBox("Το δέντρο της εγγραφής δεν έχει στοιχεία σχήματος: δεν αποθηκεύεται.");
      return false;
    }
    const std::string segment = a->entry->name + RepetitionSuffix(*a);
    path = path.empty() ? segment : segment + "/" + path;
  }
  if (!props.emplace(path, value).second) {
    WarnMsgBox("Σφάλμα προετοιμασίας XML: δεν προστέθηκε το κλειδί: " + path);
    return false;
  }
  return true;
}

// The first value over the size limit, in key order: properties first, then B2G values.
bool CheckValueSizes(const PropertyMap& props, const PropertyMap& b2g) {
  for (const PropertyMap* map : {&props, &b2g}) {
    for (const auto& [path, value] : *map) {
      if (utf8::Length(value) > kMaxValueChars) {
        WarnMsgBox("Πολύ μεγάλη τιμή για " + path);
        return false;
      }
    }
  }
  return true;
}

std::string FirstText(cSQLITE3& db) {
  std::string text;
  if (DbNextRow(db)) text = db.getColumnTextAt(0);
  db.finalize();
  return text;
}

void SaveCounterpartMatch(cSQLITE3& db, int rid, const std::string& vat, const std::string& name,
                          const std::string& country) {
  try {
    DbCheck(db, db.prepare("SELECT AGENTID FROM ostrel WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", rid));
    if (!DbNextRow(db)) {
      db.finalize();
      WarnMsgBox("Δεν βρέθηκε η εταιρία της εγγραφής RID=" + std::to_string(rid));
      return;
    }
    const int agent = IntFromText(db.getColumnTextAt(0));
    db.finalize();
    DbCheck(db, db.prepare("SELECT COUNT(*) FROM mymatch WHERE AGENTID=:AGENTID AND MYMODEL=0 AND MATCHSRC=:MATCHSRC"));
    DbCheck(db, db.bind(":AGENTID", agent));
    DbCheck(db, db.bind(":MATCHSRC", vat));
    if (!DbNextRow(db)) {
      db.finalize();
      WarnMsgBox("Δεν διαβάστηκαν οι αντιστοιχίσεις!");
      return;
    }
    const int count = IntFromText(db.getColumnTextAt(0));
    db.finalize();
    DbCheck(db, db.prepare(count <= 0 ? "INSERT INTO mymatch (AGENTID, MYMODEL, MATCHSRC, VALUE1, VALUE2)  "
                                        "VALUES(:AGENTID, 0, :MATCHSRC, :VALUE1, :VALUE2)"
                                      : "UPDATE mymatch SET VALUE1=:VALUE1, VALUE2=:VALUE2  "
                                        "WHERE AGENTID=:AGENTID AND MYMODEL=0 AND MATCHSRC=:MATCHSRC"));
    DbCheck(db, db.bind(":AGENTID", agent));
    DbCheck(db, db.bind(":MATCHSRC", vat));
    DbCheck(db, db.bind(":VALUE1", country));
    DbCheck(db, db.bind(":VALUE2", name));
    DbCheck(db, db.stepDo());
  } catch (const std::exception& e) {
    db.finalize();
    WarnMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what());
  }
}

const sSCHEMANODE* SchemaOfType(int recType) {
  switch (recType) {
    case 1: return kSchemaDocument;
    case 2: return kSchemaIncomeRecord;
    case 3: return kSchemaExpenseRecord;
    default: return nullptr;
  }
}

// True when the editor has a field for the stored path: every step, its repetition number (".2") left
// out, names an entry of the schema, compared without regard to case, and the last one is a value.
bool EditorHasField(const sSCHEMANODE* table, std::string_view path) {
  while (table) {
    const std::size_t slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    const std::size_t dot = step.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < step.size() &&
        step.find_first_not_of("0123456789", dot + 1) == std::string_view::npos)
      step = step.substr(0, dot);
    const sSCHEMANODE* entry = table;
    while (entry->name && !EqualsNoCase(step, entry->name)) ++entry;
    if (!entry->name) return false;
    if (slash == std::string_view::npos) return entry->children == nullptr;
    table = entry->children;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// The rows a save replaces: every property but the print layout, header and recipients.
const char* const kReplacedRows =
    "WHERE RID=:RID  AND PNAME NOT LIKE 'x_printlayout/%'  AND PNAME NOT LIKE 'x_printheader/%'  AND PNAME != "
    "'x_recipients' ";

// A path with the number of every first repetition left out ("invoiceDetails.1/incomeClassification.1/N1:amount":
// "invoiceDetails/incomeClassification/N1:amount").
std::string WithoutFirstNumbers(const std::string& path) {
  std::string out;
  for (const std::string& part : cANSISTRSPLIT(path, "/")) {
    const bool first = part.size() > 2 && part.compare(part.size() - 2, 2, ".1") == 0;
    out += (out.empty() ? "" : "/") + (first ? part.substr(0, part.size() - 2) : part);
  }
  return out;
}

// Whether the stored name writes the same property as the tree's name, a lone repetition the tree names
// without a number ("incomeClassification") being stored as the first of a run ("incomeClassification.1"), as
// the intake writes it, in a run that had no second (groups: every element of a stored path, as its path).
// Never the other way: a repetition numbered now has a sibling. A name stored in another case takes the
// schema's spelling: the platform reads its names exactly.
bool SameAsStoredName(const std::string& tree, const std::string& stored,
                      const std::set<std::string, NoCaseCompare>& groups) {
  const cANSISTRSPLIT a(tree, "/"), b(stored, "/");
  if (a.Count() != b.Count()) return false;
  std::string group;
  for (int i = 0; i < a.Count(); ++i) {
    const std::string before = group;
    group += (i ? "/" : "") + b.Item(i);
    if (a.Item(i) == b.Item(i)) continue;
    if (!EqualsNoCase(a.Item(i) + ".1", b.Item(i)) || groups.contains(before + (i ? "/" : "") + a.Item(i) + ".2"))
      return false;
  }
  return true;
}

// Stored properties the editor shows no field for stay as they are: an edit never removes what it could
// not show (an element of a newer schema, one this editor does not know). A property stored under another
// name of the same place keeps its stored name: a save rewrites no property it did not change.
void KeepUnshownProperties(cSQLITE3& db, int rid, int recType, PropertyMap& props) {
  const sSCHEMANODE* schema = SchemaOfType(recType);
  DbCheck(db, db.prepare(std::string("SELECT PNAME, PVALUE FROM myprop ") + kReplacedRows));
  DbCheck(db, db.bind(":RID", rid));
  std::vector<std::string> others;                        // stored under a name the tree does not give
  std::set<std::string, NoCaseCompare> storedGroups;       // every element of a stored path, as its path
  while (DbNextRow(db)) {
    const std::string path = db.getColumnTextAt(0);
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      storedGroups.insert(path.substr(0, slash));
    if (!props.contains(path) && !EditorHasField(schema, path)) props.emplace(path, db.getColumnTextAt(1));
    else if (!props.contains(path)) others.push_back(path);
  }
  db.finalize();
  std::map<std::string, std::string, NoCaseCompare> storedNames;  // by the name without first numbers
  for (const std::string& path : others) storedNames.emplace(WithoutFirstNumbers(path), path);
  if (storedNames.empty()) return;
  PropertyMap named;
  for (auto& [path, value] : props) {
    const auto stored = storedNames.find(WithoutFirstNumbers(path));
    const bool keep = stored != storedNames.end() && SameAsStoredName(path, stored->second, storedGroups) &&
                      !props.contains(stored->second);
    named.emplace(keep ? stored->second : path, std::move(value));
  }
  props = std::move(named);
}

std::string ValueOf(const PropertyMap& props, const char* path) {
  const auto it = props.find(path);
  return it == props.end() ? std::string() : it->second;
}

}  // namespace

std::string B2GKey(int index) { return index >= 0 && index < kB2GRows ? kB2G[index].path : ""; }
std::string B2GTitle(int index) { return index >= 0 && index < kB2GRows ? kB2G[index].title : ""; }

std::string PropertyValue(const std::string& caption, const char* type) {
  std::string value(Trim(caption));
  const std::string_view typeText = type ? std::string_view(type).substr(0, std::string_view(type).find(';')) : "";
  if (typeText != "xs:string") value = value.substr(0, value.find(' '));
  return value;
}

bool TreeToProperties(const cRECORDTREE& tree, PropertyMap& props) {
  for (std::size_t i = 0; i < tree.RootCount(); ++i) {
    if (!CollectProperties(*tree.Root(i), props)) return false;
  }
  return true;
}

bool ReadB2GValues(cSQLITE3& db, int rid, std::array<std::string, kB2GRows>& rows) {
  for (std::string& row : rows) row.clear();
  PropertyMap stored;
  try {
    stored = ReadB2GMap(db, rid);
  } catch (const std::exception& e) {
    db.finalize();
    WarnMsgBox(e.what());
    return false;
  }
  for (int i = 0; i < kB2GRows; ++i) rows[i] = ValueOf(stored, kB2G[i].path);
  return true;
}

namespace {

// False (after the box naming them) when the record is a document whose values the platform would refuse.
bool JudgeDocumentValues(cSQLITE3& db, int rid, const PropertyMap& props) {
  int recType = 0;
  try {
    DbCheck(db, db.prepare("SELECT RECTYPE FROM ostrel WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", rid));
    if (DbNextRow(db)) recType = IntFromText(db.getColumnTextAt(0));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    WarnMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what());
    return false;
  }
  if (recType != 1) return true;
  const std::vector<sVALUEFAULT> faults = DocumentValueFaults(props);
  if (faults.empty()) return true;
  WarnMsgBox(DocumentFaultsText(faults, props));
  return false;
}

}  // namespace

std::string WholeDocumentFaultsText(const PropertyMap& props, const PropertyMap* stored) {
  // A document still being made (or stored so by an earlier build) is not whole yet: its values are judged
  // as they are typed, and it is judged whole once it was.
  if (stored && !DocumentFaults(*stored).empty()) return std::string();
  std::string text;
  for (const sDOCUMENTFAULT& f : DocumentFaults(props)) text += "\n" + f.greek;
  if (text.empty()) return text;
  return "Δεν αποθηκεύτηκε: η πλατφόρμα θα απέρριπτε το παραστατικό ως έχει. Διορθώστε το και αποθηκεύστε ξανά:" +
         text;
}

bool SaveInputData(const sEDITORCONTENT& content) {
  cSQLITE3 db("TMyRecordForm::SaveInputData", GetRecordDbConnection(), true);
  return SaveInputData(db, content);
}

bool SaveInputData(cSQLITE3& db, const sEDITORCONTENT& content) {
  if (!EditRules(0, content.state).editable) {
    WarnMsgBox(RefusedChangeText(content.state));
    return false;
  }
  PropertyMap props;
  if (!content.tree || !TreeToProperties(*content.tree, props)) return false;
  if (!content.externalId.empty()) props[kExternalIdPath] = content.externalId;
  PropertyMap b2g;
  if (content.b2gLoaded) {
    for (int i = 0; i < kB2GRows; ++i) {
      if (!content.b2g[i].empty()) b2g[kB2G[i].path] = content.b2g[i];
    }
  }
  if (!CheckValueSizes(props, b2g)) return false;
  // A document is stored only as the platform would take its values, whichever way it was edited; nothing
  // of a refused one is written, the counterpart's match below included.
  if (!JudgeDocumentValues(db, content.rid, props)) return false;

  const std::string country = ValueOf(props, "counterpart/country");
  const std::string vat = ValueOf(props, "counterpart/vatNumber");
  if (!country.empty() && country != "GR" && !vat.empty())
    SaveCounterpartMatch(db, content.rid, vat, ValueOf(props, "counterpart/name"), country);

  try {
    DbCheck(db, db.startTrans());
    // The row as it stands now: a record queued or accepted since it was opened is not rewritten.
    DbCheck(db, db.prepare("SELECT RECTYPE, MARK, ISREADY, RETVAL, RETDATA, OWNOTHER FROM ostrel WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", content.rid));
    if (!DbNextRow(db)) throw std::runtime_error("RID=" + std::to_string(content.rid) + " not found");
    const int recType = IntFromText(db.getColumnTextAt(0));
    const int now = DecideRecordState(recType, db.getColumnTextAt(1),
                                      IntFromText(db.getColumnTextAt(2)), db.getColumnTextAt(3),
                                      db.getColumnTextAt(4));
    const bool own = IntFromText(db.getColumnTextAt(5)) != 2;
    db.finalize();
    if (!EditRules(0, now).editable) {
      db.abortTrans();
      WarnMsgBox(RefusedChangeText(now));
      return false;
    }
    // The first save clears XMLTOSEND, where the external id was read from: keep the stored one.
    if (!props.contains(kExternalIdPath)) {
      DbCheck(db, db.prepare("SELECT PVALUE FROM myprop WHERE RID=:RID AND PNAME=:PNAME"));
      DbCheck(db, db.bind(":RID", content.rid));
      DbCheck(db, db.bind(":PNAME", kExternalIdPath));
      const std::string kept = FirstText(db);
      if (!kept.empty()) props[kExternalIdPath] = kept;
    }
    KeepUnshownProperties(db, content.rid, recType, props);
    // An own document is judged whole by the rule book, as every document the system builds: its totals,
    // payments and summary against its lines. A correction may not make a whole document one the platform
    // would refuse. The box waits until the database is free.
    if (recType == 1 && own) {
      PropertyMap stored;
      DbCheck(db, db.prepare("SELECT PNAME, PVALUE FROM myprop WHERE RID=:RID"));
      DbCheck(db, db.bind(":RID", content.rid));
      while (DbNextRow(db)) stored[db.getColumnTextAt(0)] = db.getColumnTextAt(1);
      db.finalize();
      const std::string faults = WholeDocumentFaultsText(props, &stored);
      if (!faults.empty()) {
        db.abortTrans();
        WarnMsgBox(faults);
        return false;
      }
    }
    DbCheck(db, db.prepare(std::string("DELETE FROM myprop ") + kReplacedRows));
    DbCheck(db, db.bind(":RID", content.rid));
    DbCheck(db, db.stepDo());
    if (content.b2gLoaded) {
      DbCheck(db, db.prepare("DELETE FROM myb2g WHERE RID=:RID"));
      DbCheck(db, db.bind(":RID", content.rid));
      DbCheck(db, db.stepDo());
    }
    bool inserted = props.empty() || InsertProperties(&db, content.rid, props) == 1;
    if (inserted && !b2g.empty()) inserted = InsertB2Gdata(&db, content.rid, b2g) == 1;
    if (!inserted) {
      db.abortTrans();
      return false;
    }
    DbCheck(db, db.prepare("UPDATE ostrel SET XMLTOSEND=NULL WHERE RID=:RID AND MARK IS NULL"));
    DbCheck(db, db.bind(":RID", content.rid));
    DbCheck(db, db.stepDo());
    // A document sent without an answer may be at the platform: it stays set aside, to be sent again only
    // when the operator says so (ready), not by the next send run.
    DbCheck(db, db.prepare("UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL WHERE RID=:RID AND MARK IS NULL AND (RETVAL "
                           "IS NULL OR RETVAL<>" + std::to_string(kRetvalTriedNoAnswer) + ")"));
    DbCheck(db, db.bind(":RID", content.rid));
    DbCheck(db, db.stepDo());
    if (!db.completeTrans()) throw std::runtime_error("η συναλλαγή αναιρέθηκε");
  } catch (const std::exception& e) {
    db.finalize();
    if (db.inTransaction()) db.abortTrans();
    WarnMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what());
    return false;
  }
  return true;
}
