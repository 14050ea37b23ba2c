// The timeline track: item order, transitions placed between two clips,
// refusals, removals with and without the link flag, the 5 ms drawing lead,
// one-sided transitions and hostile link cycles, flags and module lending
// without a render library.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MovieTestUtil.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "movie/MovieTrack.h"

using item_test::TestItem;
using movie_test::MakeItem;
using movie_test::PlaceClip;

namespace {

class TrackTest : public ::testing::Test {
 protected:
  void SetUp() override { CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing); }
  std::vector<CItemBase*> Order() { return track->ItemSnapshot(); }

  CBaseInst inst;
  std::unique_ptr<CMovieTrack> track{new CMovieTrack(&inst, 3)};
};

TEST_F(TrackTest, NamedByNumber) { EXPECT_STREQ("Track_03", track->name); }

// Clips of 4000 and 6000 ms joined by a 1000 ms transition.
TEST_F(TrackTest, TransitionPlacedAtTheCut) {
  struct Case {
    bool overlap;
    int64_t transitionStart;
    int64_t rightStart;
  };
  for (const Case& c : {Case{false, 3500, 4000}, Case{true, 3000, 3010}}) {
    SCOPED_TRACE(c.overlap);
    track.reset(new CMovieTrack(&inst, 0));
    TestItem* a = PlaceClip(track.get(), &inst, 0, 4000);
    TestItem* b = PlaceClip(track.get(), &inst, 4000, 6000);
    TestItem* t = MakeItem(&inst, CMovieTrack::kTransition, 1000);
    t->isOverlap = c.overlap;
    ASSERT_EQ(qor::kOk, track->AddItem(t, 3500));
    EXPECT_EQ(c.transitionStart, t->GetMoviePos());
    EXPECT_EQ(1000, t->GetDuration());
    EXPECT_EQ(c.rightStart, b->GetMoviePos());
    EXPECT_EQ(0, a->GetMoviePos());
    EXPECT_EQ((std::vector<CItemBase*>{a, t, b}), Order());
    EXPECT_EQ(t, a->itemNext);
    EXPECT_EQ(a, t->itemPrev);
    EXPECT_EQ(b, t->itemNext);
    EXPECT_EQ(t, b->itemPrev);
    EXPECT_EQ(track.get(), t->track);
    EXPECT_EQ(t, track->FindItemAt(c.transitionStart + 1, true));
  }
}

TEST_F(TrackTest, TransitionRefusals) {
  TestItem* a = PlaceClip(track.get(), &inst, 0, 4000);
  PlaceClip(track.get(), &inst, 4000, 6000);
  TestItem* first = MakeItem(&inst, CMovieTrack::kTransition, 1000);
  ASSERT_EQ(qor::kOk, track->AddItem(first, 3500));
  // First half of the first clip (no left clip), second half of the last
  // clip (no right clip), over the transition, and next to it on the right
  // clip's first half (the left neighbour is the transition).
  for (int64_t at : {1000, 9500, 3600, 4600}) {
    SCOPED_TRACE(at);
    TestItem* t = MakeItem(&inst, CMovieTrack::kTransition, 1000);
    EXPECT_EQ(qor::kErrFailed, track->AddItem(t, at));
    EXPECT_EQ(nullptr, t->itemPrev);
    EXPECT_EQ(nullptr, t->track);
    delete t;
  }
  EXPECT_EQ(3, track->GetItemCount());
  EXPECT_EQ(first, a->itemNext);
  // A track without clips refuses too.
  CMovieTrack empty(&inst, 1);
  TestItem* t = MakeItem(&inst, CMovieTrack::kTransition, 1000);
  EXPECT_EQ(qor::kErrFailed, empty.AddItem(t, 0));
  delete t;
}

