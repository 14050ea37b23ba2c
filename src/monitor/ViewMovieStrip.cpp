/*
 * Two strips of the monitor that draw into their own bitmaps rather than the main window: a
 * full-screen bar with play, pause and full-screen buttons, a time readout and a seek line, and a
 * title strip across a detached canvas window that drags, maximizes, restores and closes it.
 * Pointer handlers first test the strip's rectangle, then find the child button under the point. A
 * press remembers that button, and a release over the same button sends OnChildEvent. The bar
 * converts window coordinates into bar coordinates through its scale and, in full screen, through
 * the monitor work area read in Create.
 */
#include "monitor/ViewMovieStrip.h"

#include <GLFW/glfw3.h>

#include <cstdio>

#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/CanvasX11.h"
#include "monitor/ViewMovieCvs.h"
#include "view/BaseDraw.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {

// The strips are drawn into bitmaps the canvas thread shows, not into the
// main window: their pictures are blended into the bitmap, never handed to
// the window's icon layer.
void PicturesIntoBitmap(CViewBase* view) {
  // Only direct children are switched; children nested deeper keep their setting.
  POSITION pos = view->Children().GetHeadPosition();
  while (pos) view->Children().GetNext(pos)->SetPreferSvg(false);
}

// View ids that FindById looks up in Create and that OnChildEvent compares against.
enum : int32_t {
  kIdPlay = 0x10001201,
  kIdPause = 0x10001202,
  kIdFull = 0x10001203,
  kIdClose = 0x10000023,
  kIdMax = 0x10000022,
};

// Null without an instance or when the root view is not a CViewEvent.
CViewEvent* Root(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }

// The child of `view` whose rectangle (relative to the view) holds the point.
CViewBase* ChildAt(CViewBase* view, int32_t x, int32_t y) {
  // The walk runs from the tail, so the child listed last wins where rectangles overlap. Hidden or
  // disabled children are skipped, and right and bottom edges are exclusive.
  POSITION pos = view->Children().GetTailPosition();
  while (pos) {
    CViewBase* c = view->Children().GetPrev(pos);
    const qorRect& r = c->GetRect();
    if (c->IsShow() && c->IsEnable() && x >= r.left && x < r.right && y >= r.top && y < r.bottom) return c;
  }
  return nullptr;
}

}  // namespace

// ---- Full-screen bar -------------------------------------------------------------------------

CViewMovieOverBar::CViewMovieOverBar(CViewInst* view, CViewMovieWnd* owner) : CViewBar(view), canvas(owner) {
  CBaseObject::SetName("CViewMovieOverBar");
}

// Non-positive values count as 1; for example scaleX 2 over zoom 1.25 gives 1.6.
float CViewMovieOverBar::Scale() {
  CViewEvent* root = Root(inst);
  const float zoom = root && root->zoomSclx > 0 ? root->zoomSclx : 1.0f;
  const float sx = inst && inst->scaleX > 0 ? inst->scaleX : 1.0f;
  return sx / zoom;
}

int32_t CViewMovieOverBar::GetWindowWidth() {
  return canvas && canvas->IsFullScreen() ? (int32_t)((float)GetWidth() * Scale()) : GetWidth();
}
int32_t CViewMovieOverBar::GetWindowHeight() {
  return canvas && canvas->IsFullScreen() ? (int32_t)((float)GetHeight() * Scale()) : GetHeight();
}
// A twentieth of the work height in full screen, for example 54 for 1080.
int32_t CViewMovieOverBar::GetBottomMargin() { return canvas && canvas->IsFullScreen() ? workH / 20 : GetScreenTop(); }
int32_t CViewMovieOverBar::GetWindowLeft() {
  return canvas && canvas->IsFullScreen() ? (workW - GetWindowWidth()) / 2 : GetScreenLeft();
}

// In full screen with workH 1080, margin 54 and window height 96, the bar's top is 930, so a
// pointer at y 978 maps to (978 - 930) / 1.6 = 30.
void CViewMovieOverBar::WindowToBar(int32_t* x, int32_t* y) {
  const float k = Scale() > 0 ? Scale() : 1.0f;
  const int32_t top = workH - GetBottomMargin() - GetWindowHeight();
  *x = (int32_t)((float)(*x - GetWindowLeft()) / k);
  *y = (int32_t)((float)(*y - top) / k);
}

bool CViewMovieOverBar::HitTestWindow(int32_t x, int32_t y) {
  WindowToBar(&x, &y);
  return x >= 0 && y >= 0 && x < GetWidth() && y < GetHeight();
}

