// GLSL 330 core texts of the subtitle renderer's built-in programs. The
// text-quad vertex text and the blend function are also used by the image
// effects of the sticker renderer, so they are exposed here.
#pragma once

namespace subtt_glsl {

// Vertex stage of the text-quad programs: aVertexPos, aTexturPos in; aTexCoord
// out; uMVP, uTexMVP, uFlipX, uFlipY.
extern const char* const kTextQuadVertex;
// `vec3 BlendColor(vec3 m, vec3 g, int mode)`: the twelve blend modes (0 normal,
// 1 add, 2 screen, 3 multiply, 4 overlay, 5 darken, 6 lighten, 7 difference,
// 8 soft light, 9 hard light, 10 subtract, 11 vivid light; other: normal).
extern const char* const kBlendFunctions;
// Fragment head shared by kinds 0 and 1 (samplers, sizes and the blur).
extern const char* const kTextFragmentHead;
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
