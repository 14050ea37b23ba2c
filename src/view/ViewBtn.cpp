/*
 * Implements five small widgets that paint their own bitmap and turn clicks into reports, either
 * to the parent through OnChildEvent or through OnChildNotify with a numeric code. CViewBtn loads
 * its picture and an optional selected variant lazily from DrawTitle, and DrawImage blends the
 * chosen picture into a sub-frame of the bitmap that is allocated once and reused. CViewBar reacts
 * to its buttons' mouse-down events to keep one of them selected. CViewImageButton, CViewCheckBox
 * and CViewAddSub repaint only while dirty, and the check box and step control keep their decoded
 * pictures until destruction.
 */
#include "view/ViewBtn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/FFMpegResizeCC.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// Tests for a resource by reading it; only a positive length with a non-null buffer counts as
// present.
bool ResourceExists(CViewInst* inst, const char* path) {
  if (!inst || !inst->resources || !path) return false;
  uint8_t* data = nullptr;
  return inst->resources->ReadResource(path, &data) > 0 && data;
}

}  // namespace

// ---- CViewBtn -------------------------------------------------------------------

CViewBtn::CViewBtn(CViewInst* view) : CViewTooltipWrapper(view) {
  CBaseObject::SetName("CViewBtn");
  opaque = false;
}

CViewBtn::~CViewBtn() {
  ViewFreeFrame(&selImage);
  if (imageTarget) av_frame_free(&imageTarget);
}

int32_t CViewBtn::DrawBackground() {
  uint32_t color = colorFill;
  if (!viewEnable && colorDisable != kColorUnset) color = colorDisable;
  if (over && colorOver != kColorUnset && viewEnable) color = colorOver;
  // With no picture, a selected button shows the hover colour as its highlight, whatever the mouse
  // state.
  if (!image && colorOver != kColorUnset && selected) color = colorOver;
  return FillRounded(color);
}

int32_t CViewBtn::LoadPictures() {
  image = ViewDecodeResource(inst, imageFile, imageWidth, imageHeight);
  if (!image) return kErrFailed;
  // Pictures larger than the bitmap in either direction are scaled to the bitmap size; smaller
  // ones keep their size.
  if (bitmap && (image->width > bitmap->width || image->height > bitmap->height)) {
    AVFrame* scaled = FrameScale(image, bitmap->width, bitmap->height, AV_PIX_FMT_RGBA);
    ViewFreeFrame(&image);
    if (!scaled) return kErrFailed;
    image = scaled;
  }
  ViewFreeFrame(&selImage);
  variantName.clear();
  // The selected variant replaces the last four characters, the extension, so "ui/ok.png" tries
  // "ui/okF.png" and then "ui/okf.png", decoded at the main picture's size; if neither decodes,
  // variantName is emptied and DrawImage falls back to the plain picture.
  const size_t n = strlen(imageFile);
  if (n >= 4) {
    std::string stem(imageFile, n - 4);
    variantName = stem + "F.png";
    if (!ResourceExists(inst, variantName.c_str())) variantName = stem + "f.png";
    if (ResourceExists(inst, variantName.c_str()))
      selImage = ViewDecodeResource(inst, variantName.c_str(), image->width, image->height);
    if (!selImage) variantName.clear();
  }
  return 0;
}

int32_t CViewBtn::DrawTitle() {
  if (imageFile && !image) {
    int32_t r = LoadPictures();
    if (r != 0) return r;
  }
  if (!viewTitle || !bitmap) return 0;
  uint32_t color = textColor;
  int32_t size = textSize;
  // Disabled wins over selected, and selected wins over hover; a selected title also grows by 2
  // and is raised 2 px below.
  if (!viewEnable && textColorDisable != kColorUnset) {
    color = textColorDisable;
  } else if (selected) {
    color = ColorSwapRB(0xFF3397C9);
    size = textSize + 2;
  } else if (over && textColorOver != kColorUnset) {
    color = textColorOver;
  }
  qorRect box;
  box.left = textLeft > 0 ? textLeft : 0;
  box.right = bitmap->width;
  // Without textTop the title sits under the picture, or is centred: height 40 and textSize 16
  // with no picture give top 12.
  if (textTop > 0)
    box.top = textTop;
  else if (image)
    box.top = bitmap->height - textSize - 8;
  else
    box.top = (bitmap->height - textSize) / 2;
  if (selected) box.top -= 2;
  box.bottom = bitmap->height;
  // The rectangle and size are stored before the painter check, so GetTitleRect and GetTitleSize
  // are current even when no text is drawn.
  labelRect = box;
  titleSize = size;
  if (!inst || !inst->painter) return 0;
  qorTextStyle& style = inst->textStyle;
  style.color = color;
  style.size = size;
  style.flags = textLeft <= 0 ? kAlignCenter : kAlignLeft;
  textOrigin.x = GetScreenLeft() + box.left;
  textOrigin.y = GetScreenTop() + box.top;
  bitmapInfo.textOrigin = &textOrigin;
  inst->painter->DrawText(bitmap, inst->GetText(viewTitle, viewTitle), &box, &style, false, &textOrigin);
  return 0;
}

