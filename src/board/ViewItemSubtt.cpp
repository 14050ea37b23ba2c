/*
 * Shows a subtitle item as one block per sentence. It keeps a local copy of the engine's sentence
 * list: text, times, speech type and per-sentence selection. Clicks select sentences. Drags and
 * trims change the local times step by step from an origin captured on the first step. When the
 * end step (kEndStep) arrives, CommitTimes writes the selected sentences' times to the engine.
 * Deletes go to the engine first and are mirrored locally only on success. With no sentences,
 * every overridden handler falls back to the base item's behaviour. ReadSentences also drops the
 * active sentence and the dragging state, so any re-read ends a gesture in progress.
 */
#include "board/ViewItemSubtt.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "core/BaseList.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "core/SubttEdit.h"
#include "engine/ViewEngn.h"
#include "view/BaseDraw.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
constexpr int32_t kNotAvail = (int32_t)0x80100008;
constexpr uint32_t kBodyGrey = 0xFF444444;
constexpr uint32_t kFrameGrey = 0xFFAAAAAA;
constexpr uint32_t kBarColor = 0xFF817803;
}  // namespace

// A view created from a track reads no sentences until it is bound to an engine item.
CViewItemSubtt::CViewItemSubtt(CViewBoardTrack* owner, CViewInst* state) : CViewItemEvent(owner, state) { InitLook(); }

