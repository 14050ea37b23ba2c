// A track's media worker lets go of a video clip before the clip can be
// freed, on every path that takes a clip off a track: deleting it, the
// source-preview track replacing its item, moving it to another track with
// property 0x1004F; and a dropped clip's decode resource goes back to the
// pool unbound. Frames are composed between the edits so that the workers
// are busy with the clips the edits take away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "movie/MovieMng.h"
#include "movie/MovieRes.h"
#include "movie/MovieTrack.h"
#include "movie/MovieTrackMedia.h"
#include "support/Fixtures.h"

using engine_test::EngineFixture;

namespace {

// 160x120 H.264 with B-frames, 2 s.
const std::string& Clip() {
  static const std::string p =
      velmo_test::MakeMedia("removal_clip_2s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
                                                    "-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"});
  return p;
}

template <typename F>
bool WaitFor(F done, int limitMs = 10000) {
  for (int i = 0; i < limitMs / 2; i++) {
    if (done()) return true;
    TimeSleepUs(2000);
  }
  return done();
}

// Ends the process with a message when a test body has not finished in
// time: a lock-order deadlock shows as this instead of a silent hang.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread([this, seconds] {
          std::unique_lock<std::mutex> lock(mu);
          if (!cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
            std::fprintf(stderr, "watchdog: the test hung for %d s\n", seconds);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu);
      done = true;
    }
    cv.notify_all();
    thread.join();
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread thread;
};

class WorkerRemovalTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    api.SetInfo(eng, 12, 320, 240, nullptr);
    api.SetInfo(eng, 3, 25, 1000000, nullptr);
  }
  CMovieMng* Timeline() { return Engine()->GetTimeline(); }
  int32_t InUse() { return Timeline()->GetVideoPool()->InUseCount(); }
  // Composes the frame at `time` (the worker may need a moment).
  void Compose(int64_t time) {
    qorRenderFrame f;
    f.time = time;
    f.width = f.width2 = 320;
    f.height = f.height2 = 240;
    int32_t r = qor::kAgain;
    ASSERT_TRUE(WaitFor([&] { return (r = api.RenderFrame(eng, &f)) != qor::kAgain; }));
    ASSERT_EQ(0, r);
  }
  void* AddClip(void* track, int64_t start) {
    void* item = api.AddItem(eng, track, Clip().c_str(), 1, start);
    EXPECT_NE(nullptr, item);
    return item;
  }
};

TEST_F(WorkerRemovalTest, DeletingTheShownClipsWhileTheWorkerDecodes) {
  Watchdog dog(240);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    void* track = api.GetTrack(eng, 1);
    std::vector<void*> clips;
    for (int i = 0; i < 6; i++) clips.push_back(AddClip(track, i * 2000));
    // Each clip is deleted while the worker holds it: the frame inside it
    // was just asked for, and the next one right after the delete.
    for (int i = 0; i < 6; i++) {
      const int64_t at = i * 2000 + 500;
      Compose(at);
      ASSERT_EQ(0, api.DeleteItem(eng, clips[i]));
      Compose(at + 40);
      Compose(at + 1600);
    }
    EXPECT_EQ(0, api.GetItemCount(eng, track));
    // No decode resource stays taken for a clip that is gone.
    EXPECT_TRUE(WaitFor([&] { return InUse() == 0; })) << InUse();
  }
}

TEST_F(WorkerRemovalTest, ADroppedClipsResourceGoesBackUnbound) {
  Watchdog dog(120);
  void* track = api.GetTrack(eng, 1);
  void* a = AddClip(track, 0);
  void* b = AddClip(track, 2000);
  Compose(500);
  ASSERT_TRUE(WaitFor([&] { return InUse() == 1; })) << InUse();
  ASSERT_EQ(0, api.DeleteItem(eng, a));
  for (int64_t t : {540, 580, 2500, 2540}) Compose(t);
  ASSERT_EQ(0, api.DeleteItem(eng, b));
  Compose(2580);
  EXPECT_TRUE(WaitFor([&] { return InUse() == 0; })) << InUse();

  // A clip the worker decodes leaves the track without the worker's own
  // removal (its track changes, then it is deleted there): the worker finds
  // its stream's clip gone and hands the stream's resource back.
  void* c = AddClip(track, 0);
  Compose(300);
  Compose(340);
  ASSERT_EQ(0, api.SetParam(c, QOR_PARAM_TRACK, 0, 0, api.GetTrack(eng, 2)));
  ASSERT_EQ(0, api.DeleteItem(eng, c));
  for (int64_t t : {380, 420, 1000}) Compose(t);
  EXPECT_TRUE(WaitFor([&] {
    Compose(1040);
    Compose(1080);
    return InUse() == 0;
  })) << InUse();
}

