/*
 * Implements a vertical stacking container that scrolls its children, together with the thin
 * scroll bar it creates for itself. Create builds the bar from generated JSON. Restack places the
 * shown children top to bottom in content coordinates, measures contentHeight, and shows, sizes
 * and positions the bar from scrollY. Scrolling arrives two ways: the wheel calls ScrollBy, and a
 * bar drag reports a 0..1 fraction through OnChildValue; both end in Restack. scrollY is zero or
 * negative, and drawing and mouse dispatch offset the children by it but never the bar.
 */
#include "view/ViewLinear.h"

#include <cstring>
#include <string>

#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

// ---- CViewScrollBar -------------------------------------------------------------

CViewScrollBar::CViewScrollBar(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewScrollBar");
  paddingLeft = paddingRight = paddingTop = paddingBottom = 1;
}

// The bar may still hold the root's mouse capture when it goes away, so the slot is cleared here
// to keep the root from pointing at a freed view.
CViewScrollBar::~CViewScrollBar() {
  CViewBase** slot = CaptureSlot();
  if (slot && *slot == this) *slot = nullptr;
}

// Returns null when the root is not a CViewEvent; every caller checks for null before using the
// slot.
CViewBase** CViewScrollBar::CaptureSlot() {
  CViewEvent* top = dynamic_cast<CViewEvent*>(GetRoot());
  return top ? &top->captureView : nullptr;
}

// Sizes are taken in 64-bit so that adding margins and padding cannot overflow before the result
// is cast back to 32-bit. A bar taller than it is wide is shifted down by the parent's top
// padding; any other bar is shifted right by the parent's left padding.
int32_t CViewScrollBar::ApplyMargins() {
  int64_t w = (int64_t)rect.right - rect.left, h = (int64_t)rect.bottom - rect.top;
  if (viewHeight >= 0 && viewHeight < 1) h -= (int64_t)marginTop + marginBottom;
  if (viewWidth >= 0 && viewWidth < 1) w -= (int64_t)marginLeft + marginRight;
  int64_t left = (int64_t)rect.left + marginLeft, top = (int64_t)rect.top + marginTop;
  if (parent) {
    if (h > w)
      top += parent->GetPaddingTop();
    else
      left += parent->GetPaddingLeft();
  }
  rect = {(int32_t)left, (int32_t)top, (int32_t)(left + w), (int32_t)(top + h)};
  return 0;
}

int32_t CViewScrollBar::Draw(bool present) {
  if (!viewShow || !bitmap) return kErrState;
  if (NeedRedraw()) {
    DrawBackground();
    DrawBorder();
    DrawThumb();
    dirty = false;
    if (present) Present();
  }
  return 0;
}

int32_t CViewScrollBar::DrawThumb() {
  if (!bitmap) return kErrState;
  // Pressed wins over hover, and hover wins over the plain colour.
  const uint32_t c = pressed ? colorPressed : over ? colorThumbOver : color;
  // The shorter side decides the orientation: a vertical thumb moves by thumbY, a horizontal one
  // by thumbX. Both are offset by the padding of 1.
  if (thumbWidth < thumbHeight)
    thumbRect = {paddingLeft, paddingTop + thumbY, paddingLeft + thumbWidth, paddingTop + thumbY + thumbHeight};
  else
    thumbRect = {paddingLeft + thumbX, paddingTop, paddingLeft + thumbX + thumbWidth, paddingTop + thumbHeight};
  // A radius of half the shorter side rounds the ends fully; for example, a 6 by 40 thumb gets a
  // radius of 3.
  const int32_t side = thumbWidth < thumbHeight ? thumbWidth : thumbHeight;
  // thumbHeight starts at 0, so nothing is drawn until Restack or SetThumbHeight gives the thumb a
  // size.
  if (thumbRect.right > thumbRect.left && thumbRect.bottom > thumbRect.top)
    FrameFillRoundRect(bitmap, ColorSwapRB(c), &thumbRect, side / 2);
  return 0;
}

int32_t CViewScrollBar::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  // Taking the capture lets moves and the release reach the bar even after the pointer leaves it.
  if (CViewBase** slot = CaptureSlot()) *slot = this;
  ResetMouseState(false);
  pressed = true;
  return DispatchMouse(kMouseLDown, x, y, flags, extra);
}

