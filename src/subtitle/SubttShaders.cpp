/*
 * Holds the GLSL text from which SubttProgram assembles the subtitle programs. The pieces without
 * a #version line are fragment parts. kQuadFragmentHead goes first, then kTextFragmentFunctions,
 * then one or more bodies, which read inputs and uniforms they do not declare, such as aTexCoord,
 * sampleRGB and uBlurPass, and write rndColor. The pieces with a #version line are whole shaders:
 * two vertex shaders and five effect fragments. The effect fragments read u_inputImage at
 * o_TexturePosition with y flipped.
 */
#include "subtitle/SubttShaders.h"

namespace subtt_glsl {

// FitCoord scales about the centre so that a material keeps its own aspect: for a 16:9 input and a
// square resource, y shrinks by 0.5625 and tc.y 1.0 becomes 0.78125. BlurSample takes the same
// taps as SubttBlurWeights before trimming (i below the radius, at most 1023). It divides by the
// summed weights, so the constant factor in Gauss cancels out.
const char* const kTextFragmentFunctions = R"(const float pi = 3.1415926;
const float e = 2.7182804;

// A material's coordinate rescaled to the input's aspect about the centre.
vec2 FitCoord(vec2 tc) {
  if (uSquareSize.y <= 0.0 || uResourceSize.x <= 0.0 || uResourceSize.y <= 0.0) return tc;
  float inputAspect = uSquareSize.x / uSquareSize.y;
  float resAspect = uResourceSize.x / uResourceSize.y;
  vec2 c = tc - vec2(0.5);
  if (inputAspect > resAspect) c.y *= resAspect / inputAspect;
  else c.x *= inputAspect / resAspect;
  return c + vec2(0.5);
}

float Gauss(float r, float sigma) { return pow(e, -r * r / (2.0 * sigma * sigma)) / (2.0 * pi * sigma * sigma); }

// Pass 1 blurs along x, pass 2 along y, two texels per tap.
vec4 BlurSample(sampler2D s, vec2 tc, int pass) {
  if (uBlurRadius < 0.01) return texture(s, tc);
  float sigma = max(uBlurRadius, 1.0) / 6.0;
  vec2 stepSize = 2.0 / max(uSquareSize, vec2(1.0));
  vec2 dir = pass == 1 ? vec2(stepSize.x, 0.0) : vec2(0.0, stepSize.y);
  float w0 = Gauss(0.0, sigma);
  vec4 sum = w0 * texture(s, tc);
  float weights = w0;
  for (int i = 1; float(i) < uBlurRadius && i < 1024; ++i) {
    float w = Gauss(float(i), sigma);
    sum += w * (texture(s, tc + float(i) * dir) + texture(s, tc - float(i) * dir));
    weights += 2.0 * w;
  }
  return sum / weights;
}
)";

// Decides in order: the shadow pass (a blur, or the shadow colour on the glyph's alpha), then the
// blur pass, then a flat fill. Any other case falls through to the text appended after this piece.
const char* const kSolidColorBody = R"(
uniform vec4 uColor;
uniform bool uFillColor;
uniform bool uDrawShadow;
uniform bool uAlphaSample;
uniform bool uMerge;
uniform int uBlendingMode;
uniform float uOpacity;
void main() {
  if (uDrawShadow) {
    if (uBlurPass != 0) rndColor = BlurSample(sampleRGB, aTexCoord, uBlurPass);
    else rndColor = vec4(uColor.rgb, texture(sampleRGB, aTexCoord).a * uOpacity);
    return;
  }
  if (uBlurPass != 0) {
    rndColor = BlurSample(sampleRGB, aTexCoord, uBlurPass);
    return;
  }
  if (uFillColor) {
    rndColor = vec4(uColor.rgb, uColor.a * uOpacity);
    return;
  }
)";

