/*
 * Draws one subtitle layer into a target texture through a framebuffer, in one of five fill modes:
 * sample an input, fill a colour, draw a resource frame, colour with a resource, or merge into the
 * target under a blend mode. Rend is the single drawing path: it takes two pooled scratch textures
 * when a merge or shadow needs them, selects a pass program through UsePass, can blur the input in
 * two passes into the scratch textures to make a shadow, then draws the quad with SetMVP, often
 * clipped by a scissor box from BoxedPart. The shadow in scratch 1 is kept between calls under a
 * ShadowKey and reused, or partly redrawn by UpdateShadow, when only the input's version changed.
 * Parameters parsed by ParseAnimation are read back by GetParamValue and GetParamText.
 */
#include "subtitle/BaseEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "core/RellJson.h"
#include "core/ShaderImp.h"
#include "render/ImageLoader.h"
#include "render/QuadGl.h"
#include "subtitle/ParamAnimation.h"
#include "subtitle/SubttLog.h"
#include "subtitle/SubttProgram.h"

// The animation is created with new in ParseAnimation and owned by its detail.
BaseEffect::ParamDetail::~ParamDetail() { delete animation; }

BaseEffect::BaseEffect(void* ownerKey, const std::string& shaderFolder, const std::string& resourceFolder,
                       int32_t sceneWidth, int32_t sceneHeight)
    : COpenGLObject(ownerKey),
      m_strShaderFolder(shaderFolder),
      m_strResourceFolder(resourceFolder),
      m_nSceneWidth(sceneWidth),
      m_nSceneHeight(sceneHeight) {}

BaseEffect::~BaseEffect() {
  ReleaseScratch();
  for (auto& program : m_passPrograms) program.reset();
  if (m_uVertexArray) glDeleteVertexArrays(1, &m_uVertexArray);
  if (m_uVertexBuffer) glDeleteBuffers(1, &m_uVertexBuffer);
  m_pProgram.reset();
  m_params.clear();
  m_gauss.clear();
}

std::string BaseEffect::OwnerText() const { return std::to_string(OwnerValue()); }

GLuint BaseEffect::ScratchTexture(int index) const {
  // Scratch 0 holds the across blur pass or the merge's copy of the target, scratch 1 the finished
  // shadow; any other index or a missing texture gives 0.
  if (index < 0 || index > 1 || !m_scratch[index]) return 0;
  return m_scratch[index]->GetTextureId();
}

int32_t BaseEffect::Init(const CJsonNode* /*node*/) {
  // The base program is remembered so UsePass and Rend swap in pass and blur programs only while
  // m_pProgram is still that one.
  m_pProgram = GetSubttProgram(0, OwnerValue());
  m_baseProgram = m_pProgram.get();
  if (!m_pProgram) {
    SUBTT_LOG("BaseEffect::Init", "Render Init Failed");
    return -1;
  }
  return 0;
}

// The base effect draws nothing here and succeeds.
int32_t BaseEffect::Apply(const qorRenderFrame* /*frame*/, const qorSubttProp* /*prop*/) { return 0; }

int32_t BaseEffect::SetSceneSize(void* /*reserved*/, int32_t width, int32_t height) {
  m_nSceneWidth = width;
  m_nSceneHeight = height;
  return 0;
}

void BaseEffect::TextureSize(GLuint texture, int32_t* width, int32_t* height) {
  quad_gl::TextureSize(texture, width, height);
}

void BaseEffect::BindTarget(GLuint framebuffer, GLuint texture, int32_t width, int32_t height, bool clear) {
  quad_gl::BindTarget(framebuffer, texture, width, height, clear, GL_RGBA8, m_clearColor);
}

void BaseEffect::SetupVertices() {
  // Vertex arrays are not shared between contexts; the effect draws in its
  // owner's context only, so one of its own serves every pass.
  quad_gl::SetupQuad(&m_uVertexArray, &m_uVertexBuffer, m_quad, sizeof(m_quad),
                     m_pProgram ? m_pProgram->GetProgram() : 0);
}

