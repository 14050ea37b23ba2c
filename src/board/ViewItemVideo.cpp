/*
 * Draws a clip on the board together with the engine items attached to it, and routes gestures to
 * the right part. The clip owns a child view per attached item, a shape view, a thumbnail strip,
 * an optional speed strip and an optional floating bar. InitFromEngine rebuilds the children from
 * the engine's sub-item list. The row stacks the bands at the top in kBandTypes order, then the
 * speed strip, then the body of kBodyHeight at the bottom. Selection, painting, hit tests and
 * gestures go first to the shape view, a selected child or the speed strip, and otherwise fall to
 * the base class. Changes are written through the bridge, after which rowHeight is recomputed and
 * the row is laid out again.
 */
#include "board/ViewItemVideo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/BoardMath.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemAudio.h"
#include "board/ViewItemShape.h"
#include "board/ViewItemSpeedStrip.h"
#include "board/ViewItemStrip.h"
#include "board/ViewItemSubtt.h"
#include "board/ViewItemSwitch.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/BaseDraw.h"
#include "view/ViewBaseProp.h"
#include "view/ViewInst.h"
#include "view/ViewJson.h"
#include "view/ViewMenu.h"
#include "view/ViewMsgBox.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {
constexpr int32_t kNotAvail = (int32_t)0x80100008;
constexpr int32_t kRefused = (int32_t)0x80100001;
// Band order from the top: effect, filter, subtitle, image, audio.
constexpr int32_t kBandTypes[5] = {6, 5, 4, 3, 2};
}  // namespace

CViewItemVideo::CViewItemVideo(CViewBoardTrack* owner, CViewInst* state) : CViewItemEvent(owner, state) {
  SetLook("CViewItemVideo", "boardMediaVideo", 0xFF004147, "ui/board/qorTypeVideo.png");
  // band and bodyFrame are frame headers that FrameGetSubFrame refills on every paint. They are
  // owned here and freed in the destructor.
  band = av_frame_alloc();
  bodyFrame = av_frame_alloc();
  thumbs = new CViewItemThumb(this, state);
}

CViewItemVideo::~CViewItemVideo() {
  av_frame_free(&band);
  av_frame_free(&bodyFrame);
  // Children are deleted first. attachedShapeView is only an alias of shapeView, so it is cleared
  // before shapeView itself is deleted.
  DestroyChildren();
  attachedShapeView = nullptr;
  delete videoBar;
  delete shapeView;
  delete speedStrip;
  delete thumbs;
}

void CViewItemVideo::DestroyChildren() {
  for (CViewItemBase* v : children) delete v;
  children.clear();
}

// For example, a clip with a subtitle child and an audio child gets 40 + 48 = 88 rows of bands.
int32_t CViewItemVideo::BandHeight(int32_t kind) {
  switch (kind) {
    case 6:
    case 5:
    case 3:
      return 32;
    case 4:
      return 40;
    case 2:
      return 48;
    default:
      return 0;
  }
}

CViewItemBase* CViewItemVideo::MakeChild(int32_t kind, void* child) {
  switch (kind) {
    case kTypeVideo: {
      // A nested clip is built on this clip's row without the engine item; InitFromEngine(child)
      // at the caller supplies it. Unknown kinds return null and the caller skips them.
      auto* v = new CViewItemVideo(row, inst);
      v->SetParentVideo(this);
      return v;
    }
    case kTypeAudio:
      return new CViewItemAudio(this, child, inst);
    case kTypeImage:
      return new CViewItemImage(this, child, inst);
    case kTypeSubtitle:
      return new CViewItemSubtt(this, child, inst);
    case kTypeFilter:
      return new CViewItemFilter(this, child, inst);
    case kTypeEffect:
      return new CViewItemEffect(this, child, inst);
    case kTypeTransition:
      return new CViewItemSwitch(this, child, inst);
    default:
      return nullptr;
  }
}

int32_t CViewItemVideo::InitFromEngine(void* engineItem) {
  CViewItemBase::InitFromEngine(engineItem);
  CViewEngn* bridge = Bridge();
  // Without an engine item or a bridge, the base state is kept and no children are built.
  if (!engineItem || !bridge) return 0;
  int32_t shown = 0;
  bridge->GetParam(engineItem, QOR_PARAM_SHOW_ITEMS, &shown, nullptr, nullptr);
  // If the read fails, shown stays 0 and the bands are hidden.
  childrenHidden = shown == 0;
  // Old children are deleted first, so initialising again does not duplicate them.
  DestroyChildren();
  for (int32_t n = 0; n < 4096; ++n) {
    void* child = nullptr;
    int32_t index = n;
    // Sub-items are requested by index until a read fails or returns null. The cap of 4096 bounds
    // the loop.
    if (bridge->GetParam(engineItem, QOR_PARAM_SUB_ITEM, &index, nullptr, &child) != kOk || !child) break;
    int32_t kind = 0;
    bridge->GetParam(child, QOR_PARAM_ITEM_TYPE, &kind, nullptr, nullptr);
    CViewItemBase* view = MakeChild(kind, child);
    if (!view) continue;
    view->InitFromEngine(child);
    children.push_back(view);
  }
  // The shape view is created once and kept across later initialisations.
  if (!shapeView) {
    shapeView = new CViewItemShape(this, inst);
    attachedShapeView = shapeView;
  }
  // The height is computed after the children are known, because the band heights depend on them.
  rowHeight = GetRowHeight();
  dirty = true;
  return 0;
}

