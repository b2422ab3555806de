/*
 * Builds the tree in which a record is displayed, from static schema tables and the record's XML.
 * For types 1 to 3 the complete layout of the type is created first, with empty value nodes, and
 * WalkRecordTree then fills it from the XML, adding copies where an element repeats. Values of
 * coded elements are replaced by the matching row of a code list. Types 4 to 6 show their text
 * without parsing. Nodes are owned by their parent, or by the tree if they are roots, and point to
 * their schema entry, so the tables must outlive the trees.
 */
#include "records/record_tree.h"

#include "foundation/case_fold.h"
#include "foundation/system_helpers.h"
#include "records/code_lists.h"

namespace {

// SetTreeLeafValue shows a value unchanged when its type begins with "xs:"; another type name is
// looked up in CodeListOf. The values themselves are not validated against these types.
constexpr const char* kXsString = "xs:string";
constexpr const char* kXsInt = "xs:int";
constexpr const char* kXsDecimal = "xs:decimal";
constexpr const char* kXsDate = "xs:date";
constexpr const char* kXsBoolean = "xs:boolean";
constexpr const char* kXsByte = "xs:byte";

// Closes a table: AddTreeNodeWithDesc stops at the null name, so a table without this row would be
// read past its end.
constexpr sSCHEMANODE kEnd{nullptr, nullptr, nullptr, nullptr, false};

// A table can name only child tables declared above it, hence the order from the innermost
// outwards. Several parents may share a table, since the tree nodes are created anew for each
// place.
constexpr sSCHEMANODE kAddress[] = {
    {"street", "Οδός", kXsString, nullptr, false},
    {"number", "Αριθμός", kXsString, nullptr, false},
    {"postalCode", "ΤΚ", kXsString, nullptr, false},
    {"city", "Πόλη", kXsString, nullptr, false},
    kEnd};

// Used for the issuer, the counterpart and the entity data of the header. What follows the
// semicolon in a type such as "xs:int;4" is cut off before the type is examined.
constexpr sSCHEMANODE kParty[] = {
    {"vatNumber", "ΑΦΜ", kXsString, nullptr, false},
    {"country", "Κωδ. Χώρας", "country", nullptr, false},
    {"branch", "Αρ. Εγκατάστασης", "xs:int;4", nullptr, false},
    {"name", "Επωνυμία", kXsString, nullptr, false},
    {"address", "Διεύθυνση", nullptr, kAddress, false},
    {"documentIdNo", "Αριθμός επίσημου εγγράφου", "xs:string;100", nullptr, false},
    {"supplyAccountNo", "Αρ. Παροχής Ηλ. Ρεύματος", "xs:string;100", nullptr, false},
    {"countryDocumentId", "Κωδ. Χώρας Έκδοσης Επίσημου Εγγράφου", "country", nullptr, false},
    kEnd};

constexpr sSCHEMANODE kOtherCorrelatedEntity[] = {
    {"type", "Κατηγορία Οντότητας", kXsInt, nullptr, false},
    {"entityData", "Στοιχεία Οντότητας (Προσώπου)", nullptr, kParty, false},
    kEnd};

// The deepest branch of the header: entityData opens a whole party, which in turn opens an
// address.
constexpr sSCHEMANODE kOtherDeliveryNoteHeader[] = {
    {"loadingAddress", "Διεύθυνση Φόρτωσης", nullptr, kAddress, false},
    {"deliveryAddress", "Διεύθυνση Παράδοσης", nullptr, kAddress, false},
    {"startShippingBranch", "Εγκατάσταση έναρξης διακίνησης (Εκδότη)", kXsInt, nullptr, false},
    {"completeShippingBranch", "Εγκατάσταση ολοκλήρωσης διακίνησης (Λήπτη)", kXsInt, nullptr, false},
    {"type", "Κατηγορία Οντότητας", kXsInt, nullptr, false},
    {"entityData", "Στοιχεία Οντότητας (Προσώπου)", nullptr, kParty, false},
    kEnd};

// The order of the rows is the order of display. The XML may bring the elements in another order,
// because they are matched by name, and for that reason a name must occur once per table.
// correlatedInvoices is a leaf that repeats, so a further occurrence gets a node with a value of
// its own.
constexpr sSCHEMANODE kInvoiceHeader[] = {
    {"series", "Σειρά παραστατικού", kXsString, nullptr, false},
    {"aa", "ΑΑ Παραστατικού", kXsString, nullptr, false},
    {"issueDate", "Ημερομηνία Έκδοσης Παραστατικού", kXsDate, nullptr, false},
    {"invoiceType", "Είδος Παραστατικού", "invoiceType", nullptr, false},
    {"vatPaymentSuspension", "Αναστολή Καταβολής ΦΠΑ", kXsBoolean, nullptr, false},
    {"currency", "Νόμισμα", "currency", nullptr, false},
    {"exchangeRate", "Ισοτιμία", "xs:decimal;5", nullptr, false},
    {"correlatedInvoices", "Συσχετιζόμενα Παραστατικά", "xs:long", nullptr, true},
    {"selfPricing", "Ένδειξη Αυτοτιμολόγησης", kXsBoolean, nullptr, false},
    {"dispatchDate", "Ημερομηνία Έναρξης Αποστολής", kXsDate, nullptr, false},
    {"dispatchTime", "Ώρα Έναρξης Αποστολής", "xs:time", nullptr, false},
    {"vehicleNumber", "Αριθμός Μεταφορικού Μέσου", kXsString, nullptr, false},
    {"movePurpose", "Σκοπός Διακίνησης", "movePurpose", nullptr, false},
    {"specialInvoiceCategory", "Ειδική Κατηγορία Παραστατικού", "specialInvoiceCategory", nullptr, false},
    {"invoiceVariationType", "Τύπος Απόκλισης (Διαφοροποίησης) Παραστατικού", "invoiceVariationType", nullptr,
     false},
    {"otherCorrelatedEntities", "Λοιπές συσχετιζόμενες οντοτήτες", nullptr, kOtherCorrelatedEntity, false},
    {"otherDeliveryNoteHeader", "Λοιπά Γενικά Στοιχεία Διακίνησης", nullptr, kOtherDeliveryNoteHeader, false},
    {"isDeliveryNote", "Ένδειξη Παραστατικού Διακίνησης", kXsBoolean, nullptr, false},
    {"otherMovePurposeTitle", "Τίτλος της Λοιπής Αιτίας Διακίνησης", kXsString, nullptr, false},
    {"thirdPartyCollection", "Ένδειξη Είσπραξης Τρίτων", kXsBoolean, nullptr, false},
    {"invoiceTypeUbl", "Είδος Παραστατικού UBL", kXsString, nullptr, false},
    kEnd};

constexpr sSCHEMANODE kPaymentMethod[] = {
    {"type", "Τύπος Πληρωμής", "paymentType", nullptr, false},
    {"amount", "Αναλογούν Ποσό", kXsDecimal, nullptr, false},
    {"paymentMethodInfo", "Λοιπές Πληροφορίες", kXsString, nullptr, false},
    kEnd};

// Two levels on purpose: paymentMethods stands once, and the payments repeat below it.
constexpr sSCHEMANODE kPaymentMethods[] = {
    {"paymentMethodDetails", "Στοιχεία Πληρωμών", nullptr, kPaymentMethod, true},
    kEnd};

constexpr sSCHEMANODE kDienergia[] = {
    {"applicationId", "Αριθμός Δήλωσης Διενέργειας Δραστηριότητας", kXsString, nullptr, false},
    {"applicationDate", "Ημερομηνία Δήλωσης", kXsDate, nullptr, false},
    {"doy", "ΔΟΥ Δήλωσης", kXsString, nullptr, false},
    {"shipId", "Στοιχεία Πλοίου", kXsString, nullptr, false},
    kEnd};

// The prefix belongs to the name. WalkRecordTree compares the whole name, ignoring case, so an
// element with another prefix or with none finds no entry here.
constexpr sSCHEMANODE kIncomeClassification[] = {
    {"N1:classificationType", "Κωδικός Χαρακτηρισμού", "incomeClassificationType", nullptr, false},
    {"N1:classificationCategory", "Κατηγορία Χαρακτηρισμού", "incomeClassificationCategory", nullptr, false},
    {"N1:amount", "Ποσό", kXsDecimal, nullptr, false},
    {"N1:id", "Αύξων αριθμός Χαρακτηρισμού", kXsByte, nullptr, false},
    kEnd};

// Same shape as the income table, but with its own prefix and its own code lists.
constexpr sSCHEMANODE kExpenseClassification[] = {
    {"ecls:classificationType", "Κωδικός Χαρακτηρισμού", "expenseClassificationType", nullptr, false},
    {"ecls:classificationCategory", "Κατηγορία Χαρακτηρισμού", "expenseClassificationCategory", nullptr, false},
    {"ecls:amount", "Ποσό", kXsDecimal, nullptr, false},
    {"ecls:id", "Αύξων αριθμός Χαρακτηρισμού", kXsByte, nullptr, false},
    kEnd};

// One document line. It mixes plain leaves, coded leaves, the dienergia group and two
// classification lists that repeat inside the line, so the copy made for a second line brings its
// own empty lists.
constexpr sSCHEMANODE kLine[] = {
    {"lineNumber", "ΑΑ Γραμμής", kXsInt, nullptr, false},
    {"recType", "Είδος γραμμής", kXsInt, nullptr, false},
    {"fuelCode", "Κωδικός Καυσίμου", "fuelCode", nullptr, false},
    {"quantity", "Ποσότητα", kXsDecimal, nullptr, false},
    {"measurementUnit", "Μονάδα μέτρησης ποσότητας", "measurementUnit", nullptr, false},
    {"invoiceDetailType", "Επισήμανση", "invoiceDetailType", nullptr, false},
    {"netValue", "Καθαρή Αξία", kXsDecimal, nullptr, false},
    {"vatCategory", "Κατηγορία ΦΠΑ", "vatCategory", nullptr, false},
    {"vatAmount", "Ποσό ΦΠΑ", kXsDecimal, nullptr, false},
    {"vatExemptionCategory", "Κατηγορία Αιτίας Εξαίρεσης ΦΠΑ", "vatExemptionCategory", nullptr, false},
    {"dienergia", "ΠΟΛ 1177/2018 Αρ. 27", nullptr, kDienergia, false},
    {"discountOption", "Δικαίωμα Έκπτωσης", kXsBoolean, nullptr, false},
    {"withheldAmount", "Ποσό Παρ. Φόρου", kXsDecimal, nullptr, false},
    {"withheldPercentCategory", "Κατηγορία Συντελεστή Παρ. Φόρου", "withheldPercentCategory", nullptr, false},
    {"stampDutyAmount", "Ποσό Χαρτοσήμου", kXsDecimal, nullptr, false},
    {"stampDutyPercentCategory", "Κατηγορία Συντελεστή Χαρτοσήμου", "stampDutyPercentCategory", nullptr, false},
    {"feesAmount", "Ποσό Τελών", kXsDecimal, nullptr, false},
    {"feesPercentCategory", "Κατηγορία Συντελεστή Τελών", "feesPercentCategory", nullptr, false},
    {"otherTaxesPercentCategory", "Κατηγορία Συντελεστή Λοιπών Φόρων", "otherTaxesPercentCategory", nullptr,
     false},
    {"otherTaxesAmount", "Ποσό Φόρου Διαμονής", kXsDecimal, nullptr, false},
    {"deductionsAmount", "Ποσό Κρατήσεων", kXsDecimal, nullptr, false},
    {"lineComments", "Σχόλια Γραμμής", kXsString, nullptr, false},
    {"incomeClassification", "Λίστα Χαρακτηρισμών Εσόδων", nullptr, kIncomeClassification, true},
    {"expensesClassification", "Λίστα Χαρακτηρισμών Εξόδων", nullptr, kExpenseClassification, true},
    {"itemDescr", "Περιγραφή Είδους", "xs:string;300", nullptr, false},
    {"TaricNo", "Κωδικός Taric", "xs:string;10", nullptr, false},
    {"itemCode", "Κωδικός Είδους", "xs:string;10", nullptr, false},
    {"otherMeasurementUnitQuantity", "Πλήθος Μονάδας Μέτρησης Τεμάχια Άλλα", kXsInt, nullptr, false},
    {"otherMeasurementUnitTitle", "Τίτλος Μονάδας Μέτρησης Τεμάχια Άλλα", kXsString, nullptr, false},
    {"vatCategoryUbl", "Κατηγορία ΦΠΑ UBL", kXsString, nullptr, false},
    {"measurementUnitUbl", "Μονάδα μέτρησης ποσότητας UBL", kXsString, nullptr, false},
    {"notVAT195", "Ένδειξη μη συμμετοχής στο ΦΠΑ", kXsBoolean, nullptr, false},
    kEnd};

// taxType is shown through its code list, taxCategory as the bare number received.
constexpr sSCHEMANODE kTax[] = {
    {"taxType", "Είδος Φόρου", "taxType", nullptr, false},
    {"taxCategory", "Κατηγορία Φόρου", kXsByte, nullptr, false},
    {"underlyingValue", "Υποκείμενη Αξία", kXsDecimal, nullptr, false},
    {"taxAmount", "Ποσό Φόρου", kXsDecimal, nullptr, false},
    kEnd};

constexpr sSCHEMANODE kTaxesTotals[] = {
    {"taxes", "Φόροι", nullptr, kTax, true},
    kEnd};

// Shares the classification tables with the lines, so a change to those tables shows in both
// places.
constexpr sSCHEMANODE kInvoiceSummary[] = {
    {"totalNetValue", "Σύνολο Καθαρής Αξίας", kXsDecimal, nullptr, false},
    {"totalVatAmount", "Σύνολο ΦΠΑ", kXsDecimal, nullptr, false},
    {"totalWithheldAmount", "Σύνολο Παρακρατήσεων Φόρων", kXsDecimal, nullptr, false},
    {"totalFeesAmount", "Σύνολο Τελών", kXsDecimal, nullptr, false},
    {"totalStampDutyAmount", "Σύνολο Χαρτοσήμου", kXsDecimal, nullptr, false},
    {"totalOtherTaxesAmount", "Σύνολο Λοιπών Φόρων", kXsDecimal, nullptr, false},
    {"totalDeductionsAmount", "Σύνολο Κρατήσεων", kXsDecimal, nullptr, false},
    {"totalGrossValue", "Συνολική Αξία", kXsDecimal, nullptr, false},
    {"incomeClassification", "Χαρακτηρισμοί Εσόδων", nullptr, kIncomeClassification, true},
    {"expensesClassification", "Χαρακτηρισμοί Εξόδων", nullptr, kExpenseClassification, true},
    kEnd};

// The lists use the same entries as a document line, under the element name that classification
// records give them.
constexpr sSCHEMANODE kIncomeClassificationLine[] = {
    {"lineNumber", "Αριθμός Γραμμής (αρχικού παραστατικού)", kXsInt, nullptr, false},
    {"incomeClassificationDetailData", "Λίστα Χαρακτηρισμών Εσόδων", nullptr, kIncomeClassification, true},
    kEnd};

constexpr sSCHEMANODE kExpenseClassificationLine[] = {
    {"lineNumber", "Γραμμή Παραστατικού", kXsInt, nullptr, false},
    {"expensesClassificationDetailData", "Λίστα Χαρακτηρισμών Εξόδων", nullptr, kExpenseClassification, true},
    kEnd};

// The code lists whose rows caption a coded value, by the type name the schema gives.
tCODELIST CodeListOf(std::string_view type) {
  // Built on the first call and kept until the process ends, so the lists handed out are not tied
  // to a shorter-lived holder.
  static const cOSTRELXML lists;
  struct sNAMED {
    const char* name;
    tCODELIST cOSTRELXML::*list;
  };
  // Ties a type name of the schema tables to the member that holds its rows. A new coded type
  // needs a row here as well; without one its values appear as received.
  static constexpr sNAMED kNamed[] = {
      {"country", &cOSTRELXML::country},
      {"invoiceType", &cOSTRELXML::invoiceType},
      {"specialInvoiceCategory", &cOSTRELXML::specialInvoiceCategory},
      {"invoiceVariationType", &cOSTRELXML::invoiceVariationType},
      {"currency", &cOSTRELXML::currency},
      {"movePurpose", &cOSTRELXML::movePurpose},
      {"paymentType", &cOSTRELXML::paymentType},
      {"incomeClassificationType", &cOSTRELXML::incomeClassificationType},
      {"expenseClassificationType", &cOSTRELXML::expenseClassificationType},
      {"incomeClassificationCategory", &cOSTRELXML::incomeClassificationCategory},
      {"expenseClassificationCategory", &cOSTRELXML::expenseClassificationCategory},
      {"measurementUnit", &cOSTRELXML::measurementUnit},
      {"invoiceDetailType", &cOSTRELXML::invoiceDetailType},
      {"vatCategory", &cOSTRELXML::vatCategory},
      {"vatExemptionCategory", &cOSTRELXML::vatExemptionCategory},
      {"withheldPercentCategory", &cOSTRELXML::withheldPercentCategory},
      {"stampDutyPercentCategory", &cOSTRELXML::stampDutyPercentCategory},
      {"feesPercentCategory", &cOSTRELXML::feesPercentCategory},
      {"otherTaxesPercentCategory", &cOSTRELXML::otherTaxesPercentCategory},
      {"taxType", &cOSTRELXML::taxType},
  };
  for (const sNAMED& named : kNamed) {
    if (type == named.name) return lists.*named.list;
  }
  // transmissionFailure and fuelCode end here, and SetTreeLeafValue then shows the value itself.
  return nullptr;
}

// For example "ΑΦΜ (vatNumber)".
std::string EntryCaption(const sSCHEMANODE& entry) {
  return std::string(entry.description) + " (" + entry.name + ")";
}

// Without the character, find gives npos and the whole text comes back: "xs:int;4" gives "xs:int",
// "country" stays "country". The result is a view into the caller's text and must not outlive it.
std::string_view BeforeFirst(std::string_view text, char c) { return text.substr(0, text.find(c)); }

// Writes a node before its children, so the rows read from top to bottom like the fully opened
// tree, with the level giving the indent.
void CollectRows(const cRECORDTREENODE& node, int level, std::vector<sRECORDTREEROW>& rows) {
  rows.push_back({level, node.image, node.caption});
  for (const auto& child : node.children) CollectRows(*child, level + 1, rows);
}

// The subtree of an entry under its node: the child table's entries, or the value node of a leaf.
void AddEntrySubtree(cRECORDTREENODE& node, const sSCHEMANODE& entry) {
  if (entry.children) {
    AddTreeNodeWithDesc(node, entry.children);
  } else {
    // Replaces the picture the node was created with, so a repeatable leaf also starts out with
    // the leaf image.
    node.image = kImgLeaf;
    // The value node exists even while it is empty, because WalkRecordTree writes into the first
    // child of a leaf. Its null entry keeps it from being matched as an element.
    node.AddChild("", kImgValue, nullptr);
  }
}

}  // namespace

