// Reverse, echo and echos filters: exact outputs, the sox tool as reference,
// option handling and refused values.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "AudioOracle.h"
#include "AudioTestUtil.h"

using namespace audiofx_test;
using namespace audiofx_oracle;

namespace {

// Uniform integers in [-amplitude, amplitude] from a Mersenne Twister seeded with seed, so a given
// seed yields the same samples on every run and sox and the filter are fed identical input.
std::vector<int32_t> Noise(size_t count, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int32_t> out(count);
  for (auto& v : out) v = d(rng);
  return out;
}

// Every reverse check drains its filter through this one helper, always with the same 4096
// argument.
std::vector<int32_t> Receive(Filter& f) { return f.ReceiveAll(4096); }

}  // namespace

TEST(Reverse, ReversesFramesPerReceiveKeepingChannels) {
  Filter mono("reverse", 44100, 1);
  ASSERT_EQ(0, mono.init_result);
  mono.Send({1, 2, 3});
  EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), Receive(mono));
  // Each receive reverses only what was queued since the previous one: {1,2} then {3} come back as
  // {2,1} and {3}, not as {3,2,1}.
  mono.Send({1, 2});
  EXPECT_EQ((std::vector<int32_t>{2, 1}), Receive(mono));
  mono.Send({3});
  EXPECT_EQ((std::vector<int32_t>{3}), Receive(mono));

  Filter stereo("reverse", 44100, 2);
  stereo.Send({10, 11, 20, 21});
  EXPECT_EQ((std::vector<int32_t>{20, 21, 10, 11}), Receive(stereo));
  stereo.Send({5});  // a lone sample of a stereo stream waits
  EXPECT_TRUE(Receive(stereo).empty());
  // The unpaired sample stays in the input FIFO, so its size is 1 and not 0.
  EXPECT_EQ(1, audio_fifo_size(stereo.Input()));

  Filter off("reverse", 44100, 2);
  EXPECT_EQ(0, off.Set("effect_on", "0"));
  // With effect_on at 0 the samples come out in their original order.
  off.Send({1, 2, 3, 4, 5, 6});
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), Receive(off));
  EXPECT_EQ(0, off.JsonNumber("effect_on"));
  // Two words are refused and effect_on stays 0; a single word "1" then switches reversing back
  // on.
  EXPECT_EQ(AE_ERROR_PARAMETER, off.Set("reverse", "1 2"));
  EXPECT_EQ(0, off.JsonNumber("effect_on"));
  EXPECT_EQ(0, off.Set("reverse", "1"));
  EXPECT_EQ(1, off.JsonNumber("effect_on"));
}

TEST(Reverse, WholeClipMatchesSoxReverse) {
  const int rate = 44100;
  std::vector<int32_t> in = Noise((size_t)rate * 2, 12000, 7);  // one second of stereo noise
  Engine e(rate, 2);
  ASSERT_STREQ("configurable_reverse", e.Append(NodeJson("configurable_reverse", "reverse")));
  // The whole clip is sent before the first receive.
  ASSERT_EQ((int32_t)(in.size() * 4), e.Send(in));
  std::vector<int32_t> out = e.ReceiveAll();
  // The comparison is exact, not within a tolerance, so every sample must sit at the position sox
  // gives it.
  std::vector<int32_t> reference = Sox(in, rate, 2, {"reverse"});
  ASSERT_EQ(reference.size(), out.size());
  EXPECT_EQ(reference, out);

  // Key id 17 switches it off.
  engine_set_effect_key_value(e.engine, "configurable_reverse", 17, "0");
  EXPECT_STREQ("0", engine_get_effect_key_value(e.engine, "configurable_reverse", 17));
  e.Send(in);
  // Switched off, the same clip passes unchanged.
  EXPECT_EQ(in, e.ReceiveAll());
}

