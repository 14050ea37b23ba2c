// Views: the layout rule, layout keys, colours, hit tests, the over state,
// pictures, and the tree (drawing order, dispatch, children, broadcasts,
// presentation).
#include <typeinfo>

#include "core/Result.h"
#include "view/ViewPixels.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// Fixture that gives each test a fresh CViewInst wired to a MainViewDouble, so views presented
// during a test can be read back from mainView.presented.
class ViewTree : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
  }
  // Dropping the instance here ends it while mainView, which it was given a pointer to, still
  // exists.
  void TearDown() override { inst.reset(); }

  // A child read from the node "v" of the JSON text, under the parent.
  CViewBase* Child(CViewBase* parent, const std::string& json) {
    // Wraps the key/value fragment in a one-node document named "v", so callers pass only the
    // inner pairs; a parse failure is reported with the fragment, but the child is still created.
    LayoutDoc doc("{\"v\":{" + json + "}}");
    EXPECT_TRUE(doc.ok) << json;
    CViewBase* v = new CViewBase(inst.get());
    v->Create(parent, doc.Node("v"));
    return v;
  }

  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<CViewInst> inst;
};

// One layout input: the parent width (its height is always 200 from MakeParent below), the child's
// JSON keys and the expected edges.
struct LayoutCase {
  int parentW;
  const char* json;
  int left, top, right, bottom;  // -1: not checked
};

}  // namespace

TEST_F(ViewTree, LayoutRule) {
  // Worked rows: a fraction 0.5 with parent 1000 and width 200 gives left (1000-200)*0.5 = 400; a
  // negative integer counts from the right edge, so -32 gives 300-32 = 268; -0.25 gives 300-75 =
  // 225; width 0 or no width stretches to the parent's right edge 300; width 0.3333 gives
  // 300*0.3333 cut down to 99.
  const LayoutCase cases[] = {
      {1000, "\"viewLeft\":\"0.5\",\"viewWidth\":\"200\",\"viewHeight\":\"10\"", 400, -1, 600, -1},
      {300, "\"viewLeft\":\"-32\",\"viewWidth\":\"24\",\"viewHeight\":\"10\"", 268, -1, 292, -1},
      {300, "\"viewLeft\":\"-0.25\",\"viewWidth\":\"24\",\"viewHeight\":\"10\"", 225, -1, 249, -1},
      {300, "\"viewTop\":\"-1\",\"viewHeight\":\"10\"", -1, 0, -1, 10},
      {300, "\"viewLeft\":\"-1\",\"viewWidth\":\"1\",\"viewHeight\":\"10\"", 299, -1, -1, -1},
      {300, "\"viewLeft\":\"20\",\"viewWidth\":\"0\",\"viewHeight\":\"10\"", 20, -1, 300, -1},
      {300, "\"viewLeft\":\"20\",\"viewHeight\":\"10\"", 20, -1, 300, -1},
      {300, "\"viewWidth\":\"1\",\"viewHeight\":\"10\"", 0, -1, 300, -1},
      {300, "\"viewWidth\":\"0.3333\",\"viewHeight\":\"10\"", 0, -1, 99, -1},
      {300, "\"viewLeft\":\"56\",\"viewRight\":\"-36\",\"viewHeight\":\"10\"", 56, -1, 264, -1},
      {300, "\"viewLeft\":\"56\",\"viewRight\":\"-36\",\"offsetleft\":\"10\",\"viewHeight\":\"10\"", 66, -1, 264, -1},
      {300, "\"viewLeft\":\"0\",\"viewWidth\":\"100\",\"spaceLeft\":\"4\",\"viewHeight\":\"10\"", 0, -1, 100, -1},
      {300, "\"viewLeft\":\"10\",\"viewWidth\":\"100\",\"spaceLeft\":\"4\",\"viewHeight\":\"10\"", 14, -1, 110, -1},
      {400, "\"viewWidth\":\"0.5\",\"margin\":\"8\",\"viewHeight\":\"10\"", 8, 8, 192, 18},
      {400, "\"viewWidth\":\"200\",\"margin\":\"8\",\"viewHeight\":\"10\"", 8, 8, 208, 18},
      {400, "\"viewTop\":\"0.5\",\"viewHeight\":\"100\"", -1, 50, -1, 150},
      {400, "\"viewTop\":\"-30\",\"viewHeight\":\"20\"", -1, 170, -1, 190},
  };
  // Further rows: viewRight -36 ends the view at 300-36 = 264; offsetleft 10 moves only the left
  // edge, 56 to 66; spaceLeft 4 adds nothing at left 0 but shifts left 10 to 14 and right to 110;
  // margin 8 insets a 0.5 width of 400 to 8..192 yet keeps a fixed 200 as 8..208.
  for (const LayoutCase& c : cases) {
    // Vertical rows are measured against the height 200, e.g. viewTop -30 with height 20 gives
    // 200-30 = 170, and viewTop 0.5 with height 100 gives (200-100)*0.5 = 50.
    std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), c.parentW, 200));
    CViewBase* v = Child(parent.get(), c.json);
    const qorRect& r = v->GetRect();
    if (c.left >= 0) {
      EXPECT_EQ(c.left, r.left) << c.json;
    }
    if (c.top >= 0) {
      EXPECT_EQ(c.top, r.top) << c.json;
    }
    if (c.right >= 0) {
      EXPECT_EQ(c.right, r.right) << c.json;
    }
    if (c.bottom >= 0) {
      EXPECT_EQ(c.bottom, r.bottom) << c.json;
    }
    // For every row the bitmap must exist and be exactly as wide as the computed rect.
    ASSERT_NE(nullptr, v->GetBitmap()) << c.json;
    EXPECT_EQ(r.right - r.left, v->GetBitmap()->width) << c.json;
  }
}

