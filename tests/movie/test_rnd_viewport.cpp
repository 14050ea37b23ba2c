// The composition renderer draws a picture into the view rectangle the
// picture carries (its crop fields), or over the whole target without one.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "core/Result.h"
#include "movie/MovieRnd.h"
#include "support/TestGL.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// A white 4:2:0 picture of 16 x 16.
AVFrame* WhitePicture() {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 16;
  f->height = 16;
  av_frame_get_buffer(f, 32);
  for (int y = 0; y < 16; ++y) memset(f->data[0] + y * f->linesize[0], 255, 16);
  for (int y = 0; y < 8; ++y) {
    memset(f->data[1] + y * f->linesize[1], 128, 8);
    memset(f->data[2] + y * f->linesize[2], 128, 8);
  }
  return f;
}

int Red(int x, int y) {
  unsigned char px[4];
  velmo_test::ReadPixelRGBA(x, y, px);
  return px[0];
}

}  // namespace

TEST(MovieRndViewport, DrawUsesThePicturesViewRectangle) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  struct Case {
    size_t l, t, r, b;
    int insideX, insideY, outsideX, outsideY;
  } cases[] = {
      {8, 16, 40, 48, 20, 30, 2, 2},  // the rectangle only
      {0, 0, 0, 0, 2, 2, -1, -1},     // no rectangle: the whole target
  };
  for (const Case& c : cases) {
    CMovieRnd rnd(nullptr);
    rnd.SetRenderSize(64, 64, 1.0f, 1.0f);
    ASSERT_EQ(rnd.CreateProgram(), 0);
    ASSERT_EQ(rnd.PrepareTarget(64, 64, true), 0);
    AVFrame* pic = WhitePicture();
    pic->crop_left = c.l;
    pic->crop_top = c.t;
    pic->crop_right = c.r;
    pic->crop_bottom = c.b;
    qorRenderFrame out;
    EXPECT_EQ(rnd.Draw(&out, pic), 0);
    glFinish();
    EXPECT_GT(Red(c.insideX, c.insideY), 200) << c.r;
    if (c.outsideX >= 0) {
      EXPECT_LT(Red(c.outsideX, c.outsideY), 20);
      EXPECT_LT(Red(20, 60), 20);
      EXPECT_LT(Red(50, 30), 20);
    } else {
      EXPECT_GT(Red(60, 60), 200);
    }
    av_frame_free(&pic);
  }
  EXPECT_EQ(CMovieRnd(nullptr).Draw(nullptr, nullptr), qor::kErrArg);
}
