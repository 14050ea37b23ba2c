// The engine interface and its effect chain: formats, sends and receives,
// node JSON, keys, the hold switch, whole-input nodes, flush, removal and the
// refusal of invalid configurations.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestUtil.h"
#include "audiofx/audio_effect_chain.h"
#include "audiofx/engine_context.h"
#include "support/TempDir.h"

using namespace audiofx_test;

namespace {

// The chain behind an engine handle, for checks of its node list.
audio_effect_chain* ChainOf(engine_context* engine) { return engine->chain_context; }

// Reads the chain's node ids in chain order, so tests can compare insert positions, removals and
// refusals against a plain list of names.
std::vector<std::string> NodeIds(engine_context* engine) {
  std::vector<std::string> ids;
  audio_effect_chain* chain = ChainOf(engine);
  for (int i = 0; i < audio_effect_chain_count(chain); i++) ids.push_back(audio_effect_chain_node_id(chain, i));
  return ids;
}

// Builds a node whose only filter is a gaincontroller at the given gain. std::to_string writes six
// decimals, so -6 becomes "-6.000000". At 0 dB such a node leaves audio unchanged, which the
// chain-capacity test relies on.
std::string GainNode(const std::string& id, double db) {
  return NodeJson(id, "gaincontroller", "{\"gain_dB\":" + std::to_string(db) + "}");
}

}  // namespace

TEST(Engine, FormatsSendsAndReceives) {
  // The third field picks the sample format: 0 goes with int16_t buffers here, 1 with float, and 2
  // appears later with four-byte samples.
  engine_audio_format s16{48000, 2, 0};
  engine_context* engine = engine_create(&s16, &s16);
  ASSERT_NE(nullptr, engine);
  int16_t data[8] = {1, -2, 3, -4, 5, -6, 7, -8};
  // 7 bytes of 16-bit audio: three samples queued, six bytes accepted.
  EXPECT_EQ(6, engine_send_samples(engine, data, 7, 0));
  // The count is in bytes of the output format. 6 bytes here means three 16-bit values.
  EXPECT_EQ(6, engine_get_number_of_available_samples(engine));
  // Sample format differing from the engine's.
  float f[2] = {0, 0};
  // A format argument that differs from the engine's is answered with -1040 in both directions.
  // The next check shows the queue is left as it was.
  EXPECT_EQ(-1040, engine_send_samples(engine, f, 8, 1));
  EXPECT_EQ(-1040, engine_receive_samples(engine, f, 8, 1));
  EXPECT_EQ(6, engine_get_number_of_available_samples(engine));
  int16_t out[8] = {0};
  // The buffer has room for 16 bytes, but only the 6 queued bytes are returned.
  EXPECT_EQ(6, engine_receive_samples(engine, out, sizeof(out), 0));
  EXPECT_EQ(std::vector<int16_t>({1, -2, 3}), std::vector<int16_t>(out, out + 3));
  // Once the queue is drained, a receive returns 0 rather than an error.
  EXPECT_EQ(0, engine_receive_samples(engine, out, sizeof(out), 0));
  // engine_delete takes the handle's address so it can set the caller's pointer to null.
  engine_delete(&engine);
  EXPECT_EQ(nullptr, engine);
  engine_delete(&engine);  // NULL is ignored

  // Float in and out through the internal form: 32767 in, 1/32768 out.
  engine_audio_format fl{44100, 1, 1};
  engine = engine_create(&fl, &fl);
  float in[3] = {1.0f, -1.0f, 0.5f};
  // 12 bytes is three floats, all accepted.
  EXPECT_EQ(12, engine_send_samples(engine, in, sizeof(in), 1));
  float got[3];
  EXPECT_EQ(12, engine_receive_samples(engine, got, sizeof(got), 1));
  // Traced: 1.0 enters as 32767, -1.0 as -32767, and 0.5 as 16383 (16383.5 truncated). Each leaves
  // divided by 32768, so full scale does not return as exactly 1.0.
  EXPECT_FLOAT_EQ(32767.0f / 32768.0f, got[0]);
  EXPECT_FLOAT_EQ(-32767.0f / 32768.0f, got[1]);
  EXPECT_FLOAT_EQ(16383.0f / 32768.0f, got[2]);
  engine_delete(&engine);
}

