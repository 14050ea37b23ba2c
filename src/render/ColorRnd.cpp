#include "render/ColorRnd.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "core/BaseLog.h"
#include "core/BaseOpengl.h"
#include "core/Result.h"
#include "core/ThreadWork.h"
#include "render/ColorRows.h"

// Last: the X11 headers define short macro names.
#include <GL/glx.h>

using namespace qor;

namespace {

const char kVersion[] = "#version 330 core \n";

// Vertex stage of the copy and the sharpening pass: position and texture
// position at locations 0 and 1.
const char kVertexText[] = R"(
layout(location = 0) in vec3 aVertexPos;
layout(location = 1) in vec2 aTexturPos;
out vec2 vTexPos;
void main() {
  gl_Position = vec4(aVertexPos, 1.0);
  vTexPos = aTexturPos;
}
)";

// Sampling shared by the fragment stages. Every program is built twice:
// filtered, and with EXACT_TEXELS for draws that map one texel to one pixel
// (the usual case), where reading the texel itself gives the same result and
// is much cheaper on software rasterisers. The renderer picks the variant
// per draw.
const char kFetchText[] = R"(
uniform sampler2D inputTexture;
#ifdef EXACT_TEXELS
vec4 Fetch(vec2 uv) { return texelFetch(inputTexture, ivec2(uv * vec2(textureSize(inputTexture, 0))), 0); }
#else
vec4 Fetch(vec2 uv) { return texture(inputTexture, uv); }
#endif
)";

// The copy: the input unchanged.
const char kCopyFragment[] = R"(
in vec2 vTexPos;
out vec4 fragColor;
void main() {
  fragColor = Fetch(vTexPos);
}
)";

// Pass 0 vertex stage. Temperature, brightness, hue, contrast and
// saturation are together one affine map of the colour; it is worked out
// here, once per vertex, and handed to the fragment stage.
const char kColorVertex[] = R"(
layout(location = 0) in vec3 aVertexPos;
layout(location = 1) in vec2 aTexturPos;
uniform float fColorTemp;
uniform float fColorHue;
uniform float fColorSaturation;
uniform float fColorBright;
uniform float fColorContrast;
out vec2 vTexPos;
flat out mat3 vColorMat;
flat out vec3 vColorOff;
const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);
void main() {
  gl_Position = vec4(aVertexPos, 1.0);
  vTexPos = aTexturPos;
  // Warmer: more red, less blue; cooler the other way. Then brightness.
  vec3 shift = vec3(0.12, 0.02, -0.12) * fColorTemp + vec3(0.3 * fColorBright);
  // Hue: rotation about the grey axis.
  float a = fColorHue * 3.14159265;
  float co = cos(a), si = sin(a);
  const float g = 0.57735027;
  mat3 cross = mat3(0.0, g, -g, -g, 0.0, g, g, -g, 0.0);
  mat3 hue = co * mat3(1.0) + si * cross + (1.0 - co) * outerProduct(vec3(g), vec3(g));
  // Contrast about mid grey, then saturation against the luma.
  float k = 1.0 + fColorContrast;
  mat3 sat = (1.0 + fColorSaturation) * mat3(1.0) - fColorSaturation * outerProduct(vec3(1.0), kLuma);
  vColorMat = k * sat * hue;
  vColorOff = vColorMat * shift + vec3(0.5 * (1.0 - k));
}
)";

// Pass 0: the affine colour map, then highlights and shadows by luma and
// the vignette by distance from the centre; every value is about -1..1 and
// 0 leaves the picture alone.
const char kColorFragment[] = R"(
in vec2 vTexPos;
flat in mat3 vColorMat;
flat in vec3 vColorOff;
out vec4 fragColor;
uniform float fColorHighLight;
uniform float fColorShadow;
uniform float fColorVignette;
const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);
void main() {
  vec4 src = Fetch(vTexPos);
  vec3 c = vColorMat * src.rgb + vColorOff;
  float l = dot(c, kLuma);
  c += vec3(0.3 * (fColorHighLight * clamp((l - 0.4) * 1.6666667, 0.0, 1.0) +
                   fColorShadow * clamp(1.0 - l * 1.6666667, 0.0, 1.0)));
  vec2 p = vTexPos - vec2(0.5);
  c *= 1.0 - fColorVignette * clamp((2.0 * dot(p, p) - 0.09) * 1.0989011, 0.0, 1.0);
  fragColor = vec4(clamp(c, 0.0, 1.0), src.a);
}
)";

