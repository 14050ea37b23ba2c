// Sticker descriptions written as XML, converted into the JSON the package
// reader walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/StickerXml.h"

namespace {

TEST(StickerXml, Conversions) {
  const std::vector<std::string> arrays = {"track", "param", "key"};
  const struct {
    const char* xml;
    const char* json;
  } cases[] = {
      // Attributes, then an always-array child list.
      {"<scene width=\"1080\"><track name=\"a\"/><track name=\"b\"/></scene>",
       R"({"scene":{"width":"1080","track":[{"name":"a"},{"name":"b"}]}})"},
      {"<d>2000</d>", R"({"d":"2000"})"},
      {"<s><track/></s>", R"({"s":{"track":[null]}})"},
      {"<e/>", R"({"e":null})"},
      {"<e a=\"1\" b=\"x\"/>", R"({"e":{"a":"1","b":"x"}})"},
      // A repeated name that is not listed becomes an array in document order.
      {"<s><v>1</v><w>2</w><v>3</v><v>4</v></s>", R"({"s":{"w":"2","v":["1","3","4"]}})"},
      {"<s><v>1</v></s>", R"({"s":{"v":"1"}})"},
      // Mixed content.
      {"<m>one<b>x</b>two</m>", R"({"m":{"b":"x","":["one","two"]}})"},
      // Text before the attributes.
      {"<t k=\"v\">hello</t>", R"({"t":{"":"hello","k":"v"}})"},
      {"<a>1</a><b>2</b>", R"({"a":"1","b":"2"})"},
      // Prefixes dropped from element and attribute names.
      {"<x:s x:w=\"5\"><a:track/></x:s>", R"({"s":{"w":"5","track":[null]}})"},
      // CDATA is text but not the single text of an element.
      {"<c><![CDATA[q<]]></c>", R"({"c":{"":"q<"}})"},
      // Attribute and child of one name are two members.
      {"<n a=\"1\"><a>2</a></n>", R"({"n":{"a":"1","a":"2"}})"},
      {"<p>&lt;&amp;</p>", R"({"p":"<&"})"},
      // Ill-formed.
      {"<a><b></a>", ""},
      {"<a", ""},
      {"", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(StickerXmlToJson(std::string(c.xml), arrays), c.json) << c.xml;
  EXPECT_EQ(StickerXmlToJson(static_cast<char*>(nullptr), arrays), "");
}

}  // namespace
