/*
 * Draws and drives the handles laid over the monitor's picture: a frame with corner knobs and a
 * rotation knob around the edited item, a bounding frame around a multi-item selection, a marquee
 * rectangle, snap guides and mask shapes. The interface thread handles presses, drags and
 * releases, picks items under the pointer, and writes position, scale, angle and feather back
 * through the engine bridge. The canvas thread calls DrawOnCanvas after the picture is drawn; it
 * reads vertex lists from the engine into `model` and draws them with a small GL program.
 * fieldLock guards the state both threads share: model, handle code, mode, mask kind, guides,
 * published selection and marquee. The clip overlay adds selection and marquee rules, and the mask
 * overlay steers a clip's mask.
 */
#include "monitor/ViewMovieItem.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/BaseLog.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "engine/ViewEngn.h"
#include "monitor/ViewMovieCvs.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;
namespace mo = movie_overlay;

namespace {

// The overlay program: one path on every adapter. Draw type 0 shades a
// round knob from gl_PointCoord, 1 the frame, any other a guide line.
const char* kOverlayVert =
    "#version 330 core \n"
    "layout(location = 0) in vec3 aVertexPos;\n"
    "layout(location = 1) in vec2 aTexturPos;\n"
    "uniform float fPointSize;\n"
    "out vec2 aTexCoord;\n"
    "void main() {\n"
    "  aTexCoord = aTexturPos;\n"
    "  gl_PointSize = fPointSize;\n"
    "  gl_Position = vec4(aVertexPos, 1.0);\n"
    "}\n";
// Type 0 gives each point sprite a round edge: alpha falls from 1 to 0 between distances 0.48 and
// 0.5 from the point's centre, and fragments outside are discarded, so a knob of size 8 is an
// 8-pixel disc.
const char* kOverlayFrag =
    "#version 330 core \n"
    "uniform int nDrawType;\n"
    "in vec2 aTexCoord;\n"
    "out vec4 rndColor;\n"
    "void main() {\n"
    "  if (nDrawType == 0) {\n"
    "    float d = length(gl_PointCoord - vec2(0.5, 0.5));\n"
    "    float alpha = 1.0 - smoothstep(0.48, 0.5, d);\n"
    "    if (alpha <= 0.0) discard;\n"
    "    rndColor = vec4(0.85, 0.85, 0.85, alpha);\n"
    "  } else if (nDrawType == 1) {\n"
    "    rndColor = vec4(0.85, 0.85, 0.85, 1.0);\n"
    "  } else {\n"
    "    rndColor = vec4(0.0, 0.85, 0.85, 1.0);\n"
    "  }\n"
    "}\n";

// Picture-unit margin of the drawing viewport around the picture, in
// pixels: knobs on the picture's edge (and the rotation knob below it)
// stay whole over the letterbox.
constexpr int32_t kMarginPx = 64;

// The constant centre lines (vertices 16 to 19 of the model array).
const float kGuides[8] = {-1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, -1.0f};

}  // namespace

CViewMovieItem::CViewMovieItem(CViewInst* view, CViewMovieWnd* owner) : CViewBase(view), canvas(owner) {
  CBaseObject::SetName("CViewMovieItem");
  std::memset(model, 0, sizeof(model));
  // Floats 32 to 39 (vertices 16 to 19) start with the centre lines, and ZeroModel puts them back
  // the same way, so clearing the frame keeps them.
  std::memcpy(model + 32, kGuides, sizeof(kGuides));
}

CViewMovieItem::~CViewMovieItem() {
  // The GL objects belong to the canvas context and were released on the
  // canvas thread (ReleaseCanvasGL); what is left is only forgotten.
  delete program;
  program = nullptr;
}

// ---- Small helpers ---------------------------------------------------------------------------

CViewEngn* CViewMovieItem::Bridge() {
  // The render thread's bridge is used when the canvas is the full canvas class. Otherwise the
  // adapter registered on the view state is asked. Null results when neither exists, and the
  // engine reads below turn that into a failure.
  if (CViewMovieCvs* cvs = dynamic_cast<CViewMovieCvs*>(canvas))
    if (CViewEngn* b = cvs->GetBridge()) return b;
  CViewEngnAdapter* adapter = inst ? dynamic_cast<CViewEngnAdapter*>(inst->engn) : nullptr;
  return adapter ? adapter->Bridge() : nullptr;
}

// Without a view state the play head is 0 ms.
int64_t CViewMovieItem::PlayHead() { return inst ? inst->playPos : 0; }

// Shift or Ctrl: as the main window tracks them, or as the press reported
// them (the canvas hands the button's modifier bits on as `extra`).
bool CViewMovieItem::Modifier() const {
  // pressMods holds the GLFW modifier bits of the latest press, so a Shift- or Ctrl-click counts
  // even when the main window's tracked flags are clear.
  return (inst && (inst->shiftDown || inst->controlDown)) || (pressMods & (GLFW_MOD_SHIFT | GLFW_MOD_CONTROL));
}

bool CViewMovieItem::ControlHeld() const { return (inst && inst->controlDown) || (pressMods & GLFW_MOD_CONTROL); }

void CViewMovieItem::ZeroModel() {
  std::lock_guard<std::mutex> hold(fieldLock);
  std::memset(model, 0, sizeof(model));
  std::memcpy(model + 32, kGuides, sizeof(kGuides));
}

int32_t CViewMovieItem::GetHandleCode() {
  std::lock_guard<std::mutex> hold(fieldLock);
  return handleCode;
}

void CViewMovieItem::SetHandleCode(int32_t code) {
  std::lock_guard<std::mutex> hold(fieldLock);
  handleCode = code;
}

int32_t CViewMovieItem::GetMode() {
  std::lock_guard<std::mutex> hold(fieldLock);
  return mode;
}

void* CViewMovieItem::GetEditedItem() {
  std::lock_guard<std::mutex> hold(fieldLock);
  return editedItem;
}

void CViewMovieItem::CopyModel(float* out) {
  std::lock_guard<std::mutex> hold(fieldLock);
  std::memcpy(out, model, sizeof(model));
}

void CViewMovieItem::SetModel(const float* values, int32_t count) {
  std::lock_guard<std::mutex> hold(fieldLock);
  // More than kModelFloats values are cut to the model's size; zero or a negative count leaves the
  // model untouched.
  if (count > mo::kModelFloats) count = mo::kModelFloats;
  if (count > 0) std::memcpy(model, values, (size_t)count * sizeof(float));
}

void CViewMovieItem::SetFixedRect(int32_t left, int32_t top, int32_t width, int32_t height) {
  // Stored as edges. A width or height of 0 or less makes GetWidth/GetScreenLeft or
  // GetHeight/GetScreenTop fall back to the canvas's picture rectangle on that axis.
  fixedRect = {left, top, left + width, top + height};
}

bool CViewMovieItem::GuideShown(bool horizontal) {
  std::lock_guard<std::mutex> hold(fieldLock);
  return horizontal ? guideH : guideV;
}

// ---- Overlay rectangle ---------------------------------------------------------------------------

int32_t CViewMovieItem::GetWidth() {
  // A fixed rectangle, when set, overrides the letterboxed picture. Without a canvas the width is
  // 0, and the drag methods then return kErrState.
  if (fixedRect.right > fixedRect.left) return fixedRect.right - fixedRect.left;
  if (!canvas) return 0;
  qorRect pic = canvas->GetPictureRect();
  return pic.right - pic.left;
}

int32_t CViewMovieItem::GetHeight() {
  if (fixedRect.bottom > fixedRect.top) return fixedRect.bottom - fixedRect.top;
  if (!canvas) return 0;
  qorRect pic = canvas->GetPictureRect();
  return pic.bottom - pic.top;
}

