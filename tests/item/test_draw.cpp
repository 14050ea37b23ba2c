// An item drawn into a framebuffer on Mesa under Xvfb: position, scale,
// rotation, crop, mirroring, opacity, content fit and picture upload,
// checked on pixels read back. Also the transform-only results (handle
// points, content scale, mipmap levels) that need no drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "ItemTestKinds.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "support/TestGL.h"

using item_test::PictureItem;

namespace {

constexpr int kSize = 64;

struct Rgba {
  int r, g, b, a;
};
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kNone{0, 0, 0, 0};

// Quadrant colour of the input picture at GL row order (row 0 first).
Rgba Quadrant(int x, int y) {
  if (y < kSize / 2) return x < kSize / 2 ? kRed : kGreen;
  return x < kSize / 2 ? kBlue : kWhite;
}

::testing::AssertionResult Near(const unsigned char* px, const Rgba& want, int tol = 3) {
  int got[4] = {px[0], px[1], px[2], px[3]};
  int exp[4] = {want.r, want.g, want.b, want.a};
  for (int i = 0; i < 4; ++i)
    if (std::abs(got[i] - exp[i]) > tol)
      return ::testing::AssertionFailure()
             << "got (" << got[0] << "," << got[1] << "," << got[2] << "," << got[3] << ") want (" << exp[0] << ","
             << exp[1] << "," << exp[2] << "," << exp[3] << ")";
  return ::testing::AssertionSuccess();
}

class ItemDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<velmo_test::GLContext>(kSize, kSize);
    ASSERT_TRUE(ctx_->ok());
    inst_.movieWidth = kSize;
    inst_.movieHeight = kSize;
    std::vector<unsigned char> pix(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        Rgba c = Quadrant(x, y);
        unsigned char* p = &pix[(y * kSize + x) * 4];
        p[0] = (unsigned char)c.r, p[1] = (unsigned char)c.g, p[2] = (unsigned char)c.b, p[3] = (unsigned char)c.a;
      }
    input_ = MakeTexture(pix.data());
    target_ = MakeTexture(nullptr);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    item_ = std::make_unique<PictureItem>(&inst_);
    item_->videoWidth = kSize;
    item_->videoHeight = kSize;
    item_->MoviePos = 0;
    item_->MediaEnd = 5000;
    item_->frameTime = 40000;
  }
  void TearDown() override {
    item_.reset();  // GL objects go while the context is current
    pool_.reset();
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    GLuint t[2] = {input_, target_};
    glDeleteTextures(2, t);
    ctx_.reset();
  }

  GLuint MakeTexture(const void* pixels) { return velmo_test::MakeRgbaTexture(kSize, kSize, pixels, GL_NEAREST); }

  // Clears the target and draws the item at `t`; the target stays readable.
  int32_t DrawAt(int64_t t, RECTF src = RECTF()) {
    qorRenderFrame f = item_test::ClearedTargetFrame(t, input_, target_, fbo_, kSize);
    f.srcRect = src;
    int32_t r = item_->Draw(&f);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
    return r;
  }
  const unsigned char* At(int x, int y) {
    velmo_test::ReadPixelRGBA(x, y, px_);
    return px_;
  }

  std::unique_ptr<velmo_test::GLContext> ctx_;
  CBaseInst inst_;
  GLuint input_ = 0, target_ = 0, fbo_ = 0;
  std::unique_ptr<PictureItem> item_;
  std::unique_ptr<item_test::TexturePool> pool_;
  unsigned char px_[4];
};

}  // namespace

TEST_F(ItemDraw, IdentityCopiesThePicture) {
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_TRUE(Near(At(8, 8), kRed));
  EXPECT_TRUE(Near(At(56, 8), kGreen));
  EXPECT_TRUE(Near(At(8, 56), kBlue));
  EXPECT_TRUE(Near(At(56, 56), kWhite));
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ItemDraw, PositionMovesThePicture) {
  float pos[2] = {0.5f, 0.5f};  // right by a quarter of the frame, and down
  item_->SetParam(QOR_PARAM_POSITION, 0, 0, pos);
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_TRUE(Near(At(8, 8), kNone));
  // Output (x, y) shows source (x - 16, y + 16).
  EXPECT_TRUE(Near(At(24, 8), kRed));     // source (8, 24)
  EXPECT_TRUE(Near(At(56, 8), kGreen));   // source (40, 24)
  EXPECT_TRUE(Near(At(24, 40), kBlue));   // source (8, 56)
  EXPECT_TRUE(Near(At(56, 40), kWhite));  // source (40, 56)
  EXPECT_TRUE(Near(At(24, 56), kNone));   // nothing above the moved picture
}

