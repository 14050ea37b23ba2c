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
