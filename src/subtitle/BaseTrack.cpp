/*
 * Builds and runs a subtitle track's effects: it maps JSON effect names to effect classes, reads
 * the track's timing, source and blending parameters, and draws the track's texture into a target
 * through a draw effect. A track with a parent uses the parent's draw effect and design duration,
 * and a track without one creates its own BaseEffect on first use. parseParams keeps one transform
 * effect (kind 1) and queues the other effects. RendPostEffects runs those queued effects,
 * alternating between two pooled ping-pong textures, which AcquirePingPong must provide first.
 * LocalTime and AmendedDuration stretch or shift the track's window when the group runs longer
 * than its design duration.
 */
#include "subtitle/BaseTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/RellJson.h"
#include "render/QuadGl.h"
#include "subtitle/CaptionConstraint.h"
#include "subtitle/GroupTrack.h"
#include "subtitle/ShaderEffects.h"
#include "subtitle/SubttLog.h"
#include "subtitle/TransformEffect.h"

namespace {

// Linear search of parallel name and value arrays. A null name or no match gives 0, so 0 means
// "unknown" for every table in this file.
int32_t FromTable(const char* name, const char* const* names, const int32_t* values, size_t count) {
  if (!name) return 0;
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(name, names[i]) == 0) return values[i];
  return 0;
}

}  // namespace

// Gives 0 for a null node, a missing "name" or an unlisted name, and CreateTrackEffect then
// returns nullptr.
int32_t TrackEffectCode(const CJsonNode* node) {
  static const char* const kNames[] = {"transform", "alphaPattern", "colorRemap",
                                       "dirBlur",   "gaussianBlur", "chromaticAberration"};
  static const int32_t kValues[] = {1, 2, 3, 4, 5, 6};
  return node ? FromTable(node->GetValue("name"), kNames, kValues, 6) : 0;
}

// The caller owns the effect returned, which has not had Init called yet.
BaseEffect* CreateTrackEffect(void* owner, const std::string& styleFolder, const std::string& shaderFolder,
                              int32_t width, int32_t height, const CJsonNode* node) {
  switch (TrackEffectCode(node)) {
    case 1:
      return new TransformEffect(owner, styleFolder, shaderFolder, width, height);
    case 2:
      return new AlphaPatternEffect(owner, styleFolder, shaderFolder, width, height);
    case 3:
      return new ColorRemapEffect(owner, styleFolder, shaderFolder, width, height);
    case 4:
      return new DirBlurEffect(owner, styleFolder, shaderFolder, width, height);
    case 5:
      return new GaussianBlurEffect(owner, styleFolder, shaderFolder, width, height);
    case 6:
      return new ChromaticAberrationEffect(owner, styleFolder, shaderFolder, width, height);
    default:
      return nullptr;
  }
}

BaseTrack::BaseTrack(void* ownerKey, GroupTrack* parent, const std::string& styleFolder, const std::string& appFolder,
                     int32_t width, int32_t height)
    : COpenGLObject(ownerKey),
      m_parent(parent),
      m_styleFolder(styleFolder),
      m_appFolder(appFolder),
      m_width(width),
      m_height(height) {}

// The transform, draw effect and constraint are owned raw pointers. Per BaseEffect, deleting an
// effect needs the GL context current.
BaseTrack::~BaseTrack() {
  delete m_transform;
  delete m_drawEffect;
  delete m_constraint;
  ReleasePingPong();
  m_postEffects.clear();
}

int32_t BaseTrack::ParseTimeAmendmentMode(const char* name) {
  static const char* const kNames[] = {"noChange", "changeDuration", "translation"};
  static const int32_t kValues[] = {0, 1, 2};
  return FromTable(name, kNames, kValues, 3);
}

// A missing or unknown name gives 0, which neither listed name produces.
int32_t BaseTrack::ParseRepeatMode(const char* name) {
  static const char* const kNames[] = {"repeatLastFrame", "repeat"};
  static const int32_t kValues[] = {1, 2};
  return FromTable(name, kNames, kValues, 2);
}

int32_t BaseTrack::ParseBlendingMode(const char* name) {
  static const char* const kNames[] = {"normal", "add", "screen", "multiply"};
  static const int32_t kValues[] = {0, 1, 2, 3};
  return FromTable(name, kNames, kValues, 4);
}

