// The main view's event queue, its panes from the main layout, frame
// presentation and the application event handler, on a real hidden GLFW
// window with the interface archive extracted into a temporary program
// folder.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <unistd.h>

#include "app/ViewExtSubttCheck.h"
#include "app/ViewMain.h"
#include "app/ViewMainSwitch.h"
#include "app/ViewStart.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "app/ViewWin.h"
#include "core/BaseLog.h"
#include "core/MediaUrl.h"
#include "core/Result.h"
#include "support/LogCapture.h"
#include "support/TestGL.h"
#include "view/ViewBorderBase.h"
#include "view/ViewInst.h"
#include "view/ViewLogText.h"
#include "view/ViewMenu.h"
#include "view/ViewPopup.h"
#include "view/ViewMsgBox.h"
#include "view/ViewTestUtil.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {

// A main view whose handler records what it is handed and whose queue
// clock the test sets.
class QueueView : public CViewMain {
 public:
  QueueView() : CViewMain(nullptr) {}
  int32_t OnEvent(qorEventItem* e) override {
    std::lock_guard<std::mutex> lock(mu);
    handled.push_back(*e);
    if (e->code == kEvOpenProject && e->data) texts.push_back(static_cast<const char*>(e->data));
    return 0;
  }
  int64_t QueueNow() override { return clock >= 0 ? clock : CViewMain::QueueNow(); }
  // Steps until the queue reports nothing left or nothing due.
  int Drain() {
    int steps = 0;
    while (Step(0) == kAgain && steps < 1000000) ++steps;
    return steps;
  }
  std::mutex mu;
  std::vector<qorEventItem> handled;
  std::vector<std::string> texts;
  int64_t clock = -1;
};

qorEventItem Ev(int32_t code, int32_t value = 0, void* data = nullptr, int32_t delay = 0) {
  qorEventItem e;
  e.code = code;
  e.value = value;
  e.data = data;
  e.delay = delay;
  return e;
}

class QueueTest : public ::testing::Test {
 protected:
  velmo_test::ViewEnv env;
  std::unique_ptr<QueueView> view{new QueueView()};
};

}  // namespace

TEST_F(QueueTest, PostsFromManyThreadsArriveOnce) {
  const int kThreads = 8, kPosts = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPosts; ++i) {
        qorEventItem e = Ev(CViewMain::kEvMediaReady, t, nullptr);
        e.param = (int64_t)t * kPosts + i;
        view->PostEvent(&e, false);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(view->GetQueuedCount(), kThreads * kPosts);
  view->Drain();
  view->Step(0);
  ASSERT_EQ(view->handled.size(), (size_t)kThreads * kPosts);
  std::set<int64_t> seen;
  std::vector<int64_t> lastPerThread(kThreads, -1);
  for (const qorEventItem& e : view->handled) {
    EXPECT_TRUE(seen.insert(e.param).second);
    // Each thread's posts keep their order.
    EXPECT_GT(e.param, lastPerThread[e.value]);
    lastPerThread[e.value] = e.param;
  }
}

TEST_F(QueueTest, ReplacementKeepsTheLaterPostExceptForExemptCodes) {
  int a = 0, b = 0;
  struct Case {
    int32_t code;
    void* firstData;
    void* secondData;
    size_t expected;
  } cases[] = {
      {0x12000003, &a, &a, 1},                // same code and data: the later one
      {0x12000003, &a, &b, 2},                // other data: both
      {CViewMain::kEvMediaReady, &a, &a, 3},  // exempt: every post stays
      {0x50000014, &a, &a, 3},                // exempt as well
  };
  for (const Case& c : cases) {
    view->handled.clear();
    qorEventItem e1 = Ev(c.code, 1, c.firstData), e2 = Ev(c.code, 2, c.secondData), e3 = Ev(c.code, 3, c.secondData);
    view->PostEvent(&e1, false);
    view->PostEvent(&e2, false);
    if (c.expected == 3) view->PostEvent(&e3, false);
    view->Drain();
    view->Step(0);
    ASSERT_EQ(view->handled.size(), c.expected) << std::hex << c.code;
    EXPECT_EQ(view->handled.back().value, c.expected == 3 ? 3 : 2);
    if (c.expected == 1) {
      EXPECT_EQ(view->handled[0].value, 2);
    }
  }
}

TEST_F(QueueTest, QuitAndSynchronousOpenClearTheQueue) {
  int d = 0;
  for (int i = 0; i < 3; ++i) {
    qorEventItem e = Ev(0x12000003 + i, 0, &d);
    view->PostEvent(&e, false);
  }
  qorEventItem quit = Ev(CViewMain::kEvQuit);
  view->PostEvent(&quit, false);
  qorEventItem after = Ev(0x12000005);
  view->PostEvent(&after, false);
  view->Drain();
  view->Step(0);
  ASSERT_EQ(view->handled.size(), 2u);
  EXPECT_EQ(view->handled[0].code, CViewMain::kEvQuit);
  EXPECT_EQ(view->handled[1].code, 0x12000005);

  // A synchronous open drops everything queued and is handled before the
  // post returns, with the caller's own text.
  view->handled.clear();
  for (int i = 0; i < 3; ++i) {
    qorEventItem e = Ev(0x12000003 + i);
    view->PostEvent(&e, false);
  }
  char path[] = "/tmp/x.qor";
  qorEventItem open = Ev(CViewMain::kEvOpenProject, 1, path, -1);
  EXPECT_EQ(view->PostEvent(&open, true), 0);
  ASSERT_EQ(view->handled.size(), 1u);
  EXPECT_EQ(view->handled[0].data, (void*)path);
  EXPECT_EQ(view->GetQueuedCount(), 0);
}