void CViewItemVideo::SetTrack(CViewBoardTrack* value) {
  CViewItemBase::SetTrack(value);
  // Children and the shape view follow the clip to a new track so they draw on the same row.
  for (CViewItemBase* v : children) v->SetTrack(value);
  if (shapeView) shapeView->SetTrack(value);
}

int32_t CViewItemVideo::Reinit(void* engineItem) {
  // Only the clip's own parameters are read again; the children stay. The speed drag uses this at
  // its end.
  CViewItemBase::InitFromEngine(engineItem);
  rowHeight = GetRowHeight();
  dirty = true;
  return 0;
}

bool CViewItemVideo::MarkingActive() const {
  // Edit mode 3 of the canvas: shapes (the marking page of the picture panel).
  return shapeView && inst && inst->canvasMode.load() == 3;
}

// Shape gestures apply only while exactly one shape is selected.
bool CViewItemVideo::ShapeGestures() const { return MarkingActive() && shapeView->GetSelectedShapes() == 1; }

// A strip of zero height counts as not shown.
bool CViewItemVideo::SpeedStripShown() const { return speedStrip && speedStrip->StripHeight() > 0; }

int32_t CViewItemVideo::GetBandsHeight() {
  if (childrenHidden) return 0;
  int32_t sum = 0;
  // Each kind adds its band once, however many children it has: two audio children add 48, not 96.
  // Nested clips and transitions have no band.
  for (int32_t kind : kBandTypes)
    for (CViewItemBase* v : children)
      if (v->GetType() == kind) {
        sum += BandHeight(kind);
        break;
      }
  return sum;
}

int32_t CViewItemVideo::GetRowHeight() {
  // For example, a clip with only a subtitle child and no strip is 40 + kBodyHeight rows high.
  return GetBandsHeight() + kBodyHeight + (speedStrip ? speedStrip->StripHeight() : 0);
}

void CViewItemVideo::AfterChildrenChange() {
  rowHeight = GetRowHeight();
  // The cached picture is dropped because the row height may have changed.
  InvalidateCache();
  dirty = true;
  if (row) row->Relayout();
}

int32_t CViewItemVideo::AddChild(CViewItemBase* view) {
  if (!view) return kErrArg;
  view->SetParentVideo(this);
  children.push_back(view);
  if (CViewEngn* bridge = Bridge())
    if (item) bridge->SetParam(item, QOR_PARAM_SHOW_ITEMS, 1, 0, nullptr, true);
  childrenHidden = false;
  AfterChildrenChange();
  return 0;
}

int32_t CViewItemVideo::RemoveChild(CViewItemBase* view) {
  auto it = std::find(children.begin(), children.end(), view);
  // kRefused is returned for a view that is not a child. The removed view is not deleted here.
  if (it == children.end()) return kRefused;
  children.erase(it);
  if (CViewEngn* bridge = Bridge())
    if (item) bridge->SetParam(item, QOR_PARAM_SHOW_ITEMS, 1, 0, nullptr, true);
  childrenHidden = false;
  AfterChildrenChange();
  return 0;
}

int32_t CViewItemVideo::LayoutChildren() {
  if (children.size() < 2) return 0;
  for (CViewItemBase* v : children) v->Refresh(nullptr);
  // Each child is refreshed and the list is ordered by position. The stable sort keeps children
  // with equal positions in their previous order.
  std::stable_sort(children.begin(), children.end(),
                   [](CViewItemBase* a, CViewItemBase* b) { return a->GetPosition() < b->GetPosition(); });
  return 0;
}

// ---- Broadcasts --------------------------------------------------------------------

int32_t CViewItemVideo::SetDirty(bool all) {
  // Children are marked with false, so the marking does not go deeper than one level.
  if (all)
    for (CViewItemBase* v : children) v->SetDirty(false);
  return CViewItemBase::SetDirty(all);
}

bool CViewItemVideo::NeedRedraw() {
  // Hidden children never ask for a redraw. The speed strip counts only while the clip is
  // selected.
  if (!childrenHidden)
    for (CViewItemBase* v : children)
      if (v->NeedRedraw()) return true;
  if (speedStrip && selected && speedStrip->PendingRedraw()) return true;
  if (MarkingActive() && shapeView->NeedRedraw()) return true;
  return CViewItemBase::NeedRedraw();
}

