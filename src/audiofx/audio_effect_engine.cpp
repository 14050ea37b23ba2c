/*
 * Runs interleaved audio through an effect chain. Bytes sent in the input's sample format may
 * first pass through a soxr converter to the output's channel count, format and rate. They are
 * then widened into one shared 32-bit work buffer and queued in the chain. Receiving reads
 * processed samples back through the same work buffer and narrows them to the output format, so
 * sends, receives, flushes and abandons of one engine must not overlap. Effects come from JSON
 * text or files and are built against the output format, because the chain only ever sees
 * converted audio.
 */
#include "audiofx/audio_effect_engine.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "audiofx/audio_effect_chain.h"
#include "audiofx/engine_context.h"
#include "audiofx/sox-resample/sox_resample.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/file_helper.h"
#include "audiofx/tools/sample_convert.h"

namespace {

// Only logged by engine_create; the numeric version getters below do not read it.
const char* const kLibraryVersion = "v2.1.0-7-g12765b6-dev";
// Samples in the work buffer allocated by engine_create; grow_work enlarges it on demand.
const size_t kInitialWork = 1024;
// Largest block one call converts: keeps byte results within int32 and
// requests from outside within sane allocations.
const size_t kMaxBlockSamples = (size_t)1 << 26;

// Every public entry point that uses the chain checks both the context and its chain first.
#define CHECK_ENGINE(engine_ctx) AE_ASSERT(NULL != engine_ctx && NULL != engine_ctx->chain_context)

// Format 0 is 16-bit, two bytes per sample; the other formats take four bytes. For example, 4096
// bytes give 2048 samples of format 0 (shift 1) or 1024 of the others (shift 2).
int bytes_shift(int32_t sample_format) { return sample_format == 0 ? 1 : 2; }
int bytes_per_sample(int32_t sample_format) { return sample_format == 0 ? 2 : 4; }

// soxr data type for a sample format; 32-bit integers keep their own type.
int sox_type_for(int32_t sample_format) {
  if (sample_format == 0) return SOX_TYPE_INT16;
  if (sample_format == 1) return SOX_TYPE_FLOAT32;
  return SOX_TYPE_INT32;
}

// Grows the work buffer to n samples; returns the usable count (n, or the
// current capacity when it cannot grow).
size_t grow_work(engine_context* engine, size_t n) {
  if (n <= engine->work_capacity) return n;
  // Requests above kMaxBlockSamples are refused outright. The old buffer is freed only after a
  // successful allocation, so on failure the caller keeps the old, smaller buffer. Contents are
  // not carried over, which is fine because every caller writes the buffer after growing it.
  int32_t* grown = n <= kMaxBlockSamples ? (int32_t*)calloc(n, sizeof(int32_t)) : NULL;
  if (!grown) {
    AE_LOG(AE_LOG_ERROR, "Calloc sample error(nb_samples = %zu).", n);
    return engine->work_capacity;
  }
  free(engine->work);
  engine->work = grown;
  engine->work_capacity = n;
  return n;
}

// Converts n samples of the given format into the work buffer; returns the
// count converted (cut to the work buffer's capacity).
size_t engine_convert_input(engine_context* engine, const void* data, size_t n, int32_t sample_format) {
  // If growth fails, n shrinks to the current capacity. For example, 5000 samples with a capacity
  // of 1024 convert only 1024, and the caller must send only the returned count.
  n = grow_work(engine, n);
  if (sample_format == 0)
    convert_s16_to_s32((const int16_t*)data, engine->work, n);
  else if (sample_format == 1)
    convert_f32_to_s32((const float*)data, engine->work, n);
  else
    memcpy(engine->work, data, n * sizeof(int32_t));
  return n;
}

void engine_convert_output(const int32_t* samples, void* buffer, size_t n, int32_t sample_format) {
  if (sample_format == 0)
    convert_s32_to_s16(samples, (int16_t*)buffer, n);
  else if (sample_format == 1)
    convert_s32_to_f32(samples, (float*)buffer, n);
  else
    memcpy(buffer, samples, n * sizeof(int32_t));
}

// Only mono or stereo at a positive rate is accepted; the sample format is not checked here.
bool format_valid(const engine_audio_format* format) {
  return format && format->rate > 0 && (format->channels == 1 || format->channels == 2);
}

// Returns the new node's id as held by the chain, or NULL when the text is NULL, fails to parse or
// the node is rejected. The node is configured with the output format. The parsed object is
// deleted whether or not the insert succeeds.
const char* insert_text(engine_context* engine, const char* text, int32_t index) {
  if (!text) return NULL;
  aeJSON* json = aeJSON_Parse(text);
  if (!json) {
    const char* error = aeJSON_GetErrorPtr();
    AE_LOG(AE_LOG_ERROR, "Error before: [%s]", error ? error : "");
    return NULL;
  }
  int32_t position = chain_insert_node(engine->chain_context, (uint8_t)index, json, &engine->output);
  aeJSON_Delete(json);
  if (position < 0) return NULL;
  return audio_effect_chain_node_id(engine->chain_context, position);
}

// Reads the whole file into a NUL-terminated buffer and hands it to insert_text. Every exit closes
// the stream, and the buffer is freed on all paths after it is allocated. A short read is treated
// as failure.
const char* insert_file(engine_context* engine, const char* path, int32_t index) {
  FILE* stream = NULL;
  if (open_file(&stream, path, 0) != 0) {
    AE_LOG(AE_LOG_ERROR, "Open configuration file failed.");
    return NULL;
  }
  uint32_t size = file_size(stream);
  char* text = (char*)malloc((size_t)size + 1);
  if (!text) {
    AE_LOG(AE_LOG_ERROR, "Malloc buffer failed.");
    fclose(stream);
    return NULL;
  }
  size_t got = fread(text, 1, size, stream);
  fclose(stream);
  if (got != size) {
    AE_LOG(AE_LOG_ERROR, "Read configuration failed.");
    free(text);
    return NULL;
  }
  text[size] = '\0';
  const char* id = insert_text(engine, text, index);
  free(text);
  return id;
}

// Sends what the converter still holds into the chain, and leaves the
// converter ready for a fresh signal.
void drain_resampler(engine_context* engine) {
  // The drain buffer holds at least 4096 frames. The capacity is zeroed before allocating, so a
  // failed allocation leaves no capacity to rely on.
  const size_t kDrainFrames = 4096;
  if (engine->resample_capacity < kDrainFrames) {
    engine->resample_capacity = 0;
    if (sox_resample_alloc_buffer(&engine->resample_buffer, engine->output.channels, kDrainFrames,
                                  sox_type_for(engine->output.sample_format)) == 0) {
      AE_LOG(AE_LOG_ERROR, "Allocate dst resample buffer error.");
      return;
    }
    engine->resample_capacity = kDrainFrames;
  }
  for (;;) {
    // Repeats until the converter reports nothing left. If the chain refuses a block, the rest is
    // drained and dropped, so the converter still ends empty.
    size_t frames = sox_resample_drain(engine->resample, engine->resample_buffer, engine->resample_capacity);
    if (frames == 0) break;
    size_t n = engine_convert_input(engine, engine->resample_buffer, frames * engine->output.channels,
                                    engine->output.sample_format);
    if (audio_effect_chain_send(engine->chain_context, engine->work, (int32_t)n) < 0) {
      while (sox_resample_drain(engine->resample, engine->resample_buffer, engine->resample_capacity) > 0) {
      }
      break;
    }
  }
}

}  // namespace

