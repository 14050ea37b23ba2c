/*
 * Draws a transition between the clip on its left link and the clip on its right link, and places
 * it and the incoming clip on the timeline. In overlap mode both clips play through the whole
 * transition and the incoming clip starts 10 after it. In cut mode the transition is centred on
 * the outgoing clip's end, and each half shows one clip. Render draws each needed side into its
 * own texture with DrawSide, then hands both frames to the blending module, which is borrowed from
 * the track through GetSwitchModule and given back with a null out-pointer. Open and
 * LoadMaterialConfig read the package and its mode, and ApplyPendingMedia swaps in a queued
 * package.
 */
#include "item/ItemSwitch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "item/ItemTrackServices.h"

using namespace qor;

namespace {

constexpr int32_t kNotifyMaterial = 0x13000003;
// A neighbour that fails to draw is tried again after these pauses.
constexpr int64_t kRetryPausesUs[2] = {2000, 5000};

// A clip's left or right link when it is a transition.
CItemBase* LinkedTransition(CItemBase* clip, bool left) {
  if (!clip) return nullptr;
  CItemBase* t = left ? clip->itemPrev : clip->itemNext;
  // A link back to the clip itself is not treated as a transition.
  return (t && t != clip && t->itemType == QOR_ITEM_SWITCH) ? t : nullptr;
}

}  // namespace

CItemSwitch::CItemSwitch(CMovieTrack* trk, CBaseInst* inst) : CItemOpgl(trk, inst) {
  SetName("CItemSwitch");
  itemType = QOR_ITEM_SWITCH;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", QOR_ITEM_LABEL_SWITCH);
  MediaPos = 0;
  MediaEnd = QOR_ITEM_LEN_SWITCH;
  toFrame = qorRenderFrame();
}

CItemSwitch::~CItemSwitch() {
  // The track's module is made for one holder; give it back when it is ours.
  if (trackServices) trackServices->GetSwitchModule(nullptr, this);
}

int32_t CItemSwitch::CopyFrom(CItemProp* src) {
  CItemProp::CopyFrom(src);
  // switchParam is copied only when the source is also a transition.
  if (auto* s = dynamic_cast<CItemSwitch*>(src)) switchParam = s->switchParam;
  return kOk;
}

// ---- Placement and length ------------------------------------------------------------------

int32_t CItemSwitch::SetMoviePos(int64_t t) {
  CItemBase* from = itemPrev;
  CItemBase* to = itemNext;
  // Without both neighbours, the position is only clamped at 0.
  if (!from || !to) {
    MoviePos = std::max<int64_t>(t, 0);
    return kOk;
  }
  const int64_t end = from->GetMovieEnd();
  const int32_t d = (int32_t)GetDuration();
  if (isOverlap) {
    int64_t bound = from->GetMoviePos();
    if (CItemBase* before = LinkedTransition(from, true)) bound = before->GetMovieEnd();
    // Overlap mode: for a clip ending at 10000 and a length of 2000, the transition starts at
    // 8000. It never starts before the clip's start or the end of the clip's left transition.
    MoviePos = std::max<int64_t>(end - d, bound);
    to->SetMoviePos(MoviePos + 10);
  } else {
    // Cut mode: the same numbers give a start of 9000, and the incoming clip starts at 10000.
    MoviePos = end - d / 2;
    to->SetMoviePos(end);
  }
  return kOk;
}

int32_t CItemSwitch::SetMediaEnd(int64_t length) {
  CItemBase* from = itemPrev;
  CItemBase* to = itemNext;
  if (!from || !to) return kErrState;
  // Room on each side: the whole clip, or what the clip's other transition
  // leaves of it.
  int64_t a = (int32_t)from->GetDuration();
  if (CItemBase* before = LinkedTransition(from, true)) a = from->GetMovieEnd() - before->GetMovieEnd();
  int64_t b = (int32_t)to->GetDuration();
  if (CItemBase* after = LinkedTransition(to, false)) b = after->GetMoviePos() - to->GetMoviePos();
  // In cut mode only half of the transition lies on each clip.
  const int64_t room = isOverlap ? std::min(a, b) : std::min(2 * a, 2 * b);
  MediaPos = 0;
  MediaEnd = std::min(length, room);
  return kOk;
}

// ---- Properties ------------------------------------------------------------------------------

int32_t CItemSwitch::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  const int32_t r = CItemOpgl::SetParam(id, value, arg, data);
  switch (id) {
    case QOR_PARAM_POSITION:
      // The rectangle is recomputed only after the base class accepted the value. The overlap flag
      // is stored whatever the base class returned.
      if (r != kOk) return r;
      CentreRectOnPosition(arg);
      return kOk;
    case QOR_PARAM_SCALE:
      if (r != kOk) return r;
      SizeRectFromScale(arg);
      return kOk;
    case QOR_PARAM_OVERLAP:
      isOverlap = value != 0 ? 1 : 0;
      return kOk;
    default:
      return r;
  }
}

