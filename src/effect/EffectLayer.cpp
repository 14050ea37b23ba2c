/*
 * Implements the base every effect layer builds on, plus the copy layer. A layer takes its shader
 * program from the built-in registry by its kind name. It registers named float parameters with
 * defaults and overrides them from its JSON node. It then draws one full-frame quad from the
 * frame's input texture into its target texture, sending the parameters as uniforms. Also holds
 * the kind sort-order table and a texture owned by one holder. Passes fail until Init has set a
 * program.
 */
#include "effect/EffectLayer.h"

#include <cjson/cJSON.h>

#include "core/BaseLog.h"
#include "core/Result.h"
#include "effect/EffectTools.h"

namespace qor_effect {

// Sort orders by kind name: "transform" sorts at 99, after every other listed kind at 50.
const LayerKindName kLayerKinds[36] = {
    {"alphaPattern", 50},
    {"basicCC", 50},
    {"cameraDistortion", 50},
    {"chromaticAberration", 50},
    {"colorRemap", 50},
    {"copy", 50},
    {"custom3DShader", 50},
    {"customShader", 50},
    {"dirBlur", 50},
    {"edge", 50},
    {"fxaa", 50},
    {"gaussianBlur", 50},
    {"horror", 50},
    {"hueColorCorrection", 50},
    {"line", 50},
    {"liquefaction", 50},
    {"lut", 50},
    {"merge", 50},
    {"mosaic", 50},
    {"multiShots", 50},
    {"noise", 50},
    {"noiseWave", 50},
    {"opticalCompensation", 50},
    {"particleBlur", 50},
    {"reverse", 50},
    {"sharpen", 50},
    {"signalGenerator", 50},
    {"spiralBlur", 50},
    {"staticFrame", 50},
    {"switchMask", 50},
    {"transform", 99},
    {"vignette", 50},
    {"vortex", 50},
    {"waterRipple", 50},
    {"wrapping", 50},
    {"zoomBlur", 50},
};

// Linear scan with exact comparison, so "Transform" or "transform2" fall through to 50.
int32_t LayerKindOrder(const std::string& name) {
  for (const LayerKindName& k : kLayerKinds)
    if (name == k.name) return k.order;
  return 50;
}

EffectBaseLayer::EffectBaseLayer() = default;

// A zero name was never generated, so only what SetupVertices filled is deleted; these GL calls
// need the layer's context to be current.
EffectBaseLayer::~EffectBaseLayer() {
  if (m_vertexBuffer) glDeleteBuffers(1, &m_vertexBuffer);
  if (m_vertexArray) glDeleteVertexArrays(1, &m_vertexArray);
}

int32_t EffectBaseLayer::BindQuad() { return SetupVertices(m_program.get()); }

// This base version renders only the first frame and ignores any further inputs.
int32_t EffectBaseLayer::RendInputs(std::vector<qorRenderFrame*> frames, EffectRenderParam* param,
                                    EffectLayerRendInfo* info) {
  if (frames.empty()) return qor::kNotAvailable;
  return Rend(frames[0], param, info);
}

int32_t EffectBaseLayer::SetupVertices(CShaderImp* program) {
  // Function-local static: copied from the first 20 floats of kEffectQuad on the first call, then
  // shared by every layer.
  static const std::vector<float> quad(kEffectQuad, kEffectQuad + 20);
  return EffectTools::SetVertexAttribs(program, kQuadAttribNames, quad, kQuadAttribCounts, &m_vertexBuffer,
                                       &m_vertexArray);
}

std::shared_ptr<CShaderImp> EffectBaseLayer::GetProgram(const std::string& name, bool withVertexHeader,
                                                        bool withFragmentHeader) {
  // A name the registry lacks yields no program, which in turn makes InitBase fail.
  const std::pair<std::string, std::string>* src = LayerShaderSource(name);
  if (!src) return nullptr;
  // Each flag chooses whether the shared header is put in front of the registry body for that
  // stage.
  const std::string vertex = (withVertexHeader ? std::string(LayerVertexHeader) : std::string()) + src->first;
  const std::string fragment = (withFragmentHeader ? std::string(LayerFragmentHeader) : std::string()) + src->second;
  return EffectResourceManager::GetProgram(name, vertex, fragment);
}

int32_t EffectBaseLayer::InitBase(const EffectLayerConfig& config) {
  m_node = config.node;
  // GetName is virtual, so the program is the one registered under the concrete kind's name, e.g.
  // "copy" for the copy layer.
  m_program = GetProgram(GetName(), true, true);
  if (m_node && m_program) return 0;
  QLOG_INFO("init %s failed", GetName().c_str());
  return qor::kErrFailed;
}

int32_t EffectBaseLayer::InitParams(const EffectLayerConfig& config,
                                    const std::vector<std::pair<std::string, float>>& defaults) {
  if (InitBase(config) != 0) return qor::kErrFailed;
  // Every default is registered before the node is read, so each parameter exists with its default
  // even when the node omits it.
  AddParams(defaults);
  const cJSON* e = nullptr;
  // Only members whose key equals a default name are parsed. With defaults {"radius",1}, a node
  // {"radius":…, "speed":…} updates radius and leaves speed unread. Members with no key are
  // skipped.
  cJSON_ArrayForEach(e, m_node) {
    if (!e->string) continue;
    for (const auto& d : defaults)
      if (d.first == e->string) {
        ParseParam(e);
        break;
      }
  }
  return 0;
}

int32_t EffectBaseLayer::AddParams(const std::vector<std::pair<std::string, float>>& defaults) {
  AddParamsTo(m_params, defaults);
  return 0;
}

int32_t EffectBaseLayer::ParseParam(const cJSON* member, const std::string& altName) {
  return ParseParamInto(m_params, member, altName);
}

int32_t EffectBaseLayer::AddAndParseParam(const cJSON* member, const std::string& altName) {
  if (!member) return qor::kErrPackage;
  // Name choice: altName when non-empty, else the member's key, else an empty string. The entry is
  // added with 0, then parsed like any default.
  const std::string name = !altName.empty() ? altName : (member->string ? member->string : "");
  AddParams({{name, 0.0f}});
  return ParseParam(member, altName);
}

int32_t EffectBaseLayer::SetConstParam(const std::string& name, float value) {
  auto it = m_params.find(name);
  // Only existing parameters are replaced; an unknown name returns -1 and adds nothing.
  if (it == m_params.end()) return -1;
  it->second = std::make_shared<EffectKeyValue>(name, value);
  return 0;
}

int32_t EffectBaseLayer::SetKeyedParam(const std::string& name, const std::vector<float>& positions,
                                       const std::vector<float>& values, int32_t loopMode) {
  auto it = m_params.find(name);
  if (it == m_params.end()) return -1;
  // The whole entry is swapped for a new shared value; anything still holding the old one keeps
  // it.
  it->second = std::make_shared<EffectKeyValue>(name, positions, values, loopMode);
  return 0;
}

float EffectBaseLayer::EvalPoint(const EffectRenderParam* param) {
  if (!param) return 0.0f;
  // Example: with runByFactor set and progress 0.25, the point is 0.25; without it, a time of 1500
  // gives 1500.0.
  return param->runByFactor ? param->progress : (float)param->time;
}

int32_t EffectBaseLayer::StandardPass(qorRenderFrame* frame, EffectRenderParam* param, bool sendParams) {
  // A null frame, or a layer whose Init never set a program, fails before any GL state changes.
  if (!frame || !m_program) return qor::kErrFailed;
  // Attaches to whatever framebuffer the caller has bound; the pass binds none itself.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  // The clear to transparent black happens only when EffectTools::DrawKeepsPixels reports it for
  // the target texture.
  if (EffectTools::DrawKeepsPixels(frame->targetTexture)) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  m_program->Use();
  glActiveTexture(GL_TEXTURE0);
  // The input goes on unit 0, which is the value given to the u_inputImage sampler.
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_program->SetIntCached("u_inputImage", 0);
  if (sendParams) {
    // All parameters are evaluated at one point per pass, so every keyed value follows the same
    // progress or time.
    const float x = EvalPoint(param);
    for (const auto& p : m_params)
      if (p.second) m_program->SetFloatCached(p.first.c_str(), p.second->GetValue(x));
  }
  // The quad is bound after the uniforms and drawn as a four-vertex triangle strip.
  BindQuad();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  return 0;
}

int32_t EffectBaseLayer::RendSinglePass(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  StandardPass(frame, param, true);
  return 0;
}

std::shared_ptr<EffectTextureSource> EffectBaseLayer::GetTextureSource(const std::string& path, const std::string& name,
                                                                       uint8_t flag, int32_t filter) {
  return EffectResourceManager::GetTextures(path, name, flag, filter);
}

// Only the node and program are needed; the copy layer registers no parameters.
int32_t EffectCopyLayer::Init(const EffectLayerConfig& config) { return InitBase(config) == 0 ? 0 : qor::kErrFailed; }

int32_t EffectCopyLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  // No parameters are sent, so no float uniform is set for this pass.
  StandardPass(frame, param, false);
  return 0;
}

EffectTexture::EffectTexture(int32_t width, int32_t height, int32_t filter)
    : m_width(width), m_height(height), m_filter(filter) {
  (void)m_reserved;
  (void)m_unused;
  // Storage is allocated with no data, so its contents are undefined until something is drawn into
  // it.
  glGenTextures(1, &m_texture);
  glBindTexture(GL_TEXTURE_2D, m_texture);
  // One filter serves both minification and magnification. Both axes clamp, so samples past the
  // border take the edge texel.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Leaves the active unit's 2D binding at 0, not at whatever was bound before.
  glBindTexture(GL_TEXTURE_2D, 0);
}

EffectTexture::~EffectTexture() {
  if (m_texture) glDeleteTextures(1, &m_texture);
}

}  // namespace qor_effect
