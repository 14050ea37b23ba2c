// Resampling: the engine's own converter between input and output formats,
// and the resample filter that changes speed (and pitch) by rate conversion.
// Both are compared with ffmpeg's soxr-based aresample.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "audiofx/engine_context.h"
#include "audiofx/sox-resample/sox_resample.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using namespace audiofx_test;

namespace {

// Resamples 16-bit mono PCM with ffmpeg (soxr, default quality).
std::vector<int16_t> FfmpegResample(const std::vector<int16_t>& in, int in_rate, int out_rate) {
  velmo_test::TempDir dir;
  std::string raw(reinterpret_cast<const char*>(in.data()), in.size() * 2);
  EXPECT_TRUE(velmo_test::WriteFileText(dir.file("in.raw"), raw));
  int rc = velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "s16le", "-ar",
                                   std::to_string(in_rate), "-ac", "1", "-i", dir.file("in.raw"), "-af",
                                   "aresample=" + std::to_string(out_rate) + ":resampler=soxr", "-f", "s16le",
                                   dir.file("out.raw")});
  EXPECT_EQ(0, rc);
  std::string data = velmo_test::ReadFileText(dir.file("out.raw"));
  std::vector<int16_t> out(data.size() / 2);
  memcpy(out.data(), data.data(), out.size() * 2);
  return out;
}

