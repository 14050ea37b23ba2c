// The canvas with the real engine: what it shows for an empty board and for
// a clip, the events of playback, the bar's steps, ratio and speed menus,
// hiding and showing, snapshots and the export hand-shake.
#include "MonitorTestUtil.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/MediaUrl.h"
#include "support/TempDir.h"
#include "view/ViewMenu.h"

using namespace monitor_test;

namespace {

class Canvas : public MonitorFixture {};

// Which X window is the parent of the canvas window.
Window ParentOf(Window w) {
  Display* d = XOpenDisplay(nullptr);
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  XQueryTree(d, w, &root, &parent, &kids, &n);
  if (kids) XFree(kids);
  XCloseDisplay(d);
  return parent;
}

bool Geometry(Window w, int* x, int* y, int* width, int* height) {
  Display* d = XOpenDisplay(nullptr);
  Window root = 0;
  unsigned int gw = 0, gh = 0, border = 0, depth = 0;
  bool ok = XGetGeometry(d, w, &root, x, y, &gw, &gh, &border, &depth);
  XCloseDisplay(d);
  *width = (int)gw;
  *height = (int)gh;
  return ok;
}

}  // namespace

TEST_F(Canvas, SitsOverTheMonitorPaneAndShowsGreyForAnEmptyBoard) {
  // A child of the main window, exactly over the canvas view.
  EXPECT_EQ(ParentOf(CanvasX()), glfwGetX11Window(gl.window()));
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(Geometry(CanvasX(), &x, &y, &w, &h));
  EXPECT_EQ(x, canvas->GetScreenLeft());
  EXPECT_EQ(y, canvas->GetScreenTop());
  EXPECT_EQ(w, canvas->GetWidth());
  EXPECT_EQ(h, canvas->GetHeight());
  EXPECT_EQ(y, movie->GetScreenTop() + 38);
  EXPECT_EQ(h, movie->GetHeight() - 50 - 38);

  view->ClearSeen();
  canvas->Refresh(true, 3);
  ASSERT_TRUE(PumpUntil([&] { return canvas->PendingDraws() == 0; }, 3000));
  Pump(200);
  std::vector<uint8_t> px = GrabWindow(CanvasX(), w / 2, h / 2, 1, 1);
  ASSERT_EQ(px.size(), 3u);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], 13, 2) << c;  // 0.05 grey
  EXPECT_TRUE(view->Events(CViewMovieCvs::kEvFrameShown).empty());
}

TEST_F(Canvas, ShowsTheDecodedFrameAtThePlayHead) {
  LoadClip();
  qorRect pic = canvas->GetPictureRect();
  const int pw = pic.right - pic.left, ph = pic.bottom - pic.top;
  // 4:3 in the pane: the picture fills the height, centred.
  EXPECT_EQ(ph, canvas->GetHeight());
  EXPECT_NEAR(pw, canvas->GetHeight() * 4 / 3, 1);
  for (int64_t t : {1000, 1520}) {
    ASSERT_TRUE(ShowAt(t)) << t;
    EXPECT_EQ(inst->playPos, t);
    std::vector<uint8_t> want = DecodedFrame(Clip(), t / 1000.0, pw, ph);
    EXPECT_GE(PictureMatch(want), 30.0) << t;
  }
  // The frame event carries the canvas, the time 0 while editing.
  std::vector<Seen> shown = view->Events(CViewMovieCvs::kEvFrameShown);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().param, 0);
}

