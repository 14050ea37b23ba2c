// The effect that places a subtitle track: position, anchor, rotation, scale
// and opacity, each constant or animated over the track's time. Set 0 comes
// from the track's own "transform" description; every enclosing group
// appends its own set, so a track's placement composes its animation with
// those of its groups. UpdateGeometry maps the text record's five outline
// points into output units; Apply draws the frame's input texture with the
// composed placement.
#pragma once
#include <vector>

#include "subtitle/BaseEffect.h"

class TransformEffect : public BaseEffect {
 public:
  // The two folders come in the opposite order to BaseEffect's.
  TransformEffect(void* ownerKey, const std::string& resourceFolder, const std::string& shaderFolder,
                  int32_t sceneWidth, int32_t sceneHeight);
  ~TransformEffect() override;

  // Resets the base placement, adds `node` as set 0 and takes the program;
  // always 0 (a program failure is logged by the base).
  int32_t Init(const CJsonNode* node) override;
  // Draws the frame's input texture into its target with the composed
  // placement: 0 without a target texture, -1 without a program.
  int32_t Apply(const qorRenderFrame* frame, const qorSubttProp* prop) override;

  // The base placement, filled by the track each frame.
  virtual EffectRendInfo& GetRendInfo() { return m_info; }
  // Maps prop's outline points into output units; draws nothing.
  virtual void UpdateGeometry(const qorRenderFrame* frame, qorSubttProp* prop);
  // Appends a parameter set read from `node` (an empty one for null).
  virtual void AddParamSet(const CJsonNode* node);

  size_t GetParamSetCount() const { return m_sets.size(); }
  // A parameter of set `index` at a time of a track of `duration`.
  float GetParam(size_t index, const char* name, int64_t time, int64_t duration) const;

 private:
  struct Placement {
    float X, Y, theta, r, tx0, ty0, s;
  };
  Placement Pass(size_t i, const EffectRendInfo& info, const qorRenderFrame& frame, const qorSubttProp* prop) const;
  void ShiftPass(size_t i, const EffectRendInfo& info, const qorRenderFrame& frame, qorSubttProp* prop) const;
  void ComposePass(size_t i, EffectRendInfo& info, const qorRenderFrame& frame, const qorSubttProp* prop) const;

  std::vector<ParamMap> m_sets;
  EffectRendInfo m_info;
};