void BaseEffect::SetMVP(float transX, float transY, float aspect, float rotation, float scaleX, float scaleY) {
  // Maps the unit quad into clip space whose y spans -aspect to aspect, then translates (y scaled
  // by aspect), rotates by degrees and scales, and draws the four-vertex strip with the program
  // UsePass made current. With aspect 0.5625 (1080/1920) and scale 1 the quad fills the target.
  glm::mat4 m = glm::ortho(-1.0f, 1.0f, -aspect, aspect, 0.1f, 0.0f);
  m = glm::translate(m, glm::vec3(transX, transY * aspect, 0.0f));
  m = glm::rotate(m, glm::radians(rotation), glm::vec3(0.0f, 0.0f, 1.0f));
  m = glm::scale(m, glm::vec3(scaleX, scaleY * aspect, 1.0f));
  if (CShaderImp* program = m_drawing ? m_drawing : m_pProgram.get()) program->SetMat4("uMVP", m);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void BaseEffect::QuadPixelBox(float transX, float transY, float aspect, float rotation, float scaleX, float scaleY,
                              int32_t w, int32_t h, const float quad[4], float box[4]) {
  // Projects the corners of quad (x0, y0, x1, y1 in quad units) with the same matrix as SetMVP
  // into pixels of a w by h target and returns their bounding box; a rotation makes the box larger
  // than the rotated rectangle.
  glm::mat4 m = glm::ortho(-1.0f, 1.0f, -aspect, aspect, 0.1f, 0.0f);
  m = glm::translate(m, glm::vec3(transX, transY * aspect, 0.0f));
  m = glm::rotate(m, glm::radians(rotation), glm::vec3(0.0f, 0.0f, 1.0f));
  m = glm::scale(m, glm::vec3(scaleX, scaleY * aspect, 1.0f));
  const float xs[2] = {quad[0], quad[2]}, ys[2] = {quad[1], quad[3]};
  for (int k = 0; k < 4; ++k) {
    const glm::vec4 v = m * glm::vec4(xs[k & 1], ys[k >> 1], 0.0f, 1.0f);
    const float x = (v.x / v.w + 1.0f) / 2.0f * (float)w, y = (v.y / v.w + 1.0f) / 2.0f * (float)h;
    if (k == 0 || x < box[0]) box[0] = x;
    if (k == 0 || y < box[1]) box[1] = y;
    if (k == 0 || x > box[2]) box[2] = x;
    if (k == 0 || y > box[3]) box[3] = y;
  }
}

bool BaseEffect::BoxedPart(const float uv[4], bool flipY, float transX, float transY, float aspect, float rotation,
                           float scaleX, float scaleY, int32_t w, int32_t h, int32_t drawn[4]) {
  // An empty uv or a scissor the caller already enabled gives the whole target and false, so the
  // caller's scissor is not replaced and the draw goes unclipped.
  if (!(uv[2] > uv[0] && uv[3] > uv[1]) || glIsEnabled(GL_SCISSOR_TEST)) {
    drawn[0] = drawn[1] = 0;
    drawn[2] = w;
    drawn[3] = h;
    return false;
  }
  // The quad's texture coordinates run from 0 at its left and bottom edges
  // to 1 at the others (rows turned over with flipY).
  float quad[4] = {uv[0] * 2 - 1, uv[1] * 2 - 1, uv[2] * 2 - 1, uv[3] * 2 - 1};
  // With flipY the y edges change sign: uv y 0.1 to 0.3 becomes quad -0.8 and -0.4, then 0.8 and
  // 0.4; QuadPixelBox takes minimum and maximum, so the order does not matter.
  if (flipY) {
    quad[1] = -quad[1];
    quad[3] = -quad[3];
  }
  float box[4];
  QuadPixelBox(transX, transY, aspect, rotation, scaleX, scaleY, w, h, quad, box);
  // Two pixels more on each side: a pixel whose sample touches a texel of
  // the part lies inside; every other one samples transparent texels only.
  drawn[0] = std::max(0, (int32_t)std::floor(box[0]) - 2);
  drawn[1] = std::max(0, (int32_t)std::floor(box[1]) - 2);
  drawn[2] = std::min(w, (int32_t)std::ceil(box[2]) + 2);
  drawn[3] = std::min(h, (int32_t)std::ceil(box[3]) + 2);
  // A box wholly outside the target collapses to zeros, which DrawBoxed treats as nothing to draw.
  if (drawn[2] <= drawn[0] || drawn[3] <= drawn[1]) drawn[0] = drawn[1] = drawn[2] = drawn[3] = 0;
  return true;
}

void BaseEffect::DrawBoxed(const float uv[4], bool flipY, float transX, float transY, float aspect, float rotation,
                           float scaleX, float scaleY, int32_t w, int32_t h, int32_t drawn[4]) {
  if (!BoxedPart(uv, flipY, transX, transY, aspect, rotation, scaleX, scaleY, w, h, drawn)) {
    SetMVP(transX, transY, aspect, rotation, scaleX, scaleY);
    return;
  }
  // An empty box skips the draw; otherwise the scissor is switched off after the draw so later
  // draws are not clipped by it.
  if (drawn[2] <= drawn[0] || drawn[3] <= drawn[1]) return;
  glEnable(GL_SCISSOR_TEST);
  glScissor(drawn[0], drawn[1], drawn[2] - drawn[0], drawn[3] - drawn[1]);
  SetMVP(transX, transY, aspect, rotation, scaleX, scaleY);
  glDisable(GL_SCISSOR_TEST);
}

void BaseEffect::PrepareScratch(int32_t width, int32_t height) {
  // Both textures come from the owner's pool at one size; nothing happens while scratch 0 exists,
  // so a size change must go through FitScratch.
  if (m_scratch[0]) return;
  m_scratch[0] = AcquireTexture(GetOwnerKey(), width, height, 4, GL_LINEAR);
  m_scratch[1] = AcquireTexture(GetOwnerKey(), width, height, 4, GL_LINEAR);
}

void BaseEffect::ReleaseScratch() {
  m_scratch[0].reset();
  m_scratch[1].reset();
  m_shadowValid = false;
}

void BaseEffect::FitScratch(int32_t width, int32_t height) {
  // Either texture having another size releases both, which also drops the kept shadow.
  for (const auto& s : m_scratch)
    if (s && (s->GetWidth() != width || s->GetHeight() != height)) {
      ReleaseScratch();
      break;
    }
  PrepareScratch(width, height);
}

const std::vector<float>& BaseEffect::GetGaussKernel(int32_t taps, float sigma) {
  // Weights are cached per tap count and recomputed only when sigma changes. For 5 taps and sigma
  // 1, distances -2 to 2 give 0.135, 0.607, 1, 0.607, 0.135, divided by their sum 2.484 into about
  // 0.054, 0.244, 0.403, 0.244, 0.054, then zeros pad the vector to 16 entries. An even count is
  // centred on n/2, one past the middle.
  auto fill = [taps](float s, std::vector<float>* weights) {
    const int32_t n = taps > 0 ? taps : 0;
    weights->assign((size_t)n, 0.0f);
    const int32_t c = n / 2;
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double d = i - c;
      const double w = std::exp(-d * d / (2.0 * (double)s * s));
      (*weights)[(size_t)i] = (float)w;
      sum += w;
    }
    if (sum > 0)
      for (float& w : *weights) w = (float)(w / sum);
    if (weights->size() < 16) weights->resize(16, 0.0f);
  };
  auto it = m_gauss.find(taps);
  if (it == m_gauss.end()) {
    GaussEntry entry;
    entry.sigma = sigma;
    fill(sigma, &entry.weights);
    it = m_gauss.emplace(taps, std::move(entry)).first;
  } else if (it->second.sigma != sigma) {
    it->second.sigma = sigma;
    fill(sigma, &it->second.weights);
  }
  return it->second.weights;
}

