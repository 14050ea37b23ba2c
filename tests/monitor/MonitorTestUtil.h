// The editor's main view on a shown GLFW window with the real monitor pane:
// its canvas window over the pane, the canvas thread and the engine it made
// through the bridge. The test thread is the interface thread; it pumps
// the window's events and the main view's steps while it waits.
#pragma once
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ViewWin.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "monitor/ViewMovieStrip.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace monitor_test {

struct Seen {
  int32_t code;
  int32_t value;
  int64_t param;
};

// The window's root that records every event its handler is given.
class RecView : public CViewWin {
 public:
  explicit RecView(void* w) : CViewWin(w) {}
  int32_t OnEvent(qorEventItem* e) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back({e->code, e->value, e->param});
    }
    return CViewWin::OnEvent(e);
  }
  std::vector<Seen> Events(int32_t code) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.code == code) out.push_back(s);
    return out;
  }
  void ClearSeen() {
    std::lock_guard<std::mutex> lock(mu);
    seen.clear();
  }
  std::mutex mu;
  std::vector<Seen> seen;
};

// A 2 s testsrc2 clip with a sine sound, 320 x 240 at 25 fps.
inline const std::string& Clip() {
  static const std::string p = velmo_test::MakeMedia(
      "monitor_testsrc2_320.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-g", "25",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  return p;
}

// RGB rows (top-down) of an X window's region; empty when it cannot be read.
inline std::vector<uint8_t> GrabWindow(Window w, int x, int y, int width, int height) {
  std::vector<uint8_t> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  XImage* img = XGetImage(d, w, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (img) {
    out.resize((size_t)width * height * 3);
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) {
        unsigned long p = XGetPixel(img, c, r);
        uint8_t* o = &out[((size_t)r * width + c) * 3];
        o[0] = (uint8_t)((p >> 16) & 0xFF);
        o[1] = (uint8_t)((p >> 8) & 0xFF);
        o[2] = (uint8_t)(p & 0xFF);
      }
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

// The decoded frame at the time, scaled to width x height, as RGB rows.
inline std::vector<uint8_t> DecodedFrame(const std::string& clip, double seconds, int width, int height) {
  char ss[32];
  std::snprintf(ss, sizeof(ss), "%.3f", seconds);
  velmo_test::TempDir tmp;
  const std::string out = tmp.file("frame.rgb");
  velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-ss", ss, "-frames:v", "1",
                          "-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bilinear",
                          "-pix_fmt", "rgb24", "-f", "rawvideo", out});
  std::string bytes = velmo_test::ReadFileText(out);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double mse = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = (double)a[i] - b[i];
    mse += d * d;
  }
  mse /= (double)a.size();
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class MonitorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    glfwSetWindowSize(gl.window(), 1280, 720);
    glfwShowWindow(gl.window());
    view.reset(new RecView(gl.window()));
    ASSERT_EQ(view->OpenLastDraft(nullptr, nullptr, 2), 0);
    ASSERT_EQ(view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f), 0);
    inst = view->GetInst();
    movie = view->MoviePane();
    ASSERT_NE(movie, nullptr);
    canvas = movie->Canvas();
    bar = movie->Bar();
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(canvas->IsStarted());
    bridge = canvas->GetBridge();
    ASSERT_NE(bridge, nullptr);
    ASSERT_TRUE(bridge->HasEngine());
    inst->SetState(CViewInst::kStateEditing);
  }
  void TearDown() override {
    if (view && inst && inst->IsPlaying()) bar->Pause();
    view.reset();
  }

  // Pumps events and steps until the condition holds; false after `ms`.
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

  // One clip on the first track, the movie size its size.
  void LoadClip() {
    inst->movieWidth = 320;
    inst->movieHeight = 240;
    void* track = bridge->GetTrack(1);
    ASSERT_NE(track, nullptr);
    ASSERT_NE(bridge->AddItem(track, Clip().c_str(), 1, 0), nullptr);
    canvas->FitPicture();
    inst->UpdateZoom();
    ASSERT_TRUE(PumpUntil([&] { return bridge->GetDuration() >= 1900; }, 5000));
  }

  // Seeks and waits until a frame drawn after the seek was shown.
  bool ShowAt(int64_t ms) {
    view->ClearSeen();
    canvas->SeekTo(ms);
    return PumpUntil([&] { return !view->Events(CViewMovieCvs::kEvFrameShown).empty() && canvas->PendingDraws() == 0; },
                     5000);
  }

  // A picture of the whole display for a person to look at, when
  // MONITOR_SHOTS names a folder.
  void Shot(const char* name) {
    const char* dir = std::getenv("MONITOR_SHOTS");
    const char* disp = std::getenv("DISPLAY");
    if (!dir || !disp) return;
    velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-i", disp,
                            "-frames:v", "1", std::string(dir) + "/" + name});
  }

  Window CanvasX() { return glfwGetX11Window(canvas->GetCanvasWindow()); }

  // The picture's pixels on the canvas window, best of a few reads
  // against the reference (the server may show the frame a moment later).
  double PictureMatch(const std::vector<uint8_t>& want, std::vector<uint8_t>* got = nullptr) {
    qorRect pic = canvas->GetPictureRect();
    double best = 0;
    for (int i = 0; i < 30 && best < 30; ++i) {
      std::vector<uint8_t> shot = GrabWindow(CanvasX(), pic.left, pic.top, pic.right - pic.left, pic.bottom - pic.top);
      const double p = Psnr(shot, want);
      if (p > best) {
        best = p;
        if (got) *got = shot;
      }
      if (best < 30) Pump(100);
    }
    if (best < 30 && std::getenv("MONITOR_DUMP")) {
      std::vector<uint8_t> shot = GrabWindow(CanvasX(), pic.left, pic.top, pic.right - pic.left, pic.bottom - pic.top);
      velmo_test::WriteFileText("/tmp/mon_got.rgb", std::string(shot.begin(), shot.end()));
      velmo_test::WriteFileText("/tmp/mon_want.rgb", std::string(want.begin(), want.end()));
      std::fprintf(stderr, "dumped %dx%d\n", pic.right - pic.left, pic.bottom - pic.top);
    }
    return best;
  }

  velmo_test::ViewEnv env;
  velmo_test::GLContext gl{1280, 720};
  std::unique_ptr<RecView> view;
  CViewInst* inst = nullptr;
  CViewMovie* movie = nullptr;
  CViewMovieCvs* canvas = nullptr;
  CViewMovieBar* bar = nullptr;
  CViewEngn* bridge = nullptr;
};

}  // namespace monitor_test
