// Effect tools without GL: the aspect choice, the splitters and
// conversions, file names and text files, package paths, the custom layers'
// description parsers, keyed parameters, the module's progress and the
// external source's progress.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Result.h"
#include "effect/EffectKeyValue.h"
#include "effect/EffectResource.h"
#include "effect/EffectTools.h"
#include "effect/EffectTrack.h"
#include "effect/ItemEffectRnd.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace qor_effect;
using velmo_test::LogCapture;

namespace {

// Owns the tree cJSON_Parse builds from the text and frees it when the test's scope ends. root is
// null when the text does not parse, and cJSON_Delete accepts null, so a failed parse needs no
// extra check.
struct JsonDoc {
  explicit JsonDoc(const char* text) : root(cJSON_Parse(text)) {}
  ~JsonDoc() { cJSON_Delete(root); }
  cJSON* root;
};

// Each case pairs a size with the ratio name it expects. A zero width or height gives 16v9 without
// any log line. Where a line is expected, its diff is the gap between w/h and the chosen ratio,
// e.g. 300/1000 = 0.3 against 9/21 ≈ 0.429 gives 0.129.
TEST(EffectTools, ClosestRatio) {
  const struct {
    int w, h;
    const char* want;
    const char* log;  // text of the expected log line, or null
  } cases[] = {
      {1920, 1080, "16v9", nullptr},
      {1080, 1920, "9v16", nullptr},
      {720, 720, "1v1", nullptr},
      {1440, 1080, "4v3", nullptr},
      {2160, 1080, "18v9", nullptr},
      {2520, 1080, "21v9", nullptr},
      {1080, 2520, "9v18", nullptr},
      {400, 1000, "9v18", nullptr},
      {350, 1000, "9v21", nullptr},
      {0, 1080, "16v9", nullptr},
      {1080, 0, "16v9", nullptr},
      {300, 1000, "9v21", "get closest radio:9v21,diff:0.129,input w:300,h:1000"},
      {875, 1000, "1v1", "get closest radio:1v1,diff:0.125,input w:875,h:1000"},
      {870, 1000, "3v4", "get closest radio:3v4,diff:0.120,input w:870,h:1000"},
  };
  // A fresh LogCapture for each case, so lines written by earlier cases are not counted.
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(EffectTools::GetClosestRatio(c.w, c.h, false), c.want) << c.w << "x" << c.h;
    if (c.log) {
      EXPECT_EQ(LogCapture::Count(c.log), 1) << c.w << "x" << c.h;
      EXPECT_EQ(LogCapture::Count("EffectTools"), 1);
      EXPECT_EQ(LogCapture::Count("[warn info]"), 1);
    } else {
      // A size that needs no warning must leave the capture completely empty.
      EXPECT_TRUE(LogCapture::Lines().empty()) << c.w << "x" << c.h;
    }
  }
  // With the third argument true, 300x1000, which otherwise picks 9v21 with a warning, gets the
  // 16v9 default and a "use default ratio" line instead.
  LogCapture log;
  EXPECT_EQ(EffectTools::GetClosestRatio(300, 1000, true), "16v9");
  EXPECT_TRUE(LogCapture::Has("use default ratio:16v9,input w:300 ,h:1000"));
}

