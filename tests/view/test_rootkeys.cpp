// The root's splitters and per-draft layout state, its fixed keys and undo
// and redo. Panes are plain views; the shortcut table, board, media list,
// monitor and property pane are recorded through the root's hooks, and the
// engine bridge is a double with the operations these calls need.
#include <algorithm>

#include "core/RellJson.h"
#include "view/OverlayUtil.h"
#include "view/ViewLogText.h"
#include "view/ViewMsgBox.h"

using namespace velmo_test;

namespace {

// A pane whose minimum size the test sets, so splitter drags can be refused.
class SizedPane : public CViewBase {
 public:
  using CViewBase::CViewBase;
  int32_t GetMinWidth() override { return minW; }
  int32_t GetMinHeight() override { return minH; }
  int32_t minW = 0, minH = 0;
};

class KeyRoot : public OverlayRoot {
 public:
  // Only tableKey is consumed by the shortcut table (return 0). Every other key returns kErrState,
  // so the root falls through to its fixed keys.
  int32_t ShortcutKey(int32_t key, int32_t, int32_t) override { return key == tableKey ? 0 : qor::kErrState; }
  int32_t MediaThumbRight() override { return thumbRight; }
  int32_t GetMinWidth() override { return 800; }
  int32_t GetMinHeight() override { return 500; }
  int32_t SetWindowSize(void*, int32_t w, int32_t h, bool) override {
    sizes.push_back({w, h});
    return 0;
  }
  // The board, playback and property hooks only append a name to calls, so a test can check which
  // hooks ran and in what order.
  int32_t BoardSplitAtCursor() override { return Note("split"); }
  int32_t StartPlayback() override { return Note("play"); }
  int32_t BoardShiftSelected(int64_t d) override { return Note("shift" + std::to_string(d)); }
  int32_t BoardClearTracks() override { return Note("clear"); }
  // Sets the view's current item to syncedItem, imitating a board rebuilt from the engine;
  // PropSelectItem later receives that item.
  int32_t BoardSyncWithEngine() override {
    GetInst()->currentItem = syncedItem;
    return Note("sync");
  }
  int32_t PropReload() override { return Note("reload"); }
  int32_t PropSelectItem(void* item) override {
    shownItem = item;
    return Note("select");
  }
  int32_t Note(const std::string& what) {
    calls.push_back(what);
    return 0;
  }
  int32_t tableKey = -1;
  int32_t thumbRight = 0;
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::string> calls;
  void* syncedItem = nullptr;
  void* shownItem = nullptr;
};

// The bridge as the view state sees it, with undo snapshots.
class HistoryBridge : public CViewEngnLink {
 public:
  explicit HistoryBridge(CViewInst* v) : inst(v) {}
  // Records each parameter write; characters typed over the monitor arrive here.
  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t param, void*, bool) override {
    params.push_back({item, id, value, param});
    return 0;
  }
  struct Param {
    void* item;
    int32_t id, value;
    int64_t param;
  };
  std::vector<Param> params;
  void Seek(int64_t) override {}
  int64_t GetDuration() override { return 0; }
  void SetBoardView(double, int64_t, int64_t) override {}
  // Stores each info code together with the view state at the moment of the call, so the order
  // against state changes can be checked.
  int32_t SetInfo(int32_t code, int32_t, int64_t, void*) override {
    infos.push_back({code, inst->state.load()});
    return 0;
  }
  void ForgetProjectPath() override {}
  int32_t SaveProject(const char*, bool) override { return 0; }
  // Answers only id 0x10009, always with 77, which the undo test then finds in rememberedItemId.
  int32_t GetParam(void*, int32_t id, int32_t, int64_t* out, void*) override {
    if (id != 0x10009) return qor::kErrState;
    *out = 77;
    return 0;
  }
  bool CanUndo() override { return true; }
  // Records the view state and count at the moment undo is requested.
  int32_t RequestUndo(int32_t count) override {
    undoStates.push_back(inst->state.load());
    undoCounts.push_back(count);
    return 0;
  }
  CViewInst* inst;
  std::vector<std::pair<int32_t, int32_t>> infos;
  std::vector<int32_t> undoStates, undoCounts;
};

