// Every registered filter: found by name, runs audio through a node, and
// refuses more than two channels and overlong option strings without harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioTestUtil.h"

using namespace audiofx_test;

namespace {

// The filters that are run in an engine and that must refuse three channels and overlong option
// strings. gaincontroller, resample, denoise and tempoHD are only looked up, in the full list
// below.
const char* const kNew[] = {"compressor", "echo",  "echos",  "equalizer", "limiter", "reverb",
                            "soundtouch", "tempo", "panner", "psola",     "reverse"};

}  // namespace

TEST(FilterRegistry, EveryFilterIsFoundAndRunsInANode) {
  const char* const all[] = {"compressor", "echo",   "echos",      "equalizer", "gaincontroller",
                             "limiter",    "reverb", "soundtouch", "tempo",     "panner",
                             "resample",   "psola",  "denoise",    "tempoHD",   "reverse"};
  for (const char* name : all) {
    const audio_effect_filter* filter = audio_effect_filter_find(name);
    ASSERT_NE(nullptr, filter) << name;
    EXPECT_STREQ(name, filter->name);
    std::string upper = name;
    for (char& ch : upper) ch = (char)toupper(ch);
    // The upper-cased name must resolve to the same registry entry, so lookup ignores case.
    EXPECT_EQ(filter, audio_effect_filter_find(upper.c_str())) << name;
  }
  for (const char* name : kNew) {
    Engine e(44100, 2);
    // Each filter gets its own engine and is fed one second of 440 Hz stereo, processed in runs of
    // 4410.
    ASSERT_NE(nullptr, e.Append(NodeJson(std::string("node_") + name, name))) << name;
    std::vector<int32_t> in = Sine(440, 44100, 44100, 2, 6000.0);
    std::vector<int32_t> out = e.Run(in, 4410);
    // The bound is loose: more than half the input must come out, which leaves room for delays and
    // defaults that change the length.
    EXPECT_GT(out.size(), in.size() / 2) << name;
  }
}

TEST(FilterRegistry, HostileChannelCountsAndOptionStrings) {
  std::string long_text;
  // 120 words of "1 ", more than any of these filters' option strings may hold.
  for (int i = 0; i < 120; i++) long_text += "1 ";
  for (const char* name : kNew) {
    Filter three(name, 48000, 3);
    EXPECT_EQ(AE_ERROR_PARAMETER, three.init_result) << name;
    Filter f(name, 48000, 2);
    ASSERT_EQ(0, f.init_result) << name;
    aeJSON* before = audio_effect_filter_get_json_parameters(f.ctx);
    char* before_text = aeJSON_PrintUnformatted(before);
    // The refused string must leave the parameters untouched: the JSON printed before and after
    // must match.
    EXPECT_EQ(AE_ERROR_PARAMETER, f.Set(name, long_text.c_str())) << name;
    aeJSON* after = audio_effect_filter_get_json_parameters(f.ctx);
    char* after_text = aeJSON_PrintUnformatted(after);
    EXPECT_STREQ(before_text, after_text) << name;
    aeJSON_free(before_text);
    aeJSON_free(after_text);
    aeJSON_Delete(before);
    aeJSON_Delete(after);
    // Still runs.
    f.Send(Sine(440, 48000, 4800, 2));
    // Only checks that sending and receiving after the refusal still work; any output size passes.
    EXPECT_GE((int)f.ReceiveAll().size(), 0);
  }
}
