// The linear layout: stacking, the wheel, the scroll bar's thumb and drag,
// shrinking content.
#include "core/Result.h"
#include "view/ViewEvent.h"
#include "view/ViewLinear.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {

class LinearTest : public RootWidgetFixture {
 protected:
  LinearTest() : RootWidgetFixture(500) {}
  // A layout 200x100 with n rows of 30 px and a gap.
  CViewLinearLayout* Layout(int rows, int gap) {
    std::string json =
        "{\"viewLinearLayout\":{\"viewLeft\":\"10\",\"viewTop\":\"20\",\"viewWidth\":\"200\","
        "\"viewHeight\":\"100\",\"childSpacY\":\"" +
        std::to_string(gap) + "\"";
    for (int i = 0; i < rows; ++i)
      json += ",\"viewBase" + std::to_string(i) + "\":{\"viewWidth\":\"150\",\"viewHeight\":\"30\"}";
    json += "}}";
    LayoutDoc doc(json);
    EXPECT_TRUE(doc.ok);
    owner->CreateChild(doc.Node("viewLinearLayout"));
    return dynamic_cast<CViewLinearLayout*>(owner->Children().GetAt(owner->Children().GetTailPosition()));
  }
};

}  // namespace

TEST_F(LinearTest, ExactFitHidesTheBar) {
  CViewLinearLayout* l = Layout(3, 5);  // 30 + 5 + 30 + 5 + 30 + 5 (the bar is the last entry) = 105
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(105, l->GetContentHeight());
  CViewLinearLayout* fit = Layout(2, 20);  // 30 + 20 + 30 + 20 = 100
  EXPECT_EQ(100, fit->GetContentHeight());
  EXPECT_FALSE(fit->GetScrollBar()->IsShow());
  const int x = fit->GetScreenLeft() + 5, y = fit->GetScreenTop() + 5;
  EXPECT_EQ(0, fit->OnMouseWheel(x, y, 0, -1));
  EXPECT_EQ(0, fit->GetScrollY());
  // Rows stack with their gaps.
  CViewBase* second = (CViewBase*)fit->FindByName("viewBase1");
  EXPECT_EQ(50, second->GetRect().top);
}

TEST_F(LinearTest, WheelAndShrinking) {
  CViewLinearLayout* l = Layout(6, 0);  // 180 px of rows in 100
  ASSERT_EQ(180, l->GetContentHeight());
  EXPECT_TRUE(l->GetScrollBar()->IsShow());
  EXPECT_EQ((int32_t)(100.0 / 180 * l->GetScrollBar()->GetClientHeight()), l->GetScrollBar()->GetThumbHeight());
  const int x = l->GetScreenLeft() + 5, y = l->GetScreenTop() + 5;
  EXPECT_EQ(0, l->OnMouseWheel(x, y, 0, -1));
  EXPECT_EQ(-24, l->GetScrollY());
  EXPECT_EQ(24, l->GetContentScroll());
  for (int i = 0; i < 10; ++i) l->OnMouseWheel(x, y, 0, -1);
  EXPECT_EQ(-80, l->GetScrollY());
  l->OnMouseWheel(x, y, 0, 1);
  EXPECT_EQ(-56, l->GetScrollY());
  for (int i = 0; i < 10; ++i) l->OnMouseWheel(x, y, 0, 1);
  EXPECT_EQ(0, l->GetScrollY());
  EXPECT_EQ(kErrFailed, l->OnMouseWheel(500, 400, 0, 1));

  // Hiding rows while scrolled pulls the offset back; fitting resets it.
  for (int i = 0; i < 10; ++i) l->OnMouseWheel(x, y, 0, -1);
  ((CViewBase*)l->FindByName("viewBase5"))->SetShow(false);
  l->Restack();
  EXPECT_EQ(-50, l->GetScrollY());
  ((CViewBase*)l->FindByName("viewBase4"))->SetShow(false);
  ((CViewBase*)l->FindByName("viewBase3"))->SetShow(false);
  l->Restack();
  EXPECT_EQ(0, l->GetScrollY());
  EXPECT_FALSE(l->GetScrollBar()->IsShow());
  ASSERT_EQ(0, l->Draw(false));
}

TEST_F(LinearTest, ThumbPressAndCapturedDrag) {
  CViewLinearLayout* l = Layout(10, 0);  // 300 px in 100
  CViewScrollBar* bar = l->GetScrollBar();
  ASSERT_TRUE(bar->IsShow());
  const int bx = bar->GetScreenLeft() + 3;
  const int e = bar->GetScreenTop() + 1;
  const int room = bar->GetClientHeight() - bar->GetThumbHeight();
  // A press beside the thumb centres it on the mouse and scrolls.
  const int py = e + bar->GetThumbHeight() + 20;
  EXPECT_EQ(0, bar->OnLButtonDown(bx, py, 1, 0));
  EXPECT_EQ(bar, root->captureView);
  const int expectY = py - e - bar->GetThumbHeight() / 2;
  EXPECT_NEAR(expectY, bar->GetThumbY(), 1);  // the restack places it again from the offset
  EXPECT_EQ((int32_t)((double)expectY / room * (100 - 300)), l->GetScrollY());
  // Captured: a drag far below keeps scrolling, to the very end.
  EXPECT_EQ(0, bar->OnMouseMove(bx + 300, 590, 1, 0));
  EXPECT_EQ(room, bar->GetThumbY());
  EXPECT_EQ(-200, l->GetScrollY());
  EXPECT_EQ(0, bar->OnLButtonUp(bx + 300, 590, 1, 0));
  EXPECT_EQ(nullptr, root->captureView);
  EXPECT_EQ(kErrFailed, bar->OnLButtonUp(bx, py, 1, 0));
  ASSERT_EQ(0, l->Draw(false));
}
