/*
 * Works out where a subtitle track is placed on each frame from a stack of parameter sets. Each
 * set answers a parameter by name with a constant, an animation or a built-in default. Pass turns
 * one set into a position in half-width and half-height units plus rotation angles. ShiftPass
 * accumulates a correction into prop, and ComposePass subtracts it while folding every set into an
 * EffectRendInfo. UpdateGeometry runs all shift passes before all compose passes, because
 * ComposePass reads the shift, and then maps the five outline points through an orthographic
 * matrix; Apply composes the placement and renders it.
 */
#include "subtitle/TransformEffect.h"

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

#include "render/QuadGl.h"

#include "subtitle/ParamAnimation.h"
#include "subtitle/PivotMath.h"

namespace {

// Fallback value for a parameter that a set does not define.
struct Default {
  const char* name;
  float value;
};
// The identity placement: no translation, anchor or rotation, full opacity and unit scale.
constexpr Default kDefaults[] = {{"transX", 0},  {"transY", 0},    {"opacity", 1}, {"anchorX", 0},
                                 {"anchorY", 0}, {"rotationZ", 0}, {"scaleX", 1},  {"scaleY", 1}};

// Linear search by string comparison; a name missing from the table gives 0.
float DefaultOf(const char* name) {
  for (const Default& d : kDefaults)
    if (std::string(d.name) == name) return d.value;
  return 0;
}

// Output rectangle of a frame (pixels); an empty one counts as the frame.
void OutputSize(const qorRenderFrame& frame, float* rw, float* rh) {
  *rw = (float)(frame.viewport[2] - frame.viewport[0]);
  *rh = (float)(frame.viewport[3] - frame.viewport[1]);
  // A viewport with a non-positive width or height falls back to the frame size, so a zeroed
  // viewport {0,0,0,0} on a 1920x1080 frame yields 1920 and 1080.
  if (*rw <= 0 || *rh <= 0) {
    *rw = (float)frame.width;
    *rh = (float)frame.height;
  }
}

// Rounds to four decimal places through double, so 0.123456 becomes 0.1235.
float Round4(float v) { return (float)(std::round((double)v * 10000.0) / 10000.0); }

}  // namespace

TransformEffect::TransformEffect(void* ownerKey, const std::string& resourceFolder, const std::string& shaderFolder,
                                 int32_t sceneWidth, int32_t sceneHeight)
    : BaseEffect(ownerKey, shaderFolder, resourceFolder, sceneWidth, sceneHeight) {
  m_nKind = 1;
}

TransformEffect::~TransformEffect() = default;

int32_t TransformEffect::Init(const CJsonNode* node) {
  // Only the base placement is reset here; m_sets keeps any sets that were added earlier.
  m_info = EffectRendInfo();
  AddParamSet(node);
  BaseEffect::Init(node);
  return 0;
}

void TransformEffect::AddParamSet(const CJsonNode* node) {
  ParamMap map;
  // A null node still appends an empty set, so it takes up an index and every GetParam on that
  // index returns the defaults.
  if (node) ParseAnimation(node, &map);
  m_sets.push_back(std::move(map));
}

// Resolution order: an index past the last set or a name absent from the set gives the table
// default, a parameter without animation gives its constant, and otherwise the animation is
// evaluated at `time`.
float TransformEffect::GetParam(size_t index, const char* name, int64_t time, int64_t duration) const {
  if (index >= m_sets.size()) return DefaultOf(name);
  const ParamMap& map = m_sets[index];
  auto it = map.find(name);
  if (it == map.end()) return DefaultOf(name);
  if (!it->second->animation) return it->second->value;
  // Animations see the low 32 bits of the duration.
  return (float)it->second->animation->GetValue(time, (int64_t)(int32_t)duration);
}

