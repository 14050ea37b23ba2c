/*
 * Runs the start page's local draft list and partner list. Each draft lives in a folder named by
 * its key under the drafts folder, and an index JSON lists the drafts; tiles are built from its
 * entries. A double-click opens a draft at key/key.qor through the owner. Copy makes a folder
 * under a fresh time key and adds an index entry. Rename uses an edit field that captures input
 * and writes the name into the index. Delete waits for a confirmation box, then removes index
 * entries and a folder only when the key resolves to a direct child of the drafts folder. The
 * partner list tracks the pressed tile and reports it to the owner.
 */
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "app/ViewStart.h"
#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaItem.h"
#include "view/BaseRes.h"
#include "view/ViewEditTxt.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewMsgBox.h"

using namespace qor;

namespace {

// Tags the delete confirmation so OnMessageBoxResult acts only on its answer.
const int32_t kCodeConfirmDelete = 11;
const int32_t kButtonYes = 0x10000096;
const int32_t kMenuRename = 0x10003708, kMenuCopy = 0x10003500, kMenuDelete = 0x10003503;

CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }

// Zero-padded year-month-day_hour_minute_second with no colons or slashes, so the result can name
// a folder and an index key.
std::string KeyOf(const struct tm& t) {
  char key[64];
  snprintf(key, sizeof(key), "%d-%02d-%02d_%02d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  return key;
}

// Same fields with colons in the time part; used only for the modifyTime value.
std::string TimeText(const struct tm& t) {
  char text[64];
  snprintf(text, sizeof(text), "%d-%02d-%02d_%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  return text;
}

// lstat, so a dangling link still counts as taken.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A start-page tile: the draft's cover as a plain tile with its name below.
class CViewMediaItemStartDraft : public CViewMediaItemDraft {
 public:
  CViewMediaItemStartDraft(CViewMediaList* owner, CViewInst* view) : CViewMediaItemDraft(owner, view) {
    CBaseObject::SetName("CViewMediaItemStartDraft");
    // -1 marks a tile without a time strip; LoadFromJson sets it again after the base load.
    duration = -1;
  }
  int32_t LoadFromJson(CJsonNode* node) override {
    const int32_t r = CViewMediaItemDraft::LoadFromJson(node);
    // A draft tile shows no time strip; the open draft is not pre-checked.
    duration = -1;
    checked = false;
    return r;
  }
  int32_t DrawTo(AVFrame* target, const qorRect* cell) override {
    if (!list) return kErrArg;
    // The cover is decoded on the first draw: first thumbFile when it has at least 2 characters,
    // then the stock cover, then a placeholder.
    if (!picture) {
      if (thumbFile.size() >= 2)
        if (AVFrame* f = DecodeResourceAt(thumbFile.c_str())) SetPicture(f, true);
      if (!picture) {
        if (AVFrame* f = DecodeResourceAt("res/ui/media/qorVideoCover.png"))
          SetPicture(f, true);
        else
          MakePlaceholder();
      }
    }
    return CViewMediaItem::DrawTo(target, cell);
  }
};

}  // namespace

// Accepts a key only if it has 1 to 255 characters, no slash or backslash and no ".." anywhere:
// "a..b" is refused, "a.b" passes.
bool StartDraftKeySafe(const char* key) {
  if (!key || !*key || strlen(key) > 255) return false;
  if (!strcmp(key, ".") || !strcmp(key, "..")) return false;
  return !strchr(key, '/') && !strchr(key, '\\') && !strstr(key, "..");
}

// root must end with a separator, since target is root+key. Deletion runs only when the real path
// of target equals the real root plus "/" plus key. Example: root "/d/draft/" and key "k" expect
// "/d/draft/k", so a target resolving elsewhere is refused.
bool StartDeleteDraftFolder(const std::string& root, const std::string& key) {
  if (!StartDraftKeySafe(key.c_str()) || root.empty()) return false;
  char realRoot[PATH_MAX], realTarget[PATH_MAX];
  if (!realpath(root.c_str(), realRoot)) return false;
  const std::string target = root + key;
  struct stat st;
  // A link named like a draft is never followed.
  if (lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!realpath(target.c_str(), realTarget)) return false;
  const std::string expect = std::string(realRoot) + "/" + key;
  if (expect != realTarget) return false;
  return DirDeleteTree((target + "/").c_str());
}

// ---- The list ----------------------------------------------------------------------------

CViewMediaStartDraft::CViewMediaStartDraft(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  CBaseObject::SetName("CViewMediaStartDraft");
  mediaType = kMediaType;
  // A non-positive or missing scale counts as 1. Sizes divide by it: scaleX 2 gives cellWidth
  // 136/2 = 68.
  const float sx = inst && inst->scaleX > 0 ? inst->scaleX : 1.0f;
  const float sy = inst && inst->scaleY > 0 ? inst->scaleY : 1.0f;
  cellWidth = (int32_t)(136 / sx);
  cellHeight = (int32_t)(96 / sy);
  boxWidth = (int32_t)(100 / sx);
  boxHeight = (int32_t)(64 / sy);
  // Starts sorted by modification time, newest first, matching LoadList.
  sortMode = 1;
  sortDirection = 1;
}

CViewMediaStartDraft::~CViewMediaStartDraft() {
  // Clears the root's capture if it still points at this list's rename field.
  if (CViewEvent* root = RootOf(inst))
    if (root->captureView == rename) root->captureView = nullptr;
}

std::string CViewMediaStartDraft::DraftsFolder() const {
  const char* root = inst && inst->resources ? inst->resources->GetDraftRoot() : nullptr;
  // Prefers the resources' draft root, falls back to the data folder, and expects either to end
  // with a separator.
  if (!root || !*root) root = inst ? inst->dataFolder : "";
  return std::string(root) + "local/draft/";
}

int32_t CViewMediaStartDraft::SetListSource(const char* source, int32_t type) {
  // Type 0 keeps the current media type. An empty source is accepted only when a list file is
  // already set, and then just reloads it.
  if (type != 0) mediaType = type;
  if (source && *source) {
    listFile = DraftsFolder() + source;
  } else if (listFile.empty()) {
    return kErrState;
  }
  reload = true;
  dirty = true;
  return 0;
}

int32_t CViewMediaStartDraft::LoadList(const char* path, bool favs) {
  const int32_t r = CViewMediaList::LoadList(path, favs);
  // Newest modification first.
  SortItems(1, 1);
  return r;
}

// One tile per child of top; entries that fail to load are dropped silently, and the result is 0
// even when none load.
int32_t CViewMediaStartDraft::BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target) {
  if (!top || !target) return kErrArg;
  POSITION pos = top->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* node = top->m_lstNode.GetNext(pos);
    CViewMediaItemStartDraft* t = new CViewMediaItemStartDraft(this, inst);
    t->mediaType = mediaType;
    if (t->LoadFromJson(node) != 0) {
      delete t;
      continue;
    }
    target->AddTail(t);
  }
  return 0;
}