class RootKeysTest : public OverlayFixture<KeyRoot> {
 protected:
  void SetUp() override {
    // The window is 1600 x 900, so Frac(0, 36, 0.25, 0.5) makes the media pane 400 px wide and the
    // board's 0.54 top lands at 486.
    W = 1600;
    H = 900;
    OverlayFixture<KeyRoot>::SetUp();
    root->topBar = Frac(0, 0, 1.0, 36);
    media = Frac(0, 36, 0.25, 0.5);
    monitor = Frac(0.25, 36, 0.5, 0.5);
    prop = Frac(0.75, 36, 0.25, 0.5);
    board = Frac(0, 0.54, 1.0, 0.46);
    root->mediaPane = media;
    root->monitorPane = monitor;
    root->propPane = prop;
    root->boardPane = board;
    // A real draft folder gives SaveLayout a place to write qorViewLayout.json.
    draft = env.tmp.path() + "draft/";
    DirCreatePath(draft.c_str());
    strcpy(inst->draftFolder, draft.c_str());
  }
  SizedPane* Frac(double l, double t, double w, double h) {
    SizedPane* p = new SizedPane(inst);
    p->CreateAt(root.get(), 0, 0, 10, 10);
    p->SetViewLeft(l);
    p->SetViewTop(t);
    p->SetViewWidth(w);
    p->SetViewHeight(h);
    p->Relayout();
    return p;
  }
  std::string LayoutPath() const { return draft + "qorViewLayout.json"; }
  void Key(int32_t key, int32_t action) { root->OnKey(key, action, 0); }
  // Filters the events posted to the main view by code.
  std::vector<qorEventItem> Posted(int32_t code) {
    std::vector<qorEventItem> out;
    for (const qorEventItem& e : mainView.events)
      if (e.code == code) out.push_back(e);
    return out;
  }

  SizedPane *media = nullptr, *monitor = nullptr, *prop = nullptr, *board = nullptr;
  std::string draft;
};

}  // namespace

TEST_F(RootKeysTest, HoverPicksTheSplitterUnlessTheListThumbShows) {
  EXPECT_EQ(400, media->GetRect().right);
  EXPECT_EQ(486, board->GetRect().top);
  root->cursorKind = 9;
  // The media list's thumbnail reaches x 380, close to the splitter at 400. While it shows, a
  // hover at 398 picks no splitter and leaves the cursor alone.
  root->thumbRight = 380;
  root->HoverSplitter(398, 200);
  EXPECT_EQ(0u, root->GetSplitterKind());
  EXPECT_EQ(9u, root->cursorKind);
  root->thumbRight = 0;
  root->HoverSplitter(398, 200);
  EXPECT_EQ(1u, root->GetSplitterKind());
  EXPECT_EQ(2u, root->cursorKind);
  const struct {
    int x, y;
    uint32_t kind, cursor;
  } cases[] = {{1201, 200, 2, 2}, {800, 487, 3, 3}, {2, 300, 4, 0},
               {1598, 300, 5, 2}, {800, 899, 6, 3}, {800, 300, 0, 0}};
  for (const auto& c : cases) {
    root->HoverSplitter(c.x, c.y);
    EXPECT_EQ(c.kind, root->GetSplitterKind()) << c.x << "," << c.y;
    EXPECT_EQ(c.cursor, root->cursorKind) << c.x << "," << c.y;
  }
}

TEST_F(RootKeysTest, DragsRefuseAtMinimumSizesAndSaveWhenAccepted) {
  media->minW = 200;
  monitor->minW = 700;
  root->HoverSplitter(398, 200);
  ASSERT_EQ(1u, root->GetSplitterKind());
  // x 150 leaves the media pane 150 px, below its 200 minimum. x 600 leaves the monitor 1200 - 600
  // = 600 px, below its 700 minimum. Neither drag moves anything or writes the layout.
  for (int x : {150, 600}) {
    EXPECT_EQ(qor::kErrState, root->DragSplitter(x, 200)) << x;
    EXPECT_DOUBLE_EQ(0.25, media->GetViewWidth());
    EXPECT_DOUBLE_EQ(0.25, monitor->GetViewLeft());
    EXPECT_FALSE(FileExists(LayoutPath().c_str()));
  }
  // 320 / 1600 = 0.2, so media and the monitor's left move to 0.2. The monitor widens to 0.55,
  // keeping its right edge at 0.75.
  EXPECT_EQ(0, root->DragSplitter(320, 200));
  EXPECT_DOUBLE_EQ(0.2, media->GetViewWidth());
  EXPECT_DOUBLE_EQ(0.2, monitor->GetViewLeft());
  EXPECT_DOUBLE_EQ(0.55, monitor->GetViewWidth());
  EXPECT_EQ(320, monitor->GetRect().left);
  EXPECT_TRUE(inst->splitterDrag);
  EXPECT_TRUE(FileExists(LayoutPath().c_str()));

  // The board's gap.
  root->HoverSplitter(800, 487);
  board->minH = 300;
  // y 700 leaves the board 200 px, under its 300 minimum. y 540 sets its top to 0.6 and stretches
  // the upper panes to (540 - 36) / 900.
  EXPECT_EQ(qor::kErrState, root->DragSplitter(800, 700));
  EXPECT_EQ(0, root->DragSplitter(800, 540));
  EXPECT_DOUBLE_EQ(0.6, board->GetViewTop());
  EXPECT_DOUBLE_EQ((540.0 - 36) / 900, media->GetViewHeight());
  EXPECT_DOUBLE_EQ((540.0 - 36) / 900, monitor->GetViewHeight());

  // No active splitter: the drag flag goes.
  root->HoverSplitter(800, 300);
  EXPECT_EQ(0, root->DragSplitter(810, 300));
  EXPECT_FALSE(inst->splitterDrag);
}

