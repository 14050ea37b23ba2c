// Subtitle import from SubRip and LRC files into the "sentences" array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RellJson.h"
#include "core/SubttImport.h"
#include "support/TempDir.h"
#include "core/Result.h"

namespace {

struct Sentence {
  std::string text;
  int begin;
  int end;
  bool operator==(const Sentence& o) const { return text == o.text && begin == o.begin && end == o.end; }
};

std::ostream& operator<<(std::ostream& os, const Sentence& s) {
  return os << "{\"" << s.text << "\", " << s.begin << ", " << s.end << "}";
}

// Reads back the sentences array the import appended; -1 marks a missing time.
std::vector<Sentence> Sentences(const CRellJson& doc) {
  std::vector<Sentence> out;
  CJsonNode* arr = doc.GetRoot()->FindNode("sentences");
  if (arr == nullptr) return out;
  EXPECT_TRUE(arr->m_bArray);
  POSITION pos = arr->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* s = arr->m_lstNode.GetNext(pos);
    out.push_back(
        {s->GetString("text", false, "<none>"), s->GetInt("begin_time", false, -1), s->GetInt("end_time", false, -1)});
  }
  return out;
}

// UTF-16 little-endian with its byte-order mark, from ASCII or UTF-8 text.
std::string Utf16(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  std::u16string u;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = (unsigned char)utf8[i];
    char32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (int k = 1; k < n; k++) cp = (cp << 6) | ((unsigned char)utf8[i + k] & 0x3F);
    i += (size_t)n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      u.push_back((char16_t)(0xD800 + (cp >> 10)));
      u.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
      u.push_back((char16_t)cp);
    }
  }
  for (char16_t ch : u) {
    out.push_back((char)(ch & 0xFF));
    out.push_back((char)(ch >> 8));
  }
  return out;
}

std::string Crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Case {
  const char* name;
  std::string content;
  std::vector<Sentence> want;
};

void RunCases(const std::vector<Case>& cases, const char* ext) {
  velmo_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(std::string(c.name) + ext);
    ASSERT_TRUE(velmo_test::WriteFileText(path, c.content));
    CRellJson doc;
    ASSERT_EQ(SubtitleFileToJson(path.c_str(), &doc), 0);
    EXPECT_EQ(Sentences(doc), c.want);
  }
}

const std::string kTwoCues =
    "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n"
    "2\n00:01:02,003 --> 01:00:00,000\nSecond line\nand more\n\n";
const std::vector<Sentence> kTwoCuesWant = {{"Hello", 1000, 2500}, {"Second line\r\nand more", 62003, 3600000}};

}  // namespace

TEST(SubttImport, SubRipCases) {
  const std::string utf8Cue = "1\n00:00:00,500 --> 00:00:01,000\n\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80\n\n";
  const std::vector<Sentence> utf8Want = {{"\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80", 500, 1000}};
  std::vector<Case> cases = {
      {"plain", kTwoCues, kTwoCuesWant},
      {"bom", "\xEF\xBB\xBF" + kTwoCues, kTwoCuesWant},
      {"crlf", Crlf(kTwoCues), kTwoCuesWant},
      {"cr_only", "1\r00:00:01,000 --> 00:00:02,500\rHello\r\r", {{"Hello", 1000, 2500}}},
      {"utf16", Utf16(kTwoCues), kTwoCuesWant},
      {"utf16_crlf_cjk", Utf16(Crlf(utf8Cue)), utf8Want},
      {"utf8_cjk", utf8Cue, utf8Want},
      // No blank line at the end of the file.
      {"no_final_blank", "1\n00:00:01,000 --> 00:00:02,000\nEnd", {{"End", 1000, 2000}}},
      // No blank line between two cues: the one-digit index line ends the
      // first cue, the time line of the second is then taken as its index
      // and its text line, too short for a time line, ends the import.
      {"missing_blank_between",
       "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n\n",
       {{"One", 1000, 2000}}},
      // With a longer index the index line joins the text before it.
      {"missing_blank_long_index",
       "10\n00:00:01,000 --> 00:00:02,000\nOne\n11\n\n12\n00:00:03,000 --> 00:00:04,000\nTwo\n\n",
       {{"One\r\n11", 1000, 2000}, {"Two", 3000, 4000}}},
      {"leading_blank", "\n1\n00:00:01,000 --> 00:00:02,000\nText\n\n", {}},
      {"empty", "", {}},
      {"trailing_spaces", "1\n00:00:01,000 --> 00:00:02,000\nText   \n\n", {{"Text", 1000, 2000}}},
      {"escaped_break", "1\n00:00:01,000 --> 00:00:02,000\nA\\nB\\nC\n\n", {{"A \nB\\nC", 1000, 2000}}},
      {"bad_times", "1\nxx:yy --> garbage!\nText\n\n", {{"Text", 0, 0}}},
      // Hostile times: nothing negative, no end before its begin.
      {"negative_fields", "1\n-9:-9:-9,-99 --> -9:-9:-9,-99\nNeg\n\n", {{"Neg", 0, 0}}},
      {"negative_begin", "1\n-1:00:00,000 --> 00:00:01,000\nAa\n\n", {{"Aa", 0, 1000}}},
      {"bad_ms_field", "1\n00:00:01,214x --> 00:00:02,000\nBb\n\n", {{"Bb", 1214, 1214}}},
      {"swapped", "1\n00:00:05,000 --> 00:00:02,000\nCc\n\n", {{"Cc", 5000, 5000}}},
      {"negative_end", "1\n00:00:05,000 --> -1:00:00,000\nDd\n\n", {{"Dd", 5000, 5000}}},
      {"long_cue_text",
       "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(100, 'a') + "\n" + std::string(100, 'b') + "\n" +
           std::string(100, 'c') + "\n" + std::string(100, 'd') + "\n\n",
       {{std::string(100, 'a') + "\r\n" + std::string(100, 'b') + "\r\n" + std::string(100, 'c'), 1000, 2000}}},
  };
  RunCases(cases, ".srt");
}

