/*
 * Runs the monitor's preview on a render thread of its own, which owns the canvas window's GL
 * context and drives the engine bridge. Interface-side calls never draw: they raise atomic
 * counters (pendingDraws, pendingReadBacks, reuseDraws, prepareDraws) or set a snapshot path under
 * canvasLock, call Wake, and wait with a time limit in WaitFor. Each pass of the thread picks its
 * work from the instance's state: editing serves snapshots, read-backs and draws; playing follows
 * the engine's position; exporting draws the export texture. A shown canvas presents into its
 * window, while a hidden one draws into a private frame buffer that is read back into the bitmap
 * and handed to the main view. While the thread is not running, every WaitFor returns false at
 * once.
 */
#include <GL/glew.h>
// GLEW before GLFW and the canvas header.
#include <GLFW/glfw3.h>

#include "monitor/ViewMovieCvs.h"
#include "monitor/ViewMovieItem.h"
#include "monitor/ViewMovieItemShape.h"
#include "monitor/CanvasX11.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "engine/ViewEngn.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegVideoEnc.h"
#include "monitor/ViewMovieStrip.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewPixels.h"
#include "view/ViewShaderText.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

using namespace qor;

namespace {

// One full-window quad: x, y, z, u, v per vertex, as a triangle strip.
const float kQuad[20] = {-1.f, -1.f, 0.f, 0.f, 0.f, 1.f, -1.f, 0.f, 1.f, 0.f,
                         -1.f, 1.f,  0.f, 0.f, 1.f, 1.f, 1.f,  0.f, 1.f, 1.f};

// The engine's notification entry: events go to the main view's queue.
int32_t NotifyMainView(void* user, qorEventItem* event, int32_t sync) {
  // The user pointer is the main view given to SetCallbacks in OnThreadStart; a null view or event
  // gives kErrArg instead of a post.
  CViewMainLink* view = static_cast<CViewMainLink*>(user);
  return view && event ? view->PostEvent(event, sync != 0) : kErrArg;
}

}  // namespace

// Builds no thread and no GL objects; StartThread and OnThreadStart create those later.
CViewMovieCvs::CViewMovieCvs(CViewInst* view) : CViewMovieWnd(view) { CBaseObject::SetName("CViewMovieCvs"); }

CViewMovieCvs::~CViewMovieCvs() {
  // The thread is joined first because it may still be writing readBackFrame in ServeReadBack.
  StopThread();
  ViewFreeFrame(&readBackFrame);
}

// ---- Thread life --------------------------------------------------------------------------

int32_t CViewMovieCvs::StartThread() {
  // A second call while the thread runs does nothing and returns 0.
  if (threadRunning.load()) return 0;
  bridgeCache = nullptr;
  // The cache is cleared first so that Bridge fetches the bridge anew rather than returning an old
  // cached one.
  bridgeCache = Bridge();
  started.store(false);
  stopThread.store(false);
  threadRunning.store(true);
  worker = std::thread([this] { ThreadMain(); });
  // Waits at most kStartWaitMs for ThreadMain to set started; on timeout the thread is left
  // running and the caller gets kErrPending.
  const int32_t begin = TimeGetTick();
  while (!started.load()) {
    if (TimeGetTick() - begin > kStartWaitMs) {
      QLOG_WARN("The canvas thread did not start within %d ms.", kStartWaitMs);
      return kErrPending;
    }
    TimeSleepUs(1000);
  }
  return 0;
}

int32_t CViewMovieCvs::StopThread() {
  // Safe to call twice: once joined, the worker is no longer joinable and the call returns 0.
  if (!worker.joinable()) return 0;
  stopThread.store(true);
  worker.join();
  threadRunning.store(false);
  return 0;
}

void CViewMovieCvs::ThreadMain() {
#ifdef __linux__
  pthread_setname_np(pthread_self(), "CViewMovieCvs");
#endif
  OnThreadStart();
  // Set even when OnThreadStart failed, so StartThread never waits out its limit for that reason;
  // the loop then runs with no program and only sleeps.
  started.store(true);
  while (!stopThread.load()) OnThreadStep();
  OnThreadEnd();
}

