// Tab strips and tab layouts: the active tab, silent first selection,
// page switching and pages sharing an id.
#include "core/Result.h"
#include "view/ViewNav.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {

// A tab layout whose pages are plain bordered views.
class PagedLayout : public CViewTabLayout {
 public:
  using CViewTabLayout::CViewTabLayout;
  // Each page node becomes a plain bordered view, so the tests see only page visibility and ids,
  // not page content.
  CViewBase* CreatePage(CJsonNode*) override { return new CViewBorderBase(inst); }
};

class TabTest : public WidgetFixture {
 protected:
  // Builds a 300x200 layout with a 30-pixel strip of two tabs. Tab id 0x11 points to page 0x21 and
  // 0x12 points to 0x22 through navViewID. When marked is true, the first tab carries the actived
  // flag, and pages is appended as raw JSON page nodes.
  PagedLayout* Build(bool marked, const char* pages) {
    std::string json = std::string("\"viewWidth\":\"300\",\"viewHeight\":\"200\",") +
                       "\"viewNavTabs\":{\"viewWidth\":\"0\",\"viewHeight\":\"30\","
                       "\"viewNavItem0\":{\"viewID\":\"0X11\",\"navViewID\":\"0X21\",\"viewWidth\":\"100\","
                       "\"viewHeight\":\"30\",\"viewTitle\":\"A\"" +
                       (marked ? ",\"actived\":\"true\"" : "") +
                       "},"
                       "\"viewNavItem1\":{\"viewID\":\"0X12\",\"navViewID\":\"0X22\",\"viewLeft\":\"100\","
                       "\"viewWidth\":\"100\",\"viewHeight\":\"30\",\"viewTitle\":\"B\"}}," +
                       pages;
    return Make<PagedLayout>(json);
  }
  static CViewBase* Tab(PagedLayout* l, int id) { return (CViewBase*)l->GetTabs()->FindById(id); }
  // The click goes to the strip, not the layout, 5 pixels inside the tab's top-left corner in
  // window coordinates.
  void ClickTab(PagedLayout* l, int id) {
    CViewBase* t = Tab(l, id);
    Click(l->GetTabs(), t->GetScreenLeft() + 5, t->GetScreenTop() + 5);
  }
  static const char* kPages;
};

// Both pages sit below the 30-pixel strip and carry the ids that the tabs' navViewID values name.
const char* TabTest::kPages =
    "\"viewTabViewA\":{\"viewID\":\"0X21\",\"viewTop\":\"30\",\"viewWidth\":\"0\",\"viewHeight\":\"0\"},"
    "\"viewTabViewB\":{\"viewID\":\"0X22\",\"viewTop\":\"30\",\"viewWidth\":\"0\",\"viewHeight\":\"0\"}";

}  // namespace

TEST_F(TabTest, ActiveTabAndPages) {
  PagedLayout* l = Build(true, kPages);
  ASSERT_NE(nullptr, l->GetTabs());
  // The marked tab starts as the current tab: its page is shown, the other page is hidden, and the
  // current page is A.
  EXPECT_EQ(0x11, l->GetTabs()->GetCurrentTab());
  CViewBase* a = (CViewBase*)l->FindByName("viewTabViewA");
  CViewBase* b = (CViewBase*)l->FindByName("viewTabViewB");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->IsShow());
  EXPECT_FALSE(b->IsShow());
  EXPECT_EQ(a, l->GetCurrentPage());

  // Clicking the active tab changes nothing.
  ClickTab(l, 0x11);
  EXPECT_TRUE(a->IsShow());
  // The current page id stays -1 after clicking the active tab. A page set from the initial mark
  // does not set this id; only a switch does.
  EXPECT_EQ(-1, l->GetCurrentPageId());
  // Switching to 0x12 shows page 0x22, hides A and leaves only the clicked tab active.
  ClickTab(l, 0x12);
  EXPECT_EQ(0x12, l->GetTabs()->GetCurrentTab());
  EXPECT_FALSE(a->IsShow());
  EXPECT_TRUE(b->IsShow());
  EXPECT_EQ(0x22, l->GetCurrentPageId());
  EXPECT_TRUE(dynamic_cast<CViewChildBase*>(Tab(l, 0x12))->IsActive());
  EXPECT_FALSE(dynamic_cast<CViewChildBase*>(Tab(l, 0x11))->IsActive());
  // The owner receives no notes, so the tab layout handles these clicks itself.
  EXPECT_TRUE(owner->notes.empty());  // nothing passes the tab layout
  ASSERT_EQ(0, owner->Draw(false));
}

TEST_F(TabTest, UnmarkedStripAndSharedIds) {
  PagedLayout* l = Build(false, kPages);
  // Without a marked tab there is no current tab (-1), and both pages start hidden.
  EXPECT_EQ(-1, l->GetTabs()->GetCurrentTab());
  CViewBase* a = (CViewBase*)l->FindByName("viewTabViewA");
  CViewBase* b = (CViewBase*)l->FindByName("viewTabViewB");
  EXPECT_FALSE(a->IsShow());
  EXPECT_FALSE(b->IsShow());
  // The first click marks a tab but switches no page.
  ClickTab(l, 0x12);
  EXPECT_EQ(0x12, l->GetTabs()->GetCurrentTab());
  EXPECT_FALSE(b->IsShow());
  // A click after the first one switches pages as usual and shows A.
  ClickTab(l, 0x11);
  EXPECT_TRUE(a->IsShow());

  // Two pages here share id 0x21. Returning to tab 0x11 shows both, and the current page is the
  // later one, viewTabViewA2.
  PagedLayout* twin = Build(true,
                            "\"viewTabViewA\":{\"viewID\":\"0X21\",\"viewWidth\":\"0\",\"viewHeight\":\"0\"},"
                            "\"viewTabViewA2\":{\"viewID\":\"0X21\",\"viewWidth\":\"0\",\"viewHeight\":\"0\"},"
                            "\"viewTabViewB\":{\"viewID\":\"0X22\",\"viewWidth\":\"0\",\"viewHeight\":\"0\"}");
  ClickTab(twin, 0x12);
  ClickTab(twin, 0x11);
  CViewBase* first = (CViewBase*)twin->FindByName("viewTabViewA");
  CViewBase* second = (CViewBase*)twin->FindByName("viewTabViewA2");
  EXPECT_TRUE(first->IsShow());
  EXPECT_TRUE(second->IsShow());
  EXPECT_EQ(second, twin->GetCurrentPage());

  // An unknown id clears every mark; the current tab stays.
  EXPECT_EQ(0, twin->GetTabs()->SelectTab(0x99));
  EXPECT_EQ(0x11, twin->GetTabs()->GetCurrentTab());
  EXPECT_FALSE(dynamic_cast<CViewChildBase*>(Tab(twin, 0x11))->IsActive());

  // The node name alone yields a CViewNavTabs.
  LayoutDoc doc("{\"viewNavTabsX\":{\"viewWidth\":\"100\",\"viewHeight\":\"20\"}}");
  owner->CreateChild(doc.Node("viewNavTabsX"));
  EXPECT_NE(nullptr, dynamic_cast<CViewNavTabs*>(owner->FindByName("viewNavTabsX")));
}
