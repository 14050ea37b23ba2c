/*
 * Builds a group track from its JSON node and draws it each frame. ParseGroup creates the optional
 * text track and the child groups and element tracks, then parseParams splits the group's effects
 * into transforms handed down and post-effects kept here, and Init fixes the clip duration. Rend
 * draws into the frame's target or, when post-effects exist, into a private picture that the
 * effects process and CompositeGroup blends back.
 */
#include "subtitle/GroupTrack.h"

#include <algorithm>

#include "core/RellJson.h"
#include "subtitle/CommonTrack.h"
#include "subtitle/SubttLog.h"
#include "subtitle/TextTrack.h"

GroupTrack::GroupTrack(void* ownerKey, GroupTrack* parent, const std::string& styleFolder, const std::string& appFolder,
                       int32_t width, int32_t height)
    : BaseTrack(ownerKey, parent, styleFolder, appFolder, width, height) {}

GroupTrack::~GroupTrack() {
  m_textTrack.reset();
  m_children.clear();
}

// Only the first "textTrack" entry is used, and its failing Init fails the whole group, while a
// nested group or element track that fails Init is just dropped. Groups are pushed before element
// tracks, which is the order Rend draws them in.
int32_t GroupTrack::ParseGroup(const CJsonNode* node, qorSubttProp* prop) {
  if (!node) return -1;
  m_duration = node->GetInt("duration", false, 0);
  if (CJsonNode* list = node->FindNode("textTrack")) {
    POSITION pos = list->m_lstNode.GetHeadPosition();
    if (pos) {
      CJsonNode* object = list->m_lstNode.GetNext(pos);
      m_textTrack = std::make_unique<TextTrack>(GetOwnerKey(), this, m_styleFolder, m_appFolder, m_width, m_height);
      if (m_textTrack->Init(object, prop) < 0) return -1;
    }
  }
  if (CJsonNode* list = node->FindNode("trackGroup")) {
    POSITION pos = list->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* object = list->m_lstNode.GetNext(pos);
      auto child = std::make_shared<GroupTrack>(GetOwnerKey(), this, m_styleFolder, m_appFolder, m_width, m_height);
      if (child->Init(object, prop) >= 0) m_children.push_back(child);
    }
  }
  if (CJsonNode* list = node->FindNode("track")) {
    POSITION pos = list->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* object = list->m_lstNode.GetNext(pos);
      auto child = std::make_shared<CommonTrack>(GetOwnerKey(), this, m_styleFolder, m_appFolder, m_width, m_height);
      if (child->Init(object, prop) >= 0) m_children.push_back(child);
    }
  }
  // Effects are read after the children exist, because a transform effect travels through
  // AddParentTransform and only reaches tracks already created. A missing "timeAmendmentMode"
  // counts as "changeDuration".
  parseParams(node);
  parseCommonTrackParams(node);
  const char* mode = node->GetValue("timeAmendmentMode");
  m_timeAmendment = ParseTimeAmendmentMode(mode ? mode : "changeDuration");
  return 0;
}

void GroupTrack::parseParams(const CJsonNode* node) {
  // Cleared first so a second parse, as in SetSize, does not add the effects twice; a null node or
  // one without "effect" leaves the list empty.
  m_postEffects.clear();
  CJsonNode* list = node ? node->FindNode("effect") : nullptr;
  POSITION pos = list ? list->m_lstNode.GetHeadPosition() : nullptr;
  while (pos) {
    CJsonNode* object = list->m_lstNode.GetNext(pos);
    if (TrackEffectCode(object) == 1) {
      AddParentTransform(object);
      continue;
    }
    BaseEffect* effect = CreateTrackEffect(GetOwnerKey(), m_styleFolder, ShaderFolder(), m_width, m_height, object);
    if (!effect) {
      SUBTT_LOG("GroupTrack::parseParams", "effect not found");
      continue;
    }
    // An effect failing its own Init is deleted and skipped; the rest of the list still loads.
    if (effect->Init(object) < 0)
      delete effect;
    else
      m_postEffects.emplace_back(effect);
  }
}

