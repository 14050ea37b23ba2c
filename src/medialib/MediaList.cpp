/*
 * Shows the tiles of one media-library list as a grid of equal cells and handles pointer input on
 * them. A list file is read by ReadListFile, checked by ReadHeader and turned into tiles by
 * BuildItems. Favourites are a second list of tile copies, saved to favouritePath whenever they
 * change. Many changes only set `reload` or `pendingRemoval`; DrawTo carries them out before it
 * paints. DrawItems paints each visible tile into one scratch frame the size of a cell and copies
 * its rows into the panel bitmap below the header. OnMouseEvent chooses, from where a press lands,
 * between dragging the scroll thumb, picking a tile and starting a band selection.
 */
#include "medialib/MediaList.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstring>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/JsonWriter.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "medialib/MediaDevice.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaLeft.h"
#include "medialib/MediaListEvent.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewPixels.h"
#include "view/ViewMenu.h"

using namespace qor;

namespace {
// A press within this many ms of the previous press is passed to OnLButtonDblClk instead.
const int32_t kDoubleClickMs = 300;
const int32_t kThumbShowMs = 2000;
// A band smaller than this on both sides selects nothing.
const int32_t kBandMin = 8;

CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }

// Values of a tile object may be JSON numbers or quoted texts; both read.
int64_t ReadInt(CJsonNode* node, const char* key, int64_t def) { return node->GetInt64(key, false, def); }
}  // namespace

// Cell and box sizes are divided by the horizontal scale, which counts as 1 when it is zero or
// negative. For example, at scale 2 a cell is 60x48 and a box 50x32.
CViewMediaList::CViewMediaList(CViewInst* view, CViewMediaListEvent* sink) : CViewBorderBase(view), owner(sink) {
  CBaseObject::SetName("CViewMediaList");
  opaque = true;
  const float scale = inst && inst->scaleX > 0 ? inst->scaleX : 1.0f;
  cellWidth = (int32_t)(120 / scale);
  cellHeight = (int32_t)(96 / scale);
  boxWidth = (int32_t)(100 / scale);
  boxHeight = (int32_t)(64 / scale);
}

CViewMediaList::~CViewMediaList() {
  // Tiles are cleared first so that no drag or preview reference outlives them. Favourites are
  // separate copies owned by the list, and av_frame_free accepts empty slots.
  ClearItems();
  while (CViewMediaItem* f = favourites.RemoveHead()) delete f;
  delete itemMenu;
  for (AVFrame** f : {&cache, &markDownload, &markFavour, &markFavourFilled, &markPlay}) av_frame_free(f);
}

int32_t CViewMediaList::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBorderBase::Create(p, node);
  if (CViewMedia* container = dynamic_cast<CViewMedia*>(p)) left = container->GetColumn();
  LoadIcons();
  return r;
}

int32_t CViewMediaList::LoadIcons() {
  // These list kinds get no mark icons.
  if (mediaType == 1000 || mediaType == 1200 || mediaType == 1300 || mediaType == 1400) return 0;
  struct {
    AVFrame** slot;
    const char* path;
  } icons[] = {{&markDownload, "res/ui/media/qorDownload.png"},
               {&markFavour, "res/ui/media/qorFavor.png"},
               {&markFavourFilled, "res/ui/media/qorFavorf.png"},
               {&markPlay, "res/ui/media/qorItemPlay.png"}};
  // Only empty slots are decoded, so calling again costs nothing. An icon that fails to decode
  // stays null and DrawTileMarks skips it.
  for (auto& i : icons)
    if (!*i.slot) *i.slot = ViewDecodeResource(inst, i.path, 0, 0);
  return 0;
}

void CViewMediaList::PostRedraw(int32_t delay) {
  if (inst) inst->PostEvent(kEventRedrawPanel, 0, 0, this, delay);
}

int32_t CViewMediaList::ClampScroll(int32_t value) const {
  // The largest offset still shows the last content. For example, content 1000, header 40 and view
  // 600 give 440. When the content is shorter, the lower limit applied afterwards makes the result
  // 0.
  const int32_t most = contentHeight + headerHeight - (rect.bottom - rect.top);
  if (value > most) value = most;
  if (value < 0) value = 0;
  return value;
}

// ---- Tiles -----------------------------------------------------------------------

CViewMediaItem* CViewMediaList::MakeTile(int32_t itemType) {
  // Item type 1 makes a video tile, 2 an audio tile, and any other type a plain tile.
  if (itemType == 1) return new CViewMediaItemVideo(this, inst);
  if (itemType == 2) return new CViewMediaItemAudio(this, inst);
  return new CViewMediaItem(this, inst);
}

