// Frame packages and the sticker frame sources: the package reader's table
// rules and refusals, file sources in byte order decoded on first use,
// package sources, video sources and their failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrameTestUtil.h"
#include "render/ImageVectorTextures.h"
#include "render/QorResourceReader.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

using namespace velmo_test;

namespace {

// A package: the header with `count` and both guards, the table of entries
// (offset, size) and then `payload`.
std::string Package(int32_t count, int64_t guardA, int64_t guardB,
                    const std::vector<std::pair<int64_t, int64_t>>& table, const std::string& payload = "",
                    uint32_t magic = QorResourceReader::kMagic) {
  // The header is 64 zero bytes. The magic goes at byte 0, a value at 4, the count at 44 and the
  // two guards at 48 and 56. Each field is copied in host byte order, so the reader sees exactly
  // these numbers on this machine.
  std::string s(64, '\0');
  memcpy(&s[0], &magic, 4);
  // The reader reports this as value1, which EntryTableRules expects to be 7.
  int32_t v = 7;
  memcpy(&s[4], &v, 4);
  memcpy(&s[44], &count, 4);
  memcpy(&s[48], &guardA, 8);
  memcpy(&s[56], &guardB, 8);
  // Each entry is 16 bytes, an 8-byte offset and then an 8-byte size, so entry k starts at byte 64
  // + 16k.
  for (auto& e : table) {
    char b[16];
    memcpy(b, &e.first, 8);
    memcpy(b + 8, &e.second, 8);
    s.append(b, 16);
  }
  // The payload follows the table directly, and offsets count from the start of the package, not
  // from the payload.
  return s + payload;
}

QorResourceReader Read(const std::string& s) { return QorResourceReader((const uint8_t*)s.data(), s.size()); }

// Returns the file bytes of a one-colour picture w pixels wide and 6 high. Colour and width are in
// the file name, so each picture gets a file of its own.
std::string Png(int w, const std::string& colour) {
  return ReadFileText(MakeMedia("fl_" + colour + std::to_string(w) + ".png",
                                {"-f", "lavfi", "-i", "color=c=" + colour + ":s=" + std::to_string(w) + "x6",
                                 "-frames:v", "1", "-c:v", "png", "-pix_fmt", "rgb24"}));
}

// A package of the given pictures, stored after a 5-entry-wide table in
// reverse order (frames may lie anywhere).
std::string PicturePackage(const std::vector<std::string>& pics) {
  // For example, 5 pictures make the table end at 64 + 16 * 5 = 144.
  const int64_t tableEnd = 64 + 16 * (int64_t)pics.size();
  std::string payload;
  std::vector<std::pair<int64_t, int64_t>> table(pics.size());
  // Walks from the last picture to the first. Picture n-1 therefore lands at offset 144 and
  // picture 0 lands last, while the table still lists them in their own order.
  for (size_t i = pics.size(); i-- > 0;) {
    table[i] = {tableEnd + (int64_t)payload.size(), (int64_t)pics[i].size()};
    payload += pics[i];
  }
  return Package((int32_t)pics.size(), 1, 1, table, payload);
}

}  // namespace