TEST_F(Canvas, HidingPresentsTheSamePictureAndShowingIsNeverStale) {
  LoadClip();
  ASSERT_TRUE(ShowAt(1000));
  qorRect pic = canvas->GetPictureRect();
  const int pw = pic.right - pic.left, ph = pic.bottom - pic.top;
  std::vector<uint8_t> want = DecodedFrame(Clip(), 1.0, pw, ph);
  std::vector<uint8_t> onScreen;
  ASSERT_GE(PictureMatch(want, &onScreen), 30.0);

  canvas->SetShow(false);
  EXPECT_FALSE(canvas->IsShown());
  AVFrame* bmp = canvas->GetBitmap();
  ASSERT_NE(bmp, nullptr);
  // The bitmap holds the GL picture top-down, the right way up.
  std::vector<uint8_t> fromBitmap((size_t)pw * ph * 3);
  for (int r = 0; r < ph; ++r)
    for (int c = 0; c < pw; ++c)
      for (int k = 0; k < 3; ++k)
        fromBitmap[((size_t)r * pw + c) * 3 + k] =
            bmp->data[0][(size_t)(pic.top + r) * bmp->linesize[0] + (pic.left + c) * 4 + k];
  EXPECT_GE(Psnr(fromBitmap, onScreen), 40.0);
  EXPECT_GE(Psnr(fromBitmap, want), 30.0);
  std::vector<uint8_t> flipped(fromBitmap.size());
  for (int r = 0; r < ph; ++r)
    std::copy(fromBitmap.begin() + (size_t)r * pw * 3, fromBitmap.begin() + (size_t)(r + 1) * pw * 3,
              flipped.begin() + (size_t)(ph - 1 - r) * pw * 3);
  EXPECT_LT(Psnr(flipped, want), 25.0);

  // Moved while hidden: the window comes back with the new time's picture.
  inst->playPos = 1600;
  canvas->SetShow(true);
  EXPECT_TRUE(canvas->IsShown());
  std::vector<uint8_t> later = DecodedFrame(Clip(), 1.6, pw, ph);
  std::vector<uint8_t> first = GrabWindow(CanvasX(), pic.left, pic.top, pw, ph);
  EXPECT_GE(Psnr(first, later), 30.0) << "the window showed before its new frame";
}

TEST_F(Canvas, HideShowCyclesKeepThePictureAndAnEditWhileHiddenIsShown) {
  LoadClip();
  ASSERT_TRUE(ShowAt(1000));
  qorRect pic = canvas->GetPictureRect();
  const int pw = pic.right - pic.left, ph = pic.bottom - pic.top;
  const std::vector<uint8_t> want = DecodedFrame(Clip(), 1.0, pw, ph);
  // Repeated cycles without a change keep showing the frame at the time.
  for (int i = 0; i < 3; ++i) {
    canvas->SetShow(false);
    canvas->SetShow(true);
    EXPECT_GE(Psnr(GrabWindow(CanvasX(), pic.left, pic.top, pw, ph), want), 30.0) << i;
  }
  // The clip replaced by a red one while hidden, at the same time: the
  // window comes back with the red picture, not the one drawn before.
  canvas->SetShow(false);
  void* track = bridge->GetTrack(1);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(bridge->DeleteItem(bridge->GetItemAt(track, 0)), 0);
  const std::string red = velmo_test::MakeMedia(
      "monitor_red_320.mp4",
      {"-f", "lavfi", "-i", "color=c=red:size=320x240:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_NE(bridge->AddItem(track, red.c_str(), 1, 0), nullptr);
  canvas->SetShow(true);
  // Read without pumping the interface: no later redraw request can cover
  // a stale picture (the server may show the frame a moment later).
  std::vector<uint8_t> shot;
  for (int i = 0; i < 20; ++i) {
    shot = GrabWindow(CanvasX(), pic.left + pw / 2, pic.top + ph / 2, 1, 1);
    if (shot.size() == 3 && shot[0] > 200 && shot[1] < 60) break;
    usleep(50000);
  }
  ASSERT_EQ(shot.size(), 3u);
  EXPECT_GT(shot[0], 200);
  EXPECT_LT(shot[1], 60);
  EXPECT_LT(shot[2], 60);
}

TEST_F(Canvas, PlaybackPostsRisingTimesAndTheEndOfTheMovie) {
  LoadClip();
  ASSERT_TRUE(ShowAt(0));
  view->ClearSeen();
  ASSERT_EQ(bar->Play(), 0);
  EXPECT_TRUE(inst->IsPlaying());
  // The end posts 0x12000002 (argument -1); the main view pauses.
  ASSERT_TRUE(PumpUntil([&] { return !view->Events(CViewMovieCvs::kEvMovieEnd).empty(); }, 15000));
  ASSERT_TRUE(PumpUntil([&] { return inst->IsEditing(); }, 3000));
  std::vector<Seen> ends = view->Events(CViewMovieCvs::kEvMovieEnd);
  EXPECT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].param, -1);
  std::vector<Seen> frames = view->Events(CViewMovieCvs::kEvFrameShown);
  ASSERT_GE(frames.size(), 10u);
  // The clock only moves on (the first frames may repeat the start).
  int64_t last = -1;
  int distinct = 0;
  for (const Seen& s : frames) {
    EXPECT_GE(s.param, last);
    distinct += s.param > last;
    last = s.param;
  }
  EXPECT_GE(distinct, 10);
  // Played into the clip's second half and not past its end. A busy machine
  // drops frames, so the last one shown before the clock passed the end may
  // lie a few frames short of it (1641 ms of 2000 was seen at load 40).
  EXPECT_GE(last, 1000);
  EXPECT_LE(last, 2100);
}