// Pass 1: unsharp masking against the four neighbours one step away, the
// step measured on a picture whose shorter side counts as 1080.
const char kSharpenFragment[] = R"(
in vec2 vTexPos;
out vec4 fragColor;
uniform float intensity;
uniform float inputWidth;
uniform float inputHeight;
void main() {
#ifdef EXACT_TEXELS
  // Whole-texel steps (at least one), clamped at the edges.
  ivec2 size = textureSize(inputTexture, 0);
  ivec2 t = ivec2(vTexPos * vec2(size));
  ivec2 s = max(ivec2(round(vec2(size) / vec2(inputWidth, inputHeight))), ivec2(1));
  ivec2 last = size - 1;
  vec4 c = texelFetch(inputTexture, t, 0);
  vec3 n = texelFetch(inputTexture, min(t + ivec2(s.x, 0), last), 0).rgb +
           texelFetch(inputTexture, max(t - ivec2(s.x, 0), ivec2(0)), 0).rgb +
           texelFetch(inputTexture, min(t + ivec2(0, s.y), last), 0).rgb +
           texelFetch(inputTexture, max(t - ivec2(0, s.y), ivec2(0)), 0).rgb;
#else
  vec2 d = vec2(1.0 / inputWidth, 1.0 / inputHeight);
  vec4 c = texture(inputTexture, vTexPos);
  vec3 n = texture(inputTexture, vTexPos + vec2(d.x, 0.0)).rgb + texture(inputTexture, vTexPos - vec2(d.x, 0.0)).rgb +
           texture(inputTexture, vTexPos + vec2(0.0, d.y)).rgb + texture(inputTexture, vTexPos - vec2(0.0, d.y)).rgb;
#endif
  vec3 sharp = c.rgb + 2.0 * intensity * (c.rgb - 0.25 * n);
  fragColor = vec4(clamp(sharp, 0.0, 1.0), c.a);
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

CShaderImp* BuildProgram(const char* vertex, const char* fragment, bool exact) {
  std::string vs = std::string(kVersion) + vertex;
  std::string fs = std::string(kVersion) + (exact ? "#define EXACT_TEXELS\n" : "") + kFetchText + fragment;
  CShaderImp* p = new CShaderImp(vs.c_str(), fs.c_str(), nullptr, nullptr);
  if (p->Build() != 0) {
    delete p;
    return nullptr;
  }
  return p;
}

// Whether a draw reads its source one texel per pixel at texel centres: the
// source's texel extent of the mapped rectangle equals the viewport and its
// corner lies on a texel corner.
bool OneToOne(int32_t srcW, int32_t srcH, const float uv[4], int32_t vw, int32_t vh) {
  auto whole = [](float v) { return std::fabs(v - std::round(v)) < 1e-3f; };
  const float x0 = uv[0] * srcW, x1 = uv[2] * srcW, y0 = uv[1] * srcH, y1 = uv[3] * srcH;
  return std::fabs(std::fabs(x1 - x0) - (float)vw) < 1e-3f && std::fabs(std::fabs(y1 - y0) - (float)vh) < 1e-3f &&
         whole(x0) && whole(y0);
}

}  // namespace

CItemColorRnd::CItemColorRnd(bool renderer) : CRndModuleObject(nullptr), m_bRenderer(renderer) {
  // The name every log line of the colour renderer carries.
  SetName("ColorRender");
  std::memcpy(m_fQuad, kQuad, sizeof(m_fQuad));
}

CItemColorRnd::~CItemColorRnd() {}

GLuint CItemColorRnd::GetPassProgram(int i) const {
  if (i < 0 || i > 1 || !m_pLastPass[i]) return 0;
  return m_pLastPass[i]->GetProgram();
}

