// Drags of several items across rows: one source row onto an empty row
// moves the block there; items of two rows dropped on an occupied row go to
// two new rows inserted after it, with the rows renumbered in the engine; a
// group with an item at 0 ms cannot be dragged further left; a transition
// that lost a neighbour on its row is deleted from the board and the engine.
#include <gtest/gtest.h>

#include "BoardTestUtil.h"

using namespace board_test;

namespace {

class DragTest : public BoardFixture {
 protected:
  int32_t RowOf(FakeItem* i) {
    CViewItemBase* v = ViewOf(i);
    return v && v->GetTrack() ? v->GetTrack()->GetTrackId() : -1;
  }
  void Activate(int32_t index) {
    for (CViewBoardTrack* r : movie->Rows()) r->SetActive(r->GetTrackId() == index);
  }
};

TEST_F(DragTest, TwoRowsOntoAnOccupiedRowGoToNewRowsAfterIt) {
  FakeItem* a = bridge.Put(1, 1, 0, 4000, "a");
  FakeItem* b = bridge.Put(2, 1, 1000, 3000, "b");
  FakeItem* c = bridge.Put(4, 1, 0, 9000, "c");
  Sync();
  const size_t rowsBefore = movie->Rows().size();
  Select(a);
  Select(b);
  Activate(4);
  const int32_t snapshots = bridge.snapshots;
  ASSERT_EQ(0, movie->MoveSelectionAcross());
  EXPECT_EQ(rowsBefore + 2, movie->Rows().size());
  EXPECT_EQ(4, RowOf(c));
  EXPECT_EQ(5, RowOf(a));
  EXPECT_EQ(6, RowOf(b));
  // The engine holds the same: tracks renumbered, items moved.
  EXPECT_EQ(5, a->track->id);
  EXPECT_EQ(6, b->track->id);
  EXPECT_EQ(4, c->track->id);
  EXPECT_EQ(0, a->pos);
  EXPECT_EQ(1000, b->pos);
  for (size_t i = 0; i < movie->Rows().size(); ++i) EXPECT_EQ((int32_t)i, movie->Rows()[i]->GetTrackId());
  EXPECT_EQ(snapshots + 1, bridge.snapshots);
}

TEST_F(DragTest, OneRowOntoAnEmptyRowMovesWithoutNewRows) {
  FakeItem* a = bridge.Put(1, 1, 0, 2000, "a");
  FakeItem* b = bridge.Put(1, 1, 2000, 2000, "b");
  Sync();
  const size_t rowsBefore = movie->Rows().size();
  Select(a);
  Select(b);
  Activate(3);
  ASSERT_EQ(0, movie->MoveSelectionAcross());
  EXPECT_EQ(rowsBefore, movie->Rows().size());
  EXPECT_EQ(3, RowOf(a));
  EXPECT_EQ(3, RowOf(b));
  EXPECT_EQ(3, a->track->id);
  EXPECT_EQ(bridge.Count("SetInfo", 90), 0);
}

TEST_F(DragTest, AGroupAtZeroCannotMoveLeft) {
  FakeItem* a = bridge.Put(1, 1, 0, 2000, "a");
  FakeItem* b = bridge.Put(2, 1, 3000, 2000, "b");
  Sync();
  Select(a);
  Select(b);
  inst->currentItem = a;
  EXPECT_EQ(qor::kErrState, movie->DragAcrossRows(-10, 0));
  EXPECT_EQ(0, movie->DragAcrossRows(10, 0));  // right is fine
  EXPECT_EQ(0, a->pos);
  EXPECT_EQ(3000, b->pos);
}

TEST_F(DragTest, ATransitionThatLostANeighbourIsDropped) {
  FakeItem* v1 = bridge.Put(1, 1, 0, 2000, "v1");
  FakeItem* v2 = bridge.Put(1, 1, 2000, 2000, "v2");
  FakeItem* t = bridge.Put(1, 7, 1500, 1000, "t");
  t->prev = v1;
  t->next = v2;
  Sync();
  ASSERT_NE(nullptr, ViewOf(t));
  // Nothing moved: the transition stays.
  EXPECT_EQ(0, movie->DropLooseTransitions());
  ASSERT_NE(nullptr, ViewOf(t));
  // v2 (with v1, so the block moves as a selection) goes to row 3; the
  // transition would now join items on another row.
  Select(v2);
  Select(v1);
  Activate(3);
  const int32_t deletes = bridge.Count("DeleteItem");
  ASSERT_EQ(0, movie->MoveSelectionAcross());
  EXPECT_EQ(nullptr, ViewOf(t));
  EXPECT_EQ(deletes + 1, bridge.Count("DeleteItem"));
  EXPECT_EQ(3, RowOf(v1));
  EXPECT_EQ(3, RowOf(v2));
}

}  // namespace
