// Decoded-picture colour conversion on Mesa's GL 3.3 core: pictures of many
// pixel formats, colour matrices and ranges are drawn by TextureConvert, read
// back and compared with swscale's own conversion of the same picture to RGB.
// Also covers the orientation matrix, the texture rectangle, the binder
// choice, decoded clips and hardware (Vulkan) surfaces copied to memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseLog.h"
#include "core/PixelKind.h"
#include "core/ShaderImp.h"
#include "media/TextureBinderCuda.h"
#include "media/TextureBinderHwTransfer.h"
#include "media/TextureConvert.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TestGL.h"
#include "support/TestProcess.h"
#include "core/Result.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

const int kW = 64, kH = 48;
const int kBlock = 16;  // the test picture is 4 x 3 blocks of one colour each

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

FramePtr NewFrame(AVPixelFormat fmt, int w, int h) {
  FramePtr f(av_frame_alloc());
  f->format = fmt;
  f->width = w;
  f->height = h;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  return f;
}

// 4 x 3 blocks of saturated, grey and mixed colours.
FramePtr BlockPicture() {
  static const uint8_t colours[12][3] = {
      {255, 255, 255}, {0, 0, 0},     {255, 0, 0},     {0, 255, 0},    {0, 0, 255},    {255, 255, 0},
      {0, 255, 255},   {255, 0, 255}, {128, 128, 128}, {200, 100, 50}, {30, 180, 220}, {90, 60, 150},
  };
  FramePtr f = NewFrame(AV_PIX_FMT_RGB24, kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* c = colours[(y / kBlock) * (kW / kBlock) + x / kBlock];
      memcpy(f->data[0] + y * f->linesize[0] + x * 3, c, 3);
    }
  return f;
}

bool IsYuvLike(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  return d && !(d->flags & AV_PIX_FMT_FLAG_RGB);
}

// swscale conversion with an explicit colour matrix and ranges (sizes kept).
FramePtr Convert(const AVFrame* src, AVPixelFormat dst, AVColorSpace spc, bool srcFull, bool dstFull) {
  SwsContext* sws = sws_getContext(src->width, src->height, (AVPixelFormat)src->format, src->width, src->height, dst,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr) << av_get_pix_fmt_name((AVPixelFormat)src->format) << " -> " << av_get_pix_fmt_name(dst);
  if (!sws) return nullptr;
  const int* coef = sws_getCoefficients(spc == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  sws_setColorspaceDetails(sws, coef, srcFull ? 1 : 0, coef, dstFull ? 1 : 0, 0, 1 << 16, 1 << 16);
  FramePtr out = NewFrame(dst, src->width, src->height);
  sws_scale(sws, src->data, src->linesize, 0, src->height, out->data, out->linesize);
  sws_freeContext(sws);
  out->colorspace = IsYuvLike(dst) ? spc : AVCOL_SPC_UNSPECIFIED;
  out->color_range = IsYuvLike(dst) ? (dstFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG) : AVCOL_RANGE_UNSPECIFIED;
  out->color_primaries = spc == AVCOL_SPC_BT709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  out->color_trc = spc == AVCOL_SPC_BT709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  return out;
}

bool IsFull(const AVFrame* f) {
  return f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P || f->format == AV_PIX_FMT_YUVJ444P;
}

// swscale's RGB picture of a frame, by the frame's own colour tags.
FramePtr OracleRgb(const AVFrame* f) { return Convert(f, AV_PIX_FMT_RGB24, f->colorspace, IsFull(f), true); }

// An RGBA framebuffer of the picture's size, bound for drawing and reading,
// cleared to (0.2, 0.4, 0.6, 1).
class Target : public velmo_test::FramebufferTarget {
 public:
  Target(int w, int h) : FramebufferTarget(w, h, 0.2f, 0.4f, 0.6f, 1.0f) {}
};

// Draws `f` with TextureConvert into a fresh target and reads it back. The
// record gets the unit source rectangle, so framebuffer row 0 holds picture
// row 0.
std::vector<uint8_t> Draw(TextureConvert& conv, AVFrame* f, int32_t* result = nullptr, int orientation = 0) {
  qorRenderFrame rec;
  EXPECT_EQ(FrameRenderFrameCopy(f, &rec, true), 0);
  rec.orientation = orientation;
  Target target(f->width, f->height);
  int32_t r = conv.Render(&rec);
  if (result) *result = r;
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  return target.Read();
}

struct Diff {
  int maxInterior = 0;  // inside the blocks, away from colour edges
  double mean = 0;      // whole picture
};

Diff Compare(const std::vector<uint8_t>& rgba, const AVFrame* rgb, int margin = 3) {
  Diff d;
  double sum = 0;
  for (int y = 0; y < rgb->height; ++y)
    for (int x = 0; x < rgb->width; ++x)
      for (int c = 0; c < 3; ++c) {
        int v = std::abs((int)rgba[((size_t)y * rgb->width + x) * 4 + c] -
                         (int)rgb->data[0][y * rgb->linesize[0] + x * 3 + c]);
        sum += v;
        int bx = x % kBlock, by = y % kBlock;
        if (bx >= margin && bx < kBlock - margin && by >= margin && by < kBlock - margin)
          d.maxInterior = std::max(d.maxInterior, v);
      }
  d.mean = sum / (rgb->width * rgb->height * 3.0);
  return d;
}

// The caller's rule for pictures TextureConvert does not take: NV12 up to
// 8 bits per component, P010 above.
FramePtr CallerConvert(const AVFrame* f) {
  AVPixelFormat to = FrameGetBitDepth(f) > 8 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
  FramePtr out = Convert(f, to, f->colorspace, IsFull(f), IsFull(f));
  out->color_range = IsFull(f) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return out;
}

using velmo_test::LogCapture;

class ColorConvTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gl_.ok()); }
  velmo_test::GLContext gl_;
  LogCapture capture_;
};

