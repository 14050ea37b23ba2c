/*
 * Drives the entrance and exit animation panel. Each of its two tab pages is a grid of tiles built
 * from a JSON resource list, and a duration row is shared by both. Picking a tile writes the enter
 * or leave type through PropWrite and stores a play range for the view state, then posts
 * kEventPlayRange so the preview can play just the animation. Each Draw reads the current item's
 * type and duration back into the shown page and the duration row. Play ranges live in a
 * process-wide map keyed by view state and guarded by a lock.
 */
#include "prop/ViewPropAnimate.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "core/ItemParam.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/ViewPropRow.h"
#include "view/BaseRes.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

std::mutex g_rangeLock;
std::map<CViewInst*, std::pair<int64_t, int64_t>>& Ranges() {
  static auto* ranges = new std::map<CViewInst*, std::pair<int64_t, int64_t>>();
  return *ranges;
}

// Makes text fit inside a JSON string. Quotes and backslashes get a backslash, and control bytes
// below 0x20 are dropped. Bytes of 0x80 and above are kept as they are.
std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    if ((unsigned char)*p >= 0x20) out += *p;
  }
  return out;
}

}  // namespace

void PropSetPlayRange(CViewInst* inst, int64_t start, int64_t end) {
  std::lock_guard<std::mutex> hold(g_rangeLock);
  Ranges()[inst] = {start, end};
}

// A view state with no stored range reads as 0 to 0. Either out pointer may be null.
void PropGetPlayRange(CViewInst* inst, int64_t* start, int64_t* end) {
  std::lock_guard<std::mutex> hold(g_rangeLock);
  auto it = Ranges().find(inst);
  if (start) *start = it == Ranges().end() ? 0 : it->second.first;
  if (end) *end = it == Ranges().end() ? 0 : it->second.second;
}

// ---- Tile list ---------------------------------------------------------------------------------

CViewMediaAnimate::CViewMediaAnimate(CViewInst* view, CViewPropAnimate* list) : CViewBorderBase(view), owner(list) {
  CBaseObject::SetName("CViewMediaAnimate");
}

// A list is loaded only when a source was set before Create.
int32_t CViewMediaAnimate::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBorderBase::Create(p, node);
  if (r != 0) return r;
  if (!listFile.empty()) LoadList(listFile.c_str());
  return 0;
}

int32_t CViewMediaAnimate::LoadList(const char* file) {
  // Old tiles are removed before anything can fail, so a failed load leaves the grid empty.
  for (auto& t : tiles) RemoveChild(t.first, true);
  tiles.clear();
  if (!inst || !inst->resources || !file) return kErrFailed;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(file, &data);
  if (size <= 0 || !data) return kErrFailed;
  const char* text = (const char*)data;
  // Skips a UTF-8 byte-order mark so the parser starts at the JSON itself.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  CRellJson doc;
  if (doc.Parse(text, size) != 0 || !doc.GetRoot()) return kErrFailed;
  CJsonNode* root = doc.GetRoot();
  const char* product = root->GetValue("product");
  // Lists whose root lacks the expected product value are rejected.
  if (!product || strcmp(product, "qorEditor") != 0) return kErrFailed;
  itemWidth = root->GetInt("itemWidth", false, itemWidth);
  itemHeight = root->GetInt("itemHeight", false, itemHeight);
  rangWidth = root->GetInt("rangWidth", false, rangWidth);
  rangHeight = root->GetInt("rangHeight", false, rangHeight);
  if (rangWidth <= 0) rangWidth = 96;
  if (rangHeight <= 0) rangHeight = 96;
  // Fills tiles row by row, with at least one column. For example, a client width of 300 with
  // rangWidth 96 gives 3 columns. Index 4 then lands in column 1, row 1: with itemWidth 80, left
  // is 96 + 8 = 104 and top is 96 + 4 = 100.
  const int32_t columns = GetClientWidth() / rangWidth > 0 ? GetClientWidth() / rangWidth : 1;
  int32_t index = 0;
  POSITION pos = root->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* entry = root->m_lstNode.GetNext(pos);
    const int32_t code = entry->GetInt("itemType", false, 0);
    const char* name = entry->GetValue("name");
    if (!name) name = entry->m_pName;
    const char* thumb = entry->GetValue("thumbFile");
    const int32_t left = (index % columns) * rangWidth + (rangWidth - itemWidth) / 2;
    const int32_t top = (index / columns) * rangHeight + 4;
    // Each tile is a button built from generated JSON. Its view ID is kTileIdBase plus the item
    // type, and it is 22 pixels taller than the thumbnail to fit the caption at itemHeight + 4.
    // Thumbnail paths lose a leading "res/".
    std::string json = "{\"viewBtnAnmt\":{\"viewID\":\"" + std::to_string(kTileIdBase + code) + "\",\"viewLeft\":\"" +
                       std::to_string(left) + "\",\"viewTop\":\"" + std::to_string(top) + "\",\"viewWidth\":\"" +
                       std::to_string(itemWidth) + "\",\"viewHeight\":\"" + std::to_string(itemHeight + 22) +
                       "\",\"viewTitle\":\"" + Escape(name) + "\",\"textTop\":\"" + std::to_string(itemHeight + 4) +
                       "\",\"textSize\":\"12\",\"borderRadius\":\"4\",\"colorOver\":\"0XFF323233\"" +
                       (thumb ? ",\"imageFile\":\"" + Escape(strncmp(thumb, "res/", 4) == 0 ? thumb + 4 : thumb) +
                                    "\",\"imageWidth\":\"" + std::to_string(itemWidth) + "\",\"imageHeight\":\"" +
                                    std::to_string(itemHeight) + "\""
                              : std::string()) +
                       "}}";
    CRellJson tile;
    if (tile.Parse(json.c_str(), (int32_t)json.size()) == 0 && tile.GetRoot()) {
      CViewBtn* button = new CViewBtn(inst);
      button->Create(this, tile.GetRoot()->FindNode("viewBtnAnmt"));
      tiles.push_back({button, code});
    }
    // The index advances even when a tile fails to parse, which leaves a gap in the grid.
    index++;
  }
  // Re-applies the remembered choice to the new tiles.
  return SelectType(selectedCode);
}

