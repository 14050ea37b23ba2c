// Built-in head-related impulse responses of the panner filter.
#pragma once

const int kPannerHrirAngles = 19;  // 0, 10, ..., 180 degrees
const int kPannerHrirTaps = 128;

// [angle / 10][0 left ear, 1 right ear][tap]
extern const double kPannerHrir[kPannerHrirAngles][2][kPannerHrirTaps];