// These entries match the children of the first element below the XML root, not the root's own
// children. Issuer and counterpart share the party table but get separate nodes.
const sSCHEMANODE kSchemaDocument[] = {
    {"transmissionFailure", "Αδυναμία Διαβίβασης Δεδομένων", "transmissionFailure", nullptr, false},
    {"issuer", "Στοιχεία Εκδότη", nullptr, kParty, false},
    {"counterpart", "Στοιχεία Λήπτη", nullptr, kParty, false},
    {"invoiceHeader", "Γενικά Στοιχεία", nullptr, kInvoiceHeader, false},
    {"paymentMethods", "Πληρωμές", nullptr, kPaymentMethods, false},
    {"invoiceDetails", "Λεπτομέρειες Παραστατικού", nullptr, kLine, true},
    {"taxesTotals", "Σύνολα Φόρων (εκτός ΦΠΑ)", nullptr, kTaxesTotals, false},
    {"invoiceSummary", "Συγκεντρωτικά Στοιχεία", nullptr, kInvoiceSummary, false},
    kEnd};

// Two repeating levels: the details repeat per line of the original document, and within one line
// its classifications repeat.
const sSCHEMANODE kSchemaIncomeRecord[] = {
    {"invoiceMark", "Μοναδικός Αριθμός Καταχώρησης Παραστατικού", kXsInt, nullptr, false},
    {"classificationMark", "Μοναδικός Αριθμός Καταχώρησης Χαρακτηρισμού", kXsInt, nullptr, false},
    {"transactionMode", "Είδος Συναλλαγής", kXsInt, nullptr, false},
    {"invoicesIncomeClassificationDetails", "Στοιχεία Χαρακτηρισμού", nullptr, kIncomeClassificationLine, true},
    kEnd};