TEST(EffectTools, Splitters) {
  // Pieces are trimmed and cut at their first word ("c d" → "c"). An empty piece between commas or
  // at the end is dropped, but a blank " " piece stays as an empty string.
  EXPECT_EQ(EffectTools::SplitString(" a , b ,,c d,", ','), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(EffectTools::SplitString("", ','), std::vector<std::string>{});
  EXPECT_EQ(EffectTools::SplitString("x, ,y", ','), (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(EffectTools::SplitToInts("3-2", '-'), (std::vector<int32_t>{3, 2}));
  // Each piece is read from its leading number, and a piece with no digits gives 0. In "-1-2" the
  // leading '-' is taken as the separator, so the sign is lost.
  EXPECT_EQ(EffectTools::SplitToInts("7x-q", '-'), (std::vector<int32_t>{7, 0}));
  EXPECT_EQ(EffectTools::SplitToFloats("0.5-x-2", '-'), (std::vector<float>{0.5f, 0.0f, 2.0f}));
  EXPECT_EQ(EffectTools::SplitToFloats("-1-2", '-'), (std::vector<float>{1.0f, 2.0f}));
  // Strtof-style reading: the exponent and a leading dot are read, trailing junk is ignored, and
  // junk alone gives 0.
  EXPECT_EQ(EffectTools::ParseFloatList(" 1.5e1,abc,-2.25x,.5", ','), (std::vector<float>{15.0f, 0.0f, -2.25f, 0.5f}));
  // Leading spaces are skipped and the leading number is read. Text with no number gives 0, and
  // ToWord keeps only the first whitespace-separated word.
  EXPECT_EQ(EffectTools::ToInt("  42abc"), 42);
  EXPECT_EQ(EffectTools::ToInt("abc"), 0);
  EXPECT_FLOAT_EQ(EffectTools::ToFloat(" 2.5 x"), 2.5f);
  EXPECT_EQ(EffectTools::ToWord("  one two"), "one");
}

TEST(EffectTools, FileNames) {
  const struct {
    const char* path;
    bool lower;
    const char* want;
  } ext[] = {{"Clip.MP4", true, "mp4"},
             {"Clip.MP4", false, "MP4"},
             {"folder/name", true, ""},
             {"my.folder/name", true, "folder/name"}};
  // The lower flag only changes the case of what is returned, and a name without a dot gives an
  // empty string.
  for (const auto& c : ext) EXPECT_EQ(EffectTools::GetExtension(c.path, c.lower), c.want) << c.path;
  // The image check ignores case in the extension.
  EXPECT_TRUE(EffectTools::IsImageFile("a/B.PNG"));
  EXPECT_TRUE(EffectTools::IsImageFile("x.jpeg"));
  EXPECT_FALSE(EffectTools::IsImageFile("x.mp4"));

  const struct {
    const char *a, *b, *want;
  } joins[] = {{"res/", "/a.png", "res/a.png"}, {"res", "a.png", "res/a.png"}, {"res/", "", "res"}, {"", "a/", "a"},
               {"dir//", "", "dir/"},           {"res", "/a.png", "res/a.png"}};
  // Exactly one slash goes between the parts. An empty second part removes one trailing slash from
  // the first, so "dir//" keeps one.
  for (const auto& c : joins) EXPECT_EQ(EffectTools::JoinPath(c.a, c.b), c.want) << c.a << " + " << c.b;

  velmo_test::TempDir dir;
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("a.png"), "x"));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file(".hidden"), "x"));
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // A directory counts as existing.
  EXPECT_TRUE(EffectTools::IsFileExist(dir.file("sub")));
  EXPECT_FALSE(EffectTools::IsFileExist(dir.file("none")));
  std::vector<std::string> files{"keep"};
  // An empty path leaves the vector untouched, while an empty folder clears it.
  EffectTools::ListFiles("", files);
  EXPECT_EQ(files, std::vector<std::string>{"keep"});
  EffectTools::ListFiles(dir.file("sub"), files);
  EXPECT_TRUE(files.empty());
  // The listing holds full paths and skips the dot file and the subfolder.
  EffectTools::ListFiles(dir.path(), files);
  EXPECT_EQ(files, std::vector<std::string>{dir.file("a.png")});
}