int32_t CItemColorRnd::Init(int32_t, const qorRndInitInfo*) {
  // A record's token owns no GL objects; only the shared renderers draw.
  if (!m_bRenderer) return kErrNotSupported;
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
  for (int exact = 0; exact < 2; ++exact) {
    if (!m_pCopy[exact]) m_pCopy[exact] = BuildProgram(kVertexText, kCopyFragment, exact);
    if (!m_pCopy[exact]) return kErrFailed;
  }
  const char* vertex[2] = {kColorVertex, kVertexText};
  const char* fragment[2] = {kColorFragment, kSharpenFragment};
  m_passes.resize(2);
  for (int i = 0; i < 2; ++i) {
    if (m_passes[i][0] && m_passes[i][1]) continue;
    QLOG_INFO("Compiling Color Shader %d", i);
    for (int exact = 0; exact < 2; ++exact) {
      if (!m_passes[i][exact]) m_passes[i][exact] = BuildProgram(vertex[i], fragment[i], exact);
      if (!m_passes[i][exact]) return kErrFailed;
    }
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
    slot = new (std::nothrow) CItemColorRnd(true);
    if (slot) slot->Init(0, nullptr);
  } else if (retry && !slot->IsBuilt()) {
    slot->Init(0, nullptr);
  }
  return slot;
}

