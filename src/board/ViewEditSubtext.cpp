/*
 * A single text field that mirrors the subtitle text of the current engine item, with lastText as
 * the shared state between the two directions. Every editing path (typed characters, keys,
 * SetText, deleting a selection) ends in WriteThrough, which pushes the text to the engine only
 * when it differs from lastText. LoadFromItem goes the other way and fills the field without
 * writing back. The typed flag links keyboard edits to the next left-button release, which saves
 * the project once. ShowsForCurrent gates drawing, hit testing and keyboard capture.
 */
#include "board/ViewEditSubtext.h"

#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewLinks.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {
constexpr int32_t kNotAvail = (int32_t)0x80100008;
constexpr uint32_t kOutline = 0xFFAAAAAA;
}  // namespace

CViewEditSubtext::CViewEditSubtext(CViewInst* state) : CViewEditTxt(state) {
  SetMultiLine(true);
  SetPaddingTop(1);
}

// Comparing against lastText means a key that leaves the text as it was (an arrow key, say) writes
// nothing and does not set typed.
void CViewEditSubtext::WriteThrough(bool typing) {
  const std::string now = GetText();
  if (now == lastText) return;
  // Only keyboard edits set typed: text set by SetText or removed by DeleteSelection reaches the
  // item but does not lead to a save on the next button release.
  if (typing) typed = true;
  lastText = now;
  // The write's result is not looked at: a refused text is not written
  // again until it changes.
  if (inst && inst->engn && inst->currentItem)
    inst->engn->SetParam(inst->currentItem, QOR_PARAM_SUBTT_TEXT, 0, 0, (void*)lastText.c_str(), true);
}

int32_t CViewEditSubtext::OnChar(uint32_t code) {
  // The base class edits first, so WriteThrough compares the text as it stands after this
  // character.
  const int32_t r = CViewEditTxt::OnChar(code);
  WriteThrough(true);
  return r;
}

int32_t CViewEditSubtext::OnKey(int32_t key, int32_t action, int32_t mods) {
  const int32_t r = CViewEditTxt::OnKey(key, action, mods);
  WriteThrough(true);
  return r;
}

int32_t CViewEditSubtext::SetText(const char* text) {
  const int32_t r = CViewEditTxt::SetText(text);
  // A refused SetText leaves the editor's text as it was, so there is nothing to write.
  if (r != kOk) return r;
  WriteThrough(false);
  return 0;
}

int32_t CViewEditSubtext::DeleteSelection() {
  CViewEditTxt::DeleteSelection();
  WriteThrough(false);
  return 0;
}

int32_t CViewEditSubtext::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  const int32_t r = CViewEditTxt::OnLButtonUp(x, y, flags, extra);
  // typed is cleared on every release, so a release with no typing since the last one saves
  // nothing.
  if (typed && inst && inst->engn) inst->engn->SaveProject(nullptr, false);
  typed = false;
  return r;
}

int32_t CViewEditSubtext::LoadFromItem(void* item) {
  if (!inst) return kErrState;
  if (!item) item = inst->currentItem;
  if (!item) return kNotAvail;
  // Typing is not disturbed by a change of the current item.
  if (IsFocused()) return 0;
  if (!inst->engn) return kErrState;
  int64_t type = 0;
  inst->engn->GetParam(item, QOR_PARAM_ITEM_TYPE, 0, &type, nullptr);
  // An item of another kind leaves the shown text as it is and answers success, not an error.
  if (type != QOR_ITEM_SUBTT) return 0;
  const char* text = nullptr;
  if (inst->engn->GetParam(item, QOR_PARAM_SUBTT_TEXT, 0, nullptr, &text) != kOk || !text) return 0;
  // A copy: the item owns its text. The shown text is the item's already:
  // nothing is written back (the item loaded need not be the current one,
  // whose text it would otherwise replace).
  const std::string copy = text;
  lastText = copy;
  // The base class's SetText is called directly, bypassing this class's override and so
  // WriteThrough. lastText is then read back from the editor so later comparisons use the editor's
  // own copy.
  CViewEditTxt::SetText(copy.c_str());
  lastText = GetText();
  SetDirty(false);
  return 0;
}

bool CViewEditSubtext::ShowsForCurrent() {
  // Two or more selected items hide the box even when the current item is a subtitle.
  if (!inst || !inst->currentItem || !inst->engn || inst->GetSelectedCount() >= 2) return false;
  int64_t type = 0;
  inst->engn->GetParam(inst->currentItem, QOR_PARAM_ITEM_TYPE, 0, &type, nullptr);
  return type == QOR_ITEM_SUBTT;
}

int32_t CViewEditSubtext::DrawTo(AVFrame* target, const qorRect* clip) {
  if (!ShowsForCurrent()) {
    // A hidden box is still marked clean, so it is not redrawn again and again while it is not
    // shown.
    dirty = false;
    return 0;
  }
  ResizeBitmap();
  return CViewEditTxt::DrawTo(target, clip);
}

int32_t CViewEditSubtext::DrawTitle() {
  CViewEditTxt::DrawTitle();
  if (bitmap) {
    qorRect all = {0, 0, bitmap->width, bitmap->height};
    // The one-pixel outline is drawn after the base title so it lies on top of it, around the
    // whole bitmap.
    FrameDrawRect(bitmap, &all, kOutline, 1);
  }
  return 0;
}

bool CViewEditSubtext::HitTest(int32_t x, int32_t y) { return ShowsForCurrent() && CViewEditTxt::HitTest(x, y); }

int32_t CViewEditSubtext::OnSelectItem(void* item) {
  if (item) LoadFromItem(item);
  // Hidden for another kind: the keyboard goes back to the window.
  if (!ShowsForCurrent() && IsFocused())
    if (CViewEvent* top = RootEvent()) top->captureView = nullptr;
  SetDirty(false);
  return 0;
}

CViewEditSubtext* CViewEditSubtext::CreateIn(CViewBase* host, CViewInst* state, int32_t size) {
  if (!host) return nullptr;
  // Only the text size varies; every other layout value of the node is fixed here.
  const std::string json =
      "{\"viewEditSubtext\":{\"viewID\":\"0X1000311C\",\"viewLeft\":\"0.5\",\"viewTop\":\"4\","
      "\"viewWidth\":\"0.3\",\"viewHeight\":\"26\",\"inputType\":\"text\",\"colorFill\":\"0X29292D\","
      "\"textSize\":\"" +
      std::to_string(size) + "\"}}";
  CRellJson doc;
  // A parse failure returns null before any box is allocated.
  if (doc.Parse(json.c_str(), (int32_t)json.size()) != 0) return nullptr;
  CViewEditSubtext* box = new CViewEditSubtext(state);
  box->Create(host, doc.FindNode("viewEditSubtext"));
  return box;
}
