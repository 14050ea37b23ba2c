// End-to-end checks of the engine as the editor drives it: JSON nodes, sends,
// receives and flush, with the results measured against outside references
// (the sox tool, spectra computed here), and hostile option values that must
// be refused without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AudioOracle.h"
#include "AudioTestUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace audiofx_test;

namespace {

using audiofx_oracle::Fft;
using audiofx_oracle::GetLe;
using audiofx_oracle::PeakFrequency;
using audiofx_oracle::PutLe;

// ---- WAV files (16-bit PCM) for the sox tool ----

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate, int channels) {
  std::string s = "RIFF";
  PutLe(s, (uint32_t)(36 + samples.size() * 2), 4);
  s += "WAVEfmt ";
  PutLe(s, 16, 4);
  PutLe(s, 1, 2);
  PutLe(s, (uint32_t)channels, 2);
  PutLe(s, (uint32_t)rate, 4);
  PutLe(s, (uint32_t)(rate * channels * 2), 4);
  PutLe(s, (uint32_t)(channels * 2), 2);
  PutLe(s, 16, 2);
  s += "data";
  PutLe(s, (uint32_t)(samples.size() * 2), 4);
  s.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  return velmo_test::WriteFileText(path, s);
}

// Reads the samples of a 16-bit PCM WAV file (plain or extensible header).
std::vector<int16_t> ReadWav(const std::string& path, int* rate, int* channels) {
  const std::vector<int32_t> wide = audiofx_oracle::ReadWav16(path, rate, channels);
  return std::vector<int16_t>(wide.begin(), wide.end());
}

// ---- Spectra ----

// Power per bin (0 .. n/2) of a Hann-windowed segment of n samples.
std::vector<double> SegmentPower(const std::vector<double>& x, size_t begin, size_t n) {
  std::vector<std::complex<double>> a(n);
  for (size_t j = 0; j < n; j++) a[j] = x[begin + j] * (0.5 - 0.5 * std::cos(2 * M_PI * (double)j / (double)n));
  Fft(a);
  std::vector<double> power(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; k++) power[k] = std::norm(a[k]);
  return power;
}

// Mean power between two frequencies, averaged over half-overlapping segments
// of 4096 samples between two sample positions (Welch's method, relative units).
double BandPower(const std::vector<double>& x, int rate, double lo, double hi, size_t begin, size_t end) {
  const size_t n = 4096;
  double sum = 0;
  int segments = 0;
  for (size_t at = begin; at + n <= end && at + n <= x.size(); at += n / 2, segments++) {
    std::vector<double> p = SegmentPower(x, at, n);
    for (size_t k = (size_t)std::ceil(lo * n / rate); k <= (size_t)(hi * n / rate) && k <= n / 2; k++) sum += p[k];
  }
  return segments ? sum / segments : 0;
}

double Db(double ratio) { return 10 * std::log10(ratio); }

// ---- Engine runs ----

// Runs 16-bit audio through an engine in chunks, receiving after every send,
// then flushes and collects the rest.
std::vector<int16_t> RunS16(engine_context* engine, const std::vector<int16_t>& in, size_t chunk) {
  std::vector<int16_t> out, buf(8192);
  auto drain = [&] {
    int32_t r;
    while ((r = engine_receive_samples(engine, buf.data(), buf.size() * 2, 0)) > 0)
      out.insert(out.end(), buf.begin(), buf.begin() + r / 2);
  };
  for (size_t pos = 0; pos < in.size(); pos += chunk) {
    size_t n = std::min(chunk, in.size() - pos);
    EXPECT_GT(engine_send_samples(engine, in.data() + pos, n * 2, 0), 0);
    drain();
  }
  EXPECT_EQ(0, engine_flush(engine));
  drain();
  return out;
}

std::string Param(const char* key, double value) {
  char text[64];
  snprintf(text, sizeof(text), "\"%s\":%.17g", key, value);
  return text;
}

const char* const kFilters[] = {"gaincontroller", "resample", "denoise", "tempoHD"};

}  // namespace

