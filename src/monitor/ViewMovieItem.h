// The on-canvas handles of the monitor: the frame and round knobs drawn over
// the picture around what is being edited, and the pointer gestures on the
// canvas that move, scale and rotate timeline items.
//
// CViewMovieItem carries the gesture and drawing machinery; the canvas
// window owns one overlay per edit mode: CViewMovieItemClip for ordinary
// editing (picking items on the picture, marquee selection, moving a single
// item or a group). The canvas thread calls SetMode and DrawOnCanvas, the
// interface thread everything else. The fields both threads touch are kept
// under `fieldLock`, which is only held for short copies and never across a
// call of the engine bridge (a bridge write waits for the canvas thread).
//
// Drawing uses one small GLSL program for every adapter (draw types: 0
// round knob, 1 frame, 2 guide), a vertex array object of the canvas
// context, wide lines as triangles and round knobs as points shaded with
// gl_PointCoord.
#pragma once
#include <cstdint>
#include <atomic>
#include <mutex>
#include <vector>

#include "monitor/MovieCanvasLink.h"
#include "monitor/MovieOverlayMath.h"
#include "view/ViewBase.h"

class CViewMovieWnd;
class CViewEngn;
class CViewItemBase;
class CShaderImp;

// One item a drag applies to, with its values at the play head when the
// geometry was read.
struct qorItemInfo {
  void* item = nullptr;
  int32_t angle = 0;
  float position[2] = {0, 0};
  float scale[2] = {1, 1};
};

class CViewMovieItem : public CViewBase, public CMovieCanvasOverlay {
 public:
  // Engine write targets while masks or shapes are edited.
  static constexpr int32_t kModeMask = movie_overlay::kModeMask;
  static constexpr int32_t kModeShape = movie_overlay::kModeShape;
  static constexpr int32_t kMarqueeOpen = 16;

  CViewMovieItem(CViewInst* inst, CViewMovieWnd* canvas);
  ~CViewMovieItem() override;

