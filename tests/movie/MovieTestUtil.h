// Helpers of the timeline tests: clips and transitions of the small test
// kinds (the video and transition kinds are built by their own parts), and
// the fixture sound file.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/BaseInst.h"
#include "item/ItemTestKinds.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"

namespace movie_test {

// A 1 s stereo sine in AAC, as audio items open it.
inline const std::string& SineM4a() {
  static const std::string p = velmo_test::MakeMedia(
      "movie_sine_1s.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-c:a",
                            "aac", "-b:a", "96k"});
  return p;
}

// A test item of `type` lasting `length` ms, bound to a file name.
inline item_test::TestItem* MakeItem(CBaseInst* inst, int32_t type, int64_t length, int32_t id = 0) {
  auto* item = new item_test::TestItem(inst, type);
  item->MediaPos = 0;
  item->MediaEnd = length;
  item->itemID = id;
  item->Open(type == CMovieTrack::kTransition ? "/switch/fade" : "clip.mp4", type);
  return item;
}

// Places a new clip (type 1) on the track; the track owns it.
inline item_test::TestItem* PlaceClip(CMovieTrack* track, CBaseInst* inst, int64_t start, int64_t length,
                                      int32_t id = 0) {
  item_test::TestItem* item = MakeItem(inst, CMovieTrack::kVideo, length, id);
  track->AddItem(item, start);
  return item;
}

// A timeline of its own in the editing state, with tracks made on demand.
class TimelineTest : public ::testing::Test {
 protected:
  TimelineTest() {
    CMovieMng::RegisterWithContext();
    CBaseInst::InitManagers(&inst);
    mng = inst.movieMng;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, mng);
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
  // The track `id`, added to the timeline the first time it is asked for.
  CMovieTrack* Track(int32_t id) {
    if (CMovieTrack* t = mng->FindTrack(id)) return t;
    CMovieTrack* t = new CMovieTrack(&inst, id);
    mng->AddTrack(t);
    return t;
  }

  CBaseInst inst;
  CMovieMng* mng = nullptr;
};

// A 640 x 360 timeline with one track (id 0) whose material folder is the
// source tree's res/, so text items find their style packages; draws in a
// GL context shared by the whole test program.
class TextTimelineTest : public TimelineTest {
 protected:
  void SetUp() override {
    static velmo_test::GLContext* ctx = new velmo_test::GLContext;
    ASSERT_TRUE(ctx->ok());
    const char* src = std::getenv("VELMO_SOURCE_DIR");
    std::snprintf(inst.materialFolder, sizeof(inst.materialFolder), "%s/res/", src ? src : ".");
    inst.movieWidth = 640;
    inst.movieHeight = 360;
    TimelineTest::SetUp();
    if (HasFatalFailure()) return;
    track = Track(0);
  }

  CMovieTrack* track = nullptr;
};

}  // namespace movie_test