int32_t CViewMediaList::Relayout() {
  CViewBorderBase::Relayout();
  const int32_t width = GetWidth();
  int32_t x = 0, y = 0;
  bool rowOpen = false;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    // Cells fill rows left to right and wrap when the next cell would pass the width; the first
    // cell of a row is always placed. For example, at width 370 and cell 120, three cells fit and
    // the fourth wraps (360 + 120 > 370).
    if (rowOpen && x + cellWidth > width) {
      x = 0;
      y += cellHeight;
    }
    t->GetRect() = {x, y, x + cellWidth, y + cellHeight};
    rowOpen = true;
    x += cellWidth;
  }
  if (rowOpen) y += cellHeight;
  // A third of a cell is added below the last row; an empty list gets only that margin.
  contentHeight = y + cellHeight / 3;
  scroll = ClampScroll(scroll);
  return 0;
}

CViewMediaItem* CViewMediaList::ItemAt(int32_t x, int32_t y) {
  const int32_t px = x - GetScreenLeft(), py = y - GetScreenTop();
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    const qorRect& c = t->GetRect();
    // The hit area is the box centred across the cell but measured from the cell's top, and it
    // reaches 6 px below the box.
    const int32_t left = c.left + (cellWidth - boxWidth) / 2;
    const int32_t top = c.top + headerHeight - scroll;
    if (px >= left && px < left + boxWidth && py >= top && py < top + boxHeight + 6) return t;
  }
  return nullptr;
}

int32_t CViewMediaList::ClearItems() {
  // Drag and preview references are cleared before each delete so that the root and the instance
  // never point at a freed tile.
  while (CViewMediaItem* t = tiles.RemoveHead()) {
    if (CViewEvent* root = RootOf(inst))
      if (root->dragTile == t) root->dragTile = nullptr;
    if (inst && inst->previewTile == t) inst->previewTile = nullptr;
    delete t;
  }
  current = nullptr;
  pendingRemoval = nullptr;
  scroll = 0;
  return 0;
}

void CViewMediaList::UncheckAll() {
  POSITION pos = tiles.GetHeadPosition();
  while (pos) tiles.GetNext(pos)->SetChecked(false);
}

std::vector<CViewMediaItem*> CViewMediaList::CheckedTiles() {
  std::vector<CViewMediaItem*> out;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    if (t->IsChecked()) out.push_back(t);
  }
  return out;
}

int32_t CViewMediaList::AddItem(const char* path, int32_t itemType) {
  if (!path || !*path) return kErrArg;
  CViewMediaItem* t = MakeTile(itemType);
  t->InitFromFile(path, itemType);
  // A new tile is put at the head, so it is laid out first; `changed` marks the list as unsaved.
  tiles.AddHead(t);
  Relayout();
  changed = true;
  dirty = true;
  return 0;
}

int32_t CViewMediaList::AddDroppedFile(const char*, int32_t) { return kErrFailed; }

int32_t CViewMediaList::RemoveChecked() {
  // Server kinds (mediaType 50 and above) remove nothing.
  if (mediaType >= 50) return 0;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    // The position is kept before GetNext moves it on, so the checked tile can be unlinked.
    POSITION at = pos;
    CViewMediaItem* t = tiles.GetNext(pos);
    if (!t->IsChecked()) continue;
    tiles.RemoveAt(at);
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

int32_t CViewMediaList::SelectItem(int32_t index) {
  int32_t i = 0;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    // 0xffff checks every tile. Any other index checks only that tile and unchecks the rest; an
    // index out of range unchecks every tile.
    t->SetChecked(index == 0xffff || i == index);
    ++i;
  }
  dirty = true;
  return 0;
}

bool CViewMediaList::RenameCovers(const qorRect& labelBox) {
  if (!renameField || !renameField->IsShow()) return false;
  const qorRect& r = renameField->GetRect();
  // True only while the rename field is shown exactly over this label box.
  return r.left == labelBox.left && r.top == labelBox.top && r.right == labelBox.right && r.bottom == labelBox.bottom;
}

int32_t CViewMediaList::PreviewTile(CViewMediaItem* tile) {
  if (!tile || tile->itemType == 300) return kErrState;
  CViewMedia* container = dynamic_cast<CViewMedia*>(parent);
  return container ? container->PreviewItem(tile, 0) : kErrState;
}

int32_t CViewMediaList::AddTileToBoard(CViewMediaItem* tile) {
  // Tiles of media type 23 are refused. Otherwise the callback gets the media file and its begin
  // and end, and a failure shows a message.
  if (!tile || tile->mediaType == 23) return kErrState;
  if (!addToBoard) return kErrState;
  if (addToBoard(addToBoardUser, tile->mediaFile.c_str(), tile->itemType, tile->mediaBeg, tile->mediaEnd) != 0) {
    if (CViewEvent* root = RootOf(inst)) root->ShowMessage("qorAddMediaFailed", "qorVelmo", 1, nullptr);
    return kErrFailed;
  }
  return 0;
}

