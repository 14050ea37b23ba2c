/*
 * Shows the picture in a separate borderless GLFW window that sits attached inside the main
 * window's pane, floats free with a title strip (detached), covers the monitor work area (full
 * screen), or lies over the export dialog's preview. Each placement change letterboxes the movie
 * into the area, stores the result under pictureLock, mirrors its size in atomics and queues sizes
 * for the engine behind a pending flag. The two strips are drawn on the interface thread by
 * HandOverStrips into pixel copies under stripLock, and TakeStrip hands out further copies. GLFW
 * callbacks reach the view through the window's user pointer and are turned into pointer events
 * for the strips or the current editing overlay. Create makes the native window, so no callback
 * arrives before it.
 */
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstring>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/CanvasX11.h"
#include "monitor/ViewMovieCvs.h"
#include "monitor/ViewMovieItem.h"
#include "monitor/ViewMovieItemShape.h"
#include "monitor/ViewMovieStrip.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {

// The user pointer is set in CreateCanvasWindow and cleared in the destructor before the window is
// destroyed, so a late callback finds null and does nothing.
CViewMovieWnd* FromWindow(GLFWwindow* w) {
  return w ? static_cast<CViewMovieWnd*>(glfwGetWindowUserPointer(w)) : nullptr;
}

// Each callback forwards to the view found through the user pointer; a null window or a cleared
// pointer drops the event.
void KeyCb(GLFWwindow* w, int key, int scancode, int action, int mods) {
  if (CViewMovieWnd* v = FromWindow(w)) v->OnWindowKey(key, scancode, action, mods);
}
void CharCb(GLFWwindow* w, unsigned int code) {
  if (CViewMovieWnd* v = FromWindow(w)) v->OnWindowChar(code);
}
void ButtonCb(GLFWwindow* w, int button, int action, int mods) {
  if (CViewMovieWnd* v = FromWindow(w)) v->OnMouseButton(button, action, mods);
}
// Wheel input over the canvas is ignored.
void ScrollCb(GLFWwindow*, double, double) {}
void CursorCb(GLFWwindow* w, double x, double y) {
  if (CViewMovieWnd* v = FromWindow(w)) v->OnCursorPos(x, y);
}
void SizeCb(GLFWwindow* w, int width, int height) {
  if (CViewMovieWnd* v = FromWindow(w)) v->OnWindowSize(width, height);
}
void RefreshCb(GLFWwindow* w) {
  if (CViewMovieWnd* v = FromWindow(w)) v->OnWindowRefresh();
}

// Falls back to 1 without an instance or with a zero or negative factor, so ResizeBitmap can
// divide by it.
float ScaleX(CViewInst* inst) { return inst && inst->scaleX > 0 ? inst->scaleX : 1.0f; }
float ScaleY(CViewInst* inst) { return inst && inst->scaleY > 0 ? inst->scaleY : 1.0f; }

// Null unless the root view is a CViewEvent; without a main window the canvas window is never
// reparented and stays top-level.
GLFWwindow* MainWindow(CViewInst* inst) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  return root ? static_cast<GLFWwindow*>(root->window) : nullptr;
}

}  // namespace

// The three overlays, one per canvas mode, are owned by this view and deleted in the destructor.
CViewMovieWnd::CViewMovieWnd(CViewInst* view) : CViewJson(view) {
  CBaseObject::SetName("CViewMovieWnd");
  lastExportPos = -1;
  clipOverlay = new CViewMovieItemClip(view, this);
  maskOverlay = new CViewMovieItemMask(view, this);
  shapeOverlay = new CViewMovieItemShape(view, this);
}

// Mode 2 picks the mask overlay and 3 the shape overlay; any other value, including the 1 used
// without an instance, picks the clip overlay.
CViewMovieItem* CViewMovieWnd::CurrentOverlay() {
  const int32_t mode = inst ? inst->canvasMode.load() : 1;
  if (mode == 2) return maskOverlay;
  if (mode == 3) return shapeOverlay;
  return clipOverlay;
}