TEST(Engine, RefusesUnusableFormats) {
  struct Case {
    engine_audio_format in, out;
  } cases[] = {
      {{48000, 0, 0}, {48000, 0, 0}},  // no channels
      {{48000, 3, 1}, {48000, 3, 1}},  // more than two
      {{0, 1, 1}, {0, 1, 1}},          // no rate
      {{-8000, 1, 1}, {-8000, 1, 1}}, {{48000, 1, 1}, {48000, 0, 1}},
      {{1, 1, 1}, {48000, 1, 1}},  // conversion ratio beyond the resampler's range
      {{48000, 1, 0}, {100, 1, 0}},
  };
  for (const Case& c : cases) {
    engine_context* engine = engine_create(&c.in, &c.out);
    // A refused format yields a null handle. Deleting it afterwards must be harmless.
    EXPECT_EQ(nullptr, engine) << c.in.rate << " " << (int)c.in.channels << " -> " << c.out.rate;
    engine_delete(&engine);
  }
  EXPECT_EQ(nullptr, engine_create(nullptr, nullptr));
}

TEST(Engine, KeysVersionsAndDescriptionsOfAnEmptyEngine) {
  Engine e(48000, 2);
  // Engine key 0 is the hold switch used later. It reads "0" until it is set.
  EXPECT_STREQ("0", engine_get_key_value(e.engine, 0));
  engine_set_key_value(e.engine, 0, "1");
  EXPECT_STREQ("1", engine_get_key_value(e.engine, 0));
  engine_set_key_value(e.engine, 0, "0");
  EXPECT_STREQ("0", engine_get_key_value(e.engine, 0));
  // After the non-numeric "abc" the key still reads "0".
  engine_set_key_value(e.engine, 0, "abc");
  EXPECT_STREQ("0", engine_get_key_value(e.engine, 0));
  // An empty engine has no value for key 1, and no node description for configurable types 10 or
  // 11.
  EXPECT_EQ(nullptr, engine_get_key_value(e.engine, 1));
  EXPECT_EQ(nullptr, engine_get_json_parameters(e.engine, 11));
  EXPECT_EQ(nullptr, engine_get_json_parameters(e.engine, 10));
  EXPECT_EQ(0, engine_get_version_major());
  EXPECT_EQ(0, engine_get_version_minor());
  EXPECT_EQ(0, engine_get_version_patch());
  // An unknown id gives type -1. Removing an unknown or null id still returns 0.
  EXPECT_EQ(-1, engine_get_effect_configurable_type(e.engine, "nothing"));
  EXPECT_EQ(0, engine_remove_audio_effect(e.engine, "nothing"));
  EXPECT_EQ(0, engine_remove_audio_effect(e.engine, nullptr));
}

TEST(Engine, PassesAudioUnchangedWithoutNodes) {
  Engine e(48000, 2);
  std::vector<int32_t> in = Sine(440, 48000, 3000, 2, 50000.0);  // beyond 16-bit range stays as is
  // With no nodes the output is the input, value for value.
  EXPECT_EQ(in, e.Run(in, 1000));
}

