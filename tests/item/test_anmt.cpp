// Enter and leave animations: the transform and opacity at given times, and
// the animated drawing through the animation target read back from a
// framebuffer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <glm/glm.hpp>

#include "ItemTestKinds.h"
#include "core/BaseInst.h"
#include "support/TestGL.h"

using item_test::PictureItem;

namespace {

// Item spanning 2000..7000 ms.
struct Animated : PictureItem {
  Animated(int32_t enter, int32_t leave, int32_t type = 3) : PictureItem(nullptr, type) {
    MoviePos = 2000;
    MediaPos = 0;
    MediaEnd = 5000;
    enterType = enter;
    leaveType = leave;
  }
  // Where the animation puts the model point (x, y).
  glm::vec2 Map(int64_t t, float x, float y, float* alpha = nullptr, bool* in = nullptr) {
    glm::mat4 m(1.0f);
    float a = -1;
    bool hit = GetAnimationAt(t, -1, -1, &m, &a);
    if (in) *in = hit;
    if (alpha) *alpha = a;
    glm::vec4 p = m * glm::vec4(x, y, 0, 1);
    return glm::vec2(p.x, p.y);
  }
};

struct AlphaCase {
  int32_t enter, leave;
  int64_t t;
  bool in;
  float alpha;
};

class AnimationOpacity : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AnimationOpacity, AtTimes) {
  const AlphaCase& c = GetParam();
  Animated item(c.enter, c.leave);
  float a = -1;
  bool in = false;
  item.Map(c.t, 0, 0, &a, &in);
  EXPECT_EQ(in, c.in);
  if (c.in) {
    EXPECT_NEAR(a, c.alpha, 1e-5);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AnimationOpacity,
                         ::testing::Values(AlphaCase{1, 0, 2000, true, 0.0f}, AlphaCase{1, 0, 2500, true, 0.75f},
                                           AlphaCase{1, 0, 2666, true, 0.999f}, AlphaCase{1, 0, 2667, true, 1.0f},
                                           AlphaCase{1, 0, 3000, true, 1.0f}, AlphaCase{1, 0, 3001, false, 0},
                                           AlphaCase{1, 0, 1999, false, 0}, AlphaCase{0, 1, 6500, true, 0.75f},
                                           AlphaCase{0, 1, 7000, true, 0.0f}, AlphaCase{0, 1, 6000, true, 1.0f},
                                           AlphaCase{0, 1, 7001, false, 0}, AlphaCase{2, 2, 4500, false, 0}));

}  // namespace

TEST(ItemAnmt, MovesAndZooms) {
  // Leaving upward: r = 0.5 at 6500 moves by (0, -0.5), at the end by (0, -1).
  Animated up(0, 6);
  EXPECT_NEAR(up.Map(6500, 0, 0).y, -0.5f, 1e-6);
  EXPECT_NEAR(up.Map(7000, 0, 0).y, -1.0f, 1e-6);
  // Entering by ZoomSlow: half size at the first instant, full from u = 0.5.
  Animated zoom(2, 0);
  EXPECT_NEAR(zoom.Map(2000, 1, 1).x, 0.5f, 1e-6);
  EXPECT_NEAR(zoom.Map(2500, 1, 1).x, 1.0f, 1e-6);
  EXPECT_NEAR(zoom.Map(2250, 1, 0).x, 0.75f, 1e-6);
  // ZoomFast in, ZoomOut out.
  Animated fast(3, 3);
  EXPECT_NEAR(fast.Map(2200, 1, 0).x, 0.3f, 1e-5);
  EXPECT_NEAR(fast.Map(6750, 1, 0).x, 0.25f, 1e-5);
  // Sideways and downward moves.
  struct {
    int32_t enter, leave;
    int64_t t;
    float x, y;
  } rows[] = {{5, 0, 2250, 0, -0.75f}, {6, 0, 2250, 0, 0.75f}, {8, 0, 2250, 0.75f, 0},  {9, 0, 2250, -0.75f, 0},
              {0, 5, 6250, 0, 0.25f},  {0, 8, 6250, 0.25f, 0}, {0, 9, 6250, -0.25f, 0}, {5, 0, 3000, 0, 0}};
  for (auto& r : rows) {
    Animated item(r.enter, r.leave);
    glm::vec2 p = item.Map(r.t, 0, 0);
    EXPECT_NEAR(p.x, r.x, 1e-5) << r.enter << "/" << r.leave;
    EXPECT_NEAR(p.y, r.y, 1e-5) << r.enter << "/" << r.leave;
  }
  // Flips squash one axis.
  Animated flipX(10, 10), flipY(11, 11);
  EXPECT_NEAR(flipX.Map(2400, 1, 1).y, 0.4f, 1e-5);
  EXPECT_NEAR(flipX.Map(2400, 1, 1).x, 1.0f, 1e-5);
  EXPECT_NEAR(flipY.Map(2400, 1, 1).x, 0.4f, 1e-5);
  EXPECT_NEAR(flipY.Map(6900, 1, 1).x, 0.1f, 1e-5);
  // FlipX has no leaving form: inside the leave window nothing changes.
  bool in = false;
  EXPECT_NEAR(flipX.Map(6900, 1, 1, nullptr, &in).y, 1.0f, 1e-6);
  EXPECT_TRUE(in);
}

