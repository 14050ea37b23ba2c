// A clip composed on the timeline with its cut-out colour, mask and shapes:
// the composition read back against what each stage must leave.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemVideo.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

class ItemKindsCompose : public ::testing::Test {
 protected:
  ItemKindsCompose() {
    CMovieMng::RegisterWithContext();
    CBaseInst::InitManagers(&inst);
    mng = inst.movieMng;
  }
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    ASSERT_NE(nullptr, mng);
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    // Red with a green box in the middle.
    clip = velmo_test::MakeMedia("kinds_greenbox.mp4",
                                 {"-f", "lavfi", "-i",
                                  "color=c=red:size=320x240:rate=25:duration=2,drawbox=x=120:y=80:w=80:h=80:color="
                                  "green:t=fill",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    CMovieTrack* t = new CMovieTrack(&inst, 0);
    mng->AddTrack(t);
    item = mng->AddItem(t, clip.c_str(), CMovieTrack::kVideo, 0);
    ASSERT_NE(nullptr, item);
  }
  // Composes time `t` and reads the target back (GL rows).
  std::vector<uint8_t> ComposeAt(int64_t t) {
    qorRenderFrame req;
    req.time = t;
    req.width = kW;
    req.height = kH;
    req.prepMode = 3;
    req.viewport[2] = kW;
    req.viewport[3] = kH;
    int32_t r;
    do {
      TimeSleepUs(3000);
      r = mng->Compose(&req);
    } while (r == qor::kAgain);
    EXPECT_EQ(qor::kOk, r);
    glBindFramebuffer(GL_FRAMEBUFFER, req.targetFbo);
    std::vector<uint8_t> px((size_t)kW * kH * 4);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  const uint8_t* At(const std::vector<uint8_t>& px, int x, int y) { return &px[((size_t)y * kW + x) * 4]; }

  velmo_test::GLContext gl{64, 64};
  CBaseInst inst;
  CMovieMng* mng = nullptr;
  std::string clip;
  CItemBase* item = nullptr;
};

TEST_F(ItemKindsCompose, PlainClipShowsTheBox) {
  auto px = ComposeAt(400);
  EXPECT_GT(At(px, kW / 2, kH / 2)[1], 100);  // green
  EXPECT_GT(At(px, 20, 20)[0], 200);          // red
}

TEST_F(ItemKindsCompose, CutOutRemovesTheGreenBox) {
  ASSERT_EQ(qor::kOk, item->SetParam(QOR_PARAM_KEY_COLOR, 0x00FF00, 0, nullptr));
  item->SetParam(QOR_PARAM_KEY_TOLERANCE, 25, 0, nullptr);
  item->SetParam(QOR_PARAM_KEY_STRENGTH, 5, 0, nullptr);
  auto px = ComposeAt(400);
  EXPECT_LT(At(px, kW / 2, kH / 2)[1], 60);  // the box is gone
  EXPECT_GT(At(px, 20, 20)[0], 200);         // the red stays
}

TEST_F(ItemKindsCompose, CircleMaskHidesTheCorners) {
  ASSERT_EQ(qor::kOk, item->SetParam(QOR_PARAM_MASK_TYPE, 4, 0, nullptr));
  auto px = ComposeAt(400);
  EXPECT_GT(At(px, kW / 2, kH / 2)[1], 100);  // inside the circle: the clip
  EXPECT_LT(At(px, 3, 3)[0], 60);             // a corner: no longer red
}

TEST_F(ItemKindsCompose, ShapeDrawsOverTheClip) {
  const char* line = "{\"shape\":\"lineOne\",\"radius\":0.8,\"color\":255,\"lineW\":6,\"fillC\":0,\"flash\":0}";
  ASSERT_EQ(qor::kOk, item->SetParam(QOR_PARAM_SHAPE_ADD, 1, 0, (void*)line));
  auto px = ComposeAt(400);
  int blue = 0;
  for (int y = kH / 2 - 8; y < kH / 2 + 8; y++)
    if (At(px, 40, y)[2] > 200 && At(px, 40, y)[0] < 60) blue++;
  EXPECT_GT(blue, 0);
  EXPECT_GT(At(px, 40, 20)[0], 200);  // away from the line: red
}

}  // namespace
