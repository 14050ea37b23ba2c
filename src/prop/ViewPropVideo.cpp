/*
 * Builds the video item's tabbed property panels and keeps their controls in step with the item
 * through the engine bridge. The top panel and the position panel create their pages by matching
 * names in the layout's JSON nodes. The position panel puts in its own nav strip and uses its tab
 * changes to set the canvas edit mode, returning to the transform page whenever more than one item
 * is selected. The transform page reads flip, hide and repeat values from the bridge and writes
 * switch changes back through PropWrite. The speed page shows one of three speed modes and writes
 * the mode, the fixed factor and the reverse state, then refreshes the board and canvas, saving
 * the project for committed changes.
 */
#include "prop/ViewPropVideo.h"

#include <cmath>
#include <cstring>

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewPropAnimate.h"
#include "prop/ViewPropCrop.h"
#include "prop/ViewPropCutout.h"
#include "prop/ViewPropMask.h"
#include "prop/ViewPropRow.h"
#include "prop/ViewPropShape.h"
#include "prop/ViewPropSpeedCurve.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewSlider.h"

using namespace qor;

// ---- Video panel -------------------------------------------------------------------------------

CViewPropVideo::CViewPropVideo(CViewInst* view) : CViewTabLayout(view) { CBaseObject::SetName("CViewPropVideo"); }

int32_t CViewPropVideo::OnAppEvent(int32_t code, int32_t value) {
  // A hidden panel returns before the base handler runs, so nothing is marked dirty or redrawn
  // until it is shown.
  if (!viewShow) return 0;
  CViewTabLayout::OnAppEvent(code, value);
  SetDirty(true);
  RequestRedraw(this);
  return 0;
}

CViewBase* CViewPropVideo::CreatePage(CJsonNode* node) {
  // Each key is searched for anywhere in the node name, in this order, so the first key found
  // picks the page. An unknown name or a null node gives nullptr.
  const char* key = node ? node->m_pName : nullptr;
  if (!key) return nullptr;
  if (strstr(key, "viewTabViewAdvance")) return new CViewPropVideoAdvance(inst);
  if (strstr(key, "viewTabViewAudio")) return new CViewPropVideoAudio(inst);
  if (strstr(key, "viewTabViewSpeed")) return new CViewPropVideoSpeed(inst);
  if (strstr(key, "viewTabViewAnimate")) return new CViewPropAnimate(inst);
  if (strstr(key, "viewTabViewPosition")) return new CViewPropVideoPosition(inst);
  if (strstr(key, "viewTabViewColor")) return new CViewPropVideoColor(inst);
  return nullptr;
}

// ---- Position panel ----------------------------------------------------------------------------

CViewPropVideoPosition::CViewPropVideoPosition(CViewInst* view) : CViewTabLayout(view) {
  CBaseObject::SetName("CViewPropVideoPosition");
}

CViewBase* CViewPropVideoPosition::CreatePage(CJsonNode* node) {
  const char* key = node ? node->m_pName : nullptr;
  if (!key) return nullptr;
  if (strstr(key, "viewTabViewVideoPosEdit")) return new CViewPropVideoPosEdit(inst);
  if (strstr(key, "viewTabViewVideoPosCrop")) return new CViewPropVideoPosCrop(inst);
  if (strstr(key, "viewTabViewVideoPosMask")) return new CViewPropVideoPosMask(inst);
  if (strstr(key, "viewTabViewVideoPosCutout")) return new CViewPropVideoPosCutout(inst);
  if (strstr(key, "viewTabViewVideoPosShape")) return new CViewPropVideoPosShape(inst);
  return nullptr;
}

int32_t CPropNavTabs::SelectTab(int32_t id) {
  // The base strip starts with no tab chosen (-1). The extra notify fires only for that first
  // choice, and only when the base actually selected the requested id, so a refused selection
  // sends nothing.
  const bool hadCurrent = currentTab != -1;
  int32_t r = CViewNavTabs::SelectTab(id);
  if (!hadCurrent && currentTab == id && id != -1) OnChildNotify(this, kNotifyTabChanged, 0, 0);
  return r;
}