const sSCHEMANODE kSchemaExpenseRecord[] = {
    {"invoiceMark", "Μοναδικός Αριθμός Καταχώρησης Παραστατικού", kXsInt, nullptr, false},
    {"classificationMark", "Αποδεικτικό Λήψης Χαρακτηρισμού Εξόδων", kXsInt, nullptr, false},
    {"transactionMode", "Αιτιολογία Συναλλαγής", kXsInt, nullptr, false},
    {"invoicesExpensesClassificationDetails", "Στοιχεία Χαρακτηρισμού", nullptr, kExpenseClassificationLine,
     true},
    kEnd};

// The parent owns the new node; the returned pointer is for use, not for deletion. A position at
// or beyond the end appends.
cRECORDTREENODE* cRECORDTREENODE::AddChild(std::string text, int img, const sSCHEMANODE* schemaEntry,
                                           std::size_t at) {
  auto node = std::make_unique<cRECORDTREENODE>(std::move(text), img, schemaEntry, this);
  // Taken before the move, which leaves node empty.
  cRECORDTREENODE* added = node.get();
  if (at < children.size()) {
    // Inserting shifts the owning pointers, not the nodes, so pointers to the siblings stay valid.
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
  } else {
    children.push_back(std::move(node));
  }
  return added;
}

