// The board's logic against a recording double of the engine bridge: zoom
// that keeps the play head's x, ruler snapping, drops (to 0 near the start,
// snapping to item ends, row auto-placement, audio below the active row),
// splits at edges, the rubber band, rows for track identifiers of 32 and
// more, paste places, in and out points, detaching audio, deletes, trims and
// row commands, each checked on the calls the bridge saw and the undo
// snapshots asked for.
#include <climits>

#include "board/BoardTestUtil.h"

using namespace board_test;
using namespace qor;

namespace {
class BoardTest : public BoardFixture {};
}  // namespace

TEST_F(BoardTest, FreshAreaHasThirtyTwoRowsOfThirtyTwoPixels) {
  ASSERT_EQ(32u, movie->Rows().size());
  for (int32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(i, movie->Rows()[i]->GetTrackId());
    EXPECT_EQ(32, movie->Rows()[i]->GetRowHeight());
    EXPECT_EQ(i * 32, movie->Rows()[i]->GetRect().top);
  }
  EXPECT_EQ(0, movie->CountItems());
  EXPECT_TRUE(movie->IsAudioOnly());
  EXPECT_EQ(movie->GetWidth() - 6, inst->boardWidth);
}

TEST_F(BoardTest, ZoomKeepsThePlayHeadsXAndStaysInsideItsLimits) {
  bridge.Put(0, 1, 0, 200000);
  struct Case {
    int64_t start, play;
    double from, to;
    int32_t frameUs;
    int64_t wantStart;
    double wantScale;
  } cases[] = {
      {0, 10000, 10, 5, 40000, 5000, 5},            // zoom in: the play head stays 1000 px from the start
      {0, 10000, 10, 20, 40000, 0, 20},             // zoom out from start 0 keeps 0
      {0, 0, 10, 0.01, 40000, 0, 40000 / 48000.0},  // deepest zoom at 25 fps: 48 px per frame
      {0, 0, 10, 0.5, 10000, 0, 40000 / 48000.0},   // frames of 10 ms or less keep the last smallest
      {190000, 195000, 10, 1e9, 40000, 0, 0},       // the largest zoom-out, filled below
  };
  const int64_t span = inst->boardWidth;
  ASSERT_GT(span, 0);
  cases[4].wantScale = 200000 * 1.5 / (double)span;
  for (const Case& c : cases) {
    inst->viewStart = c.start;
    inst->playPos = c.play;
    inst->zoom = c.from;
    inst->frameDuration = c.frameUs;
    ASSERT_EQ(0, board->SetZoom(c.to));
    EXPECT_NEAR(c.wantScale, inst->zoom, 1e-9) << c.to;
    EXPECT_GE(inst->viewStart, 0);
    EXPECT_LE(inst->viewStart, 200000);
    if (c.to != 1e9) {
      EXPECT_EQ(c.wantStart, inst->viewStart) << c.to;
    }
    EXPECT_EQ(inst->viewStart + (int64_t)(inst->zoom * span), inst->viewEnd);
  }
  // The largest zoom-out shows the whole movie in two thirds of the span.
  EXPECT_NEAR(200000.0 / inst->zoom, span * 2.0 / 3.0, 1.0);
}

TEST_F(BoardTest, ZoomWithoutSpanOrDurationChangesNothing) {
  inst->zoom = 10;
  inst->boardWidth = 0;  // a narrow window
  bridge.Put(0, 1, 0, 1000);
  EXPECT_EQ(0, board->SetZoom(5));
  EXPECT_EQ(10, inst->zoom);
  RecordingBridge empty;
  empty.emptyDuration = 0;
  board->SetBridge(&empty);
  inst->boardWidth = 1000;
  EXPECT_EQ(0, board->SetZoom(5));
  EXPECT_EQ(10, inst->zoom);
  board->SetBridge(&bridge);
}

TEST_F(BoardTest, AScaleOfZeroDrawsAndHitTestsWithoutFault) {
  FakeItem* a = bridge.Put(1, 1, 1000, 5000);
  Sync();
  for (double scale : {0.0, 1e-300, 1e300}) {
    inst->zoom = scale;
    board->SetDirty(true);
    EXPECT_EQ(0, board->Draw(false));
    movie->ItemAtPoint(XOf(2000), RowY(1));
    board->TimeAtX(500);
    EXPECT_NE(nullptr, ViewOf(a));
  }
}