void BaseEffect::ParseAnimation(const CJsonNode* node, ParamMap* map) {
  // Animations are keyed by the parameter name each ParamAnimation reports and plain params by
  // item name; emplace keeps the first entry for a name, so an animation wins over a param of the
  // same name.
  if (!node || !map) return;
  if (CJsonNode* list = node->FindNode("animation")) {
    POSITION pos = list->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* element = list->m_lstNode.GetNext(pos);
      auto detail = std::make_shared<ParamDetail>();
      detail->animation = new ParamAnimation(element);
      const std::string name = detail->animation->GetParamName();
      map->emplace(name, detail);
    }
  }
  if (CJsonNode* param = node->FindNode("param")) {
    POSITION pos = param->m_lstItem.GetHeadPosition();
    while (pos) {
      CJsonItem* item = param->m_lstItem.GetNext(pos);
      if (!item || !item->m_pName) continue;
      auto detail = std::make_shared<ParamDetail>();
      // A string value is kept as text and parsed with atof, so non-numeric text gives 0; a
      // numeric item is turned into text from m_nNumber.
      detail->text = item->m_pValue ? item->m_pValue : std::to_string(item->m_nNumber);
      detail->value = (float)std::atof(detail->text.c_str());
      map->emplace(item->m_pName, detail);
    }
  }
}

