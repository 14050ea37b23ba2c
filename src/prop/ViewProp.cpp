/*
 * Builds the property pane and the bases of its panels. CViewProp makes one panel per kind from
 * layout nodes, and every redraw, click and wheel event first runs SelectPanel. SelectPanel hides
 * all children, shows the reset bar, reads the item type through the bridge from PropContext and
 * shows only the matching panel. Draw presents an overlay, then paints that panel (or the pane's
 * own background and title) and then the bar into the pane's bitmap. The reset button resets
 * either the current mark set or the selection through the same bridge, then redraws this pane and
 * the board.
 */
#include "prop/ViewProp.h"

#include <cstring>

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/ViewPropPanels.h"
#include "prop/ViewPropRow.h"
#include "prop/ViewPropSubtt.h"
#include "prop/ViewPropVideo.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

const int32_t kParamMarks = 0x10220;
const int32_t kFlagSelected = 0x4004A;

// Fills a top band with only its top corners rounded, so it joins the rounded border below it. The
// band height is clamped to the bitmap height.
void FillBand(AVFrame* bitmap, int32_t height, const qorCornerRadius& corners) {
  if (!bitmap) return;
  qorRect band = {0, 0, bitmap->width, height < bitmap->height ? height : bitmap->height};
  qorCornerRadius top = {corners.topLeft, corners.topRight, 0, 0};
  FrameFillRoundRectEx(bitmap, ColorSwapRB(0xFF29292D), &band, &top);
}

}  // namespace

// ---- Panel bases -------------------------------------------------------------------------------

CViewPropBase::CViewPropBase(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewPropBase"); }

int32_t CViewPropBase::DrawBackground() {
  CViewBorderBase::DrawBackground();
  FillBand(bitmap, 36, GetCornerRadius());
  return 0;
}

// The title sits in the 36-pixel band that DrawBackground fills, between x 16 and 64, and is
// centred vertically there.
int32_t CViewPropBase::DrawTitle() {
  if (!viewTitle || !bitmap || !inst || !inst->painter) return 0;
  qorTextStyle& style = inst->textStyle;
  style.color = textColor;
  style.size = textSize;
  style.flags = kAlignMiddle;
  qorRect r = {16, 0, 64, 36};
  // DrawText gets the view's screen position as its origin, both directly and through bitmapInfo.
  textOrigin.x = GetScreenLeft();
  textOrigin.y = GetScreenTop();
  bitmapInfo.textOrigin = &textOrigin;
  return inst->painter->DrawText(bitmap, viewTitle, &r, &style, false, &textOrigin);
}

// Layout nodes whose name contains "viewPropRow" become property rows. The row attaches itself to
// this view through Create, so the pointer is not kept here.
int32_t CViewPropBase::CreateChild(CJsonNode* node) {
  if (node && node->m_pName && strstr(node->m_pName, "viewPropRow")) {
    CViewPropRow* row = new CViewPropRow(inst);
    row->Create(this, node);
    return 0;
  }
  return CViewBorderBase::CreateChild(node);
}

CViewPropTabViewBase::CViewPropTabViewBase(CViewInst* view) : CViewLinearLayout(view) {
  CBaseObject::SetName("CViewPropTabViewBase");
  // Spacing between the pages' children: 8 across and 16 down.
  childSpacX = 8;
  childSpacY = 16;
}

int32_t CViewPropTabViewBase::CreateChild(CJsonNode* node) {
  if (node && node->m_pName && strstr(node->m_pName, "viewPropRow")) {
    CViewPropRow* row = new CViewPropRow(inst);
    row->Create(this, node);
    return 0;
  }
  // Slider nodes get the property slider class, not the layout's default.
  if (node && node->m_pName && strstr(node->m_pName, "viewSld")) {
    CViewPropSlider* slider = new CViewPropSlider(inst);
    slider->Create(this, node);
    return 0;
  }
  return CViewLinearLayout::CreateChild(node);
}

// ---- Host --------------------------------------------------------------------------------------

CViewProp::CViewProp(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewProp");
  SetOpaque(true);
  SetPaneCode(kPaneCode);
}

// Drops the bridge registered for this view state, so a later pane for the same CViewInst falls
// back to the adapter's bridge.
CViewProp::~CViewProp() { PropForget(inst); }

int32_t CViewProp::CreateChild(CJsonNode* node) {
  // Names are matched by substring in this order, and the first match wins. A second node of the
  // same kind replaces the stored pointer. Names that match none of them go to the base class.
  if (!node || !node->m_pName) return 0;
  const char* key = node->m_pName;
  CViewBase* made = nullptr;
  if (strstr(key, "viewPropMovie"))
    made = movie = new CViewPropMovie(inst);
  else if (strstr(key, "viewPropVideo"))
    made = video = new CViewPropVideo(inst);
  else if (strstr(key, "viewPropAudio"))
    made = audio = new CViewPropAudio(inst);
  else if (strstr(key, "viewPropImage"))
    made = image = new CViewPropImage(inst);
  else if (strstr(key, "viewPropSubtt"))
    made = subtt = new CViewPropSubtt(inst);
  else if (strstr(key, "viewPropFilter"))
    made = filter = new CViewPropFilter(inst);
  else if (strstr(key, "viewPropEffect"))
    made = effect = new CViewPropEffect(inst);
  else if (strstr(key, "viewPropSwitch"))
    made = transition = new CViewPropSwitch(inst);
  else if (strstr(key, "viewPropColor"))
    made = color = new CViewPropColor(inst);
  else if (strstr(key, "viewBar"))
    made = bar = new CViewBar(inst);
  if (!made) return CViewBorderBase::CreateChild(node);
  return made->Create(this, node);
}

// Maps an item type code to its panel. Codes outside 1 to 8 give null, and the movie panel is
// never chosen this way.
CViewBase* CViewProp::PanelForType(int32_t type) const {
  switch (type) {
    case 1:
      return video;
    case 2:
      return audio;
    case 3:
      return image;
    case 4:
      return subtt;
    case 5:
      return filter;
    case 6:
      return effect;
    case 7:
      return transition;
    case 8:
      return color;
    default:
      return nullptr;
  }
}

// Every call changes which children are shown. NeedRedraw, Draw and the mouse handlers all rely on
// this to keep the visible panel current.
CViewBase* CViewProp::SelectPanel() {
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->SetShow(false);
  if (bar) bar->SetShow(true);
  CViewEngn* bridge = PropBridge(inst);
  const int32_t selected = inst ? inst->GetSelectedCount() : 0;
  bool haveReference = false;
  int32_t reference = 0;
  // Across a multi-selection, the first readable type becomes the reference, and any different
  // type falls back to the movie panel. For example, types 1, 1, 3 show the movie panel, while 2,
  // 2 show the audio panel. After one code has been read, an item whose type cannot be read keeps
  // the last code, so it never causes a mismatch.
  if (selected > 1 && bridge && inst->boardLink) {
    int32_t code = 0;
    bool haveCode = false;
    POSITION at = inst->selection.GetHeadPosition();
    while (at) {
      void* item = inst->boardLink->EngineItemOf(inst->selection.GetNext(at));
      int32_t v = 0;
      if (item && bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &v, nullptr, nullptr) == kOk) code = v, haveCode = true;
      if (!haveCode) continue;
      if (!haveReference) {
        reference = code;
        haveReference = true;
      } else if (code != reference) {
        if (movie) movie->SetShow(true);
        return movie;
      }
    }
  }
  // With one item or none selected and no current item, nothing is being edited, so the movie
  // panel is shown.
  if (selected <= 1 && (!inst || !inst->currentItem)) {
    if (movie) movie->SetShow(true);
    return movie;
  }
  // For a single item, or a selection where no type could be read, the current item's type decides
  // the panel. If it can't be read either, the reference stays 0 and no panel is shown.
  if (!haveReference) {
    int32_t v = 0;
    if (bridge && inst->currentItem &&
        bridge->GetParam(inst->currentItem, QOR_PARAM_ITEM_TYPE, &v, nullptr, nullptr) == kOk)
      reference = v;
  }
  CViewBase* panel = PanelForType(reference);
  if (panel) panel->SetShow(true);
  return panel;
}

