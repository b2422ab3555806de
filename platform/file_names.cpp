/*
 * Matches file names against wildcards, finds existing paths whatever their case, and lists a
 * folder's matching entries, so that names written the Windows way work on a case-sensitive file
 * system. FindFiles passes each entry through WildcardMatch, then through the link and kind
 * checks, and sorts what is left. ResolvePathNoCase goes down a path part by part and asks
 * FindNameNoCase where the given spelling does not exist. Nothing is cached between calls: the
 * answers reflect the disk as it was when looked at.
 */
#include "platform/file_names.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <functional>
#include <string_view>

#include "platform/case_fold.h"
#include "platform/utf8.h"

namespace platform {
namespace {

std::u32string Decode(std::string_view s) {
  std::u32string out;
  size_t pos = 0;
  while (pos < s.size()) out += utf8::Decode(s, pos);
  return out;
}

// Classic wildcard match with backtracking on the last "*"; same tells whether two characters are
// equal without regard to case.
template <class CH, class SAME>
bool Match(std::basic_string_view<CH> p, std::basic_string_view<CH> n, SAME same) {
  constexpr auto npos = std::basic_string_view<CH>::npos;
  // star is the place of the last "*" in the pattern, mark where in the name the text after it is
  // being tried. "a*bc" on "abbc": the star is passed with mark 1, "b" fits, then "c" fails on the
  // second "b"; mark becomes 2 and "bc" fits the rest.
  size_t pi = 0, ni = 0, star = npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == CH('?') || same(p[pi], n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == CH('*')) {
      star = pi++;
      mark = ni;
    } else if (star != npos) {
      // The last star swallows one more character and the pattern after it is tried again. Earlier
      // stars need no second try, as the last one can take up any difference.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == CH('*')) ++pi;
  return pi == p.size();
}

// A pattern ending in ".*" or "." also matches a name without any dot, as on Windows.
template <class CH, class SAME>
bool MatchName(std::basic_string_view<CH> p, std::basic_string_view<CH> n, SAME same) {
  // Shortcuts for the patterns that accept every name, with or without a dot.
  if (p.size() == 1 && p[0] == CH('*')) return true;
  if (p.size() == 3 && p[0] == CH('*') && p[1] == CH('.') && p[2] == CH('*')) return true;
  if (Match(p, n, same)) return true;
  const bool hasDot = n.find(CH('.')) != std::basic_string_view<CH>::npos;
  // "README.*" on "README" drops the last two characters of the pattern and matches; the next line
  // does the same for "README.". A name that has a dot must match the full pattern.
  if (p.size() >= 2 && p[p.size() - 2] == CH('.') && p.back() == CH('*') && !hasDot)
    return Match(p.substr(0, p.size() - 2), n, same);
  if (!p.empty() && p.back() == CH('.') && !hasDot) return Match(p.substr(0, p.size() - 1), n, same);
  return false;
}

bool IsAscii(std::string_view s) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as one; a path that cannot be looked at does
  // not.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which must be freed here.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

// Whether the link at path leads to something inside the folder (given by its real path).
bool LinkStaysInside(const std::string& realFolder, const std::string& path) {
  const std::string target = RealPath(path);
  if (target.empty() || realFolder.empty()) return false;  // dangling, or nothing to compare with
  // The root already ends in the separator, so the test below would fail for everything under it.
  if (realFolder == "/") return true;
  // The separator must follow the folder's name: for "/data/in", "/data/in/a" is inside but
  // "/data/input" is not. A link to the folder itself is not inside either.
  return target.size() > realFolder.size() && target.compare(0, realFolder.size(), realFolder) == 0 &&
         target[realFolder.size()] == '/';
}

}  // namespace

std::string NormalizeSeparators(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // A folder search matches every name of the folder: plain ASCII, the usual case, is compared in
  // place, without folded and decoded copies.
  if (IsAscii(pattern) && IsAscii(name))
    return MatchName(pattern, name, [](char a, char b) {
      return FoldCaseChar(static_cast<unsigned char>(a)) == FoldCaseChar(static_cast<unsigned char>(b));
    });
  // Decoded to code points so that "?" stands for one character: "é" is two bytes in UTF-8 and
  // would otherwise need two.
  const std::u32string p = Decode(FoldCase(pattern));
  const std::u32string n = Decode(FoldCase(name));
  return MatchName(std::u32string_view(p), std::u32string_view(n), std::equal_to<char32_t>());
}

// An exact match wins and ends the search. Otherwise the first match without regard to case
// counts, in the order readdir gives, which is not a sorted one. A folder that cannot be opened
// gives no name.
std::optional<std::string> FindNameNoCase(const std::string& folder, std::string_view name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view entry = e->d_name;
    if (entry == name) {
      found = std::string(entry);
      break;
    }
    if (!found && EqualsNoCase(entry, name)) found = std::string(entry);
  }
  ::closedir(dir);
  return found;
}

std::string ResolvePathNoCase(std::string_view rawPath) {
  const std::string path = NormalizeSeparators(rawPath);
  struct stat st {};
  // A path that exists as given is kept without searching folders. lstat makes a dangling link
  // count as existing.
  if (path.empty() || ::lstat(path.c_str(), &st) == 0) return path;
  std::string resolved = path[0] == '/' ? "/" : "";
  size_t pos = path[0] == '/' ? 1 : 0;
  bool missing = false;
  // Each round takes the text up to the next separator; after the last part pos is one past the
  // size, which ends the loop. With "data/log" on disk, "Data\LOG\New.txt" becomes
  // "data/log/New.txt": the missing part, and any after it, keep the given spelling.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    const std::string folder = resolved.empty() ? "." : resolved;
    std::string next = part;
    if (!missing && part != "." && part != "..") {
      const std::string candidate = (resolved.empty() || resolved.back() == '/') ? resolved + part
                                                                                 : resolved + "/" + part;
      if (::lstat(candidate.c_str(), &st) != 0) {
        if (auto match = FindNameNoCase(folder, part)) {
          next = *match;
        } else {
          missing = true;  // nothing below a missing part can exist
        }
      }
    }
    if (!resolved.empty() && resolved.back() != '/') resolved += '/';
    resolved += next;
  }
  // The empty part after a final separator was skipped above, so the separator is put back.
  if (path.size() > 1 && path.back() == '/') resolved += '/';
  return resolved;
}

