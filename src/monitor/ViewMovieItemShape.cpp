#include "monitor/ViewMovieItemShape.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/ViewMovieCvs.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;
namespace mo = movie_overlay;

CViewMovieItemShape::CViewMovieItemShape(CViewInst* view, CViewMovieWnd* owner) : CViewMovieItemClip(view, owner) {
  CBaseObject::SetName("CViewMovieItemShape");
}

// ---- Engine reads ---------------------------------------------------------------------------------

std::vector<CShapeItem*> CViewMovieItemShape::ReadShapes(void* clip) {
  std::vector<CShapeItem*> out;
  CViewEngn* bridge = Bridge();
  if (!bridge || !clip) return out;
  int32_t m = kModeShape;
  int64_t t = PlayHead();
  if (bridge->GetParam(clip, QOR_PARAM_SHAPES, &m, &t, &out) != 0) out.clear();
  return out;
}

bool CViewMovieItemShape::ShapeSelected(void* shape) {
  CViewEngn* bridge = Bridge();
  // The engine answers 0 for a selected shape.
  return bridge && shape && bridge->GetParam(shape, QOR_FLAG_SELECTED, nullptr, nullptr, nullptr) == 0;
}

bool CViewMovieItemShape::ShapeVertices(void* shape, float* list) {
  std::memset(list, 0, mo::kVertexListFloats * sizeof(float));
  CViewEngn* bridge = Bridge();
  if (!bridge || !shape) return false;
  int32_t m = kModeShape;
  int64_t n = mo::kVertexListFloats;
  return bridge->GetParam(shape, QOR_PARAM_VERTICES, &m, &n, list) == 0;
}

void CViewMovieItemShape::SelectShape(void* shape, bool on) {
  if (CViewEngn* bridge = Bridge()) bridge->SetParam(shape, QOR_FLAG_SELECTED, on ? 1 : 0, 0, nullptr, true);
}

int32_t CViewMovieItemShape::IsShapeVisibleAt(void* shape) {
  CViewEngn* bridge = Bridge();
  if (!bridge || !shape) return 0;
  int32_t m = kModeShape;
  int64_t start = 0, end = 0;
  if (bridge->GetParam(shape, QOR_TIME_MOVIE_POS, &m, &start, nullptr) != 0) return 0;
  m = kModeShape;
  if (bridge->GetParam(shape, QOR_TIME_MOVIE_END, &m, &end, nullptr) != 0) return 0;
  const int64_t now = PlayHead();
  return start <= now && now <= end ? 1 : 0;
}

void* CViewMovieItemShape::GetPickedShape() {
  std::lock_guard<std::mutex> hold(fieldLock);
  return pickedShape;
}

int32_t CViewMovieItemShape::GetSelectedShapes() {
  std::lock_guard<std::mutex> hold(fieldLock);
  return selectedCount;
}

std::vector<CShapeItem*> CViewMovieItemShape::GetShapes() {
  std::lock_guard<std::mutex> hold(fieldLock);
  return shapes;
}

// The selection is re-read from the engine: the first selected shape is the
// picked one, and each selected shape gets its values at the play head.
int32_t CViewMovieItemShape::RefreshGeometry() {
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    std::memset(groupCache, 0, sizeof(groupCache));
    pickedShape = nullptr;
    selectedCount = 0;
    // Outside shape mode or without a clip no shape is listed: a press
    // then only records the pointer.
    shapes.clear();
    editedItem = inst ? inst->currentItem : nullptr;
  }
  groupScaleBase[0] = groupScaleBase[1] = 1.0f;
  angleOffset = 0;
  ClearItemInfos();
  readMode = 0;
  void* clip = GetEditedItem();
  if (!clip || GetMode() != kModeShape || !IsVisibleAt(clip)) return kErrState;
  std::vector<CShapeItem*> list = ReadShapes(clip);
  void* picked = nullptr;
  int32_t count = 0;
  for (CShapeItem* s : list) {
    if (!IsShapeVisibleAt(s) || !ShapeSelected(s)) continue;
    if (!picked) picked = s;
    ++count;
    ReadGeometry(s);
  }
  readMode = kModeShape;
  std::lock_guard<std::mutex> hold(fieldLock);
  shapes.swap(list);
  pickedShape = picked;
  selectedCount = count;
  return 0;
}