TEST(ColorConvSupport, IsSupportedTable) {
  TextureConvert conv(nullptr);
  const AVPixelFormat yes[] = {
      AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P,    AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUVJ444P,    AV_PIX_FMT_NV12,
      AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV444P16LE, AV_PIX_FMT_P010LE,
      AV_PIX_FMT_P016LE,      AV_PIX_FMT_BGR24,       AV_PIX_FMT_RGB24,       AV_PIX_FMT_BGRA,        AV_PIX_FMT_RGBA,
      AV_PIX_FMT_CUDA,        AV_PIX_FMT_D3D11,       AV_PIX_FMT_VAAPI,
  };
  for (AVPixelFormat f : yes) EXPECT_EQ(conv.IsSupported(f), 0) << av_get_pix_fmt_name(f);
  const AVPixelFormat no[] = {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_GRAY8,
                              AV_PIX_FMT_ARGB,    AV_PIX_FMT_P010BE,      AV_PIX_FMT_NONE};
  for (AVPixelFormat f : no) EXPECT_EQ(conv.IsSupported(f), qor::kErrFormat) << f;
}

// Every format, matrix and range against swscale. Formats TextureConvert
// does not take are first converted the way its callers do.
TEST_F(ColorConvTest, MatchesSwscaleAcrossFormatsMatricesAndRanges) {
  struct Case {
    AVPixelFormat fmt;
    bool yuv;  // false: RGB formats, drawn once
    int tol;   // largest difference allowed inside the blocks
  } cases[] = {
      {AV_PIX_FMT_YUV420P, true, 3},     {AV_PIX_FMT_NV12, true, 3},        {AV_PIX_FMT_YUV444P, true, 3},
      {AV_PIX_FMT_P010LE, true, 3},      {AV_PIX_FMT_P016LE, true, 3},      {AV_PIX_FMT_YUV420P10LE, true, 3},
      {AV_PIX_FMT_YUV420P12LE, true, 3}, {AV_PIX_FMT_YUV420P16LE, true, 3}, {AV_PIX_FMT_YUV444P16LE, true, 3},
      {AV_PIX_FMT_YUV422P, true, 3},     {AV_PIX_FMT_YUV444P10LE, true, 3}, {AV_PIX_FMT_GRAY8, true, 3},
      {AV_PIX_FMT_RGBA, false, 0},       {AV_PIX_FMT_BGRA, false, 0},       {AV_PIX_FMT_RGB24, false, 0},
      {AV_PIX_FMT_BGR24, false, 0},
  };
  const AVColorSpace matrices[] = {AVCOL_SPC_SMPTE170M, AVCOL_SPC_BT709};
  FramePtr ref = BlockPicture();
  TextureConvert conv(nullptr);
  for (const Case& c : cases) {
    for (AVColorSpace spc : matrices) {
      for (bool full : {false, true}) {
        if (!c.yuv && (spc != AVCOL_SPC_SMPTE170M || full)) continue;
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.fmt)) + (spc == AVCOL_SPC_BT709 ? " bt709" : " bt601") +
                     (full ? " full" : " limited"));
        FramePtr pic = Convert(ref.get(), c.fmt, spc, true, full);
        ASSERT_TRUE(pic);
        // swscale draws limited-range grey without expanding its range; the
        // same picture made in full range gives the RGB it stands for.
        FramePtr oracle = c.fmt == AV_PIX_FMT_GRAY8 && !full
                              ? OracleRgb(Convert(ref.get(), c.fmt, spc, true, true).get())
                              : OracleRgb(pic.get());
        // The caller's conversion for formats TextureConvert does not take.
        FramePtr converted = conv.IsSupported(pic->format) == 0 ? nullptr : CallerConvert(pic.get());
        AVFrame* drawn = converted ? converted.get() : pic.get();
        int32_t r = -99;
        std::vector<uint8_t> px = Draw(conv, drawn, &r);
        EXPECT_EQ(r, 0);
        Diff d = Compare(px, oracle.get());
        EXPECT_LE(d.maxInterior, c.tol);
        // Without chroma subsampling the block edges agree as well.
        if (av_pix_fmt_desc_get((AVPixelFormat)drawn->format)->log2_chroma_w == 0) {
          EXPECT_LT(d.mean, 1.0);
        }
        for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 255) << "alpha at " << i / 4;
      }
    }
  }
  EXPECT_EQ(LogCapture::Count("Bind Texture Fail"), 0);
}