// Returns NULL for an invalid format or any failed allocation. Each failure path releases what was
// built through engine_delete, which relies on the context being zero-filled by calloc.
engine_context* engine_create(const engine_audio_format* input, const engine_audio_format* output) {
  AE_LOG(AE_LOG_INFO, "engine_create");
  AE_LOG(AE_LOG_INFO, "Version: %s", kLibraryVersion);
  AE_LOG(AE_LOG_INFO, "Compilation time: %s %s", __DATE__, __TIME__);
  if (!format_valid(input) || !format_valid(output)) {
    AE_LOG(AE_LOG_ERROR, "engine_create: unsupported audio format.");
    return NULL;
  }

  engine_context* engine = (engine_context*)calloc(1, sizeof(engine_context));
  if (!engine) return NULL;
  engine->input = *input;
  engine->output = *output;
  engine->chain_context = audio_effect_chain_create();
  if (!engine->chain_context) {
    engine_delete(&engine);
    return NULL;
  }

  // A converter exists only when channels, format or rate differ. Otherwise send feeds the chain
  // directly.
  if (input->channels != output->channels || input->sample_format != output->sample_format ||
      input->rate != output->rate) {
    // The converter takes the output description first, then the input.
    engine->resample =
        sox_resample_create(output->channels == 2 ? 2 : 1, sox_type_for(output->sample_format), output->rate,
                            input->channels == 2 ? 2 : 1, sox_type_for(input->sample_format), input->rate);
    if (!engine->resample) {
      AE_LOG(AE_LOG_ERROR, "sox_resample_create error.\n");
      engine_delete(&engine);
      return NULL;
    }
  }

  engine->work = (int32_t*)calloc(kInitialWork, sizeof(int32_t));
  if (!engine->work) {
    engine_delete(&engine);
    return NULL;
  }
  engine->work_capacity = kInitialWork;
  return engine;
}