int32_t CViewItemVideo::OnItemParam(void* changed, int32_t id, int64_t value) {
  // Every child and the shape view receive each change and decide themselves whether it concerns
  // them.
  for (CViewItemBase* v : children) v->OnItemParam(changed, id, value);
  if (shapeView) shapeView->OnItemParam(changed, id, value);
  return CViewItemBase::OnItemParam(changed, id, value);
}

int32_t CViewItemVideo::OnItemUpdate(void* changed) {
  if (shapeView) shapeView->OnItemUpdate(changed);
  return CViewItemEvent::OnItemUpdate(changed);
}

int32_t CViewItemVideo::OnAppEvent(int32_t code, int32_t value) {
  if (shapeView) shapeView->OnAppEvent(code, value);
  return CViewItemEvent::OnAppEvent(code, value);
}

int32_t CViewItemVideo::OnSelectItem(void* picked) {
  bool childSelected = false;
  for (CViewItemBase* v : children) {
    // Every child sees the pick, even after one has become selected.
    v->OnSelectItem(picked);
    childSelected = childSelected || v->IsSelected();
  }
  if (childSelected) {
    // Drawn selected for its picked child, which is the selected one.
    if (inst) inst->RemoveSelected(this);
    return 0;
  }
  return CViewItemBase::OnSelectItem(picked);
}

int32_t CViewItemVideo::SetSelected(bool on) {
  // Deselecting the clip deselects every child. Selecting it leaves the children as they are.
  if (!on)
    for (CViewItemBase* v : children) v->SetSelected(false);
  return CViewItemBase::SetSelected(on);
}

int32_t CViewItemVideo::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The strip receives events only when it is shown.
  if (!speedStrip || !SpeedStripShown() || !inst) return kNotAvailable;
  const int32_t top = GetBandsHeight();
  // Presses start on the strip; moves and the release follow a press there.
  const bool inside = y >= top && y < top + speedStrip->StripHeight() && x >= bodyX && x < bodyX + bodyWidth;
  // speedPressed is set only by code 1001 inside the strip and cleared by 1002, so a drag that
  // leaves the strip keeps reaching it.
  if (code == 1001) speedPressed = inside;
  if (!inside && !speedPressed) return kNotAvailable;
  if (code == 1002) speedPressed = false;
  // Coordinates are passed to the strip relative to the body plus kEdge, and to the strip's top.
  const int32_t r = speedStrip->OnMouseEvent(code, x - bodyX + kEdge, y - top, flags, extra);
  if (speedStrip->PendingRedraw()) {
    dirty = true;
    InvalidateCache();
    if (row) row->SetDirty(false);
  }
  // Events inside the strip always report 0. Events outside pass on the strip's own result.
  return r == 0 || inside ? 0 : r;
}

// ---- Painting ----------------------------------------------------------------------

int32_t CViewItemVideo::DrawCached(bool apply) {
  // While children are visible the cache is not used, so the body is painted in full.
  if (childrenHidden || children.empty()) return CViewItemBase::DrawCached(apply);
  return kNotAvail;
}

int32_t CViewItemVideo::ResetThumbnails() {
  // Drawing into a null bitmap resets the thumbnails, and each child resets its own.
  if (thumbs) thumbs->DrawTo(nullptr, bodyColor);
  for (CViewItemBase* v : children) v->ResetThumbnails();
  InvalidateCache();
  dirty = true;
  return 0;
}

int32_t CViewItemVideo::DrawBody(AVFrame* bitmap) {
  if (!bitmap || bitmap->width <= 0 || !inst) return kErrArg;
  const int32_t H = bitmap->height, W = bitmap->width;
  // A nonzero result means pictures were missing. It is stored in bodyIncomplete so SaveCache
  // drops this paint.
  int32_t rc = thumbs ? thumbs->DrawTo(bitmap, bodyColor) : 0;
  bool nested = false;
  // Nested clips are painted before transitions, so transitions lie on top.
  for (int32_t kind : {kTypeVideo, kTypeTransition})
    for (CViewItemBase* v : children)
      if (v->GetType() == kind) {
        v->Paint(bitmap, true);
        nested = nested || kind == kTypeVideo;
      }
  // The strip sits directly above the body, H - kBodyHeight - StripHeight + 2 rows from the top.
  if (SpeedStripShown()) speedStrip->DrawInto(bitmap, (H - kBodyHeight) - speedStrip->StripHeight() + 2);
  // The info text is left out when a nested clip fills the body.
  if (!nested) DrawInfo(bitmap);
  if (MarkingActive()) shapeView->Paint(bitmap, true);
  // The grey outline marks an unselected clip with visible children, or any clip showing its speed
  // strip.
  if ((!selected && !childrenHidden && !children.empty()) || SpeedStripShown()) {
    qorRect outline = {0, 2, W, H - 2};
    if (outline.bottom > outline.top) FrameDrawRect(bitmap, &outline, 0xFF444444, 2);
  }
  DrawChildBands(bitmap);
  // A nested clip gets a lighter outline, inset by kEdge around its body only.
  if (parentVideo) {
    qorRect outline = {0, H - kBodyHeight + kEdge, W, H - kEdge};
    if (outline.top >= 0 && outline.bottom > outline.top) FrameDrawRect(bitmap, &outline, 0xFF888888, 1);
  }
  bodyIncomplete = rc != 0;
  SaveCache();
  return rc;
}

