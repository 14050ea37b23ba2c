// Video materials: the clip source's custom I/O, times and decoding against
// ffprobe and ffmpeg, and the video textures (colour matrices, the alpha
// clip in its own time base, a short alpha clip, other pixel formats, the
// caller's GL state) on clips the ffmpeg tool makes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EffectTestUtil.h"
#include "LayerKindsFixture.h"
#include "effect/EffectResource.h"
#include "effect/EffectVideoMedia.h"
#include "effect/EffectViedoVectorTextures.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace qor_effect;
using namespace effect_test;
using velmo_test::LogCapture;
using velmo_test::MakeMedia;
using velmo_test::RunProgram;
using velmo_test::TempDir;

namespace {

constexpr int kW = 320, kH = 240;

std::vector<std::string> X264(std::vector<std::string> args, const std::string& pixFmt = "yuv420p") {
  for (const char* a : {"-c:v", "libx264", "-g", "25"}) args.push_back(a);
  args.push_back("-pix_fmt");
  args.push_back(pixFmt);
  return args;
}

// testsrc2 320x240, 25 fps, 2 s, one key frame a second.
std::string MainClip() {
  return MakeMedia("mat_main.mp4", X264({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"}));
}
std::string Bt470Clip() {
  return MakeMedia("mat_bt470.mp4",
                   X264({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-colorspace", "bt470bg"}));
}
std::string Yuv444Clip() {
  return MakeMedia("mat_444.mp4", X264({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1"}, "yuv444p"));
}
// A grey clip whose luma is 16 + 4 x the frame number, in `seconds` and a
// time scale of its own (0: the muxer's choice), of `size`.
std::string AlphaClip(int seconds, int timescale, const std::string& size = "320x240") {
  std::vector<std::string> args = {"-f",  "lavfi",
                                   "-i",  "color=c=black:s=" + size + ":r=25:d=" + std::to_string(seconds),
                                   "-vf", "format=yuv420p,geq=lum='16+N*4':cb=128:cr=128"};
  args = X264(args);
  if (timescale) {
    args.push_back("-video_track_timescale");
    args.push_back(std::to_string(timescale));
  }
  return MakeMedia("mat_alpha" + std::to_string(seconds) + "_" + std::to_string(timescale) + "_" + size + ".mp4", args);
}

void Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every frame of a clip as ffmpeg decodes it through `filter`, as raw bytes
// of `bytesPerPixel` per pixel; cached per clip and filter.
const std::vector<Pixels>& FfmpegFrames(const std::string& clip, const std::string& filter, int bytesPerPixel,
                                        const std::string& pixFmt) {
  static std::map<std::string, std::vector<Pixels>> cache;
  const std::string key = clip + "|" + filter;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::string out;
  RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", clip, "-vf", filter, "-pix_fmt", pixFmt, "-f",
              "rawvideo", "-"},
             &out);
  std::vector<Pixels> frames;
  const size_t size = (size_t)kW * kH * bytesPerPixel;
  for (size_t at = 0; at + size <= out.size(); at += size)
    frames.emplace_back(out.begin() + at, out.begin() + at + size);
  return cache[key] = frames;
}

const std::vector<Pixels>& RgbaFrames(const std::string& clip, const std::string& matrix) {
  return FfmpegFrames(clip, "scale=in_color_matrix=" + matrix + ":flags=accurate_rnd+full_chroma_int", 4, "rgba");
}

// A clip's decoded planes at full size (Y, U, V one after the other; chroma
// repeated, not interpolated).
const std::vector<Pixels>& SourcePlanes(const std::string& clip) {
  return FfmpegFrames(clip, "scale=flags=neighbor", 3, "yuv444p");
}

// The colour channels of `got` match `want` within `tol` wherever the
// reference is flat around the pixel (chroma is upsampled differently at
// edges); the flat part must be most of the picture. Alpha is `alpha`.
// With the clip's `source` planes, the chroma must be flat there too: a
// reference clipped to 0 or 255 looks flat where the chroma under it is not.
::testing::AssertionResult ColourMatches(const Pixels& got, const Pixels& want, int alpha, int tol = 4,
                                         const Pixels* source = nullptr) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
  const size_t plane = (size_t)kW * kH;
  if (source && source->size() != plane * 3) return ::testing::AssertionFailure() << "source planes differ";
  int flat = 0;
  for (int y = 2; y < kH - 2; ++y)
    for (int x = 2; x < kW - 2; ++x) {
      const uint8_t* w = At(want, kW, x, y);
      bool isFlat = true;
      for (int dy = -2; dy <= 2 && isFlat; ++dy)
        for (int dx = -2; dx <= 2 && isFlat; ++dx) {
          for (int c = 0; c < 3; ++c)
            if (std::abs((int)At(want, kW, x + dx, y + dy)[c] - (int)w[c]) > 2) isFlat = false;
          for (int p = 1; source && p < 3; ++p) {
            const uint8_t* planeAt = source->data() + plane * p;
            const size_t here = (size_t)y * kW + x, there = (size_t)(y + dy) * kW + x + dx;
            if (std::abs((int)planeAt[there] - (int)planeAt[here]) > 2) isFlat = false;
          }
        }
      const uint8_t* g = At(got, kW, x, y);
      if (g[3] != alpha) return ::testing::AssertionFailure() << "alpha " << (int)g[3] << " at " << x << "," << y;
      if (!isFlat) continue;
      ++flat;
      for (int c = 0; c < 3; ++c)
        if (std::abs((int)g[c] - (int)w[c]) > tol)
          return ::testing::AssertionFailure()
                 << "pixel " << x << "," << y << " channel " << c << ": " << (int)g[c] << " vs " << (int)w[c];
    }
  if (flat < kW * kH / 3) return ::testing::AssertionFailure() << "only " << flat << " flat pixels";
  return ::testing::AssertionSuccess();
}

class EffectVideoTest : public GLTest {
 protected:
  // A material folder holding the clips under the given names.
  std::string Folder(const std::vector<std::pair<std::string, std::string>>& clips) {
    dirs_.emplace_back(new TempDir());
    for (const auto& c : clips) Copy(c.first, dirs_.back()->file(c.second));
    return dirs_.back()->path();
  }
  std::shared_ptr<EffectViedoVectorTextures> Video(const std::string& folder, uint8_t flag = 0,
                                                   int32_t filter = GL_NEAREST) {
    return std::dynamic_pointer_cast<EffectViedoVectorTextures>(
        EffectResourceManager::GetTextures(folder, "", flag, filter));
  }
  std::vector<std::unique_ptr<TempDir>> dirs_;
};

// ---- The clip source ----------------------------------------------------------

// Times of a 25 fps clip with time base 1/12800: frame length, the ms seek,
// decoding at 0 and past the end, the drain, packet times against ffprobe.
TEST(EffectVideoMediaTest, TimesAndDecoding) {
  const std::string clip = MainClip();
  EffectVideoMedia m;
  ASSERT_EQ(m.Open(clip.c_str(), 0), 0);
  EXPECT_EQ(m.GetTimeBase().num, 1);
  EXPECT_EQ(m.GetTimeBase().den, 12800);
  EXPECT_EQ(m.GetFrameDuration(), 512);
  EXPECT_EQ(m.GetDuration(), 25600);
  EXPECT_FLOAT_EQ(m.GetFrameRate(), 25.0f);
  EXPECT_EQ(m.GetWidth(), kW);
  EXPECT_EQ(m.GetHeight(), kH);
  EXPECT_EQ(m.GetFrameCount(), 50);
  EXPECT_EQ(m.ReadPacket(1), nullptr);
  EXPECT_EQ(m.GetCachedFrame(0), nullptr);
  EXPECT_EQ(m.GetCachedFrame(-1), nullptr);

  // Packet times in stream order equal ffprobe's.
  std::string probe;
  ASSERT_EQ(RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts,dts,duration",
                        "-of", "csv=p=0", clip},
                       &probe),
            0);
  std::string mine;
  while (AVPacket* p = m.ReadPacket(0))
    mine += std::to_string(p->pts) + "," + std::to_string(p->dts) + "," + std::to_string(p->duration) + "\n";
  EXPECT_EQ(mine, probe);

  // Seek(1000 ms) lands on tick 12800, the second key frame.
  ASSERT_EQ(m.Seek(1000), 0);
  AVFrame* f = m.DecodeNext();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pts, 12800);

  {
    LogCapture log;
    EXPECT_EQ(m.DecodeAt(m.GetDuration() + 1), nullptr);
    EXPECT_TRUE(LogCapture::Has("[warn info] pos:25601 out of range"));
    EXPECT_EQ(m.DecodeAt(-1), nullptr);
    EXPECT_NE(m.DecodeAt(m.GetDuration()), nullptr);
  }
  // From the first frame every frame comes out once, in order; then the
  // drain is done and every further call gives null.
  f = m.DecodeAt(0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pts, 0);
  int frames = 1;
  int64_t last = 0;
  while ((f = m.DecodeNext()) != nullptr) {
    EXPECT_EQ(f->pts, last + 512);
    last = f->pts;
    ++frames;
  }
  EXPECT_EQ(frames, 50);
  EXPECT_EQ(m.DecodeNext(), nullptr);
  EXPECT_EQ(m.DecodeNext(), nullptr);

  // Key entries, in ms, one after another from the cursor.
  ASSERT_EQ(m.SeekTimestamp(0), 0);
  AVPacket* k = m.ReadKeyFrame(0);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->pts, 0);
  k = m.ReadKeyFrame(0);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->pts, 1000);
  EXPECT_EQ(m.ReadKeyFrame(0), nullptr);
  ASSERT_EQ(m.SeekTimestamp(0), 0);
  EXPECT_EQ(m.ReadKeyFrame(1500), nullptr);
  k = m.ReadKeyFrame(900);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->pts, 1000);
  EXPECT_EQ(m.DecodeKeyFrame(-1), nullptr);
  EXPECT_EQ(m.DecodeKeyFrame(m.GetDuration() + 1), nullptr);
}

// Files that are not clips, or clips cut short, fail cleanly.
TEST(EffectVideoMediaTest, BadClips) {
  TempDir dir;
  std::string bytes(3000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)((i * 2654435761u) >> 13);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("random.mp4"), bytes));
  const std::string whole = FileBytes(MainClip());
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("cut.mp4"), whole.substr(0, whole.size() / 2)));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("empty.mp4"), ""));
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {dir.file("random.mp4"), false}, {dir.file("cut.mp4"), false},  // the index is at the end and gone
      {dir.file("empty.mp4"), false},  {dir.file("missing.mp4"), false}, {dir.path(), false},
  };
  for (const auto& c : cases) {
    EffectVideoMedia m;
    EXPECT_EQ(m.Open(c.path.c_str(), 0) == 0, c.opens) << c.path;
    EXPECT_EQ(m.DecodeAt(0), nullptr) << c.path;
    EXPECT_EQ(m.DecodeNext(), nullptr) << c.path;
    EXPECT_EQ(m.GetFrameDuration(), 0) << c.path;
  }
  // The index first, then half the frames: the clip opens and ends early.
  const std::string fast =
      MakeMedia("mat_fast.mp4",
                X264({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-movflags", "+faststart"}));
  const std::string f = FileBytes(fast);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("fastcut.mp4"), f.substr(0, f.size() / 2)));
  EffectVideoMedia m;
  ASSERT_EQ(m.Open(dir.file("fastcut.mp4").c_str(), 0), 0);
  int frames = 0;
  for (AVFrame* fr = m.DecodeAt(0); fr; fr = m.DecodeNext()) ++frames;
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 50);
}

