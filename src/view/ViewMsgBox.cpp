/*
 * Implements the floating overlays' shared builders, the title bar and the message box.
 * ViewLayoutNode loads and parses a layout resource, and ViewCreateFloating builds a view from it
 * without adding it to the parent's children. The message box keeps its title, message, mode and
 * owner from ShowMessage, picks which buttons show, draws a progress bar in progress mode and
 * hands the pressed button's id to its owner and one-shot listener. Hiding the box puts the
 * preview canvas back and redraws the monitor pane, so callers must hide the canvas before showing
 * it.
 */
#include "view/ViewMsgBox.h"

#include <cstring>

#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

// ---- Shared helpers of the floating overlays ----------------------------------------

int32_t ViewCreateFloating(CViewJson* view, CViewBase* parent, CJsonNode* node) {
  if (!view) return kErrArg;
  // CViewBase::Create without joining the parent's children: the overlay
  // lays itself out against the parent and draws into its own bitmap.
  view->SetParentLink(parent);
  // Layout steps run in order: properties, then margins, then the bitmap sized from them. Children
  // are created even when ResizeBitmap fails, and that result is what is returned.
  view->ReadProps(node);
  view->ApplyMargins();
  if (!view->GetViewName() && node && node->m_pName) view->SetViewName(node->m_pName);
  int32_t r = view->ResizeBitmap();
  if (node) {
    POSITION pos = node->m_lstNode.GetHeadPosition();
    while (pos) view->CreateChild(node->m_lstNode.GetNext(pos));
  }
  return r;
}

CJsonNode* ViewLayoutNode(CViewInst* inst, const char* path, CRellJson* doc) {
  if (!inst || !inst->resources || !path || !doc) return nullptr;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) return nullptr;
  const char* text = (const char*)data;
  // A UTF-8 byte order mark is skipped before parsing; a resource holding only the mark leaves
  // size 0 and yields null.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    text += 3;
    size -= 3;
  }
  if (size <= 0 || doc->Parse(text, size) != 0 || !doc->GetRoot()) return nullptr;
  CObjectList<CJsonNode>& nodes = doc->GetRoot()->m_lstNode;
  // Only the root's first child is returned; further top-level objects are ignored.
  return nodes.GetCount() > 0 ? nodes.GetAt(nodes.GetHeadPosition()) : nullptr;
}

// ---- CViewTitle ------------------------------------------------------------------------

CViewTitle::CViewTitle(CViewInst* view) : CViewJson(view) { CBaseObject::SetName("CViewTitle"); }

CViewTitle::~CViewTitle() {}

int32_t CViewTitle::DrawTitle() {
  if (!viewTitle || !bitmap || !inst || !inst->painter) return 0;
  qorTextStyle& style = inst->textStyle;
  style.color = !viewEnable ? textColorDisable : over ? textColorOver : textColor;
  style.size = textSize;
  style.flags = kAlignCenter;
  // The title is centred in a band textSize pixels high starting 4 pixels from the top, with the
  // overlay origin moved down to match.
  qorRect band = {0, 4, bitmap->width, textSize + 4};
  qorWindowPos at;
  at.x = GetScreenLeft(nullptr);
  at.y = GetScreenTop(nullptr) + 4;
  inst->painter->DrawText(bitmap, viewTitle, &band, &style, false, &at);
  return 0;
}

int32_t CViewTitle::OnChildEvent(CViewBase* child, int32_t code) {
  // Only the close button's events go up; the call may delete this bar
  // with its box, so nothing is touched afterwards.
  if (child && child->GetViewID() == kIdClose && code != CViewMsgBox::kCodeListClick && parent)
    parent->OnChildEvent(child, code);
  return 0;
}

// Presses outside the bar return kErrFailed without reaching the base handler.
int32_t CViewTitle::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!HitTest(x, y)) return kErrFailed;
  return CViewBase::OnLButtonDown(x, y, flags, extra);
}

// ---- CViewMsgBox -----------------------------------------------------------------------

CViewMsgBox::CViewMsgBox(CViewInst* view) : CViewPopup(view) {
  CBaseObject::SetName("CViewMsgBox");
  colorFill = 0xFF333333;
  colorOver = 0xFF333333;
}

CViewMsgBox::~CViewMsgBox() {}

void CViewMsgBox::SetShow(bool shown) {
  CViewBaseProp::SetShow(shown);
  // Progress is reset to 0 only when the root is a CViewEvent with a monitor pane; otherwise
  // hiding leaves it as it was.
  if (shown) return;
  CViewEvent* top = dynamic_cast<CViewEvent*>(GetRoot());
  if (!top || !top->monitorPane) return;
  progress = 0;
  // The preview canvas is a native window above the interface: whoever
  // shows the box hides it, and the box shows it again when it closes.
  top->ShowCanvas(true);
  top->monitorPane->SetDirty(false);
  top->RedrawPanes(CViewEvent::kPaneMonitor, true);
}

int32_t CViewMsgBox::DrawTitle() {
  if (message.empty() || !bitmap || !inst || !inst->painter) return 0;
  qorTextStyle& style = inst->textStyle;
  style.color = textColor;
  style.size = textSize;
  style.flags = kAlignCenter;
  qorRect band = {0, 60, bitmap->width, textSize + 60};
  qorWindowPos at;
  at.x = GetScreenLeft(nullptr);
  at.y = GetScreenTop(nullptr) + 60;
  inst->painter->DrawText(bitmap, message.c_str(), &band, &style, false, &at);
  return 0;
}

