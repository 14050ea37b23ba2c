// The track headers: one band per row level with it, the active row's
// toggles laid out by its height, and each toggle sending its engine track
// command through the bridge (link also closing the gaps and recording an
// undo snapshot); a press on one toggle released on another does nothing.
#include <gtest/gtest.h>

#include "BoardTestUtil.h"
#include "board/ViewBoardHead.h"

using namespace board_test;

namespace {

class HeadTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    bridge.Put(0, 1, 0, 4000, "video");
    bridge.Put(1, 2, 0, 4000, "audio");
    Sync();
    POSITION p = board->Children().GetHeadPosition();
    while (p && !head) head = dynamic_cast<CViewBoardLeft*>(board->Children().GetNext(p));
    ASSERT_NE(nullptr, head);
  }
  CViewBoardTrack* Activate(int32_t index) {
    CViewBoardTrack* row = movie->FindTrackExact(index);
    for (CViewBoardTrack* r : movie->Rows()) r->SetActive(false);
    row->SetActive(true);
    head->Draw(false);
    return row;
  }
  // A click on a toggle: press and release at its middle (window
  // coordinates), through the board.
  void Click(int32_t which) {
    const qorRect r = head->Toggle(which);
    ASSERT_GT(r.right, r.left) << "toggle " << which << " not drawn";
    const int32_t x = head->GetScreenLeft() + (r.left + r.right) / 2, y = head->GetScreenTop() + (r.top + r.bottom) / 2;
    board->OnLButtonDown(x, y, 1, 0);
    board->OnLButtonUp(x, y, 0, 0);
    inst->boardGesture = 0;
    head->Draw(false);
  }
  std::vector<int32_t> TrackCommands() {
    std::vector<int32_t> out;
    for (const Call& c : bridge.calls)
      if (c.op == "SetInfo" && (c.code == 260 || (c.code >= 0x1001 && c.code <= 0x1004))) out.push_back(c.code);
    return out;
  }
  CViewBoardLeft* head = nullptr;
};

TEST_F(HeadTest, VideoRowTogglesSendTheirCommands) {
  CViewBoardTrack* row = Activate(0);
  ASSERT_EQ(72, row->GetRowHeight());
  EXPECT_EQ(row, head->ActiveRow());
  for (int32_t t = 0; t < CViewBoardLeft::kToggles; ++t) EXPECT_GT(head->Toggle(t).right, head->Toggle(t).left) << t;
  // Link top left, lock bottom left, hide top right, mute bottom right.
  EXPECT_LT(head->Toggle(CViewBoardLeft::kToggleLink).top, head->Toggle(CViewBoardLeft::kToggleLock).top);
  EXPECT_LT(head->Toggle(CViewBoardLeft::kToggleLink).left, head->Toggle(CViewBoardLeft::kToggleHide).left);
  const int32_t snapshots = bridge.snapshots;
  Click(CViewBoardLeft::kToggleMute);
  Click(CViewBoardLeft::kToggleHide);
  Click(CViewBoardLeft::kToggleLock);
  Click(CViewBoardLeft::kToggleLink);
  EXPECT_EQ((std::vector<int32_t>{0x1001, 0x1002, 0x1003, 0x1004, 260}), TrackCommands());
  for (const Call& c : bridge.calls)
    if (c.op == "SetInfo" && c.code >= 0x1001 && c.code <= 0x1004) {
      EXPECT_EQ(1, c.a) << c.code;  // each flag was off: it is turned on
      EXPECT_EQ(row->GetEngineTrack(), c.ptr) << c.code;
    }
  EXPECT_EQ(snapshots + 1, bridge.snapshots);  // the link records one
}

TEST_F(HeadTest, AudioRowShowsLockAndMuteOnlyAndAPressMustEndOnItsToggle) {
  CViewBoardTrack* row = Activate(1);
  ASSERT_EQ(48, row->GetRowHeight());
  EXPECT_GT(head->Toggle(CViewBoardLeft::kToggleLock).right, 0);
  EXPECT_GT(head->Toggle(CViewBoardLeft::kToggleMute).right, 0);
  EXPECT_EQ(0, head->Toggle(CViewBoardLeft::kToggleHide).right);
  EXPECT_EQ(0, head->Toggle(CViewBoardLeft::kToggleLink).right);
  // Pressed on lock, released on mute: nothing.
  const qorRect a = head->Toggle(CViewBoardLeft::kToggleLock), b = head->Toggle(CViewBoardLeft::kToggleMute);
  board->OnLButtonDown(head->GetScreenLeft() + (a.left + a.right) / 2, head->GetScreenTop() + a.top + 5, 1, 0);
  board->OnLButtonUp(head->GetScreenLeft() + (b.left + b.right) / 2, head->GetScreenTop() + b.top + 5, 0, 0);
  inst->boardGesture = 0;
  EXPECT_TRUE(TrackCommands().empty());
  Click(CViewBoardLeft::kToggleMute);
  EXPECT_EQ(std::vector<int32_t>{0x1001}, TrackCommands());
}

TEST_F(HeadTest, RowWithoutItemsHasNoToggles) {
  bridge.Track(2);
  Sync();
  CViewBoardTrack* row = movie->FindTrackExact(2);
  if (!row) GTEST_SKIP() << "the board keeps no empty row";
  Activate(2);
  for (int32_t t = 0; t < CViewBoardLeft::kToggles; ++t) EXPECT_EQ(0, head->Toggle(t).right) << t;
}

}  // namespace
