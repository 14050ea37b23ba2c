// Source texts of the decoded-picture colour conversion program (GLSL 330
// core, without the "#version" line, which the builder puts in front).
//
// Vertex stage: takes "aVertexPos" and "aTexturPos", turns the position by
// "positionMatrix".
// Fragment stage: samples "sampleY", "sampleU", "sampleV" by "useNV12"
// (interleaved chroma in plane 1) and "nColorSpace" (0 YUV planes, 1 RGB or
// RGBA plane, 2 BGR or BGRA plane); scales YUV samples by "nColorBits"; turns
// YUV into RGB with the matrix of "nColorSpc" (BT.709, BT.601, SMPTE 240M,
// BT.2020; BT.601 when unspecified) and the range of "nColorRange" (2 full,
// anything else limited). "nColorPrimaries" and "nColorTrc" are accepted and
// the output keeps the source's primaries and transfer (no gamut or tone
// mapping), as FFmpeg's own conversion to RGB does.
#pragma once

// The two process-wide texts.
const char* ColorShaderVertexText();
const char* ColorShaderFragmentText();