// Points reach the overlay as the canvas hands them on: relative to the
// canvas view's screen place when attached, to the window when free.
int32_t CViewMovieItem::GetScreenLeft(CViewBaseProp*) {
  if (fixedRect.right > fixedRect.left) return fixedRect.left;
  if (!canvas) return 0;
  // Full-screen and detached windows report points relative to the window itself, so only the
  // picture's offset inside the view is added. Example: an attached view at screen left 200 with
  // the picture at 40 gives 240.
  const int32_t base = canvas->IsFullScreen() || canvas->IsDetached() ? 0 : canvas->GetScreenLeft();
  return base + canvas->GetPictureRect().left;
}

int32_t CViewMovieItem::GetScreenTop(CViewBaseProp*) {
  if (fixedRect.bottom > fixedRect.top) return fixedRect.top;
  if (!canvas) return 0;
  const int32_t base = canvas->IsFullScreen() || canvas->IsDetached() ? 0 : canvas->GetScreenTop();
  return base + canvas->GetPictureRect().top;
}

// ---- Engine reads -------------------------------------------------------------------------------

int32_t CViewMovieItem::ItemTypeOf(void* item) {
  CViewEngn* bridge = Bridge();
  int32_t type = 0;
  // Type 0 stands for unknown: no bridge, no item or a failed read all give it.
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr) != 0) return 0;
  return type;
}

bool CViewMovieItem::SpanContains(void* item, int64_t time) {
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return false;
  int64_t start = 0, end = 0;
  if (bridge->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &start, nullptr) != 0) return false;
  if (bridge->GetParam(item, QOR_TIME_MOVIE_END, nullptr, &end, nullptr) != 0) return false;
  // Both ends are inclusive: an item spanning 1000 to 2000 ms counts as current at exactly 2000
  // ms.
  return start <= time && time <= end;
}

int32_t CViewMovieItem::IsVisibleAt(void* item) {
  // As a side effect the item's type is stored in itemType, which HitCode, OnMouseMove and
  // OnLButtonUp consult afterwards.
  itemType = ItemTypeOf(item);
  // Audio and transition items never count as visible, whatever their span.
  if (itemType == mo::kTypeAudio || itemType == mo::kTypeTransition) return 0;
  return SpanContains(item, PlayHead()) ? 1 : 0;
}

int32_t CViewMovieItem::GetVertices(void* item, float* buffer, int32_t count) {
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return kErrState;
  int32_t m = GetMode();
  int64_t n = count;
  // The current mode goes in the integer slot, and the buffer's capacity in floats goes in the
  // 64-bit slot.
  return bridge->GetParam(item, QOR_PARAM_VERTICES, &m, &n, buffer);
}

void CViewMovieItem::ReadPlacement(void* item) {
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return;
  int32_t m = GetMode();
  int64_t t = PlayHead();
  // A failed read leaves position or scale as they were; the defaults only fill the local buffers.
  float p[2] = {0, 0}, s[2] = {1, 1};
  if (bridge->GetParam(item, QOR_PARAM_POSITION, &m, &t, p) == 0) position[0] = p[0], position[1] = p[1];
  // The mode and time are passed by address, so they are set again before the second read.
  m = GetMode();
  t = PlayHead();
  if (bridge->GetParam(item, QOR_PARAM_SCALE, &m, &t, s) == 0) scale[0] = s[0], scale[1] = s[1];
}

int32_t CViewMovieItem::RefreshGeometry() {
  void* item = GetEditedItem();
  // Only the single edited item is read, and only when it is visible at the play head. The clip
  // overlay replaces this with a per-item list.
  if (!item || !IsVisibleAt(item)) return kErrState;
  ReadPlacement(item);
  return 0;
}

int32_t CViewMovieItem::ReadGeometry(void* item) {
  if (!item || !IsVisibleAt(item)) return kErrState;
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  qorItemInfo info;
  info.item = item;
  // The same integer carries the mode into the read and is taken as the item's angle only when the
  // read succeeds.
  int32_t angle = GetMode();
  int64_t t = PlayHead();
  if (bridge->GetParam(item, QOR_PARAM_ANGLE, &angle, &t, nullptr) == 0) info.angle = angle;
  int32_t m = GetMode();
  t = PlayHead();
  bridge->GetParam(item, QOR_PARAM_POSITION, &m, &t, info.position);
  m = GetMode();
  t = PlayHead();
  bridge->GetParam(item, QOR_PARAM_SCALE, &m, &t, info.scale);
  // One info is appended per call. FindItemInfo returns the first match, so callers clear the list
  // before reading again, as the clip overlay's RefreshGeometry does.
  infos.push_back(info);
  return 0;
}

int32_t CViewMovieItem::ClearItemInfos() {
  infos.clear();
  return 0;
}

qorItemInfo* CViewMovieItem::FindItemInfo(void* item) {
  for (qorItemInfo& info : infos)
    if (info.item == item) return &info;
  return nullptr;
}

std::vector<void*> CViewMovieItem::GroupItems() {
  std::vector<void*> out;
  if (!inst || !inst->boardLink) return out;
  // Walks the selection in its own order. It keeps only items with a picture (not audio or
  // transition) whose span holds the play head, and skips views the board cannot map to an engine
  // item.
  POSITION pos = inst->selection.GetHeadPosition();
  while (pos) {
    CViewItemBase* view = inst->selection.GetNext(pos);
    void* item = inst->boardLink->EngineItemOf(view);
    if (!item) continue;
    const int32_t type = ItemTypeOf(item);
    if (type == mo::kTypeAudio || type == mo::kTypeTransition) continue;
    if (!SpanContains(item, PlayHead())) continue;
    out.push_back(item);
  }
  return out;
}

void CViewMovieItem::Publish() {
  // The group is gathered before fieldLock is taken because gathering calls into the bridge. Only
  // the swap happens under the lock, so the canvas thread never sees a half-built list.
  std::vector<void*> group = GroupItems();
  const int32_t count = inst ? inst->GetSelectedCount() : 0;
  std::lock_guard<std::mutex> hold(fieldLock);
  editedItem = inst ? inst->currentItem : nullptr;
  publishedGroup.swap(group);
  publishedSelected = count;
  // A selection of 0 or 1 views counts as single; the clip overlay then edits only the current
  // item.
  singleSelection = count < 2;
}

// ---- Item picking ---------------------------------------------------------------------------------

CViewItemBase* CViewMovieItem::ItemAtCanvasPoint(float nx, float ny, int64_t time) {
  if (!inst || !inst->boardLink) return nullptr;
  CViewBoardLink* board = inst->boardLink;
  CViewEngn* bridge = Bridge();
  if (!bridge) return nullptr;
  // An item covers the point when it is a visual item current at the time and its mode-0 vertex
  // list contains the point in picture units.
  auto covers = [&](void* item) {
    if (!item) return false;
    const int32_t type = ItemTypeOf(item);
    if (type == mo::kTypeAudio || type == mo::kTypeTransition) return false;
    if (!SpanContains(item, time)) return false;
    float list[mo::kVertexListFloats] = {0};
    int32_t m = 0;
    int64_t n = mo::kVertexListFloats;
    if (bridge->GetParam(item, QOR_PARAM_VERTICES, &m, &n, list) != 0) return false;
    return mo::PointInQuadUnits(nx, ny, list);
  };
  // The current item is tested first. A click inside it keeps it even when a board view that comes
  // earlier also covers the point.
  if (inst->currentItem && covers(inst->currentItem))
    if (CViewItemBase* view = board->FindItemView(inst->currentItem)) return view;
  // Board views are then tried from index 0 until ItemViewAt returns null, and the first covering
  // one wins.
  for (int32_t i = 0;; ++i) {
    CViewItemBase* view = board->ItemViewAt(i);
    if (!view) break;
    if (covers(board->EngineItemOf(view))) return view;
  }
  return nullptr;
}