TEST(Engine, NodeJsonAndDescription) {
  Engine e(48000, 2);
  // The node mixes a mixed-case configurable_type, an unregistered effect, a valid filter with an
  // extra parameter, and an entry with no effect name.
  const char* id =
      e.Append(R"({"version":"0.0.7","platform":"Android","id":"g1","name":"Gain one","configurable":true,)"
               R"("configurable_type":"GainController","filters":[{"effect":"nope"},{"effect":"GainController",)"
               R"("parameter":{"gain_dB":-6,"extra":"ignored"}},{"parameter":{}}]})");
  ASSERT_STREQ("g1", id);
  // Id lookup ignores case: "G1" finds "g1". Type 10 is the gaincontroller's configurable type.
  EXPECT_EQ(10, engine_get_effect_configurable_type(e.engine, "G1"));
  EXPECT_STREQ("Gain one", engine_get_effect_key_value(e.engine, "g1", 0));

  // Descriptions are requested by configurable type, not by id.
  const char* text = engine_get_json_parameters(e.engine, 10);
  ASSERT_NE(nullptr, text);
  aeJSON* json = aeJSON_Parse(text);
  ASSERT_NE(nullptr, json);
  const char* members[] = {"platform", "version", "id", "name", "configurable", "configurable_type", "filters"};
  int i = 0;
  // The loop walks the top-level members in order, checking both the fixed order and that there
  // are exactly seven.
  for (aeJSON* item = json->child; item; item = item->next, i++) {
    ASSERT_LT(i, 7);
    EXPECT_STREQ(members[i], item->string);
  }
  EXPECT_EQ(7, i);
  // The description is regenerated rather than echoed: "Android" becomes "Unknown platform",
  // "0.0.7" becomes "0.0.0", the id is replaced, and the type is lowercased.
  EXPECT_STREQ("Unknown platform", aeJSON_GetObjectItem(json, "platform")->valuestring);
  EXPECT_STREQ("0.0.0", aeJSON_GetObjectItem(json, "version")->valuestring);
  EXPECT_STREQ("custom_audio_effect", aeJSON_GetObjectItem(json, "id")->valuestring);
  EXPECT_STREQ("gaincontroller", aeJSON_GetObjectItem(json, "configurable_type")->valuestring);
  aeJSON* filters = aeJSON_GetObjectItem(json, "filters");
  ASSERT_EQ(1, aeJSON_GetArraySize(filters));  // the unregistered and the nameless entries were skipped
  aeJSON* entry = aeJSON_GetArrayItem(filters, 0);
  EXPECT_STREQ("gaincontroller", aeJSON_GetObjectItem(entry, "effect")->valuestring);
  EXPECT_DOUBLE_EQ(-6, aeJSON_GetObjectItem(aeJSON_GetObjectItem(entry, "parameter"), "gain_dB")->valuedouble);
  aeJSON_Delete(json);

  // Key 0 renames the node and nothing else.
  engine_set_effect_key_value(e.engine, "g1", 0, "renamed");
  EXPECT_STREQ("renamed", engine_get_effect_key_value(e.engine, "g1", 0));
  // Key 18 on a gain node holds the gain text. It reads null until something has been set.
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, "g1", 18));  // nothing stored yet
  engine_set_effect_key_value(e.engine, "g1", 18, "-3.5");
  EXPECT_STREQ("-3.5", engine_get_effect_key_value(e.engine, "g1", 18));

  // A node without a name answers NULL for key 0 and its description has no name.
  ASSERT_STREQ("n2", e.Append(R"({"version":"0.-1.0","id":"n2","filters":[{"effect":"gaincontroller"}]})"));
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, "n2", 0));
  // A node with no configurable type reports -1.
  EXPECT_EQ(-1, engine_get_effect_configurable_type(e.engine, "n2"));
}

