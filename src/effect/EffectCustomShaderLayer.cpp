/*
 * Builds and runs layers whose fragment and vertex programs come from files in an effect package;
 * there are two variants, customShader and custom3DShader. Init hands the JSON node to
 * ParseConfig, which fills the layer type, file names, material config and textures, vertex data
 * and keyed uniforms; the virtual BuildProgram then reads the files, wraps the package text with
 * declarations and a main that calls effect() or transition(), and gets a shared program through
 * ProgramFor. Each frame, Pass attaches the target texture and, when depth is asked for, a
 * depth-stencil buffer. It then binds the inputs and the material, sends every keyed parameter as
 * a uniform, calls the virtual SendCamera and draws. customShader computes its MVP on the
 * processor with glm, while custom3DShader rebuilds the same model matrix in GLSL from the keyed
 * uniforms and only sends the ratio.
 */
#include "effect/EffectCustomShaderLayer.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/BaseLog.h"
#include "core/Md5Hash.h"
#include "core/Result.h"

namespace qor_effect {

namespace {

// Pi over 180 in single precision, used for every degree parameter turned into glm radians.
constexpr float kDegToRad = 0.017453292f;

// The text of a member that must be a JSON string; null otherwise.
const char* TextMember(const cJSON* object, const char* key) {
  const cJSON* m = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(m) && m->valuestring ? m->valuestring : nullptr;
}

// The first member's text of a keyed value object; null when it has no
// member or the first member is not a text.
const char* FirstText(const cJSON* value) {
  if (!cJSON_IsObject(value) || !value->child) return nullptr;
  const cJSON* first = value->child;
  return cJSON_IsString(first) && first->valuestring ? first->valuestring : nullptr;
}

// The model transform of both camera modes: anchor, translation, rotation
// (z turned the other way), scale, anchor back; y is in units of the width.
glm::mat4 Model(const EffectParamMap& p, float t, float r, bool withZ) {
  auto v = [&](const char* name) { return EvalParam(p, name, t); };
  const float az = withZ ? v("anchorZ") : 0.0f, tz = withZ ? v("transZ") : 0.0f, sz = withZ ? v("scaleZ") : 1.0f;
  // glm's translate, rotate and scale multiply on the right, so a vertex meets the last call
  // first: the anchor is subtracted, then scale, Z, Y and X rotation, translation, and the anchor
  // is added back. With anchorX 0.5 and scaleX 2, x = 1 becomes 0.5, then 1.0, then 1.5.
  glm::mat4 m(1.0f);
  // Without withZ, the z anchor and translation are 0 and the z scale is 1, so the orthographic
  // mode stays in the plane.
  m = glm::translate(m, glm::vec3(v("anchorX"), -v("anchorY") / r, az));
  m = glm::translate(m, glm::vec3(v("transX"), -v("transY") / r, tz));
  m = glm::rotate(m, v("rotationX") * kDegToRad, glm::vec3(1.0f, 0.0f, 0.0f));
  m = glm::rotate(m, v("rotationY") * kDegToRad, glm::vec3(0.0f, 1.0f, 0.0f));
  m = glm::rotate(m, -v("rotationZ") * kDegToRad, glm::vec3(0.0f, 0.0f, 1.0f));
  m = glm::scale(m, glm::vec3(v("scaleX"), v("scaleY"), sz));
  m = glm::translate(m, glm::vec3(-v("anchorX"), v("anchorY") / r, -az));
  return m;
}

// Header of the one-input customShader fragment. WrapFragment adds the optional uniforms,
// getColor, the package text and a main calling effect(uv0), so the package text must define
// effect(vec2). The macro lets it name the sampler inputImageTexture.
const char* const kOneInputPrelude =
    "#version 330\n"
    "precision highp float;\n"
    "in vec2 uv0;\n"
    "in vec3 world_position;\n"
    "out vec4 outputColor;\n"
    "uniform sampler2D u_inputImage;\n"
    "#define inputImageTexture u_inputImage\n";

// Two-input header. The package's inputImageTexture1 and 2 map to u_inputImage0 and 1, which Pass
// binds to units 0 and 1; the package text must define transition(vec2).
const char* const kTwoInputPrelude =
    "#version 330\n"
    "precision highp float;\n"
    "in vec2 uv0;\n"
    "out vec4 outputColor;\n"
    "uniform sampler2D u_inputImage0;\n"
    "uniform sampler2D u_inputImage1;\n"
    "#define inputImageTexture1 u_inputImage0\n"
    "#define inputImageTexture2 u_inputImage1\n";

const char* const kDefaultVertex =
    "#version 330\n"
    "in vec3 i_Position;\n"
    "in vec2 i_TexturePosition;\n"
    "out vec2 uv0;\n"
    "out vec3 world_position;\n"
    "uniform mat4 u_MVP;\n"
    "uniform float u_ratio;\n"
    "void main() {\n"
    "  gl_Position = u_MVP * vec4(i_Position, 1.0);\n"
    "  vec2 scale = vec2(1.0, 1.0);\n"
    "  if (u_ratio > 1.0) {\n"
    "    scale.x = 1.0 / u_ratio;\n"
    "  } else {\n"
    "    scale.y = u_ratio;\n"
    "  }\n"
    "  uv0 = (i_TexturePosition - 0.5) * scale + 0.5;\n"
    "  world_position = i_Position;\n"
    "}\n";

// y is divided by u_ratio before the MVP and multiplied back after it, so the model matrix works
// with y in units of the width, as Model's division by r expects; uv passes through unchanged.
const char* const kTwoInputVertex =
    "#version 330\n"
    "in vec3 i_Position;\n"
    "in vec2 i_TexturePosition;\n"
    "out vec2 uv0;\n"
    "uniform mat4 u_MVP;\n"
    "uniform float u_ratio;\n"
    "void main() {\n"
    "  gl_Position = (u_MVP * vec4(i_Position.x, i_Position.y / u_ratio, i_Position.z, 1.0)) *\n"
    "                vec4(1.0, u_ratio, 1.0, 1.0);\n"
    "  uv0 = i_TexturePosition;\n"
    "}\n";

// The 3D vertex stage's own pieces: inputs, outputs and the keyed camera
// and model parameters, then the matrices and the two position functions.
const char* const k3DVertexPrelude =
    "#version 330\n"
    "precision highp float;\n"
    "in vec3 i_Position;\n"
    "in vec2 i_TexturePosition;\n"
    "out vec2 uv0;\n"
    "out vec3 world_position;\n"
    "out vec3 normal_vector;\n"
    "uniform float u_ratio;\n"
    "uniform float scaleX;\n"
    "uniform float scaleY;\n"
    "uniform float scaleZ;\n"
    "uniform float transX;\n"
    "uniform float transY;\n"
    "uniform float transZ;\n"
    "uniform float rotationZ;\n"
    "uniform float rotationY;\n"
    "uniform float rotationX;\n"
    "uniform float anchorX;\n"
    "uniform float anchorY;\n"
    "uniform float anchorZ;\n"
    "uniform float camX;\n"
    "uniform float camY;\n"
    "uniform float camZ;\n"
    "uniform float viewAngle;\n"
    "uniform float fZNear;\n"
    "uniform float fZfar;\n";

// mat4 takes columns, so the last four values of qorTranslate are the translation column. These
// functions match glm's translate, rotate, perspective and lookAt, and GetGLPosition builds the
// same model as Model with z, per vertex, from the float uniforms that Pass fills from the keyed
// parameters of the same names.
const char* const k3DVertexFunctions =
    "mat4 qorTranslate(vec3 t) {\n"
    "  return mat4(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, t.x, t.y, t.z, 1.0);\n"
    "}\n"
    "mat4 qorScale(vec3 s) {\n"
    "  return mat4(s.x, 0.0, 0.0, 0.0, 0.0, s.y, 0.0, 0.0, 0.0, 0.0, s.z, 0.0, 0.0, 0.0, 0.0, 1.0);\n"
    "}\n"
    "mat4 qorRotateX(float deg) {\n"
    "  float a = radians(deg), c = cos(a), s = sin(a);\n"
    "  return mat4(1.0, 0.0, 0.0, 0.0, 0.0, c, s, 0.0, 0.0, -s, c, 0.0, 0.0, 0.0, 0.0, 1.0);\n"
    "}\n"
    "mat4 qorRotateY(float deg) {\n"
    "  float a = radians(deg), c = cos(a), s = sin(a);\n"
    "  return mat4(c, 0.0, -s, 0.0, 0.0, 1.0, 0.0, 0.0, s, 0.0, c, 0.0, 0.0, 0.0, 0.0, 1.0);\n"
    "}\n"
    "mat4 qorRotateZ(float deg) {\n"
    "  float a = radians(deg), c = cos(a), s = sin(a);\n"
    "  return mat4(c, s, 0.0, 0.0, -s, c, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0);\n"
    "}\n"
    "mat4 qorPerspective(float fovyDeg, float aspect, float n, float f) {\n"
    "  float t = 1.0 / tan(radians(fovyDeg) * 0.5);\n"
    "  return mat4(t / aspect, 0.0, 0.0, 0.0, 0.0, t, 0.0, 0.0, 0.0, 0.0, -(f + n) / (f - n), -1.0,\n"
    "              0.0, 0.0, -2.0 * f * n / (f - n), 0.0);\n"
    "}\n"
    "mat4 qorLookAt(vec3 eye, vec3 center, vec3 up) {\n"
    "  vec3 f = normalize(center - eye);\n"
    "  vec3 s = normalize(cross(f, up));\n"
    "  vec3 u = cross(s, f);\n"
    "  return mat4(s.x, u.x, -f.x, 0.0, s.y, u.y, -f.y, 0.0, s.z, u.z, -f.z, 0.0,\n"
    "              -dot(s, eye), -dot(u, eye), dot(f, eye), 1.0);\n"
    "}\n"
    "vec4 GetGLPosition() {\n"
    "  float r = u_ratio;\n"
    "  mat4 model = qorTranslate(vec3(anchorX, -anchorY / r, anchorZ)) *\n"
    "               qorTranslate(vec3(transX, -transY / r, transZ)) * qorRotateX(rotationX) *\n"
    "               qorRotateY(rotationY) * qorRotateZ(-rotationZ) * qorScale(vec3(scaleX, scaleY, scaleZ)) *\n"
    "               qorTranslate(vec3(-anchorX, anchorY / r, -anchorZ));\n"
    "  mat4 view = qorLookAt(vec3(camX, camY, camZ), vec3(0.0), vec3(0.0, 1.0, 0.0));\n"
    "  return qorPerspective(viewAngle, r, fZNear, fZfar) * view * model * vec4(i_Position, 1.0);\n"
    "}\n"
    "vec2 GetUVPosition() {\n"
    "  return i_TexturePosition;\n"
    "}\n";

// The normal output is the object-space position itself.
const char* const k3DVertexMain =
    "void main() {\n"
    "  world_position = i_Position;\n"
    "  normal_vector = i_Position;\n"
    "  gl_Position = GetGLPosition();\n"
    "  uv0=GetUVPosition();\n"
    "}\n";

// Holds no sampler; WrapFragment adds one or two after it, depending on the layer type.
const char* const k3DFragmentPrelude =
    "#version 330\n"
    "precision highp float;\n"
    "in vec2 uv0;\n"
    "in vec3 world_position;\n"
    "in vec3 normal_vector;\n"
    "out vec4 outputColor;\n";

// rescaleWithInputRatio stretches uv so a material keeps its aspect inside the input. For a square
// material and a 16:9 input, scale.y is about 1.78, and v = 0..1 becomes about -0.39..1.39;
// inBounds then tells which samples fall outside the material.
const char* const k3DFragmentFunctions =
    "vec2 rescaleWithInputRatio(vec2 uv,vec2 materialTextureSize,vec2 inputTextureSize) {\n"
    "  float materialRatio = materialTextureSize.x / materialTextureSize.y;\n"
    "  float inputRatio = inputTextureSize.x / inputTextureSize.y;\n"
    "  vec2 scale = vec2(1.0, 1.0);\n"
    "  if (inputRatio >= materialRatio) {\n"
    "    scale.y = inputRatio / materialRatio;\n"
    "  } else {\n"
    "    scale.x = materialRatio / inputRatio;\n"
    "  }\n"
    "  return (uv - 0.5) * scale + 0.5;\n"
    "}\n"
    "bool inBounds(vec2 uv) {\n"
    "  if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0) return false;\n"
    "  return true;\n"
    "}\n"
    "vec4 getColor(sampler2D imageID, vec2 uv) {\n"
    "  return texture(imageID, uv);\n"
    "}\n";

// The size, factor and time declarations of both 3D stages (no macros).
std::string Declarations3D(int32_t layerType, const EffectMaterialConfig& c) {
  // Layer type 2 declares a width and height for each of the two inputs, and any other type
  // declares one pair. Unlike customShader, no macros give the package text other names for them.
  std::string s;
  if (c.needSize) {
    if (layerType == 2)
      s += "uniform int u_imageWidth0;\nuniform int u_imageHeight0;\nuniform int u_imageWidth1;\nuniform int "
           "u_imageHeight1;\n";
    else
      s += "uniform int u_imageWidth;\nuniform int u_imageHeight;\n";
  }
  if (c.needFactor) s += "uniform float u_factor;\n";
  if (c.needTime) s += "uniform int u_time;\n";
  return s;
}

}  // namespace

// ---- Shared part -------------------------------------------------------------

EffectCustomShaderBase::~EffectCustomShaderBase() {
  // Pass creates the renderbuffer lazily, so the name is non-zero only after a depth pass.
  if (m_depthBuffer) glDeleteRenderbuffers(1, &m_depthBuffer);
}

// ParseConfig's result is not checked. The program is built by the derived BuildProgram with
// GetName() as its kind, and Init fails when no program comes back.
int32_t EffectCustomShaderBase::Init(const EffectLayerConfig& config) {
  if (!config.node) {
    QLOG_INFO("[warn info] pointer is null,init failed");
    return -1;
  }
  // m_folder must be set before BuildProgram, because ReadPackageFile resolves every file name
  // against it.
  m_node = config.node;
  m_folder = config.folder;
  ParseConfig(config.node, m_folder);
  m_program = BuildProgram(GetName());
  return m_program ? 0 : qor::kErrFailed;
}

int32_t EffectCustomShaderBase::ParseConfig(const cJSON* node, const std::string& folder) {
  if (!node) return -1;
  const cJSON* e = nullptr;
  // Members are read in document order, so a repeated key overwrites the earlier one. A "material"
  // whose path does not resolve drops any material already loaded.
  cJSON_ArrayForEach(e, node) {
    if (!e->string) continue;
    const std::string key = e->string;
    if (key == "layerType") {
      if (cJSON_IsNumber(e)) m_layerType = e->valueint;
    } else if (key == "vs_file") {
      if (cJSON_IsString(e) && e->valuestring) m_vertexFile = e->valuestring;
    } else if (key == "fs_file") {
      if (cJSON_IsString(e) && e->valuestring) m_fragmentFile = e->valuestring;
    } else if (key == "custom_config") {
      EffectTools::ParseMaterialConfig(e, m_config);
    } else if (key == "material") {
      const char* dir = TextMember(e, "dir");
      const char* name = TextMember(e, "glsl_name");
      m_samplerName = name ? name : "";
      std::string path;
      if (dir && EffectTools::PackagePath(folder, dir, path))
        m_material = GetTextureSource(path, m_samplerName, 1, GL_LINEAR);
      else
        m_material.reset();
    } else if (key == "vertex") {
      EffectTools::ParseVertexConfig(e, m_attribNames, m_vertexData, m_attribSizes);
    } else if (key == "uniform") {
      // Each keyed member goes through the virtual ParseUniform, so a derived layer can pick out
      // some names before they become parameters.
      const cJSON* u = nullptr;
      cJSON_ArrayForEach(u, e) {
        if (u->string) ParseUniform(u);
      }
    }
  }
  return 0;
}

// The base class turns every uniform member into a keyed parameter.
void EffectCustomShaderBase::ParseUniform(const cJSON* member) { AddAndParseParam(member); }

// Fails when the path cannot be built, when the name is empty (it logs the path) and when
// ReadTextFile returns anything but 0.
bool EffectCustomShaderBase::ReadPackageFile(const std::string& name, std::string& text) const {
  std::string path;
  if (!EffectTools::PackagePath(m_folder, name, path)) return false;
  if (name.empty()) {
    QLOG_INFO("%s open failed", path.c_str());
    return false;
  }
  return EffectTools::ReadTextFile(path, text) == 0;
}

std::shared_ptr<CShaderImp> EffectCustomShaderBase::ProgramFor(const std::string& kind, const std::string& vertex,
                                                               const std::string& fragment) {
  // Kind, fragment path, type and text length, then a digest of both texts:
  // two packages whose texts differ at equal length get programs of their
  // own, equal texts share one.
  CMd5Hash md5;
  // The separator keeps the split visible to the digest, so ("ab", "c") and ("a", "bc") get
  // different names even though their joined text is the same.
  const std::string both = vertex + '\x01' + fragment;
  const std::string name = kind + EffectTools::JoinPath(m_folder, m_fragmentFile) + std::to_string(m_layerType) +
                           std::to_string(vertex.size() + fragment.size()) + md5.Digest(both.c_str());
  return EffectResourceManager::GetProgram(name, vertex, fragment);
}

// With a period, the phase is the fractional part of time / period. For time 2250, period 1000 and
// 5 frames, the phase is 0.25 and x is 1.0, giving frame 1. Without a period, progress 0.6 gives x
// = 2.4, rounded to 2. The clamp keeps out-of-range progress on the first or last frame.
int32_t EffectCustomShaderBase::GetMaterialFrameIndex(const EffectRenderParam* param, int32_t periodMs) {
  if (!param || !m_material) return 0;
  const int32_t n = m_material->GetCount();
  if (n <= 0) return 0;
  float x;
  if (periodMs > 0) {
    const float phase = (float)param->time / (float)periodMs - (float)(param->time / periodMs);
    x = phase * (float)(n - 1);
  } else {
    x = param->progress * (float)(n - 1);
  }
  long index = std::lround(x);
  if (index < 0) index = 0;
  if (index > n - 1) index = n - 1;
  return (int32_t)index;
}

// A sequence yields one texture, chosen by time or progress. Otherwise frame k goes on unit
// firstUnit + k, up to GL_MAX_TEXTURE_IMAGE_UNITS: with firstUnit 2 and 16 units, at most 14
// textures.
std::vector<GLuint> EffectCustomShaderBase::FetchMaterial(int32_t firstUnit, const EffectRenderParam* param,
                                                          int32_t* index) {
  std::vector<GLuint> textures;
  *index = 0;
  if (!m_material) return textures;
  const int32_t count = m_material->GetCount();
  if (m_config.isSequence) {
    if (count < 1) return textures;
    *index = GetMaterialFrameIndex(param, m_config.repeatTimeMs);
    textures.push_back(m_material->GetTexture(*index));
    return textures;
  }
  // Every file on a unit of its own, as far as the units go.
  GLint units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
  for (int32_t k = 0; k < count && firstUnit + k < units; ++k) textures.push_back(m_material->GetFrameTexture(k));
  return textures;
}

// Must follow FetchMaterial with the same firstUnit, because textures[k] is assumed to belong on
// unit firstUnit + k.
void EffectCustomShaderBase::BindMaterial(int32_t firstUnit, const std::vector<GLuint>& textures, int32_t index) {
  if (!m_material || textures.empty()) return;
  if (m_config.isSequence) {
    glActiveTexture(GL_TEXTURE0 + firstUnit);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    // The material object also binds its own frame on the same unit, after the plain bind above.
    m_material->BindTexture(firstUnit, index);
    m_program->SetIntCached(m_samplerName.c_str(), firstUnit);
    return;
  }
  // The samplers take this layer's own name; a video has no per-frame
  // textures, so nothing of it is bound.
  for (size_t k = 0; k < textures.size(); ++k) {
    // A zero texture is skipped, but k still advances, so the later units and sampler suffixes
    // stay aligned with the frame numbers.
    if (textures[k] == 0) continue;
    const int32_t unit = firstUnit + (int32_t)k;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, textures[k]);
    m_program->SetIntCached((m_samplerName + std::to_string(k)).c_str(), unit);
  }
}

