/*
 * Keeps the two GLSL texts of the colour-conversion program in static storage and hands out
 * pointers to them. Because the texts live for the whole process, callers may keep the pointers
 * and pass them to the shader builder any number of times.
 */
#include "media/ColorShaders.h"

namespace {

// The 2x2 matrix turns only the x and y of the position. z passes through, w is 1, and the texture
// coordinate reaches the fragment stage unchanged.
const char kVertex[] =
    "in vec3 aVertexPos;\n"
    "in vec2 aTexturPos;\n"
    "uniform mat2 positionMatrix;\n"
    "out vec2 vTexCoord;\n"
    "void main() {\n"
    "  gl_Position = vec4(positionMatrix * aVertexPos.xy, aVertexPos.z, 1.0);\n"
    "  vTexCoord = aTexturPos;\n"
    "}\n";

// Samples of more than 8 bits arrive as 16-bit normalised values; after the
// "nColorBits" scale every depth lies on one 0..1 scale, on which the 8-bit
// limited-range levels (16..235 luma, 16..240 chroma) hold for all depths.
const char kFragment[] =
    "in vec2 vTexCoord;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D sampleY;\n"
    "uniform sampler2D sampleU;\n"
    "uniform sampler2D sampleV;\n"
    "uniform int useNV12;\n"
    "uniform int nColorSpace;\n"
    "uniform int nColorRange;\n"
    "uniform int nColorSpc;\n"
    "uniform int nColorPrimaries;\n"
    "uniform int nColorTrc;\n"
    "uniform float nColorBits;\n"
    "\n"
    "// Luma weights (Kr, Kb) of a colour matrix code.\n"
    "vec2 LumaWeights(int spc) {\n"
    "  if (spc == 1) return vec2(0.2126, 0.0722);   // BT.709\n"
    "  if (spc == 7) return vec2(0.212, 0.087);     // SMPTE 240M\n"
    "  if (spc == 9 || spc == 10) return vec2(0.2627, 0.0593);  // BT.2020\n"
    "  return vec2(0.299, 0.114);                   // BT.601 and unspecified\n"
    "}\n"
    "\n"
    "void main() {\n"
    "  if (nColorSpace == 1) {\n"
    "    fragColor = texture(sampleY, vTexCoord);\n"
    "    return;\n"
    "  }\n"
    "  if (nColorSpace == 2) {\n"
    "    fragColor = texture(sampleY, vTexCoord).bgra;\n"
    "    return;\n"
    "  }\n"
    "  float y = texture(sampleY, vTexCoord).r * nColorBits;\n"
    "  vec2 c;\n"
    "  if (useNV12 == 1)\n"
    "    c = texture(sampleU, vTexCoord).rg * nColorBits;\n"
    "  else\n"
    "    c = vec2(texture(sampleU, vTexCoord).r, texture(sampleV, vTexCoord).r) * nColorBits;\n"
    "  float luma;\n"
    "  vec2 chroma;\n"
    "  if (nColorRange == 2) {\n"
    "    luma = y;\n"
    "    chroma = c - vec2(128.0 / 255.0);\n"
    "  } else {\n"
    "    luma = (y * 255.0 - 16.0) / 219.0;\n"
    "    chroma = (c * 255.0 - vec2(128.0)) / 224.0;\n"
    "  }\n"
    "  vec2 k = LumaWeights(nColorSpc);\n"
    "  float kr = k.x;\n"
    "  float kb = k.y;\n"
    "  float kg = 1.0 - kr - kb;\n"
    "  float r = luma + 2.0 * (1.0 - kr) * chroma.y;\n"
    "  float b = luma + 2.0 * (1.0 - kb) * chroma.x;\n"
    "  float g = luma - (2.0 * (1.0 - kb) * kb * chroma.x + 2.0 * (1.0 - kr) * kr * chroma.y) / kg;\n"
    "  fragColor = vec4(clamp(vec3(r, g, b), 0.0, 1.0), 1.0);\n"
    "}\n";

}  // namespace

// Both functions return the same address on every call. The text carries no "#version" line, which
// the builder adds in front.
const char* ColorShaderVertexText() { return kVertex; }
// The fragment text maps limited-range samples linearly: luma 16/255 gives 0, luma 235/255 gives
// (235-16)/219 = 1, and chroma 128/255 gives 0. With BT.709 weights (Kr 0.2126, Kb 0.0722), a V
// chroma of 0.5 raises red by 2*(1-0.2126)*0.5 = 0.787 before the final clamp to 0..1.
const char* ColorShaderFragmentText() { return kFragment; }
