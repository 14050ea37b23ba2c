/*
 * Creates and runs the board's item views: one view class per engine item type, the right-click
 * menu and its commands, and the views of items that ride on a clip. CViewItemEvent picks a menu
 * file from the selection and the item's type, places the menu on screen, and carries out the
 * chosen command. Grouping and ungrouping go through the engine and then rebuild every row, so the
 * calling view can be gone afterwards. Saving a shot or preset opens an async file dialog whose
 * answer carries the engine item, not the view. CViewItemClip owns its attached views, and the
 * Board* functions add or drop views as the engine reports items added or removed.
 */
#include "board/ViewItemKinds.h"
#include "board/ViewItemVideo.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "board/ViewBoardTrack.h"
#include "board/ViewItemAudio.h"
#include "board/ViewItemSubtt.h"
#include "board/ViewItemSwitch.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"

using namespace qor;

namespace {
constexpr int32_t kRefused = (int32_t)0x80100001;
}  // namespace

CViewItemEvent::CViewItemEvent(CViewBoardTrack* owner, CViewInst* state) : CViewItemBase(owner, state) {
  SetName("CViewItemEvent");
}

// The attached form takes its row from the clip and sets parentVideo and the engine item directly.
CViewItemEvent::CViewItemEvent(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemBase(video ? video->GetTrack() : nullptr, state) {
  SetName("CViewItemEvent");
  parentVideo = video;
  item = engineItem;
}

CViewItemEvent::~CViewItemEvent() { CloseMenu(); }

void CViewItemEvent::CloseMenu() {
  // menu is cleared before Hide and delete, so a second call finds nothing to close.
  if (!menu) return;
  CViewMenu* m = menu;
  menu = nullptr;
  if (m->IsOpen()) m->Hide();
  delete m;
}

const char* CViewItemEvent::ChooseMenuFile() {
  // A multiple selection outranks the item's type. A video uses the group menu when the engine
  // flags it as a group.
  if (inst && inst->GetSelectedCount() > 1) return "res/json/menu/qorMenu_ItemMulti.json";
  switch (type) {
    case kTypeVideo: {
      int32_t group = 0;
      if (CViewEngn* bridge = Bridge())
        if (item) bridge->GetParam(item, QOR_PARAM_IS_GROUP, &group, nullptr, nullptr);
      return group ? "res/json/menu/qorMenu_ItemGroup.json" : "res/json/menu/qorMenu_ItemVideo.json";
    }
    case kTypeAudio:
      return "res/json/menu/qorMenu_ItemAudio.json";
    case kTypeTransition:
      return "res/json/menu/qorMenu_ItemDelete.json";
    case kTypeSubtitle:
      return "res/json/menu/qorMenu_ItemSubtt.json";
    default:
      return "res/json/menu/qorMenu_ItemBase.json";
  }
}

int32_t CViewItemEvent::OnRButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  CloseMenu();
  if (!inst) return kErrState;
  UpdateBody();
  // The bounds are inclusive on both sides; a click outside the body opens no menu.
  if (x < bodyX || x > bodyX + bodyWidth) return (int32_t)0x80100008;
  CViewBoardMovie* area = Area();
  if (!selected) {
    if (area) area->DeselectAll();
    inst->ClearSelected();
    // The view joins inst's selection only when SetSelected succeeds.
    if (SetSelected(true) == kOk) inst->AddSelected(this);
  }
  // A flag marker under the pointer opens the flag menu (the last one wins).
  clickedFlag = -1;
  const int32_t px = x - bodyX;
  // Hit testing is body-relative. Each hit replaces the menu, and a menu file that fails to load
  // is closed and the loop goes on.
  for (const SFlagPos& f : flagMarkers) {
    if (px < f.left || px >= f.right || y < f.top || y >= f.bottom) continue;
    CloseMenu();
    menu = new CViewMenu(inst);
    if (menu->CreateFromFile("res/json/menu/qorMenu_FlagPos.json", this) != 0) {
      CloseMenu();
      continue;
    }
    menu->EnableItem(kMenuFlagAdd, false);
    clickedFlag = f.identity;
  }
  if (!menu) {
    menu = new CViewMenu(inst);
    if (menu->CreateFromFile(ChooseMenuFile(), this) != 0) {
      CloseMenu();
      return kErrFailed;
    }
    // A narrow video loses Speed, and loses Ripple Delete when it has a neighbour on either side.
    if (type == kTypeVideo && bodyWidth < kNarrowMenuWidth) {
      menu->EnableItem(kMenuSpeed, false);
      CViewEngn* bridge = Bridge();
      void* prev = nullptr;
      void* next = nullptr;
      if (bridge && item) {
        bridge->GetParam(item, QOR_PARAM_ITEM_PREV, nullptr, nullptr, &prev);
        bridge->GetParam(item, QOR_PARAM_ITEM_NEXT, nullptr, nullptr, &next);
      }
      if (prev || next) menu->EnableItem(kMenuRippleDelete, false);
    }
  }
  // Placement: inside the main view, not above the board.
  int32_t showX = x, showY = y;
  if (area) {
    showX = x + area->GetScreenLeft();
    // The board-local y becomes a screen y through the row's top less the scroll.
    showY = y + (row ? area->GetScreenTop() + row->GetRect().top - area->GetScroll() : 0);
  }
  const int32_t mainHeight = inst->rootView ? inst->rootView->GetHeight() : 0;
  // The menu is kept 4 pixels above the root view's bottom. The top limit is applied last, so it
  // wins when the menu is taller than the room. For example, height 800, menu 300 and y 600 give
  // 496.
  if (mainHeight > 0 && showY + menu->GetHeight() > mainHeight - 4) showY = mainHeight - 4 - menu->GetHeight();
  if (CViewBase* b = area ? area->GetParent() : nullptr) showY = std::max(showY, b->GetScreenTop() + 4);
  menu->Show(showX, showY);
  return 0;
}