TEST_F(BoardTest, RulerPressSnapsToAnItemEdgeWithinTheSnapDistance) {
  bridge.Put(1, 1, 1000, 4000);  // edges 1000 and 5000
  Sync();
  const int32_t rulerY = board->GetRuler()->GetScreenTop() + 10;
  struct Case {
    int64_t pointer;
    bool snap;
    int64_t want;
  } cases[] = {{1080, true, 1000}, {4920, true, 5000}, {1080, false, 1080}, {2000, true, 2000}};
  for (const Case& c : cases) {
    inst->adsorbPos = c.snap;
    const int32_t x = XOf(c.pointer);
    board->OnLButtonDown(x, rulerY, 1, 0);
    board->OnLButtonUp(x, rulerY, 0, 0);
    EXPECT_EQ(c.want, inst->playPos) << c.pointer;
    EXPECT_EQ(0, inst->boardGesture);
  }
}

TEST_F(BoardTest, DropsNearTheStartGoToZeroAndSnapToItemEnds) {
  FakeItem* other = bridge.Put(4, 1, 20000, 5000);  // the movie is not empty
  FakeItem* first = bridge.Put(1, 1, 30000, 4000);  // ends at 34000 on row 1
  Sync();
  (void)other;
  (void)first;
  struct Case {
    int32_t px;  // pixels right of the axis start
    int64_t want;
  } cases[] = {{5, 0}, {9, 0}, {11, 110}, {3400 + 20, 34000}, {3400 - 23, 34000}, {3400 + 30, 34300}};
  for (const Case& c : cases) {
    const int32_t x = movie->GetScreenLeft() + inst->trackInset + c.px;
    void* made = nullptr;
    bridge.calls.clear();
    ASSERT_EQ(0, movie->AddMediaAt("/media/new.mp4", 1, x, RowY(1), &made)) << c.px;
    const Call* add = bridge.Last("AddItem");
    ASSERT_NE(nullptr, add);
    EXPECT_EQ(c.want, add->a) << c.px;
    EXPECT_EQ(1, static_cast<FakeItem*>(made)->track->id);
    movie->DeleteItems(made);
    bridge.DeleteItem(made);
  }
}

TEST_F(BoardTest, EveryDropInAnEmptyMovieGoesToZero) {
  void* made = nullptr;
  ASSERT_EQ(0, movie->AddMediaAt("/media/a.mp4", 1, XOf(7000), RowY(2), &made));
  EXPECT_EQ(0, bridge.Last("AddItem")->a);
  EXPECT_EQ(2, static_cast<FakeItem*>(made)->track->id);
}

TEST_F(BoardTest, DropsWithoutAPointPlaceByActiveRowAndAutoPlacement) {
  inst->playPos = 2000;
  struct Case {
    std::vector<int32_t> occupied;  // rows holding an item at the play head
    int32_t active;                 // -1: none
    int32_t type;
    int32_t wantRow;  // -1: refused
  } cases[] = {
      {{5, 6}, 5, 2, 7},                // audio goes below the active row
      {{5, 6}, 5, 1, 4},                // video above it
      {{}, -1, 1, 5},                   // no active row: row 5 first
      {{5, 4}, -1, 1, 3},               // then upwards to the first free row
      {{0, 1, 2, 3, 4, 5}, -1, 1, -1},  // all taken: row 0, and above it nothing
  };
  for (const Case& c : cases) {
    for (FakeTrack* t : bridge.tracks) {
      for (FakeItem* i : t->items) delete i;
      t->items.clear();
    }
    for (int32_t r : c.occupied) bridge.Put(r, 1, 0, 5000);
    Sync();
    for (CViewBoardTrack* row : movie->Rows()) row->SetActive(row->GetTrackId() == c.active);
    void* made = nullptr;
    bridge.calls.clear();
    const int32_t r = movie->AddMediaAt("/media/t.mp4", c.type, -1, -1, &made);
    if (c.wantRow < 0) {
      EXPECT_EQ(kErrFailed, r);
      EXPECT_EQ(0, bridge.Count("AddItem"));
      continue;
    }
    ASSERT_EQ(0, r);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(c.wantRow, static_cast<FakeItem*>(made)->track->id) << c.type << " active " << c.active;
    // In an empty movie every drop goes to 0.
    EXPECT_EQ(c.occupied.empty() ? 0 : 2000, static_cast<FakeItem*>(made)->pos);
  }
}