int32_t CViewPropVideoPosition::CreateChild(CJsonNode* node) {
  if (node && node->m_pName && strstr(node->m_pName, "viewNavTabs")) {
    // The strip is kept in tabs because OnChildNotify reads the current nav id and forces the edit
    // tab through it.
    CPropNavTabs* strip = new CPropNavTabs(inst);
    tabs = strip;
    return strip->Create(this, node);
  }
  return CViewTabLayout::CreateChild(node);
}

int32_t CViewPropVideoPosition::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // The base handler runs first for every notification. Only tab changes, and only when the custom
  // strip exists, go on to the canvas work below.
  int32_t r = CViewTabLayout::OnChildNotify(sender, kind, value, extra);
  if (kind != CViewNavTabs::kNotifyTabChanged || !tabs) return r;
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  // With at most one item selected, the current nav id picks the canvas mode: the mask id gives
  // mask editing, the marks id gives marks editing, and any other id gives item editing. The board
  // is then repainted. With several items, both the strip and the page are sent back to the edit
  // tab. If that selection notifies again, the current tab already equals kEditNavId, so this
  // branch does not run a second time.
  if (inst && inst->GetSelectedCount() < 2) {
    const int32_t page = tabs->GetCurrentNavId();
    PropSetCanvasEditMode(inst, page == kMaskPageId    ? kPropEditMask
                                : page == kMarksPageId ? kPropEditMarks
                                                       : kPropEditItem);
    PropRequestCanvas(inst);
    if (root && root->boardPane) {
      root->boardPane->SetDirty(true);
      root->boardPane->Draw(true);
    }
  } else if (tabs->GetCurrentTab() != kEditNavId) {
    tabs->SelectTab(kEditNavId);
    SelectTab(kEditPageId);
  }
  // The monitor is repainted in both branches, after the mode change or after the forced return to
  // the edit tab.
  if (root && root->monitorPane) {
    root->monitorPane->SetDirty(true);
    root->monitorPane->Draw(true);
  }
  return r;
}

int32_t CViewPropVideoPosition::OnRefresh() {
  CViewTabLayout::OnRefresh();
  // This applies the same rule as OnChildNotify: a refresh with several items selected always
  // lands on the transform page.
  if (inst && inst->GetSelectedCount() > 1) SelectTab(kEditPageId);
  return 0;
}

// ---- Transform page ----------------------------------------------------------------------------

CViewPropVideoPosEdit::CViewPropVideoPosEdit(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropVideoPosEdit");
}

int32_t CViewPropVideoPosEdit::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropTabViewBase::Create(p, node);
  if (r != 0) return r;
  // Controls are looked up by fixed view ids in the built layout. Any of them may be missing, so
  // every later use checks for null.
  flipX = FindTyped<CViewCheckBox>(this, 0x10005196);
  flipY = FindTyped<CViewCheckBox>(this, 0x10005197);
  hide = FindTyped<CViewCheckBox>(this, 0x10005119);
  loop = FindTyped<CViewCheckBox>(this, 0x10005114);
  loopCountAdjuster = FindTyped<CViewPropAdjuster>(this, 0x10005115);
  background = FindTyped<CViewCheckBox>(this, 0x10005118);
  colorButton = FindTyped<CViewBase>(this, 0x10005217);
  imageButton = FindTyped<CViewBase>(this, 0x10005218);
  // The colour and image buttons start hidden; they are shown only while the background switch is
  // on.
  if (colorButton) colorButton->SetShow(false);
  if (imageButton) imageButton->SetShow(false);
  // The controls are filled from the current item straight away, before any selection event
  // arrives.
  OnItemParam(inst ? inst->currentItem : nullptr, 0, 0);
  return 0;
}