TEST_F(TrackTest, LinkedRemovalPullsLaterItemsLeft) {
  struct Case {
    bool link;
    int64_t laterStart;
  };
  for (const Case& c : {Case{true, 11000}, Case{false, 14000}}) {
    SCOPED_TRACE(c.link);
    track.reset(new CMovieTrack(&inst, 0));
    // Built while nothing is edited, so the overlap at 10000 stays as placed.
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateNone);
    TestItem* before = PlaceClip(track.get(), &inst, 2000, 1000);
    TestItem* removed = PlaceClip(track.get(), &inst, 10000, 3000);
    TestItem* same = PlaceClip(track.get(), &inst, 10000, 1000);
    TestItem* later = PlaceClip(track.get(), &inst, 14000, 1000);
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    track->SetFlag(CMovieTrack::kFlagLink, c.link ? 1 : 0);
    ASSERT_EQ(qor::kOk, track->RemoveItem(removed));
    delete removed;
    EXPECT_EQ(2000, before->GetMoviePos());
    EXPECT_EQ(10000, same->GetMoviePos());
    EXPECT_EQ(c.laterStart, later->GetMoviePos());
    EXPECT_EQ(3, track->GetItemCount());
  }
}

TEST_F(TrackTest, EqualStartsPutTheHigherIdFirst) {
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateNone);
  TestItem* p = PlaceClip(track.get(), &inst, 1000, 500, 5);
  TestItem* q = PlaceClip(track.get(), &inst, 1000, 500, 9);
  TestItem* r = PlaceClip(track.get(), &inst, 0, 500, 1);
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  EXPECT_EQ(qor::kOk, track->SortItems());
  EXPECT_EQ((std::vector<CItemBase*>{r, q, p}), Order());
  // Arranging pushes the overlap out behind the first of the two.
  EXPECT_EQ(qor::kOk, track->ArrangeItems());
  EXPECT_EQ(1000, q->GetMoviePos());
  EXPECT_EQ(1500, p->GetMoviePos());
}

TEST_F(TrackTest, DrawingFindsAnItemFiveMsEarly) {
  TestItem* item = PlaceClip(track.get(), &inst, 1000, 1000);
  struct Case {
    int64_t time;
    bool found;
  };
  for (const Case& c : {Case{997, true}, Case{995, true}, Case{994, false}, Case{1999, true}, Case{2000, false}}) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(c.found ? item : nullptr, track->FindRenderItemAt(c.time, true));
  }
  // The lookup over the item list has no lead.
  EXPECT_EQ(nullptr, track->FindItemAt(997, true));
  // An item bound to no file is not drawn.
  TestItem* unbound = new TestItem(&inst, CMovieTrack::kVideo);
  unbound->MediaEnd = 1000;
  track->AddItem(unbound, 5000);
  EXPECT_EQ(nullptr, track->FindRenderItemAt(5500, true));
  EXPECT_EQ(unbound, track->FindItemAt(5500, true));
}

TEST_F(TrackTest, OneSidedTransitionStaysWhereItIs) {
  for (bool removeLeft : {true, false}) {
    SCOPED_TRACE(removeLeft);
    track.reset(new CMovieTrack(&inst, 0));
    TestItem* a = PlaceClip(track.get(), &inst, 0, 4000);
    TestItem* b = PlaceClip(track.get(), &inst, 4000, 6000);
    TestItem* t = MakeItem(&inst, CMovieTrack::kTransition, 1000);
    ASSERT_EQ(qor::kOk, track->AddItem(t, 3500));
    TestItem* gone = removeLeft ? a : b;
    TestItem* kept = removeLeft ? b : a;
    ASSERT_EQ(qor::kOk, track->RemoveItem(gone));
    delete gone;
    EXPECT_EQ(removeLeft ? nullptr : a, t->itemPrev);
    EXPECT_EQ(removeLeft ? b : nullptr, t->itemNext);
    EXPECT_EQ(t, removeLeft ? kept->itemPrev : kept->itemNext);
    EXPECT_EQ(qor::kOk, track->ArrangeItems());
    EXPECT_EQ(3500, t->GetMoviePos());
    EXPECT_EQ(qor::kOk, track->CloseGaps(nullptr));
    EXPECT_EQ(3500, t->GetMoviePos());
    EXPECT_EQ(2, track->GetItemCount());
  }
}