int32_t CViewItemEvent::OnChildNotify(CViewBase* sender, int32_t kind, int32_t id, int32_t) {
  // Only a chosen notification from this view's own menu is handled, and the menu is closed before
  // the command runs.
  if (kind != CViewMenu::kNotifyChosen || !menu || sender != menu) return 0;
  CloseMenu();
  CViewBoardMovie* area = Area();
  CViewEngn* bridge = Bridge();
  switch (id) {
    case kMenuCopy:
      if (area) area->CopyItems(this);
      break;
    case kMenuCut:
      if (area) area->CutItems(this);
      // Cut copies at once and deletes later through the posted event.
      if (inst) inst->PostEvent(kEventDelete, 0, 0, this, 0);
      break;
    case kMenuDelete:
      if (inst) inst->PostEvent(kEventDelete, 0, 0, this, 0);
      break;
    case kMenuFlagDelete:
      // Delete passes the clicked flag's identity, and Clear passes -1 in its place.
      if (clickedFlag != -1 && bridge) bridge->SetParamSelected(item, QOR_PARAM_FLAGS, -1, clickedFlag, nullptr, true);
      clickedFlag = -1;
      break;
    case kMenuFlagClear:
      if (bridge) bridge->SetParamSelected(item, QOR_PARAM_FLAGS, -1, -1, nullptr, true);
      break;
    case kMenuSplit:
      if (area) area->SplitAtCursor(0);
      break;
    case kMenuFreeze:
      if (area) area->SplitAtCursor(2000);
      break;
    case kMenuDetachAudio:
      if (area) area->DetachAudio(item);
      break;
    // On success the rebuild has already marked the area dirty, so the shared SetDirty below is
    // skipped and this possibly deleted view is not touched again.
    case kMenuGroup:
      // The rows are made anew: this view may be gone.
      return Group() == 0 ? 0 : (area ? area->SetDirty(false) : 0);
    case kMenuUngroup:
      return Ungroup() == 0 ? 0 : (area ? area->SetDirty(false) : 0);
    case kMenuSaveShot:
      SaveAsShot();
      break;
    case kMenuSavePreset:
      SaveAsPreset();
      break;
    default:
      break;
  }
  if (area) area->SetDirty(false);
  return 0;
}

