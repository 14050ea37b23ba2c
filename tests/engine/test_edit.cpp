// Editing through the engine table with audio items over a sine .m4a made by
// ffmpeg: timeline flags, copy and paste, item groups, item moves between
// tracks, ripple removal and the duration after every edit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "core/BaseInst.h"
#include "core/BaseList.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"

using engine_test::EngineFixture;

namespace {

const std::string& SineM4a() {
  static const std::string p = velmo_test::MakeMedia(
      "engine_sine_1s.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-c:a",
                             "aac", "-b:a", "96k"});
  return p;
}

class EditTest : public EngineFixture {
 protected:
  void* Add(void* track, int64_t start) {
    void* item = api.AddItem(eng, track, SineM4a().c_str(), 2, start);
    EXPECT_NE(nullptr, item);
    return item;
  }
  std::vector<int64_t> Flags() {
    CObjectList<qorFlagPos>* list = nullptr;
    EXPECT_EQ(0, api.GetInfo(eng, 19, nullptr, nullptr, &list));
    std::vector<int64_t> out;
    POSITION pos = list ? list->GetHeadPosition() : nullptr;
    while (pos) out.push_back(list->GetNext(pos)->pos);
    return out;
  }
  int64_t Start(void* item) {
    int64_t t = -1;
    EXPECT_EQ(0, api.GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &t, nullptr));
    return t;
  }
};

TEST_F(EditTest, FlagsKeepTimeOrder) {
  api.SetInfo(eng, 3, 25, 1000000, nullptr);  // frame time 40000
  struct Step {
    int32_t value;
    int64_t time;
    std::vector<int64_t> after;
  };
  const Step steps[] = {
      {1, 100, {120}},
      {1, 320, {120, 320}},
      {1, 200, {120, 200, 320}},
      {1, 320, {120, 200, 320}},       // an existing time: nothing
      {1, 100, {120, 120, 200, 320}},  // a second flag at 120
      {0, 150, {120, 200, 320}},       // within 49 ms of 120 only
      {0, 168, {120, 320}},            // 120 and 200 within 49 ms: the nearer goes
      {0, 270, {120, 320}},            // nothing within 49 ms
      {-1, -5, {}},                    // a negative time clears
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.time);
    EXPECT_EQ(0, api.SetInfo(eng, 19, s.value, s.time, nullptr));
    EXPECT_EQ(s.after, Flags());
  }
}

TEST_F(EditTest, FlagsWithoutFrameTimeRoundToWholeMilliseconds) {
  // A new engine has the unset frame time 1.
  EXPECT_EQ(1, GetInt(3));
  api.SetInfo(eng, 19, 1, 210, nullptr);
  api.SetInfo(eng, 19, 1, 7, nullptr);
  EXPECT_EQ((std::vector<int64_t>{7, 210}), Flags());
}

TEST_F(EditTest, DurationFollowsEdits) {
  void* track = api.GetTrack(eng, 0);
  EXPECT_EQ(15000, api.GetDuration(eng));
  EXPECT_EQ(1, GetInt(3));
  void* a = Add(track, 20000);
  EXPECT_EQ(40000, GetInt(3));
  int64_t end = 0;
  ASSERT_EQ(0, api.GetParam(a, QOR_TIME_MOVIE_END, nullptr, &end, nullptr));
  EXPECT_GT(end, 20900);
  EXPECT_EQ(end, api.GetDuration(eng));
  int64_t dur = 0;
  EXPECT_EQ(0, api.GetInfo(eng, 38, nullptr, &dur, nullptr));
  EXPECT_EQ(end, dur);
  EXPECT_EQ(0, api.MoveItem(eng, a, track, 1000));
  EXPECT_EQ(end - 19000, api.GetDuration(eng));
  EXPECT_EQ(0, api.DeleteItem(eng, a));
  EXPECT_EQ(15000, api.GetDuration(eng));
  EXPECT_EQ(0, api.GetItemCount(eng, track));
}

