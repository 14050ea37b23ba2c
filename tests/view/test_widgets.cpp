// Labels (gravity, text changes, untranslated long texts), buttons and bars,
// image buttons, check boxes, the step control, dividers and the angle view.
#include "core/Result.h"
#include "view/ViewBtn.h"
#include "view/ViewDivider.h"
#include "view/ViewText.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// Records what its children report.
class Owner : public CViewBorderBase {
 public:
  using CViewBorderBase::CViewBorderBase;
  // Stores each event code with whether the sender was selected at that moment, which lets the bar
  // test check that selection comes before the report.
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override {
    events.push_back(code);
    selectedAtEvent.push_back(sender && sender->IsSelected());
    return 0;
  }
  // Keeps each notification as {kind, value, extra} for exact comparisons.
  int32_t OnChildNotify(CViewBase*, int32_t kind, int32_t value, int32_t extra) override {
    notes.push_back({kind, value, extra});
    return 0;
  }
  std::vector<int32_t> events;
  std::vector<bool> selectedAtEvent;
  std::vector<std::vector<int32_t>> notes;
};

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    // SetUp fails the test if opening the draft returns non-zero.
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    // The recorder is attached to the instance so drawn frames can be counted.
    recorder.Attach(inst.get());
    owner.reset(new Owner(inst.get()));
    // The owner is a 400x200 root with black fill; every widget from Make lands inside it.
    owner->CreateAt(nullptr, 0, 0, 400, 200);
    owner->SetColorFill(0xFF000000);
  }
  void TearDown() override {
    // The owner is released before the instance it was created with.
    owner.reset();
    inst.reset();
  }
  template <class T>
  T* Make(const std::string& json) {
    // Same one-node wrapping as in the view tests; the widget type decides what the keys mean.
    LayoutDoc doc("{\"v\":{" + json + "}}");
    EXPECT_TRUE(doc.ok) << json;
    T* v = new T(inst.get());
    v->Create(owner.get(), doc.Node("v"));
    return v;
  }

  ViewEnv env;
  MainViewDouble mainView;
  FrameRecorder recorder;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<Owner> owner;
};

}  // namespace

TEST_F(WidgetTest, LabelGravity) {
  struct {
    const char* value;
    int32_t gravity;
  } cases[] = {{"left|middle", 33}, {"center", 3}, {"left|multi", 9}, {"middle|x|top", 33}, {"center|middle", 35},
               {"right", 5},        {"", 1},       {"leftover", 1},   {"bottom|", 65},      {"topcenter", 17}};
  // Each row pairs a gravity string with the number it parses to; unknown tokens such as x, an
  // empty string, a trailing bar and joined words like leftover and topcenter are among the
  // inputs, and middle|x|top gives the same 33 as left|middle.
  for (const auto& c : cases) {
    CViewText* t = Make<CViewText>(std::string("\"gravity\":\"") + c.value + "\"");
    EXPECT_EQ(c.gravity, t->GetGravity()) << c.value;
  }
}

