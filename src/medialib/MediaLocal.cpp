/*
 * Keeps a panel of local media files in separate lists by kind, each stored as its own list file
 * in the open draft's folder. The kind tabs are built from an index file: a user copy under the
 * data folder's local/ folder is used when it reads, otherwise the one under res/json/. Choosing a
 * tab only sets reload, and the next DrawTo reads that kind's list. Kind 10 shows the kinds in
 * kKinds together. Each add, removal or shot import writes the lists back at once. A centred add
 * button, taken out of the children, is drawn by hand while the list is empty.
 */
#include "medialib/MediaLocal.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <sys/stat.h>

#include <cstring>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "medialib/MediaBar.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaLeft.h"
#include "view/BaseRes.h"
#include "view/ViewBtn.h"
#include "view/ViewEditTxt.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewPixels.h"

using namespace qor;

namespace {
// The kinds read and written together while kind 10 is shown. Kind 15 is not among them, so its
// tiles appear only on their own tab.
const int32_t kKinds[] = {11, 12, 13, 14};
// Result codes of an add that finds no kind, or a file for another tab.
const int32_t kErrNoKind = (int32_t)0x8010000B;
const int32_t kErrWrongTab = (int32_t)0x8010000D;
}  // namespace

// The header height of 32 leaves room for the kind bar. kindTable maps each kind to its list file
// name, which is looked up both under the draft folder and under the older local/ folder.
CViewMediaLocal::CViewMediaLocal(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  CBaseObject::SetName("CViewMediaLocal");
  mediaType = 11;
  selectIndex = 0;
  headerHeight = 32;
  kindTable = {{11, "qorMediaLocalVideo.json"},
               {12, "qorMediaLocalAudio.json"},
               {13, "qorMediaLocalImage.json"},
               {14, "qorMediaLocalSubtt.json"},
               {15, "qorMediaLocalFootage.json"}};
}

// Writes the shown lists one last time. The add button is freed here because Create took it out of
// the children.
CViewMediaLocal::~CViewMediaLocal() {
  SaveChanges();
  delete addButton;
}

int32_t CViewMediaLocal::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewMediaList::Create(p, node);
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* c = children.GetNext(pos);
    const char* nm = c->GetViewName();
    if (!nm) continue;
    if (!kindBar && strstr(nm, "viewBarMediaLocal")) kindBar = dynamic_cast<CViewBar*>(c);
    if (!addButton && strstr(nm, "viewBtnNewMedia")) addButton = c;
  }
  // The button leaves the children so DrawChildren skips it. DrawTo places and blends it by hand
  // only while the list is empty.
  if (addButton) children.Remove(addButton);
  return r;
}

const char* CViewMediaLocal::KindFile(int32_t kind) const {
  auto it = kindTable.find(kind);
  return it == kindTable.end() ? nullptr : it->second.c_str();
}

// Only the first non-null name is taken. Later calls return 0 and leave the tabs as they are.
int32_t CViewMediaLocal::LoadIndex(const char* file) {
  if (!file || !kindFileName.empty()) return 0;
  kindFileName = file;
  BuildKindBar();
  reload = true;
  return 0;
}