// Every tile with the code is selected. A code with no tile leaves none selected but is still
// remembered.
int32_t CViewMediaAnimate::SelectType(int32_t code) {
  for (auto& t : tiles) t.first->SetSelect(false);
  for (auto& t : tiles)
    if (t.second == code) t.first->SetSelect(true);
  selectedCode = code;
  SetDirty(true);
  return 0;
}

std::vector<int32_t> CViewMediaAnimate::Codes() const {
  std::vector<int32_t> out;
  for (auto& t : tiles) out.push_back(t.second);
  return out;
}

CViewBtn* CViewMediaAnimate::TileOf(int32_t code) const {
  for (auto& t : tiles)
    if (t.second == code) return t.first;
  return nullptr;
}

// A released tile reports its item type code to the owning panel.
int32_t CViewMediaAnimate::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != kMouseLUp || !sender || !owner) return 0;
  for (auto& t : tiles)
    if (t.first == sender) return owner->OnMediaItemPicked(t.second);
  return 0;
}

// ---- Panel -------------------------------------------------------------------------------------

CViewPropAnimate::CViewPropAnimate(CViewInst* view) : CViewTabLayout(view) { CBaseObject::SetName("CViewPropAnimate"); }

// Each page gets its list source before the layout creates it; other page names produce no page.
CViewBase* CViewPropAnimate::CreatePage(CJsonNode* node) {
  const char* key = node ? node->m_pName : nullptr;
  if (!key) return nullptr;
  if (strstr(key, "viewTabViewAnmtEnter")) {
    enterList = new CViewMediaAnimate(inst, this);
    enterList->SetListSource("res/json/qorView_PropAnmtEnterList.json");
    return enterList;
  }
  if (strstr(key, "viewTabViewAnmtLeave")) {
    leaveList = new CViewMediaAnimate(inst, this);
    leaveList->SetListSource("res/json/qorView_PropAnmtLeaveList.json");
    return leaveList;
  }
  return nullptr;
}

int32_t CViewPropAnimate::CreateChild(CJsonNode* node) {
  // The duration row is matched by exact name, and its adjuster is found by view ID within it.
  if (node && node->m_pName && strcmp(node->m_pName, "viewPropRowAnmtTime") == 0) {
    durationRow = new CViewPropRow(inst);
    durationRow->Create(this, node);
    durationAdjuster = dynamic_cast<CViewPropAdjuster*>(durationRow->FindById(0x10005040));
    return 0;
  }
  return CViewTabLayout::CreateChild(node);
}

// Switching tabs may hide the duration row, and it belongs on both pages, so it is shown again.
int32_t CViewPropAnimate::SelectTab(int32_t id) {
  int32_t r = CViewTabLayout::SelectTab(id);
  if (durationRow) durationRow->SetShow(true);
  return r;
}

bool CViewPropAnimate::NeedRedraw() {
  if (CViewTabLayout::NeedRedraw()) return true;
  // The children are checked only once all three exist.
  if (durationRow && enterList && leaveList)
    return durationRow->NeedRedraw() || enterList->NeedRedraw() || leaveList->NeedRedraw();
  return false;
}