// ---- Hit tests and angles --------------------------------------------------------------------------

int32_t CViewMovieItem::HandleAt(int32_t x, int32_t y) {
  mo::HitContext ctx;
  ctx.width = GetWidth();
  ctx.height = GetHeight();
  // Width and height are read before fieldLock is taken, and mode and mask kind under it. The hit
  // test also writes which sides of the frame the point lies on, for the mask overlay's edge
  // drags.
  ctx.itemType = itemType;
  std::lock_guard<std::mutex> hold(fieldLock);
  ctx.mode = mode;
  ctx.maskKind = maskKind;
  return mo::HandleAtModel(model, ctx, x, y, &horizontalSide, &verticalSide);
}

int32_t CViewMovieItem::HitCode(int32_t x, int32_t y) {
  // Colour items show no handles. In mask mode, a clip without a mask (kind 0) has none either.
  if (itemType == mo::kTypeColor) return 0;
  if (GetMode() == kModeMask) {
    std::lock_guard<std::mutex> hold(fieldLock);
    if (maskKind == 0) return 0;
  }
  // Points arrive in the canvas's coordinates and are first made relative to the overlay's origin.
  return HandleAt(x - GetScreenLeft(), y - GetScreenTop());
}

bool CViewMovieItem::PointInQuad(int32_t x, int32_t y, const float* list) {
  float nx = 0, ny = 0;
  mo::PixelsToUnits(x - GetScreenLeft(), y - GetScreenTop(), GetWidth(), GetHeight(), &nx, &ny);
  return mo::PointInQuadUnits(nx, ny, list);
}

int32_t CViewMovieItem::PointerAngle(int32_t x, int32_t y) {
  float m[mo::kModelFloats];
  CopyModel(m);
  int32_t cx = 0, cy = 0;
  mo::FrameCentrePixels(m, GetWidth(), GetHeight(), &cx, &cy);
  // theta is the pointer's angle around the frame's centre in pixels, taken from the model the
  // canvas thread last drew.
  int32_t theta = mo::AngleAroundCentre(cx, cy, x - GetScreenLeft(), y - GetScreenTop());
  // The reference: the parent's angle, or in mask mode the clip's own.
  int32_t reference = 0;
  CViewEngn* bridge = Bridge();
  void* item = GetEditedItem();
  const int32_t currentMode = GetMode();
  if (bridge && item) {
    void* parent = nullptr;
    bridge->GetParam(item, QOR_PARAM_PARENT, nullptr, nullptr, &parent);
    int64_t t = PlayHead();
    if (parent) {
      int32_t a = 0;
      if (bridge->GetParam(parent, QOR_PARAM_ANGLE, &a, &t, nullptr) == 0) reference = a;
    } else if (currentMode == kModeMask) {
      int32_t a = 0;
      if (bridge->GetParam(item, QOR_PARAM_ANGLE, &a, &t, nullptr) == 0) reference = a;
    }
  }
  // Snapping, when on, applies to the pointer's angle before the reference is taken off.
  if (inst && inst->adsorbPos) theta = mo::SnapRightAngle(theta);
  // Shape mode counts the other way round: theta 30 with reference 10 gives 340 here and 20 in
  // other modes.
  if (currentMode == kModeShape) return 360 - (theta - reference);
  return theta - reference;
}

int32_t CViewMovieItem::FeatherPercent(int32_t x, int32_t y) {
  float m[mo::kModelFloats];
  CopyModel(m);
  int32_t kind = 0;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    kind = maskKind;
  }
  return mo::FeatherPercentAt(m, GetWidth(), GetHeight(), kind, x - GetScreenLeft(), y - GetScreenTop());
}

// ---- Gestures ---------------------------------------------------------------------------------------

int32_t CViewMovieItem::SetMode(int32_t canvasMode, int32_t kind) {
  std::lock_guard<std::mutex> hold(fieldLock);
  // Canvas mode 2 selects the mask handles and 3 the shape handles. Any other mode uses, as the
  // mode, the item type the last draw read.
  mode = canvasMode == 2 ? kModeMask : canvasMode == 3 ? kModeShape : drawItemType;
  maskKind = kind;
  return 0;
}

// The base overlay has no marquee; the clip overlay overrides this.
int32_t CViewMovieItem::FinishMarquee(int32_t, int32_t, int32_t, int32_t) { return 0; }

int32_t CViewMovieItem::SetItemParam(void* item, int32_t id, int32_t arg, int64_t time, void* data) {
  CViewEngn* bridge = Bridge();
  // Without a bridge the edit is refused with kErrState.
  return bridge ? bridge->SetParam(item, id, arg, time, data, true) : kErrState;
}

void CViewMovieItem::SetCursorKind(int32_t kind) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  // The cursor is set on the canvas window, through the root view.
  if (root && canvas) root->SetCursor(canvas->GetCanvasWindow(), (uint32_t)kind, 0);
}

int32_t CViewMovieItem::OnHover(int32_t x, int32_t y) {
  const int32_t code = HitCode(x, y);
  SetCursorKind(mo::CursorKindOf(code));
  void* item = GetEditedItem();
  // When the pointer moves onto another handle, position and scale are read again, so a drag that
  // starts there measures from the item's current placement.
  if (code != GetHandleCode() && item) ReadPlacement(item);
  SetHandleCode(code);
  return 0;
}

// Does nothing in the base class; each overlay supplies its own drag handling.
int32_t CViewMovieItem::ApplyPointer(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }

int32_t CViewMovieItem::ApplyDrag(qorItemInfo* info, int32_t code, int32_t x, int32_t y, int32_t flags, int32_t) {
  if (!info) return kErrArg;
  const int32_t w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return kErrState;
  // Pointer travel becomes picture units, in which the picture spans 2 across. On an
  // 800-pixel-wide overlay a 200-pixel move gives dx 0.5.
  float dx = 2.0f * (float)(x - pressX) / (float)w;
  float dy = 2.0f * (float)(y - pressY) / (float)h;
  // A move that has not left the press point is dropped; presses and releases go on even then.
  if (code == kMouseMove && std::fabs(dx) <= 0.0001f && std::fabs(dy) <= 0.0001f) return 0;
  const int32_t handle = GetHandleCode();
  const int32_t currentMode = GetMode();
  const int32_t type = ItemTypeOf(info->item);
  const bool effectLike = type == mo::kTypeEffect || type == mo::kTypeFilter;
  CViewEngn* bridge = Bridge();
  if (handle >= mo::kHandleLeftAbove && handle <= mo::kHandleRightAbove &&
      (type == mo::kTypeImage || currentMode == kModeShape) && bridge) {
    float cs[2] = {1, 1};
    int64_t t = PlayHead();
    bridge->GetParam(info->item, QOR_PARAM_CONTENT_SCALE, nullptr, &t, cs);
    // Corner drags on images, and every corner drag in shape mode, are divided by the content
    // scale: with cs 2 a 0.5 drag becomes 0.25.
    if (cs[0] != 0.0f) dx /= cs[0];
    if (cs[1] != 0.0f) dy /= cs[1];
  }
  switch (handle) {
    case mo::kHandleNone:
      // With no handle under the press, the move is only recorded.
      RecordMouse(kMouseMove, x, y, flags);
      return 0;
    case mo::kHandleMove: {
      if (inst) inst->canvasDrag = true;
      const bool downwards = effectLike || currentMode == kModeMask;
      const bool snap = inst && inst->adsorbPos;
      const int32_t snapPx = SnapDistance();
      // Snapping uses the displayed picture's size. While the canvas reports 0, the overlay's own
      // size is used instead.
      const int32_t pw = canvas ? canvas->PictureWidth() : w, ph = canvas ? canvas->PictureHeight() : h;
      float out[2];
      bool gh = false, gv = false;
      {
        std::lock_guard<std::mutex> hold(fieldLock);
        // The guide flags are copied out and back under fieldLock, and MovePosition runs between
        // the two locked copies. DrawGuides on the canvas thread reads what it leaves.
        gh = guideH, gv = guideV;
      }
      mo::MovePosition(info->position[0], info->position[1], dx, dy, downwards, snap, snapPx, pw > 0 ? pw : w,
                       ph > 0 ? ph : h, out, &gh, &gv);
      {
        std::lock_guard<std::mutex> hold(fieldLock);
        guideH = gh, guideV = gv;
      }
      // The position is measured from the one read at the press (info->position), because dx and
      // dy are totals from the press point.
      SetItemParam(info->item, QOR_PARAM_POSITION, currentMode, PlayHead(), out);
      return 0;
    }
    case mo::kHandleLeftAbove:
    case mo::kHandleLeftBelow:
    case mo::kHandleRightBelow:
    case mo::kHandleRightAbove: {
      // Ctrl, shape mode, or an effect or filter item sets CornerScale's free flag.
      const bool freeScale = ControlHeld() || currentMode == kModeShape || effectLike;
      float out[3] = {0, 0, 0};
      if (currentMode == kModeShape)
        mo::ShapeCornerScale(handle, info->scale[0], info->scale[1], dx, dy, out);
      else
        mo::CornerScale(handle, info->scale[0], info->scale[1], dx, dy, freeScale, out);
      SetItemParam(info->item, QOR_PARAM_SCALE, currentMode, PlayHead(), out);
      return 0;
    }
    case mo::kHandleRotate: {
      int32_t m = currentMode;
      // The new angle is the pointer's angle plus the angle read at the press. The angle travels
      // as the integer argument and the mode as the data.
      const int32_t angle = PointerAngle(x, y) + info->angle;
      SetItemParam(info->item, QOR_PARAM_ANGLE, angle, PlayHead(), &m);
      return 0;
    }
    default:
      return 0;
  }
}