TEST(EffectTools, ReadTextFile) {
  velmo_test::TempDir dir;
  const struct {
    const char* content;
    const char* want;
  } cases[] = {{"one\ntwo", "one\ntwo\n\n"}, {"one\r\ntwo\r\n", "one\ntwo\n\n"}, {"", "\n"}, {"a\r\rb", "a\r\rb\n\n"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(velmo_test::WriteFileText(dir.file("t.txt"), c.content));
    std::string text = "old";
    // On success the previous text is replaced, not appended to.
    EXPECT_EQ(EffectTools::ReadTextFile(dir.file("t.txt"), text), 0);
    EXPECT_EQ(text, c.want);
  }
  LogCapture log;
  std::string text = "kept";
  // When the file cannot be opened, the result is -1, the output keeps its old contents, and a
  // line naming the file is logged.
  EXPECT_EQ(EffectTools::ReadTextFile(dir.file("missing.txt"), text), -1);
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(LogCapture::Has("missing.txt open failed"));
}

TEST(EffectTools, PackagePathRefusesParentComponents) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {{"pics", true},    {"a/b.png", true}, {"..", false},   {"../x", false},
               {"a/../b", false}, {"a/..", false},   {"..a/b", true}, {"a\\..\\b", false}};
  for (const auto& c : cases) {
    LogCapture log;
    std::string out = "unchanged";
    // On success the output is "/pkg/" plus the name. On refusal it is left as it was and a log
    // line is written.
    EXPECT_EQ(EffectTools::PackagePath("/pkg", c.name, out), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, std::string("/pkg/") + c.name);
    } else {
      EXPECT_EQ(out, "unchanged");
      EXPECT_TRUE(LogCapture::Has("leaves the package folder")) << c.name;
    }
  }
}

