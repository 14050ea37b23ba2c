// The root's message box and log overlay: answers, progress, the kept log
// lines of every thread, saving them, and the position dump.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "view/OverlayUtil.h"
#include "view/ViewLogText.h"
#include "view/BaseDraw.h"
#include "view/ViewMsgBox.h"

using namespace velmo_test;

namespace {

// Owner of a message: records the answers and may replace the box.
class Answerer : public CViewBase {
 public:
  using CViewBase::CViewBase;
  int32_t OnChildNotify(CViewBase*, int32_t kind, int32_t value, int32_t extra) override {
    answers.push_back({kind, value, extra});
    if (replaceWith && top) {
      // The offer box opens the next message from its Yes: the old box goes.
      delete top->messageBox;
      top->messageBox = nullptr;
      top->ShowMessage("next", "next", 2, nullptr);
      replaceWith = false;
    }
    return 0;
  }
  int32_t OnMessageBoxResult(int64_t context, int32_t button, intptr_t extra) override {
    results.push_back({context, button, extra});
    return 0;
  }
  struct Triple {
    int32_t a, b, c;
  };
  struct Result {
    int64_t code;
    int32_t button;
    intptr_t data;
  };
  std::vector<Triple> answers;
  std::vector<Result> results;
  bool replaceWith = false;
  CViewEvent* top = nullptr;
};

class OverlayTest : public OverlayFixture<OverlayRoot> {
 protected:
  CViewMsgBox* Box() { return dynamic_cast<CViewMsgBox*>(root->messageBox); }
  CViewLogText* Log() { return dynamic_cast<CViewLogText*>(root->logView); }
  // Presses at the centre of a child of the box through the root.
  void PressOn(CViewBase* child) {
    const int x = child->GetScreenLeft(nullptr) + child->GetWidth() / 2;
    const int y = child->GetScreenTop(nullptr) + child->GetHeight() / 2;
    root->OnLButtonDown(x, y, 1, 0);
  }
};

}  // namespace

TEST_F(OverlayTest, ProgressModeShowsOnlyTheCentredCancel) {
  MakePanes();
  Answerer owner(inst);
  ASSERT_EQ(0, root->ShowMessage("qorAddMedia", "status", 3, &owner));
  CViewMsgBox* box = Box();
  ASSERT_NE(nullptr, box);
  EXPECT_TRUE(box->IsShow());
  EXPECT_EQ(false, root->canvas.back());  // the canvas goes while the box shows
  EXPECT_FALSE(box->GetYes()->IsShow());
  EXPECT_TRUE(box->GetNo()->IsShow());
  EXPECT_STREQ("取消", box->GetNo()->GetTitle());
  EXPECT_EQ(0.5, box->GetNo()->GetViewLeft());
  EXPECT_EQ((320 - 60) / 2, box->GetNo()->GetRect().left);
  EXPECT_TRUE(box->GetMessage().empty());

  // The bar fills from the left in its colour on the track colour.
  box->SetProgress(40);
  const qorRect pr = box->GetProgressRect();
  EXPECT_EQ(16, pr.left);
  EXPECT_EQ(320 - 16, pr.right);
  EXPECT_EQ(16, pr.bottom - pr.top);
  AVFrame* f = box->GetBitmap();
  const int cut = pr.left + (pr.right - pr.left) * 40 / 100;
  EXPECT_EQ(ColorSwapRB(0xFFFF6490), Pixel(f, pr.left + 1, pr.top + 8));
  EXPECT_EQ(ColorSwapRB(0xFFFF6490), Pixel(f, cut - 1, pr.top + 8));
  EXPECT_EQ(ColorSwapRB(0xFF343337), Pixel(f, cut + 1, pr.top + 8));
  EXPECT_EQ(ColorSwapRB(0xFF343337), Pixel(f, pr.right - 1, pr.top + 8));
  EXPECT_FALSE(mainView.presented.empty());

  // A failure keeps the box open with the failure title; 100 closes it.
  box->SetProgress(-1);
  EXPECT_TRUE(box->IsShow());
  EXPECT_STREQ("转码失败", box->GetTitleBar()->GetTitle());
  box->SetProgress(100);
  EXPECT_FALSE(box->IsShow());
  EXPECT_EQ(0, box->GetProgress());
  EXPECT_EQ(true, root->canvas.back());
  EXPECT_TRUE(owner.answers.empty());
}