int32_t CViewScrollBar::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The capture is released before the show and enable checks, so a bar hidden mid-drag does not
  // keep it.
  CViewBase** slot = CaptureSlot();
  if (slot && *slot == this) *slot = nullptr;
  if (!viewShow || !viewEnable) return kErrState;
  if (!pressed) return kErrFailed;
  // The release goes through DispatchMouse so that the parent gets a last report flagged with 1.
  DispatchMouse(kMouseLUp, x, y, flags, extra);
  ResetMouseState(false);
  SetDirty(false);
  return 0;
}

int32_t CViewScrollBar::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!pressed) return kErrFailed;
  CViewBase** slot = CaptureSlot();
  // While captured, moves are forwarded even outside the bar. Without capture, leaving the bar
  // cancels the press and repaints it in the normal colour.
  if ((slot && *slot == this) || HitTest(x, y)) return DispatchMouse(kMouseMove, x, y, flags, extra);
  pressed = false;
  SetDirty(false);
  return kErrFailed;
}

int32_t CViewScrollBar::DispatchMouse(int32_t code, int32_t, int32_t y, int32_t buttons, int32_t) {
  // Only a buttons value of exactly 1 drags, and only while pressed.
  if (buttons != 1 || !pressed) return kErrFailed;
  const int32_t e = GetScreenTop() + paddingTop;
  // Pressing inside the thumb leaves it where it is, so grabbing the thumb does not make it jump.
  if (code == kMouseLDown && e + thumbY < y && y < e + thumbY + thumbHeight) return 0;
  const int32_t room = GetClientHeight() - thumbHeight;
  // The thumb is centred on the pointer and clamped to its travel. For example, with a client
  // height of 100 and a thumb of 20, room is 80; y = e + 50 gives t = 40 and a reported fraction
  // of 0.5.
  int32_t t = y - e - thumbHeight / 2;
  if (t > room) t = room;
  if (t < 0) t = 0;
  thumbY = t;
  SetDirty(false);
  const double f = room > 0 ? (double)t / room : 0;
  if (parent) parent->OnChildValue(this, kValueScrolled, f, code == kMouseLUp ? 1 : 0);
  return 0;
}

int32_t CViewScrollBar::SetThumbWidth(double f) {
  // The negated test also rejects NaN.
  if (!(f >= 0 && f <= 1)) return kErrFailed;
  const int32_t v = (int32_t)(f * GetClientWidth());
  // Only a change in pixels marks the bar dirty, but the new value is stored either way.
  if (v != thumbWidth) SetDirty(false);
  thumbWidth = v;
  return 0;
}

int32_t CViewScrollBar::SetThumbHeight(double f) {
  if (!(f >= 0 && f <= 1)) return kErrFailed;
  const int32_t v = (int32_t)(f * GetClientHeight());
  if (v != thumbHeight) SetDirty(false);
  thumbHeight = v;
  return 0;
}

int32_t CViewScrollBar::SetPosX(double f) {
  if (!(f >= 0 && f <= 1)) return kErrFailed;
  // The fraction is of the travel left after the thumb, not of the whole width.
  const int32_t v = (int32_t)(f * (GetClientWidth() - thumbWidth));
  if (v != thumbX) SetDirty(false);
  thumbX = v;
  return 0;
}

int32_t CViewScrollBar::SetPosY(double f) {
  if (!(f >= 0 && f <= 1)) return kErrFailed;
  const int32_t v = (int32_t)(f * (GetClientHeight() - thumbHeight));
  if (v != thumbY) SetDirty(false);
  thumbY = v;
  return 0;
}

int32_t CViewScrollBar::SetColor(uint32_t c) {
  // An unchanged colour returns kErrFailed and does not repaint.
  if (c == color) return kErrFailed;
  color = c;
  SetDirty(false);
  return 0;
}

int32_t CViewScrollBar::SetColorPressed(uint32_t c) {
  if (c == colorPressed) return kErrFailed;
  colorPressed = c;
  SetDirty(false);
  return 0;
}

int32_t CViewScrollBar::SetBarColorOver(uint32_t c) {
  if (c == colorThumbOver) return kErrFailed;
  colorThumbOver = c;
  SetDirty(false);
  return 0;
}

// ---- CViewLinearLayout ----------------------------------------------------------

CViewLinearLayout::CViewLinearLayout(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewLinearLayout");
}

CViewLinearLayout::~CViewLinearLayout() {}

