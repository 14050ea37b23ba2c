// Video encoders: the rate table, the software encoder's settings and decode
// times, the read-back queue, and whole exports driven the way the export
// engine drives them (GL pictures in, muxed MP4/GIF out), checked with
// ffprobe and ffmpeg's decoder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/QorRecords.h"
#include "media/FFMpegVideoEncHwd.h"
#include "media/FFMpegVideoEncSoft.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

#include "ExportHarness.h"
#include "MediaTestUtil.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

// All pictures, textures and encoders in these tests are 64 by 48. That keeps the chroma planes at
// 32 by 24, and it lets each MeanOf block below sit inside a single quadrant of Pattern.
const int32_t kW = 64;
const int32_t kH = 48;
// Twenty-five pictures at 40 ms each make a one-second movie. SetUp uses this count for movieDur,
// and the export checks expect it as the frame count and the duration.
const int32_t kFrames = 25;

// ---- Log capture ------------------------------------------------------------

using velmo_test::LogCapture;

// ---- Outside oracles -----------------------------------------------------------

// Streams as ffprobe sees them: one key=value map per stream.
std::vector<std::map<std::string, std::string>> Probe(const std::string& path, bool countFrames = false) {
  // The "-v error" flag keeps ffprobe's banner and warnings out of the captured text, so the
  // parser below only sees the stream lines.
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  // Counting frames makes ffprobe decode the whole stream to fill nb_read_frames. The GIF export
  // checks that field instead of nb_frames.
  if (countFrames) argv.push_back("-count_frames");
  // With compact=p=0, each stream comes out as one line of key=value fields joined by '|', with no
  // section name in front. That is the shape the loop below splits.
  argv.insert(argv.end(), {"-show_entries",
                           "stream=codec_type,codec_name,profile,nb_frames,nb_read_frames,duration,codec_tag_string,"
                           "width,height,sample_rate,channels",
                           "-of", "compact=p=0", path});
  std::string out;
  // The result of RunProgram is not checked. If ffprobe fails, out stays empty, no streams are
  // parsed, and StreamOf returns null, which every caller asserts against.
  velmo_test::RunProgram(argv, &out);
  std::vector<std::map<std::string, std::string>> streams;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::map<std::string, std::string> m;
    std::istringstream fields(line);
    std::string kv;
    // Fields are split on '|' and then at the first '=', so a value that itself holds '=' stays
    // whole. A field with no '=' is dropped, and a key repeated on one line keeps its last value.
    while (std::getline(fields, kv, '|')) {
      auto eq = kv.find('=');
      if (eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    streams.push_back(m);
  }
  return streams;
}

// Returns the first stream whose codec_type equals type, or null. The pointer points into s, so it
// is only valid while that vector lives.
const std::map<std::string, std::string>* StreamOf(const std::vector<std::map<std::string, std::string>>& s,
                                                   const char* type) {
  for (auto& m : s)
    if (m.count("codec_type") && m.at("codec_type") == type) return &m;
  return nullptr;
}

using media_test::TopLevelBoxes;

// Gives the position of the first entry equal to s, or -1. The fast-start check compares two
// positions, so a missing mdat gives -1 and fails the comparison.
int IndexOf(const std::vector<std::string>& v, const char* s) {
  for (size_t i = 0; i < v.size(); i++)
    if (v[i] == s) return (int)i;
  return -1;
}

// Every frame of the file decoded by ffmpeg as YUV420P.
std::string DecodeYuv(const std::string& path) {
  std::string out;
  // Raw yuv420p output has no headers: frames follow each other at width*height*3/2 bytes, and the
  // colour test slices the string at that step.
  velmo_test::RunProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &out);
  return out;
}

// Mean of a plane's block [x0, x1) x [y0, y1).
double MeanOf(const uint8_t* plane, int stride, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) sum += plane[y * stride + x];
  // The block must not be empty, because the sum is divided by its area. stride is the row pitch
  // in samples: kW for luma and kW/2 for the 32-wide chroma planes. For example, (4,4)-(28,20)
  // averages 24*16 = 384 samples.
  return sum / ((x1 - x0) * (y1 - y0));
}

// ---- The test picture ------------------------------------------------------------

// Top left white, top right red, bottom left black, bottom right a grey
// that rises with the frame index (16 + 8 i), so order and count show.
std::vector<uint8_t> Pattern(int index) {
  // Holds RGBA at four bytes per pixel with rows packed tightly: 64*48*4 = 12288 bytes.
  std::vector<uint8_t> px((size_t)kW * kH * 4);
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      uint8_t* p = &px[((size_t)y * kW + x) * 4];
      // The quadrants split at row 24 and column 32.
      bool top = y < kH / 2, left = x < kW / 2;
      uint8_t r, g, b;
      if (top && left) {
        r = g = b = 255;
      } else if (top) {
        r = 255, g = 0, b = 0;
      } else if (left) {
        r = g = b = 0;
      } else {
        // Worked values: index 0 gives 16, index 3 gives 40, index 24 gives 208. The highest index
        // used, kFrames - 1 = 24, stays below 255, so the uint8_t cast does not wrap.
        r = g = b = (uint8_t)(16 + 8 * index);
      }
      // Alpha is always fully opaque.
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return px;
}

