/*
 * Floating views that a root CViewEvent lists while they are shown. Show lays a popup out at a
 * window position and registers it. Draw paints it into its own bitmap, over a copy of the root's
 * pixels when it is not opaque. Hide, or a button release outside the popup, unregisters it and
 * reports kNotifyClosed to its owner. The tooltip opens hidden and posts a delayed show event, and
 * the wrapper holds at most one tooltip, creating, moving and deleting it as the mouse enters,
 * moves and leaves.
 */
#include "view/ViewPopup.h"

#include <cstdlib>
#include <cstring>

#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

// ---- CViewPopup ---------------------------------------------------------------

CViewPopup::CViewPopup(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewPopup");
  viewID = TimeGetTick();
  SetPaneCode(kPaneCode);
}

CViewPopup::~CViewPopup() {
  // The owner is being told about a popup that is going away: it must not
  // delete it a second time, so it is not told.
  owner = nullptr;
  // Hide returns at once for a popup that is not shown or has no bitmap, so destroying a closed
  // popup does nothing more here.
  Hide();
}

CViewEvent* CViewPopup::RootEvent() { return dynamic_cast<CViewEvent*>(GetRoot()); }

// Returns kErrState while hidden or without a bitmap. A redraw first rebuilds rect from the
// current screen position and size, and dirty is cleared even when nothing needed redrawing.
int32_t CViewPopup::Draw(bool present) {
  if (!viewShow || !bitmap) return kErrState;
  if (NeedRedraw()) {
    rect.right = GetScreenLeft() + GetWidth();
    rect.bottom = GetScreenTop() + GetHeight();
    rect.left = GetScreenLeft();
    rect.top = GetScreenTop();
    RecordBitmapRect();
    if (inst && inst->painter) inst->painter->PresentOverlay(&bitmapInfo.rect, nullptr);
    CViewBase* top = GetRoot();
    // A non-opaque popup first copies the root's pixels at its screen position into its bitmap, so
    // the background, border and rounded corners drawn next lie over what is beneath. A root that
    // is the popup itself, or a root without a bitmap, is skipped.
    if (!opaque && top && top != this && top->GetBitmap()) {
      qorRect at = {rect.left, rect.top, 0, 0};
      FrameCopyOut(top->GetBitmap(), bitmap, &at);
    }
    CViewBaseProp::DrawBackground();
    DrawBorder();
    CViewBaseProp::DrawTitle();
    DrawChildren();
  }
  if (present) Present();
  dirty = false;
  return 0;
}

int32_t CViewPopup::DrawTo(AVFrame* target, const qorRect* clip) {
  CViewBase::DrawTo(target, clip);
  return 0;
}

int32_t CViewPopup::RequestRedraw(CViewBase*) { return Draw(true); }

int32_t CViewPopup::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A release inside the popup, or any release while it is not shown, takes the normal path. A
  // release outside a shown popup closes it and returns kErrFailed; the right button follows the
  // same rule.
  if (HitTest(x, y) || !shown) return CViewBase::OnLButtonUp(x, y, flags, extra);
  Close();
  return kErrFailed;
}

int32_t CViewPopup::OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (HitTest(x, y) || !shown) return CViewBase::OnRButtonUp(x, y, flags, extra);
  Close();
  return kErrFailed;
}

int32_t CViewPopup::Close() { return Hide(); }

int32_t CViewPopup::CreateFromNode(CJsonNode* node, CViewBase* newOwner) {
  if (shown || !node) return kErrFailed;
  if (newOwner) owner = newOwner;
  return CViewJson::Create(nullptr, node);
}

int32_t CViewPopup::CreateFromFile(const char* path, CViewBase* newOwner) {
  if (shown) return kErrFailed;
  // The owner is replaced before the checks below, so it changes even when reading the file fails.
  if (newOwner) owner = newOwner;
  if (!inst || !inst->resources || !path) return kErrFailed;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) return kErrFailed;
  const char* text = (const char*)data;
  // A leading UTF-8 byte-order mark is skipped. A file holding only the mark leaves size 0 and
  // fails.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    text += 3;
    size -= 3;
  }
  CRellJson doc;
  if (size <= 0 || doc.Parse(text, size) != 0 || !doc.GetRoot()) return kErrFailed;
  CJsonNode* first = doc.GetRoot()->m_lstNode.GetCount() > 0
                         ? doc.GetRoot()->m_lstNode.GetAt(doc.GetRoot()->m_lstNode.GetHeadPosition())
                         : nullptr;
  if (!first) return kErrFailed;
  return CViewJson::Create(nullptr, first);
}

