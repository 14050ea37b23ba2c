// Picture scaling and pixel-format conversion checked against the ffmpeg
// command-line tool (swscale) on the same raw pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/FFMpegResizeCC.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

using velmo_test::MakeMedia;
using velmo_test::ReadFileText;

const int kW = 64, kH = 48;

// A smooth picture (ramps in luma and both chroma planes), so that scalers
// with different kernels agree closely and the comparison measures the
// conversion, not the filter.
std::string GradientYuv() {
  return MakeMedia(
      "resize_gradient_64x48.rawvideo",
      {"-f", "lavfi", "-i", "nullsrc=s=64x48:d=1,format=yuv420p,geq=lum='40+X*2+Y*1.5':cb='90+X*1.2':cr='170-Y*1.5'",
       "-frames:v", "1", "-pix_fmt", "yuv420p"});
}

// The gradient converted by ffmpeg into another raw format and size.
// `vf` is the scale filter's option text.
std::string Reference(const std::string& name, const std::string& vf, const std::string& pixFmt,
                      const std::string& inFmt = "yuv420p", const std::string& input = GradientYuv()) {
  return MakeMedia(name, {"-f", "rawvideo", "-pix_fmt", inFmt, "-s", "64x48", "-i", input, "-vf",
                          "scale=" + vf + ":flags=bilinear", "-pix_fmt", pixFmt});
}

// Input in another pixel format, made by ffmpeg from the gradient.
std::string SourceIn(const std::string& pixFmt) {
  return Reference("resize_src_" + pixFmt + ".rawvideo", "64:48:in_color_matrix=bt601:out_color_matrix=bt601", pixFmt);
}

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

FramePtr NewFrame(AVPixelFormat fmt, int w, int h) {
  FramePtr f(av_frame_alloc());
  f->format = fmt;
  f->width = w;
  f->height = h;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 32), 0);
  return f;
}

// A frame holding a packed raw picture (as ffmpeg writes it, no padding).
FramePtr FrameFromRaw(const std::string& path, AVPixelFormat fmt, int w, int h) {
  std::string raw = ReadFileText(path);
  int need = av_image_get_buffer_size(fmt, w, h, 1);
  EXPECT_EQ((int)raw.size(), need) << path;
  FramePtr f = NewFrame(fmt, w, h);
  uint8_t* data[4];
  int lines[4];
  av_image_fill_arrays(data, lines, reinterpret_cast<const uint8_t*>(raw.data()), fmt, w, h, 1);
  av_image_copy(f->data, f->linesize, const_cast<const uint8_t**>(data), lines, fmt, w, h);
  return f;
}

std::string FrameBytes(const AVFrame* f) {
  int size = av_image_get_buffer_size((AVPixelFormat)f->format, f->width, f->height, 1);
  std::string out((size_t)size, '\0');
  av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(&out[0]), size, f->data, f->linesize, (AVPixelFormat)f->format,
                          f->width, f->height, 1);
  return out;
}

struct Diff {
  int max = 0;
  double mean = 0;
};

Diff Compare(const std::string& a, const std::string& b) {
  Diff d;
  EXPECT_EQ(a.size(), b.size());
  size_t n = std::min(a.size(), b.size());
  if (n == 0) return d;
  double sum = 0;
  for (size_t i = 0; i < n; i++) {
    int v = std::abs((int)(uint8_t)a[i] - (int)(uint8_t)b[i]);
    d.max = std::max(d.max, v);
    sum += v;
  }
  d.mean = sum / (double)n;
  return d;
}

}  // namespace

