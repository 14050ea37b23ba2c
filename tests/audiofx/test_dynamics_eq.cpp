// Compressor, limiter and equalizer: look-ahead and flush, clamping, option
// strings, levels, and the biquad bands against the sox tool.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "AudioOracle.h"
#include "AudioTestUtil.h"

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

std::string Band(const char* type, double f, double q, double db) {
  char text[160];
  snprintf(text, sizeof(text), R"({"iir_filter":"%s","frequency":%g,"q":%g,"gain_dB":%g})", type, f, q, db);
  return text;
}

}  // namespace

TEST(Compressor, LookAheadHoldsTenMillisecondsUntilFlush) {
  Engine e(48000, 2);
  ASSERT_NE(nullptr, e.Append(NodeJson("comp", "compressor", R"({"ratio":1})")));
  std::vector<int32_t> in = Noise(960, 9000, 1);
  in.insert(in.begin(), 64, 0);  // a silent start changes nothing at ratio 1
  in.resize(960);
  e.Send(in);
  EXPECT_TRUE(e.ReceiveAll().empty());
  EXPECT_EQ(0, engine_flush(e.engine));
  EXPECT_EQ(in, e.ReceiveAll());  // ratio 1, 0 dB: the input exactly, 10 ms late

  // With make-up gain the delayed input is scaled.
  Filter f("compressor", 44100, 1);
  ASSERT_EQ(0, f.Set("compressor", "-30 1 20 200 6"));
  std::vector<int32_t> x = Noise(441 + 101, 9000, 2);
  f.Send(x);
  std::vector<int32_t> out = f.ReceiveAll();
  ASSERT_EQ(101u, out.size());
  const float makeup = (float)std::exp(6 * 2.302585092994046 * 0.05);
  for (size_t i = 0; i < out.size(); i++) EXPECT_EQ((int32_t)((float)x[i] * (1.0f * makeup)), out[i]) << i;
}

TEST(Compressor, ClampsOptionsAndReadsOptionStrings) {
  LogCapture log;
  Filter f("compressor", 48000, 1);
  ASSERT_EQ(0, f.init_result);
  EXPECT_TRUE(log.Contains("parameter 'ratio(0)' must be between 0.1 and 30"));  // fresh instance holds 0
  struct Case {
    const char* key;
    const char* value;
    double stored;
    const char* message;
  } cases[] = {
      {"threshold_dB", "-130", -120, "parameter 'threshold_in_dB(-130)' must be between -120 and 0"},
      {"ratio", "0.05", 0.1f, "parameter 'ratio(0.05)' must be between 0.1 and 30"},
      {"attack_ms", "600", 500, "parameter 'attack_in_ms(600)' must be between 0 and 500"},
      {"decay_ms", "-1", 0, "parameter 'decay_in_ms(-1)' must be between 0 and 5000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, f.Set(c.key, c.value));
    EXPECT_FLOAT_EQ((float)c.stored, (float)f.JsonNumber(c.key)) << c.key;
    EXPECT_TRUE(log.Contains(c.message)) << c.message;
  }
  EXPECT_EQ(0, f.Set("compressor", "-20 4 5 100 3"));
  EXPECT_EQ(-20, f.JsonNumber("threshold_dB"));
  EXPECT_EQ(4, f.JsonNumber("ratio"));
  EXPECT_EQ(5, f.JsonNumber("attack_ms"));
  EXPECT_EQ(100, f.JsonNumber("decay_ms"));
  EXPECT_EQ(3, f.JsonNumber("output_gain_dB"));
  EXPECT_EQ(0, f.Set("compressor", "-25 x"));
  EXPECT_EQ(-25, f.JsonNumber("threshold_dB"));
  EXPECT_EQ(0, f.Set("compressor", "2dB"));
  EXPECT_TRUE(log.Contains("parameter 'threshold_in_dB' error!"));
  // Too many words are refused whole.
  std::string long_text;
  for (int i = 0; i < 60; i++) long_text += "1 ";
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("compressor", long_text.c_str()));
  EXPECT_EQ(-25, f.JsonNumber("threshold_dB"));
}

TEST(Compressor, CompressesLoudPassages) {
  Engine e(48000, 1);
  ASSERT_NE(nullptr,
            e.Append(NodeJson("comp", "compressor",
                              R"({"threshold_dB":-20,"ratio":4,"attack_ms":5,"decay_ms":100,"output_gain_dB":0})")));
  std::vector<int32_t> in = Sine(1000, 48000, 48000, 1, 20000.0);  // about -4.3 dB RMS
  std::vector<int32_t> out = e.Run(in, 4800);
  ASSERT_EQ(in.size(), out.size());
  // Level -7.3 dBFS RMS, 12.7 dB over the threshold: 3/4 of that is taken off.
  const double in_db =
      20 * std::log10(SineAmplitude(Channel(in, 1, 0), 1000, 48000, 24000, 48000) / 32768 / std::sqrt(2.0));
  const double out_db =
      20 * std::log10(SineAmplitude(Channel(out, 1, 0), 1000, 48000, 24000, 47000) / 32768 / std::sqrt(2.0));
  EXPECT_NEAR(-20 + (in_db + 20) / 4, out_db, 0.5);
}

