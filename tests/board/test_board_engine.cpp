// The board on the real engine, reached only through the engine bridge of the
// view state (the bridge's engine made on the test's own thread, which is the
// engine thread here and runs the bridge's deferred saves): a video dropped on
// row 1, a split at the play head, copy and paste on row 2 at 3000 ms, the
// sound detached onto a new row, an edge trim, a rubber band and a delete.
// After each edit the engine's tracks hold what the rows show and the edit
// made one undo snapshot; undo then redo rebuilds the same rows and pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemAudio.h"
#include "board/ViewItemBase.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"
#include "view/ViewTreeUtil.h"

#include "BoardEngineFixture.h"

using namespace qor;

namespace {

class BoardEngineTest : public BoardEngineFixture {
 protected:
  void SetUp() override {
    BoardEngineFixture::SetUp();
    if (HasFatalFailure()) return;
    inst->zoom = 10.0;
    inst->viewStart = 0;
    inst->viewEnd = (int64_t)(10.0 * inst->boardWidth);
  }
  // The engine thread's pass: runs the deferred save with its snapshot.
  void Pass() { Bridge()->RunPending(); }
  int32_t UndoCount() {
    std::lock_guard<std::recursive_mutex> lock(Bridge()->LockHistory());
    return Bridge()->GetUndoList().GetCount();
  }
  // "track:type@start-end" for every engine item, tracks in engine order.
  std::vector<std::string> EngineItems() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < Bridge()->GetTrackCount(); ++i) {
      int32_t id = -1;
      void* t = Bridge()->GetTrackAt(i, &id);
      for (int32_t k = 0; k < Bridge()->GetItemCount(t); ++k) {
        void* item = Bridge()->GetItemAt(t, k);
        int32_t type = 0;
        int64_t s = 0, e = 0;
        Bridge()->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr);
        Bridge()->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &s, nullptr);
        Bridge()->GetParam(item, QOR_TIME_MOVIE_END, nullptr, &e, nullptr);
        out.push_back(std::to_string(id) + ":" + std::to_string(type) + "@" + std::to_string(s) + "-" +
                      std::to_string(e));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> BoardItems() {
    std::vector<std::string> out;
    for (CViewBoardTrack* row : movie->Rows())
      for (CViewItemBase* v : row->Items())
        out.push_back(std::to_string(row->GetTrackId()) + ":" + std::to_string(v->GetType()) + "@" +
                      std::to_string(v->GetPosition()) + "-" + std::to_string(v->GetMovieEnd()));
    std::sort(out.begin(), out.end());
    return out;
  }
  int32_t RowY(int32_t index) {
    CViewBoardTrack* row = movie->FindTrackExact(index);
    return movie->GetScreenTop() + (row->GetRect().top + row->GetRect().bottom) / 2 - movie->GetScroll();
  }
  std::vector<uint8_t> Pixels() {
    board->SetDirty(true);
    board->Draw(false);
    AVFrame* f = board->GetBitmap();
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < f->height; ++y)
      out.insert(out.end(), f->data[0] + (size_t)y * f->linesize[0],
                 f->data[0] + (size_t)y * f->linesize[0] + f->width * 4);
    return out;
  }
  // Undo or redo as the root view does it: rows cleared, the history
  // stepped, the rows rebuilt from the engine.
  void Step(bool undo) {
    inst->SetState(CViewInst::kStateLoading);
    board->PaneClearTracks();
    ASSERT_EQ(0, undo ? inst->engn->RequestUndo(0) : inst->engn->RequestRedo(0));
    board->PaneSyncWithEngine();
    inst->SetState(CViewInst::kStateEditing);
  }
  // No selection and no active row, so that pictures compare.
  void Quiet() {
    movie->DeselectAll();
    inst->ClearSelected();
    for (CViewBoardTrack* row : movie->Rows()) row->SetActive(false);
    // Sound items draw their waveform as the media pool computes it: the
    // pictures compared are those of complete waves (bounded wait).
    for (int32_t waited = 0; waited < 20000; waited += 20) {
      bool complete = true;
      for (CViewBoardTrack* row : movie->Rows())
        for (CViewItemBase* v : row->Items())
          if (auto* a = dynamic_cast<CViewItemAudio*>(v)) complete = complete && a->WaveComplete();
      if (complete) break;
      Pass();
      usleep(20000);
    }
  }
  // One edit: exactly one more undo snapshot, and the rows match the engine.
  void Check(int32_t& undo, const char* what) {
    Pass();
    EXPECT_EQ(undo + 1, UndoCount()) << what;
    undo = UndoCount();
    EXPECT_EQ(EngineItems(), BoardItems()) << what;
  }
};

