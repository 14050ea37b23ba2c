// Tempo and sound touch filters (WSOLA): lengths and waveforms against the
// sox tool, sizes, option strings, refused values and mid-stream changes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AudioOracle.h"
#include "AudioTestUtil.h"
#include "audiofx/sound_touch_difference.h"

using namespace audiofx_test;
using namespace audiofx_oracle;

namespace {

// A tone with two harmonics, quiet enough that the 32-bit difference sums
// of the search never wrap.
std::vector<int32_t> Tone(int rate, int frames, int channels, double f = 220, double amplitude = 300) {
  std::vector<int32_t> out((size_t)frames * channels);
  for (int i = 0; i < frames; i++) {
    double t = (double)i / rate;
    double v = amplitude * (std::sin(2 * M_PI * f * t) + 0.5 * std::sin(2 * M_PI * 2 * f * t + 0.3) +
                            0.25 * std::sin(2 * M_PI * 3 * f * t + 1.1));
    for (int c = 0; c < channels; c++) out[(size_t)i * channels + c] = (int32_t)std::lround(v);
  }
  return out;
}

double Correlation(const std::vector<int32_t>& a, const std::vector<int32_t>& b, size_t begin, size_t end) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = begin; i < end; i++) {
    ab += (double)a[i] * b[i];
    aa += (double)a[i] * a[i];
    bb += (double)b[i] * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

}  // namespace

TEST(SoundTouchDifference, WrapsIn32BitsLikeTheIntegerSum) {
  std::vector<int32_t> a(16, 0), b(16, 0);
  a[0] = 50000;  // 2.5e9: above INT32_MAX, read back negative
  EXPECT_EQ((int32_t)(uint32_t)2500000000u, sound_touch_difference(a.data(), b.data(), 16));
  a[1] = -3;
  b[1] = 4;
  EXPECT_EQ((int32_t)(uint32_t)(2500000000u + 49u), sound_touch_difference(a.data(), b.data(), 16));
}

TEST(Tempo, LengthAndWaveformFollowSoxTempo) {
  const int rate = 44100;
  for (double factor : {1.5, 2.0}) {
    for (int channels : {1, 2}) {
      std::vector<int32_t> in = Tone(rate, rate * 3, channels);
      // The option string gives the sox profile (overlap from the segment);
      // no node key carries it, so a bare filter is driven in the chain's
      // manner: sends, receives, a flush.
      const std::string words = std::to_string(factor);
      Filter f("tempo", rate, channels);
      ASSERT_EQ(0, f.Set("tempo", words.c_str()));
      std::vector<int32_t> out;
      for (size_t pos = 0; pos < in.size(); pos += 4096) {
        std::vector<int32_t> part(in.begin() + pos, in.begin() + std::min(in.size(), pos + 4096));
        f.Send(part);
        std::vector<int32_t> got = f.ReceiveAll(4096);
        out.insert(out.end(), got.begin(), got.end());
      }
      audio_effect_filter_flush(f.ctx);
      std::vector<int32_t> got = f.ReceiveAll(4096);
      out.insert(out.end(), got.begin(), got.end());

      std::vector<int32_t> reference = Sox(in, rate, channels, {"tempo", words});
      const size_t frames = (size_t)(rate * 3 / factor + 0.5);
      EXPECT_EQ(frames * channels, out.size()) << factor;
      EXPECT_EQ(reference.size(), out.size()) << factor;
      // Creation and the option string each queue a lead-in of search / 2
      // frames and the first segment skips one of them, so this output runs
      // 323 frames behind sox's.
      const size_t shift = 323 * channels;
      const size_t common = std::min(out.size(), reference.size()) - shift;
      std::vector<int32_t> aligned(out.begin() + shift, out.end());
      EXPECT_EQ(std::vector<int32_t>(shift, 0), std::vector<int32_t>(out.begin(), out.begin() + shift));
      EXPECT_GT(Correlation(aligned, reference, 0, common), 0.98) << factor << " " << channels;
    }
  }
}