int32_t GroupTrack::Init(const CJsonNode* node, qorSubttProp* prop) {
  if (ParseGroup(node, prop) < 0) return -1;
  // A nested group clips at its own end, capped at kOpenEnd: with no "duration" and children
  // ending at 4500, the clip is 4500. The root records that end as its design duration and takes
  // kOpenEnd as its clip.
  if (m_parent) {
    const int64_t end = m_duration ? m_duration : GetEnd();
    m_clipDuration = (int32_t)std::min<int64_t>(end, kOpenEnd);
  } else {
    m_designDuration = (int32_t)std::min<int64_t>(GetEnd(), kOpenEnd);
    m_clipDuration = kOpenEnd;
  }
  return 0;
}

int64_t GroupTrack::GetEnd() {
  // A set "duration" wins; otherwise the latest end of any child or the text track, and 0 for an
  // empty group.
  if (m_duration) return m_duration;
  int64_t end = 0;
  for (const auto& child : m_children) end = std::max(end, child->GetEnd());
  if (m_textTrack) end = std::max(end, m_textTrack->GetEnd());
  return end;
}

void GroupTrack::AddParentTransform(const CJsonNode* node) {
  if (m_textTrack) m_textTrack->AddParentTransform(node);
  for (const auto& child : m_children) child->AddParentTransform(node);
}

int32_t GroupTrack::SetSize(const CJsonNode* node, qorSubttProp* prop, int32_t width, int32_t height) {
  BaseTrack::SetSize(node, prop, width, height);
  m_textTrack.reset();
  m_children.clear();
  return ParseGroup(node, prop);
}

int32_t GroupTrack::CompositeGroup(const qorRenderFrame& frame) {
  CompositeToTarget(frame);
  return 0;
}

// Returns 0 without drawing when LocalTime rejects the frame time; poster mode skips that test and
// uses the poster time.
int32_t GroupTrack::Rend(const qorRenderFrame* frame, qorSubttProp* prop) {
  if (!frame || !prop) return -1;
  int64_t t = frame->time;
  if (prop->posterMode) {
    t = (int32_t)prop->posterTime;
  } else if (!LocalTime(frame->time, prop->endTime - prop->startTime, &t)) {
    return 0;
  }
  int32_t w = RectWidth(*frame), h = RectHeight(*frame);
  CanvasSize(&w, &h);
  int32_t result = 0;
  GLuint target = frame->targetTexture;
  std::shared_ptr<CTextureItemWrapper> picture = AcquireTexture(GetOwnerKey(), w, h, 4, GL_LINEAR);
  const GLuint g = picture ? picture->GetTextureId() : 0;
  // Without a picture texture the post-effects are skipped and everything draws straight to the
  // frame's target.
  if (!m_postEffects.empty() && g) {
    AcquirePingPong(w, h);
    PrepareTarget(frame->targetFbo, g, w, h);
    target = g;
  }
  qorRenderFrame c = *frame;
  if (!m_parent) {
    c.viewport[0] = 0;
    c.viewport[1] = 0;
    c.viewport[2] = w;
    c.viewport[3] = h;
  }
  c.time = t;
  c.duration = AmendedDuration(prop->endTime - prop->startTime);
  bool failed = false;
  if (m_textTrack) {
    result = m_textTrack->RendLayout(&c, prop);
    failed = result < 0;
  }
  // Children draw after the text layout and before the text elements and text, so the text lies
  // over them; the first failure stops the rest and its code is returned.
  if (!failed) {
    c.targetTexture = target;
    for (const auto& child : m_children) {
      result = child->Rend(&c, prop);
      if (result < 0) {
        failed = true;
        break;
      }
    }
  }
  if (!failed && m_textTrack) {
    result = m_textTrack->RendElements(&c, prop);
    if (result >= 0) result = m_textTrack->RendText(&c, prop);
    failed = result < 0;
  }
  if (!failed && !m_postEffects.empty() && g) {
    c.inTexture = g;
    result = RendPostEffects(c, prop);
    if (result >= 0) {
      c.targetTexture = frame->targetTexture;
      CompositeGroup(c);
    }
  }
  // The ping-pong buffers and the picture are given back on every path, failed or not.
  ReleasePingPong();
  picture.reset();
  return result;
}