CViewMovieWnd::~CViewMovieWnd() {
  // The strips are children and go with them.
  overBar = nullptr;
  titleBar = nullptr;
  // Releases the interface-unit frame built in ResizeBitmap.
  ViewFreeFrame(&unscaled);
  // The canvas thread has ended (the canvas stops it first).
  pressedOverlay = nullptr;
  delete clipOverlay;
  clipOverlay = nullptr;
  delete maskOverlay;
  maskOverlay = nullptr;
  delete shapeOverlay;
  shapeOverlay = nullptr;
  // The user pointer is cleared first, so callbacks still pending for this window find no view.
  if (canvasWindow) {
    glfwSetWindowUserPointer(canvasWindow, nullptr);
    glfwDestroyWindow(canvasWindow);
    canvasWindow = nullptr;
  }
}

// A set cache wins; otherwise the adapter is asked on every call, and the result is null when the
// engine is not a CViewEngnAdapter.
CViewEngn* CViewMovieWnd::Bridge() {
  if (bridgeCache) return bridgeCache;
  CViewEngnAdapter* adapter = inst ? dynamic_cast<CViewEngnAdapter*>(inst->engn) : nullptr;
  return adapter ? adapter->Bridge() : nullptr;
}

// Centres the largest mw:mh rectangle in w by h, comparing the aspect ratios by 64-bit cross
// products so large sizes cannot overflow. Example: 1920x1080 into 800x600 gives 864000 < 1152000,
// so bars go top and bottom: ph = 450, top = 75, bottom = 525, full width. Any non-positive size
// returns the whole area.
qorRect CViewMovieWnd::Letterbox(int32_t mw, int32_t mh, int32_t w, int32_t h) {
  qorRect r = {0, 0, w, h};
  if (mw <= 0 || mh <= 0 || w <= 0 || h <= 0) return r;
  if ((int64_t)mh * w < (int64_t)mw * h) {
    const int32_t ph = (int32_t)((int64_t)mh * w / mw);
    r.top = (h - ph) / 2;
    r.bottom = r.top + ph;
  } else {
    const int32_t pw = (int32_t)((int64_t)mw * h / mh);
    r.left = (w - pw) / 2;
    r.right = r.left + pw;
  }
  return r;
}

// Returns a copy, so the caller holds no lock while writers in FitPicture, SetFullScreen and
// OnWindowSize replace the rectangle.
qorRect CViewMovieWnd::GetPictureRect() {
  std::lock_guard<std::mutex> lock(pictureLock);
  return picture;
}

// Ignores both arguments and returns 0.
int32_t CViewMovieWnd::Refresh(bool, int32_t) { return 0; }

// ---- Geometry ---------------------------------------------------------------------------------

void CViewMovieWnd::ScaleRect() {
  // Left and top stay in interface units; width and height become pixels.
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  // Example: a 100-unit-wide view at scale 1.5 ends with right = left + 150.
  rect.right = rect.left + (int32_t)((float)w * ScaleX(inst));
  rect.bottom = rect.top + (int32_t)((float)h * ScaleY(inst));
}

// Precedence: the full-screen work area, then the detached width once OnWindowSize has stored one,
// then the export width, then the view width.
int32_t CViewMovieWnd::WindowWidth() {
  if (fullScreen.load()) return workW;
  if (detached.load() && detachW.load() > 0) return detachW.load();
  if (inst && inst->IsExporting() && exportRect.right > 0)
    return (int32_t)((float)(exportRect.right - exportRect.left));
  return GetWidth();
}

int32_t CViewMovieWnd::WindowHeight() {
  if (fullScreen.load()) return workH;
  // The title strip is added back because detachH holds only the picture area below it.
  if (detached.load() && detachH.load() > 0) return detachH.load() + titleHeight;
  if (inst && inst->IsExporting() && exportRect.right > 0) return exportRect.bottom - exportRect.top;
  return GetHeight();
}

// Screen position in interface units turned into canvas pixels.
int32_t CViewMovieWnd::WindowLeft() { return (int32_t)((float)GetScreenLeft() * ScaleX(inst)); }
int32_t CViewMovieWnd::WindowTop() { return (int32_t)((float)GetScreenTop() * ScaleY(inst)); }

// The rectangle is scaled to pixels before the bitmap and the native window are sized from it.
int32_t CViewMovieWnd::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewJson::Create(p, node);
  ScaleRect();
  ResizeBitmap();
  CreateCanvasWindow();
  return r;
}

// A detached window is not refitted to the pane; its picture follows OnWindowSize instead.
int32_t CViewMovieWnd::Relayout() {
  CViewJson::Relayout();
  ScaleRect();
  ResizeBitmap();
  if (!detached.load()) FitPicture();
  return 0;
}