// ---- List files ------------------------------------------------------------------

int32_t CViewMediaList::LoadIndex(const char*) { return 0; }

int32_t CViewMediaList::LoadSelectIndex(const char* file) {
  if (!file) return kErrArg;
  categoryFile = file;
  CRellJson doc;
  // A missing key gives 1. An unreadable file keeps the previous index and still returns 0.
  if (ReadListFile(file, &doc) && doc.GetRoot()) selectIndex = doc.GetRoot()->GetInt("selectIndex", false, 1);
  return 0;
}

int32_t CViewMediaList::SetListSource(const char* source, int32_t type) {
  // A partner catalogue waits while a partner project is still loading.
  if (type == 2000 && inst && inst->pendingImport) return kErrFailed;
  // Type 0 keeps the current kind. Type 100 loads the favourites at once; any other source is only
  // recorded and is read at the next DrawTo.
  if (type != 0 && type != 100) mediaType = type;
  if (type == 100) return LoadFavourites();
  if (source) {
    listFile = source;
    reload = true;
  }
  if (IsShow() && left) selectIndex = left->GetSelectIndex();
  return 0;
}

bool CViewMediaList::ReadListFile(const char* path, CRellJson* doc) {
  if (!path || !*path || !inst || !inst->resources) return false;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) {
    QLOG_WARN("It open %s file failed!", path);
    return false;
  }
  const char* text = (const char*)data;
  // A UTF-8 byte-order mark is skipped before parsing.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    text += 3;
    size -= 3;
  }
  if (doc->Parse(text, size) != 0 || !doc->GetRoot()) {
    QLOG_INFO("It parse json file %s error.", path);
    return false;
  }
  return true;
}

int32_t CViewMediaList::ReadHeader(CJsonNode* root) {
  const char* prod = root ? root->GetValue("product") : nullptr;
  // A file whose "product" is missing or differs from this panel's product is rejected as a whole.
  if (!prod || product != prod) {
    QLOG_INFO("It json file is wrong.");
    return kErrFailed;
  }
  // The panel keeps the texts in fields of 32 and 64 bytes.
  if (const char* v = root->GetValue("version")) version = std::string(v).substr(0, 31);
  if (const char* u = root->GetValue("user")) user = std::string(u).substr(0, 63);
  return 0;
}

int32_t CViewMediaList::ReadDocument(CJsonNode* root, bool favs) {
  if (ReadHeader(root) != 0) return kErrFailed;
  // Missing keys keep the current sizes; each value found is clamped (box 8 to 2048, cell 8 to
  // 4096).
  boxWidth = std::clamp(root->GetInt("itemWidth", false, boxWidth), 8, 2048);
  boxHeight = std::clamp(root->GetInt("itemHeight", false, boxHeight), 8, 2048);
  cellWidth = std::clamp(root->GetInt("rangWidth", false, cellWidth), 8, 4096);
  cellHeight = std::clamp(root->GetInt("rangHeight", false, cellHeight), 8, 4096);
  // Favourites and shown tiles are built as separate objects from the same root.
  if (favs) BuildItems(root, &favourites);
  BuildItems(root, &tiles);
  scroll = 0;
  Relayout();
  return 0;
}

int32_t CViewMediaList::LoadList(const char* path, bool favs) {
  CRellJson doc;
  if (!favs) {
    // Cleared before reading, so a file that fails is not tried again at every draw.
    reload = false;
    ClearItems();
    if (path && *path) listFile = path;
    // With no path given or remembered, the category selected in the left column supplies the
    // file.
    if (listFile.empty() && left && left->GetSelectedJsonFile()) listFile = left->GetSelectedJsonFile();
    if (!ReadListFile(listFile.c_str(), &doc)) return kErrFailed;
  } else {
    ClearItems();
    // Favourites are loaded with doc.Load rather than through the resource reader; the old
    // favourite copies are deleted only after this succeeds.
    if (!path || doc.Load(path) != 0 || !doc.GetRoot()) {
      QLOG_INFO("It parse json file %s error.", path ? path : "");
      return kErrFailed;
    }
    while (CViewMediaItem* f = favourites.RemoveHead()) delete f;
  }
  return ReadDocument(doc.GetRoot(), favs);
}