int32_t CViewMediaLocal::BuildKindBar() {
  if (!kindBar || kindFileName.empty() || !inst) return kErrState;
  CRellJson doc;
  std::string user = std::string(inst->dataFolder) + "local/" + kindFileName;
  // The user copy wins only when it is non-empty and parses. Otherwise the packaged index is read
  // through the resource store.
  bool read = FileGetSizeAppRel(user.c_str()) > 0 && doc.Load(user.c_str()) == 0 && doc.GetRoot();
  if (!read && !ReadListFile(("res/json/" + kindFileName).c_str(), &doc)) return kErrFailed;
  CJsonNode* root = doc.GetRoot();
  // "selectType" picks the tab shown at start. Without it the current shownKind stays.
  shownKind = root->GetInt("selectType", false, shownKind);
  kindBar->RemoveAllChildren();
  // Tabs are 48 pixels wide from x 4, so the third tab starts at 4 + 2 × 48 = 100. The key uses
  // that left edge, so each key is unique.
  int32_t left = 4;
  POSITION pos = root->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* tab = root->m_lstNode.GetNext(pos);
    const int32_t kind = tab->GetInt("mediaType", false, 11);
    char key[32];
    snprintf(key, sizeof(key), "viewbtn_%d", left);
    CJsonNode n(key);
    // The view ID carries the kind. ShowKind and OnChildEvent match tabs and clicks by it.
    n.AddString("viewID", std::to_string(kind).c_str());
    n.AddString("viewLeft", std::to_string(left).c_str());
    n.AddString("viewTop", "2");
    n.AddString("viewWidth", "48");
    n.AddString("viewHeight", "20");
    n.AddString("borderRadius", "4");
    n.AddString("textColor", "0xfffff0f0");
    n.AddString("colorFill", "0xff29292d");
    n.AddString("colorOver", "0xff444444");
    n.AddString("viewTitle", tab->m_pName ? tab->m_pName : "");
    CViewBtn* btn = new CViewBtn(inst);
    btn->Create(kindBar, &n);
    btn->SetTextColor(ColorSwapRB(0xffcccccc));
    btn->SetSelect(kind == shownKind);
    left += 48;
  }
  // Kind 10 has no list of its own, so mediaType falls back to 11 while it is shown.
  mediaType = shownKind == 10 ? 11 : shownKind;
  return 0;
}

// Only marks the panel for reload. The list is read on the next DrawTo, not here.
int32_t CViewMediaLocal::ShowKind(int32_t kind) {
  shownKind = kind;
  mediaType = kind == 10 ? 11 : kind;
  if (kindBar) {
    POSITION pos = kindBar->Children().GetHeadPosition();
    while (pos) {
      CViewBase* b = kindBar->Children().GetNext(pos);
      b->SetSelect(b->GetViewID() == kind);
    }
  }
  reload = true;
  dirty = true;
  return 0;
}

int32_t CViewMediaLocal::OnChildEvent(CViewBase* sender, int32_t code) {
  // Reacts only to code 1002 from a button whose parent is the kind bar. Everything else returns 0
  // untouched.
  if (code != 1002 || !sender || sender->GetParent() != kindBar) return 0;
  return ShowKind(sender->GetViewID());
}

int32_t CViewMediaLocal::SetListSource(const char*, int32_t type) {
  // The list files are fixed per kind; a new source only reads them again
  // (the open draft may have changed). Partner drafts bring their media
  // through the draft import.
  if (type == 2000) return kErrFailed;
  reload = true;
  dirty = true;
  // The select index follows the category column only while the panel is shown.
  if (IsShow() && left) selectIndex = left->GetSelectIndex();
  return 0;
}

// Both arguments are ignored, because the file names come from kindTable. Without an open draft
// nothing is cleared.
int32_t CViewMediaLocal::LoadList(const char*, bool) {
  if (!inst || !inst->draftFolder[0]) return kErrState;
  ClearItems();
  if (shownKind == 10) {
    for (int32_t k : kKinds) {
      // mediaType is set for each kind before its file is read, because a legacy migration saves
      // under mediaType. It is set back after the loop.
      mediaType = k;
      LoadLocalList(KindFile(k));
    }
  } else if (KindFile(shownKind)) {
    mediaType = shownKind;
    LoadLocalList(KindFile(shownKind));
  }
  mediaType = shownKind == 10 ? 11 : shownKind;
  scroll = 0;
  Relayout();
  reload = false;
  return 0;
}

int32_t CViewMediaLocal::LoadLocalList(const char* name) {
  if (!name || !inst) return kErrArg;
  std::string path = std::string(inst->draftFolder) + name;
  bool legacy = false;
  // A missing or empty draft list falls back to the older file under local/. A failed read of that
  // fallback is not logged.
  if (FileGetSizeAppRel(path.c_str()) < 1) {
    path = std::string(inst->dataFolder) + "local/" + name;
    legacy = true;
  }
  CRellJson doc;
  if (doc.Load(path.c_str()) != 0 || !doc.GetRoot()) {
    if (!legacy) QLOG_INFO("It parse json file %s error.", name);
    return kErrFailed;
  }
  CJsonNode* root = doc.GetRoot();
  if (ReadHeader(root) != 0) return kErrFailed;
  BuildLocalItems(root);
  if (legacy) {
    // The older list's tiles now belong to this draft: written into the
    // draft folder first, and only then is the old file removed.
    if (SaveLocalList(name, mediaType) == 0) FileDelete(path.c_str());
  }
  return 0;
}