CViewItemSubtt::CViewItemSubtt(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemEvent(video, engineItem, state) {
  InitLook();
  iconPath[0] = 0;
  ReadSentences();
}

void CViewItemSubtt::InitLook() {
  SetLook("CViewItemSubtt", "boardMediaSubtt", 0xFFB8493A, "ui/board/qorTypeText.png");
  textSize = 14;
  titleOffset = 6;
  // Each bar height is one of 0, 0.2, 0.4, 0.6 or 0.8. They set the decorative bars drawn on
  // speech sentences.
  for (double& h : barHeights) h = (rand() % 5) / 5.0;
}

void CViewItemSubtt::ReadSentences() {
  sentences.clear();
  active = nullptr;
  dragging = false;
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return;
  CObjectList<qorSubttText>* list = nullptr;
  if (bridge->GetParam(item, QOR_PARAM_SUBTT_LIST, nullptr, nullptr, &list) != kOk || !list) return;
  POSITION pos = list->GetHeadPosition();
  while (pos) {
    const qorSubttText* t = list->GetNext(pos);
    // Null entries in the engine list are skipped.
    if (!t) continue;
    Sentence s;
    s.text = t->Text;
    s.start = t->Start;
    s.end = t->End;
    s.speechType = t->SpeechType;
    sentences.push_back(s);
  }
}

int32_t CViewItemSubtt::InitFromEngine(void* engineItem) {
  // The board re-reads its views after a drop (also one that went nowhere):
  // a re-read of the same item with the same sentences keeps which of them
  // are selected. A new binding (open, undo, redo) starts unselected.
  std::vector<bool> keep;
  if (engineItem && engineItem == item)
    for (const Sentence& s : sentences) keep.push_back(s.selected);
  const int32_t r = CViewItemBase::InitFromEngine(engineItem);
  ReadSentences();
  // Selection is restored by index and only when the sentence count is unchanged.
  if (keep.size() == sentences.size())
    for (size_t i = 0; i < keep.size(); ++i) sentences[i].selected = keep[i];
  return r;
}

int32_t CViewItemSubtt::SetSelected(bool on) {
  // Deselecting the item clears every sentence's selection. Selecting it leaves sentence
  // selections as they were.
  if (!on)
    for (Sentence& s : sentences) s.selected = false;
  return CViewItemBase::SetSelected(on);
}

int32_t CViewItemSubtt::CountSelected() {
  int32_t n = 0;
  for (const Sentence& s : sentences) n += s.selected ? 1 : 0;
  return n;
}

int32_t CViewItemSubtt::BlockLeft() const {
  int32_t left = bodyX;
  if (parentVideo && inst)
    left += (int32_t)((double)std::max<int64_t>(0, parentVideo->GetPosition() - inst->viewStart) / Scale());
  return left;
}

int32_t CViewItemSubtt::SentenceRect(const Sentence& s, int32_t bitmapWidth, qorRect* out) {
  if (!out || !inst) return kErrArg;
  const double T = Scale();
  int64_t left = (int64_t)((double)s.start / T);
  int64_t width = (int64_t)((double)(s.end - s.start) / T);
  // When the item starts before the view, the block is placed relative to the view start and loses
  // its hidden part. For example, with T 10, a sentence 1000..3000, start 0 and viewStart 2000:
  // left = -100 and width = 100, then left is clamped to 0 + kEdge.
  if (start < inst->viewStart) {
    left = (int64_t)((double)(s.start + start - inst->viewStart) / T);
    if (left < 0) width += left;
  }
  width = std::max<int64_t>(1, width);
  left = std::max<int64_t>(0, left) + kEdge;
  // With a bitmap width given, the block is cut so that it stops kEdge short of the right edge.
  if (bitmapWidth > 0) width = std::min<int64_t>(width, bitmapWidth - kEdge - left);
  out->left = (int32_t)left;
  out->right = (int32_t)(left + std::max<int64_t>(0, width));
  out->top = 0;
  out->bottom = 0;
  // Rows are left at 0 for callers to fill. Blocks narrower than kEdge report kNotAvail, so hit
  // tests skip them.
  return width < kEdge ? kNotAvail : 0;
}

CViewItemSubtt::Sentence* CViewItemSubtt::SentenceAt(int32_t x, bool selectedOnly) {
  const int32_t base = BlockLeft();
  for (Sentence& s : sentences) {
    if (selectedOnly && !s.selected) continue;
    qorRect r;
    if (SentenceRect(s, 0, &r) != 0) continue;
    // The bounds are inclusive at both ends; the first sentence in list order wins.
    if (x >= base + r.left && x <= base + r.right) return &s;
  }
  return nullptr;
}

bool CViewItemSubtt::PartAt(int32_t x, int32_t) { return SentenceAt(x, false) != nullptr; }

int32_t CViewItemSubtt::HitZone(int32_t x, int32_t y) {
  const int32_t selectedCount = CountSelected();
  const int32_t base = BlockLeft();
  for (Sentence& s : sentences) {
    if (!s.selected) continue;
    qorRect r;
    // Only selected sentences at least minWidth wide take part in the hit test.
    if (SentenceRect(s, 0, &r) != 0 || r.right - r.left < minWidth) continue;
    const int32_t l = base + r.left, rr = base + r.right;
    if (x < l || x > rr) continue;
    // With several sentences selected, any hit means moving them together, never trimming one
    // edge.
    if (selectedCount > 1) return kZoneSentences;
    // Within 8 px of an edge, a single selected sentence is trimmed at that edge.
    if (x - l <= 8) return kHitStart;
    if (rr - x <= 8) return kHitEnd;
    return kZoneSentences;
  }
  return CViewItemBase::HitZone(x, y);
}

int32_t CViewItemSubtt::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Sentence clicks are handled only when bit 1 of flags is set; otherwise the event handler takes
  // over.
  if (sentences.empty() || !(flags & 1)) return CViewItemEvent::OnMouseEvent(code, x, y, flags, extra);
  UpdateBody();
  if (x < bodyX || x > bodyX + bodyWidth) return kNotAvail;
  if (code == kMouseLDown) {
    // The press remembers a selected sentence under it. OnMove and OnTrim need one to move
    // sentences.
    active = SentenceAt(x, true);
    return 0;
  }
  if (code != kMouseLUp) return 0;
  active = nullptr;
  frameColor = 0xFFFFFFFF;
  // A release that ends a drag keeps the selection and resets the drag origins.
  if (dragging) {
    dragging = false;
    for (Sentence& s : sentences) s.dragStart = s.dragEnd = -1;
    return 0;
  }
  // Clicking changes the sentence selection only while the item itself is selected.
  if (selected) {
    Sentence* under = SentenceAt(x, false);
    const double T = Scale();
    // Sentences must be strictly wider than minWidth pixels to be selectable.
    auto wide = [&](const Sentence& s) { return (double)(s.end - s.start) / T > minWidth; };
    if (inst && (inst->controlDown || inst->shiftDown)) {
      // Control or Shift toggles the sentence under the pointer. A plain click makes it the only
      // selected one.
      if (under && wide(*under)) under->selected = !under->selected;
    } else {
      for (Sentence& s : sentences) s.selected = false;
      if (under && wide(*under)) under->selected = true;
    }
    if (under && under->selected) frameColor = 0xFF888888;
    dirty = true;
  }
  if (inst && inst->rootView) inst->rootView->OnSelectItem(item);
  return 0;
}

int32_t CViewItemSubtt::CommitTimes() {
  std::vector<qorSentenceTime> times;
  // The edit carries the list index and current times of each selected sentence.
  for (size_t i = 0; i < sentences.size(); ++i)
    if (sentences[i].selected) {
      qorSentenceTime t;
      t.index = (int32_t)i;
      t.start = sentences[i].start;
      t.end = sentences[i].end;
      times.push_back(t);
    }
  // With nothing selected, no edit is sent and 0 is returned.
  if (times.empty()) return 0;
  qorSentenceEdit edit;
  edit.count = (int32_t)times.size();
  edit.times = times.data();
  CViewEngn* bridge = Bridge();
  // A refused edit leaves the engine's sentences as they were: the view
  // shows them again.
  if (!bridge || !item || bridge->SetParam(item, QOR_PARAM_SENTENCE_TIMES, 0, 0, &edit, true) != kOk) {
    ReadSentences();
    return kErrFailed;
  }
  return 0;
}