TEST_F(QueueTest, QueuedOpenTextIsTheQueuesOwnCopy) {
  std::string text = "/drafts/a.qor";
  qorEventItem open = Ev(CViewMain::kEvOpenProject, 1, &text[0]);
  view->PostEvent(&open, false);
  text.assign("changed after posting");
  view->Step(0);
  ASSERT_EQ(view->texts.size(), 1u);
  EXPECT_EQ(view->texts[0], "/drafts/a.qor");
  // Removing queued copies frees them (the leak checker watches).
  std::string other = "/drafts/b.qor";
  qorEventItem again = Ev(CViewMain::kEvOpenProject, 1, &other[0]);
  view->PostEvent(&again, false);
  view->PostEvent(&again, false);
  EXPECT_EQ(view->GetQueuedCount(), 2);
  view->RemoveEvents(CViewMain::kEvOpenProject);
  EXPECT_EQ(view->GetQueuedCount(), 0);
}

TEST_F(QueueTest, DelaysAreMeasuredOnSixtyFourBitTimeAcrossTheTickWrap) {
  struct Case {
    int64_t start;
  } cases[] = {{1000}, {0x7FFFFFFFLL - 10}, {0xFFFFFFFFLL - 5}};
  for (const Case& c : cases) {
    view->handled.clear();
    view->clock = c.start;
    qorEventItem late = Ev(0x12000003, 0, nullptr, 40), now = Ev(0x12000004);
    view->PostEvent(&late, false);
    view->PostEvent(&now, false);
    // The waiting head holds back nothing behind it.
    EXPECT_EQ(view->Step(0), kAgain);
    ASSERT_EQ(view->handled.size(), 1u);
    EXPECT_EQ(view->handled[0].code, 0x12000004);
    view->clock = c.start + 39;
    EXPECT_EQ(view->Step(0), kAgain);
    EXPECT_EQ(view->handled.size(), 1u) << c.start;
    view->clock = c.start + 40;
    EXPECT_EQ(view->Step(0), 0);
    ASSERT_EQ(view->handled.size(), 2u) << c.start;
    EXPECT_EQ(view->handled[1].code, 0x12000003);
  }
}

TEST_F(QueueTest, ModalExportDialogLetsOnlyItsEventsThrough) {
  CViewBorderBase* dialog = new CViewBorderBase(view->GetInst());
  view->exportDialog = dialog;
  const int32_t codes[] = {0x12000003, 0x16000000, 0x50000001, 0x13000004, 0x16000003};
  for (int32_t c : codes) {
    qorEventItem e = Ev(c);
    view->PostEvent(&e, false);
  }
  view->Drain();
  view->Step(0);
  std::vector<int32_t> got;
  for (const qorEventItem& e : view->handled) got.push_back(e.code);
  EXPECT_EQ(got, (std::vector<int32_t>{0x16000000, 0x50000001, 0x16000003}));
  EXPECT_EQ(view->GetQueuedCount(), 0);
  view->exportDialog = nullptr;
  delete dialog;
}

// ---- The window's main view ----------------------------------------------------------

namespace {

struct Frames {
  static int32_t Sink(void* user, qorRenderFrame* f, int32_t flag) {
    Frames* s = static_cast<Frames*>(user);
    s->records.push_back(*f);
    s->flags.push_back(flag);
    return 0;
  }
  std::vector<qorRenderFrame> records;
  std::vector<int32_t> flags;
};

// What the engine bridge answers while the engine's own adapter is not
// there: fixed engine values.
class EngineValues : public CViewEngnLink {
 public:
  void Seek(int64_t) override {}
  int64_t GetDuration() override { return 0; }
  void SetBoardView(double, int64_t, int64_t) override {}
  int32_t SetInfo(int32_t, int32_t, int64_t, void*) override { return 0; }
  void ForgetProjectPath() override {}
  int32_t SaveProject(const char*, bool) override {
    ++saves;
    return 0;
  }
  int32_t GetInfo(int32_t code, int64_t* out) override {
    if (code == 3) {
      *out = frameDuration;
      return 0;
    }
    return kErrState;
  }
  int64_t frameDuration = 0;
  int saves = 0;
};

class WinView : public CViewWin {
 public:
  explicit WinView(void* w) : CViewWin(w) {}
  const char* ExportOutputPath() override { return output.empty() ? nullptr : output.c_str(); }
  std::string output;
};

class MainViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    glfwSetWindowSize(gl.window(), 1280, 720);
    view.reset(new WinView(gl.window()));
    ASSERT_EQ(view->OpenLastDraft(nullptr, nullptr, 2), 0);
    view->SetFrameCallback(&frames, &Frames::Sink);
  }
  void TearDown() override {
    view.reset();
    SetViewRootFactory(nullptr);
  }
  velmo_test::ViewEnv env;
  velmo_test::GLContext gl{1280, 720};
  Frames frames;
  std::unique_ptr<WinView> view;
};

