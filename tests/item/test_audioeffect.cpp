// The clip's effect chain wrapper over the real audio effect engine: sounds
// made by ffmpeg at test time run through gain, tempo change, resampling and
// noise suppression; levels, lengths and frequencies are measured on the
// output, node parameters read back from the engine.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audiofx/audio_effect_engine.h"
#include "item/AudioEffect.h"
#include "support/Fixtures.h"

#include "ItemTestUtil.h"

namespace {

constexpr int kRate = 48000;
const engine_audio_format kStereoFloat = {kRate, 2, 1};
const engine_audio_format kMonoFloat = {kRate, 1, 1};

using item_test::ReadFloats;

// 1 s of a 1000 Hz sine at 1/8 of full scale, stereo float, made by ffmpeg.
const std::vector<float>& Sine() {
  static const std::vector<float> s = ReadFloats(
      velmo_test::MakeMedia("aefx_sine1k_48k_st.f32le",
                            {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=1", "-ac", "2"}));
  return s;
}

// 2 s of 1000 Hz tone bursts (0.25, 100 ms on, 100 ms off) in steady white
// noise (0.05), mono float.
const std::vector<float>& NoisyBursts() {
  static const std::vector<float> s = ReadFloats(velmo_test::MakeMedia(
      "aefx_noisybursts_48k_mono.f32le",
      {"-f", "lavfi", "-i", "aevalsrc=0.25*sin(2*PI*1000*t)*lt(mod(t\\,0.2)\\,0.1)+0.05*(2*random(0)-1):s=48000:d=2"}));
  return s;
}

// Takes everything the chain has ready.
void Drain(CAudioEffect& fx, std::vector<float>* out) {
  std::vector<float> buf(4096);
  int32_t a;
  while ((a = fx.GetAvailable()) > 0) {
    int32_t r = fx.Receive(buf.data(), std::min<int32_t>(a, (int32_t)(buf.size() * 4)));
    ASSERT_GT(r, 0);
    out->insert(out->end(), buf.begin(), buf.begin() + r / 4);
  }
}

// Runs a whole signal through the chain in blocks, then flushes.
std::vector<float> RunAll(CAudioEffect& fx, const std::vector<float>& in, bool flush = true) {
  std::vector<float> out;
  const size_t chunk = 2048;
  for (size_t i = 0; i < in.size(); i += chunk) {
    int32_t bytes = (int32_t)(std::min(chunk, in.size() - i) * 4);
    EXPECT_EQ(fx.Send(&in[i], bytes), bytes);
    Drain(fx, &out);
  }
  if (flush) {
    EXPECT_GE(fx.Flush(false), 0);
    Drain(fx, &out);
  }
  return out;
}

std::vector<double> Channel(const std::vector<float>& in, int channels, int c) {
  std::vector<double> out;
  for (size_t i = c; i < in.size(); i += channels) out.push_back(in[i]);
  return out;
}

double ZeroCrossingFrequency(const std::vector<double>& x, int rate) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = 1; i < x.size(); i++) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      double t = (double)(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      count++;
    }
  }
  return count < 2 ? 0.0 : (count - 1) * rate / (last - first);
}

int32_t NodeType(CAudioEffect& fx, const char* id) { return engine_get_effect_configurable_type(fx.GetEngine(), id); }

std::string KeyValue(CAudioEffect& fx, const char* id, int32_t key) {
  const char* v = engine_get_effect_key_value(fx.GetEngine(), id, key);
  return v ? v : "(none)";
}

}  // namespace

TEST(AudioEffect, RefusesEverythingBeforeCreate) {
  CAudioEffect fx(kStereoFloat);
  float buf[8] = {};
  EXPECT_FALSE(fx.IsCreated());
  EXPECT_EQ(fx.Send(buf, sizeof(buf)), -1);
  EXPECT_EQ(fx.Receive(buf, sizeof(buf)), -1);
  EXPECT_EQ(fx.GetAvailable(), -1);
  EXPECT_EQ(fx.Flush(true), -1);
  EXPECT_EQ(fx.Flush(false), -1);
  EXPECT_FALSE(fx.RemoveAll());
  EXPECT_FALSE(fx.SetGain(true, -6));
  EXPECT_FALSE(fx.SetDenoise(true, 2));
  EXPECT_FALSE(fx.SetResample(true, 2.0, false));
  EXPECT_FALSE(fx.SetTempoHD(true, 2.0, 512));
  EXPECT_FALSE(fx.GetParams().gainOn);
  EXPECT_EQ(fx.GetEngine(), nullptr);
}

