// Geometry of the on-canvas handles, free of views, threads and OpenGL so
// that it can be checked on its own: knob hit tests, the pointer angle
// around the frame, the feather percentage, point-in-quad tests, the corner
// scale table, move snapping and the marquee grid.
//
// Units: picture units span -1..1 over the picture; vertex lists grow
// downwards (y = -1 is the top edge). Overlay pixels have (0, 0) at the
// picture's top-left corner; W and H are the picture's size in pixels.
#pragma once
#include <cstdint>
#include <functional>

namespace movie_overlay {

// Handle codes.
enum : int32_t {
  kHandleNone = 0,
  kHandleEdgeA = 1,
  kHandleEdgeD = 2,
  kHandleEdgeC = 3,
  kHandleEdgeB = 4,
  kHandleMove = 10,
  kHandleLeftAbove = 11,
  kHandleLeftBelow = 12,
  kHandleRightBelow = 13,
  kHandleRightAbove = 14,
  kHandleRotate = 20,
  kHandleFeather = 21,
};

// Item types the handles treat apart.
enum : int32_t {
  kTypeVideo = 1,
  kTypeAudio = 2,
  kTypeImage = 3,
  kTypeSubtitle = 4,
  kTypeFilter = 5,
  kTypeEffect = 6,
  kTypeTransition = 7,
  kTypeColor = 8,
};

// Edit modes passed with geometry reads and writes.
enum : int32_t { kModeMask = 100, kModeShape = 200 };

// Floats of the model and view arrays, and of one vertex list read.
constexpr int32_t kModelFloats = 64;
constexpr int32_t kVertexListFloats = 28;

// What a hit test needs beside the model array.
struct HitContext {
  int32_t width = 0, height = 0;  // overlay size in pixels
  int32_t mode = 0;               // kModeMask, kModeShape or the item type
  int32_t maskKind = 0;
  int32_t itemType = 0;
};

// The knob under a point in overlay pixels (0 without geometry). In mask
// mode an edge knob sets the side flag it belongs to.
int32_t HandleAtModel(const float* model, const HitContext& ctx, int32_t x, int32_t y, uint8_t* horizontalSide,
                      uint8_t* verticalSide);

// The cursor kind hovering a handle shows.
int32_t CursorKindOf(int32_t handle);

// Whole degrees of the pointer around the centre, 0 straight below and
// growing clockwise on the screen.
int32_t AngleAroundCentre(int32_t cx, int32_t cy, int32_t px, int32_t py);
// Within 5 degrees of a multiple of 90: that multiple.
int32_t SnapRightAngle(int32_t theta);
// The frame centre in overlay pixels: midpoint of model vertices 0 and 2.
void FrameCentrePixels(const float* model, int32_t width, int32_t height, int32_t* cx, int32_t* cy);

// Feather percentage 0..100 of a point (overlay pixels).
int32_t FeatherPercentAt(const float* model, int32_t width, int32_t height, int32_t maskKind, int32_t px, int32_t py);

// Heron's formula over three vertices (six floats).
float TriangleArea(const float* v);
// A point (two floats) in a triangle, 0.5 % of its area tolerated.
bool PointInTriangle(const float* p, const float* a, const float* b, const float* c);
// A point in picture units (y up) in the quad of a vertex list's first four
// vertices (y down); false for an empty list (vertex 0 and 1 x both 0).
bool PointInQuadUnits(float nx, float ny, const float* list);
// Overlay pixels to picture units with y up (integer halves of W and H).
void PixelsToUnits(int32_t px, int32_t py, int32_t width, int32_t height, float* nx, float* ny);

// New scale for a corner drag by (dx, dy) picture units. Free scaling
// moves each axis by its own delta, uniform scaling by the mean of both.
// False for a code that is no corner.
bool CornerScale(int32_t handle, float sx, float sy, float dx, float dy, bool freeScale, float* out);
// The same for shapes: always per axis, with the corner's index
// (0 top left, 1 top right, 2 bottom left, 3 bottom right) as third float.
bool ShapeCornerScale(int32_t handle, float sx, float sy, float dx, float dy, float* out);

// New position for a move by (dx, dy) (dy positive downwards). Positions of
// effect and filter items and of masks grow downwards, others upwards.
// With snapping on, an axis within `snapPixels` of the centre (measured in
// displayed picture pixels) lands on 0 and raises its guide flag.
void MovePosition(float x, float y, float dx, float dy, bool downwards, bool snap, int32_t snapPixels, int32_t pictureW,
                  int32_t pictureH, float* out, bool* horizontalGuide, bool* verticalGuide);

// Scans the rectangle [left, right) x [top, bottom) on a grid of `step`
// pixels, column by column and top to bottom in each column, and answers
// whether some grid point satisfies `inside` (which gets overlay pixels).
bool MarqueeGridHit(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t step,
                    const std::function<bool(int32_t, int32_t)>& inside);

// A write to the shape corner `index` of a list holding `count` corners:
// only 0..count-1 is accepted.
inline bool CornerIndexValid(float index, int32_t count) {
  return index >= 0.0f && index < (float)count && (float)(int32_t)index == index;
}

}  // namespace movie_overlay
