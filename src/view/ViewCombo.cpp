/*
 * Provides two compact choosers. CViewCombo repaints its background, a one-line text band and a
 * right-aligned arrow picture on every Draw, and reports a release on the arrow to its parent; it
 * only stores the added items. CViewDropdown computes icon, text and arrow boxes in ApplyMargins
 * and repaints only when dirty. On a completed click it opens a CViewMenu built once from
 * menuFile. The menu's chosen report closes it and is relayed to the parent with the picked id,
 * while a closed report only resets the open state.
 */
#include "view/ViewCombo.h"

#include <cstring>

#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

// ---- CViewCombo -----------------------------------------------------------------

CViewCombo::CViewCombo(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewCombo"); }

CViewCombo::~CViewCombo() {}

int32_t CViewCombo::DrawTitle() {
  if (!bitmap || !inst || !inst->painter || text.empty()) return 0;
  // The screen-relative text origin goes to the painter both directly and through bitmapInfo.
  textOrigin.x = GetScreenLeft();
  textOrigin.y = GetScreenTop() + 4;
  bitmapInfo.textOrigin = &textOrigin;
  qorTextStyle& style = inst->textStyle;
  style.color = textColor;
  style.size = textSize;
  style.flags = kAlignLeft;
  // The text band starts 4 pixels in from the top-left and is 24 pixels high.
  qorRect band = {4, 4, bitmap->width, 28};
  inst->painter->DrawText(bitmap, text.c_str(), &band, &style, false, &textOrigin);
  return 0;
}

int32_t CViewCombo::DrawImage() {
  if (!imageFile) return 0;
  // The picture is decoded once at kArrowSide square. If it comes out larger than the bitmap, it
  // is decoded again at the bitmap's size.
  if (!image) {
    image = ViewDecodeResource(inst, imageFile, kArrowSide, kArrowSide);
    if (!image) return kErrFailed;
    if (bitmap && (image->width > bitmap->width || image->height > bitmap->height)) {
      ViewFreeFrame(&image);
      image = ViewDecodeResource(inst, imageFile, bitmap->width, bitmap->height);
      if (!image) return kErrFailed;
    }
  }
  if (bitmap) FrameOverlayAligned(bitmap, image, kAlignRight);
  return 0;
}

int32_t CViewCombo::Draw(bool) {
  // Unlike the drop-down, this view repaints on every call whether dirty or not.
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  CViewBorderBase::DrawBackground();
  DrawTitle();
  DrawImage();
  dirty = false;
  return 0;
}

int32_t CViewCombo::DrawTo(AVFrame* target, const qorRect*) {
  // The clip rectangle is ignored; the whole bitmap goes onto the target at rect.
  if (Draw(false) != 0) return kErrFailed;
  if (!target) return kErrArg;
  qorRect at = rect;
  return FrameOverlay(target, bitmap, &at);
}

int32_t CViewCombo::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t) {
  if (!HitTest(x, y)) return kErrFailed;
  pressX = x;
  pressY = y;
  pressFlags = flags;
  pressed = true;
  return 0;
}

int32_t CViewCombo::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!HitTest(x, y)) return kErrFailed;
  pressed = false;
  if (imageFile) {
    // With a 28-wide picture on a view at screen x 100 and 200 wide, a release left of x 272
    // returns 0 without a report. Without an imageFile, a release anywhere on the view reports.
    const int32_t side = image ? image->width : kArrowSide;
    // Only the arrow at the right end reports.
    if (x < GetScreenLeft() + GetWidth() - side) return 0;
  }
  if (parent) parent->OnChildEvent(this, kMouseLDown);
  dirty = true;
  return 0;
}

int32_t CViewCombo::AddItem(const char* item) {
  if (!item) return kErrArg;
  // Items are appended as given; duplicates are kept.
  items.emplace_back(item);
  return 0;
}

int32_t CViewCombo::SetText(const char* value) {
  if (!value) return kErrArg;
  // Does not mark the view dirty, but Draw repaints every time anyway.
  text = value;
  return 0;
}

// ---- CViewDropdown --------------------------------------------------------------

CViewDropdown::CViewDropdown(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewDropdown");
  paddingLeft = paddingRight = 8;
  paddingTop = paddingBottom = 2;
  opaque = false;
  borderRadius = 4;
}

CViewDropdown::~CViewDropdown() {
  if (menu) {
    menu->SetOwner(nullptr);  // being destroyed: no report back
    // Hide is called only for a menu that is open; the menu is deleted either way.
    if (open) menu->Hide();
    delete menu;
    menu = nullptr;
  }
  ViewFreeFrame(&upImage);
  ViewFreeFrame(&downImage);
  CopyText(&menuFile, nullptr);
}

int32_t CViewDropdown::ReadProps(CJsonNode* node) {
  int32_t r = CViewBorderBase::ReadProps(node);
  if (!node) return r;
  ReadString(&menuFile, "menuFile", node);
  // An iconWidth of 0 or less means no icon box and no icon drawing.
  if (const char* v = node->GetValue("iconWidth")) iconWidth = ParseInt(v);
  return r;
}

