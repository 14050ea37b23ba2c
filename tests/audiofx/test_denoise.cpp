// The denoise filter: WebRTC noise suppression per channel at the rates the
// engine runs at, pass-through for invalid modes and frame handling.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "AudioTestUtil.h"

using namespace audiofx_test;

namespace {

std::string DenoiseNode(int mode) {
  return NodeJson("configurable_denoise", "denoise", "{\"mode\":" + std::to_string(mode) + "}");
}

double Burst(size_t i, int rate) {
  double t = (double)i / rate;
  bool on = t >= 1.0 && std::fmod(t, 0.5) < 0.2;
  return on ? 8000.0 * std::sin(2 * M_PI * 440 * i / rate) : 0.0;
}

// Four seconds: white noise throughout and, from the second second on, a
// 440 Hz tone burst of 200 ms every 500 ms (a steady tone would be learnt as
// noise, as speech never is).
std::vector<int32_t> NoisyBursts(int rate, unsigned seed, double noise = 1500.0) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> dist(0.0, noise);
  std::vector<int32_t> x(4 * (size_t)rate);
  for (size_t i = 0; i < x.size(); i++) x[i] = (int32_t)std::lround(Burst(i, rate) + dist(gen));
  return x;
}

struct Levels {
  double noise;  // mean power where only noise is
  double tone;   // mean fitted tone amplitude inside the bursts
};

Levels Measure(const std::vector<double>& x, int rate) {
  double noise = 0, tone = 0;
  int gaps = 0, bursts = 0;
  auto at = [rate](double t) { return (size_t)(t * rate); };
  noise += Power(x, at(0.5), at(1.0));
  gaps++;
  for (double start = 1.0; start + 0.5 <= 4.0; start += 0.5) {
    noise += Power(x, at(start + 0.3), at(start + 0.48));
    gaps++;
    tone += SineAmplitude(x, 440, rate, at(start + 0.05), at(start + 0.18));
    bursts++;
  }
  return {noise / gaps, tone / bursts};
}

}  // namespace

TEST(Denoise, NoisePowerDropsAndTheToneStaysAtEveryRate) {
  for (int rate : {48000, 44100, 32000, 16000, 8000}) {
    for (int mode : {1, 3}) {
      Engine e(rate, 1);
      ASSERT_NE(nullptr, e.Append(DenoiseNode(mode))) << rate;
      std::vector<int32_t> in = NoisyBursts(rate, 1);
      std::vector<int32_t> out = e.Run(in, 1000, false);
      // Whole frames of 160 samples come out, in step with the input.
      ASSERT_EQ(in.size() / 160 * 160, out.size()) << rate;
      Levels before = Measure(Channel(in, 1, 0), rate), after = Measure(Channel(out, 1, 0), rate);
      EXPECT_LT(after.noise, before.noise * 0.25) << rate << " mode " << mode;  // at least 6 dB less
      EXPECT_GT(after.tone, 8000 * 0.7) << rate << " mode " << mode;
      EXPECT_LT(after.tone, 8000 * 1.15) << rate << " mode " << mode;
    }
  }
}

TEST(Denoise, StereoChannelsHaveTheirOwnSuppressors) {
  const int rate = 48000;
  // Left: the bursts in strong noise. Right: the bursts over a faint noise
  // floor (exact digital silence makes the suppressor's estimate degenerate).
  std::vector<int32_t> noisy = NoisyBursts(rate, 2), faint = NoisyBursts(rate, 4, 30.0);
  std::vector<int32_t> in;
  for (size_t i = 0; i < noisy.size(); i++) {
    in.push_back(noisy[i]);
    in.push_back(faint[i]);
  }
  Engine e(rate, 2);
  ASSERT_NE(nullptr, e.Append(DenoiseNode(2)));
  std::vector<int32_t> out = e.Run(in, 1920, false);
  Levels left_in = Measure(Channel(in, 2, 0), rate), left = Measure(Channel(out, 2, 0), rate);
  Levels right = Measure(Channel(out, 2, 1), rate);
  EXPECT_LT(left.noise, left_in.noise * 0.25);
  // The right channel is judged by its own faint noise: its bursts stay whole.
  EXPECT_NEAR(8000.0, right.tone, 8000 * 0.05);
  EXPECT_LT(right.noise, 30.0 * 30.0);
}

TEST(Denoise, InvalidModeByKeyPassesThroughAndAValidModeRebuilds) {
  const int rate = 16000;
  std::vector<int32_t> in = NoisyBursts(rate, 3);
  std::vector<int32_t> part(in.begin(), in.begin() + 1600);
  for (const char* mode : {"4", "-1"}) {
    Engine e(rate, 1);
    ASSERT_NE(nullptr, e.Append(DenoiseNode(2)));
    engine_set_effect_key_value(e.engine, "configurable_denoise", 13, mode);
    EXPECT_STREQ(mode, engine_get_effect_key_value(e.engine, "configurable_denoise", 13));
    EXPECT_EQ(part, e.Run(part, 500, false)) << mode;
    engine_set_effect_key_value(e.engine, "configurable_denoise", 13, "2");
    std::vector<int32_t> out = e.Run(part, 500, false);
    EXPECT_EQ(part.size(), out.size());
    EXPECT_NE(part, out);
  }
}

TEST(Denoise, WaitsForWholeFrames) {
  Engine e(48000, 2);
  ASSERT_NE(nullptr, e.Append(DenoiseNode(1)));
  e.Send(std::vector<int32_t>(159 * 2, 100));
  EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
  engine_flush(e.engine);  // no flush: a partial frame stays back
  EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
  e.Send(std::vector<int32_t>(2, 100));
  EXPECT_EQ(160 * 2 * 4, engine_get_number_of_available_samples(e.engine));
}

TEST(Denoise, OptionsAndRefusals) {
  Filter f("denoise", 48000, 1);
  ASSERT_EQ(0, f.init_result);
  EXPECT_DOUBLE_EQ(1, f.JsonNumber("mode"));
  EXPECT_EQ(0, f.Set("Denoise", "3"));
  EXPECT_DOUBLE_EQ(3, f.JsonNumber("mode"));
  // Two words: the mode is read but the result is an error.
  EXPECT_EQ(-1030, f.Set("denoise", "2 1"));
  EXPECT_DOUBLE_EQ(2, f.JsonNumber("mode"));
  EXPECT_EQ(-1030, f.Set("denoise", "x"));
  EXPECT_EQ(-1030, f.Set("denoise", "7"));  // valid text, invalid mode: pass-through
  std::string many = "1";
  for (int i = 0; i < 49; i++) many += " 1";
  EXPECT_EQ(-1030, f.Set("denoise", many.c_str()));
  EXPECT_DOUBLE_EQ(7, f.JsonNumber("mode"));

  Filter three("denoise", 48000, 3);
  EXPECT_EQ(-1030, three.init_result);

  // Rates the suppressor does not take, and invalid JSON modes, fail the node.
  for (int rate : {22050, 11025, 96000}) {
    Engine e(rate, 1);
    EXPECT_EQ(nullptr, e.Append(DenoiseNode(1))) << rate;
  }
  Engine e(48000, 1);
  EXPECT_EQ(nullptr, e.Append(DenoiseNode(-1)));
  EXPECT_EQ(nullptr, e.Append(DenoiseNode(4)));
  EXPECT_NE(nullptr, e.Append(DenoiseNode(0)));
  EXPECT_EQ(7, engine_get_effect_configurable_type(e.engine, "configurable_denoise"));
}