int32_t CViewMediaStartDraft::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // While the rename field is shown, events on it go only to it. A press elsewhere commits the
  // typed name, then continues to the list.
  if (rename && rename->IsShow()) {
    if (rename->HitTest(x, y)) {
      if (code == 1001) rename->OnLButtonDown(x, y, flags, extra);
      if (code == 1002) rename->OnLButtonUp(x, y, flags, extra);
      if (code == 1003) rename->OnMouseMove(x, y, flags, extra);
      return 0;
    }
    // A press elsewhere accepts the typed name.
    if (code == 1001) OnChildNotify(rename, 7, 1, 0);
  }
  return CViewMediaList::OnMouseEvent(code, x, y, flags, extra);
}

int32_t CViewMediaStartDraft::OnLButtonDblClk(int32_t x, int32_t y, int32_t, int32_t) {
  if (!HitTest(x, y)) return kErrFailed;
  CViewMediaItem* tile = ItemAt(x, y);
  if (!tile) return 0;
  // The tile becomes current even when its key is refused below.
  current = tile;
  // Only a key naming one folder below the drafts folder opens.
  if (!StartDraftKeySafe(tile->itemID.c_str())) return kErrArg;
  const std::string path = DraftsFolder() + tile->itemID + "/" + tile->itemID + ".qor";
  // A path that would not fit chosenPath is refused rather than truncated.
  if (path.size() >= sizeof(chosenPath)) return kErrArg;
  snprintf(chosenPath, sizeof(chosenPath), "%s", path.c_str());
  snprintf(chosenKey, sizeof(chosenKey), "%s", tile->itemID.c_str());
  if (owner) owner->OnMediaItemPicked(tile);
  return 0;
}