TEST_F(TrackTest, CloseGapsPacksClipsAndRefusesOutsideEditing) {
  TestItem* a = PlaceClip(track.get(), &inst, 500, 1000);
  TestItem* b = PlaceClip(track.get(), &inst, 3000, 1000);
  TestItem* c = PlaceClip(track.get(), &inst, 9000, 2000);
  EXPECT_EQ(qor::kOk, track->CloseGaps(nullptr));
  EXPECT_EQ(500, a->GetMoviePos());
  EXPECT_EQ(1500, b->GetMoviePos());
  EXPECT_EQ(2500, c->GetMoviePos());
  EXPECT_EQ(4500, track->GetEndTime());
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateLoading);
  EXPECT_EQ(qor::kErrState, track->CloseGaps(nullptr));
}

TEST_F(TrackTest, LinkCycleSortsWithoutHanging) {
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateNone);
  TestItem* u = PlaceClip(track.get(), &inst, 2000, 1000, 1);
  TestItem* v = PlaceClip(track.get(), &inst, 0, 1000, 2);
  TestItem* w = PlaceClip(track.get(), &inst, 5000, 1000, 3);
  // Links as a hostile project file could set them: a two-item cycle.
  u->itemNext = v;
  v->itemNext = u;
  u->itemPrev = v;
  v->itemPrev = u;
  w->itemNext = w;  // a self link ends a chain
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  EXPECT_EQ(qor::kOk, track->SortItems());
  EXPECT_EQ(qor::kOk, track->ArrangeItems());
  EXPECT_EQ(qor::kOk, track->CloseGaps(nullptr));
  std::vector<CItemBase*> order = Order();
  ASSERT_EQ(3u, order.size());
  EXPECT_EQ(w, order.back());
  // Removing one of them unlinks the other without touching freed memory.
  ASSERT_EQ(qor::kOk, track->RemoveItem(u));
  delete u;
  EXPECT_EQ(nullptr, v->itemNext);
  EXPECT_EQ(nullptr, v->itemPrev);
}