int32_t CViewMovieCvs::OnThreadStart() {
  // Failing here leaves program null, so every later OnThreadStep only lets the bridge run its
  // pending work and sleeps 1 ms.
  if (!canvasWindow) {
    // Without a window there is no context for the engine: the bridge's
    // requests are still answered (with no engine).
    return kErrState;
  }
  glfwMakeContextCurrent(canvasWindow);
  // Swap interval 0 keeps glfwSwapBuffers from blocking on vertical sync inside the pass.
  glfwSwapInterval(0);
  glewExperimental = GL_TRUE;
  GLenum rc = glewInit();
  if (rc != GLEW_OK) QLOG_WARN("It init failed %d when OnStartFunc.", (int)rc);
  // Drains every error flag left by initialization so that the glGetError after Build reports only
  // errors raised by the shader build.
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  const std::string v = std::string(kViewGlslVersion) + kViewQuadVert;
  const std::string f = std::string(kViewGlslVersion) + kViewCanvasFrag;
  program = new CShaderImp(v.c_str(), f.c_str(), "", "");
  // On a failed build the thread has a context but no program, so nothing is drawn and the engine
  // is never created.
  if (program->Build() != 0) {
    delete program;
    program = nullptr;
    GLenum err = glGetError();
    if (err != GL_NO_ERROR)
      QLOG_INFO("Create video render gl error. GL_ERR_CODE:%d, %s ", (int)err,
                reinterpret_cast<const char*>(glewGetErrorString(err)));
    return kErrFailed;
  }
  glGenBuffers(1, &quadVbo);
  glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
  glGenTextures(1, &overlayTex);
  // The engine is created here so that its GL objects belong to this thread's context;
  // ApplyEngineSizes then sends any sizes queued before the thread started.
  if (CViewEngn* bridge = Bridge()) {
    bridge->CreateEngine();
    if (inst && inst->mainView) bridge->SetCallbacks(inst->mainView, NotifyMainView, nullptr);
    ApplyEngineSizes();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
  glClearColor(0.05f, 0.05f, 0.05f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Presents one dark grey frame so that the window never shows uninitialized pixels.
  glfwSwapBuffers(canvasWindow);
  return 0;
}

int32_t CViewMovieCvs::OnThreadEnd() {
  // Without a window OnThreadStart made no context and no objects, so there is nothing to release.
  if (!canvasWindow) return 0;
  // The engine and the overlays release their GL objects while this context is still current;
  // after glfwMakeContextCurrent(nullptr) they could no longer be deleted.
  if (CViewEngn* bridge = Bridge())
    if (bridge->HasEngine()) bridge->DestroyEngine();
  if (clipOverlay) clipOverlay->ReleaseCanvasGL();
  if (maskOverlay) maskOverlay->ReleaseCanvasGL();
  if (shapeOverlay) shapeOverlay->ReleaseCanvasGL();
  if (CMovieCanvasOverlay* overlay = canvasOverlay.load()) overlay->ReleaseCanvasGL();
  delete program;
  program = nullptr;
  if (overlayTex) glDeleteTextures(1, &overlayTex);
  if (quadVbo) glDeleteBuffers(1, &quadVbo);
  if (readTex) glDeleteTextures(1, &readTex);
  if (readFbo) glDeleteFramebuffers(1, &readFbo);
  if (vao) glDeleteVertexArrays(1, &vao);
  // Zeroed so that a later start generates fresh objects and the read-back buffer is rebuilt at
  // the next hidden draw.
  overlayTex = quadVbo = readTex = readFbo = vao = 0;
  glfwMakeContextCurrent(nullptr);
  return 0;
}

void CViewMovieCvs::ApplyEngineSizes() {
  // The exchange takes the pending flag, so each queued set of sizes is applied once, by whichever
  // pass runs first.
  if (!sizesPending.exchange(false)) return;
  // A size change makes the engine's last picture unusable for the reuse shortcut in DrawFrame.
  lastRenderOk = false;
  CViewEngn* bridge = Bridge();
  if (!bridge || !bridge->HasEngine()) return;
  bridge->SetInfo(9, engineCanvasW.load(), 0, nullptr);
  bridge->SetInfo(10, engineCanvasH.load(), 0, nullptr);
  // The movie size goes out only when both sides are positive, while canvas width and height are
  // always sent.
  if (engineMovieW.load() > 0 && engineMovieH.load() > 0)
    bridge->SetInfo(12, engineMovieW.load(), engineMovieH.load(), nullptr);
}

void CViewMovieCvs::Post(int32_t code, int64_t arg) {
  // Only kEvFrameShown carries this canvas as its sender; other events go out with no sender.
  if (inst) inst->PostEvent(code, 0, arg, code == kEvFrameShown ? static_cast<CViewBase*>(this) : nullptr, 0);
}

// Sums the item counts of every track, skipping missing tracks and counts of 0 or less; no engine
// counts as 0, which DrawFrame treats as an empty board.
int32_t CViewMovieCvs::EngineItemCount() {
  CViewEngn* bridge = Bridge();
  if (!bridge || !bridge->HasEngine()) return 0;
  const int32_t tracks = bridge->GetTrackCount();
  int32_t items = 0;
  for (int32_t i = 0; i < tracks; ++i) {
    int32_t id = 0;
    void* track = bridge->GetTrackAt(i, &id);
    if (track) {
      const int32_t n = bridge->GetItemCount(track);
      if (n > 0) items += n;
    }
  }
  return items;
}

// ---- One pass ----------------------------------------------------------------------------------

int32_t CViewMovieCvs::OnThreadStep() {
  CViewEngn* bridge = Bridge();
  // Work the bridge ran in this pass counts as a change, so the next draw renders anew instead of
  // reusing the last picture.
  if (bridge && bridge->HasEngine() && bridge->RunPending() == 0) changes.fetch_add(1);
  // Without a program (no window or a failed build) the pass only sleeps.
  if (!program) {
    TimeSleepUs(1000);
    return 0;
  }
  ApplyEngineSizes();
  const int32_t state = inst ? inst->state.load() : 0;
  int32_t r = 0;
  // In the editing state a pending snapshot comes first, then read-backs, then draws; a snapshot
  // ends the pass.
  if (state == CViewInst::kStateEditing) {
    std::string path;
    {
      // The path is copied under the lock so that RequestSnapshot on another thread cannot change
      // it while it is being read.
      std::lock_guard<std::recursive_mutex> lock(canvasLock);
      path = snapshotPath;
    }
    if (!path.empty()) {
      std::lock_guard<std::recursive_mutex> lock(canvasLock);
      // The snapshot renders at movie size, so the next draw must render again instead of reusing
      // that picture.
      lastRenderOk = false;
      TakeSnapshot();
      TimeSleepUs(1000);
      return 0;
    }
    if (pendingReadBacks.load() > 0) {
      lastRenderOk = false;
      ServeReadBack();
    }
    // With no draw queued the thread sleeps on the wake condition for up to 1 ms.
    if (pendingDraws.load() <= 0) {
      IdleWait();
      return 0;
    }
    // Each pass takes at most one credit from reuseDraws and one from prepareDraws; with
    // reuseDraws at 2, two passes reuse and the third renders anew.
    reuseRender = reuseDraws.load() > 0 && reuseDraws.fetch_sub(1) > 0;
    prepareOnly = prepareDraws.load() > 0 && prepareDraws.fetch_sub(1) > 0;
    r = DrawFrame();
    const bool prepared = prepareOnly;
    reuseRender = false;
    prepareOnly = false;
    if (r == 0) {
      // A hidden canvas copies its private frame buffer into the bitmap before the draw is counted
      // as served, so a waiter that wakes finds the bitmap ready.
      if (!prepared && !shownFlag.load()) ReadBackIntoBitmap();
      // The count drops only on success; a draw that returned kAgain stays queued and is tried
      // again next pass.
      if (pendingDraws.load() > 0) pendingDraws.fetch_sub(1);
      // An empty board shows grey and tells nobody; a pass that only
      // rendered has shown nothing yet.
      if (!prepared && shownFlag.load() && !drawnEmpty) Post(kEvFrameShown, 0);
      Wake();
    }
  } else if (state == CViewInst::kStatePlaying) {
    // While playing, the pass follows the engine's clock instead of the draw queue.
    r = PlayStep();
  } else if (state == CViewInst::kStateExport) {
    // Exporting draws over the export preview, so the engine's last picture cannot be reused after
    // it.
    lastRenderOk = false;
    r = ExportStep();
  } else {
    // Nothing to draw: the pass rests instead of spinning.
    r = kAgain;
  }
  // Only kAgain results sleep 1 ms here; successful passes loop straight on.
  if (r == kAgain) TimeSleepUs(1000);
  return 0;
}

// Draws the texture over the quad into the given viewport; nShowView picks between the turned-over
// and as-stored sampling described in DrawFrame.
void CViewMovieCvs::DrawTexture(uint32_t texture, int32_t showView, int32_t x, int32_t y, int32_t w, int32_t h) {
  program->Use();
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
  // The stride of 20 bytes is five floats per vertex; position starts at byte 0 and the texture
  // coordinate at byte 12.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, (const void*)0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, (const void*)12);
  glEnableVertexAttribArray(1);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  program->SetIntCached("sampleTex", 0);
  program->SetIntCached("nShowView", showView);
  glViewport(x, y, w, h);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

int32_t CViewMovieCvs::DrawFrame() {
  const int32_t state = inst ? inst->state.load() : 0;
  if (state == CViewInst::kStateNone || state == CViewInst::kStateLoading || state == CViewInst::kStateClosing)
    return kErrState;
  // While a preview item is set in editing, drawing is deferred with kAgain, so queued draws stay
  // pending.
  if (state == CViewInst::kStateEditing && inst->previewItem) return kAgain;
  const bool shown = shownFlag.load();
  const bool exporting = state == CViewInst::kStateExport;
  const int32_t winW = WindowWidth(), winH = WindowHeight();
  // A hidden canvas draws into a frame buffer of its own: a hidden
  // window's pixels cannot be read back.
  GLuint target = 0;
  // The private frame buffer is rebuilt only when it is missing or the canvas size changed; an
  // empty canvas gives kErrState.
  if (!shown) {
    const int32_t bw = GetWidth(), bh = GetHeight();
    if (bw <= 0 || bh <= 0) return kErrState;
    if (!readFbo || readW != bw || readH != bh) {
      if (!readFbo) glGenFramebuffers(1, &readFbo);
      if (!readTex) glGenTextures(1, &readTex);
      glBindTexture(GL_TEXTURE_2D, readTex);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, bw, bh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glBindFramebuffer(GL_FRAMEBUFFER, readFbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, readTex, 0);
      readW = bw;
      readH = bh;
    }
    target = readFbo;
  }
  // Shown, the viewport height is the window's; hidden, it is the frame buffer's, which both the
  // clear and the vertical flip below use.
  const int32_t viewH = shown ? winH : readH;
  auto clearGrey = [&]() {
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, shown ? winW : readW, viewH);
    glDisable(GL_BLEND);
    glClearColor(0.05f, 0.05f, 0.05f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  // The empty check runs before the movie-size default and the render, so an empty board never
  // reaches the engine.
  drawnEmpty = EngineItemCount() == 0;
  if (drawnEmpty) {
    // A prepare-only pass on an empty board draws nothing and still counts as served.
    if (prepareOnly) return 0;
    clearGrey();
    glFinish();
    drawnHidden = !shown;
    if (shown) Present();
    return 0;
  }
  // A movie size of 0 or less is replaced by 1920x1080 and written back into the instance.
  if (inst->movieWidth <= 0 || inst->movieHeight <= 0) {
    inst->movieWidth = 1920;
    inst->movieHeight = 1080;
  }
  qorRect pic = GetPictureRect();
  // A picture rectangle narrower or lower than 1 falls back to the whole canvas.
  if (pic.right < 1 || pic.bottom < 1) pic = {0, 0, GetWidth(), GetHeight()};
  int32_t mode = 3;
  const int64_t hover = inst->hoverTime;
  const int64_t wanted = requestedTime.load();
  // Mode 3 is used unless the user is editing with a requested or hover time, the zoom is at least
  // 10 and the root view reports a mouse speed of 96 or more, which selects mode 1.
  if (state == CViewInst::kStateEditing && (wanted > 0 || hover > 0) && inst->zoom >= 10.0) {
    CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
    if (root && root->GetMouseSpeed(0, 4) >= 96) mode = 1;
  }
  // The drawn time recorded ignores requestedTime; ExportStep compares it with playPos.
  lastDrawnTime.store(hover >= 0 ? hover : inst->playPos);
  // A requested time wins over hover, and hover over the play position: with wanted -1 and hover
  // 2500, the frame for 2500 is rendered.
  const int64_t time = wanted >= 0 ? wanted : hover >= 0 ? hover : inst->playPos;
  CViewEngn* bridge = Bridge();
  int32_t r = 0;
  // Hiding and re-showing an unchanged picture draws the engine's last
  // picture again instead of rendering the same frame anew.
  if (!(reuseRender && lastRenderOk && wanted < 0 && time == lastRenderTime && state == CViewInst::kStateEditing &&
        changes.load() == renderedChanges)) {
    renderedChanges = changes.load();
    PrepareFrame(time, mode, &request);
    r = bridge ? bridge->RenderFrame(&request) : kErrState;
    lastRenderOk = r == 0;
    lastRenderTime = time;
  }
  // kAgain leaves requestedTime set so that the retry renders the same time.
  if (r == kAgain) return kAgain;
  if (r == kNotAvailable && buttonState == 1) return kAgain;
  if (r != 0 && r != kNotAvailable) return r;
  // While buttonState is 1 the requested time is kept, so each later draw asks for it again.
  if (buttonState != 1) requestedTime.store(-1);
  if (prepareOnly) return r == kNotAvailable ? kNotAvailable : 0;
  clearGrey();
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
  // The engine's target holds the picture's top row first (at the GL
  // bottom). Shown, it is sampled turned over so that it stands the right
  // way up in the window; hidden, it is drawn as stored, so that the rows
  // read back from the bottom are top-down rows of the bitmap.
  const int32_t show = (shown || exporting) ? 0 : 1;
  // The picture rectangle is top-left based while GL viewports are bottom-left: with viewH 720 and
  // pic {100, 40, 1180, 680}, the viewport is x 100, y 40, 1080 by 640.
  int32_t vx = pic.left, vy = viewH - pic.bottom, vw = pic.right - pic.left, vh = pic.bottom - pic.top;
  // Hidden, the picture is drawn as stored, so its rows keep the top-left offset unchanged.
  if (!shown) vy = pic.top;
  if (fullScreen.load()) {
    const int32_t mw = inst->movieWidth, mh = inst->movieHeight;
    // Full screen ignores the picture rectangle and letterboxes the movie size into the work area.
    qorRect full = Letterbox(mw, mh, workW, workH);
    vx = full.left;
    vy = workH - full.bottom;
    vw = full.right - full.left;
    vh = full.bottom - full.top;
  } else if (exporting && exportRect.right > 0) {
    vx = exportRect.left;
    vy = winH - exportRect.bottom;
    vw = exportRect.right - exportRect.left;
    vh = exportRect.bottom - exportRect.top;
  } else if (detached.load()) {
    // The title strip covers the top of the free window.
    vy = (winH - titleHeight) - pic.bottom;
  }
  DrawTexture(request.targetTexture, show, vx, vy, vw, vh);
  // Strips go only into the shown window, never into the read-back buffer.
  if (shown) DrawStrips();
  if (state == CViewInst::kStateEditing && !fullScreen.load()) {
    CMovieCanvasOverlay* overlay = canvasOverlay.load();
    if (!overlay) overlay = CurrentOverlay();
    if (overlay) overlay->DrawOnCanvas(pic.left, pic.top, pic.right, pic.bottom, winW, winH);
  }
  glFinish();
  drawnHidden = !shown;
  // Presented when shown, and also when an export source exists, so the export preview updates
  // even if the canvas counts as hidden.
  if (shown || exportSource) Present();
  // kNotAvailable is passed on after the picture is drawn, so callers can tell it from a full
  // success.
  return r == kNotAvailable ? kNotAvailable : 0;
}

void CViewMovieCvs::DrawStrips() {
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  qorRect at;
  const int32_t winH = WindowHeight();
  // The full-screen strip is drawn only within 3000 ms of the last mouse move, and only if
  // TakeStrip has one to give.
  if (fullScreen.load() && TimeGetTick() - lastMouseTick.load() <= 3000 && TakeStrip(0, &px, &w, &h, &at)) {
    glEnable(GL_BLEND);
    // Unlike the base blend, this strip is blended by its own alpha over the picture.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, overlayTex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // The bitmap's rows are top-down: drawn with (u, 1 - v).
    DrawTexture(overlayTex, 0, at.left, at.top, at.right, at.bottom);
  }
  // The strip of the detached window is drawn opaque at the window's top-left corner; in GL
  // coordinates that is y = winH - h.
  if (detached.load() && TakeStrip(1, &px, &w, &h, &at)) {
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, overlayTex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    DrawTexture(overlayTex, 0, 0, winH - h, w, h);
  }
  // Restores the blend function that picture drawing relies on.
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
}

int32_t CViewMovieCvs::Present() {
  if (canvasWindow) glfwSwapBuffers(canvasWindow);
  return 0;
}

void CViewMovieCvs::ReadBackIntoBitmap() {
  std::lock_guard<std::recursive_mutex> lock(bitmapLock);
  // Needs both the bitmap and the private frame buffer; the read-back is skipped if a shown draw
  // never created the buffer.
  if (!bitmap || !readFbo) return;
  glBindFramebuffer(GL_FRAMEBUFFER, readFbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // The row length is in pixels, so the bitmap's byte stride is divided by 4 for RGBA; a
  // 1280-pixel row padded to 5184 bytes gives 1296.
  glPixelStorei(GL_PACK_ROW_LENGTH, bitmap->linesize[0] / 4);
  // Reads only the overlap of bitmap and frame buffer, so a size mismatch never writes past the
  // bitmap.
  const int32_t w = bitmap->width < readW ? bitmap->width : readW;
  const int32_t h = bitmap->height < readH ? bitmap->height : readH;
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bitmap->data[0]);
  // Reset so that later glReadPixels calls with tightly packed rows are not affected.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- Playing and exporting -------------------------------------------------------------------------

int32_t CViewMovieCvs::PlayStep() {
  CViewEngn* bridge = Bridge();
  if (!bridge || !bridge->HasEngine()) return kAgain;
  int32_t frames = 0;
  int64_t pos = -1;
  // Any failure of the position query simply retries on the next pass.
  if (bridge->GetInfo(256, &frames, &pos, nullptr) != 0) return kAgain;
  const int64_t end = rangeEnd.load();
  // Past the range end by 50 ms or more, the range end is posted once; rangeEndPosted stays set
  // until ResetDrawnTime clears it.
  if (end > 0 && pos >= end + 50) {
    if (!rangeEndPosted.exchange(true)) Post(kEvRangeEnd, -1);
    return kAgain;
  }
  // An unknown position, or no advance while the engine reports more than one frame, draws
  // nothing.
  if (pos < 0 || (frames > 1 && pos == inst->playPos)) return kAgain;
  const int64_t duration = bridge->GetDuration();
  // Past the duration, the movie end is posted once and the pass stops drawing.
  if (duration > 0 && pos > duration) {
    if (!movieEndPosted.exchange(true)) Post(kEvMovieEnd, -1);
    TimeSleepUs(1000);
    return 0;
  }
  inst->playPos = pos;
  // A frame is announced with its position only if the draw succeeded and the board was not empty.
  if (DrawFrame() == 0 && !drawnEmpty) Post(kEvFrameShown, pos);
  return 0;
}

int32_t CViewMovieCvs::ExportStep() {
  // The picture is redrawn only when the play position moved; ShowForExport sets the drawn time to
  // -1 to force the first draw.
  if (inst->playPos != lastDrawnTime.load()) {
    lastDrawnTime.store(inst->playPos);
    DrawFrame();
  }
  // A stop requested from EndExport is carried out here, on the thread that owns the engine's
  // export objects.
  if (exportStopRequested.load()) {
    StopExportOnce();
    return kAgain;
  }
  CViewEngn* bridge = Bridge();
  if (!bridge || !exportSource) return kAgain;
  // The first pass only starts the export and returns; a failed start stops the export at once so
  // that EndExport is not left waiting.
  if (!exportStarted.load()) {
    exportStarted.store(true);
    if (bridge->StartExport(exportSource->GetOutputPath()) != 0) {
      StopExportOnce();
      return kAgain;
    }
    return 0;
  }
  bridge->SetInfo(257, 0, 0, nullptr);
  const uint32_t tex = exportSource->GetExportTexture();
  // Without an export texture nothing is drawn, but the export position is still read.
  if (tex) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, WindowWidth(), WindowHeight());
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const int32_t viewH = WindowHeight();
    DrawTexture(tex, 0, exportRect.left, viewH - exportRect.bottom, exportRect.right - exportRect.left,
                exportRect.bottom - exportRect.top);
    Present();
  }
  lastExportPos = exportSource->GetExportPosition();
  return 0;
}

int32_t CViewMovieCvs::StopExportOnce() {
  // Whichever caller comes first stops the engine; later calls do nothing.
  if (!exportStopped.load()) {
    if (CViewEngn* bridge = Bridge()) bridge->Stop();
    exportStopped.store(true);
    exportStopRequested.store(true);
  }
  return 0;
}

int32_t CViewMovieCvs::ShowForExport() {
  PrepareExportRect();
  if (canvasWindow) CanvasX11Show(canvasWindow, true);
  lastDrawnTime.store(-1);
  // Shows the window even without an export source, yet reports kErrState in that case.
  return exportSource ? 0 : kErrState;
}

int32_t CViewMovieCvs::BeginExport() {
  // Every export of the dialog is drawn over its preview: between two
  // exports (a batch's entries) the monitor's fitting to the next entry
  // has put the window back over the pane.
  if (exportSource && exportRect.right > 0) PlaceWindow(true, false);
  if (canvasWindow) CanvasX11Show(canvasWindow, true);
  // Clears all three flags so that the next ExportStep starts a fresh export.
  exportStarted.store(false);
  exportStopped.store(false);
  exportStopRequested.store(false);
  return 0;
}

int32_t CViewMovieCvs::EndExport() {
  exportStopRequested.store(true);
  // The stop itself is the canvas thread's: the engine's export objects
  // belong to its context.
  const int32_t begin = TimeGetTick();
  int32_t r = 0;
  // Returns kErrPending after kExportWaitMs, or at once if the thread is not running; the position
  // is reset either way.
  while (!exportStopped.load()) {
    if (!threadRunning.load() || TimeGetTick() - begin > kExportWaitMs) {
      QLOG_WARN("The canvas thread did not stop the export within %d ms.", kExportWaitMs);
      r = kErrPending;
      break;
    }
    TimeSleepUs(1000);
  }
  lastExportPos = -1;
  return r;
}

int32_t CViewMovieCvs::ResetDrawnTime() {
  lastDrawnTime.store(-1);
  // Re-arms the one-shot range-end and movie-end posts of PlayStep.
  rangeEndPosted.store(false);
  movieEndPosted.store(false);
  return 0;
}

int32_t CViewMovieCvs::StartPreviewPlayback() {
  if (!inst) return kErrState;
  inst->UpdateZoom();
  CViewEngn* bridge = Bridge();
  // With no bridge the state still becomes playing, but the call reports kErrState.
  if (bridge) bridge->StartPreview();
  ResetDrawnTime();
  inst->SetState(CViewInst::kStatePlaying);
  return bridge ? 0 : kErrState;
}

int32_t CViewMovieCvs::StopPreviewPlayback() {
  if (!inst) return kErrState;
  CViewEngn* bridge = Bridge();
  if (bridge) bridge->Stop();
  inst->SetState(CViewInst::kStateEditing);
  // Queues a draw of the current position in the editing state that was just set.
  Refresh(true, 3);
  return 0;
}

// ---- Read-back and snapshots ----------------------------------------------------------------------

int32_t CViewMovieCvs::ServeReadBack() {
  // Renders the requested time with mode 3 into the engine's own target, not into the window.
  PrepareFrame(readBackTime.load(), 3, &request);
  CViewEngn* bridge = Bridge();
  int32_t r = bridge ? bridge->RenderFrame(&request) : kErrState;
  // A hard failure leaves the read-back pending, so later passes try again until the waiter gives
  // up.
  if (r != 0 && r != kNotAvailable) {
    TimeSleepUs(1000);
    return 0;
  }
  const int32_t w = request.width, h = request.height;
  // A frame of another size is freed and made anew at the rendered size; a size of 0 leaves no
  // frame.
  if (readBackFrame && (readBackFrame->width != w || readBackFrame->height != h)) ViewFreeFrame(&readBackFrame);
  if (!readBackFrame && w > 0 && h > 0) readBackFrame = FrameCreate(w, h, AV_PIX_FMT_RGBA, 32);
  if (readBackFrame && request.targetFbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, request.targetFbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, readBackFrame->linesize[0] / 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, readBackFrame->data[0]);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  // Counted as served even when there was no frame or target buffer to read from.
  if (pendingReadBacks.load() > 0) pendingReadBacks.fetch_sub(1);
  Wake();
  return 0;
}

int32_t CViewMovieCvs::RequestDraw(qorRenderFrame* frame) {
  if (!frame) return kErrArg;
  // With no picture size yet, a 1920x1080 picture is letterboxed into the canvas and its size
  // queued for the engine, so the read-back has a size to render at.
  if (pictureW.load() <= 0 || pictureH.load() <= 0) {
    qorRect r = Letterbox(1920, 1080, GetWidth(), GetHeight());
    {
      std::lock_guard<std::mutex> lock(pictureLock);
      picture = r;
    }
    pictureW.store(r.right - r.left);
    pictureH.store(r.bottom - r.top);
    QueueEngineSizes(r.right - r.left, r.bottom - r.top, 0, 0);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(canvasLock);
    // The time and the count are set under one lock, so the canvas thread never sees the new count
    // with the old time.
    readBackTime.store(frame->time);
    pendingReadBacks.fetch_add(1);
  }
  Wake();
  // A read-back still outstanding after the wait may be writing the
  // preview bitmap (or making it anew at another size) on the canvas
  // thread: the caller must not read it this time.
  if (!WaitFor(pendingReadBacks, 200, false)) return kErrPending;
  return 0;
}

int32_t CViewMovieCvs::RequestSnapshot(const char* path) {
  // A null or empty path is refused; the thread takes the snapshot on its next editing pass.
  if (!path || !*path) return kErrArg;
  std::lock_guard<std::recursive_mutex> lock(canvasLock);
  snapshotPath = path;
  return 0;
}

int32_t CViewMovieCvs::TakeSnapshot() {
  CViewEngn* bridge = Bridge();
  // Called under canvasLock from OnThreadStep; the path is taken and cleared so the same snapshot
  // is not taken twice.
  const std::string path = snapshotPath;
  snapshotPath.clear();
  const int32_t mw = inst->movieWidth > 0 ? inst->movieWidth : 1920;
  const int32_t mh = inst->movieHeight > 0 ? inst->movieHeight : 1080;
  if (!bridge || !bridge->HasEngine()) return kErrState;
  // The engine renders at the full movie size for the snapshot; the picture size is restored at
  // the end.
  bridge->SetInfo(9, mw, 0, nullptr);
  bridge->SetInfo(10, mh, 0, nullptr);
  qorRenderFrame req;
  req.time = inst->playPos;
  req.prepMode = 3;
  req.width = mw;
  req.height = mh;
  req.viewport[2] = mw;
  req.viewport[3] = mh;
  int32_t r = kErrFailed;
  // Retries up to 102 times, 10 ms apart, so about one second, until a render gives 0 or
  // kNotAvailable.
  for (int i = 0; i < 102; ++i) {
    r = bridge->RenderFrame(&req);
    if (r == 0 || r == kNotAvailable) break;
    TimeSleepUs(10000);
  }
  if ((r == 0 || r == kNotAvailable) && req.targetFbo) {
    AVFrame* shot = FrameCreate(mw, mh, AV_PIX_FMT_RGBA, 32);
    if (shot) {
      glBindFramebuffer(GL_FRAMEBUFFER, req.targetFbo);
      glPixelStorei(GL_PACK_ROW_LENGTH, shot->linesize[0] / 4);
      glReadPixels(0, 0, mw, mh, GL_RGBA, GL_UNSIGNED_BYTE, shot->data[0]);
      glPixelStorei(GL_PACK_ROW_LENGTH, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      SaveSnapshot(shot, path.c_str());
      av_frame_free(&shot);
    }
  }
  // Restores the picture size and queues a draw so that the pane shows the picture again at its
  // own size.
  bridge->SetInfo(9, pictureW.load(), 0, nullptr);
  bridge->SetInfo(10, pictureH.load(), 0, nullptr);
  pendingDraws.fetch_add(1);
  return 0;
}

int32_t CViewMovieCvs::SaveSnapshot(AVFrame* frame, const char* path) {
  if (!frame) return 0;
  std::string target = path && *path ? path : "";
  // With no path, the image goes beside the draft as its folder, name and ".jpg".
  if (target.empty() && inst) target = std::string(inst->draftFolder) + inst->draftName + ".jpg";
  CFFMpegVideoEnc enc;
  AVPacket* pkt = nullptr;
  // Encodes one MJPEG image; encoding or file failures are not reported, and the result is always
  // 0.
  if (enc.EncodeImage(frame, AV_CODEC_ID_MJPEG, &pkt) == 0 && pkt) {
    if (FILE* f = fopen(target.c_str(), "wb")) {
      fwrite(pkt->data, 1, (size_t)pkt->size, f);
      fclose(f);
    }
  }
  if (pkt) av_packet_free(&pkt);
  return 0;
}

int32_t CViewMovieCvs::SnapshotPicture(const char* path) {
  // Hiding the canvas reads the shown picture into the bitmap; the wait then bounds that at 300 ms
  // before the window is shown again.
  SetShow(false);
  const bool served = WaitFor(pendingDraws, 300, false);
  SetShow(true);
  if (!served) return kErrFailed;
  qorRect pic = GetPictureRect();
  std::lock_guard<std::recursive_mutex> lock(bitmapLock);
  if (!bitmap) return kErrState;
  AVFrame* sub = av_frame_alloc();
  if (!sub) return kErrFailed;
  // When detached, the bitmap includes the title strip, so the crop moves down by titleHeight.
  const int32_t top = pic.top + (detached.load() ? titleHeight : 0);
  FrameGetSubFrame(bitmap, pic.left, top, pic.right - pic.left, pic.bottom - pic.top, sub);
  SaveSnapshot(sub, path);
  av_frame_free(&sub);
  return 0;
}

// ---- Requests from the interface ------------------------------------------------------------------

bool CViewMovieCvs::WaitFor(const std::atomic<int32_t>& counter, int32_t ms, bool onlyEditing) {
  const int32_t begin = TimeGetTick();
  // Returns false on timeout, when the thread stops, or, if onlyEditing, when the instance leaves
  // editing; a counter already at 0 returns true at once.
  while (counter.load() > 0) {
    if (!threadRunning.load() || TimeGetTick() - begin > ms) return false;
    if (onlyEditing && inst && !inst->IsEditing()) return false;
    // Woken by the canvas thread as soon as a pass is done; the 1 ms bound
    // lets the state and the time limit be looked at again.
    std::unique_lock<std::mutex> hold(wakeLock);
    wakeCv.wait_for(hold, std::chrono::milliseconds(1), [&] { return counter.load() <= 0; });
  }
  return true;
}

void CViewMovieCvs::Wake() {
  // Taking the mutex orders this wake after a waiter's look at its
  // condition: it is either seen there or ends the wait that follows.
  { std::lock_guard<std::mutex> hold(wakeLock); }
  wakeCv.notify_all();
}

// Sleeps at most 1 ms and wakes early for a draw, a read-back or a stop.
void CViewMovieCvs::IdleWait() {
  std::unique_lock<std::mutex> hold(wakeLock);
  wakeCv.wait_for(hold, std::chrono::milliseconds(1),
                  [&] { return pendingDraws.load() > 0 || pendingReadBacks.load() > 0 || stopThread.load(); });
}

int32_t CViewMovieCvs::QueueDraw(bool wait) {
  // Counted as a change so that the queued draw renders anew instead of reusing the last picture.
  changes.fetch_add(1);
  pendingDraws.fetch_add(1);
  Wake();
  if (!wait) return 0;
  return WaitFor(pendingDraws, 500, false) ? 0 : kErrPending;
}

int32_t CViewMovieCvs::Refresh(bool present, int32_t) {
  changes.fetch_add(1);
  FollowMovieSize();
  // While a range is set (start at 0 or more, end above 0) refresh draws and presents nothing.
  if (rangeStart.load() >= 0 && rangeEnd.load() > 0) return 0;
  if (shownFlag.load() && !(inst && inst->splitterDrag)) {
    // While dragging, a refresh is refused with kErrState once more than one draw is queued, which
    // bounds the queue.
    if (inst && inst->dragging && pendingDraws.load() > 1) return kErrState;
    {
      std::lock_guard<std::recursive_mutex> lock(canvasLock);
      pendingDraws.fetch_add(1);
    }
    Wake();
    return 0;
  }
  // Hidden, the bitmap read back before is presented again instead of drawing.
  if (present) PresentBitmap();
  return 0;
}

int32_t CViewMovieCvs::SetPlayPos(int64_t time, int32_t) {
  {
    std::lock_guard<std::recursive_mutex> lock(canvasLock);
    changes.fetch_add(1);
    // DrawFrame renders this time ahead of hover and play position, then clears it unless
    // buttonState is 1.
    requestedTime.store(time);
    pendingDraws.fetch_add(1);
  }
  Wake();
  return 0;
}

void CViewMovieCvs::PresentBitmap() {
  std::lock_guard<std::recursive_mutex> lock(bitmapLock);
  // Scales only when sizes differ; with equal sizes the bitmap is copied as it is.
  if (!bitmap || !unscaled || !inst || !inst->mainView) return;
  if (unscaled->width == bitmap->width && unscaled->height == bitmap->height) {
    FrameCopy(unscaled, bitmap);
  } else {
    CFFMpegResizeCC resize(nullptr);
    resize.Convert(bitmap, unscaled);
  }
  // The presented bitmap carries the canvas's screen position for the main view.
  if (qorViewBitmap* info = ViewBitmapInfo(unscaled)) {
    info->rect.left = GetScreenLeft();
    info->rect.top = GetScreenTop();
  }
  inst->mainView->PresentView(this, unscaled);
}

int32_t CViewMovieCvs::DrawTo(AVFrame* target, const qorRect*) {
  if (!viewShow) return kErrState;
  if (shownFlag.load()) {
    {
      std::lock_guard<std::recursive_mutex> lock(canvasLock);
      // Adds a draw only while fewer than two are queued, then waits at most 60 ms; the result is
      // 0 whether or not the draw was served.
      if (pendingDraws.load() < 2) pendingDraws.fetch_add(1);
    }
    Wake();
    WaitFor(pendingDraws, 60, false);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(bitmapLock);
  if (!target || !bitmap || !unscaled) return kErrState;
  if (unscaled->width == bitmap->width && unscaled->height == bitmap->height) {
    FrameCopy(unscaled, bitmap);
  } else {
    CFFMpegResizeCC resize(nullptr);
    resize.Convert(bitmap, unscaled);
  }
  // Hidden, the last read-back bitmap is blended into the target at the canvas rectangle.
  return ViewBlend(target, unscaled, rect.left, rect.top);
}

void CViewMovieCvs::SetShow(bool shown) {
  if (shown) {
    shownFlag.store(true);
    // During an export the window stays over the dialog's preview.
    const bool exporting = inst && inst->IsExporting() && exportSource;
    PlaceWindow(exporting, fullScreen.load());
    // Outside an export the export rectangle and position are cleared, so DrawFrame leaves the
    // export branch.
    if (!exporting) {
      exportRect = {0, 0, 0, 0};
      lastExportPos = -1;
    }
    lastDrawnTime.store(-1);
    // Mapped only after a fresh picture is rendered: never a stale one.
    // That pass only renders (a window not mapped keeps no pixels); the
    // mapped window then draws and presents the picture at once.
    {
      // First pass: render only, reusing the engine's picture if nothing changed, while the window
      // is still unmapped.
      std::lock_guard<std::recursive_mutex> lock(canvasLock);
      reuseDraws.store(1);
      prepareDraws.store(1);
      pendingDraws.fetch_add(1);
    }
    Wake();
    WaitFor(pendingDraws, 1000, true);
    // Cleared even if the wait timed out, so the second pass always draws.
    prepareDraws.store(0);
    if (canvasWindow) CanvasX11Show(canvasWindow, true);
    reuseDraws.store(1);
    pendingDraws.fetch_add(1);
    Wake();
    WaitFor(pendingDraws, 1000, true);
    return;
  }
  shownFlag.store(false);
  // Unmapped before the read-back: the draw that follows sees shownFlag false and goes into the
  // private buffer.
  if (canvasWindow) CanvasX11Show(canvasWindow, false);
  if (!threadRunning.load()) return;
  // The picture as shown goes into the bitmap: the last render is drawn
  // again into the frame buffer and read back.
  // One draw, or two when one is under way (it may have begun shown).
  {
    std::lock_guard<std::recursive_mutex> lock(canvasLock);
    const int32_t draws = pendingDraws.load() > 0 ? 2 : 1;
    reuseDraws.store(draws);
    pendingDraws.fetch_add(draws);
  }
  Wake();
  WaitFor(pendingDraws, 1000, true);
  PresentBitmap();
}

void CViewMovieCvs::FollowMovieSize() {
  if (!inst || detached.load() || fullScreen.load()) return;
  // Refits only when the movie size differs from the one last fitted; detached and full-screen
  // windows keep their own fit.
  if (inst->movieWidth == fittedW && inst->movieHeight == fittedH) return;
  fittedW = inst->movieWidth;
  fittedH = inst->movieHeight;
  FitPicture();
}

void CViewMovieCvs::OnInterfaceStep() {
  FollowMovieSize();
  if (!inst || !(fullScreen.load() || detached.load())) return;
  // Strips are handed over only when the play position moved since the last hand-over.
  if (inst->playPos == stripTime) return;
  stripTime = inst->playPos;
  HandOverStrips();
}

// ---- The link the other panes use ------------------------------------------------------------------

int32_t CViewMovieCvs::CreateCanvasWindow() {
  CViewMovieWnd::CreateCanvasWindow();
  return 0;
}

int32_t CViewMovieCvs::RequestFrame(bool wait) {
  // Without waiting this is a plain refresh; waiting queues a draw and gives kErrPending after 500
  // ms.
  if (!wait) return Refresh(true, 3);
  return QueueDraw(true);
}

int32_t CViewMovieCvs::SeekTo(int64_t timeMs) {
  if (!inst) return kErrState;
  // Negative times are clamped to 0 before the refresh draws the new position.
  inst->SetPlayPos(timeMs < 0 ? 0 : timeMs, 0, 0);
  return Refresh(true, 3);
}

int32_t CViewMovieCvs::Play() {
  // Playback is started and paused by the root view, not by the canvas; without one the result is
  // kErrState.
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  return root ? root->StartPlayback() : kErrState;
}

int32_t CViewMovieCvs::Pause() {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  return root ? root->PausePlayback() : kErrState;
}

bool CViewMovieCvs::IsPlaying() { return inst && inst->IsPlaying(); }

int64_t CViewMovieCvs::GetCurrentTime() { return inst ? inst->playPos : 0; }