// The bitmap's screen rectangle is recorded, the pending render request is reset, and a frame is
// rebuilt in interface units. Example: 1500 pixels wide at scale 1.5 gives a 1000-unit-wide frame;
// a size that rounds to zero leaves no frame made.
int32_t CViewMovieWnd::ResizeBitmap() {
  std::lock_guard<std::recursive_mutex> lock(bitmapLock);
  CViewJson::ResizeBitmap();
  if (bitmap) {
    qorViewBitmap* info = ViewBitmapInfo(bitmap);
    if (info) {
      info->rect.left = GetScreenLeft();
      info->rect.top = GetScreenTop();
      info->rect.right = info->rect.left + GetWidth();
      info->rect.bottom = info->rect.top + GetHeight();
    }
  }
  request = qorRenderFrame();
  ViewFreeFrame(&unscaled);
  const int32_t uw = (int32_t)((float)GetWidth() / ScaleX(inst)), uh = (int32_t)((float)GetHeight() / ScaleY(inst));
  if (uw > 0 && uh > 0) unscaled = FrameCreate(uw, uh, AV_PIX_FMT_RGBA, 32);
  return 0;
}

bool CViewMovieWnd::HitTest(int32_t x, int32_t y) {
  const int32_t l = GetScreenLeft(), t = GetScreenTop();
  return x >= l && x <= l + GetWidth() && y >= t && y <= t + GetHeight();
}

// The picture is first reset to the whole view, so without a movie size the window is still placed
// and kErrState returned with a full-area picture.
int32_t CViewMovieWnd::FitPicture() {
  {
    std::lock_guard<std::mutex> lock(pictureLock);
    picture = {0, 0, GetWidth(), GetHeight()};
  }
  const int32_t mw = inst ? inst->movieWidth : 0, mh = inst ? inst->movieHeight : 0;
  if (mw <= 0 || mh <= 0) {
    PlaceWindow(false, false);
    return kErrState;
  }
  // After the letterbox the window is placed, the picture size mirrored, the engine sizes queued
  // and the parent marked dirty.
  qorRect r = Letterbox(mw, mh, GetWidth(), GetHeight());
  {
    std::lock_guard<std::mutex> lock(pictureLock);
    picture = r;
  }
  PlaceWindow(false, false);
  pictureW.store(r.right - r.left);
  pictureH.store(r.bottom - r.top);
  QueueEngineSizes(r.right - r.left, r.bottom - r.top, mw, mh);
  if (parent) parent->SetDirty(false);
  return 0;
}

// The pending flag is stored after the four sizes, so a reader that sees it set and then loads the
// sizes gets these values or newer ones.
void CViewMovieWnd::QueueEngineSizes(int32_t canvasW, int32_t canvasH, int32_t movieW, int32_t movieH) {
  engineCanvasW.store(canvasW);
  engineCanvasH.store(canvasH);
  engineMovieW.store(movieW);
  engineMovieH.store(movieH);
  sizesPending.store(true);
}

// ---- The native window -----------------------------------------------------------------------

int32_t CViewMovieWnd::CreateCanvasWindow() {
  // Runs at most once; the primary monitor's work area becomes the full-screen size when it
  // reports a positive size.
  if (canvasWindow) return 0;
  GLFWwindow* mainWindow = MainWindow(inst);
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
    if (w > 0 && h > 0) workW = w, workH = h;
  }
  // A hidden, undecorated, resizable OpenGL 3.3 core window that does not take focus when shown;
  // the hints are reset afterwards so later windows start from the defaults.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  // 16 pixels stands in for a zero view size, since GLFW needs positive sizes.
  const int32_t w = GetWidth() > 0 ? GetWidth() : 16, h = GetHeight() > 0 ? GetHeight() : 16;
  canvasWindow = glfwCreateWindow(w, h, "plomeCanvas", nullptr, nullptr);
  glfwDefaultWindowHints();
  // Failure is logged and Create still succeeds; every later use checks canvasWindow.
  if (!canvasWindow) {
    QLOG_WARN("The canvas window could not be made; the monitor stays empty.");
    return 0;
  }
  // The pointer is set before any callback is installed, so the first event already finds the
  // view.
  glfwSetWindowUserPointer(canvasWindow, this);
  glfwSetKeyCallback(canvasWindow, KeyCb);
  glfwSetCharCallback(canvasWindow, CharCb);
  glfwSetMouseButtonCallback(canvasWindow, ButtonCb);
  glfwSetScrollCallback(canvasWindow, ScrollCb);
  glfwSetCursorPosCallback(canvasWindow, CursorCb);
  glfwSetWindowSizeCallback(canvasWindow, SizeCb);
  glfwSetWindowRefreshCallback(canvasWindow, RefreshCb);
  // Reparented into the main window at the view's pixel position, then sized and shown.
  if (mainWindow) CanvasX11Reparent(canvasWindow, mainWindow, WindowLeft(), WindowTop());
  CanvasX11MoveResize(canvasWindow, WindowLeft(), WindowTop(), w, h);
  CanvasX11Show(canvasWindow, true);
  return 0;
}