TEST_F(RootKeysTest, WindowEdgesLogOrResizeAboveTheMinimum) {
  root->HoverSplitter(2, 300);
  // Dragging the left window edge only logs the move; the panes keep their fractions.
  EXPECT_EQ(0, root->DragSplitter(3, 310));
  CViewLogText* log = dynamic_cast<CViewLogText*>(root->logView);
  std::string last;
  ASSERT_TRUE(log->GetLine(log->GetLineCount() - 1, &last, nullptr));
  EXPECT_NE(std::string::npos, last.find("The move x:")) << last;
  EXPECT_DOUBLE_EQ(0.25, media->GetViewWidth());

  root->pressWidth = 1600;
  root->pressHeight = 900;
  inst->scaleX = inst->scaleY = 2.0f;
  root->HoverSplitter(1598, 300);
  // At scale 2, x 700 would make the window narrower than the root's 800 minimum, so no size is
  // requested. x 1000 asks for 1000 x 900 doubled, 2000 x 1800.
  root->DragSplitter(700, 300);
  EXPECT_TRUE(root->sizes.empty());
  root->DragSplitter(1000, 300);
  ASSERT_EQ(1u, root->sizes.size());
  EXPECT_EQ(std::make_pair(2000, 1800), root->sizes[0]);
  root->HoverSplitter(800, 899);
  // On the bottom edge, y 400 is under the 500 minimum. y 700 asks for the press width 1600 and
  // 700 px, doubled to 3200 x 1400.
  root->DragSplitter(800, 400);
  EXPECT_EQ(1u, root->sizes.size());
  root->DragSplitter(800, 700);
  ASSERT_EQ(2u, root->sizes.size());
  EXPECT_EQ(std::make_pair(3200, 1400), root->sizes[1]);
}

TEST_F(RootKeysTest, LayoutFileKeysAndLoading) {
  root->zoomSclx = 1.0f;
  root->SaveLayout();
  const std::string text = ReadFileText(LayoutPath());
  ASSERT_GE(text.size(), 3u);
  // The saved file starts with a UTF-8 byte-order mark and then lists the keys in the order
  // checked below.
  EXPECT_EQ("\xEF\xBB\xBF", text.substr(0, 3));
  const char* keys[] = {"viewMode",  "mediaPosX", "mediaPosY", "mediaPosW", "mediaPosH", "moviePosX", "moviePosY",
                        "moviePosW", "moviePosH", "propPosX",  "propPosY",  "propPosW",  "propPosH",  "boardPosX",
                        "boardPosY", "boardPosW", "boardPosH", "zoomSclx",  "zoomScly"};
  size_t at = 0;
  for (const char* k : keys) {
    const size_t found = text.find(std::string("\"") + k + "\"");
    ASSERT_NE(std::string::npos, found) << k;
    EXPECT_GT(found, at) << k;
    at = found;
  }
  CRellJson doc;
  ASSERT_EQ(0, doc.Load(LayoutPath().c_str()));
  EXPECT_EQ(0, doc.GetRoot()->GetInt("viewMode", false, -1));
  EXPECT_DOUBLE_EQ(0.75, doc.GetRoot()->GetDouble("propPosX", false, 0));

  // A file in mode 1 with the property pane left of the monitor and a zoom.
  WriteFileText(LayoutPath(),
                "{\"viewMode\":1,\"propPosX\":0.25,\"propPosW\":0.3,\"moviePosX\":0.55,\"moviePosW\":0.45,"
                "\"zoomSclx\":1.25,\"zoomScly\":1.25}");
  // Loading a mode-1 layout resets the property pane's left spacing to 0. It places the property
  // pane at 0.25 x 1600 = 400 and the monitor at 0.55 x 1600 = 880. The zoom stays at 1.0 despite
  // the file's 1.25.
  prop->SetSpaceLeft(12);
  root->LoadLayout();
  ASSERT_NE(nullptr, root->modeSwitch);
  EXPECT_EQ(1, root->modeSwitch->GetMode());
  EXPECT_EQ(0, prop->GetSpaceLeft());
  EXPECT_EQ(400, prop->GetRect().left);
  EXPECT_EQ(880, monitor->GetRect().left);
  EXPECT_DOUBLE_EQ(0.25, media->GetViewWidth());  // missing keys keep the value
  EXPECT_FLOAT_EQ(1.0f, root->zoomSclx);
  // In mode 1 the monitor's gap is its left edge.
  root->HoverSplitter(881, 200);
  EXPECT_EQ(2u, root->GetSplitterKind());

  // Without a draft folder nothing is written.
  remove(LayoutPath().c_str());
  // An empty draft folder makes SaveLayout write nothing.
  inst->draftFolder[0] = 0;
  root->SaveLayout();
  EXPECT_FALSE(FileExists(LayoutPath().c_str()));
}

