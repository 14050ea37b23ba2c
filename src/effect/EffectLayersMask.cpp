// Kinds that bring a second picture into their pass: the alpha pattern,
// the still frame, the switch mask and the line wipe.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Result.h"
#include "effect/EffectLayerKinds.h"
#include "effect/EffectTools.h"

namespace qor_effect {

// Claims the two anchor keys plus "source" and "alphaChannelSource" for this kind and returns
// false for every other key, so only those two picture members reach the parsing below.
bool EffectAlphaMaskLayer::OnMember(const cJSON* member, const EffectLayerConfig& config) {
  const char* key = member->string;
  // The anchor stays at the centre.
  if (std::strcmp(key, "anchorX") == 0 || std::strcmp(key, "anchorY") == 0) return true;
  // "source" fills the pattern slot and "alphaChannelSource" the alpha slot; any other key has
  // already returned false.
  const bool pattern = std::strcmp(key, "source") == 0;
  if (!pattern && std::strcmp(key, "alphaChannelSource") != 0) return false;
  // Frame rate and loop mode are read from either picture member into one shared pair of fields,
  // so when both members carry them the one that comes later in the object decides for both
  // pictures.
  if (const cJSON* rate = cJSON_GetObjectItem(member, "sourceFrameRate")) m_frameRate = rate->valueint;
  if (const cJSON* loop = cJSON_GetObjectItem(member, "cafLoopMode"))
    m_loopMode = qor_effect::GetLoopMode(cJSON_IsString(loop) ? loop->valuestring : nullptr);
  // The has-flag is set whenever the member has text, even if Material yields nothing; Rend
  // therefore checks the material pointer and the bind result as well.
  if (const char* text = ParamText(member)) {
    // Nearest filtering, so pattern pixels are sampled without interpolation.
    auto source = Material(config, text, GL_NEAREST);
    if (pattern) {
      m_hasSource = true;
      m_source = source;
    } else {
      m_hasAlpha = true;
      m_alphaSource = source;
    }
  }
  return true;
}

int32_t EffectAlphaMaskLayer::Init(const EffectLayerConfig& config) {
  // Defaults for each animated parameter; the anchors start at 0.5 and progress and border at 1.
  return InitKind(config, {{"scaleX", 1.0f},
                           {"scaleY", 1.0f},
                           {"transX", 0.0f},
                           {"transY", 0.0f},
                           {"anchorX", 0.5f},
                           {"anchorY", 0.5f},
                           {"rotationZ", 0.0f},
                           {"progress", 1.0f},
                           {"border", 1.0f}});
}

int32_t EffectAlphaMaskLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  Begin(frame, true);
  // A flag is sent as 1 only when its material has a frame bound: a source
  // that failed to load draws as if none were given.
  bool pattern = false, alpha = false;
  if (m_hasSource && m_source) {
    // n - 1 is the index of the last frame; with a one-frame material it is 0.
    const int32_t n = m_source->GetCount();
    if (BindFrame(m_source, GetFrameIndex(m_frameRate, param->time, n - 1, m_loopMode), 1)) {
      m_program->SetIntCached("u_maskImage", 1);
      pattern = true;
    }
  }
  if (m_hasAlpha && m_alphaSource) {
    const int32_t n = m_alphaSource->GetCount();
    // The alpha picture uses the same frame rate and loop mode as the pattern but its own frame
    // count.
    if (BindFrame(m_alphaSource, GetFrameIndex(m_frameRate, param->time, n - 1, m_loopMode), 2)) {
      m_program->SetIntCached("u_alphaMaskImage", 2);
      alpha = true;
    }
  }
  // Both flags are sent on every draw, 0 included, so a 1 cached from an earlier frame is
  // overwritten when a bind now fails.
  m_program->SetIntCached("u_hasSrc", pattern ? 1 : 0);
  m_program->SetIntCached("u_hasAlphaSrc", alpha ? 1 : 0);
  SendParams(t);
  SendSize(frame);
  Draw();
  // Leaves unit 0 active after the pictures were bound to units 1 and 2.
  glActiveTexture(GL_TEXTURE0);
  return 0;
}

