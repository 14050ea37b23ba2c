// The tempoHD phase vocoder: length scales with the stretch ratio while the
// pitch stays, whole-frame handling, determinism and option validation; and
// its planned transform, which must give real_fft's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "audiofx/dsp-tools/real_fft.h"

using namespace audiofx_test;

namespace {

std::string TempoNode(double ratio, int fft_size = 512, int block_size = 128) {
  return NodeJson("configurable_tempoHD", "tempoHD",
                  "{\"stretch_ratio\":" + std::to_string(ratio) + ",\"fft_size\":" + std::to_string(fft_size) +
                      ",\"block_size\":" + std::to_string(block_size) + "}");
}

// Frequency of the strongest FFT bin over a 4096-sample Hann window, refined
// by parabolic interpolation.
double PeakFrequency(const std::vector<double>& x, size_t begin, int rate) {
  const int n = 4096;
  std::vector<double> data(n);
  for (int j = 0; j < n; j++) data[j] = x[begin + j] * (0.5 - 0.5 * std::cos(2 * M_PI * j / n));
  std::vector<int> ip(2 + 64, 0);
  std::vector<double> w(n / 2);
  real_fft(n, 1, data.data(), ip.data(), w.data());
  std::vector<double> mag(n / 2);
  for (int k = 1; k < n / 2; k++) mag[k] = std::hypot(data[2 * k], data[2 * k + 1]);
  int best = 1;
  for (int k = 2; k < n / 2 - 1; k++)
    if (mag[k] > mag[best]) best = k;
  double a = mag[best - 1], b = mag[best], c = mag[best + 1];
  double shift = 0.5 * (a - c) / (a - 2 * b + c);
  return (best + shift) * rate / n;
}

}  // namespace

TEST(TempoHD, LengthScalesByTheRatioAndPitchStays) {
  struct Case {
    double ratio;
    int channels;
    int fft;
    int block;
  } cases[] = {{2.0, 1, 512, 128}, {0.5, 1, 512, 128}, {1.5, 2, 512, 128}, {0.8, 2, 2048, 512}, {1.0, 1, 1024, 256}};
  const int rate = 48000;
  const int frames = rate * 2;
  for (const Case& c : cases) {
    Engine e(rate, c.channels);
    ASSERT_NE(nullptr, e.Append(TempoNode(c.ratio, c.fft, c.block)));
    std::vector<int32_t> in = Sine(440, rate, frames, c.channels, 8000.0);
    std::vector<int32_t> out = e.Run(in, 4800);
    double out_frames = (double)out.size() / c.channels;
    EXPECT_NEAR(frames / c.ratio, out_frames, (c.fft + c.block) / c.ratio + c.block) << c.ratio;
    for (int ch = 0; ch < c.channels; ch++) {
      std::vector<double> x = Channel(out, c.channels, ch);
      ASSERT_GT(x.size(), 4096u + 2 * (size_t)c.fft);
      EXPECT_NEAR(440.0, PeakFrequency(x, x.size() / 2 - 2048, rate), 2.0) << c.ratio;
      // The level stays close to the input's.
      EXPECT_NEAR(8000.0, std::sqrt(2 * Power(x, x.size() / 4, x.size() * 3 / 4)), 8000 * 0.05);
    }
  }
}

TEST(TempoHD, HopConsumptionPerBlock) {
  // N = 512, block 128: every block emits one hop of 128 frames and each
  // synthesised frame consumes round(128 * ratio) input frames; the first
  // block synthesises one frame more than the others.
  for (double ratio : {2.0, 0.5, 1.3}) {
    Filter f("tempoHD", 48000, 1);
    ASSERT_EQ(0, f.Set("tempoHD", (std::to_string(ratio) + " 512 128").c_str()));
    f.Send(Sine(440, 48000, 4000));
    std::vector<int32_t> out = f.ReceiveAll(4096);
    const int advance = (int)std::lround(128 * ratio);
    const int remaining = audio_fifo_size(f.Input());
    const int blocks = (int)out.size() / 128;
    EXPECT_EQ(0u, out.size() % 128);
    EXPECT_LT(remaining, 512) << ratio;
    EXPECT_GE(remaining + advance, 512) << ratio;  // the last block started with a whole frame
    EXPECT_EQ((blocks + 1) * advance, 4000 - remaining) << ratio;
  }
}

TEST(TempoHD, ShortInputWaitsAndFlushReleasesIt) {
  Engine e(48000, 2);
  ASSERT_NE(nullptr, e.Append(TempoNode(1.0)));
  e.Send(Sine(440, 48000, 500, 2));  // less than 512 frames
  EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
  engine_flush(e.engine);
  EXPECT_EQ(500 * 2 * 4, engine_get_number_of_available_samples(e.engine));
}