cRECORDTREENODE* cRECORDTREE::AddRoot(std::string caption, int image) {
  // The null parent is what marks a root for IndexOf and Remove.
  roots_.push_back(std::make_unique<cRECORDTREENODE>(std::move(caption), image, nullptr, nullptr));
  return roots_.back().get();
}

namespace {
using tNODELIST = std::vector<std::unique_ptr<cRECORDTREENODE>>;
// Compares addresses, so two nodes with the same caption are told apart; -1 when the node is not
// in the list.
int IndexIn(const tNODELIST& list, const cRECORDTREENODE* node) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() == node) return static_cast<int>(i);
  }
  return -1;
}
}  // namespace

int cRECORDTREE::IndexOf(const cRECORDTREENODE* node) const {
  if (!node) return -1;
  // Siblings are the parent's children, or the roots when there is no parent.
  return IndexIn(node->parent ? node->parent->children : roots_, node);
}

// Destroys the node with its whole subtree, so pointers into it are invalid afterwards. Null, or a
// root of another tree, gives -1 and changes nothing.
void cRECORDTREE::Remove(const cRECORDTREENODE* node) {
  const int at = IndexOf(node);
  if (at < 0) return;
  // The list is chosen before the erase, since the parent cannot be read from a destroyed node.
  tNODELIST& list = node->parent ? node->parent->children : roots_;
  list.erase(list.begin() + at);
}