// Reads "startTime" and "interval" straight from the node after the base init; members without a
// key are skipped, and a member without text keeps the current value.
int32_t EffectStaticFrameLayer::Init(const EffectLayerConfig& config) {
  if (InitBase(config) != 0) return qor::kErrFailed;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, m_node) {
    if (!e->string) continue;
    if (std::strcmp(e->string, "startTime") == 0) {
      if (const char* text = ParamText(e)) m_startTime = LeadingInt(text);
    } else if (std::strcmp(e->string, "interval") == 0) {
      if (const char* text = ParamText(e)) m_interval = LeadingInt(text);
    }
  }
  return 0;
}

// Maps a time to a segment number, or -1 when there is none: start 100, interval 40, time 185
// gives (185 - 100) / 40 = 2, and time 99 gives -1.
int32_t EffectStaticFrameLayer::GetSegment(double time) const {
  // Start and interval come from the package: the difference and the
  // quotient run in 64 bits (INT32_MIN / -1 and INT32_MAX - INT32_MIN stay
  // defined), and a time that is no number holds no segment.
  if (!std::isfinite(time) || m_interval == 0) return -1;
  // Keeps llround within the int64 range.
  if (time >= 4.0e18 || time <= -4.0e18) return -1;
  const int64_t t = std::llround(time);
  if (t < m_startTime) return -1;
  const int64_t segment = (t - (int64_t)m_startTime) / (int64_t)m_interval;
  // A negative interval gives a negative quotient, which is clamped to 0: interval -40 at time 185
  // gives 85 / -40 = -2, sent as 0. So -1 comes only from the early returns.
  return (int32_t)std::min<int64_t>(INT32_MAX, std::max<int64_t>(0, segment));
}

// Holds a copy of the input in m_held and draws that copy to the target on every frame, so the
// picture stands still while the segment number stays the same.
int32_t EffectStaticFrameLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  const float t = EvalPoint(param);
  // A missing texture or a change of frame size makes a new held texture and forgets the segment,
  // so the next steps capture into it.
  if (!m_held || m_held->GetWidth() != frame->width || m_held->GetHeight() != frame->height) {
    m_held = std::make_shared<EffectTexture>(frame->width, frame->height, GL_LINEAR);
    m_lastSegment = -1;
  }
  int32_t s = GetSegment((double)t);
  // A NaN time fails this comparison and is also not stored below, so it leaves m_lastTime as it
  // was.
  if (t < m_lastTime) s = -1;  // time went backwards
  if (std::isfinite(t)) m_lastTime = t;
  m_program->Use();
  BindQuad();
  // A capture happens whenever the segment changes and on every frame that has no segment (before
  // the start, zero interval, time going backwards), so in those cases the held copy follows the
  // live input.
  if (s == -1 || s != m_lastSegment) {
    Attach(m_held->GetTextureId(), true);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame->inTexture);
    m_lastSegment = s;
    m_program->SetIntCached("u_inputImage", 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  // The second draw copies the held picture to the target, whether or not a capture happened
  // above.
  Attach(frame->targetTexture, true);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_held->GetTextureId());
  m_program->SetIntCached("u_inputImage", 0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  return 0;
}

// A source of "_0", "_1" or "_2" picks an entry of the render info's texture list instead of
// loading a material. Any other text is loaded as a material.
bool EffectSwitchMaskLayer::OnMember(const cJSON* member, const EffectLayerConfig& config) {
  const char* key = member->string;
  if (std::strcmp(key, "source") == 0) {
    if (const char* text = ParamText(member)) {
      if (!std::strcmp(text, "_0") || !std::strcmp(text, "_1") || !std::strcmp(text, "_2"))
        m_inputIndex = text[1] - '0';
      else
        m_mask = Material(config, text, GL_LINEAR);
    }
    return true;
  }
  if (std::strcmp(key, "maskType") == 0) {
    // The mask type is the leading integer of the text.
    if (const char* text = ParamText(member)) m_maskType = LeadingInt(text);
    return true;
  }
  return false;
}

