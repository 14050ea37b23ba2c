/*
 * Lists saved drafts as full-width rows read from the drafts folder's index, frames the draft that
 * is open, and offers open, rename, delete and restoring history snapshots. Relayout stacks the
 * rows. DrawItems renders each visible row into one reused cache frame and copies it line by line
 * into the panel bitmap. A double click or the item menu opens a draft. Rename places an edit
 * field over the name line and commits it through OnChildNotify into qorMediaLocalDraft.json.
 * Delete asks through a message box whose answer reaches OnMessageBoxResult. The history entry
 * lists the draft's .hst files, newest first, in a pop-up whose clicks restore or delete a
 * snapshot.
 */
#include "medialib/MediaDraft.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/RellJsonPro.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaLocal.h"
#include "medialib/MediaShell.h"
#include "view/BaseRes.h"
#include "view/ViewEditTxt.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewMsgBox.h"
#include "view/ViewPixels.h"

using namespace qor;

namespace {
// Two presses of code 1001 closer than this many TimeGetTick units count as a double click.
const int32_t kDoubleClickMs = 450;
// Given to the message box so OnMessageBoxResult can tell the delete answer apart.
const int32_t kCodeConfirmDelete = 11;
const int32_t kButtonYes = 0x10000096;
const int32_t kMenuOpen = 0x10003701, kMenuRename = 0x10003708, kMenuHistory = 0x10003705;

CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }
}  // namespace

CViewMediaDraft::CViewMediaDraft(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  CBaseObject::SetName("CViewMediaDraft");
  mediaType = 23;
  cellWidth = 100;
  cellHeight = kRowHeight;
  boxWidth = 80;
  boxHeight = 54;
  sortMode = 1;
}

// av_frame_free accepts a frame pointer that is already null.
CViewMediaDraft::~CViewMediaDraft() { av_frame_free(&deleteIcon); }

// Uses the resources' draft root when set and non-empty, else the instance's data folder, or ""
// without an instance. For example, a root of "/data/" → "/data/local/draft/".
std::string CViewMediaDraft::DraftsFolder() const {
  const char* root = inst && inst->resources ? inst->resources->GetDraftRoot() : nullptr;
  if (!root || !*root) root = inst ? inst->dataFolder : "";
  return std::string(root) + "local/draft/";
}

CViewMediaItem* CViewMediaDraft::ItemAt(int32_t x, int32_t y) {
  // The point becomes content coordinates: scroll is added to y. Only x inside the row width
  // counts, and the first tile whose row holds y wins; gaps give null.
  const int32_t px = x - GetScreenLeft(), py = y - GetScreenTop() + scroll;
  if (px < 0 || px >= RowWidth()) return nullptr;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    if (py >= t->GetRect().top && py < t->GetRect().bottom) return t;
  }
  return nullptr;
}

// Rows are stacked from y 0, each kRowHeight high. For three drafts the rows start at 0,
// kRowHeight and 2·kRowHeight, and contentHeight is 3.5 rows, with half a row of space at the end.
// The cache frame is dropped so the next DrawItems makes one at the new row width, and scroll is
// clamped to the new height.
int32_t CViewMediaDraft::Relayout() {
  CViewBorderBase::Relayout();
  int32_t y = 0;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    tiles.GetNext(pos)->GetRect() = {0, y, RowWidth(), y + kRowHeight};
    y += kRowHeight;
  }
  contentHeight = y + kRowHeight / 2;
  av_frame_free(&cache);
  scroll = ClampScroll(scroll);
  return 0;
}

// The type is ignored. The list is not read here: reload makes the next DrawTo read it.
int32_t CViewMediaDraft::SetListSource(const char* source, int32_t type) {
  (void)type;
  if (source && *source) {
    listFile = DraftsFolder() + source;
  } else if (listFile.empty()) {
    return kErrState;
  }
  reload = true;
  dirty = true;
  return 0;
}

int32_t CViewMediaDraft::LoadList(const char* path, bool favs) {
  int32_t r = CViewMediaList::LoadList(path, favs);
  // The list is sorted again after every load; the base result is returned.
  SortItems(0, 1);
  return r;
}