// ---- Keys ----------------------------------------------------------------------------

TEST_F(RootKeysTest, TableTakesKeysBeforeTheFixedOnes) {
  int dummy[2];
  inst->currentItem = &dummy[0];
  // A key the table takes never reaches the fixed keys, so no split is recorded.
  root->tableKey = 'B';
  Key(341, 1);
  Key('B', 2);
  EXPECT_TRUE(root->calls.empty());
  root->tableKey = -1;
  // Two selected, no Shift: nothing; with Shift: split.
  inst->selection.AddTail(reinterpret_cast<CViewItemBase*>(&dummy[0]));
  inst->selection.AddTail(reinterpret_cast<CViewItemBase*>(&dummy[1]));
  Key('B', 2);
  EXPECT_TRUE(root->calls.empty());
  // With two items selected, B alone does nothing, and Shift held plus B splits. Releasing the
  // modifiers clears both flags.
  Key(340, 1);
  Key('B', 2);
  EXPECT_EQ(std::vector<std::string>{"split"}, root->calls);
  Key(340, 2);
  Key(341, 2);
  EXPECT_FALSE(inst->controlDown);
  EXPECT_FALSE(inst->shiftDown);
  inst->selection.RemoveAll();
  inst->currentItem = nullptr;
}

TEST_F(RootKeysTest, ArrowsStepTheFrameAndStopAtTheEnds) {
  // A step is frameDuration / 1000 = 40. From 1000 the step gives 1040, which is limited to the
  // duration 1020; from 1040 it gives 1020 again. Stepping back from 0 stays at 0.
  inst->frameDuration = 40000;
  inst->duration = 1020;
  inst->playPos = 1000;
  Key(262, 3);  // repeat
  inst->playPos = 1040;
  Key(262, 3);
  inst->playPos = 0;
  Key(263, 2);
  Key(262, 1);  // a press does nothing
  const std::vector<qorEventItem> moves = Posted(0x12000002);
  ASSERT_EQ(3u, moves.size());
  EXPECT_EQ(1020, moves[0].param);  // 1040 limited to the duration
  EXPECT_EQ(1020, moves[1].param);
  EXPECT_EQ(0, moves[2].param);
  // Frame moves are posted with delay -1.
  EXPECT_EQ(-1, moves[0].delay);
  // Ctrl+Right on release moves the selected items by a frame.
  Key(341, 1);
  Key(262, 2);
  Key(341, 2);
  // The selection is shifted by the same 40-unit frame step.
  EXPECT_EQ(std::vector<std::string>{"shift40"}, root->calls);
}

TEST_F(RootKeysTest, EscapeLeavesOneLayerPerAction) {
  root->fullScreen = true;
  ASSERT_EQ(0, root->ShowMessage("t", "m", 0, nullptr));
  ASSERT_TRUE(root->messageBox->IsShow());
  root->redraws.clear();
  // The Escape press only leaves full screen, requesting a normal window and a 0xffff redraw. The
  // release then closes the message box.
  Key(256, 1);
  EXPECT_FALSE(root->fullScreen);
  EXPECT_EQ(std::vector<bool>{false}, root->fullWindow);
  EXPECT_EQ(std::vector<uint32_t>{0xffff}, root->redraws);
  EXPECT_TRUE(root->messageBox->IsShow());
  Key(256, 2);
  EXPECT_FALSE(root->messageBox->IsShow());
}

