// Pitch detector and psola filter: detection of harmonic tones, rebuilding
// at ratio 1, octave shifts, contour modes and hostile values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AudioOracle.h"
#include "AudioTestUtil.h"
#include "audiofx/dsp-tools/pitch_detector.h"

using namespace audiofx_test;
using namespace audiofx_oracle;

namespace {

// Sums f with its second and third harmonics at relative amplitudes 0.5 and 0.3 and fixed phases.
// offset shifts the start by that many samples, so successive calls continue one waveform.
std::vector<double> Harmonic(double f, int rate, size_t count, double amplitude, size_t offset = 0) {
  std::vector<double> out(count);
  for (size_t i = 0; i < count; i++) {
    double t = (double)(i + offset) / rate;
    out[i] = amplitude * (std::sin(2 * M_PI * f * t) + 0.5 * std::sin(2 * M_PI * 2 * f * t + 0.4) +
                          0.3 * std::sin(2 * M_PI * 3 * f * t + 0.9));
  }
  return out;
}

// Writes the same rounded value into every channel. With amplitude 8000 the peak is at most 8000 ×
// 1.8 = 14400, well inside 16-bit range.
std::vector<int32_t> HarmonicClip(double f, int rate, int frames, int channels) {
  std::vector<double> x = Harmonic(f, rate, (size_t)frames, 8000);
  std::vector<int32_t> out;
  for (double v : x)
    for (int c = 0; c < channels; c++) out.push_back((int32_t)std::lround(v));
  return out;
}

// Append returns the node's name on success. Send is expected to report four bytes for each int32
// sample, and everything queued is received in one go.
std::vector<int32_t> RunClip(const std::string& parameter, const std::vector<int32_t>& in, int rate, int channels) {
  Engine e(rate, channels);
  EXPECT_STREQ("configurable_psola", e.Append(NodeJson("configurable_psola", "psola", parameter, "psola")));
  EXPECT_EQ((int32_t)(in.size() * 4), e.Send(in));
  return e.ReceiveAll();
}

}  // namespace

TEST(PitchDetector, FindsHarmonicTonesAndRefusesBadFrames) {
  for (int rate : {44100, 48000, 192000}) {
    // The detector is created for frames of 1024; the 1025-sample frame below is refused.
    pitch_detector* d = pitch_detector_create(rate, 1024, 1024);
    ASSERT_NE(nullptr, d);
    for (double f : {220.0, 150.0}) {
      for (int frame = 0; frame < 4; frame++) {
        // Frame k starts 512 samples after frame k−1, so the frames overlap by half and the phase
        // runs on.
        std::vector<double> x = Harmonic(f, rate, 1024, 0.3, (size_t)frame * 512);
        double found = pitch_detector_detect(d, x.data(), 1024);
        // Accuracy within 2% is checked only at 44100 and 48000 Hz; at 192000 Hz only a result
        // that is not negative is required.
        if (rate <= 48000) {
          EXPECT_NEAR(f, found, 0.02 * f) << rate << " frame " << frame;
        }
        EXPECT_GE(found, 0) << rate;  // above 122880 Hz the lag search stays in its buffer
      }
    }
    std::vector<double> zeros(1024, 0.0);
    // An all-zero frame gives 0, the unvoiced result.
    EXPECT_EQ(0, pitch_detector_detect(d, zeros.data(), 1024));
    std::vector<double> longer(1025, 0.5);
    // A frame longer than the detector's size gives −1, as does a null detector below.
    EXPECT_EQ(-1, pitch_detector_detect(d, longer.data(), 1025));
    pitch_detector_free(&d);
    // free takes the address of the pointer and sets it to null.
    EXPECT_EQ(nullptr, d);
  }
  EXPECT_EQ(-1, pitch_detector_detect(nullptr, nullptr, 0));
  // Noise-like frames (many zero crossings) are unvoiced.
  pitch_detector* d = pitch_detector_create(44100, 1024, 1024);
  std::vector<double> hiss(1024);
  // The sign flips every sample, so the frame crosses zero at each sample.
  for (size_t i = 0; i < hiss.size(); i++) hiss[i] = (i % 2 ? 0.3 : -0.3);
  EXPECT_EQ(0, pitch_detector_detect(d, hiss.data(), 1024));
  pitch_detector_free(&d);
}

TEST(Psola, RatioOneRebuildsTheInput) {
  const int rate = 44100;
  for (int channels : {1, 2}) {
    std::vector<int32_t> in = HarmonicClip(220, rate, rate, channels);
    std::vector<int32_t> out = RunClip(R"({"ratio":1,"mode":0})", in, rate, channels);
    ASSERT_EQ(in.size(), out.size());
    // Between the first and the last mark (within a period of either end).
    const size_t guard = (size_t)(rate / 220 * 1.5) * channels;
    // Allows a difference of 1 for rounding.
    EXPECT_LE(MaxDiff(out, in, guard, in.size() - guard), 1) << channels;
  }
}

