// Picture materials: numbered sequences and single pictures through the
// texture-source cache, the few-frame and many-frame ways, the flip flag,
// the PNG and JPEG decoders against ffmpeg's own decode, and bad files.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "EffectTestUtil.h"
#include "effect/EffectPictureAhead.h"
#include "effect/EffectResource.h"
#include "effect/EffectVectorTextures2.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace qor_effect;
using namespace effect_test;
using velmo_test::LogCapture;
using velmo_test::RunProgram;
using velmo_test::TempDir;

namespace {

// Runs ffmpeg quietly with `args`; true on success.
bool Ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv) == 0;
}

// ffmpeg's RGBA decode of a picture file.
Pixels FfmpegRgba(const std::string& path) {
  std::string out;
  RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
             &out);
  return Pixels(out.begin(), out.end());
}

// `count` pictures 1.png .. count.png of a moving test pattern.
void MakeSequence(const TempDir& dir, int count, const std::string& ext = "png", int w = 16, int h = 8) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25",
                      "-frames:v", std::to_string(count), "-start_number", "1", dir.path() + "%d." + ext}));
}

uint32_t Crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back((char)((v >> (8 * i)) & 0xFF));
}

// A PNG signature and a valid header chunk claiming width x height, then
// nothing.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  std::string chunk = "IHDR";
  Put32(chunk, width);
  Put32(chunk, height);
  chunk += std::string("\x08\x06\x00\x00\x00", 5);
  Put32(s, 13);
  s += chunk;
  Put32(s, Crc((const uint8_t*)chunk.data(), chunk.size()));
  return s;
}

class EffectMaterialTest : public GLTest {
 protected:
  std::shared_ptr<EffectVectorTextures2> Pictures(const std::string& path, uint8_t flag = 0,
                                                  int32_t filter = GL_NEAREST) {
    return std::dynamic_pointer_cast<EffectVectorTextures2>(EffectResourceManager::GetTextures(path, "", flag, filter));
  }
  TempDir dir_;
};

TEST(EffectMaterialOrder, ShorterPathsFirstThenBytes) {
  std::vector<std::string> paths = {"d/10.png", "d/2.png", "d/bb.png", "d/1.png", "d/a.png", "d/02.png", "d/01.png"};
  EffectVectorTextures2::SortPaths(paths);
  const std::vector<std::string> want = {"d/1.png",  "d/2.png",  "d/a.png", "d/01.png",
                                         "d/02.png", "d/10.png", "d/bb.png"};
  EXPECT_EQ(paths, want);
}

TEST(EffectMaterialOrder, Mp4Paths) {
  EXPECT_TRUE(IsMp4Path("a/clip.mp4"));
  EXPECT_TRUE(IsMp4Path("a/CLIP.MP4"));
  EXPECT_FALSE(IsMp4Path("a/clip.Mp4"));
  EXPECT_FALSE(IsMp4Path("a/clip.png"));
}

// A long sequence is decoded ahead on worker threads. Played in order, then
// after a jump back and a jump forward, each texture holds exactly what the
// plain decoder gives and each request counts one decode; a material dropped
// while its pictures are being decoded joins its workers.
TEST_F(EffectMaterialTest, SequenceDecodedAheadMatchesPlainDecode) {
  MakeSequence(dir_, 24, "png", 64, 32);
  auto src = std::dynamic_pointer_cast<EffectVectorTextures2>(
      EffectResourceManager::CreateTextures(dir_.path(), "", 0, GL_NEAREST));
  ASSERT_TRUE(src);
  int decodes = 0;
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 3, 4, 20, 21, 22, 23, 10, 12, 15}) {
    const GLuint t = src->GetTexture(i);
    EXPECT_EQ(src->GetDecodeCount(), ++decodes);
    EXPECT_EQ(src->GetWidth(i), 64);
    const EffectPicture plain = EffectVectorTextures2::DecodePng(src->GetPaths()[i]);
    ASSERT_FALSE(plain.Empty());
    EXPECT_TRUE(Near(ReadTexture(t, 64, 32), plain.data, 0)) << "frame " << i;
  }
  src->GetTexture(16);
  src.reset();
}

// The read-ahead hands pictures out in the order asked, each the plain
// decoder's, and never decodes more than its depth past the last one taken.
TEST(EffectPictureAheadTest, InOrderAndBounded) {
  TempDir d;
  MakeSequence(d, 16, "jpg", 32, 16);
  std::vector<std::string> paths;
  for (int i = 1; i <= 16; ++i) paths.push_back(d.file(std::to_string(i) + ".jpg"));
  const int workers = 3, depth = 4;
  EffectPictureAhead ahead(paths, workers, depth);
  int taken = 0;
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 2}) {
    std::unique_ptr<EffectDecodedPicture> p = ahead.Take(i);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->index, i);
    ASSERT_TRUE(p->ok);
    const EffectPicture plain = EffectVectorTextures2::DecodeJpeg(paths[(size_t)i]);
    EXPECT_TRUE(Near(Pixels(p->Data(), p->Data() + plain.data.size()), plain.data, 0)) << "picture " << i;
    ahead.Recycle(std::move(p));
    if (++taken == i + 1) {
      EXPECT_LE(ahead.GetDecoded(), i + 1 + depth);
    }
  }
}

