/*
 * Keeps a one-column list of video source tiles, stored as a JSON list file in the open draft's
 * folder, and hands the list to the root view for export one entry after another. SetListSource
 * fixes the list path and reads it. The base LoadList parses the file, BuildItems turns each JSON
 * child into a tile and drops tiles whose source is gone, and Relayout places the rows. AddItem
 * and RemoveChecked edit the tile list and mark it changed, and the destructor writes it back
 * through SaveBatchList. Each tile draws its thumbnail with three text lines beside it.
 */
#include "medialib/MediaBatch.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/JsonWriter.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseDraw.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewLinks.h"
#include "view/ViewPixels.h"

using namespace qor;

namespace {
// Returns null when there is no instance or when the root is not a CViewEvent. Callers use it to
// clear the root's drag tile before a tile is freed.
CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }
}  // namespace

// ---- Tile --------------------------------------------------------------------------

CViewMediaItemBatch::CViewMediaItemBatch(CViewMediaList* owner, CViewInst* view) : CViewMediaItemVideo(owner, view) {
  CBaseObject::SetName("CViewMediaItemBatch");
  itemType = 1;
  // Entries are files that BuildItems checks on disk, so the tile never asks for a download.
  needsDownload = false;
}

// Returns kErrArg without a target or list. The thumbnail sits at (8,4) in a box of the list's
// boxWidth × boxHeight and gets a light ring 2 px wider on each side when checked. Name, file and
// duration follow as three 18-px text lines right of the box; without a painter only the picture
// is drawn.
int32_t CViewMediaItemBatch::DrawTo(AVFrame* target, const qorRect* cell) {
  if (!target || !list) return kErrArg;
  // A missing or not yet shown picture is asked for again on every draw, so a thumbnail that
  // arrives later appears on a following draw.
  if (!picture || !pictureShown) LoadThumbnail();
  const int32_t bw = list->boxWidth, bh = list->boxHeight;
  const qorRect box = {8, 4, 8 + bw, 4 + bh};
  if (picture) {
    if (checked) {
      qorRect ring = {box.left - 2, box.top - 2, box.right + 2, box.bottom + 2};
      FrameFillRoundRect(target, 0xffeeeeee, &ring, 10);
    }
    AVFrame sub;
    memset(&sub, 0, sizeof(sub));
    qorRect at = {box.left, box.top, box.left + picture->width, box.top + picture->height};
    // The picture is copied at its own size, and only when the sub-frame at that place can be
    // taken from the target.
    if (FrameGetSubFrameRect(target, &at, &sub) == 0) FrameCopyRounded(picture, &sub, 10);
  }
  CBaseDraw* painter = inst ? inst->painter : nullptr;
  if (!painter) return kOk;
  // Text ends 8 px before the cell's width, or before the target's width when no cell is given.
  const int32_t w = cell ? cell->right - cell->left : target->width;
  char dur[48];
  // Negative durations print as zero. For example, 3723456 ms gives 1 h, 3723456/60000 = 62 → 2
  // min, 3723 % 60 = 3 s and 456 ms, so the text is "01:02:03-456".
  const int64_t ms = duration > 0 ? duration : 0;
  snprintf(dur, sizeof(dur), "%02d:%02d:%02d-%03d", (int)(ms / 3600000), (int)(ms / 60000 % 60), (int)(ms / 1000 % 60),
           (int)(ms % 1000));
  const std::string lines[] = {name, mediaFile, dur};
  const uint32_t color = ColorSwapRB(0xffaaaaaa);
  for (int i = 0; i < 3; ++i) {
    // The lines start 2, 20 and 38 px below the box top (6, 24 and 42 with top 4), left-aligned at
    // box.right + 8. Empty lines are skipped.
    const int32_t top = box.top + 2 + 18 * i;
    qorRect r = {box.right + 8, top, w - 8, top + 18};
    if (!lines[i].empty()) painter->DrawTextRaw(target, lines[i].c_str(), &r, color, 14, kAlignLeft, nullptr, true);
  }
  return kOk;
}

// ---- Panel -------------------------------------------------------------------------

CViewMediaBatch::CViewMediaBatch(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaRowList(view, sink) {
  CBaseObject::SetName("CViewMediaBatch");
  mediaType = 25;
  defaultItemType = 1;
  // Same row geometry as the draft panel: 100-wide cells, rows kRowHeight high and 80×54 thumbnail
  // boxes.
  cellWidth = 100;
  cellHeight = kRowHeight;
  boxWidth = 80;
  boxHeight = 54;
}

// Writes back only tiles of media type 25. Without a list path SaveBatchList returns kErrState and
// nothing is written.
CViewMediaBatch::~CViewMediaBatch() { SaveBatchList(25); }

std::string CViewMediaBatch::OutputPath(const std::string& source) {
  // Example: "a.b.mov" → "a.b_qorb.mp4", because rfind finds the last dot.
  const size_t dot = source.rfind('.');
  return (dot == std::string::npos ? source : source.substr(0, dot)) + "_qorb.mp4";
}

// A name is joined to the open draft's folder; this is refused with kErrState when no draft folder
// is set and with kErrArg at 1024 characters or more. With no name the earlier path is reused, or
// kErrState is returned. Type 0 means the panel's own media type. The list is then read at once
// and the panel marked dirty.
int32_t CViewMediaBatch::SetListSource(const char* source, int32_t type) {
  if (source && *source) {
    if (!inst || !inst->draftFolder[0]) return kErrState;
    const std::string path = std::string(inst->draftFolder) + source;
    if (path.size() >= 1024) return kErrArg;
    batchList = path;
  } else if (batchList.empty()) {
    return kErrState;
  }
  CViewMediaList::SetListSource(batchList.c_str(), type == 0 ? mediaType : type);
  LoadList(nullptr, false);
  dirty = true;
  return 0;
}

int32_t CViewMediaBatch::LoadList(const char* path, bool favs) {
  CViewMediaList::LoadList(path, favs);
  // Rows get their positions only here, and 0 is returned whatever the base load gave.
  Relayout();
  return 0;
}

// Every child of top becomes a tile whose itemID is the child's name. Returns kErrArg on null
// arguments and 0 otherwise, even when entries are dropped.
int32_t CViewMediaBatch::BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target) {
  if (!top || !target) return kErrArg;
  POSITION pos = top->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* node = top->m_lstNode.GetNext(pos);
    CViewMediaItemBatch* t = new CViewMediaItemBatch(this, inst);
    t->mediaType = 25;
    t->LoadFromJson(node);
    // Set again after loading so that a mediaType read from the JSON cannot move the tile out of
    // this panel.
    t->mediaType = 25;
    if (node->m_pName) t->itemID = node->m_pName;
    if (FileGetSizeAppRel(t->mediaFile.c_str()) < 1) {
      delete t;  // the source went away: dropped silently
      continue;
    }
    target->AddTail(t);
  }
  return 0;
}