void EffectCustomShaderBase::Draw() {
  // Reset first so that every early return reports zero vertices drawn.
  m_lastDrawCount = 0;
  if (!m_config.needVertex) {
    BindQuad();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_lastDrawCount = 4;
    return;
  }
  // Whole vertices of the declared layout only; nothing for a layout that
  // does not match its names or holds no floats.
  int32_t stride = 0;
  // The stride is the sum of the attribute sizes. With sizes {3, 2} the stride is 5, and 30 floats
  // give 6 vertices, which is two triangles.
  bool sizesOk = m_attribNames.size() == m_attribSizes.size();
  for (int32_t s : m_attribSizes) {
    if (s < 1 || s > 4) sizesOk = false;
    stride += s;
  }
  if (!sizesOk || stride <= 0 || m_vertexData.empty() || m_vertexData.size() % (size_t)stride != 0) {
    QLOG_INFO("[error info] vertex layout does not fit its data: %d names, %d sizes, %d floats",
              (int)m_attribNames.size(), (int)m_attribSizes.size(), (int)m_vertexData.size());
    return;
  }
  if (EffectTools::SetVertexAttribs(m_program.get(), m_attribNames, m_vertexData, m_attribSizes, &m_vertexBuffer,
                                    &m_vertexArray) != 0)
    return;
  m_lastDrawCount = (int32_t)(m_vertexData.size() / (size_t)stride);
  glDrawArrays(GL_TRIANGLES, 0, m_lastDrawCount);
}

