/*
 * Finds a device document's e-journal file on disk from its record key. The key is cut into
 * serial, Z and number, the import model picks the root folder, and the serial and Z folders below
 * it are searched for names that fit, with a second try under the device folder when the root is a
 * Done folder. A failed search is reported in the result, by a message or by an empty one.
 */
#include "desktop/jobviewer/ejournal_file.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "data/settings.h"
#include "desktop/jobviewer/job_view.h"
#include "foundation/companion_settings.h"
#include "foundation/environ.h"
#include "foundation/param_file.h"
#include "platform/case_fold.h"

namespace fs = std::filesystem;

namespace {

// Whether text holds part, letters compared without regard to case.
bool ContainsNoCase(std::string_view text, std::string_view part) {
  // Adding to i, rather than subtracting the lengths, keeps a part longer than the text from
  // wrapping the unsigned difference.
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

// Files "<serial>*<Z><number>_e.txt" of the folder "<root>/<serial>/<Z>", names sorted so the choice
// between two dates does not depend on the file system.
std::vector<std::string> Matches(const std::string& folder, const std::string& serial, const std::string& tail) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= serial.size() + tail.size() && name.compare(0, serial.size(), serial) == 0 &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0 && !it->is_directory(ec))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string SpoolerSaveDir() {
  const cPARAM2 params;
  const std::string dir = params.Root ? XmlChildText(params.Root, "ClientSaveDir") : std::string();
  return dir.empty() ? Env().ClientSaveDir : dir;
}

sEJOURNALFIND FindEjournalFile(const std::string& fhmKey, const MYIMPORTSRC* first, const std::string& saveDir) {
  sEJOURNALFIND r;
  // 25 is serial 11, Z 4, number 4 and the ending 6. Keys of another form, such as
  // USER.20261212101500.1, leave with an empty message.
  if (fhmKey.size() != 25 || !EndsWithNoCase(fhmKey, "_e.txt")) return r;
  if (first == nullptr) {
    r.message = "Δεν έχει οριστεί μοντέλο εισαγωγής ΦΗΜ!";
    return r;
  }
  std::string root;
  switch (first->EafdssImportModel) {
    case 0:
    case 3: root = saveDir; break;
    case 1:
      root = first->EafdssImportPath;
      if (EqualsNoCase(root, "dunmark")) root = saveDir;
      else if (first->ImportMoveFiles) root = (fs::path(root) / "Done").string();
      break;
    default: r.message = "Άγνωστο μοντέλο εισαγωγής " + std::to_string(first->EafdssImportModel); return r;
  }
  // For ABC1234567800420017_e.txt the serial is ABC12345678, the tail 00420017_e.txt and the Z
  // folder 0042.
  const std::string serial = fhmKey.substr(0, 11), tail = fhmKey.substr(11, 8) + "_e.txt";
  const auto folderOf = [&](const std::string& base) { return (fs::path(base) / serial / fhmKey.substr(11, 4)).string(); };
  std::string folder = folderOf(root);
  std::vector<std::string> names = Matches(folder, serial, tail);
  // Files not moved yet still lie in the device folder itself.
  if (names.empty() && ContainsNoCase(root, "/done")) {
    folder = folderOf(first->EafdssImportPath);
    names = Matches(folder, serial, tail);
  }
  if (names.empty()) {
    r.message = "Δεν βρέθηκε τίποτα για " + folder + "/" + serial + "*" + tail;
    return r;
  }
  for (const std::string& name : names) {
    // 31 is the key's 25 characters plus a six-digit date between serial and Z. If only names of
    // other lengths match, the message stays empty.
    if (name.size() != 31) continue;
    r.found = true;
    r.path = folder + "/" + name;
    return r;
  }
  return r;
}
