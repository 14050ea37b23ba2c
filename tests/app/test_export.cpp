// The export dialog and the top bar on a shown window with the real editor
// panes, the canvas thread and the engine: exports of a 3 s clip to each
// output kind checked with ffprobe, the 4K size of a 9:16 draft, the custom
// quality slider, the output name, progress and size lines, cancelling,
// the exported-movie index, the version check against a loopback server,
// and the interface zoom. The save dialog is a small "zenity" on PATH that
// prints the answer the test wrote (or fails, as a cancel does).
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ViewMaker.h"
#include "app/ViewTopBar.h"
#include "app/ViewWin.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "medialib/Media.h"
#include "medialib/MediaBatch.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "prop/ViewPropAnimate.h"
#include "prop/ViewPropPanels.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"
#include "support/TempDir.h"
#include "support/TestGL.h"
#include "view/ViewCombo.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewMsgBox.h"
#include "view/ViewSlider.h"
#include "view/ViewTestUtil.h"

namespace {

// A 3 s testsrc2 clip with a sine sound, 320 x 240 at 25 fps.
const std::string& Clip() {
  static const std::string p = velmo_test::MakeMedia(
      "app_export_testsrc2_320.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi",
                                      "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-g",
                                      "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  return p;
}

std::string Probe(const std::vector<std::string>& args, const std::string& file) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file);
  std::string out;
  velmo_test::RunProgram(argv, &out);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class ExportDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    // The save dialog program: prints the path in the answer file, or
    // fails (a cancel) when the file is missing.
    bin = env.tmp.path() + "bin/";
    DirCreatePath(bin.c_str());
    answer = env.tmp.path() + "answer.txt";
    std::ofstream(bin + "zenity") << "#!/bin/sh\nif [ -f '" << answer << "' ]; then cat '" << answer
                                  << "'; echo; exit 0; fi\nexit 1\n";
    chmod((bin + "zenity").c_str(), 0755);
    const char* path = getenv("PATH");
    oldPath = path ? path : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    glfwSetWindowSize(gl.window(), 1280, 720);
    glfwShowWindow(gl.window());
    view.reset(new CViewWin(gl.window()));
    ASSERT_EQ(view->OpenLastDraft(nullptr, nullptr, 2), 0);
    ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
    inst = view->GetInst();
    topBar = dynamic_cast<CViewTopBar*>(view->topBar);
    ASSERT_NE(topBar, nullptr);
    movie = view->MoviePane();
    ASSERT_NE(movie, nullptr);
    canvas = movie->Canvas();
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(canvas->IsStarted());
    bridge = canvas->GetBridge();
    ASSERT_NE(bridge, nullptr);
    inst->SetState(CViewInst::kStateEditing);
    out = env.tmp.path() + "out/";
    DirCreatePath(out.c_str());
  }
  void TearDown() override {
    if (view && view->exportDialog) {
      static_cast<CViewMaker*>(view->exportDialog)->RequestClose();
      PumpUntil([&] { return view->exportDialog == nullptr; }, 10000);
    }
    view.reset();
    setenv("PATH", oldPath.c_str(), 1);
  }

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
  void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
  }

  // One clip on the first track with the movie size given.
  void LoadClip(int32_t movieW = 320, int32_t movieH = 240) {
    inst->movieWidth = movieW;
    inst->movieHeight = movieH;
    bridge->SetInfo(12, movieW, movieH, nullptr);
    void* track = bridge->GetTrack(1);
    ASSERT_NE(track, nullptr);
    ASSERT_NE(bridge->AddItem(track, Clip().c_str(), 1, 0), nullptr);
    canvas->FitPicture();
    inst->UpdateZoom();
    ASSERT_TRUE(PumpUntil([&] { return bridge->GetDuration() >= 2900; }, 5000));
    inst->duration = bridge->GetDuration();
    view->BoardSyncWithEngine();
    ASSERT_GT(view->BoardCountItems(), 0);
  }

  CViewMaker* Open() {
    EXPECT_EQ(topBar->OpenExportDialog(), 0);
    CViewMaker* maker = dynamic_cast<CViewMaker*>(view->exportDialog);
    EXPECT_NE(maker, nullptr);
    EXPECT_TRUE(inst->IsExporting());
    return maker;
  }

  // Opens a combo's menu and picks an entry the way a click does.
  void Choose(CViewMaker* maker, int32_t combo, int32_t id) {
    ASSERT_NE(maker->GetCombo(combo), nullptr) << combo;
    ASSERT_EQ(maker->BuildMenus(maker->GetCombo(combo)), 0);
    ASSERT_NE(maker->GetMenu(), nullptr);
    maker->OnChildNotify(maker->GetMenu(), CViewMenu::kNotifyChosen, id, 0);
    EXPECT_EQ(maker->GetMenu(), nullptr);
  }

  // Presses the export button with the save dialog answering `path`.
  void PressExport(CViewMaker* maker, const std::string& path) {
    std::ofstream(answer) << path;
    CViewBase* start = maker->GetChildById(CViewMaker::kIdStart);
    ASSERT_NE(start, nullptr);
    maker->OnChildEvent(start, 1002);
  }

  int32_t EngineInt(int32_t code) {
    int32_t v = 0;
    int64_t w = 0;
    bridge->GetInfo(code, &v, &w, nullptr);
    return v;
  }

  std::string MovieIndex() { return ReadAll(env.data() + "local/movie/qorMediaLocalMovie.json"); }

  velmo_test::ViewEnv env;
  velmo_test::GLContext gl{1280, 720};
  std::unique_ptr<CViewWin> view;
  CViewInst* inst = nullptr;
  CViewTopBar* topBar = nullptr;
  CViewMovie* movie = nullptr;
  CViewMovieCvs* canvas = nullptr;
  CViewEngn* bridge = nullptr;
  std::string bin, answer, oldPath, out;
};

}  // namespace

