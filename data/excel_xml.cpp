/*
 * Builds the workbook as a pugixml tree that mirrors the final file, and writes nothing until
 * save. The constructor lays down the declaration, the root element and the document properties;
 * the other methods append below the root or below the current table. Elements appear in the file
 * in the order of the calls, so styles belong before the worksheets that use them, and a worksheet
 * must exist before its columns and rows.
 */
#include "data/excel_xml.h"

#include <cstdio>
#include <ctime>

#include "foundation/str_split.h"

cMYEXCEL::cMYEXCEL() {
  pugi::xml_node declaration = document_.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  // This processing instruction marks the XML file as an Excel workbook, so that Windows can open
  // it in Excel.
  pugi::xml_node instruction = document_.append_child(pugi::node_pi);
  instruction.set_name("mso-application");
  instruction.set_value("progid=\"Excel.Sheet\"");

  workbook_ = document_.append_child("Workbook");
  workbook_.append_attribute("xmlns") = "urn:schemas-microsoft-com:office:spreadsheet";
  workbook_.append_attribute("xmlns:x") = "urn:schemas-microsoft-com:office:excel";
  workbook_.append_attribute("xmlns:ss") = "urn:schemas-microsoft-com:office:spreadsheet";
  workbook_.append_attribute("xmlns:html") = "https://www.w3.org/TR/html401/";

  pugi::xml_node properties = workbook_.append_child("DocumentProperties");
  properties.append_attribute("xmlns") = "urn:schemas-microsoft-com:office:office";
  properties.append_child("Author").text() = "Corvantis";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char created[80];
  // UTC, as the final Z says. tm_year counts from 1900 and tm_mon from 0, so 126 and 11 come out
  // as 2026-12.
  std::snprintf(created, sizeof created, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  properties.append_child("Created").text() = created;
}

void cMYEXCEL::addStyle(const std::string& style) {
  const cANSISTRSPLIT parts(style, ";", 3);
  // Each call appends a "Styles" element of its own, so two styles give two such elements with one
  // "Style" each.
  pugi::xml_node node = workbook_.append_child("Styles").append_child("Style");
  node.append_attribute("ss:ID") = parts.Item(0).c_str();
  // An element without a name would make the file unreadable, so a style without one gets none.
  if (!parts.Item(1).empty())
    node.append_child(parts.Item(1).c_str()).append_attribute("ss:Format") = parts.Item(2).c_str();
}

void cMYEXCEL::addWorksheet(const std::string& name) {
  pugi::xml_node sheet = workbook_.append_child("Worksheet");
  sheet.append_attribute("ss:Name") = name.c_str();
  // From here on columns and rows go into this table; there is no way back to an earlier
  // worksheet.
  table_ = sheet.append_child("Table");
}

void cMYEXCEL::addColumns(const std::map<std::string, std::string>& attributes) {
  // Before the first worksheet table_ is an empty handle, and the call does nothing and reports
  // nothing.
  if (!table_) return;
  pugi::xml_node column = table_.append_child("Column");
  for (const auto& [name, value] : attributes) column.append_attribute(name.c_str()) = value.c_str();
}

void cMYEXCEL::addRow(const std::vector<std::string>& values, const std::vector<std::string>& types) {
  if (!table_) return;
  pugi::xml_node row = table_.append_child("Row");
  for (std::size_t i = 0; i < values.size(); ++i) {
    pugi::xml_node data = row.append_child("Cell").append_child("Data");
    // types may be shorter than values: three values with types {"", "Number"} become String,
    // Number, String. Surplus types are ignored.
    const bool typed = i < types.size() && !types[i].empty();
    data.append_attribute("ss:Type") = typed ? types[i].c_str() : "String";
    // The text goes in raw; pugixml escapes "<" and "&" when it saves.
    data.text() = values[i].c_str();
  }
}

bool cMYEXCEL::save(const std::string& fileName) {
  return document_.save_file(fileName.c_str(), "\t", pugi::format_indent, pugi::encoding_utf8);
}

bool cMYEXCEL::save(std::ostream& out) {
  document_.save(out, "\t", pugi::format_indent, pugi::encoding_utf8);
  // Flushed before the state is read, so that a write error still held back by buffering shows in
  // the result.
  out.flush();
  return static_cast<bool>(out);
}
