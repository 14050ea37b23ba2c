// Dropping items onto a clip on the real engine: a single audio dragged
// from its row onto a video clip rides on the clip (the engine's parent is
// the clip, the row no longer holds it, the clip's view shows it); several
// selected items dragged onto a clip all ride on it; a video dragged onto a
// video, or an audio dropped where no clip lies, stays an item of a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "BoardEngineFixture.h"
#include "board/BoardMath.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "board/ViewItemKinds.h"
#include "board/ViewItemVideo.h"
#include "core/BaseList.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "support/Fixtures.h"

using namespace qor;

namespace {

class AttachEngineTest : public BoardEngineFixture {
 protected:
  // Items placed in the engine, then the board rebuilt from it.
  void* Put(int32_t row, const std::string& path, int32_t type, int64_t at) {
    void* track = Bridge()->GetTrack(row);
    EXPECT_NE(nullptr, track);
    void* item = track ? Bridge()->AddItem(track, path.c_str(), type, at) : nullptr;
    EXPECT_NE(nullptr, item) << path;
    return item;
  }
  void Sync() {
    Bridge()->RunPending();
    inst->zoom = 10.0;
    inst->viewStart = 0;
    inst->viewEnd = (int64_t)(inst->zoom * inst->boardWidth);
    movie->SyncWithEngine();
  }
  void Select(void* item) {
    CViewItemBase* v = movie->FindItemView(item);
    ASSERT_NE(nullptr, v);
    v->MarkSelected(true);
    inst->AddSelected(v);
    inst->currentItem = item;
  }
  int32_t MiddleOf(int32_t row) {
    const qorRect& r = movie->FindTrackExact(row)->GetRect();
    return (r.top + r.bottom) / 2;
  }
  // The selection's head dragged from its row to another row, as the board
  // does it: steps, then the end.
  void DragTo(void* item, int32_t toRow) {
    CViewItemBase* v = movie->FindItemView(item);
    ASSERT_NE(nullptr, v);
    const int32_t dy = MiddleOf(toRow) - MiddleOf(v->GetTrack()->GetTrackId());
    ASSERT_EQ(0, movie->DragAcrossRows(1, dy / 2));
    ASSERT_EQ(0, movie->DragAcrossRows(1, dy));
    ASSERT_EQ(0, movie->DragAcrossRows(INT_MAX, dy));
  }
  void* ParentOf(void* item) {
    void* parent = nullptr;
    Bridge()->GetParam(item, QOR_PARAM_PARENT, nullptr, nullptr, &parent);
    return parent;
  }
  bool RowHolds(int32_t row, void* item) {
    CViewBoardTrack* r = movie->FindTrackExact(row);
    return r && r->FindByEngineItem(item) != nullptr;
  }
};

TEST_F(AttachEngineTest, DroppedItemsRideOnTheClipUnderThem) {
  const std::string video = velmo_test::VideoClip(4, 64, 48);
  const std::string sound = velmo_test::AudioWav(1);
  struct Case {
    const char* name;
    int32_t sounds;  // audio items selected and dragged together
    bool ontoClip;   // dropped on the clip's row (else onto an empty row)
  } cases[] = {
      {"one audio onto a clip", 1, true},
      {"two audios onto a clip", 2, true},
      {"one audio onto an empty row", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    movie->ClearAll();  // a clear timeline per case
    void* clip = Put(1, video, 1, 0);
    std::vector<void*> audios;
    for (int32_t i = 0; i < c.sounds; ++i) audios.push_back(Put(3 + i, sound, 2, 500 + 1000 * i));
    Sync();
    ASSERT_NE(nullptr, movie->FindItemView(clip));
    for (void* a : audios) Select(a);
    DragTo(audios.front(), c.ontoClip ? 1 : 6);
    for (size_t i = 0; i < audios.size(); ++i) {
      void* a = audios[i];
      CViewItemBase* view = movie->FindItemView(a);
      ASSERT_NE(nullptr, view);
      if (c.ontoClip) {
        // The engine keeps the audio as the clip's child at its time, no
        // row holds it and the clip's view shows it in its lane.
        EXPECT_EQ(clip, ParentOf(a));
        EXPECT_EQ(movie->FindItemView(clip), view->GetParentVideo());
        EXPECT_FALSE(RowHolds(3 + (int32_t)i, a));
        EXPECT_FALSE(RowHolds(1, a));
        int64_t pos = -1;
        Bridge()->GetParam(a, QOR_TIME_MOVIE_POS, nullptr, &pos, nullptr);
        EXPECT_NEAR(500 + 1000 * (double)i, (double)pos, 50.0);
        // The clip's lane draws it at its time: its body begins that far
        // into the clip's body.
        view->UpdateBody();
        EXPECT_NEAR(CViewItemBase::kEdge + (double)pos / inst->zoom, (double)view->GetBodyX(), 2.0);
      } else {
        EXPECT_EQ(nullptr, ParentOf(a));
        EXPECT_EQ(nullptr, view->GetParentVideo());
        EXPECT_TRUE(RowHolds(6, a));
      }
    }
    movie->DeselectAll();
    inst->currentItem = nullptr;
  }
}

TEST_F(AttachEngineTest, AClipDroppedOnAClipMovesAsAnItem) {
  const std::string video = velmo_test::VideoClip(2, 64, 48);
  void* under = Put(1, video, 1, 0);
  void* dragged = Put(2, video, 1, 500);
  Sync();
  Select(dragged);
  DragTo(dragged, 1);
  EXPECT_EQ(nullptr, ParentOf(dragged));
  EXPECT_EQ(nullptr, ParentOf(under));
  CViewItemBase* view = movie->FindItemView(dragged);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(nullptr, view->GetParentVideo());
  EXPECT_TRUE(view->GetTrack() != nullptr);
}

}  // namespace

namespace {

// Sentences of a subtitle item in the engine.
int32_t SentenceCount(CViewEngn* bridge, void* item) {
  CObjectList<qorSubttText>* list = nullptr;
  if (bridge->GetParam(item, QOR_PARAM_SUBTT_LIST, nullptr, nullptr, &list) != kOk || !list) return -1;
  return list->GetCount();
}

TEST_F(AttachEngineTest, ASubtitleMergesOnlyWellInsideAnother) {
  const std::string srt = env.tmp.path() + "lines.srt";
  std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:01,000\none\n\n"
                     << "2\n00:00:03,000 --> 00:00:04,000\ntwo\n\n";
  auto subtitle = [&](int32_t row, int64_t at) {
    void* item = Put(row, srt, 4, at);
    if (item) {
      EXPECT_EQ(0, Bridge()->SetParam(item, QOR_PARAM_SUBTT_FILE, 0, 0, (void*)srt.c_str(), false));
    }
    return item;
  };
  struct Case {
    const char* name;
    int64_t at;  // where the dragged subtitle starts (10 ms per px: the margin is 200 ms)
    bool merged;
  } cases[] = {
      {"within 20 px of the start", 150, false},
      {"in the middle", 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    movie->ClearAll();
    void* under = subtitle(1, 0);
    void* dragged = subtitle(3, c.at);
    ASSERT_NE(nullptr, under);
    ASSERT_NE(nullptr, dragged);
    Sync();
    const int32_t sentences = SentenceCount(Bridge(), under);
    ASSERT_GT(sentences, 0);
    Select(dragged);
    DragTo(dragged, 1);
    if (c.merged) {
      // The engine took the sentences over and destroyed the item; its view
      // is gone.
      EXPECT_GT(SentenceCount(Bridge(), under), sentences);
      EXPECT_EQ(nullptr, movie->FindItemView(dragged));
    } else {
      EXPECT_EQ(sentences, SentenceCount(Bridge(), under));
      EXPECT_NE(nullptr, movie->FindItemView(dragged));
    }
    movie->DeselectAll();
    inst->currentItem = nullptr;
  }
}

}  // namespace

namespace {

// A clip on row 1 at 1000 ms carrying a sound at 1500 ms, the board read
// from the engine with the clip's attached items shown.
class RidingTest : public AttachEngineTest {
 protected:
  void SetUp() override {
    AttachEngineTest::SetUp();
    if (HasFatalFailure()) return;
    inst->adsorbPos = false;
    clip = Put(1, velmo_test::VideoClip(4, 64, 48), 1, 1000);
    sound = Put(3, velmo_test::AudioWav(1), 2, 1500);
    ASSERT_NE(nullptr, clip);
    ASSERT_NE(nullptr, sound);
    ASSERT_EQ(0, Bridge()->SetParam(clip, QOR_PARAM_ATTACH_MOVE, -1, 1500, sound, true));
    Bridge()->SetParam(clip, QOR_PARAM_SHOW_ITEMS, 1, 0, nullptr, true);
    Bridge()->RunPending();
    ASSERT_EQ(clip, ParentOf(sound));
    Sync();
    video = dynamic_cast<CViewItemVideo*>(movie->FindItemView(clip));
    ASSERT_NE(nullptr, video);
    ASSERT_FALSE(video->ChildrenHidden());
    ASSERT_EQ(1u, video->Children().size());
    Select(clip);
  }
  int64_t EngineStart(void* item) {
    int64_t t = -1;
    Bridge()->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &t, nullptr);
    return t;
  }
  // The board painted: every view reads its item again.
  void Draw() {
    Bridge()->RunPending();
    board->SetDirty(true);
    board->Draw(false);
  }
  CViewItemBase* SoundView() { return movie->FindItemView(sound); }

