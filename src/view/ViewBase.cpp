/*
 * Base of the view tree: each view owns its children in a list, has a rectangle and an AVFrame
 * bitmap, and composes its children into that bitmap when drawn. Creation attaches a view to its
 * parent and sizes its bitmap; Relayout recomputes the subtree from the parent down. Mouse input
 * enters at a view, is gated by visibility and HitTest, then offered to children in the reverse of
 * drawing order, and the view records press, release and move positions only when no child takes
 * the event. Child notifications climb through parent pointers to the root, while item and refresh
 * broadcasts walk down through every child.
 */
#include "view/ViewPixels.h"
#include "view/ViewBase.h"

#include <GLFW/glfw3.h>

#include "core/OsLayer.h"
#include "core/PixelKind.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

// No children exist yet, so a non-recursive reset is enough to set every mouse coordinate to -1.
CViewBase::CViewBase(CViewInst* view) : CViewBaseProp(view) {
  CBaseObject::SetName("CViewBase");
  contentScroll = 0;
  ResetMouseState(false);
}

// Children are owned by their parent and deleted with it; RemoveChild with destroy false hands one
// back to the caller instead.
CViewBase::~CViewBase() { RemoveAllChildren(); }

int32_t CViewBase::GetTick() { return TimeGetTick(); }

int32_t CViewBase::LoadJsonFile(const char*, int32_t) { return 0; }

// Example: (10, 20, 100, 50) gives the rect {10, 20, 110, 70}; when that equals the current rect
// the bitmap is not resized and 0 is returned. Unlike CreateRect, no margins are applied.
int32_t CViewBase::CreateAt(CViewBase* p, int32_t x, int32_t y, int32_t width, int32_t height) {
  parent = p;
  if (p) p->AddChild(this, -1);
  qorRect r = {x, y, x + width, y + height};
  if (r.left == rect.left && r.top == rect.top && r.right == rect.right && r.bottom == rect.bottom) return 0;
  rect = r;
  return ResizeBitmap();
}

int32_t CViewBase::CreateRect(CViewBase* p, const qorRect* r) {
  parent = p;
  if (p) p->AddChild(this, -1);
  // The view is already attached to the parent when a null rect is rejected.
  if (!r) return kErrArg;
  if (r->left == rect.left && r->top == rect.top && r->right == rect.right && r->bottom == rect.bottom) return 0;
  rect = *r;
  ApplyMargins();
  return ResizeBitmap();
}

int32_t CViewBase::Create(CViewBase* p, CJsonNode* node) {
  parent = p;
  if (p) p->AddChild(this, -1);
  ReadProps(node);
  ApplyMargins();
  // The JSON node's name is used only when ReadProps set no view name.
  if (!viewName && node && node->m_pName) SetViewName(node->m_pName);
  return ResizeBitmap();
}

int32_t CViewBase::SetWindowPos(void* window, int32_t x, int32_t y, bool scaled) {
  if (scaled && inst) {
    // Scaled values are truncated: x = 101 at scaleX 1.25 gives 126.25, so 126. With a null window
    // nothing is moved but 0 is still returned.
    x = (int32_t)((float)x * inst->scaleX);
    y = (int32_t)((float)y * inst->scaleY);
  }
  if (window) glfwSetWindowPos(static_cast<GLFWwindow*>(window), x, y);
  return 0;
}

int32_t CViewBase::SetWindowSize(void* window, int32_t width, int32_t height, bool scaled) {
  if (scaled && inst) {
    width = (int32_t)((float)width * inst->scaleX);
    height = (int32_t)((float)height * inst->scaleY);
  }
  if (window) glfwSetWindowSize(static_cast<GLFWwindow*>(window), width, height);
  return 0;
}

// Pass 0 draws children that are not top-most and pass 1 the top-most ones, each head to tail, so
// top-most children land over the others whatever their list position.
void CViewBase::DrawChildren() {
  for (int pass = 0; pass < 2; ++pass) {
    POSITION pos = children.GetHeadPosition();
    while (pos) {
      CViewBase* child = children.GetNext(pos);
      if (child->IsTopMost() == (pass == 1)) child->DrawTo(bitmap, nullptr);
    }
  }
}