float BaseEffect::GetParamValue(const std::string& name, int64_t time, float def, int64_t duration) const {
  // An unknown name gives def, a plain param its parsed value, and an animated one its value at
  // time within duration.
  auto it = m_params.find(name);
  if (it == m_params.end()) return def;
  if (!it->second->animation) return it->second->value;
  return (float)it->second->animation->GetValue(time, duration);
}

std::string BaseEffect::GetParamText(const std::string& name) const {
  auto it = m_params.find(name);
  return it == m_params.end() ? std::string() : it->second->text;
}

int32_t BaseEffect::MergeTexture(GLuint framebuffer, GLuint source, GLuint target, int32_t mode) {
  // Goes through Rend in mode 4 at the target's full size with overwrite, so the target ends up
  // holding the blend, under mode, of source over the target's previous contents.
  EffectRendInfo info;
  TextureSize(target, &info.width, &info.height);
  glBindTexture(GL_TEXTURE_2D, 0);
  info.contentWidth = (float)info.width;
  info.contentHeight = (float)info.height;
  info.fillMode = 4;
  info.inputTexture = source;
  info.targetTexture = target;
  info.framebuffer = framebuffer;
  info.overwrite = true;
  info.flipY = false;
  info.blendingMode = mode;
  return Rend(info);
}

std::shared_ptr<CShaderImp> BaseEffect::PassProgram(int32_t pass) {
  static_assert(kSubttPassKinds == 6, "one slot per pass program");
  // Each pass program is fetched once per effect; a failed fetch is remembered as well and null
  // comes back from then on without a retry.
  if (pass < 0 || pass >= kSubttPassKinds) return nullptr;
  if (!m_passTried[pass]) {
    m_passPrograms[pass] = GetSubttPassProgram(pass, OwnerValue());
    m_passTried[pass] = true;
  }
  return m_passPrograms[pass];
}

CShaderImp& BaseEffect::UsePass(int32_t pass, bool flipY, CShaderImp* own) {
  // The own program or a pass program replaces m_pProgram only while m_pProgram is the base
  // program; an effect that set a program of its own keeps it for every pass. The chosen program
  // becomes m_drawing, which SetMVP uses until Rend clears it.
  CShaderImp* program = m_pProgram.get();
  if (m_pProgram.get() == m_baseProgram) {
    if (own)
      program = own;
    else if (CShaderImp* passOwn = PassProgram(pass).get())
      program = passOwn;
  }
  CShaderImp& p = *program;
  p.Use();
  quad_gl::SetupQuad(&m_uVertexArray, &m_uVertexBuffer, m_quad, sizeof(m_quad), p.GetProgram());
  p.SetMat4("uTexMVP", glm::mat4(1.0f));
  p.SetIntCached("uFlipY", flipY ? 1 : 0);
  // The branch of the effect base program (a pass program has none of these).
  p.SetIntCached("uDrawShadow", pass == kSubttPassBlur || pass == kSubttPassShadow ? 1 : 0);
  p.SetIntCached("uBlurPass", 0);
  p.SetIntCached("uFillColor", pass == kSubttPassColor ? 1 : 0);
  p.SetIntCached("uMerge", pass == kSubttPassMerge ? 1 : 0);
  p.SetIntCached("uAlphaSample", 0);
  m_drawing = &p;
  return p;
}

