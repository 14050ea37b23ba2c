// GLSL 330 core texts shared by the effects that draw one textured quad: the
// subtitle effects and the sticker image effects.
#pragma once

namespace quad_glsl {

// Vertex stage of the quad programs: aVertexPos, aTexturPos in; aTexCoord
// out; uMVP, uTexMVP, uFlipX, uFlipY.
extern const char* const kTextQuadVertex;
// Head of the quad fragment stages: version, aTexCoord in, rndColor out, the
// samplers sampleRGB and resourceRGB, the size, colour, step and blur uniforms.
extern const char* const kQuadFragmentHead;
// Closing statements of a quad fragment `main`: with uMerge, the sample blended
// (uBlendingMode) over resourceRGB; otherwise the sample, its alpha from
// resourceRGB's red with uAlphaSample, times uOpacity. Needs BlendColor and
// the uniforms uMerge, uBlendingMode, uAlphaSample and uOpacity declared.
extern const char* const kMergeOrSampleTail;
// `vec3 BlendColor(vec3 m, vec3 g, int mode)`: the twelve blend modes (0 normal,
// 1 add, 2 screen, 3 multiply, 4 overlay, 5 darken, 6 lighten, 7 difference,
// 8 soft light, 9 hard light, 10 subtract, 11 vivid light; other: normal).
extern const char* const kBlendFunctions;

}  // namespace quad_glsl
