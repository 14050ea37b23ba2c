/*
 * Builds effect nodes from JSON descriptions, each a fixed series of filters, and runs an ordered
 * chain of these nodes between an input and an output sample queue. Callers write samples with
 * audio_effect_chain_send. audio_effect_chain_available and audio_effect_chain_receive first run
 * chain_process, which reads the input in blocks into the shared work buffer, sends each block to
 * the first node and pumps every node into the next, the last one into the output queue. One mutex
 * guards the node list, the queues, the work buffer and the hold flag. Nodes are built outside it
 * and inserted under it; options are addressed by node id and a numeric key.
 */
#include "audiofx/audio_effect_chain.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/sample_queues.h"

namespace {

// Also the starting size of the work buffer and the size of the flush scratch buffer.
const int32_t kBlockSamples = 1024;

struct configurable_type_entry {
  const char* name;    // as written in the node JSON
  const char* filter;  // the filter a description is made for
};

// Indexed by configurable type. name is matched against the node JSON; filter picks the node that
// audio_effect_chain_get_json_parameters describes.
const configurable_type_entry kConfigurableTypes[AUDIO_EFFECT_CONFIGURABLE_TYPES] = {
    {"equalizer", "equalizer"},
    {"reverb", "reverb"},
    {"pitch", "soundtouch"},
    {"tempo", "tempo"},
    {"panner", "panner"},
    {"resample", "resample"},
    {"psola", "psola"},
    {"denoise", "denoise"},
    {"tempoHD", "tempoHD"},
    {"reverse", "reverse"},
    {"gaincontroller", "gaincontroller"},
};

struct key_entry {
  const char* filter;
  const char* option;
};

// Key 0 is the node's name; keys 1 .. 18 name one option of one filter.
const key_entry kKeys[AUDIO_EFFECT_MAX_KEY + 1] = {
    {NULL, NULL},
    {"Equalizer", "EnableBand"},
    {"Equalizer", "BandGainIndB"},
    {"Reverb", "Reverberance"},
    {"Reverb", "RoomSize"},
    {"Reverb", "WetGainIndB"},
    {"Soundtouch", "Pitch"},
    {"Tempo", "Factor"},
    {"Panner", "Angle"},
    {"Resample", "rate"},
    {"Resample", "align"},
    {"Psola", "ratio"},
    {"Psola", "mode"},
    {"Denoise", "mode"},
    {"TempoHD", "stretch_ratio"},
    {"TempoHD", "fft_size"},
    {"TempoHD", "block_size"},
    {"Reverse", "effect_on"},
    {"Gaincontroller", "gain_dB"},
};

// Nodes with these ids see all queued input in one block.
const char* const kWholeInputIds[] = {"configurable_psola", "configurable_tempoHD", "configurable_reverse"};

// Either side null gives false. The comparison ignores case, so "Reverb" and "reverb" are one id.
bool ids_equal(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Index of the first node with the id, or -1. Called with the lock held.
int find_node(const audio_effect_chain* chain, const char* id) {
  if (!id) return -1;
  for (int i = 0; i < chain->nb_nodes; i++)
    if (ids_equal(chain->nodes[i]->id, id)) return i;
  return -1;
}

// Sends a block to the node after position i, or writes it to the output
// queue after the last node. Returns what was accepted, or a negative result.
int32_t pass_on(audio_effect_chain* chain, int i, const int32_t* samples, int32_t n) {
  // Returns the count the next stage accepted, or its negative result.
  if (i + 1 < chain->nb_nodes) return audio_effect_node_send(chain->nodes[i + 1], samples, n);
  return audio_fifo_write(chain->output, samples, n);
}

// Moves what node i has ready on to the next node (or the output queue) in
// blocks; stops when it yields nothing. Returns 0 or a negative result.
int32_t pump_node(audio_effect_chain* chain, int i, int32_t block) {
  // Returns receive's 0 once node i runs dry, or the first negative result of receive or send.
  for (;;) {
    int32_t r = audio_effect_node_receive(chain->nodes[i], chain->work, block);
    if (r <= 0) return r;
    int32_t s = pass_on(chain, i, chain->work, r);
    if (s < 0) return s;
  }
}

// Flushes node i and drains it in blocks of 1024 into the next node or the
// output queue. Returns 0 or a negative result.
int32_t flush_and_drain(audio_effect_chain* chain, int i) {
  // The flush comes first so the node's filters release the samples they hold. Unlike pump_node,
  // draining also stops when the next stage accepts nothing.
  audio_effect_node_flush(chain->nodes[i]);
  for (;;) {
    int32_t r = audio_effect_node_receive(chain->nodes[i], chain->work, kBlockSamples);
    if (r <= 0) return r;
    int32_t s = pass_on(chain, i, chain->work, r);
    if (s < 0) return s;
    if (s == 0) return 0;
  }
}

// Block size of one processing pass, 0 to skip the pass. With a whole-input
// node the block is everything queued. Called with the lock held.
int32_t chain_block_size(audio_effect_chain* chain) {
  // One such node anywhere in the chain is enough.
  bool whole_input = false;
  for (int i = 0; i < chain->nb_nodes && !whole_input; i++)
    for (const char* id : kWholeInputIds)
      if (ids_equal(chain->nodes[i]->id, id)) whole_input = true;
  if (!whole_input) return kBlockSamples;

  AE_LOG(AE_LOG_INFO, "there is a non-realtime filter");
  int32_t queued = audio_fifo_size(chain->input);
  // Reading 1024 from a shorter queue just returns less. Example: 5000 queued samples reallocate
  // the work buffer to 5000 and make one 5000-sample block. The work buffer therefore never drops
  // below 1024 samples, and it holds every block handed out. On allocation failure the old buffer
  // is kept and 0 skips the pass.
  if (queued <= kBlockSamples) return kBlockSamples;
  if ((size_t)queued != chain->work_capacity) {
    int32_t* work = (int32_t*)calloc((size_t)queued, sizeof(int32_t));
    if (!work) {
      AE_LOG(AE_LOG_ERROR, "Calloc sample error(nb_samples = %zu).", (size_t)queued);
      return 0;
    }
    free(chain->work);
    chain->work = work;
    chain->work_capacity = (size_t)queued;
  }
  return queued;
}

// Runs all queued input through the nodes into the output queue.
int32_t chain_process(audio_effect_chain* chain) {
  // The lock is held for the whole pass, which repeats until the input queue is empty. The work
  // buffer serves every stage, so each send must take its samples before the next receive
  // overwrites them. result is reset after the first send because that send returns an accepted
  // count.
  sdl_mutex_lock(chain->lock);
  int32_t block = chain_block_size(chain);
  int32_t result = 0;
  while (block > 0) {
    int32_t got = audio_fifo_read(chain->input, chain->work, block);
    if (got <= 0) break;
    if (chain->nb_nodes == 0) {
      if (audio_fifo_write(chain->output, chain->work, got) < 0) {
        result = AE_ERROR_MEMORY;
        break;
      }
      continue;
    }
    result = audio_effect_node_send(chain->nodes[0], chain->work, got);
    if (result < 0) break;
    result = 0;
    for (int i = 0; i < chain->nb_nodes && result >= 0; i++) result = pump_node(chain, i, block);
    if (result < 0) break;
  }
  sdl_mutex_unlock(chain->lock);
  return result < 0 ? result : 0;
}

}  // namespace

// Any type outside 0 .. AUDIO_EFFECT_CONFIGURABLE_TYPES - 1 gives NULL.
const char* audio_effect_configurable_type_name(int32_t type) {
  if (type < 0 || type >= AUDIO_EFFECT_CONFIGURABLE_TYPES) return NULL;
  return kConfigurableTypes[type].name;
}

// Matching ignores case; a null or unknown name gives -1.
int32_t audio_effect_configurable_type_from_name(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < AUDIO_EFFECT_CONFIGURABLE_TYPES; i++)
    if (strcasecmp(kConfigurableTypes[i].name, name) == 0) return i;
  return -1;
}

