// GLSL 330 core texts of the subtitle renderer's built-in programs. The
// text-quad vertex text and the blend function are shared with the image
// effects of the sticker renderer and live with the render objects.
#pragma once
#include "render/QuadGlsl.h"

namespace subtt_glsl {

using quad_glsl::kBlendFunctions;
using quad_glsl::kMergeOrSampleTail;
using quad_glsl::kQuadFragmentHead;
using quad_glsl::kTextQuadVertex;
// Functions of kinds 0 and 1 after kQuadFragmentHead (aspect fit and the blur).
extern const char* const kTextFragmentFunctions;
// Body of kind 0 up to kMergeOrSampleTail.
extern const char* const kSolidColorBody;
extern const char* const kGradientBody;
extern const char* const kMvpVertex;
extern const char* const kPassThroughVertex;
extern const char* const kAlphaPatternFragment;
extern const char* const kColorRemapFragment;
extern const char* const kDirBlurFragment;
extern const char* const kGaussianBlurFragment;
extern const char* const kChromaticAberrationFragment;

}  // namespace subtt_glsl
