// Merging selected subtitle items through the engine bridge: the request
// destroys track items, so it is marshalled to the engine thread (here the
// test's own thread, which serves the bridge in place of the canvas) while
// the view's thread waits for the answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "item/ItemSubtt.h"
#include "movie/MovieTrack.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

class Owner : public CViewEngnOwner {
 public:
  explicit Owner(const std::string& folder) : draft(folder), snaps(folder + "reundo/") {
    DirCreatePath(snaps.c_str());
    const char* src = std::getenv("VELMO_SOURCE_DIR");
    material = std::string(src ? src : ".") + "/res/";
  }
  bool IsEditing() override { return true; }
  void PostEvent(int32_t, int32_t, int32_t, const char*) override {}
  void BroadcastEvent(int32_t, int32_t) override {}
  void BroadcastItemParam(void*, int32_t, bool) override {}
  const char* GetMaterialFolder() override { return material.c_str(); }
  const char* GetDraftFolder() override { return draft.c_str(); }
  const char* GetDraftName() override { return "movie"; }
  const char* GetSnapshotFolder() override { return snaps.c_str(); }
  std::string draft, snaps, material;
};

// Runs `poster` on a view thread while this thread serves the bridge; the
// bridge commands this thread ran are recorded.
void Serve(CViewEngn* bridge, const std::function<void()>& poster, std::vector<int32_t>* seen) {
  std::atomic<bool> done{false};
  std::thread view([&] {
    poster();
    done = true;
  });
  while (!done) {
    int32_t code = bridge->GetPendingCommand();
    if (code) {
      seen->push_back(code);
      bridge->RunPending();
    }
    TimeSleepUs(1000);
  }
  view.join();
}

}  // namespace

TEST(SubttBridge, MergeOfSelectedSubtitlesRunsOnTheEngineThread) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  velmo_test::TempDir dir;
  Owner owner(dir.path());
  CViewEngn bridge(&owner);
  ASSERT_EQ(qor::kOk, bridge.CreateEngine());

  void* track = nullptr;
  std::vector<void*> items;
  std::vector<int32_t> seen;
  Serve(
      &bridge,
      [&] {
        track = bridge.GetTrack(1);
        for (int64_t at : {0, 3000, 6000}) items.push_back(bridge.AddItem(track, "subtt/default", 4, at));
      },
      &seen);
  ASSERT_NE(track, nullptr);
  for (void* it : items) ASSERT_NE(it, nullptr);
  auto* movieTrack = static_cast<CMovieTrack*>(track);
  ASSERT_EQ(movieTrack->GetItemCount(), 3);
  for (int i = 1; i < 3; ++i) ASSERT_EQ(qor::kOk, bridge.SetParam(items[i], QOR_FLAG_SELECTED, 1, 0, nullptr, false));

  seen.clear();
  int32_t result = -1;
  Serve(
      &bridge, [&] { result = bridge.SetParam(items[0], QOR_PARAM_MERGE_SELECTED, 1, 0, nullptr, false); }, &seen);
  EXPECT_EQ(result, qor::kOk);
  EXPECT_EQ(seen, std::vector<int32_t>{CViewEngn::kCmdSetParam}) << "marshalled, run by this thread's pass";
  EXPECT_EQ(movieTrack->GetItemCount(), 1);
  EXPECT_TRUE(movieTrack->HasItem(static_cast<CItemBase*>(items[0])));
  auto* merged = static_cast<CItemSubtt*>(static_cast<CItemBase*>(items[0]));
  EXPECT_EQ(merged->subTextList.GetCount(), 3);
  EXPECT_EQ(merged->subTextList.GetTail()->Start, 6000);

  bridge.DestroyEngine();
}