TEST_F(ExportDialog, EmptyBoardRefusesAndTheNameRules) {
  // Nothing on the board: no dialog.
  EXPECT_EQ(topBar->OpenExportDialog(), qor::kErrState);
  EXPECT_EQ(view->exportDialog, nullptr);
  struct tm t = {};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(CViewMaker::ProposeName(t, 0, false), "qor_20261205_070809.mp4");
  EXPECT_EQ(CViewMaker::ProposeName(t, 1, true), "qor_20261205_070809.m4a");
  EXPECT_EQ(CViewMaker::ProposeName(t, 10, true), "qor_20261205_070809.gif");
  EXPECT_EQ(CViewMaker::ProposeName(t, 101, false), "qor_20261205_070809.mp3");
  EXPECT_EQ(CViewMaker::WithKnownExtension("/a/movie"), "/a/movie.mp4");
  EXPECT_EQ(CViewMaker::WithKnownExtension("/a/movie.gif"), "/a/movie.gif");
  EXPECT_EQ(CViewMaker::WithKnownExtension("/a/clip.mov"), "/a/clip.mov.mp4");
  EXPECT_STREQ(CViewMaker::FrameRateLabel(80000), "30fps");
  EXPECT_STREQ(CViewMaker::FrameRateLabel(1), "25fps");
  EXPECT_STREQ(CViewMaker::FrameRateLabel(16666), "60fps");
  EXPECT_EQ(CViewMaker::TimeLabel(3723040, 40000), "01:02:03-01");
  // Format texts that would read anything but ints are not used.
  EXPECT_TRUE(CViewMaker::FormatTakesInts("Stat: % 3d%%   - % 4d:%03d(ms)", 3));
  EXPECT_FALSE(CViewMaker::FormatTakesInts("Exported to %s", 2));
  EXPECT_FALSE(CViewMaker::FormatTakesInts("%d %d %d", 2));
}

