#pragma once
// Writes a zip archive of named entries, as the devices' daily archives arrive, for intake tests.
#include <string>
#include <utility>
#include <vector>

// Fails the running test when the archive cannot be written.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);
