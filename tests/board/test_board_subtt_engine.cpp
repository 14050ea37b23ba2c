// Sentence edits of a subtitle item on the real engine: the board's edits of
// the engine-owned sentence list are bridge requests that the engine thread
// runs (the calling thread only waits), and a sentence drag on the board
// leaves its new times in the engine's list with one undo snapshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemSubtt.h"
#include "core/BaseList.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "core/SubttEdit.h"
#include "engine/ViewEngn.h"
#include "support/TestGL.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"
#include "view/ViewTreeUtil.h"

#include "BoardEngineFixture.h"

using namespace qor;

namespace {

class SubttEngineTest : public BoardEngineFixture {
 protected:
  void SetUp() override {
    BoardEngineFixture::SetUp();
    if (HasFatalFailure()) return;
    // Three sentences from a subtitle file written here.
    srt = env.tmp.path() + "lines.srt";
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:01,000\none\n\n"
                       << "2\n00:00:01,500 --> 00:00:02,500\ntwo\n\n"
                       << "3\n00:00:03,000 --> 00:00:04,000\nthree\n\n";
    void* track = Bridge()->GetTrack(1);
    ASSERT_NE(nullptr, track);
    item = Bridge()->AddItem(track, srt.c_str(), 4, 2000);
    ASSERT_NE(nullptr, item);
    ASSERT_EQ(0, Bridge()->SetParam(item, QOR_PARAM_SUBTT_FILE, 0, 0, (void*)srt.c_str(), false));
    ASSERT_EQ((std::vector<std::string>{"one@200-1000", "two@1500-2500", "three@3000-4000"}), Sentences());
  }
  // The engine's sentence list as "text@start-end".
  std::vector<std::string> Sentences() {
    std::vector<std::string> out;
    CObjectList<qorSubttText>* list = nullptr;
    if (Bridge()->GetParam(item, QOR_PARAM_SUBTT_LIST, nullptr, nullptr, &list) != kOk || !list) return out;
    POSITION pos = list->GetHeadPosition();
    while (pos) {
      const qorSubttText* s = list->GetNext(pos);
      out.push_back(s->Text + "@" + std::to_string(s->Start) + "-" + std::to_string(s->End));
    }
    return out;
  }
  int32_t UndoCount() {
    std::lock_guard<std::recursive_mutex> lock(Bridge()->LockHistory());
    return Bridge()->GetUndoList().GetCount();
  }
  // Another thread's edit: it waits while this (the engine) thread has not
  // taken its request; the list changes only inside this thread's pass.
  int32_t EditFromAnotherThread(int32_t id, const qorSentenceEdit& edit, std::vector<std::string>* before) {
    std::atomic<int32_t> result{1};
    std::thread other([&] { result = Bridge()->SetParam(item, id, 0, 0, (void*)&edit, false); });
    bool seen = false;
    for (int32_t waited = 0; waited < 10000 && !seen; ++waited) {
      seen = Bridge()->GetPendingCommand() != 0;
      if (!seen) usleep(1000);
    }
    *before = Sentences();
    if (seen) Bridge()->RunPending();
    other.join();
    return seen ? result.load() : -1;
  }

