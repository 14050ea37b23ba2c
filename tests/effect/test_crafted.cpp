// Effect packages made to hurt: a clip whose header claims more frames than
// the file holds, times, intervals and rates at the ends of their ranges, a
// track's external source timed over the track's own span, a decoder that
// must be read before it takes the next packet, and a LUT picture of a shape
// the lookup cannot use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "effect/EffectResource.h"
#include "effect/EffectTrack.h"
#include "effect/EffectVideoMedia.h"
#include "effect/EffectViedoVectorTextures.h"
#include "effect/LayerKindsFixture.h"
#include "effect/TracksFixture.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace qor_effect;
using namespace effect_test;
using velmo_test::LogCapture;
using velmo_test::RunProgram;
using velmo_test::TempDir;

namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void PutLe32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = (char)((v >> (8 * i)) & 0xff);
}

// A five-frame MJPEG AVI of 16x16 made by ffmpeg.
std::string SmallAvi(const TempDir& dir) {
  const std::string path = dir.file("small.avi");
  EXPECT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=red:s=16x16:r=10", "-frames:v", "5", "-c:v", "mjpeg", path}),
            0);
  return FileBytes(path);
}

// The AVI with its header's frame counts (the main header's total frames
// and the video stream header's length) set to `frames`.
std::string ClaimFrames(std::string avi, uint32_t frames) {
  const size_t avih = avi.find("avih");
  const size_t strh = avi.find("strh");
  EXPECT_NE(avih, std::string::npos);
  EXPECT_NE(strh, std::string::npos);
  PutLe32(avi, avih + 8 + 16, frames);
  PutLe32(avi, strh + 8 + 32, frames);
  return avi;
}

using CraftedVideoTest = GLTest;

// The frame count of a video material's header is bounded by the bytes of
// the file: a 7 KB clip claiming 2^31 - 1 frames (16 GiB of bookkeeping) is
// refused before anything is sized by the claim; the honest clip opens.
TEST_F(CraftedVideoTest, HeaderFrameCountBoundedByTheFile) {
  TempDir work;
  const std::string avi = SmallAvi(work);
  ASSERT_FALSE(avi.empty());
  LogCapture log;
  const struct {
    uint32_t claim;  // 0: the header as ffmpeg wrote it
    int count;       // frames of the material, -1: refused
  } cases[] = {{0, 5}, {0x7fffffffu, -1}, {(uint32_t)avi.size() + 1, -1}};
  for (const auto& c : cases) {
    TempDir folder;
    ASSERT_TRUE(velmo_test::WriteFileText(folder.file("clip.mp4"), c.claim ? ClaimFrames(avi, c.claim) : avi));
    auto source = EffectResourceManager::GetTextures(folder.path(), "", 0, GL_NEAREST);
    if (c.count < 0) {
      EXPECT_FALSE(source) << c.claim;
      continue;
    }
    ASSERT_TRUE(source) << c.claim;
    ASSERT_TRUE(std::dynamic_pointer_cast<EffectViedoVectorTextures>(source));
    EXPECT_EQ(source->GetCount(), c.count) << c.claim;
  }
  EXPECT_TRUE(LogCapture::Has("claims 2147483647 frames")) << "no log line for the refused clip";
}

// ---- Decoding ---------------------------------------------------------------

// A decoder that already holds a decoded picture and a packet it has not
// yet taken refuses the next packet (EAGAIN) until a picture is read. That
// packet is kept and handed over later: every packet of the clip comes out
// as its picture, in order.
TEST(CraftedDecodeTest, PacketRefusedWhileOutputFullIsKept) {
  TempDir dir;
  const int kFrames = 12;
  const std::string path = dir.file("intra.avi");
  ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=32x32:rate=10", "-frames:v", std::to_string(kFrames), "-c:v", "mjpeg", path}),
            0);
  AVFormatContext* fmt = nullptr;
  ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(stream, 0);
  AVCodecContext* streamCtx = avcodec_alloc_context3(nullptr);
  ASSERT_GE(avcodec_parameters_to_context(streamCtx, fmt->streams[stream]->codecpar), 0);
  std::vector<AVPacket*> packets;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == stream) packets.push_back(av_packet_clone(pkt));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  ASSERT_EQ((int)packets.size(), kFrames);

  {
    EffectVideoDec dec;
    ASSERT_EQ(dec.Open(streamCtx), 0);
    AVCodecContext* ctx = dec.GetContext();
    ASSERT_NE(ctx, nullptr);
    // Fill the decoder without reading until it refuses a packet.
    size_t next = 0;
    while (next < packets.size() && avcodec_send_packet(ctx, packets[next]) == 0) ++next;
    ASSERT_LT(next, packets.size()) << "the decoder never asked to be read";

    std::vector<int64_t> pts;
    AVFrame* frame = av_frame_alloc();
    for (; next < packets.size(); ++next)
      if (dec.DecodeTo(packets[next], frame) == 0) pts.push_back(frame->pts);
    for (int i = 0; i < 4 * kFrames && dec.DecodeTo(nullptr, frame) == 0; ++i) pts.push_back(frame->pts);
    av_frame_free(&frame);

    ASSERT_EQ((int)pts.size(), kFrames) << "a packet was lost";
    for (int i = 0; i < kFrames; ++i) {
      const AVPacket* p = packets[i];
      EXPECT_EQ(pts[i], p->pts != AV_NOPTS_VALUE ? p->pts : p->dts) << i;
    }
  }
  for (AVPacket*& p : packets) av_packet_free(&p);
  avcodec_free_context(&streamCtx);
  avformat_close_input(&fmt);
}