int32_t CViewPropVideoPosEdit::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropVideoPosEdit::OnItemParam(void* item, int32_t paramId, int64_t value) {
  // With no current item, or a null item, this returns 0 and changes nothing. Items of any type
  // other than 1 return kErrArg before the base refresh runs.
  if (!inst || !inst->currentItem || !item) return 0;
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  int32_t type = 0;
  if (bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr) != kOk || type != 1) return kErrArg;
  CViewPropTabViewBase::OnItemParam(item, paramId, value);
  // A failed read leaves v at 0, so that switch shows unchecked.
  auto flag = [&](int32_t id) {
    int32_t v = 0;
    bridge->GetParam(item, id, &v, nullptr, nullptr);
    return v != 0;
  };
  if (flipX) flipX->SetChecked(flag(QOR_PARAM_FLIP_X));
  if (flipY) flipY->SetChecked(flag(QOR_PARAM_FLIP_Y));
  if (hide) hide->SetChecked(flag(QOR_PARAM_ITEM_HIDE));
  // still is reset before the read, so a failed read counts as "not a picture".
  still = 0;
  bridge->GetParam(item, QOR_PARAM_IS_PICTURE, &still, nullptr, nullptr);
  CViewBase* loopRow = RowOf(loop);
  // Pictures have no loop, so the loop row and the count adjuster are hidden and the function
  // returns before Restack.
  if (still > 0) {
    if (loopRow) loopRow->SetShow(false);
    if (loopCountAdjuster) loopCountAdjuster->SetShow(false);
    SetDirty(true);
    return 0;
  }
  int32_t f = 0;
  double count = 1.0;
  // The repeat parameter returns its on/off flag in the int and its count in the double. A count
  // of NaN or infinity falls back to 1.0.
  bridge->GetParam(item, QOR_PARAM_REPEAT, &f, nullptr, &count);
  loopFlag = f;
  loopCount = std::isfinite(count) ? count : 1.0;
  if (loopRow) loopRow->SetShow(true);
  if (loop) loop->SetChecked(loopFlag > 0);
  if (loopCountAdjuster) {
    // The count adjuster is shown, and given a value, only while looping is on.
    loopCountAdjuster->SetShow(loopFlag > 0);
    if (loopFlag > 0) loopCountAdjuster->SetValue(loopCount);
  }
  // Rows were shown or hidden above, so the layout is restacked before the repaint.
  Restack();
  SetDirty(true);
  return 0;
}

int32_t CViewPropVideoPosEdit::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) {
  // Only kind 8 is handled here; every other kind, and a null sender, returns 0.
  if (kind != 8 || !sender) return 0;
  (void)extra;
  if (sender == flipX) return PropWrite(inst, nullptr, QOR_PARAM_FLIP_X, value, 0, nullptr, true, 0);
  if (sender == flipY) return PropWrite(inst, nullptr, QOR_PARAM_FLIP_Y, value, 0, nullptr, true, 0);
  if (sender == hide) return PropWrite(inst, nullptr, QOR_PARAM_ITEM_HIDE, value, 0, nullptr, true, 0);
  if (sender == loop) {
    // Turning looping off resets the count, which is written together with the flag. For example,
    // with a count of 3, switching off writes flag 0 and count 1.0, so switching back on starts
    // again from 1.0.
    if (value == 0) loopCount = 1.0;
    double count = loopCount;
    return PropWrite(inst, nullptr, QOR_PARAM_REPEAT, value, 0, &count, true, 0);
  }
  // The background switch only shows or hides the two buttons; nothing is written to the item.
  if (sender == background) {
    if (colorButton) colorButton->SetShow(value > 0);
    if (imageButton) imageButton->SetShow(value > 0);
    SetDirty(true);
  }
  return 0;
}

int32_t CViewPropVideoPosEdit::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  // The value is held to the adjuster's range and written with loopFlag as last read from the
  // item, because the repeat parameter carries both the flag and the count.
  if (loopCountAdjuster && sender == loopCountAdjuster) {
    if (!std::isfinite(value) || !inst || !inst->currentItem) return kErrArg;
    double count = loopCountAdjuster->ClampToRange(value);
    return PropWrite(inst, inst->currentItem, QOR_PARAM_REPEAT, loopFlag, 0, &count, true, code);
  }
  return CViewPropTabViewBase::OnChildValue(sender, kind, value, code);
}

// ---- Colour page -------------------------------------------------------------------------------

CViewPropVideoColor::CViewPropVideoColor(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropVideoColor");
}

// The colour page calls the base OnItemParam directly and adds no controls of its own.
int32_t CViewPropVideoColor::OnSelectItem(void* item) { return CViewPropTabViewBase::OnItemParam(item, 0, 0); }

// ---- Speed page --------------------------------------------------------------------------------

CViewPropVideoSpeed::CViewPropVideoSpeed(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropVideoSpeed");
}

