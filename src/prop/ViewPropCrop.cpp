/*
 * Edits a video item's crop in two ways that both write the same normalized crop rectangle:
 * dragging a box over the item's picture at the play head, or typing position and size in source
 * pixels into four spinners. DrawImage reads the crop from the engine, fits the picture into the
 * pane, and derives the on-screen box, its handles and the dimmed area outside it. The mouse
 * handlers hit-test that box, and DragBox turns pixel moves back into fractions for PropWrite.
 * OnItemParam pushes the engine's crop back into the spinners, and UpdateKeyButton ticks the
 * key-frame box when a crop key lies near the play head.
 */
#include "prop/ViewPropCrop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewPropRow.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewSlider.h"

using namespace qor;

namespace {

// Returns -1 when there is no bridge, no item or a failed read, so callers comparing with 1 treat
// all of these as not a video item.
int32_t ItemType(CViewInst* inst, void* item) {
  CViewEngn* bridge = PropBridge(inst);
  int32_t type = -1;
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr) != kOk) return -1;
  return type;
}

// Both sizes are zeroed first and stay zero if a read does not fill them; the result is true only
// when both are positive, which lets callers divide by them.
bool SourceSize(CViewInst* inst, void* item, int32_t* w, int32_t* h) {
  CViewEngn* bridge = PropBridge(inst);
  *w = *h = 0;
  if (!bridge || !item) return false;
  bridge->GetParam(item, QOR_PARAM_VIDEO_WIDTH, w, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_VIDEO_HEIGHT, h, nullptr, nullptr);
  return *w > 0 && *h > 0;
}

// Half-open test: the right and bottom edges count as outside.
bool Inside(const qorRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

void SetPointer(CViewInst* inst, uint32_t kind) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root) root->SetCursor(root->window, kind, 0);
}

}  // namespace

// ---- Crop-box editor ---------------------------------------------------------------------------

CViewPropVideoCut::CViewPropVideoCut(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropVideoCut");
}

CViewPropVideoCut::~CViewPropVideoCut() = default;

int32_t CViewPropVideoCut::Create(CViewBase* p, CJsonNode* node) {
  // The children keep their layout places: no stacking, no scroll bar.
  int32_t r = CViewJson::Create(p, node);
  if (r != 0) return r;
  // Spinner slots follow the order X, Y, W, H, which ReadBoxFromSpinners and OnItemParam index by;
  // a slot stays null if its id is not found.
  const int32_t ids[4] = {kSpinX, kSpinY, kSpinW, kSpinH};
  for (int32_t i = 0; i < 4; ++i) spins[i] = FindTyped<CViewSpinner>(this, ids[i]);
  keyBox = FindTyped<CViewCheckBox>(this, kKeyBox);
  return 0;
}

// Rows named viewPropRow get the pane's own CViewPropRow; every other node goes to the generic
// JSON factory.
int32_t CViewPropVideoCut::CreateChild(CJsonNode* node) {
  if (node && node->m_pName && strstr(node->m_pName, "viewPropRow")) {
    CViewPropRow* row = new CViewPropRow(inst);
    return row->Create(this, node);
  }
  return CViewJson::CreateChild(node);
}

// Freeing the cached picture makes DrawImage allocate and fetch it again at the new size.
int32_t CViewPropVideoCut::Relayout() {
  picture.Free();
  return CViewPropTabViewBase::Relayout();
}

