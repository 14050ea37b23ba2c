// Tabbed panels: a strip of tabs of which one is active, each naming the
// page it shows, and the tab layout that holds the strip and its pages and
// shows only the page of the active tab. The pages come from the panels
// through a hook; a plain tab layout makes none.
#pragma once
#include <cstdint>

#include "view/ViewChild.h"

class CViewNav : public CViewBorderBase {
 public:
  explicit CViewNav(CViewInst* inst);
  int32_t CreateChild(CJsonNode* node) override;
};

class CViewNavItem : public CViewChildBase {
 public:
  explicit CViewNavItem(CViewInst* inst);
  int32_t DrawBackground() override;
  int32_t DrawTitle() override;
  int32_t ReadProps(CJsonNode* node) override;
  int32_t GetNavViewId() const { return navViewID; }

 protected:
  int32_t navViewID = -1;
};

class CViewNavTabs : public CViewNav {
 public:
  // The report the parent gets when another tab became active.
  static constexpr int32_t kNotifyTabChanged = 5;

  explicit CViewNavTabs(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  virtual int32_t GetCurrentTab() { return currentTab; }
  virtual int32_t GetCurrentNavId() { return currentNavId; }
  virtual int32_t SelectTab(int32_t id);

 protected:
  int32_t currentTab = -1;
  int32_t currentNavId = -1;
};

class CViewTabLayout : public CViewBorderBase {
 public:
  explicit CViewTabLayout(CViewInst* inst);
  bool NeedRedraw() override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;
  virtual int32_t GetCurrentPageId() { return currentPageId; }
  virtual int32_t SelectTab(int32_t id);
  // The page for a "viewTabView" node; the panels make theirs, null here.
  virtual CViewBase* CreatePage(CJsonNode* node);

  CViewNavTabs* GetTabs() const { return tabs; }
  CViewBase* GetCurrentPage() const { return currentPage; }

 protected:
  CViewNavTabs* tabs = nullptr;
  CViewBase* currentPage = nullptr;
  int32_t currentPageId = -1;
};