namespace {
// Rebuilds the board's rows from the engine (the views of the row are made
// anew), after one undo snapshot. The calling view may be gone afterwards.
void RebuildFromEngine(CViewBoardMovie* area, CViewInst* inst) {
  // The snapshot is taken before the rebuild, and the load state is kept during it and restored
  // after. The selection is cleared because it points at views the rebuild replaces.
  area->SaveSnapshot();
  const int32_t state = inst->state.load();
  inst->SetState(CViewInst::kStateLoading);
  inst->ClearSelected();
  if (CViewBoard* b = area->GetBoard()) b->PaneClearTracks();
  area->SyncWithEngine();
  inst->SetState(state);
  area->SetDirty(true);
}
}  // namespace

int32_t CViewItemEvent::Group() {
  if (!inst || inst->GetSelectedCount() < 2) return (int32_t)0x80100008;
  CViewBoardMovie* area = Area();
  CViewEngn* bridge = Bridge();
  if (!area || !bridge || !row) return kErrState;
  // Only clips and transitions of one row merge.
  POSITION pos = inst->selection.GetHeadPosition();
  while (pos) {
    CViewItemBase* v = inst->selection.GetNext(pos);
    if (!v || v->GetTrack() != row || v->GetParentVideo() ||
        (v->GetType() != kTypeVideo && v->GetType() != kTypeTransition))
      return (int32_t)0x80100001;
  }
  void* anchor = item;
  // When this view is a transition, the anchor becomes the last selected video in row order. If
  // there is none, the anchor stays this item.
  if (type != kTypeVideo) {
    for (CViewItemBase* v : row->Items())
      if (v->IsSelected() && v->GetType() == kTypeVideo) anchor = v->GetItem();
  }
  // The engine merges the row's selected items on its own thread.
  if (bridge->SetParam(anchor, QOR_PARAM_MERGE_SELECTED, 1, 0, nullptr, true) != kOk) return (int32_t)0x80100001;
  RebuildFromEngine(area, inst);
  return 0;
}

int32_t CViewItemEvent::Ungroup() {
  CViewBoardMovie* area = Area();
  CViewEngn* bridge = Bridge();
  if (!area || !bridge || !inst || !item) return kErrState;
  int32_t group = 0;
  bridge->GetParam(item, QOR_PARAM_IS_GROUP, &group, nullptr, nullptr);
  if (!group) return (int32_t)0x80100001;
  // The same parameter takes 1 to merge and 0 to split the group.
  if (bridge->SetParam(item, QOR_PARAM_MERGE_SELECTED, 0, 0, nullptr, true) != kOk) return (int32_t)0x80100001;
  RebuildFromEngine(area, inst);
  return 0;
}
// The path is folder, then subfolder, then qor_ with the local date and time as YYYYMMDD_HHMMSS,
// then the extension. Output cut short by size empties the buffer and fails.
int32_t CViewItemEvent::MakePresetPath(char* buffer, int32_t size, bool preset, bool json) {
  if (!buffer || size < 2 || !inst) return kErrArg;
  buffer[0] = 0;
  std::string folder = preset ? inst->dataFolder : inst->draftFolder;
  if (folder.empty()) return kErrState;
  if (folder.back() != '/') folder += '/';
  folder += preset ? "local/preset/" : "footage/";
  // The folder is created before the name is returned, so the dialog opens in an existing place.
  DirCreatePath(folder.c_str());
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  const int n = snprintf(buffer, (size_t)size, "%sqor_%d%02d%02d_%02d%02d%02d%s", folder.c_str(), t.tm_year + 1900,
                         t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, json ? ".json" : ".jpg");
  if (n < 0 || n >= size) {
    buffer[0] = 0;
    return kErrArg;
  }
  return 0;
}

