#include "render/ColorRnd.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "core/BaseLog.h"
#include "core/BaseOpengl.h"
#include "core/Result.h"

// Last: the X11 headers define short macro names.
#include <GL/glx.h>

using namespace qor;

namespace {

const char kVersion[] = "#version 330 core \n";

// Shared vertex stage: position and texture position at locations 0 and 1.
const char kVertexText[] = R"(
layout(location = 0) in vec3 aVertexPos;
layout(location = 1) in vec2 aTexturPos;
out vec2 vTexPos;
void main() {
  gl_Position = vec4(aVertexPos, 1.0);
  vTexPos = aTexturPos;
}
)";

// The copy: the input unchanged.
const char kCopyFragment[] = R"(
in vec2 vTexPos;
out vec4 fragColor;
uniform sampler2D inputTexture;
void main() {
  fragColor = texture(inputTexture, vTexPos);
}
)";

// Pass 0: temperature, hue, saturation, brightness, contrast, highlights,
// shadows and vignette, each a value of about -1..1 (0 leaves it alone).
const char kColorFragment[] = R"(
in vec2 vTexPos;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform float fColorTemp;
uniform float fColorHue;
uniform float fColorSaturation;
uniform float fColorBright;
uniform float fColorContrast;
uniform float fColorHighLight;
uniform float fColorShadow;
uniform float fColorVignette;
const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);

// Rotation about the grey axis by `angle` radians.
vec3 RotateHue(vec3 c, float angle) {
  const vec3 k = vec3(0.57735);
  float s = sin(angle), co = cos(angle);
  return c * co + cross(k, c) * s + k * dot(k, c) * (1.0 - co);
}

void main() {
  vec4 src = texture(inputTexture, vTexPos);
  vec3 c = src.rgb;
  // Warmer: more red, less blue; cooler the other way.
  c += vec3(0.12, 0.02, -0.12) * fColorTemp;
  if (fColorHue != 0.0) c = RotateHue(c, fColorHue * 3.14159265);
  c += vec3(0.3 * fColorBright);
  c = (c - 0.5) * (1.0 + fColorContrast) + 0.5;
  float l = dot(c, kLuma);
  c += vec3(0.3 * fColorHighLight * smoothstep(0.4, 1.0, l));
  c += vec3(0.3 * fColorShadow * (1.0 - smoothstep(0.0, 0.6, l)));
  l = dot(c, kLuma);
  c = mix(vec3(l), c, 1.0 + fColorSaturation);
  float d = length(vTexPos - vec2(0.5)) * 1.41421356;
  c *= 1.0 - fColorVignette * smoothstep(0.3, 1.0, d);
  fragColor = vec4(clamp(c, 0.0, 1.0), src.a);
}
)";

// Pass 1: unsharp masking against the four neighbours one step away, the
// step measured on a picture whose shorter side counts as 1080.
const char kSharpenFragment[] = R"(
in vec2 vTexPos;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform float intensity;
uniform float inputWidth;
uniform float inputHeight;
void main() {
  vec2 d = vec2(1.0 / inputWidth, 1.0 / inputHeight);
  vec4 c = texture(inputTexture, vTexPos);
  vec3 n = texture(inputTexture, vTexPos + vec2(d.x, 0.0)).rgb + texture(inputTexture, vTexPos - vec2(d.x, 0.0)).rgb +
           texture(inputTexture, vTexPos + vec2(0.0, d.y)).rgb + texture(inputTexture, vTexPos - vec2(0.0, d.y)).rgb;
  vec3 s = c.rgb + 2.0 * intensity * (c.rgb - 0.25 * n);
  fragColor = vec4(clamp(s, 0.0, 1.0), c.a);
}
)";

const float kQuad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};

// Identity of the current GL context: the GLX context, else the EGL one.
void* CurrentContextKey() {
  void* ctx = reinterpret_cast<void*>(glXGetCurrentContext());
  if (ctx) return ctx;
  typedef void* (*EglCurrentFn)();
  static EglCurrentFn egl = reinterpret_cast<EglCurrentFn>(dlsym(RTLD_DEFAULT, "eglGetCurrentContext"));
  return egl ? egl() : nullptr;
}

bool HasLabels() { return GLEW_KHR_debug || GLEW_VERSION_4_3; }

void LabelFor(uint32_t serial, char* out, size_t size) { snprintf(out, size, "velmoColorRnd#%u", serial); }

std::atomic<uint32_t> g_serial{0};

struct Renderers {
  std::mutex mu;
  std::map<void*, CItemColorRnd*> byContext;
  // Renderers whose context is gone: kept, never used or destroyed, so that
  // none of their GL names is deleted in a context that reuses them.
  std::vector<CItemColorRnd*> retired;
};

// Made on first use and never destroyed: no GL call at process exit.
Renderers& TheRenderers() {
  static Renderers* r = new Renderers;
  return *r;
}