bool CViewLinearLayout::NeedRedraw() {
  if (!viewShow) return false;
  if (dirty) return true;
  if (scrollBar && scrollBar->NeedRedraw()) return true;
  // Only shown children that overlap the visible band [|scrollY|, |scrollY| + client height)
  // count. Changes to rows scrolled out of view do not trigger a redraw.
  const int32_t a = scrollY < 0 ? -scrollY : scrollY, ch = GetClientHeight();
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    if (child == scrollBar || !child->IsShow()) continue;
    const qorRect& r = child->GetRect();
    if (a >= r.bottom || r.top >= a + ch) continue;
    if (child->NeedRedraw()) return true;
  }
  return false;
}

int32_t CViewLinearLayout::GetPopupTop(CViewBaseProp*) {
  // scrollY is zero or negative, so children's popups move up by the scrolled amount; the parents'
  // offsets are added recursively.
  int64_t v = (int64_t)rect.top + scrollY;
  if (parent) v += parent->GetPopupTop(this);
  return (int32_t)v;
}

int32_t CViewLinearLayout::GetPopupLeft(CViewBaseProp*) {
  int64_t v = (int64_t)rect.left + scrollX;
  if (parent) v += parent->GetPopupLeft(this);
  return (int32_t)v;
}

int32_t CViewLinearLayout::ReadProps(CJsonNode* node) {
  int32_t r = CViewBorderBase::ReadProps(node);
  if (!node) return r;
  // The values come from JSON strings, and a missing key keeps the current spacing.
  if (const char* v = node->GetValue("childSpacX")) childSpacX = ParseInt(v);
  if (const char* v = node->GetValue("childSpacY")) childSpacY = ParseInt(v);
  return r;
}

int32_t CViewLinearLayout::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewJson::Create(p, node);
  // The bar is placed flush with the right edge at barWidth wide. If parsing fails, no bar is
  // made, and every later use of scrollBar checks for null.
  const std::string json = "{\"viewScrollBarY\":{\"viewLeft\":\"" + std::to_string(GetWidth() - barWidth) +
                           "\",\"viewTop\":\"0\",\"viewWidth\":\"" + std::to_string(barWidth) +
                           "\",\"viewHeight\":\"0\"}}";
  CRellJson doc;
  if (doc.Parse(json.c_str(), (int32_t)json.size()) == 0) {
    scrollBar = new CViewScrollBar(inst);
    scrollBar->Create(this, doc.FindNode("viewScrollBarY"));
  }
  // Restack runs right away so the bar's visibility and thumb match the initial content.
  Restack();
  return r;
}

int32_t CViewLinearLayout::Draw(bool present) {
  if (!viewShow || !bitmap) return kErrState;
  if (NeedRedraw()) {
    DrawBackground();
    DrawImage();
    DrawLayoutChildren();
    dirty = false;
    if (present) Present();
  }
  return 0;
}

// Calls CViewBase's DrawTo directly, bypassing CViewBorderBase's override.
int32_t CViewLinearLayout::DrawTo(AVFrame* target, const qorRect* clip) { return CViewBase::DrawTo(target, clip); }

int32_t CViewLinearLayout::DrawLayoutChildren() {
  const int32_t a = scrollY < 0 ? -scrollY : scrollY, b = scrollX < 0 ? -scrollX : scrollX;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  // The bar is drawn first and without a clip; the loops below skip it as a child.
  if (scrollBar) scrollBar->DrawTo(bitmap, nullptr);
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    if (child == scrollBar) continue;
    const qorRect r = child->GetRect();
    if (a >= r.bottom || b >= r.right || r.top >= a + ch || r.left >= b + cw) continue;
    // The child's content position is shifted by the scroll. For example, with scrollY -30, a
    // child at top 50 that is 40 high lands at 20..60. Only the right and bottom edges are clamped
    // to the client size.
    qorRect at = {r.left + scrollX, r.top + scrollY, r.left + scrollX + child->GetWidth(),
                  r.top + scrollY + child->GetHeight()};
    if (at.right > cw) at.right = cw;
    if (at.bottom > ch) at.bottom = ch;
    child->DrawTo(bitmap, &at);
  }
  return 0;
}

int32_t CViewLinearLayout::Relayout() {
  // deferResize is set only while ComputeLayout runs; the bitmap is then resized explicitly once
  // the margins are applied.
  deferResize = true;
  ComputeLayout();
  deferResize = false;
  ApplyMargins();
  ResizeBitmap();
  // The width may have changed, so the bar is moved back to the right edge.
  if (scrollBar) scrollBar->SetViewLeft(GetWidth() - barWidth);
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->Relayout();
  // Children are laid out before restacking so that Restack uses their new heights.
  Restack();
  return 0;
}

