// The GLSL source texts shared by the item drawing code, the GPU read-back
// encoders, the movie renderer and the main window's compositor. Each user
// compiles its own programs through CShaderImp, putting QOR_GLSL_VERSION in
// front of every text.
//
// Vertex texts take the attributes "aVertexPos" (vec3) and "aTexturPos"
// (vec2) of the four-vertex triangle-strip quads; fragment texts write
// "rndColor" unless noted.
#pragma once

// Prefix of every text when it is compiled.
extern const char QOR_GLSL_VERSION[];

// ---- Vertex texts -------------------------------------------------------------
// gl_Position = matTransvs * (aVertexPos, 1); aTexCoord = aTexturPos.
extern const char kShaderTransformVert[];
// As above with aTexCoord = (u, 1 - v).
extern const char kShaderTransformFlipVert[];
// gl_Position = (aVertexPos, 1); aTexCoord = aTexturPos. Two forms of one stage.
extern const char kShaderPlainVert[];
extern const char kShaderPlainVertCompact[];
// The plain vertex text preceded by "precision lowp float;".
extern const char kShaderPlainLowpVert[];
// gl_Position = (aVertexPos, 1); textureCoordinate = (u, 1 - v).
extern const char kShaderMattingVert[];

// GLSL functions LumaWeights(spc) and PlanesToRgb(y, cbcr): 8-bit 4:2:0
// planes converted as the media layer's texture conversion does (limited or
// full range from nColorRange, the matrix from the colour-matrix code
// nColorSpc), so a clip drawn from its planes looks as one drawn from a
// converted texture. The including text declares those two uniforms first.
#define QOR_GLSL_PLANES_TO_RGB                                                                           \
  "vec2 LumaWeights(int spc) {\n"                                                                        \
  "  if (spc == 1) return vec2(0.2126, 0.0722);\n"                                                       \
  "  if (spc == 7) return vec2(0.212, 0.087);\n"                                                         \
  "  if (spc == 9 || spc == 10) return vec2(0.2627, 0.0593);\n"                                          \
  "  return vec2(0.299, 0.114);\n"                                                                       \
  "}\n"                                                                                                  \
  "vec3 PlanesToRgb(float y, vec2 c) {\n"                                                                \
  "  float luma;\n"                                                                                      \
  "  vec2 chroma;\n"                                                                                     \
  "  if (nColorRange == 2) {\n"                                                                          \
  "    luma = y;\n"                                                                                      \
  "    chroma = c - vec2(128.0 / 255.0);\n"                                                              \
  "  } else {\n"                                                                                         \
  "    luma = (y * 255.0 - 16.0) / 219.0;\n"                                                             \
  "    chroma = (c * 255.0 - vec2(128.0)) / 224.0;\n"                                                    \
  "  }\n"                                                                                                \
  "  vec2 k = LumaWeights(nColorSpc);\n"                                                                 \
  "  float kg = 1.0 - k.x - k.y;\n"                                                                      \
  "  float r = luma + 2.0 * (1.0 - k.x) * chroma.y;\n"                                                   \
  "  float b = luma + 2.0 * (1.0 - k.y) * chroma.x;\n"                                                   \
  "  float g = luma - (2.0 * (1.0 - k.y) * k.y * chroma.x + 2.0 * (1.0 - k.x) * k.x * chroma.y) / kg;\n" \
  "  return clamp(vec3(r, g, b), 0.0, 1.0);\n"                                                           \
  "}\n"

// ---- Fragment texts -------------------------------------------------------------
// The GL item's picture: YUV or RGBA, mirrored, cropped, with opacity.
extern const char kShaderItemPictureFrag[];
// The animated item's second pass: smpVideo * fAlpha.
extern const char kShaderAnimationFrag[];
// texture(sampleY, aTexCoord).
extern const char kShaderSingleTextureFrag[];
// BT.709 limited-range RGB to (Cb, Cr, Y) for the encoders' read-back.
extern const char kShaderRgbToYuvFrag[];
// The movie renderer: three YUV planes or one RGB texture.
extern const char kShaderMovieFrag[];
// The main window compositor.
extern const char kShaderWindowFrag[];
// Colour-range keying in HSL, mask dilation and smoothing.
extern const char kShaderColorKeyFrag[];
// Vector shapes (writes "outColor"); solid drawing can be stippled along a
// line in window coordinates (stippleFactor pixels per pattern bit).
extern const char kShaderShapeFrag[];
// One-dimensional Gaussian blur (writes "o_OutputColor").
extern const char kShaderGaussianBlurFrag[];
// A picture with its alpha limited by a mask.
extern const char kShaderMaskCompositeFrag[];
// texture(sampleM, aTexCoord).
extern const char kShaderMaskFrag[];

// ---- Matting (colour cut-out) -------------------------------------------------------
// Blur stage: samples along texelWidthOffset and texelHeightOffset.
extern const char kShaderMattingBlurVert[];
extern const char kShaderMattingBlurFrag[];
// Key mask from the closeness of each pixel to originColor.
extern const char kShaderMattingKeyFrag[];
// The unmatted picture with transparency from the key mask.
extern const char kShaderMattingCompositeFrag[];
