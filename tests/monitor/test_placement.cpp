// Placements of the canvas window: full screen with its bar, the detached
// free window with its title strip, and back into the pane.
#include "MonitorTestUtil.h"

#include <algorithm>

using namespace monitor_test;

namespace {

// Adds nothing to MonitorFixture; it only gives these placement tests a suite of their own.
class Placement : public MonitorFixture {};

// Opens and closes a display connection of its own on each call; parent stays 0 unless XQueryTree
// fills it in. Comparing the result with RootOf or the GL window tells which parent the canvas
// has.
Window ParentOf(Window w) {
  Display* d = XOpenDisplay(nullptr);
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  XQueryTree(d, w, &root, &parent, &kids, &n);
  if (kids) XFree(kids);
  XCloseDisplay(d);
  return parent;
}

// The default root window, used as the parent a top-level (full-screen or detached) canvas must
// have.
Window RootOf() {
  Display* d = XOpenDisplay(nullptr);
  Window r = DefaultRootWindow(d);
  XCloseDisplay(d);
  return r;
}

// XGetGeometry gives x and y relative to the window's parent. Under the root they are screen
// positions; once attached they are offsets inside the GL window. Width and height leave the
// border out.
void Geometry(Window w, int* x, int* y, int* width, int* height) {
  Display* d = XOpenDisplay(nullptr);
  Window root = 0;
  unsigned int gw = 0, gh = 0, border = 0, depth = 0;
  XGetGeometry(d, w, &root, x, y, &gw, &gh, &border, &depth);
  XCloseDisplay(d);
  *width = (int)gw;
  *height = (int)gh;
}

}  // namespace

TEST_F(Placement, FullScreenLetterboxesAndTheBarSeeksFromTheMiddleOfItsLine) {
  LoadClip();
  int workW = 0, workH = 0;
  canvas->GetWorkArea(&workW, &workH);
  ASSERT_EQ(view->SetFullScreen(true), 0);
  EXPECT_TRUE(canvas->IsFullScreen());
  // Full screen makes the canvas a child of the root, placed at 0,0 and sized to the whole work
  // area.
  EXPECT_EQ(ParentOf(CanvasX()), RootOf());
  int x = -1, y = -1, w = 0, h = 0;
  Geometry(CanvasX(), &x, &y, &w, &h);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, workW);
  EXPECT_EQ(h, workH);
  // The movie letterboxed in the work area.
  qorRect pic = canvas->GetPictureRect();
  // The picture rectangle must equal, field for field, what Letterbox gives for a 320 x 240
  // picture in the work area.
  qorRect want = CViewMovieWnd::Letterbox(320, 240, workW, workH);
  EXPECT_EQ(pic.left, want.left);
  EXPECT_EQ(pic.top, want.top);
  EXPECT_EQ(pic.right, want.right);
  EXPECT_EQ(pic.bottom, want.bottom);
  ASSERT_TRUE(ShowAt(500));
  // The full-screen bar covers the bottom: the upper part is compared.
  const int fw = want.right - want.left, fh = want.bottom - want.top, rows = fh * 3 / 5;
  std::vector<uint8_t> ref = DecodedFrame(Clip(), 0.5, fw, fh);
  ref.resize((size_t)fw * rows * 3);
  double best = 0;
  // Up to 30 grabs, 100 ms apart. best keeps the highest PSNR, so a single grab at 30 dB or more
  // passes.
  for (int i = 0; i < 30 && best < 30; ++i) {
    best = std::max(best, Psnr(GrabWindow(CanvasX(), want.left, want.top, fw, rows), ref));
    if (best < 30) Pump(100);
  }
  EXPECT_GE(best, 30.0);
  CViewMovieOverBar* over = canvas->GetOverBar();
  ASSERT_NE(over, nullptr);
  EXPECT_TRUE(over->IsShow());
  const qorRect& seek = over->GetSeekLine();
  const float k = over->Scale();
  const int top = workH - over->GetBottomMargin() - over->GetWindowHeight();
  const int px = over->GetWindowLeft() + (int)((seek.left + seek.right) / 2 * k);
  const int py = top + (int)((seek.top + seek.bottom) / 2 * k);
  EXPECT_EQ(over->GetBottomMargin(), workH / 20);
  EXPECT_EQ(over->GetWindowLeft(), (workW - over->GetWindowWidth()) / 2);
  Shot("fullscreen.png");
  // A press and release at the middle of the seek line should move playPos to within 45 of half
  // the duration.
  canvas->OnLButtonDown(px, py, 1, 0);
  canvas->OnLButtonUp(px, py, 1, 0);
  EXPECT_NEAR((double)inst->playPos, bridge->GetDuration() / 2.0, 45.0);

  // Leaving full screen hides the bar and puts the canvas back inside the GL window, at the
  // canvas's own screen position.
  ASSERT_EQ(view->SetFullScreen(false), 0);
  EXPECT_FALSE(canvas->IsFullScreen());
  EXPECT_FALSE(over->IsShow());
  EXPECT_EQ(ParentOf(CanvasX()), glfwGetX11Window(gl.window()));
  Geometry(CanvasX(), &x, &y, &w, &h);
  EXPECT_EQ(x, canvas->GetScreenLeft());
  EXPECT_EQ(y, canvas->GetScreenTop());
  EXPECT_EQ(w, canvas->GetWidth());
}