// Full screen puts the window at the origin over the work area; the export placement maps the
// dialog's preview rectangle from interface units to pixels. Example: dialog left 200 plus preview
// left 20 at scale 1.5 gives x = 330. The strips are laid out again afterwards.
int32_t CViewMovieWnd::PlaceWindow(bool exportPlace, bool full) {
  if (canvasWindow) {
    int32_t x = WindowLeft(), y = WindowTop(), w = WindowWidth(), h = WindowHeight();
    if (full) {
      x = 0;
      y = 0;
      w = workW;
      h = workH;
    } else if (exportPlace && exportSource) {
      const qorRect pr = exportSource->GetPreviewRect();
      x = (int32_t)((float)(exportSource->GetDialogLeft() + pr.left) * ScaleX(inst));
      y = (int32_t)((float)(exportSource->GetDialogTop() + pr.top) * ScaleY(inst));
      w = (int32_t)((float)(pr.right - pr.left) * ScaleX(inst));
      h = (int32_t)((float)(pr.bottom - pr.top) * ScaleY(inst));
    }
    // A free window keeps its place and size: the user moves and sizes it
    // (placing it by the picture height would shrink it by the title strip
    // on every call).
    if (!detached.load()) CanvasX11MoveResize(canvasWindow, x, y, w, h);
  }
  if (overBar) overBar->Relayout();
  if (titleBar && detached.load()) titleBar->Relayout();
  return 0;
}

// Unchanged state returns at once. Movie sizes fall back to 1920x1080. fullScreen is stored before
// anything else so WindowWidth, WindowHeight and OnWindowSize see the new mode.
int32_t CViewMovieWnd::SetFullScreen(bool on) {
  if (on == fullScreen.load()) return 0;
  GLFWwindow* mainWindow = MainWindow(inst);
  const int32_t mw = inst && inst->movieWidth > 0 ? inst->movieWidth : 1920;
  const int32_t mh = inst && inst->movieHeight > 0 ? inst->movieHeight : 1080;
  fullScreen.store(on);
  qorRect pic;
  if (on) {
    pic = Letterbox(mw, mh, workW, workH);
    if (canvasWindow) {
      CanvasX11Reparent(canvasWindow, nullptr, 0, 0);
      CanvasX11MoveResize(canvasWindow, 0, 0, workW, workH);
      CanvasX11Raise(canvasWindow);
    }
    // The press time is reset on entering full screen, as on every pointer event.
    lastMouseTick.store(TimeGetTick());
  } else {
    pic = Letterbox(mw, mh, GetWidth(), GetHeight());
    if (canvasWindow && mainWindow && !detached.load())
      CanvasX11Reparent(canvasWindow, mainWindow, WindowLeft(), WindowTop());
  }
  if (overBar) overBar->SetShow(on);
  {
    std::lock_guard<std::mutex> lock(pictureLock);
    picture = pic;
  }
  pictureW.store(pic.right - pic.left);
  pictureH.store(pic.bottom - pic.top);
  QueueEngineSizes(pic.right - pic.left, pic.bottom - pic.top, mw, mh);
  // Leaving full screen while detached recomputes the free window's picture from the stored detach
  // size, adding the title strip back because OnWindowSize subtracts it.
  if (!on) {
    if (detached.load()) {
      OnWindowSize(detachW.load(), detachH.load() + titleHeight);
    } else {
      Relayout();
    }
  }
  PlaceWindow(false, on);
  // The strips are handed over after the over bar's visibility changed, so a hidden bar leaves an
  // empty strip.
  HandOverStrips();
  if (inst) inst->playPos += 1;
  Refresh(true, 3);
  return 0;
}

