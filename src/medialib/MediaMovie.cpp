/*
 * Builds the exported-movie rows and their panel. BuildItems turns each child of the index
 * document into a CViewMediaItemMovie through LoadFromJson and drops records whose movie file is
 * absent. DrawTo then paints each row's cover and its name, time and length lines. A row's menu is
 * loaded on first use, and its picks arrive in OnChildNotify, which plays the movie through the
 * parent container, opens the publishing page or reopens the draft. RemoveChecked edits the index
 * file on disk tile by tile and clears the pointers other views hold to a removed tile before
 * deleting it.
 */
#include "medialib/MediaMovie.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "medialib/MediaShell.h"
#include "view/BaseDraw.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewPixels.h"

using namespace qor;

namespace {
// Null when there is no instance or when its root view is not a CViewEvent.
CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }
}  // namespace

// ---- Tile --------------------------------------------------------------------------

CViewMediaItemMovie::CViewMediaItemMovie(CViewMediaList* owner, CViewInst* view) : CViewMediaItem(owner, view) {
  CBaseObject::SetName("CViewMediaItemMovie");
  itemType = 1;
  needsDownload = false;
}

// Negative lengths print as zero. Example: 3723456 ms gives hours 1, minutes 62 % 60 = 2, seconds
// 3723 % 60 = 3 and ms 456, so "01:02:03-456"; lengths of 100 hours or more widen the hour field
// instead of wrapping.
std::string CViewMediaItemMovie::DurationText(int64_t ms) {
  if (ms < 0) ms = 0;
  char text[48];
  snprintf(text, sizeof(text), "%02d:%02d:%02d-%03d", (int)(ms / 3600000), (int)(ms / 60000 % 60),
           (int)(ms / 1000 % 60), (int)(ms % 1000));
  return text;
}

int32_t CViewMediaItemMovie::LoadFromJson(CJsonNode* node) {
  if (!node) return kErrArg;
  // The record's key is its id, and a record without a "name" shows its key as the name; a
  // nameless node gives an empty id.
  const char* key = node->m_pName ? node->m_pName : "";
  itemID = key;
  name = node->GetString("name", false, key);
  mediaFile = node->GetString("mediaFile", false, "");
  thumbFile = node->GetString("thumbFile", false, "");
  draftId = node->GetString("draftId", false, "");
  modifyTime = node->GetString("modifyTime", false, "");
  duration = node->GetInt64("duration", false, 0);
  needsDownload = false;
  // All fields are set before this check, so a record that fails still holds its values.
  return MediaPresent() ? kOk : kErrFailed;
}

int32_t CViewMediaItemMovie::DrawTo(AVFrame* target, const qorRect* cell) {
  if (!target || !list) return kErrArg;
  if (!picture || !pictureShown) {
    // The cover is the draft's picture; without one the video cover.
    if (!LoadOwnCover()) {
      if (AVFrame* f = DecodeResourceAt("res/ui/media/qorVideoCover.png"))
        SetPicture(f, thumbFile.size() < 2);
      else if (!picture)
        MakePlaceholder();
    }
  }
  // The cover box sits 8 px in and 4 px down in the row; with this panel's 80 x 54 box it spans
  // 8..88 across and 4..58 down.
  const int32_t bw = list->boxWidth, bh = list->boxHeight;
  const qorRect box = {8, 4, 8 + bw, 4 + bh};
  if (picture) {
    // A checked tile gets a light ring 2 px wider than the box on each side, filled first so that
    // the picture covers its middle.
    if (checked) {
      qorRect ring = {box.left - 2, box.top - 2, box.right + 2, box.bottom + 2};
      FrameFillRoundRect(target, 0xffeeeeee, &ring, 10);
    }
    AVFrame sub;
    memset(&sub, 0, sizeof(sub));
    // The picture is copied at its own size from the box's corner; if the sub-frame can't be
    // taken, the cover is skipped rather than scaled.
    qorRect at = {box.left, box.top, box.left + picture->width, box.top + picture->height};
    if (FrameGetSubFrameRect(target, &at, &sub) == 0) FrameCopyRounded(picture, &sub, 10);
  }
  CBaseDraw* painter = inst ? inst->painter : nullptr;
  // Without a painter only the cover is drawn.
  if (!painter) return kOk;
  const int32_t w = cell ? cell->right - cell->left : target->width;
  struct Line {
    const char* key;
    const char* def;
    std::string value;
  } lines[] = {
      {"movieName", "Name:", name}, {"movieTime", "Time:", modifyTime}, {"movieDura", "Dura:", DurationText(duration)}};
  // Only lines whose band lies in the visible part of the panel are drawn.
  const int32_t rowTop = rect.top, scroll = list->GetScroll(), shown = list->GetHeight();
  const uint32_t color = ColorSwapRB(0xffaaaaaa);
  for (int i = 0; i < 3; ++i) {
    const int32_t top = box.top + 2 + 18 * i;
    if (rowTop + top < scroll || rowTop + top + 18 > scroll + shown) continue;
    qorRect label = {box.right + 8, top, w - 8, top + 18};
    // Labels start 8 px right of the box and values 80 px right of it, both ending 8 px before the
    // cell's right edge.
    qorRect value = {box.right + 80, top, w - 8, top + 18};
    painter->DrawTextRaw(target, inst->GetText(lines[i].key, lines[i].def), &label, color, 14, kAlignLeft, nullptr,
                         true);
    if (!lines[i].value.empty())
      painter->DrawTextRaw(target, lines[i].value.c_str(), &value, color, 14, kAlignLeft, nullptr, true);
  }
  return kOk;
}