TEST(Tempo, SizesAndPassThrough) {
  // Factor 2 at 44100 Hz: 7231 frames are needed, 323 of them the lead-in.
  Filter f("tempo", 44100, 1);
  ASSERT_EQ(0, f.init_result);
  ASSERT_EQ(0, f.Set("factor", "2"));
  const int lead_in = audio_fifo_size(f.Input());
  EXPECT_EQ(2 * 323, lead_in);  // one lead-in per start
  f.Send(std::vector<int32_t>(7231 - lead_in - 1, 100));
  EXPECT_TRUE(f.ReceiveAll().empty());
  f.Send({100});
  EXPECT_EQ(3616u - 648u, f.ReceiveAll().size());  // one segment less its overlap

  // Factor 1 passes the audio through after the lead-in.
  Filter same("tempo", 44100, 2);
  std::vector<int32_t> in = Tone(44100, 1000, 2);
  same.Send(in);
  std::vector<int32_t> out = same.ReceiveAll();
  ASSERT_EQ(in.size() + 2 * 323, out.size());
  EXPECT_EQ(std::vector<int32_t>(2 * 323, 0), std::vector<int32_t>(out.begin(), out.begin() + 2 * 323));
  EXPECT_EQ(in, std::vector<int32_t>(out.begin() + 2 * 323, out.end()));
}

TEST(Tempo, OptionStringsAndRefusedValues) {
  LogCapture log;
  Filter f("tempo", 44100, 1);
  ASSERT_EQ(0, f.init_result);
  ASSERT_EQ(0, f.Set("tempo", "-q 1.5"));
  EXPECT_DOUBLE_EQ(1.5, f.JsonNumber("factor"));
  EXPECT_DOUBLE_EQ(82, f.JsonNumber("segment_ms"));
  EXPECT_DOUBLE_EQ(82 / 6.833, f.JsonNumber("overlap_ms"));
  EXPECT_DOUBLE_EQ(82 / 5.587, f.JsonNumber("search_ms"));
  ASSERT_EQ(0, f.Set("tempo", "-l 2"));
  EXPECT_DOUBLE_EQ(10, f.JsonNumber("segment_ms"));
  EXPECT_DOUBLE_EQ(5, f.JsonNumber("overlap_ms"));
  EXPECT_DOUBLE_EQ(0, f.JsonNumber("search_ms"));
  // Refused: the running options stay.
  struct Case {
    const char* key;
    const char* value;
  } refused[] = {
      {"tempo", "-s 1.2 abc"}, {"tempo", "1.2x"},   {"factor", "0"},   {"factor", "-1"},
      {"factor", "nan"},       {"overlap_ms", "9"}, {"factor", "inf"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(AE_ERROR_PARAMETER, f.Set(c.key, c.value)) << c.key << " " << c.value;
    EXPECT_DOUBLE_EQ(2, f.JsonNumber("factor")) << c.value;
    EXPECT_DOUBLE_EQ(10, f.JsonNumber("segment_ms")) << c.value;
  }
  EXPECT_TRUE(log.Contains("parameter 'factor' error!"));
  std::string many;
  for (int i = 0; i < 50; i++) many += "1 ";
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("tempo", many.c_str()));
  // Through a node the same values refuse the node.
  Engine e(44100, 1);
  EXPECT_EQ(nullptr, e.Append(NodeJson("t", "tempo", R"({"factor":0})")));
  EXPECT_EQ(nullptr, e.Append(NodeJson("t", "tempo", R"({"factor":-1})")));
}

TEST(Tempo, SlowerFactorMidStreamKeepsTheInput) {
  // From 2 down to 1.5 in the middle of a stream: the skip arithmetic starts
  // again, so the queued input is kept and the output keeps coming at the
  // new rate.
  const int rate = 44100;
  Filter f("tempo", rate, 1);
  ASSERT_EQ(0, f.Set("factor", "2"));
  std::vector<int32_t> in = Tone(rate, rate * 4, 1);
  f.Send(std::vector<int32_t>(in.begin(), in.begin() + rate * 2));
  size_t before = f.ReceiveAll(8192).size();
  EXPECT_NEAR(rate * 2 / 2.0, (double)before, 8000);
  ASSERT_EQ(0, f.Set("factor", "1.5"));
  const int queued = audio_fifo_size(f.Input());
  EXPECT_GT(queued, 0);
  f.Send(std::vector<int32_t>(in.begin() + rate * 2, in.end()));
  size_t after = f.ReceiveAll(8192).size();
  EXPECT_NEAR((rate * 2 + queued) / 1.5, (double)after, 8000);
}

