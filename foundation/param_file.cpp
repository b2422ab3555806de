/*
 * Loads, edits and saves parameter files kept as XML, and offers the node helpers that this needs.
 * The constructor either reads the file or starts a new document, and the other members work from
 * the Root it leaves behind. Lookups by path walk down from a node and can create what is absent.
 * Readers take an element's own text and turn it into numbers, falling back to an empty, zero or
 * given default value. Saving first copies the old file to a numbered backup when asked, then
 * replaces it.
 */
#include "foundation/param_file.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/utf8.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;

namespace {

bool StartsWithDigit(const std::string& s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// An XML name cannot begin with a digit, so "2nd" is stored as "_2nd".
std::string ElementName(const std::string& name) { return StartsWithDigit(name) ? "_" + name : name; }

// A whole decimal integer (optional sign, surrounding blanks allowed).
bool ParseInt(const std::string& text, int& out) {
  const std::string t(Trim(text));
  if (t.empty()) return false;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over here.
  if (*first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, out);
  // The end test refuses text with a tail: " 42 " is accepted and "12x" is not. In the second case
  // out has already been set to 12, so callers must go by the result.
  return ec == std::errc() && ptr == last;
}

// The number written right after the base name (its leading digits), 0 when none.
long BackupNumber(const std::string& name, std::size_t baseLength) {
  long n = 0;
  for (std::size_t i = baseLength; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    // Stops before the number can overflow: the largest result is 100000000 * 10 + 9 = 1000000009,
    // which fits a 32-bit long even after the caller adds 1.
    if (n > 100000000L) break;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

bool MatchesBackupPattern(const std::string& name, const std::string& base, const std::string& ext) {
  // Keeps base and extension from overlapping and the subtraction below from wrapping round on a
  // short name.
  if (name.size() < base.size() + ext.size()) return false;
  return EqualsNoCase(std::string_view(name).substr(0, base.size()), base) &&
         EqualsNoCase(std::string_view(name).substr(name.size() - ext.size()), ext);
}

// Gives the copy a number one above the highest in the folder. With "setup.xml", "setup1.xml" and
// "setup4.xml" present the copy is "setup5.xml"; gaps are not filled, so a higher number is a
// later backup.
void CopyToNextBackup(const fs::path& file) {
  const std::string fileName = file.filename().string();
  const std::size_t dot = fileName.rfind('.');
  const std::string base = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot);
  // A bare file name has an empty parent path, which cannot be listed, so the current folder is
  // named instead.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  long highest = 0;
  std::error_code ec;
  // The error_code forms end the loop on an unreadable folder instead of throwing out of Save.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    const std::string name = it->path().filename().string();
    if (!MatchesBackupPattern(name, base, ext)) continue;
    const long n = BackupNumber(name, base.size());
    if (n > highest) highest = n;
  }
  const fs::path copy = folder / (base + std::to_string(highest + 1) + ext);
  fs::copy_file(file, copy, fs::copy_options::none, ec);  // a failed backup does not stop the save
}

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = utf8::Decode(s, pos);
    if (cp >= 0x10000) {
      // Values above 0xFFFF need two units. U+1F600 becomes 0xF600, whose upper bits 0x3D give
      // 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string FromUtf16(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // Joins the two halves again: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. A
    // half without its partner is passed on as a value of its own, and the length test keeps a
    // high half at the end from reading past the string.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    utf8::Append(out, cp);
  }
  return out;
}

// A node's own text: its first plain or CDATA child.
std::string OwnText(pugi::xml_node node) {
  if (!node) return std::string();
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Later text is ignored: an element holding "a", a child element and then "c" yields "a".
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return child.value();
  }
  return std::string();
}

}  // namespace