// Frees everything the context owns and clears the caller's pointer, so a second call does
// nothing.
void engine_delete(engine_context** engine) {
  AE_LOG(AE_LOG_INFO, "engine_delete");
  if (!engine || !*engine) return;
  engine_context* e = *engine;
  aeJSON_free(e->json_text);
  audio_effect_chain_free(&e->chain_context);
  sox_resample_free(&e->resample);
  free(e->resample_buffer);
  free(e->work);
  free(e);
  *engine = NULL;
}

const char* engine_append_audio_effect_with_parameters(engine_context* engine, const char* json) {
  CHECK_ENGINE(engine);
  // Appending is inserting at the current node count.
  return insert_text(engine, json, audio_effect_chain_count(engine->chain_context));
}

const char* engine_insert_audio_effect_with_parameters(engine_context* engine, const char* json, int32_t index) {
  CHECK_ENGINE(engine);
  return insert_text(engine, json, index);
}

const char* engine_append_audio_effect_with_file(engine_context* engine, const char* path) {
  CHECK_ENGINE(engine);
  return insert_file(engine, path, audio_effect_chain_count(engine->chain_context));
}

const char* engine_insert_audio_effect_with_file(engine_context* engine, const char* path, int32_t index) {
  CHECK_ENGINE(engine);
  return insert_file(engine, path, index);
}

// The format must match the input's. Bytes become whole samples, capped at kMaxBlockSamples. With
// a converter, a trailing partial frame is ignored: 4002 bytes of stereo 16-bit input give 2001
// samples and 1000 frames.
int32_t engine_send_samples(engine_context* engine, const void* data, uint64_t bytes, int32_t sample_format) {
  CHECK_ENGINE(engine);
  if (sample_format != engine->input.sample_format) return AE_ERROR_FORMAT;
  if (!data) return AE_ERROR_CALL;
  uint64_t count = bytes >> bytes_shift(sample_format);
  size_t n = count > kMaxBlockSamples ? kMaxBlockSamples : (size_t)count;
  const void* source = data;
  int32_t source_format = engine->input.sample_format;

  if (engine->resample) {
    size_t frames = n / engine->input.channels;
    size_t estimate = sox_resample_output_size(engine->resample, frames);
    engine->resample_estimate = estimate;
    // The converter's output buffer is sized to its estimate for these frames and grown only when
    // too small.
    if (engine->resample_capacity < estimate) {
      engine->resample_capacity = 0;
      if (estimate > kMaxBlockSamples ||
          sox_resample_alloc_buffer(&engine->resample_buffer, engine->output.channels, estimate,
                                    sox_type_for(engine->output.sample_format)) == 0) {
        AE_LOG(AE_LOG_ERROR, "Allocate dst resample buffer error.");
        return AE_ERROR_MEMORY;
      }
      engine->resample_capacity = estimate;
    }
    size_t produced = sox_resample_process(engine->resample, engine->resample_buffer, estimate, data, frames);
    // When the converter holds everything back, nothing reaches the chain and 0 is returned.
    if (produced == 0) return 0;
    source = engine->resample_buffer;
    source_format = engine->output.sample_format;
    n = produced * engine->output.channels;
  }

  n = engine_convert_input(engine, source, n, source_format);
  int32_t result = audio_effect_chain_send(engine->chain_context, engine->work, (int32_t)n);
  if (result < 0) return result;
  // The result counts samples the chain accepted, measured in output-format bytes, not in bytes of
  // the caller's input.
  return result * bytes_per_sample(engine->output.sample_format);
}

int32_t engine_get_number_of_available_samples(engine_context* engine) {
  CHECK_ENGINE(engine);
  int32_t available = audio_effect_chain_available(engine->chain_context);
  if (available <= 0) return available;
  // Widened to 64 bits before scaling, then clamped, so a large queue reports INT32_MAX instead of
  // wrapping. Zero and negative results pass through unscaled.
  int64_t bytes = (int64_t)available * bytes_per_sample(engine->output.sample_format);
  return bytes > INT32_MAX ? INT32_MAX : (int32_t)bytes;
}