TEST_F(ViewTree, PaddingShiftsAndShrinksChildren) {
  LayoutDoc doc(
      "{\"p\":{\"viewWidth\":\"400\",\"viewHeight\":\"300\",\"padding\":\"16\"},"
      "\"v\":{\"viewWidth\":\"0\",\"viewHeight\":\"0\"}}");
  std::unique_ptr<CViewBase> parent(new CViewBase(inst.get()));
  parent->Create(nullptr, doc.Node("p"));
  EXPECT_EQ(400, parent->GetWidth());
  CViewBase* v = new CViewBase(inst.get());
  v->Create(parent.get(), doc.Node("v"));
  EXPECT_EQ(16, v->GetRect().left);
  EXPECT_EQ(16, v->GetRect().top);
  // 400-2*16 = 368 and 300-2*16 = 268: padding is taken from all four sides and a zero size fills
  // what remains.
  EXPECT_EQ(368, v->GetWidth());
  EXPECT_EQ(268, v->GetHeight());
  // With a root parent the screen left matches the local left of 16.
  EXPECT_EQ(16, v->GetScreenLeft());
}

TEST_F(ViewTree, LayoutKeys) {
  std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), 100, 100));
  // Rows show key names match exactly: viewOpaQue, spelled this way, is honoured while viewOpaque
  // is not; viewShow accepts 0 but ignores false, while viewEnable takes both false and 0.
  struct {
    const char* json;
    bool opaque, shown, enabled;
  } cases[] = {
      {"\"viewOpaque\":\"0\"", true, true, true},      {"\"viewOpaQue\":\"0\"", false, true, true},
      {"\"viewShow\":\"false\"", true, true, true},    {"\"viewShow\":\"0\"", true, false, true},
      {"\"viewEnable\":\"false\"", true, true, false}, {"\"viewEnable\":\"0\"", true, true, false},
      {"\"viewEnable\":\"true\"", true, true, true},
  };
  for (const auto& c : cases) {
    CViewBase* v = Child(parent.get(), c.json);
    EXPECT_EQ(c.opaque, v->IsOpaque()) << c.json;
    EXPECT_EQ(c.shown, v->IsShow()) << c.json;
    EXPECT_EQ(c.enabled, v->IsEnable()) << c.json;
  }
  // The view id is given in hex with an uppercase 0X prefix and is found again from the parent by
  // id and by name.
  CViewBase* named = Child(parent.get(), "\"viewID\":\"0X10000001\",\"viewName\":\"own\"");
  EXPECT_EQ(0x10000001, named->GetViewID());
  EXPECT_EQ(named, parent->FindById(0x10000001));
  EXPECT_EQ(named, parent->FindByName("own"));
  EXPECT_EQ(nullptr, parent->FindByName("absent"));
}

