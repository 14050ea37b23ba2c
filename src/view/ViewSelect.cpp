/*
 * Select box, its popup list and the list's rows. The box builds its panel from selectFile on the
 * first click, shows it below itself and keeps open in step with it. A clicked row becomes the
 * panel's current row and is reported to the box as owner. The box then closes the list, copies
 * the row's text and value and reports kNotifyChanged to its parent.
 */
#include "view/ViewSelect.h"

#include <cstring>

#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

// ---- CViewSelectItem ------------------------------------------------------------

CViewSelectItem::CViewSelectItem(CViewInst* view) : CViewMenuItem(view) {
  CBaseObject::SetName("CViewSelectItem");
  textColor = textColorOver = textColorActive = 0xFFFEFFFF;
}

CViewSelectItem::~CViewSelectItem() { CopyText(&value, nullptr); }

int32_t CViewSelectItem::ReadProps(CJsonNode* node) {
  int32_t r = CViewMenuItem::ReadProps(node);
  ReadString(&value, "value", node);
  return r;
}

int32_t CViewSelectItem::DrawTitle() {
  if (!text && !subText) return 0;
  DrawTexts(true);
  return 0;
}

int32_t CViewSelectItem::SetItem(int32_t id, const char* image, const char* newText, const char* newValue,
                                 const char* sub) {
  CViewMenuItem::SetItem(id, image, newText, sub);
  if (newValue) CopyText(&value, newValue);
  return 0;
}

// ---- CViewSelectPanel -----------------------------------------------------------

CViewSelectPanel::CViewSelectPanel(CViewInst* view) : CViewMenu(view) { CBaseObject::SetName("CViewSelectPanel"); }

CViewSelectPanel::~CViewSelectPanel() {}

CViewBase* CViewSelectPanel::MakeItem() { return new CViewSelectItem(inst); }

int32_t CViewSelectPanel::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != CViewChildBase::kEventClicked || !sender) return 0;
  if (CViewSelectItem* row = dynamic_cast<CViewSelectItem*>(sender)) current = row;
  CViewBase* tell = owner;
  const int32_t id = sender->GetViewID();
  if (tell) tell->OnChildNotify(this, kNotifyRowChosen, id, 0);
  return 0;
}

int32_t CViewSelectPanel::SelectByValue(const char* wanted) {
  if (!wanted) return kErrFailed;
  // Walking back from the tail is what makes the last matching row win. Views whose name lacks the
  // item pattern are skipped.
  POSITION pos = children.GetTailPosition();
  while (pos) {
    CViewSelectItem* row = dynamic_cast<CViewSelectItem*>(children.GetPrev(pos));
    const char* name = row ? row->GetViewName() : nullptr;
    if (!name || !strstr(name, ItemPattern())) continue;
    if (row->GetValue() && strcmp(row->GetValue(), wanted) == 0) {
      current = row;
      return 0;
    }
  }
  return kErrFailed;
}

int32_t CViewSelectPanel::SelectById(int32_t id) {
  CViewSelectItem* row = dynamic_cast<CViewSelectItem*>(FindById(id));
  if (!row) return kErrState;
  current = row;
  return 0;
}

const char* CViewSelectPanel::GetCurrentText() { return current ? current->GetText() : nullptr; }
const char* CViewSelectPanel::GetCurrentValue() { return current ? current->GetValue() : nullptr; }
int32_t CViewSelectPanel::GetCurrentId() { return current ? current->GetViewID() : -1; }

// ---- CViewSelect ----------------------------------------------------------------

CViewSelect::CViewSelect(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewSelect");
  paddingLeft = paddingRight = 8;
  paddingTop = paddingBottom = 2;
  opaque = false;
  borderRadius = 4;
  textColor = 0xFFFEFFFF;
}

CViewSelect::~CViewSelect() {
  if (panel) {
    panel->SetOwner(nullptr);  // being destroyed: no report back
    if (open) panel->Hide();
    delete panel;
    panel = nullptr;
  }
  ViewFreeFrame(&arrowUp);
  ViewFreeFrame(&arrowDown);
  CopyText(&text, nullptr);
  CopyText(&value, nullptr);
  CopyText(&selectFile, nullptr);
}

int32_t CViewSelect::ReadProps(CJsonNode* node) {
  int32_t r = CViewBorderBase::ReadProps(node);
  ReadString(&text, "text", node);
  ReadString(&value, "value", node);
  ReadString(&selectFile, "selectFile", node);
  return r;
}

int32_t CViewSelect::ApplyMargins() {
  CViewBaseProp::ApplyMargins();
  ComputeAreas();
  return 0;
}

void CViewSelect::ComputeAreas() {
  // With width 200, right padding 8, client height 20 and top padding 2, r is 192. The arrow box
  // is then {184, 8, 192, 16} and the text box {8, 2, 176, 22}. Without text, the text box keeps
  // its last value.
  const int32_t r = GetWidth() - paddingRight, h = GetClientHeight();
  arrowRect = {r - 8, h / 2 + paddingTop - 4, r, h / 2 + paddingTop + 4};
  if (text) textRect = {paddingLeft, paddingTop, r - 16, h + paddingTop};
  panelX = GetPopupLeft(nullptr);
  panelY = GetPopupTop(nullptr) + GetHeight() + 8;
}

