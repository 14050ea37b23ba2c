// The main view with its real panes, the canvas thread and the engine
// behind the bridge: engine notifications travel through the main view's
// queue to the board (an item whose media is ready gets its view, an item
// the engine moves to another track takes its view along), and the
// publishing tool's offer, download answer and fallback page.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/ViewWin.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "net/AppRegSender.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"
#include "app/ViewTopBar.h"
#include "view/ViewInst.h"
#include "view/ViewMsgBox.h"
#include "view/ViewTestUtil.h"

namespace {

const std::string& Clip() {
  static const std::string p = velmo_test::MakeMedia(
      "app_mainview_engine_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v",
                                       "libx264", "-g", "25", "-pix_fmt", "yuv420p"});
  return p;
}

const std::string& Picture() {
  static const std::string p = velmo_test::MakeMedia("app_mainview_engine_red.png",
                                                     {"-f", "lavfi", "-i", "color=red:size=64x48", "-frames:v", "1"});
  return p;
}

class MainViewEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    glfwSetWindowSize(gl.window(), 1280, 720);
    glfwShowWindow(gl.window());
    view.reset(new CViewWin(gl.window()));
    ASSERT_EQ(view->OpenLastDraft(nullptr, nullptr, 2), 0);
    ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
    inst = view->GetInst();
    CViewMovie* monitor = view->MoviePane();
    ASSERT_NE(monitor, nullptr);
    canvas = monitor->Canvas();
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(canvas->IsStarted());
    bridge = canvas->GetBridge();
    ASSERT_NE(bridge, nullptr);
    CViewBoard* board = dynamic_cast<CViewBoard*>(view->boardPane);
    ASSERT_NE(board, nullptr);
    movie = board->GetMovie();
    ASSERT_NE(movie, nullptr);
    inst->SetState(CViewInst::kStateEditing);
  }
  void TearDown() override { view.reset(); }

  bool PumpUntil(const std::function<bool()>& done, int ms) {
    const int32_t begin = TimeGetTick();
    while (!done()) {
      if (TimeGetTick() - begin > ms) return false;
      glfwPollEvents();
      view->Step(0);
      usleep(2000);
    }
    return true;
  }

  // The engine's track of the id (made when missing). The bridge gives up
  // waiting when the canvas thread is busy composing: asked again then.
  void* Track(int32_t id) {
    void* track = nullptr;
    PumpUntil([&] { return (track = bridge->GetTrack(id)) != nullptr; }, 10000);
    return track;
  }

  velmo_test::ViewEnv env;
  velmo_test::GLContext gl{1280, 720};
  std::unique_ptr<CViewWin> view;
  CViewInst* inst = nullptr;
  CViewMovieCvs* canvas = nullptr;
  CViewEngn* bridge = nullptr;
  CViewBoardMovie* movie = nullptr;
};

bool InRow(CViewBoardTrack* row, CViewItemBase* view) {
  if (!row) return false;
  for (CViewItemBase* v : row->Items())
    if (v == view) return true;
  return false;
}

bool AttachedTo(CViewItemBase* clip, CViewItemBase* view) {
  if (!clip || !clip->AttachedViews()) return false;
  for (CViewItemBase* v : *clip->AttachedViews())
    if (v == view) return true;
  return false;
}

}  // namespace