  // ---- Operations of the overlay ----
  // Canvas thread, before each frame: mode 100 for canvas mode 2, 200 for
  // canvas mode 3, else the item type.
  virtual int32_t SetMode(int32_t canvasMode, int32_t maskKind);
  virtual int32_t FinishMarquee(int32_t x, int32_t y, int32_t flags, int32_t extra);
  // CMovieCanvasOverlay (canvas thread): the picture rectangle in window
  // pixels; the picture's viewport is the current GL viewport.
  int32_t DrawOnCanvas(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t windowWidth,
                       int32_t windowHeight) override;
  void ReleaseCanvasGL() override;
  virtual int32_t OnHover(int32_t x, int32_t y);
  virtual int32_t ApplyPointer(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t ApplyDrag(qorItemInfo* info, int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t SetItemParam(void* item, int32_t id, int32_t arg, int64_t time, void* data);
  virtual int32_t DrawOverlay();
  virtual int32_t PointerAngle(int32_t x, int32_t y);
  virtual int32_t FeatherPercent(int32_t x, int32_t y);
  virtual int32_t HitCode(int32_t x, int32_t y);
  virtual int32_t HandleAt(int32_t x, int32_t y);
  virtual int32_t RefreshGeometry();
  virtual int32_t IsVisibleAt(void* item);
  virtual bool PointInQuad(int32_t x, int32_t y, const float* list);
  virtual int32_t InitGL(int32_t drawType);
  virtual int32_t GetVertices(void* item, float* buffer, int32_t count);
  // Picture units to the normalised coordinates of the drawing viewport.
  virtual void ToView(const float* source, float* destination, int32_t count);
  virtual int32_t ReadGeometry(void* item);
  virtual int32_t ClearItemInfos();
  virtual int32_t UpdateGroupBox(int32_t x, int32_t y);
  qorItemInfo* FindItemInfo(void* item);

  // The item view whose picture covers a point (picture units, y up) at a
  // time: the current item's view first, then the board's rows in order.
  CViewItemBase* ItemAtCanvasPoint(float nx, float ny, int64_t time);

  // ---- View framework ----
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  int32_t GetScreenLeft(CViewBaseProp* child) override;
  int32_t GetScreenTop(CViewBaseProp* child) override;
  using CViewBaseProp::GetScreenLeft;
  using CViewBaseProp::GetScreenTop;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnRefresh() override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  // ---- State for the canvas and tests ----
  int32_t GetHandleCode();
  void SetHandleCode(int32_t code);
  int32_t GetMode();
  int32_t GetItemType() const { return itemType; }
  void* GetEditedItem();
  // A copy of the model array (64 floats).
  void CopyModel(float* out);
  void SetModel(const float* values, int32_t count);
  // Overlay size used when no picture is known (tests of the geometry).
  void SetFixedRect(int32_t left, int32_t top, int32_t width, int32_t height);
  bool GuideShown(bool horizontal);
  // Snap distance of moves in displayed picture pixels (12 until the
  // editor sets it from the monitor's work area).
  int32_t SnapDistance() const { return snapPixels; }
  void SetSnapDistance(int32_t px) { snapPixels = px; }
  // Number of OpenGL draw calls of the last drawn frame (what a test of a
  // drawing without pixels checks).
  int32_t LastDrawCalls() const { return drawCalls.load(); }

 protected:
  // The engine bridge: the canvas's, else the view state's registered one.
  virtual CViewEngn* Bridge();
  int64_t PlayHead();
  bool Modifier() const;
  bool ControlHeld() const;
  // Zeroes the model array except the two guide lines.
  void ZeroModel();
  // Selected item views whose items a group gesture moves (neither audio
  // nor transition, visible at the play head), in selection order.
  std::vector<void*> GroupItems();
  // Publishes what the canvas thread draws from (edited item, group).
  void Publish();
  // Reads the edited item's position and scale with the mode.
  void ReadPlacement(void* item);
  void SetCursorKind(int32_t kind);
  // Canvas thread: engine reads on the engine's own thread.
  int32_t ItemTypeOf(void* item);
  bool SpanContains(void* item, int64_t time);

  // ---- GL (canvas thread) ----
  void DrawLoop(const float* units, int32_t first, int32_t count, float width, int32_t drawType);
  void DrawSegments(const float* units, int32_t count, float width, int32_t drawType);
  void DrawPoints(const float* units, int32_t first, int32_t count, float size, int32_t drawType);
  void Upload(const std::vector<float>& ndc, uint32_t primitive, int32_t drawType, float pointSize);
  // The frame of one vertex list (28 floats): frame, corner knobs and,
  // with `rotation`, the rotation knob.
  void DrawFrameOf(const float* list, bool rotation);
  void DrawGuides();

  CViewMovieWnd* canvas = nullptr;
  std::mutex fieldLock;
  // Under fieldLock.
  float model[movie_overlay::kModelFloats];
  int32_t handleCode = 0;
  bool guideH = false, guideV = false;
  int32_t marqueeStart[2] = {0, 0};
  int32_t marqueeCurrent[2] = {0, 0};
  void* editedItem = nullptr;
  std::vector<void*> publishedGroup;
  int32_t publishedSelected = 0;
  bool singleSelection = true;
  int32_t mode = 0;
  int32_t maskKind = 0;
  uint8_t horizontalSide = 1, verticalSide = 1;
  // Interface thread only.
  int32_t itemType = 0;
  int32_t pressMods = 0;
  float position[2] = {0, 0};
  float scale[2] = {1, 1};
  std::vector<qorItemInfo> infos;
  float groupCache[12] = {0};
  float groupScaleBase[2] = {1, 1};
  int32_t angleOffset = 0;
  qorRect fixedRect = {0, 0, 0, 0};
  int32_t snapPixels = 12;
  // Canvas thread only.
  int32_t drawItemType = 0;
  CShaderImp* program = nullptr;
  bool programFailed = false;
  uint32_t vao = 0, vbo = 0;
  // Drawing viewport (the picture's viewport grown by a margin so that
  // knobs on the picture's edge are not cut) and its mapping.
  int32_t viewport[4] = {0, 0, 0, 0};
  int32_t pictureW = 0, pictureH = 0;
  int32_t margin = 0;
  bool flipY = true;
  std::atomic<int32_t> drawCalls{0};
};

class CViewMovieItemClip : public CViewMovieItem {
 public:
  CViewMovieItemClip(CViewInst* inst, CViewMovieWnd* canvas);

  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t FinishMarquee(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t ApplyPointer(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DrawOverlay() override;
  int32_t RefreshGeometry() override;

  virtual int32_t DrawSingleFrame();
  virtual int32_t DrawGroupFrame();
  virtual int32_t DrawMarquee();
  virtual int32_t ClearItemViewFlags();
  // Undo snapshots asked for by finished gestures (what a test checks).
  int32_t GetSaveCount() const { return saveCount; }

 protected:
  int32_t lastReleaseTick = -1000000;
  int32_t saveCount = 0;
};

// The overlay of canvas mode 2: the mask attached to the current clip. Reads
// go through the clip with mode 100, writes to the clip's mask item.
class CViewMovieItemMask : public CViewMovieItem {
 public:
  CViewMovieItemMask(CViewInst* inst, CViewMovieWnd* canvas);

  int32_t ApplyPointer(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DrawOverlay() override;
  int32_t GetSaveCount() const { return saveCount; }

 protected:
  int32_t saveCount = 0;
};
