#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "core/BaseIO.h"
#include "core/JsonWriter.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "support/TempDir.h"

namespace {

std::string WriteText(CRellJson& doc, CJsonNode* node = nullptr, int32_t capacity = 1 << 16) {
  std::vector<char> buf((size_t)capacity);
  int32_t r = doc.Write(node, buf.data(), capacity);
  EXPECT_GE(r, 0);
  return r >= 0 ? std::string(buf.data()) : std::string();
}

std::vector<std::string> ChildNames(const CJsonNode* node) {
  std::vector<std::string> names;
  POSITION pos = node->m_lstNode.GetHeadPosition();
  while (pos) names.push_back(node->m_lstNode.GetNext(pos)->m_pName);
  return names;
}

using velmo_test::ListDir;

// The reader's dialect stated plainly: blanks outside strings are dropped
// first (inside a string a backslash protects the next character).
std::string CompactPlainly(const std::string& text) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        if (i + 1 < text.size()) out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      if (c == '"') inString = true;
      out += c;
    }
  }
  return out;
}

// A document of `objects` nested objects: {"a":{"a":...{"v":1}...}}.
std::string NestedObjects(int objects) {
  std::string s;
  for (int i = 1; i < objects; i++) s += "{\"a\":";
  s += "{\"v\":1}";
  s += std::string((size_t)objects - 1, '}');
  return s;
}

}  // namespace

TEST(JsonReader, TolerantDialect) {
  CRellJson doc;
  // Blanks outside strings go; an unquoted member value stays text.
  ASSERT_EQ(doc.Parse("{ \"a\" : \"x y\" ,\n\t\"b\" : 12 }", 0), 0);
  CJsonItem* a = doc.m_pRoot->FindItem("a");
  CJsonItem* b = doc.m_pRoot->FindItem("b");
  ASSERT_TRUE(a && b);
  EXPECT_STREQ(a->m_pValue, "x y");
  EXPECT_STREQ(b->m_pValue, "12");
  EXPECT_TRUE(b->m_bString);
  EXPECT_EQ(WriteText(doc), "{\"a\":\"x y\",\"b\":\"12\"}");

  // An array of objects becomes an object node with children "0", "1".
  ASSERT_EQ(doc.Parse("{\"list\":[{\"k\":1},{\"k\":2}],\"e\":{}}", 0), 0);
  CJsonNode* list = doc.m_pRoot->FindNode("list");
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->m_bArray);
  EXPECT_EQ(ChildNames(list), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(list->FindNode("1")->GetInt("k", false, 0), 2);
  EXPECT_EQ(doc.m_pRoot->FindNode("e"), nullptr);  // an empty object creates nothing
  EXPECT_EQ(WriteText(doc), "{\"list\":{\"0\":{\"k\":\"1\"},\"1\":{\"k\":\"2\"}}}");

  // Plain array values are items named by their index.
  ASSERT_EQ(doc.Parse("{\"arr\":[1,\"a\",\"b\"]}", 0), 0);
  CJsonNode* arr = doc.m_pRoot->FindNode("arr");
  ASSERT_TRUE(arr);
  ASSERT_EQ(arr->m_lstItem.GetCount(), 3);
  CJsonItem* i0 = arr->FindItem("0");
  EXPECT_STREQ(i0->m_pValue, "1");
  EXPECT_FALSE(i0->m_bString);
  EXPECT_EQ(i0->m_nNumber, 1);
  EXPECT_STREQ(arr->GetValue("1"), "a");
  EXPECT_STREQ(arr->GetValue("2"), "b");
  EXPECT_TRUE(arr->FindItem("2")->m_bString);

  // Mixed arrays: plain values and objects keep their own numbering.
  ASSERT_EQ(doc.Parse("{\"m\":[5,{\"k\":1},\"s\",{\"k\":2}]}", 0), 0);
  CJsonNode* m = doc.m_pRoot->FindNode("m");
  EXPECT_EQ(ChildNames(m), (std::vector<std::string>{"0", "1"}));
  EXPECT_STREQ(m->GetValue("0"), "5");
  EXPECT_STREQ(m->GetValue("1"), "s");
}