// Returns 0 when the state is already as asked and kErrState when full screen blocks a change.
int32_t CViewMovieWnd::SetDetached(bool on) {
  if (on == detached.load() || fullScreen.load()) return on == detached.load() ? 0 : kErrState;
  GLFWwindow* mainWindow = MainWindow(inst);
  if (on) {
    int mx = 0, my = 0;
    if (mainWindow) glfwGetWindowPos(mainWindow, &mx, &my);
    // The first free placement is the view's spot on screen (main window position plus view
    // offset) with room for the title strip; a saved free geometry replaces it.
    int32_t x = mx + WindowLeft(), y = my + WindowTop(), w = GetWidth(), h = GetHeight() + titleHeight;
    if (savedFree.right != 0) {
      x = savedFree.left;
      y = savedFree.top;
      w = savedFree.right - savedFree.left;
      h = savedFree.bottom - savedFree.top;
    }
    // Stored before OnWindowSize, which ignores calls while attached.
    detached.store(true);
    if (canvasWindow) {
      CanvasX11Reparent(canvasWindow, nullptr, x, y);
      CanvasX11MoveResize(canvasWindow, x, y, w, h);
      CanvasX11Raise(canvasWindow);
    }
    if (titleBar) titleBar->SetShow(true);
    OnWindowSize(w, h);
  } else {
    if (canvasWindow) {
      int32_t x = 0, y = 0, w = 0, h = 0;
      // The free geometry is kept only when the query succeeds with a positive size, so the next
      // detach reopens at that spot.
      if (CanvasX11GetGeometry(canvasWindow, &x, &y, &w, &h) == 0 && w > 0 && h > 0) savedFree = {x, y, x + w, y + h};
      if (mainWindow) CanvasX11Reparent(canvasWindow, mainWindow, WindowLeft(), WindowTop());
    }
    detached.store(false);
    // Zero detach sizes make WindowWidth and WindowHeight fall back to the view size.
    detachW.store(0);
    detachH.store(0);
    if (titleBar) titleBar->SetShow(false);
    Relayout();
  }
  HandOverStrips();
  Refresh(true, 3);
  return 0;
}

// Only acts while detached. Example: 800x466 with a 16-pixel title strip gives an 800x450 area; a
// 1920x1080 movie gives equal cross products (864000), so the else branch sets pw = 800 and the
// picture fills the area. A height not above the strip is ignored.
int32_t CViewMovieWnd::OnWindowSize(int32_t width, int32_t height) {
  if (!detached.load() || width <= 0 || height <= 0) return 0;
  const int32_t areaH = height - titleHeight;
  if (areaH <= 0) return 0;
  detachW.store(width);
  detachH.store(areaH);
  const int32_t mw = inst ? inst->movieWidth : 0, mh = inst ? inst->movieHeight : 0;
  qorRect r = (mw > 0 && mh > 0) ? Letterbox(mw, mh, width, areaH) : qorRect{0, 0, width, areaH};
  {
    std::lock_guard<std::mutex> lock(pictureLock);
    picture = r;
  }
  pictureW.store(r.right - r.left);
  pictureH.store(r.bottom - r.top);
  QueueEngineSizes(r.right - r.left, r.bottom - r.top, mw, mh);
  if (titleBar) titleBar->Relayout();
  HandOverStrips();
  Refresh(true, 3);
  return 0;
}

// The export dialog is looked up through the root view until found; once exportRect has a non-zero
// right and bottom it is kept, so later calls only return 0.
int32_t CViewMovieWnd::PrepareExportRect() {
  if (!exportSource) {
    CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
    exportSource = root ? dynamic_cast<CMovieExportSource*>(root->exportDialog) : nullptr;
  }
  if (!exportSource) return kErrState;
  const int32_t mw = inst && inst->movieWidth > 0 ? inst->movieWidth : 1920;
  const int32_t mh = inst && inst->movieHeight > 0 ? inst->movieHeight : 1080;
  if (exportRect.right != 0 && exportRect.bottom != 0) return 0;
  const qorRect pr = exportSource->GetPreviewRect();
  const int32_t W = (int32_t)((float)(pr.right - pr.left) * ScaleX(inst));
  const int32_t H = (int32_t)((float)(pr.bottom - pr.top) * ScaleY(inst));
  // The export rectangle is where the picture lies in the export placement.
  exportRect = Letterbox(mw, mh, W, H);
  PlaceWindow(true, false);
  if (canvasWindow) CanvasX11Show(canvasWindow, true);
  return 0;
}