// ---- A stand-in for the export engine ------------------------------------------------

using media_test::ExportHarness;

// Renders `count` test pictures through the harness, each uploaded into the
// same texture, and checks that GL reported no error.
int32_t RenderPatterns(ExportHarness& h, int32_t count) {
  // One texture serves every picture. The callback overwrites its contents for each index, so a
  // picture stays in the texture only until the callback runs for the next index.
  GLuint tex = velmo_test::MakeRgbaTexture(kW, kH, nullptr, GL_LINEAR);
  int32_t result = h.RenderAll(count, [tex](int32_t index) {
    std::vector<uint8_t> px = Pattern(index);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Unpack alignment 1 tells GL that the rows in px have no padding between them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return tex;
  });
  // The texture is deleted only after RenderAll has returned.
  glDeleteTextures(1, &tex);
  // glGetError reports an error flag recorded since the last call, so a GL failure in any upload
  // or render of the loop shows up here.
  EXPECT_EQ(GL_NO_ERROR, (int)glGetError());
  return result;
}

// Records the packets of an inline encoder.
class PacketLog : public CPacketReciver {
 public:
  // A null packet is counted rather than recorded, which keeps dts and pts index-aligned with the
  // real packets. Returning 0 every time lets the encoder carry on.
  int32_t OnPacket(AVPacket* packet) override {
    if (!packet) {
      nulls++;
      return 0;
    }
    dts.push_back(packet->dts);
    pts.push_back(packet->pts);
    return 0;
  }
  std::vector<int64_t> dts, pts;
  int nulls = 0;
};

class VideoEncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lowers FFmpeg's log level so its info and warning lines stay out of the test output.
    av_log_set_level(AV_LOG_ERROR);
    inst.movieWidth = kW;
    inst.movieHeight = kH;
    // The settings test shows what frameTime does in export state: the time base denominator is 25
    // for 40000 and 50 for 20000.
    inst.frameTime = 40000;
    inst.movieDur = kFrames * 40;
    // Editing is the default state here; tests that need preview or export change it before Open.
    inst.engineState = CBaseInst::kStateEditing;
  }

  CBaseInst inst;
  LogCapture capture{true};  // declines every line, so it reaches standard error as well
};

// ---- Rates ---------------------------------------------------------------------