TEST_F(RootKeysTest, UndoRefusesOutsideEditingAndRebuildsWithTheBridge) {
  inst->SetState(CViewInst::kStatePlaying);
  // Undo is refused while playing, and also while editing until an engine bridge is set.
  EXPECT_EQ(qor::kErrState, root->Undo(0));
  inst->SetState(CViewInst::kStateEditing);
  EXPECT_EQ(qor::kErrState, root->Undo(0));  // no bridge registered
  EXPECT_TRUE(root->calls.empty());

  HistoryBridge bridge(inst);
  inst->SetEngine(&bridge);
  EXPECT_EQ(qor::kErrState, root->Redo(0));  // nothing to redo
  int items[3];
  inst->currentItem = &items[0];
  inst->selection.AddTail(reinterpret_cast<CViewItemBase*>(&items[1]));
  root->syncedItem = &items[2];
  // Ctrl+Shift+Z undoes.
  Key(341, 1);
  Key(340, 1);
  Key('Z', 2);
  inst->SetEngine(nullptr);
  // The undo is requested once, with count 0, while the view is in the loading state; afterwards
  // the view returns to editing.
  EXPECT_EQ(std::vector<int32_t>{CViewInst::kStateLoading}, bridge.undoStates);
  EXPECT_EQ(std::vector<int32_t>{0}, bridge.undoCounts);
  ASSERT_EQ(1u, bridge.infos.size());
  EXPECT_EQ(41, bridge.infos[0].first);
  // The restored draft's media reach their workers before the editing
  // state lets the canvas thread compose it.
  EXPECT_EQ(CViewInst::kStateLoading, bridge.infos[0].second);
  EXPECT_EQ(CViewInst::kStateEditing, inst->state.load());
  // The selection is cleared and the item id is read back from the bridge's GetParam (77). The
  // hooks then run as clear, sync, reload, select, and the property pane shows the item the sync
  // set.
  EXPECT_EQ(0, inst->GetSelectedCount());
  EXPECT_EQ(77, inst->rememberedItemId);
  EXPECT_EQ((std::vector<std::string>{"clear", "sync", "reload", "select"}), root->calls);
  EXPECT_EQ(&items[2], root->shownItem);
}

TEST_F(RootKeysTest, QuickTapKeepsTheModifiersHeldAtThePress) {
  // Ctrl goes up before Q, as in a quick tap: the release still counts as
  // Ctrl+Q because the window hands over the modifiers of the press.
  root->OnKey(341, 1, 0);
  // The third argument carries the modifiers the window reports for the event; 2 is what makes
  // this release act as Ctrl+Q.
  root->OnKey('Q', 1, 2);
  root->OnKey(341, 2, 2);
  EXPECT_FALSE(inst->controlDown);
  root->OnKey('Q', 2, 2);
  ASSERT_EQ(1u, Posted(0x18000001).size());
  // The posted event carries value 1.
  EXPECT_EQ(1, Posted(0x18000001)[0].value);
  // Without Ctrl at the press nothing is posted.
  root->OnKey('Q', 2, 0);
  EXPECT_EQ(1u, Posted(0x18000001).size());
}

TEST_F(RootKeysTest, CharactersOverTheMonitorCarryTheirModifiers) {
  HistoryBridge bridge(inst);
  inst->SetEngine(&bridge);
  int item = 0;
  inst->currentItem = &item;
  root->pressPane = CViewEvent::kPaneMonitor;
  // Explicit modifiers, and those the key events left held.
  root->OnChar(0x4E2D, 0);
  root->OnChar('a', 2 | 4);
  Key(340, 1);
  root->OnChar('B');
  Key(340, 2);
  // Not pressed on the monitor: nothing is written.
  root->pressPane = CViewEvent::kPaneBoard;
  root->OnChar('c', 0);
  inst->SetEngine(nullptr);
  inst->currentItem = nullptr;
  // Only the three characters typed while pressPane was the monitor become writes. Each goes to
  // the current item under id 0x4004D, with the code point as value and the modifiers as param.
  ASSERT_EQ(3u, bridge.params.size());
  const struct {
    int32_t code;
    int64_t mods;
  } want[] = {{0x4E2D, 0}, {'a', 6}, {'B', 1}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(&item, bridge.params[i].item);
    EXPECT_EQ(0x4004D, bridge.params[i].id);
    EXPECT_EQ(want[i].code, bridge.params[i].value);
    EXPECT_EQ(want[i].mods, bridge.params[i].param);
  }
}