int32_t CViewItemVideo::SaveCache() {
  // A body drawn without its pictures is not kept: the next paint asks the
  // pool again.
  if (bodyIncomplete) {
    InvalidateCache();
    return 0;
  }
  return CViewItemBase::SaveCache();
}

int32_t CViewItemVideo::DrawChildBands(AVFrame* bitmap) {
  // bandOrder is rebuilt with the kinds that have bands, top to bottom, and a 0 ends it.
  // HitTestCanvas reads this order.
  for (int32_t& o : bandOrder) o = 0;
  int32_t y = 0, n = 0;
  for (int32_t kind : kBandTypes) {
    const int32_t h = BandHeight(kind);
    // y advances only for kinds that are present. With a filter and an audio child, the filter
    // band spans rows 0 to 32 and the audio band rows 32 to 80.
    if (DrawChildBand(bitmap, y, h, kind)) {
      bandOrder[n++] = kind;
      y += h;
    }
  }
  return 0;
}

int32_t CViewItemVideo::DrawChildBand(AVFrame* bitmap, int32_t y, int32_t height, int32_t kind) {
  if (childrenHidden || !bitmap) return 0;
  int32_t found = 0;
  for (CViewItemBase* v : children) {
    if (v->GetType() != kind) continue;
    found = 1;
    // The offset is recorded even for children not painted below, so hit tests know each child's
    // band.
    v->attachedYOffset = y;
    // During a move gesture a selected child is left out of its band.
    if (inst && inst->boardGesture == kHitMove && v->IsSelected()) continue;
    if (y + height > bitmap->height) continue;
    // The band is painted through a sub-frame; one that would pass the bitmap's bottom is skipped.
    if (FrameGetSubFrame(bitmap, 0, y, bitmap->width, height, band) != kOk) continue;
    v->Paint(band, true);
    // A selected child is painted a second time with false, which adds its selection.
    if (v->IsSelected()) v->Paint(band, false);
  }
  return found;
}

void CViewItemVideo::FormatInfo(char* out, size_t size, const char* name, int32_t width, int32_t height, int64_t t,
                                int64_t L) {
  // For example, t = 3723456 and L = 7265000 give "01:02:03-456" and "02:01:05". The length shows
  // no milliseconds.
  snprintf(out, size, "%s | %d X %d | %02d:%02d:%02d-%03d | %02d:%02d:%02d", name, width, height,
           (int32_t)(t / 3600000), (int32_t)((t / 60000) % 60), (int32_t)((t / 1000) % 60), (int32_t)(t % 1000),
           (int32_t)(L / 3600000), (int32_t)((L / 60000) % 60), (int32_t)((L / 1000) % 60));
}

int32_t CViewItemVideo::DrawInfo(AVFrame* bitmap) {
  // The info is drawn only in editing mode, with a painter and a non-empty name.
  if (!bitmap || !inst || !inst->IsEditing() || !inst->painter) return 0;
  const char* name = GetItemName();
  if (!name || !*name) return 0;
  int32_t w = 0, h = 0;
  Read32(QOR_PARAM_VIDEO_WIDTH, &w);
  Read32(QOR_PARAM_VIDEO_HEIGHT, &h);
  // The buffer holds the name plus room for the numbers; snprintf cuts off anything longer.
  char text[kNameCapacity + 96];
  FormatInfo(text, sizeof(text), name, w, h, start, out - in);
  qorRect r = {0, std::max(0, bitmap->height - 68), bitmap->width, bitmap->height};
  // The text covers the bottom 68 rows and is skipped when the bitmap is no wider than textSize.
  if (r.right - r.left <= textSize) return 0;
  inst->painter->DrawTextRaw(bitmap, text, &r, 0xFFEEEEEE, 12, (int32_t)0x80000001, nullptr, true);
  return 0;
}

