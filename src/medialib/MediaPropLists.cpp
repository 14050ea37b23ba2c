/*
 * Implements the property lists (shapes, masks and voices) and the mask category column. The
 * shared press handler picks the tile under the pointer, checks that tile alone and reports it to
 * the owner. SetListSource only records the file and sets reload; the load itself is left to the
 * base list. The mask list refreshes its checked tile on each draw from a read-back callback. The
 * category column owns a parsed JSON document whose root children are its rows; picking a row
 * passes the row's "jsonFile" and "mediaType" to the owner's SetCategory, and a wheel scroll shows
 * a thin scroll bar for a while.
 */
#include "medialib/MediaPropLists.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaListEvent.h"
#include "view/BaseRes.h"
#include "view/ViewInst.h"
#include "view/ViewPixels.h"

using namespace qor;

// ---- Shared press handling ---------------------------------------------------------------------

CViewMediaPropList::CViewMediaPropList(CViewInst* view, CViewMediaListEvent* own, const char* name, int32_t type)
    : CViewMediaList(view, own) {
  CBaseObject::SetName(name);
  mediaType = type;
}

int32_t CViewMediaPropList::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t, int32_t) {
  // A hidden or disabled list, or a point outside it, returns kErrFailed so the event goes
  // elsewhere; inside the list, only code 1001 acts.
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  if (code != 1001) return 0;
  current = ItemAt(x, y);
  currentIndex = -1;
  // A miss leaves current null, currentIndex at -1 and every check as it was; a hit checks that
  // tile alone and stores its position.
  if (current) {
    int32_t i = 0;
    POSITION pos = tiles.GetHeadPosition();
    while (pos) {
      CViewMediaItem* t = tiles.GetNext(pos);
      t->SetChecked(t == current);
      if (t == current) currentIndex = i;
      ++i;
    }
    if (owner) owner->OnMediaItemPicked(current);
  }
  SetDirty(false);
  PostRedraw();
  return 0;
}

// Loading an index is a source change with kind 11.
int32_t CViewMediaPropList::LoadIndex(const char* file) { return SetListSource(file, 11); }

int32_t CViewMediaPropList::SelectItem(int32_t index) {
  // Indexes of 100 or more change nothing, and a negative index clears every check. Example: index
  // 2 checks the third tile only.
  if (index >= 100) return 0;
  int32_t i = 0;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    t->SetChecked(i == index);
    ++i;
  }
  dirty = true;
  return 0;
}

// ---- Shapes ------------------------------------------------------------------------------------

CViewMediaShape::CViewMediaShape(CViewInst* view, CViewMediaListEvent* own)
    : CViewMediaPropList(view, own, "CViewMediaShape", 1400) {}

int32_t CViewMediaShape::SetListSource(const char* source, int32_t) {
  // A null source keeps the previous file but still asks for a reload.
  if (source) listFile = source;
  reload = true;
  currentIndex = -1;
  return 0;
}

// ---- Masks -------------------------------------------------------------------------------------

CViewMediaMask::CViewMediaMask(CViewInst* view, CViewMediaListEvent* own)
    : CViewMediaPropList(view, own, "CViewMediaMask", 1000) {}

int32_t CViewMediaMask::SetListSource(const char* source, int32_t kind) {
  category = kind;
  if (source) listFile = source;
  reload = true;
  currentIndex = -1;
  return 0;
}

int32_t CViewMediaMask::DrawTo(AVFrame* target, const qorRect* clip) {
  // A pending reload runs before the checks are set, so they apply to the fresh tiles.
  if (!viewShow || !bitmap) return kErrState;
  if (reload) LoadList(nullptr, false);
  // The index is read back on every draw; without a callback it is -1, and category 11 then clears
  // all checks.
  currentIndex = readMaskType ? readMaskType(readMaskTypeUser) : -1;
  // Category 11 checks the tile at the read index when the index is 0..99. Category 12 checks only
  // the head tile, and only when the index is 0, leaving the other tiles as they were. Other
  // categories keep their checks.
  if (category == 11) {
    int32_t i = 0;
    POSITION pos = tiles.GetHeadPosition();
    while (pos) {
      CViewMediaItem* t = tiles.GetNext(pos);
      t->SetChecked(currentIndex >= 0 && currentIndex < 100 && i == currentIndex);
      ++i;
    }
  } else if (category == 12 && currentIndex == 0 && tiles.GetCount() > 0) {
    tiles.GetAt(tiles.GetHeadPosition())->SetChecked(true);
  }
  return CViewMediaList::DrawTo(target, clip);
}