TEST_F(ViewTree, FillColoursInheritAndConvert) {
  LayoutDoc doc(
      "{\"p\":{\"viewWidth\":\"20\",\"viewHeight\":\"20\",\"colorFill\":\"0XFF29292D\"},"
      "\"c\":{\"viewWidth\":\"10\",\"viewHeight\":\"10\"},"
      "\"o\":{\"viewWidth\":\"10\",\"viewHeight\":\"10\",\"colorOver\":\"0X505056\",\"colorFill\":\"0X323233\"}}");
  std::unique_ptr<CViewBase> parent(new CViewBase(inst.get()));
  parent->Create(nullptr, doc.Node("p"));
  CViewBase* child = new CViewBase(inst.get());
  child->Create(parent.get(), doc.Node("c"));
  CViewBase* other = new CViewBase(inst.get());
  other->Create(parent.get(), doc.Node("o"));
  // The child has no colorFill of its own, so its pixels come from the parent's 0XFF29292D, stored
  // byte by byte as 29 29 2D FF.
  ASSERT_EQ(0, child->Draw(false));
  const uint8_t* px = child->GetBitmap()->data[0];
  EXPECT_EQ(0x29, px[0]);
  EXPECT_EQ(0x29, px[1]);
  EXPECT_EQ(0x2D, px[2]);
  EXPECT_EQ(0xFF, px[3]);
  // Read back, the low and high colour bytes of 0X323233 are swapped and an opaque alpha is added,
  // giving 0xFF333232; colorOver 0X505056 is swapped the same way but keeps alpha 0.
  EXPECT_EQ(0xFF333232u, other->GetColorFill());
  EXPECT_EQ(0x00565050u, other->GetColorOver());

  LayoutDoc alone("{\"r\":{\"viewWidth\":\"4\",\"viewHeight\":\"4\"}}");
  std::unique_ptr<CViewBase> rootView(new CViewBase(inst.get()));
  rootView->Create(nullptr, alone.Node("r"));
  ASSERT_EQ(0, rootView->Draw(false));
  // A root view with no colour of its own fills with 0xFFAAAAAA.
  EXPECT_EQ(0xFFAAAAAAu, Pixel(rootView->GetBitmap(), 1, 1));
}

TEST_F(ViewTree, HitTestsAndOverState) {
  std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), 200, 200));
  CViewBase* a = new CViewBase(inst.get());
  a->CreateAt(parent.get(), 50, 50, 20, 20);
  CViewBase* b = new CViewBase(inst.get());
  b->CreateAt(parent.get(), 100, 100, 20, 20);
  qorRect enclosing = {40, 40, 80, 80};
  // A rect that wholly encloses the view does not count as a hit, while one that overlaps its
  // corner does.
  EXPECT_FALSE(a->HitTestRect(&enclosing));
  qorRect corner = {60, 60, 90, 90};
  EXPECT_TRUE(a->HitTestRect(&corner));
  EXPECT_TRUE(a->HitTest(50, 50));
  EXPECT_TRUE(a->HitTest(70, 70));
  // View a spans 50..70 and both edges hit, so x=71 is the first miss.
  EXPECT_FALSE(a->HitTest(71, 70));

  EXPECT_EQ(0, a->SetOver(true));
  // Setting the over state to the value it already has fails.
  EXPECT_EQ(qor::kErrFailed, a->SetOver(true));
  EXPECT_EQ(0, b->SetOver(true));
  // Only one child of a parent is over: b taking the state clears a, and the parent's over child
  // follows b, then becomes null once b leaves.
  EXPECT_FALSE(a->IsOver());
  EXPECT_EQ(b, parent->GetOverChild());
  EXPECT_EQ(0, b->SetOver(false));
  EXPECT_EQ(nullptr, parent->GetOverChild());
}