int32_t CViewPropVideoSpeed::CreateChild(CJsonNode* node) {
  // A speed-curve node gets the dedicated editor class; its Create attaches it to this page.
  if (node && node->m_pName && strstr(node->m_pName, "viewPropSpeedCurve")) {
    CViewPropVideoSpeedCurve* editor = new CViewPropVideoSpeedCurve(inst);
    return editor->Create(this, node);
  }
  return CViewPropTabViewBase::CreateChild(node);
}

int32_t CViewPropVideoSpeed::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropTabViewBase::Create(p, node);
  if (r != 0) return r;
  normal = FindTyped<CViewBase>(this, 0x10005240);
  line = FindTyped<CViewBase>(this, 0x10005241);
  curve = FindTyped<CViewBase>(this, 0x10005242);
  rowBoard = FindTyped<CViewBase>(this, 0x10005268);
  rowUpend = FindTyped<CViewBase>(this, 0x10005269);
  rowFixed = FindTyped<CViewBase>(this, 0x10005265);
  rowDuration = FindTyped<CViewBase>(this, 0x10005266);
  curveEditor = FindTyped<CViewBase>(this, 0x10005267);
  showBoard = FindTyped<CViewCheckBox>(this, 0x10005248);
  upend = FindTyped<CViewCheckBox>(this, 0x10005249);
  speed = FindTyped<CViewPropAdjuster>(this, 0x1000524A);
  duration = FindTyped<CViewSpinner>(this, 0x1000524B);
  // Both switches start unchecked. The board switch is never written, because OnChildNotify
  // ignores it.
  if (showBoard) showBoard->SetChecked(false);
  if (upend) upend->SetChecked(false);
  // The mark sits at factor 1, which is normal speed, since the factor is the media span divided
  // by the played duration.
  if (speed && speed->GetSlider()) speed->GetSlider()->AddMark(1);
  return 0;
}

// The item argument is ignored: Refresh always rebuilds the page from inst->currentItem.
int32_t CViewPropVideoSpeed::OnSelectItem(void*) { return Refresh(); }

int32_t CViewPropVideoSpeed::OnItemParam(void* item, int32_t, int64_t) { return OnSelectItem(item); }

int32_t CViewPropVideoSpeed::Refresh() {
  // The page is shown only for a single current item. With several items selected, it is left
  // unchanged and kErrArg is returned.
  if (!inst || inst->GetSelectedCount() > 1 || !inst->currentItem) return kErrArg;
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  void* item = inst->currentItem;
  int32_t still = 0, mode = 0;
  bridge->GetParam(item, QOR_PARAM_IS_PICTURE, &still, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_SPEED_CURVE, &mode, nullptr, nullptr);
  // The data of the other modes is a list, not a number: read it only in
  // the fixed mode.
  double factor = 1.0;
  // The second read of the same parameter fills factor as well, and rewrites mode at the same
  // time.
  if (mode == 1) bridge->GetParam(item, QOR_PARAM_SPEED_CURVE, &mode, nullptr, &factor);
  if (normal) normal->SetSelect(mode == 0);
  if (line) line->SetSelect(mode == 1);
  if (curve) curve->SetSelect(mode == 2);
  // The board and reverse rows appear only in normal mode and only for non-pictures. Fixed mode
  // shows the speed and duration rows, and curve mode (2) shows the curve editor.
  if (rowBoard) rowBoard->SetShow(mode == 0 && still <= 0);
  if (rowUpend) rowUpend->SetShow(mode == 0 && still <= 0);
  if (rowFixed) rowFixed->SetShow(mode == 1);
  if (rowDuration) rowDuration->SetShow(mode == 1);
  if (curveEditor) curveEditor->SetShow(mode == 2);
  if (mode == 0 && upend) {
    int32_t reversed = 0;
    bridge->GetParam(item, QOR_PARAM_UPEND, &reversed, nullptr, nullptr);
    upend->SetChecked(reversed > 0);
  }
  if (mode == 1) {
    if (speed && std::isfinite(factor)) speed->SetValue(factor);
    int64_t length = 0;
    // The spinner keeps its old value if reading the media duration fails.
    if (duration && bridge->GetParam(item, QOR_PARAM_MEDIA_DUR, nullptr, &length, nullptr) == kOk)
      duration->SetValue((double)length);
  }
  SetDirty(true);
  return 0;
}