void BaseEffect::UpdateShadow(const EffectRendInfo& info, const float across[4], float reach, int32_t cw, int32_t ch,
                              float contentAspect, int32_t drawn[4]) {
  // The same two boxes the full passes in Rend would draw are recomputed first, so drawn reports
  // what a full redraw would, and then only the area the changed box can affect is redrawn.
  CShaderImp& blur = *m_drawing;
  // The pixel boxes the two passes over the whole input take: the second
  // one is the part of scratch 1 the final draw reads.
  int32_t first[4];
  BoxedPart(across, info.flipY, 0, 0, contentAspect, 0, 1, 1, cw, ch, first);
  const float w = (float)std::max(cw, 1), h = (float)std::max(ch, 1);
  const float down[4] = {(float)first[0] / w, (float)first[1] / h - reach / h, (float)first[2] / w,
                         (float)first[3] / h + reach / h};
  BoxedPart(down, info.flipY, info.shadowOffsetX, info.shadowOffsetY, contentAspect, 0, 1, 1, cw, ch, drawn);
  const float* c = info.changedBox;
  if (!(c[2] > c[0] && c[3] > c[1])) return;  // nothing changed: the kept passes stand
  // A pixel of a pass takes texels up to `reach` away along its direction
  // (and the one beside for the filter): beyond the changed texels by that,
  // every pixel comes out as it did. Inside, the pass is drawn again over
  // what it left, blending off, so each pixel there is the pass's value
  // for the new input (transparent outside the boxes above, as the clear
  // left it).
  auto clampBox = [cw, ch](int32_t b[4]) {
    b[0] = std::max(b[0], 0);
    b[1] = std::max(b[1], 0);
    b[2] = std::min(b[2], cw);
    b[3] = std::min(b[3], ch);
    return b[2] > b[0] && b[3] > b[1];
  };
  // The across pass widens the changed box sideways by the reach; the down pass shifts it by the
  // shadow offset in pixels (offset times size over 2, as the quad spans 2 units) and widens it
  // vertically, each with a margin for the filter. With cw 400 an offset of 0.1 shifts by 20
  // pixels.
  const int32_t r = (int32_t)std::ceil(reach);
  int32_t x[4] = {(int32_t)std::floor(c[0] * (float)cw) - r - 2, (int32_t)std::floor(c[1] * (float)ch) - 2,
                  (int32_t)std::ceil(c[2] * (float)cw) + r + 2, (int32_t)std::ceil(c[3] * (float)ch) + 2};
  const float shiftX = info.shadowOffsetX * (float)cw / 2.0f, shiftY = info.shadowOffsetY * (float)ch / 2.0f;
  int32_t y[4] = {(int32_t)std::floor((float)x[0] + shiftX) - 3, (int32_t)std::floor((float)x[1] + shiftY) - r - 3,
                  (int32_t)std::ceil((float)x[2] + shiftX) + 3, (int32_t)std::ceil((float)x[3] + shiftY) + r + 3};
  // Nothing is redrawn when the changed area lies outside the content, and the down pass is
  // skipped when its shifted box does.
  if (!clampBox(x)) return;
  const bool second = clampBox(y);
  glEnable(GL_SCISSOR_TEST);
  blur.SetIntCached("uBlurPass", 1);
  // Targets are bound without clearing so pixels outside the scissor keep the passes of the
  // previous version.
  BindTarget(info.framebuffer, ScratchTexture(0), cw, ch, false);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, info.inputTexture);
  glScissor(x[0], x[1], x[2] - x[0], x[3] - x[1]);
  SetMVP(0, 0, contentAspect, 0, 1, 1);
  if (second) {
    blur.SetIntCached("uBlurPass", 2);
    BindTarget(info.framebuffer, ScratchTexture(1), cw, ch, false);
    glBindTexture(GL_TEXTURE_2D, ScratchTexture(0));
    glScissor(y[0], y[1], y[2] - y[0], y[3] - y[1]);
    SetMVP(info.shadowOffsetX, info.shadowOffsetY, contentAspect, 0, 1, 1);
  }
  glDisable(GL_SCISSOR_TEST);
}