int32_t CViewPropVideoCut::DrawImage() {
  if (!bitmap || !inst) return 0;
  void* item = inst->currentItem;
  // Only items of type 1 are drawn.
  if (ItemType(inst, item) != 1) return 0;
  // A different item drops the cached picture, so its frame is fetched fresh.
  if (item != picture.item) {
    picture.Free();
    picture.item = item;
  }
  // The area is the view less 16 px across and 100 px down, rounded down to even sizes: a 333 by
  // 400 view gives 316 by 300.
  const int32_t areaW = (GetWidth() - 16) & ~1, areaH = (GetHeight() - 100) & ~1;
  area = {0, 0, areaW, areaH};
  FrameFillRect(bitmap, 0xff222222, &area);
  // An area this short is left as the filled background only.
  if (areaH < 32) return kErrState;
  int32_t srcW = 0, srcH = 0;
  if (!SourceSize(inst, item, &srcW, &srcH)) return 0;
  qorRect fit;
  if (!PropFitPicture(srcW, srcH, areaW, areaH, &fit)) return 0;
  picRect = fit;
  const int32_t picW = fit.right - fit.left, picH = fit.bottom - fit.top;
  CViewEngn* bridge = PropBridge(inst);
  RECTF crop;
  int64_t head = inst->playPos;
  // The crop is read at the play head; when the read fails, the reset rectangle is used instead.
  if (!bridge || bridge->GetParam(item, QOR_PARAM_CROP, nullptr, &head, &crop) != kOk) RectFReset(&crop);
  // Fractions map onto the fitted picture: with fit.left 10, width 200 and crop.left 0.25,
  // box.left is 10 + 50 = 60.
  box = {fit.left + (int32_t)(crop.left * picW), fit.top + (int32_t)(crop.top * picH),
         fit.left + (int32_t)(crop.right * picW), fit.top + (int32_t)(crop.bottom * picH)};
  const bool made = picture.Ensure(picW, picH);
  const int64_t t = PropMediaTime(inst, item);
  // The frame is fetched only when the buffer was just made or the media time moved. A failed
  // fetch hands a retry to PropRetryPicture and reports failure.
  if (made || t != picture.time) {
    if (picture.Fetch(inst, item, t) != kOk) {
      PropRetryPicture(inst, this);
      return kErrFailed;
    }
    picture.time = t;
  }
  if (AVFrame* f = picture.Frame()) {
    qorRect at = {fit.left, fit.top, 0, 0};
    FrameBlend(bitmap, f, &at);
  }
  // Darken what the crop cuts away.
  for (int32_t y = std::max(0, fit.top); y < std::min(fit.bottom, bitmap->height); ++y) {
    uint8_t* row = bitmap->data[0] + (size_t)y * bitmap->linesize[0];
    for (int32_t x = std::max(0, fit.left); x < std::min(fit.right, bitmap->width); ++x) {
      // The box test is inclusive on every side, so the row and column at box.right and box.bottom
      // stay undimmed.
      if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) continue;
      uint8_t* px = row + 4 * x;
      // Halving the first three bytes of each 4-byte pixel leaves the fourth byte as it was.
      px[0] >>= 1, px[1] >>= 1, px[2] >>= 1;
    }
  }
  return DrawHandles();
}

int32_t CViewPropVideoCut::DrawHandles() {
  // Handles are bars 32 px long and 6 px thick, centred on each edge inside the box, stored as
  // top, bottom, left, right. They are set even without a bitmap, so HitPart still works.
  const int32_t cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  handles[0] = {cx - 16, box.top, cx + 16, box.top + 6};
  handles[1] = {cx - 16, box.bottom - 6, cx + 16, box.bottom};
  handles[2] = {box.left, cy - 16, box.left + 6, cy + 16};
  handles[3] = {box.right - 6, cy - 16, box.right, cy + 16};
  if (!bitmap) return 0;
  for (const qorRect& h : handles) {
    qorRect r = {std::max(0, h.left), std::max(0, h.top), std::min(bitmap->width, h.right),
                 std::min(bitmap->height, h.bottom)};
    if (r.right > r.left && r.bottom > r.top) FrameFillRect(bitmap, 0xffffffff, &r);
  }
  if (box.right > box.left && box.bottom > box.top) FrameDrawRect(bitmap, &box, 0xffffffff, 1);
  return 0;
}