int32_t CViewItemEvent::WriteShot(CViewInst* state, CViewBoardMovie* area, void* target, const char* jpgPath) {
  if (!state || !area || !target || !jpgPath || !*jpgPath) return kErrArg;
  // The item may have gone while the dialog was open.
  if (!area->FindItemView(target)) return kErrState;
  CViewEngn* bridge = area->Bridge();
  if (!bridge) return kErrState;
  std::string jpg = jpgPath;
  const size_t dot = jpg.rfind('.');
  const size_t slash = jpg.rfind('/');
  // ".jpg" is added unless the name already ends in it after the last slash. For example, a/b.png
  // becomes a/b.png.jpg, and a.b/c becomes a.b/c.jpg.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || jpg.substr(dot) != ".jpg")
    jpg += ".jpg";
  // The picture is the canvas' (its thread writes it); the preset file the
  // engine's.
  state->PostEvent(kEventShotPicture, 0, 0, (void*)jpg.c_str(), -1);
  // The preset file takes the picture's name with jpg swapped for json.
  std::string json = jpg.substr(0, jpg.size() - 3) + "json";
  return bridge->SetParam(target, QOR_PARAM_SAVE_PRESET, 0, 0, (void*)json.c_str(), true);
}

namespace {
// preset only chooses the folder. Both commands end in WriteShot, which asks for the picture and
// the preset file.
int32_t SaveWithDialog(CViewItemEvent* view, CViewInst* inst, CViewBoardMovie* area, bool preset) {
  if (!inst || !area || !view->GetItem()) return kErrState;
  char path[256] = {0};
  if (view->MakePresetPath(path, (int32_t)sizeof(path), preset, false) != 0) return kErrFailed;
  CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
  if (!root) return kErrState;
  void* target = view->GetItem();
  // The answer may come after this view was made anew: it carries the
  // engine item, not the view.
  return root->FileDialogAsync(13, false, true, path, 1024, [inst, area, target](int32_t rc, const char* chosen) {
    if (rc == 0 && chosen) CViewItemEvent::WriteShot(inst, area, target, chosen);
  });
}
}  // namespace

int32_t CViewItemEvent::SaveAsShot() { return SaveWithDialog(this, inst, Area(), false); }
int32_t CViewItemEvent::SaveAsPreset() { return SaveWithDialog(this, inst, Area(), true); }

void CViewItemEvent::SetLook(const char* objectName, const char* colorKey, uint32_t def, const char* icon) {
  SetName(objectName);
  bodyColor = inst ? inst->GetColor(colorKey, def) : def;
  // The icon is copied, cut to the buffer, only when one is given and the view rides on no clip.
  if (icon && !parentVideo) snprintf(iconPath, sizeof(iconPath), "%s", icon);
}

CViewItemColor::CViewItemColor(CViewBoardTrack* owner, CViewInst* state) : CViewItemEvent(owner, state) {
  SetLook("CViewItemColor", "boardMediaColor", 0xFF6B4075, "ui/board/qorTypeColor.png");
}

int32_t CViewItemLeftEdge::OnTrim(int32_t code, int64_t delta, int32_t zone) {
  // An unselected view, or any other zone, takes the ordinary trim.
  if (zone == kHitStart && selected) return DragStartEdge(code, delta, zone);
  return CViewItemBase::OnTrim(code, delta, zone);
}