bool SameRect(const qorRect& r, int l, int t, int rr, int b) {
  return r.left == l && r.top == t && r.right == rr && r.bottom == b;
}

}  // namespace

TEST_F(MainViewTest, MainLayoutGivesThePaneGeometry) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  ASSERT_TRUE(view->HasPanes());
  EXPECT_EQ(view->GetWidth(), 1280);
  EXPECT_EQ(view->GetHeight(), 720);
  struct Case {
    CViewBase* pane;
    int l, t, r, b;
    uint32_t code;
  } cases[] = {
      {view->topBar, 0, 0, 1280, 36, CViewEvent::kPaneTopBar},
      {view->mediaPane, 0, 36, 422, 436, CViewEvent::kPaneMedia},
      {view->monitorPane, 426, 36, 1023, 436, CViewEvent::kPaneMonitor},
      {view->propPane, 1028, 36, 1280, 436, CViewEvent::kPaneProp},
      {view->boardPane, 0, 439, 1280, 720, CViewEvent::kPaneBoard},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.pane, nullptr);
    const qorRect& r = c.pane->GetRect();
    EXPECT_TRUE(SameRect(r, c.l, c.t, c.r, c.b))
        << c.pane->GetViewName() << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(c.pane->GetPaneCode(), (int32_t)c.code);
  }
  // The whole root was presented once: fills of the panes, black gaps and
  // the monitor's rounded corners.
  ASSERT_FALSE(frames.records.empty());
  const qorRenderFrame& f = frames.records.back();
  EXPECT_EQ(frames.flags.back(), 1);
  EXPECT_EQ(f.width, 1280);
  EXPECT_EQ(f.height, 720);
  auto px = [&](int x, int y) {
    uint32_t v;
    memcpy(&v, f.planes[0] + (size_t)y * f.lineSize[0] + (size_t)x * 4, 4);
    return v;
  };
  struct Pixel {
    int x, y;
    uint32_t rgba;  // bytes R, G, B, A as a little-endian word
  } pixels[] = {
      {600, 10, 0xFF1F1B1B},    // top bar, between its menus and buttons
      {40, 400, 0xFF282525},    // media: its category column below the rows
      {424, 100, 0xFF000000},   // gap between media and monitor
      {700, 200, 0xFF403A3A},   // monitor
      {426, 36, 0xFF000000},    // the monitor's rounded corner
      {1100, 200, 0xFF1C1B1B},  // property pane: the movie panel
      {600, 437, 0xFF000000},   // gap above the board
      {10, 489, 0xFF272323},    // board, left of its time ruler
      {600, 600, 0xFF1B1B1C},   // board: a track row
  };
  for (const Pixel& p : pixels) EXPECT_EQ(px(p.x, p.y), p.rgba) << p.x << "," << p.y;
  // The draft was opened (without an engine nothing loads) and the failure
  // marker cleared in the saved settings.
  EXPECT_EQ(view->GetInst()->draftFail, 0);
  EXPECT_TRUE(FileExists((env.data() + "VelmoSetting.json").c_str()));
}

TEST_F(MainViewTest, MissingLayoutIsLoggedAndLeavesNoPanes) {
  velmo_test::LogCapture log;
  EXPECT_EQ(view->Start("res/json/qorView_Nothing.json", 0, 1.0f, 1.0f), 0);
  EXPECT_FALSE(view->HasPanes());
  EXPECT_EQ(view->topBar, nullptr);
  EXPECT_FALSE(log.Matching("It read json file res/json/qorView_Nothing.json error.").empty());
  EXPECT_EQ(view->CreatePanes(nullptr, nullptr), kErrFailed);
  // Start flags other than 0 refuse the panes.
  WinView flagged(gl.window());
  EXPECT_EQ(flagged.Start(CViewMain::kMainLayout, 1, 1.0f, 1.0f), 0);
  EXPECT_FALSE(flagged.HasPanes());
  EXPECT_EQ(flagged.CreatePanes(nullptr, nullptr), kErrArg);
}

TEST_F(MainViewTest, SnapDistanceFollowsTheWorkAreaWidth) {
  const int32_t widths[] = {1280, 1281, 1920, 3840, 3841};
  const int32_t snaps[] = {8, 12, 12, 18, 25};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CViewMain::SnapDistanceFor(widths[i]), snaps[i]) << widths[i];
}