int32_t CViewBase::Present() {
  if (!bitmap) return kErrState;
  if (!inst || !inst->mainView) return kErrState;
  return inst->mainView->PresentView(this, bitmap);
}

// Layers are drawn only when NeedRedraw says so, in the order background, title, image, children,
// so children cover the view's own content; dirty is cleared either way and the result of Present
// is not passed on.
int32_t CViewBase::Draw(bool present) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (NeedRedraw()) {
    DrawBackground();
    DrawTitle();
    DrawImage();
    DrawChildren();
  }
  dirty = false;
  if (present) Present();
  return 0;
}

int32_t CViewBase::DrawTo(AVFrame* target, const qorRect* clip) {
  if (!viewShow || !bitmap) return kErrState;
  if (!opaque && target) {
    qorRect at = {rect.left, rect.top, 0, 0};
    FrameCopyOut(target, bitmap, &at);
  }
  // The view's bitmap is brought up to date before the target is checked, so a null target still
  // redraws it but returns kErrArg.
  Draw(false);
  if (!target) return kErrArg;
  if (!clip) {
    qorRect at = {rect.left, rect.top, rect.right, rect.bottom};
    return ViewBlend(target, bitmap, at.left, at.top);
  }
  return FrameOverlayClip(target, bitmap, clip);
}

// Notifications bubble from parent to parent; the root, having no parent, answers 0.
int32_t CViewBase::OnChildEvent(CViewBase* sender, int32_t code) {
  return parent ? parent->OnChildEvent(sender, code) : 0;
}

// A request that reaches a root which does not override this method fails with kErrState.
int32_t CViewBase::RequestRedraw(CViewBase* view) { return parent ? parent->RequestRedraw(view) : kErrState; }

int32_t CViewBase::SetPlayPos(int64_t, int32_t) { return 0; }
int32_t CViewBase::OnReload() { return 0; }

// Negative indexes and indexes at or past the count append. Example: with three children, index 1
// inserts before the second child, so the new child ends up at position 1.
int32_t CViewBase::AddChild(CViewBase* child, int32_t index) {
  if (!child) return kErrArg;
  if (index < 0 || index >= children.GetCount()) {
    children.AddTail(child);
  } else if (index == 0) {
    children.AddHead(child);
  } else {
    POSITION pos = children.GetHeadPosition();
    for (int32_t i = 0; i < index && pos; ++i) pos = children.NextPosition(pos);
    children.InsertBefore(pos, child);
  }
  return 0;
}

int32_t CViewBase::RemoveChild(CViewBase* child, bool destroy) {
  POSITION pos = child ? children.Find(child) : nullptr;
  if (!pos) return kErrFailed;
  children.RemoveAt(pos);
  // Clearing overChild keeps hover tracking from reaching a child that is no longer in the list
  // and may be deleted.
  if (overChild == child) overChild = nullptr;
  if (destroy) delete child;
  return 0;
}

int32_t CViewBase::RemoveAllChildren() {
  overChild = nullptr;
  while (CViewBase* child = children.RemoveHead()) delete child;
  return 0;
}

// deferResize is true only while ComputeLayout runs; margins and the bitmap follow, then the
// children are laid out after the parent has its new size.
int32_t CViewBase::Relayout() {
  deferResize = true;
  ComputeLayout();
  deferResize = false;
  ApplyMargins();
  ResizeBitmap();
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->Relayout();
  dirty = true;
  return 0;
}