// The I/O callbacks: seeks outside the file are refused and keep the
// position; reads give the file's bytes whether they come from the read
// cache or the file, never fill the cache past its capacity, and end with
// AVERROR_EOF; a read the file cannot serve is AVERROR(EIO).
TEST(EffectVideoMediaTest, CustomIo) {
  // Noise encoded losslessly: a clip of more than the read cache's 4 MiB.
  const std::string big = MakeMedia(
      "mat_big.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-vf", "noise=alls=100:allf=t",
                      "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
  TempDir dir;
  const std::string path = dir.file("big.mp4");
  Copy(big, path);
  const std::string file = FileBytes(path);
  const int64_t size = (int64_t)file.size();
  ASSERT_GT(size, (int64_t)EffectVideoMedia::kCacheCapacity + 4096);

  EffectVideoMedia m;
  ASSERT_EQ(m.Open(path.c_str(), 0), 0);
  EXPECT_EQ(m.GetFileSize(), size);
  EXPECT_LE(m.GetCachedBytes(), EffectVideoMedia::kCacheCapacity);

  const struct {
    int64_t start;
    int64_t offset;
    int32_t whence;
    int64_t result;
    int64_t pos;
  } seeks[] = {
      {3, 0, AVSEEK_SIZE, size, 3},   {3, 10, SEEK_SET, 0, 10},   {3, size, SEEK_SET, 0, size},
      {3, size + 1, SEEK_SET, -1, 3}, {3, -1, SEEK_SET, -1, 3},   {3, 2, SEEK_CUR, 0, 5},
      {3, -4, SEEK_CUR, -1, 3},       {3, size, SEEK_CUR, -1, 3}, {3, 100, SEEK_SET | AVSEEK_FORCE, 0, 100},
      {3, 0, SEEK_END, -1, 3},
  };
  for (const auto& s : seeks) {
    ASSERT_EQ(m.SeekData(s.start, SEEK_SET), 0);
    EXPECT_EQ(m.SeekData(s.offset, s.whence), s.result) << s.offset << " whence " << s.whence;
    EXPECT_EQ(m.GetReadPos(), s.pos) << s.offset << " whence " << s.whence;
  }

  const int64_t cap = EffectVideoMedia::kCacheCapacity;
  const struct {
    int64_t pos;
    int32_t size;
    int32_t got;
  } reads[] = {
      {0, 4096, 4096},             // from the cache
      {1000, 70000, 70000},        // inside the cached prefix
      {cap / 2 - 10, 100, 100},    // past the half
      {cap - 100, 1000, 1000},     // across the capacity
      {cap + 5000, 65536, 65536},  // beyond it
      {size - 10, 100, 10},        // the last bytes
      {size, 100, AVERROR_EOF},    // at the end
  };
  for (const auto& r : reads) {
    ASSERT_EQ(m.SeekData(r.pos, SEEK_SET), 0);
    std::vector<uint8_t> buf((size_t)r.size, 0xEE);
    EXPECT_EQ(m.ReadData(buf.data(), r.size), r.got) << r.pos;
    if (r.got > 0) {
      EXPECT_EQ(std::string((const char*)buf.data(), (size_t)r.got), file.substr((size_t)r.pos, (size_t)r.got))
          << r.pos;
      EXPECT_EQ(m.GetReadPos(), r.pos + r.got);
    }
    EXPECT_LE(m.GetCachedBytes(), EffectVideoMedia::kCacheCapacity);
  }
  // Sequential reads from the start fill the cache up to its capacity and
  // no further; the bytes stay right.
  EffectVideoMedia seq;
  ASSERT_EQ(seq.Open(path.c_str(), 0), 0);
  ASSERT_EQ(seq.SeekData(seq.GetCachedBytes(), SEEK_SET), 0);
  std::vector<uint8_t> buf(300000);
  while (seq.GetReadPos() < cap + 600000) {
    const int64_t at = seq.GetReadPos();
    const int32_t got = seq.ReadData(buf.data(), (int32_t)buf.size());
    ASSERT_GT(got, 0);
    ASSERT_EQ(std::string((const char*)buf.data(), (size_t)got), file.substr((size_t)at, (size_t)got));
    EXPECT_LE(seq.GetCachedBytes(), EffectVideoMedia::kCacheCapacity);
  }
  ASSERT_EQ(seq.SeekData(1234, SEEK_SET), 0);
  ASSERT_EQ(seq.ReadData(buf.data(), 5000), 5000);
  EXPECT_EQ(std::string((const char*)buf.data(), 5000), file.substr(1234, 5000));

  // The file shrinks under the open reader: a read it cannot serve.
  ASSERT_EQ(truncate(path.c_str(), size / 2), 0);
  ASSERT_EQ(m.SeekData(size / 2 + 1000, SEEK_SET), 0);
  EXPECT_EQ(m.ReadData(buf.data(), 500), AVERROR(EIO));
  EXPECT_EQ(m.GetReadPos(), size / 2 + 1000);
}

// ---- Video textures ----------------------------------------------------------

// Mean absolute difference of the colour channels over the whole picture.
double MeanColourDiff(const Pixels& a, const Pixels& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (i % 4 != 3) sum += std::abs((int)a[i] - (int)b[i]);
  return sum / ((double)a.size() * 3 / 4);
}

// Frame i of one clip matches ffmpeg's frame i with the BT.709 matrix, or
// BT.601 for a clip tagged bt470bg, opaque; in any order of requests, each
// converted once. A linear-filtered material interpolates chroma between
// its samples as ffmpeg's reference does, which keeps it close to the
// reference at colour edges too; repeated chroma is about 2 off on average
// on these pictures.
TEST_F(EffectVideoTest, FramesMatchFfmpeg) {
  const struct {
    std::string clip;
    const char* matrix;
    int32_t filter;
  } cases[] = {{MainClip(), "bt709", GL_NEAREST},
               {Bt470Clip(), "bt601", GL_NEAREST},
               {MainClip(), "bt709", GL_LINEAR},
               {Bt470Clip(), "bt601", GL_LINEAR}};
  for (const auto& c : cases) {
    auto v = Video(Folder({{c.clip, "clip.mp4"}}), 0, c.filter);
    ASSERT_TRUE(v) << c.matrix;
    EXPECT_FALSE(v->HasAlpha());
    EXPECT_EQ(v->GetCount(), 50);
    EXPECT_EQ(v->GetFrameRate(), 25);
    EXPECT_EQ(v->GetWidth(0), kW);
    EXPECT_EQ(v->GetHeight(7), kH);
    const std::vector<Pixels>& want = RgbaFrames(c.clip, c.matrix);
    ASSERT_EQ(want.size(), 50u);
    const std::vector<Pixels>& source = SourcePlanes(c.clip);
    ASSERT_EQ(source.size(), 50u);
    for (int i : {37, 13, 14, 20, 0, 49}) {
      const GLuint t = v->GetTexture(i);
      ASSERT_NE(t, 0u);
      const Pixels got = ReadTexture(t, kW, kH);
      EXPECT_TRUE(ColourMatches(got, want[(size_t)i], 255, 4, &source[(size_t)i]))
          << c.matrix << " filter " << c.filter << " frame " << i;
      if (c.filter == GL_LINEAR) {
        EXPECT_LT(MeanColourDiff(got, want[(size_t)i]), 1.25) << c.matrix << " frame " << i;
      }
    }
    const int converts = v->GetConvertCount();
    EXPECT_EQ(converts, 6);
    v->GetTexture(13);
    EXPECT_EQ(v->GetConvertCount(), converts);
    LogCapture log;
    EXPECT_EQ(v->GetTexture(50), 0u);
    EXPECT_EQ(v->GetTexture(-1), 0u);
    EXPECT_EQ(v->GetFrameTexture(0), 0u);
    EXPECT_TRUE(LogCapture::Lines().empty());
  }
}

// A clip played through in order keeps a few textures, not one per frame; a
// frame that has left the ring converts again when asked for and matches
// ffmpeg's; a frame still in it is not converted again. The flip flag gives
// the same pictures mirrored top to bottom.
TEST_F(EffectVideoTest, FramesComeFromASmallRing) {
  const std::string clip = MainClip();
  auto v = Video(Folder({{clip, "clip.mp4"}}));
  ASSERT_TRUE(v);
  const std::vector<Pixels>& want = RgbaFrames(clip, "bt709");
  std::set<GLuint> names;
  for (int i = 0; i < v->GetCount(); ++i) names.insert(v->GetTexture(i));
  EXPECT_EQ(v->GetConvertCount(), 50);
  EXPECT_EQ((int)names.size(), EffectViedoVectorTextures::kRingSize);
  const GLuint last = v->GetTexture(49);
  EXPECT_EQ(v->GetConvertCount(), 50);
  for (int i : {3, 30, 3}) {
    const GLuint t = v->GetTexture(i);
    EXPECT_NE(t, last);
    EXPECT_TRUE(ColourMatches(ReadTexture(t, kW, kH), want[(size_t)i], 255, 4, &SourcePlanes(clip)[(size_t)i]))
        << "frame " << i;
  }
  EXPECT_EQ(v->GetConvertCount(), 52);
  EXPECT_EQ(v->GetTexture(49), last);

  auto flipped = Video(Folder({{clip, "clip.mp4"}}), 1);
  ASSERT_TRUE(flipped);
  for (int i : {0, 27}) {
    const Pixels up = ReadTexture(v->GetTexture(i), kW, kH);
    const Pixels down = ReadTexture(flipped->GetTexture(i), kW, kH);
    Pixels mirrored(down.size());
    const size_t row = (size_t)kW * 4;
    for (int y = 0; y < kH; ++y)
      std::copy(down.begin() + (long)(row * (size_t)(kH - 1 - y)), down.begin() + (long)(row * (size_t)(kH - y)),
                mirrored.begin() + (long)(row * (size_t)y));
    EXPECT_TRUE(Near(up, mirrored, 1)) << "frame " << i;
  }
}

// A colour clip and an alpha clip: the output alpha is the alpha clip's
// luma at the same time, also when the alpha clip counts time in another
// base or has another size (stretched over the frame); past the end of a
// shorter alpha clip an index logs and stays empty.
TEST_F(EffectVideoTest, AlphaClip) {
  const std::string main = MainClip();
  const struct {
    std::string alpha;
    const char* what;
    const char* luma;  // ffmpeg's filter for the alpha clip's luma at the frame's size
  } cases[] = {
      {AlphaClip(2, 0), "same base", "extractplanes=y"},
      {AlphaClip(2, 90000), "90 kHz base", "extractplanes=y"},
      {AlphaClip(2, 0, "160x120"), "half size", "scale=320:240:flags=neighbor,format=yuv420p,extractplanes=y"}};
  for (const auto& c : cases) {
    auto v = Video(Folder({{main, "a.mp4"}, {c.alpha, "a_alpha.mp4"}}));
    ASSERT_TRUE(v) << c.what;
    EXPECT_TRUE(v->HasAlpha());
    ASSERT_EQ(v->GetClipPaths().size(), 2u);
    EXPECT_EQ(v->GetClipPaths()[0].substr(v->GetClipPaths()[0].size() - 5), "a.mp4");
    const std::vector<Pixels>& luma = FfmpegFrames(c.alpha, c.luma, 1, "gray");
    ASSERT_EQ(luma.size(), 50u);
    const std::vector<Pixels>& colour = RgbaFrames(main, "bt709");
    for (int i : {3, 30, 31, 12}) {
      const Pixels got = ReadTexture(v->GetTexture(i), kW, kH);
      const int a = luma[(size_t)i][(size_t)(kW * 10 + 10)];
      EXPECT_EQ(a, 16 + 4 * i) << c.what;
      EXPECT_TRUE(ColourMatches(got, colour[(size_t)i], a, 4, &SourcePlanes(main)[(size_t)i]))
          << c.what << " frame " << i;
    }
  }
  auto v = Video(Folder({{main, "clip.mp4"}, {AlphaClip(1, 0), "clip_a.mp4"}}));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetClipPaths()[1].substr(v->GetClipPaths()[1].size() - 10), "clip_a.mp4");
  const Pixels early = ReadTexture(v->GetTexture(10), kW, kH);
  EXPECT_EQ(At(early, kW, 5, 5)[3], 16 + 40);
  LogCapture log;
  v->GetTexture(30);
  v->GetTexture(30);
  EXPECT_EQ(LogCapture::Count("[error infor] decode1 null frame,index:30"), 1);
}