TEST_F(Placement, DetachMaximiseRestoreAndAttach) {
  LoadClip();
  int workW = 0, workH = 0;
  canvas->GetWorkArea(&workW, &workH);
  const int paneW = canvas->GetWidth(), paneH = canvas->GetHeight();
  // The detached window keeps the pane's width and grows by the title strip's height.
  ASSERT_EQ(canvas->SetDetached(true), 0);
  EXPECT_TRUE(view->IsCanvasDetached());
  EXPECT_EQ(ParentOf(CanvasX()), RootOf());
  CViewMovieTitle* title = canvas->GetTitleStrip();
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->IsShow());
  int x = 0, y = 0, w = 0, h = 0;
  Geometry(CanvasX(), &x, &y, &w, &h);
  EXPECT_EQ(w, paneW);
  EXPECT_EQ(h, paneH + canvas->GetTitleHeight());
  // The picture area excludes the strip; placing again keeps the size.
  Pump(200);
  canvas->PlaceWindow(false, false);
  canvas->SetShow(false);
  canvas->SetShow(true);
  int w2 = 0, h2 = 0;
  Geometry(CanvasX(), &x, &y, &w2, &h2);
  EXPECT_EQ(w2, w);
  EXPECT_EQ(h2, h) << "the free window shrank";
  qorRect pic = canvas->GetPictureRect();
  EXPECT_LE(pic.bottom, h - canvas->GetTitleHeight());
  Pump(300);
  Shot("detached.png");

  // A double press on the strip maximises over the work area, another restores.
  canvas->OnLButtonDown(20, 5, 1, 0);
  canvas->OnLButtonUp(20, 5, 1, 0);
  canvas->OnLButtonDown(20, 5, 1, 0);
  canvas->OnLButtonUp(20, 5, 1, 0);
  EXPECT_TRUE(PumpUntil(
      [&] {
        int a, b, c, d;
        Geometry(CanvasX(), &a, &b, &c, &d);
        return a == 0 && b == 0 && c == workW && d == workH;
      },
      3000));
  EXPECT_TRUE(title->IsMaximized());
  Pump(300);
  Shot("detached_max.png");
  Pump(300);
  canvas->OnLButtonDown(20, 5, 1, 0);
  canvas->OnLButtonUp(20, 5, 1, 0);
  canvas->OnLButtonDown(20, 5, 1, 0);
  canvas->OnLButtonUp(20, 5, 1, 0);
  // Restoring must bring back exactly the position and size read before maximising.
  EXPECT_TRUE(PumpUntil(
      [&] {
        int a, b, c, d;
        Geometry(CanvasX(), &a, &b, &c, &d);
        return a == x && b == y && c == w && d == h;
      },
      3000));
  EXPECT_FALSE(title->IsMaximized());

  // Escape attaches the canvas again.
  view->OnEscape();
  EXPECT_FALSE(canvas->IsDetached());
  EXPECT_FALSE(title->IsShow());
  EXPECT_EQ(ParentOf(CanvasX()), glfwGetX11Window(gl.window()));
  Geometry(CanvasX(), &x, &y, &w, &h);
  EXPECT_EQ(x, canvas->GetScreenLeft());
  EXPECT_EQ(w, paneW);
  EXPECT_EQ(h, paneH);
  // The top strip's button detaches, and pressed again attaches.
  CViewBase* split = dynamic_cast<CViewBase*>(movie->Top()->FindById(CViewMovieTop::kIdSplit));
  ASSERT_NE(split, nullptr);
  movie->Top()->OnChildEvent(split, kMouseLUp);
  EXPECT_TRUE(canvas->IsDetached());
  movie->Top()->OnChildEvent(split, kMouseLUp);
  EXPECT_FALSE(canvas->IsDetached());
}