// frames must hold at least one frame; Rend passes one and RendInputs passes two. Materials take
// the units right after the inputs, and the active unit is reset to 0 before returning.
int32_t EffectCustomShaderBase::Pass(const std::vector<qorRenderFrame*>& frames, EffectRenderParam* param) {
  qorRenderFrame* first = frames[0];
  const int inputs = (int)frames.size();
  const float t = EvalPoint(param);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, first->targetTexture, 0);
  const bool depth = m_config.needDepthBuffer;
  if (depth) {
    // The depth storage is remade only when there is none or the target size changed;
    // m_depthCreations counts how often that happens.
    if (!m_depthBuffer || m_depthWidth != first->width || m_depthHeight != first->height) {
      if (m_depthBuffer) glDeleteRenderbuffers(1, &m_depthBuffer);
      glGenRenderbuffers(1, &m_depthBuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, m_depthBuffer);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, first->width, first->height);
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
      m_depthWidth = first->width;
      m_depthHeight = first->height;
      ++m_depthCreations;
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depthBuffer);
    // BeginDepth does the clearing and sets the depth and blend state; without depth the target is
    // cleared to opaque black.
    BeginDepth();
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (!m_program) {
    QLOG_INFO("[error info],custom shader is null,fs:%s", m_fragmentFile.c_str());
    // Detaches the depth buffer and restores state even on this failure path.
    if (depth) EndDepth();
    return qor::kNotAvailable;
  }
  m_program->Use();
  // The material's textures are made before anything is bound: decoding a
  // picture binds on the active unit, converting a video frame draws.
  int32_t materialIndex = 0;
  const std::vector<GLuint> material = FetchMaterial(inputs, param, &materialIndex);
  if (inputs == 1) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, first->inTexture);
    m_program->SetIntCached("u_inputImage", 0);
  } else {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, first->inTexture);
    m_program->SetIntCached("u_inputImage0", 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, frames[1]->inTexture);
    m_program->SetIntCached("u_inputImage1", 1);
  }
  BindMaterial(inputs, material, materialIndex);
  // Each keyed parameter is sent as a float uniform evaluated at t; a null parameter is skipped.
  for (const auto& p : m_params)
    if (p.second) m_program->SetFloatCached(p.first.c_str(), p.second->GetValue(t));
  if (m_config.needSize) {
    if (inputs == 1) {
      m_program->SetIntCached("u_imageWidth", first->width);
      m_program->SetIntCached("u_imageHeight", first->height);
    } else {
      m_program->SetIntCached("u_imageWidth0", first->width);
      m_program->SetIntCached("u_imageHeight0", first->height);
      m_program->SetIntCached("u_imageWidth1", frames[1]->width);
      m_program->SetIntCached("u_imageHeight1", frames[1]->height);
    }
  }
  // Without a render param, the factor and time are both sent as 0.
  if (m_config.needFactor) m_program->SetFloatCached("u_factor", param ? param->progress : 0.0f);
  if (m_config.needTime) m_program->SetIntCached("u_time", param ? param->time : 0);
  // For 1920 x 1080 this is about 1.78; a zero height gives 1 instead of a division by zero.
  const float r = first->height != 0 ? (float)first->width / (float)first->height : 1.0f;
  SendCamera(inputs, r, t);
  Draw();
  if (depth) EndDepth();
  glActiveTexture(GL_TEXTURE0);
  if (param) param->drawn = true;
  return 0;
}