int32_t CViewItemVideo::DrawSelection(AVFrame* bitmap, bool force, int32_t height) {
  if (!selected) return kNotAvail;
  if (!bitmap) return kErrArg;
  bool childSelected = false;
  for (CViewItemBase* v : children) childSelected = childSelected || v->IsSelected();
  const uint32_t saved = frameColor;
  // While a child is selected the clip's frame is drawn grey. The colour is restored right after.
  if (childSelected) frameColor = 0xFFAAAAAA;
  // With bands the frame runs from the top of the row.
  const int32_t rc = CViewItemBase::DrawSelection(bitmap, force, GetBandsHeight() > 0 ? bitmap->height : height);
  frameColor = saved;
  return rc;
}

int32_t CViewItemVideo::DrawBodySelection(AVFrame* bitmap, bool force) {
  if (!selected) return kNotAvail;
  if (!bitmap) return kErrArg;
  const int32_t rc = DrawSelection(bitmap, force, rowHeight);
  // The body gets its own frame only when no child is selected.
  if (rc != 0 || children.empty()) return rc;
  for (CViewItemBase* v : children)
    if (v->IsSelected()) return rc;
  // The body lies at the bottom of the row, below the bands and the speed
  // strip, whatever the number of attached items.
  const int32_t top = bitmap->height - kBodyHeight;
  // This needs bands or a strip above the body; otherwise top is 0 and only the full frame is
  // drawn.
  if (top <= 0 || FrameGetSubFrame(bitmap, 0, top, bitmap->width, kBodyHeight, bodyFrame) != kOk) return rc;
  return CViewItemBase::DrawSelection(bodyFrame, force, kBodyHeight);
}

int32_t CViewItemVideo::DrawOnRow(AVFrame* rowBitmap, bool full) {
  if (!rowBitmap) return kErrArg;
  if (full) return Paint(rowBitmap, true);
  if (!selected || bodyWidth <= 0) return 0;
  // A partial paint draws only the selection, into a sub-frame at the body clipped to the row
  // bitmap's width.
  if (FrameGetSubFrame(rowBitmap, std::min(bodyX, rowBitmap->width), 0, std::min(bodyWidth, rowBitmap->width),
                       rowBitmap->height, own) != kOk)
    return kErrArg;
  return DrawBodySelection(own, true);
}

// ---- Hit tests ---------------------------------------------------------------------

int32_t CViewItemVideo::HitZone(int32_t x, int32_t y) {
  // The shape strip's zones at the bottom of the row, as high as the strip.
  if (ShapeGestures() && shapeView->IsSelected() && row && Area()) {
    CViewBoardMovie* area = Area();
    // For example, y = 300, scroll 100, screen top 50 and row top 320 give ry = 30.
    const int32_t ry = y + area->GetScroll() - area->GetScreenTop() - row->GetRect().top;
    // The shape view's zones fill the bottom rows of the row, as high as the shape view's own row
    // height.
    if (ry >= rowHeight - shapeView->GetRowHeight() && ry < rowHeight) return shapeView->HitZone(x, y);
  }
  if (SpeedStripShown() && row && Area()) {
    CViewBoardMovie* area = Area();
    // y is a screen row: make it relative to this view's row.
    const int32_t ry = y + area->GetScroll() - area->GetScreenTop() - row->GetRect().top;
    const int32_t top = GetBandsHeight();
    // The comparisons are strict, so the strip's first row still falls to the base zones.
    if (top < ry && ry < top + speedStrip->StripHeight()) return kHitSpeedStrip;
  }
  return CViewItemBase::HitZone(x, y);
}

CViewItemBase* CViewItemVideo::ChildAt(int32_t x, int32_t y) {
  // Rows below the bands, or any row while the bands are hidden, belong to the clip itself.
  if (childrenHidden || y >= GetBandsHeight()) return this;
  int32_t bottom = 0;
  bool reached = false;
  for (int32_t kind : kBandTypes) {
    bool present = false;
    for (CViewItemBase* v : children) present = present || v->GetType() == kind;
    if (!present) continue;
    bottom += BandHeight(kind);
    // Once the band holding y is reached, that band and every band below it are searched for a
    // child that spans x.
    if (!reached && bottom <= y) continue;
    reached = true;
    const double T = Scale();
    const int64_t left = std::max<int64_t>(start, inst ? inst->viewStart : 0);
    for (CViewItemBase* v : children) {
      if (v->GetType() != kind) continue;
      // Times are turned into pixels with Scale(). A child is counted from the later of the clip's
      // start and the view's start, and widened by kEdge on each side. For example, with 10 ms per
      // pixel, a child at 5000 and a left of 2000, from is 300 - kEdge.
      const int64_t from = std::max<int64_t>(0, (int64_t)((double)(v->GetPosition() - left) / T)) - kEdge;
      const int64_t to = from + (int64_t)((double)v->GetMediaDurationMs() / T) + 2 * kEdge;
      if (from <= x - bodyX && x - bodyX <= to) return v;
    }
  }
  return this;
}