// Screen coordinates are made view-local first. A press outside the box hits nothing. Inside it,
// handles are tested top, left, right, bottom, so where a small box makes bars overlap the earlier
// one wins; the rest of the box means move.
int32_t CViewPropVideoCut::HitPart(int32_t x, int32_t y) {
  const int32_t rx = x - GetScreenLeft(), ry = y - GetScreenTop();
  if (rx < box.left || rx >= box.right || ry < box.top || ry >= box.bottom) return kPartNone;
  if (Inside(handles[0], rx, ry)) return kPartTop;
  if (Inside(handles[2], rx, ry)) return kPartLeft;
  if (Inside(handles[3], rx, ry)) return kPartRight;
  if (Inside(handles[1], rx, ry)) return kPartBottom;
  return kPartMove;
}

int32_t CViewPropVideoCut::UpdateCursor(int32_t x, int32_t y) {
  const int32_t p = HitPart(x, y);
  // The cursor kind is 3 for top or bottom, 2 for left or right, and 0 otherwise.
  SetPointer(inst, p == kPartTop || p == kPartBottom ? 3 : p == kPartLeft || p == kPartRight ? 2 : 0);
  return 0;
}

int32_t CViewPropVideoCut::DragBox(int32_t code, int32_t x, int32_t y) {
  // The new box is always startBox plus the total offset from the press point, not from the last
  // step.
  const int32_t dx = x - downX, dy = y - downY;
  // Only a move with no offset is skipped; the press and the release write even when the pointer
  // has not moved.
  if (code == kMouseMove && dx == 0 && dy == 0) return 0;
  qorRect b = startBox;
  switch (part) {
    case kPartTop:
      b.top += dy;
      break;
    case kPartLeft:
      b.left += dx;
      break;
    case kPartBottom:
      b.bottom += dy;
      break;
    case kPartRight:
      b.right += dx;
      break;
    case kPartMove:
      b.left += dx, b.right += dx, b.top += dy, b.bottom += dy;
      break;
    default:
      return 0;
  }
  // Each edge is clamped to the fitted picture, which keeps the crop fractions within 0 to 1.
  b.left = std::max(b.left, picRect.left);
  b.right = std::min(b.right, picRect.right);
  b.top = std::max(b.top, picRect.top);
  b.bottom = std::min(b.bottom, picRect.bottom);
  const int32_t w = picRect.right - picRect.left, h = picRect.bottom - picRect.top;
  if (w <= 0 || h <= 0 || !picture.item) return kErrState;
  box = b;
  RECTF crop;
  // Back to fractions of the picture: with picRect.left 10 and width 200, b.left 60 gives 0.25.
  crop.left = (float)(b.left - picRect.left) / w;
  crop.right = (float)(b.right - picRect.left) / w;
  crop.top = (float)(b.top - picRect.top) / h;
  crop.bottom = (float)(b.bottom - picRect.top) / h;
  // Steps of the gesture change the item only; the release records the one
  // undo snapshot of the drag.
  return PropWrite(inst, picture.item, QOR_PARAM_CROP, 0, inst ? inst->playPos : 0, &crop, true, code);
}

int32_t CViewPropVideoCut::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // pressed is cleared before the hit test, so a press outside the view leaves it false.
  pressed = false;
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrState;
  dragging = false;
  part = HitPart(x, y);
  // Presses outside the crop box go to the base view.
  if (part == kPartNone) return CViewPropTabViewBase::OnLButtonDown(x, y, flags, extra);
  pressed = true;
  // startBox and the press point are the fixed origin that every DragBox step measures from.
  startBox = box;
  dragging = true;
  downX = pressX = x;
  downY = pressY = y;
  DragBox(kMouseLDown, x, y);
  return 0;
}

