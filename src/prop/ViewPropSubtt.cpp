/*
 * Routes the subtitle item's property pages and carries values between their controls and the
 * item. The panel and the style tab build their pages by matching the JSON node name. The text
 * style page looks up its controls once in Create and refills them from the item's properties on
 * each selection or property change. It turns each control change into a property write through
 * tables that pair a view id with a property id. The font page hosts the media library's font list
 * and writes the font the list reports to the current item or to the selected subtitle items, then
 * saves and asks for a canvas redraw.
 */
#include "prop/ViewPropSubtt.h"

#include <cstring>

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "medialib/MediaFont.h"
#include "view/ViewLinks.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewPropAnimate.h"
#include "prop/ViewPropPanels.h"
#include "prop/ViewPropRow.h"
#include "prop/ViewPropSubttSpeech.h"
#include "view/ViewBtn.h"
#include "view/ViewColor.h"
#include "view/ViewInst.h"
#include "view/ViewPos.h"
#include "view/ViewSlider.h"

using namespace qor;

namespace {

// Handlers return this instead of passing the event to the base class when no item is current or
// the item is not a subtitle item.
constexpr int32_t kNotCurrent = (int32_t)0x80100008;
// The item type that PropItemType reports for a subtitle item; ApplyFontFile compares against the
// same value written as a literal.
constexpr int32_t kSubttType = 4;

// Spinner and adjuster ids of the text page and the property each writes.
const struct {
  // OnChildValue searches this table by sender id and writes the value, truncated to an integer,
  // to the paired property of the current item; an id not listed here writes nothing.
  int32_t control, param;
} kValueWrites[] = {
    {CViewPropSubttFormatText::kCodeSpace, QOR_PARAM_SUBTT_CODE_SPACE},
    {CViewPropSubttFormatText::kLineSpace, QOR_PARAM_SUBTT_LINE_SPACE},
    {CViewPropSubttFormatText::kOutlineWidth, QOR_PARAM_SUBTT_BORDER_WIDTH},
    {CViewPropSubttFormatText::kShadowAlpha, QOR_PARAM_SUBTT_SHADOW_ALPHA},
    {CViewPropSubttFormatText::kShadowBlur, QOR_PARAM_SUBTT_SHADOW_BLUR},
    {CViewPropSubttFormatText::kShadowDist, QOR_PARAM_SUBTT_SHADOW_DIST},
    {CViewPropSubttFormatText::kShadowAngle, QOR_PARAM_SUBTT_SHADOW_ROTATE},
    {CViewPropSubttFormatText::kBoxAlpha, QOR_PARAM_SUBTT_BOX_ALPHA},
};

// OnChildNotify searches this table on a colour-changed notification and writes the notified value
// unchanged as the paired colour property.
const struct {
  int32_t control, param;
} kColorWrites[] = {
    {CViewPropSubttFormatText::kColor, QOR_PARAM_SUBTT_COLOR},
    {CViewPropSubttFormatText::kOutlineColor, QOR_PARAM_SUBTT_BORDER_COLOR},
    {CViewPropSubttFormatText::kShadowColor, QOR_PARAM_SUBTT_SHADOW_COLOR},
    {CViewPropSubttFormatText::kBoxColor, QOR_PARAM_SUBTT_BOX_COLOR},
};

// Searched on notify kind 8; the value the check box sends is written unchanged, while OnItemParam
// reads show-time and frame-number back as checked when they are at least 1.
const struct {
  int32_t control, param;
} kFlagWrites[] = {
    {CViewPropSubttFormatText::kBold, QOR_PARAM_SUBTT_BOLD},
    {CViewPropSubttFormatText::kUnderline, QOR_PARAM_SUBTT_UNDERLINE},
    {CViewPropSubttFormatText::kItalic, QOR_PARAM_SUBTT_ITALIC},
    {CViewPropSubttFormatText::kShowTime, QOR_PARAM_SHOW_TIME},
    {CViewPropSubttFormatText::kFrameNumber, QOR_PARAM_FRAME_NUMBER},
};

// The three switches with the group each shows and the property it writes.
const struct {
  // Each switch also shows or hides its group and restacks the page before the write, so the rows
  // below move with the group.
  int32_t control, group, param;
} kSwitchWrites[] = {
    {CViewPropSubttFormatText::kOutline, CViewPropSubttFormatText::kOutlineGroup, QOR_PARAM_SUBTT_BORDER},
    {CViewPropSubttFormatText::kShadow, CViewPropSubttFormatText::kShadowGroup, QOR_PARAM_SUBTT_SHADOW},
    {CViewPropSubttFormatText::kBox, CViewPropSubttFormatText::kBoxGroup, QOR_PARAM_SUBTT_BOX},
};

// Reads one integer property; a missing bridge or any result other than kOk yields the caller's
// fallback rather than a partly read value.
int32_t ReadInt(CViewEngn* bridge, void* item, int32_t id, int32_t fallback) {
  int32_t v = fallback;
  if (!bridge || bridge->GetParam(item, id, &v, nullptr, nullptr) != kOk) return fallback;
  return v;
}

}  // namespace

