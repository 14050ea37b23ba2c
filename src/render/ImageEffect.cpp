/*
 * Builds and runs the quad-drawing image effects: parameter sets read from JSON descriptions, a
 * per-frame placement composed from them, and GL passes that draw one texture into a target or
 * blend one texture into another. CreateImageEffect makes a TransformEffect. Its Init parses the
 * first parameter set and takes the program. Each Apply composes every set in order through
 * ComposePass, writes the output points through UpdateGeometry and draws through Rend. After an
 * overwriting draw it stores a merge box bounding the drawn quad, which the next fill-mode-4 pass
 * (MergeTexture) into a target of the same size consumes once. The program, the vertex array and
 * buffer, m_quad and m_mergeBox are state shared by every pass of one effect.
 */
#include "render/ImageEffect.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "core/BaseLog.h"
#include "core/RellJson.h"
#include "core/ShaderImp.h"
#include "render/ImageResourceManager.h"
#include "render/PivotMath.h"
#include "render/QuadGl.h"
#include "render/QuadGlsl.h"
#include "render/StickerXml.h"

namespace qor_image {

namespace {

// Lines named by class and method ("BaseEffect::Init").
#define IMAGE_LOG(tag, fmt, ...) \
  LogWrite(3, "@@@QORLOG Info T%08X %s L%d " fmt "\r\n", LogThreadId(), tag, __LINE__, ##__VA_ARGS__)

// The fragment stage: the head uniforms of the quad programs without the blur
// functions, the blend table, and three branches: merge with the target's
// content, texture with a second texture's red as alpha, plain texture.
const char* const kImageFragmentBody = R"(
uniform bool uFillColor;
uniform bool uAlphaSample;
uniform bool uMerge;
uniform int uBlendingMode;
uniform float uOpacity;
void main() {
)";

// Gives null for a null node, a non-object or a missing member, so lookups can be chained without
// checking each step.
const rapidjson::Value* Member(const rapidjson::Value* node, const char* name) {
  if (!node || !node->IsObject()) return nullptr;
  auto it = node->FindMember(name);
  return it == node->MemberEnd() ? nullptr : &it->value;
}

// Each child of an array, or each member value of an object.
template <typename Fn>
void ForEachChild(const rapidjson::Value* v, Fn fn) {
  if (!v) return;
  if (v->IsArray()) {
    for (const auto& c : v->GetArray()) fn(c);
  } else if (v->IsObject()) {
    for (const auto& m : v->GetObject()) fn(m.value);
  }
}

// One placement parameter and the value it takes when a set does not define it.
struct Default {
  const char* name;
  float value;
};
// Scales and opacity default to 1 and the rest to 0, so a parameter missing from a set leaves the
// placement unchanged.
constexpr Default kDefaults[] = {{"transX", 0},  {"transY", 0},    {"opacity", 1}, {"anchorX", 0},
                                 {"anchorY", 0}, {"rotationZ", 0}, {"scaleX", 1},  {"scaleY", 1}};

// A name that is not in the table also gives 0.
float DefaultOf(const char* name) {
  for (const Default& d : kDefaults)
    if (std::strcmp(d.name, name) == 0) return d.value;
  return 0;
}

// Output rectangle of a frame (pixels); an empty one counts as the frame.
void OutputSize(const qorRenderFrame& frame, float* rw, float* rh) {
  *rw = (float)(frame.viewport[2] - frame.viewport[0]);
  *rh = (float)(frame.viewport[3] - frame.viewport[1]);
  // A viewport of zero or negative width or height falls back to the full frame size.
  if (*rw <= 0 || *rh <= 0) {
    *rw = (float)frame.width;
    *rh = (float)frame.height;
  }
}

// Rounds in double to four decimals, e.g. 0.123456 becomes 0.1235 and -0.00004 becomes -0.0.
float Round4(float v) { return (float)(std::round((double)v * 10000.0) / 10000.0); }

}  // namespace

// The duration is narrowed to int32_t before the shared animation sees it, so values outside that
// range do not reach it unchanged.
double ParamAnimation::GetValue(int64_t time, int64_t duration) {
  return ::ParamAnimation::GetValue(time, (int64_t)(int32_t)duration);
}

int32_t ParamAnimation::GetIntValue(int64_t time, int64_t duration) {
  return ::ParamAnimation::GetIntValue(time, (int64_t)(int32_t)duration);
}

// The detail owns its animation, and copying is deleted so no two details delete the same one; the
// map's shared_ptr keeps a single instance.
BaseEffect::ParamDetail::~ParamDetail() { delete animation; }

BaseEffect::BaseEffect(void* ownerKey, const std::string& shaderFolder, const std::string& resourceFolder,
                       int32_t sceneWidth, int32_t sceneHeight)
    : COpenGLObject(ownerKey),
      m_strShaderFolder(shaderFolder),
      m_strResourceFolder(resourceFolder),
      m_nSceneWidth(sceneWidth),
      m_nSceneHeight(sceneHeight) {}

// Deletes only GL names that were created (non-zero); the owner's context must be current here.
BaseEffect::~BaseEffect() {
  if (m_uVertexArray) glDeleteVertexArrays(1, &m_uVertexArray);
  if (m_uVertexBuffer) glDeleteBuffers(1, &m_uVertexBuffer);
  m_pProgram.reset();
  m_params.clear();
}

// The pointer value as decimal text, so different owner keys ask the program cache for programs
// under different names.
std::string BaseEffect::OwnerText() const { return std::to_string((int64_t)(intptr_t)GetOwnerKey()); }

// The order of the pieces matters: the body declares its uniforms and ends by opening main(), so
// the merge-or-sample tail must follow it.
int32_t BaseEffect::Init(const rapidjson::Value* /*node*/) {
  const std::string fragment = std::string(quad_glsl::kQuadFragmentHead) + quad_glsl::kBlendFunctions +
                               kImageFragmentBody + quad_glsl::kMergeOrSampleTail;
  m_pProgram = ImageResourceManager::GetProgram("image_transform" + OwnerText(), quad_glsl::kTextQuadVertex, fragment);
  if (!m_pProgram) {
    IMAGE_LOG("BaseEffect::Init", "Render Init Failed\n");
    return -1;
  }
  return 0;
}

int32_t BaseEffect::Apply(const qorRenderFrame* /*frame*/, qorImageParam* /*param*/) { return 0; }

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

// The ortho box spans x in -1..1 and y in -aspect..aspect, so one world unit is the same number of
// pixels on both axes and rotation does not shear. For a 200x100 target the aspect is 0.5 and 1
// unit is 100 px each way. transY and scaleY are multiplied by aspect so they stay in device units
// of the height.
glm::mat4 BaseEffect::MakeMVP(float transX, float transY, float aspect, float rotation, float scaleX, float scaleY) {
  glm::mat4 m = glm::ortho(-1.0f, 1.0f, -aspect, aspect, 0.1f, 0.0f);
  m = glm::translate(m, glm::vec3(transX, transY * aspect, 0.0f));
  m = glm::rotate(m, glm::radians(rotation), glm::vec3(0.0f, 0.0f, 1.0f));
  return glm::scale(m, glm::vec3(scaleX, scaleY * aspect, 1.0f));
}

// Needs the program in use and the vertices set up first, as Rend does before calling it.
void BaseEffect::SetMVP(float transX, float transY, float aspect, float rotation, float scaleX, float scaleY) {
  if (m_pProgram) m_pProgram->SetMat4("uMVP", MakeMVP(transX, transY, aspect, rotation, scaleX, scaleY));
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The box lasts only until the next Rend, which clears it whatever the pass is.
void BaseEffect::SetMergeBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height) {
  m_mergeBox.x = x;
  m_mergeBox.y = y;
  m_mergeBox.w = w;
  m_mergeBox.h = h;
  m_mergeBox.width = width;
  m_mergeBox.height = height;
}

// emplace never overwrites, so the first entry of a name wins; animations are read before "param",
// so an animation beats a constant of the same name.
void BaseEffect::ParseAnimation(const rapidjson::Value* node, ParamMap* map) {
  if (!node || !map) return;
  // The animation keys are read by the shared parameter animation, which
  // takes the tree of the core JSON reader: each entry goes through its text.
  ForEachChild(Member(node, "animation"), [&](const rapidjson::Value& entry) {
    // An entry whose text does not parse, or has no root, is skipped.
    const std::string text = StickerJsonText(entry);
    CRellJson doc;
    if (doc.Parse(text.c_str(), (int32_t)text.size()) != 0 || !doc.GetRoot()) return;
    auto detail = std::make_shared<ParamDetail>();
    detail->animation = new ParamAnimation(doc.GetRoot());
    // The map key is the name the animation itself reports, not a key of the entry.
    const std::string name = detail->animation->GetParamName();
    map->emplace(name, detail);
  });
  // "param" lists objects {"name": ..., "value": ...}; the value is read as
  // a decimal text.
  const rapidjson::Value* params = Member(node, "param");
  // Without a "param" array only the animations are kept.
  if (!params || !params->IsArray()) return;
  for (const auto& entry : params->GetArray()) {
    const rapidjson::Value* name = Member(&entry, "name");
    const rapidjson::Value* value = Member(&entry, "value");
    if (!name || !name->IsString()) continue;
    auto detail = std::make_shared<ParamDetail>();
    if (value && value->IsString()) {
      detail->text = value->GetString();
    } else if (value && value->IsNumber()) {
      detail->text = StickerJsonText(*value);
    }
    // atof reads the leading number, so "1.5px" gives 1.5, and an empty text (value missing or
    // neither string nor number) gives a constant 0.
    detail->value = (float)std::atof(detail->text.c_str());
    map->emplace(name->GetString(), detail);
  }
}

// Content size equals the target size, so with the default scale of 1 the quad covers the whole
// target. overwrite only turns GL blending off here, because fill mode 4 never calls BindTarget
// and so never clears; the blending is done in the shader against the scratch copy.
int32_t BaseEffect::MergeTexture(GLuint framebuffer, GLuint source, GLuint target, int32_t mode) {
  ImageEffectRendInfo info;
  TextureSize(target, &info.width, &info.height);
  // Drops the binding TextureSize leaves on the active unit before the target becomes the draw
  // target.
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

int32_t BaseEffect::Rend(const ImageEffectRendInfo& info) {
  if (info.targetTexture == 0) return -1;
  // A program that failed to build, or an empty target, draws nothing.
  if (!m_pProgram || info.width <= 0 || info.height <= 0) return -1;
  CShaderImp& p = *m_pProgram;
  // The target's height over its width; the same value MakeMVP uses.
  const float aspect = (float)info.height / (float)info.width;
  // The quad's share of the target times the pass scale: content 100 px in a 200 px target with
  // scaleX 1 gives 0.5, half the width.
  const float sx = info.contentWidth / (float)info.width * info.scaleX;
  const float sy = info.contentHeight / (float)info.height * info.scaleY;

  // The scratch texture is held for this pass only and given back to the
  // owner's pool on every way out.
  std::shared_ptr<CTextureItemWrapper> scratch = AcquireTexture(GetOwnerKey(), info.width, info.height, 4, GL_LINEAR);
  // A merge box set for this target limits the merge to where the source
  // has content (the whole target otherwise); it is used once.
  MergeBox box;
  box.w = info.width;
  box.h = info.height;
  // Only a merge uses the box, and only when it was set for this target size. It is clipped to the
  // target: x -1 with w 52 in a 100 px target gives x0 0, x1 51 and w 51.
  if (info.fillMode == 4 && m_mergeBox.width == info.width && m_mergeBox.height == info.height) {
    const int32_t x0 = std::max(m_mergeBox.x, 0), y0 = std::max(m_mergeBox.y, 0);
    const int32_t x1 = std::min(m_mergeBox.x + m_mergeBox.w, info.width);
    const int32_t y1 = std::min(m_mergeBox.y + m_mergeBox.h, info.height);
    box.x = x0;
    box.y = y0;
    box.w = std::max(x1 - x0, 0);
    box.h = std::max(y1 - y0, 0);
  }
  // Cleared on every pass, so a box never reaches a later pass.
  m_mergeBox = MergeBox();

  p.Use();
  m_quad[8] = 1.0f;
  m_quad[18] = 1.0f;
  SetupVertices();
  p.SetMat4("uTexMVP", glm::mat4(1.0f));
  p.SetIntCached("uFlipX", info.flipX ? 1 : 0);
  p.SetIntCached("uFlipY", info.flipY ? 1 : 0);
  p.SetIntCached("uAlphaSample", 0);
  p.SetIntCached("uFillColor", 0);
  p.SetIntCached("uMerge", 0);

  // Any fill mode other than 0 or 4 returns -1 with nothing drawn.
  switch (info.fillMode) {
    case 0:
      // Clears the target to transparent black only when overwrite is set.
      BindTarget(info.framebuffer, info.targetTexture, info.width, info.height, info.overwrite);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, info.inputTexture);
      p.SetIntCached("sampleRGB", 0);
      // Without an alpha texture, uAlphaSample stays 0 from the reset above.
      if (info.alphaTexture) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, info.alphaTexture);
        p.SetIntCached("resourceRGB", 1);
        p.SetIntCached("uAlphaSample", 1);
      }
      break;
    case 4: {
      // A pool that cannot give the scratch copy leaves the target as it was.
      if (!scratch || !scratch->GetTextureId()) return -1;
      p.SetIntCached("uMerge", 1);
      // With framebuffer 0 the currently bound framebuffer is used, and the target is attached to
      // it.
      if (info.framebuffer) glBindFramebuffer(GL_FRAMEBUFFER, info.framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, info.targetTexture, 0);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, scratch->GetTextureId());
      // Copies the box of the target's current content into the scratch texture at the same
      // offsets, so the shader reads the old content from unit 1 while writing the target; outside
      // the box the scissor keeps the draw away.
      if (box.w > 0 && box.h > 0) glCopyTexSubImage2D(GL_TEXTURE_2D, 0, box.x, box.y, box.x, box.y, box.w, box.h);
      glBindTexture(GL_TEXTURE_2D, info.inputTexture);
      p.SetIntCached("sampleRGB", 0);
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, scratch->GetTextureId());
      p.SetIntCached("resourceRGB", 1);
      p.SetIntCached("uBlendingMode", info.blendingMode);
      break;
    }
    default:
      return -1;
  }

  p.SetFloatCached("uOpacity", info.opacity);
  glViewport(0, 0, info.width, info.height);
  // In the plain case colour becomes src*alpha + dst*(1-alpha) and alpha becomes src + dst*(1-src
  // alpha).
  if (info.overwrite) {
    glDisable(GL_BLEND);
  } else {
    glEnable(GL_BLEND);
    if (info.saturateBlend)
      glBlendFuncSeparate(GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    else
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  // Fill mode 0 always has the full box, so only a clipped merge turns the scissor on.
  const bool scissor = box.w != info.width || box.h != info.height;
  if (scissor) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(box.x, box.y, box.w, box.h);
  }
  // An empty box draws nothing, yet the pass still returns 0.
  if (box.w > 0 && box.h > 0) SetMVP(info.transX, info.transY, aspect, info.rotation, sx, sy);
  if (scissor) glDisable(GL_SCISSOR_TEST);
  // Unbinds both units and leaves unit 0 active.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  return 0;
}