// ---- Panel -------------------------------------------------------------------------

CViewMediaMovie::CViewMediaMovie(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaRowList(view, sink) {
  CBaseObject::SetName("CViewMediaMovie");
  mediaType = 24;
  defaultItemType = 1;
  cellWidth = 100;
  cellHeight = kRowHeight;
  boxWidth = 80;
  boxHeight = 54;
  headerHeight = 0;
  sortMode = 0;
  sortDirection = 1;
}

// The prefix is empty when there is no instance, so the path is then relative.
std::string CViewMediaMovie::MovieFolder() const { return std::string(inst ? inst->dataFolder : "") + "local/movie/"; }

int32_t CViewMediaMovie::SetListSource(const char* source, int32_t type) {
  // A given source names a file inside the movie folder; with none the current listFile is reused,
  // and with neither nothing changes.
  std::string path;
  if (source && *source)
    path = MovieFolder() + source;
  else if (!listFile.empty())
    path = listFile;
  else
    return kErrState;
  // Type 0 stands for the panel's own media type.
  CViewMediaList::SetListSource(path.c_str(), type == 0 ? mediaType : type);
  dirty = true;
  return 0;
}

int32_t CViewMediaMovie::LoadList(const char* path, bool favs) {
  int32_t r = CViewMediaList::LoadList(path, favs);
  // Name descending, unless the bar's sort button turned the direction.
  SortItems(0, sortDirection);
  return r;
}

int32_t CViewMediaMovie::BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target) {
  if (!top || !target) return kErrArg;
  POSITION pos = top->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* node = top->m_lstNode.GetNext(pos);
    // Every record becomes a deletable tile of the panel's media type, in index order; sorting
    // happens later, in LoadList.
    CViewMediaItemMovie* t = new CViewMediaItemMovie(this, inst);
    t->mediaType = mediaType;
    t->deletable = true;
    if (t->LoadFromJson(node) != 0) {
      delete t;  // the movie file is gone: no row, the record stays
      continue;
    }
    target->AddTail(t);
  }
  return 0;
}

int32_t CViewMediaMovie::OnLButtonDblClk(int32_t x, int32_t y, int32_t, int32_t) {
  // Only picks the tile under the pointer, or null on a miss; playing is left to the menu.
  current = ItemAt(x, y);
  return 0;
}

int32_t CViewMediaMovie::ShowItemMenu(int32_t x, int32_t y) {
  if (!current) return kErrState;
  // The menu file is read only while itemMenu is null, so later calls reuse the same menu.
  if (!itemMenu) {
    if (LoadItemMenu("res/json/menu/qorMenu_MediaMovie.json") != 0) return kErrFailed;
  }
  ShowItemMenuAt(x, y);
  return 0;
}

