// The monitor's preview canvas.
//
// CViewMovieWnd is the view that owns a second native window: a borderless
// GLFW window "plomeCanvas" with its own OpenGL 3.3 core context, made a
// child of the main window and kept exactly over the view's rectangle (or
// placed full screen, detached as a free window, or over the export
// dialog's preview). It letterboxes the movie into the view, turns the
// window's input into the view framework's events and routes them to the
// full-screen bar and the title strip.
//
// CViewMovieCvs adds the render thread, which is the engine thread of the
// whole editor: it makes the canvas context current, creates the engine
// through the bridge, runs the requests other threads marshal through the
// bridge, and draws one frame per redraw request while editing, the frame
// at the playback clock while playing and the export's progress while
// exporting. The interface thread only queues requests and waits for them
// briefly (every wait is bounded).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/QorRecords.h"
#include "monitor/MovieCanvasLink.h"
#include "view/ViewJson.h"

struct GLFWwindow;
struct AVFrame;
class CViewMovieOverBar;
class CViewMovieTitle;
class CViewEngn;
class CShaderImp;
class CViewMovieItem;
class CViewMovieItemClip;
class CViewMovieItemMask;
class CViewMovieItemShape;

// What the export dialog tells the canvas. The dialog implements it; the
// canvas finds it as the root view's export dialog or is handed it.
class CMovieExportSource {
 public:
  virtual ~CMovieExportSource() {}
  // The preview rectangle relative to the dialog, in interface units, and
  // the dialog's own screen position.
  virtual qorRect GetPreviewRect() = 0;
  virtual int32_t GetDialogLeft() = 0;
  virtual int32_t GetDialogTop() = 0;
  // The file the export writes.
  virtual const char* GetOutputPath() = 0;
  // The export's current position (ms), negative before it started.
  virtual int64_t GetExportPosition() = 0;
  // The texture of the engine's latest export frame, 0 when none.
  virtual uint32_t GetExportTexture() = 0;
};

class CViewMovieWnd : public CViewJson {
 public:
  explicit CViewMovieWnd(CViewInst* inst);
  ~CViewMovieWnd() override;

  // ---- Operations of the canvas window (interface thread) ----
  // The redraw request; the canvas overrides it.
  virtual int32_t Refresh(bool present, int32_t mode);
  // Fills the frame request for a render at the time (canvas thread).
  virtual int32_t PrepareFrame(int64_t time, int32_t mode, qorRenderFrame* request);
  // Letterboxes the movie into the view and tells the engine the sizes;
  // 0x80100008 while the movie size is unknown.
  virtual int32_t FitPicture();  // the event handler's FitToProject
  virtual int32_t SetFullScreen(bool on);
  virtual int32_t SetDetached(bool on);
  virtual int32_t PrepareExportRect();
  virtual int32_t CreateCanvasWindow();
  // Moves and sizes the window for the placement.
  virtual int32_t PlaceWindow(bool exportPlace, bool fullScreen);
  virtual int32_t OnWindowSize(int32_t width, int32_t height);
  virtual int32_t OnWindowRefresh() { return 0; }
  virtual int32_t OnMouseButton(int32_t button, int32_t action, int32_t mods);
  virtual int32_t OnCursorPos(double x, double y);
  virtual int32_t OnWindowKey(int32_t key, int32_t scancode, int32_t action, int32_t mods);
  virtual int32_t OnWindowChar(uint32_t code);

  // ---- View framework ----
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Relayout() override;
  int32_t ResizeBitmap() override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;

  // Size of the window in pixels for the current placement.
  int32_t WindowWidth();
  int32_t WindowHeight();
  // The window's position inside the main window (attached) in pixels.
  int32_t WindowLeft();
  int32_t WindowTop();