CShaderImp* BuildProgram(const char* fragment) {
  std::string vs = std::string(kVersion) + kVertexText;
  std::string fs = std::string(kVersion) + fragment;
  CShaderImp* p = new CShaderImp(vs.c_str(), fs.c_str(), nullptr, nullptr);
  if (p->Build() != 0) {
    delete p;
    return nullptr;
  }
  return p;
}

}  // namespace

CItemColorRnd::CItemColorRnd() : CRndModuleObject(nullptr) {
  // The name every log line of the colour renderer carries.
  SetName("ColorRender");
  std::memcpy(m_fQuad, kQuad, sizeof(m_fQuad));
}

CItemColorRnd::~CItemColorRnd() {}

GLuint CItemColorRnd::GetPassProgram(int i) const {
  if (i < 0 || i >= (int)m_passes.size() || !m_passes[i]) return 0;
  return m_passes[i]->GetProgram();
}

int32_t CItemColorRnd::Init(int32_t, const qorRndInitInfo*) {
  if (!m_uTex[0]) {
    glGenTextures(2, m_uTex);
    // Bound once so that the objects exist (and can carry a label).
    for (GLuint t : m_uTex) glBindTexture(GL_TEXTURE_2D, t);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_uSerial = ++g_serial;
    if (HasLabels()) {
      char label[48];
      LabelFor(m_uSerial, label, sizeof(label));
      glObjectLabel(GL_TEXTURE, m_uTex[0], -1, label);
    }
  }
  if (!m_pCopy) m_pCopy = BuildProgram(kCopyFragment);
  if (!m_pCopy) return kErrFailed;
  const char* passes[2] = {kColorFragment, kSharpenFragment};
  m_passes.resize(2, nullptr);
  for (int i = 0; i < 2; ++i) {
    if (m_passes[i]) continue;
    QLOG_INFO("Compiling Color Shader %d", i);
    m_passes[i] = BuildProgram(passes[i]);
    if (!m_passes[i]) return kErrFailed;
  }
  m_bBuilt = true;
  return kOk;
}

bool CItemColorRnd::OwnsCurrentContext() const {
  if (!m_uTex[0] || !glIsTexture(m_uTex[0])) return false;
  if (!HasLabels()) return true;
  char want[48], have[48] = {0};
  LabelFor(m_uSerial, want, sizeof(want));
  GLsizei len = 0;
  glGetObjectLabel(GL_TEXTURE, m_uTex[0], sizeof(have), &len, have);
  return std::strcmp(want, have) == 0;
}

CItemColorRnd* CItemColorRnd::GetInstance(bool retry) {
  void* key = CurrentContextKey();
  Renderers& r = TheRenderers();
  std::lock_guard<std::mutex> lock(r.mu);
  CItemColorRnd*& slot = r.byContext[key];
  if (slot && !slot->OwnsCurrentContext()) {
    // The context this renderer was made in is gone and another one now has
    // its address.
    r.retired.push_back(slot);
    slot = nullptr;
  }
  if (!slot) {
    slot = new (std::nothrow) CItemColorRnd;
    if (slot) slot->Init(0, nullptr);
  } else if (retry && !slot->IsBuilt()) {
    slot->Init(0, nullptr);
  }
  return slot;
}

