// The root event view (mouse samples, popups first, dialogs, presses while
// playing, the last draft, the log hook) and popups with tooltips. Panes,
// the engine's preview value and playback belong to later subsystems: plain
// views stand in the pane fields and a root subclass records the hooks.
#include <atomic>
#include <thread>

#include "core/BaseLog.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewPopup.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// Root whose clock, pause and preview hooks are driven by the test: GetTick returns now, pauses
// counts calls, and previewValue is returned as the engine's preview value.
class TestRoot : public CViewEvent {
 public:
  int32_t GetTick() override { return now; }
  int32_t PausePlayback() override {
    ++pauses;
    return 0;
  }
  int32_t QueryPreviewValue() override { return previewValue; }
  int32_t now = 10000;
  int pauses = 0;
  int32_t previewValue = -1;
};

class PressCounter : public CViewBase {
 public:
  using CViewBase::CViewBase;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t f, int32_t e) override {
    int32_t r = CViewBase::OnLButtonDown(x, y, f, e);
    if (r == 0) ++presses;
    return r;
  }
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t f, int32_t e) override {
    int32_t r = CViewBase::OnMouseMove(x, y, f, e);
    if (r == 0) ++moves;
    return r;
  }
  int presses = 0, moves = 0;
};

// Owner of a popup: records the close report and may delete the popup.
class PopupOwner : public CViewBase {
 public:
  using CViewBase::CViewBase;
  // Deleting the popup inside its own close report tests that the root's walk over popups survives
  // losing an entry part way through.
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t, int32_t) override {
    kinds.push_back(kind);
    if (deleteOnClose && sender == popup) {
      delete popup;
      popup = nullptr;
    }
    return 0;
  }
  std::vector<int32_t> kinds;
  bool deleteOnClose = false;
  CViewPopup* popup = nullptr;
};

class RootTest : public ::testing::Test {
 protected:
  // All views are placed in window coordinates of a 1000x600 root. The sub-views give the board a
  // tool bar at y 300..320 and a ruler at y 320..340, and the monitor a top strip at y 36..60 and
  // a control bar at y 260..300.
  void SetUp() override {
    root.reset(new TestRoot());
    inst = root->GetInst();
    inst->SetMainView(&mainView);
    root->CreateAt(nullptr, 0, 0, 1000, 600);
    root->mediaPane = Pane(0, 36, 300, 264, "media");
    root->monitorPane = Pane(300, 36, 400, 264, "monitor");
    root->propPane = Pane(700, 36, 300, 264, "prop");
    root->boardPane = Pane(0, 300, 1000, 300, "board");
    root->topBar = Pane(0, 0, 1000, 36, "top");
    ruler = Sub(root->boardPane, 0, 20, 1000, 20, "viewBoardTime");
    toolBar = Sub(root->boardPane, 0, 0, 1000, 20, "viewBoardBar");
    controlBar = Sub(root->monitorPane, 0, 224, 400, 40, "viewMovieBar");
    topStrip = Sub(root->monitorPane, 0, 0, 400, 24, "viewMovieTop");
  }
  void TearDown() override { root.reset(); }

  PressCounter* Pane(int x, int y, int w, int h, const char* name) {
    PressCounter* v = new PressCounter(inst);
    v->CreateAt(root.get(), x, y, w, h);
    v->SetViewName(name);
    return v;
  }
  PressCounter* Sub(CViewBase* pane, int x, int y, int w, int h, const char* name) {
    PressCounter* v = new PressCounter(inst);
    v->CreateAt(pane, x, y, w, h);
    v->SetViewName(name);
    return v;
  }
  // Builds the popup from a one-node layout and shows it at x,y. It returns the popup for the
  // caller to delete.
  CViewPopup* MakePopup(CViewBase* owner, int x, int y, int w, int h) {
    std::string json =
        "{\"p\":{\"viewWidth\":\"" + std::to_string(w) + "\",\"viewHeight\":\"" + std::to_string(h) + "\"}}";
    LayoutDoc doc(json);
    CViewPopup* p = new CViewPopup(inst);
    EXPECT_EQ(0, p->CreateFromNode(doc.Node("p"), owner));
    EXPECT_EQ(0, p->Show(x, y));
    return p;
  }
  // The static_cast assumes the view was made by Pane or Sub.
  int Presses(CViewBase* v) { return static_cast<PressCounter*>(v)->presses; }

  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<TestRoot> root;
  CViewInst* inst = nullptr;
  CViewBase *ruler = nullptr, *toolBar = nullptr, *controlBar = nullptr, *topStrip = nullptr;
};

}  // namespace