int32_t CViewMediaList::BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target) {
  if (!top || !target) return kErrArg;
  POSITION pos = top->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* node = top->m_lstNode.GetNext(pos);
    if (!searchText.empty()) {
      // The search is a case-sensitive substring match on "name", or on the member name when
      // "name" is missing.
      const char* nm = node->GetString("name", false, node->m_pName);
      if (!nm || !strstr(nm, searchText.c_str())) continue;
    }
    CViewMediaItem* t = MakeTile((int32_t)ReadInt(node, "itemType", 0));
    // The list kind is set before LoadFromJson, which may depend on it; tiles that fail to load
    // are deleted.
    t->mediaType = mediaType;
    if (t->LoadFromJson(node) != 0) {
      delete t;
      continue;
    }
    if (target == &favourites) {
      t->favourite = true;
    } else {
      // A shown tile is marked as a favourite when any favourite has the same non-empty item id.
      POSITION f = favourites.GetHeadPosition();
      while (f) {
        CViewMediaItem* fav = favourites.GetNext(f);
        if (!fav->itemID.empty() && fav->itemID == t->itemID) t->favourite = true;
      }
    }
    target->AddTail(t);
  }
  return 0;
}

int32_t CViewMediaList::SaveList(const char* path, bool favs) {
  if (!path || !*path) return kErrArg;
  // The list is written member by member (a list holds thousands of tiles;
  // no tree is built for it).
  CJsonWriter doc;
  doc.BeginObject();
  doc.AddString("product", "qorEditor");
  doc.AddString("version", "v1.1");
  doc.AddString("user", "qortest");
  // Favourites are written with kind 100, the type that SetListSource loads as favourites.
  doc.AddInt("mediaType", favs ? 100 : mediaType);
  CObjectList<CViewMediaItem>& list = favs ? favourites : tiles;
  int32_t n = 0;
  POSITION pos = list.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = list.GetNext(pos);
    // A tile without an id is written under a numbered key of its own.
    std::string key = t->itemID.empty() ? "item_" + std::to_string(n) : t->itemID;
    ++n;
    doc.BeginObject(key.c_str());
    if (!t->name.empty()) doc.AddString("name", t->name.c_str());
    if (!t->mediaFile.empty()) doc.AddString("mediaFile", t->mediaFile.c_str());
    if (!t->thumbFile.empty()) doc.AddString("thumbFile", t->thumbFile.c_str());
    if (!t->jsonFile.empty()) doc.AddString("jsonFile", t->jsonFile.c_str());
    if (!t->itemID.empty()) doc.AddString("itemID", t->itemID.c_str());
    doc.AddInt64("fileSize", t->fileSize);
    doc.AddInt64("duration", t->duration);
    doc.AddInt("itemType", t->itemType);
    doc.EndObject();
  }
  doc.EndObject();
  int32_t r = doc.Save(path);
  if (r == 0) changed = false;
  return r == 0 ? 0 : kErrFailed;
}

int32_t CViewMediaList::LoadFavourites() { return LoadList(favouritePath.c_str(), true); }

int32_t CViewMediaList::SaveFavourites() { return SaveList(favouritePath.c_str(), true); }

// ---- Favourites, sorting, search ------------------------------------------------------

int32_t CViewMediaList::AddFavourite(CViewMediaItem* tile) {
  // A tile without an id cannot be a favourite, and an id already present returns kErrFailed with
  // nothing changed.
  if (!tile || tile->itemID.empty()) return kErrArg;
  POSITION pos = favourites.GetHeadPosition();
  while (pos)
    if (favourites.GetNext(pos)->itemID == tile->itemID) return kErrFailed;
  tile->favourite = true;
  // A copy is stored, so the favourite lives on when ClearItems deletes the shown tiles; the file
  // is written at once.
  CViewMediaItem* copy = new CViewMediaItem(this, inst);
  copy->CopyFrom(tile);
  copy->favourite = true;
  favourites.AddTail(copy);
  SaveFavourites();
  return 0;
}

int32_t CViewMediaList::RemoveFavourite(CViewMediaItem* tile) {
  if (!tile || tile->itemID.empty()) return kErrArg;
  // Ids beginning with "qorFavor0000" cannot be removed.
  if (tile->itemID.compare(0, 12, "qorFavor0000") == 0) return kErrState;
  POSITION pos = favourites.GetHeadPosition();
  while (pos) {
    POSITION at = pos;
    CViewMediaItem* f = favourites.GetNext(pos);
    if (f->itemID != tile->itemID) continue;
    favourites.RemoveAt(at);
    delete f;
    tile->favourite = false;
    // In category 0 the tile also leaves the shown list, but it is unlinked and deleted only at
    // the next DrawTo.
    if (selectIndex == 0) pendingRemoval = tile;
    SaveFavourites();
    return 0;
  }
  return kErrFailed;
}