// ---- Voices ------------------------------------------------------------------------------------

CViewMediaSpeech::CViewMediaSpeech(CViewInst* view, CViewMediaListEvent* own)
    : CViewMediaPropList(view, own, "CViewMediaSpeech", 1200) {}

int32_t CViewMediaSpeech::SetListSource(const char* source, int32_t) {
  if (source) listFile = source;
  reload = true;
  return 0;
}

// Unlike the shared SelectItem, any index is accepted; an index past the end clears every check.
int32_t CViewMediaSpeech::SelectItem(int32_t index) {
  int32_t i = 0;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    t->SetChecked(i == index);
    ++i;
  }
  dirty = true;
  return 0;
}

// ---- Mask categories ---------------------------------------------------------------------------

CViewMediaMaskLeft::CViewMediaMaskLeft(CViewInst* view, CViewMediaMaskOwner* own) : CViewBorderBase(view), owner(own) {
  CBaseObject::SetName("CViewMediaMaskLeft");
}

// The column owns doc.
CViewMediaMaskLeft::~CViewMediaMaskLeft() { delete doc; }

int32_t CViewMediaMaskLeft::RowCount() const {
  return doc && doc->GetRoot() ? doc->GetRoot()->m_lstNode.GetCount() : 0;
}

CJsonNode* CViewMediaMaskLeft::RowAt(int32_t index) const {
  // Rows are the root's children in order; a linear walk finds the index and gives null when it is
  // out of range.
  if (!doc || !doc->GetRoot() || index < 0) return nullptr;
  int32_t i = 0;
  POSITION pos = doc->GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = doc->GetRoot()->m_lstNode.GetNext(pos);
    if (i++ == index) return n;
  }
  return nullptr;
}

int32_t CViewMediaMaskLeft::LoadCategories(const char* path, int32_t index) {
  if (!path) return kErrArg;
  // The same path is not read again, which keeps the selection and the scroll.
  if (file == path) return 0;
  file = path;
  delete doc;
  doc = new CRellJson();
  uint8_t* data = nullptr;
  int32_t size = inst && inst->resources ? inst->resources->ReadResource(path, &data) : 0;
  if (size <= 0 || !data) return kErrFailed;
  const char* text = (const char*)data;
  // A UTF-8 byte order mark is skipped before parsing.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  if (doc->Parse(text, size) != 0 || !doc->GetRoot()) {
    doc->Clear();
    return kErrFailed;
  }
  selectIndex = index;
  scroll = 0;
  // The selection is set only after a good parse; the scroll restarts at the top, and the content
  // height is the row count times kRowHeight.
  contentHeight = RowCount() * kRowHeight;
  dirty = true;
  return 0;
}

int32_t CViewMediaMaskLeft::Notify(CJsonNode* row) {
  if (!row || !owner) return 0;
  // A missing "mediaType" gives 0 and a missing "jsonFile" an empty path; the number is read in
  // base 10.
  const char* category = row->GetString("mediaType", false, "0");
  return owner->SetCategory(row->GetString("jsonFile", false, ""), (int32_t)strtol(category, nullptr, 10), 0);
}

int32_t CViewMediaMaskLeft::SelectRow(int32_t index) {
  selectIndex = index;
  dirty = true;
  // An index outside the rows gives no row, so the owner is not told.
  return Notify(RowAt(index));
}

