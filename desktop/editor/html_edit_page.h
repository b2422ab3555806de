#pragma once
// The HTML edit page of the record editor, built from the document tree: one table row per element (a
// leaf with its value in an input, a branch as a header row), datalists of the code lists, the page's own
// scripts name the inputs with their property paths before the save. No window: the text is built here,
// the web view shows it. Every text taken from the record or the schema is escaped.
#include <string>

#include "records/record_tree.h"

// The buffer of one row.
struct cROW {
  bool repeatable = false;  // the row gets Add and Del buttons
  int level = 0;            // tree level, 0 for a root
  std::string name;         // schema element name; empty for a node without schema entry
  std::string description;  // schema description or the node's caption; empty: the buffer holds nothing
  std::string type;         // schema type text; empty without schema entry

  void Set(int level, const sSCHEMANODE* entry);
  void SetCaption(int level, const std::string& caption);
  bool IsEmpty() const { return description.empty(); }
};

// The input's attributes for a schema type: a date or time mask class, a code list, or plain text.
std::string HtmlInputTypeAttribute(const std::string& type);

// Appends one row; value null: a header row without input.
void WriteHtmlRow(const cROW& row, std::string& page, const std::string* value);

// The rows of every node of the tree, in display order.
void WriteHtmlRows(const cRECORDTREE& tree, std::string& page);

// The whole page; relative: the page's scripts and style sheet are addressed beside the page (a file
// written into the program folder), else as file URLs into installDir.
std::string MakeHtmlEditPage(const cRECORDTREE& tree, bool relative, const std::string& installDir);