TEST(JsonReader, ResultOfShortAndTrailingTexts) {
  struct Case {
    const char* text;
    int32_t result;
  } cases[] = {
      {"", 0},         {"{}", 0},          {"ab", 0},
      {"  {  }  ", 0}, {"{\"a\":1}xy", 0}, {"{\"a\":1}xyz", -1},
      {"[1,2]", -1},   {"{\"a\":1", -1},   {"{\"a\":[1,2}", -1},
  };
  for (const Case& c : cases) {
    CRellJson doc;
    EXPECT_EQ(doc.Parse(c.text, 0), c.result) << c.text;
    ASSERT_TRUE(doc.m_pRoot) << c.text;
  }
  CRellJson doc;
  ASSERT_EQ(doc.Parse("{}", 0), 0);
  EXPECT_EQ(doc.m_pRoot->m_lstItem.GetCount() + doc.m_pRoot->m_lstNode.GetCount(), 0);
  // A null text leaves the document as it was.
  ASSERT_EQ(doc.Parse("{\"keep\":1}", 0), 0);
  EXPECT_EQ(doc.Parse(nullptr, 0), -1);
  EXPECT_STREQ(doc.GetValue(nullptr, "keep"), "1");
  // The length limits the text.
  EXPECT_EQ(doc.Parse("{\"a\":1}garbage", 7), 0);
}

TEST(JsonReader, FailedParseLeavesNoPartialTree) {
  const char* texts[] = {
      "{\"e\":[}",                                    // an array that never closes
      "{\"a\":\"1\",\"e\":[1,",                       // cut inside an array
      "{\"cfg\":\"{\"w\":\"1\"",                      // an unclosed object-in-string value
      "{\"a\":{\"b\":\"1\"}",                         // an unclosed object
      "{\"a\":\"1\",\"b\":",                          // a member without its value
      "{\"list\":[{\"k\":1},{\"k\":2}],\"x\":1}abc",  // three characters too many
  };
  for (const char* text : texts) {
    CRellJson doc;
    ASSERT_EQ(doc.Parse("{\"before\":\"1\",\"n\":{\"k\":\"v\"}}", 0), 0);
    EXPECT_EQ(doc.Parse(text, 0), -1) << text;
    ASSERT_TRUE(doc.m_pRoot) << text;
    EXPECT_EQ(doc.m_pRoot->m_lstItem.GetCount(), 0) << text;
    EXPECT_EQ(doc.m_pRoot->m_lstNode.GetCount(), 0) << text;
    EXPECT_EQ(WriteText(doc), "{}") << text;
  }
}

// The blank removal looks at 64 bytes at a time; texts whose strings,
// escapes and blanks straddle those blocks parse as the plain definition
// says.
TEST(JsonReader, BlankRemovalMatchesItsDefinition) {
  std::vector<std::string> texts = {
      "{\n  \"a\" : \"x y\",\n  \"b\" : [ 1 , 2 ],\r\n\t\"c\" : { \"d\" : \" e \" }\n}\n",
      "{\"q\":\"say \\\"hi\\\" now\", \"w\":\"\\\\\", \"z\" : 1}",
      "{\"legacy\":\"{\"a\": \"b c\"}\" , \"n\" : 7}",
      "{\"out\\side\":1} ",  // a backslash in a key
      "{\"a\":1 2 3}",       // blanks inside an unquoted value go
  };
  // Long strings with runs of backslashes placed around the block edges.
  for (int pad = 50; pad < 70; pad++) {
    for (int run = 1; run <= 4; run++) {
      for (const char* rest : {" x \\n\" , \"m\" : \" y \" }", " x y \" , \"m\" : \" z \" }"}) {
        texts.push_back("{ \"k\" : \"" + std::string((size_t)pad, 'p') + std::string((size_t)run, '\\') +
                        (run % 2 ? "\"" : "") + rest);
      }
    }
    texts.push_back(std::string((size_t)pad, ' ') + "{\"k\":\"" + std::string((size_t)pad, 'v') + " \"\t}");
  }
  // A backslash outside any string (not JSON; the reader still decides
  // consistently).
  texts.push_back("{\"a\":1, \\ \"b\" : \"c d\"}");
  texts.push_back(std::string(70, ' ') + "\\\"{\"a\": 1}");
  for (const std::string& text : texts) {
    CRellJson viaBlocks, viaDefinition;
    const std::string plain = CompactPlainly(text);
    int32_t a = viaBlocks.Parse(text.c_str(), (int32_t)text.size());
    int32_t b = viaDefinition.Parse(plain.c_str(), (int32_t)plain.size());
    EXPECT_EQ(a, b) << text;
    EXPECT_EQ(WriteText(viaBlocks), WriteText(viaDefinition)) << text;
  }
}

