// The merge layer every track ends with: blends the track's result into the
// frame's target by a blend mode, and for the last track mixes it with the
// unprocessed picture by the item's intensity.
#pragma once
#include <vector>

#include "effect/EffectLayer.h"
#include "effect/EffectMergeRows.h"

namespace qor_effect {

struct BlendModeName {
  const char* name;
  int32_t value;
};
extern const BlendModeName kBlendModes[16];
// The value of a blend-mode name (exact match); false when it has none.
bool BlendModeValue(const std::string& name, int32_t* value);

struct EffectMergeParam {
  int32_t mergeType = 0;
  bool last = false;
  float intensity = 1.0f;
  GLuint srcTexture = 0;  // the unprocessed picture
  float videoLeft = 0.0f, videoRight = 0.0f, videoTop = 0.0f, videoBottom = 0.0f;
  bool hasBgColor = false;
  float bgColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // The target has not been cleared yet and stands for a transparent
  // picture: the merge clears it first, or writes every pixel of it
  // reading the transparent picture as it is known.
  bool targetUncleared = false;
  // The frame's alpha is made 1 after this merge, which is the last write
  // into the target: a merge that writes every pixel may write alpha 1.
  bool opaqueAfter = false;
};

class EffectMergeLayer : public EffectBaseLayer {
 public:
  static const char* LogName() { return "EffectMergeLayer"; }

  // Gets the "merge_copy" and "merge" programs; 0x80100001 without either.
  int32_t Init(const EffectLayerConfig& config) override;
  int32_t Rend(qorRenderFrame*, EffectRenderParam*, EffectLayerRendInfo*) override { return 0; }
  std::string GetName() override { return "merge"; }
  // Blends `result` into `target` (width x height) on the bound framebuffer.
  virtual int32_t Merge(GLuint result, GLuint target, int32_t width, int32_t height, const EffectMergeParam& param);
  // Clears `texture` to transparent black through the bound framebuffer
  // (left attached), whatever the scissor test and colour mask are; those
  // come back as they were.
  static void ClearTransparent(GLuint texture);
  // Whether the last Merge wrote alpha 1 over the whole target.
  bool WroteOpaque() const { return m_wroteOpaque; }

 protected:
  // The blend pass made for one mode (the mode a constant of its text, so
  // no pixel walks the other modes); the general program when it cannot be
  // made.
  std::shared_ptr<CShaderImp> ModeProgram(int32_t mode);
  std::shared_ptr<CShaderImp> m_modePrograms[16];  // by mode + 1

  // On a software renderer, the merge done in plain code where it would
  // draw the whole frame with a mode MergeRowsHandles takes: both passes in
  // one walk over the rows, without the intermediate texture. False
  // (nothing done) otherwise.
  bool MergeOnProcessor(GLuint result, GLuint target, int32_t width, int32_t height, const EffectMergeParam& p);
  EffectMergeRows m_rows;
  bool m_wroteOpaque = false;
  std::vector<uint8_t> m_result, m_below, m_source, m_out;  // kept between frames
};

}  // namespace qor_effect
