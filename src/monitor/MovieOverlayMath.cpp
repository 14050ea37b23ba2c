/*
 * Supplies the stateless geometry behind the monitor's on-canvas editing handles: which knob a
 * pointer hits, the cursor for it, rotation and feather readings, pixel/unit conversion and the
 * new corner, scale or position values a drag produces. Callers pass a model array of vertex pairs
 * in units from -1 to 1. Vertices 0 to 3 are corners, 4 the rotate knob and 5 the feather knob,
 * and in mask mode vertices 6 to 13 form four edge segments. Model y grows downward here, while
 * PixelsToUnits and PointInQuadUnits use units with y upward.
 */
#include "monitor/MovieOverlayMath.h"

#include <cmath>
#include <cstdlib>

namespace movie_overlay {

namespace {

// Bounds are inclusive on all four sides.
struct Square {
  int32_t left, top, right, bottom;
  bool Contains(int32_t x, int32_t y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The 16 x 16 square around a vertex in picture units.
Square KnobSquare(float vx, float vy, int32_t width, int32_t height) {
  // Maps units -1..1 to 0..size; for example vx 0 with width 640 gives u 0.5 and a square from 312
  // to 328.
  const float u = (vx + 1.0f) / 2.0f, v = (vy + 1.0f) / 2.0f;
  Square s;
  s.left = (int32_t)(u * (float)width - 8.0f);
  s.top = (int32_t)(v * (float)height - 8.0f);
  s.right = s.left + 16;
  s.bottom = s.top + 16;
  return s;
}

}  // namespace

int32_t HandleAtModel(const float* model, const HitContext& ctx, int32_t x, int32_t y, uint8_t* horizontalSide,
                      uint8_t* verticalSide) {
  // Zero x and y on vertices 0 and 2 mean there is no model to hit.
  if (model[0] == 0.0f && model[1] == 0.0f && model[4] == 0.0f && model[5] == 0.0f) return kHandleNone;
  const bool maskMode = ctx.mode == kModeMask;
  // The item centre is the midpoint of the diagonal from vertex 0 to vertex 2.
  const float cx = (model[0] + model[4]) / 2.0f, cy = (model[1] + model[5]) / 2.0f;
  // The first knob containing the point wins, in vertex order.
  for (int32_t i = 0; i < 6; ++i) {
    const float vx = model[i * 2], vy = model[i * 2 + 1];
    if (!KnobSquare(vx, vy, ctx.width, ctx.height).Contains(x, y)) continue;
    if (i < 4) {
      // Mask kinds 1 and 2 have no corner knobs, so the search goes on to the later vertices.
      if (maskMode && (ctx.maskKind == 1 || ctx.maskKind == 2)) continue;
      // The corner handle is named by the vertex's side of the centre rather than its index, so a
      // mirrored item still reports the corner under the pointer.
      const bool left = vx <= cx, above = vy <= cy;
      if (left) return above ? kHandleLeftAbove : kHandleLeftBelow;
      return above ? kHandleRightAbove : kHandleRightBelow;
    }
    if (i == 4) {
      // Effects and filters get no rotate knob.
      if (ctx.itemType == kTypeEffect || ctx.itemType == kTypeFilter) continue;
      return kHandleRotate;
    }
    // Outside mask mode vertex 5 is not a knob, and the loop goes on.
    if (maskMode) return kHandleFeather;
  }
  // Outside mask mode, any point off every knob counts as a move, even one far from the item.
  if (!maskMode) return kHandleMove;
  // Edge knobs at the midpoints of the four edge segments.
  float u[4], v[4];
  for (int32_t k = 0; k < 4; ++k) {
    // Segment k uses vertices 6+2k and 7+2k; its knob sits at the segment midpoint.
    const float* a = model + (6 + k * 2) * 2;
    u[k] = (((a[0] + a[2]) / 2.0f) + 1.0f) / 2.0f * (float)ctx.width;
    v[k] = (((a[1] + a[3]) / 2.0f) + 1.0f) / 2.0f * (float)ctx.height;
  }
  const float centreU = (u[1] + u[3]) / 2.0f, centreV = (v[0] + v[2]) / 2.0f;
  for (int32_t k = 0; k < 4; ++k) {
    Square s;
    s.left = (int32_t)(u[k] - 8.0f);
    s.top = (int32_t)(v[k] - 8.0f);
    s.right = s.left + 16;
    s.bottom = s.top + 16;
    if (!s.Contains(x, y)) continue;
    switch (k) {
      case 0:
        // The side flag is 1 when the edge lies on its usual side of the centre (edges 0 and 3 at
        // smaller coordinates, 1 and 2 at larger), and 0 when it has crossed it.
        if (verticalSide) *verticalSide = centreV >= v[0] ? 1 : 0;
        return kHandleEdgeA;
      case 1:
        if (horizontalSide) *horizontalSide = u[1] >= centreU ? 1 : 0;
        return kHandleEdgeB;
      case 2:
        if (verticalSide) *verticalSide = v[2] >= centreV ? 1 : 0;
        return kHandleEdgeC;
      default:
        if (horizontalSide) *horizontalSide = centreU >= u[3] ? 1 : 0;
        return kHandleEdgeD;
    }
  }
  return kHandleMove;
}

// Opposite corners share a code, and edges pair as A/C and B/D; move and unknown handles give 0.
int32_t CursorKindOf(int32_t handle) {
  switch (handle) {
    case kHandleEdgeA:
    case kHandleEdgeC:
      return 3;
    case kHandleEdgeB:
    case kHandleEdgeD:
      return 2;
    case kHandleLeftAbove:
    case kHandleRightBelow:
      return 5;
    case kHandleLeftBelow:
    case kHandleRightAbove:
      return 4;
    case kHandleRotate:
      return 66;
    default:
      return 0;
  }
}

// Gives degrees with y downward: 0 straight below the centre, 90 left, 180 above, 270 right. For
// example a point 10 right and 10 below gives 45 + 270 = 315.
int32_t AngleAroundCentre(int32_t cx, int32_t cy, int32_t px, int32_t py) {
  if (px == cx) return py > cy ? 0 : 180;
  if (py == cy) return px > cx ? 270 : 90;
  const double m = std::atan2(std::fabs((double)(py - cy)), std::fabs((double)(px - cx))) * 180.0 / 3.1415926;
  const bool right = px > cx, below = py > cy;
  if (right && below) return (int32_t)(m + 270.0);
  if (right) return (int32_t)(270.0 - m);
  if (!below) return (int32_t)(m + 90.0);
  return (int32_t)(90.0 - m);
}

// Snaps within 5 degrees of a multiple of 90; for example 87 becomes (132/90)*90 = 90 and 184
// becomes 180.
int32_t SnapRightAngle(int32_t theta) {
  const int32_t rest = std::abs(theta % 90);
  if (rest < 5 || 90 - rest < 5) return ((theta + 45) / 90) * 90;
  return theta;
}

void FrameCentrePixels(const float* model, int32_t width, int32_t height, int32_t* cx, int32_t* cy) {
  const float mx = (model[0] + model[4]) / 2.0f, my = (model[1] + model[5]) / 2.0f;
  const int32_t hw = width / 2, hh = height / 2;
  *cx = (int32_t)((float)hw + (float)width * mx / 2.0f);
  *cy = (int32_t)((float)hh + (float)height * my / 2.0f);
}

// Maps the distance from the midpoint of vertices 0 and 1 onto 0..100 between an inner and an
// outer radius. At height 720 the radii are 43.2 and 172.8, so a distance of 108 gives 50.
int32_t FeatherPercentAt(const float* model, int32_t width, int32_t height, int32_t maskKind, int32_t px, int32_t py) {
  float r0 = (float)height * 0.12f / 2.0f, r1 = (float)height * 0.48f / 2.0f;
  if (maskKind == 1) {
    r0 = (float)height * 0.15f / 2.0f;
    r1 = (float)height * 0.8f / 2.0f;
  }
  const float mx = (model[0] + model[2]) / 2.0f, my = (model[1] + model[3]) / 2.0f;
  const float cx = (1.0f + mx) / 2.0f * (float)width, cy = (1.0f + my) / 2.0f * (float)height;
  const float d = std::sqrt(((float)px - cx) * ((float)px - cx) + ((float)py - cy) * ((float)py - cy));
  // Keeps the division away from zero or negative widths when height is 0 or less.
  if (r1 <= r0) return 0;
  int32_t percent = (int32_t)((d - r0) * 100.0f / (r1 - r0));
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  return percent;
}

// Uses Heron's formula on the side lengths, where q is sixteen times the squared area; rounding
// can make q negative, which gives 0.
float TriangleArea(const float* v) {
  const float a = std::hypot(v[2] - v[0], v[3] - v[1]);
  const float b = std::hypot(v[4] - v[2], v[5] - v[3]);
  const float c = std::hypot(v[0] - v[4], v[1] - v[5]);
  const float q = (a + b + c) * (a + b - c) * (a + c - b) * (b + c - a);
  return q > 0.0f ? std::sqrt(q) / 4.0f : 0.0f;
}

bool PointInTriangle(const float* p, const float* a, const float* b, const float* c) {
  const float abc[6] = {a[0], a[1], b[0], b[1], c[0], c[1]};
  const float pab[6] = {p[0], p[1], a[0], a[1], b[0], b[1]};
  const float pbc[6] = {p[0], p[1], b[0], b[1], c[0], c[1]};
  const float pca[6] = {p[0], p[1], c[0], c[1], a[0], a[1]};
  const float area = TriangleArea(abc);
  const float sum = TriangleArea(pab) + TriangleArea(pbc) + TriangleArea(pca);
  if (sum <= 0.0f) return false;
  // The point is inside when the three sub-triangle areas add up to the whole; the 0.5% slack
  // absorbs float error at the edges.
  return area * 1.005f >= sum;
}

bool PointInQuadUnits(float nx, float ny, const float* list) {
  // Zero x on the first two corners means there is no shape.
  if (list[0] == 0.0f && list[2] == 0.0f) return false;
  float q[8];
  for (int32_t i = 0; i < 4; ++i) {
    q[i * 2] = list[i * 2];
    // The list's y grows downward, so it is negated to match the y-up point; the quad is split
    // along its 0–2 diagonal.
    q[i * 2 + 1] = -list[i * 2 + 1];
  }
  const float p[2] = {nx, ny};
  return PointInTriangle(p, q, q + 2, q + 4) || PointInTriangle(p, q, q + 4, q + 6);
}

void PixelsToUnits(int32_t px, int32_t py, int32_t width, int32_t height, float* nx, float* ny) {
  // Half sizes are held at 1 or more so that widths below 2 do not divide by zero. At 640 x 360,
  // pixel (480, 90) gives (0.5, 0.5).
  const int32_t hw = width / 2 > 0 ? width / 2 : 1, hh = height / 2 > 0 ? height / 2 : 1;
  *nx = (float)px / (float)hw - 1.0f;
  *ny = 1.0f - (float)py / (float)hh;
}

// Free scaling moves each axis by its own pointer delta, signed by the corner. Locked scaling
// applies one averaged delta to both axes; for example right-above with dx 0.2 and dy -0.2 gives d
// -0.2, so both values grow by 0.2.
bool CornerScale(int32_t handle, float sx, float sy, float dx, float dy, bool freeScale, float* out) {
  if (handle < kHandleLeftAbove || handle > kHandleRightAbove) return false;
  if (freeScale) {
    switch (handle) {
      case kHandleLeftAbove:
        out[0] = sx - dx, out[1] = sy - dy;
        break;
      case kHandleRightAbove:
        out[0] = sx + dx, out[1] = sy - dy;
        break;
      case kHandleLeftBelow:
        out[0] = sx - dx, out[1] = sy + dy;
        break;
      default:
        out[0] = sx + dx, out[1] = sy + dy;
        break;
    }
    return true;
  }
  switch (handle) {
    case kHandleLeftAbove: {
      const float d = (dx + dy) / 2.0f;
      out[0] = sx - d, out[1] = sy - d;
      break;
    }
    case kHandleRightAbove: {
      const float d = (dy - dx) / 2.0f;
      out[0] = sx - d, out[1] = sy - d;
      break;
    }
    case kHandleLeftBelow: {
      const float d = (dy - dx) / 2.0f;
      out[0] = sx + d, out[1] = sy + d;
      break;
    }
    default: {
      const float d = (dx + dy) / 2.0f;
      out[0] = sx + d, out[1] = sy + d;
      break;
    }
  }
  return true;
}

// Adds the corner number to out[2]: 0 left-above, 1 right-above, 2 left-below, 3 otherwise.
bool ShapeCornerScale(int32_t handle, float sx, float sy, float dx, float dy, float* out) {
  if (!CornerScale(handle, sx, sy, dx, dy, true, out)) return false;
  switch (handle) {
    case kHandleLeftAbove:
      out[2] = 0.0f;
      break;
    case kHandleRightAbove:
      out[2] = 1.0f;
      break;
    case kHandleLeftBelow:
      out[2] = 2.0f;
      break;
    default:
      out[2] = 3.0f;
      break;
  }
  return true;
}

void MovePosition(float x, float y, float dx, float dy, bool downwards, bool snap, int32_t snapPixels, int32_t pictureW,
                  int32_t pictureH, float* out, bool* horizontalGuide, bool* verticalGuide) {
  // With downwards the pointer's dy is added, otherwise it is subtracted.
  float ny = downwards ? y + dy : y - dy;
  float nx = x + dx;
  if (snap) {
    *horizontalGuide = false;
    *verticalGuide = false;
    if (std::fabs(ny * (float)pictureH) < (float)snapPixels) {
      ny = 0.0f;
      *horizontalGuide = true;
    }
    if (std::fabs(nx * (float)pictureW) < (float)snapPixels) {
      nx = 0.0f;
      *verticalGuide = true;
    }
  }
  out[0] = nx;
  out[1] = ny;
}

bool MarqueeGridHit(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t step,
                    const std::function<bool(int32_t, int32_t)>& inside) {
  // A step of 0 or less would never advance the loops.
  if (step <= 0) return false;
  // Samples a grid from the top-left corner with right and bottom exclusive, and stops at the
  // first inside point.
  for (int32_t gx = left; gx < right; gx += step)
    for (int32_t gy = top; gy < bottom; gy += step)
      if (inside(gx, gy)) return true;
  return false;
}

}  // namespace movie_overlay