TEST_F(MainViewEngine, EngineItemEventsGiveAndMoveTheBoardViews) {
  // A clip on track 1, shown on the board.
  void* track1 = Track(1);
  ASSERT_NE(track1, nullptr);
  void* clip = bridge->AddItem(track1, Clip().c_str(), 1, 0);
  ASSERT_NE(clip, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return bridge->GetDuration() >= 2900; }, 10000));
  view->BoardSyncWithEngine();
  CViewItemBase* clipView = movie->FindItemView(clip);
  ASSERT_NE(clipView, nullptr);
  ASSERT_TRUE(InRow(movie->FindTrackExact(1), clipView));

  // A picture the engine put on track 2 has no view until its media is
  // ready; then it gets one in the row of its track.
  void* track2 = Track(2);
  ASSERT_NE(track2, nullptr);
  void* picture = bridge->AddItem(track2, Picture().c_str(), 3, 0);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(movie->FindItemView(picture), nullptr);
  ASSERT_EQ(inst->PostEvent(CViewMain::kEvMediaReady, 2, 0, picture, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return movie->FindItemView(picture) != nullptr; }, 5000));
  CViewItemBase* pictureView = movie->FindItemView(picture);
  EXPECT_TRUE(InRow(movie->FindTrackExact(2), pictureView));
  // Ready again: the same view reads the item again, no second one.
  ASSERT_EQ(inst->PostEvent(CViewMain::kEvMediaReady, 2, 0, picture, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return view->GetQueuedCount() == 0; }, 5000));
  EXPECT_EQ(movie->FindItemView(picture), pictureView);
  EXPECT_EQ(movie->FindTrackExact(2)->Items().size(), 1u);

  // A second picture the engine attached to the clip: its ready media
  // gives it a view on the clip, not in a row.
  void* rider = bridge->AddItem(track2, Picture().c_str(), 3, 2500);
  ASSERT_NE(rider, nullptr);
  ASSERT_EQ(bridge->SetParam(clip, QOR_PARAM_ATTACH_MOVE, -1, 500, rider, true), 0);
  ASSERT_EQ(inst->PostEvent(CViewMain::kEvMediaReady, 1, 0, rider, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return movie->FindItemView(rider) != nullptr; }, 5000));
  CViewItemBase* riderView = movie->FindItemView(rider);
  EXPECT_TRUE(AttachedTo(clipView, riderView));
  EXPECT_EQ(riderView->GetParentVideo(), clipView);

  // The engine moves the attached picture onto track 3: its notification
  // reaches the board through the queue and the same view goes along.
  void* track3 = Track(3);
  ASSERT_NE(track3, nullptr);
  ASSERT_EQ(bridge->SetParam(clip, QOR_PARAM_DETACH, 3, 1000, rider, true), 0);
  ASSERT_TRUE(PumpUntil([&] { return InRow(movie->FindTrackExact(3), riderView); }, 5000));
  EXPECT_FALSE(AttachedTo(clipView, riderView));
  EXPECT_EQ(riderView->GetParentVideo(), nullptr);
  EXPECT_EQ(riderView->GetTrack(), movie->FindTrackExact(3));
  EXPECT_EQ(movie->FindItemView(rider), riderView);

  // Moves that name no view or no row change nothing.
  struct Case {
    void* item;
    int32_t index;
  } refused[] = {{nullptr, 2}, {rider, 100000}};
  for (const Case& c : refused) EXPECT_EQ(movie->MoveItemToTrack(c.item, c.index, true), qor::kErrState);
  EXPECT_TRUE(InRow(movie->FindTrackExact(3), riderView));
}

