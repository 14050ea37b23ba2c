/*
 * Implements the tab strip, its items and the tab layout. Items are created from "viewNavItem"
 * nodes, and each carries a navViewID naming its page. Clicking an item makes the strip select it,
 * marking only matching children active and raising kNotifyTabChanged when another tab had been
 * current. The tab layout creates the strip and the pages made by the CreatePage hook, shows the
 * page whose view id equals the strip's current nav id, and switches pages on kNotifyTabChanged.
 */
#include "view/ViewNav.h"

#include <cstring>

#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

// ---- CViewNav -------------------------------------------------------------------

CViewNav::CViewNav(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewNav"); }

int32_t CViewNav::CreateChild(CJsonNode* node) {
  if (!node || !node->m_pName || !strstr(node->m_pName, "viewNavItem")) return 0;
  CViewNavItem* item = new CViewNavItem(inst);
  item->Create(this, node);
  return 0;
}

// ---- CViewNavItem ---------------------------------------------------------------

CViewNavItem::CViewNavItem(CViewInst* view) : CViewChildBase(view) { CBaseObject::SetName("CViewNavItem"); }

int32_t CViewNavItem::DrawBackground() { return CViewChildBase::DrawBackground(); }

int32_t CViewNavItem::DrawTitle() {
  if (!viewTitle || !bitmap || !inst || !inst->painter) return 0;
  const uint32_t color = !viewEnable ? textColorDisable : active ? textColorActive : textColor;
  qorTextStyle& style = inst->textStyle;
  style.color = color;
  // The active tab is drawn two sizes larger than the others and in its active colour.
  style.size = active ? textSize + 2 : textSize;
  style.flags = kAlignCenter | kAlignMiddle;
  textOrigin.x = GetScreenLeft();
  textOrigin.y = GetScreenTop();
  bitmapInfo.textOrigin = &textOrigin;
  qorRect all = {0, 0, bitmap->width, bitmap->height};
  inst->painter->DrawText(bitmap, viewTitle, &all, &style, false, &textOrigin);
  return 0;
}

int32_t CViewNavItem::ReadProps(CJsonNode* node) {
  int32_t r = CViewChildBase::ReadProps(node);
  if (node) {
    const char* v = node->GetValue("navViewID");
    // A node without navViewID resets the id to -1, which matches no page id unless a page uses
    // -1.
    navViewID = v ? ParseInt(v) : -1;
  }
  return r;
}

// ---- CViewNavTabs ---------------------------------------------------------------

CViewNavTabs::CViewNavTabs(CViewInst* view) : CViewNav(view) { CBaseObject::SetName("CViewNavTabs"); }

int32_t CViewNavTabs::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewJson::Create(p, node);
  if (r != 0) return r;
  // The first child marked active in the layout becomes current. As currentTab is still -1 then,
  // no change is reported during creation.
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewChildBase* tab = dynamic_cast<CViewChildBase*>(children.GetNext(pos));
    if (tab && tab->IsActive()) {
      SelectTab(tab->GetViewID());
      break;
    }
  }
  return 0;
}

int32_t CViewNavTabs::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code == CViewChildBase::kEventClicked && sender) SelectTab(sender->GetViewID());
  return 0;
}

// An id that matches no child still clears every tab's active state but leaves currentTab and
// currentNavId as they were. With duplicate ids every match turns active and the last one sets the
// nav id.
int32_t CViewNavTabs::SelectTab(int32_t id) {
  if (id == currentTab) return 0;
  const bool hadCurrent = currentTab != -1;
  bool changed = false;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    const bool match = child->GetViewID() == id;
    if (match) {
      if (hadCurrent) changed = true;
      currentTab = id;
      CViewNavItem* item = dynamic_cast<CViewNavItem*>(child);
      currentNavId = item ? item->GetNavViewId() : -1;
    }
    if (CViewChildBase* tab = dynamic_cast<CViewChildBase*>(child)) tab->SetActive(match);
  }
  if (changed) OnChildNotify(this, kNotifyTabChanged, 0, 0);
  return 0;
}

// ---- CViewTabLayout -------------------------------------------------------------

CViewTabLayout::CViewTabLayout(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewTabLayout"); }

bool CViewTabLayout::NeedRedraw() {
  if (dirty && viewShow) return true;
  // Without both a strip and a shown page, only this layout's own dirty flag counts.
  if (!tabs || !currentPage) return false;
  return tabs->NeedRedraw() || currentPage->NeedRedraw();
}

int32_t CViewTabLayout::OnChildNotify(CViewBase*, int32_t kind, int32_t, int32_t) {
  if (kind == CViewNavTabs::kNotifyTabChanged && tabs) SelectTab(tabs->GetCurrentNavId());
  return 0;
}

CViewBase* CViewTabLayout::CreatePage(CJsonNode*) { return nullptr; }

int32_t CViewTabLayout::CreateChild(CJsonNode* node) {
  if (!node || !node->m_pName) return 0;
  if (strstr(node->m_pName, "viewNavTabs")) {
    CViewNavTabs* strip = new CViewNavTabs(inst);
    strip->Create(this, node);
    tabs = strip;
  } else if (strstr(node->m_pName, "viewTabView")) {
    CViewBase* page = CreatePage(node);
    if (!page) return 0;
    page->Create(this, node);
    // The strip must precede the pages in the layout for this filter to work. A page created
    // before it is always shown and becomes current, so the last such page wins.
    const bool shown = !tabs || page->GetViewID() == tabs->GetCurrentNavId();
    page->SetShow(shown);
    if (shown) currentPage = page;
  }
  return 0;
}

// currentPageId is stored even when no page matches; then every page is hidden and currentPage
// keeps pointing at the old page. The strip itself is skipped and never hidden.
int32_t CViewTabLayout::SelectTab(int32_t id) {
  if (id == currentPageId) return 0;
  currentPageId = id;
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* child = children.GetNext(pos);
    if (child == tabs) continue;
    const bool shown = child->GetViewID() == id;
    child->SetShow(shown);
    if (shown) currentPage = child;
  }
  SetDirty(true);
  return 0;
}
