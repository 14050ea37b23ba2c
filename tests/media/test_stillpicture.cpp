// Interface pictures decoded with libpng and libturbojpeg: the result of a
// conversion must be what FFmpeg's decoders give for the same bytes (PNG to
// the byte, JPEG within the inverse transforms' rounding), and whatever those
// libraries do not take is left to FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/FFMpegVideoDec.h"
#include "media/ProbeTools.h"
#include "media/StillPicture.h"
#include "support/Fixtures.h"

#include <turbojpeg.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// A picture made by the ffmpeg tool from a test pattern with a moving alpha
// (so that every channel carries detail), in the pixel format asked for.
std::string Picture(const std::string& name, const std::string& size, const std::vector<std::string>& encode) {
  std::vector<std::string> args = {"-f",  "lavfi", "-i", "testsrc2=size=" + size + ":rate=1,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*255/W'",
                                   "-frames:v", "1"};
  args.insert(args.end(), encode.begin(), encode.end());
  args.insert(args.end(), {"-c:v", name.substr(name.size() - 4) == ".png" ? "png" : "mjpeg"});
  return velmo_test::MakeMedia(name, args);
}

// Largest difference between two frames of one format and size, over the
// bytes of every plane's visible rows (the palette of PAL8 included).
int MaxDiff(const AVFrame* a, const AVFrame* b) {
  EXPECT_EQ(a->format, b->format);
  EXPECT_EQ(a->width, b->width);
  EXPECT_EQ(a->height, b->height);
  if (a->format != b->format || a->width != b->width || a->height != b->height) return 256;
  int worst = 0;
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width * 4; ++x)
      worst = std::max(worst, std::abs(a->data[0][y * a->linesize[0] + x] - b->data[0][y * b->linesize[0] + x]));
  return worst;
}

struct Bytes {
  std::string data;
  const uint8_t* ptr() const { return reinterpret_cast<const uint8_t*>(data.data()); }
  int32_t size() const { return (int32_t)data.size(); }
};

Bytes Read(const std::string& path) { return {probe::ReadFileText(path)}; }

AVFrame* ThroughFfmpeg(const Bytes& b, int32_t fmt, int32_t w, int32_t h) {
  CFFMpegVideoDec dec(nullptr);
  return dec.DecodeImage(b.ptr(), b.size(), 0, fmt, w, h);
}

// The pattern as a JPEG of a sampling the ffmpeg tool does not write (grey,
// 4:4:0), compressed by libturbojpeg from the pattern's PNG.
std::string TurboJpeg(int subsamp) {
  const Bytes png = Read(Picture("still_source.png", "61x37", {"-pix_fmt", "rgba"}));
  AVFrame* rgba = StillPictureDecode(png.ptr(), png.size());
  if (!rgba) return "";
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::string jpeg;
  if (tjCompress2(tj, rgba->data[0], rgba->width, rgba->linesize[0], rgba->height, TJPF_RGBA, &out, &size, subsamp, 95,
                  0) == 0)
    jpeg.assign(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  av_frame_free(&rgba);
  return jpeg;
}

}  // namespace

TEST(StillPicture, SameResultAsFfmpegForEveryKindItTakes) {
  struct Case {
    const char* name;
    std::vector<std::string> encode;  // empty: libturbojpeg at `subsamp`
    int subsamp;
    int nativeFormat;  // what StillPictureDecode gives
    int tolerance;     // 0: byte for byte
  } cases[] = {
      {"still_rgba.png", {"-pix_fmt", "rgba"}, 0, AV_PIX_FMT_RGBA, 0},
      {"still_rgb.png", {"-pix_fmt", "rgb24"}, 0, AV_PIX_FMT_RGB24, 0},
      {"still_gray.png", {"-pix_fmt", "gray"}, 0, AV_PIX_FMT_GRAY8, 0},
      {"still_ya.png", {"-pix_fmt", "ya8"}, 0, AV_PIX_FMT_YA8, 0},
      // Palette with per-entry alpha (a transparency chunk), 8 bits an index.
      {"still_pal.png", {"-pix_fmt", "pal8"}, 0, AV_PIX_FMT_PAL8, 0},
      // JPEG planes come from libjpeg's accurate integer transform, FFmpeg's
      // from its own: the two round a detailed block's samples apart by a
      // level (two after the colour conversion).
      {"still_420.jpg", {"-pix_fmt", "yuvj420p", "-q:v", "2"}, 0, AV_PIX_FMT_YUVJ420P, 2},
      {"still_422.jpg", {"-pix_fmt", "yuvj422p", "-q:v", "2"}, 0, AV_PIX_FMT_YUVJ422P, 2},
      {"still_444.jpg", {"-pix_fmt", "yuvj444p", "-q:v", "2"}, 0, AV_PIX_FMT_YUVJ444P, 2},
      {"grey JPEG", {}, TJSAMP_GRAY, AV_PIX_FMT_GRAY8, 2},
      {"4:4:0 JPEG", {}, TJSAMP_440, AV_PIX_FMT_YUVJ440P, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Odd sizes: chroma planes of half a pixel more, partial blocks.
    const Bytes b = c.encode.empty() ? Bytes{TurboJpeg(c.subsamp)} : Read(Picture(c.name, "61x37", c.encode));
    ASSERT_FALSE(b.data.empty());
    AVFrame* native = StillPictureDecode(b.ptr(), b.size());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->format, c.nativeFormat);
    EXPECT_EQ(native->width, 61);
    EXPECT_EQ(native->height, 37);
    av_frame_free(&native);
    // As the interface asks: RGBA at the picture's size, and scaled.
    for (int scaled = 0; scaled < 2; ++scaled) {
      const int w = scaled ? 24 : 0, h = scaled ? 30 : 0;
      AVFrame* ours = StillPictureDecodeAs(b.ptr(), b.size(), AV_PIX_FMT_RGBA, w, h);
      AVFrame* theirs = ThroughFfmpeg(b, AV_PIX_FMT_RGBA, w, h);
      ASSERT_NE(ours, nullptr);
      ASSERT_NE(theirs, nullptr);
      EXPECT_LE(MaxDiff(ours, theirs), c.tolerance) << "scaled " << scaled;
      av_frame_free(&ours);
      av_frame_free(&theirs);
    }
  }
}