TEST_F(ExportDialog, ExportsEachKindWithTheChosenSizeRateAndRange) {
  LoadClip();
  struct Case {
    int32_t codecId;
    int32_t sizeId;   // 0: leave
    int32_t frameId;  // frame-rate entry
    const char* name;
    const char* codec;
    int width, height;
    const char* rate;
  } cases[] = {
      {CViewMaker::kMenuCodec + 0, CViewMaker::kMenuSize + 1, CViewMaker::kMenuFrame + 2, "h264.mp4", "h264", 640, 480,
       "30/1"},
      {CViewMaker::kMenuCodec + 1, CViewMaker::kMenuSize + 0, CViewMaker::kMenuFrame + 1, "hevc.mp4", "hevc", 320, 240,
       "25/1"},
      {CViewMaker::kMenuCodec + 2, CViewMaker::kMenuSize + 0, CViewMaker::kMenuFrame + 0, "anim.gif", "gif", 320, 240,
       "15/1"},
      {CViewMaker::kMenuCodec + 3, 0, CViewMaker::kMenuFrame + 1, "sound.mp3", "mp3", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CViewMaker* maker = Open();
    ASSERT_NE(maker, nullptr);
    Choose(maker, 0, c.codecId);
    if (c.sizeId) Choose(maker, 1, c.sizeId);
    Choose(maker, 3, c.frameId);
    // The range 0.5 s .. 2.5 s.
    ASSERT_EQ(maker->SetRange(500, 2500), 0);
    const std::string file = out + c.name;
    std::vector<int32_t> seen;
    PressExport(maker, file);
    ASSERT_TRUE(PumpUntil(
        [&] {
          if (seen.empty() || seen.back() != maker->GetPercent()) seen.push_back(maker->GetPercent());
          return maker->IsFinished();
        },
        120000));
    EXPECT_TRUE(maker->Succeeded());
    // The progress display advanced and showed the length and size line.
    // Sound alone is written in a few large steps.
    EXPECT_GE(seen.size(), c.width ? 3u : 2u);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_EQ(maker->GetPercent(), 100);
    EXPECT_NE(maker->GetSizeLine().find("2"), std::string::npos) << maker->GetSizeLine();
    EXPECT_NE(maker->GetSizeLine().find("  -  "), std::string::npos) << maker->GetSizeLine();
    EXPECT_NE(maker->GetStatusLine().find("100%"), std::string::npos) << maker->GetStatusLine();
    // The movie is in the index.
    EXPECT_NE(MovieIndex().find(c.name), std::string::npos);
    maker->RequestClose();
    ASSERT_TRUE(PumpUntil([&] { return view->exportDialog == nullptr; }, 10000));
    EXPECT_TRUE(inst->IsEditing());

    const std::string streams =
        Probe({"-show_entries", "stream=codec_name,width,height,r_frame_rate", "-of", "csv=p=0"}, file);
    EXPECT_NE(streams.find(c.codec), std::string::npos) << streams;
    if (c.width) {
      char want[64];
      snprintf(want, sizeof(want), "%s,%d,%d,%s", c.codec, c.width, c.height, c.rate);
      EXPECT_NE(streams.find(want), std::string::npos) << streams;
    }
    const double seconds = std::atof(Probe({"-show_entries", "format=duration", "-of", "csv=p=0"}, file).c_str());
    EXPECT_NEAR(seconds, 2.0, 0.15) << c.name;
  }
}

TEST_F(ExportDialog, FourKOnAPortraitDraftAndTheQualitySlider) {
  LoadClip(360, 640);
  CViewMaker* maker = Open();
  ASSERT_NE(maker, nullptr);
  Choose(maker, 0, CViewMaker::kMenuCodec + 0);
  Choose(maker, 1, CViewMaker::kMenuSize + 4);
  // 9 x 2160 / 16 = 1215, kept even by the engine.
  EXPECT_EQ(EngineInt(1), 1214);
  EXPECT_EQ(EngineInt(2), 2160);
  // Custom quality: the slider at its value, then moved to 0 sends 101.
  Choose(maker, 2, CViewMaker::kMenuQuality + 3);
  ASSERT_NE(maker->GetSlider(), nullptr);
  EXPECT_TRUE(maker->GetSlider()->IsShow());
  EXPECT_EQ(maker->GetCombo(2)->GetText(), "");
  maker->OnChildValue(maker->GetSlider(), CViewSlider::kValueDragged, 0.0, 0);
  EXPECT_EQ(EngineInt(4), 101);
  Choose(maker, 2, CViewMaker::kMenuQuality + 0);
  EXPECT_EQ(EngineInt(4), 50);
  EXPECT_FALSE(maker->GetSlider()->IsShow());
  // A short range keeps the 4K export small; a name without extension
  // gets ".mp4".
  ASSERT_EQ(maker->SetRange(0, 240), 0);
  PressExport(maker, out + "tall");
  ASSERT_TRUE(PumpUntil([&] { return maker->IsFinished(); }, 120000));
  EXPECT_TRUE(maker->Succeeded());
  EXPECT_STREQ(maker->GetOutputPath(), (out + "tall.mp4").c_str());
  EXPECT_EQ(std::string(inst->outputPath), out);
  EXPECT_EQ(
      Probe({"-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0"}, out + "tall.mp4"),
      "1214,2160\n");
  // Back to the native size for the next dialog of this view state.
  Choose(maker, 1, CViewMaker::kMenuSize + 0);
}

TEST_F(ExportDialog, CancelMidExportLeavesNoFileAndNoEntry) {
  LoadClip();
  CViewMaker* maker = Open();
  ASSERT_NE(maker, nullptr);
  Choose(maker, 0, CViewMaker::kMenuCodec + 0);
  const std::string file = out + "cancelled.mp4";
  PressExport(maker, file);
  ASSERT_TRUE(PumpUntil([&] { return maker->GetPercent() > 0; }, 60000));
  ASSERT_FALSE(maker->IsFinished());
  ASSERT_TRUE(PumpUntil([&] { return FileGetSizeAppRel(file.c_str()) > 0 || maker->IsFinished(); }, 60000));
  ASSERT_FALSE(maker->IsFinished()) << "the export ended before it could be cancelled";
  CViewBase* stop = maker->GetChildById(CViewMaker::kIdStop);
  ASSERT_NE(stop, nullptr);
  EXPECT_STREQ(stop->GetTitle(), inst->GetText("qorCancel", "Cancel"));
  maker->OnChildEvent(stop, 1002);
  ASSERT_TRUE(PumpUntil([&] { return view->exportDialog == nullptr; }, 10000));
  Pump(300);
  struct stat st;
  EXPECT_NE(stat(file.c_str(), &st), 0) << "the partial file was left";
  EXPECT_EQ(MovieIndex().find("cancelled"), std::string::npos);
  EXPECT_TRUE(inst->IsEditing());
}

TEST_F(ExportDialog, CancelledSaveDialogStartsNothing) {
  LoadClip();
  CViewMaker* maker = Open();
  ASSERT_NE(maker, nullptr);
  unlink(answer.c_str());
  CViewBase* start = maker->GetChildById(CViewMaker::kIdStart);
  ASSERT_NE(start, nullptr);
  maker->OnChildEvent(start, 1002);
  ASSERT_TRUE(maker->IsChoosingFile());
  ASSERT_TRUE(PumpUntil([&] { return !maker->IsChoosingFile(); }, 10000));
  Pump(300);
  EXPECT_EQ(maker->GetExportPosition(), -1);
  EXPECT_FALSE(maker->IsExportRunning());
  EXPECT_TRUE(start->IsShow());
  // The proposal stays; closing records nothing.
  EXPECT_NE(std::string(maker->GetOutputPath()).find("qor_"), std::string::npos);
  const std::string proposal = maker->GetOutputPath();
  maker->RequestClose();
  ASSERT_TRUE(PumpUntil([&] { return view->exportDialog == nullptr; }, 10000));
  EXPECT_EQ(MovieIndex().find("qor_"), std::string::npos);
  struct stat st;
  EXPECT_NE(stat(proposal.c_str(), &st), 0);
}

TEST_F(ExportDialog, RangeHandlesDragWithinTheMovie) {
  LoadClip();
  CViewMaker* maker = Open();
  ASSERT_NE(maker, nullptr);
  maker->Draw(true);
  const qorRect bar = maker->GetBarRect();
  const int32_t left = maker->GetScreenLeft(), top = maker->GetScreenTop();
  const int32_t barW = bar.right - bar.left;
  const int64_t dur = inst->duration;
  ASSERT_GT(dur, 0);
  // Hover the start handle, then drag it to a third of the bar.
  const int32_t y = top + bar.top + 5;
  maker->DispatchMouse(1003, left + bar.left - 2, y, 0, 0);
  EXPECT_EQ(maker->GetDragMode(), 4);
  maker->DispatchMouse(1003, left + bar.left + barW / 3, y, 1, 0);
  EXPECT_EQ(maker->GetRangeStart(), dur * (barW / 3) / barW);
  // Past the end: 1000 ms before it.
  maker->DispatchMouse(1003, left + bar.right + 50, y, 1, 0);
  EXPECT_EQ(maker->GetRangeStart(), maker->GetRangeEnd() - 1000);
  // The end handle never goes beyond the duration.
  maker->Draw(true);
  const int32_t xe = left + bar.left + (int32_t)(barW * maker->GetRangeEnd() / dur);
  maker->DispatchMouse(1003, xe + 2, y, 0, 0);
  EXPECT_EQ(maker->GetDragMode(), 6);
  maker->DispatchMouse(1003, left + bar.right + 80, y, 1, 0);
  EXPECT_EQ(maker->GetRangeEnd(), dur);
}

TEST_F(ExportDialog, VersionCheckAgainstALoopbackServer) {
  LoadClip();
  std::string body = "143";
  velmo_test::ScriptServer server([&](const std::string&) {
    velmo_test::NetReply reply;
    velmo_test::NetPiece piece;
    piece.data =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    reply.pieces.push_back(piece);
    reply.close = true;
    return reply;
  });
  const std::string settings = env.data() + CViewTopBar::kSettingsFile;
  auto boxText = [&]() -> std::string {
    CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(view->messageBox);
    return box && box->IsShow() ? box->GetMessage() : std::string();
  };
  // No host: no connection, the own build counts as the newest.
  unlink(settings.c_str());
  EXPECT_EQ(topBar->OpenLink(CViewTopBar::kLinkUpdate), 0);
  Pump(300);
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(boxText(), inst->GetText("qorLatestVersion", "Latest Version"));
  view->messageBox->SetShow(false);

  std::ofstream(settings) << "{\"versionHost\": \"127.0.0.1:" << server.port() << "\"}";
  struct Case {
    const char* body;
    const char* key;
    const char* def;
  } cases[] = {{"143", "qorUpdateVersion", "Update Version"},
               {"142", "qorLatestVersion", "Latest Version"},
               {"garbage", "qorLatestVersion", "Latest Version"}};
  for (const Case& c : cases) {
    body = c.body;
    const int32_t begin = TimeGetTick();
    EXPECT_EQ(topBar->CheckVersion(), 0);
    // The interface does not wait for the answer.
    EXPECT_LT(TimeGetTick() - begin, 500);
    ASSERT_TRUE(PumpUntil([&] { return !topBar->IsCheckingVersion() && !boxText().empty(); }, 10000)) << c.body;
    EXPECT_EQ(boxText(), inst->GetText(c.key, c.def)) << c.body;
    if (std::string(c.body) == "143") {
      // Yes opens the progress box.
      CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(view->messageBox);
      EXPECT_EQ(box->GetMode(), 6);
      topBar->OnChildNotify(box, CViewMsgBox::kNotifyAnswer, 0x10000096, 6);
      EXPECT_TRUE(box->IsShow());
      EXPECT_EQ(box->GetMode(), 3);
    }
    view->messageBox->SetShow(false);
  }
  EXPECT_GE(server.connections(), 3);
  EXPECT_NE(server.requests().at(0).find("GET /app/qorViewVer.php"), std::string::npos);
}

TEST_F(ExportDialog, ZoomCyclesAndLinksAreWebOnly) {
  EXPECT_FLOAT_EQ(CViewTopBar::NextUiScale(1.0f), 1.25f);
  EXPECT_FLOAT_EQ(CViewTopBar::NextUiScale(1.25f), 1.5f);
  EXPECT_FLOAT_EQ(CViewTopBar::NextUiScale(1.5f), 1.0f);
  EXPECT_FLOAT_EQ(CViewTopBar::NextUiScale(1.1f), 1.0f);
  // Wide enough that the view stays above its minimum size at 1.5.
  glfwSetWindowSize(gl.window(), 1600, 900);
  Pump(300);
  view->Resize(1600, 900);
  const int32_t w = view->GetWidth();
  for (float want : {1.25f, 1.5f, 1.0f}) {
    EXPECT_EQ(topBar->CycleUiScale(), 0);
    EXPECT_FLOAT_EQ(view->zoomSclx, want);
    EXPECT_NEAR(inst->scaleX, want, 0.001);
    EXPECT_NEAR(view->GetWidth(), (int)(1600 / want), 2);
    // The panes follow: the bar spans the view.
    EXPECT_EQ(topBar->GetWidth(), view->GetWidth());
    CViewBase* close = static_cast<CViewBase*>(topBar->FindById(CViewTopBar::kIdClose));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->GetRect().left, view->GetWidth() - 36);
  }
  EXPECT_NEAR(view->GetWidth(), w, 2);
  EXPECT_TRUE(CViewTopBar::IsWebLink("https://example.invalid/product/592912"));
  EXPECT_TRUE(CViewTopBar::IsWebLink("http://example.invalid/"));
  EXPECT_FALSE(CViewTopBar::IsWebLink("file:///etc/passwd"));
  EXPECT_FALSE(CViewTopBar::IsWebLink("--help"));
  EXPECT_FALSE(CViewTopBar::IsWebLink("https://a b"));
  EXPECT_FALSE(CViewTopBar::IsWebLink(""));
  // A helper that is not there does not start.
  EXPECT_EQ(CViewTopBar::Spawn(env.tmp.path() + "missing/qoraux", {"x"}, false), qor::kErrFailed);
}