void CItemColorRnd::DrawQuad(GLuint source, bool fromInput, GLuint target, CShaderImp* program,
                             const qorRenderFrame* frame) {
  glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  program->Use();
  program->SetIntCached("inputTexture", 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  // The draw that reads the input takes it through the crop mapping
  // (vertices 0..3); draws that read an intermediate texture take it whole
  // (vertices 4..7).
  glDrawArrays(GL_TRIANGLE_STRIP, fromInput ? 0 : 4, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  program->Unuse();
}

bool CItemColorRnd::PassesOnProcessor(const qorRenderFrame* frame, const qorColorParam* block, bool colour,
                                      const float inputUv[4]) {
  const int32_t w = frame->width, h = frame->height;
  // The input read whole, one texel per pixel, upright or mirrored top to
  // bottom; the whole target written (no scissor box, every channel).
  const bool flip = inputUv[1] == 1.0f && inputUv[3] == 0.0f;
  if (inputUv[0] != 0.0f || inputUv[2] != 1.0f || !(flip || (inputUv[1] == 0.0f && inputUv[3] == 1.0f))) return false;
  if (glIsEnabled(GL_SCISSOR_TEST)) return false;
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) return false;
  if (!GLIsRgba8Texture(frame->inTexture, w, h)) return false;
  // The sharpening step as the program rounds it; a step half way between
  // two whole texels stays with the program, whose rounding of halves is
  // its own.
  int32_t step[2] = {1, 1};
  if (block->Sharpness) {
    const int32_t shorter = w > h ? h : w;
    const float s = shorter > 0 ? 1080.0f / (float)shorter : 1.0f;
    const float ratio[2] = {(float)w / ((float)w * s), (float)h / ((float)h * s)};
    for (int i = 0; i < 2; ++i) {
      if (ratio[i] - std::floor(ratio[i]) == 0.5f) return false;
      step[i] = std::max(1, (int32_t)std::nearbyint(ratio[i]));
    }
  }

  const size_t bytes = (size_t)w * h * 4;
  m_cpuIn.resize(bytes);
  m_cpuOut.resize(bytes);
  CGLPixelStoreKeeper keep;
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_cpuIn.data());
  const int32_t threads = SplitWorkThreads();
  const uint8_t* sharpenFrom = m_cpuIn.data();
  bool sharpenFlip = flip;
  if (colour) {
    ColorGrade grade;
    grade.temp = block->Temp / 100.0f;
    grade.hue = block->Hue / 100.0f;
    grade.saturation = block->Saturation / 100.0f;
    grade.bright = block->Bright / 100.0f;
    grade.contrast = block->Contrast / 100.0f;
    grade.highLight = block->HighLight / 100.0f;
    grade.shadow = block->Shadow / 100.0f;
    grade.vignette = block->Vignette / 100.0f;
    grade.Prepare();
    uint8_t* to = m_cpuOut.data();
    if (block->Sharpness) {
      m_cpuMid.resize(bytes);
      to = m_cpuMid.data();
    }
    ColorGradeRgba8(m_cpuIn.data(), to, w, h, flip, grade, threads);
    sharpenFrom = to;
    sharpenFlip = false;
    m_nLastPasses |= 1;
  }
  if (block->Sharpness) {
    SharpenCrossRgba8(sharpenFrom, m_cpuOut.data(), w, h, sharpenFlip, step[0], step[1], block->Sharpness / 100.0f,
                      threads);
    m_nLastPasses |= 2;
  }
  glBindTexture(GL_TEXTURE_2D, frame->targetTexture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, m_cpuOut.data());
  return true;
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
  const GLuint copy = m_pCopy[0]->GetProgram();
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

  // The input's texel rectangle read by the first draw, and the mapping of
  // draws that read an intermediate texture.
  float inputUv[4] = {m_fQuad[3], m_fQuad[4], m_fQuad[8], m_fQuad[14]};
  const float wholeUv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  GLuint source = frame->inTexture;
  int next = 0;
  m_nLastPasses = 0;
  // One draw: the program variant that fits its mapping, from the current
  // source into `target` at the viewport set.
  auto draw = [&](CShaderImp* const variants[2], GLuint target, int32_t vw, int32_t vh, auto setUniforms) {
    const bool fromInput = source == frame->inTexture;
    const bool exact = OneToOne(inW, inH, fromInput ? inputUv : wholeUv, vw, vh);
    CShaderImp* p = variants[exact ? 1 : 0];
    p->Use();
    setUniforms(p);
    DrawQuad(source, fromInput, target, p, frame);
    return p;
  };
  const bool colour = block->Temp || block->Hue || block->Bright || block->Contrast || block->HighLight ||
                      block->Shadow || block->Saturation || block->Vignette;
  // Passes write intermediate textures of the input size, and a copy puts
  // the last one into the target. Where that copy would be one texel per
  // pixel into an 8-bit RGBA target of the input size, the last pass draws
  // into the target itself: the same pixels without a pass over the frame.
  // A target that is also the input stays behind the copy, since the only
  // pass may read the input.
  const bool intoTarget = (colour || block->Sharpness) && frame->viewport[2] == inW && frame->viewport[3] == inH &&
                          frame->targetTexture != frame->inTexture && GLIsRgba8Texture(frame->targetTexture, inW, inH);
  const bool onProcessor = intoTarget && GLIsSoftwareRenderer() && PassesOnProcessor(frame, block, colour, inputUv);
  if (onProcessor) {
    // The state the drawn passes leave: the target attached, no texture on
    // the input's unit, no program.
    glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
  }
  const int lastPass = block->Sharpness ? 1 : 0;
  auto passTarget = [&](int pass) { return intoTarget && pass == lastPass ? frame->targetTexture : m_uTex[next]; };
  glViewport(0, 0, inW, inH);
  if (colour && !onProcessor) {
    m_pLastPass[0] = draw(m_passes[0].data(), passTarget(0), inW, inH, [&](CShaderImp* p) {
      p->SetFloatCached("fColorTemp", block->Temp / 100.0f);
      p->SetFloatCached("fColorHue", block->Hue / 100.0f);
      p->SetFloatCached("fColorSaturation", block->Saturation / 100.0f);
      p->SetFloatCached("fColorBright", block->Bright / 100.0f);
      p->SetFloatCached("fColorContrast", block->Contrast / 100.0f);
      p->SetFloatCached("fColorHighLight", block->HighLight / 100.0f);
      p->SetFloatCached("fColorShadow", block->Shadow / 100.0f);
      p->SetFloatCached("fColorVignette", block->Vignette / 100.0f);
    });
    source = m_uTex[next];
    next ^= 1;
    m_nLastPasses |= 1;
  }
  if (block->Sharpness && !onProcessor) {
    // The shorter side counts as 1080.
    const int32_t shorter = inW > inH ? inH : inW;
    const float s = shorter > 0 ? 1080.0f / (float)shorter : 1.0f;
    m_pLastPass[1] = draw(m_passes[1].data(), passTarget(1), inW, inH, [&](CShaderImp* p) {
      p->SetFloatCached("intensity", block->Sharpness / 100.0f);
      p->SetFloatCached("inputWidth", (float)inW * s);
      p->SetFloatCached("inputHeight", (float)inH * s);
    });
    source = m_uTex[next];
    next ^= 1;
    m_nLastPasses |= 2;
  }
  // Final copy into the target at the output size.
  glViewport(0, 0, frame->viewport[2], frame->viewport[3]);
  if (!intoTarget) draw(m_pCopy, frame->targetTexture, frame->viewport[2], frame->viewport[3], [](CShaderImp*) {});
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
  CItemColorRnd* token = new (std::nothrow) CItemColorRnd(false);
  RndModuleFill(record, QOR_RND_MODULE_SIZE2, token);
  record->Init = ColorRndInit;
  record->Rend = ColorRndRend;
  return kOk;
}