std::vector<sRECORDTREEROW> cRECORDTREE::Rows() const {
  std::vector<sRECORDTREEROW> rows;
  for (const auto& root : roots_) CollectRows(*root, 0, rows);
  return rows;
}

void FillRecordTree(cRECORDTREE& tree, std::string_view xml, int recType) {
  // Clearing first means that an unknown type, or XML that cannot be loaded, leaves an empty tree
  // rather than the previous record.
  tree.Clear();
  if (recType >= 1 && recType <= 3) {
    LoadRecordXmlTree(tree, xml, recType);
  } else if (recType >= 4 && recType <= 6) {
    LoadRequestTree(tree, xml);
  }
}

// The three checks come before the tree is touched: after a message the tree is just as the caller
// passed it.
void LoadRecordXmlTree(cRECORDTREE& tree, std::string_view xml, int recType) {
  pugi::xml_document doc;
  // load_buffer works on its own copy of the text. The default options drop the XML declaration,
  // comments and text of blanks alone, so the first child below is normally the root element.
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    ShowMsgBox(parsed.description(), MB_TOPMOST | MB_ICONEXCLAMATION);
    return;
  }
  const pugi::xml_node root = doc.first_child();
  if (!root) {
    ShowMsgBox("Πρόβλημα με το 'root' tag!", MB_TOPMOST | MB_ICONEXCLAMATION);
    return;
  }
  // The schema describes what lies inside this element; just this first child of the root is
  // walked.
  const pugi::xml_node first = root.first_child();
  if (!first) {
    ShowMsgBox("Δεν βρέθηκε το 1o tag!", MB_TOPMOST | MB_ICONEXCLAMATION);
    return;
  }
  AddRecordTreeRoots(tree, recType);
  // An unknown type gets no root, and then there is nothing to fill.
  if (cRECORDTREENODE* top = tree.FirstRoot()) WalkRecordTree(first, *top);
}

