// Record insertion: one imported document becomes one ostrel row of record type
// 1 with its properties, in one transaction.
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"
#include "records/device_cancel.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/platform_rules.h"
#include "records/platform_texts.h"
#include "records/record_lines.h"
#include "records/submission_checks.h"
#include "records/xml_builder.h"

namespace {

constexpr const char* kAddressParts[] = {"street", "number", "postalCode", "city"};
constexpr const char* kLoadingAddress = "invoiceHeader/otherDeliveryNoteHeader/loadingAddress/";
constexpr const char* kDeliveryAddress = "invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/";

// Copies the address parts present below node into props under prefix; trimmed
// ones get the stand-ins for empty values.
void CopyAddress(PropertyMap& props, pugi::xml_node address, const std::string& prefix, bool trimmed) {
  for (const char* part : kAddressParts) {
    const pugi::xml_node n = address.child(part);
    if (!n) continue;
    std::string value = n.child_value();
    if (trimmed) {
      value = std::string(Trim(value));
      if (value.empty()) value = EmptyAddressPart(part);
    }
    props[prefix + part] = value;
  }
}

// The counterpart's untrimmed address from the document; the number is never
// left empty.
void CopyCounterpartAddress(PropertyMap& props, pugi::xml_node counterpart) {
  const pugi::xml_node address = counterpart.child("address");
  if (!address) return;
  CopyAddress(props, address, "counterpart/address/", false);
  std::string& number = props["counterpart/address/number"];
  if (number.empty()) number = "0";
}

// Country and name of a party of the document, as they stand, as the
// counterpart's.
void CopyPartyNames(PropertyMap& props, pugi::xml_node party) {
  for (const char* field : {"country", "name"})
    if (const pugi::xml_node n = party.child(field)) props[std::string("counterpart/") + field] = n.child_value();
}

struct sEXPLICIT {
  int position;
  const char* path;
};
constexpr sEXPLICIT kExplicitValues[] = {
    {31, "counterpart/country"},
    {32, "counterpart/branch"},
    {33, "counterpart/name"},
    {34, "counterpart/address/street"},
    {35, "counterpart/address/number"},
    {36, "counterpart/address/postalCode"},
    {37, "counterpart/address/city"},
    {38, "issuer/country"},
    {39, "issuer/branch"},
    {40, "issuer/name"},
    {41, "issuer/address/street"},
    {42, "issuer/address/number"},
    {43, "issuer/address/postalCode"},
    {44, "issuer/address/city"},
};

void AddPrintLines(PropertyMap& props, pugi::xml_node parent, const std::string& name) {
  int n = 0;
  for (pugi::xml_node child : parent.child(name.c_str()).children()) {
    if (child.type() != pugi::node_element) continue;
    props[name + "/printline." + std::to_string(++n)] = child.child_value();
  }
}

}  // namespace

std::string cSENDFILEOSTREL::FindUblValue(int group, const std::string& value) {
  const auto it = PeppolMap.find(cPEPPOLKEY{group, value});
  return it == PeppolMap.end() ? std::string() : it->second;
}

void cSENDFILEOSTREL::AddUblCodes(const cMYPROFDOC& doc) {
  if (const auto v = props.find("counterpart/vatNumber"); v != props.end() && !v->second.empty()) {
    props["Messages/type"] = "0";
    props["Messages/recipients"] = FindUblValue(3, v->second);
  }
  if (const auto t = props.find("invoiceHeader/invoiceType"); t != props.end())
    props["invoiceHeader/invoiceTypeUbl"] = FindUblValue(0, t->second);

  std::set<std::string> lines;
  for (const auto& [path, value] : props)
    if (path.rfind("invoiceDetails.", 0) == 0) lines.insert(path.substr(0, path.find('/')));
  for (const std::string& l : lines) {
    props.emplace(l + "/quantity", "1");
    // The platform knows no empty unit: a line without one leaves the element out.
    if (!doc.MYMEASUREUNIT.empty()) props.emplace(l + "/measurementUnit", doc.MYMEASUREUNIT);
    const auto unit = props.find(l + "/measurementUnit");
    props.emplace(l + "/measurementUnitUbl", FindUblValue(1, unit == props.end() ? std::string() : unit->second));
    if (!props.count(l + "/vatCategoryUbl")) {
      const auto c = props.find(l + "/vatCategory");
      props[l + "/vatCategoryUbl"] = FindUblValue(2, c == props.end() ? std::string() : c->second);
    }
  }
}