// New tiles go to the head, before loaded ones. The tile is deleted and kErrFailed returned when
// InitFromFile fails. The changed flag makes the destructor's save worth doing.
int32_t CViewMediaBatch::AddItem(const char* path, int32_t itemType) {
  if (!path || !*path) return kErrArg;
  CViewMediaItemBatch* t = new CViewMediaItemBatch(this, inst);
  t->mediaType = 25;
  if (t->InitFromFile(path, itemType) != 0) {
    delete t;
    return kErrFailed;
  }
  tiles.AddHead(t);
  Relayout();
  changed = true;
  dirty = true;
  PostRedraw();
  return 0;
}

int32_t CViewMediaBatch::RemoveChecked() {
  // Entries only leave the list: an entry is a source file, never an
  // exported movie, so the movie index and its folders stay untouched.
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    // The iterator is advanced by GetNext before RemoveAt(at), so removing the checked tile does
    // not break the walk.
    POSITION at = pos;
    CViewMediaItem* t = tiles.GetNext(pos);
    if (!t->IsChecked()) continue;
    tiles.RemoveAt(at);
    // The root's drag tile and the instance's preview tile are cleared before delete so neither is
    // left pointing at a freed tile; current is reset afterwards for the same reason.
    if (CViewEvent* root = RootOf(inst))
      if (root->dragTile == t) root->dragTile = nullptr;
    if (inst && inst->previewTile == t) inst->previewTile = nullptr;
    delete t;
  }
  current = nullptr;
  Relayout();
  changed = true;
  dirty = true;
  return 0;
}

// Only tiles of the given media type are written, keyed item_0, item_1, … in list order; skipped
// tiles use no number. Empty strings are left out. The changed flag is cleared only after a
// successful save; a failed save is logged and returns kErrFailed.
int32_t CViewMediaBatch::SaveBatchList(int32_t type) {
  if (batchList.empty()) return kErrState;
  CJsonWriter doc;
  doc.BeginObject();
  doc.AddString("product", product.c_str());
  doc.AddString("version", version.c_str());
  doc.AddString("user", user.c_str());
  doc.AddInt("mediaType", type);
  int32_t n = 0;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    if (t->mediaType != type) continue;
    const std::string key = "item_" + std::to_string(n++);
    doc.BeginObject(key.c_str());
    doc.AddString("name", t->name.c_str());
    if (!t->mediaFile.empty()) doc.AddString("mediaFile", t->mediaFile.c_str());
    if (!t->thumbFile.empty()) doc.AddString("thumbFile", t->thumbFile.c_str());
    if (!t->modifyTime.empty()) doc.AddString("modifyTime", t->modifyTime.c_str());
    doc.AddInt("itemType", t->itemType);
    doc.AddInt64("fileSize", t->fileSize);
    doc.AddInt64("mediaBeg", t->mediaBeg);
    doc.AddInt64("mediaEnd", t->mediaEnd);
    doc.AddInt64("duration", t->duration);
    doc.EndObject();
  }
  doc.EndObject();
  if (doc.Save(batchList.c_str()) != 0) {
    QLOG_WARN("It save %s failed!", batchList.c_str());
    return kErrFailed;
  }
  changed = false;
  return 0;
}

int32_t CViewMediaBatch::SortItems(int32_t, int32_t) {
  // The root view opens the export dialog and drives the entries one by
  // one from its event queue; refused with a dialog open, an empty list or
  // an empty board.
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (!root || root->exportDialog || tiles.GetCount() == 0) return kErrState;
  // Export starts at the head tile: entries added with AddItem come first, then loaded ones in
  // file order.
  return root->StartBatchExport(tiles.GetHead());
}

// Outside the panel this returns kErrFailed; inside it only drops the current entry.
int32_t CViewMediaBatch::OnLButtonDblClk(int32_t x, int32_t y, int32_t, int32_t) {
  if (!HitTest(x, y)) return kErrFailed;
  current = nullptr;
  return 0;
}

int32_t CViewMediaBatch::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  int32_t r = CViewMediaList::OnMouseEvent(code, x, y, flags, extra);
  // Acts only when the base handler returned 0 for code 1002 and left a current entry, and the
  // engine exists.
  if (r == 0 && code == 1002 && current && inst && inst->engn) {
    // The entry's file alone in the monitor.
    inst->engn->SetInfo(272, 0, current->duration, (void*)current->mediaFile.c_str());
    inst->UpdateZoom();
  }
  return r;
}
