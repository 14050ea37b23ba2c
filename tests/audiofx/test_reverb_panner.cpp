// Reverb and panner: delay lengths, decay against the sox tool, pre-delay,
// option handling; the panner against a direct convolution with its table.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "AudioOracle.h"
#include "AudioTestUtil.h"
#include "audiofx/panner_hrir.h"

using namespace audiofx_test;
using namespace audiofx_oracle;

namespace {

std::vector<int32_t> Noise(size_t count, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int32_t> out(count);
  for (auto& v : out) v = d(rng);
  return out;
}

size_t FirstNonZero(const std::vector<double>& x) {
  for (size_t i = 0; i < x.size(); i++)
    if (x[i] != 0) return i;
  return x.size();
}

// Reverberation time of a decaying tail from its energy decay curve
// (backward integration): the slope between -5 and -25 dB, extended to 60 dB.
double Rt60(const std::vector<double>& h, size_t begin, int rate) {
  std::vector<double> edc(h.size() + 1, 0.0);
  for (size_t i = h.size(); i-- > begin;) edc[i] = edc[i + 1] + h[i] * h[i];
  size_t a = 0, b = 0;
  for (size_t i = begin; i < h.size(); i++) {
    double db = 10 * std::log10(edc[i] / edc[begin] + 1e-300);
    if (!a && db <= -5) a = i;
    if (!b && db <= -25) b = i;
  }
  return b > a ? 3.0 * (double)(b - a) / rate : 0;
}

}  // namespace

TEST(Reverb, CombLengthsFollowRoomScaleAndSpread) {
  // JSON defaults at 44100 Hz stereo: room scale 60 (scale 0.64); the first
  // wet output of an impulse comes from the shortest comb of each channel.
  for (int rate : {44100, 48000}) {
    Engine e(rate, 2);
    ASSERT_NE(nullptr, e.Append(NodeJson("configurable_reverb", "reverb", R"({"wet_only":true})", "reverb")));
    std::vector<int32_t> in(8000, 0);
    in[0] = in[1] = 30000;
    e.Send(in);
    std::vector<int32_t> out = e.ReceiveAll();
    ASSERT_EQ(in.size(), out.size());
    const double r = (float)rate * 2.2675736e-05f;
    EXPECT_EQ((size_t)(1116 * 0.64f * r + 0.5f), FirstNonZero(Channel(out, 2, 0))) << rate;
    EXPECT_EQ((size_t)(1128 * 0.64f * r + 0.5f), FirstNonZero(Channel(out, 2, 1))) << rate;
    if (rate == 44100) {
      EXPECT_EQ(714u, FirstNonZero(Channel(out, 2, 0)));
      EXPECT_EQ(722u, FirstNonZero(Channel(out, 2, 1)));
    }
  }
}

TEST(Reverb, DecayMatchesSoxReverb) {
  const int rate = 44100;
  struct Case {
    int reverberance, damping, room;
  } cases[] = {{0, 50, 100}, {50, 50, 100}, {100, 50, 100}, {70, 20, 60}};
  double previous = 0;
  for (const Case& c : cases) {
    char json[200];
    snprintf(
        json, sizeof(json),
        R"({"wet_only":true,"reverberance":%d,"HF_damping":%d,"room_scale":%d,"stereo_depth":0,"pre_delay":0,"wet_gain_dB":0})",
        c.reverberance, c.damping, c.room);
    Engine e(rate, 1);
    ASSERT_NE(nullptr, e.Append(NodeJson("rv", "reverb", json)));
    // A loud burst of noise, then a long silence for the tail.
    std::vector<int32_t> in = Noise((size_t)rate / 10, 20000, 21);
    in.resize((size_t)rate * 12, 0);
    std::vector<int32_t> out = e.Run(in, 4410);
    std::vector<int32_t> reference = Sox(in, rate, 1,
                                         {"reverb", "-w", std::to_string(c.reverberance), std::to_string(c.damping),
                                          std::to_string(c.room), "0", "0", "0"});
    const size_t tail = (size_t)rate / 10;
    const double ours = Rt60(Channel(out, 1, 0), tail, rate), theirs = Rt60(Channel(reference, 1, 0), tail, rate);
    EXPECT_NEAR(theirs, ours, 0.1 * theirs) << c.reverberance;
    if (c.room == 100) {
      EXPECT_GT(ours, previous);  // more reverberance, longer tail
      previous = ours;
    }
  }
}