TEST_F(MainViewTest, PopupShowsOnlyInsideItsPaneAndFullScreenPassesOnlyTheCanvas) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  CViewMenu* menu = new CViewMenu(view->GetInst());
  ASSERT_EQ(menu->CreateFromFile("res/json/menu/qorMenu_ItemBase.json", view->mediaPane), 0);
  // Top-left inside the media pane, the body reaching over the monitor.
  ASSERT_EQ(menu->Show(400, 100), 0);
  ASSERT_EQ(view->GetPopupCount(), 1);
  frames.records.clear();
  EXPECT_EQ(view->Redraw(true), 0);
  // Only the media pane's bitmap (with the popup blended in) is presented;
  // the other records are the painter's text overlays.
  std::vector<qorRenderFrame> base;
  for (qorRenderFrame& r : frames.records)
    if (r.planes[0]) base.push_back(r);
  ASSERT_EQ(base.size(), 1u);
  const qorRenderFrame& f = base[0];
  EXPECT_EQ(f.viewport[0], 0);
  EXPECT_EQ(f.viewport[1], 36);
  EXPECT_EQ(f.viewport[2], 422);
  EXPECT_EQ(f.viewport[3], 436);
  EXPECT_EQ(FramePresent(&base[0]), 1);  // popups open: presented
  menu->Hide();
  delete menu;

  // Full screen: pane bitmaps are dropped, the canvas's texture frame goes.
  view->fullScreen = true;
  frames.records.clear();
  AVFrame* bmp = view->monitorPane->GetBitmap();
  EXPECT_EQ(view->PresentView(view->monitorPane, bmp), 0);
  EXPECT_TRUE(frames.records.empty());
  EXPECT_EQ(view->PresentBitmap(view->monitorPane, bmp, CViewMain::kTagCanvas, 7), 0);
  ASSERT_EQ(frames.records.size(), 1u);
  EXPECT_EQ(frames.records[0].inTexture, 7u);
  EXPECT_EQ(FrameTag(&frames.records[0]), CViewMain::kTagCanvas);
  EXPECT_EQ(view->PresentView(nullptr, nullptr), kErrArg);
}

TEST_F(MainViewTest, ResizeBelowTheMinimumOrUnderABoxIsRefused) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  EXPECT_EQ(view->Resize(959, 700), kErrArg);
  EXPECT_EQ(view->Resize(1000, 479), kErrArg);
  EXPECT_EQ(view->Resize(1600, 900), 0);
  EXPECT_EQ(view->boardPane->GetRect().right, 1600);
  EXPECT_EQ(view->ShowMessage("qorAbout", "x", 1, view.get()), 0);
  EXPECT_EQ(view->Resize(1280, 720), kErrState);
}

TEST_F(MainViewTest, HandlerGateBeforeThePanes) {
  // No panes yet: only closing a popup, download progress and the start
  // page's choice act.
  const int32_t refused[] = {0x12000003, 0x13000001, 0x13000013, 0x18000001, 0x20000000, 0x16000001};
  for (int32_t code : refused) {
    qorEventItem e = Ev(code);
    EXPECT_EQ(view->OnEvent(&e), kErrState) << std::hex << code;
  }
  EXPECT_EQ(glfwWindowShouldClose(gl.window()), 0);
  ASSERT_EQ(view->CViewEvent::ShowMessage("qorAbout", "x", 1, view.get()), 0);
  CViewBase* box = view->messageBox;
  ASSERT_NE(box, nullptr);
  qorEventItem close = Ev(CViewMain::kEvClosePopup, 0, box);
  EXPECT_EQ(view->OnEvent(&close), 0);
  EXPECT_EQ(view->messageBox, nullptr);
  // Download progress with no box shown is not possible now.
  qorEventItem dl = Ev(CViewMain::kEvDownload, 100);
  dl.param = 200;
  EXPECT_EQ(view->OnEvent(&dl), kErrState);
  EXPECT_FALSE(view->restartRequest);
}