// ---- Times and rates at the ends of their ranges -----------------------------

TEST(CraftedTimesTest, FrameIndexOfExtremeRatesAndTimes) {
  // The quotient of the rule, then the loop arithmetic in 64 bits.
  const float q = (float)INT32_MAX / (1000.0f / (float)INT32_MAX);
  const int64_t n = (int64_t)std::round((double)q);
  const struct {
    int32_t rate, time, last, mode, want;
  } cases[] = {
      {INT32_MAX, INT32_MAX, 9, 0, 0},
      {INT32_MAX, INT32_MAX, 9, 1, 9},
      {INT32_MAX, INT32_MAX, 9, 2, (int32_t)(n % 9)},
      {INT32_MIN, INT32_MAX, 9, 2, INT32_MIN},  // far before the first frame
      {1, INT32_MIN, 9, 2, -2147484},
      {25, 400, 9, 2, 1},  // the rule's own example still holds
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetFrameIndex(c.rate, c.time, c.last, c.mode), c.want)
        << c.rate << " " << c.time << " " << c.last << " " << c.mode;
}

TEST(CraftedTimesTest, SourceProgressOfNonFiniteWindows) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float start, end;
    bool loop;
  } cases[] = {{-inf, 0, false}, {0, inf, false},       {nan, 100, true},
               {0, nan, false},  {-3e38f, 3e38f, true}, {2e19f, 2e19f + 1e13f, false}};
  for (const auto& c : cases)
    EXPECT_EQ(EffectTrack::SourceProgress(0.7f, 100, 1000, true, false, c.loop, c.start, c.end), 0.0f)
        << c.start << " " << c.end;
  // Ordinary windows keep their progress.
  EXPECT_FLOAT_EQ(EffectTrack::SourceProgress(0.7f, 700, 1000, true, false, false, 200, 1200), 0.5f);
}

using CraftedTracksTest = TracksTest;

// Start, duration and end at the ends of the 32-bit range: the sums stay in
// range and the window still works.
TEST_F(CraftedTracksTest, TrackTimeSumsStayInRange) {
  auto r = Make(
      "{\"tracks\":[{\"sMS\":2147483000,\"durMS\":2147483000,\"layers\":{\"copy\":{}}},"
      "{\"sMS\":2147483647,\"eMS\":-2147483648,\"layers\":{\"copy\":{}}},"
      "{\"sMS\":-2147483648,\"eMS\":2147483647,\"rep\":true,\"layers\":{\"copy\":{}}}]}");
  ASSERT_EQ(r->GetTracks().size(), 3u);
  EffectTrack& big = *r->GetTracks()[0];
  EXPECT_EQ(big.GetEnd(), INT32_MAX);
  int32_t t = INT32_MAX;
  EXPECT_TRUE(big.MapTime(&t));
  EXPECT_EQ(t, 647);
  t = 0;
  EXPECT_FALSE(big.MapTime(&t));

  EffectTrack& inverted = *r->GetTracks()[1];
  t = INT32_MAX;
  EXPECT_FALSE(inverted.MapTime(&t));  // its span is below 0
  EXPECT_EQ(inverted.GetDuration(), INT32_MIN);

  EffectTrack& whole = *r->GetTracks()[2];
  t = INT32_MAX;
  EXPECT_TRUE(whole.MapTime(&t));
  EXPECT_EQ(whole.GetDuration(), INT32_MAX);
  EXPECT_EQ(t, 1);  // (2^31 - 1 + 2^31) mod (2^31 - 1)
}

