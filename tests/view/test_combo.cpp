// Combo boxes (the arrow area reports) and drop-downs (menu from a file,
// chosen entry reported, content layout).
#include "core/Result.h"
#include "view/ViewCombo.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {
// Tests combo boxes and drop-downs built below the recording owner. A combo reports a press to the
// owner only for releases over its picture, which sits at the right edge, or anywhere on it when
// it has no picture. A drop-down lays out its icon, text and arrow from its keys, opens a menu
// read from its menu file and reports the chosen id as one note. Select stores an id before the
// menu exists and marks the matching entry afterwards.
class ComboTest : public WidgetFixture {};
}  // namespace

TEST_F(ComboTest, ComboReportsOnlyFromTheArrow) {
  CViewCombo* c = Make<CViewCombo>(
      "\"viewLeft\":\"20\",\"viewTop\":\"10\",\"viewWidth\":\"130\",\"viewHeight\":\"28\","
      "\"imageFile\":\"ui/common/qorAddSubDown.png\"");
  // An empty combo shows "No Select", and its picture takes its width of 28 from the file.
  EXPECT_EQ("No Select", c->GetText());
  ASSERT_EQ(0, c->Draw(false));
  ASSERT_NE(nullptr, c->GetImage());
  EXPECT_EQ(28, c->GetImage()->width);
  const int left = c->GetScreenLeft();
  struct {
    int x;
    size_t reports;
  } cases[] = {{left + 10, 0}, {left + 101, 0}, {left + 102, 1}, {left + 129, 2}};
  for (const auto& k : cases) {
    EXPECT_EQ(0, c->OnLButtonUp(k.x, 20, 0, 0)) << k.x;
    EXPECT_EQ(k.reports, owner->events.size()) << k.x;
  }
  EXPECT_EQ(kMouseLDown, owner->events[0].kind);
  // A release outside the combo's bounds is refused and adds no report.
  EXPECT_EQ(kErrFailed, c->OnLButtonUp(left + 200, 20, 0, 0));
  c->AddItem("H.264");
  EXPECT_EQ(1u, c->GetItems().size());
  // The first item added becomes the selection, at index 0.
  EXPECT_EQ(0, c->GetSelected());

  // Without a picture the whole combo reports.
  CViewCombo* bare = Make<CViewCombo>("\"viewTop\":\"50\",\"viewWidth\":\"130\",\"viewHeight\":\"28\"");
  EXPECT_EQ(0, bare->OnLButtonUp(5, 55, 0, 0));
  // The bare combo's report at 5,55 is the third event overall.
  EXPECT_EQ(3u, owner->events.size());
}