// Redraw is needed when the pane itself is dirty and shown, when the bar needs it, or when the
// selected panel does.
bool CViewProp::NeedRedraw() {
  if (dirty && viewShow) return true;
  if (bar && bar->NeedRedraw()) return true;
  CViewBase* panel = SelectPanel();
  return panel && panel->NeedRedraw();
}

int32_t CViewProp::DrawBackground() {
  CViewBorderBase::DrawBackground();
  FillBand(bitmap, 48, GetCornerRadius());
  return 0;
}

int32_t CViewProp::DrawTitle() {
  if (!viewTitle || !bitmap || !inst || !inst->painter) return 0;
  qorTextStyle& style = inst->textStyle;
  style.color = textColor;
  style.size = textSize;
  style.flags = kAlignCenter;
  // Puts the title two text heights above the middle. For example, a height of 400 with textSize
  // 14 gives a band from 172 to 186.
  const int32_t top = bitmap->height / 2 - 2 * textSize;
  qorRect r = {0, top, bitmap->width, top + textSize};
  textOrigin.x = GetScreenLeft();
  textOrigin.y = GetScreenTop();
  bitmapInfo.textOrigin = &textOrigin;
  return inst->painter->DrawText(bitmap, viewTitle, &r, &style, false, &textOrigin);
}

int32_t CViewProp::Draw(bool present) {
  // A bitmap with no pixel data means the pane has nothing to draw into.
  if (!bitmap || !bitmap->data[0]) return kErrState;
  if (NeedRedraw()) {
    if (inst && inst->painter) {
      qorRect screen = {GetScreenLeft(), GetScreenTop(), GetScreenLeft() + GetWidth(), GetScreenTop() + GetHeight()};
      inst->painter->PresentOverlay(&screen, nullptr);
    }
    SetDirty(true);
    // When no panel fits, for example because the item type is unreadable, the pane paints its own
    // background and title instead.
    CViewBase* panel = SelectPanel();
    if (panel) {
      panel->SetDirty(true);
      panel->DrawTo(bitmap, nullptr);
    } else {
      DrawBackground();
      DrawTitle();
    }
    if (bar) {
      bar->SetDirty(true);
      bar->DrawTo(bitmap, nullptr);
    }
  }
  // Dirty is cleared even when nothing was redrawn, and the bitmap is presented whenever asked.
  dirty = false;
  if (present) Present();
  return 0;
}