int32_t CViewLinearLayout::Restack() {
  int32_t y = 0;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    const char* name = child->GetViewName();
    // Hidden children and anything named like a scroll bar take no room in the stack.
    if (!child->IsShow() || (name && strstr(name, "viewScrollBar"))) continue;
    // Tops are in content coordinates; the scroll is applied only when drawing and dispatching.
    // For example, two children 30 high with spacing 4 get tops 0 and 34, and contentHeight
    // becomes 64.
    child->SetViewTop(y);
    child->UpdateLayout();
    y += child->GetMarginTop() + child->GetHeight() + child->GetMarginBottom();
    if (pos) y += childSpacY;  // not the last entry of the list
  }
  contentHeight = y;
  if (scrollBar) {
    const int32_t ch = GetClientHeight();
    const int32_t overflow = contentHeight - ch;
    if (overflow > 0) {
      if (!scrollBar->IsShow()) {
        scrollBar->SetShow(true);
        scrollBar->SetDirty(false);
      }
      // Clamps scrollY so the view never scrolls past the end of the content after it shrinks.
      // With a client height of 100 and content of 250, overflow is 150, the thumb is 0.4 of the
      // bar, and scrollY -75 puts it at 0.5.
      if (-scrollY > overflow) scrollY = -overflow;
      scrollBar->SetThumbHeight((double)ch / contentHeight);
      scrollBar->SetPosY((double)-scrollY / overflow);
    } else if (scrollBar->IsShow()) {
      // Once everything fits, the scroll is reset and the bar is hidden.
      scrollY = 0;
      scrollBar->SetThumbHeight(1);
      scrollBar->SetPosY(0);
      scrollBar->SetShow(false);
    }
  }
  contentScroll = -scrollY;
  SetDirty(false);
  return 0;
}

int32_t CViewLinearLayout::ScrollBy(int32_t delta) {
  if (delta == 0) return 0;
  const int32_t low = GetClientHeight() - contentHeight;
  // Together these tests mean low >= 0, so content no taller than the client area never scrolls.
  if (low >= 1 || low == 0) return 0;  // everything fits
  // Computed in 64-bit and clamped to [low, 0]. For example, with low -150, scrollY -140 and delta
  // -24, the result is clamped to -150.
  int64_t next = (int64_t)scrollY + delta;
  if (next < low) next = low;
  if (next > 0) next = 0;
  scrollY = (int32_t)next;
  return Restack();
}

int32_t CViewLinearLayout::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t) {
  if (sender == scrollBar && kind == CViewScrollBar::kValueScrolled) {
    // The fraction is scaled by the negative overflow, so 0.5 with a client height of 100 and
    // content of 250 gives scrollY -75. Restack then snaps the thumb to match.
    scrollY = (int32_t)(value * (GetClientHeight() - contentHeight));
    Restack();
    contentScroll = -scrollY;
  }
  return 0;
}

int32_t CViewLinearLayout::OnMouseWheel(int32_t x, int32_t y, int32_t, int32_t offsetY) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  // A positive offsetY raises scrollY toward 0, which scrolls toward the top by 24 pixels per unit
  // of wheelStep.
  ScrollBy((int32_t)((int64_t)offsetY * wheelStep));
  contentScroll = -scrollY;
  return 0;
}

int32_t CViewLinearLayout::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t buttons, int32_t extra) {
  if (code != kMouseLDown && code != kMouseLUp && code != kMouseMove && code != kMouseWheel && code != kMouseRDown &&
      code != kMouseRUp)
    return kNotAvailable;
  // Children are walked from last to first, so the later (top-drawn) child gets the event first;
  // the first handler that returns 0 consumes it.
  POSITION pos = children.GetTailPosition();
  while (pos) {
    CViewBase* child = children.GetPrev(pos);
    const bool bar = child == scrollBar;
    // Children get content coordinates; with scrollY -75, a window y of 10 becomes 85. The bar
    // does not scroll, so it gets the raw point.
    if (CallHandler(child, code, bar ? x : x - scrollX, bar ? y : y - scrollY, buttons, extra) == 0) return 0;
  }
  return kNotAvailable;
}
