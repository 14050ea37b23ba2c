// The editor program itself with a draft of one half-size clip: a click on
// the clip in the monitor selects it and frames it with its knobs, and a
// drag of its bottom-right corner (XTest through xdotool) scales the clip
// in the engine, which saves the draft with one undo snapshot; the same
// drag read late by a busy program scales it just as much.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "engine/EngineApi.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

// Xlib last: its macros clash with GoogleTest names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

Window FindNamed(Display* d, Window parent, const char* title) {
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
  }
  if (kids) XFree(kids);
  return found;
}

bool IsKnob(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return std::abs(r - 217) <= 12 && std::abs(g - 217) <= 12 && std::abs(b - 217) <= 12;
}

int CountUndo(const std::string& folder) {
  int n = 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  while (dirent* e = readdir(dir))
    if (std::strncmp(e->d_name, "undo_", 5) == 0) ++n;
  closedir(dir);
  return n;
}

// The clip's scale as the saved draft holds it, read by an engine of the
// test's own.
bool SavedScale(const std::string& project, float* scale) {
  velmo_test::GLContext gl;
  if (!gl.ok()) return false;
  qorEngineApi api;
  if (qorCreateEngine(&api, nullptr) != 0) return false;
  bool ok = false;
  if (api.OpenProject(api.handle, project.c_str(), 0) == 0) {
    api.SetInfo(api.handle, 0x50001, 0, 0, nullptr);
    api.SetInfo(api.handle, 41, 0, 0, nullptr);
    for (int32_t t = 0; t < api.GetTrackCount(api.handle) && !ok; ++t) {
      void* track = api.GetTrackAt(api.handle, t, nullptr);
      if (track && api.GetItemCount(api.handle, track) > 0) {
        void* item = api.GetItemAt(api.handle, track, 0);
        int32_t mode = 1;
        int64_t time = 500;
        ok = item && api.GetParam(item, QOR_PARAM_SCALE, &mode, &time, scale) == 0;
      }
    }
  }
  qorDestroyEngine(&api);
  return ok;
}

}  // namespace