// ---- Panel -------------------------------------------------------------------------------------

CViewPropSubtt::CViewPropSubtt(CViewInst* view) : CViewTabLayout(view) { CBaseObject::SetName("CViewPropSubtt"); }

// Picks a page by substring of the node name, so a name only has to contain the key; a node
// without a name or with no match yields null and no page.
CViewBase* CViewPropSubtt::CreatePage(CJsonNode* node) {
  const char* key = node ? node->m_pName : nullptr;
  if (!key) return nullptr;
  if (strstr(key, "viewTabViewFormat")) return new CViewPropSubttFormat(inst);
  if (strstr(key, "viewTabViewAnimate")) return new CViewPropAnimate(inst);
  if (strstr(key, "viewTabViewSpeech")) return new CViewPropSubttSpeech(inst);
  return nullptr;
}

// Requires a current item even though it checks the type of the item passed in; with nothing
// current, every event is refused.
bool CViewPropSubtt::ForSubtitle(void* item) {
  if (!inst || !inst->currentItem) return false;
  return PropItemType(inst, item) == kSubttType;
}

// Selections of items that are not subtitles return kNotCurrent, so the tab layout and its pages
// never see them.
int32_t CViewPropSubtt::OnSelectItem(void* item) {
  if (!ForSubtitle(item)) return kNotCurrent;
  return CViewTabLayout::OnSelectItem(item);
}

// Same filter for property changes: the pages react only to changes of a subtitle item while an
// item is current.
int32_t CViewPropSubtt::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!ForSubtitle(item)) return kNotCurrent;
  return CViewTabLayout::OnItemParam(item, paramId, value);
}

// A hidden panel ignores app events; after the base class forwards the event, a redraw is
// requested only if something marked itself as needing one.
int32_t CViewPropSubtt::OnAppEvent(int32_t code, int32_t value) {
  if (!viewShow) return 0;
  CViewTabLayout::OnAppEvent(code, value);
  if (NeedRedraw()) RequestRedraw(this);
  return 0;
}

// ---- Style tab ---------------------------------------------------------------------------------

CViewPropSubttFormat::CViewPropSubttFormat(CViewInst* view) : CViewTabLayout(view) {
  CBaseObject::SetName("CViewPropSubttFormat");
}

// Style tab pages, chosen by the same substring rule as the panel's tabs.
CViewBase* CViewPropSubttFormat::CreatePage(CJsonNode* node) {
  const char* key = node ? node->m_pName : nullptr;
  if (!key) return nullptr;
  if (strstr(key, "viewTabViewText")) return new CViewPropSubttFormatText(inst);
  if (strstr(key, "viewTabViewFontList")) return new CViewPropSubttFormatFont(inst);
  if (strstr(key, "viewTabViewSubText")) return new CViewPropSubttFormatSubtxt(inst);
  return nullptr;
}

// ---- Text style page ---------------------------------------------------------------------------

CViewPropSubttFormatText::CViewPropSubttFormatText(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropSubttFormatText");
}