TransformEffect::TransformEffect(void* ownerKey, const std::string& resourceFolder, const std::string& shaderFolder,
                                 int32_t sceneWidth, int32_t sceneHeight)
    : BaseEffect(ownerKey, shaderFolder, resourceFolder, sceneWidth, sceneHeight) {
  // Kind 1 is the number ImageEffectKind gives for "transform".
  m_nKind = 1;
}

TransformEffect::~TransformEffect() = default;

// Each call appends one more set; earlier sets stay, and the base's -1 is not passed on.
int32_t TransformEffect::Init(const rapidjson::Value* node) {
  m_info.Clear();
  AddParamSet(node);
  BaseEffect::Init(node);
  return 0;
}

void TransformEffect::AddParamSet(const rapidjson::Value* node) {
  ParamMap map;
  if (node) ParseAnimation(node, &map);
  m_sets.push_back(std::move(map));
}

// Order of lookup: an index out of range or a missing name gives the table default, a constant
// gives its value, an animation is evaluated at time.
float TransformEffect::GetParam(size_t index, const char* name, int64_t time, int64_t duration) const {
  if (index >= m_sets.size()) return DefaultOf(name);
  const ParamMap& map = m_sets[index];
  auto it = map.find(name);
  if (it == map.end()) return DefaultOf(name);
  if (!it->second->animation) return it->second->value;
  return (float)it->second->animation->GetValue(time, duration);
}