TEST_F(ViewTree, PicturesScaleDownOrCentre) {
  const std::string wide = MakePicture(env.tmp.path() + "wide.png", 200, 20);
  const std::string small = MakePicture(env.tmp.path() + "small.png", 20, 20, "blue");
  std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), 300, 300));
  CViewBase* v = Child(parent.get(), "\"viewWidth\":\"100\",\"viewHeight\":\"40\",\"imageFile\":\"" + wide + "\"");
  ASSERT_EQ(0, v->Draw(false));
  ASSERT_NE(nullptr, v->GetImage());
  // The 200x20 picture ends up at the view's full 100x40, so it is scaled to the view.
  EXPECT_EQ(100, v->GetImage()->width);
  EXPECT_EQ(40, v->GetImage()->height);
  const uint32_t corner = Pixel(v->GetBitmap(), 0, 0);  // red covers the view
  EXPECT_GT(corner & 0xFF, 0xF0u);
  EXPECT_LT((corner >> 16) & 0xFF, 0x10u);

  // A 20x20 picture in a 100x40 view is not scaled but centred: columns 40..59 and rows 10..29,
  // from (100-20)/2 and (40-20)/2, with the black fill around it.
  CViewBase* s = Child(parent.get(),
                       "\"viewWidth\":\"100\",\"viewHeight\":\"40\",\"colorFill\":\"0XFF000000\","
                       "\"imageFile\":\"" +
                           small + "\"");
  ASSERT_EQ(0, s->Draw(false));
  EXPECT_EQ(20, s->GetImage()->width);
  EXPECT_EQ(0xFF000000u, Pixel(s->GetBitmap(), 39, 20));
  // The picture is made blue, and Pixel gives red in its low byte, as the wide check shows, so
  // blue reads as 0xFFFF0000.
  EXPECT_EQ(0xFFFF0000u, Pixel(s->GetBitmap(), 40, 10));
  EXPECT_EQ(0xFFFF0000u, Pixel(s->GetBitmap(), 59, 29));
  EXPECT_EQ(0xFF000000u, Pixel(s->GetBitmap(), 60, 20));

  CViewBase* missing = Child(parent.get(), "\"viewWidth\":\"10\",\"viewHeight\":\"10\",\"imageFile\":\"nope.png\"");
  // A file that does not exist makes DrawImage fail.
  EXPECT_EQ(qor::kErrFailed, missing->DrawImage());
}

namespace {

// Counts the broadcasts it receives.
class CountingView : public CViewBase {
 public:
  using CViewBase::CViewBase;
  // Each override counts, then calls the base so the tree's own handling still runs.
  int32_t OnSelectItem(void* item) override {
    ++selects;
    return CViewBase::OnSelectItem(item);
  }
  int32_t OnAppEvent(int32_t code, int32_t value) override {
    ++appEvents;
    return CViewBase::OnAppEvent(code, value);
  }
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t f, int32_t e) override {
    ++presses;
    return CViewBase::OnLButtonDown(x, y, f, e);
  }
  int selects = 0, appEvents = 0, presses = 0;
};

}  // namespace

TEST_F(ViewTree, LaterChildDrawsOnTopAndIsAskedFirst) {
  std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), 100, 100));
  CountingView* first = new CountingView(inst.get());
  first->CreateAt(parent.get(), 10, 10, 40, 40);
  first->SetColorFill(0xFF0000FF);
  CountingView* second = new CountingView(inst.get());
  second->CreateAt(parent.get(), 30, 30, 40, 40);
  second->SetColorFill(0xFF00FF00);
  ASSERT_EQ(0, parent->Draw(false));
  // second was added later, so it covers first where they overlap at (35,35); (90,90) lies outside
  // both and keeps the parent's black.
  EXPECT_EQ(0xFF00FF00u, Pixel(parent->GetBitmap(), 35, 35));
  EXPECT_EQ(0xFF0000FFu, Pixel(parent->GetBitmap(), 15, 15));
  EXPECT_EQ(0xFF000000u, Pixel(parent->GetBitmap(), 90, 90));

  // (35,35) lies in both children; second is asked first and accepts, so first is never asked and
  // the parent itself is not pressed.
  EXPECT_EQ(0, parent->OnLButtonDown(35, 35, 1, 0));
  EXPECT_EQ(1, second->presses);
  EXPECT_EQ(0, first->presses);
  EXPECT_TRUE(second->IsPressed());
  EXPECT_FALSE(parent->IsPressed());
  EXPECT_EQ(0, parent->OnLButtonDown(15, 15, 1, 0));
  EXPECT_EQ(2, second->presses);  // asked, declined: outside
  EXPECT_EQ(1, first->presses);
  // A point outside every child is taken by the parent itself, after each child has been asked and
  // declined.
  EXPECT_EQ(0, parent->OnLButtonDown(90, 90, 1, 0));
  EXPECT_TRUE(parent->IsPressed());
  EXPECT_EQ(3, second->presses);  // every child is asked until one accepts
  EXPECT_EQ(2, first->presses);

  // A top-most child is asked before the later one.
  first->SetTopMost(true);
  // With first top-most it is asked ahead of second and takes the press at (35,35), so second's
  // count stays at 3.
  EXPECT_EQ(0, parent->OnLButtonDown(35, 35, 1, 0));
  EXPECT_EQ(3, first->presses);
  EXPECT_EQ(3, second->presses);
}

