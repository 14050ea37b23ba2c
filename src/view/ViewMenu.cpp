/*
 * Implements menu entries and the menu popup that holds them. Each entry lays out an optional icon
 * column, its text and an optional right-hand sub text, then draws them into its bitmap or the
 * window overlay. The menu builds entries and dividers from its layout node's children, finds
 * entries by view id, and turns an entry click into a kNotifyChosen report to its owner carrying
 * the entry's id. Lookups by id in LastWithId walk from the tail, so with duplicate ids the last
 * entry wins.
 */
#include "view/ViewMenu.h"

#include <cstring>

#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewDivider.h"
#include "view/ViewInst.h"

using namespace qor;

// ---- CViewMenuItem --------------------------------------------------------------

CViewMenuItem::CViewMenuItem(CViewInst* view) : CViewChildBase(view) {
  CBaseObject::SetName("CViewMenuItem");
  paddingLeft = paddingRight = 8;
  paddingTop = paddingBottom = 4;
  borderRadius = 4;
  colorFill = 0xFF333333;
  colorOver = 0xFF555555;
  colorActive = 0xFF555555;
  textColor = textColorOver = textColorActive = 0xFFFFFFFE;
  textColorDisable = 0xFF575050;
}

CViewMenuItem::~CViewMenuItem() {
  CopyText(&text, nullptr);
  CopyText(&subText, nullptr);
}

int32_t CViewMenuItem::ReadProps(CJsonNode* node) {
  int32_t r = CViewChildBase::ReadProps(node);
  if (!node) return r;
  ReadString(&text, "text", node);
  ReadString(&subText, "subText", node);
  if (const char* v = node->GetValue("iconWidth")) iconWidth = ParseInt(v);
  if (const char* v = node->GetValue("subTextWidth")) subTextWidth = ParseInt(v);
  return r;
}

// Areas are relative to the item's bitmap. Example: client width 200, padding 8, icon width 16,
// subTextWidth 0: the sub text gets 60 pixels (30%), from 148 to 208, the icon 8 to 24, and the
// text runs from 32 to 140. The computed sub text width is stored, so later calls keep 60 even
// after a resize.
int32_t CViewMenuItem::ApplyMargins() {
  CViewBaseProp::ApplyMargins();
  const int32_t w = GetClientWidth(), h = GetClientHeight();
  if (imageFile) iconArea = {paddingLeft, paddingTop, paddingLeft + iconWidth, paddingTop + h};
  if (subText) {
    if (subTextWidth == 0) subTextWidth = (int32_t)(w * 0.3);
    subTextArea = {paddingLeft + w - subTextWidth, paddingTop, paddingLeft + w, paddingTop + h};
  }
  if (text) {
    textArea.left = imageFile ? iconArea.right + 8 : paddingLeft;
    textArea.right = subText ? subTextArea.left - 8 : w - paddingRight;
    textArea.top = paddingTop;
    textArea.bottom = paddingTop + h;
  }
  return 0;
}

// The shared text style on inst is overwritten on every call, so it holds this item's colour, size
// and alignment only until the next draw.
void CViewMenuItem::DrawTexts(bool direct) {
  if (!bitmap || !inst || !inst->painter) return;
  qorTextStyle& style = inst->textStyle;
  style.color = StateTextColor();
  style.size = textSize;
  style.flags = kAlignLeft | kAlignMiddle;
  if (text) {
    textOrigin.x = GetScreenLeft() + paddingLeft;
    textOrigin.y = GetScreenTop() + paddingTop;
    if (!direct) bitmapInfo.textOrigin = &textOrigin;
    inst->painter->DrawText(bitmap, text, &textArea, &style, direct, direct ? nullptr : &textOrigin);
  }
  if (subText) {
    subTextOrigin.x = GetScreenLeft() + subTextArea.left;
    subTextOrigin.y = GetScreenTop() + subTextArea.top;
    inst->painter->DrawText(bitmap, subText, &subTextArea, &style, direct, direct ? nullptr : &subTextOrigin);
  }
}

int32_t CViewMenuItem::DrawTitle() {
  if (!text && !subText) return 0;
  DrawTexts(false);
  return 0;
}

