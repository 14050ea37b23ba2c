/*
 * Draws one subtitle item's sentence table and turns wheel, mouse and key input into scrolling,
 * selection and deletion. LoadRows takes the current item and sizes the content; DrawRows reads
 * the sentence list again on every draw, adjusts the row count, the content height and the
 * selection when the list has changed, and records which rows it drew. Draw adds a scroll bar
 * whose track and thumb rectangles DispatchMouse then hit-tests. The scroll offset is in pixels
 * and hides whole rows, so drawing and click mapping both treat the first visible row as the first
 * index whose top is at or past the offset.
 */
#include "app/ViewExtSubttCheck.h"

#include <GLFW/glfw3.h>

#include <cstdio>

#include "app/ViewExtOption.h"
#include "board/ViewItemBase.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "core/SubttEdit.h"
#include "view/BaseDraw.h"
#include "view/ViewInst.h"
#include "view/ViewKeyCodes.h"
#include "view/ViewLinks.h"

using namespace qor;

CViewExtSubttCheck::CViewExtSubttCheck(CViewInst* view) : CViewExtFuncBase(view) {
  CBaseObject::SetName("CViewExtSubttCheck");
}

CViewExtSubttCheck::~CViewExtSubttCheck() {}

// Fails at once without an item, a view state or an engine; without a board link the item counts
// as live as long as the engine is there.
bool CViewExtSubttCheck::ItemIsLive() {
  if (!item || !inst || !inst->engn) return false;
  // With a board, an item lives while it has its view there (deleting an
  // item or undoing its creation takes the view away).
  if (inst->boardLink) return inst->boardLink->FindItemView(item) != nullptr;
  return true;
}

// Asks the engine for the item's sentence list; a nonzero result from GetParam, or an item that is
// no longer live, gives null.
CObjectList<qorSubttText>* CViewExtSubttCheck::Sentences() {
  if (!ItemIsLive()) return nullptr;
  CObjectList<qorSubttText>* list = nullptr;
  if (inst->engn->GetParam(item, QOR_PARAM_SENTENCES, 0, nullptr, &list) != 0) return nullptr;
  return list;
}

// Starts from zero rows, so a failed load leaves an empty table; the item is still taken over even
// when it has no sentence list.
int32_t CViewExtSubttCheck::LoadRows() {
  contentHeight = 0;
  rowCount = 0;
  item = inst ? inst->currentItem : nullptr;
  CObjectList<qorSubttText>* list = Sentences();
  if (!list) return kErrState;
  rowCount = list->GetCount();
  // The header's 60 pixels are part of the content: 30 rows give 30 * 32 + 60 = 1020.
  contentHeight = kRowHeight * rowCount + kHeaderHeight;
  // A new load always starts at the top.
  scroll = 0;
  return 0;
}

int32_t CViewExtSubttCheck::LoadJsonFile(const char* path, int32_t flags) {
  // The rows are loaded after the layout, and the base's result is returned whatever LoadRows
  // gives.
  const int32_t r = CViewExtFuncBase::LoadJsonFile(path, flags);
  LoadRows();
  return r;
}

int32_t CViewExtSubttCheck::DrawBackground() {
  const int32_t r = CViewExtFuncBase::DrawBackground();
  CViewExtOption::DrawTitleStrip(this, inst, bitmap);
  return r;
}

// The title slot is used to draw the header and the rows into the dialog's bitmap.
int32_t CViewExtSubttCheck::DrawTitle() { return DrawRows(bitmap); }

// Truncates to whole seconds. 3725000 ms gives "01:02:05" with hours and "62:05" without, because
// the minutes are not wrapped then.
void CViewExtSubttCheck::FormatTime(int64_t ms, bool hours, char* out, int32_t size) {
  const int64_t s = ms / 1000;
  if (hours)
    snprintf(out, (size_t)size, "%02d:%02d:%02d", (int)(s / 3600), (int)(s % 3600 / 60), (int)(s % 60));
  else
    snprintf(out, (size_t)size, "%02d:%02d", (int)(s / 60), (int)(s % 60));
}