int32_t CViewMediaLocal::BuildLocalItems(CJsonNode* top) {
  // Tiles are built into a scratch list and then appended. In kind 10 the kinds therefore follow
  // one another in kKinds order.
  CObjectList<CViewMediaItem> fresh;
  BuildItems(top, &fresh);
  while (CViewMediaItem* t = fresh.RemoveHead()) {
    t->deletable = t->renamable = true;
    tiles.AddTail(t);
  }
  return 0;
}

int32_t CViewMediaLocal::SaveLocalList(const char* name, int32_t kind) {
  if (!name || !inst || !inst->draftFolder[0]) return kErrState;
  CRellJson doc;
  CJsonNode* root = doc.GetRoot();
  root->AddString("product", product.c_str());
  root->AddString("version", version.c_str());
  root->AddString("user", user.c_str());
  root->AddInt("mediaType", kind);
  int32_t n = 0;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    // Tiles of other kinds are skipped, so each file holds one kind. Keys are numbered only over
    // the tiles written, from item_0.
    if (t->mediaType != kind) continue;
    char key[32];
    snprintf(key, sizeof(key), "item_%d", n++);
    CJsonNode* obj = new CJsonNode(key);
    obj->AddString("name", t->name.c_str());
    if (!t->mediaFile.empty()) obj->AddString("mediaFile", t->mediaFile.c_str());
    if (!t->thumbFile.empty()) obj->AddString("thumbFile", t->thumbFile.c_str());
    if (!t->modifyTime.empty()) obj->AddString("modifyTime", t->modifyTime.c_str());
    obj->AddInt("itemType", t->itemType);
    obj->AddInt64("fileSize", t->fileSize);
    obj->AddInt64("mediaBeg", t->mediaBeg);
    obj->AddInt64("mediaEnd", t->mediaEnd);
    obj->AddInt64("duration", t->duration);
    root->AddNode(obj);
  }
  std::string path = std::string(inst->draftFolder) + name;
  if (doc.Save(path.c_str()) != 0) {
    QLOG_WARN("It save the media list %s failed!", path.c_str());
    return kErrFailed;
  }
  return 0;
}

int32_t CViewMediaLocal::SaveChanges() {
  if (!inst || !inst->draftFolder[0]) return kErrState;
  int32_t r = 0;
  // In kind 10 every kind is saved even after a failure. changed is cleared only when all saves
  // succeed, or when the shown kind has no file.
  if (shownKind == 10) {
    for (int32_t k : kKinds)
      if (SaveLocalList(KindFile(k), k) != 0) r = kErrFailed;
  } else if (KindFile(shownKind)) {
    r = SaveLocalList(KindFile(shownKind), shownKind);
  }
  if (r == 0) changed = false;
  return r;
}

int32_t CViewMediaLocal::AddShot(const char* path) {
  CRellJson doc;
  if (doc.Load(path) != 0 || !doc.GetRoot()) return kErrFailed;
  CViewMediaItem* t = new CViewMediaItem(this, inst);
  t->mediaType = 15;
  t->duration = doc.GetRoot()->GetInt64("movieDur", false, 0);
  std::string cover = path;
  // Swaps the last four characters for "jpg", so "shot.json" gives the cover "shot.jpg".
  if (cover.size() > 4) cover = cover.substr(0, cover.size() - 4) + "jpg";
  t->thumbFile = cover;
  if (t->InitFromFile(path, 300) != 0) {
    delete t;
    return kErrFailed;
  }
  t->itemID = t->name;
  // The switch to kind 15, with its reload, runs before the tile is added. LoadList clears the
  // tiles, so a tile added first would be lost.
  if (shownKind != 15) {
    ShowKind(15);
    LoadList(nullptr, false);
  }
  t->deletable = t->renamable = true;
  tiles.AddHead(t);
  SaveChanges();
  Relayout();
  dirty = true;
  PostRedraw();
  return 0;
}

