// Blur and sharpen kinds: gaussian (two passes through a pooled texture),
// directional, sharpen, zoom and spiral blurs.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/Result.h"
#include "effect/EffectLayerKinds.h"

namespace qor_effect {

int32_t EffectGaussianBlurLayer::Init(const EffectLayerConfig& config) { return InitKind(config, {{"radius", 3.0f}}); }

namespace {

// The tap pairs each side that the gaussian program walks for `sigma`
// (reach 3 sigma, taps spread beyond 64 texels a side); 0 when the pass
// copies.
int GaussianPairs(float sigma) {
  if (!(sigma >= 0.05f)) return 0;
  const float reach = std::ceil(3.0f * sigma);
  const float s = std::max(1.0f, reach / 64.0f);
  return std::min(32, (int)std::ceil(reach / s * 0.5f));
}

}  // namespace

// Each pass runs a program made for its count of tap pairs, so that no
// pixel tests the loop's end, and reads its centre as one texel where the
// pass's pixels sit on the input's texel centres.
std::shared_ptr<CShaderImp> EffectGaussianBlurLayer::PassProgram(int pairs, bool exactCentre) {
  if (!m_general) m_general = m_program;
  if (pairs <= 0) return m_general;
  std::shared_ptr<CShaderImp>& slot = m_passPrograms[exactCentre ? 1 : 0][pairs - 1];
  if (!slot) {
    slot = Specialised("gaussianBlur pairs " + std::to_string(pairs) + (exactCentre ? " exact" : ""),
                       GaussianPassText(pairs, exactCentre));
    if (!slot) slot = m_general;
  }
  return slot;
}

int32_t EffectGaussianBlurLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  const float radius = Value("radius", t);
  const int pairs = GaussianPairs(radius);
  EffectPooledTexture mid = AcquireTexture(frame->width, frame->height, GL_LINEAR);
  // The first pass reads the input at texel centres when it has the
  // frame's size; the second reads the pooled texture, which has.
  const bool exactFirst = pairs > 0 && ReadsTexelCentres(frame->inTexture, frame);
  const std::shared_ptr<CShaderImp> first = PassProgram(pairs, exactFirst), second = PassProgram(pairs, pairs > 0);
  Attach(mid.GetTextureId(), true);
  m_program = first;
  m_program->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_program->SetIntCached("u_inputImage", 0);
  m_program->SetFloatCached("u_radius", radius);
  SendSize(frame);
  BindQuad();
  m_program->SetIntCached("u_mode", 0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // The second pass draws over the target without clearing it.
  Attach(frame->targetTexture, false);
  if (second != first) {
    m_program = second;
    m_program->Use();
    m_program->SetIntCached("u_inputImage", 0);
    m_program->SetFloatCached("u_radius", radius);
    SendSize(frame);
    BindQuad();
  }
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
  // A box of whole-texel steps on a picture read at its texel centres reads
  // one texel a tap; any other box filters its taps.
  const float t = EvalPoint(param);
  const float radius = Value("radius", t);
  if (!m_general) m_general = m_program;
  const bool whole = radius <= 1.0f || radius == std::floor(radius);
  if (whole && ReadsTexelCentres(frame->inTexture, frame)) {
    if (!m_wholeTexel) m_wholeTexel = Specialised("sharpen whole texels", SharpenWholeTexelText());
    if (m_wholeTexel) m_program = m_wholeTexel;
  } else {
    m_program = m_general;
  }
  Begin(frame, true);
  SendSize(frame);
  SendParams(t);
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