int32_t CViewMediaMovie::EditDraft() {
  CViewMediaItemMovie* m = dynamic_cast<CViewMediaItemMovie*>(current);
  if (!m || !inst || m->draftId.empty()) return kErrState;
  // Drafts live under the resources' draft root, or under the data folder when there is none.
  // Example: id "d1" gives root + "local/draft/d1/d1.qor".
  const char* root = inst->resources ? inst->resources->GetDraftRoot() : nullptr;
  if (!root || !*root) root = inst->dataFolder;
  const std::string drafts = std::string(root) + "local/draft/";
  // The id comes from the index: it has to name one draft folder.
  if (!MediaSafeChild(drafts, m->draftId)) return kErrState;
  const std::string path = drafts + m->draftId + "/" + m->draftId + ".qor";
  // A missing or empty project file stops the open.
  if (FileGetSizeAppRel(path.c_str()) < 1) return kErrState;
  inst->OpenDraft(path.c_str(), m->draftId.c_str(), 0);
  return 0;
}

int32_t CViewMediaMovie::OpenPublishPage() {
  if (!inst) return kErrState;
  CRellJson settings;
  const std::string path = std::string(inst->dataFolder) + "VelmoSetting.json";
  if (settings.Load(path.c_str()) != 0 || !settings.GetRoot()) return kErrState;
  const char* page = settings.GetRoot()->GetValue("publishPage", false);
  // Only absolute http or https addresses pass, and any space or control character (a code below
  // 0x21) rejects the page before it reaches the shell.
  if (!page || (strncmp(page, "http://", 7) != 0 && strncmp(page, "https://", 8) != 0)) return kErrState;
  for (const char* c = page; *c; ++c)
    if ((unsigned char)*c < 0x21) return kErrState;
  return MediaShellOpen(page);
}

int32_t CViewMediaMovie::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // Only picks from this panel's own menu are handled here; everything else goes to the base list.
  if (kind != 15 || !sender || sender != itemMenu) return CViewMediaList::OnChildNotify(sender, kind, value, extra);
  // The menu is hidden before the action runs; the results of the publish and edit actions are not
  // passed on.
  itemMenu->Hide();
  switch (value) {
    case kMenuPlay:
      // Playing needs the parent to be the media container; otherwise the pick does nothing.
      if (CViewMedia* media = dynamic_cast<CViewMedia*>(parent)) media->PreviewItem(current, 0);
      return 0;
    case kMenuPublish:
      OpenPublishPage();
      return 0;
    case kMenuEdit:
      EditDraft();
      return 0;
    default:
      return CViewMediaList::OnChildNotify(sender, kind, value, extra);
  }
}

int32_t CViewMediaMovie::RemoveChecked() {
  const std::string folder = MovieFolder();
  const std::string indexPath = folder + kIndexName;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    // The position is saved before GetNext moves on, so RemoveAt can drop this tile without
    // breaking the walk.
    POSITION at = pos;
    CViewMediaItem* t = tiles.GetNext(pos);
    if (!t->IsChecked()) continue;
    tiles.RemoveAt(at);
    // The index is reloaded and saved once for each removed tile; when it can't be loaded, the
    // tile still leaves the panel but the file is left untouched.
    CRellJson index;
    if (index.Load(indexPath.c_str()) == 0 && index.GetRoot()) {
      // Repeated records with the same id are all removed; an empty id removes none.
      if (!t->itemID.empty())
        while (index.GetRoot()->FindNode(t->itemID.c_str())) index.GetRoot()->RemoveNode(t->itemID.c_str());
      // The record's folder is deleted only when the id names exactly one
      // folder below the movie folder.
      if (MediaSafeChild(folder, t->itemID))
        DirDeleteTree((folder + t->itemID + "/").c_str());
      else
        QLOG_WARN("The movie id \"%s\" names no folder of its own; nothing deleted.", t->itemID.c_str());
      if (index.Save(indexPath.c_str()) != 0) QLOG_WARN("It save %s failed!", indexPath.c_str());
    }
    // Drag and preview may still point at the tile, so both are cleared before it is deleted.
    if (CViewEvent* root = RootOf(inst))
      if (root->dragTile == t) root->dragTile = nullptr;
    if (inst && inst->previewTile == t) inst->previewTile = nullptr;
    delete t;
  }
  // current may have been one of the deleted tiles, so it is cleared in any case.
  current = nullptr;
  Relayout();
  dirty = true;
  return 0;
}
