// The "transform" layer: draws its input as a quad moved, scaled and rotated
// in 3D about an anchor, with an opacity, fitting the source's aspect, and
// inside a scene following the group transform of its track group.
#pragma once
#include "effect/EffectLayer.h"

namespace qor_effect {

class EffectTransform2DLayer : public EffectBaseLayer {
 public:
  static const char* LogName() { return "EffectTransform2DLayer"; }

  EffectTransform2DLayer();

  int32_t Init(const EffectLayerConfig& config) override;
  // -1 without a program (nothing drawn), else 0.
  int32_t Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo* info) override;
  std::string GetName() override { return "transform"; }
  int32_t GetOrder() override { return LayerKindOrder("transform"); }

  // Reads the group's "transform" (its first member); -1 without one.
  virtual int32_t SetGroupTransform(const cJSON* groupLayers);
  // Adds the group transform to the working values and converts scene
  // pixels to device units; 0.
  virtual int32_t ApplyGroupTransform(float t, int32_t ow, int32_t oh, int32_t sw, int32_t sh);

  int32_t GetFitMode() const { return m_fitMode; }
  const EffectParamMap& GetGroupParams() const { return m_groupParams; }
  // The working values of the last Rend: scale, translation, rotation,
  // anchor and the track scale.
  struct Working {
    float scaleX, scaleY, transX, transY, rotationX, rotationY, rotationZ, anchorX, anchorY, trackScaleX, trackScaleY;
  };
  Working GetWorking() const {
    return {m_scaleX,    m_scaleY,  m_transX,  m_transY,      m_rotationX,  m_rotationY,
            m_rotationZ, m_anchorX, m_anchorY, m_trackScaleX, m_trackScaleY};
  }

 private:
  int32_t m_fitMode = 0;
  EffectParamMap m_groupParams;
  float m_scaleX = 1.0f, m_scaleY = 1.0f;
  float m_transX = 0.0f, m_transY = 0.0f;
  float m_rotationX = 0.0f, m_rotationY = 0.0f, m_rotationZ = 0.0f;
  float m_anchorX = 0.0f, m_anchorY = 0.0f;
  float m_trackScaleX = 1.0f, m_trackScaleY = 1.0f;
};

}  // namespace qor_effect
