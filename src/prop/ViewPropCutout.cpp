/*
 * Shows the current video item's picture and edits its colour key: a dropper samples a pixel into
 * the key colour, four swatches show that colour, and two rows set the values read as tolerance
 * and strength. DrawImage draws the picture and then the swatches, recording picRect and
 * swatchRects for DispatchMouse to hit-test. OnSelectItem and OnItemParam reread the key from the
 * engine through ReadItem, and edits go back through PropWrite. The tool is chosen by releasing
 * one of three tool buttons, and only tool 1 samples.
 */
#include "prop/ViewPropCutout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/ViewPropRow.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

void SetPointer(CViewInst* inst, uint32_t kind) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root) root->SetCursor(root->window, kind, 0);
}

bool Inside(const qorRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

CViewPropVideoPosCutout::CViewPropVideoPosCutout(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropVideoPosCutout");
}

int32_t CViewPropVideoPosCutout::CreateChild(CJsonNode* node) {
  const char* name = node ? node->m_pName : nullptr;
  // The row named viewPropRowColorOff is kept as strengthRow and viewPropRowMaskEdge as edgeRow,
  // so later code can set their values and place the swatches.
  if (name && (strstr(name, "viewPropRowColorOff") || strstr(name, "viewPropRowMaskEdge"))) {
    CViewPropRow* row = new CViewPropRow(inst);
    if (strstr(name, "viewPropRowColorOff"))
      strengthRow = row;
    else
      edgeRow = row;
    return row->Create(this, node);
  }
  return CViewJson::CreateChild(node);
}

int32_t CViewPropVideoPosCutout::Create(CViewBase* p, CJsonNode* node) {
  // The children keep their layout places: no stacking, no scroll bar.
  return CViewJson::Create(p, node);
}

int32_t CViewPropVideoPosCutout::Relayout() {
  picture.Free();
  return CViewPropTabViewBase::Relayout();
}

int32_t CViewPropVideoPosCutout::DrawImage() {
  // The swatches are drawn even when the picture is not, because DrawPicture's result is ignored.
  DrawPicture();
  return DrawSwatches();
}

int32_t CViewPropVideoPosCutout::DrawPicture() {
  if (!bitmap || !inst) return 0;
  CViewEngn* bridge = PropBridge(inst);
  void* current = inst->currentItem;
  int32_t type = -1;
  if (!bridge || !current || bridge->GetParam(current, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr) != kOk ||
      type != 1)
    return 0;
  if (current != item) {
    item = current;
    picture.Free();
  }
  // The area has an 8 px left margin and leaves 108 px below; picRect adds the margin back, so it
  // is in view-local pixels.
  const int32_t areaW = (GetWidth() - 16) & ~1, areaH = (GetHeight() - 108) & ~1;
  area = {8, 0, 8 + areaW, areaH};
  if (areaW > 0 && areaH > 0) FrameFillRect(bitmap, 0xff222222, &area);
  if (areaH < 32) return kErrState;
  int32_t srcW = 0, srcH = 0;
  bridge->GetParam(item, QOR_PARAM_VIDEO_WIDTH, &srcW, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_VIDEO_HEIGHT, &srcH, nullptr, nullptr);
  qorRect fit;
  if (!PropFitPicture(srcW, srcH, areaW, areaH, &fit)) return 0;
  picRect = {fit.left + 8, fit.top, fit.right + 8, fit.bottom};
  picture.Ensure(fit.right - fit.left, fit.bottom - fit.top);
  // Unlike the crop editor, this pane fetches the frame on every draw.
  if (picture.Fetch(inst, item, PropMediaTime(inst, item)) != kOk) {
    PropRetryPicture(inst, this);
    return kErrFailed;
  }
  qorRect at = {picRect.left, picRect.top, 0, 0};
  return FrameBlend(bitmap, picture.Frame(), &at);
}

int32_t CViewPropVideoPosCutout::DrawSwatches() {
  if (!strengthRow || !bitmap) return kErrState;
  // The swatch block sits 2 px below the strength row's top: a 52 px square holding a 2 by 2 grid
  // of 20 px swatches, 4 px apart and 4 px in from its edge.
  const int32_t top = strengthRow->GetRect().top + 2;
  swatchBox = {8, top, 60, top + 52};
  FrameFillRect(bitmap, 0xff000000, &swatchBox);
  FrameDrawRect(bitmap, &swatchBox, 0xff444444, 1);
  const int32_t x0 = swatchBox.left + 4, y0 = swatchBox.top + 4;
  swatchRects[0] = {x0, y0, x0 + 20, y0 + 20};
  swatchRects[1] = {x0 + 24, y0, x0 + 44, y0 + 20};
  swatchRects[2] = {x0, y0 + 24, x0 + 20, y0 + 44};
  swatchRects[3] = {x0 + 24, y0 + 24, x0 + 44, y0 + 44};
  for (int32_t i = 0; i < 4; ++i) {
    FrameFillRect(bitmap, swatches[i], &swatchRects[i]);
    FrameDrawRect(bitmap, &swatchRects[i], 0xff444444, 1);
  }
  return 0;
}

int32_t CViewPropVideoPosCutout::OnChildEvent(CViewBase* sender, int32_t code) {
  // Only releases pick a tool, and ids other than the three tool buttons leave it unchanged.
  if (code != kMouseLUp || !sender) return 0;
  const int32_t id = sender->GetViewID();
  if (id == kDropperId) tool = 1;
  if (id == kRectId) tool = 2;
  if (id == kThirdToolId) tool = 3;
  return 0;
}

void CViewPropVideoPosCutout::ReadItem() {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !item) return;
  int32_t c = 0, s = 0, e = 0;
  // strength is read from the key tolerance and edge from the key strength, the same pairing that
  // OnChildValue writes back.
  bridge->GetParam(item, QOR_PARAM_KEY_COLOR, &c, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_KEY_TOLERANCE, &s, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_KEY_STRENGTH, &e, nullptr, nullptr);
  keyColor = (uint32_t)c;
  // All four swatches show the one key colour.
  for (uint32_t& w : swatches) w = keyColor;
  strength = s;
  edge = e;
  if (strengthRow) strengthRow->SetValue(strength);
  if (edgeRow) edgeRow->SetValue(edge);
}