// Twelve pictures sort numerically and share one texture that shows the
// last index asked for.
TEST_F(EffectMaterialTest, ManyFramesShareOneTexture) {
  MakeSequence(dir_, 12);
  auto src = Pictures(dir_.path());
  ASSERT_TRUE(src);
  ASSERT_EQ(src->GetCount(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(src->GetPaths()[i], dir_.path() + std::to_string(i + 1) + ".png");
  EXPECT_EQ(src->GetWidth(3), 0);
  const GLuint shared = src->GetTexture(0);
  ASSERT_NE(shared, 0u);
  for (int i : {11, 3, 7}) {
    EXPECT_EQ(src->GetTexture(i), shared);
    EXPECT_EQ(src->GetWidth(i), 16);
    EXPECT_EQ(src->GetHeight(i), 8);
    EXPECT_TRUE(Near(ReadTexture(shared, 16, 8), FfmpegRgba(src->GetPaths()[i]), 0)) << "frame " << i;
  }
  const int decodes = src->GetDecodeCount();
  src->GetTexture(7);
  EXPECT_EQ(src->GetDecodeCount(), decodes);
  EXPECT_EQ(src->GetTexture(-1), 0u);
  EXPECT_EQ(src->GetTexture(12), 0u);
  EXPECT_EQ(src->GetWidth(-1), 0);
  EXPECT_EQ(src->GetHeight(12), 0);
  EXPECT_EQ(src->GetFrameRate(), 0);
  // The cache gives the same source for the same key, another for another
  // filter.
  EXPECT_EQ(Pictures(dir_.path()), src);
  EXPECT_NE(Pictures(dir_.path(), 0, GL_LINEAR), src);
}

// Up to five frames each get their own texture, decoded once.
TEST_F(EffectMaterialTest, FewFramesOwnTextures) {
  MakeSequence(dir_, 5);
  auto src = Pictures(dir_.path());
  ASSERT_TRUE(src);
  std::vector<GLuint> names;
  for (int i = 0; i < 5; ++i) names.push_back(src->GetTexture(i));
  EXPECT_EQ(src->GetDecodeCount(), 5);
  src->GetTexture(2);
  src->GetTexture(2);
  EXPECT_EQ(src->GetDecodeCount(), 5);
  for (int i = 0; i < 5; ++i) {
    for (int j = i + 1; j < 5; ++j) EXPECT_NE(names[i], names[j]);
    EXPECT_TRUE(Near(ReadTexture(names[i], 16, 8), FfmpegRgba(src->GetPaths()[i]), 0)) << "frame " << i;
  }
  src->BindTexture(3, 1);
  GLint bound = 0, unit = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(unit, GL_TEXTURE3);
  EXPECT_EQ((GLuint)bound, names[1]);
  src->UnbindTexture();
  glActiveTexture(GL_TEXTURE0);
}

// Which paths make a material, and of which kind.
TEST_F(EffectMaterialTest, SourceKinds) {
  MakeSequence(dir_, 1);
  ASSERT_EQ(std::rename(dir_.file("1.png").c_str(), dir_.file("mask.PNG").c_str()), 0);
  auto mask = Pictures(dir_.file("mask.PNG"));
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->GetCount(), 1);
  EXPECT_NE(mask->GetTexture(0), 0u);
  EXPECT_EQ(mask->GetWidth(0), 16);

  TempDir clipDir;
  ASSERT_TRUE(velmo_test::WriteFileText(clipDir.file("clip.mp4"), "not a clip"));
  EXPECT_FALSE(EffectResourceManager::GetTextures(clipDir.file("clip.mp4"), "", 0, GL_LINEAR));

  TempDir empty;
  EXPECT_FALSE(EffectResourceManager::GetTextures(empty.path(), "", 0, GL_LINEAR));
  EXPECT_FALSE(EffectResourceManager::GetTextures(empty.file("missing"), "", 0, GL_LINEAR));
}

// A stray text file among eight pictures is a frame: asking for it logs
// the channel count 0 and leaves the shared texture as it was.
TEST_F(EffectMaterialTest, StrayFileLogsAndKeepsPicture) {
  MakeSequence(dir_, 8);
  ASSERT_TRUE(velmo_test::WriteFileText(dir_.file("readme.txt"), "hello"));
  auto src = Pictures(dir_.path());
  ASSERT_TRUE(src);
  ASSERT_EQ(src->GetCount(), 9);
  int txt = -1;
  for (int i = 0; i < 9; ++i)
    if (src->GetPaths()[i].find("readme.txt") != std::string::npos) txt = i;
  ASSERT_GE(txt, 0);
  const GLuint t = src->GetTexture(2);
  const Pixels before = ReadTexture(t, 16, 8);
  LogCapture log;
  EXPECT_EQ(src->GetTexture(txt), t);
  EXPECT_TRUE(LogCapture::Has("[error info] bpp:0 error"));
  EXPECT_TRUE(Near(ReadTexture(t, 16, 8), before, 0));
}

// The flip flag turns rows in the few-frame way only.
TEST_F(EffectMaterialTest, FlipAppliesToFewFramesOnly) {
  for (int count : {3, 9}) {
    TempDir d;
    MakeSequence(d, count);
    auto src = Pictures(d.path(), 1);
    ASSERT_TRUE(src);
    const Pixels got = ReadTexture(src->GetTexture(1), 16, 8);
    const Pixels file = FfmpegRgba(src->GetPaths()[1]);
    Pixels flipped(file.size());
    for (int y = 0; y < 8; ++y)
      std::copy(file.begin() + (size_t)y * 64, file.begin() + (size_t)(y + 1) * 64,
                flipped.begin() + (size_t)(7 - y) * 64);
    EXPECT_TRUE(Near(got, count <= 5 ? flipped : file, 0)) << count << " frames";
  }
}

// The PNG decoder matches ffmpeg's RGBA decode for grey-alpha, palette with
// transparency and 16-bit pictures; the JPEG decoder for a plain JPEG.
TEST_F(EffectMaterialTest, DecodersMatchFfmpeg) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int tol;
  } cases[] = {
      {"ya8.png", {"-vf", "format=rgba,geq=r='X*16':g='X*16':b='X*16':a='Y*30',format=ya8"}, 0},
      {"pal8.png", {"-vf", "format=rgba,geq=r='X*16':g='Y*30':b=100:a='if(lt(X,8),0,255)',format=pal8"}, 0},
      // 16-bit samples keep their high byte; ffmpeg rounds.
      {"rgba64.png", {"-vf", "format=rgba64be"}, 1},
      {"grey.png", {"-vf", "format=gray"}, 0},
      {"rgb.png", {"-vf", "format=rgb24"}, 0},
      {"pic.jpg", {"-pix_fmt", "yuvj444p", "-q:v", "2"}, 4},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=16x8", "-frames:v", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir_.file(c.name));
    ASSERT_TRUE(Ffmpeg(args)) << c.name;
    const std::string path = dir_.file(c.name);
    const EffectPicture pic = path.substr(path.size() - 3) == "png" ? EffectVectorTextures2::DecodePng(path)
                                                                    : EffectVectorTextures2::DecodeJpeg(path);
    ASSERT_FALSE(pic.Empty()) << c.name;
    EXPECT_EQ(pic.width, 16);
    EXPECT_EQ(pic.height, 8);
    EXPECT_EQ(pic.channels, 4);
    EXPECT_TRUE(Near(pic.data, FfmpegRgba(path), c.tol)) << c.name;
  }
}