int32_t CViewMovieOverBar::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBar::Create(p, node);
  playBtn = dynamic_cast<CViewBase*>(FindById(kIdPlay));
  pauseBtn = dynamic_cast<CViewBase*>(FindById(kIdPause));
  PicturesIntoBitmap(this);
  // The seek line spans x from 144 to 40 pixels short of the bar's width, and rows 10 to 22.
  seekLine = {144, 10, GetWidth() - 40, 22};
  if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(m, &x, &y, &w, &h);
    // Work width and height change only when the primary monitor reports a positive work area.
    if (w > 0 && h > 0) workW = w, workH = h;
  }
  return r;
}

int32_t CViewMovieOverBar::Draw(bool present) {
  SetDirty(true);
  bool running = false;
  if (inst && inst->IsPlaying()) {
    int64_t v = 0;
    // Counts as running while playing unless an engine exists and answers query 290 successfully
    // with zero.
    running = !inst->engn || inst->engn->GetInfo(290, &v) != 0 || v != 0;
  }
  if (playBtn) playBtn->SetShow(!running);
  if (pauseBtn) pauseBtn->SetShow(running);
  int32_t r = CViewBar::Draw(false);
  if (bitmap) {
    for (int y = 0; y < bitmap->height; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(bitmap->data[0] + (size_t)y * bitmap->linesize[0]);
      // Each 32-bit pixel is masked with 0xcc in its top byte and keeps its other three bytes.
      // This must come after CViewBar::Draw, or the base drawing would overwrite it.
      for (int x = 0; x < bitmap->width; ++x) row[x] &= 0xccffffffu;
    }
  }
  if (present) Present();
  return r;
}

int32_t CViewMovieOverBar::DrawBackground() {
  if (!bitmap) return kErrState;
  // The whole bitmap is cleared to 0 before the base background draws over it.
  FrameFillRect(bitmap, 0, nullptr);
  CViewBar::DrawBackground();
  const int64_t t = inst ? inst->playPos : 0;
  const int32_t fd = inst ? inst->frameDuration : 40000;
  char text[64];
  // With t 3723480 and fd 40000, s is 3723, which reads 01:02:03, and the frame is 480 / 40 = 12.
  // When fd is at most 1000, fd / 1000 would be zero, so the frame part is fixed at 0.
  const int64_t s = t / 1000;
  if (fd > 1000)
    snprintf(text, sizeof(text), "%02d:%02d:%02d - %02d", (int)(s / 3600), (int)(s / 60 % 60), (int)(s % 60),
             (int)((t % 1000) / (fd / 1000)));
  else
    snprintf(text, sizeof(text), "%02d:%02d:%02d - 0", (int)(s / 3600), (int)(s / 60 % 60), (int)(s % 60));
  qorRect tr = {36, GetHeight() / 2 - 7, bitmap->width, GetHeight()};
  if (inst && inst->painter) inst->painter->DrawAsciiText(bitmap, text, &tr, textColor, 16, 1, nullptr);
  // 16 is the middle of rows 10 to 22, and the line is two pixels tall.
  const int32_t mid = (10 + 22) / 2;
  qorRect line = {seekLine.left, mid - 1, seekLine.right, mid + 1};
  FrameFillRect(bitmap, 0xff888888u, &line);
  const int64_t dur = inst && inst->engn ? inst->engn->GetDuration() : 0;
  if (dur > 0) {
    // With the line from 144 to 560 and t at half of dur, the knob sits at 144 + 416 / 2 = 352.
    // The 64-bit product keeps long durations from overflowing.
    const int32_t x = seekLine.left + (int32_t)((int64_t)(seekLine.right - seekLine.left) * t / dur);
    qorRect played = {seekLine.left, mid - 1, x, mid + 1};
    FrameFillRect(bitmap, 0xffeeeeeeu, &played);
    FrameFillCircle(bitmap, 0xffeeeeeeu, x - 5, mid - 5 - 4, 10);
  }
  return 0;
}

CViewBase* CViewMovieOverBar::ButtonAt(int32_t bx, int32_t by) { return ChildAt(this, bx, by); }

// The inverse of the knob mapping: (bx - left) * dur / w. It does nothing without a duration or
// with a line of zero width.
void CViewMovieOverBar::SeekTo(int32_t bx) {
  const int64_t dur = inst && inst->engn ? inst->engn->GetDuration() : 0;
  const int32_t w = seekLine.right - seekLine.left;
  if (!inst || dur <= 0 || w <= 0) return;
  inst->SetPlayPos((int64_t)(bx - seekLine.left) * dur / w, 0, 0);
}

