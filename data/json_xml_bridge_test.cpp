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