TEST_F(BoardEngineTest, EditsReachTheEngineOnceEachAndUndoRedoRebuildsTheRows) {
  const std::string video = velmo_test::VideoClip(4, 64, 48, 25);
  int32_t undo = UndoCount();

  // A file dropped on row 1 near the start (the window's drop path): at 0.
  const char* paths[] = {video.c_str()};
  const int64_t at = ((int64_t)(board->XOfTime(0) + 4) << 32) | (uint32_t)RowY(1);
  ASSERT_EQ(0, root->AddMediaFiles(1, at, (void*)paths));
  Check(undo, "drop");
  ASSERT_EQ(1u, movie->FindTrackExact(1)->Items().size());
  const int64_t length = movie->FindTrackExact(1)->Items()[0]->GetMovieEnd();
  ASSERT_GT(length, 3000);

  // Split at the play head.
  inst->playPos = 1000;
  ASSERT_EQ(0, board->PaneSplitAtCursor());
  Check(undo, "split");
  ASSERT_EQ(2u, movie->FindTrackExact(1)->Items().size());
  // A second split exactly at the new edge does nothing at all.
  ASSERT_EQ(0, board->PaneSplitAtCursor());
  Pass();
  EXPECT_EQ(undo, UndoCount());
  EXPECT_EQ(2u, movie->FindTrackExact(1)->Items().size());

  // The first drop fitted the zoom to the movie; back to 10 ms per pixel
  // from 0. Copy the first part, paste on row 2 at 3000 ms (menu point x = 367).
  inst->zoom = 10.0;
  inst->viewStart = 0;
  inst->viewEnd = (int64_t)(10.0 * inst->boardWidth);
  ASSERT_EQ(0, movie->CopyItems(movie->FindTrackExact(1)->Items()[0]));
  ASSERT_EQ(0, movie->PasteAt(367, RowY(2)));
  Check(undo, "paste");
  ASSERT_EQ(1u, movie->FindTrackExact(2)->Items().size());
  EXPECT_EQ(3000, movie->FindTrackExact(2)->Items()[0]->GetPosition());

  // Detach the sound of the second part of row 1: row 2 is taken over its
  // span, so a new row comes in below row 1.
  CViewItemBase* second = movie->FindTrackExact(1)->Items()[1];
  ASSERT_EQ(0, movie->DetachAudio(second->GetItem()));
  Check(undo, "detach");
  ASSERT_EQ(1u, movie->FindTrackExact(2)->Items().size());
  EXPECT_EQ(CViewItemBase::kTypeAudio, movie->FindTrackExact(2)->Items()[0]->GetType());
  EXPECT_EQ(1000, movie->FindTrackExact(2)->Items()[0]->GetPosition());
  EXPECT_EQ(3000, movie->FindTrackExact(3)->Items()[0]->GetPosition());

  // Trim the pasted item's end 50 px (500 ms) to the left with the pointer.
  CViewItemBase* pasted = movie->FindTrackExact(3)->Items()[0];
  movie->DeselectAll();
  inst->ClearSelected();
  pasted->SetSelected(true);
  inst->AddSelected(pasted);
  const int64_t pastedEnd = pasted->GetMovieEnd();
  const int32_t endX = board->XOfTime(pastedEnd) - 2, y3 = RowY(3);
  board->OnLButtonDown(endX, y3, 1, 0);
  ASSERT_EQ(CViewBoard::kModeTrimEnd, inst->boardGesture);
  board->OnMouseMove(endX - 50, y3, 1, 0);
  board->OnLButtonUp(endX - 50, y3, 0, 0);
  Check(undo, "trim");
  EXPECT_EQ(pastedEnd - 500, movie->FindTrackExact(3)->Items()[0]->GetMovieEnd());

  Quiet();
  const std::vector<std::string> before = BoardItems();
  const std::vector<uint8_t> pixels = Pixels();

  // Rubber band over rows 2 and 3 from empty space right of everything, then delete.
  const int32_t x0 = board->XOfTime(pastedEnd + 2000), x1 = board->XOfTime(2500);
  board->OnLButtonDown(x0, RowY(2), 1, 0);
  ASSERT_EQ(CViewBoard::kModeBand, inst->boardGesture);
  board->OnMouseMove(x1, RowY(3), 1, 0);
  board->OnLButtonUp(x1, RowY(3), 0, 0);
  EXPECT_EQ(2, inst->GetSelectedCount());
  ASSERT_EQ(0, board->PaneDelete());
  Check(undo, "delete");
  EXPECT_TRUE(movie->FindTrackExact(2)->Items().empty());
  EXPECT_TRUE(movie->FindTrackExact(3)->Items().empty());

  // Undo brings the rows before the delete back, redo takes them again, and
  // a second undo shows the same rows and pixels as before.
  Step(true);
  Quiet();
  EXPECT_EQ(before, BoardItems());
  EXPECT_EQ(EngineItems(), BoardItems());
  EXPECT_EQ(pixels, Pixels());
  Step(false);
  EXPECT_TRUE(movie->FindTrackExact(3)->Items().empty());
  EXPECT_EQ(EngineItems(), BoardItems());
  Step(true);
  Quiet();
  EXPECT_EQ(before, BoardItems());
  EXPECT_EQ(pixels, Pixels());
}

}  // namespace