int32_t CViewMsgBox::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = ViewCreateFloating(this, p, node);
  titleBar = static_cast<CViewBase*>(FindByName("viewTitleBar"));
  btnYes = static_cast<CViewBase*>(FindByName("viewBtnYes"));
  btnNo = static_cast<CViewBase*>(FindByName("viewBtnNo"));
  if (titleBar && btnYes) {
    // The bar sits halfway between the title bar's bottom and the Yes button's top. Example:
    // bottom 40 and top 120 give m = 80, a 16-pixel bar from y 80 to 96, inset 16 pixels on each
    // side. Without both children the rectangle stays empty.
    const int32_t m = (titleBar->GetRect().bottom + btnYes->GetRect().top) / 2;
    progressRect = {16, m, GetWidth() - 16, m + 16};
  }
  SetDirty(true);
  return r;
}

int32_t CViewMsgBox::Draw(bool present) {
  // A hidden box or one without a bitmap returns kErrState and draws nothing.
  if (!viewShow || !bitmap) return kErrState;
  if (NeedRedraw()) {
    rect.left = GetScreenLeft(nullptr);
    rect.top = GetScreenTop(nullptr);
    rect.right = rect.left + bitmap->width;
    rect.bottom = rect.top + bitmap->height;
    // The screen rectangle is refreshed and recorded before drawing, so the overlay presented
    // covers the box's current position.
    RecordBitmapRect();
    if (inst && inst->painter) inst->painter->PresentOverlay(&bitmapInfo.rect, nullptr);
    CViewBaseProp::DrawBackground();
    DrawBorder();
    DrawTitle();
    DrawChildren();
    if (mode == kModeProgress) {
      FrameFillRect(bitmap, ColorSwapRB(kColorTrack), &progressRect);
      if (progress > 0) {
        qorRect bar = progressRect;
        // Width scales with percent. Example: a 200-pixel track at 45 gives a 90-pixel bar.
        bar.right = bar.left + (progressRect.right - progressRect.left) * progress / 100;
        FrameFillRect(bitmap, ColorSwapRB(kColorBar), &bar);
      }
    }
    dirty = false;
  }
  CViewEvent* top = dynamic_cast<CViewEvent*>(GetRoot());
  // The bitmap is presented only when asked and the root has a media pane; otherwise it is only
  // redrawn.
  if (present && top && top->mediaPane) Present();
  return 0;
}

void CViewMsgBox::Centre(CViewBase* button) {
  if (!button) return;
  button->SetViewLeft(0.5);
  button->Relayout();
}

int32_t CViewMsgBox::ShowMessage(const char* newTitle, const char* newMessage, int32_t newMode, CViewBase* newOwner) {
  title = newTitle ? newTitle : "";
  message = newMessage ? newMessage : "";
  mode = newMode;
  owner = newOwner;
  if (titleBar) titleBar->SetTitle(title.c_str());
  // Progress mode shows only the No button, centred, and drops the message text so the bar takes
  // its place. Modes 2 and 6 show both buttons, and every other mode shows only Yes, centred.
  if (mode == kModeProgress) {
    if (btnYes) btnYes->SetShow(false);
    if (btnNo) {
      btnNo->SetShow(true);
      Centre(btnNo);
    }
    message.clear();
  } else if (mode == 2 || mode == 6) {
    if (btnYes) btnYes->SetShow(true);
    if (btnNo) btnNo->SetShow(true);
  } else {
    if (btnNo) btnNo->SetShow(false);
    if (btnYes) {
      btnYes->SetShow(true);
      Centre(btnYes);
    }
  }
  SetTitle(message.empty() ? nullptr : message.c_str());
  SetDirty(true);
  return 0;
}

// The new value is drawn at once. Reaching 100 hides the box, which also restores the canvas. A
// negative value puts a failure title on the bar and draws again so the title shows.
int32_t CViewMsgBox::SetProgress(int32_t percent) {
  progress = percent;
  SetDirty(true);
  Draw(true);
  if (percent >= 100) {
    SetShow(false);
  } else if (percent < 0) {
    if (titleBar) titleBar->SetTitle("转码失败");
    SetDirty(true);
    Draw(true);
  }
  return 0;
}

int32_t CViewMsgBox::OnChildEvent(CViewBase* child, int32_t code) {
  if (code == kCodeListClick || !child) return 0;
  // The owner may replace (delete) this box inside its answer: everything
  // the answer needs is taken first and nothing of the box is touched
  // after the first call out.
  const int32_t id = child->GetViewID();
  const int32_t answerMode = mode;
  CViewBase* tellOwner = owner;
  CViewBase* tellListener = listener;
  const int64_t code64 = requestCode;
  const intptr_t data = userData;
  // The listener, code and data are cleared before any call out, so each listener hears at most
  // one answer even if the box is shown again from inside it.
  listener = nullptr;
  requestCode = 0;
  userData = 0;
  // The box is hidden before either report, so an owner that shows it again inside the report is
  // not undone afterwards.
  SetShow(false);
  if (tellOwner) tellOwner->OnChildNotify(this, kNotifyAnswer, id, answerMode);
  if (tellListener) tellListener->OnMessageBoxResult(code64, id, data);
  return 0;
}