TEST(VideoEncRates, TableOfEncodersQualitiesAndSizes) {
  struct Case {
    const char* name;
    int32_t kind, q, ft, w, h;
    bool exporting, hevc;
    int64_t maxRate, minRate, bitRate, buffer;
  };
  const int64_t kMax = INT_MAX;
  // Each row gives the exact rates expected for one encoder kind, quality, frame time and size.
  // Any change in the rounding of VideoEncComputeRates shows up as a mismatch here.
  const Case cases[] = {
      {"cuda 1080p", kVideoEncCuda, 100, 40000, 1920, 1080, true, false, 20736000, 6220800, 13478400, 20736000},
      {"amf 1080p", kVideoEncAmf, 100, 40000, 1920, 1080, true, false, 16588800, 16588800, 11404800, 8294400},
      {"qsv 1080p", kVideoEncQsv, 100, 40000, 1920, 1080, true, false, 16588800, 6220800, 11404800, 16588800},
      {"soft 1080p", kVideoEncSoft, 100, 40000, 1920, 1080, true, false, 691200, 259200, 475200, 691200},
      {"cuda 720p60 boost", kVideoEncCuda, 80, 16666, 1280, 720, true, false, 14105160, 4231440, 9168300, 14105160},
      {"cuda preview q250", kVideoEncCuda, 250, 40000, 1920, 1080, false, false, 103680000, 15552000, 50544000,
       103680000},
      {"amf hevc 4k", kVideoEncAmf, 100, 40000, 3840, 2160, true, true, 700449600, 43778100, 481558400, 21889050},
      {"q105 floor", kVideoEncSoft, 105, 40000, 1920, 1080, true, false, 69120, 25920, 47520, 69120},
      // 4K at quality 10000 passes 32 bits: rates stop at INT_MAX.
      {"cuda 4k q10000", kVideoEncCuda, 10000, 40000, 3840, 2160, true, false, kMax, 820835000, 1778482500, kMax},
      {"cuda 4k q10000 preview", kVideoEncCuda, 10000, 40000, 3840, 2160, false, false, kMax, 1641670000, kMax, kMax},
      {"amf hevc 4k q10000", kVideoEncAmf, 10000, 40000, 3840, 2160, true, true, kMax, kMax, kMax, 1094452500},
      {"soft 4k q10000", kVideoEncSoft, 10000, 40000, 3840, 2160, true, false, 91200000, 34200000, 62700000, 91200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qorVideoEncRates r;
    VideoEncComputeRates(c.kind, c.q, c.ft, c.w, c.h, c.exporting, c.hevc, &r);
    EXPECT_EQ(c.maxRate, r.maxRate);
    EXPECT_EQ(c.minRate, r.minRate);
    EXPECT_EQ(c.bitRate, r.bitRate);
    EXPECT_EQ(c.buffer, r.bufferSize);
    // GOP size and minimum key interval are both 150 when exporting and 30 otherwise, in every row
    // regardless of kind, quality or size.
    EXPECT_EQ(c.exporting ? 150 : 30, r.gopSize);
    EXPECT_EQ(c.exporting ? 150 : 30, r.keyIntMin);
  }
  qorVideoEncRates r;
  // The HEVC flag changes B-frames by encoder kind: CUDA gets none, QSV gets 2.
  VideoEncComputeRates(kVideoEncCuda, 100, 40000, 1920, 1080, true, true, &r);
  EXPECT_EQ(0, r.maxBFrames) << "NVENC HEVC runs without B-frames";
  VideoEncComputeRates(kVideoEncQsv, 100, 40000, 1920, 1080, true, true, &r);
  EXPECT_EQ(2, r.maxBFrames);
  // Worked example: QSV HEVC at 1080p and quality 100 expects 16588800 * 2 / 3 = 11059200, two
  // thirds of the H.264 maxRate in the "qsv 1080p" row.
  EXPECT_EQ(16588800 * 2 / 3, r.maxRate);
}

// ---- The software encoder's FFmpeg settings ---------------------------------------

TEST_F(VideoEncTest, SoftwareEncoderSettingsFollowTheEngine) {
  struct Case {
    int32_t state, profile, frameTime;
    const char* profileOpt;
    int tbDen, gop, maxB;
    int32_t stageFmt;
  };
  // The cases change state, profile and frame time together. In editing, the time base stays at 25
  // even at frameTime 1000. Export at 20000 gives 50, with a GOP of 150 and 2 B-frames.
  const Case cases[] = {
      {CBaseInst::kStateEditing, 1, 40000, "main", 25, 30, 0, AV_PIX_FMT_YUV420P},
      {CBaseInst::kStateEditing, 0, 1000, "baseline", 25, 30, 0, AV_PIX_FMT_YUV420P},
      {CBaseInst::kStateExport, 2, 20000, nullptr, 50, 150, 2, AV_PIX_FMT_NV12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    inst.engineState = c.state;
    inst.codecProfile = c.profile;
    inst.frameTime = c.frameTime;
    inst.exportQuality = 100;
    CFFMpegVideoEncSoft enc(&inst, nullptr);
    // Codec id 27 opens libx264, as the next checks show. In every case the context's pixel format
    // is YUV420P.
    ASSERT_EQ(0, enc.Open(27, kW, kH));
    AVCodecContext* ctx = enc.GetCodecContext();
    ASSERT_NE(nullptr, ctx);
    EXPECT_STREQ("libx264", ctx->codec->name);
    EXPECT_EQ(AV_PIX_FMT_YUV420P, ctx->pix_fmt);
    EXPECT_EQ(c.tbDen, ctx->time_base.den);
    EXPECT_EQ(c.gop, ctx->gop_size);
    EXPECT_EQ(c.maxB, ctx->max_b_frames);
    // The global header flag moves the parameter sets into extradata instead of the packets, so
    // extradata must not be empty after Open.
    EXPECT_TRUE(ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    EXPECT_GT(ctx->extradata_size, 0);
    qorVideoEncRates r;
    VideoEncComputeRates(kVideoEncSoft, 100, c.frameTime, kW, kH, c.state == CBaseInst::kStateExport, false, &r);
    // Worked example: a computed bitRate of 475200 is expected on the context as 475000.
    EXPECT_EQ(r.bitRate / 1000 * 1000, ctx->bit_rate) << "x264 keeps whole kbit/s";
    EXPECT_EQ(r.maxRate, ctx->rc_max_rate);
    EXPECT_EQ(r.minRate, ctx->rc_min_rate);
    EXPECT_EQ(r.bufferSize, ctx->rc_buffer_size);
    uint8_t* val = nullptr;
    // av_opt_get allocates the returned string, and the caller frees it with av_free; that is why
    // each read below is followed by one.
    ASSERT_GE(av_opt_get(ctx->priv_data, "preset", 0, &val), 0);
    EXPECT_STREQ("slow", (const char*)val) << "the quality does not change the preset";
    av_free(val);
    int64_t lookahead = 0;
    ASSERT_GE(av_opt_get_int(ctx->priv_data, "rc-lookahead", 0, &lookahead), 0);
    EXPECT_EQ(50, lookahead);
    ASSERT_GE(av_opt_get(ctx->priv_data, "profile", 0, &val), 0);
    // For profile 2 no profile name is set. val may then be null or empty, and the comparison
    // treats both as "".
    EXPECT_STREQ(c.profileOpt ? c.profileOpt : "", val ? (const char*)val : "");
    av_free(val);
    char mean[64];
    // The log line prints the rate with two decimals, so the expected text is built the same way
    // from the computed bitRate.
    snprintf(mean, sizeof(mean), "It use x264 video encoder with %.2f!", (double)r.bitRate);
    EXPECT_TRUE(LogCapture::Has(mean)) << mean;
    enc.Close();
  }
}

TEST_F(VideoEncTest, HevcAndGifPickTheirEncoders) {
  {
    CFFMpegVideoEncSoft enc(&inst, nullptr);
    // Codec id 173 selects libx265.
    ASSERT_EQ(0, enc.Open(173, kW, kH));
    EXPECT_STREQ("libx265", enc.GetCodecContext()->codec->name);
  }
  inst.engineState = CBaseInst::kStatePreview;
  CFFMpegVideoEncSoft gif(&inst, nullptr);
  // Codec id 97 selects FFmpeg's gif encoder, which takes RGB8 pictures.
  ASSERT_EQ(0, gif.Open(97, kW, kH));
  AVCodecContext* ctx = gif.GetCodecContext();
  EXPECT_STREQ("gif", ctx->codec->name);
  EXPECT_EQ(AV_PIX_FMT_RGB8, ctx->pix_fmt);
  int64_t flags = 0;
  ASSERT_GE(av_opt_get_int(ctx->priv_data, "gifflags", 0, &flags), 0);
  EXPECT_EQ(2, flags) << "transdiff alone, offsetting cleared";
}

// ---- Decode times of the inline path ------------------------------------------------

TEST_F(VideoEncTest, InlineDecodeTimesAndEndOfStream) {
  struct Case {
    int step;  // ms between pictures
    std::vector<int64_t> firstDts;
  };
  // Four packets ahead of the frame clock; a decode time that would not be
  // below its presentation time becomes presentation time - 1.
  const Case cases[] = {{40, {-120, -80, -40, 0, 40, 80}}, {1, {-120, -80, -40, 0, 3, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    PacketLog sink;
    CFFMpegVideoEncSoft enc(&inst, &sink);
    ASSERT_EQ(0, enc.Open(27, kW, kH));
    // Sends eight pictures, each a flat level of 90 + 10 i in all three planes. The chroma planes
    // are filled for kH/2 rows.
    for (int i = 0; i < 8; i++) {
      AVFrame* f = FrameCreate(kW, kH, AV_PIX_FMT_YUV420P, 32);
      for (int p = 0; p < 3; p++) memset(f->data[p], 90 + i * 10, (size_t)f->linesize[p] * (p ? kH / 2 : kH));
      // Presentation times are i*step ms: 0 to 280 for step 40, and 0 to 7 for step 1. Where the
      // decode clock, running ahead, would not stay below a packet's presentation time, the decode
      // time is set one below it. That clamp is where the 3 and 4 in the step-1 row come from.
      f->pts = (int64_t)i * c.step;
      EXPECT_EQ(0, enc.SendFrame(f));
      // SendFrame marks the caller's own frame as BT.709 limited range.
      EXPECT_EQ(AVCOL_SPC_BT709, f->colorspace);
      EXPECT_EQ(AVCOL_RANGE_MPEG, f->color_range);
      av_frame_free(&f);
    }
    // SendFrame(nullptr) flushes the encoder: every buffered picture reaches OnPacket before the
    // call returns.
    enc.SendFrame(nullptr);
    ASSERT_EQ(8u, sink.dts.size()) << "every picture delivered by SendFrame(null)";
    for (size_t i = 0; i < c.firstDts.size(); i++) EXPECT_EQ(c.firstDts[i], sink.dts[i]) << i;
    // In both cases, every packet's decode time is strictly below its presentation time.
    for (size_t i = 0; i < sink.dts.size(); i++) EXPECT_LT(sink.dts[i], sink.pts[i]);
    EXPECT_EQ(0, sink.nulls) << "the inline path never ends the stream with a null packet";
    EXPECT_TRUE(enc.IsDraining()) << "no worker clears draining inline";
    ASSERT_EQ(0, enc.Open(27, kW, kH));
    EXPECT_FALSE(enc.IsDraining()) << "Open clears draining";
  }
}

TEST_F(VideoEncTest, ReopenWhileExportingRestartsTheWorker) {
  // In export state, Open hands the begin step to the worker rather than running it inline.
  inst.engineState = CBaseInst::kStateExport;
  CFFMpegVideoEncSoft enc(&inst, nullptr);
  ASSERT_EQ(0, enc.Open(27, kW, kH));
  ASSERT_EQ(0, enc.Open(27, kW * 2, kH * 2)) << "the begin step runs again instead of being waited for";
  ASSERT_NE(nullptr, enc.GetCodecContext());
  EXPECT_EQ(kW * 2, enc.GetCodecContext()->width);
  // After the restart, the pool again holds three free frames.
  EXPECT_EQ(3, enc.GetFreeCount());
  enc.Close();
  EXPECT_EQ(nullptr, enc.GetCodecContext()) << "the worker's end step freed the encoder";
}

// ---- The read-back queue -------------------------------------------------------------

TEST_F(VideoEncTest, ReadBackQueueHoldsThreePictures) {
  // The read-back uses GL, so a context must be current on this thread.
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  // Preview state: the steps run inline, so nothing takes queued pictures.
  inst.engineState = CBaseInst::kStatePreview;
  CFFMpegVideoEncSoft enc(&inst, nullptr);
  ASSERT_EQ(0, enc.Open(27, kW, kH));
  // Open fills the pool with three free frames.
  EXPECT_EQ(3, enc.GetFreeCount());
  GLuint fbo = 0, tex = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  std::vector<uint8_t> px = Pattern(0);
  // Only pattern 0 is uploaded; the picture content does not matter for counting the queues.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  qorRenderFrame frame;
  frame.inTexture = tex;
  // Each accepted texture moves one frame from free to queued. With nothing taking queued frames,
  // the fourth call finds no free frame and returns kAgain.
  for (int i = 0; i < 3; i++) EXPECT_EQ(0, enc.EncodeTexture(&frame)) << i;
  EXPECT_EQ(qor::kAgain, enc.EncodeTexture(&frame));
  EXPECT_EQ(3, enc.GetQueuedCount());
  qorRenderFrame empty;
  // A record with no texture set is refused as an argument error without starting the drain,
  // unlike the null record below.
  EXPECT_EQ(qor::kErrArg, enc.EncodeTexture(&empty));
  EXPECT_FALSE(enc.IsDraining());
  EXPECT_EQ(qor::kErrArg, enc.EncodeTexture(nullptr));
  EXPECT_TRUE(enc.IsDraining()) << "a null record starts the end of the stream";
  // ClearQueues(false) returns the queued frames to the free pool. ClearQueues(true) drops the
  // free frames as well, leaving none.
  enc.ClearQueues(false);
  EXPECT_EQ(0, enc.GetQueuedCount());
  EXPECT_EQ(3, enc.GetFreeCount());
  enc.ClearQueues(true);
  EXPECT_EQ(0, enc.GetFreeCount());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  enc.Close();
}

TEST_F(VideoEncTest, EditingEncoderRefusesReadBack) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  CFFMpegVideoEncSoft enc(&inst, nullptr);
  ASSERT_EQ(0, enc.Open(27, kW, kH));
  // In editing state, WaitDrained returns 0 at once.
  EXPECT_EQ(0, enc.WaitDrained());
  qorRenderFrame frame;
  frame.inTexture = 1;
  EXPECT_EQ(qor::kErrState, enc.EncodeTexture(&frame)) << "its staging frame takes frames, not NV12 planes";
  enc.Close();
}

TEST_F(VideoEncTest, ReadBackWithoutProgramFailsForFallback) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  inst.engineState = CBaseInst::kStatePreview;
  CFFMpegVideoEncSoft enc(&inst, nullptr);
  ASSERT_EQ(0, enc.Open(27, kW, kH));
  // A thread without a current GL context cannot build the program.
  int32_t result = 0;
  // The new thread has no current GL context, so building the read-back program fails there.
  // result is read only after join.
  std::thread t([&] {
    qorRenderFrame frame;
    frame.inTexture = 1;
    result = enc.EncodeTexture(&frame);
  });
  t.join();
  EXPECT_EQ(qor::kErrFailed, result);
  EXPECT_EQ(3, enc.GetFreeCount()) << "no frame was taken";
  enc.Close();
}

// ---- Hardware encoders and the fallback ----------------------------------------------

TEST_F(VideoEncTest, HardwareEncodersFailCleanly) {
  // Each hardware encoder is opened in editing and in export state, with both codec ids 27 and
  // 173.
  for (int32_t state : {CBaseInst::kStateEditing, CBaseInst::kStateExport}) {
    inst.engineState = state;
    std::unique_ptr<CBaseVideoEnc> encs[] = {std::make_unique<CFFMpegVideoEncCuda>(&inst, nullptr),
                                             std::make_unique<CFFMpegVideoEncQsv>(&inst, nullptr),
                                             std::make_unique<CFFMpegVideoEncAmf>(&inst, nullptr)};
    for (auto& enc : encs) {
      SCOPED_TRACE(enc->GetName());
      for (int32_t codec : {27, 173}) {
        // Every hardware Open here fails with kErrFailed and leaves no codec context. Close
        // follows each failure, and the same object is opened again for the next codec.
        EXPECT_EQ(qor::kErrFailed, enc->Open(codec, kW, kH));
        EXPECT_EQ(nullptr, enc->GetCodecContext());
        enc->Close();
      }
    }
  }
  // These log checks show that the AMF encoder was not found in FFmpeg and that QSV logged under
  // its class name.
  EXPECT_TRUE(LogCapture::Has("avcodec_find_encoder amf return NULL"));
  EXPECT_TRUE(LogCapture::Has("CFFMpegVideoEncQsv"));
}

// ---- Whole exports --------------------------------------------------------------------

struct ExportCase {
  const char* name;
  int32_t format;  // 0 H.264, 1 HEVC, 10 GIF
  int32_t profile;
  const char* codec;
  const char* profileName;  // ffprobe's, or null
};

// Builds on VideoEncTest, so every export case starts from the inst and log capture that SetUp
// prepares.
class ExportTest : public VideoEncTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportTest, RendersAMovieFile) {
  const ExportCase& c = GetParam();
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  velmo_test::TempDir dir;
  std::string path = dir.file(c.format == 10 ? "out.gif" : "out.mp4");
  inst.exportFormat = c.format;
  inst.codecProfile = c.profile;
  // Quality 10000, the same value as the last rows of the rate table.
  inst.exportQuality = 10000;
  // No GPU here: every vendor's encoder fails and the software one follows.
  inst.gpuVendor = 1;
  inst.gpuOrder[0] = 2;
  inst.gpuOrder[1] = 3;
  inst.gpuOrder[2] = 0;

  ExportHarness h(&inst, path);
  ASSERT_EQ(0, h.Start());
  if (c.format == 10) {
    EXPECT_EQ(std::vector<std::string>{"CFFMpegVideoEncSoft:0"}, h.m_tried) << "GIF is always software";
  } else {
    // m_tried holds one "Class:result" entry per Open attempt, with the result written as a
    // decimal number.
    const std::string failed = std::to_string(qor::kErrFailed);
    std::vector<std::string> tried = {"CFFMpegVideoEncCuda:" + failed, "CFFMpegVideoEncQsv:" + failed,
                                      "CFFMpegVideoEncAmf:" + failed, "CFFMpegVideoEncSoft:0"};
    EXPECT_EQ(tried, h.m_tried);
  }
  // RenderPatterns returns the harness result, which must be 0 for a finished export.
  ASSERT_EQ(0, RenderPatterns(h, kFrames));
  EXPECT_EQ(1, h.m_endCalls.load()) << "exactly one end of stream";
  EXPECT_EQ(0, h.m_closeResult.load());
  EXPECT_EQ(0, h.m_writeErrors.load());
  // One packet per rendered picture reached the output.
  EXPECT_EQ(kFrames, h.m_packets.load());
  if (c.format == 10) {
    // Compares decode and presentation time for each packet.
    for (auto& dp : h.m_dtsPts) EXPECT_EQ(dp.second, dp.first) << "GIF decode time = presentation time";
    // The cast is valid because m_tried showed that GIF opens only the software encoder.
    EXPECT_EQ(kFrames, static_cast<CFFMpegVideoEncSoft*>(h.m_video)->GetGifFrameCount());
  }
  h.Stop();

  // Frames are counted only for GIF, whose check reads nb_read_frames.
  auto streams = Probe(path, c.format == 10);
  auto* v = StreamOf(streams, "video");
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(c.codec, v->at("codec_name"));
  EXPECT_EQ(std::to_string(kW), v->at("width"));
  EXPECT_EQ(std::to_string(kH), v->at("height"));
  if (c.profileName) {
    EXPECT_EQ(c.profileName, v->at("profile"));
  }
  if (c.format == 10) {
    EXPECT_EQ(std::to_string(kFrames), v->at("nb_read_frames"));
    // GIF stops here: it has no audio stream or MP4 boxes to check.
    return;
  }
  EXPECT_EQ(std::to_string(kFrames), v->at("nb_frames"));
  // The expected duration is 25 * 0.04 = 1.0 second, within one millisecond.
  EXPECT_NEAR(kFrames * 0.04, atof(v->at("duration").c_str()), 0.001);
  if (c.format == 1) {
    // HEVC in MP4 must carry the hvc1 sample entry tag.
    EXPECT_EQ("hvc1", v->at("codec_tag_string"));
  }
  auto* a = StreamOf(streams, "audio");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ("aac", a->at("codec_name"));
  EXPECT_EQ("48000", a->at("sample_rate"));
  // Audio duration is checked more loosely, within 30 ms of the video length.
  EXPECT_NEAR(kFrames * 0.04, atof(a->at("duration").c_str()), 0.03);
  auto boxes = TopLevelBoxes(path);
  ASSERT_GE(IndexOf(boxes, "moov"), 0);
  EXPECT_LT(IndexOf(boxes, "moov"), IndexOf(boxes, "mdat")) << "fast start puts the index first";
}

// Each instance is named after ExportCase::name. gtest requires these names to be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ExportTest,
                         ::testing::Values(ExportCase{"h264main", 0, 1, "h264", "Main"},
                                           ExportCase{"h264baseline", 0, 0, "h264", "Constrained Baseline"},
                                           ExportCase{"h264default", 0, 2, "h264", "High"},
                                           ExportCase{"hevc", 1, 2, "hevc", "Main"},
                                           ExportCase{"gif", 10, 2, "gif", nullptr}),
                         [](const ::testing::TestParamInfo<ExportCase>& i) { return std::string(i.param.name); });

// The pictures come out upright, in order, in BT.709 limited range.
TEST_F(VideoEncTest, ExportedPicturesMatchTheRenderedOnes) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  velmo_test::TempDir dir;
  std::string path = dir.file("colours.mp4");
  inst.exportQuality = 10000;
  inst.hwVideoEnc = 0;
  ExportHarness h(&inst, path);
  ASSERT_EQ(0, h.Start());
  ASSERT_EQ(0, RenderPatterns(h, kFrames));
  h.Stop();
  std::string yuv = DecodeYuv(path);
  const size_t frameBytes = (size_t)kW * kH * 3 / 2;
  // Each frame is 4608 bytes, and 25 of them make 115200. So the decoded file must hold exactly
  // the rendered pictures, none more or fewer.
  ASSERT_EQ(frameBytes * kFrames, yuv.size());
  double lastGrey = 0;
  for (int i = 0; i < kFrames; i++) {
    SCOPED_TRACE(i);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(yuv.data()) + frameBytes * i;
    // The U plane starts after 3072 luma bytes, and the V plane 768 bytes later.
    const uint8_t* u = y + kW * kH;
    const uint8_t* vv = u + kW * kH / 4;
    // The blocks sit a few pixels inside the quadrant edges at column 32 and row 24, so the colour
    // edges between quadrants do not enter the means.
    EXPECT_NEAR(235, MeanOf(y, kW, 4, 4, 28, 20), 3) << "white, top left";
    EXPECT_NEAR(16, MeanOf(y, kW, 4, 28, 28, 44), 3) << "black, bottom left";
    // Red in BT.709 limited range: Y 63, Cb 102, Cr 240.
    EXPECT_NEAR(63, MeanOf(y, kW, 36, 4, 60, 20), 4);
    // The chroma block (18..30, 2..10) is the half-size image of the luma block (36..60, 4..20),
    // inside the red quadrant.
    EXPECT_NEAR(102, MeanOf(u, kW / 2, 18, 2, 30, 10), 4);
    EXPECT_NEAR(240, MeanOf(vv, kW / 2, 18, 2, 30, 10), 4);
    double grey = MeanOf(y, kW, 36, 28, 60, 44);
    // Worked example: frame 3 has input grey 40, which maps to 16 + 40*219/255 ≈ 50.4.
    EXPECT_NEAR(16 + (16 + 8 * i) * 219.0 / 255.0, grey, 4);
    if (i > 0) {
      // A strictly rising grey shows the pictures came out in render order, with none repeated or
      // reordered.
      EXPECT_GT(grey, lastGrey);
    }
    lastGrey = grey;
  }
}