void CViewBtn::DrawPicture(AVFrame* picture, const char* name, AVFrame* target) {
  // The picture is centred horizontally unless textLeft is at least 1, then placed at the left
  // edge.
  const int32_t dx = textLeft < 1 ? (target->width - picture->width) / 2 : 0;
  if (preferSvg && inst && inst->painter) {
    qorRect size = {0, 0, picture->width, picture->height};
    qorWindowPos at;
    at.x = GetScreenLeft() + imageLeft + dx;
    at.y = GetScreenTop() + imageTop;
    // A successful SVG draw goes straight to the bitmap at screen coordinates and skips the blend.
    if (inst->painter->DrawSvg(bitmap, name, &size, nullptr, &at) == 0) return;
  }
  qorRect pos = {dx, 0, 0, 0};
  FrameBlend(target, picture, &pos);
}

int32_t CViewBtn::DrawImage() {
  if (!image) {
    // DrawTitle is what loads the pictures, so it runs here when none is loaded; its error is
    // returned only if the picture is still missing.
    int32_t r = DrawTitle();
    if (r != 0 && !image) return r;
  }
  if (!bitmap || !image) return 0;
  if (!imageTarget) imageTarget = av_frame_alloc();
  if (!imageTarget) return kErrFailed;
  if (FrameGetSubFrame(bitmap, imageLeft, imageTop, bitmap->width - imageLeft, bitmap->height - imageTop,
                       imageTarget) != 0)
    return kErrFailed;
  if (selected && selImage) {
    DrawPicture(selImage, variantName.c_str(), imageTarget);
  } else {
    DrawPicture(image, imageFile, imageTarget);
    // A selected button without a variant picture gets a 1 px outline around the picture instead.
    if (selected) {
      qorRect frame = {(bitmap->width - image->width) / 2, 0, 0, image->height};
      frame.right = frame.left + image->width;
      FrameDrawRect(imageTarget, &frame, 0xFFDDDDDD, 1);
    }
  }
  return 0;
}

int32_t CViewBtn::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The parent hears of the press only when the base handler accepted it.
  int32_t r = CViewTooltipWrapper::OnLButtonDown(x, y, flags, extra);
  if (r != 0) return r;
  if (parent) parent->OnChildEvent(this, kMouseLDown);
  return 0;
}

int32_t CViewBtn::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Calls CViewBase's handler directly, then reports the release to the parent under the same
  // condition as the press.
  int32_t r = CViewBase::OnLButtonUp(x, y, flags, extra);
  if (r != 0) return r;
  if (parent) parent->OnChildEvent(this, kMouseLUp);
  return 0;
}

// ---- CViewBar -------------------------------------------------------------------

CViewBar::CViewBar(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewBar"); }

int32_t CViewBar::OnChildEvent(CViewBase* sender, int32_t code) {
  // Clearing every child before selecting the sender leaves exactly one selected child after each
  // press from a child.
  if (code == kMouseLDown) {
    POSITION pos = children.GetHeadPosition();
    while (pos) children.GetNext(pos)->SetSelect(false);
    if (sender) sender->SetSelect(true);
  }
  return CViewBase::OnChildEvent(sender, code);
}

// ---- CViewImageButton -------------------------------------------------------------

CViewImageButton::CViewImageButton(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewImageButton");
  // Padding and radius of 4 are defaults; unlike its base, the view is opaque.
  paddingLeft = paddingRight = paddingTop = paddingBottom = 4;
  borderRadius = 4;
  opaque = true;
}

CViewImageButton::~CViewImageButton() { free(lastTitle); }

int32_t CViewImageButton::ApplyMargins() {
  CViewBaseProp::ApplyMargins();
  if (imageFile) {
    if (!image) {
      int32_t r = LoadImage(&image, imageFile);
      if (r != 0) return r;
    }
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    // The picture is clipped to the client area, placed at the left padding and centred vertically
    // in the full height: height 40 and a 24 px picture give top 8.
    const int32_t w = cw < image->width ? cw : image->width;
    const int32_t h = ch < image->height ? ch : image->height;
    const int32_t top = (GetHeight() - h) / 2;
    imageRect = {paddingLeft, top, paddingLeft + w, top + h};
  }
  if (viewTitle) {
    // The title starts 8 px right of the picture, or at the left padding without one.
    textRect.left = image ? imageRect.right + 8 : paddingLeft;
    textRect.top = paddingTop;
    textRect.right = GetWidth() - paddingRight;
    textRect.bottom = paddingTop + GetClientHeight();
  }
  return 0;
}

// The present flag is ignored; painting happens only while dirty.
int32_t CViewImageButton::Draw(bool) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (dirty) {
    dirty = false;
    DrawContent();
  }
  return 0;
}

