/*
 * Wraps one audio effect engine whose input and output share a single format, and manages up to
 * four effect nodes in its chain. Create must succeed first: it makes the engine and a reusable
 * JSON node template, and every other call returns -1 or false until it has. Each setter compares
 * its request with m_param and picks one of three actions. It appends a node through AppendNode,
 * which fills the shared template and prints it for the engine. It removes the node by its fixed
 * id. Or it rewrites one key of the existing node. Sample data passes straight through Send,
 * Receive and Flush.
 */
#include "item/AudioEffect.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/BaseLog.h"

namespace {

// Two values closer than this count as unchanged.
constexpr double kSame = 1e-6;

// The tolerance is absolute, so a rate of 1.0 asked again as 1.0000005 is treated as unchanged and
// no key is rewritten.
bool Differs(double a, double b) { return std::fabs(a - b) >= kSame; }

// A speed factor the filters can work with: finite and above 0.
bool UsableFactor(double x) { return std::isfinite(x) && x > 0.0; }

// Replaces the text of a string member; false when cJSON cannot.
bool SetText(cJSON* object, const char* name, const char* text) {
  // A missing member or a non-string member both fail, so AppendNode never writes text into a
  // member of the wrong type.
  cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!item || !cJSON_IsString(item)) return false;
  return cJSON_SetValuestring(item, text) != nullptr;
}

}  // namespace

qorAudioEffectParam::qorAudioEffectParam()
    : tempoOn(false),
      stretchRatio(1.0),
      resampleOn(false),
      resampleRate(1.0),
      align(false),
      denoiseOn(false),
      denoiseMode(0),
      gainOn(false),
      gainDb(0.0f) {}

CAudioEffect::CAudioEffect(const engine_audio_format& format) : m_format(format) {}

// m_pFilter lives inside the template and is freed by cJSON_Delete with it, so it is only cleared
// here.
CAudioEffect::~CAudioEffect() {
  if (m_pEngine) engine_delete(&m_pEngine);
  if (m_pTemplate) cJSON_Delete(m_pTemplate);
  m_pTemplate = nullptr;
  m_pFilter = nullptr;
}

// Calling Create again after success does nothing. If the template fails, the engine already made
// is kept, and a retry only rebuilds the template.
bool CAudioEffect::Create() {
  if (m_bCreated) return true;
  if (!m_pEngine) {
    m_pEngine = engine_create(&m_format, &m_format);
    if (!m_pEngine) {
      QLOG_WARN("engine_create failed (rate %d, channels %d, format %d)", m_format.rate, (int)m_format.channels,
                m_format.sample_format);
      return false;
    }
  }
  if (!m_pTemplate) {
    // {"version":"0.0.0","configurable":true,"configurable_type":"","id":"",
    //  "filters":[{"effect":""}]}; the texts are filled per node.
    cJSON* root = cJSON_CreateObject();
    cJSON* entry = nullptr;
    bool ok = root && cJSON_AddStringToObject(root, "version", "0.0.0") &&
              cJSON_AddBoolToObject(root, "configurable", 1) &&
              cJSON_AddStringToObject(root, "configurable_type", "") && cJSON_AddStringToObject(root, "id", "");
    cJSON* filters = ok ? cJSON_AddArrayToObject(root, "filters") : nullptr;
    if (filters) {
      entry = cJSON_CreateObject();
      // An entry that could not be attached is freed here because root would not free it.
      if (entry && !cJSON_AddItemToArray(filters, entry)) {
        cJSON_Delete(entry);
        entry = nullptr;
      }
    }
    if (!entry || !cJSON_AddStringToObject(entry, "effect", "")) {
      QLOG_WARN("cannot build the audio effect node template");
      cJSON_Delete(root);
      return false;
    }
    m_pTemplate = root;
    m_pFilter = entry;
  }
  m_bCreated = true;
  return true;
}