// The text becomes a single value under a fixed caption. The tree is not cleared here;
// FillRecordTree has done that.
void LoadRequestTree(cRECORDTREE& tree, std::string_view xml) {
  cRECORDTREENODE* root = tree.AddRoot("For MARK", kImgLeaf);
  root->AddChild(std::string(xml), kImgValue, nullptr);
}

void AddRecordTreeRoots(cRECORDTREE& tree, int recType) {
  tree.Clear();
  const char* caption = nullptr;
  const sSCHEMANODE* table = nullptr;
  switch (recType) {
    case 1:
      caption = "Παραστατικό Πλατφόρμας";
      table = kSchemaDocument;
      break;
    case 2:
      caption = "Χαρακτηρισμός εσόδων";
      table = kSchemaIncomeRecord;
      break;
    case 3:
      caption = "Χαρακτηρισμός εξόδων";
      table = kSchemaExpenseRecord;
      break;
    default:
      // The tree has already been cleared, so an unknown type ends with no roots.
      return;
  }
  AddTreeNodeWithDesc(*tree.AddRoot(caption, kImgElement), table);
}

// Calls itself through AddEntrySubtree until it reaches the leaves, so the full layout exists
// before a value is read. The tables must not form a cycle, or this would not end.
void AddTreeNodeWithDesc(cRECORDTREENODE& parent, const sSCHEMANODE* table) {
  if (!table) return;
  for (const sSCHEMANODE* entry = table; entry->name; ++entry) {
    // The node keeps the address of the table row, from which the later steps read name, type and
    // children.
    cRECORDTREENODE* node = parent.AddChild(EntryCaption(*entry), entry->repeatable ? kImgRepeat : kImgElement, entry);
    AddEntrySubtree(*node, *entry);
  }
}