// The image is loaded on first draw only and then reused; a load error is returned and nothing is
// drawn. The image is pasted at its own size at the icon area's top-left corner, not scaled to
// iconWidth.
int32_t CViewMenuItem::DrawImage() {
  if (!imageFile) return 0;
  if (!image) {
    int32_t r = LoadImage(&image, imageFile);
    if (r != 0) return r;
  }
  if (!bitmap || !image) return 0;
  qorRect at = {iconArea.left, iconArea.top, iconArea.left + image->width, iconArea.top + image->height};
  FrameOverlay(bitmap, image, &at);
  return 0;
}

int32_t CViewMenuItem::SetItem(int32_t id, const char* image, const char* newText, const char* sub) {
  viewID = id;
  if (image) SetImageFile(image);
  if (newText) CopyText(&text, newText);
  if (sub) CopyText(&subText, sub);
  return 0;
}

// On a negative width neither stored width changes.
int32_t CViewMenuItem::SetWidths(int32_t icon, int32_t sub) {
  if (icon < 0 || sub < 0) return kErrFailed;
  iconWidth = icon;
  subTextWidth = sub;
  return 0;
}

// ---- CViewMenu ------------------------------------------------------------------

CViewMenu::CViewMenu(CViewInst* view) : CViewPopup(view) {
  CBaseObject::SetName("CViewMenu");
  paddingLeft = paddingRight = paddingTop = paddingBottom = 8;
  borderRadius = 8;
  colorFill = colorOver = 0xFF333333;
}

CViewMenu::~CViewMenu() {}

CViewBase* CViewMenu::MakeItem() { return new CViewMenuItem(inst); }

// Names are matched as substrings and the entry pattern is tested first, so a name containing both
// patterns makes an entry. Nodes of other names are skipped, and the result is always 0.
int32_t CViewMenu::CreateChild(CJsonNode* node) {
  if (!node || !node->m_pName) return 0;
  CViewBase* child = nullptr;
  if (strstr(node->m_pName, ItemPattern()))
    child = MakeItem();
  else if (strstr(node->m_pName, "viewDivider"))
    child = new CViewDivider(inst);
  if (child) child->Create(this, node);
  return 0;
}

// Owner and id are read before the call out because the owner may delete this menu inside it;
// nothing of the menu is used afterwards.
int32_t CViewMenu::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != CViewChildBase::kEventClicked || !sender) return 0;
  CViewBase* tell = owner;
  const int32_t id = sender->GetViewID();
  // The owner usually hides and deletes this menu here.
  if (tell) tell->OnChildNotify(this, kNotifyChosen, id, 0);
  return 0;
}

CViewBase* CViewMenu::LastWithId(int32_t id) {
  POSITION pos = children.GetTailPosition();
  while (pos) {
    CViewBase* child = children.GetPrev(pos);
    if (child->GetViewID() == id) return child;
  }
  return nullptr;
}

int32_t CViewMenu::EnableItem(int32_t id, bool enabled) {
  if (CViewBase* child = LastWithId(id)) {
    child->SetEnable(enabled);
    child->SetDirty(false);
  }
  return 0;
}

int32_t CViewMenu::EnableAll() {
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    child->SetEnable(true);
    child->SetDirty(false);
  }
  return 0;
}

int32_t CViewMenu::SetItemActive(int32_t id, bool value) {
  if (CViewChildBase* item = dynamic_cast<CViewChildBase*>(LastWithId(id))) item->SetActive(value);
  return 0;
}

// Only children that are CViewChildBase and whose view name contains the entry pattern are reset;
// dividers and other children keep their state.
int32_t CViewMenu::ClearActive() {
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    const char* name = child->GetViewName();
    CViewChildBase* item = dynamic_cast<CViewChildBase*>(child);
    if (item && name && strstr(name, ItemPattern())) item->SetActive(false);
  }
  return 0;
}

const char* CViewMenu::GetItemText(int32_t id) {
  CViewMenuItem* item = dynamic_cast<CViewMenuItem*>(FindById(id));
  return item ? item->GetText() : nullptr;
}

// Returns the entry's image file path, not the sub text.
const char* CViewMenu::GetItemIcon(int32_t id) {
  CViewMenuItem* item = dynamic_cast<CViewMenuItem*>(FindById(id));
  return item ? item->GetSecondText() : nullptr;
}