TEST_F(BoardTest, NegativeTimesReachNoEngine) {
  CViewBoardTrack* row = movie->FindTrackExact(1);
  void* made = reinterpret_cast<void*>(1);
  EXPECT_EQ(kErrArg, movie->AddMediaItem("/media/a.mp4", 1, row, -1, &made));
  EXPECT_EQ(nullptr, made);
  EXPECT_EQ(kErrArg, movie->AddMediaItem("/media/a.mp4", 1, row, INT64_MIN, &made));
  EXPECT_EQ(0, bridge.Count("AddItem"));
  EXPECT_EQ(0, bridge.Count("GetTrack"));
  EXPECT_EQ(0, bridge.snapshots);
  // A time given as a negative x far out is a large positive time, not an overflow.
  bridge.Put(3, 1, 0, 1000);
  Sync();
  ASSERT_EQ(0, movie->AddMediaAt("/media/b.mp4", 1, INT_MIN, -1, &made));
  EXPECT_EQ(-(int64_t)INT_MIN, bridge.Last("AddItem")->a);
}

TEST_F(BoardTest, SplitAtAnEdgeMakesNoEngineCallAndNoUndoStep) {
  FakeItem* a = bridge.Put(1, 1, 1000, 5000);  // 1000..6000
  Sync();
  for (int64_t t : {1000, 6000, 500, 9000}) {
    inst->playPos = t;
    movie->SplitAtCursor(0);
    EXPECT_EQ(0, bridge.Count("SplitItem")) << t;
    EXPECT_EQ(0, bridge.snapshots) << t;
    EXPECT_EQ(1, movie->CountItems());
  }
  inst->playPos = 3000;
  movie->SplitAtCursor(0);
  EXPECT_EQ(1, bridge.Count("SplitItem"));
  EXPECT_EQ(1, bridge.snapshots);
  ASSERT_EQ(2, movie->CountItems());
  EXPECT_EQ(3000, ViewOf(a)->GetMovieEnd());
  const auto& items = movie->FindTrackExact(1)->Items();
  EXPECT_EQ(3000, items[1]->GetPosition());
  EXPECT_EQ(6000, items[1]->GetMovieEnd());
}

TEST_F(BoardTest, SplitCutsOnlySelectedItemsWhenOneUnderThePlayHeadIsSelected) {
  FakeItem* a = bridge.Put(1, 1, 0, 5000);
  FakeItem* b = bridge.Put(3, 1, 0, 5000);
  Sync();
  Select(a);
  inst->playPos = 2000;
  movie->SplitAtCursor(0);
  EXPECT_EQ(1, bridge.Count("SplitItem"));
  EXPECT_EQ(a, bridge.Last("SplitItem")->ptr);
  EXPECT_EQ(2u, movie->FindTrackExact(1)->Items().size());
  EXPECT_EQ(1u, movie->FindTrackExact(3)->Items().size());
  (void)b;
}