  void* clip = nullptr;
  void* sound = nullptr;
  CViewItemVideo* video = nullptr;
};

// The board's move gesture on the clip: while it is dragged the sound's
// view travels with it; at the release the engine carries the sound along
// once (the clip's start is written, the sound keeps its place on the clip),
// in the same row or across rows.
TEST_F(RidingTest, ASoundOnAClipTravelsWithTheDraggedClip) {
  struct Case {
    const char* name;
    int32_t toRow;  // 1: along the row
    int32_t dx;     // pixels at 10 ms per pixel
  } cases[] = {{"along the row", 1, 50}, {"to another row", 2, 30}};
  int64_t clipAt = 1000, soundAt = 1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 10 ms per pixel again (a drop fits the zoom to the timeline).
    inst->zoom = 10.0;
    inst->viewStart = 0;
    inst->viewEnd = (int64_t)(inst->zoom * inst->boardWidth);
    const int32_t dy = MiddleOf(c.toRow) - MiddleOf(video->GetTrack()->GetTrackId());
    ASSERT_EQ(0, movie->DragAcrossRows(c.dx / 2, dy / 2));
    ASSERT_EQ(0, movie->DragAcrossRows(c.dx, dy));
    // Mid-drag the sound's view holds its dragged place.
    CViewItemBase* s = SoundView();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(soundAt + c.dx * 10, s->GetPosition());
    ASSERT_EQ(0, movie->DragAcrossRows(INT_MAX, dy));
    Draw();
    // The clip lands on the frame grid (40 ms); the sound keeps its 500 ms
    // on it.
    EXPECT_NEAR((double)(clipAt + c.dx * 10), (double)EngineStart(clip), 40.0);
    clipAt = EngineStart(clip);
    soundAt = clipAt + 500;
    EXPECT_EQ(soundAt, EngineStart(sound));
    EXPECT_EQ(clip, ParentOf(sound));
    video = dynamic_cast<CViewItemVideo*>(movie->FindItemView(clip));
    ASSERT_NE(nullptr, video);
    EXPECT_EQ(c.toRow, video->GetTrack()->GetTrackId());
    s = SoundView();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(video, s->GetParentVideo());
    EXPECT_EQ(soundAt, s->GetPosition());
    // Its band is drawn at its offset on the clip (500 ms at 10 ms per px).
    EXPECT_NEAR(CViewItemBase::kEdge + 500 / inst->zoom, s->GetBodyX(), 1.0);
    // The sound's band is hit at its new place.
    const int32_t x =
        board::MsToPixels(soundAt - std::max<int64_t>(clipAt, inst->viewStart), inst->zoom) + video->GetBodyX() + 20;
    EXPECT_EQ(s, video->HitChild(x, 10));
  }
}

// Ctrl+arrow nudges write the clip's start; the sound's view follows the
// engine, which moved the sound along.
TEST_F(RidingTest, ANudgedClipCarriesItsSound) {
  ASSERT_EQ(0, BoardShiftSelected(movie, 400));
  inst->BroadcastItemParam(clip, QOR_TIME_MOVIE_POS, 0);
  Draw();
  EXPECT_EQ(1400, EngineStart(clip));
  EXPECT_EQ(1900, EngineStart(sound));
  ASSERT_NE(nullptr, SoundView());
  EXPECT_EQ(1900, SoundView()->GetPosition());
}

// A selected sound is dragged on its own: the clip stays where it is.
TEST_F(RidingTest, ASelectedSoundMovesWithoutItsClip) {
  CViewItemBase* s = SoundView();
  ASSERT_NE(nullptr, s);
  s->SetSelected(true);
  video->GetTrack()->MoveSelected(30, 0);
  EXPECT_EQ(1000, video->GetPosition());
  EXPECT_EQ(1800, s->GetPosition());
}

// The clips of a group lie in its body where they lie on the timeline: the
// second one's body (pictures and info text) starts at its own offset.
TEST_F(AttachEngineTest, AGroupDrawsEachClipAtItsOffset) {
  const std::string video = velmo_test::VideoClip(2, 64, 48);
  void* first = Put(1, video, 1, 0);
  void* second = Put(1, video, 1, 2000);
  Sync();
  for (void* item : {first, second}) {
    CViewItemBase* v = movie->FindItemView(item);
    ASSERT_NE(nullptr, v);
    v->SetSelected(true);
    inst->AddSelected(v);
  }
  auto* view = dynamic_cast<CViewItemEvent*>(movie->FindItemView(first));
  ASSERT_NE(nullptr, view);
  ASSERT_EQ(0, view->Group());
  Bridge()->RunPending();
  CViewBoardTrack* row = movie->FindTrackExact(1);
  ASSERT_EQ(1u, row->Items().size());
  auto* group = dynamic_cast<CViewItemVideo*>(row->Items()[0]);
  ASSERT_NE(nullptr, group);
  ASSERT_EQ(2u, group->Children().size());
  board->SetDirty(true);
  board->Draw(false);
  std::vector<int32_t> xs;
  for (CViewItemBase* c : group->Children()) xs.push_back(c->GetBodyX());
  std::sort(xs.begin(), xs.end());
  ASSERT_EQ(2u, xs.size());
  EXPECT_EQ(CViewItemBase::kEdge, xs[0]);
  EXPECT_NEAR(CViewItemBase::kEdge + 2000 / inst->zoom, xs[1], 1.0);
}

// A point of the preview picture picks the sticker riding on the clip at
// the play head when the sticker is selected; one whose picture is as large
// as the clip's is passed over unless selected, and none is picked before
// it starts.
TEST_F(AttachEngineTest, ACanvasPointPicksTheStickerOverItsClip) {
  void* clip = Put(1, velmo_test::VideoClip(4, 320, 180), 1, 0);
  void* sticker = Put(3, velmo_test::PngPicture(32, 32), 3, 500);
  ASSERT_NE(nullptr, clip);
  ASSERT_NE(nullptr, sticker);
  ASSERT_EQ(0, Bridge()->SetParam(clip, QOR_PARAM_ATTACH_MOVE, -1, 500, sticker, true));
  Bridge()->SetParam(clip, QOR_PARAM_SHOW_ITEMS, 1, 0, nullptr, true);
  Bridge()->RunPending();
  Sync();
  board->SetDirty(true);
  board->Draw(false);
  auto* video = dynamic_cast<CViewItemVideo*>(movie->FindItemView(clip));
  ASSERT_NE(nullptr, video);
  ASSERT_EQ(3, video->BandOrder()[0]);
  CViewItemBase* s = movie->FindItemView(sticker);
  ASSERT_NE(nullptr, s);
  // The middle of the sticker's picture.
  float v[12] = {0};
  int64_t count = 12;
  int32_t mode = 3;
  ASSERT_EQ(0, Bridge()->GetParam(sticker, QOR_PARAM_VERTICES, &mode, &count, v));
  const float mx = (v[0] + v[4]) / 2, my = -(v[1] + v[5]) / 2;
  struct Case {
    const char* name;
    bool selected;
    int64_t playAt;
    CViewItemBase* expected;
  } cases[] = {
      {"selected, while it shows", true, 1000, s},
      {"as large as the clip, not selected", false, 1000, video},
      {"selected, before it starts", true, 100, video},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s->MarkSelected(c.selected);
    inst->playPos = c.playAt;
    EXPECT_EQ(c.expected, video->HitTestCanvas(mx, my));
  }
}

// What an added item gets on the board: a view of its own, in the row of
// the track that holds it or its clip when no clip view carries it; a
// view it already has is only read again.
TEST_F(AttachEngineTest, AnAddedItemGetsOneView) {
  const std::string video = velmo_test::VideoClip(4, 64, 48), sound = velmo_test::AudioWav(1);
  struct Case {
    const char* name;
    bool attach;      // the sound rides on the clip in the engine
    bool clipViewed;  // the board shows the clip before the sound is added
    int32_t row;      // the row whose items hold the sound's view (-1: attached view)
  } cases[] = {
      {"attached, clip shown", true, true, -1},
      {"attached, clip without a view", true, false, 1},
      {"on a row of its own", false, false, 4},
      {"on a row of its own, shown already", false, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    movie->ClearAll();
    void* clip = Put(1, video, 1, 0);
    void* a = Put(4, sound, 2, 500);
    if (c.attach) {
      ASSERT_EQ(0, Bridge()->SetParam(clip, QOR_PARAM_ATTACH_MOVE, -1, 500, a, true));
    }
    Bridge()->RunPending();
    if (c.clipViewed) {
      Sync();
      if (c.attach) {
        // The clip's view was read before the sound rode on it.
        CViewItemBase* v = movie->FindItemView(a);
        ASSERT_NE(nullptr, v);
        ASSERT_EQ(0, BoardRemoveChildItem(movie, a, 0, 0));
      }
    }
    const int32_t before = movie->CountItems();
    ASSERT_EQ(0, BoardItemAdded(movie, a));
    ASSERT_EQ(0, BoardItemAdded(movie, a));  // a second report changes nothing
    CViewItemBase* v = movie->FindItemView(a);
    ASSERT_NE(nullptr, v);
    if (c.row < 0) {
      EXPECT_NE(nullptr, v->GetParentVideo());
      EXPECT_EQ(before, movie->CountItems());
    } else {
      EXPECT_EQ(nullptr, v->GetParentVideo());
      EXPECT_TRUE(RowHolds(c.row, a));
      EXPECT_EQ(c.clipViewed ? before : before + 1, movie->CountItems());
    }
    movie->DeselectAll();
    inst->currentItem = nullptr;
  }
}

}  // namespace

namespace {

// Pixels of a colour in the top rows of a row's bitmap.
int32_t CountColour(const AVFrame* b, int32_t rows, uint32_t colour) {
  int32_t n = 0;
  for (int32_t y = 0; y < rows && y < b->height; ++y)
    for (int32_t x = 0; x < b->width; ++x)
      if (reinterpret_cast<const uint32_t*>(b->data[0] + (size_t)y * b->linesize[0])[x] == colour) ++n;
  return n;
}

// A draft whose clip at 1 s carries a 2 s sound at 2 s, opened as the
// editor opens one and the board rebuilt from the engine as after a load:
// the clip's view holds the sound's band, which is painted in the lane
// above the clip, 1 s into it. Drafts the editor saved hold the media facts
// of every item; a draft without them (written by hand or by an older
// program) names only the file and the times.
TEST_F(AttachEngineTest, ALoadedDraftPaintsTheSoundOnItsClip) {
  const std::string clipFile = velmo_test::VideoClip(6, 64, 48), soundFile = velmo_test::AudioWav(2);
  // The engine's own draft: the sound put on the clip, then saved.
  const std::string saved = env.tmp.path() + "drafts/saved.qor";
  {
    void* clip = Put(1, clipFile, 1, 1000);
    void* sound = Put(3, soundFile, 2, 2000);
    ASSERT_NE(nullptr, clip);
    ASSERT_NE(nullptr, sound);
    ASSERT_EQ(0, Bridge()->SetParam(clip, QOR_PARAM_ATTACH_MOVE, -1, 2000, sound, true));
    Bridge()->SetParam(clip, QOR_PARAM_SHOW_ITEMS, 1, 0, nullptr, true);
    Bridge()->RunPending();
    ASSERT_EQ(clip, ParentOf(sound));
    ASSERT_EQ(0, Bridge()->SaveProject(saved.c_str(), true));
    Bridge()->RunPending();
  }
  const std::string sparse = env.tmp.path() + "drafts/sparse.qor";
  std::ofstream(sparse)
      << "{\"Product\":\"velmoEditor\",\"a\":{\"trackIndex\":1,\"item_000000\":{\"itemType\":1,\"itemFileName\":\""
      << clipFile
      << "\",\"itemID\":1,\"MoviePos\":1000,\"MediaPos\":0,\"MediaEnd\":6000,\"showItems\":1,\"itemListNum\":1,"
         "\"itemList\":[{\"itemType\":2,\"itemFileName\":\""
      << soundFile << "\",\"itemID\":2,\"MoviePos\":2000,\"OffsetPos\":1000,\"MediaPos\":0,\"MediaEnd\":2000}]}}}";
  struct Case {
    const char* name;
    const std::string* path;
  } cases[] = {{"saved by the editor", &saved}, {"without media facts", &sparse}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    movie->ClearAll();
    ASSERT_EQ(0, Bridge()->OpenProject(c.path->c_str()));
    Bridge()->RunPending();
    void* track = Bridge()->GetTrack(1);
    ASSERT_NE(nullptr, track);
    ASSERT_EQ(1, Bridge()->GetItemCount(track));
    void* clip = Bridge()->GetItemAt(track, 0);
    void* sound = nullptr;
    int32_t index = 0;
    ASSERT_EQ(0, Bridge()->GetParam(clip, QOR_PARAM_SUB_ITEM, &index, nullptr, &sound));
    ASSERT_NE(nullptr, sound);
    EXPECT_EQ(clip, ParentOf(sound));
    // The sound keeps what its file holds.
    int64_t length = 0;
    int32_t rate = 0;
    Bridge()->GetParam(sound, QOR_PARAM_MEDIA_DUR, nullptr, &length, nullptr);
    Bridge()->GetParam(sound, QOR_PARAM_SAMPLE_RATE, &rate, nullptr, nullptr);
    EXPECT_NEAR(2000.0, (double)length, 50.0);
    EXPECT_EQ(48000, rate);

    ASSERT_EQ(0, board->PaneSyncWithEngine());
    auto* video = dynamic_cast<CViewItemVideo*>(movie->FindItemView(clip));
    ASSERT_NE(nullptr, video);
    EXPECT_FALSE(video->ChildrenHidden());
    CViewItemBase* band = movie->FindItemView(sound);
    ASSERT_NE(nullptr, band);
    EXPECT_EQ(video, band->GetParentVideo());
    ASSERT_GT(video->GetBandsHeight(), 0);

    // 10 ms per pixel: the band begins 100 px into the clip's body and is
    // 200 px long.
    inst->zoom = 10.0;
    inst->viewStart = 0;
    inst->viewEnd = (int64_t)(inst->zoom * inst->boardWidth);
    board->SetDirty(true);
    board->Draw(false);
    EXPECT_EQ(CViewItemBase::kEdge + 100, band->GetBodyX());
    EXPECT_EQ(200, band->GetBodyWidth());
    const AVFrame* b = movie->FindTrackExact(1)->GetBitmap();
    ASSERT_NE(nullptr, b);
    // The band's body colour fills most of its lane (its waveform and
    // title cover the rest).
    EXPECT_GT(CountColour(b, video->GetBandsHeight(), band->GetBodyColor()), 200 * 10);
    movie->DeselectAll();
    inst->currentItem = nullptr;
  }
}

}  // namespace
