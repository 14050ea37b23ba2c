// Audio resampling checked against the ffmpeg command-line tool, which runs
// the same libswresample with its default options on the same input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/FFMpegResample.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

using velmo_test::MakeMedia;
using velmo_test::ReadFileText;

const int kInRate = 44100;

// One second of two different tones, left and right, as packed float.
std::string StereoInput() {
  return MakeMedia("resample_in_44100_stereo.f32le",
                   {"-f", "lavfi", "-i", "aevalsrc=0.8*sin(440*2*PI*t)|0.5*sin(660*2*PI*t):s=44100:d=1", "-ac", "2",
                    "-c:a", "pcm_f32le"});
}

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

FramePtr AudioFrame(AVSampleFormat fmt, const AVChannelLayout& layout, int rate, int samples) {
  FramePtr f(av_frame_alloc());
  f->format = fmt;
  f->sample_rate = rate;
  f->nb_samples = samples;
  av_channel_layout_copy(&f->ch_layout, &layout);
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  return f;
}

// Converted samples as doubles, interleaved by channel.
void Append(const AVFrame* f, std::vector<double>* out) {
  const int ch = f->ch_layout.nb_channels;
  const AVSampleFormat fmt = (AVSampleFormat)f->format;
  const bool planar = av_sample_fmt_is_planar(fmt);
  const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
  for (int i = 0; i < f->nb_samples; i++)
    for (int c = 0; c < ch; c++) {
      const uint8_t* base = planar ? f->extended_data[c] : f->extended_data[0];
      const int idx = planar ? i : i * ch + c;
      if (packed == AV_SAMPLE_FMT_FLT) {
        float v;
        memcpy(&v, base + idx * 4, 4);
        out->push_back(v);
      } else {
        int16_t v;
        memcpy(&v, base + idx * 2, 2);
        out->push_back(v / 32768.0);
      }
    }
}

std::vector<double> ReadRaw(const std::string& path, bool s16) {
  std::string raw = ReadFileText(path);
  std::vector<double> out;
  if (s16) {
    for (size_t i = 0; i + 2 <= raw.size(); i += 2) {
      int16_t v;
      memcpy(&v, raw.data() + i, 2);
      out.push_back(v / 32768.0);
    }
  } else {
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
      float v;
      memcpy(&v, raw.data() + i, 4);
      out.push_back(v);
    }
  }
  return out;
}

// Feeds the input in blocks of `block` samples and drains at the end;
// every call must fit the output frame's capacity.
std::vector<double> Resample(CFFMpegResample* rs, const std::vector<float>& input, int inRate, AVSampleFormat outFmt,
                             const AVChannelLayout& outLayout, int outRate, int capacity, int block = 1024) {
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  std::vector<double> out;
  const int total = (int)input.size() / 2;
  for (int pos = 0; pos < total; pos += block) {
    const int n = std::min(block, total - pos);
    FramePtr in = AudioFrame(AV_SAMPLE_FMT_FLT, stereo, inRate, n);
    memcpy(in->data[0], input.data() + pos * 2, (size_t)n * 8);
    FramePtr o = AudioFrame(outFmt, outLayout, outRate, capacity);
    EXPECT_EQ(rs->Convert(in.get(), o.get()), 0);
    EXPECT_LE(o->nb_samples, capacity);
    Append(o.get(), &out);
  }
  for (int guard = 0; guard < 100; guard++) {
    FramePtr o = AudioFrame(outFmt, outLayout, outRate, capacity);
    int32_t rc = rs->Convert(nullptr, o.get());
    if (rc == qor::kAgain) break;
    EXPECT_EQ(rc, 0);
    EXPECT_GT(o->nb_samples, 0);
    EXPECT_LE(o->nb_samples, capacity);
    Append(o.get(), &out);
  }
  return out;
}

std::vector<float> InputSamples() {
  std::vector<double> d = ReadRaw(StereoInput(), false);
  return std::vector<float>(d.begin(), d.end());
}

}  // namespace