int32_t CViewMovieOverBar::OnLButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable || !HitTestWindow(x, y)) return kErrState;
  WindowToBar(&x, &y);
  // A press on the seek line (edges inclusive) seeks at once and records no button.
  if (x >= seekLine.left && x <= seekLine.right && y >= seekLine.top && y <= seekLine.bottom) {
    SeekTo(x);
    return 0;
  }
  pressedBtn = ButtonAt(x, y);
  return 0;
}

int32_t CViewMovieOverBar::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t) {
  if (!viewShow || !viewEnable || !HitTestWindow(x, y)) return kErrState;
  WindowToBar(&x, &y);
  // Drags seek only while bit 1 of flags is set.
  if ((flags & 1) && x >= seekLine.left && x <= seekLine.right && y >= seekLine.top && y <= seekLine.bottom) SeekTo(x);
  return 0;
}

int32_t CViewMovieOverBar::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable || !HitTestWindow(x, y)) return kErrState;
  WindowToBar(&x, &y);
  CViewBase* btn = ButtonAt(x, y);
  // A click counts only when the release lands on the button the press found, and the remembered
  // button is always cleared.
  if (btn && btn == pressedBtn) OnChildEvent(btn, kMouseLUp);
  pressedBtn = nullptr;
  return 0;
}

int32_t CViewMovieOverBar::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != kMouseLUp || !sender || !inst) return 0;
  const int32_t id = sender->GetViewID();
  // While playing, both play and pause send SetInfo 290 with 0 and the play position instead of
  // calling Play or Pause.
  if ((id == kIdPlay || id == kIdPause) && inst->IsPlaying()) {
    if (inst->engn) inst->engn->SetInfo(290, 0, inst->playPos, nullptr);
  } else if (id == kIdPlay) {
    Play();
  } else if (id == kIdPause) {
    Pause();
  } else if (id == kIdFull) {
    if (CViewEvent* root = Root(inst)) root->SetFullScreen(!root->fullScreen);
  }
  return 0;
}

int32_t CViewMovieOverBar::Play() {
  CViewMovieCvs* cvs = dynamic_cast<CViewMovieCvs*>(canvas);
  if (playBtn) playBtn->SetShow(false);
  if (pauseBtn) pauseBtn->SetShow(true);
  // The buttons switch even when the canvas is not a CViewMovieCvs, in which case kErrState is
  // returned.
  return cvs ? cvs->StartPreviewPlayback() : kErrState;
}

int32_t CViewMovieOverBar::Pause() {
  CViewMovieCvs* cvs = dynamic_cast<CViewMovieCvs*>(canvas);
  if (playBtn) playBtn->SetShow(true);
  if (pauseBtn) pauseBtn->SetShow(false);
  return cvs ? cvs->StopPreviewPlayback() : kErrState;
}

// ---- Title strip --------------------------------------------------------------------------------

CViewMovieTitle::CViewMovieTitle(CViewInst* view, CViewMovieWnd* owner) : CViewBar(view), canvas(owner) {
  CBaseObject::SetName("CViewMovieTitle");
}

int32_t CViewMovieTitle::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBar::Create(p, node);
  PicturesIntoBitmap(this);
  closeBtn = dynamic_cast<CViewBase*>(FindById(kIdClose));
  maxBtn = dynamic_cast<CViewBase*>(FindById(kIdMax));
  // The strip height taken from layout is kept only when positive.
  if (GetHeight() > 0) stripHeight = GetHeight();
  return r;
}

int32_t CViewMovieTitle::GetWindowWidth() {
  int32_t w = 0;
  if (canvas && canvas->GetCanvasWindow())
    CanvasX11GetGeometry(canvas->GetCanvasWindow(), nullptr, nullptr, &w, nullptr);
  // The canvas window's width comes first; the view's width is used when the window is missing or
  // reports no width.
  return w > 0 ? w : GetWidth();
}

int32_t CViewMovieTitle::Relayout() {
  // The strip spans the free window's width along its top.
  rect.left = 0;
  rect.top = 0;
  rect.right = GetWindowWidth();
  rect.bottom = stripHeight;
  // The bitmap is resized before the children lay out inside it.
  ResizeBitmap();
  POSITION pos = children.GetHeadPosition();
  while (pos) children.GetNext(pos)->Relayout();
  dirty = true;
  return 0;
}

int32_t CViewMovieTitle::Paint() {
  SetDirty(true);
  return Draw(false);
}

bool CViewMovieTitle::HitTestWindow(int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < GetWidth() && y < GetHeight();
}

CViewBase* CViewMovieTitle::ButtonAt(int32_t x, int32_t y) { return ChildAt(this, x, y); }