// ---------------------------------------------------------------- nodes

audio_effect_node* audio_effect_node_create(const aeJSON* json, const engine_audio_format* format) {
  if (!json) return NULL;

  // The platform is only logged.
  const char* platform = json_helper_get_string(json, "platform", NULL);
  if (platform && strcasecmp(platform, "android") == 0) AE_LOG(AE_LOG_INFO, "platform android");
  if (platform && strcasecmp(platform, "iOS") == 0) AE_LOG(AE_LOG_INFO, "platform iOS");

  const char* version = json_helper_get_string(json, "version", NULL);
  int major = 0, minor = 0, patch = 0;
  // Only versions 0.0.x pass: "0.0.3" is accepted, while "0.1.0", "1.0.0" and a missing version
  // are refused. A text sscanf cannot parse leaves 0.0.0 and passes.
  if (version) sscanf(version, "%d.%d.%d", &major, &minor, &patch);
  AE_LOG(AE_LOG_INFO, "SDK Version: %d.%d.%d, parameter version:%d.%d.%d", 0, 0, 0, major, minor, patch);
  if (!version || major != 0 || minor > 0) {
    AE_LOG(AE_LOG_ERROR, "Version not supported.");
    return NULL;
  }

  // Every lookup by id compares texts, so a node must carry one.
  const char* id = json_helper_get_string(json, "id", NULL);
  if (!id) {
    AE_LOG(AE_LOG_ERROR, "audio effect without id");
    return NULL;
  }

  // calloc zeroes every field, so audio_effect_node_free can discard a half-built node at any
  // step.
  audio_effect_node* node = (audio_effect_node*)calloc(1, sizeof(audio_effect_node));
  if (!node) return NULL;
  node->configurable_type = -1;
  node->id = string_update(id, NULL);
  const char* name = json_helper_get_string(json, "name", NULL);
  if (name) node->name = string_update(name, NULL);
  if (!node->id || (name && !node->name)) {
    audio_effect_node_free(&node);
    return NULL;
  }
  // A node that is not configurable, or whose type name is unknown, keeps type -1.
  node->configurable = json_helper_get_bool(json, "configurable", false);
  if (node->configurable)
    node->configurable_type =
        audio_effect_configurable_type_from_name(json_helper_get_string(json, "configurable_type", NULL));

  // The array's size only bounds the pointer array; skipped entries leave slots empty, so
  // nb_filters may end below count.
  const aeJSON* filters = json_helper_get_array(json, "filters");
  int count = filters ? aeJSON_GetArraySize(filters) : 0;
  if (count <= 0) {
    audio_effect_node_free(&node);
    return NULL;
  }
  node->filters = (audio_effect_filter_ctx**)calloc((size_t)count, sizeof(audio_effect_filter_ctx*));
  if (!node->filters) {
    audio_effect_node_free(&node);
    return NULL;
  }

  // An entry without an effect, with an unknown effect, or whose filter cannot be created is
  // skipped. A failing init or parameter set discards the whole node.
  for (const aeJSON* entry = filters->child; entry; entry = entry->next) {
    const char* effect = json_helper_get_string(entry, "effect", NULL);
    if (!effect) continue;
    const audio_effect_filter* descriptor = audio_effect_filter_find(effect);
    if (!descriptor) continue;
    audio_effect_filter_ctx* filter = audio_effect_filter_create(descriptor, format);
    if (!filter) continue;
    // Counted at once, so that a failure below frees it with the node.
    node->filters[node->nb_filters++] = filter;
    if (audio_effect_filter_init(filter, 0, NULL) < 0) {
      audio_effect_node_free(&node);
      return NULL;
    }
    const aeJSON* parameter = aeJSON_GetObjectItemCaseSensitive(entry, "parameter");
    if (parameter && audio_effect_filter_set_json_parameters(filter, parameter) < 0) {
      audio_effect_node_free(&node);
      return NULL;
    }
  }
  // A node whose every entry was skipped is refused.
  if (node->nb_filters == 0) {
    audio_effect_node_free(&node);
    return NULL;
  }
  return node;
}

