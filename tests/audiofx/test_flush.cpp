// What every filter hands out by the end of a stream: N samples sent, a
// flush, everything received. The total is what the filter owes for N, and
// where the filter leaves the audio as it is, the output ends with the
// input's own last samples (no silence in place of audio, none behind it).
// Each stream runs twice: received before the flush, and flushed with the
// input still queued, as a chain flushes a node's later filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AudioTestUtil.h"

using namespace audiofx_test;

namespace {

const int kRate = 44100;
const int kFrames = 4411;  // an odd count, so a mono stream ends in an odd sample
// The WSOLA filters queue search / 2 = 323 silent frames (at 44100 Hz) at
// every start: one at creation, one when the parameters are set.
const int kLeadIn = 2 * 323;

enum Tail { kAny, kSame, kReversed };

struct Case {
  const char* name;
  const char* json;  // parameter object; {} gives the filter's defaults
  int channels;
  long owed_frames;  // frames out for kFrames in
  Tail tail;
};

// The frames a filter owes for kFrames in.
const long N = kFrames;

const Case kCases[] = {
    {"gaincontroller", "{}", 1, N, kSame},
    {"gaincontroller", "{}", 2, N, kSame},
    {"compressor", "{}", 1, N, kAny},
    {"compressor", "{}", 2, N, kAny},
    {"limiter", "{}", 1, N, kAny},
    {"limiter", "{}", 2, N, kAny},
    {"limiter", "{\"threshold_dB\":0}", 1, N, kSame},  // above every sample: nothing changes
    {"echo", "{}", 1, N, kSame},
    {"echos", "{}", 2, N, kSame},
    {"echo", "{\"delay_decay_pairs\":[{\"delay_ms\":20,\"decay_voltage\":0.5}]}", 1, N, kAny},
    {"equalizer", "{}", 1, N, kAny},
    {"equalizer", "{}", 2, N, kAny},
    {"reverb", "{}", 1, N, kAny},
    {"reverb", "{}", 2, N, kAny},
    {"panner", "{}", 2, N, kAny},
    {"psola", "{}", 1, N, kAny},
    {"psola", "{}", 2, N, kAny},
    // Frames of 160 samples: a last remainder below one frame is not output.
    {"denoise", "{}", 1, N / 160 * 160, kAny},
    {"denoise", "{}", 2, N / 160 * 160, kAny},
    {"reverse", "{}", 1, N, kReversed},
    {"reverse", "{}", 2, N, kReversed},
    // Passing through at factor, rate or pitch 1: the lead-in, then the
    // stream to its last sample.
    {"tempo", "{}", 1, N + kLeadIn, kSame},
    {"tempo", "{}", 2, N + kLeadIn, kSame},
    {"soundtouch", "{}", 1, N + kLeadIn, kSame},
    {"soundtouch", "{}", 2, N + kLeadIn, kSame},
    {"resample", "{}", 1, N, kSame},
    {"resample", "{}", 2, N, kSame},
    {"tempoHD", "{}", 1, N, kAny},
    {"tempoHD", "{}", 2, N, kAny},
    // Working: the length the factor gives.
    {"tempo", "{\"factor\":2}", 1, (N + 1) / 2, kAny},
    {"tempo", "{\"factor\":2}", 2, (N + 1) / 2, kAny},
    {"soundtouch", "{\"pitch\":1.5}", 2, N, kAny},
    {"resample", "{\"rate\":2}", 1, (N + 1) / 2, kAny},
    {"tempoHD", "{\"stretch_ratio\":2}", 2, (N + 1) / 2, kAny},
};

TEST(FilterFlush, EveryFilterHandsOutWhatItOwes) {
  for (const Case& c : kCases) {
    for (bool receive_first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + " " + c.json + " channels " + std::to_string(c.channels) +
                   (receive_first ? ", received before the flush" : ", flushed with input queued"));
      Filter f(c.name, kRate, c.channels);
      ASSERT_NE(f.ctx, nullptr);
      ASSERT_EQ(0, f.init_result);
      aeJSON* parameter = aeJSON_Parse(c.json);
      ASSERT_NE(parameter, nullptr);
      EXPECT_GE(audio_effect_filter_set_json_parameters(f.ctx, parameter), 0);
      aeJSON_Delete(parameter);

      const std::vector<int32_t> in = Sine(441, kRate, kFrames, c.channels);
      std::vector<int32_t> out;
      for (size_t pos = 0; pos < in.size(); pos += 1001 * c.channels) {
        ASSERT_GT(
            f.Send(std::vector<int32_t>(in.begin() + pos, in.begin() + std::min(in.size(), pos + 1001 * c.channels))),
            0);
        if (receive_first) {
          const std::vector<int32_t> got = f.ReceiveAll();
          out.insert(out.end(), got.begin(), got.end());
        }
      }
      audio_effect_filter_flush(f.ctx);
      const std::vector<int32_t> got = f.ReceiveAll();
      out.insert(out.end(), got.begin(), got.end());

      EXPECT_EQ((size_t)(c.owed_frames * c.channels), out.size());
      const size_t n = std::min<size_t>(std::min(in.size(), out.size()), (size_t)400 * c.channels);
      if (c.tail == kSame) {
        EXPECT_EQ(std::vector<int32_t>(in.end() - n, in.end()), std::vector<int32_t>(out.end() - n, out.end()));
      } else if (c.tail == kReversed && !receive_first) {
        // Reversed as one piece (each receive reverses what it finds queued):
        // the last frames are the input's first.
        std::vector<int32_t> head;
        for (size_t i = 0; i < n / c.channels; i++)
          for (int ch = 0; ch < c.channels; ch++) head.push_back(in[(n / c.channels - 1 - i) * c.channels + ch]);
        EXPECT_EQ(head, std::vector<int32_t>(out.end() - n, out.end()));
      }
    }
  }
}

}  // namespace