namespace {

// A new draft has no project file before its first edit is saved: undoing
// that edit brings back the empty timeline, and redo the edit again.
TEST_F(BoardEngineTest, UndoOfANewDraftsFirstEditEmptiesTheTimeline) {
  ASSERT_FALSE(FileExists(project.c_str()));
  const std::string video = velmo_test::VideoClip(4, 64, 48, 25);
  int32_t undo = UndoCount();
  const char* paths[] = {video.c_str()};
  const int64_t at = ((int64_t)(board->XOfTime(0) + 4) << 32) | (uint32_t)RowY(1);
  ASSERT_EQ(0, root->AddMediaFiles(1, at, (void*)paths));
  Check(undo, "drop");
  const std::vector<std::string> dropped = EngineItems();
  ASSERT_EQ(1u, dropped.size());

  Step(true);
  EXPECT_TRUE(EngineItems().empty());
  EXPECT_TRUE(BoardItems().empty());
  Step(false);
  EXPECT_EQ(dropped, EngineItems());
  EXPECT_EQ(dropped, BoardItems());
  // And once more both ways, now that the empty timeline has its file.
  Step(true);
  EXPECT_TRUE(EngineItems().empty());
  Step(false);
  EXPECT_EQ(dropped, BoardItems());
}

// A transition given to a row holding three selected clips of four goes
// between each two neighbouring selected clips, both when dropped on the row
// and when the media library adds it (no point: the active row); the fourth
// cut stays open, and the rows match the engine.
TEST_F(BoardEngineTest, ATransitionJoinsEveryTwoNeighbouringSelectedClips) {
  const std::string video = velmo_test::VideoClip(2, 64, 48, 25);
  const std::string package = env.tmp.path() + "wipe/";
  DirCreatePath(package.c_str());
  ASSERT_TRUE(velmo_test::WriteFileText(package + "config.json", "{\"title\":\"wipe\",\"isOverlap\":0}"));
  for (const bool dropped : {true, false}) {
    SCOPED_TRACE(dropped ? "dropped on the row" : "added by the media library");
    const int32_t index = dropped ? 1 : 3;
    CViewBoardTrack* row = movie->FindTrackExact(index);
    inst->playPos = 0;
    ASSERT_EQ(0, movie->AddMediaAt(video.c_str(), 1, -1, RowY(index), nullptr));
    const int64_t length = row->Items()[0]->GetMovieEnd();
    ASSERT_GT(length, 1000);
    for (int64_t k = 1; k < 4; ++k)
      ASSERT_EQ(0, movie->AddMediaAt(video.c_str(), 1, -(int32_t)(k * length), RowY(index), nullptr));
    ASSERT_EQ(4u, row->Items().size());
    movie->DeselectAll();
    inst->ClearSelected();
    for (size_t i = 0; i < 3; ++i) {
      row->Items()[i]->SetSelected(true);
      inst->AddSelected(row->Items()[i]);
    }
    if (dropped) {
      ASSERT_EQ(0, movie->AddMediaAt(package.c_str(), 7, board->XOfTime(length / 2), RowY(index), nullptr));
    } else {
      for (CViewBoardTrack* r : movie->Rows()) r->SetActive(r == row);
      inst->playPos = length + length / 2;
      ASSERT_EQ(0, movie->AddMediaAt(package.c_str(), 7, -1, -1, nullptr));
    }
    Pass();
    // Two transitions, on the cuts between the first three clips.
    std::vector<CViewItemBase*> joins;
    for (CViewItemBase* v : row->Items())
      if (v->GetType() == CViewItemBase::kTypeTransition) joins.push_back(v);
    ASSERT_EQ(2u, joins.size());
    for (size_t i = 0; i < 2; ++i) {
      const int64_t cut = (int64_t)(i + 1) * length;
      EXPECT_LT(joins[i]->GetPosition(), cut);
      EXPECT_GT(joins[i]->GetMovieEnd(), cut);
      void* prev = nullptr;
      void* next = nullptr;
      Bridge()->GetParam(joins[i]->GetItem(), QOR_PARAM_ITEM_PREV, nullptr, nullptr, &prev);
      Bridge()->GetParam(joins[i]->GetItem(), QOR_PARAM_ITEM_NEXT, nullptr, nullptr, &next);
      EXPECT_EQ(prev, row->Items()[i * 2]->GetItem()) << i;
      EXPECT_EQ(next, row->Items()[i * 2 + 2]->GetItem()) << i;
    }
    EXPECT_EQ(6u, row->Items().size());
    for (CViewBoardTrack* r : movie->Rows()) {
      if (r->GetTrackId() != 1 && r->GetTrackId() != 3) {
        EXPECT_TRUE(r->Items().empty()) << r->GetTrackId();
      }
    }
    EXPECT_EQ(EngineItems(), BoardItems());
  }
}

}  // namespace