int32_t CViewMediaMaskLeft::DrawTitle() {
  if (!doc || !doc->GetRoot() || !bitmap) return 0;
  const int32_t w = GetWidth();
  int32_t top = kFirstTop;
  int32_t i = 0;
  POSITION pos = doc->GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = doc->GetRoot()->m_lstNode.GetNext(pos);
    const int32_t index = i++;
    // Rows lying wholly above the scroll offset are skipped and the rest are stacked from
    // kFirstTop, so the first partly visible row is drawn whole at the top. Example: with scroll
    // at two full rows, rows 0 and 1 are skipped and row 2 starts at kFirstTop.
    if ((index + 1) * kRowHeight <= scroll) continue;
    if (index == selectIndex) {
      qorRect hl = {2, top - 8, w - 2, top + 20};
      // The highlight is drawn only when it fits inside the bitmap; the text is cut at the
      // bitmap's bottom.
      if (hl.top >= 0 && hl.bottom <= bitmap->height) FrameFillRoundRect(bitmap, ColorSwapRB(0xff444444), &hl, 5);
    }
    if (inst && inst->painter && n->m_pName && *n->m_pName) {
      qorTextStyle style = inst->textStyle;
      style.color = ColorSwapRB(index == selectIndex ? 0xffeeeeee : 0xffdddddd);
      style.size = 12;
      style.flags = 0;
      qorRect r = {kRowLeft, top, w, top + kRowHeight};
      if (r.bottom > bitmap->height) r.bottom = bitmap->height;
      if (r.bottom > r.top) inst->painter->DrawText(bitmap, n->m_pName, &r, &style, true);
    }
    top += kRowHeight;
  }
  return 0;
}

int32_t CViewMediaMaskLeft::DrawTo(AVFrame* t, const qorRect* clip) {
  if (!viewShow || !bitmap) return kErrState;
  DrawBackground();
  DrawTitle();
  const int32_t h = bitmap->height;
  // The bar shows only when the rows are taller than the view and within 2000 ticks of the last
  // wheel scroll.
  if (h < contentHeight && TimeGetTick() - lastScrollTick <= 2000 && contentHeight > 0) {
    const int32_t w = GetWidth();
    qorRect track = {w - 4, 0, w, h - 2};
    FrameFillRect(bitmap, ColorSwapRB(0xff444444), &track);
    // The thumb spans scroll*h/content to (scroll+h)*h/content, worked out in 64 bits. Example: h
    // 200, content 800 and scroll 300 give 75..125.
    qorRect thumb = {w - 4, (int32_t)((int64_t)scroll * h / contentHeight), w,
                     (int32_t)((int64_t)(scroll + h) * h / contentHeight)};
    FrameFillRect(bitmap, ColorSwapRB(0xff888888), &thumb);
  }
  // The bitmap is repainted and marked clean even when there is no target.
  dirty = false;
  if (!t) return kErrArg;
  // Without a clip, the bitmap is blended at the view's own position.
  if (!clip) return ViewBlend(t, bitmap, rect.left, rect.top);
  return FrameOverlayClip(t, bitmap, clip);
}

int32_t CViewMediaMaskLeft::OnLButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  if (!doc || !doc->GetRoot()) return 0;
  // Rows are walked as in DrawTitle, so a press matches the row band drawn there, with the press
  // point shifted 16 px down.
  const int32_t px = x - GetScreenLeft(), py = y - GetScreenTop() + 16;
  int32_t top = kFirstTop, i = 0;
  POSITION pos = doc->GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = doc->GetRoot()->m_lstNode.GetNext(pos);
    const int32_t index = i++;
    if ((index + 1) * kRowHeight <= scroll) continue;
    if (px >= kRowLeft && px < GetWidth() && py >= top && py < top + kRowHeight) {
      selectIndex = index;
      dirty = true;
      Notify(n);
      return 0;
    }
    top += kRowHeight;
  }
  // A press on no row sets an index that matches no row, which clears the highlight without
  // telling the owner.
  selectIndex = RowCount();
  dirty = true;
  return 0;
}

int32_t CViewMediaMaskLeft::OnMouseWheel(int32_t x, int32_t y, int32_t, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrState;
  // There is nothing to scroll when the rows fit.
  if (GetHeight() >= contentHeight) return 0;
  // Each wheel unit moves 10 px, with a positive extra moving towards the top, kept within
  // 0..contentHeight - height. Example: content 800, height 200, scroll 0 and extra -3 give 30.
  scroll = std::clamp(scroll - extra * 10, 0, std::max(0, contentHeight - GetHeight()));
  lastScrollTick = TimeGetTick();
  dirty = true;
  return 0;
}