TEST_F(ItemDraw, ScaleShrinksAroundTheCentre) {
  float scale[2] = {0.5f, 0.5f};
  item_->SetParam(QOR_PARAM_SCALE, 0, 0, scale);
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_TRUE(Near(At(8, 8), kNone));
  EXPECT_TRUE(Near(At(24, 24), kRed));
  EXPECT_TRUE(Near(At(40, 24), kGreen));
  EXPECT_TRUE(Near(At(24, 40), kBlue));
  EXPECT_TRUE(Near(At(40, 40), kWhite));
  EXPECT_TRUE(Near(At(56, 56), kNone));
}

TEST_F(ItemDraw, RotationTurnsAQuarter) {
  item_->SetParam(QOR_PARAM_ANGLE, 90, 0, nullptr);
  ASSERT_EQ(DrawAt(1000), 0);
  // A quarter turn counter-clockwise: the lower left shows the upper left.
  EXPECT_TRUE(Near(At(8, 8), kBlue));
  EXPECT_TRUE(Near(At(56, 8), kRed));
  EXPECT_TRUE(Near(At(56, 56), kGreen));
  EXPECT_TRUE(Near(At(8, 56), kWhite));
  // The handle corners turned with it and stay a square.
  const float* v = item_->vertices;
  float side1 = std::hypot(v[2] - v[0], v[3] - v[1]), side2 = std::hypot(v[4] - v[2], v[5] - v[3]);
  EXPECT_NEAR(side1, side2, 1e-5);
  EXPECT_NEAR(v[0], 1.0f, 1e-5);  // corner (-1, -1) went to (1, -1)
  EXPECT_NEAR(v[1], -1.0f, 1e-5);
}

TEST_F(ItemDraw, CropHidesOutsideTheBox) {
  item_->rectVCrop = RECTF(0, 0, 0.5f, 1);
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_TRUE(Near(At(8, 8), kRed));
  EXPECT_TRUE(Near(At(56, 8), kNone));
  EXPECT_TRUE(Near(At(8, 56), kBlue));
  EXPECT_TRUE(Near(At(56, 56), kNone));

  item_->rectVCrop = RECTF(0, 0, 1, 0.5f);
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_TRUE(Near(At(56, 8), kGreen));
  EXPECT_TRUE(Near(At(8, 56), kNone));

  // A crop box key-framed over time is interpolated at the drawing time.
  item_->rectVCrop = RECTF();
  item_->SetParam(QOR_KEYS_VIDEO_POSITION, 1, 0, nullptr);
  item_->rectVCrop = RECTF(0, 0, 0.5f, 1);
  item_->SetParam(QOR_KEYS_VIDEO_POSITION, 1, 2000, nullptr);
  ASSERT_EQ(DrawAt(2000), 0);
  EXPECT_TRUE(Near(At(56, 8), kNone));
  ASSERT_EQ(DrawAt(0), 0);
  EXPECT_TRUE(Near(At(56, 8), kGreen));
}

TEST_F(ItemDraw, FlipMirrors) {
  item_->FlipX = 1;
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_TRUE(Near(At(8, 8), kGreen));
  EXPECT_TRUE(Near(At(56, 56), kBlue));
  item_->FlipX = 0;
  item_->FlipY = 1;
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_TRUE(Near(At(8, 8), kBlue));
  EXPECT_TRUE(Near(At(56, 56), kGreen));
}