// Folds set i into info. Translations given in scene units become frame pixels times the item's
// scale: Ws 1000, W 500, transX 100 and sx 2 give tx 100.
void TransformEffect::ComposePass(size_t i, ImageEffectRendInfo& info, const qorRenderFrame& frame,
                                  const qorImageParam* param) const {
  const int64_t t = frame.time;
  const int64_t d = frame.duration;
  const float W = (float)frame.width;
  const float H = (float)frame.height;
  const float Ws = (float)m_nSceneWidth;
  const float Hs = (float)m_nSceneHeight;
  const float w = (float)info.width;
  const float h = (float)info.height;
  // The item's scale enters every set; its rotation and centre the last.
  const float sx = param ? param->scaleX : 1.0f;
  const float sy = param ? param->scaleY : 1.0f;
  float r = 0, ox = 0, oy = 0;
  // Only the last set gets the item's rotation and centre. The centre is scaled by frame size over
  // output size: W 1080, an output of 540 and centerX 0.1 give ox 0.2.
  if (param && i + 1 == m_sets.size()) {
    float rw = 0, rh = 0;
    OutputSize(frame, &rw, &rh);
    r = param->rotation;
    ox = param->centerX * (W / rw);
    oy = param->centerY * (H / rh);
  }
  const float tx = GetParam(i, "transX", t, d) / Ws * W * sx;
  const float ty = -GetParam(i, "transY", t, d) / Hs * H * sy;
  // From the second set on, the anchor is taken relative to the position the earlier sets
  // produced, turned back into pixels (transX * w / 2).
  const float ax = (i > 0 ? -info.transX * w / 2 : 0.0f) + GetParam(i, "anchorX", t, d) / Ws * W * sx;
  const float ay = (i > 0 ? -info.transY * h / 2 : 0.0f) + GetParam(i, "anchorY", t, d) / Hs * H * sy;
  const float theta = -GetParam(i, "rotationZ", t, d);
  const float scaleX = GetParam(i, "scaleX", t, d);
  const float scaleY = GetParam(i, "scaleY", t, d);
  float rx = 0, ry = 0, qx = 0, qy = 0;
  RotateAboutPivot(ax, ay, theta, (int)info.width, (int)info.height, &rx, &ry);
  ScaleAboutPivot(ax, ay, scaleX, scaleY, (int)info.width, (int)info.height, &qx, &qy);
  // rx, ry, qx and qy are added in the same device units as transX before the sum is turned into
  // pixels.
  const float px = tx + (info.transX + rx + qx) * w / 2;
  const float py = ty + (info.transY + ry + qy) * h / 2;
  // Rotates the pixel position about the target centre by the item rotation, turned from degrees
  // to radians, by way of polar coordinates.
  const float phi = std::atan2(py, px) + r * 0.017453292f;
  const float rho = std::sqrt(px * px + py * py);
  info.transX = rho * std::cos(phi) / w * 2 + ox;
  info.transY = rho * std::sin(phi) / h * 2 + oy;
  // Rotations add up, scales and opacity multiply, over every set.
  info.rotation += theta + r;
  info.scaleX *= scaleX;
  info.scaleY *= scaleY;
  info.opacity *= GetParam(i, "opacity", t, d);
}