TEST_F(ExportDialog, InterfaceEventsOfTheHandler) {
  LoadClip();
  // Draft saved: the notice shows, and the event it queues clears it.
  qorEventItem saved = {};
  saved.code = CViewMain::kEvDraftSaved;
  saved.value = 1;
  EXPECT_EQ(view->OnEvent(&saved), 0);
  EXPECT_EQ(topBar->StatusText(), inst->GetText("qorDraftSaved", "Draft saved!"));
  ASSERT_TRUE(PumpUntil([&] { return topBar->StatusText().empty(); }, 5000));

  // Auto-scroll at 40 ms per pixel: 640 ms per pass, the play head along.
  inst->zoom = 40.0;
  inst->boardWidth = 500;
  inst->viewStart = 0;
  inst->viewEnd = 20000;
  inst->playPos = 1000;
  qorEventItem scroll = {};
  scroll.code = CViewMain::kEvAutoScroll;
  scroll.value = 1;
  scroll.param = 640;
  EXPECT_EQ(view->OnEvent(&scroll), 0);
  EXPECT_EQ(inst->viewStart, 640);
  EXPECT_EQ(inst->viewEnd, 640 + 500 * 40);
  EXPECT_EQ(inst->playPos, 1640);
  // Backwards it stops at 0.
  scroll.value = -1;
  scroll.param = -2000;
  EXPECT_EQ(view->OnEvent(&scroll), 0);
  EXPECT_EQ(inst->viewStart, 0);

  // The end of a play range: a negative time pauses; a time plays again.
  qorEventItem range = {};
  range.code = CViewMovieCvs::kEvRangeEnd;
  range.param = 500;
  EXPECT_EQ(view->OnEvent(&range), 0);
  EXPECT_TRUE(inst->IsPlaying());
  range.param = -1;
  EXPECT_EQ(view->OnEvent(&range), 0);
  EXPECT_TRUE(PumpUntil([&] { return inst->IsEditing(); }, 5000));

  // Scrubbing with the pointer at rest moves the play head.
  qorEventItem scrub = {};
  scrub.code = CViewMain::kEvScrub;
  scrub.value = 1;
  scrub.param = 1200;
  EXPECT_EQ(view->OnEvent(&scrub), 0);
  EXPECT_EQ(inst->playPos, 1200);
  scrub.value = 0;
  scrub.param = 300;
  EXPECT_EQ(view->OnEvent(&scrub), 0);
  EXPECT_EQ(inst->playPos, 1200);
}