// Items and nodes the reader made live on their own: they can be changed,
// removed, moved to another document and outlive their own document.
TEST(JsonReader, ParsedEntriesAreIndependent) {
  std::string text = "{\"keep\":\"k\",\"rows\":[";
  for (int i = 0; i < 3000; i++) text += (i ? ",{\"n\":\"" : "{\"n\":\"") + std::to_string(i) + "\",\"t\":\"x\"}";
  text += "],\"last\":{\"v\":\"1\"}}";
  CRellJson* first = new CRellJson;
  ASSERT_EQ(first->Parse(text.c_str(), 0), 0);
  CJsonNode* rows = first->FindNode("rows");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->m_lstNode.GetCount(), 3000);

  // Take every tenth row over into another document.
  CRellJson second;
  POSITION pos = rows->m_lstNode.GetHeadPosition();
  int index = 0;
  while (pos) {
    POSITION at = pos;
    CJsonNode* row = rows->m_lstNode.GetNext(pos);
    if (index++ % 10 == 0) {
      rows->m_lstNode.RemoveAt(at);
      second.m_pRoot->AddNode(row);
    }
  }
  // Change parsed entries in place.
  first->m_pRoot->SetString("keep", "a longer value than before");
  first->FindNode("last")->SetName("renamed");
  first->m_pRoot->RemoveItem("keep");
  first->m_pRoot->RemoveNode("renamed");
  delete first;

  ASSERT_EQ(second.m_pRoot->m_lstNode.GetCount(), 300);
  pos = second.m_pRoot->m_lstNode.GetHeadPosition();
  for (int i = 0; pos; i += 10) {
    CJsonNode* row = second.m_pRoot->m_lstNode.GetNext(pos);
    EXPECT_EQ(row->GetInt("n", false, -1), i);
    EXPECT_STREQ(row->GetValue("t"), "x");
    row->SetString("t", "changed");
  }
  CRellJson back;
  ASSERT_EQ(back.Parse(WriteText(second, nullptr, 1 << 20).c_str(), 0), 0);
  EXPECT_STREQ(back.FindNode("290")->GetValue("t"), "changed");
}

TEST(JsonEscapes, ValuesRoundTripThroughWriterAndReader) {
  const std::vector<std::string> texts = {
      "He said \"hi\"",
      "C:\\path\\to\\file",
      "line1\nline2\r\ttab",
      std::string("bell\x07 and \x01\x1f"),
      "trailing backslash\\",
      "\"",
      "\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80",
      "{\"embedded\":\"json\"}",
      "",
  };
  CRellJson doc;
  CJsonNode* sub = new CJsonNode("sub \"node\"");
  for (size_t i = 0; i < texts.size(); i++) {
    std::string key = "k" + std::to_string(i);
    doc.m_pRoot->AddString(key.c_str(), texts[i].c_str());
    sub->AddString(texts[i].empty() ? "empty" : texts[i].c_str(), "v");
  }
  doc.m_pRoot->AddNode(sub);
  std::string written = WriteText(doc);

  // An outside parser reads the same strings back.
  rapidjson::Document oracle;
  ASSERT_FALSE(oracle.Parse(written.c_str()).HasParseError()) << written;
  for (size_t i = 0; i < texts.size(); i++) {
    std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(oracle.HasMember(key.c_str()));
    EXPECT_EQ(std::string(oracle[key.c_str()].GetString(), oracle[key.c_str()].GetStringLength()), texts[i]);
  }
  ASSERT_TRUE(oracle.HasMember("sub \"node\""));

  // And so does our own reader.
  CRellJson back;
  ASSERT_EQ(back.Parse(written.c_str(), 0), 0) << written;
  for (size_t i = 0; i < texts.size(); i++) {
    std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(back.GetValue(nullptr, key.c_str())) << key;
    EXPECT_EQ(back.GetValue(nullptr, key.c_str()), texts[i]) << key;
  }
  CJsonNode* subBack = back.FindNode("sub \"node\"");
  ASSERT_TRUE(subBack);
  EXPECT_STREQ(subBack->GetValue("He said \"hi\""), "v");
  EXPECT_STREQ(subBack->GetValue("C:\\path\\to\\file"), "v");
  // Writing the read tree again gives the same text.
  EXPECT_EQ(WriteText(back), written);
}