// The frame points at the bitmap's first plane rather than a copy, so it is valid only while the
// bitmap lives; the viewport holds the rect corners, not a width and height.
int32_t CViewBase::GetRenderFrame(qorRenderFrame* frame) {
  if (!bitmap || !frame) return kErrState;
  frame->planes[0] = bitmap->data[0];
  frame->lineSize[0] = bitmap->linesize[0];
  frame->width = bitmap->width;
  frame->height = bitmap->height;
  frame->pixKind = QOR_PIX_RGBA;
  frame->viewport[0] = rect.left;
  frame->viewport[1] = rect.top;
  frame->viewport[2] = rect.right;
  frame->viewport[3] = rect.bottom;
  return 0;
}

int32_t CViewBase::OnDelayedEvent(int32_t, int64_t, void*) { return 0; }

int32_t CViewBase::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  return parent ? parent->OnChildValue(sender, kind, value, code) : 0;
}

int32_t CViewBase::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  return parent ? parent->OnChildNotify(sender, kind, value, extra) : 0;
}

int32_t CViewBase::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  // A miss returns kErrFailed, which lets the parent's DispatchMouse try the next child.
  if (!HitTest(x, y)) return kErrFailed;
  ResetMouseState(false);
  // When a child takes the press, this view records nothing; otherwise it keeps the press and
  // reports it handled.
  if (DispatchMouse(kMouseLDown, x, y, flags, extra) == 0) return 0;
  pressX = x;
  pressY = y;
  pressFlags = flags;
  pressed = true;
  pressTime = TimeGetTick();
  return 0;
}

int32_t CViewBase::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  ResetMouseState(false);
  if (DispatchMouse(kMouseLUp, x, y, flags, extra) == 0) return 0;
  releaseX = x;
  releaseY = y;
  releaseFlags = flags;
  pressed = false;
  return 0;
}

int32_t CViewBase::OnRButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  ResetMouseState(false);
  if (DispatchMouse(kMouseRDown, x, y, flags, extra) == 0) return 0;
  pressX = x;
  pressY = y;
  pressFlags = flags;
  // Unlike the left button, the press is recorded but kErrFailed is returned, so the parent's
  // dispatch keeps offering the press to further children.
  return kErrFailed;
}

int32_t CViewBase::OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  ResetMouseState(false);
  if (DispatchMouse(kMouseRUp, x, y, flags, extra) == 0) return 0;
  releaseX = x;
  releaseY = y;
  releaseFlags = flags;
  return kErrFailed;
}

int32_t CViewBase::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  // No mouse state is reset, and kNotAvailable comes back when no child takes the wheel.
  return DispatchMouse(kMouseWheel, x, y, flags, extra);
}

int32_t CViewBase::OnLButtonDblClk(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  ResetMouseState(false);
  // The reset stamps pressTime with the current tick, so it is zeroed after the reset rather than
  // before.
  pressTime = 0;
  int32_t r = DispatchMouse(kMouseDblClk, x, y, flags, extra);
  return r == 0 ? 0 : kErrFailed;
}

int32_t CViewBase::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Only visibility is checked: a disabled view still tracks hover and moves.
  if (!viewShow) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  if (overChild && !overChild->HitTest(x, y)) overChild->SetOver(false);
  if (!over) SetOver(true);
  ResetMouseState(false);
  // The dispatch result is ignored, so every move inside the view counts as handled.
  DispatchMouse(kMouseMove, x, y, flags, extra);
  moveX = x;
  moveY = y;
  moveFlags = flags;
  return 0;
}

int32_t CViewBase::OnMouseEvent(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }

int32_t CViewBase::ResetMouseState(bool recursive) {
  if (recursive) {
    // Children are reset tail to head before this view's own fields.
    POSITION pos = children.GetTailPosition();
    while (pos) children.GetPrev(pos)->ResetMouseState(true);
  }
  pressed = false;
  pressX = pressY = pressFlags = -1;
  releaseX = releaseY = releaseFlags = -1;
  moveX = moveY = moveFlags = -1;
  pressTime = TimeGetTick();
  return 0;
}

int32_t CViewBase::OnKey(int32_t, int32_t, int32_t) { return 0; }
int32_t CViewBase::OnChar(uint32_t) { return 0; }