// Render size is the picture size, or the window size while no picture size has been stored; the
// viewport covers the whole frame from the origin.
int32_t CViewMovieWnd::PrepareFrame(int64_t time, int32_t mode, qorRenderFrame* req) {
  if (!req) return kErrArg;
  int32_t w = pictureW.load(), h = pictureH.load();
  if (w <= 0) w = WindowWidth();
  if (h <= 0) h = WindowHeight();
  req->time = time;
  req->prepMode = mode;
  req->width = w;
  req->height = h;
  req->viewport[0] = 0;
  req->viewport[1] = 0;
  req->viewport[2] = w;
  req->viewport[3] = h;
  return 0;
}

// ---- Strips: drawn here, taken by the canvas thread --------------------------------------------

void CViewMovieWnd::HandOverStrips() {
  // Index 0 is the over bar and 1 the title bar; a missing or hidden strip stores an empty Strip,
  // which TakeStrip then refuses.
  CViewBorderBase* views[2] = {overBar, titleBar};
  for (int i = 0; i < 2; ++i) {
    CViewBorderBase* v = views[i];
    Strip fresh;
    if (v && v->IsShow()) {
      v->SetDirty(true);
      v->Draw(false);
      AVFrame* bmp = v->GetBitmap();
      if (bmp && bmp->width > 0) {
        fresh.width = bmp->width;
        fresh.height = bmp->height;
        fresh.pixels.resize((size_t)bmp->width * bmp->height * 4);
        // Rows are copied one by one because a row's linesize may be wider than width times four
        // bytes.
        for (int y = 0; y < bmp->height; ++y)
          memcpy(&fresh.pixels[(size_t)y * bmp->width * 4], bmp->data[0] + (size_t)y * bmp->linesize[0],
                 (size_t)bmp->width * 4);
        fresh.shown = true;
        if (i == 0) {
          CViewMovieOverBar* bar = overBar;
          // For the over bar the four fields carry left, bottom margin, width and height rather
          // than edges.
          fresh.at = {bar->GetWindowLeft(), 0, bar->GetWindowWidth(), bar->GetWindowHeight()};
          fresh.at.top = bar->GetBottomMargin();
        } else {
          fresh.at = {0, 0, bmp->width, bmp->height};
        }
      }
    }
    // Drawing and copying happen outside the lock; it is held only for the move.
    std::lock_guard<std::mutex> lock(stripLock);
    strips[i] = std::move(fresh);
  }
}

// which must be 0 or 1; on false the outputs are left untouched, on true the caller gets its own
// copy of the pixels.
bool CViewMovieWnd::TakeStrip(int32_t which, std::vector<uint8_t>* pixels, int32_t* w, int32_t* h, qorRect* at) {
  if (which < 0 || which > 1) return false;
  std::lock_guard<std::mutex> lock(stripLock);
  const Strip& s = strips[which];
  if (!s.shown || s.width <= 0) return false;
  *pixels = s.pixels;
  *w = s.width;
  *h = s.height;
  *at = s.at;
  return true;
}

// ---- Children ------------------------------------------------------------------------------------

int32_t CViewMovieWnd::CreateChild(CJsonNode* node) {
  // Names are matched by substring; a second node of either strip is ignored and both start
  // hidden.
  if (!node || !node->m_pName) return 0;
  if (strstr(node->m_pName, "viewMovieOverBar")) {
    if (overBar) return 0;
    overBar = new CViewMovieOverBar(inst, this);
    overBar->Create(this, node);
    overBar->SetShow(false);
    return 0;
  }
  if (strstr(node->m_pName, "viewMovieTitleBar")) {
    if (titleBar) return 0;
    titleBar = new CViewMovieTitle(inst, this);
    titleBar->Create(this, node);
    titleBar->SetShow(false);
    // Every detached height in this view adds this strip height.
    titleHeight = titleBar->GetStripHeight();
    return 0;
  }
  return CViewJson::CreateChild(node);
}

// ---- Input ------------------------------------------------------------------------------------------