int32_t CViewMovieItem::UpdateGroupBox(int32_t x, int32_t y) {
  const int32_t handle = GetHandleCode();
  // Handle 0 means nothing is grabbed, so the group box stays as drawn.
  if (handle == 0) return 0;
  const int32_t w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return kErrState;
  const float dx = 2.0f * (float)(x - pressX) / (float)w, dy = 2.0f * (float)(y - pressY) / (float)h;
  const float angle = handle == mo::kHandleRotate ? (float)(PointerAngle(x, y) + angleOffset) : 0.0f;
  std::lock_guard<std::mutex> hold(fieldLock);
  // The first drag step after RefreshGeometry zeroes groupCache saves the drawn box as the base.
  // Each later step transforms that base, not the last result.
  if (groupCache[0] == 0.0f && groupCache[2] == 0.0f) std::memcpy(groupCache, model, sizeof(groupCache));
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  switch (handle) {
    case mo::kHandleMove:
      tx = dx, ty = dy;
      break;
    case mo::kHandleLeftAbove:
      // Corner handles scale about the units' origin, the picture's centre. With base 1 and dx
      // -0.2 on the left-above knob, a becomes 1.2.
      a = groupScaleBase[0] - dx, d = groupScaleBase[1] - dy;
      break;
    case mo::kHandleRightAbove:
      a = groupScaleBase[0] + dx, d = groupScaleBase[1] - dy;
      break;
    case mo::kHandleLeftBelow:
      a = groupScaleBase[0] - dx, d = groupScaleBase[1] + dy;
      break;
    case mo::kHandleRightBelow:
      a = groupScaleBase[0] + dx, d = groupScaleBase[1] + dy;
      break;
    case mo::kHandleRotate: {
      const float r = angle * 3.1415926f / 180.0f;
      // A plain rotation from degrees: 90 maps (1, 0) to (0, 1).
      a = std::cos(r), b = -std::sin(r), c = std::sin(r), d = std::cos(r);
      break;
    }
    default:
      return 0;
  }
  // Only the first six vertices change: the four corners and the two after them.
  for (int32_t i = 0; i < 6; ++i) {
    const float vx = groupCache[i * 2], vy = groupCache[i * 2 + 1];
    model[i * 2] = a * vx + b * vy + tx;
    model[i * 2 + 1] = c * vx + d * vy + ty;
  }
  return 0;
}

int32_t CViewMovieItem::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The press's modifier bits are stored first, so Modifier and ControlHeld already see them in
  // this handler.
  pressMods = extra;
  const int32_t held = GetHandleCode();
  // With no handle held, or the move handle, the press picks again. Any other held handle keeps
  // the current item and only rereads its geometry.
  if (held == 0 || held == mo::kHandleMove) {
    // Without Shift or Ctrl the press replaces the selection.
    if (!Modifier() && inst) inst->ClearSelected();
    float nx = 0, ny = 0;
    mo::PixelsToUnits(x - GetScreenLeft(), y - GetScreenTop(), GetWidth(), GetHeight(), &nx, &ny);
    CViewItemBase* view = ItemAtCanvasPoint(nx, ny, PlayHead());
    if (!view) {
      if (!Modifier() && inst) inst->SetCurrentItem(nullptr, 0, 0);
    } else {
      if (!Modifier() && inst) inst->SetCurrentItem(inst->boardLink->EngineItemOf(view), 0, 0);
      Publish();
      RefreshGeometry();
      // The handle under the pointer is found against the model of the last draw.
      SetHandleCode(HitCode(x, y));
    }
  } else {
    RefreshGeometry();
  }
  RecordMouse(kMouseLDown, x, y, flags);
  ApplyPointer(kMouseLDown, x, y, flags, extra);
  return 0;
}

int32_t CViewMovieItem::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (itemType == mo::kTypeColor) return kErrState;
  // Drags act only while a press position is held; a negative one means no press.
  if (pressX >= 0 && pressY >= 0) {
    ApplyPointer(kMouseMove, x, y, flags, extra);
    RecordMouse(kMouseMove, x, y, flags);
  }
  return 0;
}

int32_t CViewMovieItem::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  // A release during a splitter drag belongs to the splitter.
  if (root && root->GetSplitterKind() != 0) return kErrState;
  if (itemType != mo::kTypeColor) ApplyPointer(kMouseLUp, x, y, flags, extra);
  RefreshGeometry();
  {
    // Clearing the handle and guides under the lock ends the drag for the canvas thread too, so
    // DrawGuides draws nothing on the next frame.
    std::lock_guard<std::mutex> hold(fieldLock);
    handleCode = 0;
    guideH = guideV = false;
  }
  RecordMouse(kMouseLUp, x, y, flags);
  return 0;
}

int32_t CViewMovieItem::OnSelectItem(void*) {
  Publish();
  RefreshGeometry();
  // The canvas is asked for a redraw so that the frame follows the new selection.
  if (canvas) canvas->Refresh(true, 3);
  return 0;
}

int32_t CViewMovieItem::OnRefresh() {
  Publish();
  // The model is zeroed, so hit tests see no frame until the canvas thread draws one again.
  ZeroModel();
  return 0;
}

int32_t CViewMovieItem::OnItemParam(void*, int32_t, int64_t) { return 0; }

// ---- Drawing (canvas thread) -------------------------------------------------------------------------

int32_t CViewMovieItem::InitGL(int32_t drawType) {
  if (!program) {
    // The program is built once per overlay and kept. A failed build is deleted, so the next draw
    // tries again, and any GL error is logged.
    program = new CShaderImp(kOverlayVert, kOverlayFrag, "", "");
    if (program->Build() != 0) {
      delete program;
      program = nullptr;
      const GLenum err = glGetError();
      if (err != GL_NO_ERROR)
        QLOG_INFO("Create video render gl error. GL_ERR_CODE:%d, %s", (int)err, (const char*)glewGetErrorString(err));
      return kErrFailed;
    }
  }
  program->Use();
  if (!vao) glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  if (!vbo) glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glEnable(GL_BLEND);
  // Colour blends by source alpha and alpha is composited over the destination, so round knobs get
  // soft edges over the picture.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // Lets gl_PointSize, set from fPointSize in the vertex shader, size the knobs.
  glEnable(GL_PROGRAM_POINT_SIZE);
  program->SetInt("nDrawType", drawType);
  return 0;
}