  GLFWwindow* GetCanvasWindow() const { return canvasWindow; }
  bool IsFullScreen() const { return fullScreen.load(); }
  bool IsDetached() const { return detached.load(); }
  int32_t GetTitleHeight() const { return titleHeight; }
  qorRect GetPictureRect();
  // Displayed picture size (the engine renders at it while editing).
  int32_t PictureWidth() const { return pictureW.load(); }
  int32_t PictureHeight() const { return pictureH.load(); }
  CViewMovieOverBar* GetOverBar() const { return overBar; }
  CViewMovieTitle* GetTitleStrip() const { return titleBar; }
  void GetWorkArea(int32_t* w, int32_t* h) const {
    *w = workW;
    *h = workH;
  }
  // The letterbox of (mw, mh) in (w, h): the picture's rectangle.
  static qorRect Letterbox(int32_t mw, int32_t mh, int32_t w, int32_t h);
  // Full-screen bar and title-strip pictures as the canvas thread takes
  // them: drawn on the interface thread and copied under the strip lock.
  void HandOverStrips();
  bool TakeStrip(int32_t which, std::vector<uint8_t>* pixels, int32_t* w, int32_t* h, qorRect* at);
  int32_t GetLastMouseTick() const { return lastMouseTick.load(); }
  CMovieExportSource* GetExportSource() const { return exportSource; }
  // The on-canvas handles: the overlay of the current canvas mode, and
  // the clip overlay of ordinary editing.
  CViewMovieItem* CurrentOverlay();
  CViewMovieItemClip* GetClipOverlay() const { return clipOverlay; }
  CViewMovieItemMask* GetMaskOverlay() const { return maskOverlay; }
  CViewMovieItemShape* GetShapeOverlay() const { return shapeOverlay; }
  void SetExportSource(CMovieExportSource* source) { exportSource = source; }

 protected:
  // Sends the picture and movie sizes to the engine on the canvas thread's
  // next pass.
  void QueueEngineSizes(int32_t canvasW, int32_t canvasH, int32_t movieW, int32_t movieH);
  void ScaleRect();
  // The bridge the canvas thread made its engine behind (the view state's
  // registered adapter when the thread started).
  CViewEngn* Bridge();
  CViewEngn* bridgeCache = nullptr;

  qorRenderFrame request;
  CViewMovieOverBar* overBar = nullptr;
  CViewMovieTitle* titleBar = nullptr;
  int32_t titleHeight = 16;
  std::mutex pictureLock;
  // Held while the view's bitmap is replaced and while the canvas thread
  // reads the picture back into it.
  std::recursive_mutex bitmapLock;
  qorRect picture = {0, 0, 0, 0};
  std::atomic<int32_t> pictureW{0}, pictureH{0};
  int32_t currentItemType = 0;
  int64_t lastExportPos = -1;
  qorRect exportRect = {0, 0, 0, 0};
  CMovieExportSource* exportSource = nullptr;
  GLFWwindow* canvasWindow = nullptr;
  AVFrame* unscaled = nullptr;
  int32_t workW = 1920, workH = 1080;
  std::atomic<bool> fullScreen{false};
  std::atomic<bool> detached{false};
  std::atomic<int32_t> detachW{0}, detachH{0};
  std::atomic<int32_t> lastMouseTick{0};
  int32_t buttonState = 0;
  // The canvas window's pointer position of its latest motion or entry
  // event (NaN before the first): a press acts where it happened.
  double eventCursorX = std::numeric_limits<double>::quiet_NaN();
  double eventCursorY = std::numeric_limits<double>::quiet_NaN();
  CViewMovieItemClip* clipOverlay = nullptr;
  CViewMovieItemMask* maskOverlay = nullptr;
  CViewMovieItemShape* shapeOverlay = nullptr;
  // The overlay took the press: its drag and release go to it wherever
  // the pointer is.
  CViewMovieItem* pressedOverlay = nullptr;
  qorRect savedFree = {0, 0, 0, 0};  // right 0: none saved
  // Sizes the canvas thread hands to the engine.
  std::atomic<bool> sizesPending{false};
  std::atomic<int32_t> engineCanvasW{0}, engineCanvasH{0}, engineMovieW{0}, engineMovieH{0};
  // Strip pictures handed to the canvas thread: 0 full-screen bar, 1 title.
  struct Strip {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    qorRect at = {0, 0, 0, 0};
    bool shown = false;
  };
  std::mutex stripLock;
  Strip strips[2];
};