TEST(ItemAnmt, RotateTurnsAndGrows) {
  Animated rot(7, 0);
  // u = 0.5: 270 degrees at scale 0.75.
  glm::vec2 p = rot.Map(2500, 1, 0);
  EXPECT_NEAR(p.x, 0.0f, 1e-5);
  EXPECT_NEAR(p.y, -0.75f, 1e-5);
  // From u = 2/3: a full turn at full size, through the projection with
  // half-height contentRatioX.
  p = rot.Map(2800, 1, 0.5f);
  EXPECT_NEAR(p.x, 1.0f, 1e-4);
  EXPECT_NEAR(p.y, 0.5f, 1e-4);
  rot.contentRatioX = 2.0f;
  p = rot.Map(2800, 1, 0.5f);
  EXPECT_NEAR(p.y, 0.25f, 1e-4);
}

TEST(ItemAnmt, WindowsOverlapAndParents) {
  // A 1500 ms item: 700 ms lies in both windows; the enter kind decides.
  Animated item(1, 5);
  item.MediaEnd = 1500;
  float a = 0;
  glm::vec2 p = item.Map(2700, 0, 0, &a);
  EXPECT_NEAR(a, 1.0f, 1e-6);
  EXPECT_NEAR(p.y, 0.0f, 1e-6);
  // Without an enter kind such a time draws the target unchanged.
  item.enterType = 0;
  item.leaveType = 1;
  bool in = false;
  item.Map(2700, 0, 0, &a, &in);
  EXPECT_TRUE(in);
  EXPECT_NEAR(a, 1.0f, 1e-6);

  // With a parent that starts later the enter window starts there.
  Animated child(1, 0);
  PictureItem parent(nullptr);
  parent.MoviePos = 3000;
  parent.MediaEnd = 9000;
  child.parentItem = &parent;
  child.Map(2500, 0, 0, &a, &in);
  EXPECT_FALSE(in);
  child.Map(3500, 0, 0, &a, &in);
  EXPECT_TRUE(in);
  EXPECT_NEAR(a, 0.75f, 1e-6);

  // Explicit spans replace the item's own.
  child.parentItem = nullptr;
  glm::mat4 m;
  EXPECT_TRUE(child.GetAnimationAt(100, 0, 10000, &m, &a));
  EXPECT_NEAR(a, 0.15f, 1e-6);

  // A window of length 0 shows the item unchanged at its single instant.
  Animated none(1, 0);
  none.enterTime = 0;
  none.Map(2000, 0, 0, &a, &in);
  EXPECT_TRUE(in);
  EXPECT_NEAR(a, 1.0f, 1e-6);
}