int32_t EffectCustomShaderBase::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  if (!frame) return qor::kErrArg;
  // Only kNotAvailable is passed on; any other result of Pass is reported as 0.
  const int32_t r = Pass({frame}, param);
  return r == qor::kNotAvailable ? r : 0;
}

int32_t EffectCustomShaderBase::RendInputs(std::vector<qorRenderFrame*> frames, EffectRenderParam* param,
                                           EffectLayerRendInfo*) {
  // Only frames that exist count: an effect item hands over its own frame
  // and no second one.
  std::vector<qorRenderFrame*> present;
  // Null frames are dropped, and exactly two must remain.
  for (qorRenderFrame* f : frames)
    if (f) present.push_back(f);
  if (present.size() != 2) {
    // custom3DShader logs this as an error and customShader as a warning; both return kErrFailed.
    if (GetName() == "custom3DShader")
      QLOG_INFO("[error info] input size :%d, should be 2", (int)present.size());
    else
      QLOG_INFO("[warn info] input size :%d, should be 2", (int)present.size());
    return qor::kErrFailed;
  }
  return Pass(present, param);
}

// ---- customShader ------------------------------------------------------------

EffectCustomShaderLayer::EffectCustomShaderLayer() {
  // Default keyed parameters for the model and the camera; with depth, SendCamera places the
  // camera at z = 3, looking at the origin.
  AddParams({{"scaleX", 1.0f},
             {"scaleY", 1.0f},
             {"scaleZ", 1.0f},
             {"transX", 0.0f},
             {"transY", 0.0f},
             {"transZ", 0.0f},
             {"rotationZ", 0.0f},
             {"rotationY", 0.0f},
             {"rotationX", 0.0f},
             {"anchorX", 0.0f},
             {"anchorY", 0.0f},
             {"anchorZ", 0.0f},
             {"camX", 0.0f},
             {"camY", 0.0f},
             {"camZ", 3.0f}});
}