// The movie panel's export page in the property pane.
CViewPropMovieExport* ExportPage(CViewBase* view) {
  if (!view) return nullptr;
  if (CViewPropMovieExport* page = dynamic_cast<CViewPropMovieExport*>(view)) return page;
  POSITION pos = view->Children().GetHeadPosition();
  while (pos)
    if (CViewPropMovieExport* page = ExportPage(view->Children().GetNext(pos))) return page;
  return nullptr;
}

TEST_F(ExportDialog, MoviePanelSettingsAreTheExportsSizeAndRate) {
  LoadClip();
  CViewPropMovieExport* page = ExportPage(view.get());
  ASSERT_NE(page, nullptr) << "no movie panel in the property pane";
  // 480p and 30 frames a second on the movie panel.
  page->Choose(0x10001201);
  page->Choose(0x10001402);
  CViewMaker* maker = Open();
  ASSERT_NE(maker, nullptr);
  ASSERT_EQ(maker->SetRange(0, 1000), 0);
  const std::string file = out + "panel.mp4";
  PressExport(maker, file);
  ASSERT_TRUE(PumpUntil([&] { return maker->IsFinished(); }, 120000));
  EXPECT_TRUE(maker->Succeeded());
  maker->RequestClose();
  ASSERT_TRUE(PumpUntil([&] { return view->exportDialog == nullptr; }, 10000));
  const std::string streams =
      Probe({"-select_streams", "v:0", "-show_entries", "stream=width,height,r_frame_rate", "-of", "csv=p=0"}, file);
  EXPECT_NE(streams.find("854,480,30/1"), std::string::npos) << streams;
}

