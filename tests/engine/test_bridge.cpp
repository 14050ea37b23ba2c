// The engine bridge: requests posted from other threads run on the thread
// that made the engine (here the test's own thread, which calls RunPending in
// place of the monitor canvas), the 1000 ms waits, requests made on the
// engine thread itself, setting and property routing, and the deferred save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/BaseIO.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/EngnEditor.h"
#include "engine/ViewEngn.h"
#include "support/LogCapture.h"
#include "item/ItemBase.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieMng.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

// The view state as far as the bridge sees it; records what it is told.
class TestOwner : public CViewEngnOwner {
 public:
  explicit TestOwner(const std::string& folder) : draft(folder), snaps(folder + "reundo/") {
    DirCreatePath(snaps.c_str());
  }
  bool IsEditing() override { return editing; }
  void PostEvent(int32_t code, int32_t value, int32_t, const char*) override {
    std::lock_guard<std::mutex> l(m);
    events.push_back({code, value});
  }
  void BroadcastEvent(int32_t code, int32_t value) override {
    std::lock_guard<std::mutex> l(m);
    broadcasts.push_back({code, value});
  }
  void BroadcastItemParam(void*, int32_t id, bool) override {
    std::lock_guard<std::mutex> l(m);
    itemParams.push_back(id);
  }
  const char* GetDraftFolder() override { return draft.c_str(); }
  const char* GetDraftName() override { return "movie"; }
  const char* GetSnapshotFolder() override {
    // Lets a test hold the engine thread inside a running request.
    int32_t ms = stallMs.exchange(0);
    if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return snaps.c_str();
  }
  void PostUsage(int32_t kind, int64_t, int64_t, const void*, int32_t) override {
    std::lock_guard<std::mutex> l(m);
    usage.push_back(kind);
  }
  int32_t GetDragKind() override { return dragKind; }
  int32_t RequestDraw(bool wait) override {
    draws += wait ? 1 : 0;
    return 0;
  }

  std::atomic<bool> editing{true};
  std::atomic<int32_t> stallMs{0};
  std::atomic<int32_t> dragKind{0};
  std::atomic<int32_t> draws{0};
  std::string draft, snaps;
  std::mutex m;
  std::vector<std::pair<int32_t, int32_t>> events, broadcasts;
  std::vector<int32_t> itemParams, usage;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    owner.reset(new TestOwner(dir.path()));
    bridge.reset(new CViewEngn(owner.get()));
    ASSERT_EQ(0, bridge->CreateEngine());
    ASSERT_TRUE(bridge->HasEngine());
  }
  void TearDown() override {
    if (bridge) bridge->DestroyEngine();
  }
  // Runs `poster` on a second thread while this (the engine) thread serves
  // the bridge, and returns once the poster has finished.
  void Serve(const std::function<void()>& poster, std::vector<int32_t>* seen = nullptr) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      poster();
      done = true;
    });
    while (!done) {
      // A pass runs only a request seen here first, so one posted between
      // the look and the pass is never run unrecorded.
      int32_t code = bridge->GetPendingCommand();
      if (code) {
        if (seen) seen->push_back(code);
        bridge->RunPending();
      }
      TimeSleepUs(1000);
    }
    t.join();
  }

  velmo_test::GLContext gl;
  velmo_test::TempDir dir;
  std::unique_ptr<TestOwner> owner;
  std::unique_ptr<CViewEngn> bridge;
};