TEST_F(MainViewTest, HandlerQuitLoadAndExportResults) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  EngineValues engine;
  view->GetInst()->SetEngine(&engine);

  // Quit with an empty board: only the close flag, nothing saved.
  for (int32_t value : {0, 1}) {
    glfwSetWindowShouldClose(gl.window(), 0);
    qorEventItem quit = Ev(CViewMain::kEvQuit, value);
    EXPECT_EQ(view->OnEvent(&quit), 0);
    EXPECT_EQ(glfwWindowShouldClose(gl.window()), value == 0 ? 1 : 2);
  }
  EXPECT_EQ(engine.saves, 0);

  // Frame durations reported at load start.
  struct Dur {
    int64_t reported, kept;
  } durs[] = {{9999, 40000}, {0, 40000}, {10000, 10000}, {33333, 33333}};
  for (const Dur& d : durs) {
    engine.frameDuration = d.reported;
    qorEventItem load = Ev(CViewMain::kEvLoadStart);
    EXPECT_EQ(view->OnEvent(&load), 0);
    EXPECT_EQ(view->GetInst()->frameDuration, d.kept) << d.reported;
    EXPECT_EQ(view->GetInst()->state.load(), CViewInst::kStateLoading);
  }

  // Unknown codes, in a known family or not.
  for (int32_t code : {0x12345678, 0x500009FF, 0x13000099, 0}) {
    qorEventItem e = Ev(code);
    EXPECT_EQ(view->OnEvent(&e), kErrFailed) << std::hex << code;
  }

  // Export finished: only the export dialog's own class takes it, and only
  // a reported success with a written file is recorded (the real exports
  // are tested with the dialog); a failure records nothing.
  const std::string list = env.data() + "local/movie/qorMediaLocalMovie.json";
  view->output = env.tmp.path() + "out.mp4";
  CViewBorderBase* dialog = new CViewBorderBase(view->GetInst());
  view->exportDialog = dialog;
  qorEventItem failed = Ev(CViewMain::kEvExportDone, -1);
  EXPECT_EQ(view->OnEvent(&failed), kErrState);
  EXPECT_FALSE(FileExists(list.c_str()));
  qorEventItem done = Ev(CViewMain::kEvExportDone, 0);
  EXPECT_EQ(view->OnEvent(&done), kErrState);
  EXPECT_FALSE(FileExists(list.c_str())) << list;
  view->exportDialog = nullptr;
  delete dialog;
  qorEventItem noDialog = Ev(CViewMain::kEvExportDone, 0);
  EXPECT_EQ(view->OnEvent(&noDialog), kErrState);
  view->GetInst()->SetEngine(nullptr);
}

namespace {

// A plain view that records the delayed callbacks it is handed.
class DelayedView : public CViewBorderBase {
 public:
  explicit DelayedView(CViewInst* inst) : CViewBorderBase(inst) {}
  int32_t OnDelayedEvent(int32_t value, int64_t argument, void* pointer) override {
    calls.push_back({value, argument, pointer});
    return 0;
  }
  struct Call {
    int32_t value;
    int64_t argument;
    void* pointer;
  };
  std::vector<Call> calls;
};

// The base-layer records presented for a screen rectangle.
int CountRecordsAt(const std::vector<qorRenderFrame>& records, int l, int t, int r, int b) {
  int n = 0;
  for (const qorRenderFrame& f : records)
    if (f.planes[0] && f.viewport[0] == l && f.viewport[1] == t && f.viewport[2] == r && f.viewport[3] == b) ++n;
  return n;
}

// Steps until `done` holds, for at most about ten seconds.
template <typename Fn>
bool StepUntil(CViewMain* v, Fn done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    v->Step(0);
    if (!done()) usleep(5000);
  }
  return done();
}

}  // namespace

TEST_F(MainViewTest, ViewHoldingTheCaptureInsideAPaneKeepsThePanesDrawing) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  view->GetInst()->SetState(CViewInst::kStateEditing);
  // A view of the property pane holds the capture, as a focused edit or a
  // dragged slider does; a change in the media pane must still be drawn.
  view->captureView = view->propPane;
  view->mediaPane->SetDirty(true);
  frames.records.clear();
  view->Step(0);
  EXPECT_EQ(CountRecordsAt(frames.records, 0, 36, 422, 436), 1) << "the media pane was not redrawn";
  view->captureView = nullptr;
}

TEST_F(MainViewTest, DelayedCaretAndTooltipEventsReachTheirViews) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  CViewInst* inst = view->GetInst();
  inst->SetState(CViewInst::kStateEditing);

  // 0x50000005: the view given as data gets its delayed callback.
  DelayedView delayed(inst);
  inst->PostEvent(CViewMain::kEvDelayed, 3, 9, &delayed, 0);
  EXPECT_TRUE(StepUntil(view.get(), [&] { return !delayed.calls.empty(); }));
  ASSERT_EQ(delayed.calls.size(), 1u);
  EXPECT_EQ(delayed.calls[0].value, 3);
  EXPECT_EQ(delayed.calls[0].argument, 9);
  EXPECT_EQ(delayed.calls[0].pointer, &delayed);

  // 0x50000014 with a view: the view takes the capture and is redrawn.
  DelayedView* field = new DelayedView(inst);
  field->CreateAt(view->propPane, 10, 10, 80, 20);
  view->propPane->Draw(false);
  ASSERT_FALSE(field->NeedRedraw());
  inst->PostEvent(CViewMain::kEvCaret, 0, 0, field, 0);
  frames.records.clear();
  EXPECT_TRUE(StepUntil(view.get(), [&] { return view->captureView == field; }));
  view->Step(0);  // a step draws before it takes the next event
  // The pane holding the field was drawn again, with the field in it.
  EXPECT_FALSE(field->NeedRedraw());
  EXPECT_GE(CountRecordsAt(frames.records, 1028, 36, 1280, 436), 1);
  view->captureView = nullptr;

  // 0x50000015: a button's tooltip opens hidden and shows when its delay
  // has passed.
  CViewTooltipWrapper* button = new CViewTooltipWrapper(inst);
  button->CreateAt(view->mediaPane, 20, 20, 60, 24);
  button->SetTooltipText("A hint");
  button->SetOver(true);
  CViewTooltip* tip = button->GetTooltip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(view->GetPopupCount(), 1);
  EXPECT_FALSE(tip->IsShow());
  EXPECT_TRUE(StepUntil(view.get(), [&] { return tip->IsShow(); })) << "the tooltip never showed";
  button->SetOver(false);
  EXPECT_EQ(button->GetTooltip(), nullptr);
  EXPECT_EQ(view->GetPopupCount(), 0);
}