TEST_F(Canvas, PlayRangeEndIsPostedOnceTheClockPassesIt) {
  LoadClip();
  ASSERT_TRUE(ShowAt(0));
  canvas->SetPlayRange(0, 1000);
  view->ClearSeen();
  ASSERT_EQ(bar->Play(), 0);
  ASSERT_TRUE(PumpUntil([&] { return !view->Events(CViewMovieCvs::kEvRangeEnd).empty(); }, 10000));
  // Frames were shown up to the range's end, none beyond end + 50 ms.
  int64_t latest = -1;
  for (const Seen& s : view->Events(CViewMovieCvs::kEvFrameShown)) {
    EXPECT_LT(s.param, 1050);
    latest = std::max(latest, s.param);
  }
  EXPECT_GE(latest, 900);
  EXPECT_EQ(view->Events(CViewMovieCvs::kEvRangeEnd)[0].param, -1);
  // The main view answers the end: playback pauses and the range is cleared.
  ASSERT_TRUE(PumpUntil([&] { return canvas->GetPlayRangeEnd() == 0 && !inst->IsPlaying(); }, 5000));
  ASSERT_TRUE(PumpUntil([&] { return canvas->PendingDraws() == 0; }, 5000));
  // While a range is in force a redraw request does nothing.
  canvas->SetPlayRange(0, 1000);
  EXPECT_EQ(canvas->Refresh(true, 3), 0);
  EXPECT_EQ(canvas->PendingDraws(), 0);
  canvas->SetPlayRange(-1, 0);
  EXPECT_EQ(view->Events(CViewMovieCvs::kEvRangeEnd).size(), 1u);
}