// Fills the prepared nodes from one level of XML and descends. With two invoiceDetails in a row,
// the first fills the node already there, and the second gets a fresh copy placed right behind it.
void WalkRecordTree(const pugi::xml_node& xml, cRECORDTREENODE& node) {
  std::string previous;
  // Length of the current run of neighbours with the same name; another name in between starts it
  // again at 1.
  int run = 0;
  for (const pugi::xml_node& child : xml.children()) {
    // Empty for a text node, which therefore finds no entry and is passed over.
    const std::string name = child.name();
    if (run > 0 && name == previous) {
      ++run;
    } else {
      run = 1;
      previous = name;
    }
    std::size_t at = 0;
    // Names as stored by any earlier version, whatever their case, find their element.
    while (at < node.children.size() &&
           !(node.children[at]->entry && EqualsNoCase(name, node.children[at]->entry->name))) {
      ++at;
    }
    // An element the schema does not know is skipped together with all it contains.
    if (at == node.children.size()) continue;
    cRECORDTREENODE* match = node.children[at].get();
    if (run > 1) {
      // A repetition: a fresh copy after the occurrences already there.
      std::size_t after = at + 1;
      // Moves past the copies made so far, which keeps them in XML order: with the first at
      // position 5 and one copy at 6, the third occurrence goes to 7.
      while (after < node.children.size() && node.children[after]->entry &&
             EqualsNoCase(name, node.children[after]->entry->name)) {
        ++after;
      }
      // Refers to the static table row, so it stays good when match is pointed at the new node.
      const sSCHEMANODE& entry = *match->entry;
      match = node.AddChild(match->caption, kImgRepeat, &entry, after);
      AddEntrySubtree(*match, entry);
      // Set again because AddEntrySubtree gives a leaf the leaf image.
      match->image = kImgRepeat;
    }
    // The first child decides between value and group. An empty element has none, so it takes the
    // other branch, where there is nothing to walk and the value stays blank.
    const pugi::xml_node first = child.first_child();
    if (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata) {
      // Text where the schema expects elements is ignored, so no sibling caption is overwritten.
      if (!match->entry->children) {
        if (cRECORDTREENODE* value = match->FirstChild()) SetTreeLeafValue(*value, first.value());
      }
    } else {
      WalkRecordTree(child, *match);
    }
  }
}