TEST(Reverb, PreDelayIsQueuedSilenceInWholeFrames) {
  Filter f("reverb", 44100, 2);
  ASSERT_EQ(0, f.init_result);
  aeJSON* json = aeJSON_Parse(R"({"pre_delay":100})");
  ASSERT_EQ(0, audio_effect_filter_set_json_parameters(f.ctx, json));
  aeJSON_Delete(json);
  EXPECT_EQ(8820, audio_fifo_size(f.Input()));
  ASSERT_EQ(0, f.Set("reverb", "50 50 100 100 50"));
  EXPECT_EQ(4410, audio_fifo_size(f.Input()));
  // 0.01 ms is 0.441 frames: rounded to whole frames, never one sample.
  ASSERT_EQ(0, f.Set("reverb", "50 50 100 100 0.0115"));
  EXPECT_EQ(2, audio_fifo_size(f.Input()) % 2 + 2);
  EXPECT_EQ(0, audio_fifo_size(f.Input()) % 2);
}

TEST(Reverb, RoomSizeChangeCutsTheTailNotTheDrySignal) {
  Engine e(44100, 2);
  ASSERT_NE(nullptr, e.Append(NodeJson("configurable_reverb", "reverb", "{}", "reverb")));
  std::vector<int32_t> burst = Noise(8820, 10000, 5);
  e.Send(burst);
  e.ReceiveAll();
  engine_set_effect_key_value(e.engine, "configurable_reverb", 4, "30");
  EXPECT_EQ(30, atof(engine_get_effect_key_value(e.engine, "configurable_reverb", 4)));
  std::vector<int32_t> silence(8820, 0);
  e.Send(silence);
  EXPECT_EQ(silence, e.ReceiveAll());  // the tail is gone
  // The dry signal passes at full level after the change.
  std::vector<int32_t> in = Noise(4410, 10000, 6);
  e.Send(in);
  std::vector<int32_t> out = e.ReceiveAll();
  ASSERT_EQ(in.size(), out.size());
  const size_t first_wet = 2 * (size_t)(1116 * (0.3f * 0.9f + 0.1f) + 0.5f);
  for (size_t i = 0; i < first_wet && i < in.size(); i++) ASSERT_EQ(in[i], out[i]) << i;
}

TEST(Reverb, OptionsClampAndOptionStrings) {
  LogCapture log;
  Filter f("reverb", 44100, 1);
  ASSERT_EQ(0, f.init_result);
  aeJSON* json = aeJSON_Parse(R"({"wet_gain_dB":12,"pre_delay":600,"stereo_depth":80})");
  ASSERT_EQ(0, audio_effect_filter_set_json_parameters(f.ctx, json));
  aeJSON_Delete(json);
  EXPECT_EQ(10, f.JsonNumber("wet_gain_dB"));
  EXPECT_EQ(500, f.JsonNumber("pre_delay"));
  EXPECT_EQ(0, f.JsonNumber("stereo_depth"));  // mono
  EXPECT_TRUE(log.Contains("parameter 'wet_gain_dB(12)' must be between -10 and 10"));
  ASSERT_EQ(0, f.Set("reverb", "-w 70"));
  aeJSON* p = audio_effect_filter_get_json_parameters(f.ctx);
  EXPECT_TRUE(aeJSON_IsTrue(aeJSON_GetObjectItemCaseSensitive(p, "wet_only")));
  aeJSON_Delete(p);
  EXPECT_EQ(70, f.JsonNumber("reverberance"));
  EXPECT_EQ(50, f.JsonNumber("HF_damping"));
  EXPECT_EQ(100, f.JsonNumber("room_scale"));
  EXPECT_EQ(10, f.JsonNumber("wet_gain_dB"));
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("reverb", "50 50 100 0 0 0 7"));
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("reverb", "50x"));
  EXPECT_TRUE(log.Contains("parameter 'reverberance' error!"));
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("RoomSize", "nan"));
  EXPECT_EQ(100, f.JsonNumber("room_scale"));
  // Key 3 reads the current reverberance even when never set by key.
  EXPECT_NEAR(70, atof(audio_effect_filter_get_key_value(f.ctx, "Reverberance", 0)), 1e-6);
}

// Direct convolution with the table's responses, truncated as the filter does.
std::vector<int32_t> Convolve(const std::vector<int32_t>& in, int entry, bool swap) {
  std::vector<int32_t> out(in.size());
  const size_t frames = in.size() / 2;
  for (int c = 0; c < 2; c++) {
    const double* h = kPannerHrir[entry][swap ? 1 - c : c];
    for (size_t n = 0; n < frames; n++) {
      double sum = 0;
      for (int k = 0; k < kPannerHrirTaps && (size_t)k <= n; k++) sum += h[k] * in[2 * (n - k) + c];
      out[2 * n + c] = (int32_t)sum;
    }
  }
  return out;
}