int32_t CViewMediaStartDraft::ShowItemMenu(int32_t x, int32_t y) {
  if (!current) return kErrState;
  // The item menu is loaded once and reused.
  if (!itemMenu) {
    if (LoadItemMenu("res/json/menu/qorMenu_ItemDraft.json") != 0) return kErrFailed;
  }
  ShowItemMenuAt(x, y);
  return 0;
}

int32_t CViewMediaStartDraft::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // Menu choices hide the menu and return the action's result.
  if (kind == CViewMenu::kNotifyChosen && itemMenu && sender == itemMenu) {
    itemMenu->Hide();
    switch (value) {
      case kMenuCopy:
        return CopySelected();
      case kMenuDelete:
        return RemoveChecked();
      case kMenuRename:
        return StartRename();
      default:
        return 0;
    }
  }
  // Kind 7 ends editing: the text is applied when value or extra is 1. The field is always hidden,
  // and the capture released either way.
  if (kind == 7 && rename && sender == rename) {
    if (!rename->IsShow()) return 0;
    if (CViewBase* p = rename->GetParent()) p->SetDirty(false);
    if (value == 1 || extra == 1)
      if (CViewEditTxt* e = dynamic_cast<CViewEditTxt*>(rename)) ApplyRename(e->GetText());
    rename->SetShow(false);
    renameField = nullptr;
    if (CViewEvent* root = RootOf(inst))
      if (root->captureView == rename) root->captureView = nullptr;
    dirty = true;
    PostRedraw();
    return 0;
  }
  if (kind == CViewPopup::kNotifyClosed) return 0;
  return 0;
}

// Without a root the checked tiles go at once; otherwise only the confirmation opens, and deletion
// waits for OnMessageBoxResult.
int32_t CViewMediaStartDraft::RemoveChecked() {
  CViewEvent* root = RootOf(inst);
  if (!root) return DeleteChecked();
  root->ShowMessage(inst->GetText("qorVelmo", "plomevideo"), "qorConfirmDelete", 2, this);
  if (CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(root->messageBox)) {
    box->listener = this;
    box->requestCode = kCodeConfirmDelete;
  }
  return 0;
}

int32_t CViewMediaStartDraft::OnMessageBoxResult(int64_t requestCode, int32_t button, intptr_t) {
  // Any answer closes the box through a posted kEvClose; only Yes on this request deletes.
  if (requestCode == kCodeConfirmDelete && button == kButtonYes) DeleteChecked();
  if (CViewEvent* root = RootOf(inst))
    if (root->messageBox && inst) inst->PostEvent(CViewStart::kEvClose, 0, 0, root->messageBox, 0);
  return 0;
}

int32_t CViewMediaStartDraft::DeleteChecked() {
  const std::string folder = DraftsFolder();
  const std::string indexPath = IndexPath();
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    // The position is saved before GetNext advances, so RemoveAt can drop the current tile.
    POSITION at = pos;
    CViewMediaItem* t = tiles.GetNext(pos);
    // The open draft stays, checked or not.
    if (!t->itemID.empty() && inst && t->itemID == inst->draftName) continue;
    if (!t->IsChecked()) continue;
    tiles.RemoveAt(at);
    CRellJson index;
    // The index is loaded and saved per deleted tile. With an unreadable index or an unsafe key,
    // the tile leaves the list but nothing on disk changes.
    if (index.Load(indexPath.c_str()) == 0 && index.GetRoot()) {
      // Only an entry whose key names one folder below the drafts folder
      // goes; any other key deletes nothing at all.
      if (StartDraftKeySafe(t->itemID.c_str())) {
        while (index.GetRoot()->FindNode(t->itemID.c_str())) index.GetRoot()->RemoveNode(t->itemID.c_str());
        StartDeleteDraftFolder(folder, t->itemID);
        if (index.Save(indexPath.c_str()) != 0) QLOG_WARN("The draft index %s was not saved.", indexPath.c_str());
      }
    }
    // Other holders of the tile are cleared before it is freed.
    if (CViewEvent* root = RootOf(inst))
      if (root->dragTile == t) root->dragTile = nullptr;
    if (pendingRemoval == t) pendingRemoval = nullptr;
    delete t;
  }
  current = nullptr;
  Relayout();
  dirty = true;
  PostRedraw();
  return 0;
}