// The gain controller's limiting sequence comes out exactly whatever the
// sizes of the sends, once the stream is flushed.
TEST(Accept, GainSequenceThroughJsonSendReceiveFlush) {
  const std::vector<int32_t> expected = {39905, 32767, 32990, 39851, 32813, 40070, 32632, 32859};
  for (size_t chunk : {8, 1, 3, 5}) {
    engine_audio_format format{48000, 1, 2};
    engine_context* engine = engine_create(&format, &format);
    ASSERT_NE(nullptr, engine);
    ASSERT_STREQ("configurable_gaincontroller",
                 engine_append_audio_effect_with_parameters(
                     engine, R"({"version":"0.0.0","configurable":true,"configurable_type":"gaincontroller",)"
                             R"("id":"configurable_gaincontroller","filters":[{"effect":"gaincontroller",)"
                             R"("parameter":{"gain_dB":6}}]})"));
    const std::vector<int32_t> in(8, 20000);
    std::vector<int32_t> out, buf(16);
    for (size_t pos = 0; pos < in.size(); pos += chunk) {
      size_t n = std::min(chunk, in.size() - pos);
      ASSERT_EQ((int32_t)(n * 4), engine_send_samples(engine, in.data() + pos, n * 4, 2));
      int32_t r = engine_receive_samples(engine, buf.data(), buf.size() * 4, 2);
      ASSERT_GE(r, 0);
      out.insert(out.end(), buf.begin(), buf.begin() + r / 4);
    }
    EXPECT_EQ(0, engine_flush(engine));
    int32_t r;
    while ((r = engine_receive_samples(engine, buf.data(), buf.size() * 4, 2)) > 0)
      out.insert(out.end(), buf.begin(), buf.begin() + r / 4);
    EXPECT_EQ(expected, out) << "chunks of " << chunk;
    engine_delete(&engine);
  }
}

// Speed changes by rate conversion, and the engine's own format conversion,
// against the sox tool's rate effect on the same input.
TEST(Accept, ResamplingMatchesSox) {
  struct Case {
    const char* what;
    int in_rate, out_rate;  // engine formats
    int channels;
    double speed;  // resample node's rate; 0: no node, the engine converts
    int frames;
    int sox_rate;     // rate sox converts to
    size_t expected;  // frames out; 0: not exact (the engine's converter is never drained)
  } cases[] = {
      {"speed 2 mono", 48000, 48000, 1, 2.0, 4800, 24000, 2400},
      {"speed 2 stereo", 48000, 48000, 2, 2.0, 4800, 24000, 2400},
      {"speed 0.5", 44100, 44100, 1, 0.5, 4410, 88200, 8820},
      {"engine 44100 to 48000", 44100, 48000, 1, 0.0, 4410, 48000, 0},
  };
  velmo_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> sine;
    for (int i = 0; i < c.frames; i++) {
      // A different tone per channel, so that a channel mix-up shows.
      for (int ch = 0; ch < c.channels; ch++)
        sine.push_back((int32_t)std::lround(12000 * std::sin(2 * M_PI * (700.0 + 300.0 * ch) * i / c.in_rate)));
    }
    std::vector<int16_t> in = ToS16(sine);

    engine_audio_format in_format{c.in_rate, (uint8_t)c.channels, 0}, out_format{c.out_rate, (uint8_t)c.channels, 0};
    engine_context* engine = engine_create(&in_format, &out_format);
    ASSERT_NE(nullptr, engine);
    if (c.speed > 0) {
      std::string node = NodeJson("configurable_resample", "resample", "{" + Param("rate", c.speed) + ",\"align\":0}");
      ASSERT_NE(nullptr, engine_append_audio_effect_with_parameters(engine, node.c_str()));
    }
    std::vector<int16_t> out = RunS16(engine, in, 960);
    engine_delete(&engine);
    if (c.expected) {
      EXPECT_EQ(c.expected * c.channels, out.size());
    }

    // sox resamples the same file; dithering is off so that both sides are
    // plain rounded conversions.
    ASSERT_TRUE(WriteWav(dir.file("in.wav"), in, c.in_rate, c.channels));
    std::string log;
    ASSERT_EQ(
        0, velmo_test::RunProgram(
               {"sox", "-D", "-V1", dir.file("in.wav"), dir.file("out.wav"), "rate", std::to_string(c.sox_rate)}, &log))
        << log;
    int rate = 0, channels = 0;
    std::vector<int16_t> reference = ReadWav(dir.file("out.wav"), &rate, &channels);
    ASSERT_EQ(c.sox_rate, rate);
    ASSERT_EQ(c.channels, channels);
    ASSERT_GE(reference.size() + 2 * c.channels, out.size());

    // Compared sample by sample over the common part, leaving out the last
    // 5 ms, where the engine pads with silence or stops while sox drains its
    // filter.
    const size_t tail = (size_t)c.sox_rate / 200 * c.channels;
    const size_t common = std::min(out.size(), reference.size());
    ASSERT_GT(common, 2 * tail);
    int worst = 0;
    double error = 0;
    for (size_t i = 0; i + tail < common; i++) {
      int d = std::abs(out[i] - reference[i]);
      worst = std::max(worst, d);
      error += (double)d * d;
    }
    EXPECT_LE(worst, 2);
    EXPECT_LT(std::sqrt(error / (double)(common - tail)), 1.0);
  }
}