const char* EffectCustomShaderLayer::DefaultVertexText() { return kDefaultVertex; }
const char* EffectCustomShaderLayer::TwoInputVertexText() { return kTwoInputVertex; }

std::string EffectCustomShaderLayer::WrapFragment(int32_t layerType, const EffectMaterialConfig& c,
                                                  const std::string& text) {
  std::string s;
  // Layer type 1 wraps the text around effect(); type 2 wraps it around transition(); any other
  // type uses the package text as the whole program.
  if (layerType == 1) {
    s = kOneInputPrelude;
    if (c.needSize)
      s += "uniform int u_imageWidth;\nuniform int u_imageHeight;\n#define inputImageWidth u_imageWidth\n#define "
           "inputImageHeight u_imageHeight\n";
    if (c.needFactor) s += "uniform float u_factor;\n";
    if (c.needTime) s += "uniform int u_time;\n";
    s += "vec4 getColor(sampler2D imageID, vec2 uv) {\n  return texture(imageID, uv);\n}\n";
    s += text;
    s += "void main() {\n  outputColor = effect(uv0);\n}\n";
  } else if (layerType == 2) {
    s = kTwoInputPrelude;
    if (c.needSize)
      s += "uniform int u_imageWidth0;\nuniform int u_imageHeight0;\nuniform int u_imageWidth1;\nuniform int "
           "u_imageHeight1;\n#define inputImageWidth1 u_imageWidth0\n#define inputImageHeight1 u_imageHeight0\n"
           "#define inputImageWidth2 u_imageWidth1\n#define inputImageHeight2 u_imageHeight1\n";
    if (c.needFactor) s += "uniform float u_factor;\n#define factor u_factor\n";
    if (c.needTime) s += "uniform int u_time;\n";
    // The two-input getColor reads with v flipped, so uv.y 0.2 samples at 0.8.
    s += "vec4 getColor(sampler2D textureID ,vec2 uv) {\n  return texture(textureID, vec2(uv.x, 1.0 - uv.y));\n}\n";
    s += text;
    s += "void main() {\n  outputColor = transition(uv0);\n}\n";
  } else {
    s = text;
  }
  return s;
}