TEST(JsonEscapes, StandardEscapesAreDecoded) {
  struct Case {
    const char* json;
    const char* value;
  } cases[] = {
      {R"({"v":"a\"b"})", "a\"b"},
      {R"({"v":"a\\b"})", "a\\b"},
      {R"({"v":"a\/b"})", "a/b"},
      {R"({"v":"\b\f\n\r\t"})", "\b\f\n\r\t"},
      {R"({"v":"\u0041\u00e4\u4f60"})", "A\xc3\xa4\xe4\xbd\xa0"},
      {R"({"v":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},  // surrogate pair
      {R"({"v":"\ud83dx"})", "\xef\xbf\xbdx"},          // lone high surrogate
      {R"({"v":"\ude00"})", "\xef\xbf\xbd"},            // lone low surrogate
      {R"({"v":"\u0000"})", "\xef\xbf\xbd"},            // no NUL inside a text
      {R"({"v":"\uZZ12"})", "\\uZZ12"},                 // not an escape: kept
      {R"({"v":"\q"})", "\\q"},                         // unknown escape: kept
      {R"({"v":"http:\u002f\u002fhost\/x"})", "http://host/x"},
      {R"({"v":"http:\/\/host/x"})", "http://host/x"},
      {R"({"v":"a \" , } b","w":1})", "a \" , } b"},  // structure inside a string
      {R"({"v":"x","a":["q\"]","r\\"]})", "x"},
  };
  for (const Case& c : cases) {
    CRellJson doc;
    ASSERT_EQ(doc.Parse(c.json, 0), 0) << c.json;
    ASSERT_TRUE(doc.GetValue(nullptr, "v")) << c.json;
    EXPECT_STREQ(doc.GetValue(nullptr, "v"), c.value) << c.json;
  }
  CRellJson doc;
  ASSERT_EQ(doc.Parse(R"({"a":["q\"]","r\\", "s t"],"k\"ey":"v"})", 0), 0);
  CJsonNode* a = doc.FindNode("a");
  ASSERT_TRUE(a);
  EXPECT_STREQ(a->GetValue("0"), "q\"]");
  EXPECT_STREQ(a->GetValue("1"), "r\\");
  EXPECT_STREQ(a->GetValue("2"), "s t");
  EXPECT_STREQ(doc.GetValue(nullptr, "k\"ey"), "v");
}

TEST(JsonEscapes, FilesOfEarlierVersionsReadAsBefore) {
  // Earlier writers stored object text in strings and quotes in array
  // elements without escapes; such files keep reading the same.
  CRellJson doc;
  ASSERT_EQ(doc.Parse(R"({"d":"{"a":"b","c":{"x":1}}","n":7,"arr":["say "hi" now","x"],"u":"plain"})", 0), 0);
  EXPECT_STREQ(doc.GetValue(nullptr, "d"), R"({"a":"b","c":{"x":1}})");
  EXPECT_STREQ(doc.GetValue(nullptr, "n"), "7");
  CJsonNode* arr = doc.FindNode("arr");
  ASSERT_TRUE(arr);
  EXPECT_STREQ(arr->GetValue("0"), "say \"hi\" now");
  EXPECT_STREQ(arr->GetValue("1"), "x");
  EXPECT_STREQ(doc.GetValue(nullptr, "u"), "plain");
  // Written again, the value is escaped and reads back whole.
  std::string again = WriteText(doc);
  CRellJson back;
  ASSERT_EQ(back.Parse(again.c_str(), 0), 0);
  EXPECT_STREQ(back.GetValue(nullptr, "d"), R"({"a":"b","c":{"x":1}})");
  EXPECT_STREQ(back.FindNode("arr")->GetValue("0"), "say \"hi\" now");

  // A URL value without "http" keeps its text; with it the slashes decode.
  ASSERT_EQ(doc.Parse(R"({"p":"C:/dir/file.mp4","w":"https:\/\/h\/a"})", 0), 0);
  EXPECT_STREQ(doc.GetValue(nullptr, "p"), "C:/dir/file.mp4");
  EXPECT_STREQ(doc.GetValue(nullptr, "w"), "https://h/a");
}

