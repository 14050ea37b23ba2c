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
// Bodies (after kQuadFragmentHead and kTextFragmentFunctions) of programs
// that each do one branch of the kind 0 body: the blur, the shadow colour,
// the plain colour, the texture sample and the merge. A software renderer
// runs every branch of a program for every pixel; these run only their own.
extern const char* const kBlurPassBody;
extern const char* const kShadowPassBody;
extern const char* const kColorPassBody;
extern const char* const kSamplePassBody;
extern const char* const kMergePassBody;
// A glyph's coverage in one colour: the plain branch of kind 1.
extern const char* const kGlyphPassBody;

}  // namespace subtt_glsl
