/*
 * Lists every item of every track the engine reports as a scrollable table drawn into the panel's
 * bitmap. Each non-empty track gets a header row, followed by its items and the items attached to
 * them, with start, length, type icon and name. Rebuild reads the engine into rows, keeping each
 * track's fold state, and Measure sets the content height and resets the scroll. DrawList paints
 * the visible rows and records their hit rectangles, which DispatchMouse then tests in table
 * coordinates. Clicks select a row and seek to it, fold a track or delete the selected item, while
 * the wheel and scrollbar change the scroll.
 */
#include "prop/ViewPropMovieItems.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "view/BaseDraw.h"
#include "view/BaseRes.h"
#include "view/ViewBaseProp.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewLinks.h"

using namespace qor;

namespace {

const uint32_t kLineColor = 0xff444444;
const uint32_t kNameColor = 0xff888888;
const uint32_t kSelectedColor = 0xffdddddd;
const uint32_t kTimeColor = 0xffaaaaaa;
const uint32_t kThumbColor = 0xff888888;

// Column edges.
const int32_t kTimeLeft = 12, kTimeRight = 92, kDurLeft = 108, kDurRight = 172, kIconLeft = 180;

// Type icons by item type; the text icon is a little larger.
const char* const kTypeIconFiles[9] = {nullptr,
                                       "res/ui/media/qorVideo.png",
                                       "res/ui/media/qorAudio.png",
                                       "res/ui/media/qorImage.png",
                                       "res/ui/media/qorText.png",
                                       "res/ui/media/qorFilter.png",
                                       "res/ui/media/qorEffect.png",
                                       "res/ui/media/qorSwitch.png",
                                       "res/ui/media/qorColor.png"};

// A picture of the interface archive as RGBA at the size.
AVFrame* DecodePicture(CViewInst* inst, const char* path, int32_t width, int32_t height) {
  return ViewDecodeResource(inst, path, width, height);
}

// Left and top edges are inclusive and right and bottom edges exclusive, so a zeroed rectangle
// never matches. This is how rows not drawn in the last pass are kept from being hit.
bool Inside(const qorRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

CViewPropMovieItems::CViewPropMovieItems(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropMovieItems");
}

// Index 0 of typeIcons is never loaded; freeing runs over every slot anyway.
CViewPropMovieItems::~CViewPropMovieItems() {
  ClearList();
  for (AVFrame*& f : typeIcons) ViewFreeFrame(&f);
  ViewFreeFrame(&deleteIcon);
  ViewFreeFrame(&showIcon);
  ViewFreeFrame(&hideIcon);
}

// Registers the page with the nearest CViewProp among the parent and its ancestors.
int32_t CViewPropMovieItems::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropTabViewBase::Create(p, node);
  if (r != 0) return r;
  LoadPictures();
  for (CViewBase* v = p; v; v = v->GetParent())
    if (CViewProp* host = dynamic_cast<CViewProp*>(v)) {
      host->SetMovieItems(this);
      break;
    }
  return 0;
}

void CViewPropMovieItems::LoadPictures() {
  for (int32_t t = 1; t <= 8; ++t) {
    // The index is the item type, so DrawList can look icons up directly; type 4 gets 20 pixels,
    // the others 18.
    const int32_t side = t == 4 ? 20 : 18;
    typeIcons[t] = DecodePicture(inst, kTypeIconFiles[t], side, side);
  }
  deleteIcon = DecodePicture(inst, "res/ui/prop/qorSubttDel.png", 20, 20);
  showIcon = DecodePicture(inst, "res/ui/prop/qorPropShow.png", 18, 18);
  hideIcon = DecodePicture(inst, "res/ui/prop/qorPropHide.png", 18, 18);
}

int32_t CViewPropMovieItems::CreateChild(CJsonNode* node) {
  // Nodes naming a subtitle editor are skipped: no child is made, and success is returned.
  if (node && node->m_pName && strstr(node->m_pName, "viewEditSubtext")) return 0;
  return CViewPropTabViewBase::CreateChild(node);
}

// The rows own their entries, so the selection, which points into them, must be dropped too.
int32_t CViewPropMovieItems::ClearList() {
  rows.clear();
  selected = nullptr;
  return 0;
}

// attached is normalised to 0 or 1. Fields whose read fails keep their defaults, and the name is
// copied into the row.
int32_t CViewPropMovieItems::AddItemRow(void* item, int32_t attached) {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !item) return kErrState;
  std::unique_ptr<CItemInfo> row(new CItemInfo());
  row->item = item;
  row->attached = attached ? 1 : 0;
  int32_t type = 0;
  if (bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr) == kOk) row->type = type;
  int64_t t = 0;
  if (bridge->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &t, nullptr) == kOk) row->start = t;
  t = 0;
  if (bridge->GetParam(item, QOR_TIME_MOVIE_END, nullptr, &t, nullptr) == kOk) row->end = t;
  const char* name = nullptr;
  if (bridge->GetParam(item, QOR_PARAM_ITEM_NAME, nullptr, nullptr, &name) == kOk && name) row->name = name;
  rows.push_back(std::move(row));
  return 0;
}