int32_t CViewMediaLocal::AddItem(const char* path, int32_t kind) {
  if (!path || !*path) return kErrArg;
  // Kind 15 paths are read as shot documents. Every other path is sorted by its extension.
  if (kind == 15) return AddShot(path);
  const int32_t k = MediaTypeFromExt(path);
  int32_t type = mediaType, tileType = 0;
  if (shownKind == 10) {
    static const int32_t kType[] = {0, 11, 12, 13, 14};
    static const int32_t kTile[] = {0, 1, 2, 1, 9};
    // In kind 10 the extension picks both the list and the tile type. For example, k = 3 gives
    // kind 13 with tile type 1. Values outside 1 to 4 are refused.
    if (k < 1 || k > 4) return kErrNoKind;
    type = kType[k];
    tileType = kTile[k];
  } else {
    // Tabs 13 and 12 accept only their own extension kind. Tabs 11 and 14 accept any extension.
    if ((type == 13 && k != 3) || (type == 12 && k != 2)) return kErrWrongTab;
    switch (type) {
      case 11:
      case 13:
        tileType = 1;
        break;
      case 12:
        tileType = 2;
        break;
      case 14:
        tileType = 9;
        break;
      case 21:
        return kErrState;
      default:
        return kErrNoKind;
    }
  }
  const int32_t saved = mediaType;
  // The base add runs under the target kind, and mediaType is then set back to the tab's kind. The
  // base result is ignored, and the head tile is taken as the new one.
  mediaType = type;
  CViewMediaList::AddItem(path, tileType);
  mediaType = saved;
  CViewMediaItem* t = tiles.GetHead();
  if (!t) return kErrFailed;
  t->mediaType = type;
  struct stat st;
  // The modification time is kept as decimal seconds. When stat fails, the tile's previous text
  // stays.
  if (stat(path, &st) == 0) t->modifyTime = std::to_string((long long)st.st_mtime);
  t->deletable = t->renamable = true;
  SaveChanges();
  dirty = true;
  PostRedraw();
  return 0;
}

int32_t CViewMediaLocal::RemoveChecked() {
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    // The position is saved before GetNext moves on, so RemoveAt can drop this tile while the loop
    // continues.
    POSITION at = pos;
    CViewMediaItem* t = tiles.GetNext(pos);
    if (!t->IsChecked()) continue;
    tiles.RemoveAt(at);
    // The preview and drag pointers are cleared before the delete so they do not keep the freed
    // tile.
    if (inst && inst->previewTile == t) inst->previewTile = nullptr;
    if (CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr)
      if (root->dragTile == t) root->dragTile = nullptr;
    delete t;
  }
  current = nullptr;
  Relayout();
  SaveChanges();
  dirty = true;
  return 0;
}

int32_t CViewMediaLocal::RenameCurrent(const char* text) {
  if (!current) return kErrState;
  // A null or empty text keeps the old name. The change is in memory only, and reaches the file at
  // the next save.
  if (text && *text) current->name = text;
  dirty = true;
  return 0;
}

int32_t CViewMediaLocal::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  if (kind == 15 && value == 0x10003708) {
    if (!current) return kErrState;
    // The edit field is made once over the current tile's label box. Later renames only move it.
    if (!renameEdit) {
      CViewEditTxt* edit = new CViewEditTxt(inst);
      const qorRect& l = current->labelBox;
      edit->CreateAt(this, l.left, l.top, l.right - l.left, l.bottom - l.top);
      edit->SetTextSize(12);
      edit->SetColorFill(ColorSwapRB(0xFF29292D));
      renameEdit = edit;
    } else {
      const qorRect& l = current->labelBox;
      renameEdit->SetPosition(l.left, l.top, l.right - l.left, l.bottom - l.top);
    }
    // renameField tells the base that the field covers a label box. DrawTo clears it once the
    // field is hidden.
    renameField = renameEdit;
    if (CViewEditTxt* e = dynamic_cast<CViewEditTxt*>(renameEdit)) e->SetText(current->name.c_str());
    renameEdit->SetShow(true);
    if (inst) inst->PostEvent(0x50000014, 0, 0, renameEdit, 0);
    dirty = true;
    return 0;
  }
  if (kind == 7 && sender && sender == renameEdit) {
    // A value or extra of 1 commits the text. Any other close drops it. The field is hidden either
    // way.
    if ((value == 1 || extra == 1) && current) {
      if (CViewEditTxt* e = dynamic_cast<CViewEditTxt*>(renameEdit)) RenameCurrent(e->GetText());
    }
    renameEdit->SetShow(false);
    dirty = true;
    return 0;
  }
  return CViewMediaList::OnChildNotify(sender, kind, value, extra);
}