int32_t CViewPopup::Show(int32_t x, int32_t y) {
  // An open popup keeps its place: Show returns 0 without moving it, so Reshow on an open popup
  // does nothing.
  if (shown) return 0;
  if ((double)x != viewLeft || (double)y != viewTop) {
    viewLeft = x;
    viewTop = y;
    // Layout runs with no bitmap attached. Any frame it leaves in bitmap is freed and the old
    // bitmap is put back, so only the rectangles and children change.
    AVFrame* keep = bitmap;
    bitmap = nullptr;  // the bitmap keeps its size: no reallocation here
    ComputeLayout();
    ViewFreeFrame(&bitmap);
    bitmap = keep;
    ApplyMargins();
    RecordBitmapRect();
  }
  shown = true;
  dirty = true;
  if (CViewEvent* top = RootEvent()) top->AddPopup(this);
  return 0;
}

// When the position is unchanged the layout is skipped, so for a hidden popup this only marks it
// dirty and registers it again.
int32_t CViewPopup::Reshow() { return Show((int32_t)viewLeft, (int32_t)viewTop); }

int32_t CViewPopup::Hide() {
  if (!bitmap || !shown) return kErrFailed;
  if (inst && inst->painter) inst->painter->PresentOverlay(&bitmapInfo.rect, nullptr);
  shown = false;
  if (CViewEvent* top = RootEvent()) top->RemovePopup(this);
  CViewBase* tell = owner;
  if (tell) tell->OnChildNotify(this, kNotifyClosed, 0, 0);
  return 0;
}

// ---- CViewTooltip ---------------------------------------------------------------

CViewTooltip::CViewTooltip(CViewInst* view) : CViewPopup(view) {
  CBaseObject::SetName("CViewTooltip");
  paddingLeft = paddingRight = paddingTop = paddingBottom = 8;
  textSize = 12;
  colorFill = 0xFF000000;
  textColor = 0xFFFEFFFF;
  borderRadius = radiusTopLeft = radiusTopRight = radiusBottomLeft = radiusBottomRight = 4;
  opaque = false;
  takesInput = false;
}

CViewTooltip::~CViewTooltip() { free(text); }

int32_t CViewTooltip::ReadProps(CJsonNode* node) {
  int32_t r = CViewBorderBase::ReadProps(node);
  if (r != 0) return r;
  ReadString(&text, "text", node);
  return 0;
}

int32_t CViewTooltip::Open(int32_t x, int32_t y, int32_t width, const char* value, CViewBase* newOwner, int32_t wait) {
  if (shown || !value) return kErrFailed;
  if (!viewName) SetViewName("CViewTooltip");
  owner = newOwner;
  delay = wait;
  CopyText(&text, value);
  viewLeft = x;
  viewTop = y;
  viewWidth = width;
  viewHeight = textSize + paddingTop + paddingBottom;
  // The tooltip is registered as open but is not visible: viewShow stays false until the event
  // posted with viewID comes back after delay.
  viewShow = false;
  shown = true;
  if (CViewEvent* top = RootEvent()) top->AddPopup(this);
  if (inst) inst->PostEvent(kEventShowTooltip, viewID, 0, nullptr, delay);
  return Relayout();
}

int32_t CViewTooltip::SetText(const char* value) {
  // Two nulls, or equal strings, change nothing. A null or empty text is still stored but skips
  // Relayout, so the size stays as it was.
  if ((!text && !value) || (text && value && strcmp(text, value) == 0)) return 0;
  CopyText(&text, value);
  if (value && *value) Relayout();
  if (viewShow) dirty = true;
  return 0;
}

int32_t CViewTooltip::MoveTo(int32_t x, int32_t y) {
  if ((double)x == viewLeft && (double)y == viewTop) return 0;
  const int32_t w = GetWidth(), h = GetHeight();
  CViewBase* top = GetRoot();
  const int32_t rw = top && top != this ? top->GetWidth() : 0;
  const int32_t rh = top && top != this ? top->GetHeight() : 0;
  viewLeft = x;
  viewTop = y;
  // viewLeft and viewTop keep the request, and only rect is clamped: first to the margins, then so
  // the tooltip ends inside the root. With root width 800, tooltip width 120 and x 750, left
  // becomes 680. Without a distinct root, only the margin clamp applies.
  int32_t left = x, upper = y;
  if (left < marginLeft) left = marginLeft;
  if (rw > 0 && left > rw - w) left = rw - w;
  if (upper < marginTop) upper = marginTop;
  if (rh > 0 && upper > rh - h) upper = rh - h;
  rect = {left, upper, left + w, upper + h};
  ApplyMargins();
  RecordBitmapRect();
  if (viewShow) dirty = true;
  return 0;
}