// The export presets belong to one view state: when the editor's view goes,
// they go too, so a view state made later at the same address (the next
// window of the process, or the next test) does not export at the size an
// earlier dialog chose.
TEST_F(ExportDialog, PresetsEndWithTheirView) {
  LoadClip();
  CViewMaker* maker = Open();
  ASSERT_NE(maker, nullptr);
  EXPECT_EQ(320, CViewMaker::Presets(inst).exportWidth);
  maker->RequestClose();
  ASSERT_TRUE(PumpUntil([&] { return view->exportDialog == nullptr; }, 10000));
  CViewInst* gone = inst;
  view.reset();
  EXPECT_EQ(0, CViewMaker::Presets(gone).exportWidth);
  CViewMaker::ForgetPresets(gone);
}

TEST_F(ExportDialog, PlayRangeOfThePanelsPlaysOnceAndStopsAtItsEnd) {
  LoadClip();
  ASSERT_NE(movie->Canvas(), nullptr);
  // The animation panel chose 500..1500 ms and asks for it to play.
  PropSetPlayRange(inst, 500, 1500);
  qorEventItem range = {};
  range.code = CViewMovieCvs::kEvRangeEnd;
  range.param = 500;
  EXPECT_EQ(view->OnEvent(&range), 0);
  EXPECT_TRUE(inst->IsPlaying());
  EXPECT_EQ(movie->Canvas()->GetPlayRangeStart(), 500);
  EXPECT_EQ(movie->Canvas()->GetPlayRangeEnd(), 1500);
  // The canvas reports the end of the range; playback stops there, well
  // before the 3 s clip ends, and the range is cleared.
  ASSERT_TRUE(PumpUntil([&] { return inst->IsEditing(); }, 30000));
  EXPECT_LT(inst->playPos, 2500);
  int64_t start = -1, end = -1;
  PropGetPlayRange(inst, &start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(movie->Canvas()->GetPlayRangeEnd(), 0);
}

TEST_F(ExportDialog, ClosingTheEditorMidExportStopsItFirst) {
  LoadClip();
  CViewMaker* maker = Open();
  ASSERT_NE(maker, nullptr);
  const std::string file = out + "closed.mp4";
  PressExport(maker, file);
  ASSERT_TRUE(PumpUntil([&] { return maker->GetPercent() > 0; }, 60000));
  ASSERT_FALSE(maker->IsFinished());
  // The main view goes with the export running: the canvas stops it before
  // the dialog it reads is deleted, and the unfinished file is removed.
  view.reset();
  struct stat st;
  EXPECT_NE(stat(file.c_str(), &st), 0);
}

// The batch panel's start: each listed clip is exported in turn, alone, to
// "<source without extension>_qorb.mp4" through the export dialog and the
// main view's queue; an entry that cannot be exported is reported and the
// entries after it still run; the dialog closes at the end and the next
// export is an ordinary one again. The last entry, a blue clip, runs past
// the end of the board's 3 s clip: its output is the entry alone, blue to
// its end.
TEST_F(ExportDialog, BatchExportsEachListedClipBesideItsSource) {
  LoadClip();
  const std::string dir = env.tmp.path() + "batch.clips/";
  DirCreatePath(dir.c_str());
  const std::string first = dir + "first.take.mp4", broken = dir + "broken.mp4", second = dir + "second.mp4";
  ASSERT_EQ(0, velmo_test::RunProgram({"cp", velmo_test::VideoClip(2, 160, 120), first}));
  const std::string blue = velmo_test::MakeMedia(
      "blue_160x120_4s.mp4", {"-f", "lavfi", "-i", "color=c=0x0000FF:size=160x120:rate=25:duration=4", "-f", "lavfi",
                              "-i", "sine=frequency=880:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset",
                              "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  ASSERT_EQ(0, velmo_test::RunProgram({"cp", blue, second}));
  std::ofstream(broken) << "this is not a movie";

  CViewMedia* media = dynamic_cast<CViewMedia*>(view->mediaPane);
  ASSERT_NE(media, nullptr);
  ASSERT_EQ(0, media->ShowLocalPanel("qorMediaLocalBatch.json", 25));
  CViewMediaBatch* panel = dynamic_cast<CViewMediaBatch*>(media->GetCurrentPanel());
  ASSERT_NE(panel, nullptr);
  // Each import goes to the top of the list; the export runs from the top.
  for (const std::string& f : {second, broken, first}) ASSERT_EQ(0, panel->AddItem(f.c_str(), 1));

  ASSERT_EQ(0, panel->SortItems(0, 0));
  ASSERT_NE(view->exportDialog, nullptr);
  EXPECT_TRUE(CViewMaker::Presets(inst).batchExport);
  // A second start while the dialog is open is refused.
  EXPECT_EQ(qor::kErrState, panel->SortItems(0, 0));
  ASSERT_TRUE(PumpUntil([&] { return view->exportDialog == nullptr; }, 300000)) << "the batch never ended";
  EXPECT_TRUE(inst->IsEditing());
  EXPECT_FALSE(CViewMaker::Presets(inst).batchExport);

  const std::vector<CViewMain::BatchResult>& results = view->GetBatchResults();
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(dir + "first.take_qorb.mp4", results[0].output);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(dir + "broken_qorb.mp4", results[1].output);
  EXPECT_FALSE(results[1].ok);
  EXPECT_EQ(dir + "second_qorb.mp4", results[2].output);
  EXPECT_TRUE(results[2].ok);
  EXPECT_EQ(FileGetSizeAppRel(results[1].output.c_str()), 0);
  struct Want {
    std::string file;
    double seconds;
  } wants[] = {{results[0].output, 2.0}, {results[2].output, 4.0}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.file);
    const double seconds = std::atof(Probe({"-show_entries", "format=duration", "-of", "csv=p=0"}, w.file).c_str());
    EXPECT_NEAR(seconds, w.seconds, 0.15);
    EXPECT_NE(Probe({"-show_entries", "stream=codec_name", "-of", "csv=p=0"}, w.file).find("h264"), std::string::npos);
  }
  // The blue entry's picture, averaged to one pixel, before and after the
  // board clip's end: blue, never the board's test pattern.
  for (const char* at : {"1.0", "3.5"}) {
    SCOPED_TRACE(at);
    std::string px;
    ASSERT_EQ(0, velmo_test::RunProgram({"ffmpeg", "-v", "error", "-ss", at, "-i", results[2].output, "-frames:v", "1",
                                         "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                        &px));
    ASSERT_EQ(px.size(), 3u);
    EXPECT_LT((uint8_t)px[0], 40);
    EXPECT_LT((uint8_t)px[1], 40);
    EXPECT_GT((uint8_t)px[2], 200);
  }
  // Its sound is the entry's 880 Hz tone, not the board clip's 440 Hz one:
  // the mean level above 700 Hz beats the level below 600 Hz.
  auto level = [&](const std::string& filter) {
    std::string out;
    velmo_test::RunProgram({"ffmpeg", "-v", "info", "-nostats", "-i", results[2].output, "-vn", "-af",
                            filter + ",volumedetect", "-f", "null", "-"},
                           &out, true);
    const size_t at = out.find("mean_volume:");
    return at == std::string::npos ? -1000.0 : std::atof(out.c_str() + at + 12);
  };
  EXPECT_GT(level("highpass=f=700,highpass=f=700"), level("lowpass=f=600,lowpass=f=600") + 6.0);
  // Batch outputs are not recorded as exported movies.
  EXPECT_EQ(MovieIndex().find("_qorb"), std::string::npos);
}