void cSENDFILEOSTREL::AddSettingsTexts(PropertyMap& into, const cEDATA& line) const {
  into["issuer/name"] = agent.Cname;
  into["issuer/address/street"] = agent.CaddrStreet;
  into["issuer/address/number"] = agent.CaddrNumber;
  into["issuer/address/postalCode"] = agent.CaddrZip;
  into["issuer/address/city"] = agent.CaddrCity;
  const std::string loading = kLoadingAddress;
  if (agent.UseSaltmere) {
    into[loading + "street"] = line.branch.Street;
    into[loading + "number"] = line.branch.Number;
    into[loading + "postalCode"] = line.branch.Zip;
    into[loading + "city"] = line.branch.City;
  } else {
    static const cMYPROFILE kNoProfile;
    const auto pit = profiles.find(agent.ProfileId);
    const cMYPROFILE& profile = pit == profiles.end() ? kNoProfile : pit->second;
    into[loading + "street"] = profile.LOADINGADDRSTREET;
    into[loading + "number"] = profile.LOADINGADDRNUMBER;
    into[loading + "postalCode"] = profile.LOADINGADDRZIP;
    into[loading + "city"] = profile.LOADINGADDRCITY;
  }
}

std::string cSENDFILEOSTREL::settingsTextFault(const cEDATA& line) const {
  if (!IsDeliveryDocType(line.doc.MYDOCID) && !line.IsDeliveryNote) return std::string();
  PropertyMap texts;
  AddSettingsTexts(texts, line);
  const std::string loadingFrom = agent.UseSaltmere ? "the device's branch" : "the import profile";
  const std::string loading = kLoadingAddress;
  const std::pair<std::string, std::string> labels[] = {
      {"issuer/name", "the company's name in its settings"},
      {"issuer/address/street", "the company's street in its settings"},
      {"issuer/address/city", "the company's city in its settings"},
      {loading + "street", "the loading street of " + loadingFrom},
      {loading + "city", "the loading city of " + loadingFrom},
  };
  // The e-line's own issuer texts take the place of the company's (and are measured with the e-line).
  for (const sEXPLICIT& e : kExplicitValues)
    if (!line.pos(e.position).empty()) texts.erase(e.path);
  for (const auto& [path, label] : labels)
    if (const auto it = texts.find(path); it != texts.end())
      if (std::string fault = PlatformTextFault(path, it->second, "delivery document: " + label); !fault.empty())
        return fault;
  return std::string();
}

std::string cSENDFILEOSTREL::lineFault(const cEDATA& line) const {
  // A received document is stored, never sent: only what storing it needs is asked of it.
  if (line.OWNOTHER != 1) return ReceivedLineFault(line);
  if (std::string fault = ElineValuesFault(line); !fault.empty()) return fault;
  // The codes the line (or its import profile's rule) gives the document.
  if (std::string fault = LineCodesFault(line); !fault.empty()) return fault;
  return settingsTextFault(line);
}