int32_t CViewMediaList::SortItems(int32_t mode, int32_t direction) {
  sortMode = mode;
  sortDirection = direction;
  std::vector<CViewMediaItem*> all;
  while (CViewMediaItem* t = tiles.RemoveHead()) all.push_back(t);
  auto key = [mode](CViewMediaItem* a, CViewMediaItem* b) -> std::pair<const std::string*, const std::string*> {
    // Mode 0 sorts by name. Other modes sort by modification time when both tiles have one and
    // fall back to names otherwise.
    if (mode != 0 && !a->modifyTime.empty() && !b->modifyTime.empty()) return {&a->modifyTime, &b->modifyTime};
    return {&a->name, &b->name};
  };
  // Byte order of unsigned bytes, a shorter prefix first.
  std::stable_sort(all.begin(), all.end(), [&](CViewMediaItem* a, CViewMediaItem* b) {
    // Direction 0 sorts ascending; any other value swaps the pair to sort descending. The stable
    // sort keeps equal keys in their order.
    auto k = direction == 0 ? key(a, b) : key(b, a);
    return *k.first < *k.second;
  });
  for (CViewMediaItem* t : all) tiles.AddTail(t);
  Relayout();
  PostRedraw();
  return 0;
}

int32_t CViewMediaList::Search(const char* text) {
  ClearItems();
  // Local kinds (below 50) keep the text and filter at the next load in DrawTo.
  if (mediaType < 50) {
    searchText = text ? text : "";
    reload = true;
    dirty = true;
    return 0;
  }
  // Server kinds search their downloaded search lists (material panels).
  searchText.clear();
  // On server kinds an empty search reloads the selected category's list; any other text clears
  // the tiles and returns kErrFailed.
  if (!text || !*text) {
    const char* file = left ? left->GetSelectedJsonFile() : nullptr;
    return SetListSource(file ? file : listFile.c_str(), mediaType);
  }
  return kErrFailed;
}

// ---- Drawing ----------------------------------------------------------------------

int32_t CViewMediaList::DrawItems(AVFrame* target) {
  if (!target) return kErrArg;
  // The scratch frame is a cell plus 32 px each way and is made again whenever the cell size
  // changes.
  if (!cache || cache->width != cellWidth + 32 || cache->height != cellHeight + 32) {
    av_frame_free(&cache);
    cache = FrameCreate(cellWidth + 32, cellHeight + 32, AV_PIX_FMT_RGBA, 32);
    if (!cache) return kErrFailed;
  }
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    const qorRect cell = t->GetRect();
    if (cell.bottom <= scroll) continue;
    // Tiles are laid out top to bottom, so the walk stops at the first tile more than a cell below
    // the bitmap.
    if (cell.top - scroll >= target->height + cellHeight) break;
    FrameFillRect(cache, colorFill == kColorUnset ? 0xff1c1b1b : colorFill, nullptr);
    qorRect at = {0, 0, cellWidth, cellHeight};
    t->DrawTo(cache, &at);
    DrawTileMarks(t);
    // Copy the cell's rows, clipped to the bitmap on every side.
    const int32_t x0 = std::max(0, cell.left), x1 = std::min(target->width, cell.left + cellWidth);
    if (x1 > x0) {
      for (int32_t i = 0; i < cellHeight; ++i) {
        // Rows falling in the header band are skipped, so tiles never cover the header. For
        // example, cell top 200, scroll 150 and header 40 put the cell's first row at 90.
        const int32_t row = cell.top + i + headerHeight - scroll;
        if (row < headerHeight) continue;
        if (row >= target->height) break;
        memcpy(target->data[0] + (size_t)row * target->linesize[0] + (size_t)x0 * 4,
               cache->data[0] + (size_t)i * cache->linesize[0] + (size_t)(x0 - cell.left) * 4, (size_t)(x1 - x0) * 4);
      }
    }
    if (!TilesHaveLabels()) continue;
    // The label sits 4 px below the box, in panel coordinates; lists of kind 20 leave out the
    // header offset.
    const int32_t labelTop = cell.top + boxHeight + (mediaType == 20 ? 0 : headerHeight) - scroll + 4;
    t->labelBox = {cell.left, labelTop, cell.left + cellWidth, labelTop + 22};
  }
  return 0;
}

void CViewMediaList::DrawTileMarks(CViewMediaItem* t) {
  const bool marks = mediaType != 57 && mediaType != 1000 && mediaType != 1200 && mediaType != 2000 &&
                     mediaType != 1400 && mediaType != 22;
  if (!marks) return;
  // The download mark takes the place of the play mark.
  if (t->needsDownload && markDownload) {
    FrameOverlay(cache, markDownload, &t->markBox);
  } else if (mediaType != 1100 && t->itemType != 0 && t->itemType != 300 && markPlay && !t->missingMedia) {
    FrameOverlay(cache, markPlay, &t->markBox);
  }
  // Only server kinds (above 49) show the favourite star, filled for favourites.
  if (mediaType > 49) {
    AVFrame* fav = t->favourite ? markFavourFilled : markFavour;
    if (fav) FrameOverlay(cache, fav, &t->favourBox);
  }
}