TEST(QorResourceReader, EntryTableRules) {
  const std::string body(300, 'x');  // room that the entries point into
  struct Case {
    const char* what;
    std::string data;
    size_t entries;
  };
  // From the expected counts: a zero entry ends the table, so count 5 gives 2. Both guards zero
  // gives no entries, while one zero guard is enough to keep them. A count whose table would pass
  // the end of the data gives none. Entries reaching past the end or with a negative offset are
  // dropped one by one. A header cut below 64 bytes gives none.
  const Case cases[] = {
      {"three entries", Package(3, 1, 1, {{120, 10}, {140, 20}, {170, 5}}, body), 3},
      {"third entry zero", Package(5, 1, 1, {{120, 10}, {140, 20}, {0, 0}, {170, 5}, {180, 5}}, body), 2},
      {"zero guards", Package(3, 0, 0, {{120, 10}, {140, 20}, {170, 5}}, body), 0},
      {"count zero", Package(0, 1, 1, {{120, 10}}, body), 0},
      {"one guard zero", Package(1, 0, 9, {{120, 10}}, body), 1},
      {"count beyond the table", Package(3, 1, 1, {{70, 10}}), 0},
      {"entry past the end", Package(3, 1, 1, {{120, 10}, {140, 9999}, {170, 5}}, body), 2},
      {"negative entry", Package(2, 1, 1, {{-5, 10}, {120, 10}}, body), 1},
      {"short header", Package(1, 1, 1, {{0, 1}}).substr(0, 40), 0},
  };
  for (const Case& c : cases) {
    QorResourceReader r = Read(c.data);
    EXPECT_EQ(c.entries, r.entries.size()) << c.what;
  }
  QorResourceReader three = Read(cases[0].data);
  EXPECT_EQ(7, three.value1);
  EXPECT_EQ(3, three.count);
  EXPECT_EQ(140, three.entries[1].offset);
  EXPECT_EQ(20, three.entries[1].size);
  // The header cut to 40 bytes also reports value1 as -1.
  EXPECT_EQ(-1, Read(cases[8].data).value1);

  LogCapture log;
  // Another magic number is refused as a whole: no entries, value1 -1, and one log message.
  QorResourceReader wrong = Read(Package(3, 1, 1, {{120, 10}}, body, 0x46414358));
  EXPECT_EQ(-1, wrong.value1);
  EXPECT_TRUE(wrong.entries.empty());
  EXPECT_EQ(1, LogCapture::Count("don't get caf file!"));
}

class FrameSources : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ctx.ok()); }
  GLContext ctx;
  TempDir dir;
};

// The names sort byte by byte as frame1, frame10, frame2, because '.' sorts before '0' and '1'
// before '2'. That gives widths 4, 8 and 6, whatever order the list was passed in.
TEST_F(FrameSources, FileSourcesPlayInByteOrderAndDecodeOnFirstUse) {
  ASSERT_TRUE(WriteFileText(dir.file("frame1.png"), Png(4, "red")));
  ASSERT_TRUE(WriteFileText(dir.file("frame2.png"), Png(6, "green")));
  ASSERT_TRUE(WriteFileText(dir.file("frame10.png"), Png(8, "blue")));
  qor_image::ImageVectorTextures2 src({dir.file("frame10.png"), dir.file("frame2.png"), dir.file("frame1.png")}, "seq",
                                      false, GL_LINEAR);
  ASSERT_EQ(3, src.GetFrameCount());
  EXPECT_EQ("seq", src.GetName());
  const int widths[3] = {4, 8, 6};  // frame1, frame10, frame2
  for (int i = 0; i < 3; ++i) {
    // The width is still 0 before the first GetTexture, so each frame is decoded only when it is
    // first asked for.
    EXPECT_EQ(0, src.GetWidth(i));
    GLuint tex = src.GetTexture(i);
    EXPECT_NE(0u, tex);
    EXPECT_EQ(widths[i], src.GetWidth(i));
    EXPECT_EQ(6, src.GetHeight(i));
    int w = 0;
    std::vector<uint8_t> px = TextureRGBA(tex, &w);
    EXPECT_EQ(widths[i], w);
  }
  // Indices outside 0..count-1 give texture 0.
  EXPECT_EQ(0u, src.GetTexture(3));
  EXPECT_EQ(0u, src.GetTexture(-1));
  // After the call, the active unit's binding is frame 1's texture.
  src.Bind(2, 1);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ((GLint)src.GetTexture(1), bound);
  src.Unbind();
  // Puts the active unit back to 0 for the rest of the GL context.
  glActiveTexture(GL_TEXTURE0);
}