int32_t BaseEffect::Rend(const EffectRendInfo& info) {
  // Answers -1 before any drawing for a missing target or program or a non-positive size; an
  // out-of-range fill mode is refused just below.
  if (info.targetTexture == 0 || !m_pProgram || info.width <= 0 || info.height <= 0) return -1;
  // aspect is target height over width, 0.5625 for 1920x1080; sx and sy shrink the unit quad to
  // the content's share of the target, so 960-wide content in a 1920 target with scaleX 1 gives sx
  // 0.5.
  const float aspect = (float)info.height / (float)info.width;
  const float sx = info.contentWidth / (float)info.width * info.scaleX;
  const float sy = info.contentHeight / (float)info.height * info.scaleY;
  m_quad[8] = 1.0f;
  m_quad[18] = 1.0f;
  if (info.fillMode < 0 || info.fillMode > 4) return -1;

  // The scratch textures are had before anything is drawn, so that a pass
  // whose owner has no pool leaves the target as it was. A shadow of an input
  // with a version stays in scratch 1 after the pass; the next pass with the
  // same input, version, size, blur and offset draws it again as it is.
  const bool needsScratch = info.fillMode == 4 || info.drawShadow;
  // A shadow is kept only for a nonzero input version and never for a merge, whose scratch 0 holds
  // a copy of the target.
  const bool keepShadow = info.drawShadow && info.fillMode != 4 && info.inputVersion != 0;
  ShadowKey key;
  key.input = info.inputTexture;
  key.version = info.inputVersion;
  key.width = (int32_t)info.contentWidth;
  key.height = (int32_t)info.contentHeight;
  key.blur = info.blurRadius;
  key.offsetX = info.shadowOffsetX;
  key.offsetY = info.shadowOffsetY;
  const bool reuseShadow = keepShadow && m_shadowValid && key == m_shadowKey;
  // The kept shadow was blurred from the version before this one and the
  // input changed inside a known part only: scratch 0 still holds the
  // across pass and scratch 1 the whole shadow of that version, right
  // everywhere the changed part does not reach.
  ShadowKey before = key;
  before.version = info.previousVersion;
  // Every condition must hold: the kept key differs from this one only in the version, the blur is
  // positive, no flip, a non-empty input box and no scissor already enabled, because UpdateShadow
  // clips its passes with its own scissor.
  const bool updateShadow = keepShadow && !reuseShadow && m_shadowValid && info.previousVersion != 0 &&
                            info.blurRadius > 0 && !info.flipY && before == m_shadowKey &&
                            info.inputBox[2] > info.inputBox[0] && info.inputBox[3] > info.inputBox[1] &&
                            !glIsEnabled(GL_SCISSOR_TEST);
  if (needsScratch && !reuseShadow) {
    // The kept shadow is marked invalid before the scratch may be refitted, so no stale key
    // survives a pass that overwrites it. A merge sizes the scratch to the target, a shadow to the
    // content.
    m_shadowValid = false;
    if (info.fillMode == 4)
      FitScratch(info.width, info.height);
    else
      FitScratch(key.width, key.height);
    // Nothing has been drawn yet when a texture is missing, so the target stays as it was.
    if (!ScratchTexture(0) || !ScratchTexture(1)) {
      ReleaseScratch();
      return -1;
    }
  }

  // Every draw runs the program of its own pass: the final draw the shadow
  // colour, the plain colour (modes 1 and 3), the merge or the sample.
  const int32_t finalPass = info.drawShadow          ? kSubttPassShadow
                            : info.fillMode == 4     ? kSubttPassMerge
                            : info.fillMode % 2 == 1 ? kSubttPassColor
                                                     : kSubttPassSample;
  CShaderImp* pp = &UsePass(finalPass, info.flipY);
  ImageLoader& loader = ImageLoader::Shared();
  // Modes 0 to 3 bind the target here; a merge attaches it inside its case after clearing the
  // scratch.
  if (info.fillMode <= 3) BindTarget(info.framebuffer, info.targetTexture, info.width, info.height, info.overwrite);
  switch (info.fillMode) {
    case 0:
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, info.inputTexture);
      pp->SetIntCached("sampleRGB", 0);
      pp->SetIntCached("uFillColor", 0);
      if (info.alphaTexture) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, info.alphaTexture);
        pp->SetIntCached("resourceRGB", 1);
        pp->SetIntCached("uAlphaSample", 1);
      } else {
        pp->SetIntCached("uAlphaSample", 0);
      }
      break;
    case 1:
      pp->SetFloat4Cached("uColor", info.colour[0], info.colour[1], info.colour[2], info.colour[3]);
      pp->SetIntCached("uFillColor", 1);
      break;
    case 2: {
      const ImageLoader::Frames* frames =
          loader.GetTextures(m_strResourceFolder, info.resourceName, OwnerText(), false, GetOwnerKey());
      if (frames && !frames->empty()) {
        // A negative index selects the first frame.
        const int32_t n = (int32_t)frames->size();
        // The frame index wraps: 7 with 5 frames picks frame 2.
        const int32_t i = info.frameIndex < 0 ? 0 : info.frameIndex % n;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, (*frames)[(size_t)i]->texture);
        pp->SetIntCached("sampleRGB", 0);
        pp->SetIntCached("uFillColor", 0);
      }
      break;
    }
    case 3: {
      pp->SetFloat4Cached("uColor", info.colour[0], info.colour[1], info.colour[2], info.colour[3]);
      pp->SetIntCached("uFillColor", 1);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, info.inputTexture);
      pp->SetIntCached("sampleRGB", 0);
      // An empty resource name leaves unit 1 unset for this draw; the colour and the input still
      // apply.
      if (info.resourceName[0]) {
        const ImageLoader::Frames* frames =
            loader.GetTextures(m_strResourceFolder, info.resourceName, OwnerText(), false, GetOwnerKey());
        if (frames && !frames->empty()) {
          // A negative progress selects the first frame.
          const int32_t n = (int32_t)frames->size();
          // progress picks a frame in proportion: 0.5 with 10 frames gives frame 5, and 1.0 wraps
          // to frame 0.
          const int32_t i = info.progress < 0 ? 0 : (int32_t)std::floor((double)n * info.progress) % n;
          const ImageLoader::BGTexture& frame = *(*frames)[(size_t)i];
          glActiveTexture(GL_TEXTURE1);
          glBindTexture(GL_TEXTURE_2D, frame.texture);
          pp->SetIntCached("resourceRGB", 1);
          pp->SetFloat2("uResourceSize", (float)frame.width, (float)frame.height);
        }
      }
      break;
    }
    case 4: {
      pp->SetIntCached("uMerge", 1);
      pp->SetIntCached("uFillColor", 0);
      const GLuint scratch = ScratchTexture(0);
      // Scratch 0 is attached and cleared with alpha 0, the target attached again and its current
      // contents copied into scratch, so the merge shader reads the old target on unit 1 and the
      // input on unit 0. The copy covers the target size, which FitScratch gave the scratch above.
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scratch, 0);
      glClearColor(m_clearColor[0], m_clearColor[1], m_clearColor[2], 0.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, info.targetTexture, 0);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, scratch);
      glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, info.width, info.height);
      glBindTexture(GL_TEXTURE_2D, info.inputTexture);
      pp->SetIntCached("sampleRGB", 0);
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, scratch);
      pp->SetIntCached("resourceRGB", 1);
      pp->SetIntCached("uBlendingMode", info.blendingMode);
      break;
    }
  }

  // current tracks the texture the final draw samples: the input, or scratch 1 once it holds the
  // shadow.
  GLuint current = info.inputTexture;
  if (reuseShadow) {
    // The target is bound (and cleared for an overwrite) above.
    current = ScratchTexture(1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, current);
    pp->SetIntCached("sampleRGB", 0);
  } else if (info.drawShadow) {
    const int32_t cw = (int32_t)info.contentWidth;
    const int32_t ch = (int32_t)info.contentHeight;
    // Height over width of the content, 1 when the width is zero; the shadow passes draw at
    // content size into the scratch.
    const float contentAspect = info.contentWidth > 0 ? info.contentHeight / info.contentWidth : 1.0f;
    // Both textures already exist here, since FitScratch supplied them at the content size, so
    // this returns at once.
    PrepareScratch(cw, ch);
    // Blending is off so each pass writes its own value instead of mixing with what the scratch
    // held.
    glDisable(GL_BLEND);
    glViewport(0, 0, cw, ch);
    // Only the alpha of the shadow textures is used: outside the part of the
    // input that holds the text (widened by the blur's reach) it is 0 with
    // or without the passes, so they shade that part only.
    int32_t drawn[4];
    const float* box = info.inputBox;
    if (info.blurRadius > 0) {
      // reach is the blur's span in pixels plus a margin: a radius of 3.2 gives 2 times 4 plus 2,
      // 10 pixels.
      const float reach = 2.0f * std::ceil(info.blurRadius) + 2.0f;
      const bool known = box[2] > box[0] && box[3] > box[1];
      // The across box grows sideways by the reach in texture units, 0.025 for 400-pixel content;
      // an unknown input box stays empty, so BoxedPart falls back to the whole content.
      const float wide = known ? reach / (float)std::max(cw, 1) : 0.0f;
      const float across[4] = {box[0] - wide, box[1], box[2] + wide, box[3]};
      // The blur program is cached per radius and fetched only while the base program is in use.
      if (m_pProgram.get() == m_baseProgram && info.blurRadius != m_blurProgramRadius) {
        m_blurProgram = GetSubttBlurProgram(info.blurRadius, OwnerValue());
        m_blurProgramRadius = info.blurRadius;
      }
      CShaderImp& blur = UsePass(kSubttPassBlur, info.flipY, m_blurProgram.get());
      blur.SetFloat2("uSquareSize", info.contentWidth, info.contentHeight);
      blur.SetIntCached("sampleRGB", 0);
      blur.SetFloatCached("uOpacity", 1.0f);
      blur.SetFloatCached("uBlurRadius", info.blurRadius);
      if (updateShadow) {
        UpdateShadow(info, across, reach, cw, ch, contentAspect, drawn);
        current = ScratchTexture(1);
      } else {
        // The first pass blurs across from the input into a cleared scratch 0; the second blurs
        // down from scratch 0 into scratch 1, shifted by the shadow offset, over the first pass's
        // pixel box widened vertically by the reach.
        blur.SetIntCached("uBlurPass", 1);
        BindTarget(info.framebuffer, ScratchTexture(0), cw, ch, true);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, current);
        current = ScratchTexture(0);
        DrawBoxed(across, info.flipY, 0, 0, contentAspect, 0, 1, 1, cw, ch, drawn);
        const float down[4] = {(float)drawn[0] / (float)std::max(cw, 1),
                               (float)drawn[1] / (float)std::max(ch, 1) - reach / (float)std::max(ch, 1),
                               (float)drawn[2] / (float)std::max(cw, 1),
                               (float)drawn[3] / (float)std::max(ch, 1) + reach / (float)std::max(ch, 1)};
        blur.SetIntCached("uBlurPass", 2);
        BindTarget(info.framebuffer, ScratchTexture(1), cw, ch, true);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, current);
        current = ScratchTexture(1);
        DrawBoxed(down, info.flipY, info.shadowOffsetX, info.shadowOffsetY, contentAspect, 0, 1, 1, cw, ch, drawn);
      }
      // Reset so a later draw with this program starts with no blur pass selected.
      blur.SetIntCached("uBlurPass", 0);
    } else {
      // The shadow colour pass at full strength; the final draw applies the
      // opacity.
      pp->SetFloat2("uSquareSize", info.contentWidth, info.contentHeight);
      pp->SetIntCached("sampleRGB", 0);
      pp->SetFloatCached("uOpacity", 1.0f);
      pp->SetIntCached("uBlurPass", 0);
      BindTarget(info.framebuffer, ScratchTexture(1), cw, ch, true);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, current);
      current = ScratchTexture(1);
      DrawBoxed(box, info.flipY, info.shadowOffsetX, info.shadowOffsetY, contentAspect, 0, 1, 1, cw, ch, drawn);
    }
    // The shadow's pixel box in content units, used to clip the final blended draw below.
    m_shadowBox[0] = (float)drawn[0] / (float)std::max(cw, 1);
    m_shadowBox[1] = (float)drawn[1] / (float)std::max(ch, 1);
    m_shadowBox[2] = (float)drawn[2] / (float)std::max(cw, 1);
    m_shadowBox[3] = (float)drawn[3] / (float)std::max(ch, 1);
    // The final pass program is made current again because the blur passes replaced m_drawing, and
    // the target is bound again because a scratch texture was the attachment.
    pp = &UsePass(finalPass, info.flipY);
    BindTarget(info.framebuffer, info.targetTexture, info.width, info.height, info.overwrite);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, current);
    pp->SetIntCached("sampleRGB", 0);
  }

  pp->SetFloatCached("uOpacity", info.opacity);
  pp->SetIntCached("uBlurPass", 0);
  glViewport(0, 0, info.width, info.height);
  if (info.overwrite) {
    glDisable(GL_BLEND);
  } else {
    glEnable(GL_BLEND);
    // Saturate blending scales the source colour by alpha saturation; the default blends colour by
    // source alpha and keeps alpha as the source plus the remaining destination alpha.
    if (info.saturateBlend)
      glBlendFuncSeparate(GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    else
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  // A blended draw of a texture that is transparent outside a known part
  // (the shadow's, or the input's without an alpha texture) shades only the
  // pixels that part reaches: elsewhere the blend leaves the target as it was.
  int32_t drawn[4];
  if (!info.overwrite && info.drawShadow)
    DrawBoxed(m_shadowBox, info.flipY, info.transX, info.transY, aspect, info.rotation, sx, sy, info.width, info.height,
              drawn);
  else if (!info.overwrite && info.fillMode == 0 && !info.alphaTexture)
    DrawBoxed(info.inputBox, info.flipY, info.transX, info.transY, aspect, info.rotation, sx, sy, info.width,
              info.height, drawn);
  else
    SetMVP(info.transX, info.transY, aspect, info.rotation, sx, sy);
  // The stored key lets the next call reuse scratch 1; a call without a kept shadow returns the
  // scratch to the pool unless an earlier shadow is still valid.
  if (keepShadow) {
    m_shadowKey = key;
    m_shadowValid = true;
  } else if (!m_shadowValid) {
    ReleaseScratch();
  }
  // Cleared so a later SetMVP outside Rend draws with m_pProgram.
  m_drawing = nullptr;
  return 0;
}