// ---- Hit tests ------------------------------------------------------------------------------------

int32_t CViewMovieItemShape::HitCode(int32_t x, int32_t y) {
  const int32_t code = CViewMovieItem::HitCode(x, y);
  if (code != mo::kHandleMove) return code;
  float m[mo::kModelFloats];
  CopyModel(m);
  return PointInQuad(x, y, m) ? mo::kHandleMove : 0;
}

// ---- Gestures -------------------------------------------------------------------------------------

// Opening the marking tab only switches the canvas mode; the shapes of the
// current clip are read once the pointer comes over the canvas, so that
// they show before the first press.
int32_t CViewMovieItemShape::OnHover(int32_t x, int32_t y) {
  if (inst && (readMode != kModeShape || GetEditedItem() != inst->currentItem) && GetMode() == kModeShape) {
    if (RefreshGeometry() == 0 && canvas) canvas->Refresh(true, 3);
  }
  return CViewMovieItem::OnHover(x, y);
}

int32_t CViewMovieItemShape::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  pressMods = extra;
  RefreshGeometry();
  // The knob under the pointer as hovering found it; a press that arrives
  // without a hover before it (or after the frame moved) looks again.
  int32_t code = GetHandleCode();
  if (code == 0) {
    code = HitCode(x, y);
    SetHandleCode(code);
  }
  std::vector<CShapeItem*> list = GetShapes();
  if (code != 0 || list.empty()) {
    RecordMouse(kMouseLDown, x, y, flags);
    if (code != 0) ApplyPointer(kMouseLDown, x, y, flags, extra);
    if (canvas) canvas->Refresh(true, 3);
    return 0;
  }
  // Outside the frame drawn last: the first visible shape under the pointer.
  CShapeItem* hit = nullptr;
  for (CShapeItem* s : list) {
    if (!IsShapeVisibleAt(s)) continue;
    float vertices[mo::kVertexListFloats];
    if (!ShapeVertices(s, vertices)) continue;
    if (PointInQuad(x, y, vertices)) {
      hit = s;
      break;
    }
  }
  if (hit) {
    if (!Modifier())
      for (CShapeItem* s : list) SelectShape(s, false);
    SelectShape(hit, true);
    std::lock_guard<std::mutex> hold(fieldLock);
    pickedShape = hit;
    handleCode = mo::kHandleMove;
  } else {
    // Empty picture: every shape is let go, even with Shift or Ctrl, and a
    // marquee starts.
    for (CShapeItem* s : list) SelectShape(s, false);
    ZeroModel();
    if (inst) inst->marqueeState.store(kMarqueeOpen);
    const int32_t mx = x - GetScreenLeft(), my = y - GetScreenTop();
    std::lock_guard<std::mutex> hold(fieldLock);
    pickedShape = nullptr;
    selectedCount = 0;
    marqueeStart[0] = marqueeCurrent[0] = mx;
    marqueeStart[1] = marqueeCurrent[1] = my;
  }
  RefreshGeometry();
  if (inst && inst->rootView) inst->rootView->OnItemUpdate(GetPickedShape());
  RecordMouse(kMouseLDown, x, y, flags);
  ApplyPointer(kMouseLDown, x, y, flags, extra);
  if (canvas) canvas->Refresh(true, 3);
  return 0;
}