TEST_F(TrackTest, FlagsByCode) {
  for (int32_t code :
       {CMovieTrack::kFlagMute, CMovieTrack::kFlagHide, CMovieTrack::kFlagLock, CMovieTrack::kFlagLink}) {
    SCOPED_TRACE(code);
    int32_t v = -1;
    EXPECT_EQ(qor::kOk, track->GetFlag(code, &v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(qor::kOk, track->SetFlag(code, 7));
    EXPECT_EQ(qor::kOk, track->GetFlag(code, &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(qor::kOk, track->SetFlag(code, -1));
    EXPECT_EQ(qor::kOk, track->GetFlag(code, nullptr));
  }
  EXPECT_EQ(qor::kErrFailed, track->SetFlag(4101, 1));
  EXPECT_EQ(qor::kErrFailed, track->GetFlag(4096, nullptr));
  EXPECT_TRUE(track->SetFlag(CMovieTrack::kFlagHide, 1) == qor::kOk && track->IsHidden());
}

TEST_F(TrackTest, HiddenTrackDrawsNothing) {
  TestItem* item = PlaceClip(track.get(), &inst, 0, 1000);
  qorRenderFrame request;
  request.time = 500;
  request.width = request.height = 16;
  EXPECT_EQ(qor::kOk, track->DrawFrame(&request, nullptr, false));
  EXPECT_EQ(1, item->renderCalls);
  track->SetFlag(CMovieTrack::kFlagHide, 1);
  EXPECT_EQ(qor::kOk, track->DrawFrame(&request, nullptr, false));
  EXPECT_EQ(1, item->renderCalls);
}

TEST_F(TrackTest, ModuleLendingFailsWithoutRenderLibrary) {
  TestItem* t = MakeItem(&inst, CMovieTrack::kTransition, 1000);
  qorRndModule* out = reinterpret_cast<qorRndModule*>(1);
  EXPECT_EQ(qor::kErrFailed, track->GetSwitchModule(&out, t));
  EXPECT_EQ(nullptr, out);
  // The subtitle module is linked with the subtitle items, so it is lent.
  EXPECT_EQ(qor::kOk, track->GetSubttModule(&out, t));
  EXPECT_NE(nullptr, out);
  EXPECT_EQ(qor::kErrArg, track->GetSubttModule(nullptr, t));  // released
  EXPECT_EQ(qor::kErrArg, track->GetSwitchModule(nullptr, t));
  EXPECT_EQ(qor::kErrArg, track->GetSwitchModule(&out, nullptr));
  delete t;
}

// A clip that notes whether its track's lock was held by the calling thread
// when its keys were clipped to a new length.
class LockProbeItem : public TestItem {
 public:
  using TestItem::TestItem;
  void ReclipKeys() override {
    heldAtReclip = track && track->lock.GetOwner() == ThreadGetCurrentId();
    speedAtReclip = Speed;
    TestItem::ReclipKeys();
  }
  bool heldAtReclip = false;
  double speedAtReclip = 0;
};

// The track's media worker reads a clip's speed and times under the track's
// lock: a speed change writes them under it and lets it go before the movie
// length is asked for.
TEST_F(TrackTest, SpeedChangeWritesUnderTheTrackLock) {
  auto* item = new LockProbeItem(&inst, CMovieTrack::kVideo);
  item->MediaPos = 0;
  item->MediaEnd = 4000;
  item->FileDur = item->MediaDur = 4000;
  item->Open("clip.mp4", CMovieTrack::kVideo);
  ASSERT_EQ(qor::kOk, track->AddItem(item, 0));
  ASSERT_EQ(track.get(), item->track);
  item->heldAtReclip = false;
  double two = 2.0;
  ASSERT_EQ(qor::kOk, item->SetParam(QOR_PARAM_SPEED, 0, 0, &two));
  EXPECT_TRUE(item->heldAtReclip);
  EXPECT_EQ(2.0, item->speedAtReclip);
  EXPECT_EQ(2000, item->MediaDur);
  // The media worker may take the lock meanwhile; only this thread must not keep it.
  EXPECT_NE(ThreadGetCurrentId(), track->lock.GetOwner());
}

// A change of the speed type (plain or curved) rewrites the speed and the
// segment table the worker reads: under the track's lock too, released before
// the movie length is asked for.
TEST_F(TrackTest, SpeedTypeChangeWritesUnderTheTrackLock) {
  auto* item = new LockProbeItem(&inst, CMovieTrack::kVideo);
  item->MediaPos = 0;
  item->MediaEnd = 4000;
  item->FileDur = item->MediaDur = 4000;
  item->frameTime = 40000;  // 25 frames a second, so the table needs no media pool
  item->Open("clip.mp4", CMovieTrack::kVideo);
  ASSERT_EQ(qor::kOk, track->AddItem(item, 0));
  double two = 2.0;
  ASSERT_EQ(qor::kOk, item->SetParam(QOR_PARAM_SPEED, 0, 0, &two));
  item->heldAtReclip = false;
  // A flat curve: speed back to 1, every segment one frame long.
  std::vector<qorPoint> flat = {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}};
  ASSERT_EQ(qor::kOk, item->SetParam(QOR_PARAM_SPEED_CURVE, 2, 0, &flat));
  EXPECT_TRUE(item->heldAtReclip);
  EXPECT_EQ(1.0, item->speedAtReclip);
  EXPECT_EQ(3960, item->MediaDur);  // where the last one-frame segment starts
  EXPECT_NE(ThreadGetCurrentId(), track->lock.GetOwner());
}

}  // namespace
