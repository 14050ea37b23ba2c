/*
 * Implements the media and preset panels. The media panel keeps only what AddItem hands it and is
 * emptied by SetListSource; its FindCover looks up a local video's cover in another panel. The
 * preset panel reads its list file in LoadList. It writes the list back through SaveList whenever
 * changed is set: after adds, removals and renames, and on destruction. Names are edited in a text
 * field that is made on first use, opened by StartRename and closed by EndRename.
 */
#include "medialib/MediaPreset.h"

#include <cstring>

#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaLocal.h"
#include "view/ViewEditTxt.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewPixels.h"

using namespace qor;

// ---- Media panel -------------------------------------------------------------------

CViewMediaMedia::CViewMediaMedia(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  CBaseObject::SetName("CViewMediaMedia");
  mediaType = 22;
}

int32_t CViewMediaMedia::AddItem(const char* path, int32_t itemType) {
  int32_t r = CViewMediaList::AddItem(path, itemType);
  // A tile is added only on success, so only then is the panel marked and redrawn.
  if (r == 0) {
    dirty = true;
    PostRedraw();
  }
  return r;
}

int32_t CViewMediaMedia::SetListSource(const char*, int32_t) {
  // Source and type are ignored: every call drops all tiles.
  ClearItems();
  Relayout();
  dirty = true;
  return 0;
}

const char* CViewMediaMedia::FindCover(const char* path, int32_t kind) {
  if (!path || kind != 11) return nullptr;
  // An explicit cover source wins; otherwise the parent container's local panel is used, when the
  // parent is that container.
  CViewMediaList* local = coverSource;
  if (!local)
    if (CViewMedia* media = dynamic_cast<CViewMedia*>(parent)) local = media->GetLocalPanel();
  if (!local) return nullptr;
  POSITION pos = local->Tiles().GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = local->Tiles().GetNext(pos);
    // The first tile with the same media file wins. The returned text lives in that tile, so it
    // stays valid only while the tile and its thumbFile are unchanged.
    if (!t->mediaFile.empty() && t->mediaFile == path) return t->thumbFile.c_str();
  }
  return nullptr;
}

// ---- Preset panel ------------------------------------------------------------------

CViewMediaPreset::CViewMediaPreset(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  CBaseObject::SetName("CViewMediaPreset");
  mediaType = 20;
  defaultItemType = 300;
  // Without an instance presetList stays empty; LoadList then fails with kErrState and SaveList
  // writes nothing.
  if (inst) presetList = std::string(inst->dataFolder) + "local/preset/qorLocalPreset.json";
}

// Unsaved changes are written when the panel goes away.
CViewMediaPreset::~CViewMediaPreset() { SaveList(nullptr, false); }

int32_t CViewMediaPreset::SetListSource(const char*, int32_t) {
  reload = true;
  dirty = true;
  return 0;
}

int32_t CViewMediaPreset::LoadList(const char*, bool) {
  if (presetList.empty()) return kErrState;
  // reload is cleared first, so a failed load is not retried until SetListSource asks again.
  reload = false;
  ClearItems();
  CRellJson doc;
  if (doc.Load(presetList.c_str()) != 0 || !doc.GetRoot()) {
    QLOG_INFO("It parse json file %s error.", presetList.c_str());
    // A failed read still lays out the now empty panel.
    Relayout();
    return kErrFailed;
  }
  return ReadDocument(doc.GetRoot(), false);
}

int32_t CViewMediaPreset::SaveList(const char*, bool) {
  if (!changed || presetList.empty()) return 0;
  // The folder is the path up to and including its last '/', that is the data folder plus
  // "local/preset/", and it is made before the write.
  DirCreatePath(presetList.substr(0, presetList.rfind('/') + 1).c_str());
  return CViewMediaList::SaveList(presetList.c_str(), false);
}

