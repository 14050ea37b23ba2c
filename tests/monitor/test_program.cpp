// The editor program itself: started on the test display with a draft that
// holds one clip (made here through the engine), its canvas window sits
// inside the main window over the monitor pane and shows the clip's
// picture, read back from the whole main window.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "engine/EngineApi.h"
#include "support/Fixtures.h"
#include "support/EditorProcess.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

// Xlib last: its macros clash with GoogleTest names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

// Returns 0 so that X errors, for example on a window that has gone away, do not end the process
// the way Xlib's default handler does.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Depth-first search by window name. A depth of 1 checks only direct children, and each further
// level goes one generation deeper. Returns the first match, or 0 when nothing matches or the
// query fails.
Window FindNamed(Display* d, Window parent, const char* title, int depth) {
  Window root, par, *kids = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(d, parent, &root, &par, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = kids[i];
      XFree(name);
    }
    if (!found && depth > 1) found = FindNamed(d, kids[i], title, depth - 1);
  }
  if (kids) XFree(kids);
  return found;
}

// Reads each pixel and takes bits 16 to 23, 8 to 15 and 0 to 7 as R, G and B, in row order with
// the top row first, matching FirstFrame's rgb24 layout. A failed XGetImage gives an empty vector,
// which Psnr scores 0.
std::vector<uint8_t> Grab(Display* d, Window w, int x, int y, int width, int height) {
  std::vector<uint8_t> out;
  XImage* img = XGetImage(d, w, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!img) return out;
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
  return out;
}

// Mean squared error over every byte. Identical data scores 99, and an empty or size-mismatched
// pair scores 0. An MSE of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB, the pass mark used
// below.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double mse = 0;
  for (size_t i = 0; i < a.size(); ++i) mse += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
  mse /= (double)a.size();
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ffmpeg decodes only the first picture, scaled to w x h, as raw rgb24 into a temporary file.
std::vector<uint8_t> FirstFrame(const std::string& clip, int w, int h) {
  velmo_test::TempDir tmp;
  const std::string out = tmp.file("f.rgb");
  velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-frames:v", "1", "-vf",
                          "scale=" + std::to_string(w) + ":" + std::to_string(h), "-pix_fmt", "rgb24", "-f", "rawvideo",
                          out});
  std::string bytes = velmo_test::ReadFileText(out);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Program, MonitorPaneShowsTheDraftsClip) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "tests need a display";
  // Set before the editor starts, since later queries may touch windows that are still being
  // created or destroyed.
  XSetErrorHandler(IgnoreXError);
  velmo_test::EditorProcess editor;
  const std::string clip = velmo_test::MakeMedia(
      "monitor_program_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264",
                                   "-g", "25", "-pix_fmt", "yuv420p"});
  // The draft: one clip on the first track, saved by the engine.
  const std::string drafts = editor.Home() + ".local/share/velmo/qorDraft/local/draft/";
  DirCreatePath((drafts + "mon/").c_str());
  {
    velmo_test::GLContext gl;
    ASSERT_TRUE(gl.ok());
    qorEngineApi api;
    ASSERT_EQ(qorCreateEngine(&api, nullptr), 0);
    api.SetInfo(api.handle, 12, 320, 240, nullptr);
    void* track = api.GetTrack(api.handle, 1);
    ASSERT_NE(track, nullptr);
    ASSERT_NE(api.AddItem(api.handle, track, clip.c_str(), 1, 0), nullptr);
    EXPECT_EQ(api.SaveProject(api.handle, (drafts + "mon/mon.qor").c_str(), 0), 0);
    qorDestroyEngine(&api);
  }
  // The draft index names "mon" as the last item, the folder the engine saved the project into
  // above.
  ASSERT_TRUE(velmo_test::WriteFileText(
      drafts + "qorMediaLocalDraft.json",
      "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"lastItem\":\"mon\"}"));

  ASSERT_TRUE(editor.Start()) << "no editor window";
  Window main = 0, cvs = 0;
  // Polls up to 600 times at 50 ms, about 30 s, for the main window and a direct child named
  // plomeCanvas.
  for (int i = 0; i < 600 && !(main && cvs); ++i) {
    main = (Window)editor.Window();
    cvs = main ? FindNamed(d, main, "plomeCanvas", 1) : 0;
    if (!(main && cvs)) usleep(50000);
  }
  ASSERT_NE(main, 0u) << "no editor window";
  ASSERT_NE(cvs, 0u) << "no canvas window inside the editor window";
  // The canvas lies inside the monitor pane, below its 36-pixel top strip.
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  Window root = 0;
  // The canvas is a direct child, so x and y are offsets inside the main window and can be
  // compared with its width.
  ASSERT_TRUE(XGetGeometry(d, cvs, &root, &x, &y, &w, &h, &border, &depth));
  XWindowAttributes ma;
  ASSERT_TRUE(XGetWindowAttributes(d, main, &ma));
  EXPECT_GT(x, ma.width / 4);
  EXPECT_LT(x + (int)w, ma.width);
  EXPECT_GE(y, 36 + 36);
  // The picture: 4:3 letterboxed into the canvas.
  int pw = (int)w, ph = (int)h, px = x, py = y;
  // A canvas taller than 4:3 keeps its full width and is letterboxed vertically; otherwise it is
  // pillarboxed. For a 640 x 600 canvas, 153600 < 192000, so ph = 480 and py = y + 60.
  if (240 * (int)w < 320 * (int)h) {
    ph = 240 * (int)w / 320;
    py = y + ((int)h - ph) / 2;
  } else {
    pw = 320 * (int)h / 240;
    px = x + ((int)w - pw) / 2;
  }
  std::vector<uint8_t> want = FirstFrame(clip, pw, ph);
  double best = 0;
  // Up to 200 grabs 100 ms apart, about 20 s, for the picture to reach 30 dB against the first
  // frame.
  for (int i = 0; i < 200 && best < 30; ++i) {
    best = std::max(best, Psnr(Grab(d, main, px, py, pw, ph), want));
    if (best < 30) usleep(100000);
  }
  EXPECT_GE(best, 30.0);
  // Captures the whole display only when MONITOR_SHOTS names a folder.
  auto shot = [&](const char* name) {
    if (const char* dir = std::getenv("MONITOR_SHOTS"))
      velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-i",
                              std::getenv("DISPLAY"), "-frames:v", "1", std::string(dir) + "/" + name});
  };
  shot("program_open.png");

  // The bar's play button, pressed with the pointer, plays the clip: the
  // picture moves on from the first frame.
  if (std::system("command -v xdotool >/dev/null 2>&1") == 0) {
    const std::string id = std::to_string((unsigned long)main);
    // The canvas's horizontal middle, 28 pixels below its bottom edge, relative to the main window
    // as xdotool's --window expects.
    const int bx = x + (int)w / 2, by = y + (int)h + 28;
    ASSERT_EQ(std::system(("timeout 30 xdotool mousemove --window " + id + " " + std::to_string(bx) + " " +
                           std::to_string(by) + " click 1")
                              .c_str()),
              0);
    // Starts at 99 so the loop runs. Playback counts as started once the picture falls below 25 dB
    // against the first frame, within 100 tries 50 ms apart.
    double moved = 99;
    for (int i = 0; i < 100 && moved >= 25; ++i) {
      usleep(50000);
      moved = Psnr(Grab(d, main, px, py, pw, ph), want);
    }
    EXPECT_LT(moved, 25.0) << "the picture did not move after play";
    shot("program_playing.png");
  }
  XCloseDisplay(d);
}
