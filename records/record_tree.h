#pragma once
// The record tree: a record's platform XML as a tree of captioned nodes, typed by a built-in schema of
// the platform's document elements. A plain node model with no GUI type: the desktop editor shows it
// in its tree widget, the processor's query interface reports it row by row (level, image, caption),
// so the shape, image indexes and captions are an interface.
//
// Usage: cRECORDTREE tree; FillRecordTree(tree, xmlBytes, recType); then tree.Rows() in display
// order. Building is single-threaded per tree; the schema tables are constant and shared.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

// One entry of a schema table; a table is an array ended by an entry without name.
struct sSCHEMANODE {
  const char* name;                 // the XML element name, compared exactly
  const char* description;          // the Greek caption
  const char* type;                 // "xs:..." (optionally ";size"), a code list name, or null
  const sSCHEMANODE* children;      // the child table, or null for a leaf
  bool repeatable;
};

// Image indexes of the nodes.
enum : int { kImgElement = 0, kImgRepeat = 1, kImgLeaf = 2, kImgValue = 3 };

// The schema tables of the three document kinds (record types 1, 2 and 3).
extern const sSCHEMANODE kSchemaDocument[];
extern const sSCHEMANODE kSchemaIncomeRecord[];
extern const sSCHEMANODE kSchemaExpenseRecord[];

class cRECORDTREENODE {
 public:
  cRECORDTREENODE(std::string caption, int image, const sSCHEMANODE* entry, cRECORDTREENODE* parent)
      : caption(std::move(caption)), image(image), entry(entry), parent(parent) {}

  // Appends a child; inserts it before position `at` when at < children.size().
  cRECORDTREENODE* AddChild(std::string caption, int image, const sSCHEMANODE* entry,
                            std::size_t at = static_cast<std::size_t>(-1));
  cRECORDTREENODE* FirstChild() const { return children.empty() ? nullptr : children.front().get(); }

  std::string caption;
  int image;
  const sSCHEMANODE* entry;  // the schema entry of an element node; null for roots and value nodes
  cRECORDTREENODE* parent;
  std::vector<std::unique_ptr<cRECORDTREENODE>> children;
};

// One node as reported: its depth (a root is 0), image index and caption.
struct sRECORDTREEROW {
  int level = 0;
  int image = 0;
  std::string caption;
  bool operator==(const sRECORDTREEROW&) const = default;
};

class cRECORDTREE {
 public:
  void Clear() { roots_.clear(); }
  cRECORDTREENODE* AddRoot(std::string caption, int image);
  bool Empty() const { return roots_.empty(); }
  cRECORDTREENODE* FirstRoot() const { return roots_.empty() ? nullptr : roots_.front().get(); }
  std::size_t RootCount() const { return roots_.size(); }
  cRECORDTREENODE* Root(std::size_t index) const { return roots_[index].get(); }
  // The position of a node among its siblings (the roots for a root); -1 when it is not in this tree.
  int IndexOf(const cRECORDTREENODE* node) const;
  // Removes a node with its whole branch; the pointer and those into the branch are invalid afterwards.
  void Remove(const cRECORDTREENODE* node);

  // Every node, each before its children, siblings in order.
  std::vector<sRECORDTREEROW> Rows() const;

 private:
  std::vector<std::unique_ptr<cRECORDTREENODE>> roots_;
};

// Clears the tree and builds it from a record's XML: types 1 to 3 the schema tree filled from the
// document, 4 to 6 the request tree; any other type leaves it empty. An XML that does not parse, or has
// no root or no first element, leaves it empty after one message box.
void FillRecordTree(cRECORDTREE& tree, std::string_view xml, int recType);
void LoadRecordXmlTree(cRECORDTREE& tree, std::string_view xml, int recType);
// "For MARK" with the whole text as its only child.
void LoadRequestTree(cRECORDTREE& tree, std::string_view xml);
// Clears the tree and adds the type's root with its whole schema subtree, values empty (types 1-3).
void AddRecordTreeRoots(cRECORDTREE& tree, int recType);
// Adds the entries of a table (and their subtrees) under the parent; nothing for a null table.
void AddTreeNodeWithDesc(cRECORDTREENODE& parent, const sSCHEMANODE* table);
// Fills the schema subtree under the node from the XML node's children.
void WalkRecordTree(const pugi::xml_node& xml, cRECORDTREENODE& node);
// Sets a value node's caption from a UTF-8 value, with the code list's description where its element
// is coded.
void SetTreeLeafValue(cRECORDTREENODE& valueNode, const std::string& value);
// Mirrors the XML node's children under the tree node without any schema: elements become nodes named
// after them, text is appended to the parent's caption as " = " and the text.
void AddXmlNodeChildren(const pugi::xml_node& xml, cRECORDTREENODE& node);