TEST_F(OverlayTest, AnswersOnThePressOnceToTheListener) {
  MakePanes();
  Answerer owner(inst), listener(inst);
  ASSERT_EQ(0, root->ShowMessage("t", "one", 2, &owner));
  CViewMsgBox* box = Box();
  // The user data is a pointer and the request code 64 bits wide: neither
  // is cut to 32 bits on its way to the listener.
  int marker = 0;
  box->listener = &listener;
  box->requestCode = 0x100000000LL + 11;
  box->userData = reinterpret_cast<intptr_t>(&marker);
  PressOn(box->GetYes());  // no release follows
  ASSERT_EQ(1u, owner.answers.size());
  EXPECT_EQ(3, owner.answers[0].a);
  EXPECT_EQ(CViewMsgBox::kIdYes, owner.answers[0].b);
  EXPECT_EQ(2, owner.answers[0].c);
  ASSERT_EQ(1u, listener.results.size());
  EXPECT_EQ(0x100000000LL + 11, listener.results[0].code);
  EXPECT_EQ(CViewMsgBox::kIdYes, listener.results[0].button);
  EXPECT_EQ(reinterpret_cast<intptr_t>(&marker), listener.results[0].data);
  EXPECT_FALSE(box->IsShow());

  // The next message without a new listener answers the owner only; the
  // title bar's close button answers its own id.
  root->ShowMessage("t", "two", 2, &owner);
  PressOn(static_cast<CViewBase*>(box->GetTitleBar()->FindById(CViewMsgBox::kIdClose)));
  ASSERT_EQ(2u, owner.answers.size());
  EXPECT_EQ(CViewMsgBox::kIdClose, owner.answers[1].b);
  EXPECT_EQ(1u, listener.results.size());
}

TEST_F(OverlayTest, CentredButtonStaysCentredInLaterMessages) {
  MakePanes();
  root->ShowMessage("t", "one button", 0, nullptr);
  CViewMsgBox* box = Box();
  EXPECT_FALSE(box->GetNo()->IsShow());
  EXPECT_EQ(0.5, box->GetYes()->GetViewLeft());
  EXPECT_EQ("one button", box->GetMessage());
  root->ShowMessage("t", "progress", 3, nullptr);
  root->ShowMessage("t", "two buttons", 2, nullptr);
  EXPECT_TRUE(box->GetYes()->IsShow());
  EXPECT_TRUE(box->GetNo()->IsShow());
  EXPECT_EQ(0.5, box->GetYes()->GetViewLeft());
  EXPECT_EQ(0.5, box->GetNo()->GetViewLeft());
}

TEST_F(OverlayTest, OwnerMayReplaceTheBoxInItsAnswer) {
  MakePanes();
  Answerer owner(inst), listener(inst);
  owner.top = root.get();
  owner.replaceWith = true;
  root->ShowMessage("offer", "first", 2, &owner);
  Box()->listener = &listener;
  Box()->requestCode = 5;
  PressOn(Box()->GetYes());
  ASSERT_EQ(1u, owner.answers.size());
  ASSERT_EQ(1u, listener.results.size());
  EXPECT_EQ(5, listener.results[0].code);
  ASSERT_NE(nullptr, Box());
  EXPECT_TRUE(Box()->IsShow());
  EXPECT_EQ("next", Box()->GetMessage());
  EXPECT_EQ(nullptr, Box()->listener);
}

// ---- Log overlay --------------------------------------------------------------------

namespace {
std::string Line(const char* message) {
  char buf[256];
  snprintf(buf, sizeof(buf), "@@@QORLOG Info T%08X Test L1 %s\r\n", 0x1234u, message);
  return buf;
}
}  // namespace

