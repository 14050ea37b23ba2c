// What edits through the engine table keep of an item: a pasted clip keeps
// its sound settings and attached items, a sound detach is whole or not at
// all, a movie-size change refits the clips, command 272 opens a source
// preview, and shapes are accepted as item handles. Media is made by ffmpeg.
#include <gtest/gtest.h>

#include <string>

#include "EngineTestUtil.h"
#include "core/BaseInst.h"
#include "core/BaseList.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "item/ItemShape.h"
#include "item/ItemVideoFunc.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"

using engine_test::EngineFixture;

namespace {

// Two seconds of 160 x 120 picture with a sine sound track.
const std::string& SoundClip() {
  static const std::string p = velmo_test::MakeMedia(
      "itemdata_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            "-c:a", "aac", "-ac", "2", "-shortest"});
  return p;
}

class ItemDataTest : public EngineFixture {
 protected:
  CItemBase* AddClip(void* track, int64_t start) {
    auto* item = static_cast<CItemBase*>(api.AddItem(eng, track, SoundClip().c_str(), 1, start));
    EXPECT_NE(nullptr, item);
    return item;
  }
  CMovieMng* Timeline() { return Engine()->GetContext()->movieMng; }
};

TEST_F(ItemDataTest, PasteKeepsSoundSettingsAndAttachedItems) {
  void* track = api.GetTrack(eng, 0);
  CItemBase* clip = AddClip(track, 0);
  ASSERT_NE(nullptr, clip);
  ASSERT_NE(nullptr, clip->attachedItem);
  float gain = -6.0f;
  ASSERT_EQ(0, api.SetParam(clip, QOR_PARAM_VOLUME, 0, 0, &gain));
  const std::string sine = velmo_test::AudioWav(1);
  qorSubItemInfo info;
  info.kind = 2;
  info.path = sine.c_str();
  ASSERT_EQ(0, api.SetParam(clip, QOR_PARAM_SUB_ADD, 0, 0, &info));
  ASSERT_NE(nullptr, info.out);

  CObjectList<CItemBase> list;
  list.AddTail(clip);
  ASSERT_EQ(0, api.SetInfo(eng, 99, 0, 0, &list));
  for (int64_t at : {5000, 9000}) {
    SCOPED_TRACE(at);
    CItemBase* pasted = nullptr;
    ASSERT_EQ(0, Engine()->Command(100, 0, at, &pasted));
    ASSERT_NE(nullptr, pasted);
    float volume = 0;
    EXPECT_EQ(0, api.GetParam(pasted, QOR_PARAM_VOLUME, nullptr, nullptr, &volume));
    EXPECT_FLOAT_EQ(-6.0f, volume);
    ASSERT_EQ(1, pasted->itemList.GetCount());
    CItemBase* sub = pasted->itemList.GetHead();
    EXPECT_NE(info.out, sub);
    EXPECT_EQ(pasted, sub->parentItem);
    EXPECT_EQ(CMovieTrack::kAudio, sub->itemType);
    EXPECT_EQ(at, sub->GetMoviePos());
  }
  // The source keeps its own attached item.
  EXPECT_EQ(1, clip->itemList.GetCount());
}

TEST_F(ItemDataTest, SoundDetachIsWholeOrNothing) {
  void* track = api.GetTrack(eng, 0);
  CItemBase* clip = AddClip(track, 0);
  ASSERT_NE(nullptr, clip);
  float gain = -6.0f;
  ASSERT_EQ(0, api.SetParam(clip, QOR_PARAM_VOLUME, 0, 0, &gain));
  auto detached = [&] {
    int32_t v = -1;
    EXPECT_EQ(0, api.GetParam(clip, QOR_PARAM_AUDIO_DETACH, &v, nullptr, nullptr));
    return v;
  };
  // A handle that is no track of this engine: nothing changes.
  int dummy = 0;
  void* record[2] = {&dummy, nullptr};
  EXPECT_NE(0, api.SetParam(clip, QOR_PARAM_AUDIO_DETACH, 0, 500, record));
  EXPECT_EQ(0, detached());
  EXPECT_EQ(static_cast<void*>(&dummy), record[0]);

  void* target = api.GetTrack(eng, 1);
  ASSERT_NE(nullptr, target);
  record[0] = target;
  ASSERT_EQ(0, api.SetParam(clip, QOR_PARAM_AUDIO_DETACH, 0, 500, record));
  EXPECT_EQ(1, detached());
  auto* sound = static_cast<CItemBase*>(record[0]);
  ASSERT_NE(target, record[0]);
  EXPECT_EQ(CMovieTrack::kAudio, sound->itemType);
  EXPECT_EQ(target, static_cast<void*>(sound->track));
  EXPECT_EQ(1, api.GetItemCount(eng, target));
  EXPECT_EQ(500, sound->GetMoviePos());
  EXPECT_FLOAT_EQ(-6.0f, sound->Volume);
}

TEST_F(ItemDataTest, ShapeHandlesAreAccepted) {
  CItemBase* clip = AddClip(api.GetTrack(eng, 0), 0);
  ASSERT_NE(nullptr, clip);
  const std::string shape = "{\"shape\":\"star\",\"radius\":0.3,\"color\":255,\"lineW\":3,\"fillC\":0,\"flash\":0}";
  ASSERT_EQ(0, api.SetParam(clip, QOR_PARAM_SHAPE_ADD, 4, 0, (void*)shape.c_str()));
  auto* holder = dynamic_cast<CItemShape*>(clip->shapeItem);
  ASSERT_NE(nullptr, holder);
  ASSERT_EQ(1, holder->Count());
  CItemBase* star = holder->shapes[0];
  EXPECT_EQ(0, api.SetParam(star, QOR_PARAM_ALPHA, 40, 0, nullptr));
  int32_t alpha = -1;
  EXPECT_EQ(0, api.GetParam(star, QOR_PARAM_ALPHA, &alpha, nullptr, nullptr));
  EXPECT_EQ(40, alpha);
  // A shape of no clip of this engine stays refused.
  CShapeItem loose(nullptr, Engine()->GetContext());
  EXPECT_EQ(qor::kErrArg, api.SetParam(&loose, QOR_PARAM_ALPHA, 40, 0, nullptr));
}

TEST_F(ItemDataTest, MovieSizeAndSourcePreviewThroughTheEngine) {
  api.SetInfo(eng, 12, 160, 120, nullptr);
  CItemBase* clip = AddClip(api.GetTrack(eng, 0), 0);
  ASSERT_NE(nullptr, clip);
  EXPECT_FLOAT_EQ(1.0f, clip->contentScaleX);
  // The 4:3 clip in a 16:9 movie: full height, three quarters of the width.
  EXPECT_EQ(0, api.SetInfo(eng, 12, 1280, 720, nullptr));
  EXPECT_NEAR(0.75f, clip->contentScaleX, 1e-4);
  EXPECT_FLOAT_EQ(1.0f, clip->contentScaleY);

  // Command 272 opens one file for preview and closes it again.
  ASSERT_EQ(0, Engine()->Command(272, 0, 0, const_cast<char*>(SoundClip().c_str())));
  EXPECT_TRUE(Timeline()->HasSourcePreview());
  EXPECT_TRUE(Engine()->GetContext()->mediaPreview.load());
  EXPECT_EQ(0, Engine()->Command(272, 0, 0, nullptr));
  EXPECT_FALSE(Timeline()->HasSourcePreview());
  EXPECT_FALSE(Engine()->GetContext()->mediaPreview.load());
}

}  // namespace