// StopPercent reads stop i at column i/4, row i%4 of uFontColorPercent. With stops 0, 0.5 and 1
// and p 0.25, GradientColor passes stop 0, ends at stop 1 and mixes colours 0 and 1 half and half.
// main tries in turn: no font (a plain or blurred copy), a resource image, a gradient, karaoke,
// then the flat colour. The coverage c is the alpha or the red channel, chosen by uFontAlpha. For
// direction 0, p places x within l..r: l 0.2, r 0.4 and x 0.5 give 0.3.
const char* const kGradientBody = R"(
uniform vec4 uFontColor;
uniform vec4 uFontColor0;
uniform vec4 uFontColor1;
uniform vec4 uFontColor2;
uniform vec4 uFontColor3;
uniform vec4 uFontColor4;
uniform vec4 uFontColor5;
uniform vec4 uFontColor6;
uniform vec4 uFontColor7;
uniform vec4 uFontColor8;
uniform vec4 uFontColor9;
uniform mat4 uFontColorPercent;
uniform int uFontGradientDirection;
uniform int uFontGradientNum;
uniform bool uKaraoke;
uniform bool uVerticalAlign;
uniform bool uDrawFont;
uniform int uFontIndex;
uniform int uFontAlpha;
uniform float fFontAlpha;
uniform vec4 uFontGlyph;

vec4 StopColor(int i) {
  if (i <= 0) return uFontColor0;
  if (i == 1) return uFontColor1;
  if (i == 2) return uFontColor2;
  if (i == 3) return uFontColor3;
  if (i == 4) return uFontColor4;
  if (i == 5) return uFontColor5;
  if (i == 6) return uFontColor6;
  if (i == 7) return uFontColor7;
  if (i == 8) return uFontColor8;
  return uFontColor9;
}
float StopPercent(int i) { return uFontColorPercent[i / 4][i % 4]; }

// The colour at p along the stops: the first stop at or past p ends the
// segment, the one before starts it; past the last stop the last colour.
vec4 GradientColor(float p) {
  int n = clamp(uFontGradientNum, 1, 10);
  for (int i = 0; i < n; ++i) {
    float end = StopPercent(i);
    if (end < p) continue;
    if (i == 0) return StopColor(0);
    float start = StopPercent(i - 1);
    if (end == start) return StopColor(i);
    return mix(StopColor(i - 1), StopColor(i), (p - start) / (end - start));
  }
  return StopColor(n - 1);
}

void main() {
  if (!uDrawFont) {
    if (uBlurPass == 1 || uBlurPass == 2) rndColor = BlurSample(sampleRGB, aTexCoord, uBlurPass);
    else rndColor = texture(sampleRGB, aTexCoord);
    return;
  }
  vec4 s = texture(sampleRGB, aTexCoord);
  float c = uFontAlpha > 0 ? s.a : s.r;
  float x = aTexCoord.x;
  float y = aTexCoord.y;
  if (uResourceSize.x > 0.0 && uResourceSize.y > 0.0) {
    vec2 tc = FitCoord(aTexCoord) + uResourceStep.xy * float(uFontIndex);
    vec4 image = texture(resourceRGB, vec2(tc.x, 1.0 - tc.y));
    rndColor = vec4(image.rgb, image.a * c * fFontAlpha);
    return;
  }
  if (uFontGradientNum > 0 && c > 0.0) {
    float l = uFontGlyph.x, t = uFontGlyph.y, r = uFontGlyph.z, b = uFontGlyph.w;
    float p;
    if (uFontGradientDirection == 0) p = x * (r - l) + l;
    else if (uFontGradientDirection == 2) p = (1.0 - x) * (r - l) + 1.0 - r;
    else if (uFontGradientDirection == -1) p = y * (b - t) + t;
    else p = (1.0 - y) * (b - t) + 1.0 - b;
    vec4 g = GradientColor(clamp(p, 0.0, 1.0));
    rndColor = vec4(g.rgb, c * g.a * fFontAlpha);
    return;
  }
  if (uKaraoke) {
    float r = uVerticalAlign ? y : x;
    vec3 rgb = r <= fsratio ? vec3(0.0, 0.0, 1.0) : uFontColor.rgb;
    rndColor = vec4(rgb, uFontColor.a * c * fFontAlpha);
    return;
  }
  rndColor = vec4(uFontColor.rgb, uFontColor.a * c * fFontAlpha);
}
)";

// Transforms aVertexPos by uMVP; used by the alpha pattern program, kind 2.
const char* const kMvpVertex = R"(#version 330 core
in vec3 aVertexPos;
in vec2 aTexturPos;
out vec2 o_TexturePosition;
uniform mat4 uMVP;
void main() {
  gl_Position = uMVP * vec4(aVertexPos, 1.0);
  o_TexturePosition = aTexturPos;
}
)";

