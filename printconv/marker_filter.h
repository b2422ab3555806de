#pragma once
// The cashier names of the marker-line filter (TConvert::process_filter_1) and its header count.
#include <cstdint>
#include <string>
#include <vector>

// Reads "Cachier<code>" elements of EsFilter1 in the companion settings file (name up to the first ":");
// false when the file exists without a Dunmark root. Names are kept for the life of the process.
bool LoadCashierNames();
// How many of the lines the first headerSize bytes (Windows-1253, CR LF line ends) make up; 0 for none.
int CountHeaderLines(const std::vector<std::string>& lines, int32_t headerSize);
