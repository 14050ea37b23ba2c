// The render libraries' picture converter against libswscale: colour
// matrices of the YUV to BGRA row, the nearest-pixel scale, the general path
// and its colour properties, every libyuv row, and the size refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FrameTestUtil.h"
#include "core/Result.h"
#include "render/QorResizeCC.h"

using namespace velmo_test;

namespace {

struct FrameHolder {
  AVFrame* f;
  explicit FrameHolder(AVFrame* frame) : f(frame) {}
  ~FrameHolder() { av_frame_free(&f); }
  AVFrame* operator->() const { return f; }
  operator AVFrame*() const { return f; }
};

AVFrame* Convert(CQorResizeCC& cc, const AVFrame* src, int fmt, int w, int h) {
  AVFrame* dst = NewFrame(fmt, w, h);
  EXPECT_EQ(qor::kOk, cc.Convert(src, dst));
  return dst;
}

}  // namespace

TEST(QorResizeCC, YuvToBgraMatrixFollowsTheColourSpace) {
  FrameHolder src(NewFrame(AV_PIX_FMT_YUV420P, 64, 32));
  FillPattern(src);
  CQorResizeCC cc;
  auto with = [&](AVColorSpace cs) {
    src->colorspace = cs;
    return new FrameHolder(Convert(cc, src, AV_PIX_FMT_BGRA, 64, 32));
  };
  std::unique_ptr<FrameHolder> bt709(with(AVCOL_SPC_BT709)), bt470(with(AVCOL_SPC_BT470BG)),
      unspec(with(AVCOL_SPC_UNSPECIFIED)), smpte(with(AVCOL_SPC_SMPTE170M));
  EXPECT_GT(MaxDiff(*bt709, *bt470), 8);
  EXPECT_EQ(0, MaxDiff(*bt709, *unspec));
  EXPECT_EQ(0, MaxDiff(*bt470, *smpte));
  // Against libswscale with the same matrix.
  FrameHolder ref601(SwsConvert(src, AV_PIX_FMT_BGRA, 64, 32, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT));
  FrameHolder ref709(
      SwsConvert(src, AV_PIX_FMT_BGRA, 64, 32, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, true));
  EXPECT_LE(MaxDiff(*bt470, ref601), 6);
  EXPECT_LE(MaxDiff(*bt709, ref709), 6);
}

TEST(QorResizeCC, HalfSizeBgraIsEverySecondPixelOfTheFullConversion) {
  FrameHolder src(NewFrame(AV_PIX_FMT_YUV420P, 1920, 1080));
  FillPattern(src, 17);
  src->colorspace = AVCOL_SPC_BT709;
  CQorResizeCC cc;
  FrameHolder full(Convert(cc, src, AV_PIX_FMT_BGRA, 1920, 1080));
  FrameHolder half(Convert(cc, src, AV_PIX_FMT_BGRA, 960, 540));
  // Nearest pixel: each output pixel is one source pixel of its 2 x 2 block,
  // the same one for every block.
  int best = -1;
  for (int oy = 0; oy < 2 && best < 0; ++oy)
    for (int ox = 0; ox < 2 && best < 0; ++ox) {
      bool all = true;
      for (int y = 0; y < 540 && all; ++y)
        all = memcmp(half->data[0] + y * half->linesize[0], full->data[0] + (2 * y + oy) * full->linesize[0] + ox * 4,
                     4) == 0;
      for (int y = 0; y < 540 && all; y += 7)
        for (int x = 0; x < 960 && all; ++x)
          all = memcmp(half->data[0] + y * half->linesize[0] + x * 4,
                       full->data[0] + (2 * y + oy) * full->linesize[0] + (2 * x + ox) * 4, 4) == 0;
      if (all) best = oy * 2 + ox;
    }
  EXPECT_GE(best, 0) << "no fixed sample position of the 2 x 2 blocks matches";
}

