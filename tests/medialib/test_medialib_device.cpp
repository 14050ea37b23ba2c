// The colour and device panels: the device panel on SDL's disk driver
// (which offers one capture device) lists one tile per capture device once
// and never again, carries the device index into a drop, and asks for a
// microphone when it holds no tile; the colour panel's first category
// lists the custom-colour tile of the interface archive.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdlib>
#include <memory>
#include <string>

#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "media/LibSDL.h"
#include "medialib/MediaDevice.h"
#include "medialib/MediaItem.h"
#include "view/BaseDraw.h"
#include "view/ViewEvent.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

class PanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", "/dev/zero", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  }
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    parent.reset(MakeParent(inst.get(), 600, 400));
  }
  void TearDown() override {
    parent.reset();
    inst.reset();
  }
  template <class P>
  P* Make() {
    LayoutDoc doc("{\"l\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"400\",\"viewHeight\":\"300\"}}");
    P* p = new P(inst.get(), nullptr);
    p->Create(parent.get(), doc.Node("l"));
    return p;
  }

  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
};

TEST_F(PanelTest, DevicePanelListsCaptureDevicesOnce) {
  CViewMediaDevice* p = Make<CViewMediaDevice>();
  EXPECT_EQ(22, p->GetMediaType());
  EXPECT_EQ(160, p->cellWidth);
  EXPECT_EQ(96, p->cellHeight);
  EXPECT_EQ(72, p->boxWidth);
  EXPECT_EQ(64, p->boxHeight);
  ASSERT_EQ(0, p->LoadList(nullptr, false));
  EXPECT_TRUE(p->IsListed());
  const int32_t n = SdlDeviceCount(1);
  ASSERT_GE(n, 1);
  ASSERT_EQ(n, p->Tiles().GetCount());
  POSITION pos = p->Tiles().GetHeadPosition();
  for (int32_t i = 0; pos; ++i) {
    CViewMediaItem* t = p->Tiles().GetNext(pos);
    auto* d = dynamic_cast<CViewMediaItemDevice*>(t);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(i, d->deviceIndex);
    EXPECT_EQ(SdlDeviceName(i, 1), t->name);
    EXPECT_EQ(t->name, t->mediaFile);
    EXPECT_EQ(22, t->mediaType);
    EXPECT_EQ(2, t->itemType);
    EXPECT_EQ(-1, t->duration);
    EXPECT_EQ(std::string(CViewMediaDevice::kTilePicture), t->thumbFile);
    qorDropTile drop;
    MediaTileToDrop(t, &drop);
    EXPECT_EQ(22, drop.mediaType);
    EXPECT_EQ(i, drop.device);
    EXPECT_STREQ(t->name.c_str(), drop.name);
  }
  // Later loads leave the tiles as they are.
  CViewMediaItem* first = p->Tiles().GetHead();
  ASSERT_EQ(0, p->LoadList(nullptr, false));
  ASSERT_EQ(0, p->LoadList("res/json/qorMediaColor.json", false));
  EXPECT_EQ(n, p->Tiles().GetCount());
  EXPECT_EQ(first, p->Tiles().GetHead());
}

TEST_F(PanelTest, EmptyDevicePanelAsksForAMicrophone) {
  CViewMediaDevice* p = Make<CViewMediaDevice>();
  ASSERT_EQ(0, p->LoadList(nullptr, false));
  p->ClearItems();
  p->SetShow(true);
  AVFrame* target = FrameCreate(600, 400, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, target);
  FrameFillRect(target, 0xFF000000, nullptr);
  ASSERT_EQ(0, p->DrawTo(target, nullptr));
  // Light text pixels in the lower half of the panel, none in the upper.
  auto light = [&](int y0, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = target->data[0] + (size_t)y * target->linesize[0];
      for (int x = 0; x < 400; ++x) count += row[4 * x] > 0xC0 && row[4 * x + 1] > 0xC0 ? 1 : 0;
    }
    return count;
  };
  ASSERT_NE(nullptr, inst->painter);
  EXPECT_GT(light(150, 300), 20);
  EXPECT_EQ(0, light(0, 150));
  av_frame_free(&target);
}

TEST_F(PanelTest, ColourPanelListsTheCustomColour) {
  CViewMediaColor* p = Make<CViewMediaColor>();
  EXPECT_EQ(57, p->GetMediaType());
  EXPECT_EQ(8, p->GetDefaultItemType());
  EXPECT_EQ("colorType", p->kindName);
  ASSERT_EQ(0, p->LoadList("res/json/qorMediaColor.json", false));
  ASSERT_EQ(1, p->Tiles().GetCount());
  CViewMediaItem* t = p->Tiles().GetHead();
  EXPECT_EQ("自定义", t->name);
  EXPECT_EQ("res/ui/media/qorColor.jpg", t->mediaFile);
  EXPECT_EQ("res/ui/media/qorColor.jpg", t->thumbFile);
}

}  // namespace
