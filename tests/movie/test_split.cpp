// Splitting items on a track and compound items, over real clips made by
// ffmpeg: the ranges of both parts for timed and still media, the repair of
// empty parts with its warning lines, the right transition, sub-items, mask
// and sound that follow the second part, its registration with the
// media-source pool, and grouping and ungrouping through the item property.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MovieTestUtil.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "movie/MediaBase.h"
#include "movie/MediaMng.h"
#include "movie/MovieMng.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"

namespace {

const std::string& Sound10() {
  static const std::string p = velmo_test::AudioWav(10);
  return p;
}
const std::string& Clip10() {
  static const std::string p = velmo_test::VideoClip(10);
  return p;
}

class SplitTest : public ::testing::Test {
 protected:
  SplitTest() {
    CMovieMng::RegisterWithContext();
    CBaseInst::InitManagers(&inst);
    mng = inst.movieMng;
    pool = inst.mediaMng;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, mng);
    ASSERT_NE(nullptr, pool);
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    track = new CMovieTrack(&inst, 0);
    mng->AddTrack(track);
  }
  // A clip of the file on the track at `start`, using `in`..`out` of it.
  CItemBase* Place(const std::string& path, int32_t type, int64_t start, int64_t in, int64_t out) {
    CItemBase* it = mng->AddItem(track, path.c_str(), type, start);
    EXPECT_NE(nullptr, it) << path;
    if (!it) return nullptr;
    it->MediaPos = in;
    it->MediaEnd = out;
    it->SetMoviePos(start);
    return it;
  }
  int IndexOf(CItemBase* item) {
    for (int i = 0; i < track->GetItemCount(); i++)
      if (track->GetItemAt(i) == item) return i;
    return -1;
  }
  bool Registered(CItemBase* item) {
    CMediaBase* src = pool->FindSource(item, item->itemType == CMovieTrack::kVideo);
    return src && src->HasListedItem(item);
  }

  CBaseInst inst;
  CMovieMng* mng = nullptr;
  CMediaMng* pool = nullptr;
  CMovieTrack* track = nullptr;
};

