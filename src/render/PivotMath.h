// Displacement of a quad centre that turns or scales about a pivot, in clip
// units of a width x height target. Shared by the glyph quads, the track
// transform and the sticker image transform.
#pragma once

// The centre moves by (dx, dy) when the quad turns by `angleDegrees` about a
// pivot lying (px, py) pixels from the centre. A pivot at the centre gives 0.
void RotateAboutPivot(float px, float py, float angleDegrees, int width, int height, float* dx, float* dy);

// The centre moves by (dx, dy) when the quad scales by (sx, sy) about a pivot
// lying (px, py) pixels from the centre.
void ScaleAboutPivot(float px, float py, float sx, float sy, int width, int height, float* dx, float* dy);