FindResult FindFiles(const std::string& folder, std::string_view pattern, FindKind kind,
                     std::vector<std::string>& names, int* error) {
  names.clear();
  const std::string dirPath = NormalizeSeparators(folder.empty() ? "." : folder);
  DIR* dir = ::opendir(dirPath.c_str());
  if (!dir) {
    if (error) *error = errno;
    return FindResult::Error;
  }
  std::string realFolder;  // worked out at the first link
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!WildcardMatch(pattern, name)) continue;
    bool link = e->d_type == DT_LNK;
    // Some file systems do not report the type in readdir; lstat then tells whether the entry
    // itself is a link.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      link = ::lstat((dirPath + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    // A link that leads out of the folder (a device folder, a Z folder or a file placed elsewhere) is not
    // reported, so nothing outside is read, moved or deleted through it.
    if (link) {
      if (realFolder.empty()) realFolder = RealPath(dirPath);
      if (!LinkStaysInside(realFolder, dirPath + "/" + name)) continue;
    }
    if (kind != FindKind::Any) {
      bool folderEntry = e->d_type == DT_DIR;
      // For a link that stays inside, the kind is that of its target.
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) folderEntry = IsFolder(dirPath + "/" + name);
      if (folderEntry != (kind == FindKind::Folders)) continue;
    }
    names.push_back(name);
  }
  ::closedir(dir);
  // Names that differ only in case are ordered by their bytes, so the result does not depend on
  // the order of readdir.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareNoCase(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  // No match is not an error: error is 0 and the result alone tells the difference.
  if (error) *error = 0;
  return names.empty() ? FindResult::NoMatch : FindResult::Found;
}

}  // namespace platform