class CViewMovieCvs : public CViewMovieWnd, public CMovieCanvasLink {
 public:
  // Monitor events posted through the view state.
  static constexpr int32_t kEvFrameShown = 0x50000030;
  static constexpr int32_t kEvRangeEnd = 0x50000070;
  static constexpr int32_t kEvMovieEnd = 0x12000002;
  // Limit of the waits the interface thread does for the canvas thread.
  static constexpr int32_t kStartWaitMs = 5000;
  static constexpr int32_t kExportWaitMs = 5000;

  explicit CViewMovieCvs(CViewInst* inst);
  ~CViewMovieCvs() override;

  // ---- Interface thread ----
  // Starts the render thread and waits until it made the engine (at most
  // 5 s: then 0x80100005 and a log line).
  virtual int32_t StartThread();
  // Ends the render thread (the engine goes with it).
  virtual int32_t StopThread();
  int32_t Refresh(bool present, int32_t mode) override;
  // One more draw; with `wait` waits until none is pending (500 ms:
  // 0x80100005).
  virtual int32_t QueueDraw(bool wait);
  int32_t SetPlayPos(int64_t time, int32_t mode) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  void SetShow(bool shown) override;
  // Read-back at the record's time for the media preview (waits up to
  // 200 ms). 0 when the picture is in the preview bitmap; 0x80100005 when
  // the read-back is still running, and the bitmap must not be read then.
  virtual int32_t RequestDraw(qorRenderFrame* frame);
  AVFrame* GetPreviewBitmap() { return readBackFrame; }
  // Full-size JPEG of the play head's frame into the path (canvas thread).
  virtual int32_t RequestSnapshot(const char* path);
  // Saves the picture as shown (null path: the draft's cover, SaveCover).
  virtual int32_t SnapshotPicture(const char* path);
  virtual int32_t ShowForExport();
  virtual int32_t BeginExport();
  // Stops the export and waits (at most 5 s) until the canvas thread
  // acknowledged it; 0x80100005 when it did not.
  virtual int32_t EndExport();  // the event handler's StopExport
  virtual int32_t ResetDrawnTime();
  // Starts the engine's preview playback (interface state 3), and stops it
  // again (interface state 2), as the monitor's bars do.
  virtual int32_t StartPreviewPlayback();
  virtual int32_t StopPreviewPlayback();
  int32_t CreateCanvasWindow() override;
  // Called once per step of the interface loop: keeps the pictures of the
  // full-screen bar and the title strip that the canvas thread draws
  // current (the time and the seek knob move while playing).
  void OnInterfaceStep();
  // Fits the picture again when the movie size changed (a project load,
  // an aspect change made elsewhere).
  void FollowMovieSize();
  // Play range for the playback clock (ms; end 0 or less: none).
  void SetPlayRange(int64_t start, int64_t end) {
    rangeStart.store(start);
    rangeEnd.store(end);
  }
  int64_t GetPlayRangeStart() const { return rangeStart.load(); }
  int64_t GetPlayRangeEnd() const { return rangeEnd.load(); }
  bool IsShown() const { return shownFlag.load(); }
  bool IsStarted() const { return started.load(); }
  int32_t PendingDraws() const { return pendingDraws.load(); }

  // ---- CMovieCanvasLink ----
  int32_t RequestFrame(bool wait) override;
  int32_t SeekTo(int64_t timeMs) override;
  int32_t Play() override;
  int32_t Pause() override;
  bool IsPlaying() override;
  int64_t GetCurrentTime() override;
  CViewEngn* GetBridge() override { return Bridge(); }
  void SetCanvasOverlay(CMovieCanvasOverlay* overlay) override { canvasOverlay.store(overlay); }

