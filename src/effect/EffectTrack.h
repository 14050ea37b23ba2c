// One track of a multi-track description: a chain of layers active over a
// window of the item's time (or progress), reading one input frame or a
// package material, drawn through two pooled textures in turn and blended
// into the frame's target by its merge layer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/QorRecords.h"
#include "effect/EffectLayer.h"
#include "effect/EffectMergeLayer.h"

struct cJSON;

namespace qor_effect {

struct EffectTrackConfig {
  const cJSON* node = nullptr;  // the track object (borrowed)
  std::string folder;
  const cJSON* groupLayers = nullptr;
  float clearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct EffectTrackRendInfo {
  bool last = false;
  int32_t sceneWidth = 0;
  int32_t sceneHeight = 0;
  // When set, the texture *unclearedTarget (0: none) is to be cleared to
  // transparent black before anything reads it. A track that draws leaves
  // it at 0: it clears that texture first, or its merge writes every pixel
  // of it (when it is the track's target and nothing of the track reads it
  // before the merge).
  GLuint* unclearedTarget = nullptr;
  // The frame's alpha is made 1 after the tracks; when the track (the last
  // one) writes alpha 1 over its whole target itself, *madeOpaque is set.
  bool opaqueAfter = false;
  bool* madeOpaque = nullptr;
};

class EffectTrack {
 public:
  static const char* LogName() { return "EffectTrack"; }

  EffectTrack();
  virtual ~EffectTrack();

  // 0, 0x8010000F (no node), 0x80100001 (the default layer was not made) or
  // 0x80100004 (the merge layer failed).
  virtual int32_t Parse(const EffectTrackConfig& config);
  // 0, or 0x80000001 when the track is not active at this time.
  virtual int32_t Rend(std::vector<qorRenderFrame*> inputs, EffectRenderParam* param, const EffectTrackRendInfo& info);

  // Whether the track is active at *t; *t becomes the time within the track.
  bool MapTime(int32_t* t);
  // A duration of 0 becomes end - start on first use.
  void FillDuration();
  bool IsInFactorRange(float progress) const;
  // Whether a layer of the track, or its input, reads the first frame's
  // target before the merge: the "_2" input or a switch mask.
  bool ReadsTargetBeforeMerge() const;
  int32_t ParseLayers(const cJSON* layers, const EffectTrackConfig& config);
  int32_t ParseExtSrcParam(const cJSON* node);

  // Progress of the external source at `time` for a track of `duration`
  // with the given source timing; 0 where the timing would divide by zero.
  static float SourceProgress(float callerProgress, int32_t time, int32_t duration, bool timingEnabled,
                              bool runByFactor, bool loop, float start, float end);

  // Read-only views for diagnostics and tests.
  const std::vector<std::shared_ptr<EffectBaseLayer>>& GetLayers() const { return m_layers; }
  const EffectMergeParam& GetMergeParam() const { return m_merge; }
  int32_t GetInputIndex() const { return m_inputIndex; }
  int32_t GetLoopModeValue() const { return m_loopMode; }
  int32_t GetStart() const { return m_start; }
  int32_t GetDuration() const { return m_duration; }
  int32_t GetEnd() const { return m_end; }
  int32_t GetRepeatInterval() const { return m_repeatInterval; }
  bool IsLoop() const { return m_loop; }
  bool IsRunByFactor() const { return m_runByFactor; }
  bool IsStretch() const { return m_stretch; }
  bool HasExternalSource() const { return m_hasExtSrc; }
  const std::string& GetExternalPath() const { return m_extSrcPath; }
  int32_t GetExternalFilter() const { return m_extFilter; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  int32_t GetSourceFrameRate() const { return m_sourceFrameRate; }

 private:
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_start = 0;
  int32_t m_duration = 0;
  int32_t m_end = 0;
  int32_t m_repeatInterval = 0;
  float m_startFactor = 0.0f;
  float m_endFactor = 1.0f;
  bool m_loop = false;
  bool m_runByFactor = false;
  int32_t m_inputIndex = 0;
  int32_t m_sourceFrameRate = 0;
  float m_clearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  bool m_stretch = false;
  int32_t m_extFilter = 0x2601;  // GL_LINEAR
  std::string m_extSrcPath;
  bool m_hasExtSrc = false;
  std::string m_folder;
  EffectMergeParam m_merge;
  bool m_srcTiming = false;
  bool m_srcRunByFactor = false;
  bool m_srcLoop = false;
  float m_srcStart = 0.0f;
  float m_srcEnd = 0.0f;
  int32_t m_loopMode = 2;
  std::shared_ptr<EffectTextureSource> m_extSrc;
  std::vector<std::shared_ptr<EffectBaseLayer>> m_layers;
  std::shared_ptr<EffectMergeLayer> m_mergeLayer;
};

}  // namespace qor_effect