int32_t CViewDropdown::ApplyMargins() {
  CViewBaseProp::ApplyMargins();
  // The arrow is an 8x8 box inside paddingRight, centred on mid. A width of 120, paddingRight 8,
  // client height 20 and paddingTop 2 give mid 12 and the arrow {104,8,112,16}. For the icon, g -
  // g/2 keeps odd widths whole: g = 15 spans mid-7 to mid+8. The text box runs from 8 past the
  // icon, or from paddingLeft, to 8 before the arrow, and is set only if a title exists now. The
  // menu position is fixed here, 8 pixels below the view.
  const int32_t w = GetWidth(), ch = GetClientHeight(), mid = ch / 2 + paddingTop;
  const int32_t g = iconWidth;
  arrowArea = {w - paddingRight - 8, mid - 4, w - paddingRight, mid + 4};
  if (g > 0) iconArea = {paddingLeft, mid - g / 2, paddingLeft + g, mid + g - g / 2};
  if (viewTitle) textArea = {g < 1 ? paddingLeft : iconArea.right + 8, paddingTop, arrowArea.left - 8, ch + paddingTop};
  menuX = GetScreenLeft();
  menuY = GetScreenTop() + GetHeight() + 8;
  return 0;
}

int32_t CViewDropdown::Draw(bool) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (dirty) {
    dirty = false;
    DrawContent();
  }
  return 0;
}

int32_t CViewDropdown::DrawContent() {
  CViewBorderBase::DrawBackground();
  // A failed icon load returns before the title and arrow are drawn. The loaded picture is drawn
  // at its own size from iconArea's corner.
  if (imageFile && iconWidth > 0) {
    if (!image) {
      int32_t r = LoadImage(&image, imageFile);
      if (r != 0) return r;
    }
    qorRect at = {iconArea.left, iconArea.top, iconArea.left + image->width, iconArea.top + image->height};
    FrameOverlay(bitmap, image, &at);
  }
  if (viewTitle && inst && inst->painter) {
    textOrigin.x = GetScreenLeft() + textArea.left;
    textOrigin.y = GetScreenTop() + textArea.top - 2;
    bitmapInfo.textOrigin = &textOrigin;
    qorTextStyle& style = inst->textStyle;
    style.color = textColor;
    style.size = textSize;
    style.flags = kAlignLeft | kAlignMiddle;
    inst->painter->DrawText(bitmap, viewTitle, &textArea, &style, false, &textOrigin);
  }
  // The arrow picture follows the open state; each is loaded on first use and kept until the
  // destructor.
  AVFrame** arrow = open ? &upImage : &downImage;
  if (!*arrow && LoadImage(arrow, open ? "ui/common/qorAddSubUp.png" : "ui/common/qorAddSubDown.png") != 0)
    return kErrFailed;
  qorRect at = {arrowArea.left, arrowArea.top, arrowArea.left + (*arrow)->width, arrowArea.top + (*arrow)->height};
  FrameOverlay(bitmap, *arrow, &at);
  return 0;
}

int32_t CViewDropdown::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  // pressed is read before the reset, so the menu opens only when the release ends a press this
  // view recorded.
  const bool wasPressed = pressed;
  ResetMouseState(false);
  if (wasPressed) OpenMenu();
  return 0;
}

int32_t CViewDropdown::OpenMenu() {
  // The menu is created on the first open and reused after that; closing hides it without deleting
  // it.
  if (open || !menuFile) return kErrFailed;
  open = true;
  if (!menu) {
    menu = new CViewMenu(inst);
    menu->CreateFromFile(menuFile, this);  // an unreadable file leaves an empty menu
  }
  menu->Show(menuX, menuY);
  dirty = true;
  return 0;
}

int32_t CViewDropdown::CloseMenu() {
  if (!open) return kErrFailed;
  open = false;
  if (menu) menu->Hide();
  dirty = true;
  return 0;
}

int32_t CViewDropdown::OnChildNotify(CViewBase*, int32_t kind, int32_t value, int32_t extra) {
  if (kind == CViewPopup::kNotifyClosed) {
    // A closed report from any sender resets the state without calling Hide or CloseMenu.
    if (open) {
      pressed = false;
      open = false;
      dirty = true;
    }
  } else if (kind == CViewMenu::kNotifyChosen) {
    // The menu is hidden before the id is stored and relayed with this view's own code and the
    // menu's extra value.
    CloseMenu();
    selectedId = value;
    if (parent) parent->OnChildNotify(this, kNotifyChosen, value, extra);
  }
  return 0;
}

int32_t CViewDropdown::SetIcon(const char* name) {
  if (!name) return kErrFailed;
  // Setting the same name does nothing. A new name frees the cached picture so DrawContent loads
  // the new one.
  if (imageFile && strcmp(imageFile, name) == 0) return 0;
  SetImageFile(name);
  ViewFreeFrame(&image);
  dirty = true;
  return 0;
}

int32_t CViewDropdown::SetText(const char* value) {
  if (!value) return kErrFailed;
  // The same title does nothing. The text box is not recomputed here.
  if (viewTitle && strcmp(viewTitle, value) == 0) return 0;
  CopyText(&viewTitle, value);
  dirty = true;
  return 0;
}

int32_t CViewDropdown::Select(int32_t id) {
  // Neither marks the view dirty nor tells the parent. The menu's marks are updated only if the
  // menu already exists.
  if (id == selectedId) return 0;
  selectedId = id;
  if (menu) {
    menu->ClearActive();
    menu->SetItemActive(id, true);
  }
  return 0;
}