TEST_F(MainViewTest, LogOverlayDrawsLinesLoggedAfterItOpened) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  view->GetInst()->SetState(CViewInst::kStateEditing);
  ASSERT_EQ(view->ShowLogText(), 0);
  CViewLogText* log = dynamic_cast<CViewLogText*>(view->logView);
  ASSERT_NE(log, nullptr);
  view->Step(0);
  view->Step(0);
  ASSERT_FALSE(log->NeedRedraw());
  AVFrame* bmp = log->GetBitmap();
  ASSERT_NE(bmp, nullptr);
  // The newest line's row of the black log area, before and after a line.
  auto lastLine = [&] {
    std::string rows;
    for (int y = bmp->height - 60; y < bmp->height - 40; ++y)
      rows.append((const char*)bmp->data[0] + (size_t)y * bmp->linesize[0], (size_t)bmp->width * 4);
    return rows;
  };
  for (int i = 0; i < 60; ++i) QLOG_INFO("filler line %d", i);  // the area is full
  view->Step(0);
  const std::string before = lastLine();
  QLOG_INFO("WWWWWWWWWWWWWWWWWWWWWWWW logged after the overlay opened");
  EXPECT_TRUE(log->NeedRedraw());
  view->Step(0);
  EXPECT_FALSE(log->NeedRedraw());
  EXPECT_NE(lastLine(), before) << "the new line was not drawn";
}

TEST_F(MainViewTest, UpperPaneRowKeepsItsMinimumHeight) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  ASSERT_EQ(view->UpdateSplitterZones(), 0);
  view->splitterKind = 3;  // the splitter above the board
  const int32_t top = view->topBar->GetHeight();
  const int32_t rowBefore = view->mediaPane->GetHeight();
  // Squeezing the row to a few pixels is refused and changes nothing.
  for (int32_t y : {top + 4, top + 40, top + CViewEvent::kMinUpperRowHeight - 1}) {
    EXPECT_EQ(view->DragSplitter(600, y), kErrState) << y;
    EXPECT_EQ(view->mediaPane->GetHeight(), rowBefore) << y;
  }
  // At the minimum the drag is taken.
  EXPECT_EQ(view->DragSplitter(600, top + CViewEvent::kMinUpperRowHeight + 10), 0);
  EXPECT_LT(view->mediaPane->GetHeight(), rowBefore);
  EXPECT_GE(view->mediaPane->GetHeight(), CViewEvent::kMinUpperRowHeight);
  view->splitterKind = 0;
  view->DragSplitter(0, 0);
}

TEST_F(MainViewTest, PaneLayoutSavedInTheDraftComesBackWhenItReopens) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  const std::string draft = view->GetInst()->draftFolder;
  ASSERT_FALSE(draft.empty());
  ASSERT_EQ(view->UpdateSplitterZones(), 0);
  view->splitterKind = 3;
  ASSERT_EQ(view->DragSplitter(600, 300), 0);  // saves the layout with the draft
  view->splitterKind = 0;
  view->DragSplitter(0, 0);
  const int32_t boardTop = view->boardPane->GetRect().top;
  ASSERT_NE(boardTop, 439);
  view.reset();

  // The next start opens the same draft with the panes where they were.
  view.reset(new WinView(gl.window()));
  ASSERT_EQ(view->OpenLastDraft(nullptr, nullptr, 2), 0);
  view->SetFrameCallback(&frames, &Frames::Sink);
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  EXPECT_EQ(std::string(view->GetInst()->draftFolder), draft);
  EXPECT_EQ(view->boardPane->GetRect().top, boardTop);
  EXPECT_EQ(view->mediaPane->GetRect().bottom, view->monitorPane->GetRect().bottom);
}