TEST_F(ComboTest, DropdownLayoutAndMenu) {
  CViewDropdown* d = Make<CViewDropdown>(
      "\"viewLeft\":\"30\",\"viewTop\":\"20\",\"viewWidth\":\"120\",\"viewHeight\":\"28\",\"iconWidth\":\"24\","
      "\"paddingLeft\":\"4\",\"viewTitle\":\"qorFile\",\"menuFile\":\"res/json/menu/qorMenu_TopbarFile.json\"");
  // The icon starts at paddingLeft 4 and is centred in height: (28 - 24) / 2 = 2, so it spans
  // 4..28 by 2..26.
  EXPECT_EQ(4, d->GetIconRect().left);
  EXPECT_EQ(2, d->GetIconRect().top);
  EXPECT_EQ(28, d->GetIconRect().right);
  EXPECT_EQ(26, d->GetIconRect().bottom);
  // Text begins 8 past the icon's right edge of 28, and the arrow starts 16 in from the width of
  // 120.
  EXPECT_EQ(36, d->GetTextRect().left);
  EXPECT_EQ(120 - 8 - 8, d->GetArrowRect().left);
  // The menu opens at the drop-down's left of 30, 8 below its bottom: 20 + 28 + 8 = 56.
  EXPECT_EQ(30, d->GetMenuX());
  EXPECT_EQ(20 + 28 + 8, d->GetMenuY());

  // Select before the first opening only stores the id.
  EXPECT_EQ(0, d->Select(0x10000104));
  EXPECT_EQ(0x10000104, d->GetSelected());
  EXPECT_EQ(nullptr, d->GetMenu());

  // 40,30 is inside the drop-down's span of 30..150 by 20..48.
  EXPECT_EQ(0, Click(d, 40, 30));
  ASSERT_TRUE(d->IsOpen());
  CViewMenu* menu = d->GetMenu();
  ASSERT_NE(nullptr, menu);
  EXPECT_EQ(30, (int)menu->GetViewLeft());
  menu->Draw(false);
  CViewBase* exitItem = (CViewBase*)menu->FindById(0x10000107);
  ASSERT_NE(nullptr, exitItem);
  // Choosing an entry closes menu and drop-down, sends one chosen note with the entry's id and
  // makes it the selection.
  Click(menu, exitItem->GetScreenLeft() + 5, exitItem->GetScreenTop() + 5);
  EXPECT_FALSE(d->IsOpen());
  EXPECT_FALSE(menu->IsOpen());
  ASSERT_EQ(1u, owner->notes.size());
  EXPECT_EQ(CViewDropdown::kNotifyChosen, owner->notes[0].kind);
  EXPECT_EQ(0x10000107, owner->notes[0].value);
  EXPECT_EQ(0x10000107, d->GetSelected());

  // Marks follow Select once the menu exists.
  EXPECT_EQ(0, d->Select(0x10000101));
  EXPECT_TRUE(dynamic_cast<CViewChildBase*>(menu->FindById(0x10000101))->IsActive());

  // Hidden from elsewhere: the drop-down notes it is closed.
  ASSERT_EQ(0, d->OpenMenu());
  // The menu is hidden directly, not through the drop-down, yet the drop-down still ends up
  // closed.
  menu->Hide();
  EXPECT_FALSE(d->IsOpen());

  // A null text or icon is refused.
  EXPECT_EQ(kErrFailed, d->SetText(nullptr));
  EXPECT_EQ(kErrFailed, d->SetIcon(nullptr));
  EXPECT_EQ(0, d->SetText("qorFile"));
  EXPECT_EQ(0, d->SetText("qorEdit"));
  EXPECT_STREQ("qorEdit", d->GetTitle());
  ASSERT_EQ(0, d->OpenMenu());  // the destructor closes it
}

TEST_F(ComboTest, DropdownWithoutMenuFileNeverOpens) {
  CViewDropdown* d = Make<CViewDropdown>("\"viewWidth\":\"100\",\"viewHeight\":\"28\"");
  EXPECT_EQ(0, d->OnLButtonDown(10, 10, 0, 0));
  EXPECT_EQ(0, d->OnLButtonUp(10, 10, 0, 0));
  EXPECT_FALSE(d->IsOpen());
  EXPECT_TRUE(owner->notes.empty());
  // With no menu ever opened there is nothing to close, so CloseMenu fails.
  EXPECT_EQ(kErrFailed, d->CloseMenu());
  ASSERT_EQ(0, d->Draw(false));

  LayoutDoc doc(
      "{\"viewComboCodec\":{\"viewWidth\":\"100\",\"viewHeight\":\"28\"},"
      "\"viewDropdownFile\":{\"viewWidth\":\"100\",\"viewHeight\":\"28\"}}");
  // The node names pick the classes: one prefix builds a combo, the other a drop-down.
  owner->CreateChild(doc.Node("viewComboCodec"));
  owner->CreateChild(doc.Node("viewDropdownFile"));
  EXPECT_NE(nullptr, dynamic_cast<CViewCombo*>(owner->FindByName("viewComboCodec")));
  EXPECT_NE(nullptr, dynamic_cast<CViewDropdown*>(owner->FindByName("viewDropdownFile")));
}