TEST(AudioEffect, BadArgumentsChangeNothing) {
  CAudioEffect fx(kStereoFloat);
  ASSERT_TRUE(fx.Create());
  float buf[8] = {};
  EXPECT_EQ(fx.Send(nullptr, 32), -1);
  EXPECT_EQ(fx.Receive(nullptr, 32), -1);
  EXPECT_EQ(fx.Send(buf, -4), -1);

  EXPECT_FALSE(fx.SetDenoise(true, 4));
  EXPECT_FALSE(fx.SetDenoise(true, -1));
  EXPECT_FALSE(fx.SetTempoHD(true, 1.5, 511));
  EXPECT_FALSE(fx.SetTempoHD(true, 0.0, 512));
  EXPECT_FALSE(fx.SetResample(true, -1.0, false));
  EXPECT_FALSE(fx.SetResample(true, NAN, false));
  EXPECT_FALSE(fx.SetGain(true, INFINITY));
  EXPECT_FALSE(fx.SetGain(true, -INFINITY));
  EXPECT_FALSE(fx.SetGain(true, NAN));

  const qorAudioEffectParam& p = fx.GetParams();
  EXPECT_FALSE(p.denoiseOn || p.tempoOn || p.resampleOn || p.gainOn);
  for (const char* id :
       {CAudioEffect::kDenoiseId, CAudioEffect::kTempoId, CAudioEffect::kResampleId, CAudioEffect::kGainId})
    EXPECT_EQ(NodeType(fx, id), -1) << id;

  // Calls that change nothing succeed.
  EXPECT_TRUE(fx.SetGain(false, 0));
  EXPECT_TRUE(fx.SetDenoise(false, 0));
  EXPECT_TRUE(fx.SetDenoise(true, 0));  // mode 0 adds no node
  EXPECT_EQ(NodeType(fx, CAudioEffect::kDenoiseId), -1);
  EXPECT_FALSE(fx.GetParams().denoiseOn);
  // Nothing pending: a discarding flush receives nothing and reports 0.
  EXPECT_EQ(fx.Flush(true), 0);
}

struct GainCase {
  bool on;
  float db;
};

class AudioEffectGain : public ::testing::TestWithParam<GainCase> {};

// Gain off passes the sound at its level, gain on scales it by 10^(dB/20);
// the engine's float conversion costs at most a couple of 16-bit steps.
TEST_P(AudioEffectGain, ExactLevel) {
  const GainCase& c = GetParam();
  const std::vector<float>& in = Sine();
  ASSERT_EQ(in.size(), (size_t)kRate * 2);
  CAudioEffect fx(kStereoFloat);
  ASSERT_TRUE(fx.Create());
  ASSERT_TRUE(fx.SetGain(c.on, c.db));
  EXPECT_EQ(fx.GetParams().gainOn, c.on);
  EXPECT_EQ(NodeType(fx, CAudioEffect::kGainId), c.on ? 10 : -1);

  std::vector<float> out = RunAll(fx, in);
  ASSERT_EQ(out.size(), in.size());
  const double g = c.on ? std::pow(10.0, c.db / 20.0) : 1.0;
  double worst = 0;
  for (size_t i = 0; i < in.size(); i++) worst = std::max(worst, std::fabs(out[i] - in[i] * g));
  EXPECT_LE(worst, 3.0 / 32768) << "dB " << c.db;
}

INSTANTIATE_TEST_SUITE_P(Table, AudioEffectGain,
                         ::testing::Values(GainCase{false, 0}, GainCase{false, -6}, GainCase{true, 0},
                                           GainCase{true, -6}, GainCase{true, 6}, GainCase{true, -20}));

TEST(AudioEffect, GainChangesByKeyAndGoesOff) {
  const std::vector<float>& in = Sine();
  CAudioEffect fx(kStereoFloat);
  ASSERT_TRUE(fx.Create());
  ASSERT_TRUE(fx.SetGain(true, -6));
  EXPECT_EQ(KeyValue(fx, CAudioEffect::kGainId, 18), "(none)");  // built from JSON, no key yet
  ASSERT_TRUE(fx.SetGain(true, -12));
  EXPECT_EQ(KeyValue(fx, CAudioEffect::kGainId, 18), "-12.000000");
  EXPECT_FLOAT_EQ(fx.GetParams().gainDb, -12.0f);

  std::vector<float> out = RunAll(fx, in);
  ASSERT_EQ(out.size(), in.size());
  const double g = std::pow(10.0, -12.0 / 20.0);
  for (size_t i = 0; i < in.size(); i += 97) ASSERT_NEAR(out[i], in[i] * g, 3.0 / 32768) << i;

  ASSERT_TRUE(fx.SetGain(false, -12));
  EXPECT_FALSE(fx.GetParams().gainOn);
  EXPECT_EQ(NodeType(fx, CAudioEffect::kGainId), -1);
  out = RunAll(fx, in);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); i += 97) ASSERT_NEAR(out[i], in[i], 3.0 / 32768) << i;
}

