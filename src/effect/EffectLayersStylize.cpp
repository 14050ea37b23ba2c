// Resampling and stylize kinds: wrapping, chromatic aberration, mosaic,
// noise, noise wave, edge, the distortions, the plain stylize looks and the
// anti-aliasing pass.
#include <cjson/cJSON.h>

#include <cstring>
#include <map>
#include <string>

#include "core/Result.h"
#include "effect/EffectLayerKinds.h"
#include "effect/EffectTools.h"

namespace qor_effect {

namespace {

// A name of `table`, matched exactly; `mode` is left alone for any other
// name.
void LookUp(const std::map<std::string, int32_t>& table, const char* name, int32_t& mode) {
  // A null name leaves the mode unchanged.
  if (!name) return;
  auto it = table.find(name);
  if (it != table.end()) mode = it->second;
}

const std::map<std::string, int32_t>& WrappingModes() {
  // Each table is built on first call and never deleted, so it stays valid during static
  // destruction. The numbers differ per table: "clampToEdge" is 0 here but 1 in the aberration and
  // camera tables.
  static const auto* t = new std::map<std::string, int32_t>{{"clampToEdge", 0}, {"repeat", 1}, {"mirroredRepeat", 2}};
  return *t;
}
const std::map<std::string, int32_t>& AberrationWrapModes() {
  static const auto* t = new std::map<std::string, int32_t>{{"clamp", 0}, {"clampToEdge", 1}, {"repeat", 2}};
  return *t;
}
const std::map<std::string, int32_t>& AberrationBlendModes() {
  static const auto* t = new std::map<std::string, int32_t>{{"default", 0}, {"darken", 1}, {"lighten", 2}};
  return *t;
}
const std::map<std::string, int32_t>& CameraWrapModes() {
  static const auto* t =
      new std::map<std::string, int32_t>{{"clamp", 0}, {"clampToEdge", 1}, {"repeat", 2}, {"mirror", 3}};
  return *t;
}

// The text of a member's first member; null when it has none or that member
// is not a text.
const char* FirstMemberText(const cJSON* member) {
  // Takes the member's first child, so for an object or array parameter it is the first entry's
  // text.
  const cJSON* first = member ? member->child : nullptr;
  return cJSON_IsString(first) && first->valuestring ? first->valuestring : nullptr;
}

// Compares the member's key, which must not be null.
bool Is(const cJSON* member, const char* key) { return std::strcmp(member->string, key) == 0; }

}  // namespace

bool EffectWrappingLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  if (!Is(member, "wrapMode")) return false;
  // Unknown or missing names keep the current wrap mode.
  LookUp(WrappingModes(), ParamText(member), m_wrapMode);
  return true;
}

int32_t EffectWrappingLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"anchorX", 0.5f},
                           {"anchorY", 0.5f},
                           {"transX", 0.0f},
                           {"transY", 0.0f},
                           {"scaleX", 1.0f},
                           {"scaleY", 1.0f},
                           {"rotationZ", 0.0f}});
}

// The transform is sent value by value instead of through SendParams, because two values are
// changed on the way.
int32_t EffectWrappingLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  Begin(frame, true);
  m_program->SetIntCached("u_wrappingMode", m_wrapMode);
  SendSize(frame);
  m_program->SetFloatCached("u_scaleX", Value("scaleX", t));
  m_program->SetFloatCached("u_scaleY", Value("scaleY", t));
  // transX is negated: 0.1 is sent as -0.1.
  m_program->SetFloatCached("u_transX", (float)(-(double)Value("transX", t)));
  m_program->SetFloatCached("u_transY", Value("transY", t));
  m_program->SetFloatCached("u_anchorX", Value("anchorX", t));
  // anchorY is flipped: 0.2 is sent as 0.8.
  m_program->SetFloatCached("u_anchorY", (float)(1.0 - (double)Value("anchorY", t)));
  m_program->SetFloatCached("u_rotationZ", Value("rotationZ", t));
  Draw();
  return 0;
}

bool EffectChromaticAberrationLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  // Unlike most kinds, these three members are read from their first child's text through
  // FirstMemberText, not through ParamText.
  if (Is(member, "grayscale")) {
    // grayscale is the leading integer of that text.
    if (const char* text = FirstMemberText(member)) m_grayscale = LeadingInt(text);
    return true;
  }
  if (Is(member, "wrapMode")) {
    LookUp(AberrationWrapModes(), FirstMemberText(member), m_wrapMode);
    return true;
  }
  if (Is(member, "blendingmode")) {
    LookUp(AberrationBlendModes(), FirstMemberText(member), m_blendingMode);
    return true;
  }
  return false;
}

int32_t EffectChromaticAberrationLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"RshiftX", 0.0f},
                           {"RshiftY", 0.0f},
                           {"GshiftX", 0.0f},
                           {"GshiftY", 0.0f},
                           {"BshiftX", 0.0f},
                           {"BshiftY", 0.0f}});
}