// Frames in a pixel format other than 4:2:0 give a transparent texture and
// no log line; 29.97 fps reports 30.
TEST_F(EffectVideoTest, OtherFormatsAndRates) {
  auto v = Video(Folder({{Yuv444Clip(), "clip.mp4"}}));
  ASSERT_TRUE(v);
  LogCapture log;
  const Pixels px = ReadTexture(v->GetTexture(4), kW, kH);
  EXPECT_TRUE(Near(px, Pixels(px.size(), 0), 0));
  EXPECT_TRUE(LogCapture::Lines().empty());

  const std::string ntsc =
      MakeMedia("mat_ntsc.mp4", X264({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001:duration=0.5"}));
  auto n = Video(Folder({{ntsc, "n.mp4"}}));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->GetFrameRate(), 30);
}

// Which folders make a video material, and clean failures for bad clips.
TEST_F(EffectVideoTest, SourcesAndBadClips) {
  const std::string main = MainClip();
  TempDir bad;
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)((i * 2246822519u) >> 11);
  ASSERT_TRUE(velmo_test::WriteFileText(bad.file("clip.mp4"), bytes));
  EXPECT_FALSE(EffectResourceManager::GetTextures(bad.path(), "", 0, GL_LINEAR));
  TempDir cut;
  const std::string whole = FileBytes(main);
  ASSERT_TRUE(velmo_test::WriteFileText(cut.file("clip.mp4"), whole.substr(0, whole.size() / 3)));
  EXPECT_FALSE(EffectResourceManager::GetTextures(cut.path(), "", 0, GL_LINEAR));

  // A clip's own path is no material; a folder of three clips is pictures.
  const std::string one = Folder({{main, "clip.mp4"}});
  EXPECT_FALSE(EffectResourceManager::GetTextures(one + "clip.mp4", "", 0, GL_LINEAR));
  auto three =
      EffectResourceManager::GetTextures(Folder({{main, "a.mp4"}, {main, "b.mp4"}, {main, "c.mp4"}}), "", 0, GL_LINEAR);
  ASSERT_TRUE(three);
  EXPECT_FALSE(std::dynamic_pointer_cast<EffectViedoVectorTextures>(three));
  // The name given at creation comes back.
  auto named = EffectResourceManager::GetTextures(one, "mask", 1, GL_LINEAR);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->GetName(), "mask");
}

