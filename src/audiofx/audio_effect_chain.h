// The effect chain of one engine: an ordered list of effect nodes between an
// input queue and an output queue of internal samples. A node is one
// configured effect built from a JSON object; it holds one or more filter
// instances that the audio passes through in order.
//
// The chain's lock guards the node list and every pass of audio through the
// nodes; a filter takes its own lock only inside the chain's. The input queue
// is written without the lock, so sends and processing of one chain come from
// one thread at a time; key changes and removals may come from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "audiofx/audio_effect_filter.h"
#include "audiofx/tools/audio_fifo.h"
#include "audiofx/tools/sdl_mutex.h"

// A chain holds at most this many nodes.
#define AUDIO_EFFECT_CHAIN_MAX_NODES 255
// Number of configurable types (0 .. 10) and of node keys (0 .. 18).
#define AUDIO_EFFECT_CONFIGURABLE_TYPES 11
#define AUDIO_EFFECT_MAX_KEY 18

typedef struct audio_effect_node {
  char* id;    // unique in the chain, compared case-insensitively
  char* name;  // free text, key 0
  uint32_t nb_filters;
  bool configurable;
  int32_t configurable_type;  // 0 .. 10, or -1
  audio_effect_filter_ctx** filters;
} audio_effect_node;

typedef struct audio_effect_chain {
  audio_fifo* input;
  audio_fifo* output;
  sdl_mutex* lock;
  audio_effect_node** nodes;
  size_t capacity;
  uint8_t nb_nodes;
  uint8_t hold;          // key 0: a receive returns all it asks for or nothing
  int32_t* work;         // block buffer of the processing passes
  size_t work_capacity;  // samples
} audio_effect_chain;

// Configurable types by number, and the filter each one stands for.
const char* audio_effect_configurable_type_name(int32_t type);
int32_t audio_effect_configurable_type_from_name(const char* name);

audio_effect_chain* audio_effect_chain_create(void);
void audio_effect_chain_free(audio_effect_chain** chain);
// Position of the new node, or -1 (index beyond the count + 1), -1002 or
// -1020 (node rejected, duplicate id, chain full).
int32_t chain_insert_node(audio_effect_chain* chain, int32_t index, const aeJSON* json,
                          const engine_audio_format* format);
const char* audio_effect_chain_node_id(audio_effect_chain* chain, int32_t position);
int32_t audio_effect_chain_count(audio_effect_chain* chain);
int32_t audio_effect_chain_send(audio_effect_chain* chain, const int32_t* samples, int32_t n);
int32_t audio_effect_chain_available(audio_effect_chain* chain);
int32_t audio_effect_chain_receive(audio_effect_chain* chain, int32_t* buffer, int32_t n);
int32_t audio_effect_chain_flush(audio_effect_chain* chain);
int32_t audio_effect_chain_remove(audio_effect_chain* chain, const char* id);
int32_t audio_effect_chain_remove_all(audio_effect_chain* chain);
void audio_effect_chain_set_effect_key_value(audio_effect_chain* chain, const char* id, int32_t key, const char* value);
const char* audio_effect_chain_get_effect_key_value(audio_effect_chain* chain, const char* id, int32_t key);
void audio_effect_chain_set_key_value(audio_effect_chain* chain, int32_t key, const char* value);
const char* audio_effect_chain_get_key_value(audio_effect_chain* chain, int32_t key);
int32_t audio_effect_chain_get_configurable_type(audio_effect_chain* chain, const char* id);
// New description object (the caller frees it), or NULL.
aeJSON* audio_effect_chain_get_json_parameters(audio_effect_chain* chain, int32_t configurable_type);

// Nodes (used by the chain).
audio_effect_node* audio_effect_node_create(const aeJSON* json, const engine_audio_format* format);
void audio_effect_node_free(audio_effect_node** node);
int32_t audio_effect_node_send(audio_effect_node* node, const int32_t* samples, int32_t n);
int32_t audio_effect_node_receive(audio_effect_node* node, int32_t* buffer, int32_t n);
void audio_effect_node_flush(audio_effect_node* node);
const char* audio_effect_node_id(const audio_effect_node* node);
const char* audio_effect_node_name(const audio_effect_node* node);
int32_t audio_effect_node_type(const audio_effect_node* node);
void audio_effect_node_set_name(audio_effect_node* node, const char* name);
bool audio_effect_node_has_filter(const audio_effect_node* node, const char* filter_name);
int32_t audio_effect_node_set_key_value(audio_effect_node* node, const char* filter_name, const char* option,
                                        const char* value);
const char* audio_effect_node_get_key_value(audio_effect_node* node, const char* filter_name, const char* option);
aeJSON* audio_effect_node_get_json_parameters(audio_effect_node* node);