int32_t CViewImageButton::DrawContent() {
  // Painting is skipped whenever the title equals the one painted last time; contentDraws counts
  // the paints actually done.
  if (lastTitle && viewTitle && strcmp(lastTitle, viewTitle) == 0) return 0;
  ++contentDraws;
  CViewBorderBase::DrawBackground();
  DrawBorder();
  if (image && bitmap) {
    qorRect at = {imageRect.left, imageRect.top, 0, 0};
    FrameOverlay(bitmap, image, &at);
  }
  if (viewTitle && bitmap && inst && inst->painter) {
    qorTextStyle& style = inst->textStyle;
    style.color = textColor;
    style.size = textSize;
    style.flags = 0x22;
    inst->painter->DrawText(bitmap, viewTitle, &textRect, &style, true);
  }
  // The painted title is remembered for the comparison at the top.
  if (viewTitle) CopyText(&lastTitle, viewTitle);
  return 0;
}

int32_t CViewImageButton::SetText(const char* text) {
  // A null text is rejected and an unchanged text does nothing, so only a real change marks the
  // view for repaint.
  if (!text) return kErrArg;
  if (viewTitle && strcmp(viewTitle, text) == 0) return 0;
  CopyText(&viewTitle, text);
  SetDirty(true);
  return 0;
}

int32_t CViewImageButton::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  ResetMouseState(false);
  // Releases inside the view report code 3, but only when a parent exists.
  if (parent) OnChildNotify(this, 3, 0, 1);
  return 0;
}

// ---- CViewCheckBox ---------------------------------------------------------------

CViewCheckBox::CViewCheckBox(CViewInst* view) : CViewTooltipWrapper(view) { CBaseObject::SetName("CViewCheckBox"); }

CViewCheckBox::~CViewCheckBox() { ViewFreeFrame(&checkedImage); }

int32_t CViewCheckBox::ReadProps(CJsonNode* node) {
  int32_t r = CViewTooltipWrapper::ReadProps(node);
  if (r != 0) return r;
  if (!node) return 0;
  checked = ReadBool(node, "checked", false);
  const char* active = node->GetValue("colorActive");
  // Without colorActive, a checked box uses the normal fill colour.
  colorActive = active ? ColorSwapRBOpaque((uint32_t)ParseInt(active)) : colorFill;
  return 0;
}

bool CViewCheckBox::SetChecked(bool value) {
  // Returns the resulting state; setting the present value changes nothing.
  if (checked == value) return checked;
  checked = value;
  SetDirty(false);
  return checked;
}

int32_t CViewCheckBox::Draw(bool) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (dirty) {
    dirty = false;
    DrawBackground();
    DrawImage();
  }
  return 0;
}

int32_t CViewCheckBox::DrawBackground() {
  if (!bitmap) return 0;
  uint32_t color = colorFill;
  if (over && colorOver != kColorUnset) color = colorOver;
  // The checked colour overrides the hover colour.
  if (checked) color = colorActive;
  if (borderRadius < 1) return FrameFillRect(bitmap, color, nullptr);
  // A rounded box is filled inside the border width, leaving the border band untouched.
  qorRect inner = {borderWidth, borderWidth, bitmap->width - borderWidth, bitmap->height - borderWidth};
  return FrameFillRoundRect(bitmap, color, &inner, borderRadius);
}

