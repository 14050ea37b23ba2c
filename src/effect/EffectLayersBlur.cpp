// Blur and sharpen kinds: gaussian (two passes through a pooled texture),
// directional, sharpen, zoom and spiral blurs.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/BaseOpengl.h"
#include "core/ThreadWork.h"
#include "core/Result.h"
#include "effect/EffectLayerKinds.h"
#include "effect/EffectResource.h"
#include "effect/EffectSharpenRows.h"
#include "effect/EffectRnd.h"

namespace qor_effect {

int32_t EffectGaussianBlurLayer::Init(const EffectLayerConfig& config) {
  const int32_t rc = InitKind(config, {{"radius", 3.0f}});
  // The registered program, kept apart: the passes make another program the
  // layer's own for the frame they draw.
  m_general = m_program;
  return rc;
}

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

// True when the taps for `sigma` lie one texel apart (they spread only
// beyond 64 texels a side).
bool WholeTexelTaps(float sigma) { return std::ceil(3.0f * sigma) <= 64.0f; }

}  // namespace

// Each pass runs a program made for its count of tap pairs, so that no
// pixel tests the loop's end, and reads its centre as one texel where the
// pass's pixels sit on the input's texel centres.
std::shared_ptr<CShaderImp> EffectGaussianBlurLayer::PassProgram(int pairs, bool exactCentre) {
  if (pairs <= 0) return m_general;
  std::shared_ptr<CShaderImp>& slot = m_passPrograms[exactCentre ? 1 : 0][pairs - 1];
  if (!slot) {
    slot = Specialised("gaussianBlur pairs " + std::to_string(pairs) + (exactCentre ? " exact" : ""),
                       GaussianPassText(pairs, exactCentre));
    if (!slot) slot = m_general;
  }
  return slot;
}

// The whole-texel pass with two taps a side for each pair.
std::shared_ptr<CShaderImp> EffectGaussianBlurLayer::TexelProgram(int pairs) {
  std::shared_ptr<CShaderImp>& slot = m_texelPrograms[pairs - 1];
  if (!slot) slot = Specialised("gaussianBlur texels " + std::to_string(2 * pairs), GaussianWholeTexelText(2 * pairs));
  return slot;
}

EffectGaussianBlurLayer::~EffectGaussianBlurLayer() {
  if (m_packFbos[0]) glDeleteFramebuffers(2, m_packFbos);
  if (m_packTextures[0]) glDeleteTextures(2, m_packTextures);
}

bool EffectGaussianBlurLayer::RendOnProcessor(qorRenderFrame* frame, float radius, int pairs) {
  // The conditions of the packed passes are PassOnProcessor's.
  if (!PassOnProcessor(frame, m_inPixels, m_outPixels, [&](const uint8_t* in, uint8_t* out) {
        m_rows.Run(in, out, frame->width, frame->height, radius, 2 * pairs, SplitWorkThreads());
      }))
    return false;
  // The target is left attached as after a drawn pass, and the layer's
  // program holds the frame's values as after the second pass, for anything
  // that reads them back.
  Attach(frame->targetTexture, false);
  if (!m_general) return true;
  m_program = m_general;
  m_program->Use();
  m_program->SetFloatCached("u_radius", radius);
  m_program->SetIntCached("u_mode", 1);
  SendSize(frame);
  return true;
}