int32_t CViewItemSubtt::OnMove(AVFrame* dragBitmap, int32_t y, int32_t dx, int32_t dy) {
  if (CountSelected() == 0 || !active) return CViewItemBase::OnMove(dragBitmap, y, dx, dy);
  // The end step resets the drag origins and writes the final times.
  if (dx == (int32_t)kEndStep) {
    for (Sentence& s : sentences) s.dragStart = s.dragEnd = -1;
    const int32_t r = CommitTimes();
    dirty = true;
    return r;
  }
  // The pixel distance is converted to ms with the zoom. With no view state, one ms per pixel is
  // assumed.
  const int64_t shift = (int64_t)((double)dx * (inst ? inst->zoom : 1.0));
  for (Sentence& s : sentences) {
    if (!s.selected) continue;
    // The origin is captured once per drag, so dx is the total distance from the press, not a step
    // delta.
    if (s.dragStart < 0) {
      s.dragStart = s.start;
      s.dragEnd = s.end;
    }
    s.start = std::max<int64_t>(0, s.dragStart + shift);
    // Times are kept within 0 and the item's out value, and the end never falls below the start.
    s.end = std::min<int64_t>(s.dragEnd + shift, out);
    if (s.end < s.start) s.end = s.start;
  }
  dragging = true;
  dirty = true;
  return 0;
}

int32_t CViewItemSubtt::OnTrim(int32_t code, int64_t d, int32_t zone) {
  const int32_t n = CountSelected();
  // Trimming several sentences at once is refused.
  if (n > 1) return kNotAvail;
  if (n == 0) {
    // With no sentence selected, the start edge of the selected item is dragged; other cases go to
    // the base trim.
    if (zone == kHitStart && selected) return DragStartEdge(code, d, zone);
    return CViewItemBase::OnTrim(code, d, zone);
  }
  Sentence* s = nullptr;
  // Exactly one sentence is selected here; the loop finds it.
  for (Sentence& e : sentences)
    if (e.selected) s = &e;
  if (d == kEndStep) {
    s->dragStart = s->dragEnd = -1;
    dragging = false;
    dirty = true;
    // 1 tells the board's trim that the engine's item changed.
    return CommitTimes() == 0 ? 1 : kErrFailed;
  }
  if (s->dragStart < 0) {
    s->dragStart = s->start;
    s->dragEnd = s->end;
  }
  if (zone == kHitStart) {
    s->start = std::max<int64_t>(0, s->dragStart + d);
    // A start pushed to or past the end is set to minLength before the end.
    if (s->start >= s->end) s->start = s->end - minLength;
  } else if (zone == kHitEnd) {
    s->end = s->dragEnd + d;
    // An end pulled to or before the start is set to minLength after the start.
    if (s->end <= s->start) s->end = s->start + minLength;
  }
  s->end = std::min(s->end, out);
  dragging = true;
  dirty = true;
  return 0;
}

int32_t CViewItemSubtt::DeleteSelectedParts() {
  std::vector<int32_t> doomed;
  for (size_t i = 0; i < sentences.size(); ++i)
    if (sentences[i].selected) doomed.push_back((int32_t)i);
  if (doomed.empty()) return kNotAvail;
  qorSentenceEdit edit;
  edit.count = (int32_t)doomed.size();
  edit.indexes = doomed.data();
  CViewEngn* bridge = Bridge();
  if (!bridge || !item || bridge->SetParam(item, QOR_PARAM_SENTENCE_DELETE, 0, 0, &edit, true) != kOk)
    return kErrFailed;
  // Indexes are erased from the highest down, so the earlier ones stay valid.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) sentences.erase(sentences.begin() + *it);
  active = nullptr;
  dirty = true;
  return 0;
}

int32_t CViewItemSubtt::Paint(AVFrame* rowBitmap, bool full) {
  // The times the common refresh reads are the whole item's.
  if (CViewEngn* bridge = Bridge())
    if (item) bridge->SetParam(item, QOR_PARAM_SUBTT_CURRENT, 0, 0, nullptr, false);
  // Texts are refreshed from the engine before each paint; times are left as the view holds them.
  SyncTexts();
  return CViewItemBase::Paint(rowBitmap, full);
}

