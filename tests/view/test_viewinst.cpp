// Application view state: frame grid, play position, zoom fitting, drafts,
// selection order and the calls that need the main view. The engine bridge,
// the main view and the board are subsystems not built yet; small doubles
// stand for them here.
#include <cstring>
#include <map>
#include <unistd.h>

#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewTestUtil.h"

using namespace velmo_test;

namespace {

// Records every call the view makes to the engine bridge so a test can check it afterwards: seeks
// in call order, how many board-view updates there were with the last zoom and span, the last info
// code and text, and the number of ForgetProjectPath calls. GetDuration reports whatever the test
// stores in duration.
class EngineDouble : public CViewEngnLink {
 public:
  void Seek(int64_t t) override { seeks.push_back(t); }
  int64_t GetDuration() override { return duration; }
  void SetBoardView(double z, int64_t s, int64_t e) override {
    ++boardViews;
    zoom = z;
    start = s;
    end = e;
  }
  int32_t SetInfo(int32_t code, int32_t, int64_t, void* data) override {
    infoCode = code;
    // A null data pointer is recorded as an empty string, so infoText can always be compared.
    infoText = data ? (const char*)data : "";
    return 0;
  }
  void ForgetProjectPath() override { ++forgets; }
  int32_t SaveProject(const char*, bool) override { return 0; }

  int64_t duration = 0;
  std::vector<int64_t> seeks;
  int boardViews = 0;
  double zoom = 0;
  int64_t start = 0, end = 0;
  int32_t infoCode = 0;
  std::string infoText;
  int forgets = 0;
};

// Keeps each call from the view to the main view in call order: a copy of each posted event with
// its sync flag, the selected items, the item parameter ids and the app event codes. Every
// override returns 0.
class MainDouble : public CViewMainLink {
 public:
  int32_t PostEvent(qorEventItem* e, bool sync) override {
    // Stores a copy, so the test can read code, value, param and delay after the call has
    // returned.
    events.push_back(*e);
    syncs.push_back(sync);
    return 0;
  }
  int32_t OnSelectItem(void* item, int64_t, int64_t) override {
    selected.push_back(item);
    return 0;
  }
  int32_t OnItemParam(void*, int32_t id, int64_t) override {
    params.push_back(id);
    return 0;
  }
  int32_t OnAppEvent(int32_t code, int32_t, int64_t) override {
    appEvents.push_back(code);
    return 0;
  }
  std::vector<qorEventItem> events;
  std::vector<bool> syncs;
  std::vector<void*> selected;
  std::vector<int32_t> params;
  std::vector<int32_t> appEvents;
};

// An item view of the double board is just a number: track * 1000 + position.
struct FakeItem {
  int track;
  int64_t position;
};

// Treats every item view pointer as a FakeItem. The track handle is the track number cast to a
// pointer, and TrackOrder casts it back, so track 1 sorts before track 2. EngineItemOf returns the
// address one byte past the view, which differs from the view itself, so a test can tell an item
// view from its engine item.
class BoardDouble : public CViewBoardLink {
 public:
  void* TrackOf(CViewItemBase* v) override { return (void*)(intptr_t)item(v)->track; }
  int32_t TrackOrder(void* track) override { return (int32_t)(intptr_t)track; }
  int64_t ItemPosition(CViewItemBase* v) override { return item(v)->position; }
  void* EngineItemOf(CViewItemBase* v) override { return (void*)((char*)v + 1); }
  // Only valid for pointers that really point at a FakeItem, which is how every test here builds
  // its item views.
  static FakeItem* item(CViewItemBase* v) { return (FakeItem*)v; }
};

CViewItemBase* AsView(FakeItem* f) { return (CViewItemBase*)f; }

}  // namespace

TEST(ViewInst, SnapTimeToTheFrameGrid) {
  ViewEnv env;
  CViewInst view;
  // The grid step is frame / 1000 and a time goes to the nearest grid point, with halfway cases
  // rounding up. With 40000, 1010 goes to 1000 (10 away rather than 30), and 1020 and 20 both sit
  // halfway and go up to 1040 and 40. With 33333, 1000 becomes 999. A frame of 0 or below leaves
  // the time as it is, and the 400-day value is already on the 40 grid and stays exact.
  struct {
    int32_t frame;
    int64_t in, out;
  } cases[] = {{40000, 1010, 1000}, {40000, 1020, 1040}, {40000, 19, 0},
               {40000, 20, 40},     {40000, 0, 0},       {33333, 1000, 999},
               {0, 1013, 1013},     {-5, 7, 7},          {40000, 86400000LL * 400, 86400000LL * 400}};
  for (const auto& c : cases) {
    view.frameDuration = c.frame;
    EXPECT_EQ(c.out, view.SnapTime(c.in)) << c.frame << " " << c.in;
  }
}