// Header rows always count, and item rows only when their track is unfolded. Two tracks with three
// and two items, the second folded, give five rows: kTableTop plus five row heights.
int32_t CViewPropMovieItems::Measure() {
  int32_t height = kTableTop;
  bool folded = false;
  for (const auto& row : rows) {
    if (!row->item) {
      folded = row->folded != 0;
      height += kRowHeight;
    } else if (!folded) {
      height += kRowHeight;
    }
  }
  content = height;
  scroll = 0;
  return 0;
}

int32_t CViewPropMovieItems::Rebuild() {
  rebuild = false;
  // Fold states are saved by track index before the rows are cleared, so a rebuild keeps tracks
  // folded.
  std::map<int32_t, uint8_t> folds;
  for (const auto& row : rows)
    if (!row->item) folds[row->trackIndex] = row->folded;
  ClearList();
  CViewEngn* bridge = PropBridge(inst);
  const int32_t count = bridge ? bridge->GetTrackCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t index = -1;
    void* trackHandle = bridge->GetTrackAt(i, &index);
    if (!trackHandle || index < 0) continue;
    const int32_t items = bridge->GetItemCount(trackHandle);
    // Tracks without items get no header row.
    if (items <= 0) continue;
    std::unique_ptr<CItemInfo> head(new CItemInfo());
    head->track = trackHandle;
    head->trackIndex = index;
    auto fold = folds.find(index);
    head->folded = fold == folds.end() ? 0 : fold->second;
    char name[64];
    snprintf(name, sizeof(name), "轨道 %d", index);
    head->name = name;
    rows.push_back(std::move(head));
    for (int32_t k = 0; k < items; ++k) {
      void* item = bridge->GetItemAt(trackHandle, k);
      if (!item) continue;
      AddItemRow(item, 0);
      // The items attached to this one, by position until none answers.
      for (int32_t a = 0; a < 1024; ++a) {
        void* sub = nullptr;
        int32_t at = a;
        if (bridge->GetParam(item, QOR_PARAM_SUBITEM_AT, &at, nullptr, &sub) != kOk || !sub) break;
        AddItemRow(sub, 1);
      }
    }
  }
  return Measure();
}

int32_t CViewPropMovieItems::OnReload() {
  // While hidden, the rebuild waits for the next DrawList, which checks this flag.
  if (!viewShow) {
    rebuild = true;
    return 0;
  }
  Rebuild();
  SetDirty(true);
  return 0;
}

int32_t CViewPropMovieItems::OnChildNotify(CViewBase*, int32_t kind, int32_t, int32_t) {
  // Only kind 7 marks the page for redraw.
  if (kind == 7) SetDirty(true);
  return 0;
}

// The start is in milliseconds; the frame field is the millisecond remainder in microseconds
// divided by the frame duration. 3723500 with 40000 gives "01:02:03-12".
std::string CViewPropMovieItems::FormatStart(int64_t start, int32_t frameUs) {
  if (frameUs <= 0) frameUs = 40000;
  if (start < 0) start = 0;
  char text[48];
  snprintf(text, sizeof(text), "%02d:%02d:%02d-%02d", (int32_t)(start / 3600000), (int32_t)(start / 60000 % 60),
           (int32_t)(start / 1000 % 60), (int32_t)((start % 1000) * 1000 / frameUs));
  return text;
}

