// Audio encoder: codec context settings in and out of exports, the stereo
// layout rule, packet ownership, and AAC and MP3 files checked with ffprobe
// and ffmpeg's decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "media/FFMpegAudioEnc.h"
#include "media/FFMpegMuxer.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "MediaTestUtil.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace {

using media_test::SineFrame;
using velmo_test::LogCapture;

// Fixture giving each test a fresh CBaseInst, a temporary directory and a log capture; SetUp
// lowers FFmpeg's log level to errors, so only error lines from the library reach standard error.
class AudioEncTest : public ::testing::Test {
 protected:
  void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
  CBaseInst inst;
  velmo_test::TempDir dir;
  LogCapture capture{true};  // lines still reach standard error
};

// The bit rate comes from inst.audioBitRate only when a context is given and its state is
// kStateExport; the editing state and a null context both give 64000. Every case also expects
// float planar samples, a time base of 1/rate and the stereo layout.
TEST_F(AudioEncTest, SettingsInAndOutOfExports) {
  struct Case {
    bool context;
    int32_t state, rate, codec;
    int64_t bitRate;
    const char* encoder;
  };
  // Differs from the 64000 of the other cases, so each case shows which of the two bit rates the
  // encoder chose.
  inst.audioBitRate = 96000;
  const Case cases[] = {{true, CBaseInst::kStateEditing, 48000, 86018, 64000, "aac"},
                        {true, CBaseInst::kStateExport, 44100, 86018, 96000, "aac"},
                        {false, 0, 48000, 86018, 64000, "aac"},
                        {true, CBaseInst::kStateExport, 48000, 86017, 96000, "libmp3lame"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder);
    inst.engineState = c.state;
    // A null context opens the encoder without any settings object.
    CFFMpegAudioEnc enc(c.context ? &inst : nullptr);
    ASSERT_EQ(0, enc.Open(c.rate, 2, c.codec));
    AVCodecContext* ctx = enc.GetCodecContext();
    EXPECT_STREQ(c.encoder, ctx->codec->name);
    EXPECT_EQ(c.bitRate, ctx->bit_rate);
    EXPECT_EQ(AV_SAMPLE_FMT_FLTP, ctx->sample_fmt);
    EXPECT_EQ(c.rate, ctx->sample_rate);
    EXPECT_EQ(1, ctx->time_base.num);
    EXPECT_EQ(c.rate, ctx->time_base.den);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    EXPECT_EQ(0, av_channel_layout_compare(&ctx->ch_layout, &stereo));
  }
}

// One and six channels are both refused with kErrFailed, as is an unknown codec id. A later valid
// Open still returns 0, so a failed Open leaves the object reusable. The first captured log line
// must name the class.
TEST_F(AudioEncTest, StereoLayoutRefusesOtherChannelCounts) {
  CFFMpegAudioEnc enc(&inst);
  EXPECT_EQ(qor::kErrFailed, enc.Open(48000, 1, 86018));
  EXPECT_EQ(qor::kErrFailed, enc.Open(48000, 6, 86018));
  EXPECT_EQ(qor::kErrFailed, enc.Open(48000, 2, 12345678)) << "no encoder for that id";
  EXPECT_EQ(0, enc.Open(48000, 2, 86018)) << "usable again after a failure";
  const std::vector<std::string> lines = LogCapture::Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos, lines[0].find("CFFMpegAudioEnc")) << lines[0];
}

