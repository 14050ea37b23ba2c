// Sticker packages from outside: descriptions nested too deep, too many or
// too deeply grouped tracks, sources naming files outside the package, and
// numbers beyond the int range. Packages are written by the test.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/Result.h"
#include "render/ImageResourceManager.h"
#include "render/ImageTrack.h"
#include "render/StickerPackage.h"
#include "render/StickerXml.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

using qor_image::TrackManager;
using velmo_test::LogCapture;
using velmo_test::TempDir;

namespace {

// n must be non-negative, because it is cast to size_t for the reserve.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * (size_t)n);
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Loads the package folder `dir` holding `file` with `text`.
// Loads the package folder `dir` after writing `file` with `text` into it,
// through `keep` when given.
int32_t LoadPackage(const TempDir& dir, const std::string& file, const std::string& text,
                    TrackManager* keep = nullptr) {
  // A failed write is only recorded; the load still runs and then fails on the missing file.
  EXPECT_TRUE(velmo_test::WriteFileText(dir.file(file), text));
  qorRndInitInfo info;
  // The path lives in a local string so that info.path stays valid through Load.
  std::string path = dir.path();
  info.path = path.c_str();
  TrackManager local(nullptr, path, "");
  // With keep, the caller can inspect the loaded manager afterwards; otherwise a temporary manager
  // is used and discarded.
  TrackManager& m = keep ? *keep : local;
  return m.Load(&info);
}

// `n` groups nested in each other below the storyboard.
std::string NestedGroups(int n) {
  // For example, NestedGroups(1) is {"storyboard":{"trackGroup":[{}]}}.
  return R"({"storyboard":)" + Repeat(R"({"trackGroup":[)", n) + "{}" + Repeat("]}", n) + "}";
}

// `n` element tracks side by side.
std::string ManyTracks(int n) {
  std::string tracks;
  // For example, ManyTracks(2) yields two {"clipStart":0} entries separated by a comma.
  for (int i = 0; i < n; i++) tracks += std::string(i ? "," : "") + R"({"clipStart":0})";
  return R"({"storyboard":{"track":[)" + tracks + "]}}";
}

TEST(StickerLimits, DeepDescriptionsAreRefusedBeforeParsing) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  const int kDeep = 100000;
  const struct {
    const char* label;
    const char* file;
    std::string text;
  } cases[] = {
      {"arrays", "config.json", R"({"storyboard":{"x":)" + Repeat("[", kDeep) + Repeat("]", kDeep) + "}}"},
      {"objects", "config.json",
       R"({"storyboard":{"x":)" + Repeat(R"({"a":)", kDeep) + "1" + Repeat("}", kDeep) + "}}"},
      {"elements", "sticker.xml", "<storyboard>" + Repeat("<a>", kDeep) + Repeat("</a>", kDeep) + "</storyboard>"},
      {"groups", "config.json", NestedGroups(20000)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LogCapture log;
    // Every over-deep text must fail with -1 and log at least one "refused" line.
    EXPECT_EQ(-1, LoadPackage(dir, c.file, c.text)) << c.label;
    EXPECT_GE(LogCapture::Count("refused"), 1) << c.label;
  }
  // The scans see through strings, comments and CDATA.
  EXPECT_EQ(1, JsonTextDepth(R"({"a":"[[[{{{\"[["})", 18, 100));
  const std::string xml = "<a x='<b>'><!-- <c><c> --><![CDATA[<d><d>]]><e/><f><g></g></f></a>";
  // The depth is 3 (a, f, g): the '<b>' inside the attribute, the comment and the CDATA are
  // skipped, and the self-closing <e/> goes no deeper.
  EXPECT_EQ(3, XmlTextDepth(xml.data(), xml.size(), 100));
}

TEST(StickerLimits, GroupDepthAndTrackCount) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  const struct {
    std::string text;
    int32_t result;
  } cases[] = {
      {NestedGroups(qor_image::kStickerMaxGroupDepth), 0},
      {NestedGroups(qor_image::kStickerMaxGroupDepth + 1), -1},
      {ManyTracks(qor_image::kStickerMaxTracks), 0},
      {ManyTracks(qor_image::kStickerMaxTracks + 1), -1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LogCapture log;
    // Exactly the maximum loads, and one more is refused with a single "refused" line.
    EXPECT_EQ(c.result, LoadPackage(dir, "config.json", c.text)) << c.text.substr(0, 60);
    EXPECT_EQ(c.result == 0 ? 0 : 1, LogCapture::Count("refused")) << c.text.substr(0, 60);
  }
  ImageResourceManager::Clear();
}

TEST(StickerLimits, SourcesStayInsideThePackage) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  TempDir root;
  // RunProgram takes its arguments one by one, so paths are not split by a shell.
  ASSERT_EQ(0, velmo_test::RunProgram({"mkdir", "-p", root.file("outside"), root.file("pkg/in")}));
  ASSERT_EQ(0, velmo_test::RunProgram({"cp", velmo_test::PngPicture(16, 16), root.file("outside/secret.png")}));
  ASSERT_EQ(0, velmo_test::RunProgram({"cp", velmo_test::PngPicture(16, 16), root.file("pkg/in/ok.png")}));
  // The package sits two levels below root, so "../../outside" reaches the sibling folder.
  const std::string pkg = root.file("pkg/in");
  const struct {
    const char* source;
    size_t tracks;
  } cases[] = {
      {"ok.png", 1},
      {"../../outside/secret.png", 0},
      {"ok.png, ..\\\\..\\\\outside\\\\secret.png", 0},
      {"../../outside/secret.mp4,ok.png", 0},
      {"ok.mp4,../../outside/alpha.mp4", 0},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ASSERT_TRUE(velmo_test::WriteFileText(
        pkg + "/config.json", std::string(R"({"storyboard":{"track":[{"source":")") + c.source + R"("}]}})"));
    TrackManager m(nullptr, pkg, "");
    qorRndInitInfo info;
    info.path = pkg.c_str();
    // Load still succeeds: a track whose source leaves the folder is dropped with one log line.
    // This includes the backslash form and a bad video or alpha name, even when the other entry is
    // fine.
    ASSERT_EQ(0, m.Load(&info)) << c.source;
    ASSERT_NE(nullptr, m.GetRoot());
    EXPECT_EQ(c.tracks, m.GetRoot()->GetChildren().size()) << c.source;
    EXPECT_EQ(c.tracks ? 0 : 1, LogCapture::Count("leaves the package folder")) << c.source;
  }
  ImageResourceManager::Clear();
}

TEST(StickerLimits, NumbersBeyondTheIntRangeAreClamped) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  const struct {
    const char* duration;
    int32_t expected;
  } cases[] = {
      {"1e30", INT_MAX}, {"-1e30", INT_MIN}, {"\"1e30\"", INT_MAX}, {"\"nan\"", 2000}, {"3000.9", 3000},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TrackManager m(nullptr, dir.path(), "");
    // Quoted numbers are parsed, "nan" leaves the default 2000 and 3000.9 truncates to 3000. The
    // same track's huge width and string clipStart both saturate to INT_MAX.
    ASSERT_EQ(0, LoadPackage(dir, "config.json",
                             std::string(R"({"storyboard":{"stickerDuration":)") + c.duration +
                                 R"(,"track":[{"width":1e300,"height":"-inf","clipStart":"1e40"}]}})",
                             &m))
        << c.duration;
    EXPECT_EQ(c.expected, m.GetDuration()) << c.duration;
    ASSERT_EQ(1u, m.GetRoot()->GetChildren().size());
    auto* track = dynamic_cast<qor_image::CommonTrack*>(m.GetRoot()->GetChildren()[0].get());
    ASSERT_NE(nullptr, track);
    EXPECT_EQ(INT_MAX, track->GetWidth());
    EXPECT_EQ(INT_MAX, track->GetClipStart());
  }
  ImageResourceManager::Clear();
}

TEST(StickerLimits, JsonTextWithoutTheLibraryWriter) {
  rapidjson::Document d;
  d.Parse(R"({"s":"a\"b\\c\n\u0001é","i":-7,"u":18446744073709551615,"d":0.1,"e":1e300,"n":null,"t":true,)"
          R"("f":false,"a":[[],{}]})");
  ASSERT_FALSE(d.HasParseError());
  // The text round-trips unchanged except that 1e300 is written as 1e+300.
  EXPECT_EQ(R"({"s":"a\"b\\c\n\u0001é","i":-7,"u":18446744073709551615,"d":0.1,"e":1e+300,"n":null,"t":true,)"
            R"("f":false,"a":[[],{}]})",
            StickerJsonText(d));
  // One-byte descriptions convert (or fail) cleanly.
  for (const char* one : {"x", "<", " ", ">", "a"}) StickerXmlToJson(std::string(one), {"track"});
  // An empty element converts to null.
  EXPECT_EQ(R"({"a":null})", StickerXmlToJson(std::string("<a/>"), {"track"}));
}

}  // namespace