  // ---- Render thread ----
  virtual int32_t OnThreadStart();
  virtual int32_t OnThreadStep();
  virtual int32_t OnThreadEnd();
  virtual int32_t DrawFrame();
  virtual int32_t ServeReadBack();
  virtual int32_t PlayStep();
  virtual int32_t ExportStep();
  virtual int32_t Present();
  virtual int32_t StopExportOnce();
  virtual int32_t TakeSnapshot();
  virtual int32_t SaveSnapshot(AVFrame* frame, const char* path);

 protected:
  void ThreadMain();
  // Items on the engine's timeline (engine thread).
  int32_t EngineItemCount();
  void ApplyEngineSizes();
  void Post(int32_t code, int64_t arg);
  // Draws a texture with the canvas program into the viewport.
  void DrawTexture(uint32_t texture, int32_t showView, int32_t x, int32_t y, int32_t w, int32_t h);
  void DrawStrips();
  // Reads the last drawn picture back into the view's bitmap.
  void ReadBackIntoBitmap();
  // Presents the bitmap (scaled to interface units) through the root view.
  void PresentBitmap();
  bool WaitFor(const std::atomic<int32_t>& counter, int32_t ms, bool onlyEditing);
  // Wakes the canvas thread when a draw or read-back is queued, and the
  // callers waiting in WaitFor when one is done.
  void Wake();
  // The canvas thread's rest between passes: up to 1 ms, over as soon as
  // a draw or read-back is queued.
  void IdleWait();

  std::thread worker;
  std::atomic<bool> stopThread{false};
  std::atomic<bool> started{false};
  std::atomic<bool> threadRunning{false};
  std::atomic<int32_t> pendingDraws{0};
  std::atomic<int32_t> pendingReadBacks{0};
  std::recursive_mutex canvasLock;
  std::atomic<bool> exportStopRequested{true};
  std::atomic<bool> exportStopped{true};
  std::atomic<bool> exportStarted{false};
  std::atomic<int64_t> lastDrawnTime{-1};
  std::atomic<int64_t> readBackTime{0};
  std::atomic<int64_t> requestedTime{-1};
  std::atomic<int64_t> rangeStart{-1}, rangeEnd{0};
  std::atomic<bool> rangeEndPosted{false}, movieEndPosted{false};
  std::atomic<bool> shownFlag{true};
  std::atomic<CMovieCanvasOverlay*> canvasOverlay{nullptr};
  std::string snapshotPath;  // under the canvas lock
  AVFrame* readBackFrame = nullptr;
  // GL objects of the canvas context (render thread only).
  CShaderImp* program = nullptr;
  uint32_t vao = 0, quadVbo = 0, overlayTex = 0;
  uint32_t readFbo = 0, readTex = 0;
  int32_t readW = 0, readH = 0;
  // What the last draw showed, for the hidden read-back.
  bool drawnHidden = false;
  bool drawnEmpty = false;
  // The engine's last picture (request.targetTexture) is that of a
  // successful editing render at lastRenderTime; the next reuseDraws draws
  // may draw it again instead of rendering the same frame, as long as no
  // redraw request, seek or engine command came since (`changes` counts
  // them; renderedChanges is its value at the last render).
  bool lastRenderOk = false;
  bool reuseRender = false;
  int64_t lastRenderTime = -1;
  uint32_t renderedChanges = 0;
  std::atomic<int32_t> reuseDraws{0};
  // The next prepareDraws draws only render the engine's picture, without
  // drawing or presenting the window (prepareOnly during such a pass): the
  // picture is made before the window is mapped, and drawn once after.
  std::atomic<int32_t> prepareDraws{0};
  bool prepareOnly = false;
  std::mutex wakeLock;
  std::condition_variable wakeCv;
  std::atomic<uint32_t> changes{0};
  int64_t stripTime = -1;
  // Movie size the picture was last fitted to.
  int32_t fittedW = 0, fittedH = 0;
};
