#pragma once
// Small XML documents of named values: load or create, path lookup, child values, saving with numbered
// backups. Values are UTF-8 both in the documents and in memory.
#include <pugixml.hpp>

#include <string>

class cPARAMBASE2 {
 public:
  // Loads the file, or makes a new document (root "root" when rootName is empty) when the name is empty
  // or no such file exists. A file that does not parse leaves Root empty with ErrorText set; a file
  // without the wanted root leaves Root empty and ErrorText empty.
  cPARAMBASE2(const std::string& fileName, const std::string& rootName);
  cPARAMBASE2(const cPARAMBASE2&) = delete;
  cPARAMBASE2& operator=(const cPARAMBASE2&) = delete;

  pugi::xml_node FindPath(const std::string& path, bool create);
  // Writes the document (tab indent); with backup, the existing file is first copied to the next free
  // numbered name beside it (params.xml -> params<N+1>.xml). False with ErrorText set on failure.
  bool Save(const std::string& fileName, bool backup);

  pugi::xml_document Doc;
  pugi::xml_node Root;
  std::string ErrorText;
};

// One wide node value with the usual conversions.
class cWIDE {
 public:
  explicit cWIDE(pugi::xml_node node);
  std::string ToAnsi() const;
  int ToInt(int defaultValue) const;
  bool ToBool() const;
  const std::u16string& Text() const { return text_; }

 private:
  std::u16string text_;
};

// Walks or creates nested elements; both "/" and "\" separate steps, a step that starts with a digit is
// looked up as "_" + step. An empty step matches nothing and is never created.
pugi::xml_node XmlFindPath(pugi::xml_node start, const std::string& path, bool create);
std::string XmlChildText(pugi::xml_node node, const char* childName);
int XmlChildInt(pugi::xml_node node, const char* childName);
double XmlChildFloat(pugi::xml_node node, const char* childName);
std::string XmlNodeText(pugi::xml_node node);
// An element's name without its prefix, and the namespace the name is in: the nearest declaration of its
// prefix, or of the default namespace; empty when there is none.
std::string XmlLocalName(pugi::xml_node node);
std::string XmlNamespaceOf(pugi::xml_node node);
bool XmlIsLeaf(pugi::xml_node node);
void XmlSetChildText(pugi::xml_node node, const std::string& childName, const std::string& value);
void XmlSetChildInt(pugi::xml_node node, const std::string& childName, int value);
void XmlSetChildBool(pugi::xml_node node, const std::string& childName, bool value);
// Removes the child elements with that name, or every child of any kind when childName is null.
void XmlRemoveChildren(pugi::xml_node node, const char* childName);
pugi::xml_node XmlNewDocument(pugi::xml_document& doc, const std::string& rootName);
// Appends the Text attribute of every "Text" element under node and its following siblings, each
// followed by CR LF.
void XmlCollectText(pugi::xml_node node, std::string& out);
std::string XmlEscape(const std::string& text);