// Also nulls the caller's pointer; a null pointer or null node does nothing.
void audio_effect_node_free(audio_effect_node** node) {
  if (!node || !*node) return;
  audio_effect_node* n = *node;
  for (uint32_t i = 0; i < n->nb_filters; i++) audio_effect_filter_free(&n->filters[i]);
  free(n->filters);
  free(n->id);
  free(n->name);
  free(n);
  *node = NULL;
}

int32_t audio_effect_node_send(audio_effect_node* node, const int32_t* samples, int32_t n) {
  AE_ASSERT(NULL != node && node->nb_filters > 0);
  return audio_effect_filter_send(node->filters[0], samples, n);
}

// Each filter is drained fully into the next before the last is read. Example with three filters:
// 0 feeds 1 until 0 yields nothing, then 1 feeds 2, then up to n samples come from 2. buffer is
// the scratch for every step, so it must hold n samples.
int32_t audio_effect_node_receive(audio_effect_node* node, int32_t* buffer, int32_t n) {
  AE_ASSERT(NULL != node && node->nb_filters > 0);
  for (uint32_t i = 0; i + 1 < node->nb_filters; i++) {
    for (;;) {
      int32_t r = audio_effect_filter_receive(node->filters[i], buffer, n);
      if (r < 0) return r;
      if (r == 0) break;
      int32_t s = audio_effect_filter_send(node->filters[i + 1], buffer, r);
      if (s < 0) return s;
    }
  }
  return audio_effect_filter_receive(node->filters[node->nb_filters - 1], buffer, n);
}

