// The timeline manager over real audio items (a sine .m4a made by ffmpeg):
// duration, frame time after an add, the low-memory refusal, moves, split
// refusals, deletion leaving groups, clearing, and mixing on a second thread
// while the engine thread adds, moves and deletes items.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MovieTestUtil.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieMng.h"
#include "support/LogCapture.h"

using movie_test::SineM4a;

namespace {

class MngTest : public movie_test::TimelineTest {
 protected:
};

TEST_F(MngTest, EmptyTimelineLastsFifteenSeconds) {
  mng->UpdateDuration();
  EXPECT_EQ(15000, inst.movieDur);
  Track(0);
  mng->UpdateDuration();
  EXPECT_EQ(15000, inst.movieDur);
}

TEST_F(MngTest, AddSetsFrameTimeAndDuration) {
  struct Case {
    int32_t frameTime;
    int32_t after;
  };
  for (const Case& c : {Case{1, 40000}, Case{999, 40000}, Case{1000, 1000}, Case{33333, 33333}}) {
    SCOPED_TRACE(c.frameTime);
    mng->Clear(false, false);
    inst.frameTime = c.frameTime;
    CItemBase* item = mng->AddItem(Track(0), SineM4a().c_str(), CMovieTrack::kAudio, 2000);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(c.after, inst.frameTime);
    EXPECT_EQ(2000, item->GetMoviePos());
    EXPECT_EQ(item->GetMovieEnd(), inst.movieDur);
    EXPECT_GT(inst.movieDur, 2900);
    EXPECT_EQ(1, mng->itemCount.load());
  }
}

TEST_F(MngTest, VideoRequestForSoundOnlyFileMakesAnAudioItem) {
  CItemBase* item = mng->AddItem(Track(0), SineM4a().c_str(), CMovieTrack::kVideo, 0);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(CMovieTrack::kAudio, item->itemType);
  // A file that does not open adds nothing.
  EXPECT_EQ(nullptr, mng->AddItem(Track(0), "/nonexistent/clip.mp4", CMovieTrack::kVideo, 0));
  // A transition is made, but the track refuses it without two clips to join.
  EXPECT_EQ(nullptr, mng->AddItem(Track(0), "x", 7, 0));
  CItemBase* transition = mng->CreateItem(Track(0), 7);
  ASSERT_NE(nullptr, transition);
  EXPECT_EQ(7, transition->itemType);
  delete transition;
  EXPECT_EQ(nullptr, mng->AddItem(Track(0), "x", 300, 0));
  EXPECT_EQ(nullptr, mng->AddItem(Track(0), nullptr, CMovieTrack::kAudio, 0));
  EXPECT_EQ(1, mng->CountItems());
  // The render-module kinds are made with their own type codes.
  for (int32_t type : {3, 5, 6, 8}) {
    CItemBase* made = mng->AddItem(Track(0), "x", type, 0);
    ASSERT_NE(nullptr, made) << type;
    EXPECT_EQ(type, made->itemType);
  }
  EXPECT_EQ(5, mng->CountItems());
}

TEST_F(MngTest, LowMemoryRefusesTheAddWithAWarning) {
  velmo_test::LogCapture log;
  mng->readFreeMemory = [] { return (uint64_t)250 << 20; };
  EXPECT_EQ(nullptr, mng->AddItem(Track(0), SineM4a().c_str(), CMovieTrack::kAudio, 0));
  EXPECT_TRUE(log.Has("It is to small to add item!"));
  EXPECT_EQ(0, mng->CountItems());
  mng->readFreeMemory = [] { return (uint64_t)300 << 20; };
  EXPECT_NE(nullptr, mng->AddItem(Track(0), SineM4a().c_str(), CMovieTrack::kAudio, 0));
}

TEST_F(MngTest, MoveWithNegativeTimeKeepsTheStart) {
  CItemBase* item = mng->AddItem(Track(0), SineM4a().c_str(), CMovieTrack::kAudio, 2500);
  ASSERT_NE(nullptr, item);
  CMovieTrack* other = Track(1);
  ASSERT_EQ(qor::kOk, mng->MoveItem(item, other, -1));
  EXPECT_EQ(other, item->track);
  EXPECT_EQ(2500, item->GetMoviePos());
  EXPECT_EQ(0, Track(0)->GetItemCount());
  ASSERT_EQ(qor::kOk, mng->MoveItem(item, Track(0), 700));
  EXPECT_EQ(700, item->GetMoviePos());
  EXPECT_EQ(qor::kErrArg, mng->MoveItem(nullptr, other, 0));
  EXPECT_EQ(qor::kErrArg, mng->MoveItem(item, nullptr, 0));
}

TEST_F(MngTest, SplitRefusals) {
  CMovieTrack* t = Track(0);
  item_test::TestItem* a = movie_test::PlaceClip(t, &inst, 0, 4000);
  item_test::TestItem* b = movie_test::PlaceClip(t, &inst, 4000, 4000);
  item_test::TestItem* x = movie_test::MakeItem(&inst, CMovieTrack::kTransition, 1000);
  ASSERT_EQ(qor::kOk, t->AddItem(x, 3500));
  CItemBase* repeated = mng->AddItem(t, SineM4a().c_str(), CMovieTrack::kAudio, 9000);
  ASSERT_NE(nullptr, repeated);
  repeated->Repeat = 1;
  struct Case {
    CItemBase* item;
    int64_t time;
  };
  // A transition; inside the transition after the left clip; inside the
  // transition before the right clip; an item that repeats.
  for (const Case& c : {Case{x, 3800}, Case{a, 3600}, Case{b, 4400}, Case{repeated, 9500}}) {
    EXPECT_EQ(nullptr, mng->SplitItem(c.item, c.time, 0));
  }
  EXPECT_EQ(4, mng->CountItems());
}

TEST_F(MngTest, DeletedItemsLeaveTheirGroups) {
  CMovieTrack* t = Track(0);
  CItemBase* a = mng->AddItem(t, SineM4a().c_str(), CMovieTrack::kAudio, 0);
  CItemBase* b = mng->AddItem(t, SineM4a().c_str(), CMovieTrack::kAudio, 5000);
  ASSERT_TRUE(a && b);
  CMovieItemGroup* groups = mng->GetGroups();
  std::vector<CItemBase*> list{a, b};
  ASSERT_EQ(qor::kOk, groups->Command(320, 0, 0, &list));
  EXPECT_EQ(1, a->groupIndex);
  ASSERT_EQ(qor::kOk, mng->DeleteItem(a));
  ASSERT_EQ(1, groups->FindGroup(1)->members.GetCount());
  EXPECT_EQ(b, groups->FindGroup(1)->members.GetHead());
  // Removing the group touches only the member still on the timeline.
  ASSERT_EQ(qor::kOk, groups->Command(321, 1, 0, nullptr));
  EXPECT_EQ(0, b->groupIndex);
  EXPECT_EQ(qor::kErrFailed, groups->Command(321, 1, 0, nullptr));
  // Clearing the timeline empties every group.
  std::vector<CItemBase*> rest{b};
  ASSERT_EQ(qor::kOk, groups->Command(320, 0, 0, &rest));
  EXPECT_EQ(1, b->groupIndex);
  mng->Clear(true, false);
  EXPECT_EQ(0, groups->FindGroup(1)->members.GetCount());
  EXPECT_EQ(qor::kErrArg, mng->DeleteItem(nullptr));
}

TEST_F(MngTest, ClearResetsTheMovieValues) {
  mng->AddItem(Track(0), SineM4a().c_str(), CMovieTrack::kAudio, 0);
  inst.movieWidth = 1920;
  inst.channels = 1;
  mng->SetFlag(1, 500);
  ASSERT_EQ(qor::kOk, mng->Clear(true, true));
  EXPECT_EQ(0, mng->GetTrackCount());
  EXPECT_EQ(0, mng->GetFlags()->GetCount());
  EXPECT_EQ(0, inst.movieWidth);
  EXPECT_EQ(1, inst.frameTime);
  EXPECT_EQ(2, inst.channels);
}

TEST_F(MngTest, TracksSortByIdWhileEditing) {
  Track(5);
  Track(-2);
  Track(3);
  std::vector<int32_t> ids;
  for (CMovieTrack* t : mng->TrackSnapshot()) ids.push_back(t->GetNumber());
  EXPECT_EQ((std::vector<int32_t>{-2, 3, 5}), ids);
  CMovieTrack* t = Track(3);
  ASSERT_EQ(qor::kOk, mng->RemoveTrack(t));
  EXPECT_EQ(nullptr, mng->FindTrack(3));
  delete t;
}

// Every bridge call asks whether an item is still on the timeline, first on
// the track of the last answer: items on other tracks, an attached item, a
// mask and an item taken off that track are still answered from the lists.
TEST_F(MngTest, ItemLookupAnswersAfterTheLastTracksItemLeaves) {
  CMovieTrack* t0 = Track(0);
  CMovieTrack* t1 = Track(1);
  item_test::TestItem* a = movie_test::PlaceClip(t0, &inst, 0, 1000);
  item_test::TestItem* b = movie_test::PlaceClip(t1, &inst, 0, 1000);
  item_test::TestItem* c = movie_test::PlaceClip(t1, &inst, 2000, 1000);
  item_test::TestItem mask(&inst, CMovieTrack::kVideo), attached(&inst, CMovieTrack::kVideo);
  a->maskItem = &mask;
  a->itemList.AddTail(&attached);
  EXPECT_TRUE(mng->HasItem(c));
  EXPECT_TRUE(mng->HasItem(b));
  EXPECT_TRUE(mng->HasItem(a));
  EXPECT_TRUE(mng->HasItem(&mask));
  EXPECT_TRUE(mng->HasItem(&attached));
  EXPECT_TRUE(mng->HasItem(c));
  ASSERT_EQ(qor::kOk, t1->RemoveItem(c));
  EXPECT_FALSE(mng->HasItem(c));
  EXPECT_TRUE(mng->HasItem(b));
  ASSERT_EQ(qor::kOk, t0->RemoveItem(a));
  EXPECT_FALSE(mng->HasItem(&mask));
  EXPECT_FALSE(mng->HasItem(&attached));
  a->maskItem = nullptr;
  a->itemList.RemoveAll();
  delete a;
  delete c;
}

TEST_F(MngTest, PositionEndTimesAndLookup) {
  CMovieTrack* t0 = Track(0);
  CMovieTrack* t1 = Track(1);
  CItemBase* sound = mng->AddItem(t0, SineM4a().c_str(), CMovieTrack::kAudio, 6000);
  ASSERT_NE(nullptr, sound);
  sound->itemID = 4242;
  item_test::TestItem* clip = movie_test::PlaceClip(t1, &inst, 1000, 2000);
  // Tracks with nothing at the time are ready at once.
  ASSERT_EQ(qor::kOk, mng->PrepareAt(1500, 640, 360, 3));
  EXPECT_EQ(1500, mng->prepTime);
  EXPECT_EQ(3, mng->prepMode);
  EXPECT_TRUE(t0->IsReady());
  EXPECT_FALSE(t1->IsReady());
  int64_t visual = 0, audio = 0;
  ASSERT_EQ(qor::kOk, mng->GetEndTimes(&visual, &audio));
  EXPECT_EQ(3000, visual);
  EXPECT_EQ(sound->GetMovieEnd(), audio);
  EXPECT_EQ(sound, mng->FindItem(4242));
  EXPECT_EQ(nullptr, mng->FindItem(1));
  EXPECT_TRUE(mng->HasItem(clip));
  item_test::TestItem loose(&inst, CMovieTrack::kVideo);
  EXPECT_FALSE(mng->HasItem(&loose));
  // A file that does not open is no source preview; closing clears the
  // preview flag.
  EXPECT_EQ(qor::kErrFailed, mng->OpenSourcePreview("/nonexistent/clip.mp4"));
  EXPECT_FALSE(mng->HasSourcePreview());
  inst.mediaPreview = true;
  EXPECT_EQ(qor::kOk, mng->OpenSourcePreview(nullptr));
  EXPECT_FALSE(inst.mediaPreview.load());
}

// Mixing walks the tracks and their render lists on its own thread while
// this thread adds, moves and deletes items; the sanitizers watch for any
// freed item or list node being touched.
TEST_F(MngTest, MixingRunsWhileItemsComeAndGo) {
  CMovieTrack* t0 = Track(0);
  CMovieTrack* t1 = Track(1);
  ASSERT_NE(nullptr, mng->AddItem(t0, SineM4a().c_str(), CMovieTrack::kAudio, 0));
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread mixer([&] {
    std::vector<float> buf(2 * 1024);
    int64_t time = 0;
    while (!stop.load()) {
      std::fill(buf.begin(), buf.end(), 0.0f);
      qorMixBlock block = {};
      block.data = buf.data();
      block.size = (int32_t)(buf.size() * sizeof(float));
      block.time = time;
      block.sampleRate = 48000;
      block.channels = 2;
      mng->ReadAudio(&block);
      time = (time + 21) % 1500;
      ++blocks;
    }
  });
  for (int i = 0; i < 12; i++) {
    CItemBase* a = mng->AddItem(i % 2 ? t0 : t1, SineM4a().c_str(), CMovieTrack::kAudio, (i % 3) * 300);
    ASSERT_NE(nullptr, a);
    mng->MoveItem(a, i % 2 ? t1 : t0, -1);
    while (blocks.load() < 2 * (i + 1)) std::this_thread::yield();
    EXPECT_EQ(qor::kOk, mng->DeleteItem(a));
  }
  mng->Clear(false, false);
  stop = true;
  mixer.join();
  EXPECT_GT(blocks.load(), 0);
}

}  // namespace