int32_t CViewBase::OnSelectItem(void* item) {
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->OnSelectItem(item);
  return 0;
}

int32_t CViewBase::OnItemUpdate(void* item) {
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->OnItemUpdate(item);
  return 0;
}

int32_t CViewBase::OnRefresh() {
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->OnRefresh();
  return 0;
}

int32_t CViewBase::OnItemParam(void* item, int32_t paramId, int64_t value) {
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->OnItemParam(item, paramId, value);
  return 0;
}

int32_t CViewBase::OnAppEvent(int32_t code, int32_t value) {
  // A hidden view passes nothing down, and only visible children receive the event; the broadcasts
  // above reach every child regardless of visibility.
  if (!viewShow) return 0;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    if (child->IsShow()) child->OnAppEvent(code, value);
  }
  return 0;
}

int32_t CViewBase::OnExtraHook(int64_t, int64_t, int64_t) { return 0; }
int32_t CViewBase::OnMessageBoxResult(int64_t, int32_t, intptr_t) { return 0; }

// Example: rect.top 30 under a parent answering 100 gives 130; the root answers its own rect.top.
int32_t CViewBase::GetContentTop(CViewBase*) { return parent ? rect.top + parent->GetContentTop(this) : rect.top; }

// The absolute value makes a rect with left 50 and right 20 still 30 wide; a null rect gives 0.
int32_t CViewBase::RectWidth(const qorRect* r) { return r ? IntAbs(r->right - r->left) : 0; }
int32_t CViewBase::RectHeight(const qorRect* r) { return r ? IntAbs(r->bottom - r->top) : 0; }

int32_t CViewBase::CallHandler(CViewBase* child, int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  switch (code) {
    case kMouseLDown:
      return child->OnLButtonDown(x, y, flags, extra);
    case kMouseLUp:
      return child->OnLButtonUp(x, y, flags, extra);
    case kMouseMove:
      return child->OnMouseMove(x, y, flags, extra);
    case kMouseWheel:
      return child->OnMouseWheel(x, y, flags, extra);
    case kMouseRDown:
      return child->OnRButtonDown(x, y, flags, extra);
    case kMouseRUp:
      return child->OnRButtonUp(x, y, flags, extra);
    // Codes without a case here, such as kMouseDblClk, come back as kNotAvailable.
    default:
      return kNotAvailable;
  }
}

// Both passes go tail to head, top-most children first, the reverse of the drawing order, so the
// child drawn last is offered the event first. The first child answering 0 ends the dispatch; any
// other answer moves on to the next child, except kNotAvailable for a code outside the six listed,
// which is returned at once.
int32_t CViewBase::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  for (int pass = 0; pass < 2; ++pass) {
    POSITION pos = children.GetTailPosition();
    while (pos) {
      CViewBase* child = children.GetPrev(pos);
      if (child->IsTopMost() != (pass == 0)) continue;
      int32_t r = CallHandler(child, code, x, y, flags, extra);
      if (r == 0) return 0;
      if (r == kNotAvailable && code != kMouseLDown && code != kMouseLUp && code != kMouseMove && code != kMouseWheel &&
          code != kMouseRDown && code != kMouseRUp)
        return kNotAvailable;
    }
  }
  return kNotAvailable;
}

// Records like the button handlers but without dispatching, and marks the view dirty on press and
// release; a move only stores its position and other codes are ignored.
int32_t CViewBase::RecordMouse(int32_t code, int32_t x, int32_t y, int32_t flags) {
  if (code == kMouseLDown) {
    pressX = x;
    pressY = y;
    pressFlags = flags;
    pressed = true;
    dirty = true;
    pressTime = TimeGetTick();
  } else if (code == kMouseLUp) {
    releaseX = x;
    releaseY = y;
    releaseFlags = flags;
    pressed = false;
    dirty = true;
  } else if (code == kMouseMove) {
    moveX = x;
    moveY = y;
    moveFlags = flags;
  }
  return 0;
}
