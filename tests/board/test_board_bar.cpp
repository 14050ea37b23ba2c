// The board's tool bar on the recording bridge: each button's command, the
// switches, the zoom buttons and slider, the buttons' states for the
// current item and the undo and redo history menus.
#include <gtest/gtest.h>

#include "BoardTestUtil.h"
#include "board/ViewBoardBar.h"
#include "board/ViewBoardRight.h"
#include "board/ViewBoardRuler.h"
#include "board/ViewEditSubtext.h"
#include "core/OsLayer.h"
#include "view/ViewEvent.h"
#include "view/ViewMenu.h"
#include "view/ViewSlider.h"

using namespace board_test;

namespace {

// A root view that records the history steps asked of it.
class HistoryRoot : public CViewEvent {
 public:
  int32_t Undo(int32_t mode) override {
    undos.push_back(mode);
    return 0;
  }
  int32_t Redo(int32_t mode) override {
    redos.push_back(mode);
    return 0;
  }
  std::vector<int32_t> undos, redos;
};

class BarTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    bar = board->GetBar();
    ASSERT_NE(nullptr, bar);
  }
  void TearDown() override {
    if (inst) inst->rootView = nullptr;
    BoardFixture::TearDown();
  }
  // A left press and release on the button, as the board routes them.
  void Press(int32_t id) {
    CViewBase* b = bar->Button(id);
    ASSERT_NE(nullptr, b) << std::hex << id;
    const int32_t x = b->GetScreenLeft() + b->GetWidth() / 2, y = b->GetScreenTop() + b->GetHeight() / 2;
    board->OnLButtonDown(x, y, 1, 0);
    board->OnLButtonUp(x, y, 0, 0);
  }
  void AddHistory(bool undo, int32_t count, int32_t firstTick, int32_t step) {
    std::lock_guard<std::recursive_mutex> hold(bridge.LockHistory());
    for (int32_t k = 0; k < count; ++k) {
      CHistItem* h = new CHistItem();
      h->tick = firstTick + k * step;
      (undo ? bridge.GetUndoList() : bridge.GetRedoList()).AddTail(h);
    }
  }
  CViewBoardBar* bar = nullptr;
};

TEST_F(BarTest, SplitFreezeInOutAndDeleteButtons) {
  FakeItem* clip = bridge.Put(0, 1, 0, 10000, "clip");
  Sync();
  Select(clip);
  inst->playPos = 4000;
  Press(CViewBoardBar::kSplit);
  ASSERT_EQ(1, bridge.Count("SplitItem"));
  EXPECT_EQ(4000, bridge.Last("SplitItem")->a);
  ASSERT_EQ(2u, bridge.tracks[0]->items.size());
  EXPECT_EQ(4000, bridge.tracks[0]->items[0]->end);

  // The freeze frame splits at the play head too and leaves 2000 ms of
  // still picture behind it.
  inst->playPos = 2000;
  Select(bridge.tracks[0]->items[0]);
  const size_t before = bridge.calls.size();
  Press(CViewBoardBar::kFreeze);
  bool split = false;
  for (size_t k = before; k < bridge.calls.size(); ++k) split |= bridge.calls[k].op == "SplitItem";
  EXPECT_TRUE(split);

  // Delete posts the main view's delete event, nothing else.
  mainView.events.clear();
  Press(CViewBoardBar::kDelete);
  int deletes = 0;
  for (const qorEventItem& e : mainView.events) deletes += e.code == CViewBoardBar::kEventDelete ? 1 : 0;
  EXPECT_EQ(1, deletes);

  // In and out points at the play head.
  Sync();
  FakeItem* first = bridge.tracks[0]->items[0];
  Select(first);
  inst->playPos = 1000;
  Press(CViewBoardBar::kTrimIn);
  ASSERT_NE(nullptr, bridge.Last("SetParam", QOR_TIME_MEDIA_POS));
  Sync();
  Select(bridge.tracks[0]->items[0]);
  inst->playPos = (bridge.tracks[0]->items[0]->pos + bridge.tracks[0]->items[0]->end) / 2;
  Press(CViewBoardBar::kTrimOut);
  EXPECT_NE(nullptr, bridge.Last("SetParam", QOR_TIME_MEDIA_END));
}