TEST_F(BoardTest, RubberBandSelectsTheItemsOfTheRowsItCrosses) {
  FakeItem* a = bridge.Put(0, 1, 1000, 2000);
  FakeItem* b = bridge.Put(1, 2, 1500, 2000);
  FakeItem* c = bridge.Put(2, 1, 1000, 2000);
  FakeItem* d = bridge.Put(1, 2, 8000, 1000);  // same row, outside the band
  Sync();
  const int32_t x0 = XOf(500), x1 = XOf(2000);
  const int32_t y0 = movie->GetScreenTop() + 4;  // on row 0 (a video row, 72 px)
  const int32_t y1 = RowY(1);
  // Start on empty space left of the items.
  board->OnLButtonDown(x0, y0, 1, 0);
  EXPECT_EQ(CViewBoard::kModeBand, inst->boardGesture);
  board->OnMouseMove(x1, y1, 1, 0);
  board->OnLButtonUp(x1, y1, 0, 0);
  EXPECT_EQ(0, inst->boardGesture);
  EXPECT_TRUE(ViewOf(a)->IsSelected());
  EXPECT_TRUE(ViewOf(b)->IsSelected());
  EXPECT_FALSE(ViewOf(c)->IsSelected());
  EXPECT_FALSE(ViewOf(d)->IsSelected());
  EXPECT_EQ(2, inst->GetSelectedCount());
  EXPECT_EQ(0, bridge.snapshots);
}

TEST_F(BoardTest, TracksWithIdentifiersOfThirtyTwoAndMoreGetTheirOwnRows) {
  FakeItem* low = bridge.Put(2, 1, 0, 1000);
  FakeItem* high = bridge.Put(40, 2, 3000, 1000);
  FakeItem* far = bridge.Put(5000, 2, 3000, 1000);
  Sync();
  ASSERT_EQ(41u, movie->Rows().size());
  CViewBoardTrack* row40 = movie->FindTrackExact(40);
  ASSERT_NE(nullptr, row40);
  EXPECT_EQ(bridge.Track(40), row40->GetEngineTrack());
  EXPECT_EQ(row40, ViewOf(high)->GetTrack());
  EXPECT_EQ(movie->FindTrackExact(2), ViewOf(low)->GetTrack());
  // Nothing lands on row 0, and the track beyond the row limit is not shown.
  EXPECT_TRUE(movie->FindTrackExact(0)->Items().empty());
  EXPECT_EQ(nullptr, movie->FindTrackExact(0)->GetEngineTrack());
  EXPECT_EQ(nullptr, ViewOf(far));
  // An edit on row 40 reaches track 40's item.
  Select(high);
  movie->DeleteItems(nullptr);
  EXPECT_EQ(high, bridge.Last("DeleteItem")->ptr);
  EXPECT_EQ(1u, bridge.Track(2)->items.size());
  // Clearing for a new project goes back to 32 rows.
  movie->ClearAll();
  EXPECT_EQ(32u, movie->Rows().size());
}

TEST_F(BoardTest, RebuildingTwiceGivesTheSameRows) {
  bridge.Put(0, 1, 0, 3000, "v1");
  bridge.Put(0, 1, 3000, 3000, "v2");
  bridge.Put(1, 2, 500, 2000, "a1");
  bridge.Put(3, 4, 100, 900, "s1");
  auto snapshot = [this] {
    std::vector<std::string> out;
    for (CViewBoardTrack* row : movie->Rows())
      for (CViewItemBase* v : row->Items())
        out.push_back(std::to_string(row->GetTrackId()) + ":" + v->GetItemName() + "@" +
                      std::to_string(v->GetPosition()) + "-" + std::to_string(v->GetMovieEnd()));
    return out;
  };
  Sync();
  auto first = snapshot();
  EXPECT_EQ(4u, first.size());
  Sync();
  EXPECT_EQ(first, snapshot());
  EXPECT_EQ(72, movie->FindTrackExact(0)->GetRowHeight());
  EXPECT_EQ(48, movie->FindTrackExact(1)->GetRowHeight());
  EXPECT_EQ(40, movie->FindTrackExact(3)->GetRowHeight());
  EXPECT_EQ(32, movie->FindTrackExact(2)->GetRowHeight());
}