int32_t EffectSwitchMaskLayer::Init(const EffectLayerConfig& config) {
  return InitKind(config, {{"scaleX", 1.0f},
                           {"scaleY", 1.0f},
                           {"transX", 0.0f},
                           {"transY", 0.0f},
                           {"rz", 0.0f},
                           {"progress", 0.3f},
                           {"border", 0.1f}});
}

// Types up to 2 mask the input with a material frame, or else with another input. Type 3 binds the
// input and two list textures. Larger types bind nothing extra. u_maskType is sent in every case.
int32_t EffectSwitchMaskLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo* info) {
  Attach(frame->targetTexture, true);
  m_program->Use();
  // Without render info all three entries are texture 0.
  const GLuint list[3] = {info ? info->textures[0] : 0u, info ? info->textures[1] : 0u, info ? info->textures[2] : 0u};
  if (m_maskType <= 2) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame->inTexture);
    m_program->SetIntCached("u_inputImage", 0);
    const int32_t count = m_mask ? m_mask->GetCount() : 0;
    // Progress picks the material frame: with 5 frames, progress 0.5 gives lround(2.0) = 2 and
    // progress 1 gives 4. The clamp keeps progress outside 0..1 in range, and with no material it
    // gives index 0.
    int32_t index = (int32_t)std::lround(param->progress * (float)(count - 1));
    index = std::min(std::max(index, 0), std::max(count - 1, 0));
    // A frame that cannot be decoded counts as no material.
    if (count >= 1 && BindFrame(m_mask, index, 1)) {
      m_program->SetIntCached("u_maskImage", 1);
      m_program->SetIntCached("materialWidth", m_mask->GetWidth(index));
      m_program->SetIntCached("materialHeight", m_mask->GetHeight(index));
      m_program->SetIntCached("inputImageWidth", frame->width);
      m_program->SetIntCached("inputImageHeight", frame->height);
    } else if (m_inputIndex > 0) {
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, list[m_inputIndex]);
      m_program->SetIntCached("u_maskImage", 1);
      m_program->SetIntCached("materialWidth", frame->width);
      m_program->SetIntCached("materialHeight", frame->height);
      m_program->SetIntCached("inputImageWidth", frame->width);
      m_program->SetIntCached("inputImageHeight", frame->height);
    }
  } else if (m_maskType == 3) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame->inTexture);
    m_program->SetIntCached("u_maskImage", 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, list[0]);
    m_program->SetIntCached("u_inputImage", 1);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, list[1]);
    m_program->SetIntCached("u_inputImage1", 2);
  }
  m_program->SetIntCached("u_maskType", m_maskType);
  SendParams(EvalPoint(param));
  Draw();
  glActiveTexture(GL_TEXTURE0);
  return 0;
}

bool EffectLineLayer::OnMember(const cJSON* member, const EffectLayerConfig&) {
  // Only "style" is claimed; any text other than "swipe" leaves m_style as it was.
  if (std::strcmp(member->string, "style") != 0) return false;
  const char* text = ParamText(member);
  if (text && std::strcmp(text, "swipe") == 0) m_style = 1;
  return true;
}

int32_t EffectLineLayer::Init(const EffectLayerConfig& config) {
  const int32_t r = InitKind(config, {{"angle", 45.0f}, {"progress", 1.0f}, {"sheerAngle", 0.0f}});
  if (r != 0) return r;
  // A missing copy program does not fail Init; Rend then skips the copy pass.
  m_copy = GetProgram("copy", true, true);
  return 0;
}

// First copies the input into a pooled texture of frame size, then draws the line program onto the
// target, reading from that copy.
int32_t EffectLineLayer::Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo*) {
  EffectPooledTexture copy = AcquireTexture(frame->width, frame->height, GL_LINEAR);
  if (m_copy) {
    Attach(copy.GetTextureId(), true);
    m_copy->Use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame->inTexture);
    m_copy->SetIntCached("u_inputImage", 0);
    SetupVertices(m_copy.get());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  Attach(frame->targetTexture, true, 1.0f);
  m_program->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, copy.GetTextureId());
  m_program->SetIntCached("u_inputImage", 0);
  m_program->SetIntCached("style", m_style);
  SendParams(EvalPoint(param));
  Draw();
  return 0;
}

}  // namespace qor_effect