// Controls are found once, after the base has built the JSON children; an id missing from the
// layout leaves its pointer null, and the uses below check the pointer.
int32_t CViewPropSubttFormatText::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropTabViewBase::Create(p, node);
  if (r != 0) return r;
  color = FindTyped<CViewColorSelect>(this, kColor);
  bold = FindTyped<CViewCheckBox>(this, kBold);
  underline = FindTyped<CViewCheckBox>(this, kUnderline);
  italic = FindTyped<CViewCheckBox>(this, kItalic);
  codeSpace = FindTyped<CViewSpinner>(this, kCodeSpace);
  lineSpace = FindTyped<CViewSpinner>(this, kLineSpace);
  align = FindTyped<CViewRatio>(this, kAlign);
  outline = FindTyped<CViewCheckBox>(this, kOutline);
  outlineGroup = FindTyped<CViewBase>(this, kOutlineGroup);
  outlineColor = FindTyped<CViewColorSelect>(this, kOutlineColor);
  outlineWidth = FindTyped<CViewPropAdjuster>(this, kOutlineWidth);
  shadow = FindTyped<CViewCheckBox>(this, kShadow);
  shadowGroup = FindTyped<CViewBase>(this, kShadowGroup);
  shadowColor = FindTyped<CViewColorSelect>(this, kShadowColor);
  shadowAlpha = FindTyped<CViewPropAdjuster>(this, kShadowAlpha);
  shadowBlur = FindTyped<CViewPropAdjuster>(this, kShadowBlur);
  shadowDist = FindTyped<CViewPropAdjuster>(this, kShadowDist);
  shadowAngle = FindTyped<CViewPropAdjuster>(this, kShadowAngle);
  box = FindTyped<CViewCheckBox>(this, kBox);
  boxGroup = FindTyped<CViewBase>(this, kBoxGroup);
  boxColor = FindTyped<CViewColorSelect>(this, kBoxColor);
  boxAlpha = FindTyped<CViewPropAdjuster>(this, kBoxAlpha);
  return 0;
}

// Child events return kNotCurrent when nothing is current, so no control can act without an item.
int32_t CViewPropSubttFormatText::OnChildEvent(CViewBase* sender, int32_t code) {
  if (!inst || !inst->currentItem) return kNotCurrent;
  return CViewPropTabViewBase::OnChildEvent(sender, code);
}

// The base always sees the value first; only the spinner value-changed kind with a current item is
// written, and the first matching table entry returns the result of the write.
int32_t CViewPropSubttFormatText::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  CViewPropTabViewBase::OnChildValue(sender, kind, value, code);
  if (kind != CViewSpinner::kValueChanged || !sender || !inst || !inst->currentItem) return 0;
  const int32_t id = sender->GetViewID();
  for (const auto& w : kValueWrites)
    if (w.control == id) return PropWrite(inst, inst->currentItem, w.param, (int32_t)value, 0, nullptr, true, code);
  return 0;
}

// Colour, kind-8 check box and alignment notifications each map to a property write; these writes
// pass no item to PropWrite, whereas OnChildValue passes the current one.
int32_t CViewPropSubttFormatText::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  if (!sender) return 0;
  const int32_t id = sender->GetViewID();
  if (kind == CViewColorSelect::kNotifyChanged) {
    for (const auto& w : kColorWrites)
      if (w.control == id) PropWrite(inst, nullptr, w.param, value, 0, nullptr, true, 0);
  } else if (kind == 8) {
    for (const auto& w : kFlagWrites)
      if (w.control == id) PropWrite(inst, nullptr, w.param, value, 0, nullptr, true, 0);
    for (const auto& w : kSwitchWrites) {
      if (w.control != id) continue;
      // The group's visibility is set first, then the page restacks and is marked dirty so the
      // layout follows it; restacks counts this for RestackCount.
      if (CViewBase* group = FindTyped<CViewBase>(this, w.group)) group->SetShow(value != 0);
      Restack();
      restacks++;
      SetDirty(true);
      PropWrite(inst, nullptr, w.param, value, 0, nullptr, true, 0);
    }
  } else if (kind == CViewRatio::kNotifyChosen && id == kAlign && align) {
    // The ratio's selected value, not the notified value, is written as the alignment.
    PropWrite(inst, nullptr, QOR_PARAM_SUBTT_ALIGN, align->GetSelectedValue(), 0, nullptr, true, 0);
  }
  return 0;
}

// After the base handles the selection, all controls are refreshed by calling OnItemParam with
// property id 0 and value 0; a null item reaches only the base.
int32_t CViewPropSubttFormatText::OnSelectItem(void* item) {
  CViewPropTabViewBase::OnSelectItem(item);
  if (!item) return 0;
  return OnItemParam(item, 0, 0);
}

