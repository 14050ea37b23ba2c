// Single-picture encoder: JPEG pictures from RGBA and YUV frames, context
// reuse by picture size, picture times, and the bytes as a .jpg file read
// back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/FrameDraw.h"
#include "media/FFMpegVideoEnc.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Left half red, right half blue, as RGBA.
AVFrame* RgbaPicture(int w, int h) {
  // Each row starts linesize bytes after the previous one, which can exceed w * 4, so rows are
  // addressed through linesize rather than packed.
  AVFrame* f = FrameCreate(w, h, AV_PIX_FMT_RGBA, 32);
  for (int y = 0; y < h; y++) {
    uint8_t* row = f->data[0] + (size_t)y * f->linesize[0];
    for (int x = 0; x < w; x++) {
      // With w = 64, columns 0 to 31 are red (220, 30, 20) and 32 to 63 are blue (20, 30, 220);
      // the checks at x = 10 and x = 54 sit well inside each half.
      bool left = x < w / 2;
      row[x * 4 + 0] = left ? 220 : 20;
      row[x * 4 + 1] = 30;
      row[x * 4 + 2] = left ? 20 : 220;
      row[x * 4 + 3] = 255;
    }
  }
  // A pts of -1 marks a picture without a time, which the encoder then stamps itself.
  f->pts = -1;
  return f;
}

// The format must have three planes with half-height chroma; 128 everywhere gives mid grey.
AVFrame* GreyPicture(int w, int h, int format) {
  AVFrame* f = FrameCreate(w, h, format, 32);
  memset(f->data[0], 128, (size_t)f->linesize[0] * h);
  memset(f->data[1], 128, (size_t)f->linesize[1] * h / 2);
  memset(f->data[2], 128, (size_t)f->linesize[2] * h / 2);
  f->pts = -1;
  return f;
}

class JpegEncTest : public ::testing::Test {
 protected:
  void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
  velmo_test::TempDir dir;
};

TEST_F(JpegEncTest, PictureBecomesAJpegFile) {
  CFFMpegVideoEnc enc;
  AVFrame* pic = RgbaPicture(64, 48);
  AVPacket* pkt = nullptr;
  ASSERT_EQ(0, enc.EncodeImage(pic, 7, &pkt));
  ASSERT_NE(nullptr, pkt);
  ASSERT_GT(pkt->size, 100);
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_EQ(0xFF, pkt->data[0]);
  EXPECT_EQ(0xD8, pkt->data[1]);
  std::string path = dir.file("snap.jpg");
  ASSERT_TRUE(velmo_test::WriteFileText(path, std::string((const char*)pkt->data, (size_t)pkt->size)));
  av_packet_free(&pkt);
  av_frame_free(&pic);

  std::string out;
  velmo_test::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", path}, &out);
  // With csv=p=0, ffprobe prints only the values, comma-separated, one stream per line.
  EXPECT_EQ("mjpeg,64,48\n", out);
  std::string rgb;
  velmo_test::RunProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &rgb);
  ASSERT_EQ(64u * 48 * 3, rgb.size());
  // Each row of the rgb24 output is 64 * 3 bytes; channel 0 is red and channel 2 is blue.
  auto at = [&](int x, int y, int c) { return (int)(uint8_t)rgb[((size_t)y * 64 + x) * 3 + c]; };
  // The tolerance of 12 allows for lossy coding; the sample points are far from the colour edge.
  EXPECT_NEAR(220, at(10, 24, 0), 12);
  EXPECT_NEAR(20, at(10, 24, 2), 12);
  EXPECT_NEAR(20, at(54, 24, 0), 12);
  EXPECT_NEAR(220, at(54, 24, 2), 12);
}

TEST_F(JpegEncTest, ContextKeptWhileTheSizeStays) {
  CFFMpegVideoEnc enc;
  AVCodecContext* first = nullptr;
  struct Case {
    int w, h, format;
    bool sameContext;
  };
  // The second case changes only the input format, yet keeps the context: reuse depends on size
  // alone, and the context is always YUVJ420P.
  const Case cases[] = {{320, 180, AV_PIX_FMT_YUV420P, false},
                        {320, 180, AV_PIX_FMT_YUVJ420P, true},
                        {640, 360, AV_PIX_FMT_YUVJ420P, false}};
  int64_t expectPts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    AVFrame* pic = GreyPicture(c.w, c.h, c.format);
    AVPacket* pkt = nullptr;
    ASSERT_EQ(0, enc.EncodeImage(pic, 7, &pkt));
    AVCodecContext* ctx = enc.GetCodecContext();
    ASSERT_NE(nullptr, ctx);
    if (c.sameContext) {
      EXPECT_EQ(first, ctx);
    }
    first = ctx;
    EXPECT_EQ(c.w, ctx->width);
    EXPECT_EQ(AV_PIX_FMT_YUVJ420P, ctx->pix_fmt);
    // The bit rate is 8 bits per pixel, for example 320 * 180 * 8 = 460800.
    EXPECT_EQ((int64_t)c.w * c.h * 8, ctx->bit_rate);
    EXPECT_EQ(1, ctx->gop_size);
    EXPECT_EQ(expectPts, pkt->pts) << "pictures without a time are stamped 0, 40, 80";
    expectPts += 40;
    av_packet_free(&pkt);
    av_frame_free(&pic);
  }
  // Same size as the last case, so the context is kept; a set pts passes through unchanged.
  AVFrame* timed = GreyPicture(640, 360, AV_PIX_FMT_YUVJ420P);
  timed->pts = 1234;
  AVPacket* pkt = nullptr;
  ASSERT_EQ(0, enc.EncodeImage(timed, 7, &pkt));
  EXPECT_EQ(1234, pkt->pts);
  av_packet_free(&pkt);
  av_frame_free(&timed);
}

TEST_F(JpegEncTest, RefusesWhatItCannotEncode) {
  CFFMpegVideoEnc enc;
  // Non-null start value, so the test can see a failing call reset it to null.
  AVPacket* pkt = reinterpret_cast<AVPacket*>(1);
  EXPECT_EQ(qor::kErrArg, enc.EncodeImage(nullptr, 7, &pkt));
  AVFrame* pic = RgbaPicture(64, 48);
  EXPECT_EQ(qor::kErrArg, enc.EncodeImage(pic, 7, nullptr));
  EXPECT_EQ(qor::kErrFailed, enc.EncodeImage(pic, 12345678, &pkt)) << "no encoder for that id";
  EXPECT_EQ(nullptr, pkt);
  av_frame_free(&pic);
  // A picture too small for the converter is not encoded from unset memory.
  AVFrame* tiny = RgbaPicture(2, 2);
  EXPECT_EQ(qor::kErrFailed, enc.EncodeImage(tiny, 7, &pkt));
  EXPECT_EQ(nullptr, pkt);
  // The failed 2x2 picture discarded the context built for it.
  EXPECT_EQ(nullptr, enc.GetCodecContext()) << "a failed send leaves no context";
  av_frame_free(&tiny);
  // After those failures the encoder can still be opened.
  EXPECT_EQ(0, enc.Open(7, 64, 48));
}

}  // namespace