// Pulls the shown page's type and duration from the current item on every draw. The time is shown
// in seconds, so 1500 ms shows as 1.5.
int32_t CViewPropAnimate::Draw(bool present) {
  if (!viewShow) return 0;
  CViewEngn* bridge = PropBridge(inst);
  if (bridge && inst && inst->currentItem) {
    int32_t code = 0, ms = 0;
    bool read = false;
    if (enterList && enterList->IsShow()) {
      bridge->GetParam(inst->currentItem, QOR_PARAM_ENTER_TYPE, &code, nullptr, nullptr);
      enterList->SelectType(code);
      bridge->GetParam(inst->currentItem, QOR_PARAM_ENTER_TIME, &ms, nullptr, nullptr);
      read = true;
    } else if (leaveList && leaveList->IsShow()) {
      bridge->GetParam(inst->currentItem, QOR_PARAM_LEAVE_TYPE, &code, nullptr, nullptr);
      leaveList->SelectType(code);
      bridge->GetParam(inst->currentItem, QOR_PARAM_LEAVE_TIME, &ms, nullptr, nullptr);
      read = true;
    }
    if (read && durationAdjuster) durationAdjuster->SetValue(ms / 1000.0);
  }
  return CViewBorderBase::Draw(present);
}

int32_t CViewPropAnimate::DrawTo(AVFrame* target, const qorRect* clip) {
  if (!viewShow) return 0;
  return CViewTabLayout::DrawTo(target, clip);
}

int32_t CViewPropAnimate::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  // Reacts only to value changes from the duration adjuster, and rejects NaN and infinity.
  if (kind != CViewSpinner::kValueChanged || !sender || sender != durationAdjuster) return 0;
  if (!std::isfinite(value)) return kErrArg;
  const double seconds = durationAdjuster->ClampToRange(value);
  // Clamps to the adjuster's range, then truncates to milliseconds: 1.2345 s becomes 1234. The
  // mouse code goes through to PropWrite, so steps made during a drag go to the item without an
  // undo snapshot.
  const int32_t ms = (int32_t)Trunc(seconds * 1000.0);
  void* item = inst ? inst->currentItem : nullptr;
  if (enterList && enterList->IsShow())
    PropWrite(inst, item, QOR_PARAM_ENTER_TIME, ms, 0, nullptr, true, code);
  else if (leaveList && leaveList->IsShow())
    PropWrite(inst, item, QOR_PARAM_LEAVE_TIME, ms, 0, nullptr, true, code);
  return 0;
}

int32_t CViewPropAnimate::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // Re-shows the duration row after the base handles the notice, then redraws the monitor pane.
  int32_t r = CViewTabLayout::OnChildNotify(sender, kind, value, extra);
  if (durationRow) durationRow->SetShow(true);
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && root->monitorPane) {
    root->monitorPane->SetDirty(true);
    root->monitorPane->Draw(true);
  }
  return r;
}

int64_t CViewPropAnimate::RangeStart() const {
  int64_t s = 0;
  PropGetPlayRange(inst, &s, nullptr);
  return s;
}

int64_t CViewPropAnimate::RangeEnd() const {
  int64_t e = 0;
  PropGetPlayRange(inst, nullptr, &e);
  return e;
}

// Writes the picked type as a finished change (mouse code 0) and derives the range to preview. For
// an entrance, the range starts at the item's movie position and lasts the enter time. For an
// exit, it ends at the item's movie end: an end of 10000 with a leave time of 800 gives 9200 to
// 10000. With no current item, both start and duration are 0.
int32_t CViewPropAnimate::OnMediaItemPicked(int32_t code) {
  CViewEngn* bridge = PropBridge(inst);
  if (!inst || !bridge) return 0;
  void* item = inst->currentItem;
  int64_t start = 0, end = 0;
  PropGetPlayRange(inst, &start, &end);
  int32_t duration = 0;
  if (enterList && enterList->IsShow()) {
    PropWrite(inst, item, QOR_PARAM_ENTER_TYPE, code, 0, nullptr, true, 0);
    int64_t pos = 0;
    if (item) {
      bridge->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &pos, nullptr);
      bridge->GetParam(item, QOR_PARAM_ENTER_TIME, &duration, nullptr, nullptr);
    }
    start = pos;
  } else if (leaveList && leaveList->IsShow()) {
    PropWrite(inst, item, QOR_PARAM_LEAVE_TYPE, code, 0, nullptr, true, 0);
    int64_t stop = 0;
    if (item) {
      bridge->GetParam(item, QOR_TIME_MOVIE_END, nullptr, &stop, nullptr);
      bridge->GetParam(item, QOR_PARAM_LEAVE_TIME, &duration, nullptr, nullptr);
    }
    start = stop - duration;
  } else {
    return 0;
  }
  // Type 0 clears the range, so there is nothing to preview.
  if (code == 0) {
    PropSetPlayRange(inst, 0, 0);
    return 0;
  }
  // Picking the same type again when the stored range already ends at start + duration only stores
  // the range again, and posts no event.
  if (code == lastCode && start + duration == end) {
    PropSetPlayRange(inst, start, end);
    return 0;
  }
  // A new choice is remembered, its range stored, and the preview asked to play from the start.
  lastCode = code;
  PropSetPlayRange(inst, start, start + duration);
  inst->PostEvent(kEventPlayRange, 0, start, nullptr, 0);
  return 0;
}