// Returns false and leaves the group alone when the switch already shows the wanted state, so an
// unchanged switch causes no restack.
bool CViewPropSubttFormatText::FollowSwitch(CViewCheckBox* sw, CViewBase* group, bool on) {
  if (!sw || sw->IsChecked() == on) return false;
  sw->SetChecked(on);
  if (group) group->SetShow(on);
  return true;
}

// Rereads every property whatever paramId is, so any single change refreshes the whole page; a
// control whose pointer is null keeps nothing and is skipped.
int32_t CViewPropSubttFormatText::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem || PropItemType(inst, item) != kSubttType) return kNotCurrent;
  CViewEngn* bridge = PropBridge(inst);
  auto get = [&](int32_t id, int32_t fallback) { return ReadInt(bridge, item, id, fallback); };
  if (color) color->SetValue(get(QOR_PARAM_SUBTT_COLOR, (int32_t)0xFFFFFFFF));
  // The three style boxes are set only when all three were found, and likewise the two spacing
  // spinners below.
  if (bold && underline && italic) {
    bold->SetChecked(get(QOR_PARAM_SUBTT_BOLD, 0) != 0);
    underline->SetChecked(get(QOR_PARAM_SUBTT_UNDERLINE, 0) != 0);
    italic->SetChecked(get(QOR_PARAM_SUBTT_ITALIC, 0) != 0);
  }
  if (codeSpace && lineSpace) {
    codeSpace->SetValue(get(QOR_PARAM_SUBTT_CODE_SPACE, 0));
    lineSpace->SetValue(get(QOR_PARAM_SUBTT_LINE_SPACE, 0));
  }
  if (align) align->SelectByValue(get(QOR_PARAM_SUBTT_ALIGN, 0));
  // Collects whether any of the three switches changed so that the page restacks once at the end
  // rather than once per switch.
  bool restack = false;
  restack |= FollowSwitch(outline, outlineGroup, get(QOR_PARAM_SUBTT_BORDER, 0) != 0);
  if (outlineColor) outlineColor->SetValue(get(QOR_PARAM_SUBTT_BORDER_COLOR, (int32_t)0xFFFFFFFF));
  if (outlineWidth) outlineWidth->SetValue(get(QOR_PARAM_SUBTT_BORDER_WIDTH, 0));
  restack |= FollowSwitch(shadow, shadowGroup, get(QOR_PARAM_SUBTT_SHADOW, 0) != 0);
  if (shadowColor) shadowColor->SetValue(get(QOR_PARAM_SUBTT_SHADOW_COLOR, (int32_t)0xFFFFFFFF));
  if (shadowAlpha) shadowAlpha->SetValue(get(QOR_PARAM_SUBTT_SHADOW_ALPHA, 0));
  if (shadowBlur) shadowBlur->SetValue(get(QOR_PARAM_SUBTT_SHADOW_BLUR, 0));
  if (shadowDist) shadowDist->SetValue(get(QOR_PARAM_SUBTT_SHADOW_DIST, 0));
  if (shadowAngle) shadowAngle->SetValue(get(QOR_PARAM_SUBTT_SHADOW_ROTATE, 0));
  restack |= FollowSwitch(box, boxGroup, get(QOR_PARAM_SUBTT_BOX, 0) != 0);
  if (boxColor) boxColor->SetValue(get(QOR_PARAM_SUBTT_BOX_COLOR, (int32_t)0xFFFFFFFF));
  if (boxAlpha) boxAlpha->SetValue(get(QOR_PARAM_SUBTT_BOX_ALPHA, 0));
  // The timer and counter boxes are looked up on each call instead of being kept as fields; values
  // of 1 or more count as on.
  if (CViewCheckBox* timer = FindTyped<CViewCheckBox>(this, kShowTime))
    timer->SetChecked(get(QOR_PARAM_SHOW_TIME, 0) >= 1);
  if (CViewCheckBox* counter = FindTyped<CViewCheckBox>(this, kFrameNumber))
    counter->SetChecked(get(QOR_PARAM_FRAME_NUMBER, 0) >= 1);
  if (restack) {
    Restack();
    restacks++;
  }
  // The page is always marked dirty, then the base gets the original paramId and value.
  SetDirty(true);
  return CViewPropTabViewBase::OnItemParam(item, paramId, value);
}