int32_t CViewPropVideoPosCutout::OnSelectItem(void* it) {
  // The item is stored even while the view is hidden, but the key is reread only while it is
  // shown.
  item = it;
  if (!it || !viewShow) return 0;
  ReadItem();
  SetDirty(true);
  return 0;
}

int32_t CViewPropVideoPosCutout::OnItemParam(void* it, int32_t, int64_t) { return OnSelectItem(it); }

int32_t CViewPropVideoPosCutout::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  // Only kind 10 changes with a finite value act; the value is truncated to an integer.
  if (kind != 10 || !sender || !std::isfinite(value) || !item) return 0;
  const int32_t id = sender->GetViewID();
  if (id == kStrengthId) return PropWrite(inst, item, QOR_PARAM_KEY_TOLERANCE, (int32_t)value, 0, nullptr, true, code);
  if (id == kEdgeId) return PropWrite(inst, item, QOR_PARAM_KEY_STRENGTH, (int32_t)value, 0, nullptr, true, code);
  return 0;
}

int32_t CViewPropVideoPosCutout::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrFailed;
  const int32_t px = x - GetScreenLeft(), py = y - GetScreenTop();
  if (!HitTest(x, y)) {
    if (tool == 1) SetPointer(inst, 0);
    return kErrFailed;
  }
  // Bit 0 of flags marks a held button. A plain move only sets the dropper cursor, kind 10 over
  // the picture and 0 elsewhere.
  if (code == kMouseMove && !(flags & 1)) {
    if (tool == 1) SetPointer(inst, Inside(picRect, px, py) ? 10 : 0);
    return 0;
  }
  if (code == kMouseLDown && picture.Frame()) {
    // A press off the picture selects the swatch it lands in.
    if (!Inside(picRect, px, py)) {
      for (int32_t i = 0; i < 4; ++i)
        if (Inside(swatchRects[i], px, py)) {
          chosen = i;
          SetDirty(false);
          RequestRedraw(this);
        }
    } else if (tool == 1) {
      // The dropper's tip, kept inside the picture: near the left or bottom
      // edge it would fall outside the buffer.
      AVFrame* f = picture.Frame();
      // With the pointer 100 px right of picRect.left, the sampled column is 85; the sampled row
      // is 15 px below the pointer. Both are clamped to the frame.
      const int32_t sx = std::min(std::max(px - picRect.left - kTipOffset, 0), f->width - 1);
      const int32_t sy = std::min(std::max(py - picRect.top + kTipOffset, 0), f->height - 1);
      uint32_t word = 0;
      if (picture.PixelAt(sx, sy, &word) && item) {
        keyColor = word;
        swatches[chosen] = word;
        for (uint32_t& w : swatches) w = word;
        PropWrite(inst, item, QOR_PARAM_KEY_COLOR, (int32_t)word, 0, nullptr, true, 0);
        // A first pick while strength is 0 seeds 25 and 5, then rereads both from the engine,
        // which may replace them.
        if (strength == 0) {
          strength = 25;
          edge = 5;
          CViewEngn* bridge = PropBridge(inst);
          if (bridge) {
            bridge->GetParam(item, QOR_PARAM_KEY_TOLERANCE, &strength, nullptr, nullptr);
            bridge->GetParam(item, QOR_PARAM_KEY_STRENGTH, &edge, nullptr, nullptr);
          }
          if (strengthRow) strengthRow->SetValue(strength);
          if (edgeRow) edgeRow->SetValue(edge);
        }
        SetDirty(false);
        RequestRedraw(this);
      }
    }
  }
  // Every mouse event, handled here or not, still reaches the base view.
  return CViewPropTabViewBase::DispatchMouse(code, x, y, flags, extra);
}
