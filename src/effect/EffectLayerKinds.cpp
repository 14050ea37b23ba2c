/*
 * Provides the shared machinery of the built-in layer kinds and the name-to-class map they are
 * made from. A kind initialises through InitKind, where OnMember may claim node members before
 * default-named ones are parsed. Each pass calls Begin first: it attaches the target, picks the
 * plain or texel-centre program and binds the input on unit 0. SendParams, SendSize and Draw then
 * use the program Begin made current. Byte-based passes instead read the input back, run a
 * callback on the processor and upload the result, whole or in bands of rows, when the frame and
 * GL state allow it.
 */
#include "effect/EffectLayerKinds.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>

#include "core/BaseLog.h"
#include "core/BaseOpengl.h"
#include "core/Result.h"
#include "effect/EffectResource.h"
#include "effect/EffectTools.h"

namespace qor_effect {

namespace {

// Bytes of one band of rows of a pass worked row by row: the band read back
// and the band written stay in a core's own cache together.
constexpr size_t kStripeBytes = 128 * 1024;

}  // namespace

// Reads the string member "c" of a parameter object. Gives null for a missing member, a non-string
// value or a null text.
const char* ParamText(const cJSON* member) {
  if (!member) return nullptr;
  const cJSON* c = cJSON_GetObjectItem(member, "c");
  return cJSON_IsString(c) && c->valuestring ? c->valuestring : nullptr;
}

int32_t LeadingInt(const char* text) {
  if (!text) return 0;
  // Base-10 leading integer: "12px" gives 12 and "abc" gives 0; values beyond int32 are clamped
  // where long is wider.
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

int32_t EffectKindLayer::InitKind(const EffectLayerConfig& config, const Defaults& defaults) {
  if (InitBase(config) != 0) return qor::kErrFailed;
  AddParams(defaults);
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, m_node) {
    if (!e->string) continue;
    // A true from OnMember consumes the member, so a kind can handle a key itself even when the
    // key also names a default.
    if (OnMember(e, config)) continue;
    for (const auto& d : defaults)
      if (d.first == e->string) {
        ParseParam(e);
        break;
      }
  }
  return 0;
}

// Default hook: claims nothing, so InitKind then behaves like InitParams.
bool EffectKindLayer::OnMember(const cJSON*, const EffectLayerConfig&) { return false; }

void EffectKindLayer::Attach(GLuint texture, bool clear, float alpha) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Every pass of these kinds draws the full-frame quad and discards no
  // fragment, so the clear matters only where the draw keeps pixels.
  if (clear && EffectTools::DrawKeepsPixels(texture)) {
    glClearColor(0, 0, 0, alpha);
    glClear(GL_COLOR_BUFFER_BIT);
  }
}

void EffectKindLayer::PickInputProgram(const qorRenderFrame* frame) {
  // The lookup runs once per layer; a missing texel program is not asked for again.
  if (!m_texelLooked) {
    // The registered programs by name (shared, made once): a program the
    // layer picked itself before the first pass is neither.
    m_texelLooked = true;
    m_kindProgram = GetProgram(GetName(), true, true);
    // The texel variant is registered under the kind name plus kTexelReadsSuffix.
    m_texelProgram = GetProgram(GetName() + kTexelReadsSuffix, true, true);
  }
  // Switching happens only when both variants exist and the current program is one of them, so a
  // program a kind chose itself stays in place.
  if (!m_texelProgram || !m_kindProgram || (m_program != m_kindProgram && m_program != m_texelProgram)) return;
  m_program = ReadsTexelCentres(frame->inTexture, frame) ? m_texelProgram : m_kindProgram;
}

void EffectKindLayer::Begin(qorRenderFrame* frame, bool clear) {
  // The target is attached and the program picked before Use, since the pick may replace
  // m_program. m_program must be non-null here.
  Attach(frame->targetTexture, clear);
  PickInputProgram(frame);
  m_program->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_program->SetIntCached("u_inputImage", 0);
}

void EffectKindLayer::SendParams(float t) {
  for (const auto& p : m_params)
    if (p.second) m_program->SetFloatCached(p.first.c_str(), p.second->GetValue(t));
}

void EffectKindLayer::SendSize(qorRenderFrame* frame) {
  m_program->SetIntCached("u_imageWidth", frame->width);
  m_program->SetIntCached("u_imageHeight", frame->height);
}