void CViewMovieItem::ReleaseCanvasGL() {
  // Must run on the canvas thread with its context current, because the program, buffer and vertex
  // array belong to that context.
  delete program;
  program = nullptr;
  if (vbo) glDeleteBuffers(1, &vbo);
  if (vao) glDeleteVertexArrays(1, &vao);
  vbo = vao = 0;
}

void CViewMovieItem::ToView(const float* source, float* destination, int32_t count) {
  // Converts picture units to the enlarged viewport's normalized coordinates. With pictureW 800
  // and margin 64 (viewport 928), x -1 gives pixel 64 and NDC about -0.862, and x 1 gives pixel
  // 864 and about 0.862.
  const float vw = (float)viewport[2], vh = (float)viewport[3];
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const float px = (float)margin + (source[i] + 1.0f) / 2.0f * (float)pictureW;
    // Vertex lists grow downwards; the shown window's rows grow upwards.
    const float py = flipY ? (float)margin + (1.0f - source[i + 1]) / 2.0f * (float)pictureH
                           : (float)margin + (source[i + 1] + 1.0f) / 2.0f * (float)pictureH;
    destination[i] = px / vw * 2.0f - 1.0f;
    destination[i + 1] = py / vh * 2.0f - 1.0f;
  }
}

void CViewMovieItem::Upload(const std::vector<float>& ndc, uint32_t primitive, int32_t drawType, float pointSize) {
  if (!program || ndc.empty()) return;
  program->SetInt("nDrawType", drawType);
  program->SetFloat("fPointSize", pointSize);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  // The buffer is refilled on every call, hence the stream usage.
  glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(ndc.size() * sizeof(float)), ndc.data(), GL_STREAM_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, (const void*)0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, (const void*)0);
  glEnableVertexAttribArray(1);
  // Two floats per vertex, so 12 floats draw six vertices.
  glDrawArrays(primitive, 0, (GLsizei)(ndc.size() / 2));
  ++drawCalls;
}

// Wide lines are quads: core profiles need not draw lines wider than one
// pixel, so each segment becomes two triangles `width` pixels across,
// lengthened by half the width at both ends so that corners close.
void CViewMovieItem::DrawSegments(const float* units, int32_t count, float width, int32_t drawType) {
  std::vector<float> ndc;
  const float vw = (float)viewport[2], vh = (float)viewport[3];
  for (int32_t s = 0; s + 1 < count; s += 2) {
    float a[2], b[2];
    ToView(units + s * 2, a, 2);
    ToView(units + s * 2 + 2, b, 2);
    // In pixels.
    float ax = a[0] * vw / 2, ay = a[1] * vh / 2, bx = b[0] * vw / 2, by = b[1] * vh / 2;
    // These pixel coordinates are measured from the viewport's centre: NDC times half the viewport
    // size.
    float dx = bx - ax, dy = by - ay;
    const float len = std::sqrt(dx * dx + dy * dy);
    // Zero-length segments have no direction and are skipped.
    if (len <= 0.0f) continue;
    dx /= len, dy /= len;
    const float hw = width / 2.0f;
    ax -= dx * hw, ay -= dy * hw, bx += dx * hw, by += dy * hw;
    // The normal has half the width. A horizontal segment 2 pixels wide spans one pixel above and
    // one below, after being lengthened by one pixel at each end.
    const float nx = -dy * hw, ny = dx * hw;
    // Two triangles cover the segment's rectangle.
    const float quad[12] = {ax + nx, ay + ny, ax - nx, ay - ny, bx + nx, by + ny,
                            bx + nx, by + ny, ax - nx, ay - ny, bx - nx, by - ny};
    for (int32_t i = 0; i < 6; ++i) {
      ndc.push_back(quad[i * 2] * 2.0f / vw);
      ndc.push_back(quad[i * 2 + 1] * 2.0f / vh);
    }
  }
  Upload(ndc, GL_TRIANGLES, drawType, 1.0f);
}

void CViewMovieItem::DrawLoop(const float* units, int32_t first, int32_t count, float width, int32_t drawType) {
  std::vector<float> segs;
  for (int32_t i = 0; i < count; ++i) {
    // (i + 1) % count closes the loop: for four corners the segments are 0-1, 1-2, 2-3 and 3-0.
    const int32_t a = first + i, b = first + (i + 1) % count;
    segs.push_back(units[a * 2]);
    segs.push_back(units[a * 2 + 1]);
    segs.push_back(units[b * 2]);
    segs.push_back(units[b * 2 + 1]);
  }
  // count segments make 2 * count points, which is how DrawSegments counts.
  DrawSegments(segs.data(), count * 2, width, drawType);
}

void CViewMovieItem::DrawPoints(const float* units, int32_t first, int32_t count, float size, int32_t drawType) {
  std::vector<float> ndc((size_t)count * 2);
  // ToView converts count * 2 floats, that is count points starting at point first.
  ToView(units + first * 2, ndc.data(), count * 2);
  Upload(ndc, GL_POINTS, drawType, size);
}

void CViewMovieItem::DrawFrameOf(const float* list, bool rotation) {
  // Frame lines are 2 pixels wide and corner knobs 8 pixels; the rotation knob at vertex 4 is 20
  // pixels.
  DrawLoop(list, 0, 4, 2.0f, 1);
  DrawPoints(list, 0, 4, 8.0f, 0);
  if (rotation) DrawPoints(list, 4, 1, 20.0f, 0);
}

void CViewMovieItem::DrawGuides() {
  bool h = false, v = false;
  int32_t handle = 0;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    h = guideH, v = guideV, handle = handleCode;
  }
  // Guides show only while snapping is on and the move handle is held; the flags come from the
  // latest MovePosition.
  if (!inst || !inst->adsorbPos || handle != mo::kHandleMove) return;
  // The horizontal guide is kGuides' first two points, and the vertical one the next two.
  if (h) DrawSegments(kGuides, 2, 1.0f, 2);
  if (v) DrawSegments(kGuides + 4, 2, 1.0f, 2);
}

int32_t CViewMovieItem::DrawOverlay() { return 0; }

