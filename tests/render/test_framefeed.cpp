// Video frames of the frame loader, decoded and converted on the feed's
// threads: every texture holds exactly the RGBA picture libswscale makes from
// ffmpeg's own decode, and a feed stopped in the middle of a video, or
// destroyed while running, leaves no thread behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrameTestUtil.h"
#include "render/ImageLoader.h"
#include "render/QorMediaSrc.h"
#include "render/QorVideoDec.h"
#include "render/RgbaFrameFeed.h"
#include "support/TestGL.h"

using namespace velmo_test;

namespace {

std::string Clip(const std::string& name, int w, int h, double seconds) {
  return MakeMedia(name, {"-f", "lavfi", "-i",
                          "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                              ":rate=25:duration=" + std::to_string(seconds),
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace

TEST(FrameFeed, TexturesHoldLibswscalesPicturesOfFfmpegsDecode) {
  GLContext ctx;
  ASSERT_TRUE(ctx.ok());
  // 202 pixels: RGBA rows padded to 32 bytes are 208 pixels long; 320: the
  // converter's vector rows.
  for (int w : {202, 320}) {
    const int h = 114;
    const std::string path = Clip("ff_" + std::to_string(w) + ".mp4", w, h, 0.4);
    ASSERT_FALSE(path.empty());
    const std::string raw = FfmpegRaw(path, "yuv420p");
    const size_t ySize = (size_t)w * h, cSize = (size_t)(w / 2) * (h / 2);
    const size_t frameBytes = ySize + 2 * cSize;
    ASSERT_EQ(0u, raw.size() % frameBytes);
    ASSERT_GT(raw.size(), 0u);

    ImageLoader loader;
    const size_t slash = path.rfind('/');
    const ImageLoader::Frames* f = loader.GetTextures(path.substr(0, slash), path.substr(slash + 1), "");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(raw.size() / frameBytes, f->size());
    for (size_t i = 0; i < f->size(); ++i) {
      const ImageLoader::BGTexture& t = *(*f)[i];
      EXPECT_EQ(w, t.width);
      EXPECT_EQ(h, t.height);
      EXPECT_EQ(w == 202 ? 208 : 320, t.rowLength);
      // ffmpeg's decoded planes in aligned buffers, as a decoder hands them.
      AVFrame* yuv = NewFrame(AV_PIX_FMT_YUV420P, w, h);
      const char* at = raw.data() + i * frameBytes;
      for (int p = 0; p < 3; ++p) {
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        for (int y = 0; y < ph; ++y) memcpy(yuv->data[p] + (size_t)y * yuv->linesize[p], at + (size_t)y * pw, pw);
        at += (size_t)pw * ph;
      }
      AVFrame* want = SwsConvert(yuv, AV_PIX_FMT_RGBA, w, h, SWS_BILINEAR);
      int tw = 0, th = 0;
      const std::vector<uint8_t> got = TextureRGBA(t.texture, &tw, &th);
      ASSERT_EQ(w, tw);
      ASSERT_EQ(h, th);
      int differing = 0;
      for (int y = 0; y < h; ++y)
        if (memcmp(got.data() + (size_t)y * w * 4, want->data[0] + (size_t)y * want->linesize[0], (size_t)w * 4))
          ++differing;
      EXPECT_EQ(0, differing) << "frame " << i << " of " << w << "x" << h;
      av_frame_free(&want);
      av_frame_free(&yuv);
    }
  }
}

TEST(FrameFeed, AStopInTheMiddleOrTheEndOfTheFeedLeavesNoThread) {
  const std::string path = Clip("ff_long.mp4", 320, 240, 4);
  ASSERT_FALSE(path.empty());
  const int before = ThreadCount();
  for (bool destroy : {false, true}) {
    CQorMediaSrc src;
    ASSERT_EQ(0, src.Open(path.c_str(), 0));
    CQorVideoDec decoder;
    ASSERT_EQ(0, decoder.Open(src.GetCodecContext(0)));
    {
      RgbaFrameFeed feed(2, 3);
      ASSERT_EQ(0, feed.Start(&src, &decoder));
      EXPECT_EQ(-1, feed.Start(&src, &decoder));
      for (int i = 0; i < 2; ++i) {
        const AVFrame* f = feed.Next();
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(AV_PIX_FMT_RGBA, f->format);
        EXPECT_EQ(320, f->width);
      }
      // The thread is decoding ahead or waiting for a buffer to come back;
      // the stop (or the destructor) ends it either way.
      if (!destroy) {
        feed.Stop();
        EXPECT_EQ(nullptr, feed.Next());
      }
    }
    // The source and decoder are the caller's again: the packets go on
    // where the feed left them.
    EXPECT_NE(nullptr, src.ReadPacket(0));
    decoder.Close();
    src.Close();
    EXPECT_EQ(before, ThreadCount()) << (destroy ? "destroyed" : "stopped");
  }
}