std::shared_ptr<CShaderImp> EffectCustomShaderLayer::BuildProgram(const std::string& kind) {
  std::string vertex;
  // A missing or unreadable vertex file falls back to kDefaultVertex.
  if (m_vertexFile.empty() || !ReadPackageFile(m_vertexFile, vertex)) vertex = kDefaultVertex;
  std::string text;
  // A missing fragment gives no program, so Init fails.
  if (!ReadPackageFile(m_fragmentFile, text)) return nullptr;
  // Two inputs always use kTwoInputVertex, even when the package names its own vertex file.
  if (m_layerType == 2) vertex = kTwoInputVertex;
  return ProgramFor(kind, vertex, WrapFragment(m_layerType, m_config, text));
}

void EffectCustomShaderLayer::ParseUniform(const cJSON* member) {
  const std::string name = member->string;
  if (name == "z_near") {
    // strtof gives 0 for text that is not a number. z_near sets the near plane and also becomes a
    // keyed parameter.
    if (const char* text = FirstText(member)) m_near = std::strtof(text, nullptr);
    AddAndParseParam(member);
  } else if (name == "z_far") {
    // z_far becomes a keyed parameter only when its first member is not text.
    if (const char* text = FirstText(member))
      m_far = std::strtof(text, nullptr);
    else
      AddAndParseParam(member);
  } else {
    AddAndParseParam(member);
  }
}