int32_t CItemSwitch::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  const int32_t r = CItemOpgl::GetParam(id, value, arg, data);
  if (r == kOk && id == QOR_PARAM_OVERLAP && value) *value = isOverlap ? 1 : 0;
  return r;
}

// ---- Material --------------------------------------------------------------------------------

int32_t CItemSwitch::Open(const char* text, int32_t type) {
  if (!text) return kErrArg;
  std::string folder = text;
  CRellJson json;
  // Text that parses as JSON is a material descriptor. Any other text is taken as the package
  // folder itself.
  if (json.Parse(text, 0) == 0 && json.GetRoot()) {
    // A material descriptor: the package folder and the mode it was made for.
    const char* path = json.GetValue(nullptr, "local_res_path");
    folder = path ? path : "";
    if (CJsonNode* extra = json.FindNode("extra_data")) {
      if (const char* overlap = extra->GetValue("overlap", true))
        isOverlap = (std::strcmp(overlap, "true") == 0 || std::strcmp(overlap, "1") == 0) ? 1 : 0;
    }
  }
  // The package's own "isOverlap" overrides the descriptor's; a package
  // that cannot be read shows when the transition is drawn.
  if (!folder.empty() && CItemOpgl::Open(folder.c_str(), type) == kOk) LoadMaterialConfig();
  // The result is kOk even when the package cannot be opened.
  return kOk;
}

int32_t CItemSwitch::LoadMaterialConfig() {
  if (!itemFileName) return kErrState;
  const std::string path = std::string(itemFileName) + "/config.json";
  CRellJson json;
  if (json.Load(path.c_str()) != 0 || !json.GetRoot()) return kErrFailed;
  // The first of "title" and "name" that is present and shorter than 255 bytes becomes the item's
  // name.
  for (const char* key : {"title", "name"}) {
    const char* name = json.GetValue(nullptr, key);
    if (name && std::strlen(name) < 255) {
      std::snprintf(itemName, sizeof(itemName), "%s", name);
      break;
    }
  }
  // A config without "isOverlap" leaves the current mode.
  isOverlap = json.GetRoot()->GetInt("isOverlap", false, isOverlap) != 0 ? 1 : 0;
  return kOk;
}

int32_t CItemSwitch::ApplyPendingMedia() {
  CAutoLock lock(&itemLock);
  if (!pendingPath) return kOk;
  // The track's module was read from the old package.
  if (trackServices) trackServices->GetSwitchModule(nullptr, this);
  switchModule = nullptr;
  // The mode is reset first, so a new package that sets no mode falls back to cut mode.
  isOverlap = 0;
  Open(pendingPath, 0);
  std::free(pendingPath);
  pendingPath = nullptr;
  switchParam.overlap = isOverlap;
  // Repositioning under the new mode moves the incoming clip, and then the track rearranges its
  // items.
  SetMoviePos(MoviePos);
  if (trackServices) trackServices->ArrangeItems();
  if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyMaterial, QOR_PARAM_FILE_NAME, 1, this, 0);
  return kOk;
}

// ---- Substitute clips ------------------------------------------------------------------------

namespace {

// The video sub-item of `clip` with the latest (or earliest) start; the first
// of equal starts wins.
CItemBase* PickVideoSubItem(CItemBase* clip, bool latest) {
  if (!clip) return nullptr;
  CItemBase* best = nullptr;
  POSITION pos = clip->itemList.GetHeadPosition();
  while (pos) {
    CItemBase* sub = clip->itemList.GetNext(pos);
    if (!sub || sub->itemType != QOR_ITEM_VIDEO) continue;
    // The comparison is strict, so the first sub-item with an equal start stays the pick.
    if (!best || (latest ? sub->GetMoviePos() > best->GetMoviePos() : sub->GetMoviePos() < best->GetMoviePos()))
      best = sub;
  }
  return best;
}

// The kept pick, while it still belongs to `clip` (a sub-item that has left
// its container may already be gone).
CItemBase* KeptPick(CItemBase** kept, CItemBase* clip, bool latest) {
  // The cached pick is dropped once the clip's list no longer holds it, and it is picked again
  // from the current list.
  if (*kept && !(clip && clip->itemList.Find(*kept))) *kept = nullptr;
  if (!*kept) *kept = PickVideoSubItem(clip, latest);
  return *kept;
}

}  // namespace

CItemBase* CItemSwitch::PickFromClip() { return KeptPick(&subFromClip, itemPrev, true); }