// ---- Font page ---------------------------------------------------------------------------------

CViewPropSubttFormatFont::CViewPropSubttFormatFont(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropSubttFormatFont");
}

// The font-list node creates the media font list with this page as both parent and sink; a second
// such node is ignored so that only one list exists, and other nodes go to the base.
int32_t CViewPropSubttFormatFont::CreateChild(CJsonNode* node) {
  if (node && node->m_pName && strstr(node->m_pName, "viewPropFontList")) {
    if (fontList) return 0;
    fontList = new CViewMediaFont(inst, this, this);
    return fontList->Create(this, node);
  }
  return CViewPropTabViewBase::CreateChild(node);
}

int32_t CViewPropSubttFormatFont::OnMediaItemPicked(CViewMediaItem*) {
  // The list writes the font itself.
  return 0;
}

// Passes the string as the data pointer of SetParam; returns kErrState without a bridge, an item
// or text, and otherwise the bridge's result.
int32_t CViewPropSubttFormatFont::WriteFont(void* item, int32_t id, const char* text) {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !item || !text) return kErrState;
  const int32_t r = bridge->SetParam(item, id, 0, 0, (void*)text, true);
  return r;
}

// Writes the family name only to the current item; it saves and requests the canvas even when the
// write failed, and returns the result of the write.
int32_t CViewPropSubttFormatFont::ApplyFontName(const char* family) {
  if (!inst || !inst->currentItem || !family) return kNotCurrent;
  const int32_t r = WriteFont(inst->currentItem, QOR_PARAM_SUBTT_FONT_NAME, family);
  if (CViewEngn* bridge = PropBridge(inst)) bridge->SaveProject(nullptr, false);
  PropRequestCanvas(inst);
  return r;
}

// Targets the current item, or, when none is current, every selected board entry whose engine item
// has the subtitle type; no targets returns kNotCurrent. A failed write makes the result
// kErrFailed, but the remaining items are still written.
int32_t CViewPropSubttFormatFont::ApplyFontFile(const char* path) {
  if (!inst || !path) return kNotCurrent;
  std::vector<void*> items;
  if (inst->currentItem) {
    items.push_back(inst->currentItem);
  } else if (inst->boardLink) {
    POSITION pos = inst->selection.GetHeadPosition();
    while (pos) {
      void* item = inst->boardLink->EngineItemOf(inst->selection.GetNext(pos));
      if (item && PropItemType(inst, item) == 4) items.push_back(item);
    }
  }
  if (items.empty()) return kNotCurrent;
  int32_t r = 0;
  for (void* item : items)
    if (WriteFont(item, QOR_PARAM_SUBTT_FONT_FILE, path) != 0) r = kErrFailed;
  if (CViewEngn* bridge = PropBridge(inst)) bridge->SaveProject(nullptr, false);
  PropRequestCanvas(inst);
  return r;
}

// The current item's name for the list, or an empty string when there is no item, no bridge or no
// name.
std::string CViewPropSubttFormatFont::SampleName() {
  CViewEngn* bridge = PropBridge(inst);
  if (!inst || !inst->currentItem || !bridge) return std::string();
  const char* name = nullptr;
  if (bridge->GetParam(inst->currentItem, QOR_PARAM_ITEM_NAME, nullptr, nullptr, &name) != kOk || !name)
    return std::string();
  return name;
}

// Builds through CViewJson::Create rather than the tab-view base, then restacks the rows once.
int32_t CViewPropSubttFormatFont::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewJson::Create(p, node);
  Restack();
  return r;
}

// Every mouse event inside a shown, enabled page goes straight to the font list; events outside it
// return kErrFailed.
int32_t CViewPropSubttFormatFont::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  return fontList ? fontList->OnMouseEvent(code, x, y, flags, extra) : 0;
}

// The list is marked dirty before the wheel is forwarded to it.
int32_t CViewPropSubttFormatFont::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  if (!fontList) return 0;
  fontList->SetDirty(true);
  return fontList->OnMouseWheel(x, y, flags, extra);
}