TEST_F(ItemDraw, AlphaBlendsWithTheTarget) {
  item_->SetParam(QOR_PARAM_ALPHA, 50, 0, nullptr);
  ASSERT_EQ(DrawAt(1000), 0);
  // (1, 0, 0, 1) x 0.5, blended with source alpha over a clear target.
  EXPECT_TRUE(Near(At(8, 8), Rgba{64, 0, 0, 128}));
  // Opacity key frames are taken at the drawing time.
  item_->SetParam(QOR_PARAM_ALPHA, 100, 0, nullptr);
  item_->SetParam(QOR_KEYS_ALPHA, 100, 0, nullptr);
  item_->SetParam(QOR_KEYS_ALPHA, 0, 2000, nullptr);
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_TRUE(Near(At(8, 8), Rgba{64, 0, 0, 128}));
  ASSERT_EQ(DrawAt(2000), 0);
  EXPECT_TRUE(Near(At(8, 8), kNone));
}

TEST_F(ItemDraw, SourceRectangleFitsTheContent) {
  // The left half of the picture, fitted into the movie: half as wide.
  ASSERT_EQ(DrawAt(1000, RECTF(0, 0, 0.5f, 1)), 0);
  EXPECT_FLOAT_EQ(item_->contentScaleX, 0.5f);
  EXPECT_FLOAT_EQ(item_->contentScaleY, 1.0f);
  EXPECT_TRUE(Near(At(8, 8), kNone));
  EXPECT_TRUE(Near(At(24, 8), kRed));
  EXPECT_TRUE(Near(At(40, 56), kBlue));
  EXPECT_TRUE(Near(At(56, 8), kNone));
  // Drawing again does not compound the pixel-aspect correction.
  item_->ratioNum = 8;
  item_->ratioDen = 9;
  DrawAt(1000, RECTF(0, 0, 0.5f, 1));
  DrawAt(1000, RECTF(0, 0, 0.5f, 1));
  EXPECT_FLOAT_EQ(item_->contentScaleY, 1.125f);
}

TEST_F(ItemDraw, YuvAndRgbaPictures) {
  // A solid BT.601 red: Y 81, U 90, V 240.
  AVFrame* yuv = av_frame_alloc();
  yuv->format = AV_PIX_FMT_YUV420P;
  yuv->width = 63;  // odd sizes upload chroma planes of the truncated halves
  yuv->height = 47;
  yuv->colorspace = AVCOL_SPC_BT470BG;
  ASSERT_EQ(av_frame_get_buffer(yuv, 0), 0);
  for (int y = 0; y < yuv->height; ++y) memset(yuv->data[0] + y * yuv->linesize[0], 81, yuv->width);
  for (int y = 0; y < (yuv->height + 1) / 2; ++y) {
    memset(yuv->data[1] + y * yuv->linesize[1], 90, (yuv->width + 1) / 2);
    memset(yuv->data[2] + y * yuv->linesize[2], 240, (yuv->width + 1) / 2);
  }
  item_->picture = yuv;
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_TRUE(Near(At(32, 32), kRed, 6));
  ASSERT_EQ(DrawAt(1000), 0);  // second upload into the same planes
  EXPECT_TRUE(Near(At(10, 50), kRed, 6));
  EXPECT_EQ(item_->planeWidth, 63);

  // An RGBA picture is sampled as stored (its first row at the bottom here).
  AVFrame* rgba = av_frame_alloc();
  rgba->format = AV_PIX_FMT_RGBA;
  rgba->width = kSize;
  rgba->height = kSize;
  ASSERT_EQ(av_frame_get_buffer(rgba, 0), 0);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      Rgba c = Quadrant(x, y);
      uint8_t* p = rgba->data[0] + y * rgba->linesize[0] + x * 4;
      p[0] = (uint8_t)c.r, p[1] = (uint8_t)c.g, p[2] = (uint8_t)c.b, p[3] = (uint8_t)c.a;
    }
  item_->picture = rgba;
  ASSERT_EQ(DrawAt(1000), 0);
  EXPECT_EQ(item_->planeWidth, kSize);  // a new size made new planes
  EXPECT_TRUE(Near(At(8, 8), kRed));
  EXPECT_TRUE(Near(At(56, 56), kWhite));
  item_->picture = nullptr;
  av_frame_free(&yuv);
  av_frame_free(&rgba);
}

TEST_F(ItemDraw, MapPointThroughTheTransform) {
  item_->SetParam(QOR_PARAM_ANGLE, 90, 0, nullptr);
  DrawAt(1000);
  float p[2] = {1, 0};
  ASSERT_EQ(item_->GetParam(CItemOpgl::kParamMapPoint, nullptr, nullptr, p), 0);
  EXPECT_NEAR(p[0], 0.0f, 1e-5);
  EXPECT_NEAR(p[1], 1.0f, 1e-5);
}