bool EffectKindLayer::ReadsTexelCentres(GLuint texture, const qorRenderFrame* frame) {
  // A null frame counts as not reading texel centres, so the plain program is kept.
  return frame && EffectTools::ReadsTexelCentres(texture, frame->width, frame->height);
}

std::shared_ptr<CShaderImp> EffectKindLayer::Specialised(const std::string& name, const std::string& fragment) {
  // Builds a program from the standard pass-through vertex body and a caller-supplied fragment,
  // both under the shared headers. The given name goes to the resource manager along with them.
  return EffectResourceManager::GetProgram(name, std::string(LayerVertexHeader) + LayerVertexBody,
                                           std::string(LayerFragmentHeader) + fragment);
}

bool EffectKindLayer::FitsProcessorPass(const qorRenderFrame* frame) {
  const int32_t w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0 || frame->inTexture == frame->targetTexture) return false;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The viewport must cover exactly the frame, e.g. 0,0,1920,1080 for a 1920×1080 frame. Blending
  // and scissor must also be off, since an upload replaces pixels outright.
  if (viewport[0] != 0 || viewport[1] != 0 || viewport[2] != w || viewport[3] != h) return false;
  if (glIsEnabled(GL_BLEND) || glIsEnabled(GL_SCISSOR_TEST)) return false;
  // Levels are read and written as bytes: a target of another format would
  // hold the pass's results unrounded.
  return GLIsRgba8Texture(frame->inTexture, w, h) && GLIsRgba8Texture(frame->targetTexture, w, h);
}

bool EffectKindLayer::PassOnProcessor(const qorRenderFrame* frame, std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                                      const std::function<void(const uint8_t*, uint8_t*)>& work) {
  // A false return leaves the target untouched and no GL state changed.
  if (!FitsProcessorPass(frame)) return false;
  const int32_t w = frame->width, h = frame->height;
  // The whole image as RGBA bytes: 1920×1080 gives 8,294,400 bytes per buffer.
  const size_t bytes = (size_t)w * h * 4;
  // Buffers are resized only when the size changes, so they are reused across frames of one size.
  if (in.size() != bytes) in.assign(bytes, 0);
  if (out.size() != bytes) out.assign(bytes, 0);
  CGLPixelStoreKeeper keep;
  // As cheap as glReadPixels through a framebuffer on llvmpipe (one copy of
  // the rows either way), with no framebuffer to attach the input to. The
  // keeper binds the caller's texture again.
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, in.data());
  // work reads the whole input and must fill every byte of the output, since the whole buffer is
  // uploaded.
  work(in.data(), out.data());
  glBindTexture(GL_TEXTURE_2D, frame->targetTexture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return true;
}