bool EffectGaussianBlurLayer::RendPacked(qorRenderFrame* frame, float radius, int pairs) {
  const int32_t w = frame->width, h = frame->height, k = kGaussianPack;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The packed pictures hold the whole frame: no blending into the target,
  // no scissor box and the viewport over the frame.
  if (viewport[0] != 0 || viewport[1] != 0 || viewport[2] != w || viewport[3] != h) return false;
  if (glIsEnabled(GL_BLEND) || glIsEnabled(GL_SCISSOR_TEST)) return false;
  if (!ReadsTexelCentres(frame->inTexture, frame)) return false;
  std::shared_ptr<CShaderImp>* programs[2] = {&m_packPrograms[0][pairs - 1], &m_packPrograms[1][pairs - 1]};
  for (int v = 0; v < 2; ++v)
    if (!*programs[v])
      *programs[v] = EffectResourceManager::GetProgram(
          "gaussianBlur packed " + std::to_string(2 * pairs) + (v ? " y" : " x"),
          std::string(LayerVertexHeader) + LayerVertexBody, GaussianPackedText(2 * pairs, v != 0));
  if (!m_unpack) m_unpack = Specialised("gaussianBlur unpack", GaussianUnpackText());
  if (!*programs[0] || !*programs[1] || !m_unpack) return false;

  const int32_t pw = (w + k - 1) / k, ph = (h + k - 1) / k;
  if (!m_packTextures[0] || m_packWidth != w || m_packHeight != h) {
    if (!m_packTextures[0]) {
      glGenTextures(2, m_packTextures);
      glGenFramebuffers(2, m_packFbos);
    }
    GLint bound = 0, fbo = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &bound);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
    GLenum buffers[kGaussianPack];
    for (int j = 0; j < k; ++j) buffers[j] = GL_COLOR_ATTACHMENT0 + j;
    for (int v = 0; v < 2; ++v) {
      glBindTexture(GL_TEXTURE_2D_ARRAY, m_packTextures[v]);
      glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, v ? w : pw, v ? ph : h, k, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, m_packFbos[v]);
      for (int j = 0; j < k; ++j)
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + j, m_packTextures[v], 0, j);
      glDrawBuffers(k, buffers);
    }
    glBindTexture(GL_TEXTURE_2D_ARRAY, (GLuint)bound);
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)fbo);
    m_packWidth = w;
    m_packHeight = h;
  }
  GLint fbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
  glActiveTexture(GL_TEXTURE0);
  for (int v = 0; v < 2; ++v) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_packFbos[v]);
    glViewport(0, 0, v ? w : pw, v ? ph : h);
    m_program = *programs[v];
    m_program->Use();
    if (v)
      glBindTexture(GL_TEXTURE_2D_ARRAY, m_packTextures[0]);
    else
      glBindTexture(GL_TEXTURE_2D, frame->inTexture);
    m_program->SetIntCached("u_inputImage", 0);
    m_program->SetFloatCached("u_radius", radius);
    m_program->SetIntCached("u_mode", v);
    SendSize(frame);
    BindQuad();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)fbo);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  Attach(frame->targetTexture, false);
  m_unpack->Use();
  glBindTexture(GL_TEXTURE_2D_ARRAY, m_packTextures[1]);
  m_unpack->SetIntCached("u_inputImage", 0);
  SetupVertices(m_unpack.get());
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
  return true;
}

int32_t EffectGaussianBlurLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  const float radius = Value("radius", t);
  const int pairs = GaussianPairs(radius);
  if (pairs > 0 && WholeTexelTaps(radius)) {
    if (GLIsSoftwareRenderer() && RendOnProcessor(frame, radius, pairs)) return 0;
    if (RendPacked(frame, radius, pairs)) return 0;
  }
  EffectPooledTexture mid = AcquireTexture(frame->width, frame->height, GL_LINEAR);
  // The first pass reads the input at texel centres when it has the
  // frame's size; the second reads the pooled texture, which has.
  const bool exactFirst = pairs > 0 && ReadsTexelCentres(frame->inTexture, frame);
  // Taps one texel apart on a picture read at texel centres are read one
  // texel each.
  const bool whole = pairs > 0 && WholeTexelTaps(radius);
  std::shared_ptr<CShaderImp> first = PassProgram(pairs, exactFirst), second = PassProgram(pairs, pairs > 0);
  if (whole) {
    if (std::shared_ptr<CShaderImp> texels = TexelProgram(pairs)) {
      if (exactFirst) first = texels;
      second = texels;
    }
  }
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
    // On a context that draws on the processor the same sums in plain code,
    // through buffers the GL thread keeps from frame to frame; the program
    // still takes the frame's values, for anything that reads them back.
    static thread_local std::vector<uint8_t> in, out;
    const int k = (int)(std::max(radius, 1.0f) + 0.5f);
    const float amount = Value("amount", t);
    if (GLIsSoftwareRenderer() && PassOnProcessor(frame, in, out, [&](const uint8_t* src, uint8_t* dst) {
          SharpenRgba8(src, dst, frame->width, frame->height, k, amount, SplitWorkThreads());
        })) {
      Attach(frame->targetTexture, false);
      m_program->Use();
      SendSize(frame);
      SendParams(t);
      return 0;
    }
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