int32_t EffectChromaticAberrationLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, true);
  SendParams(EvalPoint(param));
  // The three integers are sent on every draw, whether or not the package set them.
  m_program->SetIntCached("grayScale", m_grayscale);
  m_program->SetIntCached("wrapMode", m_wrapMode);
  m_program->SetIntCached("blendingMode", m_blendingMode);
  Draw();
  return 0;
}

int32_t EffectMosaicLayer::Init(const EffectLayerConfig& config) {
  // Only InitParams runs here, and any non-zero result is reported as kErrFailed.
  return InitParams(config, {{"unitSize", 1.0f}}) == 0 ? 0 : qor::kErrFailed;
}

int32_t EffectMosaicLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, true);
  SendSize(frame);
  SendParams(EvalPoint(param));
  Draw();
  return 0;
}

bool EffectNoiseLayer::OnMember(const cJSON* member, const EffectLayerConfig& config) {
  // enableTex is set as soon as a path is given, even if Material yields nothing; Rend decides
  // through the bind.
  if (Is(member, "texFilePath")) {
    if (const char* text = ParamText(member)) {
      m_enableTex = 1;
      m_noise = Material(config, text, GL_LINEAR);
    }
    return true;
  }
  if (Is(member, "grayscale")) {
    if (const char* text = ParamText(member)) m_grayscale = LeadingInt(text);
    return true;
  }
  return false;
}

int32_t EffectNoiseLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"intensity", 0.0f},
                           {"density", 1.0f},
                           {"texIntensity", 1.0f},
                           {"texScale", 0.0f},
                           {"rGain", 1.0f},
                           {"gGain", 1.0f},
                           {"bGain", 1.0f},
                           {"noiseSize", 1.0f}});
}

int32_t EffectNoiseLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, false);
  // The noise picture counts only when a frame of it is bound: a path that
  // failed to load draws as if none were given.
  const bool bound = m_enableTex == 1 && BindFrame(m_noise, 0, 1) != 0;
  if (bound) {
    m_program->SetIntCached("u_noiseImage", 1);
  }
  SendSize(frame);
  SendParams(EvalPoint(param));
  // grayscale is sent as parsed, with no range check.
  m_program->SetIntCached("grayscale", m_grayscale);
  m_program->SetIntCached("enableTex", bound ? 1 : 0);
  Draw();
  glActiveTexture(GL_TEXTURE0);
  return 0;
}

int32_t EffectNoiseWaveLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config,
                  {{"waveFrequency", 0.0f}, {"waveLength", 1.0f}, {"waveAmplify", 0.0f}, {"noiseMagnitude", 0.0f}});
}

int32_t EffectNoiseWaveLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  Begin(frame, false);
  SendParams(t);
  // u_time is t divided by 1000, so t = 2500 sends 2.5.
  m_program->SetFloatCached("u_time", (float)((double)t / 1000.0));
  Draw();
  return 0;
}

bool EffectEdgeLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  if (Is(member, "color")) {
    // The colour is a comma list; Rend sends it only when it has exactly four values, such as
    // "1,0,0,1", so any other count leaves the shader's colour unset.
    if (const char* text = ParamText(member)) m_color = EffectTools::SplitToFloats(text, ',');
    return true;
  }
  if (Is(member, "keepRGB")) {
    // keepRGB is the leading integer of the text.
    if (const char* text = ParamText(member)) m_keepRGB = LeadingInt(text);
    return true;
  }
  return false;
}

int32_t EffectEdgeLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"strength", 0.5f}, {"threshold", 0.03f}, {"width", 1.0f}});
}

int32_t EffectEdgeLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, false);
  SendParams(EvalPoint(param));
  m_program->SetIntCached("keepRGB", m_keepRGB);
  if (m_color.size() == 4) m_program->SetFloat4Cached("color", m_color[0], m_color[1], m_color[2], m_color[3]);
  SendSize(frame);
  Draw();
  return 0;
}

bool EffectLiqueFactionLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  // Only "type" is claimed; "out" sets type 1, and any other text keeps the current value.
  if (!Is(member, "type")) return false;
  const char* text = ParamText(member);
  if (text && std::strcmp(text, "out") == 0) m_type = 1;
  return true;
}

int32_t EffectLiqueFactionLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"pointX", 0.5f}, {"pointY", 0.5f}, {"radius", 0.1f}});
}

int32_t EffectLiqueFactionLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, true);
  SendSize(frame);
  m_program->SetIntCached("type", m_type);
  SendParams(EvalPoint(param));
  Draw();
  return 0;
}

bool EffectWaterRippleLayer::OnMember(const cJSON* member, const EffectLayerConfig& config) {
  if (!Is(member, "patternPath")) return false;
  // The path is loaded with linear filtering; a failed load is caught by the bind in Rend.
  if (const char* text = ParamText(member)) m_pattern = Material(config, text, GL_LINEAR);
  return true;
}