void cSENDFILEOSTREL::FillProperties(cEDATA& line, pugi::xml_node document) {
  props.clear();
  const cMYPROFDOC& rule = line.doc;
  const bool delivery = IsDeliveryDocType(rule.MYDOCID);
  const bool addressCase = delivery || line.IsDeliveryNote;

  if (const pugi::xml_node id = document.child("tax_externalId")) props["tax/externalId"] = id.child_value();
  const std::vector<cPAYINFO> cards = CollectCardPayments(document, line);

  props["issuer/vatNumber"] = line.pos(1);
  props["issuer/country"] = "GR";
  props["issuer/branch"] = std::to_string(line.branch.BranchId);

  const pugi::xml_node header = document.child("invoiceHeader");
  bool deliveryGiven = false;
  if (addressCase) {
    AddSettingsTexts(props, line);
    const pugi::xml_node deliveryHeader = header.child("otherDeliveryNoteHeader");
    // The client's own loading address, where it gives one, in place of the company's parts.
    if (const pugi::xml_node loading = deliveryHeader.child("loadingAddress"))
      CopyAddress(props, loading, kLoadingAddress, true);
    if (const pugi::xml_node delivery_address = deliveryHeader.child("deliveryAddress")) {
      CopyAddress(props, delivery_address, kDeliveryAddress, true);
      deliveryGiven = true;
    }
    for (const char* branch : {"startShippingBranch", "completeShippingBranch"})
      if (const pugi::xml_node n = deliveryHeader.child(branch))
        props[std::string("invoiceHeader/otherDeliveryNoteHeader/") + branch] = std::string(Trim(n.child_value()));
  }
  if (!delivery && line.IsDeliveryNote) props["invoiceHeader/isDeliveryNote"] = "true";

  if (!IsRetailSaleType(rule.MYDOCID)) {
    const std::string issuerAfmText(Trim(line.pos(1)));
    const pugi::xml_node issuer = document.child("issuer");
    if (!issuerAfmText.empty() && !IsValidAfm(issuerAfmText) && issuer) {
      // A foreign issuer: its data describe the counterpart of the stored
      // document.
      CopyPartyNames(props, issuer);
      if (const pugi::xml_node address = issuer.child("address"))
        CopyAddress(props, address, "counterpart/address/", true);
    }
    const std::string b(Trim(line.pos(2)));
    const pugi::xml_node counterpart = document.child("counterpart");
    if (b.empty()) {
      if (addressCase && counterpart) {
        const pugi::xml_node name = counterpart.child("name");
        if (name && std::string(name.child_value()) == "ΙΔΙΩΤΗΣ") {
          props["counterpart/name"] = "ΙΔΙΩΤΗΣ";
          props["counterpart/vatNumber"] = "000000000";
          props["counterpart/country"] = line.CpartCountry;
          props["counterpart/branch"] = std::to_string(line.CpartBranch);
        }
        CopyCounterpartAddress(props, counterpart);
      }
    } else {
      props["counterpart/vatNumber"] = b == props["issuer/vatNumber"] ? std::string("000000000") : b;
      props["counterpart/country"] = line.CpartCountry;
      props["counterpart/branch"] = std::to_string(line.CpartBranch);
      if ((!IsValidAfm(b) || addressCase) && counterpart) {
        CopyPartyNames(props, counterpart);
        CopyCounterpartAddress(props, counterpart);
      }
    }
  }

  std::string series = line.pos(10);
  series = series.substr(0, series.find('#'));
  series = series.substr(0, series.find('['));
  line.setPos(10, series);
  props["invoiceHeader/series"] = Trim(series).empty() ? std::string("0") : series;
  props["invoiceHeader/aa"] = line.pos(11);

  props["invoiceHeader/issueDate"] = line.DocDate;
  if (const pugi::xml_node d = header.child("issueDate")) props["invoiceHeader/issueDate"] = d.child_value();
  props["invoiceHeader/invoiceType"] = rule.MYDOCID;
  if (!delivery) {
    const std::string currency(Trim(line.pos(22)));
    props["invoiceHeader/currency"] = currency.empty() || currency == "0" ? std::string("EUR") : currency;
    // Another currency goes with the client's rate to EUR, judged before the document was taken.
    if (const pugi::xml_node rate = header.child("exchangeRate"); rate && props["invoiceHeader/currency"] != "EUR")
      props["invoiceHeader/exchangeRate"] = std::string(Trim(rate.child_value()));
  }
  // The client's further header values (a credit note's invoice, the dispatch, the move purpose ...), each
  // judged before the document was taken.
  for (const sCOPIEDHEADER& c : CopiedHeaderElements()) {
    int n = 0;
    for (pugi::xml_node e : header.children(c.name.c_str())) {
      // A repeated element keeps every occurrence: the first under its name, the others numbered on.
      const std::string path = "invoiceHeader/" + c.name + (n++ == 0 ? std::string() : "." + std::to_string(n));
      props[path] = c.text ? std::string(e.child_value()) : std::string(Trim(e.child_value()));
      if (!c.repeats) break;
    }
  }
  if (addressCase) {
    if (!props.count("invoiceHeader/movePurpose")) {
      props["invoiceHeader/movePurpose"] = "19";
      props["invoiceHeader/otherMovePurposeTitle"] = MyGlobal.AutoMoreText;
    }
  }
  const int deviceCode = LeadingInt(line.pos(9));
  if (deviceCode == 753 || deviceCode == -753 || deviceCode == 763 || deviceCode == -763)
    props["invoiceHeader/selfPricing"] = "true";

  AddMoneyProperties(props, line, document, cards);

  for (const sEXPLICIT& e : kExplicitValues)
    if (!line.pos(e.position).empty()) props[e.path] = line.pos(e.position);
  // The platform refuses a document whose counterpart has no VAT number, as a retail receipt's explicit
  // name or address alone would give it: such a counterpart is left out.
  if (const auto v = props.find("counterpart/vatNumber"); v == props.end() || Trim(v->second).empty())
    std::erase_if(props, [](const auto& p) { return p.first == "counterpart" || p.first.rfind("counterpart/", 0) == 0; });
  // The platform takes no delivery note without a whole delivery address: without one of the document's
  // own, the goods go to the counterpart's address, or else are delivered where they are loaded; a part
  // the document left out gets the stand-in of an empty one.
  if (addressCase) {
    const bool toCounterpart = props.count("counterpart/address/city") || props.count("counterpart/address/street");
    const std::string from = deliveryGiven ? std::string() : toCounterpart ? "counterpart/address/" : kLoadingAddress;
    for (const char* part : kAddressParts) {
      const std::string path = kDeliveryAddress + std::string(part);
      if (props.count(path)) continue;
      const auto it = from.empty() ? props.end() : props.find(from + part);
      const std::string value(Trim(it == props.end() ? std::string() : it->second));
      props[path] = value.empty() ? EmptyAddressPart(part) : value;
    }
  }

  if (document) {
    AddPrintLines(props, document, "x_printheader");
    AddPrintLines(props, document, "x_printlayout");
    if (const pugi::xml_node r = document.child("x_recipients")) props["x_recipients"] = r.child_value();
  }
  if (agent.OstrelDev == 4 || agent.OstrelDev == 5) AddUblCodes(rule);
  // A code is stored as the code it is, whichever source wrote blanks around it and whichever back end
  // keeps them.
  TrimPlatformCodes(props);
}

