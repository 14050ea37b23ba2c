/*
 * Draws a view with a border, a background whose four corners can be rounded separately, a centred
 * title and a cycling loading picture. ReadProps fills the border and radius fields from JSON, and
 * the setters change them at run time and mark the view dirty. Draw repaints only when NeedRedraw
 * says so, in the order background, border, title, image, children, so each layer covers the one
 * before. BackgroundColor picks the fill for the present state and FillRounded applies it.
 */
#include "view/ViewPixels.h"
#include "view/ViewBorderBase.h"

#include <cstdio>

#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

CViewBorderBase::CViewBorderBase(CViewInst* view) : CViewJson(view) {
  CBaseObject::SetName("CViewBorderBase");
  opaque = false;
}

CViewBorderBase::~CViewBorderBase() { ViewFreeFrame(&loadingImage); }

int32_t CViewBorderBase::ReadProps(CJsonNode* node) {
  int32_t r = CViewJson::ReadProps(node);
  if (r != 0) return r;
  if (!node) return 0;
  auto intKey = [node](const char* key, int32_t* out) {
    const char* v = node->GetValue(key);
    if (v) *out = ParseInt(v);
    return v != nullptr;
  };
  intKey("borderWidth", &borderWidth);
  intKey("borderRadius", &borderRadius);
  int32_t c = 0;
  borderColor = intKey("borderColor", &c) ? ColorSwapRB((uint32_t)c) : ColorSwapRB(borderColor);
  // A positive borderRadius seeds all four corners first, so the per-corner keys read next
  // override single corners only; radius 6 with borderRadiusTopLeft 0 gives corners 0, 6, 6, 6.
  if (borderRadius > 0) radiusTopLeft = radiusTopRight = radiusBottomLeft = radiusBottomRight = borderRadius;
  intKey("borderRadiusTopLeft", &radiusTopLeft);
  intKey("borderRadiusTopRight", &radiusTopRight);
  intKey("borderRadiusBottomLeft", &radiusBottomLeft);
  intKey("borderRadiusBottomRight", &radiusBottomRight);
  return 0;
}

int32_t CViewBorderBase::SetBorderColor(uint32_t color) {
  borderColor = color;
  dirty = true;
  return 0;
}

int32_t CViewBorderBase::SetBorderWidth(int32_t width) {
  borderWidth = width;
  dirty = true;
  return 0;
}

int32_t CViewBorderBase::SetBorderRadius(int32_t radius) {
  borderRadius = radius;
  dirty = true;
  return 0;
}

int32_t CViewBorderBase::FillRounded(uint32_t color) {
  if (!bitmap) return kErrState;
  if (HasRoundCorner()) {
    qorCornerRadius radius = GetCornerRadius();
    return ViewFillRounded(bitmap, color, &radius);
  }
  return ViewFillAll(bitmap, color);
}

uint32_t CViewBorderBase::BackgroundColor() const {
  uint32_t color = colorFill;
  // A disabled colour replaces the fill, and the hover colour applies only while enabled; an
  // alternative left at kColorUnset keeps the previous choice.
  if (!viewEnable && colorDisable != kColorUnset) color = colorDisable;
  if (over && viewEnable && colorOver != kColorUnset) color = colorOver;
  return color;
}

int32_t CViewBorderBase::DrawBackground() { return FillRounded(BackgroundColor()); }

int32_t CViewBorderBase::DrawBorder() {
  // Nothing is drawn unless both width and radius are positive; the rounded frame then spans the
  // whole bitmap.
  if (!bitmap || borderWidth <= 0 || borderRadius <= 0) return 0;
  qorRect all = {0, 0, bitmap->width, bitmap->height};
  return FrameDrawRoundRect(bitmap, borderColor, &all, borderRadius, borderWidth);
}

int32_t CViewBorderBase::DrawTitle() {
  if (!viewTitle || !bitmap || !inst || !inst->painter) return 0;
  uint32_t color = !viewEnable ? textColorDisable : over ? textColorOver : textColor;
  textOrigin.x = GetScreenLeft();
  textOrigin.y = GetScreenTop() + 4;
  bitmapInfo.textOrigin = &textOrigin;
  qorTextStyle& style = inst->textStyle;
  style.color = color;
  style.size = textSize;
  style.flags = kAlignCenter;
  // The band starts 4 px below the top and ends at textSize + 4, matching the 4 px offset given to
  // the text origin above.
  qorRect band = {0, 4, bitmap->width, textSize + 4};
  inst->painter->DrawText(bitmap, viewTitle, &band, &style, false, &textOrigin);
  return 0;
}

int32_t CViewBorderBase::Draw(bool present) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (NeedRedraw()) {
    DrawBackground();
    DrawBorder();
    DrawTitle();
    DrawImage();
    DrawChildren();
    if (present) Present();
  }
  // The dirty flag is cleared even when nothing was repainted.
  dirty = false;
  return 0;
}

int32_t CViewBorderBase::DrawLoading(AVFrame* target) {
  if (!target) {
    ViewFreeFrame(&loadingImage);
    return 0;
  }
  const int32_t now = GetTick();
  // Steps advance at most once per 100 ticks; calls in between return 0 and leave the target
  // untouched.
  if (now - loadingTick < 100) return 0;
  loadingTick = now;
  ViewFreeFrame(&loadingImage);
  ++loadingStep;
  if (loadingStep <= 0) loadingStep = 1;  // the counter wrapped
  // The picture number cycles 1 to 12: step 12 gives 12 % 12 = 0, mapped to 12, and step 13 gives
  // 1.
  int32_t number = loadingStep % 12;
  if (number == 0) number = 12;
  char path[64];
  snprintf(path, sizeof(path), "res/ui/common/loading_%d.png", number);
  loadingImage = ViewDecodeResource(inst, path, 0, 0);
  if (!loadingImage) return kErrFailed;
  // The picture is centred; a 100 px wide target and a 32 px wide picture put it at x = 34.
  qorRect at = {(target->width - loadingImage->width) / 2, (target->height - loadingImage->height) / 2, 0, 0};
  return FrameBlend(target, loadingImage, &at);
}