// Each filter is flushed only after the previous one's output has gone into it, so held samples
// move down the series. The last filter is flushed but not drained; the caller receives its
// output.
void audio_effect_node_flush(audio_effect_node* node) {
  AE_ASSERT(NULL != node);
  int32_t scratch[kBlockSamples];
  for (uint32_t i = 0; i < node->nb_filters; i++) {
    audio_effect_filter_flush(node->filters[i]);
    if (i + 1 == node->nb_filters) break;
    for (;;) {
      int32_t r = audio_effect_filter_receive(node->filters[i], scratch, kBlockSamples);
      if (r <= 0) break;
      if (audio_effect_filter_send(node->filters[i + 1], scratch, r) <= 0) break;
    }
  }
}

const char* audio_effect_node_id(const audio_effect_node* node) {
  AE_ASSERT(NULL != node);
  return node->id;
}

const char* audio_effect_node_name(const audio_effect_node* node) {
  AE_ASSERT(NULL != node);
  return node->name;
}

int32_t audio_effect_node_type(const audio_effect_node* node) {
  AE_ASSERT(NULL != node);
  return node->configurable_type;
}

void audio_effect_node_set_name(audio_effect_node* node, const char* name) {
  AE_ASSERT(NULL != node);
  node->name = string_update(name, node->name);
}

// Only configurable nodes report their filters, so key access to any other node does nothing.
bool audio_effect_node_has_filter(const audio_effect_node* node, const char* filter_name) {
  AE_ASSERT(NULL != node);
  if (!node->configurable || !filter_name) return false;
  for (uint32_t i = 0; i < node->nb_filters; i++)
    if (strcasecmp(audio_effect_filter_name(node->filters[i]), filter_name) == 0) return true;
  return false;
}

namespace {

audio_effect_filter_ctx* node_filter(audio_effect_node* node, const char* filter_name) {
  if (!filter_name) return NULL;
  for (uint32_t i = 0; i < node->nb_filters; i++)
    if (strcasecmp(audio_effect_filter_name(node->filters[i]), filter_name) == 0) return node->filters[i];
  return NULL;
}

}  // namespace

// A node without that filter gives 0 and sets nothing.
int32_t audio_effect_node_set_key_value(audio_effect_node* node, const char* filter_name, const char* option,
                                        const char* value) {
  AE_ASSERT(NULL != node);
  audio_effect_filter_ctx* filter = node_filter(node, filter_name);
  if (!filter) return 0;
  return audio_effect_filter_set_key_value(filter, option, value, 0);
}

const char* audio_effect_node_get_key_value(audio_effect_node* node, const char* filter_name, const char* option) {
  AE_ASSERT(NULL != node);
  audio_effect_filter_ctx* filter = node_filter(node, filter_name);
  if (!filter) return NULL;
  return audio_effect_filter_get_key_value(filter, option, 0);
}

