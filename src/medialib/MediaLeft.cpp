/*
 * Draws the media library's category column and handles clicks and the wheel on it. LoadCategories
 * reads a JSON resource; each member of its root is one row, labelled with the member name. A
 * click on a row stores its index and passes the row's "jsonFile" and "mediaType" to the
 * container. Rows are kRowHeight tall and start kFirstTop down. DrawTitle and OnLButtonDown walk
 * the rows the same way and skip every row that lies wholly above the scroll offset, so scrolling
 * moves by whole rows. The wheel changes that offset and shows a thin scroll bar for a short
 * while.
 */
#include "medialib/MediaLeft.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>

#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "view/BaseRes.h"
#include "view/ViewInst.h"
#include "view/ViewPixels.h"

using namespace qor;

CViewMediaLeft::CViewMediaLeft(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewMediaLeft");
  opaque = false;
}

// The column owns the parsed category document and frees it here.
CViewMediaLeft::~CViewMediaLeft() { delete doc; }

int32_t CViewMediaLeft::LoadCategories(const char* path, int32_t index) {
  if (!path) return 0;
  // Loading the same path again returns at once, so the selection and scroll offset stay as they
  // are; Forget clears the path so the next call reads the file again.
  if (file == path) return 0;
  file = path;
  delete doc;
  doc = new CRellJson();
  uint8_t* data = nullptr;
  int32_t size = inst && inst->resources ? inst->resources->ReadResource(path, &data) : 0;
  // A missing or empty resource leaves an empty document, so CategoryCount becomes 0 and no rows
  // are drawn.
  if (size <= 0 || !data) {
    doc->Clear();
    return kErrFailed;
  }
  const char* text = (const char*)data;
  // A UTF-8 byte-order mark is skipped before parsing.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  if (doc->Parse(text, size) != 0 || !doc->GetRoot()) return kErrFailed;
  selectIndex = index;
  scroll = 0;
  // One spare row is added; for example, 10 categories give (10 + 1) * 32 = 352 px of content.
  contentHeight = (CategoryCount() + 1) * kRowHeight;
  dirty = true;
  return 0;
}

int32_t CViewMediaLeft::SetSelectIndex(int32_t index) {
  selectIndex = index;
  dirty = true;
  return 0;
}

int32_t CViewMediaLeft::CategoryCount() { return doc && doc->GetRoot() ? doc->GetRoot()->m_lstNode.GetCount() : 0; }

// Walks the root's members in order; a negative index or one past the end gives null.
CJsonNode* CViewMediaLeft::CategoryAt(int32_t index) {
  if (!doc || !doc->GetRoot() || index < 0) return nullptr;
  int32_t i = 0;
  POSITION pos = doc->GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = doc->GetRoot()->m_lstNode.GetNext(pos);
    if (i++ == index) return n;
  }
  return nullptr;
}

const char* CViewMediaLeft::GetSelectedJsonFile() {
  CJsonNode* n = CategoryAt(selectIndex);
  return n ? n->GetValue("jsonFile") : nullptr;
}

int32_t CViewMediaLeft::DrawTitle() {
  if (!doc || !doc->GetRoot() || !bitmap) return 0;
  qorRect row = {kRowLeft, kFirstTop, GetWidth() - 6, kFirstTop + kRowHeight};
  const int32_t limit = GetHeight();
  int32_t i = 0;
  POSITION pos = doc->GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = doc->GetRoot()->m_lstNode.GetNext(pos);
    const int32_t index = i++;
    // Skipped rows do not advance `row`, so the first row not skipped is drawn at kFirstTop. For
    // example, with scroll 70, rows 0 (bottom 32) and 1 (bottom 64) are skipped and row 2 is drawn
    // first.
    if ((index + 1) * kRowHeight < scroll) continue;
    // The highlight is painted only when its 24 px band fits inside the bitmap.
    if (index == selectIndex && row.top > 0 && row.top + 20 < bitmap->height) {
      qorRect hl = {row.left - 6, row.top - 4, row.right - 8, row.top + 20};
      FrameFillRoundRect(bitmap, ColorSwapRB(0xff444444), &hl, 5);
    }
    if (inst && inst->painter && n->m_pName && *n->m_pName) {
      qorTextStyle style = inst->textStyle;
      style.color = ColorSwapRB(0xffeeeeee);
      style.size = 13;
      style.flags = 1;
      inst->painter->DrawText(bitmap, n->m_pName, &row, &style, true);
    }
    row.top += kRowHeight;
    row.bottom += kRowHeight;
    // Both sides add the same 2 * kRowHeight, so drawing stops once a row's bottom reaches the
    // view height.
    if (row.bottom + 2 * kRowHeight >= limit + 2 * kRowHeight) break;  // the next row would not fit
  }
  return 0;
}