int32_t CViewMovieWnd::OnWindowKey(int32_t key, int32_t scancode, int32_t action, int32_t mods) {
  // While the pointer is over the canvas, X hands the keys of the focused
  // main window to this child window: they go through the main window's own
  // key handling (its key mapping, the modifiers of quick taps), as if the
  // main window had received them.
  if (GLFWwindow* mainWindow = MainWindow(inst)) {
    // Setting a GLFW callback returns the previous one, so clearing and restoring it reads the
    // main window's handler without changing it. Keys are forwarded only while attached.
    GLFWkeyfun mainKey = glfwSetKeyCallback(mainWindow, nullptr);
    glfwSetKeyCallback(mainWindow, mainKey);
    if (mainKey && !detached.load()) {
      mainKey(mainWindow, key, scancode, action, mods);
      return 0;
    }
  }
  // GLFW press, release and repeat become codes 1, 2 and 3; GLFW letter keys carry uppercase ASCII
  // values, so adding 32 lowers them when no modifier is held.
  int32_t code = action == GLFW_RELEASE ? 2 : action == GLFW_REPEAT ? 3 : 1;
  if (mods == 0 && key >= 'A' && key <= 'Z') key += 32;
  CViewBase* root = inst ? inst->rootView : nullptr;
  return root ? root->OnKey(key, code, mods) : kErrState;
}

int32_t CViewMovieWnd::OnWindowChar(uint32_t code) {
  // The code point goes to the current item as a text character; without an instance, item or
  // engine nothing happens.
  if (!inst || !inst->currentItem || !inst->engn) return 0;
  return inst->engn->SetParam(inst->currentItem, QOR_PARAM_TEXT_CHAR, (int32_t)code, 0, nullptr, false);
}

int32_t CViewMovieWnd::OnMouseButton(int32_t button, int32_t action, int32_t mods) {
  if (!canvasWindow) return kErrState;
  // GLFW_PRESS is 1, so OnCursorPos reports the button as held after any press until the release.
  buttonState = action;
  // Where the pointer was when the button went down or up: the position of
  // the latest motion or entry event (GLFW delivers those in order before
  // the button's). Asking the server instead gives where the pointer is
  // now, and a busy program reads that after the pointer moved on: a drag
  // on the canvas then started somewhere else and threw the item away.
  double cx = eventCursorX, cy = eventCursorY;
  // NaN means no motion event has arrived yet, so the server is asked instead.
  if (std::isnan(cx) || std::isnan(cy)) glfwGetCursorPos(canvasWindow, &cx, &cy);
  // Attached, the view's screen offset is added so points match HitTest; free placements keep
  // window coordinates.
  const int32_t x = (int32_t)cx + (fullScreen.load() || detached.load() ? 0 : GetScreenLeft());
  const int32_t y = (int32_t)cy + (fullScreen.load() || detached.load() ? 0 : GetScreenTop());
  // 1 for the left button, 2 for any other; repeat actions are dropped.
  const int32_t flag = button == GLFW_MOUSE_BUTTON_LEFT ? 1 : 2;
  if (action == GLFW_PRESS) return OnLButtonDown(x, y, flag, mods);
  if (action == GLFW_RELEASE) return OnLButtonUp(x, y, flag, mods);
  return 0;
}

int32_t CViewMovieWnd::OnCursorPos(double cx, double cy) {
  eventCursorX = cx;
  eventCursorY = cy;
  const int32_t x = (int32_t)cx + (fullScreen.load() || detached.load() ? 0 : GetScreenLeft());
  const int32_t y = (int32_t)cy + (fullScreen.load() || detached.load() ? 0 : GetScreenTop());
  // Stores the position for OnMouseButton before reporting the move.
  return OnMouseMove(x, y, buttonState == 1 ? 1 : 0, 0);
}