// The cast makes the addition 64-bit, so an open-end duration added to a start does not overflow
// 32 bits.
int64_t BaseTrack::GetEnd() { return (int64_t)m_clipStart + m_clipDuration; }

int32_t BaseTrack::GetDesignDuration() { return m_parent ? m_parent->GetDesignDuration() : m_designDuration; }

// Tracks in a group share the group's draw effect. If Init fails, the effect is deleted and
// nullptr is returned, and the next call tries again.
BaseEffect* BaseTrack::GetDrawEffect() {
  if (m_parent) return m_parent->GetDrawEffect();
  if (!m_drawEffect) {
    m_drawEffect = new BaseEffect(GetOwnerKey(), ShaderFolder(), m_styleFolder, m_width, m_height);
    if (m_drawEffect->Init(nullptr) < 0) {
      delete m_drawEffect;
      m_drawEffect = nullptr;
    }
  }
  return m_drawEffect;
}

// Only a kind-1 transform takes the parent's parameter set; any other effect ignores it.
void BaseTrack::AddParentTransform(const CJsonNode* node) {
  if (m_transform && m_transform->GetKind() == 1) static_cast<TransformEffect*>(m_transform)->AddParamSet(node);
}

int32_t BaseTrack::SetSize(const CJsonNode*, qorSubttProp*, int32_t width, int32_t height) {
  m_width = width;
  m_height = height;
  // Only an existing draw effect is resized; one created later takes m_width and m_height at
  // construction.
  if (m_drawEffect) m_drawEffect->SetSceneSize(nullptr, width, height);
  return 0;
}

const ImageLoader::BGTexture* BaseTrack::GetResourceFrame(const std::string& name, int32_t index) {
  const ImageLoader::Frames* frames = ImageLoader::Shared().GetTextures(
      m_styleFolder, name, std::to_string((int64_t)(intptr_t)GetOwnerKey()), false, GetOwnerKey());
  if (!frames || frames->empty()) return nullptr;
  // A negative index gives frame 0, and other indexes wrap: index 7 of 5 frames gives frame 2.
  const size_t i = (size_t)(index < 0 ? 0 : index) % frames->size();
  return (*frames)[i].get();
}