TEST(Engine, InvalidNodesAreRefusedAndTheChainIsKept) {
  Engine e(48000, 2);
  ASSERT_STREQ("keep", e.Append(GainNode("keep", -6)));
  ASSERT_STREQ("tempo",
               e.Append(NodeJson("tempo", "tempoHD", R"({"stretch_ratio":1.5,"fft_size":512,"block_size":128})")));
  // This snapshot of the tempo description is compared after every refused node, to prove that
  // refusals leave existing nodes untouched.
  const std::string before = engine_get_json_parameters(e.engine, 8);

  // Each entry must be refused. The last one shows that the duplicate-id check ignores case, just
  // as lookup does.
  const char* invalid[] = {
      "not json",
      R"({"id":"x","filters":[{"effect":"gaincontroller"}]})",              // no version
      R"({"version":0,"id":"x","filters":[{"effect":"gaincontroller"}]})",  // version not a text
      R"({"version":"0.1.0","id":"x","filters":[{"effect":"gaincontroller"}]})",
      R"({"version":"1.0.0","id":"x","filters":[{"effect":"gaincontroller"}]})",
      R"({"version":"0.0.0","filters":[{"effect":"gaincontroller"}]})",         // no id
      R"({"version":"0.0.0","id":7,"filters":[{"effect":"gaincontroller"}]})",  // id not a text
      R"({"version":"0.0.0","id":"x"})",                                        // no filters
      R"({"version":"0.0.0","id":"x","filters":[]})",
      R"({"version":"0.0.0","id":"x","filters":[{"effect":"unknown"}]})",
      R"({"version":"0.0.0","id":"KEEP","filters":[{"effect":"gaincontroller"}]})",  // duplicate id
  };
  for (const char* json : invalid) EXPECT_EQ(nullptr, e.Append(json)) << json;

  // These nodes are well formed but carry filter parameters that the filter itself rejects, so the
  // whole node fails.
  const std::string params[][2] = {
      {"tempoHD", R"({"fft_size":1000,"block_size":128})"},  // not a power of two
      {"tempoHD", R"({"fft_size":4096,"block_size":512})"},  // beyond the frame buffers
      {"tempoHD", R"({"fft_size":2,"block_size":1})"},       // hop of 0
      {"tempoHD", R"({"fft_size":512,"block_size":1024})"},
      {"tempoHD", R"({"fft_size":512,"block_size":0})"},
      {"tempoHD", R"({"stretch_ratio":0})"},
      {"tempoHD", R"({"stretch_ratio":-1})"},
      {"tempoHD", R"({"stretch_ratio":1000})"},
      {"tempoHD", R"({"stretch_ratio":0.0001})"},  // analysis hop rounds to 0
      {"resample", R"({"rate":0})"},
      {"resample", R"({"rate":-2})"},
      {"resample", R"({"rate":1e-9})"},  // output rate beyond the converter
      {"resample", R"({"rate":1000})"},
      {"denoise", R"({"mode":5})"},
  };
  // Every attempt reuses the id "x". That only works because each refusal leaves no node behind.
  for (const auto& p : params) EXPECT_EQ(nullptr, e.Append(NodeJson("x", p[0], p[1]))) << p[0] << p[1];

  // Insert positions: count + 1 appends, count + 2 is refused.
  EXPECT_EQ(nullptr, engine_insert_audio_effect_with_parameters(e.engine, GainNode("far", 0).c_str(), 4));
  EXPECT_EQ((std::vector<std::string>{"keep", "tempo"}), NodeIds(e.engine));
  // The failed insert changed neither the order nor the tempo settings.
  EXPECT_EQ(before, engine_get_json_parameters(e.engine, 8));

  // With two nodes present, position 3 appends.
  EXPECT_STREQ("end", engine_insert_audio_effect_with_parameters(e.engine, GainNode("end", 0).c_str(), 3));
  // Position 256 puts the node at the front. Position 1 then places the next node after it, giving
  // the order checked below.
  EXPECT_STREQ("first", engine_insert_audio_effect_with_parameters(e.engine, GainNode("first", 0).c_str(), 256));
  EXPECT_STREQ("second", engine_insert_audio_effect_with_parameters(e.engine, GainNode("second", 0).c_str(), 1));
  EXPECT_EQ((std::vector<std::string>{"first", "second", "keep", "tempo", "end"}), NodeIds(e.engine));
}

TEST(Engine, ChainHoldsAtMost255Nodes) {
  Engine e(8000, 1);
  // 255 appends succeed. The 256th append is refused, and so is an insert at position 0 on the
  // full chain.
  for (int i = 0; i < 255; i++) ASSERT_NE(nullptr, e.Append(GainNode("n" + std::to_string(i), 0))) << i;
  EXPECT_EQ(nullptr, e.Append(GainNode("n255", 0)));
  EXPECT_EQ(nullptr, engine_insert_audio_effect_with_parameters(e.engine, GainNode("n256", 0).c_str(), 0));
  EXPECT_EQ(255, audio_effect_chain_count(ChainOf(e.engine)));
  // Audio still moves through all of them.
  std::vector<int32_t> in = Sine(100, 8000, 200);
  // 255 nodes at 0 dB in series still return the input exactly.
  EXPECT_EQ(in, e.Run(in));
  EXPECT_EQ(0, engine_remove_all_audio_effects(e.engine));
  EXPECT_EQ(0, audio_effect_chain_count(ChainOf(e.engine)));
}

