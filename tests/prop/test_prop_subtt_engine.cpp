// The lines page on the real engine: the line inserted before the current
// one, the choice of the line that text edits go to and the deletion of a
// line are bridge requests that the engine thread runs while the interface
// thread waits; the engine's list never changes outside the engine's pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board/BoardEngineFixture.h"
#include "core/BaseList.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "core/RellJson.h"
#include "prop/ViewPropSubtt.h"
#include "view/ViewBtn.h"
#include "view/ViewMsgBox.h"

using namespace qor;

namespace {

class LinesEngineTest : public BoardEngineFixture {
 protected:
  void SetUp() override {
    BoardEngineFixture::SetUp();
    if (HasFatalFailure()) return;
    srt = env.tmp.path() + "lines.srt";
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:01,000\none\n\n"
                       << "2\n00:00:01,500 --> 00:00:02,500\ntwo\n\n";
    void* track = Bridge()->GetTrack(1);
    ASSERT_NE(nullptr, track);
    item = Bridge()->AddItem(track, srt.c_str(), 4, 2000);
    ASSERT_NE(nullptr, item);
    ASSERT_EQ(0, Bridge()->SetParam(item, QOR_PARAM_SUBTT_FILE, 0, 0, (void*)srt.c_str(), false));
    CRellJson doc;
    ASSERT_NE(nullptr, ViewLayoutNode(inst, "res/json/qorView_PropSubtt.json", &doc));
    page = new CViewPropSubttFormatSubtxt(inst);
    ASSERT_EQ(0, page->Create(root->propPane, doc.GetRoot()->FindNode("viewTabViewSubText")));
    page->SetViewWidth(300);
    page->SetViewHeight(300);
    page->Relayout();
    inst->currentItem = item;
    inst->playPos = 2500;  // inside "one"
    root->pressPane = CViewEvent::kPaneProp;
  }
  std::vector<std::string> Sentences() {
    std::vector<std::string> out;
    CObjectList<qorSubttText>* list = nullptr;
    if (Bridge()->GetParam(item, QOR_PARAM_SUBTT_LIST, nullptr, nullptr, &list) != kOk || !list) return out;
    POSITION pos = list->GetHeadPosition();
    while (pos) {
      const qorSubttText* s = list->GetNext(pos);
      out.push_back(s->Text + "@" + std::to_string(s->Start) + "-" + std::to_string(s->End) + (s->selected ? "*" : ""));
    }
    return out;
  }
  // Runs an action of the page on another thread (the interface thread of
  // the program) while this one plays the engine thread: the action's
  // requests run here, in this thread's passes. Gives the lists seen while
  // a request waited.
  std::vector<std::vector<std::string>> RunFromInterface(const std::function<void()>& action) {
    std::vector<std::vector<std::string>> waiting;
    std::atomic<bool> done{false};
    std::thread other([&] {
      action();
      done = true;
    });
    while (!done) {
      if (Bridge()->GetPendingCommand() != 0) {
        waiting.push_back(Sentences());
        Bridge()->RunPending();
      } else {
        usleep(500);
      }
    }
    other.join();
    return waiting;
  }
  // Draws the page until the engine's list shows `chosen`, at most five
  // times, and gives the lists seen while the last draw's requests waited.
  // At each draw the page asks the engine thread to choose the line under
  // the play head while the engine's choice differs; a request the engine
  // thread has not taken within a second is given up (the interface never
  // waits longer), and a busy machine can hold this test's engine thread
  // that long.
  std::vector<std::vector<std::string>> DrawUntilChosen(const std::vector<std::string>& chosen) {
    std::vector<std::vector<std::string>> waiting;
    for (int i = 0; i < 5; ++i) {
      waiting = RunFromInterface([&] {
        page->SetDirty(true);
        page->Draw(false);
      });
      if (Sentences() == chosen) break;
    }
    return waiting;
  }
  void Press(const qorRect& r, int32_t code) {
    page->DispatchMouse(code, page->GetScreenLeft() + (r.left + r.right) / 2,
                        page->GetScreenTop() + (r.top + r.bottom) / 2, 0, 0);
  }

