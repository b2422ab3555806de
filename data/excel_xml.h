#pragma once
// A workbook in the XML spreadsheet format of 2003, built in memory and saved in one step.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <pugixml.hpp>

class cMYEXCEL {
 public:
  cMYEXCEL();

  // "id;element;format": a "Styles" element holding one "Style" with ss:ID = id and inside it an element
  // named element with ss:Format = format.
  void addStyle(const std::string& style);
  // A "Worksheet" with ss:Name and its "Table", which becomes the current table.
  void addWorksheet(const std::string& name);
  // One "Column" in the current table with the attributes in ascending order of their names.
  void addColumns(const std::map<std::string, std::string>& attributes);
  // One "Row" of cells; a cell's ss:Type is its type when given and not empty, else "String".
  void addRow(const std::vector<std::string>& values, const std::vector<std::string>& types);
  // Writes the document, indented with one TAB per level, UTF-8 without byte-order mark, LF line ends.
  bool save(const std::string& fileName);
  // The same into an open stream (flushed); false when the stream failed.
  bool save(std::ostream& out);

 private:
  pugi::xml_document document_;
  pugi::xml_node workbook_;
  pugi::xml_node table_;
};