struct TempoCase {
  double ratio;
};

class AudioEffectTempo : public ::testing::TestWithParam<TempoCase> {};

// The tempo change scales the length by 1 / ratio and keeps the pitch.
TEST_P(AudioEffectTempo, LengthScalesPitchStays) {
  const double ratio = GetParam().ratio;
  const std::vector<float>& in = Sine();
  CAudioEffect fx(kStereoFloat);
  ASSERT_TRUE(fx.Create());
  ASSERT_TRUE(fx.SetTempoHD(true, ratio, 512));
  EXPECT_EQ(NodeType(fx, CAudioEffect::kTempoId), 8);
  std::vector<float> out = RunAll(fx, in);
  const double frames = (double)out.size() / 2;
  const double expected = kRate / ratio;
  // Within a few hops of 128 frames (the vocoder's start and the flush padding).
  EXPECT_NEAR(frames, expected, 1024) << "ratio " << ratio;
  std::vector<double> left = Channel(out, 2, 0);
  std::vector<double> mid(left.begin() + left.size() / 4, left.begin() + 3 * left.size() / 4);
  EXPECT_NEAR(ZeroCrossingFrequency(mid, kRate), 1000.0, 15.0);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioEffectTempo, ::testing::Values(TempoCase{2.0}, TempoCase{1.5}, TempoCase{0.5}));

TEST(AudioEffect, TempoNodeParametersAndRatioKey) {
  CAudioEffect fx(kStereoFloat);
  ASSERT_TRUE(fx.Create());
  ASSERT_TRUE(fx.SetTempoHD(true, 1.5, 512));
  const char* json = engine_get_json_parameters(fx.GetEngine(), 8);
  ASSERT_NE(json, nullptr);
  cJSON* root = cJSON_Parse(json);
  ASSERT_NE(root, nullptr);
  cJSON* filters = cJSON_GetObjectItem(root, "filters");
  ASSERT_EQ(cJSON_GetArraySize(filters), 1);
  cJSON* entry = cJSON_GetArrayItem(filters, 0);
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(entry, "effect")), "tempoHD");
  cJSON* p = cJSON_GetObjectItem(entry, "parameter");
  EXPECT_DOUBLE_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(p, "stretch_ratio")), 1.5);
  EXPECT_DOUBLE_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(p, "fft_size")), 512);
  EXPECT_DOUBLE_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(p, "block_size")), 128);
  cJSON_Delete(root);

  // An unchanged ratio sends no key; a new one goes to key 14; the FFT size stays.
  ASSERT_TRUE(fx.SetTempoHD(true, 1.5000001, 1024));
  EXPECT_EQ(KeyValue(fx, CAudioEffect::kTempoId, 14), "(none)");
  ASSERT_TRUE(fx.SetTempoHD(true, 2.0, 1024));
  EXPECT_EQ(KeyValue(fx, CAudioEffect::kTempoId, 14), "2.000000");
  EXPECT_EQ(KeyValue(fx, CAudioEffect::kTempoId, 15), "(none)");
  ASSERT_TRUE(fx.SetTempoHD(false, 2.0, 512));
  EXPECT_EQ(NodeType(fx, CAudioEffect::kTempoId), -1);
}

TEST(AudioEffect, ResampleHalvesLengthAndDoublesPitch) {
  const std::vector<float>& in = Sine();
  CAudioEffect fx(kStereoFloat);
  ASSERT_TRUE(fx.Create());
  ASSERT_TRUE(fx.SetResample(true, 2.0, false));
  EXPECT_EQ(NodeType(fx, CAudioEffect::kResampleId), 5);
  std::vector<float> out = RunAll(fx, in);
  EXPECT_EQ(out.size(), in.size() / 2);
  std::vector<double> left = Channel(out, 2, 0);
  std::vector<double> mid(left.begin() + 2000, left.end() - 2000);
  EXPECT_NEAR(ZeroCrossingFrequency(mid, kRate), 2000.0, 5.0);
}

TEST(AudioEffect, ResampleRateKeyOnlyOnChange) {
  CAudioEffect fx(kStereoFloat);
  ASSERT_TRUE(fx.Create());
  ASSERT_TRUE(fx.SetResample(true, 2.0, true));
  EXPECT_TRUE(fx.GetParams().align);
  ASSERT_TRUE(fx.SetResample(true, 2.0000001, false));
  EXPECT_EQ(KeyValue(fx, CAudioEffect::kResampleId, 9), "(none)");
  EXPECT_DOUBLE_EQ(fx.GetParams().resampleRate, 2.0);
  EXPECT_TRUE(fx.GetParams().align);  // align is not changed while the node exists
  ASSERT_TRUE(fx.SetResample(true, 2.5, false));
  EXPECT_EQ(KeyValue(fx, CAudioEffect::kResampleId, 9), "2.500000");
  EXPECT_DOUBLE_EQ(fx.GetParams().resampleRate, 2.5);
  ASSERT_TRUE(fx.SetResample(false, 2.5, false));
  EXPECT_EQ(NodeType(fx, CAudioEffect::kResampleId), -1);
}

