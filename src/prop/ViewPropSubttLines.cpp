/*
 * Draws and edits the line list of the current subtitle item. Each Draw reads a fresh copy of the
 * lines through the bridge and draws a header and one row per line that starts before the item
 * ends. It records a CTextPos for each drawn row so that mouse handling can hit-test row bands and
 * icons; the row under the play head becomes currentRow. The scroll state (scroll, content, track,
 * thumb) is shared by Draw, the wheel and the drag code. Inserts, deletes and the selection flag
 * go to the engine as bridge requests, and exports write through the main window's save dialog,
 * which answers later.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/ViewEditSubtext.h"
#include "core/BaseIO.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "core/SubttEdit.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/ViewPropSubtt.h"
#include "view/BaseDraw.h"
#include "view/PressStamp.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {

// Returned when no item is current.
constexpr int32_t kNotCurrent = (int32_t)0x80100008;
constexpr uint32_t kHeaderColor = 0xff888888;
constexpr uint32_t kLineColor = 0xff444444;
constexpr uint32_t kCurrentColor = 0xffdddddd;
constexpr uint32_t kOtherColor = 0xff888888;
constexpr uint32_t kSingleColor = 0xffaaaaaa;
constexpr uint32_t kThumbColor = 0xff888888;
// Largest gap in milliseconds between two presses that still opens the edit box as a double press.
constexpr int32_t kDoublePressMs = 300;

// Half-open test: the right and bottom edges lie outside the rectangle.
bool Inside(const qorRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Clips the rectangle to the frame and skips empty results, so callers may pass rows that run past
// the bitmap; ColorSwapRB converts the constants' channel order for the frame.
void FillRect(AVFrame* target, uint32_t color, qorRect r) {
  if (!target) return;
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > target->width) r.right = target->width;
  if (r.bottom > target->height) r.bottom = target->height;
  if (r.right <= r.left || r.bottom <= r.top) return;
  FrameFillRect(target, ColorSwapRB(color), &r);
}

}  // namespace

CViewPropSubttFormatSubtxt::CViewPropSubttFormatSubtxt(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropSubttFormatSubtxt");
}

// Frees the three icon frames decoded in Create; ViewFreeFrame takes the address of each pointer.
CViewPropSubttFormatSubtxt::~CViewPropSubttFormatSubtxt() {
  ClearLineRecords();
  ViewFreeFrame(&runIcon);
  ViewFreeFrame(&newIcon);
  ViewFreeFrame(&delIcon);
}

// The edit box is created hidden with a top padding of 3; only a double press shows it, and a
// notify of kind 7 hides it again.
int32_t CViewPropSubttFormatSubtxt::CreateChild(CJsonNode* node) {
  if (node && node->m_pName && strstr(node->m_pName, "viewEditSubtext")) {
    edit = new CViewEditSubtext(inst);
    edit->Create(this, node);
    edit->SetPaddingTop(3);
    edit->SetShow(false);
    return 0;
  }
  return CViewPropTabViewBase::CreateChild(node);
}

// Icons are decoded at 20 by 20 after the layout is built; if a decode yields null, DrawIcon skips
// that icon.
int32_t CViewPropSubttFormatSubtxt::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewJson::Create(p, node);
  runIcon = ViewDecodeResource(inst, "res/ui/prop/qorSubttRun.png", 20, 20);
  newIcon = ViewDecodeResource(inst, "res/ui/prop/qorSubttNew.png", 20, 20);
  delIcon = ViewDecodeResource(inst, "res/ui/prop/qorSubttDel.png", 20, 20);
  return r;
}

// ---- Reading the item --------------------------------------------------------------------------

std::vector<CViewPropSubttFormatSubtxt::Line> CViewPropSubttFormatSubtxt::ReadLines(CViewInst* inst, void* item,
                                                                                    bool* hasList) {
  // Copies each entry of the item's text list into a Line, so the page does not keep the engine's
  // list; a null entry still adds an empty Line so that indexes stay aligned with the engine's.
  // hasList is set only when the bridge returns a list, which tells an empty list apart from no
  // list.
  std::vector<Line> out;
  if (hasList) *hasList = false;
  CViewEngn* bridge = PropBridge(inst);
  CObjectList<qorSubttText>* list = nullptr;
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_SUBTT_TEXTS, nullptr, nullptr, &list) != kOk || !list)
    return out;
  if (hasList) *hasList = true;
  POSITION pos = list->GetHeadPosition();
  while (pos) {
    const qorSubttText* t = list->GetNext(pos);
    Line l;
    if (t) {
      l.text = t->Text;
      l.start = t->Start;
      l.end = t->End;
      l.selected = t->selected != 0;
    }
    out.push_back(l);
  }
  return out;
}

// The item's start on the movie time line, or 0 when the read fails; line times are relative to
// it, so start + l.start is a movie time comparable with playPos.
int64_t CViewPropSubttFormatSubtxt::ItemStart() {
  int64_t t = 0;
  CViewEngn* bridge = PropBridge(inst);
  if (bridge && inst && inst->currentItem)
    bridge->GetParam(inst->currentItem, QOR_TIME_MOVIE_POS, nullptr, &t, nullptr);
  return t;
}

int64_t CViewPropSubttFormatSubtxt::ItemEnd() {
  int64_t t = 0;
  CViewEngn* bridge = PropBridge(inst);
  if (bridge && inst && inst->currentItem)
    bridge->GetParam(inst->currentItem, QOR_TIME_MOVIE_END, nullptr, &t, nullptr);
  return t;
}

// Shows the time in whole seconds as mm:ss, or as hh:mm:ss when the item ends at 3600000 or later
// (one hour, since time / 1000 gives seconds). Example: time 75500 gives 75 s, shown as 01:15
// before the text.
int32_t CViewPropSubttFormatSubtxt::FormatLineText(char* buffer, int32_t size, int64_t time, const char* text) {
  if (!buffer || size <= 0 || !text || !inst || !inst->currentItem) return kErrArg;
  buffer[0] = 0;
  const int64_t s = time / 1000;
  if (ItemEnd() < 3600000)
    snprintf(buffer, (size_t)size, "%02d:%02d  %s", (int32_t)(s / 60), (int32_t)(s % 60), text);
  else
    snprintf(buffer, (size_t)size, "%02d:%02d:%02d  %s", (int32_t)(s / 3600), (int32_t)(s % 3600 / 60),
             (int32_t)(s % 60), text);
  return 0;
}

// Recounts the content height only when the current item differs from the one last counted;
// clearing shownItem forces a recount. The height is the header plus one row per line starting
// before the item's end, or one row without lines; for example, 3 such lines give 32 + 3 * 32 =
// 128. Every recount resets scroll to 0.
int32_t CViewPropSubttFormatSubtxt::UpdateExtent() {
  if (!inst || inst->currentItem == shownItem) return 0;
  shownItem = inst->currentItem;
  bool hasList = false;
  std::vector<Line> all = ReadLines(inst, shownItem, &hasList);
  if (all.empty()) {
    content = kRowHeight;
  } else {
    const int64_t start = ItemStart(), end = ItemEnd();
    content = kHeaderHeight;
    for (const Line& l : all) {
      if (start + l.start >= end) break;
      content += kRowHeight;
    }
  }
  scroll = 0;
  return 0;
}

// ---- Drawing -----------------------------------------------------------------------------------

void CViewPropSubttFormatSubtxt::DrawString(AVFrame* target, const char* text, const qorRect& at, uint32_t color) {
  // Clips to the frame but skips text whose rectangle starts off the frame or is less than 14
  // pixels tall, the size the text is drawn at.
  if (!target || !text || !*text || !inst || !inst->painter) return;
  qorRect r = at;
  if (r.bottom > target->height) r.bottom = target->height;
  if (r.right > target->width) r.right = target->width;
  if (r.left < 0 || r.top < 0 || r.bottom - r.top < 14 || r.right <= r.left) return;
  inst->painter->DrawTextRaw(target, text, &r, ColorSwapRB(color), 14, kAlignLeft, nullptr, true);
}

// Centres the picture in the rectangle and draws nothing if any part would fall outside the frame,
// rather than clipping it.
void CViewPropSubttFormatSubtxt::DrawIcon(AVFrame* target, AVFrame* picture, const qorRect& at) {
  if (!target || !picture) return;
  const int32_t x = at.left + (at.right - at.left - picture->width) / 2;
  const int32_t y = at.top + (at.bottom - at.top - picture->height) / 2;
  if (x < 0 || y < 0 || x + picture->width > target->width || y + picture->height > target->height) return;
  qorRect pos = {x, y, 0, 0};
  FrameBlend(target, picture, &pos);
}

// Also forgets currentRow, because it indexes records.
int32_t CViewPropSubttFormatSubtxt::ClearLineRecords() {
  records.clear();
  currentRow = -1;
  return 0;
}

int32_t CViewPropSubttFormatSubtxt::AddLineRecord(AVFrame* target, const qorRect& r, int32_t entry) {
  FillRect(target, kLineColor, {r.left, r.top + 24, r.right, r.top + 25});
  CTextPos p;
  p.band = {r.left, r.top - 4, r.right, r.top + 20};
  p.newIcon = {r.right - 80, p.band.top, r.right - 54, p.band.bottom};
  p.delIcon = {r.right - 54, p.band.top, r.right - 28, p.band.bottom};
  p.runIcon = {r.right - 28, p.band.top, r.right - 2, p.band.bottom};
  p.entry = entry;
  records.push_back(p);
  return 0;
}

// Rebuilds records, rowTexts and rowColors from scratch on each call, so indexes into them hold
// only until the next draw.
int32_t CViewPropSubttFormatSubtxt::DrawLines(AVFrame* target) {
  if (!target || !inst) return kErrArg;
  ClearLineRecords();
  rowTexts.clear();
  rowColors.clear();
  const int32_t W = target->width, H = target->height;
  char header[256];
  snprintf(header, sizeof(header), "%s  %s", inst->GetText("qorPosition", "Pos"), inst->GetText("qorSubtt", "Text"));
  DrawString(target, header, {12, 36, W - 8, H}, kHeaderColor);
  FillRect(target, kLineColor, {12, 58, W - 8, 59});
  qorRect r = {12, 68, W - 8, H};
  const bool editing = edit && edit->IsShow();
  char row[512];
  bool hasList = false;
  // The page's copy of the lines is replaced here; the insert, delete and press code index this
  // copy by the entries recorded in the same draw.
  lines = ReadLines(inst, inst->currentItem, &hasList);
  const int64_t start = ItemStart(), end = ItemEnd();
  // Item without lines: one row with the item's own text at the item's start, recorded with entry
  // -1; while the edit box is open, a space is drawn instead of the text.
  if (lines.empty()) {
    const char* text = nullptr;
    CViewEngn* bridge = PropBridge(inst);
    if (bridge) bridge->GetParam(inst->currentItem, QOR_PARAM_SUBTT_TEXT, nullptr, nullptr, &text);
    std::string own = text ? text : "";
    FormatLineText(row, sizeof(row), start, editing ? " " : own.c_str());
    DrawString(target, row, r, kSingleColor);
    rowTexts.push_back(row);
    rowColors.push_back(kSingleColor);
    AddLineRecord(target, r, -1);
    return 0;
  }
  CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
  // When the last press was in the property pane, the line under the play head counts as selected
  // and the engine's flags are brought in line with it; otherwise the engine's selected flags
  // decide which row hides its text while editing.
  const bool paneHasPress = root && root->pressPane == CViewEvent::kPaneProp;
  std::vector<int32_t> wantSelected;
  bool selectionDiffers = false;
  for (int32_t k = 0; k < (int32_t)lines.size(); ++k) {
    const Line& l = lines[k];
    const int64_t from = start + l.start, to = start + l.end;
    if (from >= end) break;
    if (k * kRowHeight < scroll) continue;
    // A line is current when the play position lies in [from, to).
    const bool isCurrent = from <= inst->playPos && inst->playPos < to;
    const uint32_t color = isCurrent ? kCurrentColor : kOtherColor;
    if (paneHasPress) {
      if (isCurrent) wantSelected.push_back(k);
      if (l.selected != isCurrent) selectionDiffers = true;
    }
    const bool selected = paneHasPress ? isCurrent : l.selected;
    FormatLineText(row, sizeof(row), from, selected && editing ? " " : l.text.c_str());
    DrawString(target, row, r, color);
    rowTexts.push_back(row);
    rowColors.push_back(color);
    AddLineRecord(target, r, k);
    // currentRow indexes records, not lines.
    if (isCurrent) currentRow = (int32_t)records.size() - 1;
    r.top += kRowHeight;
    // Stops once the next row would not fit in the frame.
    if (r.top + kRowHeight > H) break;
  }
  // The flag that says which line the text edits apply to is the item's:
  // it changes on the engine thread, through the bridge.
  if (selectionDiffers) {
    // indexes points into wantSelected, which lives until this function returns; this request
    // passes false as the last flag, whereas the edits pass true.
    qorSentenceEdit e;
    e.count = (int32_t)wantSelected.size();
    e.indexes = wantSelected.data();
    if (CViewEngn* bridge = PropBridge(inst))
      bridge->SetParam(inst->currentItem, QOR_PARAM_SENTENCE_SELECT, 0, 0, &e, false);
  }
  return 0;
}

// Redraws only when marked; the track and thumb are cleared first, so hit-tests find nothing when
// there is no item or the content fits.
int32_t CViewPropSubttFormatSubtxt::Draw(bool present) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (!NeedRedraw()) return 0;
  DrawBackground();
  DrawImage();
  track = thumb = {0, 0, 0, 0};
  if (inst && inst->currentItem) {
    UpdateExtent();
    DrawLines(bitmap);
    const CTextPos* cur = CurrentLine();
    // Insert and delete icons appear only on the current row of a real line and not while editing,
    // the same conditions under which the mouse code accepts them.
    if (cur && cur->entry >= 0 && !(edit && edit->IsShow())) {
      DrawIcon(bitmap, newIcon, cur->newIcon);
      DrawIcon(bitmap, delIcon, cur->delIcon);
    }
    const int32_t W = bitmap->width, H = bitmap->height;
    // The thumb's top and bottom scale scroll and view + scroll by view / span, below the 32-pixel
    // header. Example: content 640, H 320 give span 608 and view 288; scroll 100 gives top 100 *
    // 288 / 608 + 32 = 79 and bottom 388 * 288 / 608 + 32 = 215.
    if (content > H && content > 32) {
      track = {W - 12, 32, W - 4, H - 2};
      const int64_t span = content - 32, view = H - 32;
      thumb = {W - 12, (int32_t)((int64_t)scroll * view / span + 32), W - 4,
               (int32_t)((view + scroll) * view / span + 32)};
      FillRect(bitmap, kLineColor, track);
      FillRect(bitmap, kThumbColor, thumb);
    }
  }
  DrawLayoutChildren();
  // Cleared only after the children have drawn.
  dirty = false;
  if (present) Present();
  return 0;
}

// Each play-position broadcast marks the page dirty so that the current row follows the play head.
int32_t CViewPropSubttFormatSubtxt::OnAppEvent(int32_t code, int32_t value) {
  if (!viewShow) return 0;
  CViewPropTabViewBase::OnAppEvent(code, value);
  if (code == CViewInst::kBroadcastPlayPos) SetDirty(true);
  return 0;
}

// ---- Children ----------------------------------------------------------------------------------

int32_t CViewPropSubttFormatSubtxt::OnChildEvent(CViewBase* sender, int32_t code) {
  // The export and check-list buttons act on release; the check list is only requested, by posting
  // kEvOpenCheckList.
  if (!inst || !inst->currentItem) return kNotCurrent;
  if (code == kMouseLUp && sender) {
    if (sender->GetViewID() == kExportSrtId) return ExportSrt();
    if (sender->GetViewID() == kExportDocId) return ExportText();
    // The check list of the item's lines is a dialog of the main view.
    if (sender->GetViewID() == kCorrectId) return inst->PostEvent(kEvOpenCheckList, 0, 0, nullptr, 0);
  }
  return CViewPropTabViewBase::OnChildEvent(sender, code);
}

int32_t CViewPropSubttFormatSubtxt::OnChildNotify(CViewBase*, int32_t kind, int32_t, int32_t) {
  // Notify kind 7 hides the edit box and releases mouse capture if the box still holds it.
  if (kind == 7 && edit) {
    edit->SetShow(false);
    if (CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr)
      if (root->captureView == edit) root->captureView = nullptr;
    SetDirty(true);
  }
  return 0;
}

// ---- Mouse -------------------------------------------------------------------------------------

void CViewPropSubttFormatSubtxt::PagePoint(int32_t x, int32_t y, int32_t* px, int32_t* py) {
  *px = x - GetScreenLeft();
  *py = y - GetScreenTop();
}

// Draws the board pane at once with present instead of only marking it, so it shows the new play
// position or lines immediately.
void CViewPropSubttFormatSubtxt::RedrawBoard() {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && root->boardPane) {
    root->boardPane->SetDirty(true);
    root->boardPane->Draw(true);
  }
}

// The parent is marked dirty too before the redraw request.
void CViewPropSubttFormatSubtxt::Changed() {
  SetDirty(true);
  if (parent) parent->SetDirty(true);
  RequestRedraw(this);
}

// Keeps scroll between 0 and content + 32 - height. Example: content 640 and height 300 allow at
// most 372.
void CViewPropSubttFormatSubtxt::ClampScroll() {
  if (scroll < 0) scroll = 0;
  const int32_t height = GetHeight();
  if (content < height + scroll - 32) scroll = content + 32 - height;
  if (scroll < 0) scroll = 0;
}

// Scrolls 20 pixels per wheel unit, 80 with Ctrl, 120 with Shift and 480 with both; a positive dy
// scrolls towards the top.
int32_t CViewPropSubttFormatSubtxt::OnMouseWheel(int32_t x, int32_t y, int32_t, int32_t dy) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  int32_t step = 20;
  const bool ctrl = inst && inst->controlDown, shift = inst && inst->shiftDown;
  if (ctrl && shift)
    step = 480;
  else if (shift)
    step = 120;
  else if (ctrl)
    step = 80;
  scroll -= dy * step;
  ClampScroll();
  lastScrollTime = TimeGetTick();
  Changed();
  return 0;
}

// Asks the engine to insert a line at the row's index, spanning the second before that line's
// start; for example, a line at 5000 gets a new line at 4000..5000. The play head then moves to
// the middle of the new line (item start + 4500), and clearing shownItem makes the next draw
// recount the content.
int32_t CViewPropSubttFormatSubtxt::InsertBefore(const CTextPos* row) {
  if (!row || row->entry < 0 || row->entry >= (int32_t)lines.size() || !inst) return kErrArg;
  CViewEngn* bridge = PropBridge(inst);
  void* item = inst->currentItem;
  if (!bridge || !item) return kErrState;
  const Line& at = lines[row->entry];
  qorSentenceTime t;
  t.index = row->entry;
  t.start = at.start - 1000;
  t.end = at.start;
  qorSentenceEdit e;
  e.count = 1;
  e.times = &t;
  const int64_t itemStart = ItemStart();
  int32_t r = bridge->SetParam(item, QOR_PARAM_SENTENCE_INSERT, 0, 0, &e, true);
  // A failed insert saves nothing and leaves the play head in place.
  if (r != kOk) return r;
  bridge->SaveProject(nullptr, false);
  inst->SetPlayPos(itemStart + t.start + 500, 0, 0);
  RedrawBoard();
  shownItem = nullptr;  // the content height changes
  return 0;
}

// Deletes the line at the row's index, then saves, requests the canvas and board redraws, and
// forces a recount of the content height.
int32_t CViewPropSubttFormatSubtxt::DeleteLine(const CTextPos* row) {
  if (!row || row->entry < 0 || !inst) return kErrArg;
  CViewEngn* bridge = PropBridge(inst);
  void* item = inst->currentItem;
  if (!bridge || !item) return kErrState;
  const int32_t index = row->entry;
  qorSentenceEdit e;
  e.count = 1;
  e.indexes = &index;
  int32_t r = bridge->SetParam(item, QOR_PARAM_SENTENCE_DELETE, 0, 0, &e, true);
  if (r != kOk) return r;
  bridge->SaveProject(nullptr, false);
  PropRequestCanvas(inst);
  RedrawBoard();
  shownItem = nullptr;
  return 0;
}

// Moves without bit 1 of flags are ignored; children get each event first, and a 0 from them ends
// handling. Only left down, left up and moves reach the page's own code.
int32_t CViewPropSubttFormatSubtxt::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  if (code == kMouseMove && !(flags & 1)) return 0;
  if (CViewPropTabViewBase::DispatchMouse(code, x, y, flags, extra) == 0) return 0;
  if (code != kMouseLDown && code != kMouseLUp && code != kMouseMove) return kNotAvailable;
  int32_t px = 0, py = 0;
  PagePoint(x, y, &px, &py);
  // At least 1, so the scaling of pixels to content below never divides by zero.
  const int32_t height = GetHeight() > 0 ? GetHeight() : 1;
  const bool editing = edit && edit->IsShow();
  if (code == kMouseLDown) {
    // A press on the track records the time; a press on the thumb also starts a drag, remembered
    // by the press's y and the scroll at that moment.
    if (Inside(track, px, py)) {
      lastScrollTime = TimeGetTick();
      if (Inside(thumb, px, py)) {
        dragging = true;
        pressY = py;
        pressScroll = scroll;
      }
    } else {
      // Two presses are judged by when they happened, not by when they were
      // handled: a busy interface handles both late, or the second one late.
      const uint32_t now = ViewPressStamp() ? ViewPressStamp() : (uint32_t)TimeGetTick();
      // A second press within 300 ms, outside the track and with the box closed, opens the edit
      // box on the current row and captures the mouse to it; clearing the flag makes a third press
      // start over.
      if (pressedBefore && now - lastPressTime < (uint32_t)kDoublePressMs && edit && !editing) {
        const CTextPos* cur = CurrentLine();
        edit->SetShow(true);
        // A line's own text; the single row of an item without lines edits
        // the item's text, which the box loads itself.
        if (cur && cur->entry >= 0 && cur->entry < (int32_t)lines.size())
          edit->CViewEditTxt::SetText(lines[cur->entry].text.c_str());
        else
          edit->LoadFromItem(nullptr);
        if (CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView)) root->captureView = edit;
        pressedBefore = false;
        Changed();
        return 0;
      }
      lastPressTime = now;
      pressedBefore = true;
    }
  } else if (code == kMouseMove) {
    if (dragging) {
      lastScrollTime = TimeGetTick();
      // A drag moves scroll in proportion content / height. Example: content 640 and height 320
      // turn a 10-pixel drag into 20.
      scroll = (int32_t)(pressScroll + (int64_t)(py - pressY) * content / height);
      ClampScroll();
    }
  } else {
    // A release ends any drag; a release on the track outside the thumb pages by the distance to
    // the thumb, scaled as in a drag.
    dragging = false;
    const CTextPos* cur = CurrentLine();
    if (Inside(track, px, py)) {
      if (py > thumb.bottom) {
        scroll += (int32_t)((int64_t)(py - thumb.bottom) * content / height);
        if (scroll > content + 32 - height) scroll = content + 32 - height;
        if (scroll < 0) scroll = 0;
      } else if (py < thumb.top) {
        scroll -= (int32_t)((int64_t)(thumb.top - py) * content / height);
        if (scroll < 0) scroll = 0;
      }
    } else if (cur && cur->entry >= 0 && !editing && Inside(cur->newIcon, px, py)) {
      CTextPos row = *cur;
      InsertBefore(&row);
    } else if (cur && cur->entry >= 0 && !editing && Inside(cur->delIcon, px, py)) {
      CTextPos row = *cur;
      DeleteLine(&row);
    } else {
      for (size_t i = 0; i < records.size(); ++i) {
        if (!Inside(records[i].band, px, py)) continue;
        currentRow = (int32_t)i;
        const int32_t entry = records[i].entry;
        if (entry >= 0 && entry < (int32_t)lines.size()) {
          inst->SetPlayPos(ItemStart() + (lines[entry].start + lines[entry].end) / 2, 0, 0);
          RedrawBoard();
        }
        break;
      }
      const CTextPos* now = CurrentLine();
      // The hidden edit box is placed over the current row, 46 pixels in from the band's left and
      // 8 from its right, so that a later double press opens it in place.
      if (edit && now) {
        edit->SetViewLeft(now->band.left + 46);
        edit->SetViewTop(now->band.top - 3);
        edit->SetViewWidth(now->band.right - 8 - (now->band.left + 46));
        edit->SetViewHeight(now->band.bottom - now->band.top);
        edit->Relayout();
      }
    }
  }
  Changed();
  return 0;
}

// ---- Export ------------------------------------------------------------------------------------

int32_t CViewPropSubttFormatSubtxt::ChooseSavePath(const char* proposed, SaveAnswer answer) {
  // Opens the main window's file dialog without waiting; the answer comes later through the
  // callback, so the exports return before anything is written.
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (!root) return kErrFailed;
  return root->FileDialogAsync(14, false, true, proposed, 256, answer);
}

// Copies the item's subtitle source file unchanged to the chosen path; without a non-empty source
// path it returns kNotCurrent. The proposed name carries the current time in seconds.
int32_t CViewPropSubttFormatSubtxt::ExportSrt() {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !inst || !inst->currentItem) return kNotCurrent;
  const char* source = nullptr;
  if (bridge->GetParam(inst->currentItem, QOR_PARAM_SUBTT_FILE, nullptr, nullptr, &source) != kOk || !source ||
      !*source)
    return kNotCurrent;
  char name[256];
  snprintf(name, sizeof(name), "qor_%u.srt", (uint32_t)time(nullptr));
  const std::string from = source;
  // The source path is captured by value because the callback runs after this function has
  // returned.
  return ChooseSavePath(name, [from](int32_t result, const char* path) {
    if (result != 0 || !path || !*path) return;
    FileCopy(from.c_str(), path);
  });
}

// Writes only the texts, each followed by CR LF, with the times dropped; a failed open or a
// negative write result gives kErrFailed.
int32_t CViewPropSubttFormatSubtxt::WriteTranscript(const char* path, const std::vector<Line>& all) {
  if (!path || !*path) return kErrFailed;
  std::string out = "\xEF\xBB\xBF";
  for (const Line& l : all) out += l.text + "\r\n";
  CFileIO file;
  if (file.Open(path, 0, 0, kIOFlagWrite) != kOk) return kErrFailed;
  const int32_t r = file.Write(out.data(), (int32_t)out.size());
  file.Close();
  return r < 0 ? kErrFailed : 0;
}

int32_t CViewPropSubttFormatSubtxt::ExportText() {
  if (!inst || !inst->currentItem) return kNotCurrent;
  // Reads from the item last counted when there is one, else from the current item; the lines are
  // captured by value, so later edits do not change an export still waiting for its path.
  std::vector<Line> all = ReadLines(inst, shownItem ? shownItem : inst->currentItem, nullptr);
  if (all.empty()) return kErrFailed;
  char name[256];
  snprintf(name, sizeof(name), "qor_%u.txt", (uint32_t)time(nullptr));
  return ChooseSavePath(name, [all](int32_t result, const char* path) {
    if (result != 0 || !path || !*path) return;
    WriteTranscript(path, all);
  });
}