TEST(ViewInst, PlayPositionSnapsClampsAndBroadcasts) {
  ViewEnv env;
  CViewInst view;
  EngineDouble engine;
  MainDouble main;
  view.SetEngine(&engine);
  // A negative time is clamped to 0 and the engine still seeks there, which is why seeks starts
  // with 0. No app event is sent because there is no main view yet.
  EXPECT_EQ(0, view.SetPlayPos(-5, 0, 0));  // no main view: still stored
  EXPECT_EQ(0, view.playPos);
  view.SetMainView(&main);
  // 1013 snaps to 1000 on the default 40000 grid.
  view.SetPlayPos(1013, 0, 0);
  EXPECT_EQ(1000, view.playPos);
  // With the control key held down, the time is kept unsnapped.
  view.controlDown = true;
  view.SetPlayPos(1013, 0, 0);
  EXPECT_EQ(1013, view.playPos);
  EXPECT_EQ(std::vector<int64_t>({0, 1000, 1013}), engine.seeks);
  // One 37 event for each of the two calls made after the main view was set.
  EXPECT_EQ(std::vector<int32_t>({37, 37}), main.appEvents);
  // A play-head drag on the board does not broadcast.
  view.dragging = true;
  // The event is suppressed only when the view is dragging and the board gesture is 2; gesture 3
  // broadcasts again.
  view.boardGesture = 2;
  view.SetPlayPos(2000, 0, 0);
  EXPECT_EQ(2u, main.appEvents.size());
  view.boardGesture = 3;
  view.SetPlayPos(2000, 0, 0);
  EXPECT_EQ(3u, main.appEvents.size());
  view.SetZoom(42.5);
  EXPECT_EQ(42.5, view.zoom);
  // A zoom change is broadcast as app event 35.
  EXPECT_EQ(35, main.appEvents.back());
}

TEST(ViewInst, ZoomFitsTheFirstDuration) {
  ViewEnv env;
  CViewInst view;
  // UpdateZoom needs the engine bridge and refuses with kErrState until one is set.
  EXPECT_EQ(qor::kErrState, view.UpdateZoom());  // no bridge yet
  EngineDouble engine;
  view.SetEngine(&engine);
  view.boardWidth = 900;
  view.viewStart = 500;
  // With a zero duration it succeeds but leaves the default zoom of 11.
  EXPECT_EQ(0, view.UpdateZoom());  // duration 0: nothing
  EXPECT_EQ(11.0, view.zoom);
  engine.duration = 80000;
  // The first non-zero duration sets the zoom and the max zoom and sends the board span once. The
  // span runs from viewStart to viewStart + boardWidth * zoom: 500 to 500 + 900 * 100 = 90500.
  EXPECT_EQ(0, view.UpdateZoom());
  EXPECT_DOUBLE_EQ(100.0, view.zoom);
  EXPECT_DOUBLE_EQ(177.0, view.maxZoom);
  EXPECT_EQ(500 + 90000, view.viewEnd);
  EXPECT_EQ(1, engine.boardViews);
  EXPECT_EQ(500, engine.start);
  EXPECT_EQ(90500, engine.end);
  engine.duration = 45000;
  // A later, shorter duration keeps the fitted zoom. Only maxZoom drops, to 100, and no new board
  // view is sent.
  EXPECT_EQ(0, view.UpdateZoom());
  EXPECT_DOUBLE_EQ(100.0, view.zoom);
  EXPECT_DOUBLE_EQ(100.0, view.maxZoom);
  EXPECT_EQ(1, engine.boardViews);
  view.boardWidth = 0;
  // A zero board width is not an error.
  EXPECT_EQ(0, view.UpdateZoom());
}