// Splits the width into a text column on the left, a 100-pixel position column in the middle and a
// document column on the right. For a width of 600 these are 8..250, 250..350 and 350..592, all
// starting at y 36.
int32_t CViewExtSubttCheck::DrawHeader(AVFrame* picture, qorRect* docColumn) {
  if (!picture || !inst) return kErrArg;
  const int32_t w = picture->width, h = picture->height;
  const qorRect text = {8, 36, (w - 100) / 2, h};
  const qorRect pos = {(w - 100) / 2, 36, (w + 100) / 2, h};
  const qorRect doc = {(w + 100) / 2, 36, w - 8, h};
  if (inst->painter) {
    inst->painter->DrawTextRaw(picture, inst->GetText("qorPosition", "Pos"), &pos, 0xffaaaaaa, 14, kAlignCenter,
                               nullptr, true);
    inst->painter->DrawTextRaw(picture, inst->GetText("qorSubtt", "Text"), &text, 0xffaaaaaa, 14, kAlignCenter, nullptr,
                               true);
    inst->painter->DrawTextRaw(picture, inst->GetText("qorDocument", "Doc"), &doc, 0xffaaaaaa, 14, kAlignCenter,
                               nullptr, true);
  }
  // A one-pixel rule at y 58, between the header text and the first row at y 68.
  const qorRect rule = {8, kRowHeight + 36 - 10, w - 8, kRowHeight + 36 - 9};
  FrameFillRect(picture, 0xffaaaaaa, &rule);
  // Only the geometry of the document column is handed back; nothing is drawn in it here.
  if (docColumn) *docColumn = doc;
  return 0;
}

int32_t CViewExtSubttCheck::DrawRows(AVFrame* picture) {
  // Reset first, so a draw that fails reports no drawn rows.
  firstDrawn = -1;
  drawnCount = 0;
  if (!picture || !inst || !inst->currentItem) return kErrState;
  DrawHeader(picture, nullptr);
  // Read the list now: an edit or an undo since the last draw may have
  // replaced it.
  CObjectList<qorSubttText>* list = Sentences();
  if (!list) {
    rowCount = 0;
    return kErrState;
  }
  // Runs when an edit or an undo changed the count: the scroll is clamped to the new height, and a
  // selection past the end is dropped.
  if (list->GetCount() != rowCount) {
    rowCount = list->GetCount();
    contentHeight = kRowHeight * rowCount + kHeaderHeight;
    ClampScroll();
    if (selectedRow >= rowCount) selectedRow = -1;
  }
  int64_t end = 0;
  inst->engn->GetParam(item, QOR_TIME_MOVIE_END, 0, &end, nullptr);
  // The format follows the item's end time, not each sentence, so every row of one item uses the
  // same width.
  const bool hours = end >= 3600000;
  const int32_t w = picture->width, h = picture->height;
  const qorRect textCol = {8, 0, (w - 100) / 2, 0};
  const qorRect posCol = {(w - 100) / 2, 0, (w + 100) / 2, 0};
  int32_t y = 36 + kRowHeight;
  int32_t i = 0;
  POSITION p = list->GetHeadPosition();
  while (p) {
    qorSubttText* s = list->GetNext(p);
    const int32_t index = i++;
    // Skips rows whose top lies above the scroll offset. With an offset of 70, rows 0 to 2 (tops
    // 0, 32, 64) are skipped and row 3 is drawn first.
    if (index * kRowHeight < scroll) continue;
    if (!s) continue;
    if (index == selectedRow) {
      // The highlight reaches 4 pixels above the text's top; the click mapping adds the same 4
      // pixels.
      const qorRect band = {8, y - 4, w - 8, y + 22};
      FrameFillRect(picture, 0xff3a3a40, &band);
    }
    char time[32];
    FormatTime(s->Start, hours, time, sizeof(time));
    if (inst->painter) {
      const qorRect pr = {posCol.left, y, posCol.right, h};
      inst->painter->DrawTextRaw(picture, time, &pr, 0xff888888, 14, kAlignCenter, nullptr, true);
      const qorRect tr = {textCol.left, y, textCol.right, h};
      // Text is right-aligned in its column, up against the time column; an empty sentence still
      // gets its time and its rule.
      if (!s->Text.empty())
        inst->painter->DrawTextRaw(picture, s->Text.c_str(), &tr, 0xff888888, 14, kAlignRight, nullptr, true);
    }
    const qorRect rule = {8, y + 22, w - 8, y + 23};
    FrameFillRect(picture, 0xff444444, &rule);
    if (firstDrawn < 0) firstDrawn = index;
    ++drawnCount;
    y += kRowHeight;
    // Stops before a row would reach the bottom 32 pixels of the picture.
    if (y + kRowHeight > h - 32) break;
  }
  return 0;
}