// tempoHD at 2.0 halves a 10 s sine's length and keeps its pitch.
TEST(Accept, TempoHdHalvesTenSecondsAtTheSamePitch) {
  struct Case {
    int rate, channels;
    double freq;
  } cases[] = {{16000, 1, 440.0}, {48000, 2, 1000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Engine e(c.rate, c.channels);
    ASSERT_NE(nullptr, e.Append(NodeJson("configurable_tempoHD", "tempoHD",
                                         R"({"stretch_ratio":2.0,"fft_size":512,"block_size":128})")));
    const int frames = 10 * c.rate;
    std::vector<int32_t> in = Sine(c.freq, c.rate, frames, c.channels, 8000.0);
    std::vector<int32_t> out = e.Run(in, (size_t)c.rate / 10 * c.channels);
    ASSERT_EQ(0u, out.size() % c.channels);
    const double out_frames = (double)out.size() / c.channels;
    // Half the length, within one analysis frame and one block.
    EXPECT_NEAR(frames / 2.0, out_frames, 512 + 128);
    for (int ch = 0; ch < c.channels; ch++) {
      std::vector<double> x = Channel(out, c.channels, ch);
      const size_t n = 8192;
      ASSERT_GT(x.size(), 3 * n);
      for (size_t at : {x.size() / 4, x.size() / 2, x.size() - 2 * n}) {
        double f = PeakFrequency(x, at, n, c.rate);
        EXPECT_NEAR(c.freq, f, c.freq * 0.01) << "channel " << ch << " at " << at;
      }
    }
  }
}

// Noise reduction on a speech-band tone in white noise: the noise, measured
// in a band away from the tone, drops by at least 10 dB while the tone keeps
// its level. The tone comes in syllables (150 ms on, 100 ms off, soft edges)
// as speech does: the suppressor learns a tone that never stops as noise and
// takes 12 to 22 dB off it.
TEST(Accept, DenoiseLowersWhiteNoiseAndKeepsASpeechBandTone) {
  const double tone = 500.0;
  auto envelope = [](double t) {
    const double p = std::fmod(t, 0.25), edge = 0.01;
    if (p >= 0.15) return 0.0;
    if (p < edge) return 0.5 - 0.5 * std::cos(M_PI * p / edge);
    if (p > 0.15 - edge) return 0.5 - 0.5 * std::cos(M_PI * (0.15 - p) / edge);
    return 1.0;
  };
  struct Case {
    int rate, mode;
    double min_reduction_db;
  } cases[] = {
      {44100, 2, 10}, {44100, 3, 10}, {48000, 2, 10},
      {48000, 3, 10}, {48000, 1, 8},  // the mildest mode takes about 11 dB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, mode " + std::to_string(c.mode));
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 1000.0);
    std::vector<int32_t> in(4 * (size_t)c.rate);
    for (size_t i = 0; i < in.size(); i++) {
      const double t = (double)i / c.rate;
      in[i] = (int32_t)std::lround(6000 * envelope(t) * std::sin(2 * M_PI * tone * t) + noise(gen));
    }
    Engine e(c.rate, 1, 0);
    ASSERT_NE(nullptr,
              e.Append(NodeJson("configurable_denoise", "denoise", "{\"mode\":" + std::to_string(c.mode) + "}")));
    std::vector<int16_t> in16 = ToS16(in);
    std::vector<int16_t> out16 = RunS16(e.engine, in16, 1024);
    ASSERT_EQ(in.size() / 160 * 160, out16.size());
    std::vector<double> x = Channel(in16, 1, 0), y = Channel(out16, 1, 0);

    // Measured over the last two seconds, once the noise estimate has settled.
    const size_t begin = 2 * (size_t)c.rate, end = y.size();
    const double reduction =
        Db(BandPower(y, c.rate, 1500, 8000, begin, end) / BandPower(x, c.rate, 1500, 8000, begin, end));
    EXPECT_LE(reduction, -c.min_reduction_db);
    // The tone inside each syllable, away from its edges.
    double tone_in = 0, tone_out = 0;
    for (double s = 2.0; s + 0.25 <= 4.0; s += 0.25) {
      const size_t from = (size_t)((s + 0.02) * c.rate), to = (size_t)((s + 0.13) * c.rate);
      tone_in += SineAmplitude(x, tone, c.rate, from, to);
      tone_out += SineAmplitude(y, tone, c.rate, from, to);
    }
    EXPECT_NEAR(0.0, 20 * std::log10(tone_out / tone_in), 2.0);
  }
}