int32_t CViewMediaPreset::AddItem(const char* path, int32_t itemType) {
  if (!path || !*path) return kErrArg;
  CRellJson preset;
  if (preset.Load(path) != 0 || !preset.GetRoot()) return kErrFailed;
  CViewMediaItem* t = new CViewMediaItem(this, inst);
  t->duration = preset.GetRoot()->GetInt64("movieDur", false, 0);
  std::string cover = path;
  // The cover is the preset path with its last four characters replaced by "jpg": "p1.json" gives
  // "p1.jpg".
  if (cover.size() >= 4) cover = cover.substr(0, cover.size() - 4) + "jpg";
  t->thumbFile = cover;
  if (t->InitFromFile(path, itemType) != 0) {
    delete t;
    return kErrFailed;
  }
  // A preset without an id is known by its name.
  if (t->itemID.empty()) t->itemID = t->name;
  t->deletable = t->renamable = true;
  t->itemType = 300;
  t->mediaType = mediaType;
  // New presets go first, and the list is saved at once rather than on the next SaveChanges.
  tiles.AddHead(t);
  Relayout();
  changed = true;
  SaveList(nullptr, false);
  reload = true;
  dirty = true;
  return 0;
}

int32_t CViewMediaPreset::RemoveChecked() {
  // SaveList writes only when changed is set.
  CViewMediaList::RemoveChecked();
  return SaveList(nullptr, false);
}

int32_t CViewMediaPreset::StartRename() {
  if (!current) return kErrState;
  const qorRect& l = current->labelBox;
  // The field is made once, as a child of this panel, and is moved over the current label on later
  // renames.
  if (!rename) {
    CViewEditTxt* edit = new CViewEditTxt(inst);
    edit->CreateAt(this, l.left, l.top, l.right - l.left, l.bottom - l.top);
    edit->SetTextSize(12);
    edit->SetColorFill(ColorSwapRB(0xFF29292D));
    rename = edit;
  } else {
    rename->SetPosition(l.left, l.top, l.right - l.left, l.bottom - l.top);
  }
  renameField = rename;
  if (CViewEditTxt* e = dynamic_cast<CViewEditTxt*>(rename)) e->SetText(current->name.c_str());
  rename->SetShow(true);
  if (inst) inst->PostEvent(0x50000014, 0, 0, rename, 0);
  dirty = true;
  return 0;
}

int32_t CViewMediaPreset::EndRename(bool confirmed) {
  if (!rename) return kErrState;
  if (confirmed && current)
    if (CViewEditTxt* e = dynamic_cast<CViewEditTxt*>(rename))
      if (e->GetText() && *e->GetText()) current->name = e->GetText();
  rename->SetShow(false);
  renameField = nullptr;
  // changed is set even on a cancel, so the next save rewrites the list even when no name changed.
  changed = true;
  dirty = true;
  return 0;
}

int32_t CViewMediaPreset::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // The rename pick is accepted from any sender.
  if (kind == 15 && value == kMenuRename) {
    if (itemMenu) itemMenu->Hide();
    return StartRename();
  }
  // The end of the field's edit counts as confirmed when either value or extra is 1.
  if (kind == 7 && sender && sender == rename) return EndRename(value == 1 || extra == 1);
  return CViewMediaList::OnChildNotify(sender, kind, value, extra);
}

int32_t CViewMediaPreset::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // While the field is shown, presses inside it go only to the field, and any other event code
  // inside it is swallowed.
  if (rename && rename->IsShow() && rename->HitTest(x, y)) {
    if (code == 1001) rename->OnLButtonDown(x, y, flags, extra);
    if (code == 1002) rename->OnLButtonUp(x, y, flags, extra);
    return 0;
  }
  return CViewMediaList::OnMouseEvent(code, x, y, flags, extra);
}

int32_t CViewMediaPreset::DrawTo(AVFrame* target, const qorRect* clip) {
  // The rename field is a child: the common drawing puts it over the tiles.
  return CViewMediaList::DrawTo(target, clip);
}