TEST_F(WidgetTest, LabelTextAndDrawing) {
  CViewText* t = Make<CViewText>(
      "\"viewWidth\":\"300\",\"viewHeight\":\"30\",\"text\":\"qorSelectDraft\","
      "\"viewTitle\":\"ignored\",\"textBold\":\"true\",\"textSize\":\"20\"");
  // The key is kept as the label's text, and viewTitle does not replace it.
  EXPECT_STREQ("qorSelectDraft", t->GetText());
  owner->SetDirty(true);
  ASSERT_EQ(0, owner->Draw(false));
  EXPECT_FALSE(recorder.frames.empty());
  // textBold sets the weight to 1000.
  EXPECT_EQ(1000, t->GetStyle().weight);
  const int translated = inst->lastTextWidth;
  ASSERT_EQ(0, inst->painter->DrawTextRaw(t->GetBitmap(), "选择草稿", &t->GetRect(), 0, 20, 1, nullptr, true));
  // Drawing the translated string directly yields the same width the label drew for the key, so
  // the key was translated before drawing.
  EXPECT_EQ(inst->lastTextWidth, translated);

  // Unchanged text: no redraw; a new one marks the label.
  EXPECT_FALSE(t->IsDirty());
  // Setting the same text leaves the label clean; only a different one marks it dirty.
  EXPECT_EQ(0, t->SetText("qorSelectDraft"));
  EXPECT_FALSE(t->IsDirty());
  EXPECT_EQ(0, t->SetText("other"));
  EXPECT_TRUE(t->IsDirty());

  // A text of 128 bytes or more is drawn as it is.
  std::string longKey = "qorSelectDraft" + std::string(114, 'x');
  // 14 bytes of key plus 114 filler make exactly 128.
  ASSERT_EQ(128u, longKey.size());
  t->SetText(longKey.c_str());
  owner->SetDirty(true);
  ASSERT_EQ(0, owner->Draw(false));
  const int asIs = inst->lastTextWidth;
  ASSERT_EQ(0, inst->painter->DrawTextRaw(t->GetBitmap(), longKey.c_str(), &t->GetRect(), 0, 20, 1, nullptr, true));
  EXPECT_EQ(inst->lastTextWidth, asIs);
  // Drawn as is, the long key comes out wider than the translated short one.
  EXPECT_GT(asIs, translated);

  // Without overlay text the atlas draws straight into the bitmap.
  CViewText* a = Make<CViewText>(
      "\"viewWidth\":\"200\",\"viewHeight\":\"24\",\"text\":\"12:34\","
      "\"colorFill\":\"0XFF000000\",\"textSize\":\"16\"");
  // Overlay text is turned off, so the atlas path is the one drawn.
  a->SetOverlayText(false);
  owner->SetDirty(true);
  ASSERT_EQ(0, owner->Draw(false));
  int ink = 0;
  // Counts pixels on the middle row that differ from the black fill; any ink shows text reached
  // the bitmap.
  for (int x = 0; x < 200; ++x) ink += Pixel(a->GetBitmap(), x, 12) != 0xFF000000u;
  EXPECT_GT(ink, 0);
}

TEST_F(WidgetTest, ButtonReportsAndBar) {
  CViewBtn* b = Make<CViewBtn>("\"viewLeft\":\"10\",\"viewTop\":\"10\",\"viewWidth\":\"40\",\"viewHeight\":\"20\"");
  // (20,20) is inside the button at 10..50, 10..30.
  EXPECT_EQ(0, owner->OnLButtonDown(20, 20, 1, 0));
  EXPECT_EQ(0, owner->OnLButtonUp(300, 150, 1, 0));  // released outside
  // A release outside the button reports nothing; only the press is recorded.
  EXPECT_EQ(std::vector<int32_t>{kMouseLDown}, owner->events);
  EXPECT_EQ(0, owner->OnLButtonDown(20, 20, 1, 0));
  EXPECT_EQ(0, owner->OnLButtonUp(20, 20, 1, 0));
  // A release inside adds kMouseLUp after the second press.
  EXPECT_EQ((std::vector<int32_t>{kMouseLDown, kMouseLDown, kMouseLUp}), owner->events);
  b->SetEnable(false);
  EXPECT_EQ(qor::kErrState, b->OnLButtonDown(20, 20, 1, 0));

  // A bar selects the pressed button before its owner hears of the press.
  owner->events.clear();
  owner->selectedAtEvent.clear();
  LayoutDoc doc(
      "{\"viewBarTools\":{\"viewLeft\":\"100\",\"viewWidth\":\"200\",\"viewHeight\":\"30\","
      "\"viewBtnA\":{\"viewWidth\":\"50\",\"viewHeight\":\"30\"},"
      "\"viewBtnB\":{\"viewLeft\":\"60\",\"viewWidth\":\"50\",\"viewHeight\":\"30\"}}}");
  // The bar is built from a nested node; its buttons are found by name on the bar, not on the
  // owner.
  owner->CreateChild(doc.Node("viewBarTools"));
  CViewBase* bar = static_cast<CViewBase*>(owner->FindByName("viewBarTools"));
  CViewBase* a = static_cast<CViewBase*>(bar->FindByName("viewBtnA"));
  CViewBase* bb = static_cast<CViewBase*>(bar->FindByName("viewBtnB"));
  ASSERT_TRUE(a && bb);
  // (110,10) falls at bar x 10, on button A; (170,10) is bar x 70, on button B at 60..110.
  EXPECT_EQ(0, owner->OnLButtonDown(110, 10, 1, 0));
  EXPECT_TRUE(a->IsSelected());
  EXPECT_EQ(0, owner->OnLButtonDown(170, 10, 1, 0));
  EXPECT_FALSE(a->IsSelected());
  EXPECT_TRUE(bb->IsSelected());
  // Both reports saw their sender already selected, so selection happens before the owner hears of
  // the press.
  EXPECT_EQ((std::vector<bool>{true, true}), owner->selectedAtEvent);
}

