/*
 * Implements the mask tab of the position panel and its polyline mask editor.
 * CViewPropVideoPosMask builds its children from JSON nodes and shows either the mask tile list or
 * the polyline editor, depending on the category. It reads the mask type and the reverse flag of
 * the current item when an item is selected, and writes the mask type when a tile is picked.
 * CViewPropMaskPolyline draws the current item's picture darkened, with the polygon's edges and
 * handles in pure white over it. Its points are kept normalised to the fitted picture rectangle
 * and are read and written through the engine bridge. Mouse events reach the editor first when it
 * is shown; clicks add, insert, select or move points according to the mode the child buttons set,
 * and leaving draw or move mode writes the points back.
 */
#include "prop/ViewPropMask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "medialib/MediaItem.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewProp.h"
#include "prop/ViewPropRow.h"
#include "view/BaseDraw.h"
#include "view/BaseRes.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// Returns -1 when there is no bridge or item, or when the type read fails, so DrawFrame's check
// for type 1 also rejects these cases.
int32_t ItemType(CViewInst* inst, void* item) {
  CViewEngn* bridge = PropBridge(inst);
  int32_t type = -1;
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr) != kOk) return -1;
  return type;
}

// Sets the cursor through the root view's window; does nothing when the root view is not a
// CViewEvent.
void SetPointer(CViewInst* inst, uint32_t kind) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root) root->SetCursor(root->window, kind, 0);
}

// Returns the view itself or its nearest ancestor that is a CViewProp. OnMediaItemPicked uses it
// to redraw the whole panel.
CViewBase* HostOf(CViewBase* view) {
  for (CViewBase* v = view; v; v = v->GetParent())
    if (dynamic_cast<CViewProp*>(v)) return v;
  return nullptr;
}

}  // namespace

// ---- Polyline mask editor ----------------------------------------------------------------------

CViewPropMaskPolyline::CViewPropMaskPolyline(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewPropMaskPolyline");
}

// Scales the normalised point by the picture size and offsets it by the picture's corner,
// truncating toward zero. With picRect {10,20,210,120}, the point (0.5,0.25) maps to (110,45).
void CViewPropMaskPolyline::PointPixel(const qorPoint& p, int32_t* x, int32_t* y) const {
  const int32_t W = picRect.right - picRect.left, H = picRect.bottom - picRect.top;
  *x = (int32_t)(p.x * W) + picRect.left;
  *y = (int32_t)(p.y * H) + picRect.top;
}

// The inverse of PointPixel. A zero-sized picture maps every pixel to (0,0). The active flag is
// cleared here, and MovePoint restores it.
qorPoint CViewPropMaskPolyline::PixelPoint(int32_t x, int32_t y) const {
  const int32_t W = picRect.right - picRect.left, H = picRect.bottom - picRect.top;
  qorPoint p{};
  p.x = W > 0 ? (float)(x - picRect.left) / (float)W : 0.0f;
  p.y = H > 0 ? (float)(y - picRect.top) / (float)H : 0.0f;
  p.active = 0;
  return p;
}

// The list is cleared first, so a missing bridge or item, or a failed read, leaves the editor with
// no points.
void CViewPropMaskPolyline::ReadPoints() {
  points.clear();
  CViewEngn* bridge = PropBridge(inst);
  if (bridge && item) bridge->GetParam(item, QOR_PARAM_MASK_POINTS, nullptr, nullptr, &points);
}

// Sets the mask type to kPolylineMask and hands over the point list in the same call, so a write
// also switches the item to the polyline mask.
int32_t CViewPropMaskPolyline::WritePoints() {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !item) return kErrState;
  // The broadcast of the write re-reads the list into `points`: hand over a
  // copy.
  std::vector<qorPoint> list = points;
  return bridge->SetParam(item, QOR_PARAM_MASK_TYPE, kPolylineMask, 0, &list, true);
}

// Looks up the draw button by id when no click has stored it yet. Closing the polygon from
// AddPoint needs it to unselect the button.
void CViewPropMaskPolyline::ShowDrawSelected() {
  if (!drawButton) drawButton = dynamic_cast<CViewBase*>(FindById(kDrawId));
  if (drawButton) drawButton->SetSelect(mode == kModeDraw);
}