int32_t CAudioEffect::Send(const void* buffer, int32_t bytes) {
  if (!m_bCreated || !buffer) return -1;
  // Negative sizes are rejected before the cast, where -1 would otherwise become a huge unsigned
  // byte count.
  if (bytes < 0) return -1;
  return engine_send_samples(m_pEngine, buffer, (uint64_t)bytes, m_format.sample_format);
}

int32_t CAudioEffect::Receive(void* buffer, int32_t bytes) {
  if (!m_bCreated || !buffer) return -1;
  if (bytes < 0) return -1;
  return engine_receive_samples(m_pEngine, buffer, (uint64_t)bytes, m_format.sample_format);
}

int32_t CAudioEffect::GetAvailable() {
  if (!m_bCreated) return -1;
  return engine_get_number_of_available_samples(m_pEngine);
}

int32_t CAudioEffect::Flush(bool discard) {
  if (!m_bCreated) return -1;
  engine_flush(m_pEngine);
  int32_t available = engine_get_number_of_available_samples(m_pEngine);
  // With nothing held back, both modes return 0 at once.
  if (available == 0) return 0;
  if (discard) {
    if (available < 0) return -1;
    // Draining reads every available byte into a throwaway buffer. It counts as success only if at
    // least one byte came back.
    std::vector<uint8_t> scratch((size_t)available);
    int32_t got = engine_receive_samples(m_pEngine, scratch.data(), (uint64_t)available, m_format.sample_format);
    return got > 0 ? 0 : -1;
  }
  return engine_get_number_of_available_samples(m_pEngine);
}

bool CAudioEffect::RemoveAll() {
  if (!m_bCreated) return false;
  if (engine_remove_all_audio_effects(m_pEngine) < 0) return false;
  // After the engine drops every node, all effects are recorded as off with default values, so the
  // next setter call appends fresh nodes.
  m_param = qorAudioEffectParam();
  return true;
}

bool CAudioEffect::AppendNode(const char* id, const char* type, cJSON* parameter) {
  // A null parameter, which comes from a failed cJSON_CreateObject in a setter, fails without
  // touching the template.
  if (!parameter) return false;
  if (!SetText(m_pTemplate, "id", id) || !SetText(m_pTemplate, "configurable_type", type) ||
      !SetText(m_pFilter, "effect", type)) {
    cJSON_Delete(parameter);
    return false;
  }
  // From here the template owns the parameter object, so the delete at the removal below frees it
  // on every later path.
  if (!cJSON_AddItemToObject(m_pFilter, "parameter", parameter)) {
    cJSON_Delete(parameter);
    return false;
  }
  char* text = cJSON_Print(m_pTemplate);
  const char* nodeId = text ? engine_append_audio_effect_with_parameters(m_pEngine, text) : nullptr;
  if (text) cJSON_free(text);
  // The parameter is taken out again, so the next node starts from a template whose filter entry
  // holds only "effect".
  cJSON_DeleteItemFromObjectCaseSensitive(m_pFilter, "parameter");
  if (!nodeId) {
    QLOG_WARN("the audio effect engine refused the node %s", id);
    return false;
  }
  return true;
}

void CAudioEffect::SetKeyDouble(const char* id, int32_t key, double value) {
  char text[64];
  // The value is written with six decimals, e.g. a ratio of 1.25 is sent as "1.250000".
  std::snprintf(text, sizeof(text), "%f", value);
  engine_set_effect_key_value(m_pEngine, id, key, text);
}

bool CAudioEffect::SetDenoise(bool on, int32_t mode) {
  if (!m_bCreated) return false;
  if (mode < 0 || mode > 3) return false;
  if (on && !m_param.denoiseOn) {
    // Turning denoise on with mode 0 while it is off adds no node and leaves it recorded as off,
    // yet reports success.
    if (mode == 0) return true;
    cJSON* p = cJSON_CreateObject();
    if (p && !cJSON_AddNumberToObject(p, "mode", mode)) {
      cJSON_Delete(p);
      p = nullptr;
    }
    if (!AppendNode(kDenoiseId, "denoise", p)) return false;
    m_param.denoiseOn = true;
    m_param.denoiseMode = mode;
  } else if (!on && m_param.denoiseOn) {
    if (engine_remove_audio_effect(m_pEngine, kDenoiseId) != 0) return false;
    m_param.denoiseOn = false;
  } else if (on && mode != m_param.denoiseMode) {
    m_param.denoiseMode = mode;
    char text[16];
    std::snprintf(text, sizeof(text), "%d", mode);
    engine_set_effect_key_value(m_pEngine, kDenoiseId, kKeyDenoiseMode, text);
  }
  return true;
}