// Applies no transform, so the quad must already be in clip space; used by kinds 3 to 6.
const char* const kPassThroughVertex = R"(#version 330 core
in vec3 aVertexPos;
in vec2 aTexturPos;
out vec2 o_TexturePosition;
void main() {
  gl_Position = vec4(aVertexPos, 1.0);
  o_TexturePosition = aTexturPos;
}
)";

// Without a source, the input passes through. Otherwise the pixel is rotated by rotationZ about
// the centre, with y scaled by the image's aspect so the rotation is not skewed, then divided by
// the scale and shifted to give the mask coordinate. A mask red below progress makes the pixel
// visible (progress 0.3 shows red under 0.3), and reads outside the mask count as white. With an
// alpha source, its red times alpha replaces that test.
const char* const kAlphaPatternFragment = R"(#version 330 core
in vec2 o_TexturePosition;
out vec4 o_OutputColor;
uniform sampler2D u_inputImage;
uniform sampler2D u_maskImage;
uniform sampler2D u_alphaMaskImage;
uniform float scaleX;
uniform float scaleY;
uniform float transX;
uniform float transY;
uniform float progress;
uniform float border;
uniform float rotationZ;
uniform int u_hasSrc;
uniform int u_hasAlphaSrc;
uniform int u_imageWidth;
uniform int u_imageHeight;
bool Inside(vec2 q) { return q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0; }
void main() {
  vec2 tc = vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y);
  vec4 image = texture(u_inputImage, tc);
  if (u_hasSrc == 0) {
    o_OutputColor = image;
    return;
  }
  int hw = u_imageWidth / 2;
  int hh = u_imageHeight / 2;
  vec2 ratio = vec2(1.0, hw > 0 ? float(hh) / float(hw) : 1.0);
  float a = radians(rotationZ);
  mat2 rot = mat2(cos(a), sin(a), -sin(a), cos(a));
  vec2 scale = vec2(scaleX, scaleY);
  vec2 q = rot * ((tc - vec2(0.5)) * ratio) / (ratio * scale) + vec2(0.5) + vec2(transX, transY) / scale;
  vec4 m = Inside(q) ? texture(u_maskImage, q) : vec4(1.0);
  float alpha = m.r < progress ? 1.0 : 0.0;
  if (u_hasAlphaSrc == 1) {
    vec4 m2 = Inside(q) ? texture(u_alphaMaskImage, q) : vec4(1.0);
    alpha = m2.r * m2.a;
  }
  o_OutputColor = vec4(image.rgb, image.a * alpha);
}
)";

// Each curve holds 128 samples for 256 levels. Even levels read sample n/2 and level 255 reads the
// last sample; odd levels average two neighbours, e.g. 0.2 is level 51, the mean of samples 25 and
// 26. The common curve runs first, and the per-channel curves apply to its result.
const char* const kColorRemapFragment = R"(#version 330 core
#define FLOAT_VEC_SIZE 128
#define NUMBER 255
in vec2 o_TexturePosition;
out vec4 o_OutputColor;
uniform sampler2D u_inputImage;
uniform float beizerCurv[FLOAT_VEC_SIZE];
uniform float beizerCurvR[FLOAT_VEC_SIZE];
uniform float beizerCurvG[FLOAT_VEC_SIZE];
uniform float beizerCurvB[FLOAT_VEC_SIZE];
uniform int doCurv;
uniform int doCurvR;
uniform int doCurvG;
uniform int doCurvB;
int Level(float v) { return clamp(int(round(v * float(NUMBER))), 0, NUMBER); }
float Lookup(float c[FLOAT_VEC_SIZE], float v) {
  int n = Level(v);
  if (n % 2 == 0 || n == NUMBER) return c[min(n / 2, FLOAT_VEC_SIZE - 1)];
  return (c[(n - 1) / 2] + c[(n + 1) / 2]) / 2.0;
}
void main() {
  vec2 tc = vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y);
  vec4 color = texture(u_inputImage, tc);
  if (doCurv != 0) {
    color.r = Lookup(beizerCurv, color.r);
    color.g = Lookup(beizerCurv, color.g);
    color.b = Lookup(beizerCurv, color.b);
  }
  if (doCurvR != 0) color.r = Lookup(beizerCurvR, color.r);
  if (doCurvG != 0) color.g = Lookup(beizerCurvG, color.g);
  if (doCurvB != 0) color.b = Lookup(beizerCurvB, color.b);
  o_OutputColor = color;
}
)";