CItemBase* CItemSwitch::PickToClip() { return KeptPick(&subToClip, itemNext, false); }

// ---- Drawing ---------------------------------------------------------------------------------

int32_t CItemSwitch::DrawSide(qorRenderFrame* frame, qorRenderFrame* side, GLuint* texture, CItemBase* clip,
                              bool outgoing, bool* drawn) {
  *drawn = false;
  const int32_t w = frame->width, h = frame->height;
  side->width = w;
  side->height = h;
  *texture = TakeFrameTexture(w, h, GL_RGBA, w);
  if (!*texture) return kErrFailed;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  side->time = frame->time;
  side->exportTimeUs = frame->exportTimeUs;
  side->targetTexture = *texture;
  side->targetFbo = frame->targetFbo;
  side->srcRect = RECTF();
  side->dstRect = RECTF();
  std::memcpy(side->viewport, frame->viewport, sizeof(side->viewport));

  // A container of attached video items draws one of them instead.
  CItemBase* source = clip;
  // A clip with no file is a container. The outgoing side draws the container's latest video
  // sub-item, and the incoming side draws its earliest.
  if (!clip->itemFileName) source = outgoing ? PickFromClip() : PickToClip();
  // With nothing to draw, the result is kOk with `drawn` false, and Render then stops without
  // blending.
  if (!source) return kOk;

  int32_t r = source->Draw(side);
  // A failed draw is tried again after 2 ms and then after 5 ms. The last result is the one
  // returned.
  for (int64_t pause : kRetryPausesUs) {
    if (r == kOk) break;
    TimeSleepUs(pause);
    r = source->Draw(side);
  }
  if (r != kOk) return r;
  // inTexture is set only once the draw has succeeded.
  side->inTexture = *texture;
  *drawn = true;
  return kOk;
}

int32_t CItemSwitch::Render(qorRenderFrame* frame) {
  if (!frame) return kErrArg;
  CItemBase* from = itemPrev;
  CItemBase* to = itemNext;
  if (!from || !to) return kOk;
  if (frame->width <= 0 || frame->height <= 0) return kOk;

  const int64_t t = frame->time;
  // With a length of 2000, elapsed times 0..999 are the first half.
  const bool firstHalf = (t - MoviePos) < MediaEnd / 2;
  if (frame->targetFbo) glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);

  if (isOverlap || firstHalf) {
    bool drawn = false;
    const int32_t r = DrawSide(frame, &fromFrame, &fromTex, from, true, &drawn);
    if (r != kOk || !drawn) return r;
  }
  if (isOverlap || !firstHalf) {
    bool drawn = false;
    const int32_t r = DrawSide(frame, &toFrame, &toTex, to, false, &drawn);
    if (r != kOk || !drawn) return r;
  }

  if (frame->targetFbo) glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  const RECTF& out = frame->dstRect;
  const int32_t w = frame->width, h = frame->height;
  // dstRect holds fractions of the frame: (0, 0, 0.5, 0.5) on 1920x1080 gives a viewport of
  // 960x540 at the origin. A non-positive bottom means the whole frame.
  if (out.bottom > 0)
    glViewport((GLint)(out.left * w), (GLint)(out.top * h), (GLsizei)((out.right - out.left) * w),
               (GLsizei)((out.bottom - out.top) * h));
  else
    glViewport(0, 0, w, h);

  const int64_t frameMs = m_pBaseInst ? m_pBaseInst->frameTime / 1000 : 0;
  for (qorRenderFrame* side : {&fromFrame, &toFrame}) {
    side->duration = frameMs;
    side->targetTexture = frame->targetTexture;
    side->targetFbo = frame->targetFbo;
    std::memcpy(side->viewport, frame->viewport, sizeof(side->viewport));
    side->dstRect = RECTF();
  }

  switchParam.length = (int32_t)GetDuration();
  switchParam.elapsed = (int32_t)(t - MoviePos);
  switchModule = nullptr;
  // The module is requested again on every frame, and the side textures stay drawn when it cannot
  // be had.
  if (!trackServices || trackServices->GetSwitchModule(&switchModule, this) != kOk || !switchModule ||
      !switchModule->SwitchRend)
    return kErrFailed;

  qorRenderFrame* a = &fromFrame;
  qorRenderFrame* b = &toFrame;
  if (!isOverlap) {
    // In cut mode the blending gets null for the side that was not drawn this frame.
    if (firstHalf)
      b = nullptr;
    else
      a = nullptr;
  }
  // The frame's input becomes the target texture only when blending succeeds. The result is kOk
  // either way.
  if (switchModule->SwitchRend(switchModule->handle, a, b, &switchParam) == kOk)
    frame->inTexture = frame->targetTexture;
  UpdateVertices();
  return kOk;
}