int32_t CViewMediaLeft::DrawTo(AVFrame* t, const qorRect* clip) {
  if (!viewShow || !bitmap) return kErrState;
  if (t) {
    qorRect at = {rect.left, rect.top, 0, 0};
    FrameCopyOut(t, bitmap, &at);
  }
  DrawBackground();
  DrawTitle();
  // The bar appears only while the content is taller than the bitmap and within 2000 ms of the
  // last wheel step. For example, with h 400, content 800 and scroll 200, the thumb runs from 100
  // to 300.
  if (bitmap->height < contentHeight && TimeGetTick() - lastWheelTick <= 2000 && contentHeight > 0) {
    const int32_t w = GetWidth(), h = bitmap->height;
    qorRect track = {w - 4, 0, w, h - 2};
    FrameFillRect(bitmap, ColorSwapRB(0xff444444), &track);
    qorRect thumb = {w - 4, std::max(0, (int32_t)((int64_t)scroll * h / contentHeight)), w,
                     (int32_t)((int64_t)(scroll + h) * h / contentHeight)};
    FrameFillRect(bitmap, ColorSwapRB(0xff888888), &thumb);
  }
  dirty = false;
  // Without a target the bitmap is still repainted and the dirty flag cleared before the error is
  // returned.
  if (!t) return kErrArg;
  if (!clip) return ViewBlend(t, bitmap, rect.left, rect.top);
  return FrameOverlayClip(t, bitmap, clip);
}

int32_t CViewMediaLeft::OnLButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  if (!doc || !doc->GetRoot()) return 0;
  if (!target) target = parent;
  // Converts y into row coordinates in which the first row starts at kFirstTop, so local y 0 to 31
  // falls on the first visible row.
  const int32_t py = y - GetScreenTop() + kFirstTop;
  qorRect row = {kRowLeft, kFirstTop, GetWidth(), kFirstTop + kRowHeight};
  int32_t i = 0;
  bool hit = false;
  POSITION pos = doc->GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = doc->GetRoot()->m_lstNode.GetNext(pos);
    const int32_t index = i++;
    if ((index + 1) * kRowHeight < scroll) continue;
    if (py >= row.top && py < row.bottom) {
      hit = true;
      selectIndex = index;
      if (inst && inst->engn) inst->engn->SetInfo(272, 0, 0, nullptr);
      if (CViewMedia* media = dynamic_cast<CViewMedia*>(target))
        media->ShowLocalPanel(n->GetValue("jsonFile"), n->GetInt("mediaType", false, 0));
      dirty = true;
      break;
    }
    row.top += kRowHeight;
    row.bottom += kRowHeight;
  }
  // A click below every row sets the index to one past the last row, so no row is highlighted and
  // GetSelectedJsonFile returns null.
  if (!hit) selectIndex = CategoryCount();
  if (inst) inst->UpdateZoom();
  return 0;
}

int32_t CViewMediaLeft::OnMouseWheel(int32_t x, int32_t y, int32_t, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrState;
  if (GetHeight() >= contentHeight) return 0;
  // Each wheel step moves 10 px, limited to 0 through contentHeight minus the view height. For
  // example, extra 3 at scroll 100 gives 70.
  scroll = std::clamp(scroll - extra * 10, 0, std::max(0, contentHeight - GetHeight()));
  lastWheelTick = TimeGetTick();
  // The event is posted 2100 ms later, just after the 2000 ms in which DrawTo shows the scroll
  // bar.
  if (inst) inst->PostEvent(0x50000018, 0, 0, this, 2100);
  dirty = true;
  return 0;
}