void cSENDFILEOSTREL::updateXmlToSend() {
  if (db == nullptr) {
    ShowMsgBox("cSENDFILEOSTREL::updateXmlToSend Database not initialized", MB_ICONWARNING | MB_TOPMOST);
    return;
  }
  std::ostringstream xml;
  if (!BuildRecordXml(kRecDocument, props, xml)) return;
  storeXmlToSend(xml.str());
}

void cSENDFILEOSTREL::storeXmlToSend(const std::string& xml) {
  IntakeCheck(*db, db->prepare("UPDATE ostrel SET XMLTOSEND=:XMLTOSEND WHERE RID=:RID"));
  IntakeCheck(*db, db->bind(":XMLTOSEND", xml));
  IntakeCheck(*db, db->bind(":RID", RID));
  IntakeCheck(*db, db->stepDo());
}

bool cSENDFILEOSTREL::updateDB(cEDATA& line, pugi::xml_node document, int& newCount) {
  if (db == nullptr) {
    ShowMsgBox("cSENDFILEOSTREL::updateDB Database not initialized", MB_ICONWARNING | MB_TOPMOST);
    return false;
  }
  foundStored = false;
  if (agents.empty()) {
    logStream << CLR() << "No agents defined";
    writeLog();
    return false;
  }
  const auto fail = [&](const std::string& what) {
    if (!sayNoRoom(what)) {
      logStream << CLR() << what;
      writeLog();
    }
    abortDocument();
    return false;
  };

  builtRefusal.clear();
  // Built before the transaction begins: the work of a document does not hold the database meanwhile.
  std::optional<std::string> xmlText;
  try {
    FillProperties(line, document);
    if (buildXml) {
      std::ostringstream xml;
      if (BuildRecordXml(kRecDocument, props, xml)) xmlText = xml.str();
    }
  } catch (const std::exception& e) {
    return fail("Ostrel create PROPERTIES for " + line.FHMKEY + " error: " + e.what());
  }
  // The document as built, judged before it is stored: one the platform would refuse is not stored, and
  // the caller says why. A received one is never sent; one under a rule without the platform's type
  // ("(173)") is completed by a person and judged then.
  const std::string& type = line.doc.MYDOCID;
  const bool placeholder = type.size() > 2 && type.front() == '(' && type.back() == ')';
  if (line.OWNOTHER == 1 && !placeholder)
    if (std::string fault = DocumentFault(props); !fault.empty()) {
      builtRefusal = std::move(fault);
      return false;
    }

  if (replaceRid != 0) {
    RID = replaceRid;
    try {
      beginDocument();
      IntakeCheck(*db, db->exec("DELETE FROM myprop WHERE RID=" + std::to_string(RID)));
    } catch (const std::exception& e) {
      return fail("Ostrel DELETE properties for RID " + std::to_string(RID) + " error: " + e.what());
    }
  } else {
    // Another intake may have stored the document since the caller looked: the look-up again, with
    // every other writer of the key held off until the commit, settles it.
    const std::string& unique = TAXORIG != 0 ? key101 : line.FHMKEY;
    bool tookRefused = false;  // the key's refused record takes the document
    try {
      beginDocument();
      // A look-up of this transaction that kept other writers out holds still: nobody else stored it since.
      const std::string byKey101 = TAXORIG != 0 ? key101 : std::string();
      const bool absent = knownAbsent(line.AGENTID, line.FHMKEY, byKey101);
      absentIn_ = 0;  // good for this one document only
      if (!unique.empty() && !absent) {
        IntakeCheck(*db, db->lockKey(RecordKeyLock(line.AGENTID, (TAXORIG != 0 ? "key101:" : "") + unique)));
        const bool stored = findStoredRecord(line.AGENTID, line.FHMKEY, byKey101);
        absentIn_ = 0;  // this document's own look-up: the next one in the transaction must look again
        if (stored) {
          tookRefused = refusedRid != 0 && takeRefusedRecord(line);
          if (!tookRefused) {
            abortDocument();
            foundStored = true;
            logStream << CLR() << "Found RID=" << RID << " for " << unique;
            writeLog();
            return true;
          }
        }
      }
    } catch (const std::exception& e) {
      const std::string what = documentOpen_ ? "ostrel query for " + unique : "Ostrel INSERT for " + line.FHMKEY;
      return fail(what + " error: " + e.what());
    }
    if (!tookRefused) {
      try {
        // A device's cancelling document is stored marked, so that no send takes it for a sale.
        const std::optional<int> xflag = InitialXFlag(line.OWNOTHER, LeadingInt(line.pos(9)), line.FHMKEY);
        const std::string sql =
            "INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, CREDAYTIME, CREUTC, OWNOTHER, "
            "SUBMISSION, KEY101, TAXORIG, XFLAG) "
            "VALUES(:AGENTID, 1, :FHMKEY, :CREDAYTIME, GETUTCDATE(), :OWNOTHER, :SUBMISSION, "
            ":KEY101, " +
            (TAXORIG >= 1 ? std::to_string(TAXORIG) : std::string("NULL")) + ", " +
            (xflag ? std::to_string(*xflag) : std::string("NULL")) + ")";
        IntakeCheck(*db, db->prepare(sql));
        IntakeCheck(*db, db->bind(":AGENTID", line.AGENTID));
        IntakeCheck(*db, db->bind(":FHMKEY", line.FHMKEY));
        IntakeCheck(*db, BindDateTime(*db, ":CREDAYTIME", std::chrono::system_clock::now()));
        IntakeCheck(*db, db->bind(":OWNOTHER", line.OWNOTHER));
        IntakeCheck(*db, db->bind(":SUBMISSION", line.DocDate));
        IntakeCheck(*db, db->bind(":KEY101", key101));
        IntakeCheck(*db, db->stepDo());
      } catch (const std::exception& e) {
        return fail("Ostrel INSERT for " + line.FHMKEY + " error: " + e.what());
      }
      try {
        RID = 0;
        IntakeCheck(*db, db->prepare("SELECT @@IDENTITY"));
        if (IntakeRow(*db)) RID = IntFromText(db->getColumnTextAt(0));
        db->finalize();
      } catch (const std::exception& e) {
        return fail("Ostrel SELECT IDENTITY for " + line.FHMKEY + " error: " + e.what());
      }
      if (RID < 1) return fail("Ostrel identity error for " + line.FHMKEY);
    }
  }

  try {
    if (!InsertProperties(db, RID, props)) {
      abortDocument();
      return false;
    }
    if (xmlText) storeXmlToSend(*xmlText);
    IntakeCheck(*db, endDocument());
  } catch (const std::exception& e) {
    return fail("Ostrel UPDATE PROPERTIES for " + line.FHMKEY + " error: " + e.what());
  }
  ++newCount;
  return true;
}