void BaseTrack::TextureSize(GLuint texture, int32_t* width, int32_t* height) {
  quad_gl::TextureSize(texture, width, height);
  // Unbinds afterwards so the binding left by the size query does not affect later texture calls.
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Copies the input 1:1: the viewport and quad are the input's size, and overwrite clears the
// target and draws without blending.
void BaseTrack::RendEffect(const qorRenderFrame& frame, bool flipY, bool flipX) {
  if (!frame.inTexture || !frame.targetTexture) return;
  BaseEffect* draw = GetDrawEffect();
  if (!draw) return;
  EffectRendInfo info;
  TextureSize(frame.inTexture, &info.width, &info.height);
  info.contentWidth = (float)info.width;
  info.contentHeight = (float)info.height;
  info.fillMode = 0;
  info.inputTexture = frame.inTexture;
  info.targetTexture = frame.targetTexture;
  info.framebuffer = frame.targetFbo;
  info.opacity = 1;
  info.flipY = flipY;
  info.flipX = flipX;
  info.overwrite = true;
  draw->Rend(info);
}

// Unlike RendEffect, the viewport is the target's size and the quad is the input's size. Blending
// stays on, so the input is drawn over the target's existing content.
void BaseTrack::CompositeToTarget(const qorRenderFrame& frame) {
  if (!frame.inTexture || !frame.targetTexture) return;
  BaseEffect* draw = GetDrawEffect();
  if (!draw) return;
  EffectRendInfo info;
  TextureSize(frame.targetTexture, &info.width, &info.height);
  int32_t w = 0, h = 0;
  TextureSize(frame.inTexture, &w, &h);
  info.contentWidth = (float)w;
  info.contentHeight = (float)h;
  info.fillMode = 0;
  info.inputTexture = frame.inTexture;
  info.targetTexture = frame.targetTexture;
  info.framebuffer = frame.targetFbo;
  info.opacity = 1;
  draw->Rend(info);
}

void BaseTrack::PrepareTarget(GLuint framebuffer, GLuint texture, int32_t width, int32_t height) {
  static const float kClear[3] = {1, 1, 1};
  quad_gl::BindTarget(framebuffer, texture, width, height, true, GL_RGBA, kClear);
}

// Both textures are acquired together, so checking the first covers both. The size is fixed by the
// first call; a later call with another size keeps the old textures until ReleasePingPong.
void BaseTrack::AcquirePingPong(int32_t width, int32_t height) {
  if (m_pingPong[0]) return;
  m_pingPong[0] = AcquireTexture(GetOwnerKey(), width, height, 4, GL_LINEAR);
  m_pingPong[1] = AcquireTexture(GetOwnerKey(), width, height, 4, GL_LINEAR);
}

void BaseTrack::ReleasePingPong() {
  m_pingPong[0].reset();
  m_pingPong[1].reset();
}

GLuint BaseTrack::PingPong(int index) const {
  if (index < 0 || index > 1 || !m_pingPong[index]) return 0;
  return m_pingPong[index]->GetTextureId();
}

// Each effect reads frame.inTexture and writes ping-pong texture i % 2, and its output feeds the
// next effect. With three effects: 0 writes PP0; 1 reads PP0 and writes PP1; 2 reads PP1 and
// writes PP0. The loop stops at the first failure or when no ping-pong texture is held. The frame
// is changed in place, and no effects gives 0.
int32_t BaseTrack::RendPostEffects(qorRenderFrame& frame, const qorSubttProp* prop) {
  int32_t result = 0;
  for (size_t i = 0; i < m_postEffects.size(); ++i) {
    frame.targetTexture = PingPong((int)(i % 2));
    if (!frame.targetTexture) break;
    result = m_postEffects[i]->Apply(&frame, prop);
    if (result < 0) break;
    frame.inTexture = frame.targetTexture;
  }
  return result;
}

void BaseTrack::parseCommonTrackParams(const CJsonNode* node) {
  if (!node) return;
  m_clipStart = node->GetInt("clipStart", false, 0);
  m_clipDuration = node->GetInt("clipDuration", false, kOpenEnd);
  m_timeAmendment = ParseTimeAmendmentMode(node->GetValue("timeAmendmentMode"));
  // The old constraint is deleted before the new rule is checked. An invalid rule therefore leaves
  // no constraint at all.
  if (const char* rule = node->GetValue("captionConstraint")) {
    delete m_constraint;
    m_constraint = new CaptionConstraint(rule, m_width, m_height);
    if (!m_constraint->IsValid()) {
      SUBTT_LOG("BaseTrack::parseCommonTrackParams", "Invalid captionConstraint param:%s", rule);
      delete m_constraint;
      m_constraint = nullptr;
    }
  }
  m_colorSource = node->GetString("source", false, "");
  // The source is split into a colour part and a mask part only when it names an mp4:
  // "a.mp4,b.mp4" gives colour "a.mp4" and mask "b.mp4". Any other source with a comma is kept
  // whole.
  const size_t comma = m_colorSource.find(',');
  if (comma != std::string::npos &&
      (m_colorSource.find(".mp4") != std::string::npos || m_colorSource.find(".MP4") != std::string::npos)) {
    m_maskSource = m_colorSource.substr(comma + 1);
    m_colorSource = m_colorSource.substr(0, comma);
  }
  m_sourceFrameRate = (float)node->GetDouble("sourceFrameRate", false, 30);
  m_cafLoopMode = ParseRepeatMode(node->GetValue("cafLoopMode"));
  // Repeat settings are read only in noChange mode; other modes keep their earlier values.
  if (m_timeAmendment == 0) {
    m_repeat = node->GetInt("repeat", false, 0) != 0;
    m_repeatInterval = node->GetInt("repeatInterval", false, 0);
  }
  m_blendingMode = ParseBlendingMode(node->GetValue("blendingMode"));
}

// Rebuilds the effect lists from scratch. An effect whose Init fails is dropped, and a second
// kind-1 effect is dropped in favour of the first.
void BaseTrack::parseParams(const CJsonNode* node) {
  delete m_transform;
  m_transform = nullptr;
  m_postEffects.clear();
  CJsonNode* list = node ? node->FindNode("effect") : nullptr;
  POSITION pos = list ? list->m_lstNode.GetHeadPosition() : nullptr;
  while (pos) {
    CJsonNode* object = list->m_lstNode.GetNext(pos);
    BaseEffect* effect = CreateTrackEffect(GetOwnerKey(), m_styleFolder, ShaderFolder(), m_width, m_height, object);
    if (!effect) {
      SUBTT_LOG("BaseTrack::parseParams", "effect not found");
      continue;
    }
    if (effect->Init(object) < 0) {
      delete effect;
    } else if (effect->GetKind() != 1) {
      m_postEffects.emplace_back(effect);
    } else if (m_transform) {
      delete effect;
    } else {
      m_transform = effect;
    }
  }
  // The track always ends up with a transform, a default one when the list has none.
  if (!m_transform) {
    m_transform = new TransformEffect(GetOwnerKey(), m_styleFolder, ShaderFolder(), m_width, m_height);
    m_transform->Init(nullptr);
  }
}

// (x, y) is a pixel offset from the prop's position, turned with it by Angle degrees and converted
// to device units at 2/W per pixel. Example: x=10, y=0, Angle 90 gives phi = pi/2, so transX = tx
// and transY = ty + 20/H.
EffectRendInfo BaseTrack::CalcTransform(float x, float y, const qorRenderFrame& frame, const qorSubttProp* prop) {
  const float W = (float)RectWidth(frame), H = (float)RectHeight(frame);
  const float sx = (float)frame.width / W, sy = (float)frame.height / H;
  EffectRendInfo info;
  const float r = prop ? prop->Angle : 0.0f;
  const float tx = prop ? prop->posX * sx + prop->alignOffsetX / W * 2 : 0.0f;
  const float ty = prop ? prop->posY * sy + prop->alignOffsetY / H * 2 : 0.0f;
  const float phi = std::atan2(y, x) + r * 0.017453292f;
  const float rho = std::sqrt(x * x + y * y);
  info.transX = rho * std::cos(phi) / W * 2 + tx;
  info.transY = rho * std::sin(phi) / H * 2 + ty;
  info.rotation = r;
  info.inputTexture = frame.inTexture;
  info.targetTexture = frame.targetTexture;
  info.framebuffer = frame.targetFbo;
  info.width = (int32_t)W;
  info.height = (int32_t)H;
  return info;
}

// A top-level track uses the time it is given as its local time.
bool BaseTrack::LocalTime(int64_t time, int64_t duration, int64_t* local) {
  if (!m_parent) {
    *local = time;
    return true;
  }
  // Windows and periods in 64 bits; an open window stays open.
  int64_t t = (int32_t)time;
  int64_t start = m_clipStart;
  int64_t length = m_clipDuration;
  const bool open = m_clipDuration == kOpenEnd;
  const int64_t design = GetDesignDuration();
  const int64_t grow = std::max<int64_t>(duration - design, 0);
  // Let grow be the amount by which the duration exceeds the design duration. Mode 1 lengthens the
  // window by grow and mode 2 delays its start by grow. Mode 0 lengthens only a non-repeating clip
  // that is at least the design length. Example: design 3000 and duration 5000 give grow 2000, so
  // mode 2 moves a start of 1000 to 3000.
  switch (m_timeAmendment) {
    case 1:
      length += grow;
      break;
    case 2:
      start += grow;
      break;
    case 0:
      if (!m_repeat && m_clipDuration >= design) length += grow;
      break;
    default:
      break;
  }
  if (open) length = kOpenEnd;
  // A period of 0 or below does not repeat.
  const int64_t period = length + m_repeatInterval;
  // The repeat wraps time by length plus interval. Example: start 1000, length 500 and interval
  // 250 give a period of 750, so t=2600 becomes 1000 + 1600 % 750 = 1100, which is local time 100.
  if (m_repeat && t - start >= 0 && period > 0 && !open) t = start + (t - start) % period;
  if (t < start || (!open && t >= start + length)) return false;
  *local = t - start;
  return true;
}

// The window's length after amendment. Mode 1 always adds grow, mode 0 adds it only when the clip
// ends exactly at the design duration, and mode 2 keeps the length because it only shifts the
// window.
int64_t BaseTrack::AmendedDuration(int64_t duration) {
  const int64_t base = GetEnd() - m_clipStart;
  const int64_t grow = std::max<int64_t>(duration - GetDesignDuration(), 0);
  if (m_timeAmendment == 1) return base + grow;
  if (m_timeAmendment == 0) return GetEnd() == GetDesignDuration() ? base + grow : base;
  return base;
}