TEST_F(BarTest, SwitchesShowTheirSettingFromTheStartAndFlip) {
  struct Case {
    int32_t id;
    bool CViewInst::*field;
  };
  const Case cases[] = {{CViewBoardBar::kAdsorb, &CViewInst::adsorbPos},
                        {CViewBoardBar::kPreview, &CViewInst::updateCanvas},
                        {CViewBoardBar::kCanvas, &CViewInst::previewOn}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CViewBase* b = bar->Button(c.id);
    ASSERT_NE(nullptr, b);
    const bool start = inst.get()->*c.field;
    EXPECT_EQ(start, b->IsSelected());
    Press(c.id);
    EXPECT_EQ(!start, inst.get()->*c.field);
    EXPECT_EQ(!start, b->IsSelected());
    Press(c.id);
    EXPECT_EQ(start, inst.get()->*c.field);
    EXPECT_EQ(start, b->IsSelected());
  }
}

TEST_F(BarTest, ZoomButtonsFitAndSlider) {
  bridge.Put(0, 1, 0, 9000, "clip");
  Sync();
  inst->boardWidth = 1000;
  inst->playPos = 0;
  inst->viewStart = 0;
  inst->zoom = 6.0;
  // Fit: 9/8 of the movie fill the span.
  ASSERT_EQ(0, bar->RunCommand(CViewBoardBar::kZoomAll));
  EXPECT_DOUBLE_EQ(10.125, inst->zoom);
  EXPECT_EQ(0, inst->viewStart);
  EXPECT_DOUBLE_EQ(13.5, inst->maxZoom);
  // Out by 1.5 (held at the largest), in by 1.5.
  bar->RunCommand(CViewBoardBar::kZoomOut);
  EXPECT_DOUBLE_EQ(13.5, inst->zoom);
  bar->RunCommand(CViewBoardBar::kZoomIn);
  EXPECT_DOUBLE_EQ(9.0, inst->zoom);
  bar->RunCommand(CViewBoardBar::kZoomIn);
  EXPECT_DOUBLE_EQ(6.0, inst->zoom);

  // The slider runs from zoomed out (left) to zoomed in (right).
  CViewSlider* slider = bar->ZoomSlider();
  ASSERT_NE(nullptr, slider);
  bar->UpdateZoomSlider();
  EXPECT_DOUBLE_EQ(13.5, slider->GetValueMax());
  EXPECT_DOUBLE_EQ(board->GetSmallestScale(), slider->GetValueMin());
  EXPECT_DOUBLE_EQ(13.5 - 6.0, slider->GetValue());
  bar->OnChildValue(slider, CViewSlider::kValueDragged, 10.5, 0);
  EXPECT_DOUBLE_EQ(3.0, inst->zoom);

  // Without a movie the zoom buttons change nothing.
  for (FakeItem* i : bridge.tracks[0]->items) delete i;
  bridge.tracks[0]->items.clear();
  bridge.emptyDuration = 0;
  const double z = inst->zoom;
  bar->RunCommand(CViewBoardBar::kZoomIn);
  bar->RunCommand(CViewBoardBar::kZoomAll);
  EXPECT_DOUBLE_EQ(z, inst->zoom);
}