// Filter instances made for formats the engine never hands them (it refuses
// such engines) either refuse to start or run without harm.
TEST(Accept, FiltersRefuseFormatsTheirBuffersCannotHold) {
  struct Case {
    int rate, channels;
    bool gain, resample, denoise, tempo;  // accepted by each filter
  } cases[] = {
      {48000, 0, true, false, false, false},
      {48000, 3, true, false, false, false},
      {48000, 255, true, false, false, false},
      {0, 1, true, false, false, true},
      {1, 2, true, true, false, true},   // resample starts at speed 1; speed 2 (0.5 Hz) is refused
      {50, 1, true, true, false, true},  // speed 2 converts 5 ms blocks that round to no frame
      {2147483647, 1, true, false, false, true},
      {-48000, 1, true, false, false, true},  // read as an unsigned rate beyond the converter's
      {22050, 2, true, true, false, true},
      {44100, 2, true, true, true, true},
  };
  for (const Case& c : cases) {
    const bool accepted[] = {c.gain, c.resample, c.denoise, c.tempo};
    for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(std::string(kFilters[i]) + " at " + std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) +
                   " channels");
      Filter f(kFilters[i], c.rate, c.channels);
      ASSERT_NE(nullptr, f.ctx);
      EXPECT_EQ(accepted[i], f.init_result >= 0) << f.init_result;
      if (f.init_result < 0) continue;
      // A started filter takes audio, and options set later are checked
      // against the same format.
      f.Set("rate", "2");
      f.Set("fft_size", "2048");
      std::vector<int32_t> in = Sine(440, 48000, 6000, 1, 20000.0);
      EXPECT_EQ((int32_t)in.size(), f.Send(in));
      f.ReceiveAll();
      audio_effect_filter_flush(f.ctx);
      f.ReceiveAll();
    }
  }
}

