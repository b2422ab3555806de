#include "data/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(JsonWriter, EmptyDocumentsAndContainers) {
  EXPECT_EQ(cJDOM(5).toString(), "{}");
  EXPECT_EQ(cJDOM(6).toString(), "[]");
  cJDOM doc(5);
  doc.addNode("o", 5);
  doc.addNode("a", 6);
  EXPECT_EQ(doc.toString(), R"({"o":{},"a":[]})");
}

TEST(JsonWriter, StringAndIntegerMembers) {
  cJDOM doc(5);
  doc.addString("a", "x\"y");
  doc.addInt("n", -5);
  doc.addInt("p", 2147483647);
  EXPECT_EQ(doc.toString(), R"({"a":"x\"y","n":-5,"p":2147483647})");
}

TEST(JsonWriter, ArrayDocumentWritesNoNames) {
  cJDOM doc(6);
  doc.addString("ignored", "v");
  doc.addInt("", 3);
  EXPECT_EQ(doc.toString(), R"(["v",3])");
}

TEST(JsonWriter, EscapesEveryControlByte) {
  EXPECT_EQ(JsonEscapeText("a\tb\\c\x01" "d"), "a\\tb\\\\c\\u0001d");
  EXPECT_EQ(JsonEscapeText("\b\f\n\r\x1f/"), "\\b\\f\\n\\r\\u001f/");
  // UTF-8 bytes pass through unchanged.
  EXPECT_EQ(JsonEscapeText("Ωρα"), "Ωρα");
}

TEST(JsonWriter, EscapesNames) {
  cJDOM doc(5);
  cJNODE& obj = doc.addNode("k\"e\ny", 5);
  obj.addInt("a\\b", 1);
  EXPECT_EQ(doc.toString(), R"({"k\"e\ny":{"a\\b":1}})");
}

TEST(JsonWriter, FixedDecimals) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {3.14159, 2, "3.14"},
      {-2.5, 1, "-2.5"},
      {std::nan(""), 2, "0.00"},
      {-0.001, 2, "0.00"},
      {-0.4, 0, "0"},
      {-0.0, 2, "0.00"},
      {std::numeric_limits<double>::infinity(), 1, "0.0"},
      {-std::numeric_limits<double>::infinity(), 0, "0"},
      {1234567.891, 2, "1234567.89"},
      {-12.0, 0, "-12"},
  };
  for (const Case& c : cases) {
    cJDOM doc(6);
    cJNODE& arr = doc.addNode("", 6);
    arr.addDouble("", c.value, c.decimals);
    EXPECT_EQ(doc.toString(), std::string("[[") + c.expected + "]]") << c.value << " " << c.decimals;
  }
}

TEST(JsonWriter, VeryLargeFixedNumberIsWrittenWhole) {
  cJNODE node;
  node.addDouble("x", 1e300, 2);
  std::string out;
  cJDOM::writeNode(node.children[0], out);
  EXPECT_EQ(out.size(), 301u + 3u);
  EXPECT_EQ(out.substr(out.size() - 3), ".00");
}

TEST(JsonWriter, ObjectsInArrays) {
  cJDOM doc(5);
  cJNODE& arr = doc.addNode("list", 6);
  arr.addObject().addInt("k", 1);
  arr.addObject().addInt("k", 2);
  EXPECT_EQ(doc.toString(), R"({"list":[{"k":1},{"k":2}]})");
}

TEST(JsonWriter, BooleanAndNullNodes) {
  cJNODE parent(std::string(), 5);
  cJNODE& f = parent.addNode("f", 3);
  f.boolValue = false;
  cJNODE& t = parent.addNode("t", 3);
  t.boolValue = true;
  parent.addNode("z", 4);
  std::string out;
  cJDOM::writeNode(parent, out);
  EXPECT_EQ(out, R"({"f":false,"t":true,"z":null})");
}

TEST(JsonWriter, HasMemberComparesExactly) {
  cJNODE node(std::string(), 5);
  node.addString("Name", "x");
  EXPECT_TRUE(node.hasMember("Name"));
  EXPECT_FALSE(node.hasMember("name"));
  EXPECT_FALSE(node.hasMember(""));
}

TEST(JsonWriter, ToStringLeavesDocumentUnchanged) {
  cJDOM doc(5);
  doc.addString("a", "b");
  EXPECT_EQ(doc.toString(), doc.toString());
}