int32_t CViewMovieItemShape::ApplyPointer(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (pressX < 0 || pressY < 0 || (inst && inst->splitterDrag)) return kErrState;
  void* picked = nullptr;
  int32_t count = 0;
  std::vector<CShapeItem*> list;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    picked = pickedShape;
    count = selectedCount;
    list = shapes;
  }
  if (count == 1 && picked) {
    // A single shape's rotation sets the pointer angle itself.
    qorItemInfo* info = FindItemInfo(picked);
    if (info) info->angle = 0;
    ApplyDrag(info, code, x, y, flags, extra);
  } else {
    for (CShapeItem* s : list)
      if (IsShapeVisibleAt(s)) ApplyDrag(FindItemInfo(s), code, x, y, flags, extra);
    UpdateGroupBox(x, y);
  }
  // One undo snapshot per gesture that grabbed something: the engine thread
  // records it with the deferred save when the project changed.
  if (code == kMouseLUp && GetHandleCode() != 0)
    if (CViewEngn* bridge = Bridge())
      if (bridge->SaveProject(nullptr, false) == 0) ++saveCount;
  return 0;
}

bool CViewMovieItemShape::ShapeScaleFor(int32_t handle, const float* scale, float dx, float dy, float* out) {
  if (!mo::ShapeCornerScale(handle, scale[0], scale[1], dx, dy, out)) return false;
  return mo::CornerIndexValid(out[2], kShapeCorners);
}

int32_t CViewMovieItemShape::ApplyDrag(qorItemInfo* info, int32_t code, int32_t x, int32_t y, int32_t flags,
                                       int32_t extra) {
  const int32_t handle = GetHandleCode();
  if (handle < mo::kHandleLeftAbove || handle > mo::kHandleRightAbove)
    return CViewMovieItem::ApplyDrag(info, code, x, y, flags, extra);
  // Corners: always per axis, the deltas divided by the shape's content
  // scale, and the dragged corner named with the value.
  if (!info) return kErrArg;
  const int32_t w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return kErrState;
  float dx = 2.0f * (float)(x - pressX) / (float)w;
  float dy = 2.0f * (float)(y - pressY) / (float)h;
  if (code == kMouseMove && std::fabs(dx) <= 0.0001f && std::fabs(dy) <= 0.0001f) return 0;
  if (CViewEngn* bridge = Bridge()) {
    float cs[2] = {1, 1};
    int64_t t = PlayHead();
    bridge->GetParam(info->item, QOR_PARAM_CONTENT_SCALE, nullptr, &t, cs);
    if (cs[0] != 0.0f) dx /= cs[0];
    if (cs[1] != 0.0f) dy /= cs[1];
  }
  float out[3] = {0, 0, 0};
  if (!ShapeScaleFor(handle, info->scale, dx, dy, out)) return kErrArg;
  return SetItemParam(info->item, QOR_PARAM_SCALE, kModeShape, PlayHead(), out);
}

int32_t CViewMovieItemShape::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && root->GetSplitterKind() != 0) return kErrState;
  const int32_t handle = GetHandleCode();
  ApplyPointer(kMouseLUp, x, y, flags, extra);
  if (inst && inst->marqueeState.load() == kMarqueeOpen) FinishMarquee(0, 0, flags, extra);
  if (handle == mo::kHandleRotate) ZeroModel();
  // The press position is forgotten before the geometry is read again, so
  // that parameter broadcasts from here on re-read the shapes.
  RecordMouse(kMouseLUp, x, y, flags);
  RefreshGeometry();
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    handleCode = 0;
    guideH = guideV = false;
  }
  if (inst) inst->canvasDrag = false;
  if (canvas) canvas->Refresh(true, 3);
  return 0;
}