int32_t CViewMediaDraft::BuildItems(CJsonNode* top, CObjectList<CViewMediaItem>* target) {
  if (!top || !target) return kErrArg;
  POSITION pos = top->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* node = top->m_lstNode.GetNext(pos);
    CViewMediaItemDraft* t = new CViewMediaItemDraft(this, inst);
    t->mediaType = mediaType;
    // Entries whose JSON cannot be loaded are dropped without stopping the loop.
    if (t->LoadFromJson(node) != 0) {
      delete t;
      continue;
    }
    target->AddTail(t);
  }
  return 0;
}

int32_t CViewMediaDraft::DrawItems(AVFrame* target) {
  if (!target) return kErrArg;
  const int32_t rowW = RowWidth();
  // One cache frame, 32 px larger than a row in each direction, is reused for every row until
  // Relayout frees it.
  if (!cache) cache = FrameCreate(rowW + 32, kRowHeight + 32, AV_PIX_FMT_RGBA, 32);
  if (!cache) return kErrFailed;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    const qorRect cell = t->GetRect();
    if (cell.bottom <= scroll) continue;
    // Rows are stacked top to bottom, so those above the scroll are skipped and the loop ends at
    // the first row below the target.
    if (cell.top - scroll >= target->height) break;
    FrameFillRect(cache, colorFill == kColorUnset ? 0xff1c1b1b : colorFill, nullptr);
    qorRect at = {0, 0, rowW, kRowHeight};
    // labelBox still holds the place from the previous draw, because it is set again only further
    // down.
    t->labelHidden = RenameCovers(t->labelBox);
    t->DrawTo(cache, &at);
    const int32_t x1 = std::min(target->width, cell.left + rowW);
    int32_t last = -1;
    // Copies the row's kRowHeight lines at 4 bytes per pixel, cut at the target's top, bottom and
    // right edge. Nothing is copied when the row starts at or past the right edge.
    for (int32_t i = 0; i < kRowHeight && x1 > cell.left; ++i) {
      const int32_t row = cell.top + i - scroll;
      if (row < 0) continue;
      if (row >= target->height) break;
      memcpy(target->data[0] + (size_t)row * target->linesize[0] + (size_t)cell.left * 4,
             cache->data[0] + (size_t)i * cache->linesize[0], (size_t)(x1 - cell.left) * 4);
      last = row;
    }
    // A 1-px separator over the last line copied, drawn only when the target has a line below it.
    if (last >= 0 && last + 1 < target->height) {
      qorRect sep = {cell.left, last, target->width, last + 1};
      FrameFillRect(target, ColorSwapRB(0xFF222222), &sep);
    }
    // The rename field opens where the name line stands.
    const int32_t top = cell.top - scroll + 2;
    // StartRename and RenameCovers use this box; it starts boxWidth + 88 px from the left.
    t->labelBox = {boxWidth + 8 + 80, top, GetWidth() - 8, top + 22};
    CViewMediaItemDraft* d = dynamic_cast<CViewMediaItemDraft*>(t);
    if (d && d->IsOpenDraft()) {
      qorRect frame = {cell.left, std::max(0, cell.top - scroll), GetWidth() - 4,
                       std::min(target->height, cell.bottom - scroll)};
      if (frame.bottom > frame.top) FrameDrawRect(target, &frame, ColorSwapRB(0xFFAAAAAA), 1);
    }
  }
  return 0;
}

int32_t CViewMediaDraft::SelectInRect(const qorRect* r) {
  if (!r) return kErrArg;
  // Normalised so a drag in any direction gives the same box. A box under 8 px in both width and
  // height returns kErrState.
  qorRect b = {std::min(r->left, r->right), std::min(r->top, r->bottom), std::max(r->left, r->right),
               std::max(r->top, r->bottom)};
  if (b.right - b.left < 8 && b.bottom - b.top < 8) return kErrState;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItem* t = tiles.GetNext(pos);
    // A row matches when its 54-px thumbnail band, centred in the row and moved by scroll, meets
    // the box vertically, and the box reaches into 0..RowWidth. Matches are checked; nothing is
    // unchecked here.
    const int32_t top = t->GetRect().top + (kRowHeight - 54) / 2 - scroll;
    if (top <= b.bottom && top + 54 >= b.top && 0 <= b.right && RowWidth() >= b.left) t->SetChecked(true);
  }
  return 0;
}