int32_t CViewSelect::Draw(bool) {
  if (!viewShow || !bitmap) return kErrState;
  // The present flag is ignored. dirty is cleared before painting, so even a failed DrawSelect
  // leaves it false.
  if (dirty) {
    dirty = false;
    DrawSelect();
  }
  return 0;
}

int32_t CViewSelect::DrawSelect() {
  CViewBorderBase::DrawBackground();
  if (text && inst && inst->painter && bitmap) {
    if (!text[0]) {
      // nothing to draw for an empty text
    } else {
      qorTextStyle& style = inst->textStyle;
      style.color = textColor;
      style.size = textSize;
      style.flags = kAlignLeft | kAlignMiddle;
      inst->painter->DrawText(bitmap, text, &textRect, &style, true);
    }
  }
  AVFrame** arrow = open ? &arrowUp : &arrowDown;
  // Each arrow image is loaded on first use and kept until the box is destroyed. A failed load
  // returns after the text has already been drawn.
  if (!*arrow) {
    const char* path = open ? "ui/common/qorAddSubUp.png" : "ui/common/qorAddSubDown.png";
    if (LoadImage(arrow, path) != 0) return kErrFailed;
  }
  if (bitmap && *arrow) {
    qorRect at = {arrowRect.left, arrowRect.top, arrowRect.left + (*arrow)->width, arrowRect.top + (*arrow)->height};
    FrameOverlay(bitmap, *arrow, &at);
  }
  return 0;
}

int32_t CViewSelect::OnChildNotify(CViewBase* sender, int32_t kind, int32_t id, int32_t extra) {
  (void)sender;
  if (kind == CViewPopup::kNotifyClosed) {
    // The list closing by itself, for example after a release outside it, only resets open, so the
    // closed arrow is chosen at the next paint.
    if (open) {
      open = false;
      SetDirty(false);
    }
    return 0;
  }
  if (kind != CViewSelectPanel::kNotifyRowChosen || !panel) return 0;
  // ClosePanel clears open before hiding the list. The kNotifyClosed that Hide sends back here
  // therefore finds open false and does nothing.
  ClosePanel();
  selectedId = id;
  const char* rowText = panel->GetCurrentText();
  const char* rowValue = panel->GetCurrentValue();
  if (!rowText || !rowValue) return kErrFailed;
  // selectedId is already updated, but picking the row already shown ends here without telling the
  // parent.
  if (text && strcmp(text, rowText) == 0) return 0;
  CopyText(&text, rowText);
  CopyText(&value, rowValue);
  ComputeAreas();  // the text rectangle exists once there is a text
  SetDirty(false);
  if (parent) parent->OnChildNotify(this, kNotifyChanged, id, extra);
  return 0;
}

int32_t CViewSelect::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  const bool wasPressed = pressed;
  // ResetMouseState clears pressed, which is why the flag is read first. The list opens only for a
  // release that ends a press begun on the box.
  ResetMouseState(false);
  if (wasPressed) OpenPanel();
  return 0;
}

int32_t CViewSelect::SetValue(const char* wanted) {
  if (!wanted || !panel) return kErrFailed;
  // An equal value returns 0 before the list is consulted. A current row without text returns 0
  // with nothing changed.
  if (value && strcmp(value, wanted) == 0) return 0;
  int32_t r = panel->SelectByValue(wanted);
  if (r != 0) return r;
  const char* rowText = panel->GetCurrentText();
  if (!rowText) return 0;
  CopyText(&text, rowText);
  CopyText(&value, wanted);
  selectedId = panel->GetCurrentId();
  ComputeAreas();
  SetDirty(false);
  return 0;
}

int32_t CViewSelect::SelectById(int32_t id) {
  // Only the list's active row changes here; the shown text and value stay as they were.
  if (id == selectedId) return 0;
  selectedId = id;
  if (panel) {
    panel->ClearActive();
    panel->SetItemActive(id, true);
  }
  return 0;
}

int32_t CViewSelect::SetSelectFile(const char* path) {
  CopyText(&selectFile, path);
  return 0;
}

int32_t CViewSelect::OpenPanel() {
  if (open || !selectFile) return kErrFailed;
  open = true;
  // The panel is built once, with this box as owner, and reused. Later opens only move it and show
  // it.
  if (!panel) {
    panel = new CViewSelectPanel(inst);
    panel->CreateFromFile(selectFile, this);  // a failure leaves an empty list
  }
  ComputeAreas();  // the box may have moved with its parents
  panel->Show(panelX, panelY);
  SetDirty(false);
  return 0;
}

int32_t CViewSelect::ClosePanel() {
  if (!open) return kErrFailed;
  open = false;
  if (panel) panel->Hide();
  SetDirty(false);
  return 0;
}
