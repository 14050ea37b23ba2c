// Pivot displacements and the track transform effect: parameter sets, the
// shift and compose passes, outline points in output units and the draw.
#include <gtest/gtest.h>

#include <cmath>

#include "SubttGL.h"
#include "subtitle/PivotMath.h"

using namespace subtt_test;

TEST(PivotMath, RotateAndScaleAboutPivot) {
  struct Case {
    float px, py, angle;
    int w, h;
    float dx, dy;
  } rotations[] = {
      {0, 0, 45, 100, 100, 0, 0},       // pivot at the centre: no move
      {10, 0, 180, 100, 100, 0.4f, 0},  // half turn about a pivot 10 px right: centre goes 20 px right
      {10, 0, 90, 100, 100, 0.2f, -0.2f}, {0, 10, 90, 200, 100, 0.1f, 0.2f}, {10, 0, 360, 100, 100, 0, 0},
  };
  for (const Case& c : rotations) {
    float dx = 7, dy = 7;
    RotateAboutPivot(c.px, c.py, c.angle, c.w, c.h, &dx, &dy);
    EXPECT_NEAR(dx, c.dx, 1e-4) << c.px << "," << c.py << " @" << c.angle;
    EXPECT_NEAR(dy, c.dy, 1e-4) << c.px << "," << c.py << " @" << c.angle;
  }
  struct SCase {
    float px, py, sx, sy;
    int w, h;
    float dx, dy;
  } scales[] = {
      {10, 20, 1, 1, 100, 100, 0, 0},
      {10, 20, 2, 0.5f, 100, 100, -0.2f, 0.2f},
      {-25, 0, 0, 3, 50, 10, -1.0f, 0},
  };
  for (const SCase& c : scales) {
    float dx = 7, dy = 7;
    ScaleAboutPivot(c.px, c.py, c.sx, c.sy, c.w, c.h, &dx, &dy);
    EXPECT_NEAR(dx, c.dx, 1e-5) << c.px << "," << c.py;
    EXPECT_NEAR(dy, c.dy, 1e-5) << c.px << "," << c.py;
  }
}