int32_t CViewMovieTitle::OnLButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable || !HitTestWindow(x, y)) return kErrState;
  const int32_t now = TimeGetTick();
  // A second press within kDoublePressMs toggles maximize. Resetting the tick stops a third press
  // from counting as another double press.
  if (now - lastPressTick < kDoublePressMs) {
    lastPressTick = -100000;
    ToggleMaximize();
    return 0;
  }
  lastPressTick = now;
  // Presses on a button never start a window drag.
  if (ButtonAt(x, y)) return 0;
  GLFWwindow* w = canvas ? canvas->GetCanvasWindow() : nullptr;
  if (!w) return 0;
  // The window's position is read at the press, and the pointer's screen position is that position
  // plus the local point.
  CanvasX11GetGeometry(w, &pressPosX, &pressPosY, nullptr, nullptr);
  pressWinX = pressPosX + x;
  pressWinY = pressPosY + y;
  dragging = true;
  return 0;
}

int32_t CViewMovieTitle::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t) {
  if (!dragging || !(flags & 1)) return kErrState;
  GLFWwindow* w = canvas ? canvas->GetCanvasWindow() : nullptr;
  if (!w) return kErrState;
  int32_t cx = 0, cy = 0, cw = 0, ch = 0;
  // The geometry is read again on each move, because the window moves under the pointer and x, y
  // stay relative to it.
  CanvasX11GetGeometry(w, &cx, &cy, &cw, &ch);
  // The pointer on the screen now, against where it was pressed.
  const int32_t sx = cx + x, sy = cy + y;
  // For example, pressed with the window at 100 and the pointer at 130, then the pointer at screen
  // 150, the window moves to 100 + 20 = 120.
  CanvasX11MoveResize(w, pressPosX + (sx - pressWinX), pressPosY + (sy - pressWinY), cw, ch);
  return 0;
}

int32_t CViewMovieTitle::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  const bool wasDragging = dragging;
  dragging = false;
  if (!viewShow || !viewEnable) return kErrState;
  // A release outside the strip still succeeds when it ends a drag.
  if (!HitTestWindow(x, y)) return wasDragging ? 0 : kErrState;
  CViewBase* btn = ButtonAt(x, y);
  if (btn) OnChildEvent(btn, kMouseLUp);
  return 0;
}

int32_t CViewMovieTitle::OnChildEvent(CViewBase* sender, int32_t code) {
  if (code != kMouseLUp || !sender) return 0;
  // Close re-attaches the canvas by clearing its detached state.
  if (sender->GetViewID() == kIdClose && canvas) return canvas->SetDetached(false);
  if (sender->GetViewID() == kIdMax) return ToggleMaximize();
  return 0;
}

int32_t CViewMovieTitle::ToggleMaximize() {
  GLFWwindow* w = canvas ? canvas->GetCanvasWindow() : nullptr;
  if (!w) return kErrState;
  int32_t x = 0, y = 0, cw = 0, ch = 0;
  CanvasX11GetGeometry(w, &x, &y, &cw, &ch);
  int32_t workW = 1920, workH = 1080;
  canvas->GetWorkArea(&workW, &workH);
  if (restoreW <= 0 || restoreH <= 0) {
    // On the first toggle, a window within 32 pixels of the work width is shrunk to four fifths
    // and centred. For example, 1920 x 1080 becomes 1536 x 864 at (192, 108), and it counts as not
    // maximized.
    if (cw >= workW - 32) {
      restoreW = cw * 4 / 5;
      restoreH = ch * 4 / 5;
      CanvasX11MoveResize(w, (workW - restoreW) / 2, (workH - restoreH) / 2, restoreW, restoreH);
      maximized = false;
      return 0;
    }
    // Otherwise the current size becomes the size that restoring returns to.
    restoreW = cw;
    restoreH = ch;
  }
  if (maximized) {
    // Restoring goes back to the position saved when maximizing, with the remembered size.
    CanvasX11MoveResize(w, savedX, savedY, restoreW, restoreH);
  } else {
    savedX = x;
    savedY = y;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    int mx = 0, my = 0, mw = workW, mh = workH;
    // With several monitors, the one whose work area holds the window's top-left corner is filled.
    // With one monitor, the canvas work area at the origin is used.
    for (int i = 0; monitors && count > 1 && i < count; ++i) {
      int ax = 0, ay = 0, aw = 0, ah = 0;
      glfwGetMonitorWorkarea(monitors[i], &ax, &ay, &aw, &ah);
      if (x >= ax && x < ax + aw && y >= ay && y < ay + ah) mx = ax, my = ay, mw = aw, mh = ah;
    }
    CanvasX11MoveResize(w, mx, my, mw, mh);
  }
  maximized = !maximized;
  return 0;
}
