/*
 * Collects the extra values of a provider document and writes them as JSON members. The two
 * cPAROCHOS readers take them from the tables myb2g and myprofile; the Add functions then read the
 * filled sPROVEXTRAS, and for messages and print lines also the invoice XML. The print parameter
 * transmissionType steers much of the output: at zero the print arrays and printProfileId are left
 * out and the messages come from another element. Stored names such as "budget/type" carry their
 * group before the slash, but the parent nodes are created by literal name, so a new group needs
 * code as well as a table entry.
 */
#include "transmission/provider_extras.h"

#include <map>

#include "data/json_writer.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/string_helpers.h"
#include "records/profiles.h"
#include "records/record_model.h"

namespace {

// Members are written in the order of this list. The three lists hold only text members; the
// integer members "budget/type" and "Messages/type" are handled apart from them.
const char* const kPublishGroup[] = {
    "publishDetails/contractingAuthorityID", "publishDetails/contractIdentifier",
    "publishDetails/organizationalUnitName", "publishDetails/organizationalUnitCode",
    "publishDetails/purchaseOrderReference"};
const char* const kBudgetTexts[] = {"budget/identifier", "budget/purchaseOrderReference"};
const char* const kMessageTexts[] = {"Messages/recipients", "Messages/cc", "Messages/templateIdentifier"};

// The member name of a stored group name: the part after its "/", spelled as it was stored.
std::string AfterSlash(const std::string& stored) {
  // Only the first slash splits: "budget/type" gives "type", while "a/b/c" would give "b/c".
  const std::size_t slash = stored.find('/');
  return slash == std::string::npos ? stored : stored.substr(slash + 1);
}

// Adds the member for a present B2G name, named as given or, for a group name, as stored.
void AddStored(cJNODE& target, const tB2GMAP& b2g, const char* name, bool integer) {
  const auto it = b2g.find(name);
  // An absent name adds no member at all, while a text value stored empty still gives a member
  // with an empty string.
  if (it == b2g.end()) return;
  const std::string member = it->first.find('/') == std::string::npos ? std::string(name) : AfterSlash(it->first);
  if (integer) target.addInt(member, LeadingInt(it->second));
  else target.addString(member, it->second);
}

template <std::size_t N>
bool AnyPresent(const tB2GMAP& b2g, const char* const (&names)[N]) {
  // Presence of the key decides, not its content, so a name stored with an empty value also makes
  // its group appear.
  for (const char* name : names)
    if (b2g.count(name)) return true;
  return false;
}

// The lines of a print element: children named "printline.<n>", by n; a later n replaces an earlier one.
std::map<int, std::string> PrintLines(pugi::xml_node element) {
  // The map sorts by number, so printline.10 follows printline.2, which sorting by name would
  // reverse.
  std::map<int, std::string> lines;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    const std::size_t dot = name.find('.');
    // Exactly one dot is accepted: "printline.3" passes, "printline" and "printline.3.1" are
    // skipped.
    if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) continue;
    // The whole part before the dot must match, so "printline1.2" is skipped too.
    if (name.compare(0, dot, "printline") != 0) continue;
    lines[IntOrZero(name.substr(dot + 1))] = child.text().as_string();
  }
  return lines;
}

void AddPrintArray(cJNODE& target, const char* arrayName, const char* memberName,
                   const std::map<int, std::string>& lines) {
  // A missing print element also ends here: pugixml returns a null node for it, which has no
  // children, so the map is empty and no empty array is written.
  if (lines.empty()) return;
  cJNODE& array = target.addNode(arrayName, 6);
  for (const auto& [number, text] : lines) array.addObject().addString(memberName, text);
}

// Takes the messages from the first source that applies and never mixes sources: stored B2G
// values, then x_recipients when transmissionType is not zero, then the invoice's own Messages
// element. With a nonzero type that last element is not read, even when x_recipients is blank.
void AddMessages(pugi::xml_node invoice, cJNODE& target, const sPROVEXTRAS& x) {
  if (x.Has("Messages/type") || AnyPresent(x.b2g, kMessageTexts)) {
    cJNODE& message = target.addNode("Messages", 6).addObject();
    AddStored(message, x.b2g, "Messages/type", true);
    for (const char* name : kMessageTexts) AddStored(message, x.b2g, name, false);
    return;
  }
  if (x.transmissionType != 0) {
    const pugi::xml_node recipients = invoice.child("x_recipients");
    const std::string text(Trim(recipients.text().as_string()));
    if (!recipients || text.empty()) return;
    cJNODE& message = target.addNode("Messages", 6).addObject();
    message.addInt("type", 0);
    message.addString("recipients", text);
    // The cc member is written although it is empty, so this object has the same four members as a
    // fully stored B2G message.
    message.addString("cc", std::string());
    message.addString("templateIdentifier", x.templateId);
    return;
  }
  const pugi::xml_node messages = invoice.child("Messages");
  if (!messages || target.hasMember("Messages")) return;
  cJNODE& message = target.addNode("Messages", 6).addObject();
  message.addInt("type", 0);
  message.addString("recipients", messages.child("recipients").text().as_string());
}

}  // namespace