// A track at 1000 to 3000 ms of a 6000 ms item with an eleven-picture
// source and no frame rates: the source runs over the track's 2000 ms, so
// the item's 2000 ms shows picture 5 and its 3000 ms picture 10. The
// progress the source gives is what the later tracks of the frame see.
TEST_F(CraftedTracksTest, ExternalSourceTimedOverTheTrackSpan) {
  const int w = 16, h = 8;
  ASSERT_EQ(mkdir(dir_.file("pics").c_str(), 0755), 0);
  // Picture i (from 0) has red 20 * i.
  ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=black:s=16x8:r=25", "-vf", "format=rgb24,geq=r='N*20':g=20:b=40", "-frames:v", "11",
                        "-start_number", "0", dir_.file("pics") + "/%02d.png"}),
            0);
  const Pixels white = Solid(w, h, 255, 255, 255);
  const std::string track = "{\"src\":\"pics\",\"sMS\":1000,\"durMS\":2000,\"layers\":{\"copy\":{}}}";
  // Active only while the progress lies in 0.45 .. 0.55; then the white input
  // covers the first track's picture.
  const std::string later =
      "{\"src\":\"_0\",\"runByF\":true,\"sF\":0.45,\"eF\":0.55,\"merge_type\":\"normal\",\"layers\":{\"copy\":{}}}";
  const struct {
    bool two;
    int32_t time;
    int red, green, blue;
  } cases[] = {
      {false, 1000, 0, 20, 40},    {false, 2000, 100, 20, 40}, {false, 3000, 200, 20, 40},
      {true, 2000, 255, 255, 255}, {true, 3000, 200, 20, 40},
  };
  for (const auto& c : cases) {
    auto r = Make("{\"tracks\":[" + track + (c.two ? "," + later : std::string()) + "]}");
    ASSERT_EQ(r->GetTracks().size(), c.two ? 2u : 1u);
    Run run = Draw(*r, white, w, h, Param(w, h, c.time, 6000));
    EXPECT_TRUE(PixelNear(At(run.out, w, 3, 3), c.red, c.green, c.blue, 255, 6))
        << (c.two ? "two tracks" : "one track") << " at " << c.time;
  }
}

// ---- Layers -----------------------------------------------------------------

using CraftedLayersTest = LayerKindsTest;

Pixels Colour(int i) { return Solid(64, 36, (uint8_t)(i * 20), (uint8_t)(250 - i * 20), 50); }

// Start and interval at the ends of the 32-bit range: INT32_MIN / -1 and
// the difference to INT32_MIN are formed in 64 bits.
TEST_F(CraftedLayersTest, StillFrameExtremeStartAndInterval) {
  const struct {
    const char* start;
    const char* interval;
    int32_t times[3];
    int shows[3];  // colour index shown at each step (the input of step i is colour i)
  } cases[] = {
      // Every time lies in segment 0 (a negative quotient counts as 0).
      {"-2147483648", "-1", {0, 100, INT32_MAX}, {0, 0, 0}},
      // Segments of 2^31 - 1 ms from INT32_MIN: 0 and 1 lie in the second.
      {"-2147483648", "2147483647", {0, 1, INT32_MAX}, {0, 0, 2}},
      // Before the start the input passes; after it one endless segment.
      {"2147483647", "-2147483648", {0, INT32_MAX - 1, INT32_MAX}, {0, 1, 1}},
  };
  for (const auto& c : cases) {
    const std::string json =
        std::string("{\"startTime\":{\"c\":\"") + c.start + "\"},\"interval\":{\"c\":\"" + c.interval + "\"}}";
    auto layer = Make("staticFrame", json.c_str());
    ASSERT_NE(layer, nullptr);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(Near(Rend(*layer, Colour(i), effect_test::Param(c.times[i])), Colour(c.shows[i])))
          << json << " step " << i;
  }
  // A layer time that is no number holds no segment: the input passes.
  auto layer = Make("staticFrame", "{\"startTime\":{\"c\":\"0\"},\"interval\":{\"c\":\"10\"}}");
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  int i = 0;
  for (float p : {0.5f, nan, inf, -inf}) {
    EXPECT_TRUE(Near(Rend(*layer, Colour(i), effect_test::Param(0, p, true)), Colour(i))) << p;
    ++i;
  }
}

// A LUT picture that is not a strip of N tiles of N x N passes the input
// through and says why in the log, once.
TEST_F(CraftedLayersTest, LutOfAnotherLayoutPassesAndLogsWhy) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=20x10", "-frames:v", "1", dir_.file("square.png")}));
  LogCapture log;
  auto lut = Make("lut", "{\"lut\":{\"c\":\"square.png\"}}");
  ASSERT_NE(lut, nullptr);
  const Pixels src = Colour(3);
  EXPECT_TRUE(Near(Rend(*lut, src), src));
  EXPECT_TRUE(Near(Rend(*lut, src), src));
  EXPECT_EQ(LogCapture::Count("is 20x10, not a strip"), 1);
}

}  // namespace