TEST(BridgeNoEngine, EveryOperationGivesItsNoEngineResult) {
  velmo_test::TempDir dir;
  TestOwner owner(dir.path());
  CViewEngn bridge(&owner);
  EXPECT_STREQ("CViewEngn", bridge.GetName());
  EXPECT_EQ(nullptr, bridge.GetTrack(1));
  EXPECT_EQ(nullptr, bridge.AddItem(nullptr, "x.mp4", 1, 0));
  EXPECT_EQ(qor::kErrState, bridge.RemoveTrack(nullptr));
  EXPECT_EQ(qor::kErrState, bridge.DeleteItem(nullptr));
  EXPECT_EQ(qor::kErrState, bridge.MoveItem(nullptr, nullptr, 0));
  EXPECT_EQ(qor::kErrState, bridge.SetInfo(288, 0, 0, nullptr));
  EXPECT_EQ(qor::kErrArg, bridge.SetParam(&owner, QOR_PARAM_SCALE, 0, 0, nullptr, true));
  EXPECT_EQ(qor::kErrState, bridge.GetParam(&owner, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(qor::kErrState, bridge.OpenProject("a.qor"));
  EXPECT_EQ(qor::kErrState, bridge.SaveProject(nullptr, false));
  EXPECT_EQ(qor::kErrState, bridge.SetParamSelected(nullptr, 1, 0, 0, nullptr, false));
  EXPECT_EQ(-1, bridge.GetPosition());
  EXPECT_EQ(0, bridge.GetDuration());
  EXPECT_EQ(qor::kNotAvailable, bridge.RunPending());
  EXPECT_FALSE(bridge.CanUndo());
  EXPECT_FALSE(bridge.CanRedo());
  EXPECT_TRUE(owner.usage.empty());
}

TEST_F(BridgeTest, CreationSendsTheSettingsAndTheOpenRecord) {
  EXPECT_EQ(std::vector<int32_t>{0}, owner->usage);
  EXPECT_EQ(qor::kNotAvailable, bridge->RunPending());
  EXPECT_TRUE(bridge->IsIdle(true));
}

TEST_F(BridgeTest, RequestsFromAnotherThreadRunOnTheEngineThread) {
  void* track = nullptr;
  int32_t removed = -1;
  std::vector<int32_t> seen;
  Serve([&] { track = bridge->GetTrack(3); }, &seen);
  ASSERT_NE(nullptr, track);
  EXPECT_EQ(std::vector<int32_t>{CViewEngn::kCmdGetTrack}, seen);
  EXPECT_EQ(1, bridge->GetTrackCount());
  int32_t id = -1;
  EXPECT_EQ(track, bridge->GetTrackAt(0, &id));
  EXPECT_EQ(3, id);
  seen.clear();
  Serve([&] { removed = bridge->RemoveTrack(track); }, &seen);
  EXPECT_EQ(0, removed);
  EXPECT_EQ(std::vector<int32_t>{CViewEngn::kCmdRemoveTrack}, seen);
  EXPECT_EQ(0, bridge->GetTrackCount());
  EXPECT_EQ(qor::kNotAvailable, bridge->RunPending());
}

TEST_F(BridgeTest, ARequestOnTheEngineThreadRunsAtOnce) {
  void* track = bridge->GetTrack(5);
  ASSERT_NE(nullptr, track);
  EXPECT_EQ(0, bridge->GetPendingCommand());
  EXPECT_EQ(0, bridge->RemoveTrack(track));
  EXPECT_EQ(0, bridge->GetTrackCount());
  EXPECT_NE(qor::kErrPending, bridge->SetInfo(288, 0, 0, nullptr));
  EXPECT_EQ(0, bridge->GetPendingCommand());
}

TEST_F(BridgeTest, ARequestNotTakenInTimeIsWithdrawnAndNeverRuns) {
  velmo_test::LogCapture log;
  void* track = reinterpret_cast<void*>(1);
  std::thread t([&] { track = bridge->GetTrack(9); });
  t.join();  // nobody serves: the poster gives up after 1000 ms
  EXPECT_EQ(nullptr, track);
  EXPECT_EQ(0, bridge->GetPendingCommand());
  EXPECT_EQ(qor::kNotAvailable, bridge->RunPending());
  EXPECT_EQ(0, bridge->GetTrackCount());
  int32_t rc = 0;
  std::thread t2([&] { rc = bridge->RemoveTrack(nullptr); });
  t2.join();
  EXPECT_EQ(qor::kErrPending, rc);
  // Each lost request is logged with its command.
  EXPECT_EQ(2, log.Count("is given up: the engine thread did not take it within 1000 ms."));
  EXPECT_TRUE(log.Has("The engine request " + std::to_string(CViewEngn::kCmdRemoveTrack) + " is given up"));
}

TEST_F(BridgeTest, ASecondPosterFailsWhileTheFirstRunsAndReplacesNothing) {
  // The first request (an undo) holds the engine thread for 1500 ms.
  owner->stallMs = 1500;
  std::atomic<int32_t> stage{0};
  void* second = reinterpret_cast<void*>(1);
  std::thread first([&] { bridge->RequestUndo(0); });
  while (bridge->GetPendingCommand() == 0) TimeSleepUs(1000);
  EXPECT_EQ(CViewEngn::kCmdUndo, bridge->GetPendingCommand());
  std::thread other([&] {
    second = bridge->GetTrack(7);
    stage = 1;
  });
  EXPECT_EQ(0, bridge->RunPending());  // stalls inside the undo
  first.join();
  other.join();
  EXPECT_EQ(1, stage.load());
  EXPECT_EQ(nullptr, second);
  EXPECT_EQ(qor::kNotAvailable, bridge->RunPending());
  EXPECT_EQ(0, bridge->GetTrackCount());
  // The undo itself ran: it made its redo record.
  EXPECT_TRUE(bridge->CanRedo());
}

TEST_F(BridgeTest, UndoAndRedoRequestsPostTheirCodesAndCounts) {
  struct Case {
    bool undo;
    int32_t steps;
    int32_t code;
  } cases[] = {{true, 0, 5}, {true, 3, 7}, {false, 0, 6}, {false, 2, 8}, {true, -1, 5}};
  for (const Case& c : cases) {
    std::vector<int32_t> seen;
    int32_t rc = -1;
    Serve([&] { rc = c.undo ? bridge->RequestUndo(c.steps) : bridge->RequestRedo(c.steps); }, &seen);
    EXPECT_EQ(0, rc);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(c.code, seen.front()) << c.steps;
    EXPECT_EQ(c.steps, bridge->GetStepCount());
  }
}

TEST_F(BridgeTest, SettingsWaitOnlyWhenTheyChangeTheEngine) {
  // Code 12 (movie size) is passed straight on: it returns while nobody serves.
  int32_t rc = -1;
  std::thread t([&] { rc = bridge->SetInfo(12, 640, 360, nullptr); });
  t.join();
  EXPECT_EQ(0, rc);
  int32_t w = 0;
  int64_t h = 0;
  // Code 288 goes through the engine thread and is broadcast afterwards.
  std::vector<int32_t> seen;
  Serve([&] { bridge->SetInfo(288, 0, 0, nullptr); }, &seen);
  EXPECT_EQ(std::vector<int32_t>{CViewEngn::kCmdSetInfo}, seen);
  (void)w;
  (void)h;
  std::lock_guard<std::mutex> l(owner->m);
  bool broadcast288 = false, broadcast12 = false;
  for (auto& b : owner->broadcasts) {
    broadcast288 |= b.first == 288;
    broadcast12 |= b.first == 12;
  }
  EXPECT_TRUE(broadcast288);
  EXPECT_FALSE(broadcast12);
}

TEST_F(BridgeTest, SeekIsDirectWhileEditingAndMarshalledOtherwise) {
  std::vector<int32_t> seen;
  Serve([&] { bridge->Seek(0); }, &seen);
  EXPECT_TRUE(seen.empty());
  owner->editing = false;
  Serve([&] { bridge->Seek(0); }, &seen);
  EXPECT_EQ(std::vector<int32_t>{CViewEngn::kCmdSeek}, seen);
}

TEST_F(BridgeTest, GroupCommandsRunOnTheEngineThread) {
  // Two audio items to group, added on the engine thread (this one).
  const std::string& sine = velmo_test::MakeMedia(
      "bridge_group_sine.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "aac"});
  void* track = bridge->GetTrack(1);
  std::vector<CItemBase*> members{static_cast<CItemBase*>(bridge->AddItem(track, sine.c_str(), 2, 0)),
                                  static_cast<CItemBase*>(bridge->AddItem(track, sine.c_str(), 2, 2000))};
  ASSERT_TRUE(members[0] && members[1]);
  CMovieItemGroup* groups = static_cast<CEngnEditor*>(bridge->GetApi()->handle)->GetTimeline()->GetGroups();
  // The group lists change only on the engine thread, where deletes drop
  // their members: made and removed through a pass of that thread.
  std::vector<int32_t> seen;
  int32_t rc = -1;
  Serve([&] { rc = bridge->SetInfo(CMovieItemGroup::kMakeGroup, 0, 0, &members); }, &seen);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(std::vector<int32_t>{CViewEngn::kCmdSetInfo}, seen);
  EXPECT_EQ(1, groups->GetCount());
  EXPECT_EQ(1, members[1]->groupIndex);
  seen.clear();
  Serve([&] { rc = bridge->SetInfo(CMovieItemGroup::kRemoveGroup, 1, 0, nullptr); }, &seen);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(std::vector<int32_t>{CViewEngn::kCmdSetInfo}, seen);
  EXPECT_EQ(0, groups->GetCount());
  EXPECT_EQ(0, members[1]->groupIndex);
  // On the engine thread itself they run at once.
  EXPECT_EQ(0, bridge->SetInfo(CMovieItemGroup::kMakeGroup, 0, 0, &members));
  EXPECT_EQ(1, groups->GetCount());
}

TEST_F(BridgeTest, UndoAndRedoQueriesReadTheListsUnderTheHistoryLock) {
  for (bool undo : {true, false}) {
    SCOPED_TRACE(undo);
    std::atomic<bool> answered{false};
    auto& history = bridge->LockHistory();
    std::unique_lock<std::remove_reference_t<decltype(history)>> held(history);
    std::thread reader([&] {
      if (undo)
        bridge->CanUndo();
      else
        bridge->CanRedo();
      answered = true;
    });
    // While the engine thread holds the lists the query waits for them.
    TimeSleepUs(200000);
    EXPECT_FALSE(answered.load());
    held.unlock();
    reader.join();
    EXPECT_TRUE(answered.load());
  }
}

TEST_F(BridgeTest, PropertyWritesOfEngineObjectsRunOnTheEngineThread) {
  // A null item never reaches the engine.
  EXPECT_EQ(qor::kErrArg, bridge->SetParam(nullptr, 0x10075, 0, 0, nullptr, true));
  // Routing by id, with a stand-in item handle the engine refuses.
  int dummy = 0;
  struct Case {
    int32_t id;
    bool marshalled;
  } cases[] = {{0x10075, true}, {0x1007E, true}, {0x10090, true},  {0x20100, true},  {0x20107, true},
               {0x1004F, true}, {0x10020, true}, {0x10007, true},  {0x20101, true},  {0x20102, true},
               {0x10016, true}, {0x20106, true}, {0x10008, false}, {0x10074, false}, {QOR_PARAM_SCALE, false}};
  for (const Case& c : cases) {
    std::vector<int32_t> seen;
    Serve([&] { bridge->SetParam(&dummy, c.id, 1, 0, nullptr, false); }, &seen);
    EXPECT_EQ(c.marshalled, !seen.empty()) << std::hex << c.id;
    if (!seen.empty()) {
      EXPECT_EQ(CViewEngn::kCmdSetParam, seen.front());
    }
  }
  // During a handle drag on the monitor, a scale write waits for a redraw and
  // is not broadcast.
  owner->dragKind = 4;
  EXPECT_EQ(0, bridge->SetParam(&dummy, QOR_PARAM_SCALE, 1, 0, nullptr, true));
  EXPECT_EQ(1, owner->draws.load());
  EXPECT_TRUE(owner->itemParams.empty());
  owner->dragKind = 0;
  bridge->SetParam(&dummy, QOR_PARAM_SCALE, 1, 0, nullptr, true);
  EXPECT_EQ(std::vector<int32_t>{QOR_PARAM_SCALE}, owner->itemParams);
}

TEST_F(BridgeTest, DeferredSaveIsFlaggedAndRunsOnTheNextPass) {
  owner->editing = false;
  EXPECT_EQ(qor::kErrState, bridge->SaveProject(nullptr, false));
  EXPECT_EQ(qor::kNotAvailable, bridge->RunPending());
  owner->editing = true;
  EXPECT_EQ(0, bridge->SaveProject(nullptr, false));
  ASSERT_EQ(1u, owner->events.size());
  EXPECT_EQ(0x50000400, owner->events[0].first);
  EXPECT_EQ(1, owner->events[0].second);
  EXPECT_EQ(dir.path() + "movie.qor", bridge->GetProjectPath());
  // The pass runs the flagged save; with no request it still answers "idle".
  EXPECT_EQ(qor::kNotAvailable, bridge->RunPending());
  // No project file yet: the first save still makes an undo record.
  EXPECT_TRUE(bridge->CanUndo());
  EXPECT_FALSE(bridge->CanRedo());
}

TEST_F(BridgeTest, ImmediateSaveReportsAFailedWrite) {
  std::string ro = dir.path() + "ro/";
  ASSERT_TRUE(DirCreatePath(ro.c_str()) || true);
  chmod(ro.c_str(), 0555);
  EXPECT_NE(0, bridge->SaveProject((ro + "a.qor").c_str(), true));
  chmod(ro.c_str(), 0755);
  owner->editing = false;
  EXPECT_EQ(qor::kErrState, bridge->SaveProject(nullptr, true));
}

}  // namespace

namespace {

std::vector<std::string> Names(CObjectList<CHistItem>& list) {
  std::vector<std::string> out;
  POSITION pos = list.GetHeadPosition();
  while (pos) out.push_back(list.GetNext(pos)->name);
  return out;
}

// Deferred saves over project files the test writes itself: each changed
// state leaves one undo snapshot holding the state before the save.
class HistoryTest : public BridgeTest {
 protected:
  std::string Project() { return dir.path() + "movie.qor"; }
  std::string Snap(const std::string& name) { return dir.path() + "reundo/" + name; }
  void SaveAs(const std::string& text) {
    if (!text.empty()) {
      ASSERT_TRUE(velmo_test::WriteFileText(Project(), text));
    }
    ASSERT_EQ(0, bridge->SaveProject(nullptr, false));
    bridge->RunPending();
  }
  // Three snapshots "s1", "s2", "s3"; the project file then holds "s4".
  void ThreeStates() {
    SaveAs("s1");
    SaveAs("s2");
    SaveAs("s3");
    ASSERT_TRUE(velmo_test::WriteFileText(Project(), "s4"));
    undo = Names(bridge->GetUndoList());
    ASSERT_EQ(3u, undo.size());
    for (int i = 0; i < 3; i++) EXPECT_EQ("s" + std::to_string(i + 1), velmo_test::ReadFileText(Snap(undo[i])));
  }
  void Request(bool isUndo, int32_t steps) {
    Serve([&] { isUndo ? bridge->RequestUndo(steps) : bridge->RequestRedo(steps); });
  }
  std::vector<std::string> undo;
};

TEST_F(HistoryTest, SavesMakeASnapshotOnlyWhenTheProjectChanged) {
  SaveAs("");  // no project file yet: a record without a file
  EXPECT_EQ(1u, Names(bridge->GetUndoList()).size());
  SaveAs("a");
  EXPECT_EQ(2u, Names(bridge->GetUndoList()).size());
  SaveAs("");  // unchanged since the newest snapshot
  EXPECT_EQ(2u, Names(bridge->GetUndoList()).size());
  for (const std::string& n : Names(bridge->GetUndoList())) EXPECT_EQ(0u, n.find("undo_")) << n;
  // A save with a target path writes only that target and keeps the lists.
  Request(true, 0);
  ASSERT_EQ(1u, Names(bridge->GetRedoList()).size());
  ASSERT_EQ(0, bridge->SaveProject((dir.path() + "copy.qor").c_str(), false));
  bridge->RunPending();
  EXPECT_EQ(1u, Names(bridge->GetUndoList()).size());
  EXPECT_EQ(1u, Names(bridge->GetRedoList()).size());
  // A changed state drops the redo records and their files.
  std::string redo = Names(bridge->GetRedoList())[0];
  EXPECT_TRUE(FileExists(Snap(redo).c_str()));
  SaveAs("b");
  EXPECT_FALSE(bridge->CanRedo());
  EXPECT_FALSE(FileExists(Snap(redo).c_str()));
}

TEST_F(HistoryTest, UndoOneStepReopensTheNewestSnapshot) {
  ThreeStates();
  Request(true, 0);
  EXPECT_EQ((std::vector<std::string>{undo[0], undo[1]}), Names(bridge->GetUndoList()));
  std::vector<std::string> redo = Names(bridge->GetRedoList());
  ASSERT_EQ(1u, redo.size());
  EXPECT_EQ(0u, redo[0].find("redo_"));
  EXPECT_EQ("s4", velmo_test::ReadFileText(Snap(redo[0])));
  EXPECT_EQ("s3", velmo_test::ReadFileText(Project()));
  EXPECT_FALSE(FileExists(Snap(undo[2]).c_str()));
  // Redo brings the state back and leaves an undo record of the one it left.
  Request(false, 0);
  EXPECT_EQ("s4", velmo_test::ReadFileText(Project()));
  EXPECT_FALSE(bridge->CanRedo());
  std::vector<std::string> after = Names(bridge->GetUndoList());
  ASSERT_EQ(3u, after.size());
  EXPECT_EQ("s3", velmo_test::ReadFileText(Snap(after[2])));
}

TEST_F(HistoryTest, UndoSeveralStepsMovesRecordsToTheRedoList) {
  ThreeStates();
  Request(true, 2);
  EXPECT_FALSE(bridge->CanUndo());
  std::vector<std::string> redo = Names(bridge->GetRedoList());
  ASSERT_EQ(3u, redo.size());
  EXPECT_EQ(0u, redo[0].find("redo_"));
  EXPECT_EQ(undo[2], redo[1]);
  EXPECT_EQ(undo[1], redo[2]);
  EXPECT_EQ("s1", velmo_test::ReadFileText(Project()));
  // Nothing left to undo: a further undo only records the state.
  Request(true, 0);
  EXPECT_EQ(4u, Names(bridge->GetRedoList()).size());
  EXPECT_EQ("s1", velmo_test::ReadFileText(Project()));
}

}  // namespace

namespace {

const std::string& BridgeClip() {
  static const std::string p = velmo_test::MakeMedia(
      "bridge_project_clip.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return p;
}

// The bridge over real project files written by the engine.
class BridgeProjectTest : public BridgeTest {
 protected:
  int32_t Items() {
    int32_t n = 0;
    for (int32_t i = 0; i < bridge->GetTrackCount(); i++) n += bridge->GetItemCount(bridge->GetTrackAt(i, nullptr));
    return n;
  }
  void AddAndSave(int64_t start) {
    void* track = bridge->GetTrack(1);
    ASSERT_NE(nullptr, bridge->AddItem(track, BridgeClip().c_str(), 1, start));
    ASSERT_EQ(0, bridge->SaveProject(nullptr, false));
    bridge->RunPending();
  }
};

TEST_F(BridgeProjectTest, UndoReopensThePreviousItemsAndAUserOpenRunsOnTheEngineThread) {
  AddAndSave(0);
  AddAndSave(2000);
  ASSERT_EQ(2, Items());
  ASSERT_EQ(2, bridge->GetUndoList().GetCount());
  Serve([&] { bridge->RequestUndo(0); });
  // The reload leaves the engine loading until the interface's command 41.
  EXPECT_EQ(0, bridge->SetInfo(41, 0, 0, nullptr));
  EXPECT_EQ(1, Items());
  Serve([&] { bridge->RequestRedo(0); });
  EXPECT_EQ(0, bridge->SetInfo(41, 0, 0, nullptr));
  EXPECT_EQ(2, Items());

  // A user open from another thread waits for the engine thread's pass and
  // empties the history of the previous draft.
  const std::string copy = dir.path() + "copy.qor";
  ASSERT_EQ(0, FileCopy(bridge->GetProjectPath(), copy.c_str()));
  std::vector<int32_t> seen;
  int32_t rc = -1;
  Serve([&] { rc = bridge->OpenProject(copy.c_str()); }, &seen);
  EXPECT_EQ(0, rc);
  EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), (int32_t)CViewEngn::kCmdOpenProject));
  EXPECT_FALSE(bridge->CanUndo());
  EXPECT_FALSE(bridge->CanRedo());
  EXPECT_EQ(0, bridge->SetInfo(41, 0, 0, nullptr));
  EXPECT_EQ(2, Items());
}

TEST_F(BridgeProjectTest, AnImmediateSaveThatCannotBeWrittenFails) {
  AddAndSave(0);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.path() + "plain", "x"));
  EXPECT_EQ(qor::kErrFailed, bridge->SaveProject((dir.path() + "plain/a.qor").c_str(), true));
  EXPECT_EQ(qor::kErrFailed, bridge->SaveProject((dir.path() + "missing/a.qor").c_str(), true));
  EXPECT_EQ(0, bridge->SaveProject((dir.path() + "fine.qor").c_str(), true));
  EXPECT_TRUE(FileExists((dir.path() + "fine.qor").c_str()));
}

}  // namespace
