/*
 * Draws a list entry in the fill and text colours of its current state, with disabled first, then
 * active, then hover, then plain. It reads the active colours and the active mark from the layout
 * after the base properties. A finished click is passed to the parent as kEventClicked.
 */
#include "view/ViewChild.h"

#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

CViewChildBase::CViewChildBase(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewChildBase");
  viewAlpha = 0;
}

CViewChildBase::~CViewChildBase() {}

uint32_t CViewChildBase::StateColor() const {
  // A disabled or hover colour left at kColorUnset falls through to the next rule. An active entry
  // always uses colorActive, which ReadProps fills in from colorFill when no active colour is
  // given.
  if (!viewEnable && colorDisable != kColorUnset) return colorDisable;
  if (active) return colorActive;
  if (over && colorOver != kColorUnset) return colorOver;
  return colorFill;
}

uint32_t CViewChildBase::StateTextColor() const {
  if (!viewEnable && textColorDisable != kColorUnset) return textColorDisable;
  if (active) return textColorActive;
  if (over && textColorOver != kColorUnset) return textColorOver;
  return textColor;
}

int32_t CViewChildBase::DrawBackground() { return FillRounded(StateColor()); }

int32_t CViewChildBase::DrawTitle() {
  // Returns 0 even when nothing is drawn.
  if (!viewTitle || !bitmap || !inst || !inst->painter) return 0;
  qorTextStyle& style = inst->textStyle;
  style.color = StateTextColor();
  style.size = textSize;
  style.flags = kAlignCenter | kAlignMiddle;
  // The title is centred both ways over the whole bitmap, with no padding taken off.
  qorRect all = {0, 0, bitmap->width, bitmap->height};
  inst->painter->DrawText(bitmap, viewTitle, &all, &style, true);
  return 0;
}

int32_t CViewChildBase::ReadProps(CJsonNode* node) {
  // Colours set before reading are in file form, like the base's.
  const uint32_t presetActive = colorActive, presetTextActive = textColorActive;
  // The base read may set colorFill and textColor, so an active colour left unset copies them only
  // after this call.
  int32_t r = CViewBorderBase::ReadProps(node);
  if (!node) return r;
  colorActive = presetActive == kColorUnset ? colorFill : ColorSwapRBOpaque(presetActive);
  textColorActive = presetTextActive == kColorUnset ? textColor : ColorSwapRBOpaque(presetTextActive);
  if (const char* v = node->GetValue("colorActive")) colorActive = ColorSwapRBOpaque((uint32_t)ParseInt(v));
  if (const char* v = node->GetValue("textColorActive")) textColorActive = ColorSwapRBOpaque((uint32_t)ParseInt(v));
  // The key is spelled "actived"; when it is missing, the current mark is kept.
  active = ReadBool(node, "actived", active);
  return r;
}

int32_t CViewChildBase::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A nonzero result from the base handler ends the call without a report.
  int32_t r = CViewBase::OnLButtonUp(x, y, flags, extra);
  if (r != 0) return r;
  // The parent may delete this entry (a menu closing): nothing after it.
  if (parent) parent->OnChildEvent(this, kEventClicked);
  return 0;
}

void CViewChildBase::SetActive(bool value) {
  if (active == value) return;
  active = value;
  // An entry whose active colours match its normal ones looks the same either way, so it is not
  // redrawn.
  if (bitmap && (colorActive != colorFill || textColorActive != textColor)) SetDirty(false);
}