TEST_F(ViewTree, DisabledHiddenAndRightClicks) {
  std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), 100, 100));
  CViewBase* v = new CViewBase(inst.get());
  v->CreateAt(parent.get(), 0, 0, 50, 50);
  // The view handles a press inside it directly, without going through the parent.
  EXPECT_EQ(0, v->OnLButtonDown(10, 10, 1, 0));
  EXPECT_TRUE(v->IsPressed());
  // (70,70) lies outside the 50x50 view, so the press is refused.
  EXPECT_EQ(qor::kErrFailed, v->OnLButtonDown(70, 70, 1, 0));
  v->SetEnable(false);
  EXPECT_EQ(qor::kErrState, v->OnLButtonDown(10, 10, 1, 0));
  // A disabled view refuses presses with kErrState but still tracks the pointer and becomes over.
  EXPECT_EQ(0, v->OnMouseMove(10, 10, 0, 0));
  EXPECT_TRUE(v->IsOver());
  v->SetEnable(true);
  // The base view accepts neither right clicks nor double clicks, and the parent's dispatch of a
  // double click reports kNotAvailable.
  EXPECT_EQ(qor::kErrFailed, v->OnRButtonDown(10, 10, 2, 0));
  EXPECT_EQ(qor::kErrFailed, v->OnRButtonUp(10, 10, 2, 0));
  EXPECT_EQ(qor::kErrFailed, v->OnLButtonDblClk(10, 10, 1, 0));
  EXPECT_EQ(qor::kNotAvailable, parent->DispatchMouse(kMouseDblClk, 10, 10, 1, 0));
  v->SetShow(false);
  // Once hidden, the view refuses moves and drawing with kErrState, and the parent's dispatch
  // finds no view for a press.
  EXPECT_EQ(qor::kErrState, v->OnMouseMove(10, 10, 0, 0));
  EXPECT_EQ(qor::kErrState, v->Draw(false));
  EXPECT_EQ(qor::kNotAvailable, parent->DispatchMouse(kMouseLDown, 10, 10, 1, 0));
}

TEST_F(ViewTree, ChildrenInsertRemove) {
  std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), 100, 100));
  // Each made view is created into parent and so starts in its child list.
  auto make = [&] {
    CViewBase* v = new CViewBase(inst.get());
    v->CreateAt(parent.get(), 0, 0, 10, 10);
    return v;
  };
  auto order = [&] {
    std::vector<CViewBase*> out;
    // Walks the list from head to tail with the POSITION iterator.
    POSITION pos = parent->Children().GetHeadPosition();
    while (pos) out.push_back(parent->Children().GetNext(pos));
    return out;
  };
  CViewBase* a = make();
  CViewBase* b = make();
  // c is built without Create, so it has no parent until AddChild.
  CViewBase* c = new CViewBase(inst.get());
  const int indexes[] = {0, 1, 5};
  // Index 0 puts c at the head, 1 between a and b, and 5, beyond the count, at the tail.
  const std::vector<std::vector<CViewBase*>> expect = {{c, a, b}, {a, c, b}, {a, b, c}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, parent->AddChild(c, indexes[i]));
    EXPECT_EQ(expect[i], order());
    // Removing with false detaches c but leaves it alive for the next round.
    EXPECT_EQ(0, parent->RemoveChild(c, false));
  }
  // A view that is no longer a child cannot be removed again.
  EXPECT_EQ(qor::kErrFailed, parent->RemoveChild(c, false));
  delete c;
  // With true the test leaves b to the call, as it never deletes b afterwards.
  EXPECT_EQ(0, parent->RemoveChild(b, true));
  EXPECT_EQ(std::vector<CViewBase*>{a}, order());
}

TEST_F(ViewTree, BroadcastsAndPresentation) {
  std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), 100, 100));
  CountingView* hidden = new CountingView(inst.get());
  hidden->CreateAt(parent.get(), 0, 0, 10, 10);
  hidden->SetShow(false);
  // A hidden child still receives the select broadcast but not the app event.
  parent->OnSelectItem(nullptr);
  parent->OnAppEvent(35, 0);
  EXPECT_EQ(1, hidden->selects);
  EXPECT_EQ(0, hidden->appEvents);

  ASSERT_EQ(0, parent->Draw(false));
  // A completed draw clears the dirty flag.
  EXPECT_FALSE(parent->IsDirty());
  // A clean view presents its bitmap as it is.
  FrameFillRect(parent->GetBitmap(), 0xFF123456, nullptr);
  // The bitmap was painted by hand; drawing with true on the clean view presents it once without
  // repainting, so the painted colour survives.
  ASSERT_EQ(0, parent->Draw(true));
  ASSERT_EQ(1u, mainView.presented.size());
  EXPECT_EQ(parent.get(), mainView.presented[0]);
  EXPECT_EQ(0xFF123456u, Pixel(parent->GetBitmap(), 5, 5));
  // The bitmap carries info that ties it back to its view and its rect.
  qorViewBitmap* info = ViewBitmapInfo(parent->GetBitmap());
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(parent.get(), info->tag);
  EXPECT_EQ(100, info->rect.right);
}

