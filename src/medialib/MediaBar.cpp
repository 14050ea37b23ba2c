/*
 * Runs the tab bar of the media pane: the tabs switch the owner pane's panel, and the add, delete,
 * info, sort and search buttons act on the owner's current panel. owner is found in Create from
 * the parent, and every action checks it, so a bar created under another parent does nothing. The
 * sort menu is created anew on each press and reports its choice through OnChildNotify with kind
 * 15, while the search field reports through kind 7. Before each draw the tabs are spread evenly
 * across the bar's width.
 */
#include "medialib/MediaBar.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/Media.h"
#include "medialib/MediaList.h"
#include "medialib/MediaLocal.h"
#include "view/ViewEditTxt.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"

using namespace qor;

namespace {
// Maps a tab's view id to the media type given to SwitchPanel; type 10 is the local side.
struct Tab {
  int32_t id;
  int32_t type;
} const kTabs[] = {{0x10001000, 10}, {0x10001001, 50}, {0x10001002, 51}, {0x10001003, 52}, {0x10001004, 53},
                   {0x10001006, 54}, {0x10001005, 55}, {0x10001007, 56}, {0x1000100D, 57}};
}  // namespace

CViewMediaBar::CViewMediaBar(CViewInst* view) : CViewBar(view) { CBaseObject::SetName("CViewMediaBar"); }

CViewMediaBar::~CViewMediaBar() { delete sortMenu; }

// owner stays null when the parent is not a CViewMedia pane.
int32_t CViewMediaBar::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBar::Create(p, node);
  owner = dynamic_cast<CViewMedia*>(p);
  return r;
}

// A "viewEdit" node becomes the search field. A child that was added is taken to be the list's
// tail, and it starts selected when it is the local tab.
int32_t CViewMediaBar::CreateChild(CJsonNode* node) {
  if (!node || !node->m_pName) return 0;
  const int32_t before = children.GetCount();
  if (strstr(node->m_pName, "viewEdit")) {
    searchField = new CViewEditTxt(inst);
    searchField->Create(this, node);
  } else {
    CViewBar::CreateChild(node);
  }
  if (children.GetCount() > before) {
    CViewBase* added = children.GetTail();
    if (added && added->GetViewID() == kIdLocal) added->SetSelect(true);
  }
  return 0;
}

CViewBase* CViewMediaBar::Button(int32_t id) { return dynamic_cast<CViewBase*>(FindById(id)); }

// true shows the search button and hides the close-search button; false does the reverse.
void CViewMediaBar::ShowSearchButton(bool search) {
  if (CViewBase* b = Button(kIdSearch)) b->SetShow(search);
  if (CViewBase* b = Button(kIdCloseSearch)) b->SetShow(!search);
}

// Add and delete are shown only for the local types 10 to 14 and for types 23 to 25; info and sort
// are always shown. The search field takes the current panel's search text, and the search button
// shows when that text is empty.
int32_t CViewMediaBar::UpdateButtons() {
  for (int32_t id : {kIdAdd, kIdDelete, kIdInfo, kIdSort})
    if (CViewBase* b = Button(id)) b->SetShow(false);
  const int32_t t = owner ? owner->GetCurrentType() : 0;
  if ((t >= 10 && t <= 14) || (t >= 23 && t <= 25)) {
    if (CViewBase* b = Button(kIdAdd)) b->SetShow(true);
    if (CViewBase* b = Button(kIdDelete)) b->SetShow(true);
  }
  if (CViewBase* b = Button(kIdInfo)) b->SetShow(true);
  if (CViewBase* b = Button(kIdSort)) b->SetShow(true);
  CViewMediaList* panel = owner ? owner->GetCurrentPanel() : nullptr;
  if (panel && searchField) {
    searchField->SetText(panel->GetSearchText().c_str());
    ShowSearchButton(panel->GetSearchText().empty());
  }
  dirty = true;
  return 0;
}

// A null field text searches with an empty string.
int32_t CViewMediaBar::RunSearch() {
  CViewMediaList* panel = owner ? owner->GetCurrentPanel() : nullptr;
  if (!searchField || !panel) return kErrState;
  const char* text = searchField->GetText();
  int32_t r = panel->Search(text ? text : "");
  if (owner) owner->Draw(true);
  return r;
}

