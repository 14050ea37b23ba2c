#include "item/ItemSubtt.h"

#include <cstdio>
#include <cstring>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "subtitle/SubttRnd.h"

using namespace qor;

namespace {
constexpr const char* kDefaultStyle = "subtt/default";
}

CItemSubtt::CItemSubtt(CMovieTrack* track, CBaseInst* inst) : CItemSubttFunc(track, inst) {
  itemType = 4;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", "字幕");
  if (inst) {
    videoWidth = inst->movieWidth;
    videoHeight = inst->movieHeight;
  }
  MediaPos = 0;
  MediaEnd = 1999;
}

CItemSubtt::~CItemSubtt() = default;

void CItemSubtt::EnsureModule() {
  if (subttModule.handle) return;
  qorCreateSubttRnd(&subttModule, m_pBaseInst);
  subttInit.path = itemFileName;
  InitRenderer();
}

int32_t CItemSubtt::Open(const char* path, int32_t type) {
  int32_t r;
  if (type == 9) {
    std::string folder = std::string(m_pBaseInst ? m_pBaseInst->materialFolder : "") + kDefaultStyle;
    r = CItemSubttFunc::Open(folder.c_str(), type);
    PrepareRenderer();
    LoadSpeechResult(path, 0);
  } else {
    r = CItemSubttFunc::Open(path, type);
  }
  SetDisplayText(ownTextProp ? ownTextProp->Text.c_str() : "Text");
  return r;
}

int32_t CItemSubtt::PrepareRenderer() {
  EnsureModule();
  const char* path = itemFileName ? itemFileName : "";
  if (std::strstr(path, "qorjsq"))
    showTime = 1;
  else if (std::strstr(path, "qorjzq"))
    frameNumber = 1;
  return kOk;
}

int32_t CItemSubtt::ApplyPendingMedia() { return ReloadMaterial(); }

int32_t CItemSubtt::ReloadMaterial() {
  if (!pendingPath) return kOk;
  CAutoLock lock(&itemLock);
  if (ownTextProp) {
    pendingText = ownTextProp->Text;
    if (curTextProp == ownTextProp) curTextProp = nullptr;
    delete ownTextProp;
    ownTextProp = nullptr;
  }
  speechType = 0;
  if (subttModule.handle) qorDestroySubttRnd(&subttModule);
  std::string path = pendingPath;
  std::free(pendingPath);
  pendingPath = nullptr;
  CItemSubttFunc::Open(path.c_str(), 0);
  qorCreateSubttRnd(&subttModule, m_pBaseInst);
  subttInit.path = itemFileName;
  InitRenderer();
  CBaseInst::Notify(m_pBaseInst, kNotifyChanged, QOR_PARAM_FILE_NAME, 1, this, -1);
  return kOk;
}

std::string CItemSubtt::ClockText(int64_t t) const {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d-%03d", (int)((t / 1000) / 3600), (int)((t / 1000) % 3600 / 60),
                (int)((t / 1000) % 60), (int)(t % 1000));
  return buf;
}

std::string CItemSubtt::FrameNumberText(int64_t t) const {
  int32_t us = m_pBaseInst ? m_pBaseInst->frameTime : 0;
  // A frame time below a millisecond is not a real one: count 25 frames/s.
  if (us < 1000) us = 40000;
  return std::to_string(t / (us / 1000));
}

template <typename Fn>
auto CItemSubtt::WithSentenceAnimation(const qorSubttText* s, Fn fn) -> decltype(fn()) {
  int32_t et = enterType, lt = leaveType, en = enterTime, ln = leaveTime;
  if (s->enterType) enterType = s->enterType;
  if (s->leaveType) leaveType = s->leaveType;
  if (s->enterTime && s->enterType) enterTime = s->enterTime;
  if (s->leaveTime && s->leaveType) leaveTime = s->leaveTime;
  auto r = fn();
  enterType = et, leaveType = lt, enterTime = en, leaveTime = ln;
  return r;
}