int32_t CViewMovieItemShape::FinishMarquee(int32_t x, int32_t y, int32_t, int32_t) {
  if (x > 0 || y > 0) {
    if (canvas) canvas->Refresh(true, 3);
    return 0;
  }
  int32_t left, right, top, bottom;
  std::vector<CShapeItem*> list;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    left = std::min(marqueeStart[0], marqueeCurrent[0]);
    right = std::max(marqueeStart[0], marqueeCurrent[0]);
    top = std::min(marqueeStart[1], marqueeCurrent[1]);
    bottom = std::max(marqueeStart[1], marqueeCurrent[1]);
    list = shapes;
  }
  const int32_t sl = GetScreenLeft(), st = GetScreenTop();
  for (CShapeItem* s : list) {
    if (!IsShapeVisibleAt(s)) continue;
    float vertices[mo::kVertexListFloats];
    if (!ShapeVertices(s, vertices) || (vertices[0] == 0.0f && vertices[2] == 0.0f)) continue;
    // The outline a press tests: the shape's own vertex list.
    const bool hit = mo::MarqueeGridHit(sl + left, st + top, sl + right, st + bottom, 4,
                                        [&](int32_t gx, int32_t gy) { return PointInQuad(gx, gy, vertices); });
    if (hit) SelectShape(s, true);
  }
  RefreshGeometry();
  if (inst) inst->marqueeState.store(0);
  if (canvas) canvas->Refresh(true, 3);
  return 0;
}

// Any parameter change re-reads the shapes, except while a gesture of this
// overlay runs: its own writes are broadcast too, and values read back in
// the middle of a drag would add each move's delta to the previous one.
int32_t CViewMovieItemShape::OnItemParam(void*, int32_t, int64_t) {
  if (pressed) return 0;
  RefreshGeometry();
  ZeroModel();
  return 0;
}

// ---- Drawing (canvas thread) ----------------------------------------------------------------------

int32_t CViewMovieItemShape::DrawOverlay() {
  if (inst && inst->marqueeState.load() == kMarqueeOpen) return DrawMarquee();
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    count = selectedCount;
  }
  if (count < 2)
    DrawSingleFrame();
  else
    DrawGroupFrame();
  DrawGuides();
  return 0;
}

int32_t CViewMovieItemShape::DrawSingleFrame() {
  void* clip = nullptr;
  void* picked = nullptr;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    clip = editedItem;
    picked = pickedShape;
  }
  if (!picked || !clip || !SpanContains(clip, PlayHead())) return kErrState;
  // Only a shape the clip still lists is read (a deleted one is gone from it).
  const std::vector<CShapeItem*> list = ReadShapes(clip);
  if (std::find(list.begin(), list.end(), picked) == list.end()) return kErrState;
  float vertices[mo::kVertexListFloats];
  if (!ShapeVertices(picked, vertices)) return kErrState;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    std::memcpy(model, vertices, sizeof(vertices));
  }
  if (vertices[0] == 0.0f && vertices[2] == 0.0f) return 0;
  DrawFrameOf(vertices, true);
  return 0;
}

int32_t CViewMovieItemShape::DrawGroupFrame() {
  void* clip = GetEditedItem();
  if (!clip || !SpanContains(clip, PlayHead())) return kErrState;
  // The selected shapes' outlines, then one frame around them all.
  std::vector<std::vector<float>> outlines;
  for (CShapeItem* s : ReadShapes(clip)) {
    if (!ShapeSelected(s)) continue;
    std::vector<float> vertices(mo::kVertexListFloats);
    if (!ShapeVertices(s, vertices.data()) || (vertices[0] == 0.0f && vertices[2] == 0.0f)) continue;
    outlines.push_back(std::move(vertices));
  }
  if (outlines.size() < 2) return kErrState;
  float minX = 2147483648.0f, minY = 2147483648.0f, maxX = -2147483648.0f, maxY = -2147483648.0f;
  for (const std::vector<float>& v : outlines) {
    DrawLoop(v.data(), 0, 4, 1.0f, 1);
    DrawPoints(v.data(), 0, 4, 8.0f, 0);
    for (int32_t i = 0; i < 4; ++i) {
      minX = std::min(minX, v[i * 2]);
      maxX = std::max(maxX, v[i * 2]);
      minY = std::min(minY, v[i * 2 + 1]);
      maxY = std::max(maxY, v[i * 2 + 1]);
    }
  }
  const float box[10] = {minX, minY, maxX, minY, maxX, maxY, minX, maxY, (minX + maxX) / 2.0f, maxY + 0.12f};
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    std::memcpy(model, box, sizeof(box));
  }
  DrawFrameOf(box, true);
  return 0;
}
