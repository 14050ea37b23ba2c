// Lending of a track's transition and subtitle modules. The render library
// that makes these modules is a later part; the factories here stand in for
// it and count what the track asks of them.
#include <gtest/gtest.h>

#include <string>

#include "MovieTestUtil.h"
#include "core/Result.h"
#include "movie/MovieTrack.h"

namespace {

struct Counts {
  int created = 0;
  int destroyed = 0;
  int inits = 0;
  std::string initPath;
  qorSubttProp* initProp = nullptr;
};
Counts g_switch, g_subtt;
int g_handle;

int32_t SwitchInit(void* handle, int32_t, const qorRndInitInfo* info) {
  EXPECT_EQ(&g_handle, handle);
  ++g_switch.inits;
  g_switch.initPath = info && info->path ? info->path : "";
  return 0;
}

int32_t SubttInit(void* handle, int32_t, const qorRndInitInfo* info, qorSubttProp* prop) {
  EXPECT_EQ(&g_handle, handle);
  ++g_subtt.inits;
  g_subtt.initPath = info && info->path ? info->path : "";
  g_subtt.initProp = prop;
  return 0;
}

}  // namespace

extern "C" int32_t qorCreateSwitchRnd(qorRndModule* m, int32_t) {
  ++g_switch.created;
  m->version = QOR_TABLE_VERSION;
  m->handle = &g_handle;
  m->Init = SwitchInit;
  return 0;
}
extern "C" int32_t qorDestroySwitchRnd(qorRndModule* m) {
  ++g_switch.destroyed;
  m->handle = nullptr;
  return 0;
}
extern "C" int32_t qorCreateSubttRnd(qorRndModule* m, void*) {
  ++g_subtt.created;
  m->version = QOR_TABLE_VERSION;
  m->handle = &g_handle;
  m->SubttInit = SubttInit;
  return 0;
}
extern "C" int32_t qorDestroySubttRnd(qorRndModule* m) {
  ++g_subtt.destroyed;
  m->handle = nullptr;
  return 0;
}

namespace {

TEST(TrackModules, SwitchModuleServesOneHolderAtATime) {
  g_switch = Counts();
  CBaseInst inst;
  {
    CMovieTrack track(&inst, 0);
    item_test::TestItem* a = movie_test::MakeItem(&inst, CMovieTrack::kTransition, 1000);
    item_test::TestItem* b = movie_test::MakeItem(&inst, CMovieTrack::kTransition, 1000);
    qorRndModule* out = nullptr;
    ASSERT_EQ(qor::kOk, track.GetSwitchModule(&out, a));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(&g_handle, out->handle);
    EXPECT_EQ(1, g_switch.inits);
    EXPECT_EQ(a->itemFileName, g_switch.initPath);
    // The same holder again: the module stays.
    ASSERT_EQ(qor::kOk, track.GetSwitchModule(&out, a));
    EXPECT_EQ(1, g_switch.created);
    // A different holder costs a release and a new module.
    ASSERT_EQ(qor::kOk, track.GetSwitchModule(&out, b));
    EXPECT_EQ(2, g_switch.created);
    EXPECT_EQ(1, g_switch.destroyed);
    // The holder gives it back (no out pointer).
    EXPECT_EQ(qor::kErrArg, track.GetSwitchModule(nullptr, b));
    EXPECT_EQ(2, g_switch.destroyed);
    ASSERT_EQ(qor::kOk, track.GetSwitchModule(&out, a));
    EXPECT_EQ(3, g_switch.created);
    delete a;
    delete b;
  }
  // The track releases the module it still holds.
  EXPECT_EQ(3, g_switch.destroyed);
}

TEST(TrackModules, SubtitleModuleFillsTheTrackStyle) {
  g_subtt = Counts();
  CBaseInst inst;
  {
    CMovieTrack track(&inst, 0);
    item_test::TestItem* s = movie_test::MakeItem(&inst, CMovieTrack::kSubtitle, 1000);
    item_test::TestItem* r = movie_test::MakeItem(&inst, CMovieTrack::kSubtitle, 1000);
    qorRndModule* out = nullptr;
    ASSERT_EQ(qor::kOk, track.GetSubttModule(&out, s));
    EXPECT_NE(nullptr, g_subtt.initProp);
    ASSERT_EQ(qor::kOk, track.GetSubttModule(&out, r));
    EXPECT_EQ(2, g_subtt.created);
    EXPECT_EQ(1, g_subtt.destroyed);
    delete s;
    delete r;
  }
  EXPECT_EQ(2, g_subtt.destroyed);
}

// A transition holding the module is taken off its track: the module goes.
TEST(TrackModules, RemovedTransitionReleasesTheModule) {
  g_switch = Counts();
  CBaseInst inst;
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  CMovieTrack track(&inst, 0);
  movie_test::PlaceClip(&track, &inst, 0, 4000);
  movie_test::PlaceClip(&track, &inst, 4000, 4000);
  item_test::TestItem* t = movie_test::MakeItem(&inst, CMovieTrack::kTransition, 1000);
  ASSERT_EQ(qor::kOk, track.AddItem(t, 3800));
  qorRndModule* out = nullptr;
  ASSERT_EQ(qor::kOk, track.GetSwitchModule(&out, t));
  ASSERT_EQ(qor::kOk, track.RemoveItem(t));
  EXPECT_EQ(1, g_switch.destroyed);
  delete t;
}

}  // namespace