namespace {

constexpr int kSize = 64;

class AnimatedDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<velmo_test::GLContext>(kSize, kSize);
    ASSERT_TRUE(ctx_->ok());
    inst_.movieWidth = inst_.movieHeight = kSize;
    std::vector<unsigned char> pix(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        unsigned char* p = &pix[(y * kSize + x) * 4];
        bool low = y < kSize / 2;
        p[0] = low ? 255 : 0;  // red below, blue above (GL row order)
        p[1] = 0;
        p[2] = low ? 0 : 255;
        p[3] = 255;
      }
    pool_ = std::make_unique<item_test::TexturePool>();
    input_ = pool_->Take(kSize, kSize);
    glBindTexture(GL_TEXTURE_2D, input_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pix.data());
    target_ = pool_->Take(kSize, kSize);
    glGenFramebuffers(1, &fbo_);
  }
  void TearDown() override {
    glDeleteFramebuffers(1, &fbo_);
    pool_.reset();  // textures go while the context is current
    ctx_.reset();
  }
  void Draw(PictureItem* item, int64_t t) {
    qorRenderFrame f = item_test::ClearedTargetFrame(t, input_, target_, fbo_, kSize);
    ASSERT_EQ(item->Draw(&f), 0);
  }
  void Expect(int x, int y, int r, int g, int b, int a) {
    unsigned char px[4];
    velmo_test::ReadPixelRGBA(x, y, px);
    EXPECT_NEAR(px[0], r, 3) << x << "," << y;
    EXPECT_NEAR(px[1], g, 3) << x << "," << y;
    EXPECT_NEAR(px[2], b, 3) << x << "," << y;
    EXPECT_NEAR(px[3], a, 3) << x << "," << y;
  }
  std::unique_ptr<velmo_test::GLContext> ctx_;
  CBaseInst inst_;
  std::unique_ptr<item_test::TexturePool> pool_;
  GLuint input_ = 0, target_ = 0, fbo_ = 0;
};

}  // namespace

TEST_F(AnimatedDraw, FadeInThroughTheAnimationTarget) {
  for (int32_t type : {1, 3}) {
    PictureItem item(&inst_, type);
    item.videoWidth = item.videoHeight = kSize;
    item.pool = pool_.get();
    item.MediaEnd = 5000;
    item.enterType = 1;  // Alpha: 0.75 at a third of the window
    Draw(&item, 500);
    EXPECT_EQ(item.texturesTaken, 1);
    // (c x 0.75) blended with alpha 0.75 over a clear target.
    if (type == 1) {
      Expect(8, 8, 143, 0, 0, 191);  // a video item samples its target as it is
      Expect(8, 56, 0, 0, 143, 191);
    } else {
      Expect(8, 8, 0, 0, 143, 191);  // other kinds flip it
      Expect(8, 56, 143, 0, 0, 191);
    }
    // Outside the windows the item draws directly, without a target.
    Draw(&item, 2000);
    EXPECT_EQ(item.texturesTaken, 1);
    Expect(8, 8, 255, 0, 0, 255);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
}

TEST_F(AnimatedDraw, LeaveMovesTheTarget) {
  PictureItem item(&inst_, 1);
  item.videoWidth = item.videoHeight = kSize;
  item.pool = pool_.get();
  item.MediaEnd = 5000;
  item.leaveType = 6;  // MoveUp leaving: down by 1 - r
  Draw(&item, 4500);   // r = 0.5: a quarter of the frame
  Expect(8, 8, 255, 0, 0, 255);
  Expect(8, 24, 0, 0, 255, 255);  // blue half moved down by 16 rows
  Expect(8, 56, 0, 0, 0, 0);
}

TEST_F(AnimatedDraw, WithoutTexturesTheItemDrawsDirectly) {
  PictureItem item(&inst_, 1);
  item.videoWidth = item.videoHeight = kSize;
  item.MediaEnd = 5000;
  item.enterType = 1;
  Draw(&item, 100);  // no texture holder: no animation
  Expect(8, 8, 255, 0, 0, 255);
  // A leave kind without a leaving form takes a target and draws it unchanged.
  PictureItem flip(&inst_, 1);
  flip.videoWidth = flip.videoHeight = kSize;
  flip.pool = pool_.get();
  flip.MediaEnd = 5000;
  flip.leaveType = 10;
  Draw(&flip, 4900);
  EXPECT_EQ(flip.texturesTaken, 1);
  Expect(8, 8, 255, 0, 0, 255);
  Expect(8, 56, 0, 0, 255, 255);
}