TEST(StillPicture, FlatJpegIsExact) {
  // The start picture is one flat colour: every block a bare DC term, which
  // both transforms give exactly.
  const Bytes b = Read(velmo_test::MakeMedia(
      "still_flat.jpg", {"-f", "lavfi", "-i", "color=c=0x1e1e22:s=640x360", "-frames:v", "1", "-pix_fmt", "yuvj420p", "-c:v",
                            "mjpeg"}));
  AVFrame* ours = StillPictureDecodeAs(b.ptr(), b.size(), AV_PIX_FMT_RGBA, 0, 0);
  AVFrame* theirs = ThroughFfmpeg(b, AV_PIX_FMT_RGBA, 0, 0);
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(MaxDiff(ours, theirs), 0);
  av_frame_free(&ours);
  av_frame_free(&theirs);
}

TEST(StillPicture, LeavesTheRestToFfmpeg) {
  const Bytes png = Read(Picture("still_rgba_big.png", "64x48", {"-pix_fmt", "rgba"}));
  const Bytes jpg = Read(Picture("still_big.jpg", "64x48", {"-pix_fmt", "yuvj420p"}));
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"16-bit PNG", Read(Picture("still_rgb48.png", "32x24", {"-pix_fmt", "rgb48be"}))},
      {"grey and alpha at 16 bits", Read(Picture("still_ya16.png", "32x24", {"-pix_fmt", "ya16be"}))},
      {"truncated PNG", {png.data.substr(0, png.data.size() / 2)}},
      {"PNG with a damaged checksum", {png.data}},
      {"truncated JPEG", {jpg.data.substr(0, jpg.data.size() / 2)}},
      {"JPEG header only", {jpg.data.substr(0, 20)}},
      {"neither", {std::string(200, 'x')}},
      {"too short", {png.data.substr(0, 7)}},
  };
  // The damaged checksum: the last byte of the first data chunk's CRC.
  std::string& damaged = cases[3].bytes.data;
  const size_t idat = damaged.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const uint32_t len = ((uint8_t)damaged[idat - 4] << 24) | ((uint8_t)damaged[idat - 3] << 16) |
                       ((uint8_t)damaged[idat - 2] << 8) | (uint8_t)damaged[idat - 1];
  damaged[idat + 4 + len + 3] ^= 0x5A;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AVFrame* native = StillPictureDecode(c.bytes.ptr(), c.bytes.size());
    EXPECT_EQ(native, nullptr);
    av_frame_free(&native);
    // The caller gets what FFmpeg gives: the same picture or none.
    AVFrame* ours = StillPictureDecodeAs(c.bytes.ptr(), c.bytes.size(), AV_PIX_FMT_RGBA, 0, 0);
    AVFrame* theirs = ThroughFfmpeg(c.bytes, AV_PIX_FMT_RGBA, 0, 0);
    EXPECT_EQ(ours == nullptr, theirs == nullptr);
    if (ours && theirs) EXPECT_EQ(MaxDiff(ours, theirs), 0);
    av_frame_free(&ours);
    av_frame_free(&theirs);
  }
  EXPECT_EQ(StillPictureDecode(nullptr, 100), nullptr);
  EXPECT_EQ(StillPictureDecodeAs(nullptr, 100, AV_PIX_FMT_RGBA, 0, 0), nullptr);
}