void CViewMediaList::DrawScrollBar(AVFrame* target) {
  // The rectangles are reset so that a hidden bar is never hit by OnMouseEvent.
  trackRect = thumbRect = {0, 0, 0, 0};
  const int32_t h = GetHeight() - headerHeight, c = contentHeight - headerHeight;
  if (contentHeight <= GetHeight() || TimeGetTick() - lastScrollTick > kThumbShowMs || c <= 0 || h <= 0) return;
  const int32_t w = GetWidth();
  trackRect = {w - 8, headerHeight, w, GetHeight() - 2};
  FrameFillRect(target, ColorSwapRB(0xff444444), &trackRect);
  // For example, view 640 with header 40 gives h 600, and content 1240 gives c 1200. At scroll 300
  // the thumb runs from 150 + 40 = 190 to 450 + 40 = 490.
  thumbRect = {w - 8, (int32_t)((int64_t)scroll * h / c) + headerHeight, w,
               (int32_t)((int64_t)(h + scroll) * h / c) + headerHeight};
  FrameFillRect(target, ColorSwapRB(0xff888888), &thumbRect);
}

int32_t CViewMediaList::DrawTo(AVFrame* target, const qorRect* clip) {
  if (!viewShow || !bitmap) return kErrState;
  // Changes recorded by SetListSource, Search and RemoveFavourite take effect here, before
  // painting.
  if (reload) LoadList(nullptr, false);
  if (pendingRemoval) {
    CViewMediaItem* t = pendingRemoval;
    pendingRemoval = nullptr;
    // Remove succeeds only for a tile still in the list, so a tile already cleared is not deleted
    // twice.
    if (tiles.Remove(t)) {
      if (current == t) current = nullptr;
      delete t;
    }
    Relayout();
  }
  DrawBackground();
  DrawItems(bitmap);
  DrawScrollBar(bitmap);
  // Children start from the panel's fresh pixels, so they draw again too.
  SetDirty(true);
  DrawChildren();
  dirty = false;
  if (!target) return kErrArg;
  if (!clip) return ViewBlend(target, bitmap, rect.left, rect.top);
  return FrameOverlayClip(target, bitmap, clip);
}

// ---- Input ------------------------------------------------------------------------

int32_t CViewMediaList::SelectInRect(const qorRect* r) {
  if (!r) return kErrArg;
  // The band may be dragged in any direction; its corners are put in order first.
  qorRect b = {std::min(r->left, r->right), std::min(r->top, r->bottom), std::max(r->left, r->right),
               std::max(r->top, r->bottom)};
  if (b.right - b.left < kBandMin && b.bottom - b.top < kBandMin) return kErrState;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    const qorRect& c = t->GetRect();
    // Unlike ItemAt, this box is centred in the cell both ways. Every tile whose box touches the
    // band is checked and none is unchecked.
    const int32_t l = c.left + (cellWidth - boxWidth) / 2,
                  tp = c.top + (cellHeight - boxHeight) / 2 + headerHeight - scroll;
    if (l <= b.right && l + boxWidth >= b.left && tp <= b.bottom && tp + boxHeight >= b.top) t->SetChecked(true);
  }
  return 0;
}

int32_t CViewMediaList::EndRubberBand(int32_t x, int32_t y) {
  // Only a release outside the panel ends the band here; a release inside is handled by
  // OnMouseEvent.
  if (HitTest(x, y)) return 0;
  SelectInRect(&band);
  dirty = true;
  return 0;
}