// Samples along the angle in steps of two texels, clamped to the edges, with n = length/2 taps to
// each side. u_length 9 gives n 4, so box mode averages 9 samples. With u_mipmap 1, the samples
// are instead weighted by a Gaussian with sigma length/6, at least 0.1.
const char* const kDirBlurFragment = R"(#version 330 core
in vec2 o_TexturePosition;
out vec4 o_OutputColor;
uniform sampler2D u_inputImage;
uniform float u_angle;
uniform float u_length;
uniform int u_imageWidth;
uniform int u_imageHeight;
uniform int u_mipmap;
const float stepSize = 2.0;
const float pi = 3.1415926;
const float e = 2.7182804;
float Gauss(float r, float sigma) { return pow(e, -r * r / (2.0 * sigma * sigma)) / (2.0 * pi * sigma * sigma); }
vec4 Tap(vec2 p) { return texture(u_inputImage, clamp(p, 0.0, 1.0)); }
void main() {
  vec2 tc = vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y);
  float a = radians(u_angle);
  vec2 s = vec2(cos(a), sin(a)) * vec2(stepSize / float(max(u_imageWidth, 1)), stepSize / float(max(u_imageHeight, 1)));
  int n = int(u_length / 2.0);
  if (u_mipmap == 1) {
    float sigma = max(u_length / 6.0, 0.1);
    float g1 = Gauss(1.0, sigma);
    vec4 sum = g1 * Tap(tc);
    float weights = g1;
    for (int i = 1; i <= n; ++i) {
      float w = Gauss(float(i + 1), sigma);
      sum += w * (Tap(tc + float(i) * s) + Tap(tc - float(i) * s));
      weights += 2.0 * w;
    }
    o_OutputColor = sum / weights;
  } else {
    vec4 sum = Tap(tc);
    for (int i = 1; i <= n; ++i) sum += Tap(tc + float(i) * s) + Tap(tc - float(i) * s);
    o_OutputColor = sum / float(2 * n + 1);
  }
}
)";

// u_mode 0 blurs along x and 1 along y, two texels a step; any other mode, or a radius under 0.01,
// returns the input unchanged. Sigma follows u_radius, while the number of taps follows
// uBlurRadius.
const char* const kGaussianBlurFragment = R"(#version 330 core
in vec2 o_TexturePosition;
out vec4 o_OutputColor;
uniform sampler2D u_inputImage;
uniform float u_radius;
uniform int u_mode;
uniform int u_imageWidth;
uniform int u_imageHeight;
uniform float uBlurRadius;
const float pi = 3.1415926;
const float e = 2.7182804;
float Gauss(float r, float sigma) { return pow(e, -r * r / (2.0 * sigma * sigma)) / (2.0 * pi * sigma * sigma); }
void main() {
  vec2 tc = vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y);
  if (u_radius < 0.01 || (u_mode != 0 && u_mode != 1)) {
    o_OutputColor = texture(u_inputImage, tc);
    return;
  }
  float sigma = max(u_radius, 1.0) / 6.0;
  vec2 texel = vec2(2.0 / float(max(u_imageWidth, 1)), 2.0 / float(max(u_imageHeight, 1)));
  vec2 dir = u_mode == 0 ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
  float g0 = Gauss(0.0, sigma);
  vec4 sum = g0 * texture(u_inputImage, tc);
  float weights = g0;
  for (int i = 1; float(i) < uBlurRadius && i < 1024; ++i) {
    float w = Gauss(float(i), sigma);
    sum += w * (texture(u_inputImage, tc + float(i) * dir) + texture(u_inputImage, tc - float(i) * dir));
    weights += 2.0 * w;
  }
  o_OutputColor = sum / weights;
}
)";

