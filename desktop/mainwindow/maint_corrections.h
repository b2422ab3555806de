#pragma once
// Corrections of the stored properties of selected own documents: positive signs for negative numbers,
// the reset of the delivery-note flag, and the reset of the issuer branch, where an accepted document is
// cancelled and replaced by a corrected copy.
#include <optional>
#include <string>
#include <vector>

class cSQLITE3;

// The text of the value made positive when the text is a negative number ("-12.50" -> "12.5"), computed
// here and not by the database so that both back ends store the same text; nothing for any other text.
std::optional<std::string> PositiveOfNegative(const std::string& value);

// "Εφαρμογή θετικών προσήμων" for the selected ids (not empty): every negative numeric property of the
// company's unmarked records turned positive, in one transaction. True when the list's rows are stale.
bool SetPositiveSigns(cSQLITE3& db, int agentId, const std::vector<int>& ids);

// "Reset 'ένδειξη Δ/Α'": answered, unmarked own sales lose the issuer name and the delivery-note flag,
// get their XML rebuilt and their answer cleared, in one transaction. True when the list is to be reloaded.
bool ResetDeliveryNote(cSQLITE3& db, int agentId, const std::vector<int>& ids);

// The company's issuing branch from its income import profile (0 when none); false after a warning.
bool GetIssueBranch(cSQLITE3& db, int agentId, int& branch);

// "Reset 'υποκατάστημα'": own sales get the company's issuing branch; an accepted one is, when the operator
// agrees, cancelled (a new type 6 record) and copied with the right branch. One transaction. True when
// the list is to be reloaded.
bool ResetBranch(cSQLITE3& db, int agentId, const std::vector<int>& ids);