// Rate, channel layout and sample format changes, planar and packed outputs,
// against ffmpeg's own conversion of the same file.
TEST(Resample, MatchesFfmpeg) {
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO, mono = AV_CHANNEL_LAYOUT_MONO;
  struct Case {
    const char* name;
    AVSampleFormat fmt;
    AVChannelLayout layout;
    int rate;
    int capacity;
    std::vector<std::string> args;  // ffmpeg output options
    bool s16;
    double tol;
  } cases[] = {
      {"48k_fltp", AV_SAMPLE_FMT_FLTP, stereo, 48000, 8192, {"-ar", "48000", "-c:a", "pcm_f32le"}, false, 1e-4},
      {"mono_fltp", AV_SAMPLE_FMT_FLTP, mono, 44100, 8192, {"-ac", "1", "-c:a", "pcm_f32le"}, false, 1e-4},
      {"22k_s16", AV_SAMPLE_FMT_S16, stereo, 22050, 4096, {"-ar", "22050", "-c:a", "pcm_s16le"}, true, 3.0 / 32768},
      // Packed float stereo: the capacity is counted in whole sample frames
      // (8 bytes each), not in 4-byte units of the first plane. Smaller than
      // what each input block yields, so every call fills the frame.
      {"48k_flt_packed", AV_SAMPLE_FMT_FLT, stereo, 48000, 640, {"-ar", "48000", "-c:a", "pcm_f32le"}, false, 1e-4},
  };
  const std::vector<float> input = InputSamples();
  ASSERT_EQ(input.size(), (size_t)kInRate * 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "f32le", "-ar", "44100", "-ac", "2", "-i", StereoInput()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<double> ref =
        ReadRaw(MakeMedia(std::string("resample_ref_") + c.name + (c.s16 ? ".s16le" : ".f32le"), args), c.s16);

    CFFMpegResample rs(nullptr);
    EXPECT_STREQ(rs.GetName(), "CBaseResample");
    std::vector<double> got = Resample(&rs, input, kInRate, c.fmt, c.layout, c.rate, c.capacity);
    const int ch = c.layout.nb_channels;
    ASSERT_NEAR((double)got.size() / ch, (double)ref.size() / ch, 2.0);
    double worst = 0;
    for (size_t i = 0; i < std::min(got.size(), ref.size()); i++) worst = std::max(worst, std::fabs(got[i] - ref[i]));
    EXPECT_LE(worst, c.tol);
  }
}

// At most the output's capacity per call; the drain returns what is still
// buffered and then reports that nothing is left.
TEST(Resample, CapacityAndDrain) {
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  CFFMpegResample rs(nullptr);
  FramePtr out = AudioFrame(AV_SAMPLE_FMT_FLTP, stereo, 48000, 8192);
  EXPECT_EQ(rs.Convert(nullptr, out.get()), qor::kErrState);  // nothing converted yet

  const std::vector<float> input = InputSamples();
  FramePtr in = AudioFrame(AV_SAMPLE_FMT_FLT, stereo, kInRate, 8192);
  memcpy(in->data[0], input.data(), 8192 * 8);
  ASSERT_EQ(rs.Convert(in.get(), out.get()), 0);
  EXPECT_GT(out->nb_samples, 0);
  EXPECT_LE(out->nb_samples, 8192);
  int total = out->nb_samples;
  int32_t rc;
  while ((rc = rs.Convert(nullptr, out.get())) == 0) total += out->nb_samples;
  EXPECT_EQ(rc, qor::kAgain);
  // 8192 input samples at 44100 Hz are about 8916 at 48000 Hz.
  EXPECT_NEAR(total, 8192.0 * 48000 / 44100, 3);
  // Still drained.
  EXPECT_EQ(rs.Convert(nullptr, out.get()), qor::kAgain);

  // Close frees the context: a drain is refused again.
  EXPECT_EQ(rs.Close(), 0);
  EXPECT_EQ(rs.Convert(nullptr, out.get()), qor::kErrState);
}

// A change of the input's rate between calls rebuilds the resampler for the
// new rate instead of failing.
TEST(Resample, InputRateChangeRebuilds) {
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  const std::vector<float> input = InputSamples();
  CFFMpegResample rs(nullptr);
  auto run = [&](int rate) {
    int total = 0;
    for (int pos = 0; pos < 8; pos++) {
      FramePtr in = AudioFrame(AV_SAMPLE_FMT_FLT, stereo, rate, 1024);
      memcpy(in->data[0], input.data() + pos * 2048, 1024 * 8);
      FramePtr out = AudioFrame(AV_SAMPLE_FMT_FLTP, stereo, 48000, 8192);
      EXPECT_EQ(rs.Convert(in.get(), out.get()), 0);
      total += out->nb_samples;
    }
    FramePtr out = AudioFrame(AV_SAMPLE_FMT_FLTP, stereo, 48000, 8192);
    while (rs.Convert(nullptr, out.get()) == 0) total += out->nb_samples;
    return total;
  };
  EXPECT_NEAR(run(44100), 8192.0 * 48000 / 44100, 3);
  EXPECT_NEAR(run(24000), 8192.0 * 48000 / 24000, 3);
  EXPECT_NEAR(run(48000), 8192.0, 3);
}

TEST(Resample, BaseClassDoesNothing) {
  CBaseResample base(nullptr);
  EXPECT_STREQ(base.GetName(), "CBaseResample");
  EXPECT_EQ(base.Convert(nullptr, nullptr), 0);
  EXPECT_EQ(base.Close(), 0);
}
