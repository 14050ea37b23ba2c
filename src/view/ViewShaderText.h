// The GLSL texts of the preview canvas and of the handles drawn over it.
// Users prefix each with kViewGlslVersion and build the canvas program from
// the quad vertex text and the canvas fragment text, the handle program from
// the quad vertex text and the overlay fragment text.
#pragma once

// "#version 330 core \n".
extern const char kViewGlslVersion[];
// Passes aVertexPos through and aTexturPos on as aTexCoord.
extern const char kViewQuadVert[];
// Frame texture sampleTex by nShowView: 0 rows flipped, 1 as stored,
// 2 red and blue swapped, 3 opaque white.
extern const char kViewCanvasFrag[];
// nDrawType 0 round anti-aliased point, 1 light grey, else cyan.
extern const char kViewOverlayFrag[];