namespace {
// Width and height of an item's picture quad on the canvas; false when the
// engine has none.
bool QuadSize(CViewEngn* bridge, void* item, int32_t type, float* w, float* h) {
  // The first eight values hold four x, y corners. Their bounding box gives the quad's size, and
  // mode passes the item type.
  float v[12] = {0};
  int64_t count = 12;
  int32_t mode = type;
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_VERTICES, &mode, &count, v) != kOk) return false;
  float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
  for (int32_t i = 2; i < 8; i += 2) {
    x0 = std::min(x0, v[i]);
    x1 = std::max(x1, v[i]);
    y0 = std::min(y0, v[i + 1]);
    y1 = std::max(y1, v[i + 1]);
  }
  *w = x1 - x0;
  *h = y1 - y0;
  return true;
}
}  // namespace

CViewItemBase* CViewItemVideo::HitTestCanvas(float x, float y) {
  // A point outside the clip's own quad hits nothing. When the clip has no quad, the clip itself
  // is the hit.
  if (!CViewItemBase::HitTestCanvas(x, y)) return nullptr;
  CViewEngn* bridge = Bridge();
  float vw = 0, vh = 0;
  if (!QuadSize(bridge, item, type, &vw, &vh)) return this;
  const int64_t now = inst ? inst->playPos : 0;
  // The attached items at the play head, band by band as last drawn: one
  // that covers the whole picture is passed over unless it is selected.
  for (int32_t kind : bandOrder) {
    // A zero ends the kinds painted last time.
    if (kind == 0) break;
    for (CViewItemBase* v : children) {
      // Only children active at the play head are tested: position at or before it and end at or
      // after it.
      if (v->GetType() != kind || v->GetPosition() > now || v->GetMovieEnd() < now) continue;
      if (!v->IsSelected()) {
        float cw = 0, ch = 0;
        // An unselected child with no quad, or one at least as wide or as tall as the clip's, is
        // passed over.
        if (!QuadSize(bridge, v->GetItem(), v->GetType(), &cw, &ch) || cw >= vw || ch >= vh) continue;
      }
      if (CViewItemBase* hit = v->HitTestCanvas(x, y)) return hit;
    }
  }
  return this;
}

bool CViewItemVideo::HasStackedChildren() {
  for (CViewItemBase* v : children)
    if (v->GetType() == kTypeVideo || v->GetType() == kTypeTransition) return true;
  return false;
}

int64_t CViewItemVideo::NearestKeyTime(int64_t t) {
  // Unselected clips offer no snap point.
  if (!selected) return INT64_MAX;
  int64_t best = CViewItemBase::NearestKeyTime(t);
  auto consider = [&](int64_t c) {
    if (c == INT64_MAX) return;
    // The candidate closest to t wins, and on a tie the earlier one stays. For example, with t =
    // 1000, a base of 1300 and a child start at 900, the result is 900.
    if (best == INT64_MAX || std::llabs(c - t) < std::llabs(best - t)) best = c;
  };
  for (CViewItemBase* v : children) {
    consider(v->GetPosition());
    consider(v->GetMovieEnd());
    consider(v->NearestKeyTime(t));
  }
  return best;
}

// ---- Gestures ----------------------------------------------------------------------

double CViewItemVideo::DragSpeed(int64_t mediaSpan, int64_t timelineSpan) {
  // An edge dragged onto or past the opposite edge has no speed.
  if (timelineSpan <= 0 || mediaSpan <= 0) return -1;
  const double s = (double)mediaSpan / (double)timelineSpan;
  // For example, 10000 ms of media over 5000 ms of timeline gives 2.0 before the clamp to the
  // speed range.
  return std::min(kMaxSpeed, std::max(kMinSpeed, s));
}

int32_t CViewItemVideo::OnTrim(int32_t code, int64_t delta, int32_t zone) {
  if (!selected) return kNotAvail;
  // Trims go first to shapes, then to a selected child, then to the speed strip, then to a
  // picture's start edge, and finally to the base.
  if (ShapeGestures()) return shapeView->OnTrim(code, delta, zone);
  for (CViewItemBase* v : children)
    if (v->IsSelected()) return v->OnTrim(code, delta, zone);
  if (SpeedStripShown()) return OnSpeedDrag(code, delta, zone);
  if (isPicture > 0 && zone == kHitStart) return DragStartEdge(code, delta, zone);
  return CViewItemBase::OnTrim(code, delta, zone);
}