int32_t CViewPropVideoCut::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrState;
  UpdateCursor(x, y);
  // Bit 0 of flags is taken as the held button. Without it, or without a drag under way, only the
  // cursor changes and the base view handles the move.
  if (!(flags & 1) || !dragging) return CViewPropTabViewBase::OnMouseMove(x, y, flags, extra);
  const int32_t rx = x - GetScreenLeft(), ry = y - GetScreenTop();
  // Moves outside the picture are dropped, so the box keeps its last in-picture position.
  if (!Inside(picRect, rx, ry)) return 0;
  DragBox(kMouseMove, x, y);
  SetDirty(false);
  RequestRedraw(this);
  return 0;
}

int32_t CViewPropVideoCut::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A release outside the view ends the drag without the final kMouseLUp write.
  if (!viewShow || !viewEnable || !HitTest(x, y)) {
    dragging = false;
    return kErrState;
  }
  if (dragging) DragBox(kMouseLUp, x, y);
  dragging = false;
  pressed = false;
  return CViewPropTabViewBase::OnLButtonUp(x, y, flags, extra);
}

// Converts the spinners' source-pixel values into crop fractions: with srcW 1920, X 480 and W 960,
// left is 0.25 and right is 0.75. Only the outer edges are clamped to 0 and 1. Fails when a
// spinner is missing, the source size is unknown, or a value is not finite.
int32_t CViewPropVideoCut::ReadBoxFromSpinners(RECTF* out) {
  if (!out) return kErrArg;
  for (CViewSpinner* s : spins)
    if (!s) return kErrState;
  int32_t srcW = 0, srcH = 0;
  if (!inst || !SourceSize(inst, inst->currentItem, &srcW, &srcH)) return kErrState;
  const double X = spins[0]->GetValue(), Y = spins[1]->GetValue(), W = spins[2]->GetValue(), H = spins[3]->GetValue();
  if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(W) || !std::isfinite(H)) return kErrArg;
  out->left = (float)(X / srcW);
  out->right = (float)(out->left + W / srcW);
  out->top = (float)(Y / srcH);
  out->bottom = (float)(out->top + H / srcH);
  out->left = std::max(out->left, 0.0f);
  out->right = std::min(out->right, 1.0f);
  out->top = std::max(out->top, 0.0f);
  out->bottom = std::min(out->bottom, 1.0f);
  return 0;
}

int32_t CViewPropVideoCut::OnChildValue(CViewBase* sender, int32_t kind, double, int32_t) {
  // Only value changes from a spinner, with a current item, write the crop at the play head.
  if (kind != CViewSpinner::kValueChanged || !sender || !inst || !inst->currentItem) return 0;
  RECTF crop;
  if (ReadBoxFromSpinners(&crop) != kOk) return kErrArg;
  return PropWrite(inst, inst->currentItem, QOR_PARAM_CROP, 0, inst->playPos, &crop, true, 0);
}

int32_t CViewPropVideoCut::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // Only notifications of kind 8 from the key-frame box act.
  if (kind != 8 || !sender || sender != keyBox || !inst || !inst->currentItem) return 0;
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  RECTF crop;
  if (ReadBoxFromSpinners(&crop) != kOk) RectFReset(&crop);
  // A non-positive value removes the key that UpdateKeyButton last marked, if there is one. A
  // positive value adds a key at the play head holding the spinners' crop, or the reset crop when
  // the spinners cannot be read.
  if (value <= 0) {
    if (!keyMarked) return 0;
    return bridge->SetParam(inst->currentItem, QOR_KEYS_VIDEO_POSITION, -1, markedKey, nullptr, true);
  }
  return bridge->SetParam(inst->currentItem, QOR_KEYS_VIDEO_POSITION, 1, inst->playPos, &crop, true);
}

