/*
 * Defines the GLSL source strings declared in the header as plain character arrays, so a caller
 * can join the version line and a shader text into one source before compiling.
 */
#include "view/ViewShaderText.h"

const char kViewGlslVersion[] = "#version 330 core \n";

const char kViewQuadVert[] =
    "in vec3 aVertexPos; \n"
    " in vec2 aTexturPos; \n"
    " out vec2 aTexCoord; \n"
    " void main(void) { gl_Position = vec4(aVertexPos, 1.0); aTexCoord = aTexturPos; }";

// Mode 0 samples with the vertical coordinate mirrored, so a y of 0.25 reads at 0.75. Modes 1 and
// 2 sample unmirrored, and mode 2 then exchanges red and blue.
const char kViewCanvasFrag[] =
    "uniform sampler2D sampleTex; \n"
    " uniform int nShowView; \n"
    " in vec2 aTexCoord; \n"
    " out vec4 rndColor; \n"
    " void main() { vec4 rgb; if (nShowView == 3) { rndColor = vec4(1.0, 1.0, 1.0, 1.0); } else { if (nShowView >= 1) "
    "rgb = texture(sampleTex, aTexCoord); else rgb = texture(sampleTex, vec2(aTexCoord.x, 1.0 - aTexCoord.y)); if "
    "(nShowView == 2) rndColor = vec4(rgb.b, rgb.g, rgb.r, rgb.a); else rndColor = vec4(rgb.r, rgb.g, rgb.b, rgb.a); } "
    "}";

// Type 0 relies on gl_PointCoord, so it shapes point primitives only. Alpha falls from 1 at
// distance 0.48 from the centre to 0 at 0.5, and fully transparent fragments such as the sprite's
// corners are discarded.
const char kViewOverlayFrag[] =
    "uniform int nDrawType; \n"
    " in vec2 aTexCoord; \n"
    " out vec4 rndColor; \n"
    " void main() { if(nDrawType == 0) { float dist = length(gl_PointCoord - vec2(0.5, 0.5)); float value = "
    "-smoothstep(0.48, 0.5, dist) + 1.0; if (value == 0.0) { discard; } rndColor = vec4(0.85, 0.85, 0.85, value); } "
    "else if(nDrawType == 1) { rndColor = vec4(0.85, 0.85, 0.85, 1.0); } else { rndColor = vec4(0.0, 0.85, 0.85, 1.0); "
    "} }";
