#include "board/ViewItemKinds.h"

#include <cstdio>

#include "board/ViewBoardTrack.h"
#include "board/ViewItemAudio.h"
#include "board/ViewItemSwitch.h"
#include "view/ViewInst.h"

CViewItemEvent::CViewItemEvent(CViewBoardTrack* owner, CViewInst* state) : CViewItemBase(owner, state) {
  SetName("CViewItemEvent");
}

CViewItemEvent::CViewItemEvent(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemBase(video ? video->GetTrack() : nullptr, state) {
  SetName("CViewItemEvent");
  parentVideo = video;
  item = engineItem;
}

void CViewItemEvent::SetLook(const char* objectName, const char* colorKey, uint32_t def, const char* icon) {
  SetName(objectName);
  bodyColor = inst ? inst->GetColor(colorKey, def) : def;
  if (icon && !parentVideo) snprintf(iconPath, sizeof(iconPath), "%s", icon);
}

CViewItemColor::CViewItemColor(CViewBoardTrack* owner, CViewInst* state) : CViewItemEvent(owner, state) {
  SetLook("CViewItemColor", "boardMediaColor", 0xFF6B4075, "ui/board/qorTypeColor.png");
}

int32_t CViewItemLeftEdge::OnTrim(int32_t code, int64_t delta, int32_t zone) {
  if (zone == kHitStart && selected) return DragStartEdge(code, delta, zone);
  return CViewItemBase::OnTrim(code, delta, zone);
}

CViewItemEffect::CViewItemEffect(CViewBoardTrack* owner, CViewInst* state) : CViewItemLeftEdge(owner, state) {
  SetLook("CViewItemEffect", "boardMediaEffect", 0xFF6B4075, "ui/board/qorTypeEffect.png");
}
CViewItemEffect::CViewItemEffect(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemLeftEdge(video, engineItem, state) {
  SetLook("CViewItemEffect", "boardMediaEffect", 0xFF6B4075, nullptr);
}

CViewItemFilter::CViewItemFilter(CViewBoardTrack* owner, CViewInst* state) : CViewItemLeftEdge(owner, state) {
  SetLook("CViewItemFilter", "boardMediaFilter", 0xFF3F387D, "ui/board/qorTypeFilter.png");
}
CViewItemFilter::CViewItemFilter(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemLeftEdge(video, engineItem, state) {
  SetLook("CViewItemFilter", "boardMediaFilter", 0xFF3F387D, nullptr);
}

CViewItemImage::CViewItemImage(CViewBoardTrack* owner, CViewInst* state) : CViewItemLeftEdge(owner, state) {
  SetLook("CViewItemImage", "boardMediaImage", 0xFFD58832, "ui/board/qorTypeImage.png");
}
CViewItemImage::CViewItemImage(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemLeftEdge(video, engineItem, state) {
  SetLook("CViewItemImage", "boardMediaImage", 0xFFD58832, nullptr);
}

CViewItemClip::CViewItemClip(CViewBoardTrack* owner, CViewInst* state) : CViewItemEvent(owner, state) {
  SetLook("CViewItemClip", "boardMediaVideo", 0xFF004147, "ui/board/qorTypeVideo.png");
}

CViewItemBase* MakeItemView(CViewBoardTrack* row, CViewInst* inst, int32_t type) {
  switch (type) {
    case CViewItemBase::kTypeVideo:
      return new CViewItemClip(row, inst);
    case CViewItemBase::kTypeAudio:
      return new CViewItemAudio(row, inst);
    case CViewItemBase::kTypeImage:
      return new CViewItemImage(row, inst);
    case CViewItemBase::kTypeFilter:
      return new CViewItemFilter(row, inst);
    case CViewItemBase::kTypeEffect:
      return new CViewItemEffect(row, inst);
    case CViewItemBase::kTypeTransition:
      return new CViewItemSwitch(row, inst);
    case CViewItemBase::kTypeColor:
      return new CViewItemColor(row, inst);
    default: {
      CViewItemEvent* v = new CViewItemEvent(row, inst);
      return v;
    }
  }
}