// Below 100 Hz a 5 ms block rounds to no frame; the conversion still moves
// through the queue (it used to loop for ever on blocks of nothing).
TEST(Accept, ResampleRunsAtEngineRatesBelowOneBlockPerFiveMs) {
  struct Case {
    int rate;
    double speed;
    size_t expected;
  } cases[] = {{50, 0.5, 1000}, {99, 2.0, 250}, {1, 0.5, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Engine e(c.rate, 1);
    ASSERT_NE(nullptr, e.Append(NodeJson("configurable_resample", "resample", "{" + Param("rate", c.speed) + "}")));
    std::vector<int32_t> out = e.Run(std::vector<int32_t>(500, 1000), 100);
    EXPECT_EQ(c.expected, out.size());
  }
}

// Hostile numbers in a node's "parameter" object: values the filters cannot
// run with refuse the node; values they clamp or read as defaults build it.
TEST(Accept, HostileParameterValuesInNodeJson) {
  struct Case {
    const char* effect;
    const char* parameter;
    bool built;
  } cases[] = {
      {"tempoHD", R"({"fft_size":1e300,"block_size":128})", false},
      {"tempoHD", R"({"fft_size":-1e300,"block_size":128})", false},
      {"tempoHD", R"({"fft_size":"512","block_size":128})", false},  // a text reads as 0
      {"tempoHD", R"({"fft_size":512.9,"block_size":128})", true},   // read as the integer 512
      {"tempoHD", R"({"fft_size":2048,"block_size":512.5})", true},
      {"tempoHD", R"({"fft_size":4294967808,"block_size":128})", false},  // 2^32 + 512 does not wrap to 512
      {"tempoHD", R"({"fft_size":512,"block_size":4294967424})", false},
      {"tempoHD", R"({"stretch_ratio":1e300})", false},
      {"tempoHD", R"({"stretch_ratio":-0.0})", false},
      {"tempoHD", R"({"stretch_ratio":256})", true},
      {"tempoHD", R"({"stretch_ratio":257})", false},
      {"resample", R"({"rate":1e300})", false},
      {"resample", R"({"rate":-1e-300})", false},
      {"resample", R"({"rate":1e-300})", false},
      {"resample", R"({"rate":"2"})", false},  // a text reads as 0
      {"resample", R"({"rate":2,"align":1e300})", true},
      {"denoise", R"({"mode":1e300})", false},
      {"denoise", R"({"mode":-1e300})", false},
      {"denoise", R"({"mode":4294967297})", false},  // 2^32 + 1 does not wrap to 1
      {"denoise", R"({"mode":3})", true},
      {"gaincontroller", R"({"gain_dB":1e300})", true},  // clamped to 30
      {"gaincontroller", R"({"gain_dB":-1e300})", true},
  };
  for (const Case& c : cases) {
    Engine e(48000, 2);
    const char* id = e.Append(NodeJson("n", c.effect, c.parameter));
    EXPECT_EQ(c.built, id != nullptr) << c.effect << " " << c.parameter;
    if (!id) continue;
    std::vector<int32_t> in = Sine(440, 48000, 4800, 2, 20000.0);
    std::vector<int32_t> out = e.Run(in, 960);
    EXPECT_FALSE(out.empty()) << c.effect << " " << c.parameter;
  }
  // Extreme gains are clamped, not refused.
  Engine e(48000, 1);
  ASSERT_NE(nullptr, e.Append(NodeJson("g", "gaincontroller", R"({"gain_dB":1e300})")));
  aeJSON* json = aeJSON_Parse(engine_get_json_parameters(e.engine, 10));
  ASSERT_NE(nullptr, json);
  aeJSON* parameter = aeJSON_GetObjectItem(aeJSON_GetArrayItem(aeJSON_GetObjectItem(json, "filters"), 0), "parameter");
  EXPECT_DOUBLE_EQ(30, aeJSON_GetObjectItem(parameter, "gain_dB")->valuedouble);
  aeJSON_Delete(json);
}

// Option strings, key values, ids and names far longer than any buffer of the
// library: refused or taken whole, never overrunning; log lines stay within
// their 400-byte buffer.
TEST(Accept, OverlongTextsStayWithinBounds) {
  LogCapture capture(AE_LOG_TRACE);
  const std::string word(1 << 20, '7');
  std::string words = "1";
  for (int i = 0; i < 49; i++) words += " 1";  // 50 words
  std::string spaced(1 << 20, ' ');
  spaced[1000] = '2';

  for (const char* name : kFilters) {
    SCOPED_TRACE(name);
    Filter f(name, 48000, 2);
    ASSERT_EQ(0, f.init_result);
    aeJSON* json = audio_effect_filter_get_json_parameters(f.ctx);
    char* before_text = aeJSON_PrintUnformatted(json);
    const std::string before = before_text;
    aeJSON_free(before_text);
    aeJSON_Delete(json);

    // A single word of a megabyte, and more words than the word vector holds
    // (50 for the 49-word filters; tempoHD's three options fail on "1 1 1"
    // being an unusable size pair instead).
    f.Set(name, word.c_str());
    EXPECT_EQ(-1030, f.Set(name, words.c_str()));
    f.Set(name, spaced.c_str());  // one word among a megabyte of spaces
    for (const char* key : {"gain_dB", "rate", "align", "mode", "stretch_ratio", "fft_size", "block_size"})
      f.Set(key, word.c_str());
    json = audio_effect_filter_get_json_parameters(f.ctx);
    char* after_text = aeJSON_PrintUnformatted(json);
    const std::string after = after_text;
    aeJSON_free(after_text);
    aeJSON_Delete(json);
    // A megabyte of sevens is no usable option value for any filter except the
    // gain controller, which clamps it to 30 dB, and denoise's two-word case.
    if (std::string(name) == "gaincontroller") {
      EXPECT_EQ("{\"gain_dB\":30}", after);
    } else if (std::string(name) == "tempoHD") {
      EXPECT_EQ(before, after);
    } else if (std::string(name) == "resample") {
      EXPECT_EQ(0u, after.find("{\"rate\":1,")) << after;  // the align flag takes any integer
    }
    std::vector<int32_t> in = Sine(440, 48000, 4800, 2);
    f.Send(in);
    f.ReceiveAll();
  }

  // Through the engine: a node whose id and name are a megabyte long, and
  // megabyte values for every key.
  Engine e(48000, 2);
  const std::string long_id(1 << 20, 'i'), long_name(1 << 20, 'n');
  const std::string node = R"({"version":"0.0.0","configurable":true,"configurable_type":"tempoHD","id":")" + long_id +
                           R"(","name":")" + long_name +
                           R"(","filters":[{"effect":"gaincontroller"},{"effect":"resample"},)"
                           R"({"effect":"denoise"},{"effect":"tempoHD"}]})";
  const char* id = e.Append(node);
  ASSERT_NE(nullptr, id);
  EXPECT_EQ(long_id, id);
  EXPECT_EQ(long_name, engine_get_effect_key_value(e.engine, long_id.c_str(), 0));
  for (int key = -1; key <= 19; key++) {
    engine_set_effect_key_value(e.engine, long_id.c_str(), key, word.c_str());
    engine_get_effect_key_value(e.engine, long_id.c_str(), key);
  }
  EXPECT_EQ(word, engine_get_effect_key_value(e.engine, long_id.c_str(), 0));
  engine_set_key_value(e.engine, 0, (std::string(1 << 20, '0') + "1").c_str());
  EXPECT_STREQ("1", engine_get_key_value(e.engine, 0));
  engine_set_key_value(e.engine, 0, word.c_str());  // beyond any integer: off
  EXPECT_STREQ("0", engine_get_key_value(e.engine, 0));
  // NULL texts are ignored.
  engine_set_effect_key_value(e.engine, long_id.c_str(), 18, nullptr);
  engine_set_effect_key_value(e.engine, nullptr, 18, "1");
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, nullptr, 18));
  engine_set_key_value(e.engine, 0, nullptr);
  EXPECT_EQ(nullptr, e.Append(std::string(long_id.size(), 'I')));  // not JSON
  std::vector<int32_t> in = Sine(440, 48000, 9600, 2);
  e.Run(in, 1920);
  EXPECT_EQ(0, engine_remove_audio_effect(e.engine, long_id.c_str()));
  EXPECT_EQ(-1, engine_get_effect_configurable_type(e.engine, long_id.c_str()));

  // JSON nested far deeper than any node needs is refused by the parser.
  std::string deep = R"({"version":"0.0.0","id":"deep","filters":[{"effect":"gaincontroller","parameter":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}]}";
  EXPECT_EQ(nullptr, e.Append(deep));

  std::lock_guard<std::mutex> lock(LogCapture::Mutex());
  ASSERT_FALSE(capture.lines.empty());
  for (const std::string& line : capture.lines) ASSERT_LT(line.size(), 400u);
}