  std::string srt;
  void* item = nullptr;
};

TEST_F(SubttEngineTest, SentenceEditsRunOnTheEngineThread) {
  std::vector<std::string> waiting;
  const int32_t gone[] = {1};
  qorSentenceEdit del;
  del.count = 1;
  del.indexes = gone;
  ASSERT_EQ(0, EditFromAnotherThread(QOR_PARAM_SENTENCE_DELETE, del, &waiting));
  EXPECT_EQ(3u, waiting.size()) << "the list changed before the engine thread's pass";
  EXPECT_EQ((std::vector<std::string>{"one@200-1000", "three@3000-4000"}), Sentences());

  qorSentenceTime t;
  t.index = 1;
  t.start = 2500;
  t.end = 3200;
  qorSentenceEdit times;
  times.count = 1;
  times.times = &t;
  ASSERT_EQ(0, EditFromAnotherThread(QOR_PARAM_SENTENCE_TIMES, times, &waiting));
  EXPECT_EQ((std::vector<std::string>{"one@200-1000", "three@2500-3200"}), Sentences());

  // A bad index or an end before the start changes nothing.
  t.index = 5;
  EXPECT_NE(0, Bridge()->SetParam(item, QOR_PARAM_SENTENCE_TIMES, 0, 0, &times, false));
  t.index = 0;
  t.end = -1;
  EXPECT_NE(0, Bridge()->SetParam(item, QOR_PARAM_SENTENCE_TIMES, 0, 0, &times, false));
  const int32_t bad[] = {0, 7};
  del.count = 2;
  del.indexes = bad;
  EXPECT_NE(0, Bridge()->SetParam(item, QOR_PARAM_SENTENCE_DELETE, 0, 0, &del, false));
  EXPECT_EQ((std::vector<std::string>{"one@200-1000", "three@2500-3200"}), Sentences());
}

TEST_F(SubttEngineTest, BoardSentenceDragAndDeleteReachTheEngine) {
  inst->SetState(CViewInst::kStateLoading);
  board->PaneClearTracks();
  board->PaneSyncWithEngine();
  inst->SetState(CViewInst::kStateEditing);
  inst->zoom = 10.0;
  inst->viewStart = 0;
  inst->viewEnd = (int64_t)(10.0 * inst->boardWidth);
  inst->frameDuration = 1000;
  inst->playPos = 100000;
  movie->SetDirty(true);
  auto* view = dynamic_cast<CViewItemSubtt*>(movie->FindItemView(item));
  ASSERT_NE(nullptr, view);
  ASSERT_EQ(3u, view->Sentences().size());
  CViewBoardTrack* row = view->GetTrack();
  const int32_t y = movie->GetScreenTop() + (row->GetRect().top + row->GetRect().bottom) / 2 - movie->GetScroll();
  const int32_t x = board->XOfTime(2000 + 2000);  // the middle of "two"
  auto click = [&](int32_t at) {
    board->OnLButtonDown(at, y, 1, 0);
    board->OnLButtonUp(at, y, 1, 0);
  };
  // The first click selects the item, the second the sentence.
  click(x);
  click(x);
  ASSERT_EQ(1, view->CountSelected());
  ASSERT_TRUE(view->Sentences()[1].selected);
  Bridge()->RunPending();
  const int32_t undo = UndoCount();

  board->OnLButtonDown(x, y, 1, 0);
  ASSERT_EQ(CViewItemSubtt::kZoneSentences, inst->boardGesture);
  board->OnMouseMove(x + 10, y, 1, 0);
  board->OnMouseMove(x + 30, y, 1, 0);
  EXPECT_EQ((std::vector<std::string>{"one@200-1000", "two@1500-2500", "three@3000-4000"}), Sentences())
      << "steps leave the engine's list alone";
  board->OnLButtonUp(x + 30, y, 1, 0);
  EXPECT_EQ((std::vector<std::string>{"one@200-1000", "two@1800-2800", "three@3000-4000"}), Sentences());
  Bridge()->RunPending();
  EXPECT_EQ(undo + 1, UndoCount());

  // Delete with the sentence selected: only the sentence goes.
  ASSERT_TRUE(view->HasParts());
  view->Sentences()[1].selected = true;
  EXPECT_EQ(0, view->DeleteSelectedParts());
  EXPECT_EQ((std::vector<std::string>{"one@200-1000", "three@3000-4000"}), Sentences());
  EXPECT_EQ(2u, view->Sentences().size());
}

// A line retyped elsewhere (the subtitle pages and the text bar set the
// current line's text through the engine) shows on the board's block at its
// next paint; the blocks' selection stays.
TEST_F(SubttEngineTest, ARetypedLineShowsOnTheBoardsBlock) {
  inst->SetState(CViewInst::kStateLoading);
  board->PaneClearTracks();
  board->PaneSyncWithEngine();
  inst->SetState(CViewInst::kStateEditing);
  auto* view = dynamic_cast<CViewItemSubtt*>(movie->FindItemView(item));
  ASSERT_NE(nullptr, view);
  ASSERT_EQ(3u, view->Sentences().size());
  view->Sentences()[2].selected = true;
  // The pages retype the line the engine has selected.
  const int32_t second = 1;
  qorSentenceEdit pick;
  pick.count = 1;
  pick.indexes = &second;
  ASSERT_EQ(0, Bridge()->SetParam(item, QOR_PARAM_SENTENCE_SELECT, 0, 0, &pick, false));
  ASSERT_EQ(0, Bridge()->SetParam(item, QOR_PARAM_SUBTT_TEXT, 0, 0, (void*)"typed", false));
  const std::vector<std::string> engine = Sentences();
  ASSERT_EQ((std::vector<std::string>{"one@200-1000", "typed@1500-2500", "three@3000-4000"}), engine);
  AVFrame* row = av_frame_alloc();
  row->width = 800;
  row->height = view->GetRowHeight();
  row->format = AV_PIX_FMT_BGRA;
  ASSERT_EQ(0, av_frame_get_buffer(row, 0));
  view->Paint(row, true);
  av_frame_free(&row);
  std::vector<std::string> shown;
  for (const auto& s : view->Sentences())
    shown.push_back(s.text + "@" + std::to_string(s.start) + "-" + std::to_string(s.end));
  EXPECT_EQ(engine, shown);
  EXPECT_TRUE(view->Sentences()[2].selected);
}

}  // namespace