int32_t CViewProp::OnChildEvent(CViewBase* sender, int32_t code) {
  // Only a left-button release on the reset button does anything here. Every other child event is
  // ignored.
  if (code != kMouseLUp || !sender || sender->GetViewID() != kResetButtonId) return 0;
  CViewEngn* bridge = PropBridge(inst);
  if (inst && bridge) {
    // In marks mode, only the current item's marks are reset, and only those whose flag reads 0.
    // The flag starts at 1, so a mark whose flag cannot be read is left alone.
    if (PropCanvasEditMode(inst) == kPropEditMarks) {
      std::vector<void*> marks;
      if (inst->currentItem) bridge->GetParam(inst->currentItem, kParamMarks, nullptr, nullptr, &marks);
      for (void* m : marks) {
        int32_t sel = 1;
        if (m && bridge->GetParam(m, kFlagSelected, &sel, nullptr, nullptr) == kOk && sel == 0)
          bridge->SetParam(m, QOR_PARAM_RESET, 0, 0, nullptr, true);
      }
    } else if (inst->currentItem || inst->GetSelectedCount() > 0) {
      // Other modes reset the item or the selection through SetParamSelected, the same call
      // PropWrite uses for finished changes.
      bridge->SetParamSelected(nullptr, QOR_PARAM_RESET, 0, 0, nullptr, true);
    }
  }
  dirty = true;
  RequestRedraw(this);
  // The board pane is redrawn at once because a reset can change what it shows.
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && root->boardPane) {
    root->boardPane->SetDirty(true);
    root->boardPane->Draw(true);
  }
  return 0;
}

// Redraws the whole pane, whatever view asked. It refuses with kErrState while a popup or modal is
// open, presumably so the pane does not paint over it.
int32_t CViewProp::RequestRedraw(CViewBase*) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && (root->GetPopupCount() > 0 || root->IsModalShown())) return kErrState;
  return Draw(true);
}

int32_t CViewProp::SetPlayPos(int64_t time, int32_t mode) {
  if (speedCurve) speedCurve->SetPlayPos(time, mode);
  return 0;
}

int32_t CViewProp::OnReload() {
  if (speedCurve) speedCurve->OnReload();
  if (movieItems) movieItems->OnReload();
  return 0;
}

int32_t CViewProp::Relayout() {
  int32_t r = CViewBorderBase::Relayout();
  SetDirty(true);
  return r;
}

int32_t CViewProp::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrArg;
  CViewBase* panel = SelectPanel();
  // Only the shown panel gets the click first, and only inside its bounds. Otherwise the base
  // class handles it.
  if (panel && panel->HitTest(x, y) && panel->OnLButtonDown(x, y, flags, extra) == 0) return 0;
  return CViewBorderBase::OnLButtonDown(x, y, flags, extra);
}

int32_t CViewProp::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrArg;
  CViewBase* panel = SelectPanel();
  // The wheel goes to the shown panel without a hit test, and the pane repaints only when the
  // panel reports it handled the wheel.
  if (panel && panel->OnMouseWheel(x, y, flags, extra) == 0) Draw(true);
  return 0;
}

int32_t CViewProp::OnSelectItem(void* item) {
  SetDirty(true);
  // All panels hear about the selection, hidden ones included, so each is current when it is
  // shown.
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->OnSelectItem(item);
  return 0;
}

int32_t CViewProp::OnRefresh() {
  const int32_t count = inst ? inst->GetSelectedCount() : 0;
  // With no selection, the panels are cleared. With one, they get that selection entry's engine
  // item. With several, the pane refreshes and redraws as a whole.
  if (count == 0) return OnSelectItem(nullptr);
  if (count == 1) {
    void* item = nullptr;
    if (inst->boardLink && inst->selection.GetHeadPosition())
      item = inst->boardLink->EngineItemOf(inst->selection.GetAt(inst->selection.GetHeadPosition()));
    return OnSelectItem(item);
  }
  CViewBorderBase::OnRefresh();
  dirty = true;
  return Draw(true);
}

int32_t CViewProp::OnItemParam(void* item, int32_t paramId, int64_t value) {
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    // Parameter changes go only to shown children; hidden panels catch up through OnSelectItem.
    if (child->IsShow()) child->OnItemParam(item, paramId, value);
  }
  return 0;
}

int32_t CViewProp::OnAppEvent(int32_t code, int32_t value) {
  // The video panel gets application events only while the view state is editing.
  if (inst && inst->IsEditing() && video) video->OnAppEvent(code, value);
  return CViewBorderBase::OnAppEvent(code, value);
}