// No animated parameters, only the pattern member.
int32_t EffectWaterRippleLayer::Init(const EffectLayerConfig& config) { return InitKind(config, {}); }

int32_t EffectWaterRippleLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  Begin(frame, true);
  // The pattern goes to unit 1 only when frame 0 binds; otherwise u_bgImage is not set.
  if (BindFrame(m_pattern, 0, 1)) {
    m_program->SetIntCached("u_bgImage", 1);
  }
  m_program->SetFloatCached("u_imageWidth", (float)frame->width);
  m_program->SetFloatCached("u_imageHeight", (float)frame->height);
  // Same time scaling as the noise wave: t = 2500 sends 2.5.
  m_program->SetFloatCached("u_time", (float)((double)t / 1000.0));
  Draw();
  glActiveTexture(GL_TEXTURE0);
  return 0;
}

int32_t EffectVortexLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"angle", 0.0f}, {"radius", 0.0f}});
}

int32_t EffectVortexLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, false);
  SendParams(EvalPoint(param));
  Draw();
  return 0;
}

bool EffectCameraDistortionLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  if (!Is(member, "wrapMode")) return false;
  // Unknown or missing names keep the current mode; "mirror" exists only in this table.
  LookUp(CameraWrapModes(), ParamText(member), m_wrapMode);
  return true;
}

int32_t EffectCameraDistortionLayer::Init(const EffectLayerConfig& config) {
  return InitKind(
      config,
      {{"intensity", 1.0f}, {"k1x", 0.0f}, {"k1y", 0.0f}, {"k2x", 0.0f}, {"k2y", 0.0f}, {"k3x", 0.0f}, {"k3y", 0.0f}});
}

int32_t EffectCameraDistortionLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, false);
  SendParams(EvalPoint(param));
  // The wrap mode is sent as an integer uniform on each draw.
  m_program->SetIntCached("wrapMode", m_wrapMode);
  Draw();
  return 0;
}

int32_t EffectReverseLayer::Init(const EffectLayerConfig& config) {
  // No parameters to read; a base-init failure becomes kErrFailed.
  return InitBase(config) == 0 ? 0 : qor::kErrFailed;
}

int32_t EffectReverseLayer::Rend(qorRenderFrame* frame, EffectRenderParam*, EffectLayerRendInfo*) {
  // Draws the input with no uniforms beyond what Begin sets.
  Begin(frame, true);
  Draw();
  return 0;
}

int32_t EffectHorrorLayer::Init(const EffectLayerConfig& config) { return InitBase(config) == 0 ? 0 : qor::kErrFailed; }

int32_t EffectHorrorLayer::Rend(qorRenderFrame* frame, EffectRenderParam*, EffectLayerRendInfo*) {
  Begin(frame, true);
  // Only the frame size is sent.
  SendSize(frame);
  Draw();
  return 0;
}

int32_t EffectParticleBlurLayer::Init(const EffectLayerConfig& config) {
  return InitBase(config) == 0 ? 0 : qor::kErrFailed;
}

int32_t EffectParticleBlurLayer::Rend(qorRenderFrame* frame, EffectRenderParam*, EffectLayerRendInfo*) {
  // Draws with no uniforms beyond what Begin sets.
  Begin(frame, false);
  Draw();
  return 0;
}

int32_t EffectMultiShotsLayer::Init(const EffectLayerConfig& config) {
  // The shot counts are floats and are sent through SendParams.
  return InitKind(config, {{"horizontalShotCount", 1.0f}, {"verticalShotCount", 1.0f}});
}

int32_t EffectMultiShotsLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  Begin(frame, true);
  SendParams(EvalPoint(param));
  Draw();
  return 0;
}

int32_t EffectSignalGeneratorLayer::Init(const EffectLayerConfig& config) {
  // Defaults for each parameter; angle starts at 90.
  return InitKind(config, {{"period", 0.0f}, {"amplitude", 0.05f}, {"repeat", 0.0f}, {"angle", 90.0f}});
}

int32_t EffectSignalGeneratorLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  Begin(frame, true);
  SendParams(t);
  // Same time scaling as the other timed kinds: t = 2500 sends 2.5.
  m_program->SetFloatCached("u_time", (float)((double)t / 1000.0));
  Draw();
  return 0;
}

int32_t EffectFxaaLayer::Init(const EffectLayerConfig& config) { return InitBase(config) == 0 ? 0 : qor::kErrFailed; }

int32_t EffectFxaaLayer::Rend(qorRenderFrame* frame, EffectRenderParam*, EffectLayerRendInfo*) {
  // Only the frame size is sent.
  Begin(frame, true);
  SendSize(frame);
  Draw();
  return 0;
}

}  // namespace qor_effect
