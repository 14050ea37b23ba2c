// The item views of the plain kinds: the common context-menu layer every
// kind derives from, and the colour, effect, filter and image views (their
// body colour and type icon; effect, filter and image drag their left edge
// without moving the media), plus the factory that picks the view of an
// item type.
#pragma once
#include <cstdint>

#include "board/ViewItemBase.h"

// Base of the kinds' views (the context-menu layer lives here).
class CViewItemEvent : public CViewItemBase {
 public:
  CViewItemEvent(CViewBoardTrack* row, CViewInst* inst);
  // The attached form: drawn in the parent video view's row.
  CViewItemEvent(CViewItemBase* parentVideo, void* item, CViewInst* inst);

 protected:
  // Sets the object name, the body colour by key and the type icon (only
  // for the row form).
  void SetLook(const char* objectName, const char* colorKey, uint32_t def, const char* icon);
};

class CViewItemColor : public CViewItemEvent {
 public:
  CViewItemColor(CViewBoardTrack* row, CViewInst* inst);
};

// Effect, filter and image: a selected view's left edge moves the start and
// keeps the end.
class CViewItemLeftEdge : public CViewItemEvent {
 public:
  using CViewItemBase::OnTrim;
  using CViewItemEvent::CViewItemEvent;
  int32_t OnTrim(int32_t code, int64_t delta, int32_t zone) override;
};

class CViewItemEffect : public CViewItemLeftEdge {
 public:
  CViewItemEffect(CViewBoardTrack* row, CViewInst* inst);
  CViewItemEffect(CViewItemBase* parentVideo, void* item, CViewInst* inst);
};

class CViewItemFilter : public CViewItemLeftEdge {
 public:
  CViewItemFilter(CViewBoardTrack* row, CViewInst* inst);
  CViewItemFilter(CViewItemBase* parentVideo, void* item, CViewInst* inst);
};

class CViewItemImage : public CViewItemLeftEdge {
 public:
  CViewItemImage(CViewBoardTrack* row, CViewInst* inst);
  CViewItemImage(CViewItemBase* parentVideo, void* item, CViewInst* inst);
};

// Video clips until their own view: the common body in the video colour.
class CViewItemClip : public CViewItemEvent {
 public:
  CViewItemClip(CViewBoardTrack* row, CViewInst* inst);
};

CViewItemBase* MakeItemView(CViewBoardTrack* row, CViewInst* inst, int32_t type);