// tempoHD at the edges of its sizes and ratios moves audio without reading
// or writing outside its buffers (a block longer than the hop synthesises
// several frames from one queued analysis frame).
TEST(Accept, TempoHdRunsAtTheEdgesOfItsOptions) {
  struct Case {
    double ratio;
    int fft, block, channels;
  } cases[] = {
      {3.0, 4, 512, 2}, {0.5, 4, 512, 1},    {256, 2048, 512, 2}, {0.5, 2048, 1, 2},
      {1.0, 8, 1, 1},   {7.3, 2048, 511, 1}, {0.6, 16, 512, 2},   {1.5, 512, 128, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ratio) + " " + std::to_string(c.fft) + " " + std::to_string(c.block));
    Engine e(48000, c.channels);
    ASSERT_NE(nullptr,
              e.Append(NodeJson("configurable_tempoHD", "tempoHD",
                                "{" + Param("stretch_ratio", c.ratio) + ",\"fft_size\":" + std::to_string(c.fft) +
                                    ",\"block_size\":" + std::to_string(c.block) + "}")));
    const int frames = 9600;
    std::vector<int32_t> out = e.Run(Sine(440, 48000, frames, c.channels, 8000.0), 1000 * c.channels);
    ASSERT_EQ(0u, out.size() % (size_t)c.channels);
    for (int32_t v : out) ASSERT_LE(std::abs(v), 32767);
    // With blocks no longer than the hop and hops that advance less than a
    // frame, the flushed output is exactly as long as the input at the
    // vocoder's rate: hop output frames for every round(hop x ratio) input
    // frames. Otherwise every pass with a frame's worth of input emits whole
    // blocks, however much the blocks would consume.
    if (c.block <= c.fft / 4 && c.ratio < 4) {
      const double hop = c.fft / 4;
      const double advance = std::round(roundf((float)(hop * c.ratio)));
      EXPECT_EQ(std::llround(frames * hop / advance), (long long)(out.size() / c.channels));
    } else {
      EXPECT_FALSE(out.empty());
    }
  }
}
