// The media preview panel without a window: its layout from the interface
// archive, where it opens under a tile, the trim markers and their drags,
// the trim bar's labels, the info page and the timer's drawing of a
// playing clip into the panel bitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "medialib/MediaItem.h"
#include "medialib/MediaList.h"
#include "monitor/ViewEditTxtTime.h"
#include "monitor/ViewMediaPlayView.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "view/BaseRes.h"
#include "view/ViewInst.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->resources->ExtractAll());
    parent.reset(MakeParent(inst.get(), 800, 600));
    LayoutDoc doc("{\"l\":{\"viewLeft\":\"0\",\"viewTop\":\"40\",\"viewWidth\":\"600\",\"viewHeight\":\"500\"}}");
    list = new CViewMediaList(inst.get(), nullptr);
    list->Create(parent.get(), doc.Node("l"));
    tile.reset(new CViewMediaItem(list, inst.get()));
    tile->CreateAt(nullptr, 300, 10, 120, 100);
    panel.reset(new CViewMediaPlayView(inst.get()));
    ASSERT_EQ(0, panel->LoadJsonFile(CViewMediaPlayView::kLayout, 0));
  }
  void TearDown() override {
    if (panel) panel->Close();
    panel.reset();
    tile.reset();
    parent.reset();
    inst.reset();
  }
  void OpenClip(int64_t beg = 0, int64_t end = 0) {
    tile->mediaFile = VideoClip(4, 160, 120);
    tile->itemType = 1;
    tile->mediaType = 11;
    tile->duration = 4000;
    tile->mediaBeg = beg;
    tile->mediaEnd = end;
    ASSERT_EQ(0, panel->Open(tile.get(), false));
  }
  static bool Same(const qorRect& a, const qorRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }

  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
  CViewMediaList* list = nullptr;  // owned by the parent
  std::unique_ptr<CViewMediaItem> tile;
  std::unique_ptr<CViewMediaPlayView> panel;
};

}  // namespace

TEST_F(PanelTest, TheLayoutPlacesBarLabelsContentAndButtons) {
  panel->Relayout();
  EXPECT_EQ(480, panel->GetWidth());
  EXPECT_EQ(350, panel->GetHeight());
  EXPECT_TRUE(Same({8, 292, 472, 316}, panel->BarRect()));
  EXPECT_TRUE(Same({0, 272, 472, 290}, panel->BeginLabel()));
  EXPECT_TRUE(Same({2, 2, 478, 270}, panel->ContentRect()));
  struct Button {
    int32_t id;
    bool shown;
  } buttons[] = {{0x10007030, true}, {0x10007032, true}, {0x10007031, false}, {0x10007033, false}};
  for (const Button& b : buttons) {
    CViewBaseProp* v = panel->FindById(b.id);
    ASSERT_NE(nullptr, v) << std::hex << b.id;
    EXPECT_EQ(b.shown, v->IsShow()) << std::hex << b.id;
  }
  ASSERT_NE(nullptr, panel->BeginField());
  ASSERT_NE(nullptr, panel->EndField());
  EXPECT_FALSE(panel->BeginField()->IsShow());
}

TEST_F(PanelTest, OpensUnderTheTileAndEndsAtTheListsRightEdge) {
  OpenClip();
  // The tile's left (300) plus the panel (480) passes the 600 px list: the
  // panel ends at the list's right edge, under the tile.
  const qorRect& r = panel->GetScreenRect();
  EXPECT_EQ(120, r.left);
  EXPECT_EQ(600, r.right);
  EXPECT_EQ(40 + 110, r.top);
  EXPECT_EQ(40 + 110 + 350, r.bottom);
  EXPECT_TRUE(panel->HitTest(121, 151));
  EXPECT_FALSE(panel->HitTest(119, 151));
  // The markers stand at the bar's ends for an untrimmed tile.
  EXPECT_TRUE(Same({8, 292, 10, 316}, panel->BeginMarker()));
  EXPECT_TRUE(Same({470, 292, 472, 316}, panel->EndMarker()));
}