// Resets all editing state. The cached picture is freed only when the item changes, so selecting
// the same item again keeps it.
int32_t CViewPropMaskPolyline::OnSelectItem(void* it) {
  points.clear();
  selected = -1;
  closed = false;
  mode = kModeIdle;
  if (it != item) picture.Free();
  item = it;
  if (item) ReadPoints();
  SetDirty(false);
  return 0;
}

// Any parameter change reloads the points from the engine and drops the current mode, discarding
// unsaved edits; the picture is kept.
int32_t CViewPropMaskPolyline::OnItemParam(void*, int32_t, int64_t) {
  points.clear();
  selected = -1;
  closed = false;
  mode = kModeIdle;
  ReadPoints();
  SetDirty(false);
  return 0;
}

// The picture's size depends on the layout, so it is freed here and fetched again at the new size
// by the next DrawFrame.
int32_t CViewPropMaskPolyline::Relayout() {
  int32_t r = CViewBorderBase::Relayout();
  picture.Free();
  return r;
}

int32_t CViewPropMaskPolyline::Draw(bool present) {
  // Texts and icons drawn in the window's overlay layers over the editor
  // would stay above the new picture.
  if (NeedRedraw() && viewShow && inst && inst->painter) {
    const qorRect screen = {GetScreenLeft(), GetScreenTop(), GetScreenLeft() + GetWidth(),
                            GetScreenTop() + GetHeight()};
    inst->painter->PresentOverlay(&screen, nullptr);
  }
  return CViewBorderBase::Draw(present);
}

// The frame clears and darkens the whole bitmap, so it must come first; the polyline drawn
// afterwards is the only pure white.
int32_t CViewPropMaskPolyline::DrawImage() {
  DrawFrame();
  return DrawPolyline();
}

// Follows the instance's current item rather than the selected one, and draws only for items of
// type 1.
int32_t CViewPropMaskPolyline::DrawFrame() {
  if (!bitmap || !inst) return 0;
  void* current = inst->currentItem;
  if (ItemType(inst, current) != 1) return 0;
  if (current != item) {
    item = current;
    picture.Free();
  }
  // Both sizes are rounded down to even values, and 44 pixels of height are left out of the area.
  // For example, a 301x200 view gives a 300x156 area.
  const int32_t w = GetWidth() & ~1, h = (GetHeight() - 44) & ~1;
  area = {0, 0, w, h};
  if (w > 0 && h > 0) FrameFillRect(bitmap, 0xff222222, &area);
  // The area is already filled dark; a picture area under 32 pixels high is reported as an error
  // without fetching.
  if (h < 32) return kErrState;
  CViewEngn* bridge = PropBridge(inst);
  int32_t srcW = 0, srcH = 0;
  if (bridge) {
    bridge->GetParam(item, QOR_PARAM_VIDEO_WIDTH, &srcW, nullptr, nullptr);
    bridge->GetParam(item, QOR_PARAM_VIDEO_HEIGHT, &srcH, nullptr, nullptr);
  }
  qorRect fit;
  // When no fitted rectangle is found, only the dark fill is shown and picRect keeps its last
  // value.
  if (!PropFitPicture(srcW, srcH, w, h, &fit)) return 0;
  picRect = fit;
  picture.Ensure(fit.right - fit.left, fit.bottom - fit.top);
  // A failed fetch schedules a retry for this view and leaves the dark area as drawn.
  if (picture.Fetch(inst, item, PropMediaTime(inst, item)) != kOk) {
    PropRetryPicture(inst, this);
    return kErrFailed;
  }
  qorRect at = {fit.left, fit.top, 0, 0};
  FrameBlend(bitmap, picture.Frame(), &at);
  // Halved colours everywhere: only lines and handles are pure white.
  for (int32_t y = 0; y < bitmap->height; ++y) {
    // Halves the first three bytes of each pixel and leaves the fourth. A full 0xff byte becomes
    // 0x7f, so no picture pixel can equal 0xffffffff, the pixel InsertPoint searches for.
    uint8_t* row = bitmap->data[0] + (size_t)y * bitmap->linesize[0];
    for (int32_t x = 0; x < bitmap->width; ++x) row[4 * x] >>= 1, row[4 * x + 1] >>= 1, row[4 * x + 2] >>= 1;
  }
  return 0;
}