// Translation and anchor are converted from scene units to frame pixels, so transX 96 in a
// 1920-wide scene on a 1280-wide frame gives 64 px; the y values are negated. The user Scale and
// Angle in prop apply only to set 0. For later sets the anchor also subtracts the position already
// in info, in pixels.
TransformEffect::Placement TransformEffect::Pass(size_t i, const EffectRendInfo& info, const qorRenderFrame& frame,
                                                 const qorSubttProp* prop) const {
  const int64_t t = frame.time;
  const int64_t d = frame.duration;
  const float W = (float)frame.width;
  const float H = (float)frame.height;
  const float Ws = (float)m_nSceneWidth;
  const float Hs = (float)m_nSceneHeight;
  const float w = (float)info.width;
  const float h = (float)info.height;
  Placement p;
  p.s = (i == 0 && prop) ? prop->Scale : 1.0f;
  p.r = (i == 0 && prop) ? prop->Angle : 0.0f;
  p.tx0 = GetParam(i, "transX", t, d) / Ws * W;
  p.ty0 = -GetParam(i, "transY", t, d) / Hs * H;
  const float tx = p.tx0 * p.s;
  const float ty = p.ty0 * p.s;
  const float ax = (i > 0 ? -info.transX * w / 2 : 0.0f) + GetParam(i, "anchorX", t, d) / Ws * W * p.s;
  const float ay = (i > 0 ? -info.transY * h / 2 : 0.0f) + GetParam(i, "anchorY", t, d) / Hs * H * p.s;
  p.theta = -GetParam(i, "rotationZ", t, d);
  float rx = 0, ry = 0, qx = 0, qy = 0;
  RotateAboutPivot(ax, ay, p.theta, (int)info.width, (int)info.height, &rx, &ry);
  ScaleAboutPivot(ax, ay, GetParam(i, "scaleX", t, d), GetParam(i, "scaleY", t, d), (int)info.width, (int)info.height,
                  &qx, &qy);
  // The pivot offsets rx, qx are in half-width units, so the sum is multiplied by w/2 to give
  // pixels before the scaled translation is added.
  const float px = (info.transX + rx + qx) * w / 2 + tx;
  const float py = (info.transY + ry + qy) * h / 2 + ty;
  // The point is rotated about the origin by the user Angle through its polar form; 0.017453292
  // converts degrees to radians.
  const float phi = std::atan2(py, px) + p.r * 0.017453292f;
  const float rho = std::sqrt(px * px + py * py);
  // Dividing by w/2 returns to half-width units: px equal to w/2 gives X = 1.
  p.X = rho * std::cos(phi) / w * 2;
  p.Y = rho * std::sin(phi) / h * 2;
  return p;
}

// Records how far the pivots and rotation moved the set away from its plain position and
// translation (J, K). Each pass folds this into the running shift as (new + old) / (i + 1), so
// with two sets the shift becomes (d1 + d0) / 2.
void TransformEffect::ShiftPass(size_t i, const EffectRendInfo& info, const qorRenderFrame& frame,
                                qorSubttProp* prop) const {
  if (!prop) return;
  const Placement p = Pass(i, info, frame, prop);
  // A zero scale has no position of its own to cancel (the points collapse
  // to their centre afterwards); dividing by it would poison every point.
  if (p.s == 0.0f) return;
  const float J = info.transX / p.s + p.tx0 / (float)info.width * 2;
  const float K = info.transY / p.s + p.ty0 / (float)info.height * 2;
  prop->transformShiftX = (p.X - J + prop->transformShiftX) / (float)(i + 1);
  prop->transformShiftY = (p.Y - K + prop->transformShiftY) / (float)(i + 1);
}

void TransformEffect::ComposePass(size_t i, EffectRendInfo& info, const qorRenderFrame& frame,
                                  const qorSubttProp* prop) const {
  const Placement p = Pass(i, info, frame, prop);
  float ox = 0, oy = 0;
  // The user position is added only on the last set, so it is applied once. It is scaled by frame
  // size over output size: posX 0.5 with a 1920-wide frame and a 960-wide viewport adds 1.0.
  if (prop && i + 1 == m_sets.size()) {
    float rw = 0, rh = 0;
    OutputSize(frame, &rw, &rh);
    ox = prop->posX * ((float)frame.width / rw);
    oy = prop->posY * ((float)frame.height / rh);
  }
  info.transX = p.X + ox;
  info.transY = p.Y + oy;
  if (prop) {
    info.transX -= prop->transformShiftX;
    info.transY -= prop->transformShiftY;
  }
  // Rotation adds up in degrees across sets, while scale and opacity multiply, so a scale of 2 in
  // set 0 and 0.5 in set 1 compose to 1.
  info.rotation = info.rotation + p.theta + p.r;
  const int64_t t = frame.time;
  const int64_t d = frame.duration;
  info.scaleX *= GetParam(i, "scaleX", t, d);
  info.scaleY *= GetParam(i, "scaleY", t, d);
  info.opacity *= GetParam(i, "opacity", t, d);
}