// Full-range formats by name (YUVJ) need no range tag.
TEST_F(ColorConvTest, YuvjFormatsAreFullRange) {
  FramePtr ref = BlockPicture();
  TextureConvert conv(nullptr);
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ444P}) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    FramePtr pic = Convert(ref.get(), fmt, AVCOL_SPC_BT470BG, true, true);
    pic->color_range = AVCOL_RANGE_UNSPECIFIED;
    FramePtr oracle = OracleRgb(pic.get());
    Diff d = Compare(Draw(conv, pic.get()), oracle.get());
    EXPECT_LE(d.maxInterior, 3);
    // Black and white come out exactly.
    std::vector<uint8_t> px = Draw(conv, pic.get());
    EXPECT_EQ(px[(8 * kW + 8) * 4], 255);
    EXPECT_EQ(px[(8 * kW + 24) * 4], 0);
  }
}

// An unspecified matrix is drawn as BT.601, as swscale does.
TEST_F(ColorConvTest, UnspecifiedMatrixIsBt601) {
  FramePtr ref = BlockPicture();
  FramePtr pic = Convert(ref.get(), AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, true, false);
  FramePtr oracle = OracleRgb(pic.get());
  pic->colorspace = AVCOL_SPC_UNSPECIFIED;
  TextureConvert conv(nullptr);
  EXPECT_LE(Compare(Draw(conv, pic.get()), oracle.get()).maxInterior, 3);
}