// grayScale first turns the unshifted colour grey with Rec. 709 weights. Each channel whose shift
// exceeds 0.0001 is read from a shifted position, with the x shift negated; the clamp modes clamp
// the coordinate and repeat wraps it. Blending keeps the shifted colour (mode 0), the minimum with
// the unshifted colour (mode 1) or, for any other value, the maximum.
const char* const kChromaticAberrationFragment = R"(#version 330 core
in vec2 o_TexturePosition;
out vec4 o_OutputColor;
uniform sampler2D u_inputImage;
const vec3 COEFFS_SPC_709_Y = vec3(0.2126, 0.7152, 0.0722);
const int WRAP_MODE_CLAMP = 0;
const int WRAP_MODE_CLAMP_TO_EDGE = 1;
const int WRAP_MODE_REPEAT = 2;
const int BLEND_MODE_DEFAULT = 0;
const int BLEND_MODE_DARKEN = 1;
const int BLEND_MODE_LIGHTEN = 2;
const float EPS = 0.0001;
uniform float RshiftX;
uniform float RshiftY;
uniform float GshiftX;
uniform float GshiftY;
uniform float BshiftX;
uniform float BshiftY;
uniform int grayScale;
uniform int variationMode;
uniform int blurRadius;
uniform int wrapMode;
uniform int blendingMode;
vec4 Fetch(vec2 p) {
  if (wrapMode == WRAP_MODE_CLAMP || wrapMode == WRAP_MODE_CLAMP_TO_EDGE) p = clamp(p, 0.0, 1.0);
  else p = p - floor(p);
  return texture(u_inputImage, p);
}
void main() {
  vec2 tc = vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y);
  vec4 color = Fetch(tc);
  if (grayScale != 0) color.rgb = vec3(dot(color.rgb, COEFFS_SPC_709_Y));
  vec4 old = color;
  if (abs(RshiftX) > EPS || abs(RshiftY) > EPS) color.r = Fetch(tc + vec2(-RshiftX, RshiftY)).r;
  if (abs(GshiftX) > EPS || abs(GshiftY) > EPS) color.g = Fetch(tc + vec2(-GshiftX, GshiftY)).g;
  if (abs(BshiftX) > EPS || abs(BshiftY) > EPS) color.b = Fetch(tc + vec2(-BshiftX, BshiftY)).b;
  if (blendingMode == BLEND_MODE_DEFAULT) o_OutputColor = color;
  else if (blendingMode == BLEND_MODE_DARKEN) o_OutputColor = min(old, color);
  else o_OutputColor = max(old, color);
}
)";

// The same blur as the blur branch of kind 0, on its own.
const char* const kBlurPassBody = R"(
void main() { rndColor = BlurSample(sampleRGB, aTexCoord, uBlurPass); }
)";

// The shadow colour on the source's alpha, scaled by uOpacity.
const char* const kShadowPassBody = R"(
uniform vec4 uColor;
uniform float uOpacity;
void main() { rndColor = vec4(uColor.rgb, texture(sampleRGB, aTexCoord).a * uOpacity); }
)";

// A flat colour that ignores the texture.
const char* const kColorPassBody = R"(
uniform vec4 uColor;
uniform float uOpacity;
void main() { rndColor = vec4(uColor.rgb, uColor.a * uOpacity); }
)";

// With uAlphaSample, the alpha comes from the red channel of resourceRGB.
const char* const kSamplePassBody = R"(
uniform bool uAlphaSample;
uniform float uOpacity;
void main() {
  vec4 s = texture(sampleRGB, aTexCoord);
  if (uAlphaSample) s.a = texture(resourceRGB, aTexCoord).r;
  rndColor = vec4(s.rgb, s.a * uOpacity);
}
)";

const char* const kMergePassBody = R"(
uniform int uBlendingMode;
void main() {
  vec4 s = texture(sampleRGB, aTexCoord);
  vec4 b = texture(resourceRGB, aTexCoord);
  vec3 o = BlendColor(s.rgb, b.rgb, uBlendingMode);
  rndColor = vec4(mix(b.rgb, o, s.a), mix(b.a, 1.0, s.a));
}
)";

// A glyph in one colour, with coverage taken from alpha or red by uFontAlpha, as in the font
// program.
const char* const kGlyphPassBody = R"(
uniform vec4 uFontColor;
uniform int uFontAlpha;
uniform float fFontAlpha;
void main() {
  vec4 s = texture(sampleRGB, aTexCoord);
  float c = uFontAlpha > 0 ? s.a : s.r;
  rndColor = vec4(uFontColor.rgb, uFontColor.a * c * fFontAlpha);
}
)";

}  // namespace subtt_glsl