// On a software renderer the picture is converted on the processor; it
// gives the read-back program's planes within one level, and a texture of
// another size still goes through the program, which scales it.
TEST_F(VideoEncTest, ProcessorReadBackMatchesTheProgram) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  // A local subclass that exposes the protected read-back steps; inside this test the name hides
  // the Probe function.
  struct Probe : CFFMpegVideoEncSoft {
    using CFFMpegVideoEncSoft::CFFMpegVideoEncSoft;
    bool Take(const qorRenderFrame* f, AVFrame* dst, int32_t soft) {
      // Take sets the renderer flag on every call, so both the processor path and the program path
      // run on one encoder.
      m_nSoftRenderer = soft;
      if (PrepareTexture(f) != 0) return false;
      if (soft) return ReadBackOnCpu(f, dst);
      // ReadBack's result is not checked here. The planes it writes are compared with the
      // processor path's planes instead.
      ReadBack(f, dst);
      return true;
    }
  };
  inst.engineState = CBaseInst::kStatePreview;
  Probe enc(&inst, nullptr);
  ASSERT_EQ(0, enc.Open(27, kW, kH));
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  uint32_t seed = 12345;
  std::vector<uint8_t> px((size_t)kW * kH * 4);
  // A linear congruential generator with a fixed seed; the top byte of each state becomes one
  // pixel byte, so the noise is the same on every run.
  for (uint8_t& b : px) b = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
  GLuint tex = velmo_test::MakeRgbaTexture(kW, kH, px.data(), GL_LINEAR);
  GLuint other = velmo_test::MakeRgbaTexture(kW * 2, kH * 2, nullptr, GL_LINEAR);
  qorRenderFrame frame;
  frame.inTexture = tex;
  AVFrame* cpu = FrameCreate(kW, kH, AV_PIX_FMT_NV12, 32);
  AVFrame* gpu = FrameCreate(kW, kH, AV_PIX_FMT_NV12, 32);
  ASSERT_TRUE(cpu && gpu);
  // The same texture is read into two NV12 frames, once on the processor and once through the
  // program.
  ASSERT_TRUE(enc.Take(&frame, cpu, 1));
  ASSERT_TRUE(enc.Take(&frame, gpu, 0));
  int worst = 0;
  for (int plane = 0; plane < 2; plane++)
    for (int y = 0; y < (plane ? kH / 2 : kH); y++)
      for (int x = 0; x < kW; x++)
        worst = std::max(worst, std::abs(cpu->data[plane][y * cpu->linesize[plane] + x] -
                                         gpu->data[plane][y * gpu->linesize[plane] + x]));
  // No Y byte or interleaved CbCr byte may differ by more than one level.
  EXPECT_LE(worst, 1);
  // Straight into the encoder's own planar frame: the same levels, Cb and Cr
  // each in a plane of its own.
  AVFrame* planar = FrameCreate(kW, kH, AV_PIX_FMT_YUV420P, 32);
  ASSERT_TRUE(planar);
  ASSERT_TRUE(enc.Take(&frame, planar, 1));
  int diffs = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++)
      diffs += planar->data[0][y * planar->linesize[0] + x] != cpu->data[0][y * cpu->linesize[0] + x];
  for (int y = 0; y < kH / 2; y++)
    for (int x = 0; x < kW / 2; x++) {
      // NV12 plane 1 interleaves chroma: byte 2x is Cb and byte 2x+1 is Cr of chroma column x.
      // YUV420P keeps these in planes 1 and 2.
      diffs += planar->data[1][y * planar->linesize[1] + x] != cpu->data[1][y * cpu->linesize[1] + 2 * x];
      diffs += planar->data[2][y * planar->linesize[2] + x] != cpu->data[1][y * cpu->linesize[1] + 2 * x + 1];
    }
  EXPECT_EQ(0, diffs);
  av_frame_free(&planar);
  // The first row read back is the texture's first row: luma of pixel 0.
  const int y0 = (int)std::lround(16 + (0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2]) * 219.0 / 255.0);
  EXPECT_NEAR(y0, cpu->data[0][0], 1);
  // The read-back attaches the texture to a framebuffer of its own: it takes
  // the same picture with no framebuffer bound, and the caller's binding
  // stays as it was.
  for (GLuint bound : {0u, fbo}) {
    SCOPED_TRACE(bound);
    glBindFramebuffer(GL_FRAMEBUFFER, bound);
    AVFrame* again = FrameCreate(kW, kH, AV_PIX_FMT_NV12, 32);
    ASSERT_TRUE(again);
    ASSERT_TRUE(enc.Take(&frame, again, 1));
    int differ = 0;
    for (int plane = 0; plane < 2; plane++)
      for (int y = 0; y < (plane ? kH / 2 : kH); y++)
        differ += std::memcmp(again->data[plane] + y * again->linesize[plane],
                              cpu->data[plane] + y * cpu->linesize[plane], kW) != 0;
    EXPECT_EQ(0, differ);
    av_frame_free(&again);
    GLint now = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &now);
    // The binding read back after Take must equal the one set before it.
    EXPECT_EQ((GLint)bound, now);
  }
  frame.inTexture = other;
  // On the processor path, the texture twice the encoder's size is refused: Take returns false.
  EXPECT_FALSE(enc.Take(&frame, cpu, 1));
  av_frame_free(&cpu);
  av_frame_free(&gpu);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  glDeleteTextures(1, &other);
  enc.Close();
}