// Minutes wrap at 60 and hours are not shown: 3723500 with 40000 gives "02:03-12".
std::string CViewPropMovieItems::FormatLength(int64_t length, int32_t frameUs) {
  if (frameUs <= 0) frameUs = 40000;
  if (length < 0) length = 0;
  char text[48];
  snprintf(text, sizeof(text), "%02d:%02d-%02d", (int32_t)(length / 60000 % 60), (int32_t)(length / 1000 % 60),
           (int32_t)((length % 1000) * 1000 / frameUs));
  return text;
}

void CViewPropMovieItems::DrawIcon(AVFrame* target, AVFrame* picture, const qorRect& at) {
  if (!target || !picture) return;
  // Centred in the rectangle, and only where it fits the target.
  const int32_t x = at.left + (at.right - at.left - picture->width) / 2;
  const int32_t y = at.top + (at.bottom - at.top - picture->height) / 2;
  if (x < 0 || y < 0 || x + picture->width > target->width || y + picture->height > target->height) return;
  qorRect pos = {x, y, 0, 0};
  FrameBlend(target, picture, &pos);
}

void CViewPropMovieItems::DrawString(AVFrame* target, const char* text, const qorRect& at, uint32_t color, int32_t size,
                                     int32_t align) {
  if (!target || !text || !*text || !inst || !inst->painter) return;
  qorRect r = at;
  // The rectangle is clipped to the target. Text is dropped when the remaining height is below the
  // font size.
  if (r.bottom > target->height) r.bottom = target->height;
  if (r.right > target->width) r.right = target->width;
  if (r.left < 0 || r.top < 0 || r.bottom - r.top < size || r.right <= r.left) return;
  inst->painter->DrawTextRaw(target, text, &r, color, size, align, nullptr, true);
}

int32_t CViewPropMovieItems::DrawList(AVFrame* target) {
  if (!target) return kErrArg;
  if (rows.empty() || rebuild) Rebuild();
  const int32_t W = target->width, H = target->height;
  // Header.
  const struct {
    const char* key;
    const char* fallback;
    int32_t left, right;
  } heads[] = {{"qorPosition", "Pos", kTimeLeft, kTimeRight},
               {"qorDuration", "Dur", kDurLeft, kDurRight},
               {"qorName", "Name", kIconLeft, W - 8}};
  for (const auto& h : heads) {
    // Header labels come from the instance's text table, with the short fallback used when there
    // is no instance.
    const char* text = inst ? inst->GetText(h.key, h.fallback) : h.fallback;
    DrawString(target, text, {h.left, 44, h.right, 44 + 20}, kNameColor, 14, kAlignCenter);
  }
  qorRect line = {12, 66, W - 8, 67};
  if (line.right > line.left && line.bottom <= H) FrameFillRect(target, kLineColor, &line);

  const int32_t frameUs = inst && inst->frameDuration > 0 ? inst->frameDuration : 40000;
  const int32_t pageHeight = GetHeight();
  int32_t y = kFirstRowY;
  bool folded = false;
  bool selectedDrawn = false;
  bool selectedHidden = false;
  int32_t n = -1;
  for (auto& holder : rows) {
    CItemInfo* row = holder.get();
    ++n;
    if (!row->item) folded = row->folded != 0;
    // Every row's hit rectangles are cleared first, so rows scrolled off, folded or cut off cannot
    // be clicked.
    for (qorRect& r : row->hit) r = {0, 0, 0, 0};
    // Rows are skipped by index times row height, including rows of folded tracks.
    if (n * kRowHeight < scroll) continue;
    if (row->item && folded) {
      if (row == selected) selectedHidden = true;
      continue;
    }
    if (row == selected) selectedDrawn = true;
    if (row->item) {
      const int32_t indent = row->attached ? 24 : 0;
      row->hit[CItemInfo::kHitTime] = {kTimeLeft, y, kTimeRight, y + 24};
      row->hit[CItemInfo::kHitDuration] = {kDurLeft, y, kDurRight, y + 24};
      row->hit[CItemInfo::kHitIcon] = {kIconLeft + indent, y - 2, 204 + indent, y + 24};
      row->hit[CItemInfo::kHitName] = {204 + indent, y, W - 18, y + 24};
      row->hit[CItemInfo::kHitDelete] = {W - 40, y - 4, W - 16, y + 24};
      DrawString(target, FormatStart(row->start, frameUs).c_str(), row->hit[CItemInfo::kHitTime], kTimeColor, 16,
                 kAlignLeft);
      DrawString(target, FormatLength(row->end - row->start, frameUs).c_str(), row->hit[CItemInfo::kHitDuration],
                 kTimeColor, 16, kAlignLeft);
      // Types outside 1 to 8 are drawn without an icon.
      if (row->type >= 1 && row->type <= 8) DrawIcon(target, typeIcons[row->type], row->hit[CItemInfo::kHitIcon]);
      DrawString(target, row->name.c_str(), row->hit[CItemInfo::kHitName],
                 row == selected ? kSelectedColor : kNameColor, 14, kAlignLeft);
      // The delete icon, and with it the only delete target, appears on the selected item row
      // alone.
      if (row == selected) DrawIcon(target, deleteIcon, row->hit[CItemInfo::kHitDelete]);
    } else {
      row->hit[CItemInfo::kHitIcon] = {179, y - 2, 204, y + 24};
      row->hit[CItemInfo::kHitName] = {204, y, W - 4, y + 24};
      // The header icon shows the show picture when folded and the hide picture otherwise.
      DrawIcon(target, row->folded ? showIcon : hideIcon, row->hit[CItemInfo::kHitIcon]);
      DrawString(target, row->name.c_str(), row->hit[CItemInfo::kHitName],
                 row == selected ? kSelectedColor : kNameColor, 14, kAlignLeft);
    }
    const int32_t nameTop = row->hit[CItemInfo::kHitName].top;
    y += kRowHeight;
    // The row just drawn is kept, but drawing stops once a name starts below the page.
    if (nameTop > pageHeight) break;
    qorRect sep = {12, y - 6, W - 4, y - 5};
    if (sep.top >= 0 && sep.bottom <= H && sep.right > sep.left) FrameFillRect(target, kLineColor, &sep);
  }
  // The selection stays only when its row was drawn in this pass (or is
  // hidden under a folded track).
  if (selected && !selectedDrawn && !selectedHidden) selected = nullptr;
  return 0;
}