int32_t CViewMediaList::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t) {
  if (!HitTest(x, y)) return kErrFailed;
  // Code 1003 is handled only while flag bit 1 is set.
  if (code == 1003 && !(flags & 1)) return 0;
  const int32_t px = x - GetScreenLeft(), py = y - GetScreenTop();
  CViewEvent* root = RootOf(inst);
  switch (code) {
    case 1001: {
      if (itemMenu) {
        delete itemMenu;
        itemMenu = nullptr;
      }
      // A press on the shown track starts a thumb drag when it lands on the thumb; elsewhere on
      // the track it only pages, at release.
      if (trackRect.right > trackRect.left && px >= trackRect.left && py >= trackRect.top && py < trackRect.bottom) {
        lastScrollTick = TimeGetTick();
        if (py >= thumbRect.top && py < thumbRect.bottom) {
          thumbDrag = true;
          dragStartY = py;
          dragStartScroll = scroll;
        }
        break;
      }
      const int32_t now = TimeGetTick();
      if (now - lastPressTick < kDoubleClickMs) {
        OnLButtonDblClk(x, y, flags, 0);
        return 0;
      }
      lastPressTick = now;
      if (root) root->dragTile = nullptr;
      current = ItemAt(x, y);
      if (current) {
        pressedWasChecked = current->IsChecked();
        current->SetChecked(true);
        if (owner) owner->OnMediaItemPicked(current);
      } else if (px < GetWidth() - 4) {
        // A press on no tile, left of the 4 px edge, starts a band; boardGesture 15 keeps the
        // moves that follow from unchecking tiles.
        if (inst) inst->boardGesture = 15;
        band = {px, py, px + 1, py + 1};
      }
      break;
    }
    case 1003: {
      if (thumbDrag) {
        lastScrollTick = TimeGetTick();
        const int32_t h = std::max(1, GetHeight());
        // Pointer movement is scaled by content over view height. For example, 30 px with content
        // 1200 and view 600 scrolls 60 px.
        scroll = ClampScroll((int32_t)((int64_t)(py - dragStartY) * contentHeight / h) + dragStartScroll);
      } else if (current && ItemAt(x, y) == current && !current->missingMedia) {
        // A tile that was not checked before the press becomes the only checked tile; a checked
        // tile keeps the whole selection for the drag.
        if (!pressedWasChecked) {
          UncheckAll();
          current->SetChecked(true);
        }
        if (root) root->dragTile = current;
      } else if (!(inst && inst->controlDown) && !(inst && inst->boardGesture == 15)) {
        UncheckAll();
      }
      break;
    }
    case 1002: {
      thumbDrag = false;
      if (trackRect.right > trackRect.left && px >= trackRect.left && py >= trackRect.top && py < trackRect.bottom) {
        const int32_t h = std::max(1, GetHeight());
        // A release on the track above or below the thumb moves the scroll by that distance,
        // scaled like a thumb drag.
        if (py > thumbRect.bottom)
          scroll = ClampScroll(scroll + (int32_t)((int64_t)(py - thumbRect.bottom) * contentHeight / h));
        else if (py < thumbRect.top)
          scroll = ClampScroll(scroll - (int32_t)((int64_t)(thumbRect.top - py) * contentHeight / h));
        break;
      }
      // The tile receives list coordinates: the scroll is added and the header taken off.
      if (mediaType != 57 && current) current->OnLButtonUp(px, py + scroll - headerHeight, flags, 0);
      const bool banded = band.right != 0 || band.bottom != 0;
      if (banded) SelectInRect(&band);
      // With no band, both sizes are 0, so a plain press and release without shift or control
      // checks only this tile. A tile still to be downloaded starts its download.
      const bool plain = std::abs(band.right - band.left) < 4 && std::abs(band.bottom - band.top) < 4;
      if (plain && !(inst && (inst->shiftDown || inst->controlDown)) && current) {
        UncheckAll();
        current->SetChecked(true);
        if (owner) owner->OnMediaItemPicked(current);
        if (current->needsDownload) current->Activate();
      }
      band = {0, 0, 0, 0};
      if (root) root->dragTile = nullptr;
      break;
    }
    case 1011:
    case 1012: {
      if (itemMenu) {
        delete itemMenu;
        itemMenu = nullptr;
      }
      if (code == 1012) {
        CViewMediaItem* t = ItemAt(x, y);
        if (t) {
          UncheckAll();
          t->SetChecked(true);
          current = t;
          ShowItemMenu(x, y);
        }
      }
      break;
    }
    default:
      return 0;
  }
  dirty = true;
  PostRedraw();
  return 0;
}

int32_t CViewMediaList::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrState;
  if (GetHeight() >= contentHeight) return 0;
  // The framework passes the wheel steps in the extra value.
  int32_t d = extra;
  // Each step moves 10 px, three times as far with control and again with shift; for example, 2
  // steps with both give 180.
  int32_t step = d * 10 * ((inst && inst->controlDown) ? 3 : 1) * ((inst && inst->shiftDown) ? 3 : 1);
  (void)flags;
  scroll = ClampScroll(scroll - step);
  lastScrollTick = TimeGetTick();
  dirty = true;
  // The redraw comes after the 2000 ms in which the scroll bar is shown.
  PostRedraw(3000);
  return 0;
}

// ---- Item menu -------------------------------------------------------------------