// A decoded picture handed to the encoder is copied into a pool frame as it
// stands; one of another size or pixel format is refused without taking a
// frame, and a full pool asks for another try.
TEST_F(VideoEncTest, DecodedPicturesAreQueuedAsTheyStand) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  inst.engineState = CBaseInst::kStatePreview;
  CFFMpegVideoEncSoft enc(&inst, nullptr);
  ASSERT_EQ(0, enc.Open(27, kW, kH));
  AVFrame* fits = FrameCreate(kW, kH, AV_PIX_FMT_YUV420P, 32);
  AVFrame* small = FrameCreate(kW / 2, kH / 2, AV_PIX_FMT_YUV420P, 32);
  AVFrame* nv12 = FrameCreate(kW, kH, AV_PIX_FMT_NV12, 32);
  ASSERT_TRUE(fits && small && nv12);
  struct Case {
    AVFrame* picture;
    int32_t result;
  };
  // No picture, a half-size picture and an NV12 picture are each refused with kErrArg.
  const Case cases[] = {{nullptr, qor::kErrArg}, {small, qor::kErrArg}, {nv12, qor::kErrArg}};
  for (const Case& c : cases) EXPECT_EQ(c.result, enc.EncodePicture(c.picture, 0));
  EXPECT_EQ(3, enc.GetFreeCount()) << "a refused picture takes no frame";
  // The second argument is the picture time in ms: 0, 40, 80. Three pictures fill the pool, so the
  // one at 120 gets kAgain.
  for (int i = 0; i < 3; i++) EXPECT_EQ(0, enc.EncodePicture(fits, i * 40)) << i;
  EXPECT_EQ(qor::kAgain, enc.EncodePicture(fits, 120));
  av_frame_free(&fits);
  av_frame_free(&small);
  av_frame_free(&nv12);
  enc.Close();
}

// ---- A worker that cannot start ------------------------------------------------------

TEST(VideoEncThread, OpenFailsWhenNoThreadCanBeCreated) {
  // In a child process whose address space cannot grow by a thread stack;
  // the child starts afresh, so no lock of another thread is inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs only in the child. Exit code 0 means Open returned kErrBuffer, and 1 any other
  // result. Codes 3 and 4 mean the limit could not be read or set.
  EXPECT_EXIT(
      {
        CBaseInst inst;
        inst.engineState = CBaseInst::kStateExport;
        inst.frameTime = 40000;
        CFFMpegVideoEncSoft enc(&inst, nullptr);
        struct rlimit rl;
        getrlimit(RLIMIT_AS, &rl);
        FILE* f = fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (!f || fscanf(f, "%lu", &pages) != 1) _exit(3);
        fclose(f);
        rl.rlim_cur = pages * (unsigned long)sysconf(_SC_PAGESIZE) + (2ul << 20);
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(4);
        int32_t r = enc.Open(27, kW, kH);
        _exit(r == qor::kErrBuffer ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