int32_t CViewMediaStartDraft::CopySelected() {
  // Requires a current tile with a non-empty name; the copy is found by key, and the list reloads
  // afterwards even on failure.
  if (!current || current->name.empty()) return kErrState;
  const int32_t r = CopyDraft(current->itemID.c_str(), false);
  reload = true;
  dirty = true;
  PostRedraw();
  return r;
}

int32_t CViewMediaStartDraft::CopyDraft(const char* text, bool byName, std::string* newKeyOut) {
  if (!text || !*text) return kErrArg;
  const std::string indexPath = IndexPath();
  CRellJson index;
  if (index.Load(indexPath.c_str()) != 0 || !index.GetRoot()) return kErrFailed;
  CJsonNode* source = nullptr;
  POSITION pos = index.GetRoot()->m_lstNode.GetHeadPosition();
  // The first entry matching the name or key is the source.
  while (pos && !source) {
    CJsonNode* d = index.GetRoot()->m_lstNode.GetNext(pos);
    if (byName) {
      const char* nm = d->GetValue("name");
      if (nm && !strcmp(nm, text)) source = d;
    } else if (d->m_pName && !strcmp(d->m_pName, text)) {
      source = d;
    }
  }
  if (!source || !source->m_pName || strlen(source->m_pName) > 63) return kErrFailed;
  const std::string srcKey = source->m_pName;
  if (!StartDraftKeySafe(srcKey.c_str())) return kErrFailed;
  const std::string root = DraftsFolder();
  const std::string srcFolder = root + srcKey;

  // The new key is the copy time; a key already taken (a copy within the
  // same second, or of a draft made in it) gets a counter, so no file is
  // ever copied onto itself or onto another draft.
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::string newKey = KeyOf(local);
  // A taken key gets counters 2 to 999 appended, as key_2, key_3 and so on; past 999 the copy
  // fails before any folder is made.
  for (int n = 2; Exists(root + newKey) || index.GetRoot()->FindNode(newKey.c_str()); ++n) {
    if (n > 999) return kErrFailed;
    newKey = KeyOf(local) + "_" + std::to_string(n);
  }
  const std::string newFolder = root + newKey;
  // The new folder and its empty hist subfolder exist before the source folder is opened, so a
  // failed open leaves them behind.
  DirCreatePath((newFolder + "/hist/").c_str());

  DIR* dir = opendir(srcFolder.c_str());
  if (!dir) return kErrFailed;
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    // Only regular files directly in the source folder are copied; subfolders and links are
    // skipped.
    if (lstat((srcFolder + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string target;
    // Any name containing ".qor" becomes newKey.qor. A ".jpg" name containing the source key
    // becomes newKey.jpg: for source key K, "K.jpg" becomes newKey.jpg. Other files keep their
    // names.
    if (n.find(".qor") != std::string::npos)
      target = newFolder + "/" + newKey + ".qor";
    else if (n.find(srcKey) != std::string::npos && n.find(".jpg") != std::string::npos)
      target = newFolder + "/" + newKey + ".jpg";
    else
      target = newFolder + "/" + n;
    // A failed file copy is only logged; the entry is still added.
    if (FileCopy((srcFolder + "/" + n).c_str(), target.c_str()) != 0)
      QLOG_WARN("The draft file %s was not copied.", n.c_str());
  }
  closedir(dir);

  CJsonNode* entry = new CJsonNode(newKey.c_str());
  // The copy's name gets "_copy" appended, and its duration is carried over, 0 when absent.
  if (const char* nm = source->GetValue("name")) entry->AddString("name", (std::string(nm) + "_copy").c_str());
  entry->AddInt64("duration", source->GetInt64("duration", false, 0));
  if (const char* thumb = source->GetValue("thumbFile")) {
    std::string path = thumb;
    size_t cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    // With at least two separators, the last two parts of the thumbnail path are replaced:
    // ".../K/K.jpg" becomes ".../newKey/newKey.jpg".
    if (cut != std::string::npos) {
      path.resize(cut);
      size_t up = path.rfind('\\');
      if (up == std::string::npos) up = path.rfind('/');
      if (up != std::string::npos) {
        path.resize(up + 1);
        path += newKey + "/" + newKey + ".jpg";
      }
    }
    entry->AddString("thumbFile", path.c_str());
  }
  entry->AddString("modifyTime", TimeText(local).c_str());
  index.GetRoot()->AddNode(entry);
  if (index.Save(indexPath.c_str()) != 0) return kErrFailed;
  if (newKeyOut) *newKeyOut = newKey;
  return 0;
}

int32_t CViewMediaStartDraft::StartRename() {
  if (!current) return kErrState;
  // The label box below the tile's cover, in list coordinates.
  const qorRect& c = current->GetRect();
  // Places the field just under the cover box: tile top 100, header 30, scroll 40 and boxHeight 64
  // give 100+30-40+64+8 = 162, 20 tall, inset 4 each side.
  const int32_t top = c.top + headerHeight - scroll + boxHeight + 8;
  qorRect l = {c.left + 4, top, c.right - 4, top + 20};
  // The edit field is created once and repositioned on later renames.
  if (!rename) {
    CViewEditTxt* edit = new CViewEditTxt(inst);
    edit->CreateAt(this, l.left, l.top, l.right - l.left, l.bottom - l.top);
    edit->SetTextSize(12);
    edit->SetPaddingTop(2);
    edit->SetColorFill(0xff2d2929);
    rename = edit;
  } else {
    rename->SetPosition(l.left, l.top, l.right - l.left, l.bottom - l.top);
  }
  renameField = rename;
  if (CViewEditTxt* e = dynamic_cast<CViewEditTxt*>(rename)) e->SetText(current->name.c_str());
  // The root's capture sends keys and characters to the field until kind 7 ends editing.
  if (CViewEvent* root = RootOf(inst)) root->captureView = rename;
  rename->SetShow(true);
  rename->SetDirty(false);
  dirty = true;
  PostRedraw();
  return 0;
}

int32_t CViewMediaStartDraft::ApplyRename(const char* text) {
  if (!rename || !current || !text) return kErrState;
  const std::string indexPath = IndexPath();
  CRellJson index;
  if (index.Load(indexPath.c_str()) != 0 || !index.GetRoot()) return kErrFailed;
  // The entry of this very draft, found by its key: drafts may share names.
  CJsonNode* entry = current->itemID.empty() ? nullptr : index.GetRoot()->FindNode(current->itemID.c_str());
  if (!entry) return 0;
  if (!entry->SetString("name", text)) entry->AddString("name", text);
  // The tile shows the new name even if saving the index fails below.
  current->name = text;
  return index.Save(indexPath.c_str()) == 0 ? 0 : kErrFailed;
}

int32_t CViewMediaStartDraft::DrawItems(AVFrame* target) {
  // Draft tiles carry no favourite, play or download marks.
  AVFrame* marks[4] = {markDownload, markFavour, markFavourFilled, markPlay};
  markDownload = markFavour = markFavourFilled = markPlay = nullptr;
  const int32_t r = CViewMediaList::DrawItems(target);
  markDownload = marks[0];
  markFavour = marks[1];
  markFavourFilled = marks[2];
  markPlay = marks[3];
  return r;
}

int32_t CViewMediaStartDraft::DrawTo(AVFrame* target, const qorRect* clip) {
  return CViewMediaList::DrawTo(target, clip);
}

// ---- Partner tiles ----------------------------------------------------------------------

CViewMediaZeptDraft::CViewMediaZeptDraft(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  // Partner list of drafts: selection and pick reporting only.
  CBaseObject::SetName("CViewMediaZeptDraft");
  mediaType = kMediaType;
}

int32_t CViewMediaZeptDraft::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t) {
  // A miss returns kErrFailed, so the caller tries the next list.
  if (!HitTest(x, y)) return kErrFailed;
  // A move while bit 0 of flags is clear is ignored.
  if (code == 1003 && !(flags & 1)) return 0;
  CViewEvent* root = RootOf(inst);
  // A press checks only the tile under the pointer and reports it to the owner, even when it is
  // null.
  if (code == 1001) {
    lastPressTick = TimeGetTick();
    if (root) root->dragTile = nullptr;
    if (current) current->SetChecked(false);
    current = ItemAt(x, y);
    if (current) current->SetChecked(true);
    if (owner) owner->OnMediaItemPicked(current);
  } else if (code == 1002) {
    // The release is passed on in the tile list's own coordinates, after removing the screen
    // offset and header and adding the scroll.
    if (current) current->OnLButtonUp(x - GetScreenLeft(), y + scroll - GetScreenTop() - headerHeight, flags, 0);
    if (root) root->dragTile = nullptr;
  }
  dirty = true;
  PostRedraw();
  return 0;
}