// Needs a current draft with a plain id, an open draft name and an instance that is not reloading.
// Opening the draft that is already open returns 0 and does nothing more.
int32_t CViewMediaDraft::OpenDraft() {
  if (!current || !inst || inst->IsReloading()) return kErrState;
  const std::string id = current->itemID;
  if (id.empty() || !inst->draftName[0] || !SafeDraftName(id.c_str())) return kErrState;
  if (id == inst->draftName) return 0;
  // A new draft that was never saved is discarded when another opens.
  const std::string openProject = std::string(inst->draftFolder) + inst->draftName + ".qor";
  // The open folder is removed only when its .qor file is empty or missing, its name passes
  // SafeDraftName and the folder is exactly drafts folder + name + "/".
  if (inst->draftFolder[0] && FileGetSizeAppRel(openProject.c_str()) <= 0 && SafeDraftName(inst->draftName) &&
      std::string(inst->draftFolder) == DraftsFolder() + inst->draftName + "/")
    DirDeleteTree(inst->draftFolder);
  const std::string path = DraftsFolder() + id + "/" + id + ".qor";
  inst->OpenDraft(path.c_str(), id.c_str(), 0);
  if (CViewMedia* media = dynamic_cast<CViewMedia*>(parent))
    if (CViewMediaLocal* local = media->GetLocalPanel()) local->SetListSource(nullptr, 10);
  // The open draft's row is framed: the list is read again.
  reload = true;
  dirty = true;
  return 0;
}

// The edit field is created once and later moved to the current labelBox. It is filled with the
// current name, shown and announced through a posted event. renameField points at it until
// OnChildNotify closes it.
int32_t CViewMediaDraft::StartRename() {
  if (!current) return kErrState;
  const qorRect& l = current->labelBox;
  if (!rename) {
    CViewEditTxt* edit = new CViewEditTxt(inst);
    edit->CreateAt(this, l.left, l.top, l.right - l.left, l.bottom - l.top);
    edit->SetTextSize(16);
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

// Index entries are matched by the old displayed name, not by id, so the first entry with that
// name is renamed. Returns kErrFailed when the index cannot be read or saved, and 0 without any
// change when no entry matches.
int32_t CViewMediaDraft::ApplyRename(const char* text) {
  if (!current || !text) return kErrState;
  CRellJson index;
  const std::string path = DraftsFolder() + "qorMediaLocalDraft.json";
  if (index.Load(path.c_str()) != 0 || !index.GetRoot()) return kErrFailed;
  POSITION pos = index.GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* d = index.GetRoot()->m_lstNode.GetNext(pos);
    const char* nm = d->GetValue("name");
    if (!nm || current->name != nm) continue;
    d->SetString("name", text);
    current->name = text;
    return index.Save(path.c_str()) == 0 ? 0 : kErrFailed;
  }
  return 0;
}

int32_t CViewMediaDraft::RemoveChecked() {
  CViewEvent* root = RootOf(inst);
  // Without a root view the checked drafts are deleted without asking.
  if (!root) return DeleteCheckedDrafts();
  root->ShowMessage("qorVelmo", "qorConfirmDelete", 2, this);
  // The box answers this panel once, with the code of the question.
  if (CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(root->messageBox)) {
    box->listener = this;
    box->requestCode = kCodeConfirmDelete;
  }
  return 0;
}

int32_t CViewMediaDraft::OnMessageBoxResult(int64_t requestCode, int32_t button, intptr_t) {
  // Any other answer, or another request code, deletes nothing.
  if (requestCode == kCodeConfirmDelete && button == kButtonYes) return DeleteCheckedDrafts();
  return 0;
}

// The open draft is skipped even when checked. For each other checked tile the index is read
// afresh, every node named by the id is removed, the folder is removed when the id is a plain
// child name, and the index is saved. If the index cannot be read, the tile still leaves the list.
int32_t CViewMediaDraft::DeleteCheckedDrafts() {
  const std::string folder = DraftsFolder();
  const std::string indexPath = folder + "qorMediaLocalDraft.json";
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    POSITION at = pos;
    CViewMediaItem* t = tiles.GetNext(pos);
    CViewMediaItemDraft* d = dynamic_cast<CViewMediaItemDraft*>(t);
    if (!t->IsChecked() || (d && d->IsOpenDraft())) continue;
    tiles.RemoveAt(at);
    CRellJson index;
    if (index.Load(indexPath.c_str()) == 0 && index.GetRoot()) {
      while (index.GetRoot()->FindNode(t->itemID.c_str())) index.GetRoot()->RemoveNode(t->itemID.c_str());
      // Only a plain id names a folder below the drafts folder.
      if (MediaSafeChild(folder, t->itemID))
        DirDeleteTree((folder + t->itemID + "/").c_str());
      else
        QLOG_WARN("The draft id \"%s\" names no folder of its own; nothing deleted.", t->itemID.c_str());
      index.Save(indexPath.c_str());
    }
    if (CViewEvent* root = RootOf(inst))
      if (root->dragTile == t) root->dragTile = nullptr;
    delete t;
  }
  current = nullptr;
  Relayout();
  dirty = true;
  return 0;
}