TEST(JsonReader, NestingIsBounded) {
  {
    CRellJson doc;
    std::string ok = NestedObjects(kJsonMaxDepth);
    ASSERT_EQ(doc.Parse(ok.c_str(), 0), 0);
    EXPECT_EQ(doc.GetValue(nullptr, "v"), std::string("1"));
  }
  {
    CRellJson doc;
    std::string deep = NestedObjects(kJsonMaxDepth + 1);
    EXPECT_EQ(doc.Parse(deep.c_str(), 0), -1);
    EXPECT_EQ(doc.GetValue(nullptr, "v"), nullptr);
    EXPECT_TRUE(doc.m_pRoot);
  }
  {
    // A hostile reply a hundred thousand levels deep, through objects and
    // arrays, is refused without exhausting the stack.
    std::string hostile;
    for (int i = 0; i < 100000; i++) hostile += "{\"a\":[";
    CRellJson doc;
    EXPECT_EQ(doc.Parse(hostile.c_str(), 0), -1);
  }
}

TEST(JsonWriter, NodesArraysAndNumbers) {
  CRellJson doc;
  CJsonNode* arr = new CJsonNode("objs", 0, true);
  CJsonNode* e1 = new CJsonNode(nullptr);
  e1->AddInt("i", -5);
  CJsonNode* e2 = new CJsonNode("");
  e2->AddInt64("big", 1234567890123LL);
  arr->AddNode(e1);
  arr->AddNode(e2);
  CJsonNode* strs = new CJsonNode("strs", 0, true);
  strs->AddString("x", nullptr);
  strs->AddString("y\"z", nullptr);
  doc.m_pRoot->AddDouble("half", 0.5);
  doc.m_pRoot->AddString("s", "t");
  doc.m_pRoot->AddNode(arr);
  doc.m_pRoot->AddNode(strs);
  doc.m_pRoot->AddInt(nullptr, 3);  // a null name adds nothing
  EXPECT_EQ(
      WriteText(doc),
      "{\"half\":0.500000,\"s\":\"t\",\"objs\":[{\"i\":-5},{\"big\":1234567890123}],\"strs\":[\"x\",\"y\\\"z\"]}");

  // Reading the array of strings back and writing it again gives the same
  // elements (as items named by index inside an object node).
  CRellJson back;
  ASSERT_EQ(back.Parse(WriteText(doc).c_str(), 0), 0);
  EXPECT_STREQ(back.FindNode("strs")->GetValue("1"), "y\"z");
  EXPECT_EQ(back.FindNode("objs")->FindNode("1")->GetInt64("big", false, 0), 1234567890123LL);

  // Set operations keep the item's kind; SetDouble writes six decimals.
  EXPECT_STREQ(doc.m_pRoot->SetString("s", "u\\v"), "u\\v");
  CJsonItem* si = doc.m_pRoot->SetInt("s", 42);
  ASSERT_TRUE(si);
  EXPECT_EQ(si->m_nNumber, 42);
  ASSERT_TRUE(doc.m_pRoot->SetDouble("half", 0.5));
  EXPECT_STREQ(doc.m_pRoot->GetValue("half"), "0.500000");
  EXPECT_EQ(doc.m_pRoot->SetInt("missing", 1), nullptr);
  EXPECT_EQ(doc.m_pRoot->SetDouble("missing", 1.0), nullptr);
  EXPECT_EQ(doc.m_pRoot->SetString("missing", "x"), nullptr);
  std::string text = WriteText(doc);
  EXPECT_NE(text.find("\"s\":\"42\""), std::string::npos) << text;

  // An unquoted value that is not a plain token is written as a string, so
  // it cannot change the document's structure.
  CJsonNode* raw = new CJsonNode("raw");
  CJsonItem* inj = new CJsonItem("0");
  inj->SetValue("1},\"evil\":{\"x\":1");
  inj->m_bString = false;
  raw->AddItem(inj);
  CRellJson d2;
  d2.m_pRoot->AddNode(raw);
  rapidjson::Document oracle;
  std::string injected = WriteText(d2);
  ASSERT_FALSE(oracle.Parse(injected.c_str()).HasParseError()) << injected;
  EXPECT_FALSE(oracle.HasMember("evil"));
}