TEST(OverlayProgram, ClickSelectsAndCornerDragScalesTheClip) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "tests need a display";
  XSetErrorHandler(IgnoreXError);
  velmo_test::EditorProcess editor;
  const std::string clip = velmo_test::MakeMedia(
      "overlay_program_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264",
                                   "-g", "25", "-pix_fmt", "yuv420p"});
  const std::string drafts = editor.Home() + ".local/share/velmo/qorDraft/local/draft/";
  const std::string project = drafts + "ovl/ovl.qor";
  DirCreatePath((drafts + "ovl/").c_str());
  {
    velmo_test::GLContext gl;
    ASSERT_TRUE(gl.ok());
    qorEngineApi api;
    ASSERT_EQ(qorCreateEngine(&api, nullptr), 0);
    api.SetInfo(api.handle, 12, 320, 240, nullptr);
    void* track = api.GetTrack(api.handle, 1);
    ASSERT_NE(track, nullptr);
    void* item = api.AddItem(api.handle, track, clip.c_str(), 1, 0);
    ASSERT_NE(item, nullptr);
    float half[2] = {0.5f, 0.5f};
    ASSERT_EQ(api.SetParam(item, QOR_PARAM_SCALE, 0, 0, half), 0);
    EXPECT_EQ(api.SaveProject(api.handle, project.c_str(), 0), 0);
    qorDestroyEngine(&api);
  }
  ASSERT_TRUE(velmo_test::WriteFileText(
      drafts + "qorMediaLocalDraft.json",
      "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"lastItem\":\"ovl\"}"));

  ASSERT_TRUE(editor.Start()) << "no editor window";
  Window main = (Window)editor.Window(), cvs = 0;
  for (int i = 0; i < 600 && !cvs; ++i) {
    cvs = FindNamed(d, main, "plomeCanvas");
    if (!cvs) usleep(50000);
  }
  ASSERT_NE(cvs, 0u) << "no canvas window inside the editor window";
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  Window root = 0;
  ASSERT_TRUE(XGetGeometry(d, cvs, &root, &x, &y, &w, &h, &border, &depth));
  // The 4:3 picture letterboxed into the canvas (main-window pixels).
  int pw = (int)w, ph = (int)h, px = x, py = y;
  if (240 * (int)w < 320 * (int)h) {
    ph = 240 * (int)w / 320;
    py = y + ((int)h - ph) / 2;
  } else {
    pw = 320 * (int)h / 240;
    px = x + ((int)w - pw) / 2;
  }
  const std::string id = std::to_string((unsigned long)main);
  auto xdo = [&](const std::string& args) {
    EXPECT_EQ(std::system(("timeout 30 xdotool " + args).c_str()), 0) << args;
    usleep(200000);
  };
  auto moveTo = [&](int mx, int my) {
    xdo("mousemove --window " + id + " " + std::to_string(mx) + " " + std::to_string(my));
  };
  // The clip's corner in the picture: a quarter in from each side.
  const int cornerX = px + 3 * pw / 4, cornerY = py + 3 * ph / 4;
  auto framed = [&]() {
    return IsKnob(editor.Pixel(cornerX, cornerY)) && IsKnob(editor.Pixel(px + pw / 4, py + ph / 4));
  };
  // The picture shows up, then a click on the clip selects and frames it.
  bool shown = false;
  for (int i = 0; i < 200 && !shown; ++i) {
    const uint32_t c = editor.Pixel(px + pw / 2, py + ph / 2);
    shown = c != 0 && ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) > 60;
    if (!shown) usleep(100000);
  }
  ASSERT_TRUE(shown) << "the clip never showed in the monitor";
  EXPECT_FALSE(framed()) << "framed before it was selected";
  bool isFramed = false;
  for (int attempt = 0; attempt < 3 && !isFramed; ++attempt) {
    moveTo(px + pw / 2, py + ph / 2);
    xdo("click 1");
    for (int i = 0; i < 50 && !isFramed; ++i) {
      isFramed = framed();
      if (!isFramed) usleep(100000);
    }
  }
  ASSERT_TRUE(isFramed) << "no frame around the clicked clip";
  if (const char* dir = std::getenv("MONITOR_SHOTS")) editor.SavePpm(std::string(dir) + "/overlay_program.ppm");

  // The corner dragged 40 px right and 20 px down.
  const std::string reundo = drafts + "ovl/reundo/";
  const int undoBefore = CountUndo(reundo);
  moveTo(cornerX, cornerY);
  xdo("mousedown 1");
  for (int i = 1; i <= 4; ++i) moveTo(cornerX + 10 * i, cornerY + 5 * i);
  xdo("mouseup 1");
  int undoAfter = undoBefore;
  for (int i = 0; i < 100 && undoAfter == undoBefore; ++i) {
    usleep(100000);
    undoAfter = CountUndo(reundo);
  }
  EXPECT_EQ(undoAfter, undoBefore + 1) << "one undo snapshot for the drag";
  usleep(1000000);
  EXPECT_EQ(CountUndo(reundo), undoBefore + 1) << "still one snapshot";
  // The saved draft holds the new scale: 0.5 plus the mean of the deltas
  // in picture units.
  const float dlt = (2.0f * 40 / pw + 2.0f * 20 / ph) / 2.0f;
  float scale[2] = {0, 0};
  bool read = false;
  for (int i = 0; i < 50; ++i) {
    read = SavedScale(project, scale);
    if (read && std::fabs(scale[0] - (0.5f + dlt)) < 0.02f) break;
    usleep(100000);
  }
  ASSERT_TRUE(read);
  EXPECT_NEAR(scale[0], 0.5f + dlt, 0.02f);
  EXPECT_NEAR(scale[1], 0.5f + dlt, 0.02f);

  // The same drag of the new corner while the program is too busy to read
  // its input (stopped): it reads the press only after the pointer went on
  // to the window's corner, and still starts the drag where the press was.
  const float first = scale[0];
  const int corner2X = px + pw / 2 + (int)std::lround(first * pw / 2),
            corner2Y = py + ph / 2 + (int)std::lround(first * ph / 2);
  const int undoBusy = CountUndo(reundo);
  moveTo(corner2X, corner2Y);
  ASSERT_EQ(0, kill(editor.Pid(), SIGSTOP));
  xdo("mousedown 1");
  for (int i = 1; i <= 4; ++i) moveTo(corner2X + 10 * i, corner2Y + 5 * i);
  xdo("mouseup 1");
  moveTo(4, 4);
  ASSERT_EQ(0, kill(editor.Pid(), SIGCONT));
  for (int i = 0; i < 100 && CountUndo(reundo) == undoBusy; ++i) usleep(100000);
  EXPECT_EQ(CountUndo(reundo), undoBusy + 1) << "one undo snapshot for the late drag";
  for (int i = 0; i < 50; ++i) {
    read = SavedScale(project, scale);
    if (read && std::fabs(scale[0] - (first + dlt)) < 0.02f) break;
    usleep(100000);
  }
  ASSERT_TRUE(read);
  EXPECT_NEAR(scale[0], first + dlt, 0.02f) << "the late drag did not start at its press";
  XCloseDisplay(d);
}