// Clears to transparent, then blends with source alpha, and passes a fragment only if it lies
// nearer than the depth already stored.
void EffectCustomShaderLayer::BeginDepth() {
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthFunc(GL_LESS);
}

void EffectCustomShaderLayer::EndDepth() {
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
}

void EffectCustomShaderLayer::SendCamera(int inputs, float r, float t) {
  glm::mat4 mvp;
  // With depth, a perspective view from m_fov, m_near and m_far, looking from the keyed camera at
  // the origin with y up. Otherwise an orthographic box over -1..1 and the model without z.
  if (m_config.needDepthBuffer) {
    auto v = [&](const char* name) { return EvalParam(m_params, name, t); };
    const glm::mat4 proj = glm::perspective(m_fov * kDegToRad, r, m_near, m_far);
    const glm::mat4 view =
        glm::lookAt(glm::vec3(v("camX"), v("camY"), v("camZ")), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    mvp = proj * view * Model(m_params, t, r, true);
  } else {
    mvp = glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, 100.0f, 0.0f) * Model(m_params, t, r, false);
  }
  m_program->SetMat4("u_MVP", mvp);
  // The ratio is the real one for two inputs or depth; otherwise it is 1, which leaves the default
  // vertex stage's uv unscaled.
  m_program->SetFloatCached("u_ratio", inputs == 2 || m_config.needDepthBuffer ? r : 1.0f);
}