TEST_F(WidgetTest, ButtonTitlePlacement) {
  const std::string pic = MakePicture(env.tmp.path() + "icon.png", 16, 16, "white");
  // In an 80x40 button a 12 point title is centred at (40-12)/2 = 14; with an image it sits at
  // 40-12-8 = 20; when selected it grows to 14 and moves up 2 to 12; textTop 5 places it at 5.
  struct {
    std::string json;
    bool select;
    int top, size;
  } cases[] = {
      {"\"viewTitle\":\"qorClose\",\"textSize\":\"12\"", false, (40 - 12) / 2, 12},
      {"\"viewTitle\":\"qorClose\",\"textSize\":\"12\",\"imageFile\":\"" + pic + "\"", false, 40 - 12 - 8, 12},
      {"\"viewTitle\":\"qorClose\",\"textSize\":\"12\"", true, (40 - 12) / 2 - 2, 14},
      {"\"viewTitle\":\"qorClose\",\"textSize\":\"12\",\"textTop\":\"5\",\"textLeft\":\"3\"", false, 5, 12},
  };
  for (const auto& c : cases) {
    CViewBtn* b = Make<CViewBtn>("\"viewWidth\":\"80\",\"viewHeight\":\"40\"," + c.json);
    b->SetSelect(c.select);
    ASSERT_EQ(0, b->Draw(false)) << c.json;
    EXPECT_EQ(c.top, b->GetTitleRect().top) << c.json;
    EXPECT_EQ(c.size, b->GetTitleSize()) << c.json;
  }
  CViewBtn* broken = Make<CViewBtn>("\"viewWidth\":\"80\",\"viewHeight\":\"40\",\"imageFile\":\"nope.png\"");
  // A missing image makes DrawTitle fail.
  EXPECT_EQ(qor::kErrFailed, broken->DrawTitle());
}

TEST_F(WidgetTest, ButtonSelectedVariant) {
  const std::string dir = env.tmp.path();
  MakePicture(dir + "tool.png", 16, 16, "white");
  MakePicture(dir + "toolf.png", 16, 16, "blue");
  // With only toolf.png next to tool.png, the variant name has f added before the extension.
  CViewBtn* lower = Make<CViewBtn>("\"viewWidth\":\"40\",\"viewHeight\":\"40\",\"imageFile\":\"" + dir + "tool.png\"");
  // SVG preference is off so the PNG names are looked up.
  lower->SetPreferSvg(false);
  ASSERT_EQ(0, lower->DrawTitle());
  EXPECT_EQ(dir + "toolf.png", lower->GetVariantName());
  ASSERT_NE(nullptr, lower->GetSelectedImage());

  // Once toolF.png also exists, the uppercase variant is chosen.
  MakePicture(dir + "toolF.png", 16, 16, "green");
  CViewBtn* upper = Make<CViewBtn>("\"viewWidth\":\"40\",\"viewHeight\":\"40\",\"imageFile\":\"" + dir + "tool.png\"");
  upper->SetPreferSvg(false);
  upper->SetSelect(true);
  ASSERT_EQ(0, upper->Draw(false));
  EXPECT_EQ(dir + "toolF.png", upper->GetVariantName());
  // Alpha is forced to full before comparing, so only the green colour is checked.
  EXPECT_EQ(0xFF008000u, Pixel(upper->GetBitmap(), 20, 5) | 0xFF000000u);

  MakePicture(dir + "plain.png", 16, 16, "white");
  CViewBtn* none = Make<CViewBtn>("\"viewWidth\":\"40\",\"viewHeight\":\"40\",\"imageFile\":\"" + dir + "plain.png\"");
  none->SetPreferSvg(false);
  none->SetSelect(true);
  ASSERT_EQ(0, none->Draw(false));
  // Without a variant file there is no selected image, and the selected state is drawn as a frame
  // round the icon instead.
  EXPECT_EQ(nullptr, none->GetSelectedImage());
  EXPECT_EQ(0xFFDDDDDDu, Pixel(none->GetBitmap(), 12, 0));  // the frame round the icon
}

