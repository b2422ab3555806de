#pragma once
// File names as the Windows programs saw them: both separators accepted, names the system computes found
// whatever their case, and Windows wildcards ("*", "?", "*.*") matched case-insensitively.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// "\" becomes "/".
std::string NormalizeSeparators(std::string_view path);

// Windows wildcard match without regard to case: "*" any run of characters, "?" one character; "*.*" and
// "*" match every name, "name.*" also matches "name", and a pattern ending in "." matches names without one.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The entry of folder whose name equals name without regard to case (the exact spelling first).
std::optional<std::string> FindNameNoCase(const std::string& folder, std::string_view name);

// The path with each part that does not exist as spelt replaced by an entry that matches it without regard
// to case. Parts that match nothing are kept as they are (a file about to be created).
std::string ResolvePathNoCase(std::string_view path);

enum class FindKind { Files, Folders, Any };
enum class FindResult { Found, NoMatch, Error };

// The names (not paths) in folder that match the pattern, in case-insensitive order; "." and ".." never.
// NoMatch when the folder holds none, Error (with errno) when it cannot be listed. A symbolic link is
// listed only when what it points to lies inside the folder.
FindResult FindFiles(const std::string& folder, std::string_view pattern, FindKind kind,
                     std::vector<std::string>& names, int* error = nullptr);

}  // namespace platform