int32_t CViewExtSubttCheck::Draw(bool present) {
  // The dialog frame is drawn without presenting, so the scroll bar can be added before the single
  // Present below.
  const int32_t r = CViewExtOption::DrawToolDialog(this, inst, false);
  const int32_t w = GetWidth(), h = GetHeight();
  // Cleared on every draw, so when no bar is drawn, clicks can never land in an old track.
  track = thumb = {0, 0, 0, 0};
  // The bar only appears when the content is taller than the dialog.
  if (bitmap && contentHeight > h && contentHeight > kHeaderHeight) {
    track = {w - 12, 60, w - 4, h - 36};
    FrameFillRect(bitmap, 0xff444444, &track);
    const int32_t span = contentHeight - kHeaderHeight;
    // The thumb maps the offset onto the height below y 60. With h 400 and content 1020, span is
    // 960: at offset 0 the thumb runs from 60 to 340 * 340 / 960 + 60 = 180. The 64-bit products
    // keep large contents from overflowing.
    thumb = {track.left, (int32_t)((int64_t)scroll * (h - 60) / span + 60), track.right,
             (int32_t)((int64_t)(h - 60 + scroll) * (h - 60) / span + 60)};
    FrameFillRect(bitmap, 0xff888888, &thumb);
  }
  if (present) Present();
  return r;
}

// With 1020 of content in a 400-pixel dialog this gives 1020 + 60 - 400 = 680; with few rows it is
// negative.
int32_t CViewExtSubttCheck::MaxScroll() { return contentHeight + kHeaderHeight - GetHeight(); }

void CViewExtSubttCheck::ClampScroll() {
  if (scroll < 0) scroll = 0;
  if (scroll > MaxScroll()) scroll = MaxScroll();
  // The second floor is needed because MaxScroll can be negative, which would otherwise leave a
  // negative offset.
  if (scroll < 0) scroll = 0;
}

int32_t CViewExtSubttCheck::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  (void)flags;
  // Pixels per wheel notch: 20 by default, 80 with Control, 120 with Shift and 480 with both.
  int32_t step = inst && inst->controlDown ? 8 : 2;
  if (inst && inst->shiftDown) step *= 6;
  step *= 10;
  // A positive wheel value moves towards the top.
  scroll -= extra * step;
  if (scroll < 0) scroll = 0;
  // Limited from above; with fewer rows than fit the limit is negative and
  // every row stays visible.
  if (scroll > MaxScroll()) scroll = MaxScroll() < 0 ? 0 : MaxScroll();
  SetDirty(false);
  // Marking the dialog dirty alone does not show the change; the posted event asks for it to be
  // presented.
  if (inst) inst->PostEvent(kEvPresentView, 1, 0, this, 0);
  return 0;
}