// Every speed change re-reads the page, updates the zoom, repaints the board and requests the
// canvas. The project is saved only when snapshot is true.
void CViewPropVideoSpeed::AfterChange(bool snapshot) {
  Refresh();
  if (!inst) return;
  inst->UpdateZoom();
  CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
  if (root && root->boardPane) {
    root->boardPane->SetDirty(true);
    root->boardPane->Draw(true);
  }
  PropRequestCanvas(inst);
  if (snapshot)
    if (CViewEngn* bridge = PropBridge(inst)) bridge->SaveProject(nullptr, false);
}

int32_t CViewPropVideoSpeed::OnChildEvent(CViewBase* sender, int32_t code) {
  // Only a left-button release on one of the three mode buttons is handled here; everything else
  // goes to the base.
  const bool button = sender && (sender == normal || sender == line || sender == curve);
  if (code != kMouseLUp || !button) return CViewPropTabViewBase::OnChildEvent(sender, code);
  if (!inst || inst->GetSelectedCount() > 1 || !inst->currentItem) return kErrArg;
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  int32_t still = 0;
  bridge->GetParam(inst->currentItem, QOR_PARAM_IS_PICTURE, &still, nullptr, nullptr);
  // Normal mode can always be set. Fixed and curve modes are not written for pictures, but
  // AfterChange still runs, so the page shows the mode the item really has.
  if (sender == normal)
    bridge->SetParam(inst->currentItem, QOR_PARAM_SPEED_CURVE, 0, 0, nullptr, true);
  else if (still <= 0)
    bridge->SetParam(inst->currentItem, QOR_PARAM_SPEED_CURVE, sender == line ? 1 : 2, 0, nullptr, true);
  // The curve editor reloads whenever normal or fixed mode is chosen, not when curve mode is
  // chosen.
  if ((sender == normal || sender == line) && curveEditor) curveEditor->OnReload();
  AfterChange(true);
  return 0;
}

int32_t CViewPropVideoSpeed::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  if (kind != CViewSpinner::kValueChanged || !sender) return 0;
  if (!inst || !inst->currentItem) return kErrArg;
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  if (sender == speed) {
    // A typed speed outside 0.1 to 50 is refused without a write. The project is saved only when
    // the code is mouse-up or 0, so intermediate values are written without a save each time.
    if (!std::isfinite(value) || value < kMinTyped || value > kMaxTyped) return kErrArg;
    double factor = value;
    bridge->SetParam(inst->currentItem, QOR_PARAM_SPEED_CURVE, 1, 0, &factor, true);
    AfterChange(code == kMouseLUp || code == 0);
    return 0;
  }
  if (sender == duration) {
    // A duration of no length gives no speed: it is refused, and the speed
    // it gives is held to the range the item can play.
    if (!std::isfinite(value) || value <= 0) {
      Refresh();
      return kErrArg;
    }
    int64_t in = 0, out = 0;
    bridge->GetParam(inst->currentItem, QOR_TIME_RAW_MEDIA_POS, nullptr, &in, nullptr);
    bridge->GetParam(inst->currentItem, QOR_TIME_RAW_MEDIA_END, nullptr, &out, nullptr);
    // For example, a raw media span of 10000 with a typed duration of 5000 gives factor 2.0, while
    // a typed 1 gives 10000, which is held to 100. An empty span returns kErrArg without a
    // refresh.
    const double span = (double)(out - in);
    if (!(span > 0)) return kErrArg;
    double factor = span / value;
    factor = factor < kMinSpeed ? kMinSpeed : factor > kMaxSpeed ? kMaxSpeed : factor;
    bridge->SetParam(inst->currentItem, QOR_PARAM_SPEED_CURVE, 1, 0, &factor, true);
    AfterChange(true);
    return 0;
  }
  return 0;
}

int32_t CViewPropVideoSpeed::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // Only kind 8 with a current item is handled; anything else returns 0 before the bridge is
  // looked up.
  if (kind != 8 || !sender || !inst || !inst->currentItem) return 0;
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  if (sender == upend) {
    // The reversed copy and its progress box come with the board's
    // reverse command; the switch writes the item's state.
    bridge->SetParam(inst->currentItem, QOR_PARAM_UPEND, value, 0, nullptr, true);
    return 0;
  }
  // The show-board switch drives the board's speed strip, which the board
  // does not offer yet.
  return 0;
}