TEST_F(BarTest, ButtonStatesFollowTheCurrentItem) {
  FakeItem* video = bridge.Put(0, 1, 0, 5000, "video");
  FakeItem* group = bridge.Put(0, 1, 6000, 5000, "group");
  group->group = 1;
  FakeItem* sub = bridge.Put(1, 4, 0, 3000, "sub");
  Sync();
  CViewBase* undo = bar->Button(CViewBoardBar::kUndo);
  CViewBase* redo = bar->Button(CViewBoardBar::kRedo);
  CViewBase* big = bar->Button(CViewBoardBar::kBigTrack);
  CViewBase* speed = bar->Button(CViewBoardBar::kSpeed);
  CViewBase* merge = bar->Button(CViewBoardBar::kMerge);
  CViewBase* unmerge = bar->Button(CViewBoardBar::kUnmerge);
  bar->RefreshButtons();
  EXPECT_FALSE(undo->IsEnable());
  EXPECT_FALSE(redo->IsEnable());
  EXPECT_FALSE(big->IsShow());
  EXPECT_TRUE(merge->IsShow());
  EXPECT_FALSE(unmerge->IsShow());
  EXPECT_STREQ("ui/board/bar/qorUndoOff.png", undo->GetImageFile());
  AddHistory(true, 1, 0, 0);
  bar->RefreshButtons();
  EXPECT_TRUE(undo->IsEnable());
  EXPECT_FALSE(redo->IsEnable());
  EXPECT_STREQ("ui/board/bar/qorUndo.png", undo->GetImageFile());
  EXPECT_STREQ("ui/board/bar/qorRedoOff.png", redo->GetImageFile());

  // A video current: big track and speed shown.
  Select(video);
  bar->RefreshButtons();
  EXPECT_TRUE(big->IsShow());
  EXPECT_TRUE(speed->IsShow());
  EXPECT_FALSE(bar->SubtextBox()->IsShow());

  // A group current with nothing selected: unmerge instead of merge.
  inst->ClearSelected();
  movie->DeselectAll();
  inst->currentItem = group;
  bar->RefreshButtons();
  EXPECT_FALSE(merge->IsShow());
  EXPECT_TRUE(unmerge->IsShow());
  inst->currentItem = video;
  bar->RefreshButtons();
  EXPECT_TRUE(merge->IsShow());
  EXPECT_FALSE(unmerge->IsShow());

  // A subtitle current: the text box shows, big track hides.
  Select(sub);
  bar->RefreshButtons();
  EXPECT_TRUE(bar->SubtextBox()->IsShow());
  EXPECT_FALSE(big->IsShow());
  EXPECT_FALSE(speed->IsShow());

  // Merge with nothing selected and unmerge with nothing current are not
  // possible now.
  inst->ClearSelected();
  movie->DeselectAll();
  inst->currentItem = nullptr;
  EXPECT_EQ((int32_t)0x80100008, bar->RunCommand(CViewBoardBar::kMerge));
  EXPECT_EQ((int32_t)0x80100008, bar->RunCommand(CViewBoardBar::kUnmerge));
}

TEST_F(BarTest, FlagsGoToVideoAndAudioAcrossThePlayHeadElseToTheRuler) {
  FakeItem* video = bridge.Put(0, 1, 1000, 4000, "video");
  FakeItem* audio = bridge.Put(1, 2, 0, 8000, "audio");
  FakeItem* sub = bridge.Put(2, 4, 0, 8000, "sub");
  Sync();
  // The play head exactly on the video's start: only the audio gets a flag;
  // the subtitle is skipped for its kind.
  for (FakeItem* i : {video, audio, sub}) Select(i);
  inst->currentItem = nullptr;
  inst->playPos = 1000;
  Press(CViewBoardBar::kAddFlag);
  std::vector<void*> flagged;
  for (const Call& c : bridge.calls)
    if (c.op == "SetParam" && c.code == QOR_PARAM_FLAG) flagged.push_back(c.ptr);
  ASSERT_EQ(1u, flagged.size());
  EXPECT_EQ(audio, flagged[0]);
  EXPECT_EQ(1, bridge.Last("SetParam", QOR_PARAM_FLAG)->a);
  EXPECT_EQ(1000, bridge.Last("SetParam", QOR_PARAM_FLAG)->b);

  // Nothing current or selected: ruler flags; Shift with delete flags
  // clears all of them.
  inst->ClearSelected();
  movie->DeselectAll();
  inst->currentItem = nullptr;
  for (int64_t t : {2000, 3000}) {
    inst->playPos = t;
    Press(CViewBoardBar::kAddFlag);
  }
  EXPECT_EQ((std::vector<int64_t>{2000, 3000}), bridge.FlagTimes());
  inst->playPos = 2000;
  ASSERT_EQ(0, bar->DeleteFlagsAtCursor());
  EXPECT_EQ((std::vector<int64_t>{3000}), bridge.FlagTimes());
  inst->shiftDown = true;
  bridge.SetFlag(1, 5000);
  ASSERT_EQ(0, bar->DeleteFlagsAtCursor());
  inst->shiftDown = false;
  EXPECT_TRUE(bridge.FlagTimes().empty());
}