TEST_F(MainViewEngine, PublishingToolOfferDownloadAnswersAndFallbackPage) {
  CAppRegSender* stats = inst->stats;
  ASSERT_NE(stats, nullptr);

  // Before the offer a box answer is not the main view's business.
  stats->packageKind = 0;
  view->ShowMessage("qorVelmo", "text", 6, view.get());
  CViewBase* first = view->messageBox;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(view->OnChildNotify(first, CViewMsgBox::kNotifyAnswer, CViewMsgBox::kIdYes, 6), 0);
  EXPECT_EQ(view->messageBox, first);
  EXPECT_EQ(stats->GetQueueCount(), 0);

  // The offer: its Yes button shows the progress box and queues the
  // publishing tool's download.
  ASSERT_EQ(view->OfferPublishTool(), 0);
  EXPECT_EQ(stats->packageKind.load(), 1);
  CViewMsgBox* offer = dynamic_cast<CViewMsgBox*>(view->messageBox);
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->GetMode(), 6);
  CViewBase* yes = offer->GetYes();
  ASSERT_NE(yes, nullptr);
  stats->cancelFlag = 1;
  offer->OnChildEvent(yes, 1002);
  CViewMsgBox* progress = dynamic_cast<CViewMsgBox*>(view->messageBox);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetMode(), 3);
  EXPECT_EQ(stats->cancelFlag.load(), 0);
  EXPECT_EQ(stats->packageKind.load(), 1);

  // The progress box's cancel button stops the download.
  EXPECT_EQ(view->OnChildNotify(progress, CViewMsgBox::kNotifyAnswer, CViewMsgBox::kIdNo, 3), 0);
  EXPECT_EQ(stats->cancelFlag.load(), 1);

  // The platform's page: only a web address, and none without a setting.
  const std::string settings = std::string(inst->dataFolder) + CViewTopBar::kSettingsFile;
  struct Page {
    const char* setting;
    const char* url;
  } pages[] = {
      {nullptr, ""},
      {"", ""},
      {"video.example", "https://video.example/platform/upload/video/frame"},
      {"http://video.example/", "http://video.example/platform/upload/video/frame"},
      {"file:///etc", ""},
      {"javascript:alert(1)", ""},
      {"video example", ""},
      {"user@video.example", ""},
      {"video.example:8080", "https://video.example:8080/platform/upload/video/frame"},
      {"video.example/other", ""},
  };
  for (const Page& p : pages) {
    if (p.setting)
      std::ofstream(settings) << "{\"" << CViewMain::kPublishHostKey << "\":\"" << p.setting << "\"}";
    else
      unlink(settings.c_str());
    EXPECT_EQ(CViewMain::PublishPageUrl(inst), p.url) << (p.setting ? p.setting : "(no file)");
  }

  // Starting the tool: the installed tool runs; without it the page opens
  // through the desktop's opener.
  const std::string bin = env.tmp.path() + "bin/";
  DirCreatePath(bin.c_str());
  const std::string opened = env.tmp.path() + "opened.txt";
  std::ofstream(bin + "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
  chmod((bin + "xdg-open").c_str(), 0755);
  const char* path = getenv("PATH");
  const std::string oldPath = path ? path : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  const std::string ran = env.tmp.path() + "tool-ran.txt";
  const std::string tool = std::string(inst->dataFolder) + "cef/qorPub";
  DirCreatePath((std::string(inst->dataFolder) + "cef/").c_str());
  std::ofstream(tool) << "#!/bin/sh\necho ran > '" << ran << "'\n";
  chmod(tool.c_str(), 0755);
  std::ofstream(settings) << "{\"" << CViewMain::kPublishHostKey << "\":\"video.example\"}";
  EXPECT_EQ(view->StartPublishTool(), 0);
  EXPECT_TRUE(PumpUntil([&] { return FileExists(ran.c_str()); }, 5000));
  unlink(tool.c_str());
  EXPECT_EQ(view->StartPublishTool(), 0);
  EXPECT_TRUE(PumpUntil([&] { return velmo_test::ReadFileText(opened).find('\n') != std::string::npos; }, 5000));
  EXPECT_EQ(velmo_test::ReadFileText(opened), "https://video.example/platform/upload/video/frame\n");
  setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(MainViewEngine, TheMaskPagesFileTileAsksForAMaskPictureForTheCurrentItem) {
  void* track1 = Track(1);
  ASSERT_NE(track1, nullptr);
  void* clip = bridge->AddItem(track1, Clip().c_str(), 1, 0);
  ASSERT_NE(clip, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return bridge->GetDuration() >= 2900; }, 10000));
  inst->currentItem = clip;

  // A stand-in file dialog that notes how it was asked and picks a picture.
  const std::string bin = env.tmp.path() + "maskbin/";
  DirCreatePath(bin.c_str());
  const std::string asked = env.tmp.path() + "asked.txt";
  std::ofstream(bin + "zenity") << "#!/bin/sh\necho \"$@\" > '" << asked << "'\necho '" << Picture() << "'\n";
  chmod((bin + "zenity").c_str(), 0755);
  const char* path = getenv("PATH");
  const std::string oldPath = path ? path : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

  // The tile posts the import request with 100: the dialog offers mask
  // pictures and the chosen file becomes the current item's mask (not a
  // file of the library).
  ASSERT_EQ(inst->PostEvent(CViewMain::kEvImport, 100, 0, nullptr, 0), 0);
  int32_t kind = 0;
  EXPECT_TRUE(PumpUntil(
      [&] {
        int64_t wide = 0;
        kind = 0;
        bridge->GetParam(clip, QOR_PARAM_MASK_TYPE, &kind, &wide, nullptr);
        return kind == 100;
      },
      10000))
      << "mask kind " << kind;
  EXPECT_NE(velmo_test::ReadFileText(asked).find("mask File"), std::string::npos) << velmo_test::ReadFileText(asked);
  setenv("PATH", oldPath.c_str(), 1);
}