TEST_F(MainViewTest, OverlaysShowOverTheFullWindowCanvasAndComeBackAfterIt) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  view->GetInst()->SetState(CViewInst::kStateEditing);
  ASSERT_EQ(view->ShowLogText(), 0);
  const qorRect r = {128, 72, 1152, 648};  // 0.1 .. 0.9 of 1280 x 720
  CViewLogText* log = dynamic_cast<CViewLogText*>(view->logView);
  ASSERT_NE(log, nullptr);
  auto logRecords = [&] { return CountRecordsAt(frames.records, r.left, r.top, r.right, r.bottom); };
  // Ctrl+Shift+F: the canvas fills the window; the overlay still draws.
  view->OnKey(341, 1, 0);
  view->OnKey(340, 1, 2);
  view->OnKey('F', 1, 3);
  view->OnKey('F', 2, 3);
  ASSERT_TRUE(view->fullScreen);
  frames.records.clear();
  log->SetDirty(true);
  view->Step(0);
  EXPECT_EQ(logRecords(), 1) << "the log overlay was not shown over the full-window canvas";
  // Ctrl+Shift+F again: the panes come back and the overlay is drawn over
  // them on the next step.
  view->OnKey('F', 1, 3);
  frames.records.clear();
  view->OnKey('F', 2, 3);
  EXPECT_FALSE(view->fullScreen);
  view->Step(0);
  EXPECT_EQ(logRecords(), 1) << "the log overlay was not drawn again over the panes";
  view->OnKey(340, 2, 3);
  view->OnKey(341, 2, 2);
}

TEST_F(MainViewTest, PlayHeadStepSnapsAndMovesTheBoardColumnOnlyOutsideFullScreen) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  EngineValues engine;
  CViewInst* inst = view->GetInst();
  inst->SetEngine(&engine);
  inst->frameDuration = 40000;  // 25 frames a second
  CViewBoard* board = dynamic_cast<CViewBoard*>(view->boardPane);
  ASSERT_NE(board, nullptr);
  ASSERT_NE(board->GetMovie(), nullptr);
  board->Draw(false);
  const int32_t startColumn = board->GetMovie()->PlayColumnX();

  // Full screen: the position is taken, the hidden board is left alone.
  view->fullScreen = true;
  qorEventItem step = Ev(CViewMain::kEvPlayHead);
  step.param = 1019;
  ASSERT_EQ(view->OnEvent(&step), 0);
  EXPECT_EQ(inst->playPos, 1000);  // snapped to the frame grid
  EXPECT_EQ(board->GetMovie()->PlayColumnX(), startColumn);

  // On the editing screen the column follows the play head.
  view->fullScreen = false;
  step.param = 2021;
  ASSERT_EQ(view->OnEvent(&step), 0);
  EXPECT_EQ(inst->playPos, 2040);
  EXPECT_EQ(board->GetPlayX(), board->XOfTime(2040));
  EXPECT_EQ(board->GetMovie()->PlayColumnX(), board->GetPlayX());
  EXPECT_NE(board->GetMovie()->PlayColumnX(), startColumn);
  inst->SetEngine(nullptr);
}

// The pane switch: 77 pictures presented as the board (tag 16) and the
// property panel or monitor (tag 8), then the portrait arrangement (the
// monitor a full-height column on the right, the board below media and
// property only); a second start while it runs is refused; switching back
// gives the first arrangement again.
TEST_F(MainViewTest, PaneSwitchAnimatesIntoTheOtherArrangementAndBack) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  view->GetInst()->SetState(CViewInst::kStateEditing);
  if (!view->modeSwitch) view->modeSwitch = view->CreateModeSwitch();
  CViewMainSwitch* sw = dynamic_cast<CViewMainSwitch*>(view->modeSwitch);
  ASSERT_NE(sw, nullptr);
  CViewBase* panes[] = {view->mediaPane, view->monitorPane, view->propPane, view->boardPane};
  std::vector<qorRect> first;
  for (CViewBase* p : panes) first.push_back(p->GetRect());
  auto run = [&](int32_t mode) {
    frames.records.clear();
    EXPECT_EQ(sw->Start(view.get(), mode), 0);
    EXPECT_EQ(sw->Start(view.get(), 1 - mode), kErrState) << "a second start while animating";
    EXPECT_TRUE(sw->IsAnimating());
    for (int guard = 0; sw->IsAnimating() && guard < 20000; ++guard) {
      view->Step(0);
      usleep(1000);
    }
    EXPECT_FALSE(sw->IsAnimating());
    int pictures = 0;
    for (const qorRenderFrame& f : frames.records)
      pictures += FrameTag(const_cast<qorRenderFrame*>(&f)) == 16 || FrameTag(const_cast<qorRenderFrame*>(&f)) == 8;
    return pictures;
  };
  EXPECT_EQ(run(1), 77);
  EXPECT_EQ(sw->GetMode(), 1);
  EXPECT_EQ(sw->Start(view.get(), 1), kErrState) << "a start to the current mode";
  const qorRect m = view->mediaPane->GetRect(), v = view->monitorPane->GetRect(), p = view->propPane->GetRect(),
                b = view->boardPane->GetRect();
  EXPECT_EQ(v.right, 1280);
  EXPECT_EQ(v.bottom, 720);
  EXPECT_EQ(v.top, 36);
  EXPECT_GE(p.left, m.right);
  EXPECT_LE(p.right, v.left);
  EXPECT_LE(b.right, v.left);
  EXPECT_GT(b.right, p.left);
  EXPECT_EQ(b.top, first[3].top);

  EXPECT_EQ(run(0), 77);
  EXPECT_EQ(sw->GetMode(), 0);
  // The landscape arrangement again: media and board as they were, the
  // monitor from the media's edge with the property panel right of it to
  // the window's edge. The monitor keeps the width it had as a column, which
  // took in the two 4-pixel gaps of the portrait rows, so the boundary
  // between monitor and property panel may lie up to those gaps further.
  for (size_t i = 0; i < first.size(); ++i) {
    const qorRect r = panes[i]->GetRect();
    EXPECT_NEAR(r.left, first[i].left, i == 2 ? 8 : 0) << panes[i]->GetViewName();
    EXPECT_NEAR(r.right, first[i].right, i == 1 ? 8 : 0) << panes[i]->GetViewName();
    EXPECT_EQ(r.top, first[i].top) << panes[i]->GetViewName();
    EXPECT_EQ(r.bottom, first[i].bottom) << panes[i]->GetViewName();
  }
}