int32_t CViewPropMaskPolyline::DrawPolyline() {
  if (!bitmap || points.empty()) return 0;
  const size_t n = points.size();
  // Joins each point to the next; the closing edge is handled below.
  for (size_t i = 0; i + 1 < n; ++i) {
    int32_t x0, y0, x1, y1;
    PointPixel(points[i], &x0, &y0);
    PointPixel(points[i + 1], &x1, &y1);
    FrameDrawLine(bitmap, x0, y0, x1, y1, 0xffffffff, 1);
  }
  // The closing edge is drawn in every state except while an open polygon is still being drawn in
  // draw mode.
  if (n > 1 && !(mode == kModeDraw && !closed)) {
    int32_t x0, y0, x1, y1;
    PointPixel(points[n - 1], &x0, &y0);
    PointPixel(points[0], &x1, &y1);
    FrameDrawLine(bitmap, x0, y0, x1, y1, 0xffffffff, 1);
  }
  for (size_t i = 0; i < n; ++i) {
    int32_t x, y;
    PointPixel(points[i], &x, &y);
    // A disc whose square leaves the bitmap is not drawn by the primitive.
    if (x - handleRadius < 0 || y - handleRadius < 0 || x + handleRadius >= bitmap->width ||
        y + handleRadius >= bitmap->height)
      continue;
    // The selected handle is drawn slightly off-white, so it is not a pure white pixel for
    // InsertPoint.
    FrameFillDisc(bitmap, x, y, handleRadius, (int32_t)i == selected ? 0xffeeeeee : 0xffffffff);
  }
  return 0;
}

// Once there are at least three points, a click within kNear pixels of the first point on both
// axes closes the polygon instead of adding a point. With the first point at (100,80), a click at
// (103,84) closes it, and a click at (106,80) appends a point. Closing also writes the points,
// leaves draw mode and unselects the draw button.
int32_t CViewPropMaskPolyline::AddPoint(int32_t x, int32_t y) {
  if (points.size() > 2) {
    int32_t px, py;
    PointPixel(points[0], &px, &py);
    if (std::abs(px - x) <= kNear && std::abs(py - y) <= kNear) {
      WritePoints();
      mode = kModeIdle;
      ShowDrawSelected();
      closed = true;
      selected = -1;
      return 0;
    }
  }
  points.push_back(PixelPoint(x, y));
  return 0;
}

// Needs a polygon of at least three points. The first point within kNear on both axes wins. A miss
// leaves selected unchanged, and OnMouseEvent clears it beforehand.
int32_t CViewPropMaskPolyline::SelectPoint(int32_t x, int32_t y) {
  if (points.size() < 3) return kErrState;
  for (size_t i = 0; i < points.size(); ++i) {
    int32_t px, py;
    PointPixel(points[i], &px, &py);
    if (std::abs(px - x) <= kNear && std::abs(py - y) <= kNear) {
      selected = (int32_t)i;
      break;
    }
  }
  return 0;
}

// Keeps the point's active flag across the move. The engine only sees the new position when move
// mode is left.
int32_t CViewPropMaskPolyline::MovePoint(int32_t x, int32_t y) {
  if (selected < 0 || selected >= (int32_t)points.size()) return kErrState;
  const uint8_t keep = points[selected].active;
  points[selected] = PixelPoint(x, y);
  points[selected].active = keep;
  return 0;
}

