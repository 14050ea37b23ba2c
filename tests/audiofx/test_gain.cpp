// The gain controller: exact level changes, limiting and recovery, option
// handling through JSON, keys and option strings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AudioTestUtil.h"

using namespace audiofx_test;

namespace {

// The gain as the filter computes it, in single precision.
float LinearGain(double db) { return (float)std::exp(db * 2.302585092994046 * 0.05); }

std::string GainNode(double db) {
  return NodeJson("configurable_gaincontroller", "gaincontroller", "{\"gain_dB\":" + std::to_string(db) + "}");
}

}  // namespace

TEST(GainController, ChangesTheLevelExactly) {
  for (double db : {-6.0, -20.0, 3.5, 0.0}) {
    Engine e(48000, 2, 0);
    ASSERT_NE(nullptr, e.Append(GainNode(db)));
    std::vector<int16_t> in = ToS16(Sine(1000, 48000, 4800, 2, 12000.0));
    std::vector<int16_t> out(in.size());
    ASSERT_EQ((int32_t)(in.size() * 2), engine_send_samples(e.engine, in.data(), in.size() * 2, 0));
    ASSERT_EQ((int32_t)(out.size() * 2), engine_receive_samples(e.engine, out.data(), out.size() * 2, 0));
    const float gain = LinearGain(db);
    for (size_t i = 0; i < in.size(); i++)
      ASSERT_EQ((int32_t)(gain * 1.0f * (float)in[i]), out[i]) << db << " at " << i;
    double ratio = std::sqrt(Power(Channel(out, 2, 0)) / Power(Channel(in, 2, 0)));
    EXPECT_NEAR(std::pow(10.0, db / 20), ratio, 1e-3);
  }
}

TEST(GainController, LimitsOvershootAndRecovers) {
  Engine e(48000, 1);
  ASSERT_NE(nullptr, e.Append(GainNode(6)));
  e.Send(std::vector<int32_t>(8, 20000));
  EXPECT_EQ((std::vector<int32_t>{39905, 32767, 32990, 39851, 32813, 40070, 32632, 32859}), e.ReceiveAll());
}

TEST(GainController, StereoLimitsEachChannelAndMoreChannelsShareOne) {
  // A peak on the left lowers only the left factor.
  Filter stereo("gaincontroller", 48000, 2);
  ASSERT_EQ(0, stereo.init_result);
  ASSERT_EQ(0, stereo.Set("gain_dB", "6"));
  std::vector<int32_t> in;
  for (int i = 0; i < 6; i++) {
    in.push_back(30000);
    in.push_back(1000);
  }
  stereo.Send(in);
  std::vector<int32_t> out = stereo.ReceiveAll();
  ASSERT_EQ(12u, out.size());
  for (int i = 0; i < 6; i++) EXPECT_EQ((int32_t)(LinearGain(6) * 1000.0f), out[2 * i + 1]) << i;
  EXPECT_LT(out[2], 59000);  // left pulled back after its first overshoot

  // Three channels: the overshoot on channel 0 also lowers channels 1 and 2.
  Filter three("gaincontroller", 48000, 3);
  ASSERT_EQ(0, three.init_result);
  three.Set("gain_dB", "6");
  three.Send({30000, 1000, 1000, 1000, 1000, 1000});
  std::vector<int32_t> shared = three.ReceiveAll();
  ASSERT_EQ(6u, shared.size());
  const int32_t unlimited = (int32_t)(LinearGain(6) * 1000.0f);
  EXPECT_LT(shared[1], unlimited * 6 / 10);  // factor lowered to about 0.55 by the overshoot
  EXPECT_LT(shared[2], unlimited);
  EXPECT_GT(shared[2], shared[1]);  // recovering
}

TEST(GainController, ClampsOutOfRangeGains) {
  struct Case {
    const char* value;
    double stored;
  } cases[] = {{"45", 30}, {"-70", -60}, {"30", 30}, {"-60", -60}, {"inf", 30}, {"garbage", 0}};
  for (const Case& c : cases) {
    Filter f("gaincontroller", 48000, 1);
    LogCapture capture(AE_LOG_WARNING);
    EXPECT_EQ(0, f.Set("gain_dB", c.value));
    EXPECT_DOUBLE_EQ(c.stored, f.JsonNumber("gain_dB")) << c.value;
  }
  Filter f("gaincontroller", 48000, 1);
  LogCapture capture(AE_LOG_WARNING);
  f.Set("gain_dB", "45");
  EXPECT_TRUE(capture.Contains("parameter 'gain_in_dB(45)' must be between -60 and 30"));
}