std::vector<int32_t> Pan(const std::vector<int32_t>& in, double angle) {
  Engine e(44100, 2);
  EXPECT_NE(nullptr,
            e.Append(NodeJson("configurable_panner", "panner", "{\"angle\":" + std::to_string(angle) + "}", "panner")));
  e.Send(in);
  return e.ReceiveAll();
}

TEST(Panner, MatchesDirectConvolutionWithItsTable) {
  std::vector<int32_t> in = Noise(2 * 3000, 12000, 9);  // 3000 frames: the last block is partial
  struct Case {
    double angle;
    int entry;
    bool swap;
  } cases[] = {{0, 0, false},  {30, 3, false}, {85, 9, false},  {94, 9, false},   {95, 10, false},
               {-90, 9, true}, {270, 9, true}, {720, 0, false}, {180, 18, false}, {200, 16, true}};
  for (const Case& c : cases) {
    std::vector<int32_t> out = Pan(in, c.angle);
    ASSERT_EQ(in.size(), out.size()) << c.angle;
    // The node starts at 0 degrees and its parameter turns it: the first
    // block crossfades from the 0 degree responses.
    const size_t from = c.entry == 0 && !c.swap ? 0 : 2 * 512;
    EXPECT_LE(MaxDiff(out, Convolve(in, c.entry, c.swap), from, out.size()), 1) << c.angle;
  }
  // At 90 degrees the right ear hears far more than the left.
  std::vector<int32_t> right = Pan(in, 90);
  EXPECT_GT(Power(Channel(right, 2, 1)), 4 * Power(Channel(right, 2, 0)));
}

TEST(Panner, AngleChangeCrossfadesWithoutAStep) {
  const int rate = 44100;
  std::vector<int32_t> in = Sine(300, rate, 4096, 2, 10000.0);
  Engine e(rate, 2);
  ASSERT_NE(nullptr, e.Append(NodeJson("configurable_panner", "panner", "{\"angle\":0}", "panner")));
  std::vector<int32_t> first(in.begin(), in.begin() + 4096);
  e.Send(first);
  std::vector<int32_t> out = e.ReceiveAll();
  engine_set_effect_key_value(e.engine, "configurable_panner", 8, "120");
  std::vector<int32_t> second(in.begin() + 4096, in.end());
  e.Send(second);
  std::vector<int32_t> rest = e.ReceiveAll();
  out.insert(out.end(), rest.begin(), rest.end());
  ASSERT_EQ(in.size(), out.size());
  // Largest sample-to-sample step of each channel in the steady parts and
  // around the change: the crossfade keeps the change smooth.
  for (int c = 0; c < 2; c++) {
    std::vector<double> x = Channel(out, 2, c);
    double steady = 0, change = 0;
    for (size_t i = 600; i < x.size(); i++) {
      double step = std::fabs(x[i] - x[i - 1]);
      if (i >= 2048 && i < 2048 + 512)
        change = std::max(change, step);
      else
        steady = std::max(steady, step);
    }
    EXPECT_LE(change, steady * 1.05 + 2) << c;
  }
  // Without the crossfade the first block after the change would be the
  // plain convolution with the new responses; the crossfaded one is not.
  std::vector<int32_t> direct = Convolve(in, 12, false);
  EXPECT_GT(MaxDiff(out, direct, 2 * 2048, 2 * 2048 + 200), 10);
  EXPECT_LE(MaxDiff(out, direct, 2 * 2560, out.size()), 1);
}

TEST(Panner, RefusesMonoAndKeepsTheAngleOnBadStrings) {
  Filter mono("panner", 44100, 1);
  EXPECT_EQ(AE_ERROR_PARAMETER, mono.init_result);
  Filter f("panner", 44100, 2);
  ASSERT_EQ(0, f.init_result);
  EXPECT_EQ(0, f.Set("panner", "45"));
  EXPECT_EQ(45, f.JsonNumber("angle"));
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("panner", "60 70"));  // the first word still applies
  EXPECT_EQ(60, f.JsonNumber("angle"));
  EXPECT_EQ(0, f.Set("angle", "nan"));  // no direction: nothing changes
  EXPECT_EQ(60, f.JsonNumber("angle"));
}