bool CAudioEffect::SetResample(bool on, double rate, bool align) {
  if (!m_bCreated) return false;
  // The rate is checked only when turning on or changing, so switching off accepts any rate.
  if (on && !UsableFactor(rate)) return false;
  if (on && !m_param.resampleOn) {
    cJSON* p = cJSON_CreateObject();
    if (p && (!cJSON_AddNumberToObject(p, "rate", rate) || !cJSON_AddNumberToObject(p, "align", align ? 1 : 0))) {
      cJSON_Delete(p);
      p = nullptr;
    }
    if (!AppendNode(kResampleId, "resample", p)) return false;
    m_param.resampleOn = true;
    m_param.resampleRate = rate;
    m_param.align = align;
  } else if (!on && m_param.resampleOn) {
    if (engine_remove_audio_effect(m_pEngine, kResampleId) != 0) return false;
    m_param.resampleOn = false;
  } else if (on && Differs(rate, m_param.resampleRate)) {
    // A changed align is not applied while the node exists.
    m_param.resampleRate = rate;
    SetKeyDouble(kResampleId, kKeyResampleRate, rate);
  }
  return true;
}

bool CAudioEffect::SetTempoHD(bool on, double ratio, int32_t fftSize) {
  if (!m_bCreated) return false;
  if (on && !UsableFactor(ratio)) return false;
  if (on && !m_param.tempoOn) {
    // Only odd sizes are refused. For example, 2048 gives a block_size of 512.
    if (fftSize % 2 != 0) return false;
    cJSON* p = cJSON_CreateObject();
    if (p && (!cJSON_AddNumberToObject(p, "stretch_ratio", ratio) || !cJSON_AddNumberToObject(p, "fft_size", fftSize) ||
              !cJSON_AddNumberToObject(p, "block_size", fftSize / 4.0))) {
      cJSON_Delete(p);
      p = nullptr;
    }
    if (!AppendNode(kTempoId, "tempoHD", p)) return false;
    m_param.tempoOn = true;
    m_param.stretchRatio = ratio;
  } else if (!on && m_param.tempoOn) {
    if (engine_remove_audio_effect(m_pEngine, kTempoId) != 0) return false;
    m_param.tempoOn = false;
  } else if (on && Differs(ratio, m_param.stretchRatio)) {
    // The FFT size is not changed while the node exists.
    m_param.stretchRatio = ratio;
    SetKeyDouble(kTempoId, kKeyStretchRatio, ratio);
  }
  return true;
}

bool CAudioEffect::SetGain(bool on, float gainDb) {
  if (!m_bCreated) return false;
  // JSON has no text for an infinite or undefined number (the node would
  // read 0 dB), so such a gain is refused.
  if (on && !std::isfinite(gainDb)) return false;
  if (on && !m_param.gainOn) {
    cJSON* p = cJSON_CreateObject();
    if (p && !cJSON_AddNumberToObject(p, "gain_dB", gainDb)) {
      cJSON_Delete(p);
      p = nullptr;
    }
    if (!AppendNode(kGainId, "gaincontroller", p)) return false;
    m_param.gainOn = true;
    m_param.gainDb = gainDb;
  } else if (!on && m_param.gainOn) {
    if (engine_remove_audio_effect(m_pEngine, kGainId) != 0) return false;
    m_param.gainOn = false;
  } else if (on && Differs(gainDb, m_param.gainDb)) {
    m_param.gainDb = gainDb;
    SetKeyDouble(kGainId, kKeyGain, gainDb);
  }
  return true;
}