int32_t CViewMovieItem::DrawOnCanvas(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t, int32_t) {
  // drawCalls counts the Upload calls of this pass.
  drawCalls.store(0);
  if (!inst || !inst->IsEditing()) return kErrState;
  void* item = nullptr;
  int32_t selected = 0;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    item = editedItem;
    selected = publishedSelected;
  }
  const bool marquee = inst->marqueeState.load() == kMarqueeOpen;
  // There is nothing to frame: no edited item, no selection and no open marquee.
  if (!item && selected == 0 && !marquee) return kErrState;
  // The mode follows the interface's canvas mode and the clip's mask.
  int32_t kind = 0;
  if (item) {
    drawItemType = ItemTypeOf(item);
    // The clip's mask kind picks the mask shape, and whether mask mode has handles at all.
    if (CViewEngn* bridge = Bridge()) bridge->GetParam(item, QOR_PARAM_MASK_TYPE, &kind, nullptr, nullptr);
  }
  SetMode(inst->canvasMode.load(), kind);
  if (!marquee && item) {
    // These checks apply only to an item outside a marquee; an open marquee draws even when the
    // edited item would fail them.
    if (GetMode() == kModeMask && kind == 0) return kErrState;
    if (drawItemType == mo::kTypeColor) return kErrState;
    if (!SpanContains(item, PlayHead())) return kErrState;
  }
  // The picture's viewport as the canvas drew it, grown by a margin.
  GLint vp[4] = {0, 0, 0, 0};
  // The viewport the canvas set for the picture gives the picture's size. When it is empty, the
  // caller's rectangle is used.
  glGetIntegerv(GL_VIEWPORT, vp);
  GLint fbo = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
  pictureW = vp[2] > 0 ? vp[2] : right - left;
  pictureH = vp[3] > 0 ? vp[3] : bottom - top;
  margin = kMarginPx;
  // The drawing viewport is the picture's viewport grown by kMarginPx on each side: an 800 x 450
  // picture at (100, 50) becomes 928 x 578 at (36, -14).
  viewport[0] = vp[0] - margin;
  viewport[1] = vp[1] - margin;
  viewport[2] = pictureW + 2 * margin;
  viewport[3] = pictureH + 2 * margin;
  // Drawing into the window (framebuffer 0) needs y flipped; any other bound framebuffer keeps the
  // vertex lists' downward y.
  flipY = fbo == 0;
  if (InitGL(1) != 0) return kErrFailed;
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  DrawOverlay();
  glFinish();
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_PROGRAM_POINT_SIZE);
  // The canvas's viewport is restored, and GL errors still pending are drained before returning.
  glViewport(vp[0], vp[1], vp[2], vp[3]);
  while (glGetError() != GL_NO_ERROR) {
  }
  return 0;
}

// ---- Clip overlay -------------------------------------------------------------------------------------

CViewMovieItemClip::CViewMovieItemClip(CViewInst* view, CViewMovieWnd* owner) : CViewMovieItem(view, owner) {
  CBaseObject::SetName("CViewMovieItemClip");
}

int32_t CViewMovieItemClip::ClearItemViewFlags() {
  if (!inst || !inst->boardLink) return kErrState;
  CViewBoardLink* board = inst->boardLink;
  for (int32_t i = 0;; ++i) {
    CViewItemBase* view = board->ItemViewAt(i);
    if (!view) break;
    void* item = board->EngineItemOf(view);
    // Only views of items at the play head are unmarked; other marks on the board stay.
    if (item && SpanContains(item, PlayHead())) board->MarkViewSelected(view, false);
  }
  return 0;
}

int32_t CViewMovieItemClip::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  pressMods = extra;
  const int32_t held = GetHandleCode();
  // Any held handle other than move keeps the selection and only rereads geometry.
  bool keep = held != 0 && held != mo::kHandleMove;
  if (keep) {
    RefreshGeometry();
  } else {
    float m[mo::kModelFloats];
    CopyModel(m);
    // Inside the frame drawn last, with an item current or a group
    // selected (a marquee leaves no item current), nothing is picked again:
    // the press keeps the selection and drags it.
    const bool inside = inst && (inst->currentItem || inst->GetSelectedCount() > 1) && PointInQuad(x, y, m);
    if (!inside && inst) {
      if (!Modifier()) inst->ClearSelected();
      float nx = 0, ny = 0;
      mo::PixelsToUnits(x - GetScreenLeft(), y - GetScreenTop(), GetWidth(), GetHeight(), &nx, &ny);
      CViewItemBase* view = ItemAtCanvasPoint(nx, ny, PlayHead());
      CViewBoardLink* board = inst->boardLink;
      // Empty space, or no board. Unless a modifier is held, the selection and current item are
      // cleared. A marquee then opens, with start and current at the press point, relative to the
      // overlay.
      if (!view || !board) {
        if (!Modifier()) {
          inst->SetCurrentItem(nullptr, 0, 0);
          inst->ClearSelected();
          ClearItemViewFlags();
        }
        ZeroModel();
        inst->marqueeState.store(kMarqueeOpen);
        std::lock_guard<std::mutex> hold(fieldLock);
        marqueeStart[0] = marqueeCurrent[0] = x - GetScreenLeft();
        marqueeStart[1] = marqueeCurrent[1] = y - GetScreenTop();
      } else if (Modifier()) {
        // Before the toggle, the current item's view is added to the list when it is marked, so it
        // stays in the group.
        if (inst->currentItem) {
          CViewItemBase* current = board->FindItemView(inst->currentItem);
          if (current && board->IsViewSelected(current)) inst->AddSelected(current);
        }
        // A modifier press toggles the clicked view, both on the board and in the list.
        if (board->IsViewSelected(view)) {
          board->MarkViewSelected(view, false);
          inst->RemoveSelected(view);
        } else {
          board->MarkViewSelected(view, true);
          inst->AddSelected(view);
        }
        Publish();
        SetHandleCode(HitCode(x, y));
      } else {
        inst->SetCurrentItem(board->EngineItemOf(view), 0, 0);
        // The picked item is the one selected, in the list as on the board.
        if (board->IsViewSelected(view)) inst->AddSelected(view);
        Publish();
        SetHandleCode(HitCode(x, y));
      }
    }
    Publish();
    RefreshGeometry();
    // While a marquee is open no handle is set, so the next moves drag the marquee.
    if (inst && inst->marqueeState.load() != kMarqueeOpen) SetHandleCode(HitCode(x, y));
  }
  RecordMouse(kMouseLDown, x, y, flags);
  ApplyPointer(kMouseLDown, x, y, flags, extra);
  if (canvas) canvas->Refresh(true, 3);
  return 0;
}

int32_t CViewMovieItemClip::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (inst && inst->marqueeState.load() == kMarqueeOpen) {
    {
      std::lock_guard<std::mutex> hold(fieldLock);
      marqueeCurrent[0] = x - GetScreenLeft();
      marqueeCurrent[1] = y - GetScreenTop();
    }
    dirty = true;
    // Each move redraws, so the drawn marquee follows the pointer.
    if (canvas) canvas->Refresh(true, 3);
    return 0;
  }
  return CViewMovieItem::OnMouseMove(x, y, flags, extra);
}

int32_t CViewMovieItemClip::ApplyPointer(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Pointer steps are ignored while no press point is held or a splitter is being dragged.
  if (pressX < 0 || pressY < 0 || (inst && inst->splitterDrag)) return kErrState;
  int32_t single = true;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    single = singleSelection;
  }
  if (single) {
    qorItemInfo* info = inst ? FindItemInfo(inst->currentItem) : nullptr;
    // The angle read at the press is zeroed for a single item, so a rotation sets the pointer's
    // angle itself.
    if (info) info->angle = 0;
    ApplyDrag(info, code, x, y, flags, extra);
  } else {
    // Each member moves by the same pointer delta from its own press-time placement, and then the
    // drawn box follows.
    for (void* item : GroupItems()) ApplyDrag(FindItemInfo(item), code, x, y, flags, extra);
    UpdateGroupBox(x, y);
  }
  return 0;
}