TEST(Engine, RefusedKeyValuesKeepThePreviousConfiguration) {
  Engine e(48000, 2);
  // The id "configurable_tempoHD" matters: it is the one that makes a node take all queued input
  // at once.
  ASSERT_NE(nullptr, e.Append(NodeJson("configurable_tempoHD", "tempoHD",
                                       R"({"stretch_ratio":1.5,"fft_size":512,"block_size":128})")));
  ASSERT_NE(nullptr, e.Append(NodeJson("r", "resample", R"({"rate":2,"align":0})")));
  // Types 8 and 5 are the tempoHD and resample descriptions. Both are compared after the refusals.
  const std::string tempo = engine_get_json_parameters(e.engine, 8);
  const std::string resample = engine_get_json_parameters(e.engine, 5);
  struct Case {
    const char* id;
    int key;
    const char* value;
  } cases[] = {
      {"configurable_tempoHD", 15, "1000"},
      {"configurable_tempoHD", 15, "4096"},
      {"configurable_tempoHD", 15, "0"},
      {"configurable_tempoHD", 16, "513"},
      {"configurable_tempoHD", 16, "-4"},
      {"configurable_tempoHD", 14, "0"},
      {"configurable_tempoHD", 14, "-3"},
      {"configurable_tempoHD", 14, "nan"},
      {"r", 9, "0"},
      {"r", 9, "-1"},
      {"r", 9, "abc"},
      {"r", 9, "1e-12"},
      {"r", 9, "inf"},
  };
  // Setting block size 128, the value already in use, gives key 16 a stored text. The refused
  // "513" and "-4" must then leave that text in place.
  engine_set_effect_key_value(e.engine, "configurable_tempoHD", 16, "128");
  for (const Case& c : cases) engine_set_effect_key_value(e.engine, c.id, c.key, c.value);
  EXPECT_EQ(tempo, engine_get_json_parameters(e.engine, 8));
  EXPECT_EQ(resample, engine_get_json_parameters(e.engine, 5));
  // Refused texts are not kept either: a key reads what the filter runs with.
  EXPECT_STREQ("128", engine_get_effect_key_value(e.engine, "configurable_tempoHD", 16));
  // Key 15 was never given an accepted value, so it reads null, not the last refused text.
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, "configurable_tempoHD", 15));
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, "r", 9));

  // Valid values still apply.
  engine_set_effect_key_value(e.engine, "r", 9, "0.5");
  engine_set_effect_key_value(e.engine, "configurable_tempoHD", 15, "1024");
  aeJSON* json = aeJSON_Parse(engine_get_json_parameters(e.engine, 5));
  // The rate is read as the first child of the parameter object. This assumes "rate" is written
  // before "align".
  EXPECT_DOUBLE_EQ(0.5, aeJSON_GetObjectItem(aeJSON_GetArrayItem(aeJSON_GetObjectItem(json, "filters"), 0), "parameter")
                            ->child->valuedouble);
  aeJSON_Delete(json);
  EXPECT_STREQ("1024", engine_get_effect_key_value(e.engine, "configurable_tempoHD", 15));
}