TEST_F(Canvas, BarButtonsPauseResumeAndStepAtBothEnds) {
  LoadClip();
  CViewBase* play = bar->Button(CViewMovieBar::kIdPlay);
  CViewBase* pause = bar->Button(CViewMovieBar::kIdPause);
  CViewBase* next = bar->Button(CViewMovieBar::kIdNext);
  CViewBase* prev = bar->Button(CViewMovieBar::kIdPrev);
  ASSERT_TRUE(play && pause && next && prev);
  EXPECT_TRUE(play->IsShow());
  EXPECT_FALSE(pause->IsShow());

  bar->OnChildEvent(play, kMouseLUp);
  EXPECT_TRUE(inst->IsPlaying());
  EXPECT_FALSE(play->IsShow());
  EXPECT_TRUE(pause->IsShow());
  int32_t running = -1;
  bridge->GetInfo(290, &running, nullptr, nullptr);
  EXPECT_EQ(running, 1);
  // Pressing while playing pauses the preview, the state stays playing.
  bar->OnChildEvent(pause, kMouseLUp);
  EXPECT_TRUE(inst->IsPlaying());
  bridge->GetInfo(290, &running, nullptr, nullptr);
  EXPECT_EQ(running, 0);
  Pump(50);
  EXPECT_TRUE(play->IsShow());
  bar->OnChildEvent(play, kMouseLUp);
  bridge->GetInfo(290, &running, nullptr, nullptr);
  EXPECT_EQ(running, 1);
  bar->Pause();
  EXPECT_TRUE(inst->IsEditing());

  const int64_t dur = bridge->GetDuration();
  inst->SetPlayPos(dur, 0, 0);
  bar->OnChildEvent(next, kMouseLUp);
  EXPECT_EQ(inst->playPos, dur);
  inst->SetPlayPos(1000, 0, 0);
  bar->OnChildEvent(next, kMouseLUp);
  EXPECT_EQ(inst->playPos, 1040);
  bar->OnChildEvent(prev, kMouseLUp);
  bar->OnChildEvent(prev, kMouseLUp);
  EXPECT_EQ(inst->playPos, 1000 - 40);
  inst->SetPlayPos(0, 0, 0);
  bar->OnChildEvent(prev, kMouseLUp);
  EXPECT_EQ(inst->playPos, 0);
}

TEST_F(Canvas, SpeedMenuPausesAndTheChoiceResumesAtTheNewSpeed) {
  LoadClip();
  ASSERT_EQ(bar->Play(), 0);
  CViewBase* speed = bar->Button(CViewMovieBar::kIdSpeed);
  ASSERT_NE(speed, nullptr);
  bar->OnChildEvent(speed, kMouseLUp);
  EXPECT_TRUE(inst->IsEditing());
  EXPECT_TRUE(bar->MenuPaused());
  ASSERT_NE(bar->GetMenu(), nullptr);
  EXPECT_EQ(bar->OnMenuChoice(0x10001281), 0);
  double v = 0;
  bridge->GetInfo(15, nullptr, nullptr, &v);
  EXPECT_DOUBLE_EQ(v, 2.0);
  EXPECT_STREQ(speed->GetTitle(), "2.0X");
  EXPECT_TRUE(inst->IsPlaying());
  bar->Pause();
  // Closing the menu without a choice leaves playback paused.
  ASSERT_EQ(bar->Play(), 0);
  bar->OnChildEvent(speed, kMouseLUp);
  ASSERT_NE(bar->GetMenu(), nullptr);
  bar->GetMenu()->Hide();
  EXPECT_TRUE(inst->IsEditing());
}

TEST_F(Canvas, RatioMenuReshapesTheMovieAndTheFirstEntryRestoresIt) {
  inst->movieWidth = 1920;
  inst->movieHeight = 1080;
  CViewBase* ratio = bar->Button(CViewMovieBar::kIdRatio);
  ASSERT_NE(ratio, nullptr);
  // Before any change the first entry only sets the title.
  EXPECT_EQ(bar->OnMenuChoice(0x10001261), 0);
  EXPECT_EQ(inst->movieWidth, 1920);
  EXPECT_EQ(bar->OnMenuChoice(0x10001263), 0);
  EXPECT_EQ(inst->movieWidth, 607);
  EXPECT_EQ(inst->movieHeight, 1080);
  int32_t code = 0;
  bridge->GetInfo(18, &code, nullptr, nullptr);
  EXPECT_EQ(code, (9 << 16) | 16);
  bar->Draw(false);
  EXPECT_STREQ(ratio->GetTitle(), "9:16");
  // The picture follows: a portrait letterbox.
  qorRect pic = canvas->GetPictureRect();
  EXPECT_LT(pic.right - pic.left, pic.bottom - pic.top);
  EXPECT_EQ(bar->OnMenuChoice(0x10001261), 0);
  EXPECT_EQ(inst->movieWidth, 1920);
  EXPECT_EQ(inst->movieHeight, 1080);
  bridge->GetInfo(18, &code, nullptr, nullptr);
  EXPECT_EQ(code, 0);
  bar->Draw(false);
  EXPECT_STREQ(ratio->GetTitle(), "原始");
  EXPECT_EQ(bar->SetRatio(0, 5), qor::kErrArg);
  EXPECT_EQ(bar->SetRatio(5, -1), qor::kErrArg);
}

