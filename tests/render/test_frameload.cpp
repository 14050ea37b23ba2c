// The frame loader in a real GL 3.3 core context: image lists, videos,
// orientation per request, failures that are retried, the cache key's
// suffix, two threads with their own contexts, and the owner's end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FrameTestUtil.h"
#include "render/ImageLoader.h"
#include "render/OpenGLObject.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

#include <GLFW/glfw3.h>

using namespace velmo_test;

namespace {

// An 8 x 8 picture: top half one colour, bottom half another.
std::string TwoTone(const std::string& name, const std::string& top, const std::string& bottom) {
  return MakeMedia(name, {"-f", "lavfi", "-i", "color=c=" + top + ":s=8x4,pad=8:8:0:0:" + bottom, "-frames:v", "1",
                          "-c:v", "png", "-pix_fmt", "rgb24"});
}

// The same, as a 1 s H.264 video.
std::string TwoToneVideo() {
  return MakeMedia("fl_twotone.mp4", {"-f", "lavfi", "-i", "color=c=red:s=64x32:rate=25:duration=1,pad=64:64:0:0:blue",
                                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

bool CopyFile(const std::string& from, const std::string& to) { return WriteFileText(to, ReadFileText(from)); }

bool Reddish(const uint8_t* p) { return p[0] > 180 && p[2] < 80; }
bool Bluish(const uint8_t* p) { return p[2] > 180 && p[0] < 80; }
bool Greenish(const uint8_t* p) { return p[1] > 90 && p[0] < 80 && p[2] < 80; }

class FrameLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(CopyFile(TwoTone("fl_rb.png", "red", "blue"), dir.file("a.png")));
    ASSERT_TRUE(CopyFile(TwoTone("fl_gb.png", "green", "blue"), dir.file("b.png")));
    ASSERT_TRUE(CopyFile(TwoTone("fl_br.png", "blue", "red"), dir.file("c.png")));
    folder = dir.path().substr(0, dir.path().size() - 1);  // without the trailing '/'
  }
  // First and last stored rows of a frame, first pixel of each.
  static void Rows(GLuint tex, std::vector<uint8_t>* first, std::vector<uint8_t>* last) {
    int w = 0, h = 0;
    std::vector<uint8_t> px = TextureRGBA(tex, &w, &h);
    ASSERT_GT(h, 0);
    first->assign(px.begin(), px.begin() + 4);
    last->assign(px.begin() + (size_t)(h - 1) * w * 4, px.begin() + (size_t)(h - 1) * w * 4 + 4);
  }

  GLContext ctx;
  TempDir dir;
  std::string folder;
  int owner = 0;
};

}  // namespace

TEST_F(FrameLoader, ImageListsKeepListOrderAndSkipMissingFiles) {
  ImageLoader loader;
  const ImageLoader::Frames* f = loader.GetTextures(folder, "a.png,b.png,,c.png", "1");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(3u, f->size());
  std::vector<uint8_t> first, last;
  // Default orientation: the bottom row is stored first.
  Rows((*f)[0]->texture, &first, &last);
  EXPECT_TRUE(Bluish(first.data()));
  EXPECT_TRUE(Reddish(last.data()));
  Rows((*f)[1]->texture, &first, &last);
  EXPECT_TRUE(Greenish(last.data()));
  Rows((*f)[2]->texture, &first, &last);
  EXPECT_TRUE(Bluish(last.data()));
  EXPECT_EQ(8, (*f)[0]->width);
  EXPECT_EQ(3, (*f)[0]->channels);
  // The same request is served from the cache.
  EXPECT_EQ(f, loader.GetTextures(folder, "a.png,b.png,,c.png", "1"));

  ASSERT_EQ(0, remove(dir.file("b.png").c_str()));
  const ImageLoader::Frames* g = loader.GetTextures(folder, "a.png,b.png,c.png", "1");
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(2u, g->size());
  Rows((*g)[0]->texture, &first, &last);
  EXPECT_TRUE(Reddish(last.data()));
  Rows((*g)[1]->texture, &first, &last);
  EXPECT_TRUE(Bluish(last.data()));

  // Two suffixes: two lists of their own.
  const ImageLoader::Frames* h = loader.GetTextures(folder, "a.png", "7");
  const ImageLoader::Frames* i = loader.GetTextures(folder, "a.png", "8");
  ASSERT_TRUE(h && i);
  EXPECT_NE(h, i);
  EXPECT_NE((*h)[0]->texture, (*i)[0]->texture);
  EXPECT_EQ(0, loader.GetFrameCount(folder, ",,", "1"));
  EXPECT_EQ(0, loader.GetFrameCount(folder, "", "1"));
}

TEST_F(FrameLoader, OrientationIsPartOfEachRequest) {
  ImageLoader loader;
  std::vector<uint8_t> first, last;
  const ImageLoader::Frames* up = loader.GetTextures(folder, "a.png", "1", true, &owner);
  ASSERT_NE(nullptr, up);
  Rows((*up)[0]->texture, &first, &last);
  EXPECT_TRUE(Reddish(first.data()));  // top row first
  // A load of another caller after the no-flip one keeps the default.
  const ImageLoader::Frames* down = loader.GetTextures(folder, "c.png", "2");
  ASSERT_NE(nullptr, down);
  Rows((*down)[0]->texture, &first, &last);
  EXPECT_TRUE(Reddish(first.data()));  // c.png's bottom is red
  // The same names and suffix in the other orientation are another entry.
  const ImageLoader::Frames* again = loader.GetTextures(folder, "a.png", "1", false, &owner);
  ASSERT_NE(nullptr, again);
  EXPECT_NE(up, again);
  Rows((*again)[0]->texture, &first, &last);
  EXPECT_TRUE(Bluish(first.data()));
}

TEST_F(FrameLoader, VideosLoadEveryFrameTopRowFirst) {
  const std::string video = TwoToneVideo();
  ASSERT_TRUE(CopyFile(video, dir.file("clip.MP4")));
  ImageLoader loader;
  // Further names are ignored after a video.
  const ImageLoader::Frames* f = loader.GetTextures(folder, "clip.MP4,a.png", "0");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(ProbeFrameCount(video), (int)f->size());
  for (bool noFlip : {false, true}) {
    const ImageLoader::Frames* g = loader.GetTextures(folder, "clip.MP4", "0", noFlip);
    ASSERT_NE(nullptr, g);
    std::vector<uint8_t> first, last;
    Rows((*g)[g->size() / 2]->texture, &first, &last);
    EXPECT_TRUE(Reddish(first.data()));
    EXPECT_TRUE(Bluish(last.data()));
    EXPECT_EQ(64, (*g)[0]->width);
    EXPECT_GE((*g)[0]->rowLength, 64);
  }
}

TEST_F(FrameLoader, FramesOfEverySizeKeepTheirOwnSize) {
  // A raw H.264 stream that changes size in the middle, named as a video.
  const std::string small =
      MakeMedia("fl_size1.h264", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const std::string big =
      MakeMedia("fl_size2.h264", {"-f", "lavfi", "-i", "testsrc2=size=96x80:rate=25:duration=0.4", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  ASSERT_TRUE(WriteFileText(dir.file("sizes.mp4"), ReadFileText(small) + ReadFileText(big)));
  ImageLoader loader;
  const ImageLoader::Frames* f = loader.GetTextures(folder, "sizes.mp4", "");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(20u, f->size());
  EXPECT_EQ(64, f->front()->width);
  EXPECT_EQ(48, f->front()->height);
  EXPECT_EQ(96, f->back()->width);
  EXPECT_EQ(80, f->back()->height);
  int w = 0, h = 0;
  TextureRGBA(f->back()->texture, &w, &h);
  EXPECT_EQ(96, w);
  EXPECT_EQ(80, h);
}

TEST_F(FrameLoader, FailuresAreTriedAgainAtEveryCall) {
  ASSERT_TRUE(CopyFile(TwoToneVideo(), dir.file("clip.mov")));
  ImageLoader loader;
  // ".mov" is taken for an image file, which stb_image does not read.
  EXPECT_EQ(0, loader.GetFrameCount(folder, "clip.mov", "1"));
  EXPECT_EQ(nullptr, loader.GetTextures(folder, "clip.mov", "1"));
  EXPECT_EQ(0u, loader.GetEntryCount());
  // Now a picture under that name: the next call loads it.
  ASSERT_TRUE(CopyFile(dir.file("a.png"), dir.file("clip.mov")));
  EXPECT_EQ(1, loader.GetFrameCount(folder, "clip.mov", "1"));
  // A missing video fails the same way.
  EXPECT_EQ(0, loader.GetFrameCount(folder, "none.mp4", "1"));
  EXPECT_EQ(0, loader.GetFrameCount(folder + "/missing", "a.png", "1"));
}

TEST_F(FrameLoader, TwoThreadsWithTheirOwnContextsLoadAtOnce) {
  ImageLoader& shared = ImageLoader::Shared();
  GLContext second;
  ASSERT_TRUE(second.ok());
  glfwMakeContextCurrent(nullptr);
  int keys[2] = {0, 0};
  GLContext* contexts[2] = {&ctx, &second};
  std::atomic<int> wrong{0}, done{0};
  auto work = [&](int t) {
    contexts[t]->MakeCurrent();
    COpenGLObject object(&keys[t]);
    for (int i = 0; i < 50; ++i) {
      const ImageLoader::Frames* f =
          shared.GetTextures(folder, t ? "c.png,a.png" : "a.png,c.png", std::to_string(i), i % 2 == 1, &keys[t]);
      if (!f || f->size() != 2) {
        ++wrong;
        continue;
      }
      std::vector<uint8_t> first, last;
      Rows((*f)[0]->texture, &first, &last);
      // Thread 0 starts with a.png (red on top), thread 1 with c.png (blue on
      // top); odd rounds store the top row first.
      const bool topRed = t == 0;
      const uint8_t* top = i % 2 == 1 ? first.data() : last.data();
      if (topRed ? !Reddish(top) : !Bluish(top)) ++wrong;
    }
    ++done;
    glfwMakeContextCurrent(nullptr);
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(2, done.load());
  EXPECT_EQ(0, wrong.load());
  ctx.MakeCurrent();
}

TEST_F(FrameLoader, AnOwnersEntriesGoWithItsLastRenderObject) {
  ImageLoader& shared = ImageLoader::Shared();
  int key = 0;
  auto first = std::make_unique<COpenGLObject>(&key);
  auto second = std::make_unique<COpenGLObject>(&key);
  const size_t before = shared.GetEntryCount();
  const ImageLoader::Frames* f = shared.GetTextures(folder, "a.png,c.png", "owned", false, &key);
  ASSERT_NE(nullptr, f);
  const GLuint tex = (*f)[0]->texture;
  EXPECT_TRUE(glIsTexture(tex));
  // Another owner's entry of the same files stays.
  int other = 0;
  COpenGLObject otherObject(&other);
  ASSERT_NE(nullptr, shared.GetTextures(folder, "a.png,c.png", "owned", false, &other));
  EXPECT_EQ(before + 2, shared.GetEntryCount());
  first.reset();
  EXPECT_EQ(before + 2, shared.GetEntryCount());
  EXPECT_TRUE(glIsTexture(tex));
  second.reset();
  EXPECT_EQ(before + 1, shared.GetEntryCount());
  EXPECT_FALSE(glIsTexture(tex));
}