TEST(Limiter, HoldsTheThresholdWithoutLookAhead) {
  struct Case {
    double threshold;
    double gain;
  } cases[] = {{0, 1.0}, {-6, 16422.9 / 32767}};
  for (const Case& c : cases) {
    Filter f("limiter", 48000, 1);
    ASSERT_EQ(0, f.init_result);
    ASSERT_EQ(0, f.Set("limiter", (std::to_string(c.threshold) + " 10 50 0").c_str()));
    std::vector<int32_t> square;
    for (int i = 0; i < 48000; i++) square.push_back((i / 50) % 2 ? -32767 : 32767);
    f.Send(square);
    std::vector<int32_t> out = f.ReceiveAll(4096);
    ASSERT_EQ(square.size(), out.size());
    // The envelope settles a little under full scale (it is truncated at
    // every step), so the gain ends slightly above threshold / full scale.
    EXPECT_NEAR(c.gain, std::abs(out.back()) / 32767.0, 0.005) << c.threshold;
    // Flush adds nothing.
    audio_effect_filter_flush(f.ctx);
    EXPECT_EQ(0, audio_fifo_size(f.Input()));
    EXPECT_EQ(0, audio_fifo_size(f.Output()));
  }
  Filter f("limiter", 48000, 1);
  EXPECT_EQ(0, f.Set("ratio", "4"));  // not a limiter option
  EXPECT_EQ(0, f.JsonNumber("threshold_dB"));
}