// YUV420P to RGBA and BGRA: the colour space tag picks the matrix (BT.601 for
// RGB, BT.470BG and SMPTE 170M; BT.709 for everything else, unspecified
// included), with or without a size change.
TEST(ResizeCC, Yuv420ToRgbFollowsTheColourSpaceTag) {
  struct Case {
    const char* name;
    AVColorSpace tag;
    const char* matrix;
    AVPixelFormat dst;
    int w, h;
  } cases[] = {
      {"709_rgba", AVCOL_SPC_BT709, "bt709", AV_PIX_FMT_RGBA, kW, kH},
      {"unspec_rgba", AVCOL_SPC_UNSPECIFIED, "bt709", AV_PIX_FMT_RGBA, kW, kH},
      {"170m_rgba", AVCOL_SPC_SMPTE170M, "bt601", AV_PIX_FMT_RGBA, kW, kH},
      {"470bg_bgra", AVCOL_SPC_BT470BG, "bt601", AV_PIX_FMT_BGRA, kW, kH},
      {"709_bgra", AVCOL_SPC_BT709, "bt709", AV_PIX_FMT_BGRA, kW, kH},
      {"709_rgba_down", AVCOL_SPC_BT709, "bt709", AV_PIX_FMT_RGBA, 32, 24},
      {"170m_bgra_up", AVCOL_SPC_SMPTE170M, "bt601", AV_PIX_FMT_BGRA, 96, 72},
  };
  CFFMpegResizeCC resize(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePtr src = FrameFromRaw(GradientYuv(), AV_PIX_FMT_YUV420P, kW, kH);
    src->colorspace = c.tag;
    FramePtr dst = NewFrame(c.dst, c.w, c.h);
    ASSERT_EQ(resize.Convert(src.get(), dst.get()), 0);
    std::string fmt = av_get_pix_fmt_name(c.dst);
    std::string ref = Reference(
        std::string("resize_ref_") + c.matrix + "_" + fmt + "_" + std::to_string(c.w) + ".rawvideo",
        std::to_string(c.w) + ":" + std::to_string(c.h) + ":in_color_matrix=" + c.matrix + ":in_range=tv", fmt);
    // libyuv and swscale round their matrices differently; a size change
    // adds the difference between their bilinear filters.
    Diff d = Compare(FrameBytes(dst.get()), ReadFileText(ref));
    EXPECT_LE(d.max, c.w == kW ? 6 : 10);
    EXPECT_LT(d.mean, 1.5);
  }
}

// The two matrices really differ on this picture, so the test above tells
// them apart.
TEST(ResizeCC, MatricesAreDistinguishable) {
  std::string a =
      ReadFileText(Reference("resize_ref_bt709_rgba_64.rawvideo", "64:48:in_color_matrix=bt709:in_range=tv", "rgba"));
  std::string b =
      ReadFileText(Reference("resize_ref_bt601_rgba_64.rawvideo", "64:48:in_color_matrix=bt601:in_range=tv", "rgba"));
  EXPECT_GT(Compare(a, b).max, 10);
}

// A following call with another source size rebuilds the kept intermediate
// picture (a stale one would be read or written out of bounds).
TEST(ResizeCC, IntermediateFollowsSourceSize) {
  CFFMpegResizeCC resize(nullptr);
  FramePtr dst = NewFrame(AV_PIX_FMT_RGBA, 16, 12);
  for (int w : {64, 32, 96}) {
    FramePtr src = NewFrame(AV_PIX_FMT_YUV420P, w, w * 3 / 4);
    // Mid grey: every output pixel is the same grey whatever the size.
    memset(src->data[0], 126, (size_t)src->linesize[0] * src->height);
    memset(src->data[1], 128, (size_t)src->linesize[1] * (src->height / 2));
    memset(src->data[2], 128, (size_t)src->linesize[2] * (src->height / 2));
    ASSERT_EQ(resize.Convert(src.get(), dst.get()), 0);
    for (int y = 0; y < dst->height; y++)
      for (int x = 0; x < dst->width; x++) {
        const uint8_t* p = dst->data[0] + y * dst->linesize[0] + x * 4;
        ASSERT_NEAR(p[0], 128, 2);
        ASSERT_EQ(p[3], 255);
      }
  }
}

// The other libyuv paths and the libswscale fallback against ffmpeg.
TEST(ResizeCC, OtherPairsMatchFfmpeg) {
  struct Case {
    const char* name;
    const char* srcFmt;
    const char* dstFmt;
    int w, h;
    const char* vfExtra;
    int maxDiff;
    double meanDiff = 0.5;
  } cases[] = {
      {"nv12_to_yuv420p", "nv12", "yuv420p", kW, kH, "", 0},                                      // libyuv, exact
      {"nv12_to_yuv420p_scaled", "nv12", "yuv420p", 32, 24, "", 3},                               // swscale
      {"rgba_to_yuv420p", "rgba", "yuv420p", kW, kH, ":out_color_matrix=bt601:out_range=tv", 4},  // libyuv BT.601
      {"rgba_to_nv12", "rgba", "nv12", kW, kH, ":out_color_matrix=bt601:out_range=tv", 4},
      {"yuv444p_to_nv12", "yuv444p", "nv12", kW, kH, "", 3},
      {"rgba_scaled", "rgba", "rgba", 96, 72, "", 6, 2.0},
      {"yuv420p_scaled", "yuv420p", "yuv420p", 40, 30, "", 6},
      {"yuv420p_to_yuv444p", "yuv420p", "yuv444p", kW, kH, "", 3},  // swscale
      {"yuvj420p_to_rgba", "yuvj420p", "rgba", kW, kH, ":in_color_matrix=bt601", 6},
      {"bgra_to_rgb24_scaled", "bgra", "rgb24", 48, 36, "", 6},
  };
  CFFMpegResizeCC resize(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AVPixelFormat sf = av_get_pix_fmt(c.srcFmt), df = av_get_pix_fmt(c.dstFmt);
    std::string input = std::string(c.srcFmt) == "yuv420p" ? GradientYuv() : SourceIn(c.srcFmt);
    FramePtr src = FrameFromRaw(input, sf, kW, kH);
    FramePtr dst = NewFrame(df, c.w, c.h);
    ASSERT_EQ(resize.Convert(src.get(), dst.get()), 0);
    std::string ref = Reference(std::string("resize_ref_") + c.name + ".rawvideo",
                                std::to_string(c.w) + ":" + std::to_string(c.h) + c.vfExtra, c.dstFmt, c.srcFmt, input);
    Diff d = Compare(FrameBytes(dst.get()), ReadFileText(ref));
    EXPECT_LE(d.max, c.maxDiff);
    EXPECT_LE(d.mean, c.meanDiff);
  }
}