TEST_F(SplitTest, PartsTakeTheirRangesAndKeepKeyFramedValues) {
  struct Case {
    const char* what;
    std::string path;
    int32_t type;
    int64_t start, in, out, at;
    int64_t firstOut, secondIn, secondOut;
  };
  const Case cases[] = {
      {"sound", Sound10(), CMovieTrack::kAudio, 1000, 2000, 8000, 4000, 5000, 5000, 8000},
      {"video", Clip10(), CMovieTrack::kVideo, 1000, 2000, 8000, 4000, 5000, 5000, 8000},
      {"still picture", velmo_test::PngPicture(), CMovieTrack::kVideo, 1000, 0, 5000, 3000, 2000, 2000, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mng->Clear(false, false);
    track = mng->FindTrack(0);
    if (!track) {
      track = new CMovieTrack(&inst, 0);
      mng->AddTrack(track);
    }
    CItemBase* item = Place(c.path, c.type, c.start, c.in, c.out);
    ASSERT_NE(nullptr, item);
    const bool timed = item->HasMediaTime();
    EXPECT_EQ(c.type == CMovieTrack::kVideo && c.in == 0, !timed);
    // Opacity keys across the whole item: the value at every time survives
    // the split, whichever part then holds that time.
    item->SetValueKey(20, c.start + 500, &item->keyfrmAlpha, &item->Alpha);
    item->SetValueKey(80, c.start + (c.out - c.in) - 500, &item->keyfrmAlpha, &item->Alpha);
    const int64_t probes[] = {c.start + 700, c.at - 300, c.at + 300, c.start + (c.out - c.in) - 700};
    std::vector<int32_t> before;
    for (int64_t t : probes) before.push_back(item->GetAlphaAt(t));

    CItemBase* part = mng->SplitItem(item, c.at, 0);
    ASSERT_NE(nullptr, part);
    EXPECT_EQ(item->itemType, part->itemType);
    EXPECT_EQ(item->isPicture, part->isPicture);
    EXPECT_EQ(c.in, item->MediaPos);
    EXPECT_EQ(c.firstOut, item->MediaEnd);
    EXPECT_EQ(c.secondIn, part->MediaPos);
    EXPECT_EQ(c.secondOut, part->MediaEnd);
    EXPECT_EQ(c.start, item->GetMoviePos());
    EXPECT_EQ(c.at, part->GetMoviePos());
    EXPECT_EQ(c.at, item->GetMovieEnd());
    EXPECT_EQ(IndexOf(item) + 1, IndexOf(part));
    EXPECT_EQ(track, part->track);
    for (size_t i = 0; i < before.size(); i++) {
      CItemBase* holder = probes[i] < c.at ? item : part;
      EXPECT_NEAR(before[i], holder->GetAlphaAt(probes[i]), 1) << "at " << probes[i];
    }
    // Decoded media is registered with the pool, and shares the item's source.
    EXPECT_EQ(timed, Registered(part));
    if (timed) {
      const bool video = c.type == CMovieTrack::kVideo;
      EXPECT_EQ(pool->FindSource(item, video), pool->FindSource(part, video));
    }
  }
}

TEST_F(SplitTest, EmptyPartsGetHalfASecondWithAWarning) {
  struct Case {
    const char* what;
    int64_t at;
    int64_t firstOut, secondIn, secondOut;
    const char* warnings[2];
  };
  // The sound lasts 10 s; the item uses 2..8 s from movie time 0.
  const Case cases[] = {
      {"at the item's start", 0, 2500, 2000, 8000, {"The old media end pos is wrong.", nullptr}},
      {"at the item's end", 6000, 8000, 8000, 8500, {"The new media end pos is wrong.", nullptr}},
      {"beyond the file",
       12000,
       10000,
       10000,
       10500,
       {"The old media dur pos is wrong.", "The new media end pos is wrong."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmo_test::LogCapture log;
    CItemBase* item = Place(Sound10(), CMovieTrack::kAudio, 0, 2000, 8000);
    ASSERT_NE(nullptr, item);
    ASSERT_EQ(10000, item->FileDur);
    CItemBase* part = mng->SplitItem(item, c.at, 0);
    ASSERT_NE(nullptr, part);
    EXPECT_EQ(2000, item->MediaPos);
    EXPECT_EQ(c.firstOut, item->MediaEnd);
    EXPECT_EQ(c.secondIn, part->MediaPos);
    EXPECT_EQ(c.secondOut, part->MediaEnd);
    int expected = 0;
    for (const char* w : c.warnings)
      if (w) {
        expected++;
        EXPECT_EQ(1, velmo_test::LogCapture::Count(w)) << w;
      }
    EXPECT_EQ(expected, velmo_test::LogCapture::Count("pos is wrong."));
    ASSERT_EQ(qor::kOk, mng->DeleteItem(part));
    ASSERT_EQ(qor::kOk, mng->DeleteItem(item));
  }
}

TEST_F(SplitTest, SecondPartTakesTransitionSubItemsMaskAndSound) {
  CItemBase* source = Place(Clip10(), CMovieTrack::kVideo, 20000, 0, 8000);
  ASSERT_NE(nullptr, source);
  // A pasted clip carries its sound in an attached audio item.
  CItemBase* clip = mng->PasteItem(source, 0, 0);
  ASSERT_NE(nullptr, clip);
  ASSERT_NE(nullptr, clip->attachedItem);
  clip->MediaPos = 0;
  clip->MediaEnd = 8000;
  clip->attachedItem->Volume = 0.25f;

  // The right transition (its kind is not built here: a plain item of the
  // transition type stands in) links to the clip.
  auto trans = std::make_unique<item_test::TestItem>(&inst, CMovieTrack::kTransition);
  trans->MoviePos = 7500;
  clip->itemNext = trans.get();
  trans->itemPrev = clip;

  std::vector<CItemBase*> subs;
  for (int64_t t : {1000, 4000, 5000}) {
    auto* sub = new item_test::TestItem(&inst, 3);
    sub->MoviePos = t;
    sub->parentItem = clip;
    clip->itemList.AddTail(sub);
    subs.push_back(sub);
  }
  CItemBase* mask = mng->CreateItem(track, CMovieTrack::kAudio);
  ASSERT_NE(nullptr, mask);
  mask->Alpha = 37;
  mask->parentItem = clip;
  clip->maskItem = mask;

  CItemBase* part = mng->SplitItem(clip, 4000, 0);
  ASSERT_NE(nullptr, part);
  EXPECT_EQ(trans.get(), part->itemNext);
  EXPECT_EQ(part, trans->itemPrev);
  EXPECT_EQ(nullptr, clip->itemNext);
  // Sub-items from the split time on moved; the earlier one stayed.
  ASSERT_EQ(1, clip->itemList.GetCount());
  EXPECT_EQ(subs[0], clip->itemList.GetHead());
  ASSERT_EQ(2, part->itemList.GetCount());
  for (CItemBase* s : {subs[1], subs[2]}) {
    EXPECT_NE(nullptr, part->itemList.Find(s));
    EXPECT_EQ(part, s->parentItem);
  }
  EXPECT_EQ(clip, subs[0]->parentItem);
  // The mask was copied into a mask of the second part's own.
  ASSERT_NE(nullptr, part->maskItem);
  EXPECT_NE(mask, part->maskItem);
  EXPECT_EQ(CMovieTrack::kAudio, part->maskItem->itemType);
  EXPECT_EQ(37, part->maskItem->Alpha);
  EXPECT_EQ(part, part->maskItem->parentItem);
  // The sound item copies the clip's.
  ASSERT_NE(nullptr, part->attachedItem);
  EXPECT_NE(clip->attachedItem, part->attachedItem);
  EXPECT_FLOAT_EQ(0.25f, part->attachedItem->Volume);
  part->itemNext = nullptr;

  // A mask of a kind the factory cannot make: the result says so and the
  // sub-items still move.
  item_test::TestItem odd(&inst, 100);
  auto* late = new item_test::TestItem(&inst, 3);
  late->MoviePos = 7000;
  late->parentItem = part;
  part->itemList.AddTail(late);
  CItemBase* other = part->maskItem;
  part->maskItem = &odd;
  item_test::TestItem target(&inst, CMovieTrack::kVideo);
  EXPECT_EQ(qor::kErrBuffer, track->MoveSplitChildren(part, &target, 6000));
  part->maskItem = other;
  EXPECT_EQ(nullptr, target.maskItem);
  ASSERT_EQ(1, target.itemList.GetCount());
  EXPECT_EQ(late, target.itemList.RemoveHead());
  delete late;
}

TEST_F(SplitTest, GroupThenUngroupGivesTheItemsBack) {
  // Sound items: the compound holds no video clip, so ungrouping puts its
  // items back on the track.
  CItemBase* a = Place(Sound10(), CMovieTrack::kAudio, 0, 0, 2000);
  CItemBase* b = Place(Sound10(), CMovieTrack::kAudio, 3000, 0, 2000);
  CItemBase* c = Place(Sound10(), CMovieTrack::kAudio, 6000, 0, 2000);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(qor::kErrFailed, a->SetParam(QOR_PARAM_GROUP, 1, 0, nullptr));  // none selected
  a->SetSelected(true);
  EXPECT_EQ(qor::kErrFailed, a->SetParam(QOR_PARAM_GROUP, 1, 0, nullptr));  // only one
  c->SetSelected(true);
  ASSERT_EQ(qor::kOk, a->SetParam(QOR_PARAM_GROUP, 1, 0, nullptr));
  ASSERT_EQ(2, track->GetItemCount());
  CItemBase* group = track->GetItemAt(0) == b ? track->GetItemAt(1) : track->GetItemAt(0);
  ASSERT_NE(b, group);
  EXPECT_EQ(CMovieTrack::kAudio, group->itemType);
  EXPECT_EQ(0, group->GetMoviePos());
  EXPECT_EQ(8000, group->MediaEnd);
  EXPECT_EQ(8000, group->FileDur);
  EXPECT_EQ(8000, group->MediaDur);
  ASSERT_EQ(2, group->itemList.GetCount());
  EXPECT_EQ(group, a->parentItem);
  EXPECT_EQ(group, c->parentItem);
  EXPECT_EQ(0, a->OffsetPos);
  EXPECT_EQ(6000, c->OffsetPos);
  EXPECT_FALSE(track->HasItem(a));

  ASSERT_EQ(qor::kOk, group->SetParam(QOR_PARAM_GROUP, 0, 0, nullptr));
  ASSERT_EQ(3, track->GetItemCount());
  const CItemBase* order[] = {a, b, c};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(order[i], track->GetItemAt(i)) << i;
    EXPECT_EQ(nullptr, track->GetItemAt(i)->parentItem) << i;
  }
  EXPECT_EQ(0, a->GetMoviePos());
  EXPECT_EQ(6000, c->GetMoviePos());
}

TEST_F(SplitTest, VideoCompoundHandsSubItemsToTheClipsThatHoldThem) {
  CItemBase* a = Place(Clip10(), CMovieTrack::kVideo, 0, 1000, 3000);
  CItemBase* b = Place(Clip10(), CMovieTrack::kVideo, 2000, 0, 2000);
  ASSERT_TRUE(a && b);
  auto* sub = new item_test::TestItem(&inst, 3);
  sub->MoviePos = 500;
  sub->parentItem = a;
  a->itemList.AddTail(sub);
  a->SetSelected(true);
  b->SetSelected(true);
  CItemBase* group = nullptr;
  ASSERT_EQ(qor::kOk, track->GroupItems(a, &group));
  ASSERT_NE(nullptr, group);
  ASSERT_EQ(1, track->GetItemCount());
  EXPECT_EQ(group, track->GetItemAt(0));
  // The clip's own sub-item went over to the compound.
  ASSERT_EQ(3, group->itemList.GetCount());
  EXPECT_EQ(group, sub->parentItem);
  EXPECT_EQ(500, sub->OffsetPos);
  EXPECT_EQ(0, a->itemList.GetCount());
  EXPECT_EQ(4000, group->MediaEnd);
  // A sub-item where no clip lies finds no host and goes with the compound.
  auto* stray = new item_test::TestItem(&inst, 3);
  stray->MoviePos = 9000;
  stray->parentItem = group;
  group->itemList.AddTail(stray);

  // Through the compound's property: it passes the request on to its clips,
  // which are no compounds and stay as they are, then dissolves itself.
  EXPECT_EQ(qor::kErrFailed, track->UngroupItem(a));
  ASSERT_EQ(qor::kOk, group->SetParam(QOR_PARAM_GROUP, 0, 0, nullptr));
  ASSERT_EQ(2, track->GetItemCount());
  EXPECT_EQ(a, track->GetItemAt(0));
  EXPECT_EQ(b, track->GetItemAt(1));
  EXPECT_EQ(nullptr, a->parentItem);
  EXPECT_EQ(nullptr, b->parentItem);
  ASSERT_EQ(1, a->itemList.GetCount());
  EXPECT_EQ(sub, a->itemList.GetHead());
  EXPECT_EQ(a, sub->parentItem);
  EXPECT_EQ(500 + 1000, sub->OffsetPos);
  EXPECT_EQ(0, b->itemList.GetCount());
}

}  // namespace