TEST(GainController, OptionStrings) {
  struct Case {
    const char* text;
    double gain;
    bool error_logged;
  } cases[] = {
      {"-3", -3, false},   {"  -12.5  ", -12.5, false},  // runs of spaces separate
      {"-3 4", -3, false},                               // value kept, the extra word only reported by the parser
      {"3dB", 2, true},                                  // unchanged
      {"", 2, false},      {"x", 2, false},
  };
  for (const Case& c : cases) {
    Filter f("gaincontroller", 48000, 1);
    f.Set("gain_dB", "2");
    LogCapture capture(AE_LOG_ERROR);
    EXPECT_EQ(0, f.Set("GainController", c.text)) << c.text;
    EXPECT_DOUBLE_EQ(c.gain, f.JsonNumber("gain_dB")) << c.text;
    EXPECT_EQ(c.error_logged, capture.Contains("parameter 'gain_in_dB' error!")) << c.text;
  }
  // More words than the word vector holds: refused, the gain kept.
  Filter f("gaincontroller", 48000, 1);
  f.Set("gain_dB", "2");
  std::string many = "1";
  for (int i = 0; i < 49; i++) many += " 1";
  EXPECT_EQ(-1030, f.Set("gaincontroller", many.c_str()));
  EXPECT_DOUBLE_EQ(2, f.JsonNumber("gain_dB"));

  // Init with an option string: a bad one fails the filter.
  engine_audio_format format{48000, 1, 2};
  audio_effect_filter_ctx* ctx = audio_effect_filter_create(audio_effect_filter_find("gaincontroller"), &format);
  char* good[] = {(char*)"gaincontroller", (char*)"-9", nullptr};
  EXPECT_EQ(0, audio_effect_filter_init(ctx, 2, good));
  audio_effect_filter_free(&ctx);
  ctx = audio_effect_filter_create(audio_effect_filter_find("gaincontroller"), &format);
  char* bad[] = {(char*)"gaincontroller", (char*)"-9", (char*)"1", nullptr};
  EXPECT_EQ(-1030, audio_effect_filter_init(ctx, 3, bad));
  audio_effect_filter_free(&ctx);
}

TEST(GainController, OddSampleWaitsAndRepeatedGainResetsLimiting) {
  Filter f("gaincontroller", 48000, 1);
  f.Send({100, 200, 300});
  EXPECT_EQ((std::vector<int32_t>{100, 200}), f.ReceiveAll());
  EXPECT_EQ(1, audio_fifo_size(f.Input()));
  f.Send({400});
  EXPECT_EQ((std::vector<int32_t>{300, 400}), f.ReceiveAll());

  // After an overshoot the next sample is limited, unless the gain is set
  // again (even to the same value), which resets the limiting.
  f.Set("gain_dB", "6");
  f.Send({20000, 20000});
  EXPECT_EQ((std::vector<int32_t>{39905, 32767}), f.ReceiveAll());
  f.Set("gain_dB", "6");
  f.Send({20000, 20000});
  EXPECT_EQ((std::vector<int32_t>{39905, 32767}), f.ReceiveAll());
}

TEST(GainController, RegistryKeysAndInstanceFormat) {
  EXPECT_NE(nullptr, audio_effect_filter_find("GainController"));
  EXPECT_EQ(nullptr, audio_effect_filter_find("gain"));
  EXPECT_EQ(nullptr, audio_effect_filter_find(nullptr));
  EXPECT_STREQ("output_gain_dB", audio_effect_filter_find("gaincontroller")->usage);

  Filter f("gaincontroller", 48000, 2, 1);
  EXPECT_EQ(48000u, f.ctx->sample_rate);
  EXPECT_EQ(2, f.ctx->channels);
  EXPECT_EQ(1u, f.ctx->sample_format);
  // Unknown keys stay in the dictionary and change nothing.
  EXPECT_EQ(0, f.Set("other", "5"));
  EXPECT_STREQ("5", audio_effect_filter_get_key_value(f.ctx, "OTHER", 0));
  EXPECT_DOUBLE_EQ(0, f.JsonNumber("gain_dB"));

  // Key 18 through the engine: stored exactly as given and applied.
  Engine e(48000, 1);
  ASSERT_NE(nullptr, e.Append(GainNode(0)));
  engine_set_effect_key_value(e.engine, "configurable_gaincontroller", 18, "-6.0206");
  EXPECT_STREQ("-6.0206", engine_get_effect_key_value(e.engine, "configurable_gaincontroller", 18));
  e.Send({10000, 10000});
  std::vector<int32_t> out = e.ReceiveAll();
  EXPECT_EQ((int32_t)(LinearGain((float)-6.0206) * 10000.0f), out[0]);

  // A "parameter" object with extra members, and one without the gain.
  Engine extra(48000, 1);
  ASSERT_NE(nullptr, extra.Append(NodeJson("g", "gaincontroller", R"({"gain_dB":-6,"unknown":[1,2]})")));
  ASSERT_NE(nullptr, extra.Append(NodeJson("h", "gaincontroller", R"({"gain":12})")));
  extra.Send({10000, 10000});
  EXPECT_EQ((int32_t)(LinearGain(-6) * 10000.0f), extra.ReceiveAll()[0]);
}