// The description names the id "custom_audio_effect" and version "0.0.0", whatever the node's own
// id is, and always marks it configurable, so it passes node_create's checks. Any failed step
// deletes the whole tree and gives NULL. A filter with no parameter description leaves its entry
// without one.
aeJSON* audio_effect_node_get_json_parameters(audio_effect_node* node) {
  AE_ASSERT(NULL != node);
  aeJSON* root = aeJSON_CreateObject();
  if (!root) return NULL;
  bool ok = aeJSON_AddStringToObject(root, "platform", "Unknown platform") &&
            aeJSON_AddStringToObject(root, "version", "0.0.0") &&
            aeJSON_AddStringToObject(root, "id", "custom_audio_effect");
  if (ok && node->name) ok = aeJSON_AddStringToObject(root, "name", node->name) != NULL;
  if (ok) ok = aeJSON_AddTrueToObject(root, "configurable") != NULL;
  const char* type = audio_effect_configurable_type_name(node->configurable_type);
  if (ok && type) ok = aeJSON_AddStringToObject(root, "configurable_type", type) != NULL;
  aeJSON* filters = ok ? aeJSON_AddArrayToObject(root, "filters") : NULL;
  ok = filters != NULL;
  for (uint32_t i = 0; ok && i < node->nb_filters; i++) {
    aeJSON* entry = aeJSON_CreateObject();
    // The entry joins the array before it is filled, so deleting root later frees it too; only an
    // entry the array refused is deleted here.
    if (!entry || !aeJSON_AddItemToArray(filters, entry)) {
      aeJSON_Delete(entry);
      ok = false;
      break;
    }
    ok = aeJSON_AddStringToObject(entry, "effect", audio_effect_filter_name(node->filters[i])) != NULL;
    aeJSON* parameter = ok ? audio_effect_filter_get_json_parameters(node->filters[i]) : NULL;
    if (parameter && !aeJSON_AddItemToObject(entry, "parameter", parameter)) {
      aeJSON_Delete(parameter);
      ok = false;
    }
  }
  if (!ok) {
    aeJSON_Delete(root);
    return NULL;
  }
  return root;
}

// ---------------------------------------------------------------- chain

audio_effect_chain* audio_effect_chain_create(void) {
  // The work buffer starts at one block.
  audio_effect_chain* chain = (audio_effect_chain*)calloc(1, sizeof(audio_effect_chain));
  if (!chain) return NULL;
  bool queues = sample_queues_create(&chain->input, &chain->output, &chain->lock);
  chain->work = (int32_t*)calloc(kBlockSamples, sizeof(int32_t));
  chain->work_capacity = kBlockSamples;
  if (!queues || !chain->work) {
    audio_effect_chain_free(&chain);
    return NULL;
  }
  return chain;
}

void audio_effect_chain_free(audio_effect_chain** chain) {
  if (!chain || !*chain) return;
  audio_effect_chain* c = *chain;
  for (int i = 0; i < c->nb_nodes; i++) audio_effect_node_free(&c->nodes[i]);
  free(c->nodes);
  sample_queues_free(&c->input, &c->output, &c->lock);
  free(c->work);
  free(c);
  *chain = NULL;
}

// Indexes up to nb_nodes + 1 pass; any index past the end appends. The node is built before the
// lock, then refused if its id (ignoring case) is taken. A full array grows to nb_nodes + 4 slots:
// 0 nodes give 4, 4 give 8. Returns the position used.
int32_t chain_insert_node(audio_effect_chain* chain, int32_t index, const aeJSON* json,
                          const engine_audio_format* format) {
  AE_ASSERT(NULL != chain);
  if (index < 0 || index > chain->nb_nodes + 1) {
    AE_LOG(AE_LOG_ERROR, "%s error(index: %d, nb_nodes: %d)!", "chain_insert_node", index, chain->nb_nodes);
    return AE_ERROR_CALL;
  }
  if (chain->nb_nodes >= AUDIO_EFFECT_CHAIN_MAX_NODES) {
    AE_LOG(AE_LOG_ERROR, "%s error(chain full, nb_nodes: %d)!", "chain_insert_node", chain->nb_nodes);
    return AE_ERROR_NODE;
  }

  // Built outside the lock: filters initialise and take their parameters here.
  audio_effect_node* node = audio_effect_node_create(json, format);
  if (!node) return AE_ERROR_NODE;

  sdl_mutex_lock(chain->lock);
  if (find_node(chain, node->id) >= 0) {
    sdl_mutex_unlock(chain->lock);
    AE_LOG(AE_LOG_ERROR, "audio effect (%s) existed", node->id);
    audio_effect_node_free(&node);
    return AE_ERROR_NODE;
  }
  if (chain->capacity < (size_t)chain->nb_nodes + 1) {
    size_t capacity = (size_t)chain->nb_nodes + 4;
    audio_effect_node** nodes = (audio_effect_node**)calloc(capacity, sizeof(audio_effect_node*));
    if (!nodes) {
      sdl_mutex_unlock(chain->lock);
      audio_effect_node_free(&node);
      return AE_ERROR_MEMORY;
    }
    if (chain->nb_nodes) memcpy(nodes, chain->nodes, chain->nb_nodes * sizeof(audio_effect_node*));
    free(chain->nodes);
    chain->nodes = nodes;
    chain->capacity = capacity;
  }
  // Example: 3 nodes and index 4 give position 3, an append.
  int32_t position = index < chain->nb_nodes ? index : chain->nb_nodes;
  memmove(chain->nodes + position + 1, chain->nodes + position,
          (size_t)(chain->nb_nodes - position) * sizeof(audio_effect_node*));
  chain->nodes[position] = node;
  chain->nb_nodes++;
  sdl_mutex_unlock(chain->lock);
  return position;
}