// Only code 1002 is handled. Every child is deselected first, then only the tab or button pressed
// is selected again.
int32_t CViewMediaBar::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != 1002 || !sender) return 0;
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->SetSelect(false);
  const int32_t id = sender->GetViewID();
  for (const Tab& tab : kTabs) {
    if (tab.id != id) continue;
    sender->SetSelect(true);
    if (owner) owner->SwitchPanel(tab.type);
    return 0;
  }
  CViewMediaList* panel = owner ? owner->GetCurrentPanel() : nullptr;
  const int32_t t = panel ? panel->GetMediaType() : 0;
  switch (id) {
    case 0x10001008:
      sender->SetSelect(true);
      break;
    case kIdAdd: {
      if (!panel || !inst) break;
      int32_t value = -1;
      CViewMediaLocal* local = dynamic_cast<CViewMediaLocal*>(panel);
      // A local panel showing kind 10 takes precedence (for t up to 14). Otherwise types 11, 13
      // and 25 give 1, type 14 gives 4 and type 12 gives 2; any other type posts no import.
      if (t <= 14 && local && local->GetShownKind() == 10)
        value = 0x7fffffff;
      else if (t == 11 || t == 13 || t == 25)
        value = 1;
      else if (t == 14)
        value = 4;
      else if (t == 12)
        value = 2;
      if (value >= 0) inst->PostEvent(CViewMediaList::kEventImport, value, 0, panel, 0);
      // Drafts (new project) and movies (the partner's page) come with their
      // own panels.
      break;
    }
    case kIdDelete:
      if (panel) {
        panel->RemoveChecked();
        panel->SaveChanges();
        if (owner) owner->Draw(true);
      }
      break;
    case kIdInfo:
      if (panel && owner) {
        std::vector<CViewMediaItem*> checked = panel->CheckedTiles();
        if (!checked.empty()) owner->PreviewItem(checked.front(), 1);
      }
      break;
    case kIdSort:
      if (!panel) break;
      // For types up to 10 or above 14, sorting is by key 0 with the direction flipped on each
      // press; types 11 to 14 get the menu instead.
      if (t <= 10 || t > 14)
        panel->SortItems(0, panel->GetSortDirection() == 0 ? 1 : 0);  // every press reverses the order
      else
        ShowSortMenu(sender);
      break;
    case kIdSearch:
      // With text in the field the search runs. An empty field instead posts an event to the field
      // itself with the value 200.
      if (searchField && searchField->GetText() && *searchField->GetText()) {
        RunSearch();
        ShowSearchButton(false);
        if (owner) owner->Draw(true);
      } else if (inst) {
        inst->PostEvent(0x50000014, 0, 0, searchField, 200);
      }
      break;
    case kIdCloseSearch:
      ShowSearchButton(true);
      if (searchField) searchField->SetText("");
      if (panel) panel->Search("");
      if (owner) owner->Draw(true);
      break;
    default:
      break;
  }
  return 0;
}

// Search-field notices act only when value or extra is 1. A successful search on empty text still
// counts as failure, so the search button stays shown.
int32_t CViewMediaBar::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  if (kind == 7 && sender == searchField) {
    if (extra != 1 && value != 1) return 0;
    int32_t r = RunSearch();
    if (r == 0 && (!searchField->GetText() || !*searchField->GetText())) r = kErrFailed;
    ShowSearchButton(r != 0);
    return 0;
  }
  if (kind == 15 && sortMenu) {
    sortMenu->Hide();
    // The name item gives key 0 and the time item gives key 1; any other item is ignored after the
    // menu hides.
    int32_t key = value == kIdSortName ? 0 : value == kIdSortTime ? 1 : -1;
    CViewMediaList* panel = owner ? owner->GetCurrentPanel() : nullptr;
    if (key >= 0 && panel) panel->SortItems(key, panel->GetSortDirection() == 0 ? 1 : 0);
  }
  return 0;
}

// An older menu is deleted first. The new one opens 56 pixels left of the sort button and 28 below
// its top.
int32_t CViewMediaBar::ShowSortMenu(CViewBase* sender) {
  if (!sender || sender->GetViewID() != kIdSort) return kErrState;
  delete sortMenu;
  sortMenu = new CViewMenu(inst);
  if (sortMenu->CreateFromFile("res/json/menu/qorMenu_MediaSort.json", this) != 0) {
    delete sortMenu;
    sortMenu = nullptr;
    return kErrFailed;
  }
  return sortMenu->Show(sender->GetScreenLeft() - 56, sender->GetScreenTop() + 28);
}

// Tabs are the shown children whose top lies in the upper half of the bar. Each gets an equal
// cell, and every tab keeps its width but is offset by the first tab's centering margin. Width 450
// with 9 tabs gives cells of 50, and a first tab 30 wide puts the tabs at x 10, 60, 110 and so on.
// Nothing moves when the first tab is already as wide as a cell.
int32_t CViewMediaBar::ArrangeTabs() {
  std::vector<CViewBase*> tabs;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* c = children.GetNext(pos);
    if (c->IsShow() && c->GetRect().top < GetHeight() / 2) tabs.push_back(c);
  }
  if (tabs.empty()) return 0;
  const int32_t cell = GetWidth() / (int32_t)tabs.size();
  if (tabs.front()->GetWidth() >= cell) return 0;
  int32_t x = (cell - tabs.front()->GetWidth()) / 2;
  for (CViewBase* t : tabs) {
    qorRect& r = t->GetRect();
    const int32_t w = r.right - r.left;
    r.left = x;
    r.right = x + w;
    t->RecordBitmapRect();
    x += cell;
  }
  return 0;
}

// One line in the fill colour runs along the first child's bottom edge across the bitmap. A
// second, fixed-colour line runs two pixels below the first child's height.
int32_t CViewMediaBar::DrawLines() {
  if (!bitmap || children.GetCount() == 0) return 0;
  CViewBase* first = children.GetHead();
  const int32_t y = first->GetRect().bottom;
  qorRect line = {0, y, bitmap->width, y};
  FrameDrawSegment(bitmap, &line, colorFill, 1);
  const int32_t h = first->GetHeight();
  qorRect dark = {0, h + 2, GetWidth(), h + 2};
  FrameDrawSegment(bitmap, &dark, ColorSwapRB(0xFF000000), 1);
  return 0;
}

// Tabs are rearranged and the whole bar marked dirty so that the base draws every tab at its new
// place.
int32_t CViewMediaBar::DrawTo(AVFrame* target, const qorRect* clip) {
  ArrangeTabs();
  dirty = true;
  return CViewBar::DrawTo(target, clip);
}

// The base draws without presenting, so the lines land on the bitmap before Present.
int32_t CViewMediaBar::Draw(bool present) {
  dirty = true;
  ArrangeTabs();
  int32_t r = CViewBar::Draw(false);
  DrawLines();
  dirty = false;
  if (present) Present();
  return r;
}