// The end of the input is not lost at the flush: the whole output is as long
// as the input at the vocoder's rate (128 output frames for every
// round(128 x ratio) input frames), whatever the sizes of the sends; a
// second flush adds nothing, and the next input is stretched afresh.
TEST(TempoHD, FlushReleasesTheWholeStretchedInput) {
  struct Case {
    double ratio;
    int frames;
    int channels;
    size_t chunk;  // frames per send
  } cases[] = {
      {1.5, 48000, 2, 4800}, {1.5, 48013, 1, 1000}, {0.5, 9600, 2, 4800}, {1.3, 20000, 1, 333},
      {2.0, 4000, 2, 4000},  {1.0, 700, 1, 64},     {0.75, 511, 2, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ratio) + " " + std::to_string(c.frames) + " " + std::to_string(c.channels));
    Engine e(48000, c.channels);
    ASSERT_NE(nullptr, e.Append(TempoNode(c.ratio)));
    const long advance = std::lround(roundf((float)(128 * c.ratio)));
    const size_t expected = (size_t)std::llround((double)c.frames * 128 / (double)advance) * c.channels;
    std::vector<int32_t> in = Sine(440, 48000, c.frames, c.channels, 8000.0);
    std::vector<int32_t> out = e.Run(in, c.chunk * c.channels);
    EXPECT_EQ(expected, out.size());
    engine_flush(e.engine);
    EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
    // The stretched tone runs on to the end: its last block is not silent.
    ASSERT_GT(out.size(), 256u * c.channels);
    int32_t tail = 0;
    for (size_t i = out.size() - 64 * c.channels; i < out.size(); i++) tail = std::max(tail, std::abs(out[i]));
    EXPECT_GT(tail, 1000);
    // A second stream after the flush comes out just as long.
    EXPECT_EQ(expected, e.Run(in, c.chunk * c.channels).size());
  }
}

TEST(TempoHD, RatioOneIsNotACopyAndRunsAreDeterministic) {
  std::vector<int32_t> in = Sine(440, 48000, 9600, 1, 8000.0);
  std::vector<int32_t> first, second;
  {
    Engine e(48000, 1);
    ASSERT_NE(nullptr, e.Append(TempoNode(1.0)));
    first = e.Run(in, 4800, false);
  }
  {
    Engine e(48000, 1);
    ASSERT_NE(nullptr, e.Append(TempoNode(1.0)));
    second = e.Run(in, 4800, false);
  }
  EXPECT_EQ(first, second);
  ASSERT_GT(first.size(), 4096u);
  std::vector<int32_t> head(in.begin(), in.begin() + first.size());
  EXPECT_NE(head, first);
}

TEST(TempoHD, RatioChangeByKeyTakesEffectWithoutRestart) {
  Filter f("tempoHD", 48000, 1);
  ASSERT_EQ(0, f.Set("tempoHD", "1 512 128"));
  f.Send(Sine(440, 48000, 640));
  std::vector<int32_t> buf(1024);
  // One block, two frames of 128 (the first block synthesises twice).
  ASSERT_EQ(128, audio_effect_filter_receive(f.ctx, buf.data(), 1024));
  EXPECT_EQ(640 - 256, audio_fifo_size(f.Input()));
  ASSERT_EQ(0, f.Set("stretch_ratio", "1.5"));
  EXPECT_DOUBLE_EQ(1.5, f.JsonNumber("stretch_ratio"));
  // The next blocks advance round(128 * 1.5) = 192 frames each.
  f.Send(Sine(440, 48000, 512));
  ASSERT_EQ(384, audio_effect_filter_receive(f.ctx, buf.data(), 1024));
  EXPECT_EQ(384 + 512 - 3 * 192, audio_fifo_size(f.Input()));
  EXPECT_EQ(0, audio_fifo_size(f.Output()));
}