// Deleting a flag by its time removes the flag nearest to that time, even
// when an earlier flag one frame before also lies within reach.
TEST_F(MngTest, FlagDeletionTakesTheNearestFlag) {
  inst.frameTime = 40000;
  const int64_t times[] = {1000, 1040, 1080};
  for (int64_t t : times) mng->SetFlag(1, t);
  auto list = [&] {
    std::vector<int64_t> out;
    POSITION p = mng->GetFlags()->GetHeadPosition();
    while (p) out.push_back(mng->GetFlags()->GetNext(p)->pos);
    return out;
  };
  ASSERT_EQ((std::vector<int64_t>{1000, 1040, 1080}), list());
  ASSERT_EQ(qor::kOk, mng->SetFlag(0, 1040));
  EXPECT_EQ((std::vector<int64_t>{1000, 1080}), list());
  ASSERT_EQ(qor::kOk, mng->SetFlag(0, 1075));
  EXPECT_EQ((std::vector<int64_t>{1000}), list());
  ASSERT_EQ(qor::kOk, mng->SetFlag(0, 1200));  // nothing within 49 ms
  EXPECT_EQ((std::vector<int64_t>{1000}), list());
  ASSERT_EQ(qor::kOk, mng->SetFlag(0, -1));
  EXPECT_EQ(0, mng->GetFlags()->GetCount());
}