int32_t CViewItemVideo::OnMove(AVFrame* dragBitmap, int32_t y, int32_t dx, int32_t dy) {
  if (ShapeGestures()) {
    const int32_t r = shapeView->OnMove(dragBitmap, y, dx, dy);
    InvalidateCache();
    return r;
  }
  // The last call of a drag carries kEndStep in dx.
  const bool end = dx == (int32_t)kEndStep;
  auto rides = [](CViewItemBase* v) { return v->GetType() != kTypeVideo && v->GetType() != kTypeTransition; };
  if (!childrenHidden) {
    // A selected attached item is dragged on its own: the clip stays.
    bool childMoved = false;
    for (CViewItemBase* v : children)
      if (rides(v) && v->IsSelected()) {
        // A selected child moves by the same steps. The clip and its other children stay in place.
        v->OnMove(nullptr, y, dx, dy);
        childMoved = true;
      }
    if (childMoved) {
      InvalidateCache();
      dirty = true;
      return 0;
    }
  }
  // The items riding on the clip follow it while it is dragged. The clip
  // decides at the first step whether they do (a clip at 0 does not carry
  // them), so that they all travel the same distance from their own start.
  // At the end they write nothing: the engine moves an item's attached
  // items along with it when the clip's new start is written.
  const int64_t from = memoStart >= 0 ? memoStart : start;
  for (CViewItemBase* v : children) {
    if (rides(v)) {
      if (childrenHidden || (from <= 0 && !end)) continue;
      // Riding children receive kEndStep in dy at the end. Before that they follow every step
      // unless the clip started at 0 or below.
      v->OnMove(nullptr, y, dx, end ? (int32_t)kEndStep : dy);
    } else if (v->GetType() == kTypeVideo) {
      // A nested clip follows each step. At the end only its move memo is cleared.
      if (end)
        v->ResetMoveMemo();
      else
        v->OnMove(nullptr, y, dx, dy);
    }
  }
  return CViewItemEvent::OnMove(dragBitmap, y, dx, dy);
}

int32_t CViewItemVideo::OnSpeedDrag(int32_t code, int64_t delta, int32_t zone) {
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return kErrState;
  // The zone is stored in the board state so that other views can see which gesture is in
  // progress.
  if (inst) inst->boardGesture = zone;
  (void)code;
  int32_t mode = -1;
  double speed = 1.0;
  if (delta == kEndStep) {
    // At the end, the current speed is read back and written again with the dragged start. Then
    // the memos are cleared and the clip's times are read again.
    bridge->GetParam(item, QOR_PARAM_SPEED_CURVE, &mode, nullptr, &speed);
    // The engine keeps the speed and moves the item to the dragged start.
    if (mode == 1) bridge->SetParam(item, QOR_PARAM_SPEED_CURVE, 1, start, &speed, true);
    memoIn = memoOut = memoStart = -1;
    Reinit(item);
    return 0;
  }
  mode = -1;
  bridge->GetParam(item, QOR_PARAM_SPEED_CURVE, &mode, nullptr, nullptr);
  // Only curve modes 0 and 1 can be dragged. Other modes ignore the gesture.
  if (mode != 0 && mode != 1) return 0;
  if (zone == kHitStart) {
    // The first step records the clip's times and its raw media range. Every later step is
    // measured from these values, not from the previous step.
    if (memoStart < 0) {
      memoStart = memoIn = start;
      memoOut = GetMovieEnd();
      dragIn = in;
      dragOut = out;
      Read64(QOR_TIME_RAW_MEDIA_POS, &dragIn);
      Read64(QOR_TIME_RAW_MEDIA_END, &dragOut);
    }
    const int64_t S = memoStart, E = memoOut;
    // For example, S = 0, E = 10000, 10000 ms of media and a delta of 2000 give 8000 ms of
    // timeline and a speed of 1.25, and start becomes 2000.
    const double s = DragSpeed(dragOut - dragIn, E - S - delta);
    // An edge pulled onto or past the other edge is refused, and nothing is written.
    if (s < 0) return kRefused;
    start = S + delta;
    bridge->SetParam(item, QOR_PARAM_SPEED_CURVE, 1, 0, (void*)&s, true);
    if (speedStrip) speedStrip->SetSpeedValue(s);
  } else if (zone == kHitEnd) {
    if (memoStart < 0) {
      memoStart = memoIn = start;
      memoOut = GetMovieEnd();
      dragIn = in;
      dragOut = out;
      Read64(QOR_TIME_RAW_MEDIA_POS, &dragIn);
      Read64(QOR_TIME_RAW_MEDIA_END, &dragOut);
    }
    // The end edge keeps the current start and stretches from the recorded end.
    const double s = DragSpeed(dragOut - dragIn, memoOut + delta - start);
    if (s < 0) return kRefused;
    bridge->SetParam(item, QOR_PARAM_SPEED_CURVE, 1, 0, (void*)&s, true);
    if (speedStrip) speedStrip->SetSpeedValue(s);
  } else {
    return 0;
  }
  dirty = true;
  InvalidateCache();
  return 0;
}

