// The video clip item on its own: opening pictures and clips, thumbnail
// files, the load-failure placeholder, media replacement, the fit into the
// movie frame and the crop geometry, repetition, and the video properties
// with attached items.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/MediaUrl.h"
#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemVideo.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

// Makes a single-frame 160x120 JPEG from the lavfi test source, so the still-picture test covers a
// lossy format beside the PNG.
std::string JpegPicture() {
  return velmo_test::MakeMedia("video_item_pic.jpg",
                               {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=1:duration=1", "-frames:v", "1"});
}

// The shared test clip: 160 pixels wide, about 2000 ms long, with a 48000 Hz sound track, as
// ClipGetsItsSound checks.
std::string Clip() { return velmo_test::VideoClip(2, 160, 120, 25); }

class VideoItemTest : public ::testing::Test {
 protected:
  // Thumbnails, reversed copies and the load-failure placeholder are all looked up inside these
  // folders, so each test gets its own temporary tree and nothing leaks between tests.
  void SetUp() override {
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    std::snprintf(inst.materialFolder, sizeof(inst.materialFolder), "%s", dir.path().c_str());
    std::snprintf(inst.draftFolder, sizeof(inst.draftFolder), "%s", dir.file("draft/").c_str());
    DirCreatePath(dir.file("local/thumb").c_str());
    DirCreatePath(dir.file("draft").c_str());
    // The placeholder the resource store unpacks into the material folder.
    std::string src = std::string(std::getenv("VELMO_SOURCE_DIR")) + "/res/qorLoadFailed.jpg";
    // MissingFileWhileLoading asks for this placeholder picture from the material folder.
    velmo_test::RunProgram({"cp", src, dir.file("qorLoadFailed.jpg")});
  }

  velmo_test::TempDir dir;
  CBaseInst inst;
};

// Each picture is opened twice: the first item decodes it and writes the thumbnail file, and the
// second finds that file and decodes nothing.
TEST_F(VideoItemTest, StillPictures) {
  for (const std::string& path : {velmo_test::PngPicture(64, 48), JpegPicture()}) {
    SCOPED_TRACE(path);
    CItemVideo item(nullptr, &inst);
    ASSERT_EQ(qor::kOk, item.Open(path.c_str(), 0));
    EXPECT_EQ(1, item.isPicture);
    EXPECT_FALSE(item.HasVideo());
    // A still has no length of its own: it gets 5000 ms on the timeline and the largest int32 as
    // its file duration.
    EXPECT_EQ(5000, item.GetDuration());
    EXPECT_EQ(0x7FFFFFFF, item.FileDur);
    EXPECT_EQ(40000, item.frameTime);
    EXPECT_EQ(nullptr, item.attachedItem);
    // The thumbnail file was written; a second item reads it and decodes nothing.
    ASSERT_GT(FileGetSizeAppRel(item.ThumbFilePath().c_str()), 0);
    CItemVideo again(nullptr, &inst);
    ASSERT_EQ(qor::kOk, again.Open(path.c_str(), 0));
    EXPECT_EQ(nullptr, again.decodedPicture);
    ASSERT_NE(nullptr, again.thumbPicture);
    // Both sources are 4:3 (64x48 and 160x120), so a 48-pixel-wide thumbnail is 36 pixels high.
    EXPECT_EQ(48, again.thumbPicture->width);
    EXPECT_EQ(36, again.thumbPicture->height);
  }
}

TEST_F(VideoItemTest, ClipGetsItsSound) {
  CItemVideo item(nullptr, &inst);
  ASSERT_EQ(qor::kOk, item.Open(Clip().c_str(), 0));
  EXPECT_EQ(0, item.isPicture);
  ASSERT_NE(nullptr, item.attachedItem);
  EXPECT_EQ(48000, item.GetSampleRate());
  EXPECT_NEAR(2000, item.GetDuration(), 100);
  EXPECT_EQ(160, item.videoWidth);
}

TEST_F(VideoItemTest, MissingFileWhileLoading) {
  // In the loading state a missing file still opens with 0 and only marks the item, so a saved
  // project loads with a placeholder in place of the clip.
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateLoading);
  CItemVideo item(nullptr, &inst);
  ASSERT_EQ(qor::kOk, item.Open(dir.file("gone.mp4").c_str(), 0));
  EXPECT_EQ(1, item.mediaMissing);
  int32_t flag = 0;
  item.GetParam(QOR_PARAM_LOAD_FAILED, &flag, nullptr, nullptr);
  EXPECT_EQ(1, flag);
  // Kind 3 gives the 320-wide placeholder and kind 2 its 48-wide thumbnail, even though there is
  // no media.
  AVFrame* placeholder = item.GetPicture(0, 3);
  ASSERT_NE(nullptr, placeholder);
  EXPECT_EQ(320, placeholder->width);
  AVFrame* thumb = item.GetPicture(0, 2);
  ASSERT_NE(nullptr, thumb);
  EXPECT_EQ(48, thumb->width);

  // A real file clears the flag; a failing one restores the old path.
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  std::string clip = Clip();
  EXPECT_EQ(qor::kOk, item.SetParam(QOR_PARAM_REPLACE_MEDIA, 0, 0, (void*)clip.c_str()));
  EXPECT_EQ(0, item.mediaMissing);
  EXPECT_STREQ(clip.c_str(), item.itemFileName);
  std::string bad = dir.file("broken.mp4");
  // A file that is not a movie makes the replacement fail, and the item goes back to the clip it
  // had before.
  FILE* f = std::fopen(bad.c_str(), "wb");
  std::fputs("not a movie", f);
  std::fclose(f);
  EXPECT_EQ(qor::kErrFailed, item.SetParam(QOR_PARAM_REPLACE_MEDIA, 0, 0, (void*)bad.c_str()));
  EXPECT_STREQ(clip.c_str(), item.itemFileName);
  EXPECT_EQ(qor::kErrArg, item.SetParam(QOR_PARAM_REPLACE_MEDIA, 0, 0, nullptr));
}

TEST_F(VideoItemTest, ReversedCopy) {
  // Upend is cleared when no reversed copy exists yet.
  CItemVideo item(nullptr, &inst);
  item.Upend = 1;
  ASSERT_EQ(qor::kOk, item.Open(Clip().c_str(), 0));
  EXPECT_EQ(0, item.Upend);
  // With the copy in the draft folder the path is kept.
  CMd5Hash md5;
  // The reversed copy is looked up in the draft folder under the MD5 digest of the source path
  // plus ".mp4".
  std::string copy = dir.file("draft/") + md5.Digest(item.itemFileName) + ".mp4";
  velmo_test::RunProgram({"cp", Clip(), copy});
  CItemVideo other(nullptr, &inst);
  other.Upend = 1;
  ASSERT_EQ(qor::kOk, other.Open(Clip().c_str(), 0));
  EXPECT_EQ(1, other.Upend);
  ASSERT_NE(nullptr, other.upendPath);
  EXPECT_STREQ(copy.c_str(), other.upendPath);
}

// For a 1280x720 movie: 1920x1080 fills it. 1080x1920 is fitted to the full height, giving
// 720*1080/1920 = 405 px of width, which is centred. 1280x360 is fitted to the full width and gets
// half the height, from 0.25 to 0.75.
TEST_F(VideoItemTest, FitIntoTheMovie) {
  inst.movieWidth = 1280;
  inst.movieHeight = 720;
  struct Case {
    int32_t w, h;
    RECTF rect;
    float csx, csy;
  };
  const float w405 = 405.0f / 1280.0f;
  for (const Case& c :
       {Case{1920, 1080, RECTF(), 1, 1}, Case{1080, 1920, RECTF((1 - w405) / 2, 0, (1 - w405) / 2 + w405, 1), w405, 1},
        Case{1280, 360, RECTF(0, 0.25f, 1, 0.75f), 1, 0.5f}}) {
    SCOPED_TRACE(c.w);
    CItemVideo item(nullptr, &inst);
    // FitVideoSize answers 4 for every one of these shapes.
    EXPECT_EQ(4, item.FitVideoSize(c.w, c.h));
    EXPECT_NEAR(c.rect.left, item.rectMovie.left, 1e-5);
    EXPECT_NEAR(c.rect.top, item.rectMovie.top, 1e-5);
    EXPECT_NEAR(c.rect.right, item.rectMovie.right, 1e-5);
    EXPECT_NEAR(c.rect.bottom, item.rectMovie.bottom, 1e-5);
    EXPECT_NEAR(c.csx, item.contentScaleX, 1e-5);
    EXPECT_NEAR(c.csy, item.contentScaleY, 1e-5);
  }
}

TEST_F(VideoItemTest, CropAndShift) {
  inst.movieWidth = 1280;
  inst.movieHeight = 720;
  CItemVideo item(nullptr, &inst);
  // Left and right are given swapped (0.8 and 0.2) and are stored in order, as 0.2 and 0.8.
  RECTF swapped(0.8f, 0.2f, 0.2f, 0.9f);
  EXPECT_EQ(qor::kOk, item.SetParam(QOR_PARAM_CROP, 0, 0, &swapped));
  EXPECT_FLOAT_EQ(0.2f, item.rectVCrop.left);
  EXPECT_FLOAT_EQ(0.8f, item.rectVCrop.right);
  EXPECT_FLOAT_EQ(0.9f, item.rectVCrop.bottom);
  RECTF outside(0.1f, 0.1f, 1.2f, 0.9f);
  // A crop reaching 1.2 is out of range: the call answers -1 and the earlier crop stays.
  EXPECT_EQ(-1, item.SetCrop(0, 0, &outside));
  EXPECT_FLOAT_EQ(0.8f, item.rectVCrop.right);
  RECTF same = item.rectVCrop;
  EXPECT_EQ(qor::kOk, item.GetParam(QOR_PARAM_CROP_SHIFT, nullptr, nullptr, &same));
  EXPECT_FLOAT_EQ(0, same.left);
  EXPECT_FLOAT_EQ(0, same.top);
  // At scale 1 the crop centre cancels out; a scaled item shifts.
  item.vertexScaleX = item.vertexScaleY = 2;
  RECTF moved(0.3f, 0.2f, 0.9f, 0.9f);
  item.GetCropShift(nullptr, &moved);
  EXPECT_NE(0, moved.left);
  EXPECT_EQ(qor::kErrArg, item.GetCropShift(nullptr, nullptr));
  // With no rectangle the crop goes back to the whole picture (right edge 1).
  EXPECT_EQ(qor::kOk, item.SetCrop(0, 0, nullptr));
  EXPECT_FLOAT_EQ(1, item.rectVCrop.right);
}

// The clip starts at 1000 and runs 3000 ms with repetition. Time 5500 is 4500 into the clip, and
// 4500 mod 3000 = 1500, so the render time is 1000 + 1500 = 2500. Time 1200 falls in the first
// pass and is unchanged.
TEST_F(VideoItemTest, RepeatWrapsTheRenderTime) {
  CItemVideo item(nullptr, &inst);
  item.MoviePos = 1000;
  item.MediaPos = 0;
  item.MediaEnd = 3000;
  item.Repeat = 1;
  item.RepeatPlay = 2.0;
  EXPECT_EQ(2500, item.RenderTime(5500));
  EXPECT_EQ(1200, item.RenderTime(1200));
  // With timeScale 1000 the same times are given in thousandths, and the result scales with them.
  inst.timeScale = 1000;
  EXPECT_EQ(2500000, item.RenderTime(5500000));
  inst.timeScale = 1;
  // A clip without length draws unwrapped.
  item.MediaEnd = 0;
  EXPECT_EQ(5500, item.RenderTime(5500));
}

// An item added to a clip starts at the time the call asks for (not at the
// clip's start), and an item that would run past the clip's end is cut there.
TEST_F(VideoItemTest, AddedItemsStartAtTheRequestedTime) {
  CItemVideo item(nullptr, &inst);
  ASSERT_EQ(qor::kOk, item.Open(Clip().c_str(), 0));
  // The clip is about 2000 ms long, so placed at 1000 it ends at 3000, which is the bound for
  // added items.
  item.SetMoviePos(1000);
  const int64_t end = item.GetMovieEnd();
  ASSERT_EQ(3000, end);
  const std::string sine = velmo_test::AudioWav(1);
  struct Case {
    int64_t at;
    int64_t wantEnd;
  } cases[] = {{1000, 2000}, {1400, 2400}, {2700, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    qorSubItemInfo info;
    info.kind = 2;
    info.path = sine.c_str();
    ASSERT_EQ(qor::kOk, item.SetParam(QOR_PARAM_SUB_ADD, 0, c.at, &info));
    ASSERT_NE(nullptr, info.out);
    EXPECT_EQ(c.at, info.out->GetMoviePos());
    EXPECT_EQ(c.wantEnd, info.out->GetMovieEnd());
  }
  EXPECT_EQ(3, item.itemList.GetCount());
}

TEST_F(VideoItemTest, Properties) {
  CItemVideo item(nullptr, &inst);
  ASSERT_EQ(qor::kOk, item.Open(Clip().c_str(), 0));
  // Selecting the audio track that is already in use answers kErrFailed.
  EXPECT_EQ(qor::kErrFailed, item.SetParam(QOR_PARAM_AUDIO_TRACK_SEL, item.audioTrackNum, 0, nullptr));
  CItemVideo other(nullptr, &inst);
  // A negative sub-item index is an argument error, while an index with no sub-item behind it
  // fails.
  EXPECT_EQ(qor::kErrArg, item.SetParam(QOR_PARAM_SUB_MOVE, -1, 0, &other));
  EXPECT_EQ(qor::kErrFailed, item.SetParam(QOR_PARAM_SUB_MOVE, 7, 0, &other));
  // A sound longer than the clip is cut to the clip.
  const std::string sine = velmo_test::AudioWav(4);
  qorSubItemInfo info;
  info.kind = 2;
  info.path = sine.c_str();
  ASSERT_EQ(qor::kOk, item.SetParam(QOR_PARAM_SUB_ADD, 0, 0, &info));
  ASSERT_NE(nullptr, info.out);
  // The four-second sound is cut so that it is no longer than the clip, and the clip becomes its
  // parent.
  EXPECT_LE(info.out->GetDuration(), item.GetDuration());
  EXPECT_EQ(&item, info.out->parentItem);
  info.kind = 9;
  EXPECT_EQ(qor::kErrArg, item.SetParam(QOR_PARAM_SUB_ADD, 0, 0, &info));
  CItemBase* at = nullptr;
  int32_t index = 0;
  EXPECT_EQ(qor::kOk, item.GetParam(QOR_PARAM_SUB_AT, &index, nullptr, &at));
  EXPECT_NE(nullptr, at);
  index = 1;
  // A miss also clears the out pointer, so a stale item is not handed back.
  EXPECT_EQ(qor::kNotAvailable, item.GetParam(QOR_PARAM_SUB_AT, &index, nullptr, &at));
  EXPECT_EQ(nullptr, at);
  EXPECT_EQ(qor::kOk, item.SetParam(QOR_PARAM_SUB_REMOVE, 0, 0, info.out));
  index = 0;
  EXPECT_EQ(qor::kNotAvailable, item.GetParam(QOR_PARAM_SUB_AT, &index, nullptr, &at));
  // Mask settings before there is a mask are refused; the mask kind makes one.
  EXPECT_EQ(qor::kErrState, item.SetParam(QOR_PARAM_MASK_BLUR, 10, 0, nullptr));
  EXPECT_EQ(qor::kOk, item.SetParam(QOR_PARAM_MASK_TYPE, 102, 0, nullptr));
  EXPECT_EQ(qor::kOk, item.SetParam(QOR_PARAM_MASK_BLUR, 10, 0, nullptr));
  int32_t kind = 0, blur = 0;
  item.GetParam(QOR_PARAM_MASK_TYPE, &kind, nullptr, nullptr);
  item.GetParam(QOR_PARAM_MASK_BLUR, &blur, nullptr, nullptr);
  EXPECT_EQ(102, kind);
  EXPECT_EQ(10, blur);
}

TEST_F(VideoItemTest, ContainerForwardsAlpha) {
  CItemVideo container(nullptr, &inst);
  auto* a = new CItemVideo(nullptr, &inst);
  auto* b = new CItemVideo(nullptr, &inst);
  container.itemList.AddTail(a);
  container.itemList.AddTail(b);
  // Alpha goes to every sub-item as well as to the container.
  EXPECT_EQ(qor::kOk, container.SetParam(QOR_PARAM_ALPHA, 40, 0, nullptr));
  EXPECT_EQ(40, a->Alpha);
  EXPECT_EQ(40, b->Alpha);
  EXPECT_EQ(40, container.Alpha);
  // The enter kind reaches only the first sub-item, so b keeps 0.
  EXPECT_EQ(qor::kOk, container.SetParam(QOR_PARAM_ENTER_TYPE, 3, 0, nullptr));
  EXPECT_EQ(3, a->enterType);
  EXPECT_EQ(0, b->enterType);
}

}  // namespace