// Points reach the strips in canvas-window pixels: free placements have
// their origin at the window, the attached one at the view.
int32_t CViewMovieWnd::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The over bar wins over the title bar; a left press while editing outside full screen goes to
  // the current overlay, which is remembered so moves and the release reach it even outside the
  // view.
  if (!viewShow || !viewEnable) return kErrState;
  if (!fullScreen.load() && !detached.load() && !HitTest(x, y)) return kErrState;
  lastMouseTick.store(TimeGetTick());
  pressedOverlay = nullptr;
  if (overBar && overBar->IsShow() && overBar->HitTestWindow(x, y)) {
    overBar->OnLButtonDown(x, y, flags, extra);
  } else if (titleBar && titleBar->IsShow() && titleBar->HitTestWindow(x, y)) {
    titleBar->OnLButtonDown(x, y, flags, extra);
  } else if (flags == 1 && !fullScreen.load() && inst && inst->IsEditing()) {
    if (CViewMovieItem* overlay = CurrentOverlay()) {
      pressedOverlay = overlay;
      overlay->OnLButtonDown(x, y, flags, extra);
    }
  }
  RecordMouse(kMouseLDown, x, y, flags);
  HandOverStrips();
  Refresh(true, 3);
  return 0;
}

int32_t CViewMovieWnd::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  // Read before the title bar handles the move, which may end its drag.
  const bool titleDrag = titleBar && titleBar->IsDragging();
  // A held overlay drag is served before the hit test, so it continues outside the view.
  if (pressedOverlay && (flags & 1)) {
    lastMouseTick.store(TimeGetTick());
    pressedOverlay->OnMouseMove(x, y, flags, extra);
    RecordMouse(kMouseMove, x, y, flags);
    return 0;
  }
  if (!fullScreen.load() && !detached.load() && !HitTest(x, y)) return kErrState;
  // Hover goes to the overlay only while the left button is up.
  if (!(flags & 1) && !fullScreen.load() && inst && inst->IsEditing())
    if (CViewMovieItem* overlay = CurrentOverlay()) overlay->OnHover(x, y);
  lastMouseTick.store(TimeGetTick());
  if (overBar && overBar->IsShow() && overBar->HitTestWindow(x, y)) {
    overBar->OnMouseMove(x, y, flags, extra);
    HandOverStrips();
    Refresh(true, 3);
  } else if (titleBar && titleBar->IsShow() && titleDrag) {
    titleBar->OnMouseMove(x, y, flags, extra);
  }
  RecordMouse(kMouseMove, x, y, flags);
  return 0;
}

int32_t CViewMovieWnd::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  // The pointer is cleared before the overlay is told, so a release is delivered to it once.
  if (CViewMovieItem* overlay = pressedOverlay) {
    pressedOverlay = nullptr;
    overlay->OnLButtonUp(x, y, flags, extra);
    ResetMouseState(false);
    RecordMouse(kMouseLUp, x, y, flags);
    Refresh(true, 3);
    return 0;
  }
  if (!fullScreen.load() && !detached.load() && !HitTest(x, y)) return kErrFailed;
  if (overBar && overBar->IsShow() && overBar->HitTestWindow(x, y)) {
    overBar->OnLButtonUp(x, y, flags, extra);
  } else if (titleBar && titleBar->IsShow() && (titleBar->HitTestWindow(x, y) || titleBar->IsDragging())) {
    titleBar->OnLButtonUp(x, y, flags, extra);
  }
  ResetMouseState(false);
  RecordMouse(kMouseLUp, x, y, flags);
  HandOverStrips();
  Refresh(true, 3);
  return 0;
}

int32_t CViewMovieWnd::OnSelectItem(void* item) {
  if (item && inst && inst->engn) {
    int64_t type = 0;
    // The type is updated only when the engine call returns 0.
    if (inst->engn->GetParam(item, 0x10000, 0, &type, nullptr) == 0) currentItemType = (int32_t)type;
  }
  // Every overlay hears the selection, not only the current one.
  if (clipOverlay) clipOverlay->OnSelectItem(item);
  if (maskOverlay) maskOverlay->OnSelectItem(item);
  if (shapeOverlay) shapeOverlay->OnSelectItem(item);
  Refresh(true, 3);
  return 0;
}

int32_t CViewMovieWnd::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (CViewMovieItem* overlay = CurrentOverlay()) overlay->OnItemParam(item, paramId, value);
  // These three parameters return without Refresh; all others refresh.
  if (paramId == 0x10002 || paramId == 0x30011 || paramId == 0x30012) return 0;
  Refresh(true, 3);
  return 0;
}

int32_t CViewMovieWnd::OnAppEvent(int32_t code, int32_t) {
  // Only play-position broadcasts refresh, and only while the view is shown.
  if (code == CViewInst::kBroadcastPlayPos && viewShow) Refresh(true, 3);
  return 0;
}