// Looks for a pure white pixel, which only an edge or handle can be, in the square from kNear
// before to kNear-1 after the click. Rows and columns outside the picture or the bitmap are
// skipped.
int32_t CViewPropMaskPolyline::InsertPoint(int32_t x, int32_t y) {
  if (!bitmap) return kErrFailed;
  bool found = false;
  int32_t cx = 0, cy = 0;
  for (int32_t row = y - kNear; row < y + kNear; ++row) {
    if (row < picRect.top || row >= picRect.bottom || row < 0 || row >= bitmap->height) continue;
    const uint32_t* line = (const uint32_t*)(bitmap->data[0] + (size_t)row * bitmap->linesize[0]);
    for (int32_t col = x - kNear; col < x + kNear; ++col) {
      if (col < picRect.left || col >= picRect.right || col < 0 || col >= bitmap->width) continue;
      if (line[col] == 0xffffffffu) {
        cx = col, cy = row, found = true;
        break;
      }
    }
  }
  if (!found) return kErrFailed;
  const size_t n = points.size();
  // The edge whose bounding box holds the found pixel gets the new point between its ends. The
  // modulo includes the closing edge from the last point back to the first.
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    if (n < 2) break;
    int32_t x0, y0, x1, y1;
    PointPixel(points[i], &x0, &y0);
    PointPixel(points[j], &x1, &y1);
    if (cx >= std::min(x0, x1) && cx <= std::max(x0, x1) && cy >= std::min(y0, y1) && cy <= std::max(y0, y1)) {
      points.insert(points.begin() + (long)j, PixelPoint(cx, cy));
      selected = -1;
      return 0;
    }
  }
  return kErrFailed;
}

// Screen coordinates become editor coordinates. The picture test includes the right and bottom
// edges.
int32_t CViewPropMaskPolyline::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  const int32_t lx = x - GetScreenLeft(), ly = y - GetScreenTop();
  const bool inside = lx >= picRect.left && lx <= picRect.right && ly >= picRect.top && ly <= picRect.bottom;
  // A move without flag bit 1 only updates the cursor for the current mode over the picture.
  if (code == kMouseMove && !(flags & 1)) {
    if (inside) SetPointer(inst, mode == kModeDraw ? 67 : mode == kModeMove ? 66 : 0);
    return 0;
  }
  // Until a picture has been fetched, points cannot be mapped, so the event only goes to the base
  // dispatch.
  if (!picture.Frame()) return CViewBorderBase::DispatchMouse(code, x, y, flags, extra);
  bool taken = false;
  if (code == kMouseLDown && inside) {
    taken = true;
    // In draw mode, a closed polygon gets points inserted on its edges and an open one gets points
    // appended. Every other mode selects a point.
    if (mode == kModeDraw) {
      if (closed)
        InsertPoint(lx, ly);
      else
        AddPoint(lx, ly);
    } else {
      selected = -1;
      SelectPoint(lx, ly);
    }
    SetDirty(false);
    RequestRedraw(this);
  } else if (code == kMouseMove && inside && mode == kModeMove) {
    taken = true;
    MovePoint(lx, ly);
    SetDirty(false);
    RequestRedraw(this);
  }
  // The base dispatch always runs so child buttons still get the event. A click taken by the
  // editor reports 0 whatever the base returns.
  const int32_t r = CViewBorderBase::DispatchMouse(code, x, y, flags, extra);
  return taken ? 0 : r;
}

// Only mouse-up events from child buttons act here. The sender is stored as the draw or move
// button so later mode changes can update it.
int32_t CViewPropMaskPolyline::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != kMouseLUp || !sender) return 0;
  const int32_t id = sender->GetViewID();
  if (id == kDrawId) {
    drawButton = sender;
    // Leaving draw mode writes the points, and closes the polygon when it has more than two
    // points.
    if (mode == kModeDraw) {
      WritePoints();
      mode = kModeIdle;
      if (points.size() > 2) closed = true;
    } else {
      mode = kModeDraw;
    }
    sender->SetSelect(mode == kModeDraw);
  } else if (id == kMoveId) {
    moveButton = sender;
    if (mode == kModeMove) {
      WritePoints();
      mode = kModeIdle;
    } else {
      mode = kModeMove;
    }
  } else if (id == kDeleteId) {
    mode = kModeDelete;
    // Without a valid selection, or when removing a point would leave fewer than three, the whole
    // polygon is cleared and reopened. The result is written at once.
    if (selected < 0 || selected >= (int32_t)points.size() || points.size() <= 3) {
      points.clear();
      closed = false;
    } else {
      points.erase(points.begin() + selected);
    }
    selected = -1;
    WritePoints();
  } else if (id == kLineTypeId) {
    // Toggles between 1 and 2 and shows the button selected for 2.
    lineType = lineType == 1 ? 2 : 1;
    sender->SetSelect(lineType == 2);
  } else {
    return 0;
  }
  SetDirty(false);
  RequestRedraw(this);
  return 0;
}