// Damaged and hostile files give no picture, a log line and an unchanged
// texture; nothing is read or written outside the buffers.
TEST_F(EffectMaterialTest, BadFilesDecodeNothing) {
  MakeSequence(dir_, 6, "jpg");
  std::string good = velmo_test::ReadFileText(dir_.file("2.jpg"));
  ASSERT_GT(good.size(), 20u);
  // Damaged header: the start-of-frame marker and what follows are gone.
  ASSERT_TRUE(velmo_test::WriteFileText(dir_.file("3.jpg"), good.substr(0, 20)));
  ASSERT_TRUE(velmo_test::WriteFileText(dir_.file("4.jpg"), ""));
  auto src = Pictures(dir_.path());
  ASSERT_TRUE(src);
  const GLuint t = src->GetTexture(1);
  const Pixels before = ReadTexture(t, 16, 8);
  LogCapture log;
  for (int i : {2, 3}) {
    EXPECT_EQ(src->GetTexture(i), t);
    EXPECT_TRUE(LogCapture::Has("[error info] jpeg decode " + src->GetPaths()[i] + " failed !"));
    EXPECT_TRUE(Near(ReadTexture(t, 16, 8), before, 0));
    EXPECT_EQ(src->GetWidth(i), 0);
  }

  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"huge.png", PngHeaderOnly(1000000, 1000000)},
      {"big.png", PngHeaderOnly(20000, 20000)},
      {"cut.png", PngHeaderOnly(16, 8) + std::string("\0\0\0\x10IDATxx", 10)},
      {"random.png", std::string("\x89PNG\r\n\x1a\nrandom bytes here", 25)},
      {"text.png", "not a picture"},
  };
  for (const auto& b : bad) {
    ASSERT_TRUE(velmo_test::WriteFileText(dir_.file(b.name), b.bytes));
    EXPECT_TRUE(EffectVectorTextures2::DecodePng(dir_.file(b.name)).Empty()) << b.name;
    // Also through stb_image, the few-frame way.
    auto one = Pictures(dir_.file(b.name));
    ASSERT_TRUE(one);
    one->GetFrameTexture(0);
    EXPECT_EQ(one->GetWidth(0), 0) << b.name;
  }
  EXPECT_TRUE(EffectVectorTextures2::DecodeJpeg(dir_.file("4.jpg")).Empty());
  EXPECT_TRUE(EffectVectorTextures2::DecodePng(dir_.file("missing.png")).Empty());
}

}  // namespace
