// Dropping items onto a clip on the real engine: a single audio dragged
// from its row onto a video clip rides on the clip (the engine's parent is
// the clip, the row no longer holds it, the clip's view shows it); several
// selected items dragged onto a clip all ride on it; a video dragged onto a
// video, or an audio dropped where no clip lies, stays an item of a row.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "BoardEngineFixture.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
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