TEST(SoundTouch, PitchMovesThePeakAtTheSameLength) {
  const int rate = 44100;
  std::vector<int32_t> in = Tone(rate, rate * 2, 2, 440, 300);
  Engine e(rate, 2);
  ASSERT_STREQ("configurable_pitch",
               e.Append(NodeJson("configurable_pitch", "soundtouch", R"({"pitch":1.5})", "pitch")));
  std::vector<int32_t> out = e.Run(in, 4410);
  std::vector<int32_t> reference = Sox(in, rate, 2, {"pitch", "702"});
  ASSERT_EQ(in.size(), out.size());
  EXPECT_EQ(reference.size(), out.size());
  for (int c = 0; c < 2; c++) {
    const double ours = PeakFrequency(Channel(out, 2, c), 20000, 32768, rate);
    EXPECT_NEAR(660, ours, 6.6) << c;
    const double theirs = PeakFrequency(Channel(reference, 2, c), 20000, 32768, rate);
    EXPECT_NEAR(theirs, ours, 6.6) << c;
  }
  // Key 6 lowers it by 0.8.
  engine_set_effect_key_value(e.engine, "configurable_pitch", 6, "0.8");
  out = e.Run(in, 4410);
  EXPECT_NEAR(440 * 0.8, PeakFrequency(Channel(out, 2, 0), 20000, 32768, rate), 3.6);
}

TEST(SoundTouch, UnityPassesAfterTheLeadIn) {
  for (const char* pitch : {"1", "1.000001"}) {
    Filter f("soundtouch", 44100, 2);
    ASSERT_EQ(0, f.init_result);
    ASSERT_EQ(0, f.Set("pitch", pitch));
    audio_fifo_read(f.Input(), nullptr, 2 * 323);  // the first start's lead-in
    std::vector<int32_t> in = Tone(44100, 500, 2);
    f.Send(in);
    std::vector<int32_t> out = f.ReceiveAll();
    ASSERT_EQ(in.size() + 2 * 323, out.size()) << pitch;
    EXPECT_EQ(std::vector<int32_t>(2 * 323, 0), std::vector<int32_t>(out.begin(), out.begin() + 2 * 323));
    EXPECT_EQ(in, std::vector<int32_t>(out.begin() + 2 * 323, out.end())) << pitch;
  }
}

TEST(SoundTouch, OptionsKeepWhatWasSetAndRefuseBadFactors) {
  LogCapture log;
  Filter f("soundtouch", 48000, 1);
  ASSERT_EQ(0, f.init_result);
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("soundtouch", "1 1.2"));
  EXPECT_TRUE(log.Contains("sound touch filter parameter error."));
  ASSERT_EQ(0, f.Set("soundtouch", "1 2 0.75"));
  ASSERT_EQ(0, f.Set("tempo", "1"));  // a second start does not multiply again
  EXPECT_FLOAT_EQ(0.75f, (float)f.JsonNumber("pitch"));
  EXPECT_FLOAT_EQ(2.0f, (float)f.JsonNumber("rate"));
  for (const char* bad : {"0", "-1", "nan", "inf", "1e-30"}) {
    EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("pitch", bad)) << bad;
    EXPECT_FLOAT_EQ(0.75f, (float)f.JsonNumber("pitch")) << bad;
  }
  Engine e(48000, 2);
  EXPECT_EQ(nullptr, e.Append(NodeJson("p", "soundtouch", R"({"pitch":0})")));
  Filter three("soundtouch", 48000, 3);
  EXPECT_EQ(AE_ERROR_PARAMETER, three.init_result);
}
