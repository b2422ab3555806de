#pragma once
// A small in-memory JSON document of named nodes, written out as compact JSON in one call.
#include <cstdint>
#include <string>
#include <vector>

// One named value. Names are empty for array elements.
struct cJNODE {
  std::string name;
  int32_t type = 4;  // 0 string, 1 integer, 2 fixed decimals, 3 boolean, 4 null, 5 object, 6 array
  std::string text;  // a string's value; a number of kind 2 given as its decimal text, written as it stands
  union {
    int32_t intValue;
    bool boolValue;
    double doubleValue;
  };
  int32_t decimals = 0;
  std::vector<cJNODE> children;

  cJNODE() : doubleValue(0) {}
  cJNODE(std::string nodeName, int32_t nodeType) : name(std::move(nodeName)), type(nodeType), doubleValue(0) {}

  // Each add returns a reference into `children`, valid until the next add to this node.
  cJNODE& addNode(const std::string& nodeName, int32_t nodeType);
  cJNODE& addString(const std::string& nodeName, const std::string& value);
  cJNODE& addInt(const std::string& nodeName, int32_t value);
  cJNODE& addDouble(const std::string& nodeName, double value, int32_t decimalCount);
  // A number written as the decimal text given (digits, at most one point, made by the caller): an amount
  // read from a document goes out exactly, never through a binary fraction.
  cJNODE& addDecimal(const std::string& nodeName, const std::string& digits);
  cJNODE& addObject();
  bool hasMember(const std::string& nodeName) const;
};

// A document: an object (kind 5) or an array (kind 6) of members.
class cJDOM {
 public:
  explicit cJDOM(int32_t kind);

  cJNODE& addNode(const std::string& name, int32_t type);
  cJNODE& addString(const std::string& name, const std::string& value);
  cJNODE& addInt(const std::string& name, int32_t value);

  std::string toString() const;
  static void writeNode(const cJNODE& node, std::string& out);

  int32_t kind() const { return root_.type; }
  const std::vector<cJNODE>& members() const { return root_.children; }

 private:
  cJNODE root_;  // unnamed, of the document's kind; its children are the members
};

// The text as the inside of a JSON string literal.
std::string JsonEscapeText(const std::string& text);