// ---- Mask page ---------------------------------------------------------------------------------

namespace {

// Callback given to the tile list, with the instance as its user pointer. Returns -1 when there is
// no current item or the read fails.
int32_t ReadCurrentMaskType(void* user) {
  CViewInst* inst = static_cast<CViewInst*>(user);
  CViewEngn* bridge = PropBridge(inst);
  int32_t type = -1;
  if (!bridge || !inst || !inst->currentItem ||
      bridge->GetParam(inst->currentItem, QOR_PARAM_MASK_TYPE, &type, nullptr, nullptr) != kOk)
    return -1;
  return type;
}

}  // namespace

CViewPropVideoPosMask::CViewPropVideoPosMask(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewPropVideoPosMask");
}

// The list, column and editor nodes are matched by exact name; rows and sliders are matched by a
// substring of the node name.
int32_t CViewPropVideoPosMask::CreateChild(CJsonNode* node) {
  const char* name = node ? node->m_pName : nullptr;
  if (!name) return CViewBorderBase::CreateChild(node);
  if (!strcmp(name, "viewPropMaskList")) {
    list = new CViewMediaMask(inst, this);
    list->readMaskType = ReadCurrentMaskType;
    list->readMaskTypeUser = inst;
    int32_t r = list->Create(this, node);
    // The list starts on category 11, the same as the category field's initial value.
    list->SetListSource("res/json/qorView_PropMaskList.json", 11);
    return r;
  }
  if (!strcmp(name, "viewMediaMaskLeft")) {
    column = new CViewMediaMaskLeft(inst, this);
    int32_t r = column->Create(this, node);
    column->LoadCategories("res/json/qorView_PropMaskType.json", 0);
    return r;
  }
  if (!strcmp(name, "viewPropMaskPolyline")) {
    polyline = new CViewPropMaskPolyline(inst);
    int32_t r = polyline->Create(this, node);
    // The editor stays hidden until SetCategory or OnSelectItem shows it.
    polyline->SetShow(false);
    return r;
  }
  if (strstr(name, "viewPropRow")) {
    CViewPropRow* row = new CViewPropRow(inst);
    return row->Create(this, node);
  }
  if (strstr(name, "viewSld")) {
    CViewPropSlider* slider = new CViewPropSlider(inst);
    return slider->Create(this, node);
  }
  return CViewBorderBase::CreateChild(node);
}

// The rows and the checkbox are looked up only after the base Create has built the children from
// the node.
int32_t CViewPropVideoPosMask::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBorderBase::Create(p, node);
  if (r != 0) return r;
  reverse = FindTyped<CViewCheckBox>(this, kReverseId);
  cornerRow = FindTyped<CViewPropRow>(this, kCornerId);
  sizeRow = FindTyped<CViewPropRow>(this, kSizeRowId);
  angleRow = FindTyped<CViewPropRow>(this, kAngleRowId);
  locationRow = FindTyped<CViewPropRow>(this, kLocationRowId);
  ShowCornerRow();
  return 0;
}

int32_t CViewPropVideoPosMask::Draw(bool present) {
  (void)present;
  // Ignores the caller's flag and always draws without presenting.
  return CViewBorderBase::Draw(false);
}

void CViewPropVideoPosMask::ShowCornerRow() {
  // The corner row is shown only when mask type 3 is set in category 11.
  if (cornerRow) cornerRow->SetShow(maskType == 3 && category == 11);
}

// A failed read counts as 0. With the threshold of 1 used here, only a positive value checks the
// box.
void CViewPropVideoPosMask::ReadReverse(int32_t threshold) {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !inst || !inst->currentItem || !reverse) return;
  int32_t v = 0;
  if (bridge->GetParam(inst->currentItem, QOR_PARAM_MASK_REVERSE, &v, nullptr, nullptr) != kOk) v = 0;
  reverse->SetChecked(v >= threshold);
}

int32_t CViewPropVideoPosMask::SetCategory(const char* listFile, int32_t cat, int32_t) {
  category = cat;
  // Category 15 swaps the tile list and the size, angle and location rows for the polyline editor.
  const bool poly = cat == 15;
  if (polyline) polyline->SetShow(poly);
  if (list) list->SetShow(!poly);
  for (CViewBase* row : {sizeRow, angleRow, locationRow})
    if (row) row->SetShow(!poly);
  if (!poly && list) list->SetListSource(listFile, cat);
  ShowCornerRow();
  SetDirty(true);
  return 0;
}