// Adds the record's rows to values, which is not cleared first. On a failure halfway the rows read
// so far stay in it, so the caller has to go by the result.
bool cPAROCHOS::ReadB2G(int rid, tB2GMAP& values) {
  if (!db) {
    Show("cPAROCHOS::ReadB2G", "B2G: no database connection");
    return false;
  }
  try {
    DbCheck(*db, db->prepare("SELECT GNAME, GVALUE FROM myb2g WHERE RID=:RID"));
    DbCheck(*db, db->bind(":RID", rid));
    while (DbNextRow(*db)) values.emplace(db->getColumnTextAt(0), db->getColumnTextAt(1));
    db->finalize();
    return true;
  } catch (const std::exception& e) {
    // The statement is finalized on the error path as well, before the message is shown, so that
    // the shared connection is not left with an open query.
    db->finalize();
    Show("cPAROCHOS::ReadB2G", std::string("B2G: ") + e.what());
    return false;
  }
}

// Sets an output only when its row is found, so the caller's starting values serve as defaults. If
// a name occurs in several rows, the last one read wins.
bool cPAROCHOS::ReadPrParams(int profileId, int& transmissionType, std::string& printProfileId,
                             std::string& templateId) {
  if (!db) {
    Show("cPAROCHOS::ReadPrParams", "query 2: no database connection");
    return false;
  }
  try {
    DbCheck(*db, db->prepare("SELECT PNAME, PVALUE FROM myprofile  WHERE PROFILEID=:PROFILEID AND PNAME IN "
                             "('DRTRANSMISSIONTYPE', 'DRPRINTPROFILE', 'DRTEMPLATEID')"));
    DbCheck(*db, db->bind(":PROFILEID", profileId));
    while (DbNextRow(*db)) {
      const std::string name(Trim(db->getColumnTextAt(0)));
      const std::string value(Trim(db->getColumnTextAt(1)));
      if (name == "DRTRANSMISSIONTYPE") transmissionType = IntOrZero(value);
      else if (name == "DRPRINTPROFILE") printProfileId = value;
      else if (name == "DRTEMPLATEID") templateId = value;
    }
    db->finalize();
    return true;
  } catch (const std::exception& e) {
    db->finalize();
    Show("cPAROCHOS::ReadPrParams", std::string("query 2: ") + e.what());
    return false;
  }
}

// The identifier depends on the print parameter alone: a transmissionType stored only among the
// B2G values is written as a number but brings no "eInvoicing". For the number the B2G value wins
// unless it is blank, and then a nonzero print parameter takes its place.
void AddDocumentExtras(cJNODE& document, bool isParochos, const sPROVEXTRAS& x) {
  if (isParochos) document.addString("identifier", "Parochos");
  else if (x.transmissionType != 0) document.addString("identifier", "eInvoicing");
  const auto it = x.b2g.find("transmissionType");
  if (it != x.b2g.end() && !Trim(it->second).empty()) document.addInt("transmissionType", LeadingInt(it->second));
  else if (x.transmissionType != 0) document.addInt("transmissionType", x.transmissionType);
}

void AddSourceExtras(cJNODE& source, const sPROVEXTRAS& x) {
  if (x.transmissionType != 0 && !x.printProfileId.empty()) source.addString("printProfileId", x.printProfileId);
}

void AddLineExtras(cJNODE& line, const sPROVEXTRAS& x) {
  // The value belongs to the record, not to a line, so each line passed in with the same extras
  // gets the same code.
  const auto it = x.b2g.find("cpvCode");
  if (it != x.b2g.end()) line.addString("cpvCode", it->second);
}

void AddInvoiceExtras(pugi::xml_node invoice, cJNODE& target, const sPROVEXTRAS& x) {
  AddStored(target, x.b2g, "publishType", true);
  // Both flags are needed before anything is created. With only "budget/type" stored, publish is
  // false and budget true, and publishDetails ends up holding nothing but the budget node.
  const bool publish = AnyPresent(x.b2g, kPublishGroup);
  const bool budget = x.Has("budget/type") || AnyPresent(x.b2g, kBudgetTexts);
  // Budget values without publish details still need a parent: they get a publishDetails of their own.
  if (publish || budget) {
    cJNODE& details = target.addNode("publishDetails", 5);
    for (const char* name : kPublishGroup) AddStored(details, x.b2g, name, false);
    if (budget) {
      cJNODE& node = details.addNode("budget", 5);
      AddStored(node, x.b2g, "budget/type", true);
      for (const char* name : kBudgetTexts) AddStored(node, x.b2g, name, false);
    }
  }
  AddMessages(invoice, target, x);
  // Messages must be added before this return, since they have a source for type zero; the print
  // arrays have none.
  if (x.transmissionType == 0) return;
  AddPrintArray(target, "printHeader", "printline1", PrintLines(invoice.child("x_printheader")));
  AddPrintArray(target, "printlayout", "printline", PrintLines(invoice.child("x_printlayout")));
}