// The shift is zeroed first because ShiftPass reads its previous value. The shift passes read the
// unchanged base m_info, while the compose passes accumulate into a copy. The aspect ratio a
// (1080/1920 = 0.5625) sets the y range of the projection and scales the y translation and scale.
void TransformEffect::UpdateGeometry(const qorRenderFrame* frame, qorSubttProp* prop) {
  if (!frame || !prop) return;
  EffectRendInfo info = m_info;
  float rw = 0, rh = 0;
  OutputSize(*frame, &rw, &rh);
  const float a = rh / rw;
  prop->transformShiftX = 0;
  prop->transformShiftY = 0;
  for (size_t i = 0; i < m_sets.size(); ++i) ShiftPass(i, m_info, *frame, prop);
  for (size_t i = 0; i < m_sets.size(); ++i) ComposePass(i, info, *frame, prop);

  glm::mat4 m = glm::ortho(-1.0f, 1.0f, -a, a, 0.1f, 0.0f);
  m = glm::translate(m, glm::vec3(info.transX, info.transY * a, 0.0f));
  m = glm::rotate(m, glm::radians(info.rotation), glm::vec3(0.0f, 0.0f, 1.0f));
  m = glm::scale(m, glm::vec3(info.contentWidth / (float)info.width * info.scaleX,
                              info.contentHeight / (float)info.height * info.scaleY * a, 1.0f));
  // Five x,y pairs (ten floats) are transformed in place, and each result is rounded to four
  // decimals.
  for (int k = 0; k < 5; ++k) {
    const glm::vec4 v = m * glm::vec4(prop->outlinePoints[2 * k], prop->outlinePoints[2 * k + 1], 0.0f, 1.0f);
    prop->outlinePoints[2 * k] = Round4(v.x);
    prop->outlinePoints[2 * k + 1] = Round4(v.y);
  }
  // With a zero user scale, all five points collapse to the mean of the first four; corners at
  // (±1, ±1) all become (0, 0).
  if (prop->Scale == 0.0f) {
    float cx = 0, cy = 0;
    for (int k = 0; k < 4; ++k) {
      cx += prop->outlinePoints[2 * k];
      cy += prop->outlinePoints[2 * k + 1];
    }
    cx /= 4;
    cy /= 4;
    for (int k = 0; k < 5; ++k) {
      prop->outlinePoints[2 * k] = cx;
      prop->outlinePoints[2 * k + 1] = cy;
    }
  }
}

// Returns 0 and draws nothing without a target texture. Unlike UpdateGeometry, it does not reset
// the shift, so it subtracts whatever shift prop currently holds.
int32_t TransformEffect::Apply(const qorRenderFrame* frame, const qorSubttProp* prop) {
  if (!frame || frame->targetTexture == 0) return 0;
  // A program that failed to build draws nothing.
  if (!m_pProgram) return -1;
  EffectRendInfo info = m_info;
  quad_gl::DefaultSizes(frame->targetTexture, frame->inTexture, &info.width, &info.height, &info.contentWidth,
                        &info.contentHeight);
  // The sizes must be filled first, because Pass divides by info.width and info.height.
  for (size_t i = 0; i < m_sets.size(); ++i) ComposePass(i, info, *frame, prop);
  info.targetTexture = frame->targetTexture;
  info.inputTexture = frame->inTexture;
  info.framebuffer = frame->targetFbo;
  return Rend(info);
}