int32_t CViewMovieItemClip::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && root->GetSplitterKind() != 0) return kErrState;
  const int32_t now = TimeGetTick();
  // A subtitle released within 300 ms of the previous release, with an item current, opens its
  // text for editing. The handle and guides are then left as they are and nothing is saved.
  if (itemType == mo::kTypeSubtitle && now - lastReleaseTick < 300 && inst && inst->currentItem) {
    if (CViewEngn* bridge = Bridge()) bridge->SetParam(inst->currentItem, QOR_PARAM_TEXT_EDIT, 1, 0, nullptr, true);
    lastReleaseTick = now;
    return 0;
  }
  lastReleaseTick = now;
  const int32_t handle = GetHandleCode();
  if (itemType != mo::kTypeColor) {
    ApplyPointer(kMouseLUp, x, y, flags, extra);
    // One undo snapshot per gesture that moved: the engine thread records
    // it with the deferred save when the project changed.
    if (std::abs(x - pressX) > 2 || std::abs(y - pressY) > 2) {
      // Moves of 2 pixels or less on both axes are clicks and save nothing; saveCount counts
      // accepted saves.
      if (CViewEngn* bridge = Bridge())
        if (bridge->SaveProject(nullptr, false) == 0) ++saveCount;
    }
  }
  // Passing (0, 0) makes FinishMarquee select by the stored rectangle instead of only redrawing.
  if (inst && inst->marqueeState.load() == kMarqueeOpen) FinishMarquee(0, 0, flags, extra);
  RefreshGeometry();
  if (handle == mo::kHandleRotate) {
    // After a rotation the model is zeroed, so the next draw takes the frame from the engine and
    // not from the rotated box.
    ZeroModel();
    if (canvas) canvas->Refresh(true, 3);
  }
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    handleCode = 0;
    guideH = guideV = false;
  }
  if (inst) inst->canvasDrag = false;
  RecordMouse(kMouseLUp, x, y, flags);
  if (canvas) canvas->Refresh(true, 3);
  return 0;
}

int32_t CViewMovieItemClip::FinishMarquee(int32_t x, int32_t y, int32_t, int32_t) {
  // A positive coordinate only redraws; the selection is made only for (0, 0) or negative points.
  if (x > 0 || y > 0) {
    if (canvas) canvas->Refresh(true, 3);
    return 0;
  }
  if (!inst) return kErrState;
  inst->ClearSelected();
  int32_t left, right, top, bottom;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    // Start and current are ordered, so a marquee dragged up and to the left works the same way.
    left = std::min(marqueeStart[0], marqueeCurrent[0]);
    right = std::max(marqueeStart[0], marqueeCurrent[0]);
    top = std::min(marqueeStart[1], marqueeCurrent[1]);
    bottom = std::max(marqueeStart[1], marqueeCurrent[1]);
  }
  CViewBoardLink* board = inst->boardLink;
  CViewEngn* bridge = Bridge();
  if (board && bridge) {
    const int32_t sl = GetScreenLeft(), st = GetScreenTop();
    for (int32_t i = 0;; ++i) {
      CViewItemBase* view = board->ItemViewAt(i);
      if (!view) break;
      void* item = board->EngineItemOf(view);
      const int32_t type = ItemTypeOf(item);
      if (!item || type == mo::kTypeAudio || type == mo::kTypeTransition) continue;
      if (!SpanContains(item, PlayHead())) continue;
      float list[mo::kVertexListFloats] = {0};
      int32_t m = GetMode();
      int64_t n = mo::kVertexListFloats;
      if (bridge->GetParam(item, QOR_PARAM_VERTICES, &m, &n, list) != 0) continue;
      // Views already marked on the board stay in the selection whether or not the marquee touches
      // them.
      if (board->IsViewSelected(view)) {
        inst->AddSelected(view);
        continue;
      }
      // The marquee's edges are overlay-relative and are turned back into the canvas's
      // coordinates, which PointInQuad expects.
      const bool hit = mo::MarqueeGridHit(sl + left, st + top, sl + right, st + bottom, 4,
                                          [&](int32_t gx, int32_t gy) { return PointInQuad(gx, gy, list); });
      if (hit) {
        board->MarkViewSelected(view, true);
        inst->AddSelected(view);
      }
    }
  }
  // Closing the marquee (state 0) lets the next draw show frames again.
  inst->marqueeState.store(0);
  Publish();
  if (canvas) canvas->Refresh(true, 3);
  return 0;
}

int32_t CViewMovieItemClip::RefreshGeometry() {
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    // With groupCache zeroed, UpdateGroupBox captures the next drawn box as its base. Scale base 1
    // and angle offset 0 restart the group transform.
    std::memset(groupCache, 0, sizeof(groupCache));
  }
  groupScaleBase[0] = groupScaleBase[1] = 1.0f;
  angleOffset = 0;
  ClearItemInfos();
  bool single = true;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    single = singleSelection;
  }
  // A single selection reads only the current item. A group reads each member at the play head,
  // one info per member.
  if (single) return ReadGeometry(inst ? inst->currentItem : nullptr);
  for (void* item : GroupItems()) ReadGeometry(item);
  return 0;
}

int32_t CViewMovieItemClip::DrawOverlay() {
  // An open marquee replaces all frames and guides.
  if (inst && inst->marqueeState.load() == kMarqueeOpen) return DrawMarquee();
  int32_t selected = 0;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    selected = publishedSelected;
  }
  if (selected > 1)
    DrawGroupFrame();
  else
    DrawSingleFrame();
  DrawGuides();
  return 0;
}

int32_t CViewMovieItemClip::DrawSingleFrame() {
  void* item = GetEditedItem();
  if (!item || !SpanContains(item, PlayHead())) return kErrState;
  float list[mo::kVertexListFloats] = {0};
  // The engine's vertex list is stored in the model under the lock, so hit tests on the interface
  // thread use what was drawn.
  if (GetVertices(item, list, mo::kVertexListFloats) != 0) return kErrState;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    std::memcpy(model, list, sizeof(list));
  }
  // A list whose first two x values are both 0 is stored but taken as having no frame.
  if (list[0] == 0.0f && list[2] == 0.0f) return 0;
  // Effects, filters and transitions get no rotation knob.
  const bool rotation =
      drawItemType != mo::kTypeEffect && drawItemType != mo::kTypeFilter && drawItemType != mo::kTypeTransition;
  DrawFrameOf(list, rotation);
  return 0;
}

int32_t CViewMovieItemClip::DrawGroupFrame() {
  std::vector<void*> group;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    group = publishedGroup;
  }
  // Extreme start values for the bounds. They survive only when no member is read, and then
  // nothing is drawn.
  float minX = 2147483648.0f, minY = 2147483648.0f, maxX = -2147483648.0f, maxY = -2147483648.0f;
  int32_t lastType = 0;
  bool any = false;
  for (void* item : group) {
    if (!SpanContains(item, PlayHead())) continue;
    float list[mo::kVertexListFloats] = {0};
    if (GetVertices(item, list, mo::kVertexListFloats) != 0) continue;
    // Whether the rotation knob is drawn follows the last member read.
    lastType = ItemTypeOf(item);
    for (int32_t i = 0; i < 4; ++i) {
      minX = std::min(minX, list[i * 2]);
      maxX = std::max(maxX, list[i * 2]);
      minY = std::min(minY, list[i * 2 + 1]);
      maxY = std::max(maxY, list[i * 2 + 1]);
    }
    any = true;
  }
  if (!any) return kErrState;
  // The corners go clockwise from top left in y-down units. Vertex 4, the rotation knob, sits
  // centred 0.12 units below the bottom edge.
  const float box[10] = {minX, minY, maxX, minY, maxX, maxY, minX, maxY, (minX + maxX) / 2.0f, maxY + 0.12f};
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    std::memcpy(model, box, sizeof(box));
  }
  const bool rotation = lastType != mo::kTypeEffect && lastType != mo::kTypeFilter && lastType != mo::kTypeTransition;
  DrawFrameOf(box, rotation);
  return 0;
}

int32_t CViewMovieItemClip::DrawMarquee() {
  int32_t s[2], c[2];
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    s[0] = marqueeStart[0], s[1] = marqueeStart[1], c[0] = marqueeCurrent[0], c[1] = marqueeCurrent[1];
  }
  // Overlay pixels to picture units (y down), with float halves.
  const float hw = (float)pictureW / 2.0f, hh = (float)pictureH / 2.0f;
  if (hw <= 0 || hh <= 0) return kErrState;
  // Converts pixels to units about the centre: with pictureW 800, x 100 gives (100 - 400) / 400 =
  // -0.75.
  const float l = ((float)std::min(s[0], c[0]) - hw) / hw, r = ((float)std::max(s[0], c[0]) - hw) / hw;
  const float t = ((float)std::min(s[1], c[1]) - hh) / hh, b = ((float)std::max(s[1], c[1]) - hh) / hh;
  const float rect[8] = {l, b, r, b, r, t, l, t};
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    // The marquee rectangle is kept at floats 40 to 47, which are vertices 20 to 23.
    std::memcpy(model + 40, rect, sizeof(rect));
  }
  DrawLoop(rect, 0, 4, 2.0f, 1);
  return 0;
}

