// The overlay of canvas mode 3: the vector shapes drawn over the current
// clip. A click picks a shape (Shift or Ctrl adds it), a drag over empty
// picture selects shapes with a marquee, and the selected shapes move,
// scale by their corners and rotate on the canvas. The selection lives in
// the engine as each shape's selected flag; every read and write goes to the
// shape items themselves with the shape mode.
//
// The clip overlay's marquee tracking and outline are shared: this class
// derives from it and replaces the press, release, picking, geometry reads
// and drawing.
#pragma once
#include <vector>

#include "monitor/ViewMovieItem.h"

class CShapeItem;

class CViewMovieItemShape : public CViewMovieItemClip {
 public:
  // The corners a shape scale write may name (0 top left, 1 top right,
  // 2 bottom left, 3 bottom right).
  static constexpr int32_t kShapeCorners = 4;

  CViewMovieItemShape(CViewInst* inst, CViewMovieWnd* canvas);

  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t OnHover(int32_t x, int32_t y) override;
  int32_t FinishMarquee(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t ApplyPointer(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t ApplyDrag(qorItemInfo* info, int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DrawOverlay() override;
  int32_t HitCode(int32_t x, int32_t y) override;
  int32_t RefreshGeometry() override;

  int32_t DrawSingleFrame() override;
  int32_t DrawGroupFrame() override;
  // 1 when the shape's span (read with the shape mode) holds the play head.
  virtual int32_t IsShapeVisibleAt(void* shape);

  // The scale a corner drag writes to a shape: per axis, with the corner's
  // index as third float. False (nothing to write) for a code that is no
  // corner or an index outside the shape's four corners.
  static bool ShapeScaleFor(int32_t handle, const float* scale, float dx, float dy, float* out);

  // ---- State for tests ----
  void* GetPickedShape();
  int32_t GetSelectedShapes();
  std::vector<CShapeItem*> GetShapes();

 protected:
  // The current clip's shapes at the play head, as the engine lists them.
  std::vector<CShapeItem*> ReadShapes(void* clip);
  bool ShapeSelected(void* shape);
  // Reads a shape's vertex list (28 floats) with the shape mode.
  bool ShapeVertices(void* shape, float* list);
  void SelectShape(void* shape, bool on);

  // Under fieldLock (the canvas thread draws from them).
  std::vector<CShapeItem*> shapes;
  void* pickedShape = nullptr;
  int32_t selectedCount = 0;
  // Interface thread: the mode of the last successful geometry read.
  int32_t readMode = 0;
};