// A conversion leaves the caller's framebuffer, program, texture units,
// buffers, blending, viewport and clear colour as they were.
TEST_F(EffectVideoTest, ConversionKeepsCallerState) {
  auto v = Video(Folder({{MainClip(), "a.mp4"}, {AlphaClip(2, 0), "a_alpha.mp4"}}));
  ASSERT_TRUE(v);
  auto program = EffectResourceManager::GetProgram(
      "caller", "#version 330\nin vec2 p;\nvoid main(){gl_Position=vec4(p,0.0,1.0);}\n",
      "#version 330\nout vec4 c;\nvoid main(){c=vec4(1.0);}\n");
  ASSERT_TRUE(program);
  const GLuint fbo = Framebuffer();
  const GLuint target = Texture(8, 8);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  program->Use();
  GLuint vao = 0, vbo = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  const GLuint units[5] = {Texture(4, 4), Texture(4, 4), Texture(4, 4), Texture(4, 4), Texture(4, 4)};
  for (int i = 0; i < 5; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, units[i]);
  }
  glActiveTexture(GL_TEXTURE2);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
  glViewport(1, 2, 5, 6);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);

  for (int i : {0, 1}) v->BindTexture(4, i);

  GLint value = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ((GLuint)value, fbo);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ((GLuint)value, fbo);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &value);
  EXPECT_EQ((GLuint)value, target);
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ((GLuint)value, program->GetProgram());
  glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
  EXPECT_EQ(value, GL_TEXTURE4);  // BindTexture's own unit
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
  EXPECT_EQ((GLuint)value, v->GetTexture(1));
  for (int i = 0; i < 4; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ((GLuint)value, units[i]) << "unit " << i;
  }
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
  EXPECT_EQ((GLuint)value, vao);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
  EXPECT_EQ((GLuint)value, vbo);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  const struct {
    GLenum name;
    GLint want;
  } blend[] = {{GL_BLEND_SRC_RGB, GL_ONE},
               {GL_BLEND_DST_RGB, GL_ONE},
               {GL_BLEND_SRC_ALPHA, GL_ZERO},
               {GL_BLEND_DST_ALPHA, GL_ONE},
               {GL_UNPACK_ROW_LENGTH, 3}};
  for (const auto& b : blend) {
    glGetIntegerv(b.name, &value);
    EXPECT_EQ(value, b.want) << b.name;
  }
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[0], 1);
  EXPECT_EQ(vp[1], 2);
  EXPECT_EQ(vp[2], 5);
  EXPECT_EQ(vp[3], 6);
  GLfloat cc[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, cc);
  EXPECT_FLOAT_EQ(cc[1], 0.5f);
  // The converted frames are right all the same.
  EXPECT_EQ(At(ReadTexture(v->GetTexture(1), kW, kH), kW, 3, 3)[3], 20);

  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glDisable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &vbo);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// On a software renderer the picture is converted in plain code and