TEST_F(ViewTree, NonOpaqueChildShowsItsParent) {
  std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), 60, 20));
  CViewBase* v = new CViewBase(inst.get());
  v->CreateAt(parent.get(), 10, 0, 40, 20);
  // With opaque off, the child's bitmap takes the parent's pixels under it.
  v->SetOpaque(false);
  for (int round = 0; round < 2; ++round) {
    // The child spans x 10..50: its x=5 maps to parent x 15 in the blue half and its x=35 to
    // parent x 45 in the green half; the second round checks the copy repeats.
    parent->SetDirty(true);
    qorRect left = {0, 0, 30, 20}, right = {30, 0, 60, 20};
    FrameFillRect(parent->GetBitmap(), 0xFF0000FF, &left);
    FrameFillRect(parent->GetBitmap(), 0xFF00FF00, &right);
    ASSERT_EQ(0, v->DrawTo(parent->GetBitmap(), nullptr));
    EXPECT_EQ(0xFF0000FFu, Pixel(v->GetBitmap(), 5, 5));
    EXPECT_EQ(0xFF00FF00u, Pixel(v->GetBitmap(), 35, 5));
  }
}

// Checks that ViewFillRounded and ViewBlend give byte-identical results to the core
// FrameFillRoundRectEx and FrameBlend.
TEST(ViewPixels, SameAsTheCoreFillsAndBlends) {
  auto make = [](int w, int h, uint32_t seed) {
    AVFrame* f = FrameCreate(w, h, AV_PIX_FMT_RGBA, 32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // A linear congruential step makes the same pixels for the same seed, so a and b start
        // identical.
        seed = seed * 1664525u + 1013904223u;
        uint32_t v = seed;
        if (x % 5 == 0) v |= 0xFF000000u;  // opaque runs and mixed alpha
        // At x=0 and x=35 both rules apply and the second wins, leaving alpha zero.
        if (x % 7 == 0) v &= 0x00FFFFFFu;
        memcpy(f->data[0] + (size_t)y * f->linesize[0] + (size_t)x * 4, &v, 4);
      }
    return f;
  };
  auto same = [](AVFrame* a, AVFrame* b) {
    // Rows are compared over width*4 bytes only, skipping any padding up to linesize.
    for (int y = 0; y < a->height; ++y)
      if (memcmp(a->data[0] + (size_t)y * a->linesize[0], b->data[0] + (size_t)y * b->linesize[0],
                 (size_t)a->width * 4))
        return false;
    return true;
  };
  // The radius sets cover all equal, one zero corner, all zero and uneven values; the colours are
  // one opaque and one half transparent.
  const qorCornerRadius radii[] = {{8, 8, 8, 8}, {8, 8, 0, 8}, {0, 0, 0, 0}, {30, 2, 5, 12}};
  for (uint32_t color : {0xFF2D2929u, 0x80336699u}) {
    for (const qorCornerRadius& r : radii) {
      AVFrame* a = make(60, 40, 7);
      AVFrame* b = make(60, 40, 7);
      qorRect all = {0, 0, 60, 40};
      ASSERT_EQ(0, FrameFillRoundRectEx(a, color, &all, &r));
      ASSERT_EQ(0, ViewFillRounded(b, color, &r));
      EXPECT_TRUE(same(a, b)) << color << " " << r.topLeft << " " << r.topRight;
      av_frame_free(&a);
      av_frame_free(&b);
    }
  }
  for (auto pos : {std::make_pair(0, 0), std::make_pair(5, 3), std::make_pair(30, 20)}) {
    AVFrame* a = make(64, 48, 1);
    AVFrame* b = make(64, 48, 1);
    AVFrame* pic = make(30, 25, 99);
    // Only the position is set; right and bottom stay 0.
    qorRect at = {pos.first, pos.second, 0, 0};
    ASSERT_EQ(0, FrameBlend(a, pic, &at));
    ASSERT_EQ(0, ViewBlend(b, pic, pos.first, pos.second));
    EXPECT_TRUE(same(a, b)) << pos.first << "," << pos.second;
    av_frame_free(&a);
    av_frame_free(&b);
    av_frame_free(&pic);
  }
}