// The mask type is read from the instance's current item, not from the argument. It then selects
// column row 2 for the polyline mask, row 1 for types from 100 up, and row 0 otherwise.
int32_t CViewPropVideoPosMask::OnSelectItem(void* item) {
  selectedItem = item;
  if (!item) return 0;
  CViewEngn* bridge = PropBridge(inst);
  if (bridge && inst && inst->currentItem) {
    int32_t type = 0;
    if (bridge->GetParam(inst->currentItem, QOR_PARAM_MASK_TYPE, &type, nullptr, nullptr) == kOk) maskType = type;
  }
  if (column) {
    if (maskType == CViewPropMaskPolyline::kPolylineMask) {
      column->SelectRow(2);
      if (polyline) polyline->SetShow(true);
    } else {
      column->SelectRow(maskType >= 100 ? 1 : 0);
    }
  }
  ReadReverse(1);
  ShowCornerRow();
  // The editor gets the selection first and is skipped in the loop below, so it is not called
  // twice.
  if (polyline) polyline->OnSelectItem(item);
  // The rows read their own values.
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    if (child != polyline) child->OnSelectItem(item);
  }
  SetDirty(true);
  return 0;
}

int32_t CViewPropVideoPosMask::OnMediaItemPicked(CViewMediaItem* tile) {
  if (!viewShow || !tile) return 0;
  CViewEngn* bridge = PropBridge(inst);
  if (inst && inst->currentItem && bridge) {
    // Type 100 asks for an import through a posted event. Type 99 sends the tile's thumbnail
    // resource as type 102. Any other type is written with no item given.
    maskType = tile->GetItemType();
    if (maskType == 100) {
      inst->PostEvent(kEventImport, 100, 0, list, 0);
    } else if (maskType == 99) {
      uint8_t* data = nullptr;
      const int32_t size = inst->resources && !tile->thumbFile.empty()
                               ? inst->resources->ReadResource(tile->thumbFile.c_str(), &data)
                               : 0;
      // When the resource cannot be read, nothing is written and maskType keeps the value 99.
      if (size > 0 && data) {
        maskType = 102;
        bridge->SetParamSelected(inst->currentItem, QOR_PARAM_MASK_TYPE, 102, size, data, true);
      }
    } else {
      bridge->SetParamSelected(nullptr, QOR_PARAM_MASK_TYPE, maskType, 0, nullptr, true);
    }
  }
  ShowCornerRow();
  ReadReverse(1);
  SetDirty(true);
  // The whole panel is redrawn so other pages reflect the new mask.
  if (CViewBase* host = HostOf(this)) {
    host->SetDirty(true);
    host->Draw(true);
  }
  return 0;
}

int32_t CViewPropVideoPosMask::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // Only kind 8 is handled, and only the reverse checkbox writes its value; other senders just
  // mark the page dirty.
  if (kind != 8) return 0;
  if (sender && sender == reverse) PropWrite(inst, nullptr, QOR_PARAM_MASK_REVERSE, value, 0, nullptr, true, 0);
  SetDirty(true);
  return 0;
}

int32_t CViewPropVideoPosMask::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  if (kind != 10 || !sender || sender->GetViewID() != kCornerId || maskType != 3) return 0;
  // The self-comparison is false only for NaN, which is rejected. Other values are truncated to an
  // integer radius.
  if (!(value == value)) return kErrArg;
  return PropWrite(inst, nullptr, QOR_PARAM_MASK_CORNER, (int32_t)value, 0, nullptr, true, code);
}

int32_t CViewPropVideoPosMask::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The shown editor takes precedence over the list. Whichever is tried first consumes the event
  // only when it returns 0.
  CViewBase* first = polyline && polyline->IsShow() ? (CViewBase*)polyline : list && list->IsShow() ? list : nullptr;
  if (first && first->OnMouseEvent(code, x, y, flags, extra) == 0) return 0;
  return CViewBorderBase::DispatchMouse(code, x, y, flags, extra);
}
