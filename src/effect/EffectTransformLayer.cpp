/*
 * Draws the input texture as one full-frame quad through the "transform" program, under a matrix
 * built again on each Rend from animated parameters. Init reads the parameters named in
 * TransformDefaults and the "st" fit mode from the layer node. SetGroupTransform reads a second
 * set of the same parameters from the group's leading "transform" object. Rend evaluates the
 * layer's own set at the frame's point t into the working members. When all sizes are known,
 * ApplyGroupTransform adds the group set on top and turns scene pixels into device units. The fit
 * scale is multiplied in last, and the matrix is uploaded.
 */
#include "effect/EffectTransformLayer.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/BaseLog.h"
#include "core/Result.h"
#include "effect/EffectTools.h"

namespace qor_effect {

namespace {

// The names this layer animates, with their values when a node gives none: full opacity, unit
// scale, and no offset, rotation or anchor. The vector is allocated once and never deleted, so no
// destructor runs for it at exit.
const std::vector<std::pair<std::string, float>>& TransformDefaults() {
  static const auto* d = new std::vector<std::pair<std::string, float>>{
      {"opacity", 1.0f},   {"scaleX", 1.0f},    {"scaleY", 1.0f},    {"transX", 0.0f},  {"transY", 0.0f},
      {"rotationX", 0.0f}, {"rotationY", 0.0f}, {"rotationZ", 0.0f}, {"anchorX", 0.0f}, {"anchorY", 0.0f}};
  return *d;
}

// True only for one of the ten names above. Null never matches, so nameless items and other keys
// are not parsed as parameters.
bool IsTransformParam(const char* name) {
  if (!name) return false;
  for (const auto& d : TransformDefaults())
    if (d.first == name) return true;
  return false;
}

constexpr float kDegToRad = 0.017453292f;

// Evaluated floats below this are taken as zero, so rotations that would change nothing are
// skipped.
bool AboutZero(float v) { return std::fabs(v) < 1e-5f; }

// Turns (x, y) about the origin by `radians`.
void RotatePoint(float& x, float& y, float radians) {
  // Goes through polar form. Example: (1, 0) turned by pi/2 gives angle pi/2 and length 1, so
  // (about 0, 1).
  const float angle = std::atan2(y, x) + radians;
  const float length = std::sqrt(x * x + y * y);
  x = length * std::cos(angle);
  y = length * std::sin(angle);
}

}  // namespace

EffectTransform2DLayer::EffectTransform2DLayer() { AddParams(TransformDefaults()); }

int32_t EffectTransform2DLayer::Init(const EffectLayerConfig& config) {
  m_node = config.node;
  m_program = GetProgram("transform", true, true);
  // The group is read before the node check, so a layer without a node still follows its group.
  SetGroupTransform(config.groupLayers);
  if (!m_node) {
    // Without a node, fit mode 2 is used and Init succeeds even without a program. Rend then
    // returns -1 if the program is missing.
    m_fitMode = 2;
    return 0;
  }
  if (!m_program) {
    QLOG_INFO("[error info] shader pointer is null");
    return qor::kErrFailed;
  }
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, m_node) {
    if (!e->string) continue;
    if (IsTransformParam(e->string))
      ParseParam(e);
    else if (std::string(e->string) == "st" && cJSON_IsNumber(e))
      m_fitMode = e->valueint;
  }
  return 0;
}

int32_t EffectTransform2DLayer::SetGroupTransform(const cJSON* group) {
  // A null group leaves m_groupParams empty, which ApplyGroupTransform takes as no group at all.
  if (!group) return -1;
  // Defaults go in before the shape check, so a group whose first member is not "transform" still
  // gets identity values, even though -1 is returned.
  AddParamsTo(m_groupParams, TransformDefaults());
  const cJSON* first = group->child;
  if (!cJSON_IsObject(group) || !first || !first->string || std::string(first->string) != "transform") return -1;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, first) {
    if (e->string && IsTransformParam(e->string)) ParseParamInto(m_groupParams, e, std::string());
  }
  return 0;
}

// The group's Z rotation turns the layer's translation and anchor, still in scene pixels, before
// the group's own offsets are added. Translations, anchors and rotations add; scales multiply.
int32_t EffectTransform2DLayer::ApplyGroupTransform(float t, int32_t ow, int32_t oh, int32_t sw, int32_t sh) {
  float gsx = 1.0f, gsy = 1.0f;
  if (!m_groupParams.empty()) {
    gsx = EvalParam(m_groupParams, "scaleX", t);
    gsy = EvalParam(m_groupParams, "scaleY", t);
    const float gtx = EvalParam(m_groupParams, "transX", t);
    const float gty = EvalParam(m_groupParams, "transY", t);
    const float gax = EvalParam(m_groupParams, "anchorX", t);
    const float gay = EvalParam(m_groupParams, "anchorY", t);
    const float grz = EvalParam(m_groupParams, "rotationZ", t);
    if (!AboutZero(grz) && !(AboutZero(m_transX) && AboutZero(m_transY)))
      RotatePoint(m_transX, m_transY, grz * kDegToRad);
    if (!AboutZero(grz) && !(AboutZero(m_anchorX) && AboutZero(m_anchorY)))
      RotatePoint(m_anchorX, m_anchorY, grz * kDegToRad);
    m_transX += gtx;
    m_transY += gty;
    m_anchorX += gax;
    m_anchorY += gay;
    m_rotationX += EvalParam(m_groupParams, "rotationX", t);
    m_rotationY += EvalParam(m_groupParams, "rotationY", t);
    m_rotationZ += grz;
    m_scaleX *= gsx;
    m_scaleY *= gsy;
  }
  // sw and sh are nonzero here, because Rend calls this only when all four sizes are nonzero.
  // Dividing by the scene side and doubling maps a scene span onto the 2-unit device span.
  // Example: transX 480, sw 1920, gsx 1 gives 480 / 1920 * 2 = 0.5.
  m_anchorX = m_anchorX / (float)sw * 2.0f * gsx;
  m_anchorY = m_anchorY / (float)sh * 2.0f * gsy;
  m_transX = m_transX / (float)sw * 2.0f * gsx;
  m_transY = m_transY / (float)sh * 2.0f * gsy;
  // Output size over scene size: ow 960 and sw 1920 give 0.5.
  m_trackScaleX = (float)ow / (float)sw;
  m_trackScaleY = (float)oh / (float)sh;
  return 0;
}