// ---- Mask overlay ----------------------------------------------------------------------------------------

CViewMovieItemMask::CViewMovieItemMask(CViewInst* view, CViewMovieWnd* owner) : CViewMovieItem(view, owner) {
  CBaseObject::SetName("CViewMovieItemMask");
}

int32_t CViewMovieItemMask::ApplyPointer(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t) {
  if (pressX < 0 || pressY < 0 || (inst && inst->splitterDrag)) return kErrState;
  const int32_t w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return kErrState;
  float dx = 2.0f * (float)(x - pressX) / (float)w;
  float dy = 2.0f * (float)(y - pressY) / (float)h;
  if (code == kMouseMove && std::fabs(dx) <= 0.0001f && std::fabs(dy) <= 0.0001f) return 0;
  CViewEngn* bridge = Bridge();
  void* clip = GetEditedItem();
  if (!bridge || !clip) return kErrState;
  int32_t handle = 0, currentMode = 0, kind = 0;
  uint8_t hSide = 1, vSide = 1;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    handle = handleCode, currentMode = mode, kind = maskKind;
    hSide = horizontalSide, vSide = verticalSide;
  }
  // Edits go to the clip itself, or in mask mode to the clip's mask. Without a mask, mask mode has
  // nothing to drag.
  void* target = clip;
  if (currentMode == kModeMask) {
    void* mask = nullptr;
    bridge->GetParam(clip, QOR_PARAM_MASK, nullptr, nullptr, &mask);
    if (!mask) return kErrState;
    target = mask;
  }
  const int32_t type = ItemTypeOf(clip);
  const bool effectLike = type == mo::kTypeEffect || type == mo::kTypeFilter;
  // Here only images divide corner drags by the content scale.
  if (handle >= mo::kHandleLeftAbove && handle <= mo::kHandleRightAbove && type == mo::kTypeImage) {
    float cs[2] = {1, 1};
    int64_t t = PlayHead();
    bridge->GetParam(clip, QOR_PARAM_CONTENT_SCALE, nullptr, &t, cs);
    if (cs[0] != 0.0f) dx /= cs[0];
    if (cs[1] != 0.0f) dy /= cs[1];
  }
  const int64_t now = PlayHead();
  switch (handle) {
    case mo::kHandleNone:
      RecordMouse(kMouseMove, x, y, flags);
      break;
    case mo::kHandleMove: {
      if (inst) inst->canvasDrag = true;
      float out[2];
      bool gh = false, gv = false;
      // This moves from the position and scale members that ReadPlacement filled, not from a
      // per-item info.
      mo::MovePosition(position[0], position[1], dx, dy, currentMode == kModeMask || effectLike,
                       inst && inst->adsorbPos, SnapDistance(), canvas ? canvas->PictureWidth() : w,
                       canvas ? canvas->PictureHeight() : h, out, &gh, &gv);
      {
        std::lock_guard<std::mutex> hold(fieldLock);
        guideH = gh, guideV = gv;
      }
      bridge->SetParam(target, QOR_PARAM_POSITION, currentMode, now, out, true);
      break;
    }
    case mo::kHandleLeftAbove:
    case mo::kHandleLeftBelow:
    case mo::kHandleRightBelow:
    case mo::kHandleRightAbove: {
      float out[2];
      mo::CornerScale(handle, scale[0], scale[1], dx, dy, ControlHeld() || effectLike, out);
      bridge->SetParam(target, QOR_PARAM_SCALE, currentMode, now, out, true);
      break;
    }
    case mo::kHandleRotate: {
      int32_t m = currentMode;
      bridge->SetParam(target, QOR_PARAM_ANGLE, PointerAngle(x, y), now, &m, true);
      break;
    }
    case mo::kHandleFeather:
      // The feather value is the percent FeatherPercent derives from the pointer against the drawn
      // model.
      bridge->SetParam(target, QOR_PARAM_MASK_FEATHER, FeatherPercent(x, y), now, nullptr, true);
      break;
    default:
      break;
  }
  // Edge knobs stretch one axis; dragging away from the centre enlarges it.
  if (currentMode == kModeMask && handle >= mo::kHandleEdgeA && handle <= mo::kHandleEdgeB) {
    if (kind == 2) dy *= 2.0f;
    float out[2] = {scale[0], scale[1]};
    // The sides from the hit test set the sign. With vSide 1 and dy 0.1, edge A gives scale[1] -
    // 0.1 and edge C gives scale[1] + 0.1; kind 2 first doubles dy to 0.2.
    const float v = vSide ? dy : -dy, u = hSide ? -dx : dx;
    switch (handle) {
      case mo::kHandleEdgeA:
        out[1] = scale[1] - v;
        break;
      case mo::kHandleEdgeC:
        out[1] = scale[1] + v;
        break;
      case mo::kHandleEdgeD:
        out[0] = scale[0] + u;
        break;
      default:
        out[0] = scale[0] - u;
        break;
    }
    bridge->SetParam(target, QOR_PARAM_SCALE, currentMode, now, out, true);
  }
  // A release that held a handle asks the engine to save once.
  if (code == kMouseLUp && handle != 0) {
    if (bridge->SaveProject(nullptr, false) == 0) ++saveCount;
  }
  return 0;
}

int32_t CViewMovieItemMask::DrawOverlay() {
  void* clip = GetEditedItem();
  if (!clip) return kErrState;
  float list[mo::kVertexListFloats] = {0};
  if (GetVertices(clip, list, mo::kVertexListFloats) != 0) return kErrState;
  int32_t currentMode = 0, kind = 0;
  {
    std::lock_guard<std::mutex> hold(fieldLock);
    std::memcpy(model, list, sizeof(list));
    currentMode = mode, kind = maskKind;
  }
  const bool maskMode = currentMode == kModeMask;
  // Kind 1 draws one line, points 2 to 3. Kind 2 draws two lines, 0-1 and 2-3, plus two 8-pixel
  // bars at points 6-7 and 10-11. Other kinds draw the closed four-corner frame, and in mask mode
  // kinds 3 to 999 add four 8-pixel bars over points 6 to 13.
  if (kind == 1) {
    DrawSegments(list + 4, 2, 2.0f, 1);
  } else if (kind == 2) {
    DrawSegments(list, 4, 2.0f, 1);
    const float bars[8] = {list[12], list[13], list[14], list[15], list[20], list[21], list[22], list[23]};
    DrawSegments(bars, 4, 8.0f, 1);
  } else {
    DrawLoop(list, 0, 4, 2.0f, 1);
    if (maskMode && kind > 2 && kind < 1000) DrawSegments(list + 12, 8, 8.0f, 1);
  }
  // In mask mode the corner knobs are left out for kinds of 2 or less.
  if (!maskMode || kind > 2) DrawPoints(list, 0, 4, 8.0f, 0);
  if (drawItemType != mo::kTypeEffect && drawItemType != mo::kTypeFilter && drawItemType != mo::kTypeTransition) {
    DrawPoints(list, 4, 1, 20.0f, 0);
    // A second 20-pixel knob at vertex 5 shows in mask mode when its y differs from vertex 4's.
    if (maskMode && list[11] != list[9]) DrawPoints(list, 5, 1, 20.0f, 0);
  }
  DrawGuides();
  return 0;
}