TEST_F(OverlayTest, LinesAreKeptOnceNewestLast) {
  CViewLogText* log = Log();
  ASSERT_NE(nullptr, log);
  // The root installed the hook with the overlay as its target.
  EXPECT_EQ(log, dynamic_cast<CViewLogText*>(ViewLogHookGetTarget()));
  const int32_t before = log->GetLineCount();
  EXPECT_EQ(qor::kErrFailed, log->AddLine("no thread field\r\n", nullptr, nullptr));
  EXPECT_EQ(0, log->AddLine(Line("same").c_str(), nullptr, nullptr));
  std::string text;
  int32_t t1 = 0, t2 = 0;
  ASSERT_TRUE(log->GetLine(log->GetLineCount() - 1, &text, &t1));
  EXPECT_EQ("T00001234 Test L1 same", text);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, log->AddLine(Line("same").c_str(), nullptr, nullptr));
  EXPECT_EQ(before + 1, log->GetLineCount());
  ASSERT_TRUE(log->GetLine(log->GetLineCount() - 1, &text, &t2));
  EXPECT_GT(t2, t1);  // the later time is kept

  // 1025 more lines: the first is gone, the times still count from it.
  const int32_t first = log->GetFirstTime();
  EXPECT_NE(0, first);
  std::string oldest;
  ASSERT_TRUE(log->GetLine(0, &oldest, nullptr));
  for (int i = 0; i < 1025; ++i) log->AddLine(Line(("n" + std::to_string(i)).c_str()).c_str(), nullptr, nullptr);
  EXPECT_EQ(1024, log->GetLineCount());
  ASSERT_TRUE(log->GetLine(0, &text, nullptr));
  EXPECT_EQ("T00001234 Test L1 n1", text);
  EXPECT_EQ(first, log->GetFirstTime());
  ASSERT_TRUE(log->GetLine(1023, &text, nullptr));
  EXPECT_EQ("T00001234 Test L1 n1024", text);
}

TEST_F(OverlayTest, EveryThreadsLinesReachTheOverlay) {
  CViewLogText* log = Log();
  const int32_t level = g_qorLogLevel;
  g_qorLogLevel = 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 1000; ++i) QLOG_INFO("thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  g_qorLogLevel = level;
  // Only the newest 1024 are kept; each of them once.
  EXPECT_EQ(1024, log->GetLineCount());
  std::set<std::string> seen;
  for (int i = 0; i < 1024; ++i) {
    std::string text;
    ASSERT_TRUE(log->GetLine(i, &text, nullptr));
    EXPECT_TRUE(seen.insert(text).second) << text;
    EXPECT_NE(std::string::npos, text.find(" line ")) << text;
  }
}

TEST_F(OverlayTest, FirstShowBuildsTheLayoutAndDrawsNewestAtTheBottom) {
  MakePanes();
  CViewLogText* log = Log();
  for (int i = 0; i < 100; ++i) log->AddLine(Line(("m" + std::to_string(i)).c_str()).c_str(), nullptr, nullptr);
  log->SetMode(0);
  ASSERT_EQ(0, root->ShowLogText());
  EXPECT_TRUE(log->IsShow());
  EXPECT_EQ(false, root->canvas.back());
  EXPECT_EQ(800, log->GetWidth());
  EXPECT_EQ(480, log->GetHeight());
  ASSERT_EQ(0, log->Draw(true));
  EXPECT_EQ(log, mainView.presented.back());
  // The black area holds green text down to its last row: the bottom row
  // (y 40 + 400 - 20 .. 40 + 400) has ink, the area's other bottom pixels
  // stay black.
  AVFrame* f = log->GetBitmap();
  const uint32_t black = ColorSwapRB(0xFF000000);
  int inkBottom = 0;
  for (int y = 440 - 20; y < 440; ++y)
    for (int x = 72; x < 400; ++x) inkBottom += Pixel(f, x, y) != black;
  EXPECT_GT(inkBottom, 0);
  EXPECT_EQ(black, Pixel(f, 9, 439));

  // Escape hides it as its close button does: canvas back, panes redrawn.
  root->redraws.clear();
  root->OnKey(256, 2, 0);
  EXPECT_FALSE(log->IsShow());
  EXPECT_EQ(true, root->canvas.back());
  ASSERT_FALSE(root->redraws.empty());
  EXPECT_EQ((uint32_t)CViewEvent::kPaneNone, root->redraws.back());
}