TEST_F(WidgetTest, CheckBoxTogglesAfterAPressOnIt) {
  CViewCheckBox* c = Make<CViewCheckBox>(
      "\"viewLeft\":\"10\",\"viewTop\":\"10\",\"viewWidth\":\"20\","
      "\"viewHeight\":\"20\",\"colorActive\":\"0XFF3397C9\"");
  EXPECT_FALSE(c->IsChecked());
  // colorActive is byte-swapped like colorFill: 0XFF3397C9 reads back as 0xFFC99733.
  EXPECT_EQ(0xFFC99733u, c->GetColorActive());
  EXPECT_EQ(0, owner->OnLButtonDown(15, 15, 1, 0));
  EXPECT_EQ(0, owner->OnLButtonUp(15, 15, 1, 0));
  EXPECT_TRUE(c->IsChecked());
  ASSERT_EQ(1u, owner->notes.size());
  // One notification of kind 8 with value 1 and extra 1 follows the toggle.
  EXPECT_EQ((std::vector<int32_t>{8, 1, 1}), owner->notes[0]);
  // Press elsewhere, move in, release: no toggle.
  EXPECT_EQ(0, owner->OnLButtonDown(200, 100, 1, 0));
  EXPECT_EQ(0, owner->OnMouseMove(15, 15, 1, 0));
  EXPECT_EQ(0, owner->OnLButtonUp(15, 15, 1, 0));
  // The press must start on the box for the release to toggle it.
  EXPECT_TRUE(c->IsChecked());
  EXPECT_EQ(1u, owner->notes.size());
  // Silent change.
  EXPECT_FALSE(c->SetChecked(false));
  EXPECT_EQ(1u, owner->notes.size());
  ASSERT_EQ(0, c->Draw(false));

  CViewCheckBox* on = Make<CViewCheckBox>("\"viewWidth\":\"20\",\"viewHeight\":\"20\",\"checked\":\"true\"");
  EXPECT_TRUE(on->IsChecked());
  // With checked set in the layout and no colorActive, the active colour equals the fill colour.
  EXPECT_EQ(on->GetColorFill(), on->GetColorActive());
}

TEST_F(WidgetTest, AddSubHalves) {
  CViewAddSub* s =
      Make<CViewAddSub>("\"viewLeft\":\"100\",\"viewTop\":\"100\",\"viewWidth\":\"20\",\"viewHeight\":\"40\"");
  // For the 20x40 control the up arrow sits at (6,11) and the down arrow starts at y 21; the
  // corner radius is 4.
  EXPECT_EQ(6, s->GetUpRect().left);
  EXPECT_EQ(11, s->GetUpRect().top);
  EXPECT_EQ(21, s->GetDownRect().top);
  EXPECT_EQ(4, s->GetBorderRadius());
  struct {
    int downY, upY;
    std::vector<int32_t> kinds;
  } cases[] = {
      {105, 110, {1}},  // upper half
      {120, 120, {2}},  // the middle row counts as lower
      {125, 139, {2}},
      {105, 130, {}},  // different halves
  };
  // Local y is screen y minus 100: 5..19 is the upper half and 20 or more the lower; a press and
  // release in different halves send nothing.
  for (const auto& c : cases) {
    owner->notes.clear();
    EXPECT_EQ(0, s->OnLButtonDown(110, c.downY, 1, 0));
    EXPECT_EQ(0, s->OnLButtonUp(110, c.upY, 1, 0));
    std::vector<int32_t> kinds;
    for (auto& n : owner->notes) kinds.push_back(n[0]);
    EXPECT_EQ(c.kinds, kinds) << c.downY << " " << c.upY;
  }
  // (10,10) is outside the control at 100,100.
  EXPECT_EQ(qor::kErrFailed, s->OnLButtonDown(10, 10, 1, 0));
  ASSERT_EQ(0, s->Draw(false));
  // The arrows of the interface archive were blended in.
  EXPECT_NE(Pixel(s->GetBitmap(), 10, 15), Pixel(s->GetBitmap(), 1, 20));
}