const char* audio_effect_chain_node_id(audio_effect_chain* chain, int32_t position) {
  AE_ASSERT(NULL != chain);
  sdl_mutex_lock(chain->lock);
  // The text belongs to the node and is freed when the node is removed.
  const char* id = (position >= 0 && position < chain->nb_nodes) ? chain->nodes[position]->id : NULL;
  sdl_mutex_unlock(chain->lock);
  return id;
}

int32_t audio_effect_chain_count(audio_effect_chain* chain) {
  AE_ASSERT(NULL != chain);
  return chain->nb_nodes;
}

int32_t audio_effect_chain_send(audio_effect_chain* chain, const int32_t* samples, int32_t n) {
  AE_ASSERT(NULL != chain);
  // Only queues the samples; processing waits for the next available or receive call.
  return audio_fifo_write(chain->input, samples, n);
}

int32_t audio_effect_chain_available(audio_effect_chain* chain) {
  AE_ASSERT(NULL != chain);
  // Processing runs first, so the size counts everything sent so far.
  int32_t result = chain_process(chain);
  if (result < 0) return result;
  sdl_mutex_lock(chain->lock);
  int32_t size = audio_fifo_size(chain->output);
  sdl_mutex_unlock(chain->lock);
  return size;
}

int32_t audio_effect_chain_receive(audio_effect_chain* chain, int32_t* buffer, int32_t n) {
  AE_ASSERT(NULL != chain);
  int32_t result = chain_process(chain);
  if (result < 0) return result;
  sdl_mutex_lock(chain->lock);
  // With hold on, nothing is read until n samples are ready, so callers get only whole buffers.
  // With hold off, up to n samples are read.
  if (chain->hold && audio_fifo_size(chain->output) < n)
    result = 0;
  else
    result = audio_fifo_read(chain->output, buffer, n);
  sdl_mutex_unlock(chain->lock);
  return result;
}

int32_t audio_effect_chain_flush(audio_effect_chain* chain) {
  AE_ASSERT(NULL != chain);
  sdl_mutex_lock(chain->lock);
  // Nodes are flushed in order, so each one receives the earlier ones' samples before its own
  // flush. Errors are ignored and the result is always 0.
  for (int i = 0; i < chain->nb_nodes; i++) flush_and_drain(chain, i);
  sdl_mutex_unlock(chain->lock);
  return 0;
}

// The node's held samples are flushed on into the next node or the output before it is freed. An
// unknown id gives 0.
int32_t audio_effect_chain_remove(audio_effect_chain* chain, const char* id) {
  AE_ASSERT(NULL != chain);
  sdl_mutex_lock(chain->lock);
  int i = find_node(chain, id);
  if (i < 0) {
    sdl_mutex_unlock(chain->lock);
    return 0;
  }
  audio_effect_node_flush(chain->nodes[i]);
  int32_t result = pump_node(chain, i, kBlockSamples);
  audio_effect_node_free(&chain->nodes[i]);
  memmove(chain->nodes + i, chain->nodes + i + 1, (size_t)(chain->nb_nodes - i - 1) * sizeof(audio_effect_node*));
  chain->nb_nodes--;
  // The vacated last slot is nulled, so the array holds no freed pointer.
  chain->nodes[chain->nb_nodes] = NULL;
  sdl_mutex_unlock(chain->lock);
  return result < 0 ? result : 0;
}

// Drains every node like audio_effect_chain_flush but keeps the first error. The array and its
// capacity stay for later inserts.
int32_t audio_effect_chain_remove_all(audio_effect_chain* chain) {
  AE_ASSERT(NULL != chain);
  sdl_mutex_lock(chain->lock);
  int32_t result = 0;
  for (int i = 0; i < chain->nb_nodes; i++) {
    int32_t r = flush_and_drain(chain, i);
    if (r < 0 && result == 0) result = r;
  }
  for (int i = 0; i < chain->nb_nodes; i++) audio_effect_node_free(&chain->nodes[i]);
  chain->nb_nodes = 0;
  sdl_mutex_unlock(chain->lock);
  return result;
}