int32_t CViewItemVideo::OnViewCommand(int32_t id, int32_t) {
  if (id == kCmdShowItems) {
    childrenHidden = !childrenHidden;
    if (CViewEngn* bridge = Bridge())
      if (item) bridge->SetParam(item, QOR_PARAM_SHOW_ITEMS, childrenHidden ? 0 : 1, 0, nullptr, true);
  } else if (id == kCmdSpeedStrip) {
    // The strip is not offered for durations too long for a 32-bit value.
    if (GetMediaDurationMs() > 0x7FFFFFFE || mediaLength > 0x7FFFFFFE) return 0;
    // The first toggle creates the strip. Later toggles show or hide it.
    if (!speedStrip)
      speedStrip = new CViewItemVideoSpd(this, inst);
    else
      speedStrip->SetShow(!speedStrip->Shown());
  } else {
    return 0;
  }
  RelayoutRows();
  return 0;
}

void CViewItemVideo::RelayoutRows() {
  // The clip's height, its row and the whole board area are laid out again.
  rowHeight = GetRowHeight();
  InvalidateCache();
  dirty = true;
  if (row) row->Relayout();
  if (CViewBoardMovie* area = Area()) {
    area->Relayout();
    area->SetDirty(false);
  }
}

CViewBase* CViewItemVideo::CreateVideoBar() {
  // The bar is created once. If the layout is missing or creation fails, null is returned and the
  // next call tries again; the bar is deleted in the destructor.
  if (videoBar || !inst) return videoBar;
  CRellJson doc;
  CJsonNode* node = ViewLayoutNode(inst, kBarLayout, &doc);
  if (!node) return nullptr;
  auto* bar = new CViewJson(inst);
  // Its buttons report to this view; the bar is not one of the board's views.
  if (ViewCreateFloating(bar, this, node) != kOk) {
    delete bar;
    return nullptr;
  }
  videoBar = bar;
  return videoBar;
}

int32_t CViewItemVideo::OnChildEvent(CViewBase* sender, int32_t code) {
  // Only left-button releases from the bar are handled here. Everything else goes to the base
  // class.
  if (code != kMouseLUp || !sender) return CViewItemEvent::OnChildEvent(sender, code);
  switch (sender->GetViewID()) {
    case kBarSpeedStrip:
      if (GetMediaDurationMs() > 0x7FFFFFFE || mediaLength > 0x7FFFFFFE) return kRefused;
      if (!speedStrip)
        speedStrip = new CViewItemVideoSpd(this, inst);
      else
        speedStrip->SetShow(!speedStrip->Shown());
      break;
    case kBarShowItems:
      childrenHidden = !childrenHidden;
      break;
    case kBarSound:
      // The sound button does nothing here, but the rows are still laid out again.
      break;
    default:
      return CViewItemEvent::OnChildEvent(sender, code);
  }
  RelayoutRows();
  return 0;
}

int32_t CViewItemVideo::DeleteSelectedParts() {
  CViewEngn* bridge = Bridge();
  int32_t deleted = 0;
  for (auto it = children.begin(); it != children.end();) {
    CViewItemBase* v = *it;
    if (!v->IsSelected()) {
      ++it;
      continue;
    }
    // Each selected child is first removed from the engine, then from the list and the selection,
    // and then deleted.
    if (bridge && item) bridge->SetParam(item, QOR_PARAM_REMOVE_SUB_ITEM, 0, 0, v->GetItem(), true);
    // erase returns the next element, so the loop continues without skipping any child.
    it = children.erase(it);
    if (inst) inst->RemoveSelected(v);
    delete v;
    ++deleted;
  }
  // If no child was selected, kRefused is returned and nothing else changes.
  if (!deleted) return kRefused;
  if (inst) inst->SetCurrentItem(nullptr, 0, 0);
  AfterChildrenChange();
  return 0;
}

int32_t CViewItemVideo::OnChildNotify(CViewBase* sender, int32_t kind, int32_t id, int32_t extra) {
  if (kind == CViewMenu::kNotifyChosen && menu && sender == menu) {
    if (id == kMenuRippleDelete) {
      void* prev = nullptr;
      void* next = nullptr;
      if (CViewEngn* bridge = Bridge()) {
        bridge->GetParam(item, QOR_PARAM_ITEM_PREV, nullptr, nullptr, &prev);
        bridge->GetParam(item, QOR_PARAM_ITEM_NEXT, nullptr, nullptr, &next);
      }
      // A ripple delete is posted only for a clip with no neighbour on either side. The
      // notification still goes to the base class below.
      if (!prev && !next && inst) inst->PostEvent(kEventDelete, 1, 0, this, 0);
    } else if (id == kCmdShowItems || id == kCmdSpeedStrip) {
      // The menu is closed before the command changes the row's layout.
      CloseMenu();
      return OnViewCommand(id, 0);
    }
  }
  return CViewItemEvent::OnChildNotify(sender, kind, id, extra);
}
