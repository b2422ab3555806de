#pragma once
// The editor's small commands as plain functions: search in the document tree, the text a copy or an
// open-URL command takes from a caption, the totals rebuilt from the lines, the document UID of the stored
// properties, another record's B2G values and a stored XML column for export. The form calls them and shows
// what they give.
#include <string>
#include <string_view>
#include <vector>

#include "desktop/common/text_number.h"
#include "records/record_model.h"
#include "records/record_tree.h"
#include "records/submission_checks.h"

class cSQLITE3;

// Every node of the tree, each before its children (the absolute indexes of the search).
std::vector<cRECORDTREENODE*> FlattenTree(const cRECORDTREE& tree);

// The index of the first node after (down) or before (up) start whose caption contains text, compared
// without regard to case; -1 when none does. start -1: no node selected (down then starts at index 1, as
// from the first node; up finds nothing).
int FindCaption(const std::vector<cRECORDTREENODE*>& nodes, int start, const std::string& text, bool down);

// What a copy takes from a caption: the part after its first "=" (4096 characters at most), trimmed;
// a caption without "=" whole.
std::string CaptionCopyText(const std::string& caption);
// Whether the text is an address the desktop's opener may be handed: "http://" or "https://" as written.
bool IsWebAddress(const std::string& text);
// The address an answer node opens: the copy text of a caption with "=", when it is a web address; else
// empty.
std::string CaptionUrl(const std::string& caption);

// The schema entry of a property path of a record of the type ("invoiceDetails.2/netValue": the line's
// netValue), null when the schema has none.
const sSCHEMANODE* SchemaEntryOf(int recType, std::string_view path);
// Whether the path is an amount field (xs:decimal) of the record type.
bool IsAmountPath(int recType, std::string_view path);
// The field as a person is told about it: its Greek caption and where it sits ("«Καθαρή Αξία» της γραμμής 2").
// With props, a line is named by its «ΑΑ Γραμμής» when it has one, else by its place.
std::string AmountFieldName(int recType, const std::string& path, const PropertyMap* props = nullptr);

// An amount field that does not read as one amount: its path, what it holds and how it reads.
struct sAMOUNTFIELD {
  std::string path;
  std::string typed;
  sTYPEDAMOUNT read;
  std::string reason;  // why a value that reads is still refused; empty otherwise
};
// Every amount field of the map read as a person types it: what reads (either way) is replaced by its
// plain text; what is ambiguous or unreadable stays and is returned, in path order.
std::vector<sAMOUNTFIELD> ReadAmountFields(int recType, PropertyMap& props);

// The amount fields of read (already read by ReadAmountFields) whose value differs from before and that
// the platform would refuse: a sign (no amount of its documents takes one) or, in a money field, more than
// two decimals that are not zeros (zeros there are dropped from read: "1.500" becomes "1.50"). typed holds
// what the person wrote, by path. Each comes with its reason.
std::vector<sAMOUNTFIELD> RefusedAmounts(int recType, PropertyMap& read, const PropertyMap& typed,
                                         const PropertyMap& before);

// A box's text: the head, then each field with what it holds (an ambiguous one with both readings), then
// how amounts may be written.
std::string AmountFieldsText(int recType, const std::string& head, const std::vector<sAMOUNTFIELD>& fields,
                             const PropertyMap* props = nullptr);
// The box of amounts typed that the platform would refuse (RefusedAmounts), naming each field.
std::string RefusedAmountsText(int recType, const std::vector<sAMOUNTFIELD>& refused,
                               const PropertyMap* props = nullptr);
// The box after "Σύνολα" when amounts no longer add up (RebuildTotals' unbalanced lines).
std::string UnbalancedAmountsText(const std::vector<std::string>& unbalanced);

// The question for an ambiguous field: Yes takes the grouping reading, No the decimal one, Cancel neither.
std::string AmbiguousAmountQuestion(int recType, const sAMOUNTFIELD& field, const PropertyMap* props = nullptr);

// Rebuilds the summary totals from the amounts directly below each invoice line and the document's own
// taxes («Σύνολα Φόρων», each counted by its type); the gross value is net + VAT + fees + stamp duty + other
// taxes - withheld - deductions. Values written with two decimals; a line amount typed the Greek way is
// written plainly. When such an amount does not read whole (ambiguous or no amount), nothing changes and
// those fields are returned.
// The amounts that must add up to the new ones follow them: a line's only income (or expense)
// classification takes the line's net, the summary's classifications become one per type and category of
// the lines with their sums (where the summary has any of that kind), the only payment the gross value. A classification is one by its type or
// category, a payment by its type: an empty row the edit page shows takes nothing. What cannot follow and no
// longer adds up is described in unbalanced, by the fields' Greek names, for the person to mend before saving.
std::vector<sAMOUNTFIELD> RebuildTotals(PropertyMap& props, std::vector<std::string>* unbalanced = nullptr);
std::string FormatAmount(double value);

// What the edit page's "Εφαρμογή" stores of a document (read: the page's amounts already read, before: the
// stored document, typed: what the person wrote): the totals rebuilt and the dependent amounts carried as
// RebuildTotals does. An amount typed now that the carry would change, whatever still does not add up, the
// VAT of a line whose net, VAT or category changed that is not its category's rate of the net, and an
// amount of a classification or payment without its type, are described for the person; then read stays
// as it was. Empty: read holds the carried document. A document without lines is left as it is.
std::vector<std::string> CarryTypedAmounts(PropertyMap& read, const PropertyMap& before, const PropertyMap& typed);
// Where a value of read is the stored one written otherwise ("120" shown and read back as "120.00"), the
// stored text is kept: an edit stores only what changed.
void KeepStoredTexts(int recType, PropertyMap& read, const PropertyMap& before);
// The box of a refused "Εφαρμογή" (CarryTypedAmounts' descriptions).
std::string CarriedAmountsText(const std::vector<std::string>& problems);
// The box of a document refused for its values (DocumentValueFaults of read), each named with what it
// holds (as typed, when typed holds it) and why the platform would refuse it.
std::string DocumentFaultsText(const std::vector<sVALUEFAULT>& faults, const PropertyMap& read,
                               const PropertyMap* typed = nullptr);

// The UID of the record's stored properties. Database errors go to dbError (the digest is still made from
// what was read); false only when the digest itself failed (errorCode set).
bool RecordUid(cSQLITE3& db, int rid, std::string& uid, std::string& dbError, int& errorCode);

// The B2G values of a record as path -> value (for a repeated name the first row stays). Raises on a
// database error.
PropertyMap ReadB2GMap(cSQLITE3& db, int rid);

// The stored XML columns a record export may read.
bool IsExportColumn(const std::string& column);
// The column's text of the record; empty when there is no row or no value. Raises on a database error.
std::string ReadExportColumn(cSQLITE3& db, const std::string& column, int rid);