TEST_F(ItemDraw, ContentFitTable) {
  struct {
    int vw, vh, mw, mh;
    RECTF src;
    int num, den;
    float csx, csy;
  } rows[] = {
      {1920, 1080, 1920, 1080, RECTF(0.25f, 0, 0.75f, 1), 1, 1, 0.5f, 1.0f},
      {1280, 720, 1920, 1080, RECTF(), 1, 1, 1.0f, 1.0f},  // equal proportions
      {1440, 1080, 1920, 1080, RECTF(), 1, 1, 0.75f, 1.0f},
      {1920, 1080, 1440, 1080, RECTF(), 1, 1, 1.0f, 0.75f},
      {1920, 1080, 1920, 1080, RECTF(), 8, 9, 1.0f, 1.125f},
      {1920, 1080, 1920, 1080, RECTF(), 0, 9, 1.0f, 1.0f},
      // A visible part 0.00001 wide counts as 0.0001 wide: 1 pixel.
      {1920, 1080, 1920, 1080, RECTF(0.5f, 0, 0.50001f, 1), 1, 1, 1.0f / 1920.0f, 1.0f},
  };
  int32_t vp[4] = {0, 0, kSize, kSize};
  for (auto& r : rows) {
    PictureItem item(&inst_);
    inst_.movieWidth = r.mw;
    inst_.movieHeight = r.mh;
    item.videoWidth = r.vw;
    item.videoHeight = r.vh;
    item.ratioNum = r.num;
    item.ratioDen = r.den;
    item.SetupVertices(r.src, RECTF(), vp);
    EXPECT_NEAR(item.contentScaleX, r.csx, 1e-4) << r.vw << "x" << r.vh;
    EXPECT_NEAR(item.contentScaleY, r.csy, 1e-4) << r.vw << "x" << r.vh;
  }
  // A source rectangle with right edge 0: default texture coordinates, the
  // content scale as it was.
  PictureItem item(&inst_);
  item.contentScaleX = 0.3f;
  item.SetupVertices(RECTF(0, 0, 0, 0), RECTF(), vp);
  EXPECT_FLOAT_EQ(item.contentScaleX, 0.3f);
  EXPECT_FLOAT_EQ(item.itemQuad[3], 0);
  EXPECT_FLOAT_EQ(item.itemQuad[4], 1);
  EXPECT_FLOAT_EQ(item.itemQuad[18], 1);
  EXPECT_FLOAT_EQ(item.itemQuad[19], 0);
  inst_.movieWidth = inst_.movieHeight = kSize;
}

TEST(ItemGeometry, HandlePointAndMipmapLevels) {
  PictureItem item(nullptr);
  qorRenderFrame f;
  f.viewport[2] = f.viewport[3] = 100;
  item.vertexScaleY = 0.5f;
  item.SetupTransform(&f);
  EXPECT_NEAR(item.vertices[8], 0.0f, 1e-6);
  EXPECT_NEAR(item.vertices[9], 0.5f * 1.2f, 1e-6);  // model 1.2, scaled by 0.5
  item.vertexScaleY = 1.0f;
  item.contentScaleY = 0;
  item.SetupTransform(&f);
  EXPECT_NEAR(item.vertices[9], 0.0f, 1e-6);  // a product of 0 keeps 1.1, squashed to 0

  struct {
    int vw, vh, view;
    int levels;
  } rows[] = {{3840, 2160, 960, 2}, {3840, 2160, 2560, 0}, {1920, 1080, 1920, 0}, {3840, 2160, 120, 4}};
  for (auto& r : rows) {
    PictureItem it(nullptr);
    it.videoWidth = r.vw;
    it.videoHeight = r.vh;
    int32_t vp[4] = {0, 0, r.view, r.view * 9 / 16};
    EXPECT_EQ(it.MipmapLevels(vp), r.levels) << r.view;
  }
  PictureItem zero(nullptr);
  zero.vertexScaleX = 0;
  int32_t vp[4] = {0, 0, 100, 100};
  EXPECT_EQ(zero.MipmapLevels(vp), 0);
}