TEST_F(BoardTest, PastePlacesAtTheMenuPointOrNowhere) {
  FakeItem* a = bridge.Put(0, 1, 0, 5000);
  bridge.Put(4, 1, 0, 20000);  // the movie lasts 20000 ms
  Sync();
  // Nothing copied yet: no paste call.
  EXPECT_EQ(kErrState, movie->PasteAt(367, RowY(2)));
  EXPECT_EQ(0, bridge.Count("SetInfo", 100));
  ASSERT_EQ(0, movie->CopyItems(ViewOf(a)));
  EXPECT_EQ(0, bridge.snapshots);
  struct Case {
    int32_t x;
    bool pasted;
    int64_t time;
  } cases[] = {{67 + 2100, false, 0}, {30, false, 0}, {367, true, 3000}, {67 + 1999, true, 19990}};
  int32_t snapshots = 0;
  for (const Case& c : cases) {
    bridge.calls.clear();
    const int32_t r = movie->PasteAt(c.x, RowY(2));
    EXPECT_EQ(c.pasted ? 1 : 0, bridge.Count("SetInfo", 100)) << c.x;
    if (c.pasted) {
      ASSERT_EQ(0, r);
      EXPECT_EQ(2, bridge.Last("SetInfo", 100)->a);
      EXPECT_EQ(c.time, bridge.Last("SetInfo", 100)->b);
      ++snapshots;
    } else {
      EXPECT_NE(0, r);
    }
    EXPECT_EQ(snapshots, bridge.snapshots) << c.x;
  }
  EXPECT_EQ(2u, movie->FindTrackExact(2)->Items().size());
}

TEST_F(BoardTest, CopyWithNothingCurrentLeavesTheClipboard) {
  EXPECT_EQ(kErrState, movie->CopyItems(nullptr));
  EXPECT_EQ(0, bridge.Count("SetInfo", 99));
  EXPECT_EQ(kErrArg, movie->CutItems(nullptr));
  EXPECT_EQ(0, bridge.Count("SetInfo", 99));
}

TEST_F(BoardTest, InPointAtTheCursorMovesMediaAndStart) {
  FakeItem* a = bridge.Put(1, 1, 1000, 5000);
  a->in = 500;
  a->out = 5500;
  Sync();
  inst->frameDuration = 20000;  // 50 frames per second: 3500 ms lies on the grid
  ASSERT_EQ(0, movie->SetInOutAtCursor(4000, true));
  const Call* c = bridge.Last("SetParam", QOR_TIME_MEDIA_POS);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(3500, c->b);
  EXPECT_EQ(4000, a->pos);
  EXPECT_EQ(4000, ViewOf(a)->GetPosition());
  EXPECT_EQ(1, bridge.snapshots);
  // Outside every item: nothing written, no undo step.
  bridge.calls.clear();
  ASSERT_EQ(0, movie->SetInOutAtCursor(50000, false));
  EXPECT_EQ(0, bridge.Count("SetParam", QOR_TIME_MEDIA_END));
  EXPECT_EQ(1, bridge.snapshots);
}

TEST_F(BoardTest, DetachAudioPutsTheSoundOnARowBelow) {
  FakeItem* v = bridge.Put(1, 1, 2000, 4000);
  v->in = 1000;
  v->out = 5000;
  FakeItem* busy = bridge.Put(2, 2, 3000, 1000);  // the row below is taken over the span
  Sync();
  ASSERT_EQ(0, movie->DetachAudio(v));
  FakeItem* audio = static_cast<FakeItem*>(bridge.tracks.back()->items.front());
  EXPECT_EQ(2, audio->type);
  EXPECT_EQ(2000, audio->pos);
  EXPECT_EQ(1000, audio->in);
  EXPECT_EQ(5000, audio->out);
  // A new row was inserted below the video, the busy row moved down.
  EXPECT_EQ(2, audio->track->id);
  EXPECT_EQ(movie->FindTrackExact(3), ViewOf(busy)->GetTrack());
  EXPECT_EQ(0, v->useAudio);
  EXPECT_EQ(1, bridge.snapshots);
}

TEST_F(BoardTest, DetachAudioThatMakesNoItemKeepsTheVideosSound) {
  FakeItem* v = bridge.Put(1, 1, 0, 4000);
  Sync();
  bridge.refuseAdd = true;
  EXPECT_EQ(kErrFailed, movie->DetachAudio(v));
  EXPECT_EQ(1, v->useAudio);
  EXPECT_EQ(0, bridge.Count("SetParam", QOR_PARAM_USE_AUDIO));
  EXPECT_EQ(0, bridge.snapshots);
}