// ---- custom3DShader ----------------------------------------------------------

EffectCustom3DShaderLayer::EffectCustom3DShaderLayer() {
  // These names match the float uniforms of k3DVertexPrelude, and Pass sends each of them every
  // frame, so GetGLPosition sees their keyed values.
  AddParams({{"scaleX", 1.0f},
             {"scaleY", 1.0f},
             {"scaleZ", 1.0f},
             {"transX", 0.0f},
             {"transY", 0.0f},
             {"transZ", 0.0f},
             {"rotationZ", 0.0f},
             {"rotationY", 0.0f},
             {"rotationX", 0.0f},
             {"anchorX", 0.0f},
             {"anchorY", 0.0f},
             {"anchorZ", 0.0f},
             {"camX", 0.0f},
             {"camY", 0.0f},
             {"camZ", 2.0f},
             {"viewAngle", 90.0f},
             {"fZNear", 0.1f},
             {"fZfar", 100.0f}});
}

// Codes 1 to 7 pick a factor, and 0 or any other code gives GL_SRC_ALPHA. A source code of 0 with
// a destination code of 1 is ordinary alpha blending.
GLenum EffectCustom3DShaderLayer::BlendFactor(int32_t code) {
  switch (code) {
    case 1:
      return GL_ONE_MINUS_SRC_ALPHA;
    case 2:
      return GL_ONE;
    case 3:
      return GL_ZERO;
    case 4:
      return GL_DST_ALPHA;
    case 5:
      return GL_ONE_MINUS_DST_ALPHA;
    case 6:
      return GL_DST_COLOR;
    case 7:
      return GL_ONE_MINUS_DST_COLOR;
    default:
      return GL_SRC_ALPHA;
  }
}

std::string EffectCustom3DShaderLayer::WrapVertex(int32_t layerType, const EffectMaterialConfig& c,
                                                  const std::string& text) {
  // Layer types 1 and 2 get the prelude, declarations, helper functions, the package text and a
  // fixed main; any other type keeps the package text as it is.
  if (layerType != 1 && layerType != 2) return text;
  return std::string(k3DVertexPrelude) + Declarations3D(layerType, c) + k3DVertexFunctions + text + k3DVertexMain;
}

std::string EffectCustom3DShaderLayer::WrapFragment(int32_t layerType, const EffectMaterialConfig& c,
                                                    const std::string& text) {
  if (layerType != 1 && layerType != 2) return text;
  std::string s = k3DFragmentPrelude;
  s += layerType == 2 ? "uniform sampler2D u_inputImage0;\nuniform sampler2D u_inputImage1;\n"
                      : "uniform sampler2D u_inputImage;\n";
  s += Declarations3D(layerType, c);
  s += k3DFragmentFunctions;
  s += text;
  s += layerType == 2 ? "void main() {\n  outputColor = transition(uv0);\n}\n"
                      : "void main() {\n  outputColor = effect(uv0);\n}\n";
  return s;
}

std::shared_ptr<CShaderImp> EffectCustom3DShaderLayer::BuildProgram(const std::string& kind) {
  // Both files are required, and there is no default vertex stage.
  if (m_vertexFile.empty()) return nullptr;
  std::string vertex, fragment;
  if (!ReadPackageFile(m_vertexFile, vertex) || m_fragmentFile.empty()) return nullptr;
  if (!ReadPackageFile(m_fragmentFile, fragment)) return nullptr;
  return ProgramFor(kind, WrapVertex(m_layerType, m_config, vertex), WrapFragment(m_layerType, m_config, fragment));
}

void EffectCustom3DShaderLayer::BeginDepth() {
  // Clears to opaque black, whereas customShader clears to transparent.
  glClearColor(0, 0, 0, 1);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(BlendFactor(m_config.srcBlend), BlendFactor(m_config.dstBlend));
  glDepthFunc(GL_LESS);
}

void EffectCustom3DShaderLayer::EndDepth() {
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  glDisable(GL_DEPTH_TEST);
  // The blend function is put back to ordinary alpha before blending is switched off, so the next
  // layer does not inherit this layer's factors.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_BLEND);
}

// Only the ratio is sent: the MVP is computed in the vertex stage from the keyed uniforms, so the
// input count and time are not used here.
void EffectCustom3DShaderLayer::SendCamera(int, float r, float) { m_program->SetFloatCached("u_ratio", r); }

}  // namespace qor_effect