TEST_F(EditTest, CopyAndPaste) {
  void* track = api.GetTrack(eng, 0);
  CMovieTrack* t = static_cast<CMovieTrack*>(track);
  void* a = Add(track, 0);
  void* b = Add(track, 3000);
  EXPECT_EQ(0, api.GetInfo(eng, 99, nullptr, nullptr, nullptr));
  EXPECT_EQ(qor::kErrState, Engine()->Command(100, 0, 0, nullptr));

  // A transition on the track (a small stand-in kind) is left out of the copy.
  auto* trans = new CItemBase(t, Engine()->GetContext());
  trans->itemType = CMovieTrack::kTransition;
  t->AppendItem(trans);
  CObjectList<CItemBase> list;
  list.AddTail(static_cast<CItemBase*>(a));
  list.AddTail(trans);
  list.AddTail(static_cast<CItemBase*>(b));
  EXPECT_EQ(0, api.SetInfo(eng, 99, 0, 0, &list));
  EXPECT_EQ(2, api.GetInfo(eng, 99, nullptr, nullptr, nullptr));

  CEngnEditor* e = Engine();
  CItemBase* first = nullptr;
  CItemBase* second = nullptr;
  EXPECT_EQ(0, e->Command(100, 0, 8000, &first));
  EXPECT_EQ(0, e->Command(100, 0, 12000, &second));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_NE(static_cast<CItemBase*>(a), first);
  EXPECT_EQ(8000, Start(first));
  EXPECT_EQ(12000, Start(second));
  EXPECT_EQ(5, api.GetItemCount(eng, track));
  // Changing one paste leaves the other alone.
  EXPECT_EQ(0, api.SetParam(first, QOR_PARAM_ITEM_MEDIA, 7, 0, nullptr));
  int32_t media = -1;
  EXPECT_EQ(0, api.GetParam(second, QOR_PARAM_ITEM_MEDIA, &media, nullptr, nullptr));
  EXPECT_NE(7, media);
  EXPECT_EQ(0, api.DeleteItem(eng, first));
  EXPECT_EQ(2, api.GetInfo(eng, 99, nullptr, nullptr, nullptr));

  CItemBase* none = reinterpret_cast<CItemBase*>(1);
  EXPECT_EQ(qor::kErrFailed, e->Command(100, 42, 0, &none));
  EXPECT_EQ(reinterpret_cast<CItemBase*>(1), none);
  // A list naming something that is no item of this engine is refused whole.
  int stranger = 0;
  CObjectList<CItemBase> bad;
  bad.AddTail(static_cast<CItemBase*>(b));
  bad.AddTail(reinterpret_cast<CItemBase*>(&stranger));
  EXPECT_EQ(qor::kErrArg, api.SetInfo(eng, 99, 0, 0, &bad));
  EXPECT_EQ(2, api.GetInfo(eng, 99, nullptr, nullptr, nullptr));
  // Copying nothing empties the clipboard; pasting then finds nothing.
  CObjectList<CItemBase> onlyTransition;
  onlyTransition.AddTail(trans);
  EXPECT_EQ(0, api.SetInfo(eng, 99, 0, 0, &onlyTransition));
  EXPECT_EQ(0, api.GetInfo(eng, 99, nullptr, nullptr, nullptr));
  EXPECT_EQ(qor::kErrState, e->Command(100, 0, 0, &first));
}