// Least-squares fit a sin + b cos of one frequency over [begin, end).
std::pair<double, double> SineFit(const std::vector<int32_t>& x, double freq, int rate, size_t begin, size_t end) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = begin; i < end && i < x.size(); i++) {
    double s = std::sin(2 * M_PI * freq * i / rate), c = std::cos(2 * M_PI * freq * i / rate);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  double det = ss * cc - sc * sc;
  return {(xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det};
}

// The five pass-band types against sox's biquads of the same design: noise
// through both stays within a bound set by the truncation of the integer
// state, and tones below, at and above the corner come out with the same
// amplitude and phase.
TEST(Equalizer, PassBandsMatchSox) {
  const int rate = 44100;
  struct Case {
    const char* type;
    double f, q;
    std::vector<std::string> sox;
  } cases[] = {
      {"low_pass", 1000, 0.707, {"lowpass", "-2", "1000", "0.707q"}},
      {"high_pass", 3000, 1.2, {"highpass", "-2", "3000", "1.2q"}},
      {"band_pass", 2000, 2, {"bandpass", "2000", "2q"}},
      {"band_stop", 2000, 2, {"bandreject", "2000", "2q"}},
      {"all_pass", 1500, 0.9, {"allpass", "1500", "0.9q"}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> in = Noise((size_t)rate / 2, 6000, 11);
    for (double tone : {c.f * 0.5, c.f, c.f * 2}) {
      std::vector<int32_t> s = Sine(tone, rate, rate / 2, 1, 10000.0);
      in.insert(in.end(), s.begin(), s.end());
    }
    Engine e(rate, 1);
    ASSERT_NE(nullptr, e.Append(NodeJson("configurable_equalizer", "equalizer", "[" + Band(c.type, c.f, c.q, 0) + "]",
                                         "equalizer")));
    std::vector<int32_t> out = e.Run(in, 2048);
    std::vector<int32_t> reference = Sox(in, rate, 1, c.sox);
    ASSERT_EQ(in.size(), out.size()) << c.type;
    ASSERT_EQ(in.size(), reference.size()) << c.type;
    // Truncation toward zero of every output, fed back through poles near
    // the unit circle, is amplified up to about 50 times at low frequencies.
    EXPECT_LE(MaxDiff(out, reference, 0, out.size()), 64) << c.type;
    for (int t = 0; t < 3; t++) {
      const double tone = c.f * (t == 0 ? 0.5 : t == 1 ? 1 : 2);
      const size_t begin = (size_t)rate / 2 * (t + 1) + 2000, end = (size_t)rate / 2 * (t + 2);
      auto ours = SineFit(out, tone, rate, begin, end);
      auto theirs = SineFit(reference, tone, rate, begin, end);
      const double amplitude = std::hypot(theirs.first, theirs.second);
      const double error = std::hypot(ours.first - theirs.first, ours.second - theirs.second);
      EXPECT_LT(error, 0.005 * amplitude + 2) << c.type << " at " << tone << " Hz";
    }
  }
}

TEST(Equalizer, PeakAndShelfGains) {
  const int rate = 44100;
  struct Case {
    const char* type;
    double f, db, tone, expected_db;
  } cases[] = {
      {"peak", 1000, 6, 1000, 6},       {"peak", 1000, 0, 1000, 0},   {"low_shelf", 4000, 6, 60, 6},
      {"high_shelf", 300, 6, 15000, 6}, {"peak", 2000, -6, 2000, -6},
  };
  for (const Case& c : cases) {
    Engine e(rate, 2);
    ASSERT_NE(nullptr, e.Append(NodeJson("eq", "equalizer", "[" + Band(c.type, c.f, 1, c.db) + "]")));
    std::vector<int32_t> in = Sine(c.tone, rate, rate, 2, 8000.0);
    std::vector<int32_t> out = e.Run(in, 2048);
    ASSERT_EQ(in.size(), out.size());
    for (int ch = 0; ch < 2; ch++) {
      double a = SineAmplitude(Channel(out, 2, ch), c.tone, rate, rate / 2, rate);
      double b = SineAmplitude(Channel(in, 2, ch), c.tone, rate, rate / 2, rate);
      EXPECT_NEAR(c.expected_db, 20 * std::log10(a / b), 0.1) << c.type << " ch " << ch;
    }
  }
}

TEST(Equalizer, BandsKeysAndOptionStrings) {
  LogCapture log;
  // The peak round trip at 44100 Hz stereo.
  Engine e(44100, 2);
  ASSERT_STREQ(
      "configurable_equalizer",
      e.Append(NodeJson("configurable_equalizer", "equalizer",
                        "[" + Band("peak", 1000, 1, 6) + "," + Band("low_shelf", 200, 0.7, 3) + "]", "equalizer")));
  // Key 1 selects a band, key 2 sets and reads its gain.
  engine_set_effect_key_value(e.engine, "configurable_equalizer", 1, "1");
  engine_set_effect_key_value(e.engine, "configurable_equalizer", 2, "-3");
  EXPECT_NEAR(-3, atof(engine_get_effect_key_value(e.engine, "configurable_equalizer", 2)), 1e-4);
  engine_set_effect_key_value(e.engine, "configurable_equalizer", 1, "0");
  EXPECT_NEAR(6, atof(engine_get_effect_key_value(e.engine, "configurable_equalizer", 2)), 1e-4);
  const char* json = engine_get_json_parameters(e.engine, 0);
  ASSERT_NE(nullptr, json);
  EXPECT_NE(nullptr, strstr(json, "\"low_shelf\""));
  EXPECT_NE(nullptr, strstr(json, "\"peak\""));

  Filter f("equalizer", 44100, 2);
  ASSERT_EQ(0, f.Set("EnableBand", "300"));
  ASSERT_EQ(0, f.Set("equalizer", "peak 1000 1 6 peak 2000 1 3"));
  auto bands = [&] {
    aeJSON* j = audio_effect_filter_get_json_parameters(f.ctx);
    int n = aeJSON_GetArraySize(j);
    aeJSON_Delete(j);
    return n;
  };
  EXPECT_EQ(2, bands());
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("equalizer", "peak 1000 1 6 peak"));
  EXPECT_TRUE(log.Contains("equalizer filter parameter error."));
  EXPECT_EQ(2, bands());
  // 300 mod 256 = 44: no such band, nothing changes.
  EXPECT_EQ(0, f.Set("BandGainIndB", "-10"));

  // 256 bands are refused whole; the two bands stay.
  std::string many = "[";
  for (int i = 0; i < 256; i++) many += (i ? "," : "") + Band("peak", 1000, 1, 1);
  many += "]";
  aeJSON* parsed = aeJSON_Parse(many.c_str());
  EXPECT_EQ(AE_ERROR_PARAMETER, audio_effect_filter_set_json_parameters(f.ctx, parsed));
  aeJSON_Delete(parsed);
  EXPECT_EQ(2, bands());
  // 119 words fit, 120 do not.
  std::string words;
  for (int i = 0; i < 29; i++) words += "peak 1000 1 1 ";
  words += "x x x";
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("equalizer", words.c_str()));  // 119 words, not groups of four
  words += " x";
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("equalizer", words.c_str()));  // 120 words: refused whole
  EXPECT_EQ(2, bands());

  // At 12345 Hz the band cannot be designed: audio passes unchanged.
  Engine odd(12345, 1);
  ASSERT_NE(nullptr, odd.Append(NodeJson("eq", "equalizer", "[" + Band("peak", 1000, 1, 6) + "]")));
  EXPECT_TRUE(log.Contains("Equalizer add peak failed."));
  std::vector<int32_t> in = Sine(440, 12345, 2000, 1);
  EXPECT_EQ(in, odd.Run(in, 500));
}