TEST(Psola, RatioTwoRaisesAnOctaveAtTheSameLength) {
  const int rate = 44100;
  std::vector<int32_t> in = HarmonicClip(220, rate, rate, 1);
  std::vector<int32_t> up = RunClip(R"({"ratio":2,"mode":0})", in, rate, 1);
  ASSERT_EQ(in.size(), up.size());
  const double input_peak = PeakFrequency(Channel(in, 1, 0), 4096, 32768, rate);
  // Compared with the input's measured peak rather than with 440, so any bias of the estimator
  // cancels; the tolerance is 1%.
  EXPECT_NEAR(2 * input_peak, PeakFrequency(Channel(up, 1, 0), 4096, 32768, rate), 0.01 * 2 * input_peak);
  // Ratio 0.5 lays grains two periods apart: a 110 Hz component appears
  // (the grains themselves still carry the 220 Hz waveform).
  std::vector<int32_t> down = RunClip(R"({"ratio":0.5,"mode":0})", in, rate, 1);
  ASSERT_EQ(in.size(), down.size());
  std::vector<double> x = Channel(down, 1, 0);
  // The fit window stops 4096 samples before the end of the output.
  const size_t end = x.size() - 4096;
  const double low = SineAmplitude(x, 110, rate, 4096, end);
  EXPECT_GT(low, 0.05 * SineAmplitude(x, 220, rate, 4096, end));
  EXPECT_GT(low, 3 * SineAmplitude(Channel(in, 1, 0), 110, rate, 4096, end));  // above the fit's leakage
}

TEST(Psola, ContourModesKeepTheLengthAndInvalidModesAreSilent) {
  const int rate = 44100;
  std::vector<int32_t> in = HarmonicClip(180, rate, rate, 2);
  for (int mode : {1, 2, 3, 4}) {
    // Each contour mode runs at both 1.0 and 200; the length must be kept and at least 10% of the
    // input power must remain.
    for (double ratio : {1.0, 200.0}) {
      std::vector<int32_t> out =
          RunClip("{\"ratio\":" + std::to_string(ratio) + ",\"mode\":" + std::to_string(mode) + "}", in, rate, 2);
      ASSERT_EQ(in.size(), out.size()) << mode;
      EXPECT_GT(Power(Channel(out, 2, 0)), 0.1 * Power(Channel(in, 2, 0))) << mode;
    }
  }
  // Mode 1 at 200 Hz moves the 180 Hz tone up to about 200 Hz.
  std::vector<int32_t> flat = RunClip(R"({"ratio":200,"mode":1})", in, rate, 2);
  // The peak must lie within 8 Hz of 200.
  EXPECT_NEAR(200, PeakFrequency(Channel(flat, 2, 0), 4096, 32768, rate), 8);
  // Modes 7 and −1 give output of full length that is all zeros.
  for (int mode : {7, -1}) {
    std::vector<int32_t> out = RunClip("{\"ratio\":1,\"mode\":" + std::to_string(mode) + "}", in, rate, 2);
    ASSERT_EQ(in.size(), out.size());
    EXPECT_EQ(std::vector<int32_t>(in.size(), 0), out) << mode;
  }
}

TEST(Psola, HostileClipsAndOptions) {
  const int rate = 48000;
  // Clips shorter than a twelfth, a single frame, silence, huge and odd ratios.
  struct Case {
    const char* parameter;
    int frames;
  } cases[] = {
      {R"({"ratio":1,"mode":2})", 11},     {R"({"ratio":1,"mode":3})", 1},    {R"({"ratio":1e9,"mode":0})", 4800},
      {R"({"ratio":-3,"mode":0})", 4800},  {R"({"ratio":0,"mode":4})", 4800}, {R"({"ratio":1e-9,"mode":2})", 4800},
      {R"({"ratio":-50,"mode":1})", 4800}, {R"({"ratio":2,"mode":2})", 13},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> in = HarmonicClip(200, rate, c.frames, 2);
    std::vector<int32_t> out = RunClip(c.parameter, in, rate, 2);
    EXPECT_EQ(in.size(), out.size()) << c.parameter;
  }
  std::vector<int32_t> silence(9600, 0);
  // Silence in must give silence out.
  EXPECT_EQ(silence, RunClip(R"({"ratio":1,"mode":1})", silence, rate, 1));

  Filter f("psola", rate, 1);
  ASSERT_EQ(0, f.init_result);
  // The option string holds ratio then mode, two words.
  EXPECT_EQ(0, f.Set("psola", "1.5 2"));
  EXPECT_EQ(1.5, f.JsonNumber("ratio"));
  EXPECT_EQ(2, f.JsonNumber("mode"));
  // One word is refused with a parameter error and the ratio stays at 1.5.
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("psola", "3"));
  EXPECT_EQ(1.5, f.JsonNumber("ratio"));
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("psola", "1 2 3"));
  // The mode key stores −1 as given, even though that mode gives silence.
  EXPECT_EQ(0, f.Set("mode", "-1"));
  EXPECT_EQ(-1, f.JsonNumber("mode"));
  Filter three("psola", rate, 3);
  // Three channels fail at init.
  EXPECT_EQ(AE_ERROR_PARAMETER, three.init_result);
  // Key ids 11 and 12 reach the node.
  Engine e(rate, 1);
  ASSERT_NE(nullptr, e.Append(NodeJson("configurable_psola", "psola", "", "psola")));
  engine_set_effect_key_value(e.engine, "configurable_psola", 11, "0.5");
  engine_set_effect_key_value(e.engine, "configurable_psola", 12, "0");
  // Reading key 11 back returns the exact text that was set.
  EXPECT_STREQ("0.5", engine_get_effect_key_value(e.engine, "configurable_psola", 11));
}