TEST_F(RootTest, MouseSamplesAndSpeed) {
  root->now = 1000;
  // A sample taken 10 ms after the first, 10 pixels away, is not kept, so the count stays 1.
  root->RecordMouseSample(0, 0, 0, 0);
  EXPECT_EQ(1, root->GetSampleCount());
  root->now += 10;
  root->RecordMouseSample(10, 0, 0, 0);
  EXPECT_EQ(1, root->GetSampleCount());
  root->now += 5;
  root->RecordMouseSample(30, 40, 0, 0);
  EXPECT_EQ(2, root->GetSampleCount());
  // Speeds are in pixels per second, truncated. Axis 0 is x: 30 / 15 ms = 2000. Axis 1 is y: 40 /
  // 15 ms gives 2666. Axis 2 is the sum: 70 / 15 ms gives 4666.
  EXPECT_EQ(2000, root->GetMouseSpeed(0, 4));  // 30 px in 15 ms
  EXPECT_EQ(2666, root->GetMouseSpeed(1, 4));
  EXPECT_EQ(4666, root->GetMouseSpeed(2, 4));
  EXPECT_EQ(0, root->GetMouseSpeed(0, 1));
  // When the newest sample is 101 ms old, the speed falls to 0.
  root->now += 101;
  EXPECT_EQ(0, root->GetMouseSpeed(0, 4));
  root->ClearMouseSamples();
  root->RecordMouseSample(5, 5, 0, 0);
  EXPECT_EQ(0, root->GetMouseSpeed(0, 4));

  // Only the newest samples are kept; the direction follows the motion.
  for (int i = 0; i < 200; ++i) {
    root->now += 15;
    root->RecordMouseSample(i * 10, 300, 0, 0);
  }
  // 200 samples, 15 ms apart, are capped at kMaxMouseSamples. The test expects direction 16 for
  // rightward motion and, after the next loop, 32 for downward motion.
  EXPECT_EQ(CViewEvent::kMaxMouseSamples, root->GetSampleCount());
  EXPECT_EQ(16, root->GetMouseDirection(15));
  for (int i = 0; i < 20; ++i) {
    root->now += 15;
    root->RecordMouseSample(0, i * 10, 0, 0);
  }
  EXPECT_EQ(32, root->GetMouseDirection(15));
  // A press empties the samples.
  root->OnLButtonDown(500, 500, 1, 0);
  EXPECT_EQ(0, root->GetSampleCount());
}

TEST_F(RootTest, PopupsTakeMovesBeforeThePanes) {
  PopupOwner owner(inst);
  CViewPopup* popup = MakePopup(&owner, 100, 100, 200, 100);
  ASSERT_EQ(1, root->GetPopupCount());
  // The popup takes the move ahead of the panes: the root returns 0, yet the media pane under the
  // point counts no move.
  EXPECT_EQ(0, root->OnMouseMove(50, 60, 0, 0));
  EXPECT_EQ(0, static_cast<PressCounter*>(root->mediaPane)->moves);
  EXPECT_EQ(0, root->OnMouseMove(150, 150, 0, 0));
  EXPECT_TRUE(popup->IsOver());

  // A press outside the popup is declined by it and reaches the panes.
  EXPECT_EQ(0, root->OnLButtonDown(50, 60, 1, 0));
  EXPECT_EQ(1, Presses(root->mediaPane));
  EXPECT_EQ(CViewEvent::kPaneMedia, root->pressPane);
  // A release outside closes it (report 6) and goes on to the panes.
  EXPECT_EQ(qor::kErrFailed, popup->OnLButtonUp(50, 60, 1, 0));
  EXPECT_EQ(std::vector<int32_t>{CViewPopup::kNotifyClosed}, owner.kinds);
  EXPECT_EQ(0, root->GetPopupCount());
  EXPECT_EQ(qor::kErrFailed, popup->Hide());
  delete popup;

  // The owner deletes the popup when it closes, during the root's walk.
  PopupOwner deleter(inst);
  deleter.deleteOnClose = true;
  deleter.popup = MakePopup(&deleter, 100, 100, 200, 100);
  CViewPopup* second = MakePopup(nullptr, 400, 100, 100, 100);
  EXPECT_EQ(2, root->GetPopupCount());
  // This release lies outside both popups and closes both, even though the first owner deletes its
  // popup while the root is still walking the list.
  EXPECT_EQ(0, root->OnLButtonUp(50, 60, 1, 0));
  EXPECT_EQ(nullptr, deleter.popup);
  EXPECT_EQ(0, root->GetPopupCount());  // the second closed too
  delete second;
}