// The type stands on the parent, because the value node has no entry of its own. For a coded type
// the caption becomes the whole list row, which begins with the code, then a blank.
void SetTreeLeafValue(cRECORDTREENODE& valueNode, const std::string& value) {
  const sSCHEMANODE* entry = valueNode.parent ? valueNode.parent->entry : nullptr;
  if (!entry || !entry->type) {
    valueNode.caption = value;
    return;
  }
  const std::string_view type = BeforeFirst(entry->type, ';');
  // A value of nothing but blanks holds no code to look up, so it is kept as it is.
  if (value.find_first_not_of(' ') == std::string::npos || type.rfind("xs:", 0) == 0) {
    valueNode.caption = value;
    return;
  }
  const tCODELIST list = CodeListOf(type);
  if (!list) {
    valueNode.caption = value;
    return;
  }
  // A value may already carry text after its code; the part before the first blank is what is
  // compared.
  const std::string_view code = BeforeFirst(value, ' ');
  // The list ends with a null pointer.
  for (tCODELIST row = list; *row; ++row) {
    if (EqualsNoCase(BeforeFirst(*row, ' '), code)) {
      valueNode.caption = *row;
      return;
    }
  }
}

// Shows XML as it comes, without a schema: elements become nodes, and text joins the caption of
// the element around it, so <mark>7</mark> reads "mark = 7".
void AddXmlNodeChildren(const pugi::xml_node& xml, cRECORDTREENODE& node) {
  if (xml.type() == pugi::node_pcdata) return;
  for (const pugi::xml_node& child : xml.children()) {
    if (child.type() == pugi::node_pcdata) {
      node.caption += " = ";
      node.caption += child.value();
    } else {
      AddXmlNodeChildren(child, *node.AddChild(child.type() == pugi::node_cdata ? "" : child.name(), kImgElement,
                                              nullptr));
    }
  }
}
