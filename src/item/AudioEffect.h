// The application's handle on one audio effect engine. An audio clip owns one
// and runs its decoded sound through it while mixing. The wrapper switches
// four effects on and off and changes their main value: noise suppression
// ("denoise"), speed change by resampling ("resample"), speed change with the
// pitch kept ("tempoHD") and gain in decibels ("gaincontroller"). Each effect
// is one node of the engine's chain, built from a JSON template the wrapper
// keeps and addressed by a fixed id.
//
// The wrapper has no lock: all its operations come from the thread that
// mixes the clip's audio.
#pragma once
#include <cstdint>

#include "audiofx/audio_effect_engine.h"

struct cJSON;

// What is switched on, with the values last applied.
struct qorAudioEffectParam {
  qorAudioEffectParam();

  bool tempoOn;
  double stretchRatio;
  bool resampleOn;
  double resampleRate;
  bool align;
  bool denoiseOn;
  int32_t denoiseMode;
  bool gainOn;
  float gainDb;
};

class CAudioEffect {
 public:
  // Node ids and key ids of the four effects.
  static constexpr const char* kDenoiseId = "configurable_denoise";
  static constexpr const char* kResampleId = "configurable_resample";
  static constexpr const char* kTempoId = "configurable_tempoHD";
  static constexpr const char* kGainId = "configurable_gaincontroller";
  static constexpr int32_t kKeyResampleRate = 9;
  static constexpr int32_t kKeyDenoiseMode = 13;
  static constexpr int32_t kKeyStretchRatio = 14;
  static constexpr int32_t kKeyGain = 18;

  // The format is both the engine's input and output format and the sample
  // format of every send and receive.
  explicit CAudioEffect(const engine_audio_format& format);
  ~CAudioEffect();
  CAudioEffect(const CAudioEffect&) = delete;
  CAudioEffect& operator=(const CAudioEffect&) = delete;

  // Creates the engine and the node template; false when either fails.
  bool Create();

  // Bytes accepted or received, or -1 when not created or the buffer is
  // missing; otherwise the engine's result.
  int32_t Send(const void* buffer, int32_t bytes);
  int32_t Receive(void* buffer, int32_t bytes);
  // Bytes ready to receive, -1 when not created.
  int32_t GetAvailable();
  // Releases what the effects hold back. With discard everything pending is
  // dropped (0, or -1 when nothing could be read); without, the available
  // byte count. -1 when not created.
  int32_t Flush(bool discard);
  // Removes every node and marks every effect off.
  bool RemoveAll();

  // Each setter adds its node when the effect goes on, removes it when the
  // effect goes off and changes the node's value by key when it differs from
  // the stored one. False when not created, on a bad argument, or when the
  // engine refuses the node or its removal.
  bool SetDenoise(bool on, int32_t mode);
  bool SetResample(bool on, double rate, bool align);
  bool SetTempoHD(bool on, double ratio, int32_t fftSize);
  bool SetGain(bool on, float gainDb);

  bool IsCreated() const { return m_bCreated; }
  const qorAudioEffectParam& GetParams() const { return m_param; }
  const engine_audio_format& GetFormat() const { return m_format; }
  // The engine, for reading its state; null until created.
  engine_context* GetEngine() const { return m_pEngine; }

  static const char* LogName() { return "CAudioEffect"; }

 private:
  // Fills the template for one effect, adds the given parameter object to its
  // filter entry, appends the node and takes the parameter object out again.
  // False when the engine refused the node (the parameter object is freed).
  bool AppendNode(const char* id, const char* type, cJSON* parameter);
  // Sets one key of a node to a value written with "%f".
  void SetKeyDouble(const char* id, int32_t key, double value);

  bool m_bCreated = false;
  engine_audio_format m_format;
  qorAudioEffectParam m_param;
  cJSON* m_pTemplate = nullptr;
  cJSON* m_pFilter = nullptr;  // the single element of the template's "filters"
  engine_context* m_pEngine = nullptr;
};
