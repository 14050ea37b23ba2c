// Position markers and ratio groups.
#include "core/Result.h"
#include "view/ViewPos.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {
class MarkerTest : public WidgetFixture {};

// Scans one row from left to right and keeps every x whose pixel exactly equals color, so the
// result is in ascending order and is empty when nothing matches.
std::vector<int> MarkedColumns(AVFrame* f, uint32_t color, int row) {
  std::vector<int> out;
  for (int x = 0; x < f->width; ++x)
    if (Pixel(f, x, row) == color) out.push_back(x);
  return out;
}
}  // namespace

// The bitmap is 200 wide. With pos 50 of total 100 and length 10, the unshifted band is expected
// at columns 100..119, so one unit maps to 2 columns. Offset then moves the band by whole columns,
// and anything outside 0..199 is clipped.
TEST_F(MarkerTest, PositionBand) {
  CViewPos* p = Make<CViewPos>("\"viewWidth\":\"200\",\"viewHeight\":\"10\",\"colorFill\":\"0XFF000000\"");
  p->pos = 50;
  p->length = 10;
  p->total = 100;
  struct {
    int offset;
    int first;
    int last;
  } cases[] = {{0, 100, 119}, {-110, 0, 9}, {-130, -1, -1}, {90, 190, 199}, {300, -1, -1}};
  for (const auto& c : cases) {
    p->offset = c.offset;
    ASSERT_EQ(0, p->DrawBackground());
    // Rows 0 and 9 are the top and bottom of the 10-high bitmap, so the band must fill the full
    // height.
    for (int row : {0, 9}) {
      std::vector<int> cols = MarkedColumns(p->GetBitmap(), 0xFF888888, row);
      if (c.first < 0) {
        EXPECT_TRUE(cols.empty()) << c.offset;
      } else {
        ASSERT_FALSE(cols.empty()) << c.offset;
        EXPECT_EQ(c.first, cols.front()) << c.offset;
        EXPECT_EQ(c.last, cols.back()) << c.offset;
        // Checking the count as well as the two ends shows that the marked columns have no gap
        // between them.
        EXPECT_EQ((size_t)(c.last - c.first + 1), cols.size());
      }
    }
  }
  // A zero total still draws successfully but leaves no band at all.
  p->total = 0;
  EXPECT_EQ(0, p->DrawBackground());
  EXPECT_TRUE(MarkedColumns(p->GetBitmap(), 0xFF888888, 0).empty());
}

TEST_F(MarkerTest, RatioGroup) {
  // Three ratio items with values 0, 1 and 2 and ids 0x21..0x23. The "other" key is not a ratio
  // item, so the group counts only 3 children.
  const std::string items =
      "\"viewRatioItem0\":{\"viewID\":\"0X21\",\"value\":\"0\",\"viewWidth\":\"24\",\"viewHeight\":\"24\"},"
      "\"viewRatioItem1\":{\"viewID\":\"0X22\",\"value\":\"1\",\"viewLeft\":\"30\",\"viewWidth\":\"24\","
      "\"viewHeight\":\"24\"},"
      "\"viewRatioItem2\":{\"viewID\":\"0X23\",\"value\":\"2\",\"viewLeft\":\"60\",\"viewWidth\":\"24\","
      "\"viewHeight\":\"24\"},\"other\":{\"viewID\":\"0X24\"}";
  CViewRatio* none = Make<CViewRatio>("\"viewWidth\":\"100\",\"viewHeight\":\"24\"," + items);
  EXPECT_EQ(3, none->Children().GetCount());
  // No item carries "actived", so the group starts with no selection.
  EXPECT_EQ(-1, none->GetSelectedId());
  EXPECT_EQ(0, none->SelectByValue(0));  // equal to the initial value: nothing
  EXPECT_EQ(-1, none->GetSelectedId());
  EXPECT_FALSE(dynamic_cast<CViewChildBase*>(none->FindById(0x21))->IsActive());

  std::string marked = items;
  // 11 is the length of "value":"1", so the key is replaced as a whole and item 0x22 becomes the
  // initial selection.
  marked.replace(marked.find("\"value\":\"1\""), 11, "\"value\":\"1\",\"actived\":\"true\"");
  CViewRatio* g = Make<CViewRatio>("\"viewTop\":\"40\",\"viewWidth\":\"100\",\"viewHeight\":\"24\"," + marked);
  EXPECT_EQ(0x22, g->GetSelectedId());
  EXPECT_EQ(1, g->GetSelectedValue());
  // Taking the initial mark from the file sends no notification.
  EXPECT_TRUE(owner->notes.empty());

  CViewBase* third = (CViewBase*)g->FindById(0x23);
  // The click lands 5 pixels inside the third item's top-left corner.
  Click(g, third->GetScreenLeft() + 5, third->GetScreenTop() + 5);
  ASSERT_EQ(1u, owner->notes.size());
  EXPECT_EQ(CViewRatio::kNotifyChosen, owner->notes[0].kind);
  EXPECT_EQ(2, g->GetSelectedValue());
  Click(g, third->GetScreenLeft() + 5, third->GetScreenTop() + 5);
  EXPECT_EQ(2u, owner->notes.size());  // the active item reports again

  // An unknown id clears the marks and keeps the selection.
  EXPECT_EQ(0, g->SelectById(0x99));
  EXPECT_EQ(0x23, g->GetSelectedId());
  EXPECT_FALSE(dynamic_cast<CViewChildBase*>(third)->IsActive());
  // Value 0 differs from the current value 2, so unlike the first group this call does select and
  // mark 0x21.
  EXPECT_EQ(0, g->SelectByValue(0));
  EXPECT_EQ(0x21, g->GetSelectedId());
  EXPECT_TRUE(dynamic_cast<CViewChildBase*>(g->FindById(0x21))->IsActive());

  // The owner's factory is expected to pick each class from the key's prefix, whatever follows it.
  LayoutDoc doc(
      "{\"viewPosHead\":{\"viewWidth\":\"60\",\"viewHeight\":\"28\"},"
      "\"viewRangeA\":{\"viewWidth\":\"60\",\"viewHeight\":\"28\"},"
      "\"viewRatioB\":{\"viewWidth\":\"60\",\"viewHeight\":\"28\"}}");
  for (const char* k : {"viewPosHead", "viewRangeA", "viewRatioB"}) owner->CreateChild(doc.Node(k));
  EXPECT_NE(nullptr, dynamic_cast<CViewPos*>(owner->FindByName("viewPosHead")));
  EXPECT_NE(nullptr, dynamic_cast<CViewRange*>(owner->FindByName("viewRangeA")));
  EXPECT_NE(nullptr, dynamic_cast<CViewRatio*>(owner->FindByName("viewRatioB")));
}