TEST_F(RootTest, ShowTwiceAndRedraw) {
  CViewPopup* popup = MakePopup(nullptr, 10, 20, 50, 40);
  EXPECT_EQ(10, popup->GetRect().left);
  // A second Show keeps the first position and does not register the popup twice.
  EXPECT_EQ(0, popup->Show(300, 300));
  EXPECT_EQ(10, popup->GetRect().left);
  EXPECT_EQ(1, root->GetPopupCount());
  EXPECT_EQ(4096, ViewBitmapInfo(popup->GetBitmap())->paneCode);
  mainView.presented.clear();
  // A redraw request presents once through the main view.
  EXPECT_EQ(0, popup->RequestRedraw(nullptr));
  EXPECT_EQ(1u, mainView.presented.size());
  EXPECT_EQ(0, popup->Hide());
  // Reshow after Hide brings the popup back at its old place. Deleting the popup removes it from
  // the root's count.
  EXPECT_EQ(0, popup->Reshow());
  EXPECT_EQ(10, popup->GetRect().left);
  delete popup;
  EXPECT_EQ(0, root->GetPopupCount());
}

TEST_F(RootTest, DialogsAndReleaseNeedsPanes) {
  PressCounter* dialog = new PressCounter(inst);
  dialog->CreateAt(nullptr, 200, 200, 100, 100);
  root->toolDialog = dialog;
  // While the tool dialog is up, a press outside it fails, and a press inside reaches only the
  // dialog.
  EXPECT_EQ(qor::kErrFailed, root->OnLButtonDown(50, 60, 1, 0));
  EXPECT_EQ(0, root->OnLButtonDown(250, 250, 1, 0));
  EXPECT_EQ(1, dialog->presses);
  EXPECT_EQ(0, Presses(root->mediaPane));
  EXPECT_TRUE(root->IsModalShown());
  root->toolDialog = nullptr;
  delete dialog;
  EXPECT_FALSE(root->IsModalShown());

  root->propPane = nullptr;
  // Without the property pane the root refuses a release with kErrState.
  EXPECT_EQ(qor::kErrState, root->OnLButtonUp(50, 60, 1, 0));
}

TEST_F(RootTest, PressWhilePlayingPausesOutsideTheControls) {
  inst->SetState(CViewInst::kStatePlaying);
  struct {
    int x, y;
    int32_t preview;
    bool pauses;
  } cases[] = {
      {500, 500, 0, true},   // board body
      {500, 330, -1, true},  // ruler without a preview value
      {500, 330, 0, false},  // ruler
      {500, 290, 0, false},  // control bar
      {500, 40, 0, false},   // top strip
      {500, 310, 0, false},  // tool bar
      {50, 100, 0, true},    // media pane
  };
  // While playing, a press pauses playback unless it lands on the control bar, the top strip, the
  // tool bar, or the ruler when the preview value is not -1. These views still get their press, as
  // the counts after the loop check.
  for (const auto& c : cases) {
    root->previewValue = c.preview;
    const int before = root->pauses;
    root->OnLButtonDown(c.x, c.y, 1, 0);
    EXPECT_EQ(c.pauses ? before + 1 : before, root->pauses) << c.x << "," << c.y;
  }
  EXPECT_EQ(1, Presses(controlBar));
  EXPECT_EQ(1, Presses(topStrip));
  EXPECT_EQ(1, Presses(toolBar));
}