// Whatever the tree holds, the writer's text reads back: an object member
// without a value gets an empty one, an empty name an empty key.
TEST(JsonWriter, EveryTreeReadsBack) {
  CRellJson doc;
  doc.m_pRoot->AddString("novalue", nullptr);
  doc.m_pRoot->AddString("", "empty name");
  CJsonNode* unnamed = new CJsonNode("");
  unnamed->AddString("j", "1");
  unnamed->AddString("inner", nullptr);
  doc.m_pRoot->AddNode(unnamed);
  CJsonNode* strs = new CJsonNode("strs", 0, true);
  strs->AddString("a", nullptr);
  strs->AddString("b", nullptr);
  doc.m_pRoot->AddNode(strs);
  std::string text = WriteText(doc);
  EXPECT_EQ(text, "{\"novalue\":\"\",\"\":\"empty name\",\"\":{\"j\":\"1\",\"inner\":\"\"},\"strs\":[\"a\",\"b\"]}");

  CRellJson back;
  ASSERT_EQ(back.Parse(text.c_str(), 0), 0) << text;
  EXPECT_STREQ(back.m_pRoot->GetValue("novalue"), "");
  EXPECT_STREQ(back.m_pRoot->GetValue(""), "empty name");
  CJsonNode* node = back.m_pRoot->FindNode("");
  ASSERT_TRUE(node);
  EXPECT_STREQ(node->GetValue("j"), "1");
  EXPECT_STREQ(node->GetValue("inner"), "");
  EXPECT_STREQ(back.FindNode("strs")->GetValue("1"), "b");
  CRellJson again;  // the read tree (the array now an object) writes readable text too
  EXPECT_EQ(again.Parse(WriteText(back).c_str(), 0), 0);
  rapidjson::Document oracle;
  EXPECT_FALSE(oracle.Parse(text.c_str()).HasParseError()) << text;
}

TEST(JsonWriter, BufferLimits) {
  CRellJson doc;
  doc.m_pRoot->AddString("key", "a value of some length");
  char buf[64];
  EXPECT_EQ(doc.Write(nullptr, buf, 31), qor::kErrArg);
  EXPECT_EQ(doc.Write(nullptr, nullptr, 64), qor::kErrArg);
  EXPECT_EQ(doc.Write(nullptr, buf, 32), qor::kErrBuffer);
  EXPECT_EQ(strncmp(buf, "{\"key\":", 7), 0);  // the text written so far
  int32_t n = doc.Write(nullptr, buf, sizeof(buf));
  EXPECT_EQ(n, (int32_t)strlen("{\"key\":\"a value of some length\"}"));
  EXPECT_STREQ(buf, "{\"key\":\"a value of some length\"}");
  // Exactly the text plus its terminator fits.
  std::vector<char> exact((size_t)n + 1);
  EXPECT_EQ(doc.m_pRoot->Write(doc.m_pRoot, exact.data(), n + 1), n);
  EXPECT_EQ(doc.m_pRoot->Write(doc.m_pRoot, exact.data(), n), qor::kErrBuffer);
}