// The scrollbar is drawn only when the content is taller than the target. Its thumb is positioned
// using the span between the table top and the content's end. With a span of 900, a view of 300
// and a scroll of 300, the thumb runs from 100 to 200 below the table top.
int32_t CViewPropMovieItems::DrawTo(AVFrame* target, const qorRect* clip) {
  int32_t r = CViewPropTabViewBase::DrawTo(target, clip);
  if (!viewShow || !target) return r;
  DrawList(target);
  const int32_t W = target->width, H = target->height;
  track = thumb = {0, 0, 0, 0};
  if (H < content && content > kTableTop) {
    track = {W - 12, kTableTop, W - 4, H - 2};
    const int64_t span = content - kTableTop, view = H - kTableTop;
    thumb.left = track.left;
    thumb.right = track.right;
    thumb.top = (int32_t)((int64_t)scroll * view / span) + kTableTop;
    thumb.bottom = (int32_t)((view + scroll) * view / span) + kTableTop;
    if (track.bottom > track.top) FrameFillRect(target, kLineColor, &track);
    qorRect shown = thumb;
    if (shown.bottom > H) shown.bottom = H;
    if (shown.bottom > shown.top && shown.top >= 0) FrameFillRect(target, kThumbColor, &shown);
  }
  return r;
}

void CViewPropMovieItems::TablePoint(int32_t x, int32_t y, int32_t* tx, int32_t* ty) {
  // The table is drawn in the movie panel's bitmap: the page's own offset in
  // the panel (the tab strip above it) is added back.
  *tx = x - GetScreenLeft() + rect.left;
  *ty = y - GetScreenTop() + rect.top;
}

void CViewPropMovieItems::Changed() {
  SetDirty(true);
  if (parent) parent->SetDirty(true);
  RequestRedraw(this);
}

int32_t CViewPropMovieItems::OnMouseWheel(int32_t x, int32_t y, int32_t, int32_t wheel) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  // One wheel unit scrolls 20 pixels, 80 with Control held, and 120 or 480 with Shift added. The
  // last row may scroll up to the page's bottom edge.
  int32_t step = 2;
  if (inst && inst->controlDown) step = 8;
  if (inst && inst->shiftDown) step *= 6;
  int64_t next = (int64_t)scroll - (int64_t)wheel * step * 10;
  const int64_t most = (int64_t)content + kRowHeight - GetHeight();
  if (next > most) next = most;
  if (next < 0) next = 0;
  scroll = (int32_t)next;
  Changed();
  return 0;
}