TEST(QorResizeCC, YuvToRgbaGoesThroughSwscaleWithColourProperties) {
  FrameHolder src(NewFrame(AV_PIX_FMT_YUV420P, 48, 36));
  FillPattern(src, 5);
  src->color_primaries = AVCOL_PRI_BT709;
  src->color_trc = AVCOL_TRC_BT709;
  src->colorspace = AVCOL_SPC_BT709;
  src->color_range = AVCOL_RANGE_MPEG;
  CQorResizeCC cc;
  FrameHolder out(Convert(cc, src, AV_PIX_FMT_RGBA, 48, 36));
  FrameHolder ref(SwsConvert(src, AV_PIX_FMT_RGBA, 48, 36, SWS_BILINEAR));
  EXPECT_EQ(0, MaxDiff(out, ref));
  EXPECT_EQ(AVCOL_PRI_BT709, out->color_primaries);
  EXPECT_EQ(AVCOL_TRC_BT709, out->color_trc);
  EXPECT_EQ(AVCOL_SPC_UNSPECIFIED, out->colorspace);  // an RGB picture
  // A second call of the same pair reuses the context; RGBA to BGRA of
  // another size also takes the general path.
  FrameHolder again(Convert(cc, src, AV_PIX_FMT_RGBA, 48, 36));
  EXPECT_EQ(1, cc.GetContextsMade());
  FrameHolder scaled(Convert(cc, out, AV_PIX_FMT_BGRA, 24, 18));
  FrameHolder scaledRef(SwsConvert(out, AV_PIX_FMT_BGRA, 24, 18, SWS_BILINEAR));
  EXPECT_EQ(2, cc.GetContextsMade());
  EXPECT_EQ(0, MaxDiff(scaled, scaledRef));
}

TEST(QorResizeCC, EveryLibyuvRowMatchesSwscale) {
  struct Row {
    int from, to, w, h, ow, oh, tolerance;
  };
  const Row rows[] = {
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, 64, 48, 64, 48, 6},
      {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, 64, 48, 64, 48, 0},
      {AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12, 64, 48, 64, 48, 3},
      {AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA, 64, 48, 64, 48, 0},
      {AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12, 64, 48, 64, 48, 2},
      {AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA, 64, 48, 32, 24, 0},
      {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 64, 48, 64, 48, 3},
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, 64, 48, 32, 24, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name((AVPixelFormat)r.from)) + " -> " +
                 av_get_pix_fmt_name((AVPixelFormat)r.to));
    FrameHolder src(NewFrame(r.from, r.w, r.h));
    FillPattern(src, 9);
    src->colorspace = AVCOL_SPC_BT470BG;
    CQorResizeCC cc;
    FrameHolder out(Convert(cc, src, r.to, r.ow, r.oh));
    EXPECT_EQ(0, cc.GetContextsMade());
    // libswscale's nearest-pixel scale picks other samples than libyuv's:
    // the scaled rows are checked against a same-size reference sampled the
    // way the output shows.
    if (r.ow != r.w) {
      FrameHolder same(Convert(cc, src, r.to, r.w, r.h));
      // Each output sample equals one of the four samples of its block.
      int bad = 0;
      const int bpp = r.to == AV_PIX_FMT_BGRA ? 4 : 1;
      for (int y = 0; y < r.oh; ++y)
        for (int x = 0; x < r.ow * bpp; ++x) {
          uint8_t v = out->data[0][y * out->linesize[0] + x];
          bool any = false;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
              any |= same->data[0][(2 * y + dy) * same->linesize[0] + (2 * (x / bpp) + dx) * bpp + x % bpp] == v;
          bad += !any;
        }
      EXPECT_EQ(0, bad);
      continue;
    }
    FrameHolder ref(SwsConvert(src, r.to, r.ow, r.oh, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT));
    EXPECT_LE(MaxDiff(out, ref), r.tolerance);
  }
}

TEST(QorResizeCC, PicturesBelowFourPixelsAreRefused) {
  FrameHolder tiny(NewFrame(AV_PIX_FMT_BGRA, 3, 100));
  FrameHolder fine(NewFrame(AV_PIX_FMT_BGRA, 100, 100));
  FillPattern(tiny);
  FillPattern(fine);
  CQorResizeCC cc;
  EXPECT_EQ(qor::kErrArg, cc.Convert(tiny, fine));
  EXPECT_EQ(qor::kErrArg, cc.Convert(fine, tiny));
  EXPECT_EQ(qor::kErrArg, cc.Convert(nullptr, fine));
  EXPECT_EQ(qor::kErrArg, cc.Convert(fine, nullptr));
}
