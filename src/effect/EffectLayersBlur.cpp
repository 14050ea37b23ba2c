// Blur and sharpen kinds: gaussian (two passes through a pooled texture),
// directional, sharpen, zoom and spiral blurs.
#include <cjson/cJSON.h>

#include <cstring>

#include "core/Result.h"
#include "effect/EffectLayerKinds.h"

namespace qor_effect {

int32_t EffectGaussianBlurLayer::Init(const EffectLayerConfig& config) { return InitKind(config, {{"radius", 3.0f}}); }

int32_t EffectGaussianBlurLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  EffectPooledTexture mid = AcquireTexture(frame->width, frame->height, GL_LINEAR);
  Attach(mid.GetTextureId(), true);
  m_program->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_program->SetIntCached("u_inputImage", 0);
  m_program->SetFloatCached("u_radius", Value("radius", t));
  SendSize(frame);
  BindQuad();
  m_program->SetIntCached("u_mode", 0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // The second pass draws over the target without clearing it.
  Attach(frame->targetTexture, false);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, mid.GetTextureId());
  m_program->SetIntCached("u_mode", 1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  return 0;
}

bool EffectDirectBlurLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  if (std::strcmp(member->string, "mipmap") != 0) return false;
  // A "c" that is not a text counts as absent.
  if (const char* text = ParamText(member)) m_mipmap = LeadingInt(text) != 0 ? 1 : 0;
  return true;
}

int32_t EffectDirectBlurLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"angle", 0.0f}, {"length", 0.0f}});
}

int32_t EffectDirectBlurLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  Begin(frame, false);
  m_program->SetIntCached("u_mipmap", m_mipmap);
  m_program->SetFloatCached("u_angle", Value("angle", t));
  m_program->SetFloatCached("u_length", Value("length", t));
  SendSize(frame);
  Draw();
  return 0;
}

int32_t EffectSharpenLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"amount", 1.0f}, {"radius", 0.0f}});
}

int32_t EffectSharpenLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, true);
  SendSize(frame);
  SendParams(EvalPoint(param));
  Draw();
  return 0;
}

bool EffectZoomBlurLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  if (std::strcmp(member->string, "mipmap") != 0) return false;
  if (const char* text = ParamText(member)) m_mipmap = LeadingInt(text) != 0 ? 1 : 0;
  return true;
}

int32_t EffectZoomBlurLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"centerX", 0.0f}, {"centerY", 0.0f}, {"length", 0.0f}});
}

int32_t EffectZoomBlurLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  Begin(frame, false);
  m_program->SetIntCached("u_mipmap", m_mipmap);
  m_program->SetFloatCached("u_centerX", Value("centerX", t));
  m_program->SetFloatCached("u_centerY", Value("centerY", t));
  m_program->SetFloatCached("u_length", Value("length", t));
  SendSize(frame);
  Draw();
  return 0;
}

bool EffectSpiralBlurLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  // The rotation angle is read from "rotation angle" only.
  if (std::strcmp(member->string, "rotationAngle") == 0) return true;
  if (std::strcmp(member->string, "rotation angle") != 0) return false;
  ParseParam(member, "rotationAngle");
  return true;
}

int32_t EffectSpiralBlurLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config,
                  {{"centerX", 0.0f}, {"centerY", 0.0f}, {"rotationAngle", 0.0f}, {"radius", 15.0f}, {"angle", 15.0f}});
}

int32_t EffectSpiralBlurLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  Begin(frame, false);
  m_program->SetFloatCached("u_centerX", Value("centerX", t));
  m_program->SetFloatCached("u_centerY", Value("centerY", t));
  m_program->SetFloatCached("u_radius", Value("radius", t));
  m_program->SetFloatCached("u_blurAngle", Value("angle", t));
  m_program->SetFloatCached("u_rotateAngle", Value("rotationAngle", t));
  SendSize(frame);
  Draw();
  return 0;
}

}  // namespace qor_effect