TEST(ViewInst, OpenDraftFolders) {
  ViewEnv env;
  CViewInst view;
  MainDouble main;
  EngineDouble engine;
  view.SetMainView(&main);
  view.SetEngine(&engine);

  std::string demo = env.tmp.file("drafts/demo/");
  ASSERT_TRUE(WriteFileAt(demo + "reundo/undo_1_1", "old"));
  // The draft folder is the path up to its last separator, and the name is the file name without
  // its last extension. Opening empties the reundo folder and creates hist. It also posts one
  // synchronous event whose value is the open mode, sends info 49 with the folder, and makes the
  // engine forget its project path.
  ASSERT_EQ(0, view.OpenDraft((demo + "demo.qor").c_str(), nullptr, 1));
  EXPECT_EQ(demo, view.draftFolder);
  EXPECT_STREQ("demo", view.draftName);
  EXPECT_EQ(demo + "reundo/", view.reundoFolder);
  EXPECT_EQ(1, view.openMode);
  ASSERT_EQ(1u, main.events.size());
  EXPECT_EQ(0x13000012, main.events[0].code);
  EXPECT_EQ(1, main.events[0].value);
  EXPECT_TRUE(main.syncs[0]);
  EXPECT_TRUE(FileExists((demo + "hist").c_str()));
  EXPECT_TRUE(ListDir(demo + "reundo").empty());  // the undo history starts empty
  EXPECT_EQ(49, engine.infoCode);
  EXPECT_EQ(demo, engine.infoText);
  EXPECT_EQ(1, engine.forgets);

  // Backslashes separate too.
  ASSERT_EQ(0, view.OpenDraft((env.tmp.path() + "drafts\\win\\w.v1.qor").c_str(), nullptr, 0));
  EXPECT_EQ(env.tmp.path() + "drafts/win/", view.draftFolder);
  EXPECT_STREQ("w.v1", view.draftName);

  // A folder without separator gets its '/', so nothing beside it is touched.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  // Changes into the temp folder so the relative path "abc" resolves there; the old folder is
  // restored at the end of this block.
  ASSERT_EQ(0, chdir(env.tmp.path().c_str()));
  ASSERT_TRUE(WriteFileAt(env.tmp.file("abcreundo/keep"), "keep"));
  ASSERT_TRUE(WriteFileAt(env.tmp.file("reundo/keep"), "keep"));
  // "abc" has no separator, so it is treated as the folder "abc/" and gets a generated
  // 32-character name. Since abcreundo/keep and reundo/keep survive, the '/' is added before
  // "reundo" is appended.
  ASSERT_EQ(0, view.OpenDraft("abc", nullptr, 0));
  EXPECT_STREQ("abc/", view.draftFolder);
  EXPECT_EQ(32u, strlen(view.draftName));
  EXPECT_EQ("keep", ReadFileText(env.tmp.file("abcreundo/keep")));
  EXPECT_TRUE(FileExists(env.tmp.file("abc/reundo").c_str()));
  EXPECT_TRUE(FileExists(env.tmp.file("abc/hist").c_str()));
  ASSERT_EQ(0, chdir(cwd));

  // None (and empty counts as none): a dated folder below the drafts root.
  for (const char* path : {(const char*)nullptr, ""}) {
    // Resets the state so that the state 2 checked below must come from OpenDraft.
    view.SetState(0);
    // Without a path, a folder named by the 19-character date is made under qorDraft/local/draft/
    // in the data root. It gets hist and reundo, and the view ends in state 2, the editing state.
    ASSERT_EQ(0, view.OpenDraft(path, nullptr, 0));
    std::string root = env.data() + "qorDraft/local/draft/";
    std::string folder = view.draftFolder;
    ASSERT_EQ(0u, folder.find(root));
    EXPECT_EQ(std::string(view.draftName) + "/", folder.substr(root.size()));
    EXPECT_EQ(19u, strlen(view.draftName));  // YYYY-MM-DD_hh_mm_ss
    EXPECT_TRUE(FileExists((folder + "hist").c_str()));
    EXPECT_TRUE(FileExists((folder + "reundo").c_str()));
    EXPECT_EQ(2, view.state.load());
    EXPECT_TRUE(view.IsEditing());
  }
  EXPECT_EQ("keep", ReadFileText(env.tmp.file("reundo/keep")));
  // A path of 1100 characters is refused with kErrArg before anything is created.
  EXPECT_EQ(qor::kErrArg, view.OpenDraft(std::string(1100, 'p').c_str(), nullptr, 0));
}

TEST(ViewInst, SelectionFollowsTrackOrderThenPosition) {
  ViewEnv env;
  CViewInst view;
  BoardDouble board;
  view.SetBoard(&board);
  // Items are {track, position}. Sorted by track order and then by position, the expected order is
  // d(1,50), b(1,900), c(2,100), a(2,500).
  FakeItem a{2, 500}, b{1, 900}, c{2, 100}, d{1, 50};
  view.AddSelected(AsView(&a));
  view.AddSelected(AsView(&b));
  view.AddSelected(AsView(&c));
  view.AddSelected(AsView(&c));  // already selected: nothing changes
  EXPECT_EQ(3, view.GetSelectedCount());
  // Tracks 2 and 1 are each counted once; adding c a second time added neither an item nor a
  // track.
  EXPECT_EQ(2, view.selectedTrackCount);
  view.AddSelected(AsView(&d));
  std::vector<FakeItem*> order;
  POSITION pos = view.selection.GetHeadPosition();
  while (pos) order.push_back((FakeItem*)view.selection.GetNext(pos));
  EXPECT_EQ(std::vector<FakeItem*>({&d, &b, &c, &a}), order);
  view.RemoveSelected(AsView(&b));
  EXPECT_EQ(3, view.GetSelectedCount());
  view.ClearSelected();
  EXPECT_EQ(0, view.GetSelectedCount());
}