TEST(JsonLookups, OrderDefaultsAndRemoval) {
  CRellJson doc;
  ASSERT_EQ(doc.Parse(R"({"a":{"x":"1","deep":{"t":"d"}},"b":{"t":"b","x":"2"},"t":"root",
                          "n":"-0x1F","f":"2.5","l":"  -9000000000xyz","e":""})",
                      0),
            0);
  CJsonNode* root = doc.m_pRoot;
  // Own items first, then children depth first.
  EXPECT_STREQ(root->FindItem("t", true)->m_pValue, "root");
  EXPECT_STREQ(root->FindNode("a")->FindItem("t", true)->m_pValue, "d");
  EXPECT_STREQ(root->FindItem("x", true)->m_pValue, "1");
  EXPECT_EQ(root->FindItem("x", false), nullptr);
  EXPECT_EQ(root->FindNode("deep", false), nullptr);
  EXPECT_TRUE(root->FindNode("deep", true));
  EXPECT_TRUE(doc.FindNode("deep"));
  EXPECT_EQ(root->FindNode(nullptr, true), nullptr);
  EXPECT_STREQ(doc.GetValue(root->FindNode("b"), "x"), "2");

  EXPECT_EQ(root->GetInt("n", false, 0), -31);
  EXPECT_EQ(root->GetInt("none", false, 77), 77);
  EXPECT_DOUBLE_EQ(root->GetDouble("f", false, 0), 2.5);
  EXPECT_DOUBLE_EQ(root->GetDouble("none", false, 1.25), 1.25);
  EXPECT_EQ(root->GetInt64("l", false, 0), -9000000000LL);
  EXPECT_STREQ(root->GetString("e", false, "def"), "");
  EXPECT_STREQ(root->GetString("none", false, "def"), "def");

  root->RemoveItem("t");
  root->RemoveNode("a");
  EXPECT_EQ(root->FindNode("a"), nullptr);
  EXPECT_STREQ(root->FindItem("t", true)->m_pValue, "b");
  root->FindNode("b")->SetName("renamed", 3);
  EXPECT_TRUE(root->FindNode("ren"));
}

TEST(JsonParseInt, Table) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"-0x1F", -31},
      {"010", 8},
      {"0x1G", 1},
      {"42", 42},
      {"-7", -7},
      {"0", 0},
      {"", 0},
      {"12.9", 12},
      {"0XfF", 255},
      {"4294967295", -1},
      {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonParseInt(c.text), c.value) << c.text;
}

TEST(JsonFiles, ByteOrderMarkAndSave) {
  velmo_test::TempDir dir;
  const std::string body = "{\"name\":\"d\\\"q\",\"n\":\"3\"}";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("plain.json"), body));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("bom.json"), "\xEF\xBB\xBF" + body));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("empty.json"), ""));
  CRellJson a, b, e;
  ASSERT_EQ(a.Load(dir.file("plain.json").c_str()), 0);
  ASSERT_EQ(b.Load(dir.file("bom.json").c_str()), 0);
  EXPECT_EQ(e.Load(dir.file("empty.json").c_str()), 0);
  EXPECT_EQ(WriteText(a), WriteText(b));
  EXPECT_STREQ(b.GetValue(nullptr, "name"), "d\"q");

  // A missing file keeps the tree from before.
  EXPECT_EQ(a.Load(dir.file("missing.json").c_str()), -1);
  EXPECT_STREQ(a.GetValue(nullptr, "name"), "d\"q");

  // Save writes the mark and the compact, escaped text, replacing the file.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("out.json"), "old content that is longer than the new"));
  ASSERT_EQ(b.Save(dir.file("out.json").c_str()), 0);
  EXPECT_EQ(velmo_test::ReadFileText(dir.file("out.json")), "\xEF\xBB\xBF" + body);
  CRellJson c;
  ASSERT_EQ(c.Load(dir.file("out.json").c_str()), 0);
  EXPECT_STREQ(c.GetValue(nullptr, "name"), "d\"q");

  // Failed saves are reported and leave nothing behind.
  EXPECT_EQ(b.Save(dir.file("no/such/folder/x.json").c_str()), qor::kErrFailed);
  ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("adir/inside"), "x"));
  EXPECT_EQ(b.Save(dir.file("adir").c_str()), qor::kErrFailed);
  EXPECT_EQ(velmo_test::ReadFileText(dir.file("adir/inside")), "x");
  EXPECT_EQ(b.Save(nullptr), qor::kErrFailed);
  EXPECT_EQ(ListDir(dir.path()).size(), 5u);  // the four files and the folder: no temporary file left
}