// A full-range YUVJ420P source goes through libswscale and takes the colour
// properties on: an RGB target gets an unspecified colour space and, as only
// one side carries the full-range format, an unspecified range.
TEST(ResizeCC, SwscaleCopiesColourProperties) {
  CFFMpegResizeCC resize(nullptr);
  FramePtr src = FrameFromRaw(SourceIn("yuvj420p"), AV_PIX_FMT_YUVJ420P, kW, kH);
  src->colorspace = AVCOL_SPC_BT709;
  src->color_primaries = AVCOL_PRI_BT709;
  src->color_trc = AVCOL_TRC_BT709;
  FramePtr dst = NewFrame(AV_PIX_FMT_RGBA, kW, kH);
  dst->color_range = AVCOL_RANGE_JPEG;
  ASSERT_EQ(resize.Convert(src.get(), dst.get()), 0);
  EXPECT_EQ(dst->colorspace, AVCOL_SPC_UNSPECIFIED);
  EXPECT_EQ(dst->color_primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(dst->color_trc, AVCOL_TRC_BT709);
  EXPECT_EQ(dst->color_range, AVCOL_RANGE_UNSPECIFIED);
}

// FrameScale makes the target frame and fills it through the converter: the
// same picture as ffmpeg's scaler; a pair that cannot be converted gives none.
TEST(ResizeCC, FrameScaleMakesTheScaledFrame) {
  std::string input = SourceIn("rgba");
  FramePtr src = FrameFromRaw(input, AV_PIX_FMT_RGBA, kW, kH);
  FramePtr half(FrameScale(src.get(), 32, 24, AV_PIX_FMT_RGBA));
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->width, 32);
  EXPECT_EQ(half->height, 24);
  EXPECT_EQ(half->format, AV_PIX_FMT_RGBA);
  std::string ref = Reference("resize_ref_framescale.rawvideo", "32:24", "rgba", "rgba", input);
  Diff d = Compare(FrameBytes(half.get()), ReadFileText(ref));
  EXPECT_LE(d.max, 6);
  EXPECT_LE(d.mean, 2.0);
  EXPECT_EQ(FrameScale(src.get(), 32, 24, AV_PIX_FMT_VAAPI), nullptr);
  EXPECT_EQ(FrameScale(nullptr, 32, 24, AV_PIX_FMT_RGBA), nullptr);
}

TEST(ResizeCC, RefusesBadFrames) {
  CFFMpegResizeCC resize(nullptr);
  FramePtr ok = NewFrame(AV_PIX_FMT_RGBA, 8, 8);
  FramePtr small = NewFrame(AV_PIX_FMT_RGBA, 3, 3);
  FramePtr thin = NewFrame(AV_PIX_FMT_YUV420P, 16, 3);
  EXPECT_EQ(resize.Convert(nullptr, ok.get()), qor::kErrArg);
  EXPECT_EQ(resize.Convert(ok.get(), nullptr), qor::kErrArg);
  EXPECT_EQ(resize.Convert(small.get(), ok.get()), qor::kErrArg);
  EXPECT_EQ(resize.Convert(ok.get(), small.get()), qor::kErrArg);
  EXPECT_EQ(resize.Convert(thin.get(), ok.get()), qor::kErrArg);
  // A frame without its buffers is refused rather than written through.
  FramePtr empty(av_frame_alloc());
  empty->format = AV_PIX_FMT_RGBA;
  empty->width = 8;
  empty->height = 8;
  EXPECT_EQ(resize.Convert(ok.get(), empty.get()), qor::kErrArg);
  // A pair libswscale cannot convert.
  FramePtr pal = NewFrame(AV_PIX_FMT_RGBA, 8, 8);
  pal->format = AV_PIX_FMT_VAAPI;
  EXPECT_EQ(resize.Convert(ok.get(), pal.get()), qor::kErrFailed);
}