TEST(ViewInst, CallsThatNeedTheMainView) {
  ViewEnv env;
  CViewInst view;
  // Every call that goes through the main view fails with kErrState until SetMainView has been
  // called.
  EXPECT_EQ(qor::kErrState, view.PostEvent(0x50000001, 0, 0, nullptr, 0));
  EXPECT_EQ(qor::kErrState, view.BroadcastEvent(35, 0, 0));
  EXPECT_EQ(qor::kErrState, view.BroadcastItemParam(nullptr, 0x10008, 1));
  int item = 0;
  EXPECT_EQ(qor::kErrState, view.SetCurrentItem(&item, 0, 0));
  EXPECT_EQ(qor::kErrState, view.CreateEngine());
  EXPECT_EQ(qor::kErrState, view.SaveProject(nullptr, true));
  qorRenderFrame frame;
  EXPECT_EQ(qor::kErrState, view.PresentFrame(&frame));

  MainDouble main;
  view.SetMainView(&main);
  int other = 0;
  // The first call passes the item to OnSelectItem. The repeat is ignored because the item is
  // already current, so selected holds it only once.
  EXPECT_EQ(0, view.SetCurrentItem(&other, 0, 0));
  EXPECT_EQ(0, view.SetCurrentItem(&other, 0, 0));  // already current
  EXPECT_EQ(std::vector<void*>({&other}), main.selected);
  view.shiftDown = true;
  // With shift down the current item changes but the main view is not told, so selected still has
  // one entry.
  EXPECT_EQ(0, view.SetCurrentItem(&item, 0, 0));
  EXPECT_EQ(&item, view.currentItem);
  EXPECT_EQ(1u, main.selected.size());
  // The engine item of a selected item view does not become current.
  BoardDouble board;
  view.SetBoard(&board);
  FakeItem f{1, 0};
  view.AddSelected(AsView(&f));
  // The engine item of a selected item view is passed in, and the current item stays &item.
  EXPECT_EQ(0, view.SetCurrentItem(board.EngineItemOf(AsView(&f)), 0, 0));
  EXPECT_EQ(&item, view.currentItem);

  // The event keeps code, value, param and delay as given and is posted asynchronously.
  EXPECT_EQ(0, view.PostEvent(0x50000005, 3, 77, &f, 200));
  ASSERT_EQ(1u, main.events.size());
  EXPECT_EQ(0x50000005, main.events[0].code);
  EXPECT_EQ(3, main.events[0].value);
  EXPECT_EQ(77, main.events[0].param);
  EXPECT_EQ(200, main.events[0].delay);
  EXPECT_FALSE(main.syncs[0]);
  EXPECT_EQ(0, view.BroadcastItemParam(nullptr, 0x10008, 1));
  EXPECT_EQ(std::vector<int32_t>({0x10008}), main.params);
}

TEST(ViewInst, DefaultsAndIndexState) {
  ViewEnv env;
  CViewInst view;
  // The data folder comes from the test environment's data root.
  EXPECT_EQ(env.data(), view.GetDataFolder());
  EXPECT_EQ(0xFFFFFF00u, view.textStyle.color);
  EXPECT_EQ(14, view.textStyle.size);
  EXPECT_STREQ("Arial", view.textStyle.font);
  EXPECT_STREQ("Chinese", view.language);
  EXPECT_EQ(40000, view.frameDuration);
  EXPECT_EQ(11.0, view.zoom);
  EXPECT_TRUE(view.IsStateInitial());
  // Both name tables are indexed by setting value and hold UTF-8 text.
  EXPECT_STREQ("原始", CViewInst::kResolutionNames[0]);
  EXPECT_STREQ("速度优先", CViewInst::kEncoderNames[1]);
  view.SetLastMovieId("abc");
  EXPECT_STREQ("abc", view.lastMovieId);
  view.duration = 1234;
  EXPECT_EQ(1234, view.GetMovieDuration());
}