TEST_F(WorkerRemovalTest, SourcePreviewTrackReplacesItsItemThroughTheWorker) {
  Watchdog dog(240);
  void* preview = api.GetTrack(eng, CMovieTrack::kSourcePreviewId);
  ASSERT_NE(nullptr, preview);
  void* other = api.GetTrack(eng, 1);
  AddClip(other, 0);
  for (int i = 0; i < 8; i++) {
    SCOPED_TRACE(i);
    void* item = AddClip(preview, 0);
    ASSERT_NE(nullptr, item);
    Compose(400 + i * 40);
    Compose(1200);
    EXPECT_EQ(1, api.GetItemCount(eng, preview));
    EXPECT_EQ(item, api.GetItemAt(eng, preview, 0));
  }
  // One resource for the newest preview item, one for the clip on track 1.
  EXPECT_TRUE(WaitFor([&] { return InUse() <= 2; })) << InUse();
}

TEST_F(WorkerRemovalTest, TrackPropertyHandsTheClipToTheNewTracksWorker) {
  Watchdog dog(240);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    auto* from = static_cast<CMovieTrack*>(api.GetTrack(eng, 1));
    auto* to = static_cast<CMovieTrack*>(api.GetTrack(eng, 2));
    void* clip = AddClip(from, 0);
    Compose(500);
    Compose(540);
    ASSERT_EQ(0, api.SetParam(clip, QOR_PARAM_TRACK, 0, 3000, to));
    EXPECT_EQ(0, api.GetItemCount(eng, from));
    EXPECT_EQ(1, api.GetItemCount(eng, to));
    int64_t start = -1;
    ASSERT_EQ(0, api.GetParam(clip, QOR_TIME_MOVIE_POS, nullptr, &start, nullptr));
    EXPECT_EQ(3000, start);
    // The new track decodes the clip: its worker has a picture for it.
    ASSERT_NE(nullptr, to->GetWorker());
    Compose(3500);
    qorVideoFrame* f = nullptr;
    EXPECT_TRUE(WaitFor([&] {
      Compose(3500);
      f = to->GetWorker()->GetFrame(static_cast<CItemBase*>(clip), 3500, 3, false);
      return f != nullptr;
    }));
    CMovieTrackMedia::FreeFrame(f);
    // The old track's worker holds nothing of it: only the new stream is taken.
    EXPECT_TRUE(WaitFor([&] { return InUse() == 1; })) << InUse();
    ASSERT_EQ(0, api.DeleteItem(eng, clip));
    Compose(3540);
    Compose(560);
    EXPECT_TRUE(WaitFor([&] { return InUse() == 0; })) << InUse();
  }
}

}  // namespace

namespace {

TEST_F(WorkerRemovalTest, AClipDrawnJustBeforeItsStartGetsItsPicture) {
  Watchdog dog(120);
  void* track = api.GetTrack(eng, 1);
  AddClip(track, 1000);
  // The track draws the clip from 5 ms before its start; the worker must
  // decode it for those times too, or the frame never completes.
  for (int64_t t : {997, 996, 1000}) {
    SCOPED_TRACE(t);
    qorRenderFrame f;
    f.time = t;
    f.width = f.width2 = 320;
    f.height = f.height2 = 240;
    f.prepMode = 3;
    int32_t r = qor::kAgain;
    for (int i = 0; i < 20 && r == qor::kAgain; i++) {
      r = api.RenderFrame(eng, &f);
      if (r == qor::kAgain) TimeSleepUs(5000);
    }
    EXPECT_EQ(0, r);
  }
}

// The worker has finished its step for a time when the track's clips change
// places without a new step being asked for (the edit's own request came
// while the step was still choosing its clips). Drawing that time again must
// still get the picture of the clip now shown there.
TEST_F(WorkerRemovalTest, AClipMovedUnderAFinishedStepGetsItsPicture) {
  Watchdog dog(120);
  void* track = api.GetTrack(eng, 1);
  auto* first = static_cast<CItemBase*>(AddClip(track, 0));
  auto* second = static_cast<CItemBase*>(AddClip(track, 3000));
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  Compose(1000);
  CMovieTrack* t = first->track;
  ASSERT_NE(nullptr, t);
  {
    // The two clips swap places, unknown to the worker.
    CAutoLock guard(&t->lock);
    first->MoviePos = 3000;
    second->MoviePos = 0;
  }
  Compose(1000);
}

// Replacing a picture's media resets the track's worker, which waits for the
// worker's step; the step's picture decode takes the item's lock. Done while
// the picture is drawn again and again, this must never hang (the item's lock
// is let go before the worker is reset).
TEST_F(WorkerRemovalTest, ReplacingAShownPicturesMediaNeverHangs) {
  Watchdog dog(120);
  const std::string pictures[2] = {
      velmo_test::MakeMedia("removal_picture_a.png",
                            {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=1", "-frames:v", "1"}),
      velmo_test::MakeMedia("removal_picture_b.png",
                            {"-f", "lavfi", "-i", "color=c=red:size=64x96:rate=1", "-frames:v", "1"})};
  void* track = api.GetTrack(eng, 1);
  void* item = api.AddItem(eng, track, pictures[0].c_str(), 1, 0);
  ASSERT_NE(nullptr, item);
  for (int i = 0; i < 12; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(0, api.SetParam(item, QOR_PARAM_REPLACE_MEDIA, 0, 0, (void*)pictures[(i + 1) % 2].c_str()));
    Compose(100 + 40 * i);
  }
}

}  // namespace
