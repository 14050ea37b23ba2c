// Colour fields and their 90-colour panels: the ring on the current colour,
// where the panel opens, picks and closing.
#include "core/Result.h"
#include "view/ViewColor.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {

// Tests colour-select fields built from layout text below the recording owner. Clicking a field or
// calling OpenPanel creates a panel whose children, in list order, are the swatches, and the
// swatch with a border above zero counts as the ring. A pick is reported to the owner as one
// change note and stored in the field. A release outside the panel closes it, after which the
// field has no panel. Fields are also created by layout name through the owner.
class ColorTest : public WidgetFixture {
 protected:
  // Walks the panel's child list in order and keeps only swatch items, so a returned index is the
  // swatch's place in the panel.
  static std::vector<CViewColorSelectItem*> Swatches(CViewBase* panel) {
    std::vector<CViewColorSelectItem*> out;
    POSITION pos = panel->Children().GetHeadPosition();
    while (pos)
      if (auto* s = dynamic_cast<CViewColorSelectItem*>(panel->Children().GetNext(pos))) out.push_back(s);
    return out;
  }
  // Gives the index of each swatch drawn with a border; a one-element result means exactly one
  // swatch carries the ring.
  static std::vector<int> Ringed(CViewBase* panel) {
    std::vector<int> out;
    std::vector<CViewColorSelectItem*> all = Swatches(panel);
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i]->GetBorderWidth() > 0) out.push_back((int)i);
    return out;
  }
  // Every field made here sits at 100,300 and is 60x28; extra must start with a comma, since it is
  // appended after the last key.
  CViewColorSelect* Field(const std::string& extra) {
    return Make<CViewColorSelect>(
        "\"viewLeft\":\"100\",\"viewTop\":\"300\",\"viewWidth\":\"60\",\"viewHeight\":\"28\",\"borderWidth\":\"3\","
        "\"borderRadius\":\"0\"" +
        extra);
  }
};

}  // namespace

TEST_F(ColorTest, PanelRingsTheCurrentColour) {
  CViewColorSelect* f = Field(",\"value\":\"0XFFEB3A41\"");
  EXPECT_EQ(4, f->GetBorderRadius());  // border keys are not read
  EXPECT_EQ(0, f->GetBorderWidth());
  // 110,310 lies inside the field, which spans x 100 to 160 and y 300 to 328.
  EXPECT_EQ(0, Click(f, 110, 310));
  ASSERT_TRUE(f->IsPanelOpen());
  CViewColorSelectPanel* p = f->GetPanel();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(90u, Swatches(p).size());
  EXPECT_EQ(std::vector<int>{9}, Ringed(p));
  // 336 is the field's top 300 plus its height 28 plus a gap of 8, so the panel opens below the
  // field by default.
  EXPECT_EQ(336, (int)p->GetViewTop());
  EXPECT_EQ(64, (int)p->GetViewLeft());
  ASSERT_EQ(0, f->Draw(false));

  // With no value key GetValue gives -1, and the ring then sits on swatch 0.
  CViewColorSelect* white = Make<CViewColorSelect>("\"viewWidth\":\"60\",\"viewHeight\":\"28\"");
  EXPECT_EQ(-1, white->GetValue());
  white->OpenPanel();
  EXPECT_EQ(std::vector<int>{0}, Ringed(white->GetPanel()));
}

TEST_F(ColorTest, PanelPositions) {
  struct {
    const char* position;
    int fieldTop;
    int panelTop;
  } cases[] = {{"top", 300, 88}, {"top", 100, 0}, {"bottom", 300, 336}, {"left", 300, 0}, {"middle", 300, 336}};
  for (const auto& c : cases) {
    CViewColorSelect* f =
        Make<CViewColorSelect>("\"viewTop\":\"" + std::to_string(c.fieldTop) +
                               "\",\"viewWidth\":\"60\",\"viewHeight\":\"28\",\"position\":\"" + c.position + "\"");
    f->OpenPanel();
    ASSERT_NE(nullptr, f->GetPanel());
    EXPECT_EQ(c.panelTop, (int)f->GetPanel()->GetViewTop()) << c.position << " " << c.fieldTop;
  }
}

TEST_F(ColorTest, PicksAndClosing) {
  CViewColorSelect* f = Field(",\"value\":\"0XFFEB3A41\"");
  f->OpenPanel();
  CViewColorSelectPanel* p = f->GetPanel();
  p->Draw(false);
  std::vector<CViewColorSelectItem*> all = Swatches(p);
  auto pick = [&](int index) {
    CViewBase* s = all[index];
    Click(p, s->GetScreenLeft() + 5, s->GetScreenTop() + 5);
  };
  pick(9);  // the current colour: nothing
  EXPECT_TRUE(owner->notes.empty());
  pick(12);  // row 1, first swatch
  ASSERT_EQ(1u, owner->notes.size());
  EXPECT_EQ(CViewColorSelect::kNotifyChanged, owner->notes[0].kind);
  // The picked swatch's colour arrives in the note's value and in the field, while the panel stays
  // open with the ring moved to 12.
  EXPECT_EQ((int32_t)0xFFF9DAC9u, owner->notes[0].value);
  EXPECT_EQ((int32_t)0xFFF9DAC9u, f->GetValue());
  EXPECT_TRUE(f->IsPanelOpen());
  EXPECT_TRUE(p->IsOpen());
  EXPECT_EQ(std::vector<int>{12}, Ringed(p));

  // A release outside closes the panel; the field deletes it.
  EXPECT_EQ(kErrFailed, p->OnLButtonUp(590, 5, 0, 0));
  EXPECT_FALSE(f->IsPanelOpen());
  EXPECT_EQ(nullptr, f->GetPanel());
  EXPECT_EQ(1u, owner->notes.size());
  // Opened again and destroyed with the field.
  f->OpenPanel();
  owner->RemoveChild(f, true);

  // The field class is chosen from the node name, so both nodes need only a size.
  LayoutDoc doc(
      "{\"viewColorSelectA\":{\"viewWidth\":\"60\",\"viewHeight\":\"28\"},"
      "\"viewColorB\":{\"viewWidth\":\"60\",\"viewHeight\":\"28\"}}");
  owner->CreateChild(doc.Node("viewColorSelectA"));
  owner->CreateChild(doc.Node("viewColorB"));
  EXPECT_NE(nullptr, dynamic_cast<CViewColorSelect*>(owner->FindByName("viewColorSelectA")));
  EXPECT_NE(nullptr, dynamic_cast<CViewColor*>(owner->FindByName("viewColorB")));
}
