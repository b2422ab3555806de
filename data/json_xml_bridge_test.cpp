#include "data/json_xml_bridge.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

TEST(JsonXmlBridge, ObjectsArraysAndValues) {
  std::string xml;
  ASSERT_TRUE(JsonToXml(R"({"mark":400001,"ok":true,"none":null,"name":"Ωρα \u0026 <x>",)"
                        R"("lines":[{"n":1},{"n":2}],"1st key":"v","a:b":[]})",
                        &xml));
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<json>\n"
            "\t<mark>400001</mark>\n"
            "\t<ok>true</ok>\n"
            "\t<none />\n"
            "\t<name>Ωρα &amp; &lt;x&gt;</name>\n"
            "\t<lines>\n"
            "\t\t<item>\n"
            "\t\t\t<n>1</n>\n"
            "\t\t</item>\n"
            "\t\t<item>\n"
            "\t\t\t<n>2</n>\n"
            "\t\t</item>\n"
            "\t</lines>\n"
            "\t<_1st_key>v</_1st_key>\n"
            "\t<a_b />\n"
            "</json>\n");
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str()));
}

TEST(JsonXmlBridge, TopLevelArray) {
  std::string xml;
  ASSERT_TRUE(JsonToXml("[1,\"two\",[]]", &xml));
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<json>\n"
            "\t<item>1</item>\n"
            "\t<item>two</item>\n"
            "\t<item />\n"
            "</json>\n");
}

TEST(JsonXmlBridge, RefusalsLeaveTheOutputAlone) {
  std::string xml = "unchanged";
  const std::string deep = "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}";
  for (const std::string& bad : {std::string("not json"), std::string("{\"a\":}"), std::string("{\"a\":\"\\ud800\"}"),
                                 std::string(""), deep}) {
    EXPECT_FALSE(JsonToXml(bad, &xml)) << bad.substr(0, 20);
    EXPECT_EQ(xml, "unchanged");
  }
  EXPECT_FALSE(JsonToXml("{}", nullptr));
  ASSERT_TRUE(JsonToXml("{}", &xml));
  EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<json />\n");
}

// Nested members follow the reader's rules at every depth, and nesting up to the limit converts whole.
TEST(JsonXmlBridge, NestedRulesAndTheDepthLimit) {
  std::string xml;
  ASSERT_TRUE(JsonToXml("{\"o\": { \"k\\u00e9y\" : [ 1 , \"a\\\"b\" , {\"x\" : null} ] , \"t\":false }}", &xml));
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<json>\n"
            "\t<o>\n"
            "\t\t<kéy>\n"
            "\t\t\t<item>1</item>\n"
            "\t\t\t<item>a\"b</item>\n"
            "\t\t\t<item>\n"
            "\t\t\t\t<x />\n"
            "\t\t\t</item>\n"
            "\t\t</kéy>\n"
            "\t\t<t>false</t>\n"
            "\t</o>\n"
            "</json>\n");
  for (const char* bad : {"{\"o\":{\"a\":1,\"a\":2}}", "{\"o\":{\"\":1}}", "{\"o\":[\"\\q\"]}"}) {
    EXPECT_FALSE(JsonToXml(bad, &xml)) << bad;
  }
  const auto nested = [](int depth) {
    return "{\"a\":" + std::string(static_cast<std::size_t>(depth), '[') + "7" +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  ASSERT_TRUE(JsonToXml(nested(256), &xml));
  EXPECT_NE(xml.find("<item>7</item>"), std::string::npos);
  EXPECT_FALSE(JsonToXml(nested(257), &xml));
}