// Noise suppression lowers the steady noise between tone bursts and keeps
// most of the bursts.
TEST(AudioEffect, DenoiseLowersNoise) {
  const std::vector<float>& in = NoisyBursts();
  ASSERT_EQ(in.size(), (size_t)kRate * 2);
  CAudioEffect fx(kMonoFloat);
  ASSERT_TRUE(fx.Create());
  ASSERT_TRUE(fx.SetDenoise(true, 2));
  EXPECT_EQ(NodeType(fx, CAudioEffect::kDenoiseId), 7);
  std::vector<float> out = RunAll(fx, in);
  // Whole frames of 160 come out; the last partial frame stays behind.
  ASSERT_GE(out.size(), in.size() - 160);
  ASSERT_LE(out.size(), in.size());

  // Power in the gaps and in the bursts over the second second (the
  // suppressor first learns the noise); 10 ms kept clear of every edge.
  auto power = [&](const std::vector<float>& x, bool bursts) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = kRate; i < out.size(); i++) {
      double t = std::fmod((double)i / kRate, 0.2);
      bool on = t >= 0.01 && t < 0.09, off = t >= 0.11 && t < 0.19;
      if (bursts ? on : off) sum += (double)x[i] * x[i], n++;
    }
    return sum / (double)n;
  };
  double gapIn = power(in, false), gapOut = power(out, false);
  double burstIn = power(in, true), burstOut = power(out, true);
  EXPECT_NEAR(gapIn, 0.05 * 0.05 / 3, 0.0002);
  EXPECT_LT(gapOut, gapIn * 0.1) << gapIn << " -> " << gapOut;
  EXPECT_GT(burstOut, burstIn * 0.5) << burstIn << " -> " << burstOut;

  // A new mode goes to key 13; off removes the node.
  ASSERT_TRUE(fx.SetDenoise(true, 3));
  EXPECT_EQ(KeyValue(fx, CAudioEffect::kDenoiseId, 13), "3");
  EXPECT_EQ(fx.GetParams().denoiseMode, 3);
  ASSERT_TRUE(fx.SetDenoise(false, 0));
  EXPECT_EQ(NodeType(fx, CAudioEffect::kDenoiseId), -1);
}

TEST(AudioEffect, FlushDiscardDropsPendingAudio) {
  const std::vector<float>& in = Sine();
  CAudioEffect fx(kStereoFloat);
  ASSERT_TRUE(fx.Create());
  ASSERT_TRUE(fx.SetTempoHD(true, 2.0, 512));
  ASSERT_EQ(fx.Send(in.data(), 4096 * 4), 4096 * 4);
  EXPECT_EQ(fx.Flush(true), 0);
  EXPECT_EQ(fx.GetAvailable(), 0);
  // Without discarding the flush reports what is ready.
  ASSERT_EQ(fx.Send(in.data(), 4096 * 4), 4096 * 4);
  int32_t ready = fx.Flush(false);
  EXPECT_GT(ready, 0);
  EXPECT_EQ(ready, fx.GetAvailable());
}

TEST(AudioEffect, RemoveAllTurnsEveryEffectOff) {
  CAudioEffect fx(kStereoFloat);
  ASSERT_TRUE(fx.Create());
  ASSERT_TRUE(fx.SetTempoHD(true, 1.25, 512));
  ASSERT_TRUE(fx.SetDenoise(true, 1));
  ASSERT_TRUE(fx.SetGain(true, -3));
  ASSERT_TRUE(fx.RemoveAll());
  const qorAudioEffectParam& p = fx.GetParams();
  EXPECT_FALSE(p.tempoOn || p.denoiseOn || p.gainOn || p.resampleOn);
  EXPECT_DOUBLE_EQ(p.stretchRatio, 1.0);
  EXPECT_FLOAT_EQ(p.gainDb, 0.0f);
  for (const char* id : {CAudioEffect::kDenoiseId, CAudioEffect::kTempoId, CAudioEffect::kGainId})
    EXPECT_EQ(NodeType(fx, id), -1) << id;
  // The effects can be switched on again afterwards.
  ASSERT_TRUE(fx.SetGain(true, -3));
  EXPECT_EQ(NodeType(fx, CAudioEffect::kGainId), 10);
}