TEST_F(Canvas, SnapshotHoldsThePictureAtMovieSize) {
  LoadClip();
  inst->SetPlayPos(1000, 0, 0);
  velmo_test::TempDir out;
  struct tm t = {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  const std::string path = out.file(CViewMovieTop::SnapshotName(t));
  EXPECT_EQ(path, out.file("qor_20240305_070809.jpg"));
  ASSERT_EQ(movie->Top()->SnapshotTo(path.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return FileGetSize(path.c_str()) > 0 && canvas->PendingDraws() == 0; }, 10000));
  std::string probe;
  velmo_test::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=width,height,codec_name", "-of", "csv=p=0", path}, &probe);
  EXPECT_EQ(probe, "mjpeg,320,240\n");
  // The JPEG holds the frame at the play head.
  std::vector<uint8_t> want = DecodedFrame(Clip(), 1.0, 320, 240);
  std::vector<uint8_t> got = DecodedFrame(path, 0, 320, 240);
  const double right = Psnr(got, want);
  EXPECT_GE(right, 25.0);
  EXPECT_GT(right, Psnr(got, DecodedFrame(Clip(), 0.2, 320, 240)) + 3.0);
  EXPECT_EQ(movie->Top()->SnapshotTo(nullptr), qor::kErrFailed);
}

namespace {
// The export dialog's side of the hand-shake.
class ExportDialog : public CMovieExportSource {
 public:
  qorRect GetPreviewRect() override { return {20, 40, 340, 220}; }
  int32_t GetDialogLeft() override { return 100; }
  int32_t GetDialogTop() override { return 80; }
  const char* GetOutputPath() override { return path.c_str(); }
  int64_t GetExportPosition() override { return 0; }
  uint32_t GetExportTexture() override { return 0; }
  std::string path;
};
}  // namespace

TEST_F(Canvas, ExportHandShakeWritesTheMovie) {
  LoadClip();
  velmo_test::TempDir out;
  ExportDialog dialog;
  dialog.path = out.file("movie.mp4");
  canvas->SetExportSource(&dialog);
  ASSERT_EQ(canvas->ShowForExport(), 0);
  // Over the dialog's preview rectangle.
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(Geometry(CanvasX(), &x, &y, &w, &h));
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 120);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 180);
  inst->SetState(CViewInst::kStateExport);
  ASSERT_EQ(canvas->BeginExport(), 0);
  ASSERT_TRUE(PumpUntil([&] { return !view->Events(0x16000002).empty(); }, 60000));
  EXPECT_EQ(canvas->EndExport(), 0);
  inst->SetState(CViewInst::kStateEditing);
  canvas->SetExportSource(nullptr);
  canvas->SetShow(true);
  std::string probe;
  velmo_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", dialog.path},
                         &probe);
  EXPECT_NEAR(std::atof(probe.c_str()), 2.0, 0.1) << probe;
  // The window is back over the pane.
  ASSERT_TRUE(Geometry(CanvasX(), &x, &y, &w, &h));
  EXPECT_EQ(x, canvas->GetScreenLeft());
  EXPECT_EQ(w, canvas->GetWidth());
}