CViewItemEffect::CViewItemEffect(CViewBoardTrack* owner, CViewInst* state) : CViewItemLeftEdge(owner, state) {
  SetLook("CViewItemEffect", "boardMediaEffect", 0xFF6B4075, "ui/board/qorTypeEffect.png");
}
CViewItemEffect::CViewItemEffect(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemLeftEdge(video, engineItem, state) {
  SetLook("CViewItemEffect", "boardMediaEffect", 0xFF6B4075, nullptr);
}

CViewItemFilter::CViewItemFilter(CViewBoardTrack* owner, CViewInst* state) : CViewItemLeftEdge(owner, state) {
  SetLook("CViewItemFilter", "boardMediaFilter", 0xFF3F387D, "ui/board/qorTypeFilter.png");
}
CViewItemFilter::CViewItemFilter(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemLeftEdge(video, engineItem, state) {
  SetLook("CViewItemFilter", "boardMediaFilter", 0xFF3F387D, nullptr);
}

CViewItemImage::CViewItemImage(CViewBoardTrack* owner, CViewInst* state) : CViewItemLeftEdge(owner, state) {
  SetLook("CViewItemImage", "boardMediaImage", 0xFFD58832, "ui/board/qorTypeImage.png");
}
CViewItemImage::CViewItemImage(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemLeftEdge(video, engineItem, state) {
  SetLook("CViewItemImage", "boardMediaImage", 0xFFD58832, nullptr);
}

CViewItemClip::CViewItemClip(CViewBoardTrack* owner, CViewInst* state) : CViewItemEvent(owner, state) {
  SetLook("CViewItemClip", "boardMediaVideo", 0xFF004147, "ui/board/qorTypeVideo.png");
}

CViewItemClip::~CViewItemClip() {
  // The clip owns its attached views. Each one leaves the selection, and the current item if it is
  // theirs, before it is deleted.
  for (CViewItemBase* v : attached) {
    if (inst) {
      inst->RemoveSelected(v);
      if (inst->currentItem == v->GetItem() && v->GetItem()) inst->currentItem = nullptr;
    }
    delete v;
  }
}

int32_t CViewItemClip::AddAttached(CViewItemBase* view) {
  if (!view) return kRefused;
  attached.push_back(view);
  if (CViewEngn* bridge = Bridge())
    if (item) bridge->SetParam(item, QOR_PARAM_SHOW_ITEMS, 1, 0, nullptr, true);
  InvalidateCache();
  dirty = true;
  return 0;
}

// Removal does not delete the view; the caller still owns it.
int32_t CViewItemClip::RemoveAttached(CViewItemBase* view) {
  auto it = std::find(attached.begin(), attached.end(), view);
  if (it == attached.end()) return kRefused;
  attached.erase(it);
  InvalidateCache();
  dirty = true;
  return 0;
}

int32_t CViewItemClip::LayoutAttached() {
  if (attached.size() < 2) return 0;
  // Each view is refreshed first so GetPosition is current. The stable sort keeps equal positions
  // in their old order.
  for (CViewItemBase* v : attached) v->Refresh(nullptr);
  std::stable_sort(attached.begin(), attached.end(),
                   [](CViewItemBase* a, CViewItemBase* b) { return a->GetPosition() < b->GetPosition(); });
  return 0;
}

namespace {
// The attached form of a view for an item type; null for kinds that ride on
// no clip.
CViewItemBase* MakeAttachedView(CViewItemBase* video, void* item, CViewInst* inst, int32_t type) {
  switch (type) {
    case CViewItemBase::kTypeAudio:
      return new CViewItemAudio(video, item, inst);
    case CViewItemBase::kTypeImage:
      return new CViewItemImage(video, item, inst);
    case CViewItemBase::kTypeSubtitle:
      return new CViewItemSubtt(video, item, inst);
    case CViewItemBase::kTypeFilter:
      return new CViewItemFilter(video, item, inst);
    case CViewItemBase::kTypeEffect:
      return new CViewItemEffect(video, item, inst);
    default:
      return nullptr;
  }
}

void BroadcastClipChanged(CViewInst* inst, void* clip) {
  if (inst && inst->rootView) inst->rootView->OnItemParam(clip, 0, 0);
}
}  // namespace

int32_t BoardAddChildItem(CViewBoardMovie* area, void* item) {
  if (!area || !item) return kRefused;
  CViewEngn* bridge = area->Bridge();
  if (!bridge) return kRefused;
  void* parent = nullptr;
  int32_t type = 0;
  // Only items with a parent clip, and a type from audio to effect in enum order, ride on a clip.
  if (bridge->GetParam(item, QOR_PARAM_PARENT, nullptr, nullptr, &parent) != kOk || !parent) return kRefused;
  bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr);
  if (type < CViewItemBase::kTypeAudio || type > CViewItemBase::kTypeEffect) return kRefused;
  CViewItemBase* video = nullptr;
  for (CViewBoardTrack* row : area->Rows()) {
    for (CViewItemBase* v : row->Items())
      if (v->GetItem() == parent) {
        video = v;
        break;
      }
    if (video) break;
  }
  if (!video || !video->AttachedViews()) return kRefused;
  CViewInst* inst = area->GetInst();
  // The view is read from the engine before it joins the clip. If the clip refuses it, the view is
  // deleted here.
  CViewItemBase* view = MakeAttachedView(video, item, inst, type);
  if (!view) return kRefused;
  view->InitFromEngine(item);
  if (video->AddAttached(view) != kOk) {
    delete view;
    return kRefused;
  }
  video->LayoutAttached();
  video->Relayout();
  if (CViewBoardTrack* row = video->GetTrack()) row->Relayout();
  BroadcastClipChanged(inst, parent);
  return 0;
}

int32_t BoardRemoveChildItem(CViewBoardMovie* area, void* item, int32_t, int32_t) {
  if (!area || !item) return kRefused;
  for (CViewBoardTrack* row : area->Rows())
    for (CViewItemBase* video : row->Items()) {
      if (video->GetType() != CViewItemBase::kTypeVideo || !video->AttachedViews()) continue;
      for (CViewItemBase* child : *video->AttachedViews()) {
        if (child->GetItem() != item) continue;
        video->RemoveAttached(child);
        CViewInst* inst = area->GetInst();
        if (inst) {
          inst->RemoveSelected(child);
          if (inst->currentItem == item) inst->currentItem = nullptr;
        }
        delete child;
        video->Relayout();
        row->Relayout();
        BroadcastClipChanged(inst, video->GetItem());
        return 0;
      }
    }
  return kRefused;
}

int32_t BoardItemAdded(CViewBoardMovie* area, void* item) {
  if (!area || !item) return kRefused;
  // An item that has a view already is only read again: a second view of it
  // would draw and drag it twice.
  if (CViewItemBase* view = area->FindItemView(item)) {
    view->InitFromEngine(item);
    if (CViewBoardTrack* row = view->GetTrack()) row->Relayout();
    return 0;
  }
  if (BoardAddChildItem(area, item) == 0) return 0;
  // No clip view carries it: the item gets a view in the row of the engine
  // track that holds it, or that holds the clip it rides on.
  CViewEngn* bridge = area->Bridge();
  if (!bridge) return kRefused;
  void* parent = nullptr;
  // If the parent read fails, parent stays null, and the non-null check on held keeps a null
  // parent from matching.
  bridge->GetParam(item, QOR_PARAM_PARENT, nullptr, nullptr, &parent);
  const int32_t tracks = bridge->GetTrackCount();
  for (int32_t i = 0; i < tracks; ++i) {
    int32_t id = -1;
    void* track = bridge->GetTrackAt(i, &id);
    if (!track || id < 0) continue;
    const int32_t n = bridge->GetItemCount(track);
    for (int32_t k = 0; k < n; ++k) {
      void* held = bridge->GetItemAt(track, k);
      if (held && (held == item || held == parent)) return area->AddItemToTrack(item, id, true);
    }
  }
  return kRefused;
}

CViewItemBase* MakeItemView(CViewBoardTrack* row, CViewInst* inst, int32_t type) {
  // Both subtitle types share one class, and an unknown type gets a plain event view. The caller
  // owns the result.
  switch (type) {
    case CViewItemBase::kTypeVideo:
      return new CViewItemVideo(row, inst);
    case CViewItemBase::kTypeAudio:
      return new CViewItemAudio(row, inst);
    case CViewItemBase::kTypeImage:
      return new CViewItemImage(row, inst);
    case CViewItemBase::kTypeFilter:
      return new CViewItemFilter(row, inst);
    case CViewItemBase::kTypeEffect:
      return new CViewItemEffect(row, inst);
    case CViewItemBase::kTypeTransition:
      return new CViewItemSwitch(row, inst);
    case CViewItemBase::kTypeColor:
      return new CViewItemColor(row, inst);
    case CViewItemBase::kTypeSubtitle:
    case CViewItemBase::kTypeSubtitle2:
      return new CViewItemSubtt(row, inst);
    default: {
      CViewItemEvent* v = new CViewItemEvent(row, inst);
      return v;
    }
  }
}
