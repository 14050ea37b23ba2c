// The main view's side of the tool dialogs: opening them, and the keys the
// shortcut dialog and the subtitle check list take.
#include "app/ViewExtOption.h"
#include "app/ViewExtSubText.h"
#include "app/ViewExtSubttCheck.h"
#include "app/ViewExtZeptDraft.h"
#include "app/ViewMain.h"
#include "app/ViewTopBar.h"
#include "board/ViewItemBase.h"
#include "core/Result.h"
#include "view/ViewInst.h"
#include "view/ViewKeyCodes.h"
#include "view/ViewShortCut.h"

using namespace qor;

// Keys other than Escape go straight to an open shortcut or subtitle-check dialog while no view
// holds the capture, and that dialog is redrawn if it asks for it; Escape and every other case
// take the ordinary event path.
int32_t CViewMain::OnKey(int32_t key, int32_t action, int32_t mods) {
  if (key != kKeyEscape && toolDialog && toolDialog->IsShow() && !captureView &&
      (dynamic_cast<CViewShortCut*>(toolDialog) || dynamic_cast<CViewExtSubttCheck*>(toolDialog))) {
    toolDialog->OnKey(key, action, mods);
    if (toolDialog && toolDialog->NeedRedraw()) toolDialog->Draw(true);
    return 0;
  }
  return CViewEvent::OnKey(key, action, mods);
}

// Takes ownership of dialog: it is deleted on each failure, and only one tool dialog can be open
// at a time. The preview canvas is hidden first and shown again only when the layout fails on a
// dialog with no parent; on success it stays hidden.
int32_t CViewMain::OpenToolDialog(CViewBase* dialog, const char* layout) {
  if (!dialog) return kErrArg;
  if (toolDialog || !inst) {
    delete dialog;
    return kErrState;
  }
  ShowCanvas(false);
  if (dialog->LoadJsonFile(layout, 0) != 0 && !dialog->GetParent()) {
    delete dialog;
    ShowCanvas(true);
    return kErrFailed;
  }
  toolDialog = dialog;
  dialog->Draw(false);
  PresentView(dialog, dialog->GetBitmap());
  return 0;
}

int32_t CViewMain::OpenPreferences() { return OpenToolDialog(new CViewExtOption(inst), CViewExtOption::kLayout); }

int32_t CViewMain::OpenSpeechDialog(void* item) {
  // Only an item that still has its view on the board, of a kind with
  // sound.
  CViewItemBase* view = item && inst && inst->boardLink ? inst->boardLink->FindItemView(item) : nullptr;
  if (!view || (view->GetType() != CViewItemBase::kTypeVideo && view->GetType() != CViewItemBase::kTypeAudio))
    return kErrState;
  CViewExtSubText* dialog = new CViewExtSubText(inst);
  // SetItem runs only after the dialog is open, so its result is returned with the dialog already
  // showing.
  const int32_t r = OpenToolDialog(dialog, CViewExtSubText::kLayout);
  if (r != 0) return r;
  return dialog->SetItem(item);
}

int32_t CViewMain::OpenPartnerDrafts() {
  return OpenToolDialog(new CViewExtZeptDraft(inst), CViewExtZeptDraft::kLayout);
}

int32_t CViewMain::OpenSubttCheck() {
  if (!inst || !inst->currentItem) return kErrState;
  return OpenToolDialog(new CViewExtSubttCheck(inst), CViewExtSubttCheck::kLayout);
}

// The export dialog is opened by the top bar; without one the call fails with kErrState.
int32_t CViewMain::OpenExportDialog() {
  CViewTopBar* bar = dynamic_cast<CViewTopBar*>(topBar);
  return bar ? bar->OpenExportDialog() : kErrState;
}