// Long lines: a cue line keeps its first 128 bytes; a line of 1024 bytes or
// more is cut to its first 1023 bytes (then to 128 as a cue line) and never
// mixed up with the line read before it.
TEST(SubttImport, SubRipLongLines) {
  std::vector<Case> cases;
  cases.push_back({"line_200",
                   "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(200, 'x') + "\n\n",
                   {{std::string(128, 'x'), 1000, 2000}}});
  for (size_t len : {1021u, 1022u, 1023u, 1024u, 3000u}) {
    std::string body(len, 'y');
    body[0] = 'Z';
    // A 1024-byte and longer line right after the time line, followed by a
    // normal cue that must come out intact.
    std::string content =
        "1\n00:00:01,000 --> 00:00:02,000\n" + body + "\r\n\n2\n00:00:03,000 --> 00:00:04,000\nok\n\n";
    cases.push_back({"body", content, {{"Z" + std::string(127, 'y'), 1000, 2000}, {"ok", 3000, 4000}}});
  }
  // An overlong time line is cut, not taken from the index line before it.
  std::string longTime = "00:00:05,000 --> 00:00:06,000" + std::string(2000, ' ');
  cases.push_back({"long_time_line", "7\n" + longTime + "\nText\n\n", {{"Text", 5000, 6000}}});
  RunCases(cases, ".srt");
}

TEST(SubttImport, LrcCases) {
  std::vector<Case> cases = {
      {"two_lines", "[00:10.00]First\n[00:20.00]Second\n", {{"First", 10000, 19500}, {"Second", 20000, 25000}}},
      {"ms_as_written", "[01:02.50]Hello\n", {{"Hello", 62050, 67050}}},
      {"colon_form", "[01:02:300]Colon\n", {{"Colon", 62300, 67300}}},
      {"tag_line", "[ti:Title]\n[00:01.00]Go\n", {{"", 0, 500}, {"Go", 1000, 6000}}},
      {"blank_ends", "[00:01.00]One\n\n[00:05.00]Lost\n", {{"One", 1000, 6000}}},
      {"short_ends", "[00:01.00]One\n[00:02]\n[00:05.00]Lost\n", {{"One", 1000, 6000}}},
      {"no_bracket_skipped", "just some words\n[00:03.00]Three\n", {{"Three", 3000, 8000}}},
      {"text_after_last_bracket", "[00:01.00][00:02.00]Both\n", {{"Both", 1000, 6000}}},
      {"escaped_break", "[00:01.00]A\\nB\n", {{"A \nB", 1000, 6000}}},
      {"bom_crlf",
       "\xEF\xBB\xBF[00:10.00]First\r\n[00:20.00]Second\r\n",
       {{"First", 10000, 19500}, {"Second", 20000, 25000}}},
      {"utf16",
       Utf16("[00:10.00]\xE6\xAD\x8C\n[00:20.00]Second\n"),
       {{"\xE6\xAD\x8C", 10000, 19500}, {"Second", 20000, 25000}}},
      // Out of order or repeated times: an end time never lies before its
      // begin time.
      {"out_of_order", "[00:20.00]Late\n[00:10.00]Early\n", {{"Late", 20000, 20000}, {"Early", 10000, 15000}}},
      {"same_time",
       "[00:10.00]A\n[00:10.00]B\n[00:10.20]C\n",
       {{"A", 10000, 10000}, {"B", 10000, 10000}, {"C", 10020, 15020}}},
      {"overlong_line",
       "[00:01.00]" + std::string(1500, 'w') + "\n[00:02.00]Next\n",
       {{std::string(1013, 'w'), 1000, 1500}, {"Next", 2000, 7000}}},
      // Negative fields count from 0.
      {"negative", "[-1:-5.-20]Neg\n[00:01.00]One\n", {{"Neg", 0, 500}, {"One", 1000, 6000}}},
      {"negative_last", "[00:05.00]A\n[-1:00.00]B\n", {{"A", 5000, 5000}, {"B", 0, 5000}}},
      {"negative_colon", "[-9:-9:-999]X\n", {{"X", 0, 5000}}},
      {"empty", "", {}},
  };
  RunCases(cases, ".lrc");
}

