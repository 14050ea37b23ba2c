// GLSL 330 core texts shared by the effects that draw one textured quad: the
// subtitle effects and the sticker image effects.
#pragma once

namespace quad_glsl {

// Vertex stage of the quad programs: aVertexPos, aTexturPos in; aTexCoord
// out; uMVP, uTexMVP, uFlipX, uFlipY.
extern const char* const kTextQuadVertex;
// `vec3 BlendColor(vec3 m, vec3 g, int mode)`: the twelve blend modes (0 normal,
// 1 add, 2 screen, 3 multiply, 4 overlay, 5 darken, 6 lighten, 7 difference,
// 8 soft light, 9 hard light, 10 subtract, 11 vivid light; other: normal).
extern const char* const kBlendFunctions;

}  // namespace quad_glsl