TEST_F(FrameSources, AnUndecodableFrameLoadsEmptyOnce) {
  ASSERT_TRUE(WriteFileText(dir.file("bad.png"), "not a picture"));
  qor_image::ImageVectorTextures2 src({dir.file("bad.png")}, "bad", false, GL_NEAREST);
  // A file that fails to decode still gets a real texture name, with width 0.
  GLuint tex = src.GetTexture(0);
  EXPECT_NE(0u, tex);
  EXPECT_TRUE(glIsTexture(tex));
  EXPECT_EQ(0, src.GetWidth(0));
  // Now readable, but the frame is not tried again.
  ASSERT_TRUE(WriteFileText(dir.file("bad.png"), Png(4, "red")));
  // The same name comes back with width 0, so the failure is kept and not retried.
  EXPECT_EQ(tex, src.GetTexture(0));
  EXPECT_EQ(0, src.GetWidth(0));
}

TEST_F(FrameSources, PackageSourcesNameEveryFrameBeforeAnyDraw) {
  const std::vector<std::string> pics = {Png(4, "red"), Png(5, "green"), Png(6, "blue"), Png(7, "white"),
                                         Png(8, "black")};
  // The five pictures lie in reverse order in the payload, and the table says where each one is.
  std::string pkg = PicturePackage(pics);
  QorResourceReader header = Read(pkg);
  ASSERT_EQ(5u, header.entries.size());
  qor_image::ImageVectorTextures2 src((const uint8_t*)pkg.data(), header, "pkg", true, GL_LINEAR);
  pkg.assign(pkg.size(), '\0');  // the source keeps its own copies
  EXPECT_EQ(5, src.GetFrameCount());
  const std::vector<GLuint>& names = src.GetTextureNames();
  ASSERT_EQ(5u, names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_NE(0u, names[i]);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]);
  }
  EXPECT_EQ(0u, src.GetTexture(5));
  // Entry 2 is the third picture (blue, 6 wide), although it lies in the middle of the payload.
  EXPECT_EQ(names[2], src.GetTexture(2));
  EXPECT_EQ(6, src.GetWidth(2));
  std::vector<uint8_t> px = TextureRGBA(names[2]);
  ASSERT_FALSE(px.empty());
  // Bytes 0 and 2 are the red and blue channels of the first RGBA pixel.
  EXPECT_GT(px[2], 200);  // blue
  EXPECT_LT(px[0], 50);
}

TEST_F(FrameSources, VideoSources) {
  const std::string video =
      MakeMedia("fl_vsrc.mp4", {"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=25:duration=0.4", "-c:v", "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  ASSERT_TRUE(WriteFileText(dir.file("v.mp4"), ReadFileText(video)));
  ASSERT_TRUE(WriteFileText(dir.file("v.mkv"), ReadFileText(video)));
  // The folder is passed without its trailing '/', as the video source expects.
  const std::string folder = dir.path().substr(0, dir.path().size() - 1);
  qor_image::ImageVideoTextures src(folder, "v.mp4", "video", false, GL_LINEAR);
  EXPECT_EQ(ProbeFrameCount(video), src.GetFrameCount());
  EXPECT_EQ(32, src.GetWidth(0));
  EXPECT_EQ(24, src.GetHeight(0));
  EXPECT_NE(0u, src.GetTexture(0));
  const int n = src.GetFrameCount();
  EXPECT_EQ(0u, src.GetTexture(n));
  EXPECT_EQ(0, src.GetWidth(n));
  EXPECT_EQ(0, src.GetHeight(n));
  EXPECT_EQ("video", src.GetName());

  qor_image::ImageVideoTextures other(folder, "v.mkv", "mkv", false, GL_LINEAR);
  // The same bytes named .mkv give no frames, so the source decides by the file's extension.
  EXPECT_EQ(0, other.GetFrameCount());
  EXPECT_EQ(0u, other.GetTexture(0));
  qor_image::ImageVideoTextures missing(folder, "gone.mp4", "gone", false, GL_LINEAR);
  EXPECT_EQ(0, missing.GetFrameCount());
}
