// What the timeline keeps of its items: a clip whose media is replaced
// leaves and rejoins the media-source pool, sub-items are registered, a
// movie-size change refits the clips, shapes come from the factory and count
// as the timeline's items, and a single file opens for source preview.
#include <gtest/gtest.h>

#include <string>

#include "MovieTestUtil.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemShape.h"
#include "item/ItemVideo.h"
#include "movie/MediaBase.h"
#include "movie/MediaMng.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"

namespace {

class TimelineDataTest : public movie_test::TimelineTest {
 protected:
  CMediaMng* Pool() { return inst.mediaMng; }
};

TEST_F(TimelineDataTest, ReplacedMediaLeavesAndRejoinsThePool) {
  const std::string first = velmo_test::VideoClip(1, 64, 48, 25);
  const std::string second = velmo_test::VideoClip(2, 96, 64, 25);
  CItemBase* clip = mng->AddItem(Track(0), first.c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  ASSERT_NE(nullptr, Pool());
  ASSERT_NE(nullptr, Pool()->FindSource(clip, true));
  EXPECT_EQ(1, Pool()->VideoSourceCount());
  ASSERT_EQ(qor::kOk, clip->SetParam(QOR_PARAM_REPLACE_MEDIA, 0, 0, (void*)second.c_str()));
  // The source of the new file lists the clip; the old file's went with it.
  CMediaBase* src = Pool()->FindSource(clip, true);
  ASSERT_NE(nullptr, src);
  EXPECT_STREQ(second.c_str(), src->GetPath());
  EXPECT_TRUE(src->HasListedItem(clip));
  EXPECT_EQ(1, Pool()->VideoSourceCount());
  EXPECT_EQ(96, clip->videoWidth);
}

TEST_F(TimelineDataTest, AttachedSoundsAreRegistered) {
  CItemBase* clip = mng->AddItem(Track(0), velmo_test::VideoClip(2, 64, 48, 25).c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  const int32_t before = Pool()->AudioSourceCount();
  const std::string sine = velmo_test::AudioWav(1, 44100, 1);
  qorSubItemInfo info;
  info.kind = CMovieTrack::kAudio;
  info.path = sine.c_str();
  ASSERT_EQ(qor::kOk, clip->SetParam(QOR_PARAM_SUB_ADD, 0, 0, &info));
  ASSERT_NE(nullptr, info.out);
  EXPECT_NE(nullptr, Pool()->FindSource(info.out, false));
  EXPECT_EQ(before + 1, Pool()->AudioSourceCount());
  // Removing it takes it out again.
  ASSERT_EQ(qor::kOk, clip->SetParam(QOR_PARAM_SUB_REMOVE, 0, 0, info.out));
  EXPECT_EQ(before, Pool()->AudioSourceCount());
}

TEST_F(TimelineDataTest, MovieSizeChangeRefitsClips) {
  inst.movieWidth = 160;
  inst.movieHeight = 120;
  CItemBase* clip = mng->AddItem(Track(0), velmo_test::VideoClip(1, 160, 120, 25).c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  EXPECT_FLOAT_EQ(1.0f, clip->contentScaleX);
  EXPECT_FLOAT_EQ(1.0f, clip->contentScaleY);
  // A 16:9 movie: the 4:3 clip fills the height, three quarters of the width.
  inst.movieWidth = 1280;
  inst.movieHeight = 720;
  mng->OnMovieSize();
  EXPECT_NEAR(960.0f / 1280.0f, clip->contentScaleX, 1e-4);
  EXPECT_FLOAT_EQ(1.0f, clip->contentScaleY);
  EXPECT_NEAR((1 - 960.0f / 1280.0f) / 2, clip->rectMovie.left, 1e-4);
}

TEST_F(TimelineDataTest, ShapesComeFromTheFactoryAndBelongToTheTimeline) {
  CItemBase* made = mng->CreateItem(Track(0), QOR_ITEM_SHAPE);
  ASSERT_NE(nullptr, dynamic_cast<CShapeItem*>(made));
  EXPECT_EQ(nullptr, made->track);  // made without a track
  EXPECT_EQ(QOR_ITEM_SHAPE, made->itemType);
  delete made;

  CItemBase* clip = mng->AddItem(Track(0), velmo_test::VideoClip(1, 64, 48, 25).c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, clip);
  const std::string shape = "{\"shape\":\"circle\",\"radius\":0.3,\"color\":255,\"lineW\":3,\"fillC\":0,\"flash\":0}";
  ASSERT_EQ(qor::kOk, clip->SetParam(QOR_PARAM_SHAPE_ADD, 6, 0, (void*)shape.c_str()));
  auto* holder = dynamic_cast<CItemShape*>(clip->shapeItem);
  ASSERT_NE(nullptr, holder);
  ASSERT_EQ(1, holder->Count());
  EXPECT_TRUE(mng->HasItem(holder->shapes[0]));
  CShapeItem loose(nullptr, &inst);
  EXPECT_FALSE(mng->HasItem(&loose));
}

TEST_F(TimelineDataTest, SourcePreviewOpensAndCloses) {
  const std::string clip = velmo_test::VideoClip(2, 64, 48, 25);
  EXPECT_NE(qor::kOk, mng->OpenSourcePreview("/nonexistent/clip.mp4"));
  EXPECT_FALSE(mng->HasSourcePreview());
  ASSERT_EQ(qor::kOk, mng->OpenSourcePreview(clip.c_str()));
  EXPECT_TRUE(mng->HasSourcePreview());
  EXPECT_TRUE(inst.mediaPreview.load());
  EXPECT_NEAR(2000, inst.movieDur, 100);
  // A second file replaces the first.
  ASSERT_EQ(qor::kOk, mng->OpenSourcePreview(velmo_test::VideoClip(1, 64, 48, 25).c_str()));
  EXPECT_NEAR(1000, inst.movieDur, 100);
  EXPECT_EQ(qor::kOk, mng->OpenSourcePreview(nullptr));
  EXPECT_FALSE(mng->HasSourcePreview());
  EXPECT_FALSE(inst.mediaPreview.load());
  EXPECT_EQ(CMovieMng::kEmptyDuration, inst.movieDur);
}

}  // namespace