TEST_F(BarTest, WhilePlayingOnlyTheFlagButtonTakesPresses) {
  inst->SetState(CViewInst::kStatePlaying);
  CViewBase* del = bar->Button(CViewBoardBar::kDelete);
  CViewBase* flag = bar->Button(CViewBoardBar::kAddFlag);
  EXPECT_EQ((int32_t)0x80100008, bar->OnLButtonDown(del->GetScreenLeft() + 5, del->GetScreenTop() + 5, 1, 0));
  EXPECT_EQ(0, bar->OnLButtonDown(flag->GetScreenLeft() + 5, flag->GetScreenTop() + 5, 1, 0));
  inst->SetState(CViewInst::kStateEditing);
}

TEST_F(BarTest, HistoryMenusListTwelveNewestFirstAndStepBack) {
  HistoryRoot root;
  inst->rootView = &root;
  // Fifteen undo snapshots one second apart, the newest 5.5 s old (half a
  // second of slack for the clock).
  const int32_t now = TimeGetTick();
  AddHistory(true, 15, now - 5500 - 14 * 1000, 1000);
  ASSERT_EQ(0, bar->ShowHistoryMenu(true));
  CViewMenu* menu = bar->HistoryMenu();
  ASSERT_NE(nullptr, menu);
  EXPECT_EQ(12 * 28 + 8, menu->GetHeight());
  ASSERT_NE(nullptr, menu->GetItemText(CViewBoardBar::kUndoMenuBase));
  EXPECT_STREQ("00:05", menu->GetItemText(CViewBoardBar::kUndoMenuBase));
  EXPECT_STREQ("00:16", menu->GetItemText(CViewBoardBar::kUndoMenuBase + 11));
  EXPECT_EQ(nullptr, menu->GetItemText(CViewBoardBar::kUndoMenuBase + 12));
  // Choosing the third newest undoes back to it.
  bar->OnChildNotify(menu, CViewMenu::kNotifyChosen, CViewBoardBar::kUndoMenuBase + 2, 0);
  EXPECT_EQ(nullptr, bar->HistoryMenu());
  EXPECT_EQ(std::vector<int32_t>{2}, root.undos);

  // Ages wrap every hour: one taken an hour and 61.5 s ago reads 01:01.
  AddHistory(true, 1, TimeGetTick() - 3600000 - 61500, 0);
  ASSERT_EQ(0, bar->ShowHistoryMenu(true));
  EXPECT_STREQ("01:01", bar->HistoryMenu()->GetItemText(CViewBoardBar::kUndoMenuBase));

  // The redo list is empty: no menu.
  EXPECT_EQ((int32_t)0x80100008, bar->ShowHistoryMenu(false));
  AddHistory(false, 2, TimeGetTick() - 10000, 1000);
  ASSERT_EQ(0, bar->ShowHistoryMenu(false));
  bar->OnChildNotify(bar->HistoryMenu(), CViewMenu::kNotifyChosen, CViewBoardBar::kRedoMenuBase + 1, 0);
  EXPECT_EQ(std::vector<int32_t>{1}, root.redos);

  // The buttons step once.
  bar->RunCommand(CViewBoardBar::kUndo);
  bar->RunCommand(CViewBoardBar::kRedo);
  EXPECT_EQ((std::vector<int32_t>{2, 0}), root.undos);
  EXPECT_EQ((std::vector<int32_t>{1, 0}), root.redos);
}

TEST_F(BarTest, PointerMenuChangesOnlyThePicture) {
  CViewBase* pointer = bar->Button(CViewBoardBar::kPointer);
  ASSERT_NE(nullptr, pointer);
  EXPECT_FALSE(pointer->IsEnable());
  bar->OnChildNotify(pointer, 13, CViewBoardBar::kPointerCut, 0);
  EXPECT_STREQ("ui/board/bar/qorPointerCut.png", pointer->GetImageFile());
  bar->OnChildNotify(pointer, 13, CViewBoardBar::kPointerSelect, 0);
  EXPECT_STREQ("ui/board/bar/qorPointerSelect.png", pointer->GetImageFile());
  EXPECT_EQ(0, bridge.Count("SplitItem"));
}

}  // namespace