void audio_effect_chain_set_effect_key_value(audio_effect_chain* chain, const char* id, int32_t key,
                                             const char* value) {
  AE_ASSERT(NULL != chain);
  // Keys outside 0 .. AUDIO_EFFECT_MAX_KEY are ignored. Key 0 renames the node; any other key
  // reaches its filter only when the node is configurable and has that filter.
  if (key < 0 || key > AUDIO_EFFECT_MAX_KEY) return;
  sdl_mutex_lock(chain->lock);
  int i = find_node(chain, id);
  if (i >= 0) {
    audio_effect_node* node = chain->nodes[i];
    if (key == 0)
      audio_effect_node_set_name(node, value);
    else if (audio_effect_node_has_filter(node, kKeys[key].filter))
      audio_effect_node_set_key_value(node, kKeys[key].filter, kKeys[key].option, value);
  }
  sdl_mutex_unlock(chain->lock);
}

const char* audio_effect_chain_get_effect_key_value(audio_effect_chain* chain, const char* id, int32_t key) {
  AE_ASSERT(NULL != chain);
  // The returned text belongs to the node or its filter.
  if (key < 0 || key > AUDIO_EFFECT_MAX_KEY) return NULL;
  const char* value = NULL;
  sdl_mutex_lock(chain->lock);
  int i = find_node(chain, id);
  if (i >= 0) {
    audio_effect_node* node = chain->nodes[i];
    if (key == 0)
      value = audio_effect_node_name(node);
    else if (audio_effect_node_has_filter(node, kKeys[key].filter))
      value = audio_effect_node_get_key_value(node, kKeys[key].filter, kKeys[key].option);
  }
  sdl_mutex_unlock(chain->lock);
  return value;
}

void audio_effect_chain_set_key_value(audio_effect_chain* chain, int32_t key, const char* value) {
  AE_ASSERT(NULL != chain);
  if (key != 0) return;
  // Hold is on only for a decimal number above 0: "2" turns it on, while "0", "-1", "abc", an
  // overflowing number and null turn it off.
  bool on = false;
  if (value) {
    char* end = NULL;
    errno = 0;
    long v = strtol(value, &end, 10);
    on = end != value && errno == 0 && v > 0;
  }
  sdl_mutex_lock(chain->lock);
  chain->hold = on ? 1 : 0;
  sdl_mutex_unlock(chain->lock);
}

const char* audio_effect_chain_get_key_value(audio_effect_chain* chain, int32_t key) {
  AE_ASSERT(NULL != chain);
  if (key != 0) return NULL;
  sdl_mutex_lock(chain->lock);
  bool on = chain->hold != 0;
  sdl_mutex_unlock(chain->lock);
  // Returns one of two string literals, which the caller never frees.
  return on ? "1" : "0";
}

int32_t audio_effect_chain_get_configurable_type(audio_effect_chain* chain, const char* id) {
  AE_ASSERT(NULL != chain);
  sdl_mutex_lock(chain->lock);
  int i = find_node(chain, id);
  // An unknown id gives -1, as does a node that is not configurable.
  int32_t type = i >= 0 ? chain->nodes[i]->configurable_type : -1;
  sdl_mutex_unlock(chain->lock);
  return type;
}

aeJSON* audio_effect_chain_get_json_parameters(audio_effect_chain* chain, int32_t configurable_type) {
  AE_ASSERT(NULL != chain);
  if (configurable_type < 0 || configurable_type >= AUDIO_EFFECT_CONFIGURABLE_TYPES) return NULL;
  // Example: type 2, "pitch", searches for the "soundtouch" filter. The first node in chain order
  // with that filter is described.
  const char* filter = kConfigurableTypes[configurable_type].filter;
  aeJSON* description = NULL;
  sdl_mutex_lock(chain->lock);
  for (int i = 0; i < chain->nb_nodes; i++) {
    if (audio_effect_node_has_filter(chain->nodes[i], filter)) {
      description = audio_effect_node_get_json_parameters(chain->nodes[i]);
      break;
    }
  }
  sdl_mutex_unlock(chain->lock);
  return description;
}