// The check list of the current subtitle item opens on the event its page
// posts; without a current item nothing opens.
TEST_F(MainViewTest, CheckListOpensOnItsEvent) {
  ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
  CViewInst* inst = view->GetInst();
  inst->SetState(CViewInst::kStateEditing);
  qorEventItem e;
  e.code = CViewMain::kEvOpenSubttCheck;
  inst->currentItem = nullptr;
  EXPECT_EQ(view->OnEvent(&e), kErrState);
  EXPECT_EQ(view->toolDialog, nullptr);
  int placeholder = 0;
  inst->currentItem = &placeholder;  // no item of the board: the list is empty
  EXPECT_EQ(view->OnEvent(&e), 0);
  EXPECT_NE(dynamic_cast<CViewExtSubttCheck*>(view->toolDialog), nullptr);
  inst->currentItem = nullptr;
}

// The splash before the start page: the default description is copied into
// the data folder; with a show time of 0 it shrinks to 1/2 .. 1/5 of its
// size, one picture per step, and hands over to the start page; a
// description without a picture hands over at once.
TEST_F(MainViewTest, SplashShrinksAndHandsOverToTheStartPage) {
  struct Case {
    const char* local;  // the description in the data folder; null: none
    std::vector<int> widths;
  } cases[] = {
      {"{\"viewStart\":{\"imageFile\":\"res/ui/main/qorStart.jpg\",\"showTime\":0,"
       "\"viewWidth\":600,\"viewHeight\":300}}",
       {600, 300, 200, 150, 120}},
      {"{\"viewStart\":{\"showTime\":0}}", {}},
      {nullptr, {582}},
  };
  CViewMain::startPopups = true;
  const std::string local = env.data() + "local/start/qorView_Start.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local ? c.local : "default");
    view.reset();
    unlink(local.c_str());
    if (c.local) {
      ASSERT_EQ(0, system(("mkdir -p " + env.data() + "local/start").c_str()));
      FILE* f = fopen(local.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs(c.local, f);
      fclose(f);
    }
    view.reset(new WinView(gl.window()));
    ASSERT_EQ(view->OpenLastDraft(nullptr, nullptr, 2), 0);
    view->SetFrameCallback(&frames, &Frames::Sink);
    view->GetInst()->openStartV = true;
    frames.records.clear();
    ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
    ASSERT_NE(view->startPage, nullptr);
    std::vector<int> widths;
    // The widths of the splash's pictures (the start page's own are left out).
    auto note = [&] {
      const bool splashShown = view->startPage && typeid(*view->startPage) == typeid(CViewStart);
      for (const qorRenderFrame& f : frames.records)
        if (splashShown && (widths.empty() || widths.back() != f.width)) widths.push_back(f.width);
      frames.records.clear();
    };
    const bool splash = typeid(*view->startPage) == typeid(CViewStart);
    note();
    EXPECT_EQ(splash, !c.widths.empty());
    if (!c.local) {
      // The default was written where a person may change it.
      EXPECT_GT(FileGetSize(local.c_str()), 0);
      int w = 0, h = 0;
      glfwGetWindowSize(gl.window(), &w, &h);
      EXPECT_EQ(w, 582);
      EXPECT_EQ(h, 363);
      EXPECT_EQ(widths, c.widths);
      break;  // its show time is the default one
    }
    for (int guard = 0; guard < 50 && !dynamic_cast<CViewStartDraft*>(view->startPage); ++guard) {
      view->Step(0);
      note();
      // The window's size events reach the view as the shell passes them on
      // (the splash's shrunken sizes).
      int ww = 0, wh = 0;
      glfwGetWindowSize(gl.window(), &ww, &wh);
      if (view->startPage && typeid(*view->startPage) == typeid(CViewStart)) view->Resize(ww, wh);
    }
    ASSERT_NE(dynamic_cast<CViewStartDraft*>(view->startPage), nullptr) << "no start page after the splash";
    EXPECT_EQ(widths, c.widths);
    // The page has its own size, not one of the shrunken splash.
    EXPECT_EQ(view->startPage->GetWidth(), 824);
    EXPECT_EQ(view->startPage->GetHeight(), 600);
  }
  CViewMain::startPopups = false;
}