int32_t CViewCheckBox::DrawImage() {
  if (!imageFile || !bitmap) return 0;
  char name[256];
  snprintf(name, sizeof(name), "%s", imageFile);
  const size_t n = strlen(name);
  AVFrame* picture = nullptr;
  if (checked && n >= 4) {
    // The extension is replaced by "On.png", so "box.png" becomes "boxOn.png"; if that fails to
    // load, the plain file is loaded as the checked picture and the name is reset so the SVG
    // painter gets the same file.
    snprintf(name + n - 4, sizeof(name) - (n - 4), "On.png");
    if (!checkedImage) {
      int32_t r = LoadImage(&checkedImage, name);
      if (r != 0) {
        snprintf(name, sizeof(name), "%s", imageFile);
        r = LoadImage(&checkedImage, imageFile);
        if (r != 0) return r;
      }
    }
    picture = checkedImage;
  } else {
    if (!image) {
      int32_t r = LoadImage(&image, imageFile);
      if (r != 0) return r;
    }
    picture = image;
  }
  if (preferSvg && inst && inst->painter) {
    qorRect size = {0, 0, picture->width, picture->height};
    qorWindowPos at;
    at.x = GetScreenLeft() + (bitmap->width - picture->width) / 2;
    at.y = GetScreenTop() + (bitmap->height - picture->height) / 2;
    if (inst->painter->DrawSvg(bitmap, name, &size, nullptr, &at) == 0) return 0;
  }
  // The bitmap fallback is drawn only when the picture fits inside the bitmap.
  if (picture->width <= bitmap->width && picture->height <= bitmap->height) FrameOverlayAligned(bitmap, picture, 0x22);
  return 0;
}

int32_t CViewCheckBox::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The press state is read before the base handler runs, so only a release after a press toggles
  // the box; the new state goes out as code 8 with 1 or 0.
  const bool wasPressed = pressed;
  int32_t r = CViewBase::OnLButtonUp(x, y, flags, extra);
  if (wasPressed && r == 0) {
    checked = !checked;
    SetDirty(false);
    OnChildNotify(this, 8, checked ? 1 : 0, 1);
  }
  return r;
}

// ---- CViewAddSub -----------------------------------------------------------------

CViewAddSub::CViewAddSub(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewAddSub"); }

CViewAddSub::~CViewAddSub() {
  ViewFreeFrame(&upImage);
  ViewFreeFrame(&downImage);
}

int32_t CViewAddSub::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBase::Create(p, node);
  // Two 8 px arrows are centred and stacked 2 px apart, 18 px in all: a 20 by 30 view gives up at
  // {6, 6, 14, 14} and down at {6, 16, 14, 24}.
  const int32_t l = (GetWidth() - 8) / 2, t = (GetHeight() - 18) / 2;
  upRect = {l, t, l + 8, t + 8};
  downRect = {l, t + 10, l + 8, t + 18};
  // The geometry and the default radius of 4 are set even when the base creation fails, whose
  // result is returned.
  if (borderRadius == 0) borderRadius = 4;
  return r;
}

int32_t CViewAddSub::DrawArrows() {
  int32_t r = 0;
  if (!upImage) r = LoadImage(&upImage, "ui/common/qorAddSubUp.png");
  if (r == 0 && !downImage) r = LoadImage(&downImage, "ui/common/qorAddSubDown.png");
  // Both arrows must load before either is drawn.
  if (r != 0 || !bitmap) return kErrFailed;
  qorRect at = {upRect.left, upRect.top, 0, 0};
  FrameBlend(bitmap, upImage, &at);
  at = {downRect.left, downRect.top, 0, 0};
  FrameBlend(bitmap, downImage, &at);
  return 0;
}

int32_t CViewAddSub::Draw(bool present) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (dirty) {
    dirty = false;
    DrawBorder();
    DrawBackground();
    DrawArrows();
  }
  // Presenting happens on every call that asks for it, not only after a repaint.
  if (present) Present();
  return 0;
}

int32_t CViewAddSub::OnLButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  upPressed = downPressed = false;
  const int32_t left = GetScreenLeft(), top = GetScreenTop();
  // The half is chosen by the view's vertical midpoint, not by the arrow rectangles.
  if (x >= left && x <= left + GetWidth() && y >= top && y <= top + GetHeight()) {
    if (y < top + GetHeight() / 2)
      upPressed = true;
    else
      downPressed = true;
  }
  return 0;
}

int32_t CViewAddSub::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  const int32_t left = GetScreenLeft(), top = GetScreenTop();
  // A release outside the view returns 0 and keeps the pressed flags.
  if (x < left || x > left + GetWidth() || y < top || y > top + GetHeight()) return 0;
  const bool lower = y >= top + GetHeight() / 2;
  // A click counts only when press and release fall in the same half: code 1 for the upper half, 2
  // for the lower.
  if (lower ? downPressed : upPressed) {
    upPressed = downPressed = false;
    OnChildNotify(this, lower ? 2 : 1, 0, 1);
  }
  return 0;
}
