/*
 * Gives a quad centre's shift, in clip units, when the quad turns or scales about an off-centre
 * pivot.
 */
#include "render/PivotMath.h"

#include <cmath>

void RotateAboutPivot(float px, float py, float angleDegrees, int width, int height, float* dx, float* dy) {
  if (px == 0.0f && py == 0.0f) {
    *dx = 0.0f;
    *dy = 0.0f;
    return;
  }
  // The centre's angle seen from the pivot plus the turn in radians; 2 / size converts pixels to
  // clip units.
  const float a = std::atan2(-py, -px) + angleDegrees * 0.017453292f;
  const float r = std::sqrt(px * px + py * py);
  *dx = (px + r * std::cos(a)) * 2.0f / (float)width;
  *dy = (py + r * std::sin(a)) * 2.0f / (float)height;
}

void ScaleAboutPivot(float px, float py, float sx, float sy, int width, int height, float* dx, float* dy) {
  const float ux = 2.0f * px / (float)width;
  const float uy = 2.0f * py / (float)height;
  *dx = ux - ux * sx;
  *dy = uy - uy * sy;
}