TEST(Engine, KeysReachOnlyConfigurableNodesWithTheFilter) {
  Engine e(48000, 1);
  ASSERT_NE(nullptr, e.Append(NodeJson("d", "denoise", R"({"mode":2})")));
  ASSERT_NE(nullptr, e.Append(NodeJson("r", "resample", R"({"rate":1})")));
  ASSERT_NE(nullptr,
            e.Append(R"({"version":"0.0.0","id":"plain","configurable":1,"configurable_type":"gaincontroller",)"
                     R"("filters":[{"effect":"gaincontroller"}]})"));
  // Key 13 (the denoise mode) is taken by the denoise node and ignored by the resample node.
  engine_set_effect_key_value(e.engine, "d", 13, "3");
  EXPECT_STREQ("3", engine_get_effect_key_value(e.engine, "d", 13));
  engine_set_effect_key_value(e.engine, "r", 13, "3");
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, "r", 13));
  // "configurable": 1 counts as false.
  engine_set_effect_key_value(e.engine, "plain", 18, "6");
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, "plain", 18));
  // The non-boolean "configurable" leaves no type-10 node to describe.
  EXPECT_EQ(nullptr, engine_get_json_parameters(e.engine, 10));
  EXPECT_EQ(-1, engine_get_effect_configurable_type(e.engine, "plain"));
  // Keys outside 0 .. 18.
  engine_set_effect_key_value(e.engine, "d", 19, "1");
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, "d", 19));
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, "d", -1));
  EXPECT_EQ(nullptr, engine_get_effect_key_value(e.engine, "unknown", 13));
}

TEST(Engine, HoldSwitchReturnsAllOrNothing) {
  Engine e(48000, 1);
  engine_set_key_value(e.engine, 0, "1");
  std::vector<int32_t> in(999, 5);
  e.Send(in);
  std::vector<int32_t> out(1000);
  // Format 2 uses four bytes per sample, so 4000 bytes is 1000 samples. With the switch on and
  // only 999 samples queued, the receive returns 0.
  EXPECT_EQ(0, engine_receive_samples(e.engine, out.data(), 4000, 2));
  // The refused receive consumed nothing.
  EXPECT_EQ(999 * 4, engine_get_number_of_available_samples(e.engine));
  e.Send(std::vector<int32_t>(1, 5));
  // With 1000 samples queued, the whole request is served at once.
  EXPECT_EQ(4000, engine_receive_samples(e.engine, out.data(), 4000, 2));
}

TEST(Engine, WholeInputNodeSeesAllQueuedInputInOneBlock) {
  Engine e(48000, 1);
  // The node is a gain node, but its id alone selects whole-input handling.
  ASSERT_NE(nullptr, e.Append(GainNode("configurable_tempoHD", 0)));  // by id, whatever its filters
  audio_effect_chain* chain = ChainOf(e.engine);
  e.Send(std::vector<int32_t>(5000, 1));
  EXPECT_EQ(5000 * 4, engine_get_number_of_available_samples(e.engine));
  // The work buffer grew to hold all 5000 queued samples in one block. An ordinary node stays at
  // 1024, as checked below.
  EXPECT_EQ(5000u, chain->work_capacity);

  Engine realtime(48000, 1);
  ASSERT_NE(nullptr, realtime.Append(GainNode("gain", 0)));
  realtime.Send(std::vector<int32_t>(5000, 1));
  EXPECT_EQ(5000 * 4, engine_get_number_of_available_samples(realtime.engine));
  EXPECT_EQ(1024u, ChainOf(realtime.engine)->work_capacity);
}