int32_t CViewExtSubttCheck::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) {
    // A release outside the dialog still ends a thumb drag, so the thumb does not stay attached to
    // the pointer.
    if (code == kMouseLUp) thumbDrag = false;
    return kErrFailed;
  }
  // Moves without the left button are ignored, except during a drag.
  if (code == kMouseMove && !(flags & 1) && !thumbDrag) return 0;
  // Children get the event first. While the thumb is being dragged, moves skip them so that no
  // child can take the drag away.
  if (code != kMouseMove || !thumbDrag)
    if (CViewExtFuncBase::DispatchMouse(code, x, y, flags, extra) == 0) return 0;
  const int32_t lx = x - GetScreenLeft(), ly = y - GetScreenTop();
  const int32_t h = GetHeight() > 0 ? GetHeight() : 1;
  const bool inTrack = lx >= track.left && lx <= track.right && ly >= track.top && ly <= track.bottom;
  if (code == kMouseLDown) {
    if (inTrack && ly >= thumb.top && ly <= thumb.bottom) {
      thumbDrag = true;
      dragY = ly;
      dragScroll = scroll;
    }
  } else if (code == kMouseMove && thumbDrag) {
    // Converts the pointer's travel into content pixels from where the drag began. 10 pixels in a
    // 400-pixel dialog with 1020 of content move the offset by 25.
    scroll = dragScroll + (int32_t)((int64_t)(ly - dragY) * contentHeight / h);
    ClampScroll();
  } else if (code == kMouseLUp) {
    const bool wasDrag = thumbDrag;
    thumbDrag = false;
    // A click in the track but not on the thumb pages towards the click, by the gap to the thumb
    // scaled to the content.
    if (!wasDrag && inTrack) {
      if (ly > thumb.bottom)
        scroll += (int32_t)((int64_t)(ly - thumb.bottom) * contentHeight / h);
      else if (ly < thumb.top)
        scroll -= (int32_t)((int64_t)(thumb.top - ly) * contentHeight / h);
      ClampScroll();
    } else if (!wasDrag && ly >= 36 + kRowHeight && lx < GetWidth() - 16) {
      // A click on a row selects it: rows are laid out from the first one
      // the scroll offset leaves visible.
      const int32_t first = (scroll + kRowHeight - 1) / kRowHeight;
      // The 4 pixels match the highlight band above each row. With the first row at y 68, a click
      // at y 100 gives (100 - 68 + 4) / 32 = 1, the second visible row.
      const int32_t row = first + (ly - (36 + kRowHeight) + 4) / kRowHeight;
      // A click below the last row clears the selection.
      selectedRow = row >= 0 && row < rowCount ? row : -1;
    }
  }
  SetDirty(false);
  return 0;
}

int32_t CViewExtSubttCheck::DeleteSelected() {
  if (selectedRow < 0 || !inst || !inst->engn) return kErrState;
  // Checks through Sentences that the item is still live before asking the engine to delete.
  if (!Sentences()) return kErrState;
  const int32_t index = selectedRow;
  qorSentenceEdit edit;
  edit.count = 1;
  // The edit points at a local copy of the index, which is valid only for the duration of the
  // SetParam call below.
  edit.indexes = &index;
  const int32_t r = inst->engn->SetParam(item, QOR_PARAM_SENTENCE_DELETE, 0, 0, &edit, true);
  // When the engine refuses, the selection is kept and nothing is redrawn.
  if (r != 0) return r;
  selectedRow = -1;
  SetDirty(false);
  return 0;
}

int32_t CViewExtSubttCheck::OnKey(int32_t key, int32_t action, int32_t) {
  // Acts on key release only; presses and repeats do nothing.
  if (action != GLFW_RELEASE) return 0;
  if (key == kKeyDelete || key == kKeyBackspace) {
    DeleteSelected();
    Draw(true);
  }
  return 0;
}

int32_t CViewExtSubttCheck::OnChildEvent(CViewBase* sender, int32_t code) {
  if (!sender || code != kMouseLUp) return 0;
  const int32_t id = sender->GetViewID();
  // Only the close and "no" buttons are handled here; every other child's release is passed over.
  if (id == kIdNo || id == kIdClose) return PostClose();
  return 0;
}