TEST_F(RootTest, OpenLastDraft) {
  const std::string local = std::string(inst->resources->GetDraftRoot()) + "local/draft/";
  // With no record file the call still succeeds, draftFail stays 0 and the draft folder lies under
  // local/draft/.
  ASSERT_EQ(0, root->OpenLastDraft(nullptr, nullptr, 0));
  EXPECT_EQ(0, inst->draftFail);
  EXPECT_EQ(0, strncmp(inst->draftFolder, local.c_str(), local.size()));

  // The record names the last draft, d1: the folder becomes local/d1/, the name becomes d1 and
  // draftFail becomes 1.
  ASSERT_TRUE(WriteFileAt(local + "qorMediaLocalDraft.json", "{\"lastItem\":\"d1\"}"));
  ASSERT_EQ(0, root->OpenLastDraft(nullptr, nullptr, 0));
  EXPECT_EQ(local + "d1/", inst->draftFolder);
  EXPECT_STREQ("d1", inst->draftName);
  EXPECT_EQ(1, inst->draftFail);

  // Names with separators, "..", or an empty name must not be opened. draftFail stays 0, the
  // folder never holds "..", and it is not d1's folder either.
  for (const char* bad : {"../x", "a/b", "a\\\\b", "..", ""}) {
    inst->draftFail = 0;
    ASSERT_TRUE(WriteFileAt(local + "qorMediaLocalDraft.json", std::string("{\"lastItem\":\"") + bad + "\"}"));
    ASSERT_EQ(0, root->OpenLastDraft(nullptr, nullptr, 0));
    EXPECT_EQ(0, inst->draftFail) << bad;
    EXPECT_EQ(std::string::npos, std::string(inst->draftFolder).find("..")) << bad;
    EXPECT_NE(local + "d1/", inst->draftFolder);
  }
}

namespace {

// Counts delivered lines, and separately any line that arrives after dead is set.
class SinkDouble : public CViewLogSink {
 public:
  int32_t AddLine(const char* line, void*, void*) override {
    if (dead.load()) late.fetch_add(1);
    if (line) lines.fetch_add(1);
    return 0;
  }
  std::atomic<bool> dead{false};
  std::atomic<int> late{0};
  std::atomic<int> lines{0};
};

}  // namespace

TEST_F(RootTest, LogHookNeverReachesAClearedTarget) {
  EXPECT_EQ(&ViewLogHook, g_qorLogHook);
  // With no target set, the hook returns -1.
  EXPECT_EQ(-1, ViewLogHook("no target"));
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<SinkDouble> sink(new SinkDouble());
    ViewLogHookSetTarget(sink.get());
    std::atomic<bool> stop{false};
    std::thread logger([&] {
      while (!stop.load()) ViewLogHook("@@@QORLOG Info T00000001 test L1 line\r\n");
    });
    while (sink->lines.load() < 5) std::this_thread::yield();
    // Once clearing the target returns, no line may reach the old sink, even while another thread
    // keeps logging. Otherwise late would count above 0, and the sink's destruction at the end of
    // the round could be reached mid-call.
    ViewLogHookSetTarget(nullptr);
    sink->dead = true;
    stop = true;
    logger.join();
    EXPECT_EQ(0, sink->late.load());
  }
}

