/*
 * The preferences dialog, plus two static helpers that other tool dialogs reuse for their title
 * strip and their redraw. Loading unchecks each switch whose view-state setting is off. A switch's
 * change notification writes the setting back and, for the hardware switches, also tells the
 * engine. Close or Cancel asks the main view to close the dialog.
 */
#include "app/ViewExtOption.h"

#include "core/FrameDraw.h"
#include "core/Result.h"
#include "view/BaseDraw.h"
#include "view/ViewBtn.h"
#include "view/ViewInst.h"
#include "view/ViewLinks.h"

using namespace qor;

CViewExtOption::CViewExtOption(CViewInst* view) : CViewExtFuncBase(view) { CBaseObject::SetName("CViewExtOption"); }

CViewExtOption::~CViewExtOption() {
  // Queued redraw requests are dropped even when the dialog is deleted without going through
  // PostClose.
  if (inst) inst->PostEvent(kEvPresentView, -1, 0, nullptr, -1);
}

void CViewExtOption::DrawTitleStrip(CViewBorderBase* dialog, CViewInst* inst, AVFrame* bitmap) {
  const char* title = dialog->GetTitle();
  // Nothing is drawn without a bitmap or a non-empty title; the text rectangle starts 4 pixels
  // down the 30-pixel strip.
  if (!bitmap || !title || !*title) return;
  const int32_t w = dialog->GetWidth();
  const qorRect strip = {0, 0, w, 30};
  FrameFillRect(bitmap, 0xff0c0d13, &strip);
  if (inst && inst->painter) {
    const qorRect at = {0, 4, w, 30};
    inst->painter->DrawTextRaw(bitmap, title, &at, dialog->GetTextColor(), 16, kAlignCenter, nullptr, true);
  }
}

int32_t CViewExtOption::DrawToolDialog(CViewBorderBase* dialog, CViewInst* inst, bool present) {
  if (inst && inst->painter) {
    const qorRect screen = {dialog->GetScreenLeft(), dialog->GetScreenTop(),
                            dialog->GetScreenLeft() + dialog->GetWidth(), dialog->GetScreenTop() + dialog->GetHeight()};
    inst->painter->PresentOverlay(&screen, nullptr);
  }
  dialog->SetDirty(true);
  // The base class draw is named explicitly so that a dialog whose own Draw calls this helper does
  // not recurse; SetDirty before it makes the whole dialog redraw.
  const int32_t r = dialog->CViewBorderBase::Draw(false);
  if (present) dialog->Present();
  return r;
}

int32_t CViewExtOption::DrawBackground() {
  const int32_t r = CViewExtFuncBase::DrawBackground();
  DrawTitleStrip(this, inst, bitmap);
  return r;
}

int32_t CViewExtOption::Draw(bool present) { return DrawToolDialog(this, inst, present); }

int32_t CViewExtOption::LoadJsonFile(const char* path, int32_t flags) {
  const int32_t r = CViewExtFuncBase::LoadJsonFile(path, flags);
  if (!inst) return r;
  const struct {
    int32_t id;
    bool on;
  } switches[] = {{kIdStartPage, inst->openStartV}, {kIdHwDecode, inst->hwVideoDec}, {kIdHwEncode, inst->hwVideoEnc}};
  for (const auto& s : switches) {
    CViewCheckBox* box = dynamic_cast<CViewCheckBox*>(FindById(s.id));
    // This only unchecks: a switch the layout leaves unchecked stays unchecked even when its
    // setting is on.
    if (box && !s.on) box->SetChecked(false);
  }
  return r;
}

int32_t CViewExtOption::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // Only notification kind 8 is handled; a positive value means on.
  if (kind != 8 || !sender || !inst) return 0;
  const bool on = value > 0;
  switch (sender->GetViewID()) {
    case kIdStartPage:
      inst->openStartV = on;
      break;
    case kIdHwDecode:
      inst->hwVideoDec = on;
      if (inst->engn) inst->engn->SetInfo(kOptionHwDecode, on ? 1 : 0, 0, nullptr);
      break;
    case kIdHwEncode:
      inst->hwVideoEnc = on;
      if (inst->engn) inst->engn->SetInfo(kOptionHwEncode, on ? 1 : 0, 0, nullptr);
      break;
    default:
      break;
  }
  return 0;
}

int32_t CViewExtOption::OnChildEvent(CViewBase* sender, int32_t code) {
  if (!sender || code != kMouseLUp) return 0;
  const int32_t id = sender->GetViewID();
  if (id == kIdClose || id == kIdCancel) return PostClose();
  return 0;
}