// Largest difference over the common length.
int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t begin, size_t end) {
  int worst = 0;
  for (size_t i = begin; i < end && i < a.size() && i < b.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

std::vector<int16_t> RunS16(engine_context* engine, const std::vector<int16_t>& in, size_t chunk, bool flush) {
  std::vector<int16_t> out, buf(8192);
  auto drain = [&] {
    int r;
    while ((r = engine_receive_samples(engine, buf.data(), buf.size() * 2, 0)) > 0)
      out.insert(out.end(), buf.begin(), buf.begin() + r / 2);
  };
  for (size_t pos = 0; pos < in.size(); pos += chunk) {
    size_t n = std::min(chunk, in.size() - pos);
    engine_send_samples(engine, in.data() + pos, n * 2, 0);
    drain();
  }
  if (flush) {
    engine_flush(engine);
    drain();
  }
  return out;
}

std::string ResampleNode(double rate, int align) {
  return NodeJson("configurable_resample", "resample",
                  "{\"rate\":" + std::to_string(rate) + ",\"align\":" + std::to_string(align) + "}");
}

}  // namespace

TEST(EngineResampler, KeepsDurationAndFrequencyAndMatchesSoxr) {
  engine_audio_format in_format{44100, 1, 0}, out_format{48000, 1, 0};
  engine_context* engine = engine_create(&in_format, &out_format);
  ASSERT_NE(nullptr, engine);
  std::vector<int16_t> in = ToS16(Sine(1000, 44100, 44100, 1, 10000.0));
  std::vector<int16_t> out = RunS16(engine, in, 1000, true);
  engine_delete(&engine);

  // One second in, one second out, less what the converter still holds (it is
  // never drained).
  EXPECT_LE(out.size(), 48000u);
  EXPECT_GE(out.size(), 46000u);
  EXPECT_NEAR(1000.0, ZeroCrossingFrequency(Channel(out, 1, 0), 48000), 0.01);

  std::vector<int16_t> reference = FfmpegResample(in, 44100, 48000);
  ASSERT_GE(reference.size(), out.size());
  EXPECT_LE(MaxDifference(out, reference, 0, out.size()), 3);
}

TEST(EngineResampler, ConvertsChannelsAndSampleFormats) {
  // 16-bit stereo at 48000 to float mono at 24000: the two channels averaged.
  engine_audio_format in_format{48000, 2, 0}, out_format{24000, 1, 1};
  engine_context* engine = engine_create(&in_format, &out_format);
  ASSERT_NE(nullptr, engine);
  std::vector<int32_t> stereo;
  for (int i = 0; i < 48000; i++) {
    int32_t v = (int32_t)std::lround(8000 * std::sin(2 * M_PI * 500 * i / 48000.0));
    stereo.push_back(v);
    stereo.push_back(v / 2);
  }
  std::vector<int16_t> in = ToS16(stereo);
  // Returned in bytes of the output format.
  int32_t accepted = engine_send_samples(engine, in.data(), in.size() * 2, 0);
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(0, accepted % 4);
  std::vector<float> out(48000);
  int32_t got = engine_receive_samples(engine, out.data(), out.size() * 4, 1);
  EXPECT_EQ(accepted, got);
  std::vector<double> mono(out.begin(), out.begin() + got / 4);
  EXPECT_NEAR(500.0, ZeroCrossingFrequency(mono, 24000), 0.05);
  // Amplitude (8000 + 4000) / 2 in the internal scale, as float.
  EXPECT_NEAR(6000.0 / 32768, SineAmplitude(mono, 500, 24000, 2000, mono.size()), 0.002);
  EXPECT_EQ(-1040, engine_send_samples(engine, out.data(), 8, 1));
  engine_delete(&engine);

  // 32-bit integer input keeps its own type through the converter.
  engine_audio_format int_in{48000, 1, 2}, int_out{48000, 2, 2};
  engine = engine_create(&int_in, &int_out);
  ASSERT_NE(nullptr, engine);
  std::vector<int32_t> mono_in(4800, 20000);
  ASSERT_GT(engine_send_samples(engine, mono_in.data(), mono_in.size() * 4, 2), 0);
  std::vector<int32_t> st(9600);
  int32_t bytes = engine_receive_samples(engine, st.data(), st.size() * 4, 2);
  ASSERT_GT(bytes, 4000 * 8);
  EXPECT_EQ(14140, st[2 * 3000]);  // 20000 * 0.707 into both channels
  EXPECT_EQ(14140, st[2 * 3000 + 1]);
  engine_delete(&engine);
}

TEST(ResampleFilter, RateOnePassesThroughUnchanged) {
  Engine e(48000, 2);
  ASSERT_NE(nullptr, e.Append(ResampleNode(1.000001, 0)));
  std::vector<int32_t> in = Sine(440, 48000, 4800, 2);
  EXPECT_EQ(in, e.Run(in, 1000));
}

TEST(ResampleFilter, SpeedChangeGivesExactLengthAndScaledPitch) {
  struct Case {
    int rate;
    double speed;
    int frames;
    size_t expected;
  } cases[] = {
      {48000, 2.0, 4800, 2400},
      {48000, 0.5, 4800, 9600},
      {44100, 1.5, 44100, 29400},
      {8000, 3.0, 8000, 2667},
  };
  for (const Case& c : cases) {
    for (int channels : {1, 2}) {
      Engine e(c.rate, channels);
      ASSERT_NE(nullptr, e.Append(ResampleNode(c.speed, 0)));
      std::vector<int32_t> out = e.Run(Sine(300, c.rate, c.frames, channels), 1000);
      ASSERT_EQ(c.expected * channels, out.size()) << c.rate << " x" << c.speed;
      std::vector<double> left = Channel(out, channels, 0);
      std::vector<double> body(left.begin() + left.size() / 10, left.end() - left.size() / 10);
      EXPECT_NEAR(300.0 * c.speed, ZeroCrossingFrequency(body, c.rate), 0.5) << c.rate << " x" << c.speed;
    }
  }
}

TEST(ResampleFilter, MatchesSoxrAtTheSameConversion) {
  // Speed 2 at 48000 Hz is a 48000 to 24000 Hz conversion played at 48000.
  std::vector<int16_t> in = ToS16(Sine(700, 48000, 48000, 1, 12000.0));
  engine_audio_format format{48000, 1, 0};
  engine_context* engine = engine_create(&format, &format);
  ASSERT_NE(nullptr, engine_append_audio_effect_with_parameters(engine, ResampleNode(2, 0).c_str()));
  std::vector<int16_t> out = RunS16(engine, in, 960, true);
  engine_delete(&engine);
  ASSERT_EQ(24000u, out.size());
  std::vector<int16_t> reference = FfmpegResample(in, 48000, 24000);
  ASSERT_EQ(24000u, reference.size());
  // The tail differs: the filter pads with silence where ffmpeg drains.
  EXPECT_LE(MaxDifference(out, reference, 0, 23000), 3);
}

TEST(ResampleFilter, AlignModeGivesExactBatches) {
  // 1000 frames at speed 2: one receive leaves exactly 500.
  Filter f("resample", 48000, 1);
  ASSERT_EQ(0, f.Set("rate", "2"));
  ASSERT_EQ(0, f.Set("align", "1"));
  f.Send(Sine(300, 48000, 1000));
  std::vector<int32_t> buf(4096);
  EXPECT_EQ(500, audio_effect_filter_receive(f.ctx, buf.data(), 4096));
  EXPECT_EQ(0, audio_effect_filter_receive(f.ctx, buf.data(), 4096));
  EXPECT_EQ(0, audio_fifo_size(f.Input()));
  EXPECT_EQ(0, audio_fifo_size(f.Output()));

  // Through the engine the chain hands the filter blocks of 1024 samples;
  // each block is one self-contained pass of trunc(frames / speed) frames.
  struct Case {
    double speed;
    int frames;
    int channels;
  } cases[] = {{2, 1000, 1}, {0.75, 1001, 2}, {1.3, 4410, 2}, {3, 100, 1}};
  for (const Case& c : cases) {
    Engine e(44100, c.channels);
    ASSERT_NE(nullptr, e.Append(ResampleNode(c.speed, 1)));
    size_t expected = 0;
    for (int left = c.frames; left > 0; left -= 1024 / c.channels) {
      int block = std::min(left, 1024 / c.channels);
      expected += (size_t)((float)block / (float)c.speed) * c.channels;
    }
    for (int batch = 0; batch < 3; batch++) {
      e.Send(Sine(500, 44100, c.frames, c.channels));
      EXPECT_EQ(expected, e.ReceiveAll().size()) << c.speed;
    }
    engine_flush(e.engine);
    EXPECT_EQ(0u, e.ReceiveAll().size());  // nothing missing in align mode
  }
}

TEST(ResampleFilter, AlignModeKeepsChannelsApart) {
  // Left carries a steady level, right is silent: the pre-roll and the tail
  // padding of each pass repeat each channel's own sample, so nothing of the
  // left channel may reach the right one.
  for (double speed : {0.75, 1.5}) {
    Engine e(44100, 2);
    ASSERT_NE(nullptr, e.Append(ResampleNode(speed, 1)));
    std::vector<int32_t> in(2 * 3000);
    for (size_t i = 0; i < in.size(); i += 2) in[i] = 1 << 28;
    for (int batch = 0; batch < 3; batch++) {
      e.Send(in);
      std::vector<int32_t> out = e.ReceiveAll();
      ASSERT_FALSE(out.empty());
      int32_t worst = 0;
      for (size_t i = 1; i < out.size(); i += 2) worst = std::max(worst, std::abs(out[i]));
      EXPECT_EQ(0, worst) << "speed " << speed << " batch " << batch;
    }
  }
}

TEST(ResampleFilter, OptionsKeysAndRefusedValues) {
  Filter f("resample", 48000, 2);
  ASSERT_EQ(0, f.init_result);
  EXPECT_DOUBLE_EQ(1, f.JsonNumber("rate"));
  EXPECT_DOUBLE_EQ(0, f.JsonNumber("align"));

  // Option strings: a rate alone is an error; extra words are ignored.
  EXPECT_EQ(-1030, f.Set("resample", "0.5"));
  EXPECT_DOUBLE_EQ(1, f.JsonNumber("rate"));
  EXPECT_EQ(0, f.Set("Resample", "0.5 1 x"));
  EXPECT_DOUBLE_EQ(0.5, f.JsonNumber("rate"));
  EXPECT_DOUBLE_EQ(1, f.JsonNumber("align"));

  // Rates that cannot be converted are refused and the rate kept.
  for (const char* bad : {"0", "-1", "abc", "nan", "inf", "1e-9", "300", "0.001"}) {
    EXPECT_EQ(-1030, f.Set("rate", bad)) << bad;
    EXPECT_DOUBLE_EQ(0.5, f.JsonNumber("rate")) << bad;
    EXPECT_EQ(-1030, f.Set("resample", (std::string(bad) + " 0").c_str())) << bad;
    EXPECT_DOUBLE_EQ(0.5, f.JsonNumber("rate")) << bad;
  }
  EXPECT_EQ(0, f.Set("rate", "250"));  // the converter's limits: 1/256 .. 256
  EXPECT_EQ(0, f.Set("rate", "0.004"));

  // More than two channels are refused at init.
  Filter three("resample", 48000, 3);
  EXPECT_EQ(-1030, three.init_result);

  // A rate change by key keeps queued input and converts it at the new rate.
  Engine e(48000, 1);
  ASSERT_NE(nullptr, e.Append(ResampleNode(2, 0)));
  e.Send(Sine(300, 48000, 100));  // less than one 5 ms block: stays queued
  EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
  engine_set_effect_key_value(e.engine, "configurable_resample", 9, "0.5");
  EXPECT_STREQ("0.5", engine_get_effect_key_value(e.engine, "configurable_resample", 9));
  e.Send(Sine(300, 48000, 4700, 1));
  std::vector<int32_t> out = e.ReceiveAll();
  engine_flush(e.engine);
  std::vector<int32_t> tail = e.ReceiveAll();
  // All 4800 frames are converted at the new speed, while the counters that
  // size the flush restarted with the change: 4700 frames make 9400.
  EXPECT_GT(out.size(), 8000u);
  EXPECT_EQ(9400u, out.size() + tail.size());
}

TEST(ResampleFilter, ConversionFailureStopsThePassAndIsReturned) {
  Engine e(48000, 1);
  ASSERT_NE(nullptr, e.Append(ResampleNode(2, 0)));
  audio_effect_filter_ctx* filter = e.engine->chain_context->nodes[0]->filters[0];
  // The private context holds the input FIFO, the output FIFO, the lock and
  // then the converter. Without a converter every block conversion fails.
  sox_resample** converter = (sox_resample**)filter->priv + 3;
  ASSERT_NE(nullptr, *converter);
  sox_resample_free(converter);

  e.Send(Sine(300, 48000, 4800));
  std::vector<int32_t> buf(1024);
  EXPECT_EQ(-1002, engine_receive_samples(e.engine, buf.data(), buf.size() * 4, 2));
  audio_fifo* output = *((audio_fifo**)filter->priv + 1);
  EXPECT_EQ(0, audio_fifo_size(output));  // the error was not queued as a count
  EXPECT_EQ(-1002, engine_get_number_of_available_samples(e.engine));

  // A new rate builds a new converter and the queued input moves on.
  engine_set_effect_key_value(e.engine, "configurable_resample", 9, "2");
  EXPECT_GT(engine_get_number_of_available_samples(e.engine), 0);
}

// The engine's own rate conversion delivers what the converter holds back
// once the input ends: the flushed output is the input's length at the
// output rate, also with the channel count changing and with a tempo node
// after the converter.
TEST(EngineConversion, FlushDeliversTheConverterTail) {
  struct Case {
    int inRate, outRate, inChannels, outChannels;
    int frames;
    bool tempo;
  } cases[] = {
      {44100, 48000, 2, 2, 44100, false}, {48000, 44100, 1, 1, 30011, false}, {22050, 48000, 1, 2, 22050, false},
      {48000, 32000, 2, 1, 9600, false},  {44100, 48000, 2, 2, 44100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inRate) + "->" + std::to_string(c.outRate) + (c.tempo ? " tempo" : ""));
    engine_audio_format in{c.inRate, (uint8_t)c.inChannels, 0}, out{c.outRate, (uint8_t)c.outChannels, 0};
    engine_context* engine = engine_create(&in, &out);
    ASSERT_NE(nullptr, engine);
    if (c.tempo) {
      ASSERT_NE(nullptr, engine_append_audio_effect_with_parameters(
                             engine, R"({"version":"0.0.0","configurable":true,"configurable_type":"tempoHD",)"
                                     R"("id":"configurable_tempoHD","filters":[{"effect":"tempoHD","parameter":)"
                                     R"({"stretch_ratio":1.5,"fft_size":512,"block_size":128}}]})"));
    }
    std::vector<int16_t> pcm((size_t)c.frames * c.inChannels);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (int16_t)(8000 * std::sin(0.03 * (double)(i / c.inChannels)));
    std::vector<int16_t> got = RunS16(engine, pcm, (size_t)c.inRate / 10 * c.inChannels, true);
    ASSERT_EQ(0u, got.size() % (size_t)c.outChannels);
    long long expected = std::llround((double)c.frames * c.outRate / c.inRate);
    if (c.tempo) expected = std::llround((double)expected * 128 / 192);
    EXPECT_NEAR((double)expected, (double)(got.size() / c.outChannels), 1.0);
    // The converter is ready for a fresh signal: a second run gives as much.
    std::vector<int16_t> again = RunS16(engine, pcm, (size_t)c.inRate / 10 * c.inChannels, true);
    EXPECT_NEAR((double)expected, (double)(again.size() / c.outChannels), 1.0);
    engine_delete(&engine);
  }
}