TEST_F(PanelTest, MarkersFollowTheRangeAndDragsStopShortOfEachOther) {
  OpenClip(1000, 3000);
  // x = 8 + 464 * time / 4000.
  EXPECT_EQ(8 + 116, panel->BeginMarker().left);
  EXPECT_EQ(8 + 348, panel->EndMarker().right);
  const int sx = panel->GetScreenRect().left, sy = panel->GetScreenRect().top;
  const int barY = sy + 300;
  struct Drag {
    int from, to;      // panel x
    int mode;          // drag mode taken on the hover
    int64_t beg, end;  // the tile's range afterwards
  } drags[] = {
      // The begin marker to x 240: 232 of 464 px = 2000 ms.
      {125, 240, 4, 2000, 3000},
      // Past the end marker it stops 8 px before it (x + 8 < 354).
      {241, 400, 4, 2000, 3000},
      // The end marker left of the begin marker stops 8 px after it.
      {355, 200, 6, 2000, 3000},
      // The end marker to x 414: 406 px = 3500 ms.
      {355, 414, 6, 2000, 3500},
  };
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.to);
    panel->OnMouseMove(sx + d.from, barY, 0, 0);
    EXPECT_EQ(d.mode, panel->GetDragMode());
    panel->OnMouseMove(sx + d.to, barY, 1, 0);
    panel->OnLButtonUp(sx + d.to, barY, 0, 0);
    EXPECT_EQ(0, panel->GetDragMode());
    EXPECT_EQ(d.beg, tile->mediaBeg);
    EXPECT_EQ(d.end, tile->mediaEnd);
  }
  // After the last drag the release seeked the player there.
  EXPECT_GE(panel->GetPlayTime(), 3400);
}

TEST_F(PanelTest, TheTimerDrawsThePlayingPictureAndTheTrimBar) {
  OpenClip();
  ASSERT_TRUE(WaitFor([&] { return panel->duration > 0 && panel->videoWidth > 0; }, 20000));
  // The opening steps unroll the panel, then each tick draws the picture
  // for the clock and presents the bitmap.
  for (int i = 0; i < 10; ++i) panel->OnTimer(1, 0);
  EXPECT_EQ(10, panel->GetOpenStep());
  AVFrame* bmp = panel->GetBitmap();
  ASSERT_NE(nullptr, bmp);
  ASSERT_TRUE(WaitFor(
      [&] {
        panel->OnTimer(3, 0);
        return panel->PictureRect().right > panel->PictureRect().left && panel->IsStripComplete();
      },
      20000));
  // 160 x 120 in 476 x 268: full height, centred.
  const qorRect& pic = panel->PictureRect();
  EXPECT_EQ(268, pic.bottom - pic.top);
  EXPECT_EQ(357, pic.right - pic.left);
  // testsrc is colourful where the picture is; the trim bar's white frame
  // surrounds the strip.
  uint32_t centre = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        panel->OnTimer(3, 0);
        centre = Pixel(bmp, (pic.left + pic.right) / 2, (pic.top + pic.bottom) / 2);
        return (centre & 0xffffff) != 0;
      },
      10000));
  EXPECT_EQ(0xFFFFFFFFu, Pixel(bmp, 6, 300));
  // Presented as the main view's overlay bitmap.
  ASSERT_FALSE(mainView.presented.empty());
  EXPECT_EQ(panel.get(), mainView.presented.back());
  // Ticks keep coming: each handling posts the next one.
  bool posted = false;
  for (const qorEventItem& e : mainView.events) posted |= e.code == CViewMediaPlayView::kEvTimer && e.value == 3;
  EXPECT_TRUE(posted);
}

TEST_F(PanelTest, TheInfoPagePausesAndLeavingResumes) {
  OpenClip();
  ASSERT_TRUE(WaitFor([&] { return panel->duration > 0; }, 20000));
  CViewBase* info = dynamic_cast<CViewBase*>(panel->FindById(0x10007033));
  ASSERT_NE(nullptr, info);
  panel->OnChildEvent(info, kMouseLUp);
  EXPECT_TRUE(panel->IsInfoMode());
  EXPECT_TRUE(panel->paused);
  panel->OnTimer(3, 0);
  panel->OnChildEvent(info, kMouseLUp);
  EXPECT_FALSE(panel->IsInfoMode());
  EXPECT_FALSE(panel->paused);
  // Opened from the bar's information button the page shows at once, paused.
  ASSERT_EQ(0, panel->Open(tile.get(), true));
  EXPECT_TRUE(panel->IsInfoMode());
  EXPECT_TRUE(panel->paused);
}