// Starts from the unit quad's four corners and the point (0, 1.25); a null frame or param leaves
// the points untouched. Works on a copy of m_info with m_info's own width and height, not the
// sizes Apply reads from the textures.
void TransformEffect::UpdateGeometry(const qorRenderFrame* frame, qorImageParam* param) {
  if (!frame || !param) return;
  static const float kUnit[10] = {-1, 1, 1, 1, 1, -1, -1, -1, 0, 1.25f};
  for (int k = 0; k < 10; ++k) param->outPoints[k] = Round4(kUnit[k]);
  ImageEffectRendInfo info = m_info;
  // Without a placement size there is nothing to map; the points stay at
  // the unit quad.
  if (info.width <= 0 || info.height <= 0) return;
  for (size_t i = 0; i < m_sets.size(); ++i) ComposePass(i, info, *frame, param);
  float rw = 0, rh = 0;
  OutputSize(*frame, &rw, &rh);
  // Uses the aspect of the output rectangle, not the target's, in the same product as MakeMVP.
  const float a = rh / rw;
  glm::mat4 m = glm::ortho(-1.0f, 1.0f, -a, a, 0.1f, 0.0f);
  m = glm::translate(m, glm::vec3(info.transX, info.transY * a, 0.0f));
  m = glm::rotate(m, glm::radians(info.rotation), glm::vec3(0.0f, 0.0f, 1.0f));
  m = glm::scale(m, glm::vec3(info.contentWidth / (float)info.width * info.scaleX,
                              info.contentHeight / (float)info.height * info.scaleY * a, 1.0f));
  // An orthographic product keeps w at 1, so x and y are used without dividing.
  for (int k = 0; k < 5; ++k) {
    const glm::vec4 v = m * glm::vec4(param->outPoints[2 * k], param->outPoints[2 * k + 1], 0.0f, 1.0f);
    param->outPoints[2 * k] = Round4(v.x);
    param->outPoints[2 * k + 1] = Round4(v.y);
  }
}