int32_t CItemSubtt::Render(qorRenderFrame* frame) {
  if (!frame) return kErrArg;
  if (CBaseInst::IsLoading(m_pBaseInst)) return kOk;
  const int64_t t = frame->time;
  qorSubttText* s = nullptr;
  if (HasSentences()) {
    s = FindSubTextAt(t);
    if (!s) return kOk;
  }
  EnsureModule();
  if (!ownTextProp) InitRenderer();
  if (!ownTextProp) return kErrFailed;
  curTextProp = ownTextProp;
  ownTextProp->Alpha = GetAlphaAt(t) * 255 / 100;
  ownTextProp->Angle = (float)GetAngleAt(t);
  UpdatePositionAt(t);
  UpdateScaleAt(t);
  ownTextProp->posX = vertexPosX;
  ownTextProp->posY = -vertexPosY;
  ownTextProp->Scale = vertexScaleX;

  CItemSubttFunc::Render(frame);
  itemFrame = *frame;
  qorRenderFrame* f = &itemFrame;
  int64_t span0 = -1, span1 = -1;
  if (s) span0 = GetMoviePos() + s->Start, span1 = GetMoviePos() + s->End;
  GLuint tex = s ? WithSentenceAnimation(s, [&] { return BeginAnimationTarget(f, span0, span1); })
                 : BeginAnimationTarget(f, -1, -1);
  if (tex) f->targetTexture = tex;

  int32_t r = kErrFailed;
  if (s) {
    SelectSubTextAt(t);
    curTextProp->caretVisible = ownTextProp->caretVisible;
    if (subttModule.Rend) r = subttModule.Rend(subttModule.handle, f, curTextProp);
  } else {
    curTextProp->showStart = GetMoviePos();
    curTextProp->showEnd = GetMovieEnd();
    curTextProp->caretVisible = ownTextProp->caretVisible;
    if (frameNumber > 0)
      curTextProp->Text = FrameNumberText(t);
    else if (showTime > 0)
      curTextProp->Text = ClockText(t);
    if (subttModule.Rend) r = subttModule.Rend(subttModule.handle, f, curTextProp);
    if (r != kOk) {
      // The style cannot render: switch to the default style, keep the text.
      std::string folder = std::string(m_pBaseInst ? m_pBaseInst->materialFolder : "") + kDefaultStyle;
      std::free(pendingPath);
      pendingPath = static_cast<char*>(std::malloc(256));
      std::snprintf(pendingPath, 256, "%s", folder.c_str());
      ReloadMaterial();
      if (tex) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
      return kOk;
    }
  }
  if (r == kOk) {
    frame->inTexture = frame->targetTexture;
    vertexPosX = curTextProp->posX;
    vertexPosY = -curTextProp->posY;
    vertexScaleX = curTextProp->Scale;
  }
  // Caret blink while editing in place.
  if (editMode && CBaseInst::IsEditing(m_pBaseInst) && !CBaseInst::IsPlaying(m_pBaseInst)) {
    int32_t now = TimeGetTick();
    if ((blinkCount & 1) && now - blinkTick > kBlinkInterval) {
      blinkTick = now;
      ownTextProp->caretVisible = 1;
    } else {
      ownTextProp->caretVisible = 0;
    }
    CBaseInst::Notify(m_pBaseInst, kNotifyRedraw, 0, 0, this, kBlinkInterval);
    ++blinkCount;
  } else {
    ownTextProp->caretVisible = 0;
  }
  // Handle points follow the laid-out text box.
  for (int i = 0; i < 4; ++i) {
    vertices[i * 2] = curTextProp->outlinePoints[(3 - i) * 2];
    vertices[i * 2 + 1] = curTextProp->outlinePoints[(3 - i) * 2 + 1];
  }
  vertices[8] = curTextProp->outlinePoints[8];
  vertices[9] = curTextProp->outlinePoints[9] + 0.05f;
  TransformVerticesToParent();
  SetDisplayText(ownTextProp->Text.c_str());
  textEdited = 0;
  if (tex) {
    f->inTexture = tex;
    f->targetTexture = frame->targetTexture;
    if (s)
      WithSentenceAnimation(s, [&] { return DrawAnimated(f, span0, span1); });
    else
      DrawAnimated(f, -1, -1);
  }
  return kOk;
}