// The member-by-member writer gives the very bytes a tree of the same
// members gives: escapes, empty and missing texts, numbers at their limits,
// empty and nested objects, a member with an empty name; its saved file
// equals the tree's and failed saves leave nothing behind.
TEST(JsonFiles, WriterMatchesTheTree) {
  struct Member {
    const char* name;
    const char* text;  // null with `number`: a number member
    int64_t number;
  };
  const std::vector<std::vector<Member>> objects = {
      {},
      {{"name", "clip \"take\" \\ 1", 0}, {"n", nullptr, 0}, {"big", nullptr, INT64_MAX}, {"low", nullptr, INT64_MIN}},
      {{"ctl",
        "a\tb\nc\rd\x01"
        "e\x1f",
        0},
       {"", "empty name", 0},
       {"utf8", "\xE5\x85\xA8\xE9\x83\xA8", 0}},
      {{"empty", "", 0}, {"neg", nullptr, -42}, {"k\"ey", "v", 0}},
  };
  CRellJson tree;
  CJsonWriter writer;
  writer.BeginObject();
  tree.GetRoot()->AddString("product", "qorEditor");
  writer.AddString("product", "qorEditor");
  tree.GetRoot()->AddInt("mediaType", -7);
  writer.AddInt("mediaType", -7);
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string key = i == 1 ? "" : "id" + std::to_string(i);
    CJsonNode* node = new CJsonNode(key.c_str());
    writer.BeginObject(key.c_str());
    for (const Member& m : objects[i]) {
      if (m.text) {
        node->AddString(m.name, m.text);
        writer.AddString(m.name, m.text);
      } else {
        node->AddInt64(m.name, m.number);
        writer.AddInt64(m.name, m.number);
      }
    }
    writer.EndObject();
    tree.GetRoot()->AddNode(node);
  }
  writer.EndObject();
  EXPECT_EQ(std::string(writer.GetText(), writer.GetLength()), WriteText(tree));

  velmo_test::TempDir dir;
  ASSERT_EQ(tree.Save(dir.file("tree.json").c_str()), 0);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("writer.json"), "old content that is longer than the new one"));
  ASSERT_EQ(writer.Save(dir.file("writer.json").c_str()), 0);
  EXPECT_EQ(velmo_test::ReadFileText(dir.file("writer.json")), velmo_test::ReadFileText(dir.file("tree.json")));
  CRellJson back;
  ASSERT_EQ(back.Load(dir.file("writer.json").c_str()), 0);
  ASSERT_NE(back.GetRoot()->FindNode("id2"), nullptr);
  EXPECT_STREQ(back.GetRoot()->FindNode("id2")->GetValue("ctl"),
               "a\tb\nc\rd\x01"
               "e\x1f");

  EXPECT_EQ(writer.Save(dir.file("no/such/folder/x.json").c_str()), qor::kErrFailed);
  EXPECT_EQ(writer.Save(nullptr), qor::kErrFailed);
  EXPECT_EQ(ListDir(dir.path()).size(), 2u);
}

TEST(JsonFiles, WriteToReportsARefusingStream) {
  // A stream that takes only a few bytes stands for a full disk.
  class Tiny : public CBaseIO {
   public:
    int32_t Write(const void*, int32_t count, int64_t) override {
      if (taken + count > 10) return qor::kErrFailed;
      taken += count;
      return count;
    }
    int32_t taken = 0;
  } tiny;
  CRellJson doc;
  doc.m_pRoot->AddString("k", std::string(100, 'x').c_str());
  EXPECT_EQ(doc.WriteTo(nullptr, &tiny), qor::kErrFailed);
  doc.Clear();
  EXPECT_EQ(doc.m_pRoot, nullptr);
  char buf[64];
  EXPECT_EQ(doc.Write(nullptr, buf, sizeof(buf)), qor::kErrArg);
  EXPECT_EQ(doc.FindNode("x"), nullptr);
}