// The first frame of an H.264 clip made by ffmpeg, decoded with libavcodec.
FramePtr DecodeFirstFrame(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  avformat_find_stream_info(fmt, nullptr);
  int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = stream >= 0 ? avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id) : nullptr;
  AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
  FramePtr frame(av_frame_alloc());
  bool got = false;
  if (dec && avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) >= 0 &&
      avcodec_open2(dec, codec, nullptr) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    while (!got && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == stream && avcodec_send_packet(dec, pkt) >= 0)
        got = avcodec_receive_frame(dec, frame.get()) >= 0;
      av_packet_unref(pkt);
    }
    if (!got && avcodec_send_packet(dec, nullptr) >= 0) got = avcodec_receive_frame(dec, frame.get()) >= 0;
    av_packet_free(&pkt);
  }
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return got ? std::move(frame) : nullptr;
}

// Decoded pictures straight from the decoder (its own strides, tags and, for
// full-range H.264, the YUVJ format) against swscale's conversion of the same
// picture. The clips hold smooth colour ramps, so the two chroma filters
// agree and the whole picture is compared.
TEST_F(ColorConvTest, DecodedClipsMatchSwscale) {
  struct Case {
    const char* name;
    const char* pixFmt;
    const char* decoded;
    const char* matrix;
    const char* range;
  } cases[] = {
      {"conv_ramp_420_709_tv.mp4", "yuv420p", "yuv420p", "bt709", "tv"},
      {"conv_ramp_420_601_pc.mp4", "yuv420p", "yuvj420p", "bt470bg", "pc"},
      {"conv_ramp_444_709_tv.mp4", "yuv444p", "yuv444p", "bt709", "tv"},
      {"conv_ramp_420p10_709_tv.mp4", "yuv420p10le", "yuv420p10le", "bt709", "tv"},
  };
  TextureConvert conv(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string vf = std::string("scale=out_color_matrix=") + c.matrix + ":out_range=" + c.range;
    std::string path = velmo_test::MakeMedia(
        c.name,
        {"-f", "lavfi", "-i",
         "nullsrc=s=64x48:r=25:d=0.2,format=gbrp,geq=r='60+X*1.2':g='200-Y*1.5':b='80+X*0.6+Y*0.8'", "-vf", vf, "-c:v",
         "libx264", "-pix_fmt", c.pixFmt, "-colorspace", c.matrix, "-color_range", c.range, "-qp", "0"});
    FramePtr f = DecodeFirstFrame(path);
    ASSERT_TRUE(f);
    ASSERT_EQ(av_get_pix_fmt_name((AVPixelFormat)f->format), std::string(c.decoded));
    ASSERT_EQ(std::string(av_color_space_name(f->colorspace)), c.matrix);
    ASSERT_EQ(conv.IsSupported(f->format), 0);
    // Each chroma sample of swscale's point sampling covers its own 2 x 2
    // pixels, which on average matches GL's bilinear sampling at the chroma
    // sample centres; the gentle ramps keep the two within a few levels.
    SwsContext* sws =
        sws_getContext(f->width, f->height, (AVPixelFormat)f->format, f->width, f->height, AV_PIX_FMT_RGB24,
                       SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const int* coef = sws_getCoefficients(f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, coef, IsFull(f.get()), coef, 1, 0, 1 << 16, 1 << 16);
    FramePtr oracle = NewFrame(AV_PIX_FMT_RGB24, f->width, f->height);
    sws_scale(sws, f->data, f->linesize, 0, f->height, oracle->data, oracle->linesize);
    sws_freeContext(sws);
    // Deep samples are scaled to the 8-bit levels with 1023.98 for 1024,
    // which costs at most about one level.
    Diff d = Compare(Draw(conv, f.get()), oracle.get(), 0);
    EXPECT_LE(d.maxInterior, 4);
    EXPECT_LT(d.mean, 1.5);
  }
}

TEST(ColorConvMatrix, PositionMatrixByOrientation) {
  struct Case {
    int orientation;
    float m[4];  // column-major
  } cases[] = {
      {0, {1, 0, 0, 1}},  {4, {0, 1, -1, 0}}, {5, {-1, 0, 0, -1}},
      {3, {0, -1, 1, 0}}, {6, {1, 0, 0, -1}}, {7, {-1, 0, 0, 1}},
      {9, {1, 0, 0, 1}},  {-1, {1, 0, 0, 1}}, {1, {0, -1080.0f / 1920, -1920.0f / 1080, 0}},
  };
  for (const Case& c : cases) {
    glm::mat2 m = TextureConvert::PositionMatrix(1920, 1080, c.orientation);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(m[i / 2][i % 2], c.m[i], 1e-5) << "orientation " << c.orientation << " [" << i << "]";
  }
  EXPECT_FLOAT_EQ(TextureConvert::ColorBitsScale(QOR_PIX_YUV420P10), 64.0f);
  EXPECT_FLOAT_EQ(TextureConvert::ColorBitsScale(QOR_PIX_YUV420P12), 16.0f);
  EXPECT_FLOAT_EQ(TextureConvert::ColorBitsScale(QOR_PIX_P010), 1.0f);
  EXPECT_FLOAT_EQ(TextureConvert::ColorBitsScale(QOR_PIX_YUV420P), 1.0f);
}

// Orientation codes turn the drawn picture: 5 by 180 degrees, 4 by 90 on a
// square picture, 6 and 7 mirror it.
TEST_F(ColorConvTest, OrientationTurnsThePicture) {
  FramePtr wide = BlockPicture();
  FramePtr pic = Convert(wide.get(), AV_PIX_FMT_RGBA, AVCOL_SPC_UNSPECIFIED, true, true);
  TextureConvert conv(nullptr);
  std::vector<uint8_t> plain = Draw(conv, pic.get());
  auto at = [](const std::vector<uint8_t>& px, int w, int x, int y) {
    return std::vector<uint8_t>(px.begin() + ((size_t)y * w + x) * 4, px.begin() + ((size_t)y * w + x) * 4 + 4);
  };
  struct Case {
    int orientation;
    int (*mapX)(int x, int y);
    int (*mapY)(int x, int y);
  } cases[] = {
      {5, [](int x, int) { return kW - 1 - x; }, [](int, int y) { return kH - 1 - y; }},
      {6, [](int x, int) { return x; }, [](int, int y) { return kH - 1 - y; }},
      {7, [](int x, int) { return kW - 1 - x; }, [](int, int y) { return y; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    std::vector<uint8_t> px = Draw(conv, pic.get(), nullptr, c.orientation);
    for (int y = 2; y < kH; y += 5)
      for (int x = 2; x < kW; x += 5)
        ASSERT_EQ(at(px, kW, c.mapX(x, y), c.mapY(x, y)), at(plain, kW, x, y)) << x << "," << y;
  }
  // A square picture turned by 90 degrees: the drawn point (x', y') =
  // (-y, x) in clip units.
  FramePtr square = NewFrame(AV_PIX_FMT_RGBA, 32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = square->data[0] + y * square->linesize[0] + x * 4;
      p[0] = (uint8_t)(x * 8);
      p[1] = (uint8_t)(y * 8);
      p[2] = 0;
      p[3] = 255;
    }
  std::vector<uint8_t> turned = Draw(conv, square.get(), nullptr, 4);
  for (int y = 0; y < 32; y += 3)
    for (int x = 0; x < 32; x += 3) {
      std::vector<uint8_t> got = at(turned, 32, 31 - y, x);
      EXPECT_EQ(got[0], x * 8) << x << "," << y;
      EXPECT_EQ(got[1], y * 8) << x << "," << y;
    }
}

// The source rectangle picks the part of the picture that fills the quad;
// a rectangle with right <= 0 keeps the constructed texture coordinates.
TEST_F(ColorConvTest, SourceRectangleSetsTextureCoordinates) {
  FramePtr ref = BlockPicture();
  FramePtr pic = Convert(ref.get(), AV_PIX_FMT_RGBA, AVCOL_SPC_UNSPECIFIED, true, true);
  TextureConvert conv(nullptr);
  qorRenderFrame rec;
  ASSERT_EQ(FrameRenderFrameCopy(pic.get(), &rec, true), 0);
  {
    Target target(kW, kH);
    rec.srcRect = RECTF{0.25f, 0.0f, 0.75f, 1.0f};
    ASSERT_EQ(conv.Render(&rec), 0);
    const float expect[8] = {0.25f, 0.0f, 0.75f, 0.0f, 0.25f, 1.0f, 0.75f, 1.0f};
    for (int v = 0; v < 4; ++v) {
      EXPECT_FLOAT_EQ(conv.GetQuad()[v * 5 + 3], expect[v * 2]);
      EXPECT_FLOAT_EQ(conv.GetQuad()[v * 5 + 4], expect[v * 2 + 1]);
    }
    // The middle half of the picture (black and red blocks in the top row)
    // is stretched over the whole width.
    std::vector<uint8_t> px = target.Read();
    const uint8_t* left = &px[(8 * kW + 2) * 4];
    const uint8_t* right = &px[(8 * kW + 60) * 4];
    EXPECT_EQ(std::vector<int>(left, left + 3), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(std::vector<int>(right, right + 3), std::vector<int>({255, 0, 0}));
  }
  {
    Target target(kW, kH);
    rec.srcRect = RECTF{0.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(conv.Render(&rec), 0);
    const float constructed[8] = {0, 1, 1, 1, 0, 0, 1, 0};
    for (int v = 0; v < 4; ++v) {
      EXPECT_FLOAT_EQ(conv.GetQuad()[v * 5 + 3], constructed[v * 2]);
      EXPECT_FLOAT_EQ(conv.GetQuad()[v * 5 + 4], constructed[v * 2 + 1]);
    }
    // Constructed coordinates put picture row 0 at the framebuffer's top:
    // GL row kH-1-8 shows the white block, GL row 8 the grey one.
    std::vector<uint8_t> px = target.Read();
    const uint8_t* top = &px[((kH - 1 - 8) * kW + 8) * 4];
    const uint8_t* bottom = &px[(8 * kW + 8) * 4];
    EXPECT_EQ(std::vector<int>(top, top + 3), std::vector<int>({255, 255, 255}));
    EXPECT_EQ(std::vector<int>(bottom, bottom + 3), std::vector<int>({128, 128, 128}));
  }
}

// "nColorBits" follows the pixel kind: 64 for 10-bit 4:2:0 planes, 1 for P010.
TEST_F(ColorConvTest, SampleScaleFollowsTheKind) {
  FramePtr ref = BlockPicture();
  TextureConvert conv(nullptr);
  struct Case {
    AVPixelFormat fmt;
    float scale;
  } cases[] = {{AV_PIX_FMT_YUV420P10LE, 64.0f},
               {AV_PIX_FMT_YUV420P12LE, 16.0f},
               {AV_PIX_FMT_P010LE, 1.0f},
               {AV_PIX_FMT_NV12, 1.0f}};
  for (const Case& c : cases) {
    FramePtr pic = Convert(ref.get(), c.fmt, AVCOL_SPC_BT709, true, false);
    Draw(conv, pic.get());
    GLuint prog = conv.GetProgram()->GetProgram();
    float v = 0;
    glGetUniformfv(prog, glGetUniformLocation(prog, "nColorBits"), &v);
    EXPECT_FLOAT_EQ(v, c.scale) << av_get_pix_fmt_name(c.fmt);
  }
}

// The binder follows the picture family; a null picture drops it; a bind
// failure is logged and the quad is drawn anyway.
TEST_F(ColorConvTest, BinderChoiceAndNullPicture) {
  FramePtr ref = BlockPicture();
  FramePtr pic = Convert(ref.get(), AV_PIX_FMT_NV12, AVCOL_SPC_BT709, true, false);
  TextureConvert conv(nullptr);
  EXPECT_EQ(conv.GetBinder(), nullptr);
  Draw(conv, pic.get());
  EXPECT_NE(dynamic_cast<TextureBinderHwTransfer*>(conv.GetBinder()), nullptr);

  // A CUDA picture cannot go to the transfer binder: it gets the CUDA
  // binder, which on this machine fails; Render still draws and reports 0.
  qorRenderFrame cuda;
  cuda.pixKind = QOR_PIX_CUDA;
  cuda.avFormat = AV_PIX_FMT_CUDA;
  cuda.width = kW;
  cuda.height = kH;
  cuda.planes[0] = reinterpret_cast<uint8_t*>(0x1000);
  {
    Target target(kW, kH);
    EXPECT_EQ(conv.Render(&cuda), 0);
  }
  EXPECT_NE(dynamic_cast<TextureBinderCUDA*>(conv.GetBinder()), nullptr);
  EXPECT_EQ(LogCapture::Count("TextureConvert"), 1);
  EXPECT_EQ(LogCapture::Count("Bind Texture Fail : -1"), 1);

  EXPECT_EQ(conv.Render(nullptr), -1);
  EXPECT_EQ(conv.GetBinder(), nullptr);
  FramePtr oracle = OracleRgb(pic.get());
  EXPECT_LE(Compare(Draw(conv, pic.get()), oracle.get()).maxInterior, 3);
  EXPECT_NE(dynamic_cast<TextureBinderHwTransfer*>(conv.GetBinder()), nullptr);
  EXPECT_EQ(LogCapture::Count("Bind Texture Fail"), 1);
}

// A hardware surface (Vulkan on Mesa's software device) is copied to memory
// by the transfer binder and drawn like its software picture.
TEST_F(ColorConvTest, HardwareSurfaceIsTransferred) {
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0) < 0)
    GTEST_SKIP() << "no Vulkan device (mesa-vulkan-drivers)";
  velmo_test::PinGraphicsDrivers();
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  ASSERT_NE(frames, nullptr);
  AVHWFramesContext* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VULKAN;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = kW;
  fc->height = kH;
  ASSERT_EQ(av_hwframe_ctx_init(frames), 0);

  FramePtr ref = BlockPicture();
  FramePtr sw = Convert(ref.get(), AV_PIX_FMT_NV12, AVCOL_SPC_BT709, true, false);
  FramePtr hw(av_frame_alloc());
  ASSERT_EQ(av_hwframe_get_buffer(frames, hw.get(), 0), 0);
  ASSERT_EQ(av_hwframe_transfer_data(hw.get(), sw.get(), 0), 0);
  ASSERT_EQ(av_frame_copy_props(hw.get(), sw.get()), 0);

  qorRenderFrame rec;
  ASSERT_EQ(FrameRenderFrameCopy(hw.get(), &rec, true), 0);
  rec.hwFrames = hw->hw_frames_ctx;  // the record keeps the surface's context
  TextureConvert conv(nullptr);
  std::vector<uint8_t> px;
  {
    Target target(kW, kH);
    EXPECT_EQ(conv.Render(&rec), 0);
    px = target.Read();
  }
  EXPECT_NE(dynamic_cast<TextureBinderHwTransfer*>(conv.GetBinder()), nullptr);
  EXPECT_EQ(LogCapture::Count("Bind Texture Fail"), 0);
  FramePtr oracle = OracleRgb(sw.get());
  EXPECT_LE(Compare(px, oracle.get()).maxInterior, 3);

  hw.reset();
  av_buffer_unref(&frames);
  av_buffer_unref(&device);
}

}  // namespace