int32_t CViewMediaList::ShowItemMenu(int32_t x, int32_t y) {
  // The menu is read fresh each time, and entries that do not apply to this tile and list kind are
  // removed by name.
  if (!current || mediaType >= 1000) return kErrState;
  CRellJson doc;
  if (!ReadListFile("res/json/menu/qorMenu_MediaItem.json", &doc)) return kErrFailed;
  CJsonNode* menu = doc.GetRoot()->FindNode("viewMenu");
  if (!menu) return kErrFailed;
  CViewMediaItem* t = current;
  std::vector<const char*> drop;
  if (t->itemType == 300) {
    drop.push_back("viewMenuItemDownload");
    drop.push_back("viewMenuItemPlay");
  } else {
    // Only one of Play and Download stays, chosen by whether the media still has to be downloaded.
    drop.push_back(t->needsDownload ? "viewMenuItemPlay" : "viewMenuItemDownload");
  }
  if (!t->deletable) drop.push_back("viewMenuItemDelete");
  if (!t->renamable) drop.push_back("viewMenuItemRename");
  if (mediaType < 50) drop.push_back("viewMenuItemFovor");
  if (mediaType != 21) drop.push_back("viewMenuItemMaterial");
  if (mediaType > 21) drop.push_back("viewMenuItemTimeLine");
  const bool anySelected = inst && (inst->currentItem || inst->GetSelectedCount() > 0);
  // Replace stays only on kinds 52 to 56, for a present tile while the instance reports a current
  // or selected item.
  if (mediaType < 52 || mediaType > 56 || !anySelected || t->needsDownload) drop.push_back("viewMenuItemReplace");
  for (const char* name : drop) menu->RemoveNode(name);
  if (MakeItemMenu(menu) != 0) return kErrFailed;
  ShowItemMenuAt(x, y);
  return 0;
}

int32_t CViewMediaList::MakeItemMenu(CJsonNode* menu) {
  int32_t top = 0;
  POSITION pos = menu->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* entry = menu->m_lstNode.GetNext(pos);
    const int32_t h = entry->GetInt("viewHeight", false, 28);
    // Entries are stacked downward. For example, three entries of the default 28 px get tops 0, 28
    // and 56, and the menu height becomes 84 + 12 = 96.
    if (!entry->SetInt("viewTop", top)) entry->AddInt("viewTop", top);
    top += h;
  }
  if (!menu->SetInt("viewHeight", top + 12)) menu->AddInt("viewHeight", top + 12);
  delete itemMenu;
  itemMenu = new CViewMenu(inst);
  if (itemMenu->CreateFromNode(menu, this) != 0) {
    delete itemMenu;
    itemMenu = nullptr;
    return kErrFailed;
  }
  return 0;
}

int32_t CViewMediaList::LoadItemMenu(const char* file) {
  CRellJson doc;
  if (!ReadListFile(file, &doc)) return kErrFailed;
  CJsonNode* menu = doc.GetRoot()->FindNode("viewMenu");
  return menu ? MakeItemMenu(menu) : kErrFailed;
}

void CViewMediaList::ShowItemMenuAt(int32_t x, int32_t y) {
  // The menu is only moved left or up so that it stays inside the panel; a built itemMenu is
  // required.
  const int32_t mx = std::min(x, GetScreenLeft() + GetWidth() - itemMenu->GetWidth() - 8);
  const int32_t my = std::min(y, GetScreenTop() + GetHeight() - itemMenu->GetHeight() - 4);
  itemMenu->Show(mx, my);
}

int32_t CViewMediaList::OnChildNotify(CViewBase*, int32_t kind, int32_t value, int32_t) {
  // Only notifications of kind 15 are handled; each value is one menu command applied to
  // `current`.
  if (kind != 15) return 0;
  if (itemMenu) {
    itemMenu->Hide();
    // Deleted outside the menu's own call chain: the next press or the
    // panel's destruction frees it.
  }
  CViewMediaItem* t = current;
  switch (value) {
    case 0x10003701:
      if (t) PreviewTile(t);
      break;
    case 0x10003702:
      if (t) t->favourite ? RemoveFavourite(t) : AddFavourite(t);
      break;
    case 0x10003703:
      RemoveChecked();
      // Removing writes the changed list at once.
      SaveChanges();
      break;
    case 0x10003704:
      if (t) t->Activate();
      break;
    case 0x1000370A:
      if (!t || t->mediaType == 23) return kErrState;
      AddTileToBoard(t);
      // Adding to the board returns without a redraw.
      return 0;
    default:
      break;
  }
  dirty = true;
  PostRedraw();
  return 0;
}

void MediaTileToDrop(CViewMediaItem* tile, qorDropTile* out) {
  if (!tile || !out) return;
  // The texts point into the tile's strings and remain valid only while the tile lives and those
  // strings are unchanged. The cover is the tile's own frame.
  out->name = tile->name.c_str();
  out->mediaFile = tile->mediaFile.c_str();
  out->jsonFile = tile->jsonFile.c_str();
  out->itemID = tile->itemID.c_str();
  out->mediaBeg = tile->mediaBeg;
  out->mediaEnd = tile->mediaEnd;
  out->itemType = tile->itemType;
  out->mediaType = tile->mediaType;
  out->checked = tile->IsChecked();
  out->cover = tile->picture;
  // Only device tiles fill the device index.
  if (auto* device = dynamic_cast<CViewMediaItemDevice*>(tile)) out->device = device->deviceIndex;
}