TEST_F(BoardTest, DeleteMakesOneUndoStepOnlyWhenSomethingWent) {
  FakeItem* a = bridge.Put(1, 1, 0, 4000);
  FakeItem* b = bridge.Put(2, 1, 0, 4000);
  Sync();
  movie->DeleteItems(nullptr);
  EXPECT_EQ(0, bridge.Count("DeleteItem"));
  EXPECT_EQ(0, bridge.snapshots);
  Select(a);
  Select(b);
  movie->DeleteItems(nullptr);
  EXPECT_EQ(2, bridge.Count("DeleteItem"));
  EXPECT_EQ(1, bridge.snapshots);
  EXPECT_EQ(0, movie->CountItems());
  EXPECT_EQ(nullptr, inst->currentItem);
}

TEST_F(BoardTest, TrimWritesTheEdgeOnceAndAnUnmovedTrimNothing) {
  FakeItem* a = bridge.Put(1, 1, 1000, 5000);
  Sync();
  Select(a);
  // The end edge, dragged 100 px left at 10 ms per pixel.
  const int32_t y = RowY(1);
  const int32_t endX = XOf(6000) - 2;
  board->OnLButtonDown(endX, y, 1, 0);
  EXPECT_EQ(CViewBoard::kModeTrimEnd, inst->boardGesture);
  board->OnMouseMove(endX - 100, y, 1, 0);
  board->OnLButtonUp(endX - 100, y, 0, 0);
  // The step writes the edge so that the preview follows; the release
  // writes the final value once more.
  EXPECT_EQ(2, bridge.Count("SetParam", QOR_TIME_MEDIA_END));
  EXPECT_EQ(4000, bridge.Last("SetParam", QOR_TIME_MEDIA_END)->b);
  EXPECT_EQ(4000, a->out);
  EXPECT_EQ(5000, ViewOf(a)->GetMovieEnd());
  EXPECT_EQ(1, bridge.snapshots);
  // A press and release on the edge without moving.
  const int32_t endX2 = XOf(5000) - 2;
  board->OnLButtonDown(endX2, y, 1, 0);
  board->OnLButtonUp(endX2, y, 0, 0);
  EXPECT_EQ(2, bridge.Count("SetParam", QOR_TIME_MEDIA_END));
  EXPECT_EQ(1, bridge.snapshots);
}

TEST_F(BoardTest, RowCommandsRefuseTheEndsAndRenumber) {
  bridge.Put(0, 1, 0, 1000);
  bridge.Put(31, 1, 0, 1000);
  Sync();
  for (CViewBoardTrack* row : movie->Rows()) row->SetActive(row->GetTrackId() == 0);
  EXPECT_EQ(kErrState, movie->RunRowCommand(CViewBoardMovie::kMenuTrackUp));
  for (CViewBoardTrack* row : movie->Rows()) row->SetActive(row->GetTrackId() == 31);
  EXPECT_EQ(kErrState, movie->RunRowCommand(CViewBoardMovie::kMenuTrackDown));
  EXPECT_EQ(0, bridge.snapshots);
  // Row 31 up: it and row 30 swap; the engine hears the new order.
  FakeTrack* t31 = bridge.Track(31);
  EXPECT_EQ(0, movie->RunRowCommand(CViewBoardMovie::kMenuTrackUp));
  EXPECT_EQ(30, t31->id);
  EXPECT_EQ(30, movie->Rows()[30]->GetTrackId());
  EXPECT_EQ(t31, movie->Rows()[30]->GetEngineTrack());
  EXPECT_EQ(1, bridge.snapshots);
  // Deleting a row that holds items is refused.
  for (CViewBoardTrack* row : movie->Rows()) row->SetActive(row->GetTrackId() == 0);
  EXPECT_EQ(kErrState, movie->RunRowCommand(CViewBoardMovie::kMenuTrackDelete));
  EXPECT_EQ(32u, movie->Rows().size());
}

TEST_F(BoardTest, ContentHeightCountsRowsUpToTheLastBoundOne) {
  bridge.Put(2, 2, 0, 1000);
  Sync();
  EXPECT_EQ(std::max(32 + 32 + 48 + 96, movie->GetHeight()), movie->ContentHeight());
}

