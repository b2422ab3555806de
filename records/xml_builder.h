#pragma once
// Builds the platform XML of a record (InvoicesDoc, IncomeClassificationsDoc,
// ExpensesClassificationsDoc) from its property set alone.
#include <ostream>
#include <string>

#include "records/record_model.h"

// Writes the document as UTF-8 into out. False, with nothing written, for a record type other
// than 1, 2, 3 and 7 or a property path of 0 or more than 5 levels; false as well when pugixml or
// the stream failed while saving (then out may hold a partial document and must not be stored).
bool BuildRecordXml(int recType, const PropertyMap& props, std::ostream& out);

// What an empty address part stands in for: "0" for a number, "00000" for a postal code, the
// AutoMoreText setting for a street or city.
std::string EmptyAddressPart(const std::string& part);

// The namespaces the root element declares.
extern const char* const kOstrelInvoiceNs;
extern const char* const kOstrelIncomeNs;
extern const char* const kOstrelExpensesNs;