TEST_F(EditTest, Groups) {
  void* track = api.GetTrack(eng, 0);
  CItemBase* a = static_cast<CItemBase*>(Add(track, 0));
  CItemBase* b = static_cast<CItemBase*>(Add(track, 2000));
  CItemBase* c = static_cast<CItemBase*>(Add(track, 4000));
  std::vector<CItemBase*> first{a, b}, second{c};
  EXPECT_EQ(0, api.GetParam(a, QOR_PARAM_GROUP_INDEX, nullptr, nullptr, nullptr));
  CEngnEditor* e = Engine();
  EXPECT_EQ(0, e->Command(320, 0, 0, &first));
  EXPECT_EQ(0, e->Command(320, 0, 0, &second));
  EXPECT_EQ(qor::kErrArg, e->Command(320, 0, 0, nullptr));
  int32_t index = 0;
  EXPECT_EQ(0, api.GetParam(b, QOR_PARAM_GROUP_INDEX, &index, nullptr, nullptr));
  EXPECT_EQ(1, index);
  EXPECT_EQ(2, api.GetParam(c, QOR_PARAM_GROUP_INDEX, nullptr, nullptr, nullptr));
  EXPECT_EQ(qor::kErrFailed, e->Command(321, 9, 0, nullptr));
  // A deleted member leaves its group; removing the group resets the others.
  EXPECT_EQ(0, api.DeleteItem(eng, a));
  EXPECT_EQ(0, e->Command(321, 1, 0, nullptr));
  EXPECT_EQ(0, api.GetParam(b, QOR_PARAM_GROUP_INDEX, nullptr, nullptr, nullptr));
  EXPECT_EQ(2, api.GetParam(c, QOR_PARAM_GROUP_INDEX, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, e->Query(323, nullptr, nullptr, nullptr));
}

TEST_F(EditTest, ItemMovesAndRipple) {
  void* t0 = api.GetTrack(eng, 0);
  void* t1 = api.GetTrack(eng, 1);
  void* a = Add(t0, 0);
  void* b = Add(t0, 2000);
  void* c = Add(t0, 5000);
  int stranger = 0;
  EXPECT_EQ(qor::kErrArg, api.SetParam(a, QOR_PARAM_TRACK, 0, 0, &stranger));
  EXPECT_EQ(qor::kErrFailed, api.SetParam(a, QOR_PARAM_TRACK, 0, 0, nullptr));
  EXPECT_EQ(0, api.SetParam(a, QOR_PARAM_TRACK, 0, 9000, t1));
  EXPECT_EQ(1, api.GetItemCount(eng, t1));
  EXPECT_EQ(9000, Start(a));
  EXPECT_EQ(qor::kErrArg, api.MoveItem(eng, a, &stranger, 0));
  // Ripple removal: later items move left by the item's length.
  int64_t len = 0;
  ASSERT_EQ(0, api.GetParam(b, QOR_TIME_MOVIE_DUR, nullptr, &len, nullptr));
  EXPECT_EQ(0, api.SetParam(b, QOR_PARAM_RIPPLE_REMOVE, 0, 0, nullptr));
  EXPECT_EQ(5000 - len, Start(c));
  EXPECT_EQ(1, api.GetItemCount(eng, t0));
  delete static_cast<CItemBase*>(b);  // taken off, not destroyed, by the ripple removal
  // Null blocks are refused; the face and colour blocks need a pointer.
  EXPECT_EQ(qor::kErrArg, api.GetParam(c, QOR_PARAM_COLOR, nullptr, nullptr, nullptr));
  EXPECT_EQ(qor::kErrArg, api.SetParam(c, QOR_PARAM_FACE, 0, 0, nullptr));
  EXPECT_EQ(qor::kErrArg, api.GetParam(c, QOR_PARAM_FACE, nullptr, nullptr, nullptr));
  // The track's link flag closes gaps after a time change.
  EXPECT_EQ(0, api.SetInfo(eng, 4100, 1, 0, t1));
  void* d = Add(t1, 15000);
  EXPECT_EQ(9000 + len, Start(d));
  EXPECT_EQ(0, api.RemoveTrack(eng, t1));
  EXPECT_EQ(1, api.GetTrackCount(eng));
  EXPECT_EQ(qor::kErrArg, api.DeleteItem(eng, d));
}

TEST_F(EditTest, ClosingAndEmptying) {
  void* track = api.GetTrack(eng, 0);
  Add(track, 30000);
  api.SetInfo(eng, 19, 1, 500, nullptr);
  api.SetInfo(eng, 1, 1280, 0, nullptr);
  EXPECT_EQ(0, api.SetInfo(eng, 289, 0, 0, nullptr));
  EXPECT_EQ(0, api.GetTrackCount(eng));
  EXPECT_EQ(1280, GetInt(1));
  EXPECT_EQ(40000, GetInt(3));
  EXPECT_EQ(0, api.SetInfo(eng, 288, 0, 0, nullptr));
  EXPECT_EQ(0, GetInt(1));
  EXPECT_EQ(1, GetInt(3));
  EXPECT_EQ(15000, api.GetDuration(eng));
  EXPECT_TRUE(Flags().empty());
}

TEST_F(EditTest, StatesAndLaterParts) {
  CBaseInst* c = Engine()->GetContext();
  EXPECT_EQ(0, c->engineState.load());
  api.GetTrack(eng, 0);
  EXPECT_EQ(2, c->engineState.load());
  EXPECT_EQ(500, api.Seek(eng, 500));
  EXPECT_EQ(500, api.GetPosition(eng));
  // Opening a missing project fails and leaves the state alone.
  EXPECT_EQ(qor::kErrFailed, api.OpenProject(eng, "/nonexistent-folder/x.qor", 0));
  // Frame composition is built: a missing request is a bad argument.
  EXPECT_EQ(qor::kErrArg, api.RenderFrame(eng, nullptr));
  EXPECT_EQ(2, c->engineState.load());
  // Playback runs in state 3; nothing is saved meanwhile.
  EXPECT_EQ(0, api.StartPreview(eng));
  EXPECT_EQ(3, c->engineState.load());
  EXPECT_EQ(qor::kErrState, api.SaveProject(eng, "/tmp/x.qor", 0));
  EXPECT_EQ(0, api.Stop(eng));
  EXPECT_EQ(2, c->engineState.load());
  EXPECT_EQ(0, api.Reserved1(eng));
}

}  // namespace