bool EffectKindLayer::RowsOnProcessor(const qorRenderFrame* frame, std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                                      const std::function<void(const uint8_t*, uint8_t*, int32_t)>& work) {
  if (!FitsProcessorPass(frame)) return false;
  const int32_t w = frame->width, h = frame->height;
  // Without ARB_get_texture_sub_image there is no band read, so the whole image becomes one band
  // and work is called once with h rows.
  if (!GLEW_ARB_get_texture_sub_image) {
    return PassOnProcessor(frame, in, out, [&](const uint8_t* src, uint8_t* dst) { work(src, dst, h); });
  }
  const size_t row = (size_t)w * 4;
  // Rows per band are 131072 / (w×4), clamped to 1..h. For w = 1920 a row is 7680 bytes, giving 17
  // rows, so h = 1080 takes 64 bands, the last of 9 rows. A row wider than 131072 bytes still gets
  // one row per band.
  const int32_t rows = std::max<int32_t>(1, std::min<int32_t>(h, (int32_t)(kStripeBytes / row)));
  const size_t bytes = row * rows;
  if (in.size() != bytes) in.assign(bytes, 0);
  if (out.size() != bytes) out.assign(bytes, 0);
  CGLPixelStoreKeeper keep;
  // The target stays bound for the whole loop; the read names the input texture directly and does
  // not touch the binding.
  glBindTexture(GL_TEXTURE_2D, frame->targetTexture);
  for (int32_t y = 0; y < h; y += rows) {
    const int32_t n = std::min(rows, h - y);
    // The input buffer holds only this band, so work sees rows 0..n-1 of it and cannot read rows
    // of neighbouring bands.
    glGetTextureSubImage(frame->inTexture, 0, 0, y, 0, w, n, 1, GL_RGBA, GL_UNSIGNED_BYTE, (GLsizei)(row * n),
                         in.data());
    work(in.data(), out.data(), n);
    // Each band is written at its own offset y before the next band is read.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, n, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  }
  return true;
}

void EffectKindLayer::Draw() {
  BindQuad();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

GLuint EffectKindLayer::BindFrame(const std::shared_ptr<EffectTextureSource>& source, int32_t index, int32_t unit) {
  // Returns 0 for a null source or an index outside 0..count-1.
  if (!source || index < 0 || index >= source->GetCount()) return 0;
  // The source may upload the frame through the active unit.
  glActiveTexture(GL_TEXTURE0 + unit);
  GLuint texture = source->GetTexture(index);
  // A frame reporting no width binds texture 0 instead of its texture name.
  if (source->GetWidth(index) <= 0) texture = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  // Unit 0 is made active again, so later binds land on the input's unit.
  glActiveTexture(GL_TEXTURE0);
  return texture;
}

std::shared_ptr<EffectTextureSource> EffectKindLayer::Material(const EffectLayerConfig& config, const char* name,
                                                               int32_t filter) {
  std::string path;
  // A null name, or a name PackagePath cannot resolve inside the package folder, gives no source.
  if (!name || !EffectTools::PackagePath(config.folder, name, path)) return nullptr;
  return GetTextureSource(path, "", 0, filter);
}

// Exact names only. Null lets CreateLayer fall back to a copy layer, e.g. for "merge" or
// "opticalCompensation", which are in the kind table but get no class here.
std::shared_ptr<EffectBaseLayer> CreateKindLayer(const std::string& name) {
  if (name == "vignette") return std::make_shared<EffectVignetteLayer>();
  if (name == "gaussianBlur" || name == "fastBlur") return std::make_shared<EffectGaussianBlurLayer>();
  if (name == "alphaPattern") return std::make_shared<EffectAlphaMaskLayer>();
  if (name == "dirBlur") return std::make_shared<EffectDirectBlurLayer>();
  if (name == "staticFrame") return std::make_shared<EffectStaticFrameLayer>();
  if (name == "basicCC") return std::make_shared<EffectBasicColorCorrectLayer>();
  if (name == "hueColorCorrection") return std::make_shared<EffectHueColorCorrectLayer>();
  if (name == "sharpen") return std::make_shared<EffectSharpenLayer>();
  if (name == "lut") return std::make_shared<EffectLutLayer>();
  if (name == "wrapping") return std::make_shared<EffectWrappingLayer>();
  if (name == "zoomBlur") return std::make_shared<EffectZoomBlurLayer>();
  if (name == "mosaic") return std::make_shared<EffectMosaicLayer>();
  if (name == "colorRemap") return std::make_shared<EffectColorRemapLayer>();
  if (name == "chromaticAberration") return std::make_shared<EffectChromaticAberrationLayer>();
  if (name == "noiseWave") return std::make_shared<EffectNoiseWaveLayer>();
  if (name == "edge") return std::make_shared<EffectEdgeLayer>();
  if (name == "spiralBlur") return std::make_shared<EffectSpiralBlurLayer>();
  if (name == "reverse") return std::make_shared<EffectReverseLayer>();
  if (name == "switchMask") return std::make_shared<EffectSwitchMaskLayer>();
  if (name == "noise") return std::make_shared<EffectNoiseLayer>();
  if (name == "line") return std::make_shared<EffectLineLayer>();
  if (name == "liquefaction") return std::make_shared<EffectLiqueFactionLayer>();
  if (name == "horror") return std::make_shared<EffectHorrorLayer>();
  if (name == "waterRipple") return std::make_shared<EffectWaterRippleLayer>();
  if (name == "multiShots") return std::make_shared<EffectMultiShotsLayer>();
  if (name == "signalGenerator") return std::make_shared<EffectSignalGeneratorLayer>();
  if (name == "particleBlur") return std::make_shared<EffectParticleBlurLayer>();
  if (name == "vortex") return std::make_shared<EffectVortexLayer>();
  if (name == "cameraDistortion") return std::make_shared<EffectCameraDistortionLayer>();
  if (name == "fxaa") return std::make_shared<EffectFxaaLayer>();
  return nullptr;
}

}  // namespace qor_effect
