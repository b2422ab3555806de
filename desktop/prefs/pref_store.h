#pragma once
// What the preferences tabs share to write the settings store and to read names by id.
#include <map>
#include <string>
#include <vector>

#include "platform/regedit_text.h"

class cSQLITE3;

platform::RegValue RegText(const std::string& name, const std::string& text);
platform::RegValue RegNumber(const std::string& name, int number);
// Replaces the value of the same name (compared without regard to case) or appends it.
void SetRegValueIn(std::vector<platform::RegValue>& values, platform::RegValue value);

// Rows of (id, text) of a query as a map by the id's integer. Throws on a database failure.
std::map<int, std::string> ReadIdTexts(cSQLITE3& db, const char* sql);