  std::string srt;
  void* item = nullptr;
  CViewPropSubttFormatSubtxt* page = nullptr;
};

}  // namespace

TEST_F(LinesEngineTest, LineEditsRunOnTheEngineThread) {
  ASSERT_EQ((std::vector<std::string>{"one@200-1000", "two@1500-2500"}), Sentences());
  // Drawn with the property pane holding the press: the line under the play
  // head becomes the one text edits go to.
  auto waiting = DrawUntilChosen({"one@200-1000*", "two@1500-2500"});
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0], (std::vector<std::string>{"one@200-1000", "two@1500-2500"}));
  EXPECT_EQ((std::vector<std::string>{"one@200-1000*", "two@1500-2500"}), Sentences());
  ASSERT_NE(page->CurrentLine(), nullptr);

  // The new-line icon: a line "Text" before "one", chosen in its place.
  const qorRect add = page->CurrentLine()->newIcon;
  waiting = RunFromInterface([&] { Press(add, kMouseLUp); });
  ASSERT_GE(waiting.size(), 1u);
  EXPECT_EQ(waiting[0], (std::vector<std::string>{"one@200-1000*", "two@1500-2500"}))
      << "the list changed before the engine thread's pass";
  EXPECT_EQ((std::vector<std::string>{"Text@-800-200*", "one@200-1000", "two@1500-2500"}), Sentences());

  // The delete icon of the line under the play head ("two").
  inst->playPos = 4000;
  DrawUntilChosen({"Text@-800-200", "one@200-1000", "two@1500-2500*"});
  EXPECT_EQ((std::vector<std::string>{"Text@-800-200", "one@200-1000", "two@1500-2500*"}), Sentences());
  ASSERT_NE(page->CurrentLine(), nullptr);
  ASSERT_EQ(page->CurrentLine()->entry, 2);
  const qorRect del = page->CurrentLine()->delIcon;
  waiting = RunFromInterface([&] { Press(del, kMouseLUp); });
  ASSERT_GE(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"Text@-800-200", "one@200-1000"}), Sentences());
}

// The page's check button asks the main view for the check list of the
// current item; without a current item it asks nothing.
TEST_F(LinesEngineTest, CheckButtonAsksForTheCheckList) {
  // The button as the page's layout gives it.
  velmo_test::LayoutDoc doc(
      "{\"viewBtnCorrect\":{\"viewID\":\"0X1000551E\",\"viewTitle\":\"check\",\"viewLeft\":\"172\","
      "\"viewTop\":\"6\",\"viewWidth\":\"72\",\"viewHeight\":\"22\"}}");
  ASSERT_TRUE(doc.ok);
  CViewBtn* button = new CViewBtn(inst);
  button->Create(page, doc.Node("viewBtnCorrect"));
  page->Relayout();
  ASSERT_EQ(page->FindById(CViewPropSubttFormatSubtxt::kCorrectId), button);
  auto asked = [&] {
    int n = 0;
    for (const qorEventItem& e : mainView.events) n += e.code == CViewPropSubttFormatSubtxt::kEvOpenCheckList;
    return n;
  };
  const int32_t x = button->GetScreenLeft() + button->GetWidth() / 2,
                y = button->GetScreenTop() + button->GetHeight() / 2;
  struct Case {
    void* current;
    int asks;
  } cases[] = {{nullptr, 0}, {item, 1}};
  for (const Case& c : cases) {
    mainView.events.clear();
    inst->currentItem = c.current;
    page->DispatchMouse(kMouseLDown, x, y, 1, 0);
    page->DispatchMouse(kMouseLUp, x, y, 1, 0);
    EXPECT_EQ(c.asks, asked()) << (c.current ? "with" : "without") << " a current item";
  }
}