TEST_F(AudioEncTest, PacketObjectAndSendResults) {
  CFFMpegAudioEnc enc(&inst);
  AVPacket* pkt = nullptr;
  EXPECT_EQ(qor::kErrState, enc.ReceivePacket(&pkt)) << "closed";
  EXPECT_EQ(qor::kErrState, enc.SendFrame(nullptr));
  ASSERT_EQ(0, enc.Open(48000, 2, 86017));
  // LAME takes at most 1152 samples per frame: FFmpeg refuses a longer one
  // with EINVAL, which is not logged.
  AVFrame* longer = SineFrame(2048, 48000, 0);
  // 2048 samples is above the 1152 the comment allows, so the frame is refused before any
  // encoding.
  EXPECT_EQ(AVERROR(EINVAL), enc.SendFrame(longer));
  av_frame_free(&longer);
  EXPECT_TRUE(LogCapture::Lines().empty());
  AVPacket* first = nullptr;
  int got = 0;
  // 48000 / 1152 is about 41.7, so 42 frames are sent. The encoder holds some samples back, so
  // fewer packets than frames come out, and the test only asks for more than 30.
  for (int64_t pts = 0; pts < 48000; pts += 1152) {
    AVFrame* f = SineFrame(1152, 48000, pts);
    ASSERT_EQ(0, enc.SendFrame(f));
    av_frame_free(&f);
    while (enc.ReceivePacket(&pkt) == 0) {
      ASSERT_NE(nullptr, pkt);
      if (!first) first = pkt;
      EXPECT_EQ(first, pkt) << "one packet object, refilled by every call";
      got++;
    }
    // The inner loop stops on a non-zero return, and that call has already set pkt to null.
    EXPECT_EQ(nullptr, pkt) << "no packet ready: null output";
  }
  EXPECT_GT(got, 30);
}

// One second of a 440 Hz sine, encoded and muxed, decodes back to a second
// of the same loudness.
TEST_F(AudioEncTest, EncodedFilesDecodeBack) {
  struct Case {
    int32_t format, codec;
    const char* file;
    const char* name;
  };
  const Case cases[] = {{0, 86018, "tone.m4a", "aac"}, {101, 86017, "tone.mp3", "mp3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst.exportFormat = c.format;
    inst.movieDur = 1000;
    std::string path = dir.file(c.file);
    CFFMpegMuxer muxer(&inst);
    ASSERT_EQ(0, muxer.Open(path.c_str()));
    CFFMpegAudioEnc enc(&inst);
    ASSERT_EQ(0, enc.Open(48000, 2, c.codec));
    ASSERT_EQ(0, muxer.AddStreams(nullptr, enc.GetCodecContext()));
    // Blocks follow the encoder's frame size, and the last block is cut to end at exactly 48000
    // samples. With 1024, 46 blocks make 47104 samples and the last one has 896. With 1152, 41
    // blocks make 47232 samples and the last one has 768.
    int block = enc.GetCodecContext()->frame_size;
    for (int64_t pts = 0;; pts += block) {
      // Once pts reaches 48000 a null frame is sent, which flushes the encoder. The loop drains
      // the remaining packets and then breaks.
      AVFrame* f = pts < 48000 ? SineFrame((int)std::min<int64_t>(block, 48000 - pts), 48000, pts) : nullptr;
      enc.SendFrame(f);
      av_frame_free(&f);
      AVPacket* pkt = nullptr;
      while (enc.ReceivePacket(&pkt) == 0 && pkt) ASSERT_EQ(0, muxer.WriteAudio(pkt));
      if (pts >= 48000) break;
    }
    // The file must be closed before ffprobe and ffmpeg read it.
    ASSERT_EQ(0, muxer.Close());

    std::string out;
    velmo_test::RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path},
        &out);
    EXPECT_EQ(std::string(c.name) + ",48000,2\n", out);
    std::string pcm;
    velmo_test::RunProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-"}, &pcm);
    // Each stereo frame has two 4-byte floats.
    size_t n = pcm.size() / 8;  // stereo frames
    EXPECT_NEAR(48000.0, (double)n, 48000 * 0.03);
    const float* s = reinterpret_cast<const float*>(pcm.data());
    double sum = 0;
    // The sum covers only the left channel, over the middle half of the decode. This keeps out the
    // start and end, where priming and padding change the level.
    for (size_t i = n / 4; i < n * 3 / 4; i++) sum += (double)s[2 * i] * s[2 * i];
    // The loop covers n/2 frames. The RMS of a sine is its amplitude over √2: 0.5 / 1.414 ≈ 0.354.
    EXPECT_NEAR(0.5 / sqrt(2.0), sqrt(sum / (double)(n / 2)), 0.03) << "a sine of amplitude 0.5";
  }
}

}  // namespace