// The LRC test looks for ".lrc" anywhere in the path, case-sensitively.
TEST(SubttImport, FormatByPath) {
  velmo_test::TempDir dir;
  const std::string lrc = "[00:10.00]First line here\n";
  struct {
    const char* name;
    bool asLrc;
  } cases[] = {{"a.lrc", true}, {"a.lrc.txt", true}, {"a.LRC", false}, {"a.srt", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    ASSERT_TRUE(velmo_test::WriteFileText(path, lrc));
    CRellJson doc;
    ASSERT_EQ(SubtitleFileToJson(path.c_str(), &doc), 0);
    // Read as SubRip the single line is an index line: no sentence.
    EXPECT_EQ(Sentences(doc).size(), c.asLrc ? 1u : 0u);
    CRellJson direct;
    ASSERT_EQ(SubtitleLrcToJson(path.c_str(), &direct), 0);
    EXPECT_EQ(Sentences(direct).size(), 1u);
  }
}

TEST(SubttImport, Refusals) {
  velmo_test::TempDir dir;
  CRellJson doc;
  std::string srt = dir.file("a.srt");
  ASSERT_TRUE(velmo_test::WriteFileText(srt, kTwoCues));
  EXPECT_EQ(SubtitleFileToJson(nullptr, &doc), qor::kErrArg);
  EXPECT_EQ(SubtitleFileToJson(srt.c_str(), nullptr), qor::kErrArg);
  EXPECT_EQ(SubtitleLrcToJson(nullptr, &doc), qor::kErrArg);
  EXPECT_EQ(SubtitleFileToJson(dir.file("missing.srt").c_str(), &doc), qor::kErrFailed);
  EXPECT_EQ(SubtitleLrcToJson(dir.file("missing.lrc").c_str(), &doc), qor::kErrFailed);

  // Larger than 4 MiB: refused, the document unchanged. Exactly 4 MiB is read.
  std::string big = kTwoCues;
  big.resize(5 * 1024 * 1024, ' ');
  std::string bigPath = dir.file("big.srt");
  ASSERT_TRUE(velmo_test::WriteFileText(bigPath, big));
  EXPECT_EQ(SubtitleFileToJson(bigPath.c_str(), &doc), qor::kErrFailed);
  std::string bigLrc = dir.file("big.lrc");
  ASSERT_TRUE(velmo_test::WriteFileText(bigLrc, big));
  EXPECT_EQ(SubtitleFileToJson(bigLrc.c_str(), &doc), qor::kErrFailed);
  EXPECT_EQ(doc.GetRoot()->FindNode("sentences"), nullptr);
  big.resize(4 * 1024 * 1024);
  ASSERT_TRUE(velmo_test::WriteFileText(bigPath, big));
  EXPECT_EQ(SubtitleFileToJson(bigPath.c_str(), &doc), 0);
  EXPECT_EQ(Sentences(doc).size(), 2u);

  // A document without a root.
  CRellJson bare;
  bare.Clear();
  EXPECT_EQ(SubtitleFileToJson(srt.c_str(), &bare), qor::kErrFailed);

  // A second import appends a second array to the same root.
  CRellJson twice;
  ASSERT_EQ(SubtitleFileToJson(srt.c_str(), &twice), 0);
  ASSERT_EQ(SubtitleFileToJson(srt.c_str(), &twice), 0);
  EXPECT_EQ(twice.GetRoot()->m_lstNode.GetCount(), 2);
}

// The array is written in the shape the speech recognition gives.
TEST(SubttImport, WrittenShape) {
  velmo_test::TempDir dir;
  std::string path = dir.file("one.srt");
  ASSERT_TRUE(velmo_test::WriteFileText(path, "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n"));
  CRellJson doc;
  ASSERT_EQ(SubtitleFileToJson(path.c_str(), &doc), 0);
  char buf[256];
  ASSERT_GE(doc.Write(nullptr, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "{\"sentences\":[{\"text\":\"Hi\",\"begin_time\":1000,\"end_time\":2000}]}");
}