TEST(Echo, MonoMatchesSoxEchoAndEchos) {
  const int rate = 44100;
  std::vector<int32_t> in = Noise(rate, 8000, 3);
  for (int i = 0; i < 2000; i++) in.push_back(0);
  struct Case {
    const char* effect;
    std::vector<std::string> words;
    const char* json;
  } cases[] = {
      {"echo",
       {"0.8", "0.9", "100", "0.3", "250", "0.2"},
       R"({"input_gain_voltage":0.8,"output_gain_voltage":0.9,"delay_decay_pairs":[{"delay_ms":100,"decay_voltage":0.3},{"delay_ms":250,"decay_voltage":0.2}]})"},
      {"echos",
       {"0.8", "0.7", "30", "0.25", "60", "0.3"},
       R"({"input_gain_voltage":0.8,"output_gain_voltage":0.7,"delay_decay_pairs":[{"delay_ms":30,"decay_voltage":0.25},{"delay_ms":60,"decay_voltage":0.3}]})"},
  };
  for (const Case& c : cases) {
    Engine e(rate, 1);
    ASSERT_NE(nullptr, e.Append(NodeJson("my_echo", c.effect, c.json)));
    std::vector<int32_t> out = e.Run(in, 1000);
    // The sox argument list is the effect name followed by the same gains and delay/decay words
    // that the JSON carries, so both sides run one setup.
    std::vector<std::string> effect = {c.effect};
    effect.insert(effect.end(), c.words.begin(), c.words.end());
    std::vector<int32_t> reference = Sox(in, rate, 1, effect);
    ASSERT_EQ(in.size(), out.size()) << c.effect;
    // sox may return more than the input length, so only the filter's length is checked exactly
    // and the difference is measured over that common part.
    ASSERT_GE(reference.size(), out.size()) << c.effect;
    EXPECT_LE(MaxDiff(out, reference, 0, out.size()), 3) << c.effect;
  }
}

TEST(Echo, StereoDelayLengthsAndOddLengthsSwapChannels) {
  // 100 ms at 44100 Hz stereo: 8820 samples; each channel hears itself.
  Filter f("echo", 44100, 2);
  ASSERT_EQ(0, f.init_result);
  ASSERT_EQ(0, f.Set("echo", "1 1 100 0.5"));
  std::vector<int32_t> in(20000, 0);
  in[0] = 10000;  // left
  in[1] = -6000;  // right
  f.Send(in);
  std::vector<int32_t> out = f.ReceiveAll(32768);
  ASSERT_EQ(in.size(), out.size());
  // Decay 0.5 halves each channel's impulse: 10000 becomes 5000 at even index 8820 (left) and
  // -6000 becomes -3000 at odd index 8821 (right).
  EXPECT_EQ(5000, out[8820]);
  EXPECT_EQ(-3000, out[8821]);

  // 1.01 ms: 89 samples, odd: the echo of the left lands on the right.
  Filter odd("echo", 44100, 2);
  ASSERT_EQ(0, odd.Set("echo", "1 1 1.01 0.5"));
  odd.Send(in);
  out = odd.ReceiveAll(32768);
  // Index 89 is odd, a right-channel slot, so the left impulse is echoed there, and the right
  // impulse lands at 90, a left slot.
  EXPECT_EQ(5000, out[89]);
  EXPECT_EQ(-3000, out[90]);
}