TEST_F(OverlayTest, SaveWritesTheLinesThroughTheRootsDialog) {
  MakePanes();
  CViewLogText* log = Log();
  ASSERT_EQ(0, root->ShowLogText());
  // Cancelled: nothing written.
  root->dialogAnswer.clear();
  EXPECT_EQ(qor::kErrFailed, log->SaveLines());
  ASSERT_EQ(1u, root->dialogKinds.size());
  EXPECT_EQ(3000, root->dialogKinds[0]);
  EXPECT_EQ(0u, root->proposals[0].rfind("qor_", 0));

  log->AddLine(Line("alpha").c_str(), nullptr, nullptr);
  log->AddLine(Line("beta").c_str(), nullptr, nullptr);
  const std::string path = env.tmp.file("saved.log");
  root->dialogAnswer = path;
  // The save button's release saves.
  CViewBase* save = static_cast<CViewBase*>(log->FindById(CViewLogText::kIdSave));
  ASSERT_NE(nullptr, save);
  EXPECT_EQ(0, log->OnChildEvent(save, 1002));
  std::string data = ReadFileText(path);
  const std::string tail = "T00001234 Test L1 alpha\r\nT00001234 Test L1 beta\r\n";
  ASSERT_GE(data.size(), tail.size());
  EXPECT_EQ(tail, data.substr(data.size() - tail.size()));
}

TEST(LogOverlayAlone, NoLinesSavesAnEmptyFile) {
  ViewEnv env;
  OverlayRoot root;
  root.CreateAt(nullptr, 0, 0, 100, 100);
  // A fresh overlay of its own, not hooked: it holds no line.
  CViewLogText log(root.GetInst());
  log.SetParentLink(&root);
  const std::string path = env.tmp.file("empty.log");
  root.dialogAnswer = path;
  EXPECT_EQ(0, log.SaveLines());
  EXPECT_TRUE(FileExists(path.c_str()));
  EXPECT_EQ("", ReadFileText(path));
  // The position dump without a current item.
  log.CreateAt(nullptr, 0, 0, 300, 200);
  EXPECT_EQ(qor::kErrState, log.DrawPositions());
}

TEST(LogOverlayAlone, DestroyingTheRootWhileThreadsLogIsClean) {
  ViewEnv env;
  const int32_t level = g_qorLogLevel;
  g_qorLogLevel = 3;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop, t] {
      for (int i = 0; !stop.load(); ++i) QLOG_INFO("worker %d %d", t, i);
    });
  for (int round = 0; round < 5; ++round) {
    OverlayRoot* root = new OverlayRoot();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    delete root;
  }
  stop.store(true);
  for (auto& th : threads) th.join();
  g_qorLogLevel = level;
  EXPECT_EQ(nullptr, ViewLogHookGetTarget());
}

namespace {
// A painter that logs a line for every text it draws, as a painter does
// when a font or atlas fails.
class LoggingPainter : public CBaseDraw {
 public:
  explicit LoggingPainter(CViewInst* view) : CBaseDraw(view) {}
  int32_t DrawAsciiText(AVFrame* frame, const char* text, const qorRect* rect, uint32_t color, int32_t size,
                        int32_t align, std::vector<int32_t>* carets) override {
    QLOG_WARN("drawing a text of %d bytes", (int)strlen(text ? text : ""));
    return CBaseDraw::DrawAsciiText(frame, text, rect, color, size, align, carets);
  }
};
}  // namespace

TEST_F(OverlayTest, PainterThatLogsWhileTheLinesAreDrawnDoesNotHang) {
  MakePanes();
  CViewLogText* log = Log();
  for (int i = 0; i < 30; ++i) log->AddLine(Line(("m" + std::to_string(i)).c_str()).c_str(), nullptr, nullptr);
  log->SetMode(0);
  ASSERT_EQ(0, root->ShowLogText());
  CBaseDraw* plain = inst->painter;
  inst->painter = new LoggingPainter(inst);
  // Drawn in a child process: a draw that waits on its own lock never
  // ends, and the child is then killed instead of the test program hanging.
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    log->SetDirty(true);
    const int32_t rc = log->Draw(true);
    // The painter's own lines were kept as well.
    _exit(rc == 0 && log->GetLineCount() > 30 ? 0 : 2);
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {  // up to 30 s on a loaded machine
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(50000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  delete inst->painter;
  inst->painter = plain;
  ASSERT_TRUE(ended) << "drawing the log lines hung on the overlay's own lock";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