void CItemColorRnd::DrawQuad(GLuint source, GLuint target, CShaderImp* program, const qorRenderFrame* frame) {
  glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  program->Use();
  program->SetIntCached("inputTexture", 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  // The first draw reads the input through the crop mapping (vertices 0..3);
  // draws that read an intermediate texture take it whole (vertices 4..7).
  glDrawArrays(GL_TRIANGLE_STRIP, source == frame->inTexture ? 0 : 4, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  program->Unuse();
}

int32_t CItemColorRnd::RendColor(const qorRenderFrame* frame, const qorColorParam* block) {
  if (!frame || !block) return kErrArg;
  if (frame->inTexture == 0) return kErrFailed;
  if (!m_bBuilt) return kErrFailed;
  const int32_t inW = frame->width, inH = frame->height;

  // Intermediate storage follows the input geometry.
  const int32_t key[5] = {inW, inH, frame->pixKind, frame->orientation, 0};
  if (!m_bGeometrySeen || std::memcmp(key, m_geometry, sizeof(key)) != 0) {
    for (GLuint t : m_uTex) {
      glBindTexture(GL_TEXTURE_2D, t);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, inW, inH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    std::memcpy(m_geometry, key, sizeof(key));
    m_bGeometrySeen = true;
    ++m_nStorageCount;
  }

  // Quad: the crop mapping for the draw that reads the input, the whole
  // texture for draws that read an intermediate one.
  if (!m_uVbo) {
    glGenVertexArrays(1, &m_uVao);
    glGenBuffers(1, &m_uVbo);
  }
  const RECTF& crop = frame->srcRect;
  if (crop.right <= 0.0f) {
    std::memcpy(m_fQuad, kQuad, sizeof(m_fQuad));
  } else {
    // Left vertices (0, 2) take the left edge, right ones (1, 3) the right;
    // bottom vertices (0, 1) the top, top ones (2, 3) the bottom.
    m_fQuad[3] = crop.left, m_fQuad[4] = crop.top;
    m_fQuad[8] = crop.right, m_fQuad[9] = crop.top;
    m_fQuad[13] = crop.left, m_fQuad[14] = crop.bottom;
    m_fQuad[18] = crop.right, m_fQuad[19] = crop.bottom;
  }
  float vertices[40];
  std::memcpy(vertices, m_fQuad, sizeof(m_fQuad));
  const float whole[20] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
  std::memcpy(vertices + 20, whole, sizeof(whole));
  glBindVertexArray(m_uVao);
  glBindBuffer(GL_ARRAY_BUFFER, m_uVbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
  const GLuint copy = m_pCopy->GetProgram();
  const GLint posLoc = glGetAttribLocation(copy, "aVertexPos");
  const GLint texLoc = glGetAttribLocation(copy, "aTexturPos");
  if (posLoc >= 0) {
    glEnableVertexAttribArray((GLuint)posLoc);
    glVertexAttribPointer((GLuint)posLoc, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(0));
  }
  if (texLoc >= 0) {
    glEnableVertexAttribArray((GLuint)texLoc);
    glVertexAttribPointer((GLuint)texLoc, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  if (frame->targetFbo == 0 || frame->targetTexture == 0) {
    glBindVertexArray(0);
    QLOG_INFO("RendTex or TexRGBA is 0");
    return kNotAvailable;
  }

  const GLboolean blend = glIsEnabled(GL_BLEND);
  if (blend) glDisable(GL_BLEND);

  GLuint source = frame->inTexture;
  int next = 0;
  m_nLastPasses = 0;
  const bool colour = block->Temp || block->Hue || block->Bright || block->Contrast || block->HighLight ||
                      block->Shadow || block->Saturation || block->Vignette;
  // Passes write intermediate textures of the input size.
  glViewport(0, 0, inW, inH);
  if (colour) {
    CShaderImp* p = m_passes[0];
    p->Use();
    p->SetFloatCached("fColorTemp", block->Temp / 100.0f);
    p->SetFloatCached("fColorHue", block->Hue / 100.0f);
    p->SetFloatCached("fColorSaturation", block->Saturation / 100.0f);
    p->SetFloatCached("fColorBright", block->Bright / 100.0f);
    p->SetFloatCached("fColorContrast", block->Contrast / 100.0f);
    p->SetFloatCached("fColorHighLight", block->HighLight / 100.0f);
    p->SetFloatCached("fColorShadow", block->Shadow / 100.0f);
    p->SetFloatCached("fColorVignette", block->Vignette / 100.0f);
    DrawQuad(source, m_uTex[next], p, frame);
    source = m_uTex[next];
    next ^= 1;
    m_nLastPasses |= 1;
  }
  if (block->Sharpness) {
    CShaderImp* p = m_passes[1];
    // The shorter side counts as 1080.
    const int32_t shorter = inW > inH ? inH : inW;
    const float s = shorter > 0 ? 1080.0f / (float)shorter : 1.0f;
    p->Use();
    p->SetFloatCached("intensity", block->Sharpness / 100.0f);
    p->SetFloatCached("inputWidth", (float)inW * s);
    p->SetFloatCached("inputHeight", (float)inH * s);
    DrawQuad(source, m_uTex[next], p, frame);
    source = m_uTex[next];
    next ^= 1;
    m_nLastPasses |= 2;
  }
  // Final copy into the target at the output size.
  glViewport(0, 0, frame->viewport[2], frame->viewport[3]);
  DrawQuad(source, frame->targetTexture, m_pCopy, frame);
  glBindVertexArray(0);
  if (blend) glEnable(GL_BLEND);

  const GLenum err = glGetError();
  if (err != GL_NO_ERROR) {
    QLOG_INFO("Render RGB fail, GL_ERR_CODE:%d, %s", (int)err, reinterpret_cast<const char*>(glewGetErrorString(err)));
    GLClearErrors();
    return kErrFailed;
  }
  return kOk;
}

int32_t ColorRndInit(void* handle, int32_t, const qorRndInitInfo*) {
  if (!handle) return kErrArg;
  CItemColorRnd::GetInstance(true);
  return kOk;
}

int32_t ColorRndRend(void* handle, qorRenderFrame* frame, void* block) {
  if (!handle) return kErrArg;
  CItemColorRnd* r = CItemColorRnd::GetInstance(false);
  if (!r) return kErrFailed;
  return r->RendColor(frame, static_cast<const qorColorParam*>(block));
}

QOR_RND_API int32_t qorCreateColorRnd(qorRndModule* record, void*) {
  if (!record) return kErrArg;
  CItemColorRnd* token = new (std::nothrow) CItemColorRnd;
  RndModuleFill(record, QOR_RND_MODULE_SIZE2, token);
  record->Init = ColorRndInit;
  record->Rend = ColorRndRend;
  return kOk;
}