// Steps run in this order: sizes, compose, output points, draw, then the merge box for the next
// merge.
int32_t TransformEffect::Apply(const qorRenderFrame* frame, qorImageParam* param) {
  if (!frame || frame->targetTexture == 0) return 0;
  // A program that failed to build draws nothing.
  if (!m_pProgram) return -1;
  ImageEffectRendInfo info = m_info;
  quad_gl::DefaultSizes(frame->targetTexture, frame->inTexture, &info.width, &info.height, &info.contentWidth,
                        &info.contentHeight);
  if (info.width <= 0 || info.height <= 0) return -1;
  for (size_t i = 0; i < m_sets.size(); ++i) ComposePass(i, info, *frame, param);
  info.targetTexture = frame->targetTexture;
  info.inputTexture = frame->inTexture;
  info.framebuffer = frame->targetFbo;
  UpdateGeometry(frame, param);
  const int32_t result = Rend(info);
  // Only an overwriting draw cleared the target, so only then is everything outside the quad known
  // to be transparent.
  if (result == 0 && info.overwrite) {
    // The target now holds the quad on transparent black: a merge of it
    // needs only the quad's pixel box (one pixel more for the filtering).
    const float aspect = (float)info.height / (float)info.width;
    const glm::mat4 m =
        MakeMVP(info.transX, info.transY, aspect, info.rotation, info.contentWidth / (float)info.width * info.scaleX,
                info.contentHeight / (float)info.height * info.scaleY);
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    // Each corner goes from device units to target pixels: v.x 0.5 in a 200 px target gives 150.
    for (const glm::vec2 c : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(-1, 1), glm::vec2(1, 1)}) {
      const glm::vec4 v = m * glm::vec4(c, 0.0f, 1.0f);
      const float px = (v.x / v.w + 1.0f) * 0.5f * (float)info.width;
      const float py = (v.y / v.w + 1.0f) * 0.5f * (float)info.height;
      x0 = std::min(x0, px);
      y0 = std::min(y0, py);
      x1 = std::max(x1, px);
      y1 = std::max(y1, py);
    }
    // Non-finite corners set no box, so the next merge covers the whole target.
    if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) {
      // Widens by one pixel each side and limits it to -1..size+1; Rend clips the rest. x0 10.3
      // and x1 59.6 give lx 9, hx 61 and width 52.
      const float lx = std::max(std::floor(x0) - 1.0f, -1.0f), ly = std::max(std::floor(y0) - 1.0f, -1.0f);
      const float hx = std::min(std::ceil(x1) + 1.0f, (float)info.width + 1.0f);
      const float hy = std::min(std::ceil(y1) + 1.0f, (float)info.height + 1.0f);
      // A collapsed box is still recorded as zero-sized, so the next merge into this size copies
      // and draws nothing.
      if (hx > lx && hy > ly)
        SetMergeBox((int32_t)lx, (int32_t)ly, (int32_t)(hx - lx), (int32_t)(hy - ly), info.width, info.height);
      else
        SetMergeBox(0, 0, 0, 0, info.width, info.height);
    }
  }
  return result;
}

// Only "transform" is known; a null name gives 0.
int32_t ImageEffectKind(const char* name) {
  if (!name) return 0;
  return std::strcmp(name, "transform") == 0 ? 1 : 0;
}

// The folders are passed in TransformEffect's order, which hands them to the base swapped. The
// caller still has to call Init.
std::unique_ptr<BaseEffect> CreateImageEffect(void* ownerKey, const std::string& resourceFolder,
                                              const std::string& shaderFolder, int32_t sceneWidth, int32_t sceneHeight,
                                              const rapidjson::Value& node) {
  const rapidjson::Value* name = Member(&node, "name");
  if (!name || !name->IsString() || ImageEffectKind(name->GetString()) != 1) return nullptr;
  return std::unique_ptr<BaseEffect>(
      new TransformEffect(ownerKey, resourceFolder, shaderFolder, sceneWidth, sceneHeight));
}

}  // namespace qor_image