// Rebuilds history from regular files named "*.hst" of 5 to 63 characters. Each label is the
// file's local modification time as "YYYY-MM-DD_hh:mm:ss". Returns the count, or 0 when there is
// no current draft, its id is not safe, or the folder cannot be opened. historyFolder stays set
// for DeleteSnapshot and RestoreSnapshot.
int32_t CViewMediaDraft::ListHistory() {
  history.clear();
  if (!current || !SafeDraftName(current->itemID.c_str())) return 0;
  historyFolder = DraftsFolder() + current->itemID + "/hist/";
  DIR* dir = opendir(historyFolder.c_str());
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n.size() < 5 || n.compare(n.size() - 4, 4, ".hst") != 0 || n.size() > 63) continue;
    struct stat st;
    if (stat((historyFolder + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    struct tm local;
    time_t when = st.st_mtime;
    localtime_r(&when, &local);
    char label[64];
    snprintf(label, sizeof(label), "%4d-%02d-%02d_%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    history.push_back({n, label});
  }
  closedir(dir);
  // Labels sort as text in date order, so descending puts the newest first; equal labels fall back
  // to the file name.
  std::sort(history.begin(), history.end(), [](const CQorDraftItem& a, const CQorDraftItem& b) {
    return a.label != b.label ? a.label > b.label : a.file > b.file;
  });
  return (int32_t)history.size();
}

int32_t CViewMediaDraft::DrawHistory(AVFrame* target) {
  if (!target || !current) return kErrState;
  const int32_t w = GetWidth(), h = GetHeight();
  // The pop-up starts half a row below the current row's top, but no lower than half the view. It
  // is refused when that is above the view.
  int32_t top = std::min(current->GetRect().top - scroll + kRowHeight / 2, h / 2);
  if (top < 0) return kErrState;
  // Right half of the view, one kHistoryRow per snapshot plus 8 px, no taller than the view.
  historyBox = {w / 2 + 16, top, w - 16, std::min(h, top + (int32_t)history.size() * kHistoryRow + 8)};
  FrameFillRoundRect(target, ColorSwapRB(0xFF222222), &historyBox, 8);
  if (!deleteIcon) deleteIcon = ViewDecodeResource(inst, "res/ui/media/qorDel.png", 24, 24);
  for (size_t k = 0; k < history.size(); ++k) {
    qorRect hl = {historyBox.left + 4, top + 2 + kHistoryRow * (int32_t)k, historyBox.right - 4,
                  top + 20 + kHistoryRow * (int32_t)k};
    if (hl.bottom > h) break;
    // Only the hovered row is highlighted and gets the delete icon, so deleteRect always belongs
    // to that row.
    if ((int32_t)k == hovered) {
      FrameFillRoundRect(target, ColorSwapRB(0xFF444444), &hl, 8);
      deleteRect = {hl.right - 28, hl.top - 3, hl.right, hl.bottom};
      if (deleteIcon) {
        qorRect at = {deleteRect.left, deleteRect.top, deleteRect.left + deleteIcon->width,
                      deleteRect.top + deleteIcon->height};
        FrameBlend(target, deleteIcon, &at);
      }
    }
    if (inst && inst->painter) {
      qorRect text = {historyBox.left + 8, top + 4 + kHistoryRow * (int32_t)k, historyBox.right - 32, hl.bottom + 2};
      inst->painter->DrawTextRaw(target, history[k].label.c_str(), &text, ColorSwapRB(0xFFAAAAAA), 14, kAlignLeft,
                                 nullptr, true);
    }
  }
  return 0;
}

int32_t CViewMediaDraft::DeleteSnapshot(const std::string& file) {
  // Names with '/' or ".." are refused, so only files directly in historyFolder can be deleted.
  if (file.empty() || file.find('/') != std::string::npos || file.find("..") != std::string::npos) return kErrArg;
  FileDelete((historyFolder + file).c_str());
  return 0;
}

int32_t CViewMediaDraft::RestoreSnapshot(const std::string& file) {
  if (!inst || file.empty() || file.find('/') != std::string::npos || file.find("..") != std::string::npos)
    return kErrArg;
  CRellJsonPro index;
  // The index is updated for the draft open so far before the folder and name change.
  if (inst->draftFolder[0]) index.UpdateDraftIndex(inst->draftFolder, inst->draftName, inst);
  const std::string snapshot = historyFolder + file;
  // Example: ".../local/draft/abc/hist/x.hst" gives folder ".../local/draft/abc/" and name "abc",
  // and the snapshot is copied over ".../local/draft/abc/abc.qor".
  std::string draftFolder = historyFolder.substr(0, historyFolder.size() - 5);  // without "hist/"
  snprintf(inst->draftFolder, sizeof(inst->draftFolder), "%s", draftFolder.c_str());
  size_t at = draftFolder.find("draft/");
  if (at != std::string::npos) {
    std::string name = draftFolder.substr(at + 6);
    if (!name.empty() && name.back() == '/') name.pop_back();
    snprintf(inst->draftName, sizeof(inst->draftName), "%s", name.c_str());
    index.UpdateDraftIndex(inst->draftFolder, inst->draftName, inst);
    FileCopy(snapshot.c_str(), (draftFolder + name + ".qor").c_str());
    inst->PostEvent(CViewInst::kEventOpenProject, 1, 0, nullptr, -1);
  } else {
    // When the folder has no "draft/" in it, the snapshot file itself is posted to be opened.
    inst->PostEvent(CViewInst::kEventOpenProject, 1, 0, (void*)snapshot.c_str(), -1);
  }
  return 0;
}

// Refused while the history pop-up is shown. The menu is loaded on first use, and the history
// entry is enabled at that point when the current draft has an id and at least one snapshot.
int32_t CViewMediaDraft::ShowItemMenu(int32_t x, int32_t y) {
  if (!current || historyShown) return kErrState;
  if (!itemMenu) {
    if (LoadItemMenu("res/json/menu/qorMenu_MediaDraft.json") != 0) return kErrFailed;
    const bool any = !current->itemID.empty() && ListHistory() > 0;
    itemMenu->EnableItem(kMenuHistory, any);
  }
  ShowItemMenuAt(x, y);
  return 0;
}

int32_t CViewMediaDraft::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // A choice from the item menu hides the menu first. Open and rename act on the current draft;
  // history shows the pop-up with row 0 hovered.
  if (kind == 15 && sender == itemMenu) {
    itemMenu->Hide();
    switch (value) {
      case kMenuOpen:
        return OpenDraft();
      case kMenuRename:
        return StartRename();
      case kMenuHistory:
        historyShown = true;
        hovered = 0;
        dirty = true;
        PostRedraw();
        return 0;
      default:
        return CViewMediaList::OnChildNotify(sender, kind, value, extra);
    }
  }
  // The rename field closing: the text is applied when value or extra is 1 and a draft is current,
  // and the field is hidden in every case.
  if (kind == 7 && sender && sender == rename) {
    if ((value == 1 || extra == 1) && current)
      if (CViewEditTxt* e = dynamic_cast<CViewEditTxt*>(rename)) ApplyRename(e->GetText());
    rename->SetShow(false);
    renameField = nullptr;
    dirty = true;
    return 0;
  }
  return CViewMediaList::OnChildNotify(sender, kind, value, extra);
}

int32_t CViewMediaDraft::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!HitTest(x, y)) return kErrFailed;
  const int32_t px = x - GetScreenLeft(), py = y - GetScreenTop();
  const bool inBox = px >= historyBox.left && px < historyBox.right && py >= historyBox.top && py < historyBox.bottom;
  // While the pop-up is shown it takes every event. Code 1003 without flag bit 1 moves the hover.
  // Code 1002 in the box deletes a snapshot when inside deleteRect and restores it otherwise.
  // Codes 1001, 1011 or 1012 outside the box close it.
  if (historyShown) {
    if (code == 1003 && !(flags & 1) && inBox) {
      hovered = (py - historyBox.top) / kHistoryRow;
      dirty = true;
    } else if (code == 1002 && inBox) {
      const int32_t r = (py - historyBox.top) / kHistoryRow;
      // hovered may point past the list; a release on such a row returns kErrState.
      if (r < 0 || r >= (int32_t)history.size()) return kErrState;
      if (px >= deleteRect.left && px < deleteRect.right && py >= deleteRect.top && py < deleteRect.bottom) {
        DeleteSnapshot(history[r].file);
        ListHistory();
      } else {
        RestoreSnapshot(history[r].file);
        historyShown = false;
      }
      dirty = true;
    } else if ((code == 1001 || code == 1011 || code == 1012) && !inBox) {
      historyShown = false;
      dirty = true;
    }
    PostRedraw();
    return 0;
  }
  if (code == 1003 && !(flags & 1)) return 0;
  if (code == 1001) {
    const int32_t now = TimeGetTick();
    if (now - lastPress < kDoubleClickMs) {
      // Reset far into the past so a third press does not count as another double click.
      lastPress = -100000;
      current = ItemAt(x, y);
      if (current) OpenDraft();
      PostRedraw();
      return 0;
    }
    lastPress = now;
  }
  // Presses and releases on the visible rename field go to the field, not to the list.
  if (rename && rename->IsShow() && rename->HitTest(x, y)) {
    if (code == 1001) rename->OnLButtonDown(x, y, flags, extra);
    if (code == 1002) rename->OnLButtonUp(x, y, flags, extra);
    return 0;
  }
  return CViewMediaList::OnMouseEvent(code, x, y, flags, extra);
}

// Returns kErrState when hidden or without a bitmap. A pending reload is read first. Then
// background, rows, scrollbar, pop-up and children are drawn in that order, so the pop-up covers
// rows and children cover everything. The bitmap is then blended at rect, or overlaid within the
// clip. A null target returns kErrArg after the bitmap is drawn.
int32_t CViewMediaDraft::DrawTo(AVFrame* target, const qorRect* clip) {
  if (!viewShow || !bitmap) return kErrState;
  if (reload) LoadList(nullptr, false);
  DrawBackground();
  DrawItems(bitmap);
  DrawScrollBar(bitmap);
  if (historyShown) DrawHistory(bitmap);
  SetDirty(true);
  DrawChildren();
  dirty = false;
  if (!target) return kErrArg;
  if (!clip) return ViewBlend(target, bitmap, rect.left, rect.top);
  return FrameOverlayClip(target, bitmap, clip);
}