cPARAMBASE2::cPARAMBASE2(const std::string& fileName, const std::string& rootName) {
  std::error_code ec;
  // A missing file is not an error: ErrorText is not set, and nothing reaches the disk until Save.
  if (fileName.empty() || !fs::exists(fileName, ec)) {
    Root = XmlNewDocument(Doc, rootName.empty() ? "root" : rootName);
    return;
  }
  const pugi::xml_parse_result result =
      Doc.load_file(fileName.c_str(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    // Root stays empty after a failed load, so FindPath gives empty nodes, even when asked to
    // create.
    ErrorText = result.description();
    return;
  }
  // A file whose top element has another name also leaves Root empty, but without an ErrorText.
  Root = rootName.empty() ? Doc.first_child() : Doc.child(rootName.c_str());
  if (rootName.empty()) {
    while (Root && Root.type() != pugi::node_element) Root = Root.next_sibling();
  }
}

// The path starts below Root, so the root's own name is not part of it.
pugi::xml_node cPARAMBASE2::FindPath(const std::string& path, bool create) {
  if (!Root) return pugi::xml_node();
  return XmlFindPath(Root, path, create);
}

bool cPARAMBASE2::Save(const std::string& fileName, bool backup) {
  std::error_code ec;
  const fs::path file(fileName);
  if (!fs::exists(file, ec)) {
    // ec is not looked at here; the result of Save depends on the replacement below.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  } else if (backup) {
    // Must come before the replacement, while the file still holds the old content.
    CopyToNextBackup(file);
  }
  // The new content replaces the file in one step, so a failed or interrupted save never leaves half a file.
  std::ostringstream text;
  Doc.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
  if (!platform::ReplaceFileAtomically(fileName, text.str())) {
    ErrorText = "Could not save file " + fileName;
    return false;
  }
  return true;
}

// Copies the text out of the node, so later changes to the document do not show here.
cWIDE::cWIDE(pugi::xml_node node) : text_(ToUtf16(OwnText(node))) {}

std::string cWIDE::ToAnsi() const { return FromUtf16(text_); }

// The default covers a missing node, blank text, trailing characters and numbers too large for an
// int.
int cWIDE::ToInt(int defaultValue) const {
  int value = 0;
  return ParseInt(ToAnsi(), value) ? value : defaultValue;
}

// Goes by the number: "1" and "-1" are true, while "true" is not an integer and gives false.
bool cWIDE::ToBool() const { return ToInt(0) != 0; }

// Takes the first child of the right name at each step, so "users/12" goes through "users" to
// "_12". Either slash separates the parts. With create set, elements made for earlier parts stay
// even if a later part stops the walk.
pugi::xml_node XmlFindPath(pugi::xml_node start, const std::string& path, bool create) {
  const cANSISTRSPLIT parts(path, "/\\");
  if (parts.Count() == 0 || !start) return pugi::xml_node();
  pugi::xml_node current = start;
  for (const std::string& part : parts) {
    if (part.empty()) return pugi::xml_node();
    const std::string name = ElementName(part);
    pugi::xml_node next = current.child(name.c_str());
    if (!next) {
      if (!create) return pugi::xml_node();
      next = current.append_child(name.c_str());
      if (!next) return pugi::xml_node();
    }
    current = next;
  }
  return current;
}

// The name is used as given. A child written through XmlSetChildText as "12" has to be read as
// "_12".
std::string XmlChildText(pugi::xml_node node, const char* childName) {
  if (!node || !childName) return std::string();
  return OwnText(node.child(childName));
}

std::string XmlLocalName(pugi::xml_node node) {
  const std::string name = node.name();
  const auto colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// For "s:Body" it looks for the attribute "xmlns:s", for a name without prefix "xmlns", first on
// the node and then on its ancestors, so the nearest declaration wins. An undeclared prefix gives
// the empty string.
std::string XmlNamespaceOf(pugi::xml_node node) {
  const std::string name = node.name();
  const auto colon = name.find(':');
  const std::string attribute = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent())
    if (const pugi::xml_attribute a = n.attribute(attribute.c_str())) return a.value();
  return std::string();
}

int XmlChildInt(pugi::xml_node node, const char* childName) {
  int value = 0;
  return ParseInt(XmlChildText(node, childName), value) ? value : 0;
}

double XmlChildFloat(pugi::xml_node node, const char* childName) {
  std::string text = XmlChildText(node, childName);
  // Accepts a decimal comma: "12,50 kg" becomes "12.50 kg" and is read as 12.5. from_chars does
  // not depend on the locale, so the point is right everywhere.
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  // atof: leading blanks skipped, the longest number prefix read, 0 when there is none.
  std::size_t b = 0;
  while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  const char* first = text.data() + b;
  if (b < text.size() && *first == '+') ++first;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
  return ec == std::errc() ? value : 0.0;
}

std::string XmlNodeText(pugi::xml_node node) { return OwnText(node); }

// True for an element that is empty or holds a single text. A child of another kind, even a
// comment, makes it false.
bool XmlIsLeaf(pugi::xml_node node) {
  if (!node) return false;
  int texts = 0;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) return false;
    ++texts;
  }
  return texts <= 1;
}

void XmlSetChildText(pugi::xml_node node, const std::string& childName, const std::string& value) {
  if (!node || childName.empty()) return;
  const std::string name = ElementName(childName);
  bool found = false;
  // Sets each child of that name, so duplicates end up with the same text; a new one is appended
  // when there is none.
  for (pugi::xml_node child = node.child(name.c_str()); child; child = child.next_sibling(name.c_str())) {
    child.text().set(value.c_str());
    found = true;
  }
  if (!found) {
    pugi::xml_node child = node.append_child(name.c_str());
    if (child) child.append_child(pugi::node_pcdata).set_value(value.c_str());
  }
}

void XmlSetChildInt(pugi::xml_node node, const std::string& childName, int value) {
  XmlSetChildText(node, childName, std::to_string(value));
}

void XmlSetChildBool(pugi::xml_node node, const std::string& childName, bool value) {
  // Written as digits because ToBool reads the text as a number.
  XmlSetChildText(node, childName, value ? "1" : "0");
}

void XmlRemoveChildren(pugi::xml_node node, const char* childName) {
  if (!node) return;
  // A null name empties the node of its children but leaves its attributes. Each pass asks for the
  // first child again, since the removed one can no longer lead to the next.
  if (childName == nullptr) {
    while (node.first_child()) node.remove_child(node.first_child());
    return;
  }
  while (node.child(childName)) node.remove_child(node.child(childName));
}

// Expects an empty document. The root is added first so that the declaration can be put in front
// of it, where XML requires it.
pugi::xml_node XmlNewDocument(pugi::xml_document& doc, const std::string& rootName) {
  pugi::xml_node root = doc.append_child(rootName.c_str());
  pugi::xml_node decl = doc.insert_child_before(pugi::node_declaration, root);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  return root;
}

void XmlCollectText(pugi::xml_node node, std::string& out) {
  // Covers the given node and the siblings after it, then goes down into their children, so the
  // texts are added to out in document order.
  for (; node; node = node.next_sibling()) {
    if (node.type() == pugi::node_pcdata) continue;
    // Such an element gives its attribute and a line end, and its children are not visited. The
    // full name is compared, so one with a prefix is searched like any other element.
    if (node.type() == pugi::node_element && std::string_view(node.name()) == "Text") {
      out += node.attribute("Text").value();
      out += "\r\n";
    } else {
      XmlCollectText(node.first_child(), out);
    }
  }
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands it writes are not escaped again. Text that is
  // already escaped does get a second round.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}