// uploaded instead of drawn by the conversion program; the renderer
// override forces each way here. Both give the same pixels within 1 level
// for every matrix (full range is read as limited by both: the program does
// not tell them apart; the RGB code shows luma as red), flipped or not,
// linear or nearest, pictures of odd sizes and odd chroma, and alpha clips
// of the picture's size, of half of it and larger. Not exactly: the plain
// code takes the rasterizer's 8-bit filter weights and its rounding of each
// mixed level, but computes the matrix in fixed point where the program
// uses single precision floats, which can round a value within a hair of a
// half level the other way.
TEST_F(EffectVideoTest, ProcessorConversionMatchesProgram) {
  const std::string small = "testsrc2=size=202x114:rate=25:duration=1";
  auto pattern = [](const std::string& size) {
    return MakeMedia("mat_pattern_" + size + ".mp4",
                     X264({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=2"}));
  };
  const struct {
    const char* what;
    std::string clip;
    std::string alpha;  // none when empty
    uint8_t flip;
    int32_t filter;
    int w, h;
  } cases[] = {
      {"bt709 linear", MainClip(), "", 0, GL_LINEAR, kW, kH},
      {"bt601 linear flipped", Bt470Clip(), "", 1, GL_LINEAR, kW, kH},
      {"bt601 nearest", Bt470Clip(), "", 0, GL_NEAREST, kW, kH},
      {"full range, odd chroma",
       MakeMedia("mat_full.mp4", X264({"-f", "lavfi", "-i", small, "-colorspace", "bt470bg"}, "yuvj420p")), "", 0,
       GL_LINEAR, 202, 114},
      {"bt2020, odd chroma", MakeMedia("mat_2020.mp4", X264({"-f", "lavfi", "-i", small, "-colorspace", "bt2020nc"})),
       "", 1, GL_LINEAR, 202, 114},
      {"rgb code", MakeMedia("mat_rgb.mp4", X264({"-f", "lavfi", "-i", small, "-colorspace", "rgb"})), "", 0, GL_LINEAR,
       202, 114},
      {"odd size",
       MakeMedia("mat_odd.avi", {"-f", "lavfi", "-i", small, "-vf", "crop=201:113:0:0:exact=1", "-pix_fmt", "yuv420p",
                                 "-c:v", "ffv1"}),
       "", 1, GL_LINEAR, 201, 113},
      {"odd size nearest",
       MakeMedia("mat_odd.avi", {"-f", "lavfi", "-i", small, "-vf", "crop=201:113:0:0:exact=1", "-pix_fmt", "yuv420p",
                                 "-c:v", "ffv1"}),
       "", 0, GL_NEAREST, 201, 113},
      {"alpha same size", MainClip(), pattern("320x240"), 0, GL_LINEAR, kW, kH},
      {"alpha half size flipped", MainClip(), pattern("160x120"), 1, GL_LINEAR, kW, kH},
      {"alpha half size nearest", MainClip(), pattern("160x120"), 0, GL_NEAREST, kW, kH},
      {"alpha larger", MainClip(), pattern("400x300"), 0, GL_LINEAR, kW, kH},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> clips = {{c.clip, "v.mp4"}};
    if (!c.alpha.empty()) clips.push_back({c.alpha, "v_alpha.mp4"});
    const std::string folder = Folder(clips);
    auto make = [&](int renderer) {
      SoftwareRendererOverride mode(renderer);
      return std::dynamic_pointer_cast<EffectViedoVectorTextures>(
          EffectResourceManager::CreateTextures(folder, "", c.flip, c.filter));
    };
    auto drawn = make(0), uploaded = make(1);
    ASSERT_TRUE(drawn && uploaded) << c.what;
    ASSERT_EQ(uploaded->HasAlpha(), !c.alpha.empty()) << c.what;
    // In order (the frames after the first are decoded ahead) and sought.
    for (int i : {0, 1, 2, 17, 5}) {
      Pixels want, got;
      {
        SoftwareRendererOverride mode(0);
        want = ReadTexture(drawn->GetTexture(i), c.w, c.h);
      }
      {
        SoftwareRendererOverride mode(1);
        got = ReadTexture(uploaded->GetTexture(i), c.w, c.h);
      }
      ASSERT_EQ(got.size(), want.size()) << c.what;
      int worst = 0, off = 0;
      for (size_t k = 0; k < got.size(); ++k) {
        const int d = std::abs((int)got[k] - (int)want[k]);
        worst = std::max(worst, d);
        off += d > 0;
      }
      EXPECT_LE(worst, 1) << c.what << " frame " << i << ": " << off << " of " << got.size() << " values differ";
    }
    EXPECT_EQ(drawn->GetUploadCount(), 0) << c.what;
    EXPECT_EQ(uploaded->GetUploadCount(), 5) << c.what;
  }

  // A renderer whose answer changes between frames: the frame decoded ahead
  // one way is converted the other way when asked for.
  const std::string folder = Folder({{MainClip(), "v.mp4"}});
  std::shared_ptr<EffectViedoVectorTextures> drawn, mixed;
  {
    SoftwareRendererOverride mode(0);
    drawn = std::dynamic_pointer_cast<EffectViedoVectorTextures>(
        EffectResourceManager::CreateTextures(folder, "", 0, GL_LINEAR));
    mixed = std::dynamic_pointer_cast<EffectViedoVectorTextures>(
        EffectResourceManager::CreateTextures(folder, "", 0, GL_LINEAR));
  }
  ASSERT_TRUE(drawn && mixed);
  for (int i = 0; i < 6; ++i) {
    Pixels want;
    {
      SoftwareRendererOverride mode(0);
      want = ReadTexture(drawn->GetTexture(i), kW, kH);
    }
    SoftwareRendererOverride mode(i % 2);
    EXPECT_TRUE(Near(ReadTexture(mixed->GetTexture(i), kW, kH), want, 1)) << "frame " << i;
  }
  EXPECT_EQ(mixed->GetUploadCount(), 3);
}

// Frames decoded ahead on the worker while a clip with an alpha clip plays in
// order (with jumps) are byte for byte those of the same material asked back
// to front, where every frame is sought. A material dropped while its worker
// decodes stops and joins it.
TEST_F(EffectVideoTest, DecodedAheadMatchesSoughtFrames) {
  const std::string folder = Folder({{MainClip(), "a.mp4"}, {AlphaClip(2, 0), "b.mp4"}});
  auto make = [&] {
    return std::dynamic_pointer_cast<EffectViedoVectorTextures>(
        EffectResourceManager::CreateTextures(folder, "", 0, GL_LINEAR));
  };
  auto sought = make();
  auto played = make();
  ASSERT_TRUE(sought && played);
  ASSERT_TRUE(played->HasAlpha());
  const int n = played->GetCount();
  ASSERT_EQ(n, 50);
  std::vector<Pixels> want((size_t)n);
  for (int i = n - 1; i >= 0; --i) want[(size_t)i] = ReadTexture(sought->GetTexture(i), kW, kH);
  std::vector<int> order;
  for (int i = 0; i < 20; ++i) order.push_back(i);
  for (int i = 35; i < 50; ++i) order.push_back(i);
  for (int i = 20; i < 35; ++i) order.push_back(i);
  for (int i : order)
    EXPECT_TRUE(Near(ReadTexture(played->GetTexture(i), kW, kH), want[(size_t)i], 0)) << "frame " << i;
  EXPECT_EQ(played->GetConvertCount(), n);

  auto dropped = make();
  ASSERT_TRUE(dropped);
  dropped->GetTexture(0);
  dropped.reset();
}

}  // namespace