TEST(Echo, OptionStringsAndRefusedValuesKeepTheRunningSetup) {
  LogCapture log;
  Filter f("echo", 48000, 1);
  ASSERT_EQ(0, f.init_result);
  ASSERT_EQ(0, f.Set("echo", "0.8 0.9 1000 0.3"));
  // Counts the entries in delay_decay_pairs as the filter reports them in its JSON.
  auto pairs = [&] {
    aeJSON* json = audio_effect_filter_get_json_parameters(f.ctx);
    int n = aeJSON_GetArraySize(aeJSON_GetObjectItemCaseSensitive(json, "delay_decay_pairs"));
    aeJSON_Delete(json);
    return n;
  };
  EXPECT_EQ(1, pairs());
  // A delay without its decay is refused, and the single pair from before is kept.
  EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("echo", "0.8 0.9 1000"));
  EXPECT_TRUE(log.Contains("echo filter parameter error."));
  EXPECT_EQ(1, pairs());

  // Eight pairs of 10 ms and 0.1 follow the two gains; the string is accepted with 0, but only
  // seven pairs are kept and a warning is logged.
  std::string sixteen = "1 1";
  for (int i = 0; i < 8; i++) sixteen += " 10 0.1";
  EXPECT_EQ(0, f.Set("echo", sixteen.c_str()));
  EXPECT_TRUE(log.Contains("echo: to many delays, use less than 7 delays"));
  EXPECT_EQ(7, pairs());

  struct Refused {
    const char* words;
    const char* message;
  } refused[] = {
      {"1.5 1 10 0.1", "echo: gain-in must be less than 1.0!"},
      {"1 -1 10 0.1", "echo: gain-in must be positive!"},
      {"1 1 60000 0.1", "echo: delay must be less than 53.3333 seconds!"},
      {"1 1 10 1.5", "echo: decay must be less than 1.0!"},
      {"1 1 10 -0.5", "echo: decay must be positive!"},
      {"1 1 0 0.5", "echo: delay must be positive!"},
      {"1 1 nan 0.5", "echo: delay must be positive!"},
  };
  for (const Refused& r : refused) {
    // A refused start keeps the pairs, the lengths and the delay line: the
    // filter goes on running with the seven pairs.
    EXPECT_EQ(AE_ERROR_PARAMETER, f.Set("echo", r.words)) << r.words;
    EXPECT_TRUE(log.Contains(r.message)) << r.message;
    EXPECT_EQ(7, pairs()) << r.words;
    // 4800 samples in and 4800 out after each refusal show that the existing delay line goes on
    // working.
    f.Send(std::vector<int32_t>(4800, 1000));
    EXPECT_EQ(4800u, f.ReceiveAll(8192).size()) << r.words;
  }
  // The same rules hold at node creation.
  Engine e(48000, 1);
  // A 60000 ms delay given in JSON makes the append fail, so no node id is returned.
  EXPECT_EQ(nullptr,
            e.Append(NodeJson("bad", "echo", R"({"delay_decay_pairs":[{"delay_ms":60000,"decay_voltage":0.5}]})")));

  // Gains set by key are taken as they are.
  Filter g("echo", 48000, 1);
  // An input gain of 2 is above the option-string limit of 1, yet the key takes it: 1000 becomes
  // 2000 and -500 becomes -1000.
  ASSERT_EQ(0, g.Set("input_gain_voltage", "2"));
  g.Send({1000, -500});
  EXPECT_EQ((std::vector<int32_t>{2000, -1000}), g.ReceiveAll());
}

TEST(Echos, SwitchOffPassesAndKeepsTheStore) {
  Filter f("echos", 44100, 1);
  ASSERT_EQ(0, f.init_result);
  ASSERT_EQ(0, f.Set("echos", "1 1 1 0.5"));  // 44 samples
  std::vector<int32_t> impulse(44, 0);
  impulse[0] = 8000;
  f.Send(impulse);
  // The echo falls 44 samples later, just past this block, so the first block equals the impulse.
  EXPECT_EQ(impulse, f.ReceiveAll());
  ASSERT_EQ(0, f.Set("switch", "OFF"));
  std::vector<int32_t> silence(44, 0);
  f.Send(silence);
  EXPECT_EQ(silence, f.ReceiveAll());  // passes unchanged
  ASSERT_EQ(0, f.Set("switch", "on"));
  f.Send(silence);
  std::vector<int32_t> out = f.ReceiveAll();
  // Although a whole 44-sample block went through while the filter was off, the echo appears only
  // now, so the store did not advance while off; 8000 × 0.5 = 4000.
  EXPECT_EQ(4000, out[0]);  // the stored impulse comes back
}