void CViewItemSubtt::SyncTexts() {
  CViewEngn* bridge = Bridge();
  CObjectList<qorSubttText>* list = nullptr;
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_SUBTT_LIST, nullptr, nullptr, &list) != kOk || !list) return;
  // When the counts differ, the lists cannot be matched by position, so nothing is changed.
  if (list->GetCount() != (int32_t)sentences.size()) return;
  POSITION pos = list->GetHeadPosition();
  for (Sentence& s : sentences)
    if (const qorSubttText* t = list->GetNext(pos)) s.text = t->Text;
}

int32_t CViewItemSubtt::DrawSpeechWave(AVFrame* bitmap) {
  if (!bitmap || sentences.empty()) return 0;
  return 0;
}

int32_t CViewItemSubtt::DrawBody(AVFrame* bitmap) {
  if (sentences.empty()) return CViewItemBase::DrawBody(bitmap);
  if (!bitmap || bitmap->width <= 0) return kNotAvail;
  // Remembers the width of the last bitmap drawn into.
  lastBitmapWidth = bitmap->width;
  const int32_t W = bitmap->width, H = bitmap->height;
  // The body is inset 4 rows from the row top and is rowHeight-8 rows high.
  qorRect body = {0, std::max(0, H - rowHeight + 4), W, 0};
  body.bottom = body.top + rowHeight - 8;
  FrameFillRoundRect(bitmap, kBodyGrey, &body, 5);
  if (AVFrame* icon = LoadPicture(&iconPicture, &iconTried, iconPath)) {
    qorRect at = {4, body.top + (body.bottom - body.top - icon->height) / 2, 4 + icon->width, 0};
    at.bottom = at.top + icon->height;
    // The icon is blended 4 px from the left, centred vertically, and only where it fits the
    // bitmap.
    if (at.right <= W && at.top >= 0 && at.bottom <= H) FrameBlend(bitmap, icon, &at);
  }
  for (Sentence& s : sentences) DrawSentence(bitmap, s);
  return 0;
}

int32_t CViewItemSubtt::DrawSentence(AVFrame* bitmap, Sentence& s) {
  if (!inst || !bitmap) return kErrArg;
  // Sentences wholly outside the visible time range are not drawn.
  if (!(start + s.start < inst->viewEnd && start + s.end > inst->viewStart)) return 0;
  qorRect r;
  if (SentenceRect(s, bitmap->width, &r) != 0) return 0;
  // Blocks are placed from the row's inset; the body bitmap starts at it.
  r.left -= kEdge;
  r.right -= kEdge;
  // A block that has become too narrow is deselected, so it cannot be moved or trimmed by itself.
  if (r.right - r.left < minWidth) s.selected = false;
  const int32_t H = bitmap->height;
  r.top = std::max(0, H - rowHeight + 4);
  r.bottom = r.top + rowHeight - 8;
  const int32_t w = r.right - r.left;
  if (s.selected && selected) {
    // Blocks narrower than 9 px get square corners, because a 4 px radius needs room on both
    // sides.
    if (w < 9) {
      FrameFillRect(bitmap, kFrameGrey, &r);
    } else {
      FrameFillRoundRect(bitmap, kFrameGrey, &r, 4);
      // A 2 px grey frame around the body colour marks a sentence selected within a selected item.
      qorRect inner = {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
      FrameFillRoundRect(bitmap, bodyColor, &inner, 4);
    }
  } else if (w >= 9) {
    FrameFillRoundRect(bitmap, bodyColor, &r, 4);
  } else {
    FrameFillRect(bitmap, bodyColor, &r);
  }
  // Bars and text are drawn only on blocks wider than 12 px.
  if (w > 12) {
    if (s.speechType != 0) {
      const int32_t bodyHeight = rowHeight - 8;
      for (int32_t x = r.left, k = 0; x + 4 < r.right; x += 4, ++k) {
        // Bars every 4 px rise from the bitmap's bottom, up to two thirds of the body height times
        // the stored height, cycling through 64 entries.
        qorRect bar = {x, H - (int32_t)(2.0 * bodyHeight / 3 * barHeights[k % 64]), x + 4, r.bottom};
        if (bar.top < bar.bottom) FrameFillRect(bitmap, kBarColor, &bar);
      }
    }
    if (inst->painter && !s.text.empty()) {
      qorRect t = {r.left, r.top + 6, r.right, r.bottom};
      qorTextStyle style = inst->textStyle;
      style.color = 0xFFDDDDDD;
      style.size = textSize;
      inst->painter->DrawText(bitmap, s.text.c_str(), &t, &style, true);
    }
  }
  return 0;
}

int32_t CViewItemSubtt::DrawTitle(AVFrame* bitmap, const qorRect* rect) {
  // With sentences shown, the item title is not drawn.
  if (!sentences.empty()) return 0;
  return CViewItemBase::DrawTitle(bitmap, rect);
}