int32_t CViewTooltip::DrawTitle() {
  if (!text || !*text || !bitmap || !inst || !inst->painter) return 0;
  qorRect box = {paddingLeft, paddingTop, bitmap->width - paddingRight, bitmap->height - paddingBottom};
  // The style belongs to the instance and is shared, so its colour, size and flags are overwritten
  // on every draw. textOrigin is kept in screen coordinates.
  qorTextStyle& style = inst->textStyle;
  style.color = textColor;
  style.size = textSize;
  style.flags = 0x22;
  textOrigin.x = GetScreenLeft() + paddingLeft;
  textOrigin.y = GetScreenTop() + paddingTop;
  bitmapInfo.textOrigin = &textOrigin;
  return inst->painter->DrawText(bitmap, text, &box, &style, false, &textOrigin);
}

// ---- CViewTooltipWrapper ----------------------------------------------------------

CViewTooltipWrapper::CViewTooltipWrapper(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewTooltipWrapper");
}

// The owner link is cut before Hide so that the closing report does not reach this wrapper while
// it is being destroyed.
CViewTooltipWrapper::~CViewTooltipWrapper() {
  if (tooltip) {
    tooltip->SetOwner(nullptr);
    tooltip->Hide();
    delete tooltip;
    tooltip = nullptr;
  }
  free(tooltipText);
}

int32_t CViewTooltipWrapper::ReadProps(CJsonNode* node) {
  int32_t r = CViewBorderBase::ReadProps(node);
  if (r != 0) return r;
  if (!node) return 0;
  const char* width = node->GetValue("tooltipWidth");
  tooltipWidth = width ? ParseInt(width) : 48;
  ReadString(&tooltipText, "tooltipText", node);
  return 0;
}

int32_t CViewTooltipWrapper::SetTooltipText(const char* value) {
  if (!value) return kErrArg;
  CopyText(&tooltipText, value);
  return 0;
}

int32_t CViewTooltipWrapper::OpenTooltip() {
  if (!tooltipText || tooltip) return 0;
  tooltip = new CViewTooltip(inst);
  // The tooltip floats above the window: it hangs from the root view (not
  // as a child) so that the root lists it with the popups and the main view
  // can show it when its delay has passed.
  if (GetRoot() != this) tooltip->SetParentLink(GetRoot());
  return tooltip->Open(moveX + offsetX, moveY + offsetY, tooltipWidth, tooltipText, this, delay);
}

void CViewTooltipWrapper::CloseTooltip() {
  if (!tooltip) return;
  if (tooltip->IsShow()) dirty = true;
  // The member is cleared before Hide reports kNotifyClosed to this wrapper as owner. Anything
  // that reacts to that report therefore sees no open tooltip, and the tooltip is deleted here
  // afterwards.
  CViewTooltip* gone = tooltip;
  tooltip = nullptr;
  gone->Hide();
  delete gone;
}

int32_t CViewTooltipWrapper::SetOver(bool value) {
  int32_t r = CViewBaseProp::SetOver(value);
  if (r != 0) return r;
  if (!value)
    CloseTooltip();
  else if (!tooltip)
    OpenTooltip();
  return 0;
}

int32_t CViewTooltipWrapper::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  int32_t r = CViewBase::OnLButtonDown(x, y, flags, extra);
  if (r == 0) CloseTooltip();
  return r;
}

int32_t CViewTooltipWrapper::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  int32_t r = CViewBase::OnMouseMove(x, y, flags, extra);
  if (r != 0) return r;
  if (tooltip) {
    CViewEvent* top = dynamic_cast<CViewEvent*>(GetRoot());
    if (top && parent && parent == top->topBar) {
      tooltip->MoveTo(x + 8, 8);
    } else {
      const int32_t e = parent ? parent->GetScreenLeft() : 0;
      const int32_t f = parent ? parent->GetWidth() : 0;
      // Near the parent's right edge the tooltip is shifted left. Example: parent at 100 and 300
      // wide, x 390, offsetX 8, tooltip width 120. Since 400 < 406, x becomes 264 and the tooltip
      // spans 272 to 392.
      if (parent && e + f < x + 2 * offsetX) x = e + f - 2 * offsetX - tooltip->GetWidth();
      tooltip->MoveTo(x + offsetX, y + offsetY);
    }
    if (tooltip->IsShow()) dirty = true;
  } else if (over && tooltipText) {
    OpenTooltip();
  }
  return 0;
}