TEST(Engine, FlushRemoveAndAbandonKeepOrDropHeldAudio) {
  // tempoHD holds back everything short of one analysis frame; flushing
  // releases all of it, stretched (at ratio 1 as long as the input).
  const std::string tempo = NodeJson("t", "tempoHD", R"({"stretch_ratio":1,"fft_size":512,"block_size":128})");
  // 300 samples is shorter than one 512-sample analysis frame, so the tempo node releases nothing
  // by itself.
  std::vector<int32_t> in = Sine(440, 48000, 300);
  {
    Engine e(48000, 1);
    ASSERT_NE(nullptr, e.Append(tempo));
    e.Send(in);
    EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
    EXPECT_EQ(0, engine_flush(e.engine));
    // At ratio 1 the flush releases exactly the 300 samples that were held.
    EXPECT_EQ(300 * 4, engine_get_number_of_available_samples(e.engine));
  }
  {
    // Removing the node passes what it held to the next node.
    Engine e(48000, 1);
    ASSERT_NE(nullptr, e.Append(tempo));
    ASSERT_NE(nullptr, e.Append(GainNode("g", 0)));
    e.Send(in);
    EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
    // Removal also matches the id regardless of case.
    EXPECT_EQ(0, engine_remove_audio_effect(e.engine, "T"));
    EXPECT_EQ((std::vector<std::string>{"g"}), NodeIds(e.engine));
    // The released audio waits in the gain node until the next pass moves
    // input or the chain is flushed.
    EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
    engine_flush(e.engine);
    EXPECT_EQ(300 * 4, engine_get_number_of_available_samples(e.engine));
  }
  {
    Engine e(48000, 1);
    ASSERT_NE(nullptr, e.Append(tempo));
    ASSERT_NE(nullptr, e.Append(GainNode("g", 0)));
    e.Send(in);
    EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
    // Removing all nodes sends held audio straight to the output, unlike the single removal above,
    // which leaves it queued in the next node.
    EXPECT_EQ(0, engine_remove_all_audio_effects(e.engine));
    EXPECT_EQ(300 * 4, engine_get_number_of_available_samples(e.engine));
    // Without nodes the chain passes audio through again.
    e.Send(in);
    // The second send passes straight through and adds its 300 samples.
    EXPECT_EQ((300 + 300) * 4, engine_get_number_of_available_samples(e.engine));
  }
  {
    Engine e(48000, 1);
    ASSERT_NE(nullptr, e.Append(tempo));
    e.Send(Sine(440, 48000, 5000));
    // Abandoning drops everything queued, including what the tempo node was holding.
    engine_abandon_samples(e.engine);
    EXPECT_EQ(0, engine_get_number_of_available_samples(e.engine));
  }
}

TEST(Engine, NodesFromFiles) {
  velmo_test::TempDir dir;
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("gain.json"), GainNode("from_file", 3)));
  // A truncated JSON file must fail like a missing file.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("bad.json"), "{\"version\":"));
  Engine e(48000, 2);
  EXPECT_STREQ("from_file", engine_append_audio_effect_with_file(e.engine, dir.file("gain.json").c_str()));
  EXPECT_EQ(nullptr, engine_append_audio_effect_with_file(e.engine, dir.file("bad.json").c_str()));
  EXPECT_EQ(nullptr, engine_append_audio_effect_with_file(e.engine, dir.file("missing.json").c_str()));
  // Inserting the same file a second time repeats the id "from_file", so it is refused and one
  // node remains.
  EXPECT_EQ(nullptr, engine_insert_audio_effect_with_file(e.engine, dir.file("gain.json").c_str(), 0));  // duplicate
  EXPECT_EQ(1, audio_effect_chain_count(ChainOf(e.engine)));
}

TEST(Engine, KeyChangesFromAnotherThreadWhileAudioFlows) {
  Engine e(48000, 2);
  ASSERT_NE(nullptr, e.Append(GainNode("g", 0)));
  ASSERT_NE(nullptr, e.Append(NodeJson("d", "denoise", R"({"mode":1})")));
  std::atomic<bool> done{false};
  std::thread keys([&] {
    int i = 0;
    while (!done.load()) {
      // The gain key flips between -3 and 0 dB, and the denoise mode between 1 and 2, while the
      // main thread runs audio through both nodes.
      engine_set_effect_key_value(e.engine, "g", 18, (i++ & 1) ? "-3" : "0");
      engine_set_effect_key_value(e.engine, "d", 13, (i & 2) ? "2" : "1");
      engine_get_effect_configurable_type(e.engine, "g");
    }
  });
  std::vector<int32_t> in = Sine(440, 48000, 48000 / 4, 2);
  std::vector<int32_t> out = e.Run(in, 960, false);
  done = true;
  keys.join();
  // Denoise emits only whole 160-frame blocks, which is 320 interleaved values for stereo. Here
  // 12000 frames give 24000 values, an exact 75 blocks, so the full length is expected.
  EXPECT_EQ(in.size() / 320 * 320, out.size());
}