TEST(EffectTools, MaterialConfig) {
  EffectMaterialConfig c;
  // A null node is refused.
  EXPECT_FALSE(EffectTools::ParseMaterialConfig(nullptr, c));
  JsonDoc d(
      "{\"index\":3,\"need_factor\":true,\"need_size\":2,\"need_time\":0,\"repeat_materials_time_ms\":500,"
      "\"src_blend\":4,\"pre_process_command\":\"a-b\",\"post_process_command\":5,"
      "\"factor_line_param\":\"0-0.5-1;0-1-1\"}");
  // Absent keys keep defaults (toIndex -1, dstBlend 1). A nonzero number counts as true.
  // post_process_command, given as a number, is treated as absent. factor_line_param is split on
  // ';' into lines, then on '-' into floats.
  ASSERT_TRUE(EffectTools::ParseMaterialConfig(d.root, c));
  EXPECT_EQ(c.index, 3);
  EXPECT_EQ(c.toIndex, -1);
  EXPECT_TRUE(c.needFactor);
  EXPECT_TRUE(c.needSize);
  EXPECT_FALSE(c.needTime);
  EXPECT_EQ(c.repeatTimeMs, 500);
  EXPECT_EQ(c.srcBlend, 4);
  EXPECT_EQ(c.dstBlend, 1);
  EXPECT_EQ(c.preProcessCommands, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(c.postProcessCommands.empty());
  ASSERT_EQ(c.factorLines.size(), 2u);
  EXPECT_EQ(c.factorLines[0], (std::vector<float>{0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(c.factorLines[1], (std::vector<float>{0.0f, 1.0f, 1.0f}));
  JsonDoc mismatch("{\"factor_line_param\":\"0-1;0-1-1\"}");
  EffectMaterialConfig c2;
  // Factor lines of unequal length (2 vs 3) are all dropped, yet the parse still succeeds.
  ASSERT_TRUE(EffectTools::ParseMaterialConfig(mismatch.root, c2));
  EXPECT_TRUE(c2.factorLines.empty());
}

TEST(EffectTools, VertexConfig) {
  std::vector<std::string> names;
  std::vector<float> data{9.0f};
  std::vector<int32_t> counts;
  JsonDoc noLayout("{\"name\":\"i_Position,i_TexturePosition\"}");
  // The names are filled before the missing layout fails the parse, and data keeps its old
  // contents.
  EXPECT_FALSE(EffectTools::ParseVertexConfig(noLayout.root, names, data, counts));
  EXPECT_EQ(names, (std::vector<std::string>{"i_Position", "i_TexturePosition"}));
  EXPECT_EQ(data, std::vector<float>{9.0f});
  JsonDoc full(
      "{\"name\":\"p,t\",\"layout\":\"3-2\",\"data\":[\"-1,-1,0,0,1\",7,\"1,-1,0,1,1\",\"-1,1,0,0,0\","
      "\"1,1,0,1,0\"]}");
  // The "3-2" layout means 5 floats per vertex. The four string rows give 20 floats in order, and
  // the number 7 in the array is skipped.
  ASSERT_TRUE(EffectTools::ParseVertexConfig(full.root, names, data, counts));
  EXPECT_EQ(counts, (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(data, (std::vector<float>{-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0}));
  JsonDoc noData("{\"layout\":\"2\"}");
  // counts already holds the new layout when the missing data makes the parse fail.
  EXPECT_FALSE(EffectTools::ParseVertexConfig(noData.root, names, data, counts));
  EXPECT_EQ(counts, std::vector<int32_t>{2});
}

// Reads `member` of a parameter object into a map where "p" is registered
// with the default 7 and gives the value at each position.
std::vector<float> ParamAt(const char* object, const std::vector<float>& xs) {
  // The object is wrapped under key "p". The parse must return 0, after which "p" is evaluated at
  // each position.
  const std::string text = std::string("{\"p\":") + object + "}";
  JsonDoc d(text.c_str());
  EffectParamMap params;
  AddParamsTo(params, {{"p", 7.0f}});
  EXPECT_EQ(ParseParamInto(params, cJSON_GetObjectItem(d.root, "p"), ""), 0);
  std::vector<float> out;
  for (float x : xs) out.push_back(EvalParam(params, "p", x));
  return out;
}

TEST(EffectKeyValue, ParameterForms) {
  const struct {
    const char* object;
    std::vector<float> xs, want;
  } cases[] = {
      {"{\"c\":\"0.25\"}", {-5, 0, 1e6}, {0.25f, 0.25f, 0.25f}},
      {"{\"k\":\"0,1;0,1\",\"c\":\"0.25\"}", {0, 0.5f}, {0.25f, 0.25f}},
      {"{\"c\":\" 1.5xyz\"}", {0}, {1.5f}},
      {"{\"k\":\"0,1000;0,1\"}", {-10, 0, 500, 1000, 5000}, {0, 0, 0.5f, 1, 1}},
      {"{\"k\":\"0,1000;0,1\",\"m\":1}", {500, 1500, 1000, 2000, -750}, {0.5f, 0.5f, 0, 0, 0.25f}},
      {"{\"k\":\"0,1000;0,1\",\"m\":2}", {1500}, {1}},
      {"{\"k\":\"500;3\"}", {0, 500, 900}, {3, 3, 3}},
      {"{\"k\":\"500;3\",\"m\":1}", {0, 500, 900}, {3, 3, 3}},
      {"{\"k\":\"0,1,2;5,6\"}", {0, 1}, {7, 7}},
      {"{\"k\":\"0, 1000;1, 0\"}", {0, 500, 2000}, {1, 1, 1}},
      {"{\"k\":\"0,0,10;1,2,3\"}", {-1, 0, 5, 10, 11}, {1, 1, 2.5f, 3, 3}},
      {"{\"k\":\"0,1000\"}", {0}, {7}},
      {"{\"c\":0.5}", {0}, {7}},
      {"{\"k\":5}", {0}, {7}},
      {"3", {0}, {7}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const std::vector<float> got = ParamAt(c.object, c.xs);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-4) << c.object << " at " << c.xs[i];
  }
  LogCapture log;
  // The repeated key time logs exactly one line, tagged EffectParse.
  ParamAt("{\"k\":\"0,0,10;1,2,3\"}", {0});
  EXPECT_EQ(LogCapture::Count("lineParam input"), 1);
  EXPECT_EQ(LogCapture::Count("EffectParse"), 1);
}

TEST(EffectKeyValue, DirectConstruction) {
  LogCapture log;
  // Mismatched key and value counts log an error, and the value is 0 at any time.
  EffectKeyValue bad("v", {0, 1}, {1}, 0);
  EXPECT_TRUE(LogCapture::Has("EffectKeyValue init error,please check input param"));
  EXPECT_FLOAT_EQ(bad.GetValue(0.5f), 0.0f);
  EffectKeyValue many("v", {0, 10, 20, 30, 40}, {0, 1, 0, 1, 0}, 0);
  // Five keys alternating 0 and 1 give 0.5 at each midpoint. A NaN time gives 0.
  EXPECT_FLOAT_EQ(many.GetValue(5), 0.5f);
  EXPECT_FLOAT_EQ(many.GetValue(25), 0.5f);
  EXPECT_FLOAT_EQ(many.GetValue(35), 0.5f);
  EXPECT_FLOAT_EQ(many.GetValue(std::nanf("")), 0.0f);
  // Loop mode 1 over keys at one position folds nothing.
  EffectKeyValue flat("v", {5, 5}, {1, 2}, 1);
  // Both keys sit at time 5, so the loop period is 0, and the value must still be a number.
  EXPECT_FALSE(std::isnan(flat.GetValue(7)));
  EffectParamMap params;
  AddParamsTo(params, {{"a", 1}});
  params["a"] = std::make_shared<EffectKeyValue>("a", 9.0f);
  // Adding a default does not replace an entry that already exists, so the 9 stays.
  AddParamsTo(params, {{"a", 1}});
  EXPECT_FLOAT_EQ(EvalParam(params, "a", 0), 9.0f);
  // A null node is refused with kErrPackage.
  EXPECT_EQ(ParseParamInto(params, nullptr, ""), qor::kErrPackage);
}

TEST(EffectModule, Progress) {
  const struct {
    int32_t t, d;
    float want;
  } cases[] = {{500, 1000, 0.5f}, {1500, 1000, 1.0f}, {500, 0, 1.0f}, {0, 0, 0.0f}, {-5, 0, 0.0f}, {-5, 10, 0.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(CItemEffectRnd::Progress(c.t, c.d), c.want) << c.t << "/" << c.d;
}

TEST(EffectTrack, SourceProgress) {
  // caller progress, time, duration, timing, run by factor, loop, s, e
  EXPECT_FLOAT_EQ(EffectTrack::SourceProgress(0.9f, 500, 1000, false, false, false, 0, 0), 0.5f);
  EXPECT_FLOAT_EQ(EffectTrack::SourceProgress(0.9f, 500, 0, false, false, false, 0, 0), 0.0f);
  EXPECT_FLOAT_EQ(EffectTrack::SourceProgress(0.9f, 500, 1000, true, true, false, 0, 0), 0.9f);
  // The s..e window of 200..1200 gives (700-200)/1000 = 0.5. With loop on, 1700 wraps: (1700-200)
  // mod 1000 = 500 → 0.5.
  EXPECT_FLOAT_EQ(EffectTrack::SourceProgress(0.9f, 700, 1000, true, false, false, 200, 1200), 0.5f);
  EXPECT_FLOAT_EQ(EffectTrack::SourceProgress(0.9f, 1700, 1000, true, false, true, 200, 1200), 0.5f);
  // A window that rounds to 0 ms.
  EXPECT_FLOAT_EQ(EffectTrack::SourceProgress(0.9f, 1700, 1000, true, false, true, 100.2f, 100.4f), 0.0f);
  EXPECT_FLOAT_EQ(EffectTrack::SourceProgress(0.9f, 1700, 1000, true, false, false, 100.2f, 100.4f), 0.0f);
}

TEST(EffectResource, FrameIndexAndLoopMode) {
  const struct {
    int32_t t, mode, want;
  } cases[] = {{0, 0, 0}, {19, 0, 0}, {20, 0, 1}, {360, 0, 9}, {400, 0, 0}, {400, 1, 9}, {400, 2, 1}};
  for (const auto& c : cases) EXPECT_EQ(GetFrameIndex(25, c.t, 9, c.mode), c.want) << c.t << " mode " << c.mode;
  // A zero count or a zero rate gives index 0.
  EXPECT_EQ(GetFrameIndex(25, 1000, 0, 2), 0);
  EXPECT_EQ(GetFrameIndex(0, 1000, 9, 2), 0);
  // The mode names are case-sensitive, and null gives 0.
  EXPECT_EQ(GetLoopMode("repeatLastFrame"), 1);
  EXPECT_EQ(GetLoopMode("repeat"), 2);
  EXPECT_EQ(GetLoopMode("Repeat"), 0);
  EXPECT_EQ(GetLoopMode(nullptr), 0);
}

}  // namespace