TEST_F(BoardTest, PlayColumnRestoresThePixelsItCovered) {
  bridge.Put(1, 1, 0, 9000);
  Sync();
  board->SetDirty(true);
  board->Draw(false);
  AVFrame* bmp = movie->GetBitmap();
  ASSERT_NE(nullptr, bmp);
  auto column = [bmp](int32_t x) {
    std::vector<uint32_t> c;
    for (int32_t y = 0; y < bmp->height; ++y)
      c.push_back(*reinterpret_cast<uint32_t*>(bmp->data[0] + (size_t)y * bmp->linesize[0] + (size_t)x * 4));
    return c;
  };
  inst->playPos = 5000;
  board->SetPlayX(board->XOfTime(5000));
  movie->DrawPlayColumn();
  const int32_t colA = board->XOfTime(5000) - CViewBoard::kHeaderWidth;
  auto marked = column(colA);
  EXPECT_EQ(CViewBoard::kMarkerColor, marked[10]);
  // Moving the play head twice puts the first column's pixels back exactly.
  board->SetDirty(true);
  board->Draw(false);
  auto before = column(colA + 100);
  board->SetPlayX(board->XOfTime(5000) + 100);
  movie->DrawPlayColumn();
  board->SetPlayX(board->XOfTime(5000) + 200);
  movie->DrawPlayColumn();
  EXPECT_EQ(before, column(colA + 100));
}

TEST_F(BoardTest, PressingTheSelectedItemAgainKeepsItCurrent) {
  FakeItem* a = bridge.Put(1, 1, 1000, 5000);
  Sync();
  const int32_t x = XOf(3000), y = RowY(1);
  for (int press = 0; press < 2; ++press) {
    board->OnLButtonDown(x, y, 1, 0);
    board->OnLButtonUp(x, y, 0, 0);
    // Selected, alone, and the current item: the split key needs that.
    EXPECT_TRUE(ViewOf(a)->IsSelected()) << press;
    EXPECT_EQ(1, inst->GetSelectedCount()) << press;
    EXPECT_EQ((void*)a, inst->currentItem) << press;
  }
}

TEST_F(BoardTest, ItemDragsWriteOnceAtTheReleaseAndNothingWhenTheyComeBack) {
  FakeItem* a = bridge.Put(1, 2, 1000, 2000);
  bridge.Put(3, 2, 9000, 1000);
  Sync();
  inst->adsorbPos = false;
  const int32_t x = XOf(2000), y = RowY(1);
  // Along the row by 100 px (1000 ms).
  board->OnLButtonDown(x, y, 1, 0);
  ASSERT_EQ(CViewBoard::kModeMove, inst->boardGesture);
  board->OnMouseMove(x + 50, y, 1, 0);
  board->OnMouseMove(x + 100, y, 1, 0);
  board->OnLButtonUp(x + 100, y, 0, 0);
  EXPECT_EQ(1, bridge.Count("SetParam", QOR_TIME_MOVIE_POS));
  EXPECT_EQ(2000, a->pos);
  EXPECT_EQ(2000, ViewOf(a)->GetPosition());
  EXPECT_EQ(1, bridge.snapshots);
  // Out and back to the press point: nothing written, no undo step.
  const int32_t x2 = XOf(3000);
  board->OnLButtonDown(x2, y, 1, 0);
  board->OnMouseMove(x2 + 80, y, 1, 0);
  board->OnMouseMove(x2, y, 1, 0);
  board->OnLButtonUp(x2, y, 0, 0);
  EXPECT_EQ(1, bridge.Count("SetParam", QOR_TIME_MOVIE_POS));
  EXPECT_EQ(1, bridge.snapshots);
  EXPECT_EQ(2000, ViewOf(a)->GetPosition());
  // Down onto row 3: the engine moves it to that track.
  board->OnLButtonDown(x2, y, 1, 0);
  board->OnMouseMove(x2, RowY(3), 1, 0);
  board->OnLButtonUp(x2, RowY(3), 0, 0);
  EXPECT_EQ(1, bridge.Count("MoveItem"));
  EXPECT_EQ(3, a->track->id);
  EXPECT_EQ(movie->FindTrackExact(3), ViewOf(a)->GetTrack());
  EXPECT_EQ(2, bridge.snapshots);
}

