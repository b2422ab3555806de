#pragma once
// Output files of the conversion: created anew, readable by the owner and the installation's group only.
#include <fstream>
#include <string>
#include <string_view>

// Creates or empties the file (mode 0640 for a new one) and opens it for binary writing.
bool OpenNewFile(const std::string& path, std::ofstream& out);
// OpenNewFile, the data, close; false when any step failed.
bool WriteNewFile(const std::string& path, std::string_view data);