TEST_F(WidgetTest, ImageButtonContentAndReport) {
  const std::string pic = MakePicture(env.tmp.path() + "ib.png", 16, 16, "white");
  CViewImageButton* ib = Make<CViewImageButton>("\"viewWidth\":\"120\",\"viewHeight\":\"32\",\"imageFile\":\"" + pic +
                                                "\",\"viewTitle\":\"qorClose\"");
  // The 16x16 image sits 4 from the left and (32-16)/2 = 8 from the top; the text starts at 4+16+8
  // = 28.
  EXPECT_EQ(4, ib->GetImageRect().left);
  EXPECT_EQ(8, ib->GetImageRect().top);
  EXPECT_EQ(28, ib->GetTextRect().left);
  ASSERT_EQ(0, ib->Draw(false));
  EXPECT_EQ(1, ib->GetContentDraws());
  // Clearing the dirty flag makes the next draw skip the content.
  ib->SetDirty(false);
  ASSERT_EQ(0, ib->Draw(false));
  EXPECT_EQ(1, ib->GetContentDraws());  // same title: nothing drawn
  EXPECT_EQ(0, ib->SetText("qorClose"));
  EXPECT_FALSE(ib->IsDirty());
  // A new title marks the button, and the next draw repaints its content.
  EXPECT_EQ(0, ib->SetText("qorCancel"));
  ASSERT_EQ(0, ib->Draw(false));
  EXPECT_EQ(2, ib->GetContentDraws());
  // A release at (10,10), with no press before it, sends kind 3, value 0, extra 1.
  EXPECT_EQ(0, ib->OnLButtonUp(10, 10, 1, 0));
  ASSERT_EQ(1u, owner->notes.size());
  EXPECT_EQ((std::vector<int32_t>{3, 0, 1}), owner->notes[0]);
}

TEST_F(WidgetTest, DividerAndAngle) {
  CViewDivider* d = Make<CViewDivider>("\"viewWidth\":\"100\",\"viewHeight\":\"1\",\"colorFill\":\"0XFF404040\"");
  ASSERT_EQ(0, d->Draw(false));
  EXPECT_EQ(0xFF404040u, Pixel(d->GetBitmap(), 50, 0));
  // With viewOpaQue 0 the divider stays fully transparent instead of filling.
  CViewDivider* clear = Make<CViewDivider>("\"viewWidth\":\"100\",\"viewHeight\":\"1\",\"viewOpaQue\":\"0\"");
  ASSERT_EQ(0, clear->Draw(false));
  EXPECT_EQ(0u, Pixel(clear->GetBitmap(), 50, 0));

  CViewBtn* behind =
      Make<CViewBtn>("\"viewLeft\":\"200\",\"viewTop\":\"100\",\"viewWidth\":\"50\",\"viewHeight\":\"50\"");
  CViewAngle* angle =
      Make<CViewAngle>("\"viewLeft\":\"200\",\"viewTop\":\"100\",\"viewWidth\":\"50\",\"viewHeight\":\"50\"");
  (void)behind;
  owner->events.clear();
  // The angle view was added after the button and covers it, so the press goes to the angle, which
  // reports nothing to the owner, and the button never reports.
  EXPECT_EQ(0, owner->OnLButtonDown(210, 110, 1, 0));
  EXPECT_TRUE(owner->events.empty());
  angle->SetEnable(false);
  EXPECT_EQ(qor::kErrState, angle->OnLButtonDown(210, 110, 1, 0));
  angle->SetEnable(true);
  // OnMouse at (10,10) falls outside the angle at 200..250 and fails.
  EXPECT_EQ(qor::kErrFailed, angle->OnMouse(10, 10, 0, 0));
  EXPECT_EQ(0, angle->OnMouseMove(210, 110, 0, 0));
}