// Marks the row's board view as selected and posts the delete-selected event. Fails when the item
// has no view on the board.
int32_t CViewPropMovieItems::DeleteRow(CItemInfo* row) {
  if (!row || !row->item || !inst || !inst->boardLink) return kErrState;
  CViewItemBase* view = inst->boardLink->FindItemView(row->item);
  if (!view) return kErrState;
  inst->boardLink->MarkViewSelected(view, true);
  if (row->type == 1 && !row->attached) {
    // Items attached to a video go with it; their own views are not marked.
    CViewEngn* bridge = PropBridge(inst);
    for (int32_t a = 0; bridge && a < 1024; ++a) {
      void* sub = nullptr;
      int32_t at = a;
      if (bridge->GetParam(row->item, QOR_PARAM_SUBITEM_AT, &at, nullptr, &sub) != kOk || !sub) break;
      if (CViewItemBase* subView = inst->boardLink->FindItemView(sub))
        inst->boardLink->MarkViewSelected(subView, false);
    }
  }
  return inst->PostEvent(kEventDeleteSelected, 0, 0, nullptr, 0);
}

int32_t CViewPropMovieItems::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  if (code != kMouseLDown && code != kMouseLUp && code != kMouseMove) return kNotAvailable;
  // Moves without flag bit 1 are ignored.
  if (code == kMouseMove && !(flags & 1)) return 0;
  int32_t px = 0, py = 0;
  TablePoint(x, y, &px, &py);
  const int32_t height = GetHeight() > 0 ? GetHeight() : 1;
  if (code == kMouseLDown) {
    // A drag starts only from a press on the thumb.
    if (Inside(track, px, py) && Inside(thumb, px, py)) {
      dragging = true;
      dragY = py;
      dragScroll = scroll;
    }
  } else if (code == kMouseMove) {
    if (!dragging) return 0;
    // The pixel delta is scaled by content over page height. With content 1200 and height 400, a
    // 10-pixel drag scrolls by 30.
    int64_t next = (int64_t)(py - dragY) * content / height + dragScroll;
    const int64_t most = (int64_t)content + kTableTop - height;
    if (next > most) next = most;
    if (next < 0) next = 0;
    scroll = (int32_t)next;
  } else {
    const bool inTrack = Inside(track, px, py);
    // A release outside the track, or one that ends a drag, is handled as a click on the table.
    if (!inTrack || dragging) {
      if (selected && Inside(selected->hit[CItemInfo::kHitIcon], px, py)) {
        // Clicking the selected row's icon folds or unfolds it only when it is a track header.
        if (!selected->item) selected->folded = selected->folded ? 0 : 1;
      } else if (selected && selected->item && Inside(selected->hit[CItemInfo::kHitDelete], px, py)) {
        DeleteRow(selected);
      } else {
        // The first row whose icon or name rectangle holds the point is selected. Item rows also
        // move the play position to their start and redraw the board.
        for (auto& holder : rows) {
          CItemInfo* row = holder.get();
          if (!Inside(row->hit[CItemInfo::kHitIcon], px, py) && !Inside(row->hit[CItemInfo::kHitName], px, py))
            continue;
          selected = row;
          if (row->item && inst) {
            inst->SetPlayPos(row->start, 0, 0);
            CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
            if (root && root->boardPane) {
              root->boardPane->SetDirty(true);
              root->boardPane->Draw(true);
            }
          }
          break;
        }
      }
    } else if (py > thumb.bottom) {
      // Paging stops where the wheel stops: the last row stays in view.
      int64_t next = (int64_t)scroll + (int64_t)(py - thumb.bottom) * content / height;
      const int64_t most = (int64_t)content + kRowHeight - height;
      if (next > most) next = most;
      scroll = next < 0 ? 0 : (int32_t)next;
    } else if (py < thumb.top) {
      int64_t next = (int64_t)scroll - (int64_t)(thumb.top - py) * content / height;
      scroll = next < 0 ? 0 : (int32_t)next;
    }
    // Every release ends a drag, whatever it hit.
    dragging = false;
  }
  // Every handled event redraws the page and its parent, even a click that hit nothing.
  Changed();
  return 0;
}