TEST(TempoHD, RefusesSizesTheBuffersCannotHold) {
  Filter f("tempoHD", 48000, 2);
  ASSERT_EQ(0, f.init_result);
  EXPECT_DOUBLE_EQ(2048, f.JsonNumber("fft_size"));
  EXPECT_DOUBLE_EQ(512, f.JsonNumber("block_size"));
  struct Case {
    const char* key;
    const char* value;
  } refused[] = {
      {"fft_size", "1000"},      {"fft_size", "4096"},     {"fft_size", "2"},        {"fft_size", "0"},
      {"fft_size", "-512"},      {"block_size", "513"},    {"block_size", "0"},      {"block_size", "-1"},
      {"stretch_ratio", "0"},    {"stretch_ratio", "-2"},  {"stretch_ratio", "nan"}, {"stretch_ratio", "1e9"},
      {"tempoHD", "1 1000 128"}, {"tempoHD", "1 512 600"}, {"tempoHD", "0 512 128"}, {"tempoHD", "1 512"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(-1030, f.Set(c.key, c.value)) << c.key << " " << c.value;
    EXPECT_DOUBLE_EQ(1, f.JsonNumber("stretch_ratio"));
    EXPECT_DOUBLE_EQ(2048, f.JsonNumber("fft_size"));
    EXPECT_DOUBLE_EQ(512, f.JsonNumber("block_size"));
  }
  std::string many = "1 512 128";
  for (int i = 0; i < 117; i++) many += " 0";
  EXPECT_EQ(-1030, f.Set("tempoHD", many.c_str()));  // 120 words: more than the vector holds
  EXPECT_DOUBLE_EQ(2048, f.JsonNumber("fft_size"));

  EXPECT_EQ(0, f.Set("fft_size", "4"));
  EXPECT_EQ(0, f.Set("block_size", "1"));
  EXPECT_EQ(0, f.Set("tempoHD", "0.5 256 64 extra"));
  EXPECT_DOUBLE_EQ(0.5, f.JsonNumber("stretch_ratio"));
  EXPECT_DOUBLE_EQ(256, f.JsonNumber("fft_size"));
  EXPECT_DOUBLE_EQ(64, f.JsonNumber("block_size"));

  Filter three("tempoHD", 48000, 3);
  EXPECT_EQ(-1030, three.init_result);

  // A ratio whose analysis hop rounds to nothing would never consume input.
  EXPECT_EQ(-1030, f.Set("stretch_ratio", "0.005"));  // 64 * 0.005 = 0.32
  EXPECT_DOUBLE_EQ(0.5, f.JsonNumber("stretch_ratio"));
  // ... nor may a smaller frame make the current ratio do so.
  ASSERT_EQ(0, f.Set("stretch_ratio", "0.01"));  // hop 64: 0.64 rounds to 1
  EXPECT_EQ(-1030, f.Set("fft_size", "128"));    // hop 32: 0.32
  EXPECT_DOUBLE_EQ(256, f.JsonNumber("fft_size"));
}

TEST(TempoHD, StereoChannelsKeepTheirOwnSignals) {
  Engine e(44100, 2);
  ASSERT_NE(nullptr, e.Append(TempoNode(1.25)));
  std::vector<int32_t> in;
  for (int i = 0; i < 44100; i++) {
    in.push_back((int32_t)std::lround(8000 * std::sin(2 * M_PI * 300 * i / 44100.0)));
    in.push_back((int32_t)std::lround(8000 * std::sin(2 * M_PI * 1200 * i / 44100.0)));
  }
  std::vector<int32_t> out = e.Run(in, 4410);
  std::vector<double> left = Channel(out, 2, 0), right = Channel(out, 2, 1);
  EXPECT_NEAR(300.0, PeakFrequency(left, left.size() / 2 - 2048, 44100), 2.0);
  EXPECT_NEAR(1200.0, PeakFrequency(right, right.size() / 2 - 2048, 44100), 2.0);
}

TEST(TempoHD, PlannedTransformGivesRealFftBits) {
  // The vocoder picks peaks by strict comparisons of magnitudes, so its
  // transform must not differ from real_fft (tables made for the same
  // length) by a single bit, in either direction and for every length; a
  // lone impulse (flat magnitudes) is where any rounding difference shows.
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> dist(-1, 1);
  for (int n = 2; n <= 4096; n *= 2) {
    real_fft_setup* setup = real_fft_setup_create(n);
    ASSERT_NE(nullptr, setup) << n;
    std::vector<int> ip(2 + 64, 0);
    std::vector<double> w(n / 2 + 1);
    for (int round = 0; round < 3; round++) {
      std::vector<double> x(n);
      for (double& v : x) v = dist(gen);
      if (round == 1) std::fill(x.begin() + 1, x.end(), 0.0);
      for (int direction : {1, -1}) {
        std::vector<double> a = x, b = x;
        real_fft(n, direction, a.data(), ip.data(), w.data());
        real_fft_execute(setup, direction, b.data());
        ASSERT_EQ(0, memcmp(a.data(), b.data(), n * sizeof(double))) << n << " direction " << direction;
      }
    }
    real_fft_setup_free(&setup);
    EXPECT_EQ(nullptr, setup);
  }
  for (int n : {0, 1, 3, 6, 1000, -8}) EXPECT_EQ(nullptr, real_fft_setup_create(n)) << n;
  real_fft_setup_free(nullptr);
}