int32_t CViewMediaLocal::DrawTo(AVFrame* target, const qorRect* clip) {
  if (!viewShow || !bitmap) return kErrState;
  if (renameEdit && !renameEdit->IsShow()) renameField = nullptr;
  // The base draws the tiles, the scroll bar and the children (the kind
  // bar over the header, the rename field) into the panel's bitmap.
  if (reload) LoadList(nullptr, false);
  DrawBackground();
  DrawItems(bitmap);
  DrawScrollBar(bitmap);
  // Children start from the panel's fresh pixels, so they draw again too.
  SetDirty(true);
  DrawChildren();
  // addRect is reset on each draw, so a hidden add button no longer takes clicks.
  addRect = {0, 0, 0, 0};
  if (addButton) {
    addButton->SetShow(false);
    if (tiles.GetCount() == 0 && mediaType >= 11 && mediaType <= 14) {
      addButton->SetShow(true);
      const int32_t w = addButton->GetWidth(), h = addButton->GetHeight();
      // The button is centred across the panel, with its top at mid-height. A 400×300 panel with a
      // 120×40 button puts it at (140, 150).
      const int32_t x = (GetWidth() - w) / 2, y = GetHeight() / 2;
      addButton->GetRect() = {x, y, x + w, y + h};
      addButton->RecordBitmapRect();
      addButton->SetDirty(true);
      addButton->Draw(false);
      if (addButton->GetBitmap()) ViewBlend(bitmap, addButton->GetBitmap(), x, y);
      // The rectangle is stored in screen coordinates, because OnMouseEvent tests the pointer
      // against it.
      addRect = {GetScreenLeft() + x, GetScreenTop() + y, GetScreenLeft() + x + w, GetScreenTop() + y + h};
    }
  }
  dirty = false;
  if (!target) return kErrArg;
  if (!clip) return ViewBlend(target, bitmap, rect.left, rect.top);
  return FrameOverlayClip(target, bitmap, clip);
}

int32_t CViewMediaLocal::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A release over the drawn add button is sent to the media bar's add button as if that button
  // had been clicked.
  if (code == 1002 && addRect.right > addRect.left && x >= addRect.left && x < addRect.right && y >= addRect.top &&
      y < addRect.bottom) {
    CViewMedia* media = dynamic_cast<CViewMedia*>(parent);
    CViewMediaBar* bar = media ? media->GetBar() : nullptr;
    CViewBase* add = bar ? dynamic_cast<CViewBase*>(bar->FindById(CViewMediaBar::kIdAdd)) : nullptr;
    if (bar && add) bar->OnChildEvent(add, 1002);
    return 0;
  }
  // For code 1003 the kind bar and the rename field are skipped, and the base handles the event.
  if (code != 1003) {
    if (kindBar && kindBar->HitTest(x, y)) {
      // Only a press or a release goes to the kind bar. Any other code gives kErrFailed and falls
      // through to the rename and base handling.
      int32_t r = code == 1001   ? kindBar->OnLButtonDown(x, y, flags, extra)
                  : code == 1002 ? kindBar->OnLButtonUp(x, y, flags, extra)
                                 : kErrFailed;
      if (r == 0) {
        dirty = true;
        PostRedraw();
        return 0;
      }
    }
    // Clicks inside the visible rename field go only to it and are not passed to the base.
    if (renameEdit && renameEdit->IsShow() && renameEdit->HitTest(x, y)) {
      if (code == 1002) renameEdit->OnLButtonUp(x, y, flags, extra);
      if (code == 1001) renameEdit->OnLButtonDown(x, y, flags, extra);
      return 0;
    }
  }
  return CViewMediaList::OnMouseEvent(code, x, y, flags, extra);
}