TEST_F(BoardTest, WheelScrollsZoomsAndStepsFrames) {
  bridge.Put(20, 1, 0, 200000);  // rows down to 20: taller than the area
  Sync();
  const int32_t x = XOf(1000), y = RowY(1);
  // Rows scroll with Shift, 10 px a step, never above 0 nor past the content.
  inst->shiftDown = true;
  board->OnMouseWheel(x, y, 0, 1);
  EXPECT_EQ(0, movie->GetScroll());
  board->OnMouseWheel(x, y, 0, -3);
  const int32_t limit = movie->ContentHeight() - movie->GetHeight();
  ASSERT_GT(limit, 30);
  EXPECT_EQ(30, movie->GetScroll());
  board->OnMouseWheel(x, y, 0, -1000);
  EXPECT_EQ(limit, movie->GetScroll());
  inst->shiftDown = false;
  // Ctrl: one step zooms in by 10 %.
  inst->controlDown = true;
  inst->zoom = 10;
  board->OnMouseWheel(x, y, 0, 1);
  EXPECT_NEAR(9.0, inst->zoom, 1e-9);
  board->OnMouseWheel(x, y, 0, -1);
  EXPECT_NEAR(9.0 * 1.1, inst->zoom, 1e-9);
  inst->controlDown = false;
  // Alt: one frame, never past the end.
  inst->altDown = true;
  inst->duration = 200000;
  inst->playPos = 1000;
  mainView.events.clear();
  board->OnMouseWheel(x, y, 0, 1);
  ASSERT_FALSE(mainView.events.empty());
  EXPECT_EQ(0x12000002, mainView.events.back().code);
  EXPECT_EQ(1040, mainView.events.back().param);
  inst->playPos = 199990;
  board->OnMouseWheel(x, y, 0, 1);
  EXPECT_EQ(200000, mainView.events.back().param);
  inst->altDown = false;
  // Plain: 30 px of time a step, never before 0.
  inst->zoom = 10;
  inst->viewStart = 0;
  board->OnMouseWheel(x, y, 0, -2);
  EXPECT_EQ(600, inst->viewStart);
  board->OnMouseWheel(x, y, 0, 5);
  EXPECT_EQ(0, inst->viewStart);
}

TEST_F(BoardTest, SelectionKeepsTrackOrderThenPosition) {
  FakeItem* late0 = bridge.Put(0, 1, 6000, 1000);
  FakeItem* early0 = bridge.Put(0, 1, 1000, 1000);
  FakeItem* on3 = bridge.Put(3, 1, 0, 1000);
  FakeItem* on1 = bridge.Put(1, 2, 9000, 1000);
  Sync();
  // Picked in an order that is neither rows nor times.
  for (FakeItem* i : {on3, late0, on1, early0}) Select(i);
  EXPECT_EQ(3, inst->selectedTrackCount);
  std::vector<CViewItemBase*> order;
  POSITION pos = inst->selection.GetHeadPosition();
  while (pos) order.push_back(inst->selection.GetNext(pos));
  const std::vector<CViewItemBase*> want = {ViewOf(early0), ViewOf(late0), ViewOf(on1), ViewOf(on3)};
  EXPECT_EQ(want, order);
}

TEST_F(BoardTest, RowYIsThePointInsideTheItemsRow) {
  FakeItem* on3 = bridge.Put(3, 1, 0, 1000);
  Sync();
  CViewItemBase* view = ViewOf(on3);
  ASSERT_NE(nullptr, view);
  CViewBoardTrack* row = movie->FindTrackExact(3);
  const int32_t half = (row->GetRect().bottom - row->GetRect().top) / 2;
  EXPECT_EQ(half, board->PaneRowY(view, RowY(3)));
  EXPECT_EQ(half - 5, board->PaneRowY(view, RowY(3) - 5));
  // A view on no row keeps its y.
  EXPECT_EQ(123, board->PaneRowY(nullptr, 123));
}