// The format must match the output's. The request is capped first at kMaxBlockSamples, then at the
// work buffer's size. Zero or negative chain results are returned as they are; otherwise the
// result is in bytes.
int32_t engine_receive_samples(engine_context* engine, void* buffer, uint64_t bytes, int32_t sample_format) {
  CHECK_ENGINE(engine);
  if (sample_format != engine->output.sample_format) return AE_ERROR_FORMAT;
  if (!buffer) return AE_ERROR_CALL;
  uint64_t count = bytes >> bytes_shift(sample_format);
  size_t n = count > kMaxBlockSamples ? kMaxBlockSamples : (size_t)count;
  n = grow_work(engine, n);
  int32_t r = audio_effect_chain_receive(engine->chain_context, engine->work, (int32_t)n);
  if (r <= 0) return r;
  engine_convert_output(engine->work, buffer, (size_t)r, sample_format);
  return r * bytes_per_sample(sample_format);
}

int32_t engine_flush(engine_context* engine) {
  AE_LOG(AE_LOG_INFO, "engine_flush");
  CHECK_ENGINE(engine);
  // The converter holds back the end of the input (its filter delay); it
  // goes into the chain first, so that the output is as long as the input
  // converted to the output rate.
  if (engine->resample) drain_resampler(engine);
  // Everything queued runs through the nodes before they release their
  // tails, so that the tails follow the audio they belong to.
  audio_effect_chain_available(engine->chain_context);
  // Only now do the nodes release their held tails into the output queue.
  audio_effect_chain_flush(engine->chain_context);
  return 0;
}

// Flushes the nodes, then reads and discards output in 4096-byte chunks until none is left. Unlike
// engine_flush, it does not drain the converter.
void engine_abandon_samples(engine_context* engine) {
  AE_LOG(AE_LOG_INFO, "engine_abandon_samples");
  CHECK_ENGINE(engine);
  audio_effect_chain_flush(engine->chain_context);
  uint8_t scratch[4096];
  while (engine_receive_samples(engine, scratch, sizeof(scratch), engine->output.sample_format) > 0) {
  }
}

int32_t engine_remove_audio_effect(engine_context* engine, const char* id) {
  CHECK_ENGINE(engine);
  return audio_effect_chain_remove(engine->chain_context, id);
}

int32_t engine_remove_all_audio_effects(engine_context* engine) {
  CHECK_ENGINE(engine);
  return audio_effect_chain_remove_all(engine->chain_context);
}

void engine_set_effect_key_value(engine_context* engine, const char* id, int32_t key, const char* value) {
  CHECK_ENGINE(engine);
  audio_effect_chain_set_effect_key_value(engine->chain_context, id, key, value);
}

const char* engine_get_effect_key_value(engine_context* engine, const char* id, int32_t key) {
  CHECK_ENGINE(engine);
  return audio_effect_chain_get_effect_key_value(engine->chain_context, id, key);
}

void engine_set_key_value(engine_context* engine, int32_t key, const char* value) {
  CHECK_ENGINE(engine);
  audio_effect_chain_set_key_value(engine->chain_context, key, value);
}

const char* engine_get_key_value(engine_context* engine, int32_t key) {
  CHECK_ENGINE(engine);
  return audio_effect_chain_get_key_value(engine->chain_context, key);
}

int32_t engine_get_effect_configurable_type(engine_context* engine, const char* id) {
  CHECK_ENGINE(engine);
  return audio_effect_chain_get_configurable_type(engine->chain_context, id);
}

// The returned text belongs to the engine and stays valid until the next call or engine_delete.
// Each call frees the previous text, and a NULL description leaves none.
const char* engine_get_json_parameters(engine_context* engine, int32_t configurable_type) {
  CHECK_ENGINE(engine);
  aeJSON* description = audio_effect_chain_get_json_parameters(engine->chain_context, configurable_type);
  aeJSON_free(engine->json_text);
  engine->json_text = NULL;
  if (!description) return NULL;
  engine->json_text = aeJSON_Print(description);
  aeJSON_Delete(description);
  return engine->json_text;
}

int32_t engine_get_version_major(void) { return 0; }
int32_t engine_get_version_minor(void) { return 0; }
int32_t engine_get_version_patch(void) { return 0; }