TEST_F(RootTest, TooltipWaitsForItsDelayAndCloses) {
  CViewBtn* btn = new CViewBtn(inst);
  btn->CreateAt(root->mediaPane, 10, 10, 40, 20);
  btn->SetTooltipText("qorClose");
  // The button spans x 10..50 and y 46..66 in window coordinates. Hovering it opens a hidden
  // tooltip that counts as a popup and posts a show event carrying its id, delayed by 300.
  ASSERT_EQ(0, root->OnMouseMove(20, 50, 0, 0));
  CViewTooltip* tip = btn->GetTooltip();
  ASSERT_NE(nullptr, tip);
  EXPECT_FALSE(tip->IsShow());
  EXPECT_TRUE(tip->IsOpen());
  EXPECT_EQ(1, root->GetPopupCount());
  ASSERT_FALSE(mainView.events.empty());
  const qorEventItem& e = mainView.events.back();
  EXPECT_EQ(CViewTooltip::kEventShowTooltip, e.code);
  EXPECT_EQ(tip->GetViewID(), e.value);
  EXPECT_EQ(300, e.delay);
  EXPECT_STREQ("CViewTooltip", tip->GetViewName());

  // Leaving before the delay: the tooltip is gone and never shows.
  ASSERT_EQ(0, root->OnMouseMove(200, 200, 0, 0));
  EXPECT_EQ(nullptr, btn->GetTooltip());
  EXPECT_EQ(0, root->GetPopupCount());

  // Entering again opens a new one; a press closes it.
  ASSERT_EQ(0, root->OnMouseMove(20, 50, 0, 0));
  ASSERT_NE(nullptr, btn->GetTooltip());
  // A press closes an open tooltip as well.
  ASSERT_EQ(0, root->OnLButtonDown(20, 50, 1, 0));
  EXPECT_EQ(nullptr, btn->GetTooltip());
  EXPECT_EQ(0, root->GetPopupCount());

  // A changed text leaves an open tooltip as it is.
  ASSERT_EQ(0, root->OnMouseMove(21, 50, 0, 0));
  ASSERT_EQ(0, root->OnMouseMove(22, 51, 0, 0));
  ASSERT_NE(nullptr, btn->GetTooltip());
  // A new text does not change a tooltip that is already open. A null text is refused with
  // kErrArg.
  btn->SetTooltipText("qorCancel");
  EXPECT_STREQ("qorClose", btn->GetTooltip()->GetText());
  EXPECT_EQ(qor::kErrArg, btn->SetTooltipText(nullptr));
}

TEST_F(RootTest, TooltipStaysInsideTheWindow) {
  CViewTooltip tip(inst);
  // Opening an already open tooltip fails with kErrFailed. The tooltip takes the width passed in,
  // 48, and a height of 28.
  ASSERT_EQ(0, tip.Open(100, 100, 48, "qorClose", nullptr, 500));
  EXPECT_EQ(qor::kErrFailed, tip.Open(100, 100, 48, "qorClose", nullptr, 500));
  const int w = tip.GetWidth(), h = tip.GetHeight();
  EXPECT_EQ(48, w);
  EXPECT_EQ(28, h);
  // Positions clamp to the 1000x600 root: 990 becomes 1000 - 48 = 952 and 590 becomes 600 - 28 =
  // 572. Negative positions clamp to 0.
  EXPECT_EQ(0, tip.MoveTo(990, 590));
  EXPECT_EQ(1000 - w, tip.GetRect().left);
  EXPECT_EQ(600 - h, tip.GetRect().top);
  EXPECT_EQ(0, tip.MoveTo(-20, -5));
  EXPECT_EQ(0, tip.GetRect().left);
  EXPECT_EQ(0, tip.GetRect().top);
  tip.Hide();

  // A wrapper at the right end of its parent opens left of the mouse.
  CViewTooltipWrapper* w2 = new CViewTooltipWrapper(inst);
  // The wrapper fills the right end of the media pane, x 270..300. Its tooltip opens to the left,
  // with its right edge before the mouse at x 295.
  w2->CreateAt(root->mediaPane, 270, 10, 30, 20);
  w2->SetTooltipText("qorClose");
  ASSERT_EQ(0, root->OnMouseMove(290, 50, 0, 0));
  ASSERT_EQ(0, root->OnMouseMove(295, 50, 0, 0));
  ASSERT_NE(nullptr, w2->GetTooltip());
  EXPECT_LT(w2->GetTooltip()->GetRect().right, 295);

  // Tooltips of the top bar stay on the line y = 8.
  CViewTooltipWrapper* w3 = new CViewTooltipWrapper(inst);
  // A wrapper in the top bar at y 4..32 gets a tooltip whose top is 8, whatever the mouse's y.
  w3->CreateAt(root->topBar, 500, 4, 30, 28);
  w3->SetTooltipText("qorClose");
  ASSERT_EQ(0, root->OnMouseMove(510, 20, 0, 0));
  ASSERT_EQ(0, root->OnMouseMove(515, 25, 0, 0));
  ASSERT_NE(nullptr, w3->GetTooltip());
  EXPECT_EQ(8, w3->GetTooltip()->GetRect().top);
}