int32_t CViewPropVideoCut::UpdateKeyButton() {
  if (!inst || !inst->currentItem) return kErrState;
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  void* item = inst->currentItem;
  std::vector<qorRectKey>* list = nullptr;
  int64_t start = 0, in = 0;
  // Key positions are in item media time; the item's start and in point move them onto the
  // timeline.
  bridge->GetParam(item, QOR_KEYS_VIDEO_POSITION, nullptr, nullptr, &list);
  bridge->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &start, nullptr);
  bridge->GetParam(item, QOR_TIME_MEDIA_POS, nullptr, &in, nullptr);
  // The match window is (head - T, head + T] with T four times the zoom. With zoom 25, T is 100;
  // at head 5000, start 2000 and in 500, a key at 3550 maps to 5050 and is marked. The first match
  // wins.
  const int64_t T = (int64_t)(4.0 * inst->zoom), head = inst->playPos;
  keyMarked = false;
  if (list)
    for (const qorRectKey& k : *list) {
      const int64_t t = k.pos + start - in;
      if (head - T < t && t <= head + T) {
        markedKey = k.pos;
        keyMarked = true;
        break;
      }
    }
  if (keyBox) {
    keyBox->SetChecked(keyMarked);
    // The tooltip names the action the next click on the box will take.
    const char* key = keyMarked ? "delKeyFrame" : "addKeyFrame";
    keyBox->SetTooltipText(inst->GetText(key, key));
  }
  SetDirty(false);
  return 0;
}

int32_t CViewPropVideoCut::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

// The type test uses the passed item, but the values shown come from the current item.
int32_t CViewPropVideoCut::OnItemParam(void* item, int32_t, int64_t) {
  if (!inst || !inst->currentItem || !viewShow) return 0;
  if (ItemType(inst, item) != 1) return kErrState;
  void* current = inst->currentItem;
  int32_t srcW = 0, srcH = 0;
  SourceSize(inst, current, &srcW, &srcH);
  RECTF crop;
  int64_t head = inst->playPos;
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || bridge->GetParam(current, QOR_PARAM_CROP, nullptr, &head, &crop) != kOk) RectFReset(&crop);
  if (spins[0] && spins[1]) {
    // Fractions become source pixels, truncated: crop.left 0.25 on a source 1921 px wide shows
    // 480.
    spins[0]->SetValue((double)(int64_t)(crop.left * srcW));
    spins[1]->SetValue((double)(int64_t)(crop.top * srcH));
  }
  if (spins[2] && spins[3]) {
    spins[2]->SetValue((double)(int64_t)((crop.right - crop.left) * srcW));
    spins[3]->SetValue((double)(int64_t)((crop.bottom - crop.top) * srcH));
  }
  SetDirty(true);
  return 0;
}

// While the view is shown, every app event refreshes the key-frame box and the spinners before the
// base view handles it.
int32_t CViewPropVideoCut::OnAppEvent(int32_t code, int32_t value) {
  if (!viewShow) return 0;
  UpdateKeyButton();
  if (inst && inst->currentItem) OnItemParam(inst->currentItem, 0, 0);
  return CViewPropTabViewBase::OnAppEvent(code, value);
}

// ---- Crop page ---------------------------------------------------------------------------------

CViewPropVideoPosCrop::CViewPropVideoPosCrop(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropVideoPosCrop");
}

int32_t CViewPropVideoPosCrop::CreateChild(CJsonNode* node) {
  // A node named viewPropVideoCut becomes the editor, and its pointer is kept for Editor().
  if (node && node->m_pName && strstr(node->m_pName, "viewPropVideoCut")) {
    editor = new CViewPropVideoCut(inst);
    return editor->Create(this, node);
  }
  return CViewPropTabViewBase::CreateChild(node);
}

// Every child notification stops here with 0.
int32_t CViewPropVideoPosCrop::OnChildNotify(CViewBase*, int32_t, int32_t, int32_t) { return 0; }

int32_t CViewPropVideoPosCrop::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropVideoPosCrop::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem) return 0;
  // The broadcast reaches the editor with the other children.
  CViewBase::OnItemParam(item, paramId, value);
  SetDirty(true);
  return 0;
}
