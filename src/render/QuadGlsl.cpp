/*
 * GLSL source texts that the quad effects concatenate into programs: a complete vertex stage, a
 * fragment preamble carrying the version line, a library of blend functions, and the closing
 * statements of a fragment main. The tail uses aTexCoord, rndColor and the samplers from the head
 * and calls BlendColor, so the head must come first and the blend library must precede the tail.
 */
#include "render/QuadGlsl.h"

namespace quad_glsl {

// The texture v coordinate is flipped (1 - y) before uTexMVP is applied, and the optional flips
// then act on the transformed coordinate.
const char* const kTextQuadVertex = R"(#version 330 core
in vec3 aVertexPos;
in vec2 aTexturPos;
out vec2 aTexCoord;
uniform mat4 uMVP;
uniform mat4 uTexMVP;
uniform bool uFlipX;
uniform bool uFlipY;
void main() {
  gl_Position = uMVP * vec4(aVertexPos, 1.0);
  vec2 t = (uTexMVP * vec4(aTexturPos.x, 1.0 - aTexturPos.y, 0.0, 1.0)).xy;
  if (uFlipX) t.x = 1.0 - t.x;
  if (uFlipY) t.y = 1.0 - t.y;
  aTexCoord = t;
}
)";

const char* const kQuadFragmentHead = R"(#version 330 core
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D sampleRGB;
uniform sampler2D resourceRGB;
uniform vec2 uSquareSize;
uniform vec2 uResourceSize;
uniform vec4 uResourceColor;
uniform vec4 uResourceStep;
uniform float fsratio;
uniform float uBlurRadius;
uniform int uBlurPass;
)";

// When merging, the blended colour is mixed over the base by the sample's alpha, and alpha rises
// from b.a toward 1; for example, s.a 0.5 over b.a 0 gives alpha 0.5.
const char* const kMergeOrSampleTail = R"(  if (uMerge) {
    vec4 s = texture(sampleRGB, aTexCoord);
    vec4 b = texture(resourceRGB, aTexCoord);
    vec3 o = BlendColor(s.rgb, b.rgb, uBlendingMode);
    rndColor = vec4(mix(b.rgb, o, s.a), mix(b.a, 1.0, s.a));
    return;
  }
  vec4 s = texture(sampleRGB, aTexCoord);
  if (uAlphaSample) s.a = texture(resourceRGB, aTexCoord).r;
  rndColor = vec4(s.rgb, s.a * uOpacity);
}
)";

const char* const kBlendFunctions = R"(
float ColorBurn(float m, float x) { return x == 0.0 ? x : max(1.0 - (1.0 - m) / x, 0.0); }
float ColorDodge(float m, float x) { return x == 1.0 ? x : min(m / (1.0 - x), 1.0); }
float BlendChannel(float m, float g, int mode) {
  if (mode == 1) return min(m + g, 1.0);
  if (mode == 2) return 1.0 - (1.0 - m) * (1.0 - g);
  if (mode == 3) return m * g;
  if (mode == 4 || mode == 9) return m < 0.5 ? 2.0 * m * g : 1.0 - 2.0 * (1.0 - m) * (1.0 - g);
  if (mode == 5) return min(g, m);
  if (mode == 6) return max(g, m);
  if (mode == 7) return abs(m - g);
  if (mode == 8)
    return g < 0.5 ? 2.0 * m * g + m * m * (1.0 - 2.0 * g) : sqrt(m) * (2.0 * g - 1.0) + 2.0 * m * (1.0 - g);
  if (mode == 10) return max(m + g - 1.0, 0.0);
  if (mode == 11) return g < 0.5 ? ColorBurn(m, 2.0 * g) : ColorDodge(m, 2.0 * (g - 0.5));
  return m;
}
vec3 BlendColor(vec3 m, vec3 g, int mode) {
  return vec3(BlendChannel(m.r, g.r, mode), BlendChannel(m.g, g.g, mode), BlendChannel(m.b, g.b, mode));
}
)";

}  // namespace quad_glsl