TEST_F(Canvas, EveryExportOfTheDialogIsDrawnOverItsPreview) {
  velmo_test::TempDir out;
  ExportDialog dialog;
  dialog.path = out.file("movie.mp4");
  canvas->SetExportSource(&dialog);
  ASSERT_EQ(canvas->ShowForExport(), 0);
  // Between two exports of one dialog (a batch's entries) the monitor fits
  // its picture to the next entry, which puts the window over the pane.
  canvas->FitPicture();
  ASSERT_EQ(canvas->BeginExport(), 0);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(Geometry(CanvasX(), &x, &y, &w, &h));
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 120);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 180);
  canvas->SetExportSource(nullptr);
  canvas->SetShow(true);
}

TEST_F(Canvas, EndExportGivesUpWhenTheThreadCannotAcknowledge) {
  // Not in the export state: no export pass runs to acknowledge the stop.
  ASSERT_EQ(canvas->BeginExport(), 0);
  inst->SetState(CViewInst::kStateNone);
  const int32_t begin = TimeGetTick();
  EXPECT_EQ(canvas->EndExport(), qor::kErrPending);
  EXPECT_GE(TimeGetTick() - begin, CViewMovieCvs::kExportWaitMs - 50);
  inst->SetState(CViewInst::kStateEditing);
}

TEST_F(Canvas, AReadBackNotServedInTimeIsReportedAndItsBitmapLeftAlone) {
  // Out of the editing state the canvas thread serves no read-back: the
  // media preview's request gives up after its wait and says so, as the
  // thread may still be writing the bitmap once it gets to it.
  inst->SetState(CViewInst::kStateNone);
  qorRenderFrame frame;
  frame.time = 0;
  EXPECT_EQ(canvas->RequestDraw(&frame), qor::kErrPending);
  inst->SetState(CViewInst::kStateEditing);
  // Back to editing: the waiting read-back and a new one are served. A busy
  // machine may keep the canvas thread from serving one within its wait, which
  // it reports as pending: a person's preview simply asks again.
  int32_t served = qor::kErrPending;
  for (int tries = 0; tries < 25 && served == qor::kErrPending; tries++) served = canvas->RequestDraw(&frame);
  EXPECT_EQ(served, 0);
  ASSERT_NE(canvas->GetPreviewBitmap(), nullptr);
  EXPECT_GT(canvas->GetPreviewBitmap()->width, 0);
}

TEST_F(Canvas, TheEditorsBridgeSavesUndoesAndSeeksOnTheCanvasThread) {
  // The view state's engine link is the adapter the editor registered.
  ASSERT_NE(inst->engn, nullptr);
  EXPECT_EQ(view->CanvasLink()->GetBridge(), bridge);
  LoadClip();
  const std::string project = std::string(inst->draftFolder) + inst->draftName + ".qor";
  EXPECT_EQ(inst->SaveProject(nullptr, false), 0);
  // The deferred save runs on the canvas thread's next pass.
  ASSERT_TRUE(PumpUntil([&] { return FileGetSize(project.c_str()) > 0; }, 5000)) << project;
  EXPECT_TRUE(inst->engn->CanUndo());
  // A second item, saved, then undone: the engine is back to one item.
  void* track = bridge->GetTrack(1);
  ASSERT_NE(bridge->AddItem(track, Clip().c_str(), 1, 2000), nullptr);
  EXPECT_EQ(inst->SaveProject(nullptr, false), 0);
  ASSERT_TRUE(PumpUntil([&] { return bridge->GetDuration() >= 3900; }, 5000));
  Pump(200);
  EXPECT_EQ(inst->engn->RequestUndo(0), 0);
  EXPECT_TRUE(PumpUntil([&] { return bridge->GetDuration() > 0 && bridge->GetDuration() < 2100; }, 5000))
      << bridge->GetDuration();
  // Seeking through the view state moves the engine's position.
  inst->SetPlayPos(1200, 0, 0);
  int64_t pos = -1;
  bridge->GetInfo(37, nullptr, &pos, nullptr);
  EXPECT_EQ(pos, 1200);
}