int32_t EffectTransform2DLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo* info) {
  if (!m_program || !frame || !param || !info) return -1;
  const float t = EvalPoint(param);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  m_program->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  m_program->SetIntCached("u_inputImage", 0);

  // A zero size counts as no fitting rather than a division by zero.
  const float aout = frame->width > 0 && frame->height > 0 ? (float)frame->width / (float)frame->height : 1.0f;
  const float ain =
      info->inputWidth > 0 && info->inputHeight > 0 ? (float)info->inputWidth / (float)info->inputHeight : aout;
  float fx = 1.0f, fy = 1.0f;
  int32_t mode = m_fitMode;
  // Mode 0 leaves the quad unscaled, but only when the requested aspect matches the frame's
  // closest ratio. Otherwise mode 2 is used.
  if (mode == 0 && param->aspect != EffectTools::GetClosestRatio(frame->width, frame->height, false)) mode = 2;
  // Example with a 1920x1080 frame (aout 1.778) and a 1080x1080 input (ain 1). Mode 1 gives fx
  // 0.5625 and fy 1, which is the input's pixel size. Mode 2 gives fy 1.778, a square that covers
  // the frame. Mode 3 gives fx 0.5625, a square inside it.
  if (mode == 1) {
    if (frame->width) fx = (float)info->inputWidth / (float)frame->width;
    if (frame->height) fy = (float)info->inputHeight / (float)frame->height;
  } else if (mode == 2) {
    if (ain > aout)
      fx = ain / aout;
    else
      fy = aout / ain;
  } else if (mode == 3) {
    if (ain > aout)
      fy = aout / ain;
    else
      fx = ain / aout;
  }

  // The working values restart from the layer's own parameters on every Rend, since
  // ApplyGroupTransform adds to them and scales them in place.
  m_anchorX = EvalParam(m_params, "anchorX", t);
  m_anchorY = EvalParam(m_params, "anchorY", t);
  m_transX = EvalParam(m_params, "transX", t);
  m_transY = EvalParam(m_params, "transY", t);
  m_rotationX = EvalParam(m_params, "rotationX", t);
  m_rotationY = EvalParam(m_params, "rotationY", t);
  m_rotationZ = EvalParam(m_params, "rotationZ", t);
  m_scaleX = EvalParam(m_params, "scaleX", t);
  m_scaleY = EvalParam(m_params, "scaleY", t);
  if (info->outputWidth && info->outputHeight && info->sceneWidth && info->sceneHeight)
    ApplyGroupTransform(t, info->outputWidth, info->outputHeight, info->sceneWidth, info->sceneHeight);
  m_scaleX *= fx;
  m_scaleY *= fy;

  // Applied to a vertex from the last call upward: track scale first, then a shift putting the
  // anchor at the origin, then scale, rotation about Z, Y and X, and finally the move back by the
  // anchor plus the translation. The Y terms are negated and divided by aout.
  glm::mat4 m(1.0f);
  m = glm::translate(m, glm::vec3(m_transX, -m_transY / aout, 0.0f));
  m = glm::translate(m, glm::vec3(m_anchorX, -m_anchorY / aout, 0.0f));
  m = glm::rotate(m, m_rotationX * kDegToRad, glm::vec3(1.0f, 0.0f, 0.0f));
  m = glm::rotate(m, m_rotationY * kDegToRad, glm::vec3(0.0f, 1.0f, 0.0f));
  m = glm::rotate(m, -m_rotationZ * kDegToRad, glm::vec3(0.0f, 0.0f, 1.0f));
  m = glm::scale(m, glm::vec3(m_scaleX, m_scaleY, 1.0f));
  m = glm::translate(m, glm::vec3(-m_anchorX, m_anchorY / aout, 0.0f));
  m = glm::scale(m, glm::vec3(m_trackScaleX, m_trackScaleY, 1.0f));
  // The orthographic box spans -1..1 in x and y, so the matrix's x and y come out in device units
  // unchanged.
  const glm::mat4 p = glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, 100.1f, 0.0f);
  m_program->SetMat4("u_MVP", p * m);
  m_program->SetFloatCached("u_o", EvalParam(m_params, "opacity", t));
  m_program->SetFloatCached("u_ratio", aout);
  BindQuad();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  return 0;
}

}  // namespace qor_effect
