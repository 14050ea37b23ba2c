// The editor program under the test display: its board pane shows the time
// ruler's area, the track rows with their numbers and the play-head column,
// read back from the window with XGetImage.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/EditorProcess.h"

// Xlib last: its macros (None, Status) clash with GoogleTest names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

bool Near(unsigned long a, unsigned long b, int tolerance = 12) {
  for (int shift : {0, 8, 16})
    if (std::abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

}  // namespace

TEST(BoardWindow, TheBoardPaneShowsRulerRowsNumbersAndPlayHead) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "tests need a display (run-tests.sh starts Xvfb)";
  XSetErrorHandler(IgnoreXError);
  velmo_test::EditorProcess editor;
  ASSERT_TRUE(editor.Start()) << "no editor window";
  struct Guard {
    Display* d;
    ~Guard() { XCloseDisplay(d); }
  } guard{d};
  Window w = (Window)editor.Window();
  ASSERT_NE(w, 0u) << "no editor window";

  const unsigned long kRuler = 0x1F1F23, kRow = 0x1C1B1B, kRowLine = 0x202020, kHead = 0xAAAAAA;
  XImage* img = nullptr;
  int width = 0, height = 0;
  int rulerTop = -1, rowsTop = -1;
  // The window's first frames may come late on a loaded machine: look until
  // the board shows, for at most 30 s.
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (img) XDestroyImage(img), img = nullptr;
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
      width = a.width;
      height = a.height;
      img = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
    }
    if (img) {
      rulerTop = rowsTop = -1;
      // The ruler's own fill shows at its right end, past the ticks and
      // labels of the visible stretch; the rows are read in the middle.
      const int x = width / 2, rx = width - 34;
      for (int y = height / 2; y < height - 21; ++y) {
        const unsigned long p = XGetPixel(img, x, y) & 0xFFFFFF;
        if (rulerTop < 0 && Near(XGetPixel(img, rx, y) & 0xFFFFFF, kRuler, 2) &&
            Near(XGetPixel(img, rx, y + 20) & 0xFFFFFF, kRuler, 2))
          rulerTop = y;
        if (rulerTop >= 0 && rowsTop < 0 && (Near(p, kRow, 2) || Near(p, kRowLine, 2))) rowsTop = y;
      }
      if (rulerTop >= 0 && rowsTop > rulerTop) break;
    }
    usleep(100000);
  }
  ASSERT_NE(nullptr, img);
  // With VELMO_BOARD_SHOT set, the window picture is written there (PPM) for
  // a person to look at.
  if (const char* shot = std::getenv("VELMO_BOARD_SHOT")) {
    if (FILE* f = std::fopen(shot, "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", width, height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const unsigned long p = XGetPixel(img, x, y);
          const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
          std::fwrite(rgb, 1, 3, f);
        }
      std::fclose(f);
    }
  }
  ASSERT_GE(rulerTop, 0) << "no ruler area";
  ASSERT_GT(rowsTop, rulerTop) << "no rows below the ruler";
  EXPECT_NEAR(rowsTop - rulerTop, 32, 3);

  // Rows: the middle column shows row fills and row lines down to the
  // scroll bar, with a row line every 32 pixels.
  int rowLines = 0, rowPixels = 0;
  for (int y = rowsTop; y < height - 20; ++y) {
    const unsigned long p = XGetPixel(img, width / 2, y) & 0xFFFFFF;
    rowPixels += Near(p, kRow, 3) ? 1 : 0;
    rowLines += Near(p, kRowLine, 3) && !Near(p, kRow, 3) ? 1 : 0;
  }
  EXPECT_GT(rowPixels, (height - 20 - rowsTop) * 3 / 4);
  EXPECT_GE(rowLines, (height - 20 - rowsTop) / 32 - 1);

  // The play head at 0: one bright column at the start of the time axis
  // (64 + 3), through the rows.
  int headX = -1;
  for (int x = 60; x < 80 && headX < 0; ++x)
    if (Near(XGetPixel(img, x, rowsTop + 40) & 0xFFFFFF, kHead, 30)) headX = x;
  ASSERT_GE(headX, 0) << "no play-head column";
  EXPECT_NEAR(headX, 67, 2);
  int headPixels = 0;
  for (int y = rowsTop; y < height - 20; ++y)
    headPixels += Near(XGetPixel(img, headX, y) & 0xFFFFFF, kHead, 30) ? 1 : 0;
  EXPECT_GT(headPixels, (height - 20 - rowsTop) * 3 / 4);

  // Row numbers at the right end of the rows: bright glyph pixels inside the
  // first row's band.
  int glyph = 0;
  for (int y = rowsTop + 4; y < rowsTop + 30; ++y)
    for (int x = width - 80; x < width - 32; ++x) glyph += Near(XGetPixel(img, x, y) & 0xFFFFFF, kHead, 60) ? 1 : 0;
  EXPECT_GT(glyph, 5) << "no row number";
  XDestroyImage(img);
  img = nullptr;

  // A click on the ruler (XTest through xdotool) moves the play head there:
  // the bright column follows to the clicked x (to within a frame).
  if (std::system("command -v xdotool >/dev/null 2>&1") == 0) {
    const std::string id = std::to_string((unsigned long)w);
    const int clickX = width / 2, clickY = rulerTop + 10;
    const std::string cmd = "timeout 30 xdotool mousemove --window " + id + " " + std::to_string(clickX) + " " +
                            std::to_string(clickY) + " click 1";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    int moved = -1;
    for (int attempt = 0; attempt < 200 && moved < 0; ++attempt) {
      usleep(50000);
      XImage* row = XGetImage(d, w, 0, rowsTop + 40, width, 1, AllPlanes, ZPixmap);
      if (!row) continue;
      const bool old = Near(XGetPixel(row, headX, 0) & 0xFFFFFF, kHead, 30);
      for (int x = clickX - 4; x <= clickX + 4 && !old; ++x)
        if (Near(XGetPixel(row, x, 0) & 0xFFFFFF, kHead, 30)) moved = x;
      XDestroyImage(row);
    }
    EXPECT_NEAR(moved, clickX, 4) << "the play head did not follow the click";
  }

  // The window still closes as a window manager asks.
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XEvent ev;
  memset(&ev, 0, sizeof(ev));
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)del;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  for (int i = 0; i < 200 && waitpid(editor.Pid(), nullptr, WNOHANG) == 0; ++i) usleep(50000);
}
