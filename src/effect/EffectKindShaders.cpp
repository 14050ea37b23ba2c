// GLSL 330 of the built-in layer kinds (after LayerFragmentHeader). Every
// program samples its input at p = (u, 1 - v), the texel space of the
// engine's pictures (row 0 first), and states in its comment what its
// uniforms mean. The engine's pictures and pooled textures filter
// linearly, which the blur programs use to read two texels in one fetch.
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "effect/EffectLayerKinds.h"

namespace qor_effect {

namespace {

#define P "  vec2 p = vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y);\n"
#define LUMA "const vec3 W = vec3(0.2126, 0.7152, 0.0722);\n"
#define HASH "float hash(vec2 q) { return fract(sin(dot(q, vec2(12.9898, 78.233))) * 43758.5453); }\n"
#define ROT "mat2 rot(float a) { return mat2(cos(a), sin(a), -sin(a), cos(a)); }\n"

// The gaussian pass's uniforms, and its main up to the blur's direction and
// standard deviation.
#define GAUSS_HEAD                                                            \
  "uniform sampler2D u_inputImage;\n"                                         \
  "uniform float u_radius;\n"                                                 \
  "uniform int u_imageWidth;\n"                                               \
  "uniform int u_imageHeight;\n"                                              \
  "uniform int u_mode;\n"                                                     \
  "void main() {\n" P                                                         \
  "  vec2 texel = 1.0 / vec2(max(u_imageWidth, 1), max(u_imageHeight, 1));\n" \
  "  vec2 dir = u_mode == 0 ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);\n"     \
  "  float sigma = u_radius;\n"
// Weights of the taps k s apart by recurrence: g((k + 1) s) = g(k s) r with
// r = c^(2k + 1), c = exp(-s^2 / (2 sigma^2)).
#define GAUSS_WEIGHTS                                  \
  "  float c = exp(-s * s / (2.0 * sigma * sigma));\n" \
  "  float c2 = c * c;\n"                              \
  "  float w = 1.0, r = c, wsum = 1.0;\n"
// One pair of taps each side inside the loop over i (two neighbouring taps
// read with one filtered fetch at their weighted offset), then the loop's
// end and the normalised sum.
#define GAUSS_PAIR_AND_END                                                                       \
  "    float wa = w * r;\n"                                                                      \
  "    r *= c2;\n"                                                                               \
  "    float wb = wa * r;\n"                                                                     \
  "    r *= c2;\n"                                                                               \
  "    w = wb;\n"                                                                                \
  "    float sw = wa + wb;\n"                                                                    \
  "    float o = (float(2 * i + 1) * wa + float(2 * i + 2) * wb) / sw * s;\n"                    \
  "    sum += sw * (texture(u_inputImage, p + dir * o) + texture(u_inputImage, p - dir * o));\n" \
  "    wsum += 2.0 * sw;\n"                                                                      \
  "  }\n"                                                                                        \
  "  o_OutputColor = sum / wsum;\n"                                                              \
  "}\n"

// u_radius is the standard deviation in pixels; taps reach three of them.
// u_mode 0 blurs along x (first pass), 1 along y (second pass). Each fetch
// between two texels weighs both; beyond 64 texels a side the taps spread.
const char* const kGaussianBlur = GAUSS_HEAD
    "  vec4 sum = texture(u_inputImage, p);\n"
    "  if (sigma < 0.05) { o_OutputColor = sum; return; }\n"
    "  float reach = ceil(3.0 * sigma);\n"
    "  float s = max(1.0, reach / 64.0);\n"
    "  int pairs = int(ceil(reach / s * 0.5));\n" GAUSS_WEIGHTS
    "  for (int i = 0; i < 32; ++i) {\n"
    "    if (i >= pairs) break;\n" GAUSS_PAIR_AND_END;

// Shared by the directional and zoom blurs: u_mipmap 1 samples with
// filtering between texels, 0 takes the nearest texel of each sample (no
// mipmap levels exist).
#define BLUR_FETCH                                                                               \
  "vec4 fetchAt(vec2 q) {\n"                                                                     \
  "  q = clamp(q, 0.0, 1.0);\n"                                                                  \
  "  if (u_mipmap != 0) return texture(u_inputImage, q);\n"                                      \
  "  ivec2 s = max(min(ivec2(u_imageWidth, u_imageHeight), textureSize(u_inputImage, 0)), 1);\n" \
  "  return texelFetch(u_inputImage, clamp(ivec2(q * vec2(s)), ivec2(0), s - 1), 0);\n"          \
  "}\n"

// Averages 32 samples on a line of u_length pixels centred on the pixel,
// at u_angle degrees from the x axis.
const char* const kDirBlur =
    "uniform sampler2D u_inputImage;\n"
    "uniform int u_mipmap;\n"
    "uniform float u_angle;\n"
    "uniform float u_length;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n" BLUR_FETCH "void main() {\n" P
    "  vec2 size = vec2(max(u_imageWidth, 1), max(u_imageHeight, 1));\n"
    "  float a = radians(u_angle);\n"
    "  vec2 step = vec2(cos(a), sin(a)) * u_length / size / 31.0;\n"
    "  vec4 sum = vec4(0.0);\n"
    "  for (int i = 0; i < 32; ++i) sum += fetchAt(p + step * (float(i) - 15.5));\n"
    "  o_OutputColor = sum / 32.0;\n"
    "}\n";

// Unsharp mask: the picture plus amount times its difference from a 3 x 3
// box blur whose taps lie radius pixels apart (at least one).
const char* const kSharpen =
    "uniform sampler2D u_inputImage;\n"
    "uniform float amount;\n"
    "uniform float radius;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n"
    "void main() {\n" P
    "  vec2 d = max(radius, 1.0) / vec2(max(u_imageWidth, 1), max(u_imageHeight, 1));\n"
    "  vec4 c = texture(u_inputImage, p);\n"
    "  vec4 blur = vec4(0.0);\n"
    "  for (int y = -1; y <= 1; ++y)\n"
    "    for (int x = -1; x <= 1; ++x) blur += texture(u_inputImage, clamp(p + vec2(x, y) * d, 0.0, 1.0));\n"
    "  blur /= 9.0;\n"
    "  o_OutputColor = vec4(clamp(c.rgb + amount * (c.rgb - blur.rgb), 0.0, 1.0), c.a);\n"
    "}\n";

// The centre is the frame centre moved by (u_centerX, u_centerY), fractions
// of the frame. Each pixel averages 32 samples on its line to the centre,
// reaching u_length times its distance from it towards the centre.
const char* const kZoomBlur =
    "uniform sampler2D u_inputImage;\n"
    "uniform int u_mipmap;\n"
    "uniform float u_centerX;\n"
    "uniform float u_centerY;\n"
    "uniform float u_length;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n" BLUR_FETCH "void main() {\n" P
    "  vec2 c = vec2(0.5 + u_centerX, 0.5 + u_centerY);\n"
    "  vec4 sum = vec4(0.0);\n"
    "  for (int i = 0; i < 32; ++i) sum += fetchAt(c + (p - c) * (1.0 - u_length * float(i) / 31.0));\n"
    "  o_OutputColor = sum / 32.0;\n"
    "}\n";

// About the centre (the frame centre moved by u_centerX, u_centerY,
// fractions of the frame) the picture turns by u_rotateAngle degrees and
// each pixel averages 24 samples along an arc of u_blurAngle degrees; the
// arc grows from nothing at the centre to its whole angle at u_radius
// pixels and beyond.
const char* const kSpiralBlur =
    "uniform sampler2D u_inputImage;\n"
    "uniform float u_centerX;\n"
    "uniform float u_centerY;\n"
    "uniform float u_radius;\n"
    "uniform float u_blurAngle;\n"
    "uniform float u_rotateAngle;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n" ROT "void main() {\n" P
    "  vec2 size = vec2(max(u_imageWidth, 1), max(u_imageHeight, 1));\n"
    "  vec2 c = vec2(0.5 + u_centerX, 0.5 + u_centerY);\n"
    "  vec2 d = (p - c) * size;\n"
    "  float grow = clamp(length(d) / max(u_radius, 0.001), 0.0, 1.0);\n"
    "  vec4 sum = vec4(0.0);\n"
    "  for (int i = 0; i < 24; ++i) {\n"
    "    float a = radians(u_rotateAngle + u_blurAngle * grow * (float(i) / 23.0 - 0.5));\n"
    "    sum += texture(u_inputImage, clamp(c + rot(a) * d / size, 0.0, 1.0));\n"
    "  }\n"
    "  o_OutputColor = sum / 24.0;\n"
    "}\n";

// Each set of twelve values grades a colour in this order: main and channel
// gains, main and channel offsets, contrast about mid grey, saturation
// against the luminance, then a push of balanceStrength towards the hue of
// balanceHue degrees. The whole picture is graded first; processTones 1
// then grades shadows, mid-tones and highlights separately, weighted by
// the luminance (shadows below 0.5 fading out, highlights above 0.5 fading
// in, mid-tones the rest).
#define CC_SET(pre, Sat, Con, BH, BS, MG, RG, GG, BG, MO, RO, GO, BO)                                         \
  "uniform float " pre Sat ";\nuniform float " pre Con ";\nuniform float " pre BH ";\nuniform float " pre BS  \
  ";\nuniform float " pre MG ";\nuniform float " pre RG ";\nuniform float " pre GG ";\nuniform float " pre BG \
  ";\nuniform float " pre MO ";\nuniform float " pre RO ";\nuniform float " pre GO ";\nuniform float " pre BO ";\n"
#define CC_ARGS(pre, Sat, Con, BH, BS, MG, RG, GG, BG, MO, RO, GO, BO)                                           \
  pre Sat ", " pre Con ", " pre BH ", " pre BS ", " pre MG ", vec3(" pre RG ", " pre GG ", " pre BG "), " pre MO \
          ", vec3(" pre RO ", " pre GO ", " pre BO ")"
#define CC_UPPER                                                                                             \
  "Saturation", "Contrast", "BalanceHue", "BalanceStrength", "MainGain", "RedGain", "GreenGain", "BlueGain", \
      "MainOffset", "RedOffset", "GreenOffset", "BlueOffset"
#define CC_LOWER                                                                                             \
  "saturation", "contrast", "balanceHue", "balanceStrength", "mainGain", "redGain", "greenGain", "blueGain", \
      "mainOffset", "redOffset", "greenOffset", "blueOffset"
#define CC_SET_(...) CC_SET(__VA_ARGS__)
#define CC_ARGS_(...) CC_ARGS(__VA_ARGS__)

// Every grade is an affine map of the colour (gains and offsets, contrast,
// saturation, balance), so each set of twelve values is turned into a
// matrix and an offset once per vertex, and the fragment stage applies
// them: the same colours for a fraction of the per-pixel work.
const char* const kBasicCCVertex =
    "uniform float processTones;\n" CC_SET_("", CC_LOWER) CC_SET_("shadow", CC_UPPER) CC_SET_("highlight", CC_UPPER)
        CC_SET_("midstrone", CC_UPPER) LUMA
    "flat out vec4 v_rows[12];\n"
    "flat out float v_tones;\n"
    "vec3 hueColor(float deg) {\n"
    "  return clamp(abs(mod(deg / 60.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);\n"
    "}\n"
    "void grade(int k, float sat, float con, float bh, float bs, float mg, vec3 g, float mo, vec3 o) {\n"
    "  mat3 s = sat * mat3(1.0) + (1.0 - sat) * outerProduct(vec3(1.0), W);\n"
    "  vec3 tint = hueColor(bh);\n"
    "  mat3 m = s * (con * mat3(mg * g.r, 0.0, 0.0, 0.0, mg * g.g, 0.0, 0.0, 0.0, mg * g.b));\n"
    "  vec3 off = s * (con * (vec3(mo) + o) + vec3(0.5 - 0.5 * con)) + bs * (tint - dot(tint, W));\n"
    "  for (int i = 0; i < 3; ++i) v_rows[3 * k + i] = vec4(m[0][i], m[1][i], m[2][i], off[i]);\n"
    "}\n"
    "void main() {\n"
    "  gl_Position = vec4(i_Position, 1.0);\n"
    "  o_TexturePosition = i_TexturePosition;\n"
    "  v_tones = processTones;\n"
    "  grade(0, " CC_ARGS_("", CC_LOWER) ");\n"
    "  grade(1, " CC_ARGS_("shadow", CC_UPPER) ");\n"
    "  grade(2, " CC_ARGS_("highlight", CC_UPPER) ");\n"
    "  grade(3, " CC_ARGS_("midstrone", CC_UPPER) ");\n"
    "}\n";

const char* const kBasicCC =
    "uniform sampler2D u_inputImage;\n"
    "flat in vec4 v_rows[12];\n"
    "flat in float v_tones;\n" LUMA
    "vec3 grade(int k, vec3 c) {\n"
    "  vec4 c1 = vec4(c, 1.0);\n"
    "  return vec3(dot(v_rows[3 * k], c1), dot(v_rows[3 * k + 1], c1), dot(v_rows[3 * k + 2], c1));\n"
    "}\n"
    "void main() {\n" P
    "  vec4 src = texture(u_inputImage, p);\n"
    "  vec3 c = grade(0, src.rgb);\n"
    "  if (v_tones > 0.5) {\n"
    "    float l = clamp(dot(c, W), 0.0, 1.0);\n"
    "    float ws = 1.0 - smoothstep(0.0, 0.5, l);\n"
    "    float wh = smoothstep(0.5, 1.0, l);\n"
    "    c = ws * grade(1, c) + wh * grade(2, c) + (1.0 - ws - wh) * grade(3, c);\n"
    "  }\n"
    "  o_OutputColor = vec4(clamp(c, 0.0, 1.0), src.a);\n"
    "}\n";

// Pixels are picked by their saturation: wholly inside [satHardLeft,
// satHardRight], fading out over satSoftLeft below and satSoftRight above
// (when both hard limits are 0 every pixel is picked); processTones 1 also
// fades the pick out in the deepest shadows and brightest highlights.
// Picked pixels turn by hueGain degrees and scale their saturation and
// value by 1 + saturationGain and 1 + valueGain; then every pixel takes the
// channel gains and offsets.
const char* const kHueColorCorrection =
    "uniform sampler2D u_inputImage;\n"
    "uniform float processTones;\n"
    "uniform float saturationGain;\n"
    "uniform float hueGain;\n"
    "uniform float satSoftRight;\n"
    "uniform float satSoftLeft;\n"
    "uniform float satHardRight;\n"
    "uniform float satHardLeft;\n"
    "uniform float rOffset;\n"
    "uniform float gOffset;\n"
    "uniform float bOffset;\n"
    "uniform float rGain;\n"
    "uniform float gGain;\n"
    "uniform float bGain;\n"
    "uniform float valueGain;\n"
    "vec3 rgb2hsv(vec3 c) {\n"
    "  vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);\n"
    "  vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));\n"
    "  vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));\n"
    "  float d = q.x - min(q.w, q.y);\n"
    "  return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);\n"
    "}\n"
    "vec3 hsv2rgb(vec3 c) {\n"
    "  vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);\n"
    "  return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);\n"
    "}\n"
    "void main() {\n" P
    "  vec4 src = texture(u_inputImage, p);\n"
    "  vec3 hsv = rgb2hsv(clamp(src.rgb, 0.0, 1.0));\n"
    "  float w = 1.0;\n"
    "  if (satHardLeft != 0.0 || satHardRight != 0.0) {\n"
    "    float lo = satSoftLeft > 0.0 ? smoothstep(satHardLeft - satSoftLeft, satHardLeft, hsv.y) : step(satHardLeft, "
    "hsv.y);\n"
    "    float hi = satSoftRight > 0.0 ? 1.0 - smoothstep(satHardRight, satHardRight + satSoftRight, hsv.y)\n"
    "                                 : step(hsv.y, satHardRight);\n"
    "    w = lo * hi;\n"
    "  }\n"
    "  if (processTones > 0.5) w *= smoothstep(0.0, 0.1, hsv.z) * (1.0 - smoothstep(0.9, 1.0, hsv.z));\n"
    "  hsv.x = fract(hsv.x + w * hueGain / 360.0);\n"
    "  hsv.y = clamp(hsv.y * (1.0 + w * saturationGain), 0.0, 1.0);\n"
    "  hsv.z = hsv.z * (1.0 + w * valueGain);\n"
    "  vec3 c = hsv2rgb(hsv) * vec3(rGain, gGain, bGain) + vec3(rOffset, gOffset, bOffset);\n"
    "  o_OutputColor = vec4(clamp(c, 0.0, 1.0), src.a);\n"
    "}\n";

// The LUT picture is a strip of N tiles of N x N texels (N * N wide, N
// high), the usual layout of a 3D table laid out flat: tile b holds blue
// level b / (N - 1); inside a tile red grows to the right and green
// downwards, or upwards with u_isReverse 1 (a table stored upside down).
// The lookup is trilinear; u_intensity mixes the input (0) with the looked
// up colour (1). A picture of another shape leaves the input unchanged.
const char* const kLut =
    "uniform sampler2D u_inputImage;\n"
    "uniform sampler2D u_lutImage;\n"
    "uniform float u_isReverse;\n"
    "uniform float u_intensity;\n"
    "void main() {\n" P
    "  vec4 c = texture(u_inputImage, p);\n"
    "  ivec2 size = textureSize(u_lutImage, 0);\n"
    "  if (size.y < 2 || size.x != size.y * size.y) { o_OutputColor = c; return; }\n"
    "  float n = float(size.y);\n"
    "  vec3 v = clamp(c.rgb, 0.0, 1.0) * (n - 1.0);\n"
    "  float b0 = floor(v.b);\n"
    "  float b1 = min(b0 + 1.0, n - 1.0);\n"
    "  float g = u_isReverse > 0.5 ? n - 1.0 - v.g : v.g;\n"
    "  vec2 inTile = vec2(v.r + 0.5, g + 0.5);\n"
    "  vec2 scale = 1.0 / vec2(size);\n"
    "  vec3 l0 = texture(u_lutImage, (vec2(b0 * n, 0.0) + inTile) * scale).rgb;\n"
    "  vec3 l1 = texture(u_lutImage, (vec2(b1 * n, 0.0) + inTile) * scale).rgb;\n"
    "  vec3 l = mix(l0, l1, v.b - b0);\n"
    "  o_OutputColor = vec4(mix(c.rgb, l, u_intensity), c.a);\n"
    "}\n";

// Towards u_color with the squared distance from the centre (1 in the
// corners) times u_degree, at most u_alpha times the colour's alpha.
const char* const kVignette =
    "uniform sampler2D u_inputImage;\n"
    "uniform float u_degree;\n"
    "uniform float u_alpha;\n"
    "uniform vec4 u_color;\n"
    "void main() {\n" P
    "  vec4 c = texture(u_inputImage, p);\n"
    "  vec2 d = (p - 0.5) * 2.0;\n"
    "  float v = clamp(dot(d, d) * 0.5 * u_degree, 0.0, 1.0) * clamp(u_alpha, 0.0, 1.0) * u_color.a;\n"
    "  o_OutputColor = vec4(mix(c.rgb, u_color.rgb, v), c.a);\n"
    "}\n";

// Each curve holds 128 samples, sample i for the input i / 127, read with
// linear interpolation; the master curve acts on all three channels first,
// then each channel's own curve.
#define CURVE(arr, x) \
  "mix(" arr "[int(floor(" x " * 127.0))], " arr "[min(int(floor(" x " * 127.0)) + 1, 127)], fract(" x " * 127.0))"
const char* const kColorRemap =
    "uniform sampler2D u_inputImage;\n"
    "uniform float beizerCurv[128];\n"
    "uniform float beizerCurvR[128];\n"
    "uniform float beizerCurvG[128];\n"
    "uniform float beizerCurvB[128];\n"
    "uniform int doCurv;\n"
    "uniform int doCurvR;\n"
    "uniform int doCurvG;\n"
    "uniform int doCurvB;\n"
    "void main() {\n" P
    "  vec4 src = texture(u_inputImage, p);\n"
    "  vec3 c = clamp(src.rgb, 0.0, 1.0);\n"
    "  if (doCurv == 1) {\n"
    "    c.r = clamp(" CURVE("beizerCurv", "c.r") ", 0.0, 1.0);\n"
    "    c.g = clamp(" CURVE("beizerCurv", "c.g") ", 0.0, 1.0);\n"
    "    c.b = clamp(" CURVE("beizerCurv", "c.b") ", 0.0, 1.0);\n"
    "  }\n"
    "  if (doCurvR == 1) c.r = clamp(" CURVE("beizerCurvR", "c.r") ", 0.0, 1.0);\n"
    "  if (doCurvG == 1) c.g = clamp(" CURVE("beizerCurvG", "c.g") ", 0.0, 1.0);\n"
    "  if (doCurvB == 1) c.b = clamp(" CURVE("beizerCurvB", "c.b") ", 0.0, 1.0);\n"
    "  o_OutputColor = vec4(c, src.a);\n"
    "}\n";
#undef CURVE

// The pattern covers the frame, scaled about the anchor, turned by
// rotationZ degrees and moved by transX / transY (fractions of the frame);
// outside it reads as 0. Its luminance m orders the reveal: a pixel shows
// fully once progress * (1 + border) - m reaches border, so border is the
// soft edge's width, progress 0 hides all and 1 shows all. The alpha
// pattern's luminance times its alpha scales the alpha further (0 outside
// it). Without a pattern m is 0.
const char* const kAlphaPattern =
    "uniform sampler2D u_inputImage;\n"
    "uniform sampler2D u_maskImage;\n"
    "uniform sampler2D u_alphaMaskImage;\n"
    "uniform int u_hasSrc;\n"
    "uniform int u_hasAlphaSrc;\n"
    "uniform float scaleX;\n"
    "uniform float scaleY;\n"
    "uniform float transX;\n"
    "uniform float transY;\n"
    "uniform float anchorX;\n"
    "uniform float anchorY;\n"
    "uniform float rotationZ;\n"
    "uniform float progress;\n"
    "uniform float border;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n" LUMA ROT "void main() {\n" P
    "  vec4 c = texture(u_inputImage, p);\n"
    "  float ar = float(max(u_imageWidth, 1)) / float(max(u_imageHeight, 1));\n"
    "  vec2 anchor = vec2(anchorX, anchorY);\n"
    "  vec2 q = p - anchor - vec2(transX, transY);\n"
    "  q.x *= ar;\n"
    "  q = rot(radians(-rotationZ)) * q;\n"
    "  q /= vec2(abs(scaleX) > 1e-6 ? scaleX : 1e-6, abs(scaleY) > 1e-6 ? scaleY : 1e-6);\n"
    "  q.x /= ar;\n"
    "  q += anchor;\n"
    "  bool inside = all(greaterThanEqual(q, vec2(0.0))) && all(lessThanEqual(q, vec2(1.0)));\n"
    "  float m = 0.0;\n"
    "  if (u_hasSrc == 1 && inside) m = dot(texture(u_maskImage, q).rgb, W);\n"
    "  float b = max(border, 1e-4);\n"
    "  float f = clamp((progress * (1.0 + b) - m) / b, 0.0, 1.0);\n"
    "  if (u_hasAlphaSrc == 1) {\n"
    "    vec4 a = texture(u_alphaMaskImage, q);\n"
    "    f *= inside ? dot(a.rgb, W) * a.a : 0.0;\n"
    "  }\n"
    "  o_OutputColor = vec4(c.rgb, c.a * f);\n"
    "}\n";

// u_wrappingMode: 0 clamps to the edge, 1 repeats, 2 repeats mirrored.
// The picture is scaled about the anchor, turned by u_rotationZ degrees and
// moved; the sample point undoes that mapping (the translation comes in
// texel space: x already negated, y down).
const char* const kWrapping =
    "uniform sampler2D u_inputImage;\n"
    "uniform int u_wrappingMode;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n"
    "uniform float u_scaleX;\n"
    "uniform float u_scaleY;\n"
    "uniform float u_transX;\n"
    "uniform float u_transY;\n"
    "uniform float u_anchorX;\n"
    "uniform float u_anchorY;\n"
    "uniform float u_rotationZ;\n" ROT "void main() {\n" P
    "  float ar = float(max(u_imageWidth, 1)) / float(max(u_imageHeight, 1));\n"
    "  vec2 anchor = vec2(u_anchorX, u_anchorY);\n"
    "  vec2 q = p - anchor + vec2(u_transX, u_transY);\n"
    "  q.x *= ar;\n"
    "  q = rot(radians(-u_rotationZ)) * q;\n"
    "  q /= vec2(abs(u_scaleX) > 1e-6 ? u_scaleX : 1e-6, abs(u_scaleY) > 1e-6 ? u_scaleY : 1e-6);\n"
    "  q.x /= ar;\n"
    "  q += anchor;\n"
    "  if (u_wrappingMode == 1) q = fract(q);\n"
    "  else if (u_wrappingMode == 2) q = 1.0 - abs(mod(q, 2.0) - 1.0);\n"
    "  else q = clamp(q, 0.0, 1.0);\n"
    "  o_OutputColor = texture(u_inputImage, q);\n"
    "}\n";

// Red, green and blue are read at their own shifts (fractions of the
// frame). wrapMode for a shifted sample outside the picture: 0 transparent
// black, 1 the nearest edge, 2 repeat. blendingMode 0 takes the shifted
// channels, 1 the darker and 2 the lighter of shifted and original per
// channel. grayScale non-zero turns the result grey.
const char* const kChromaticAberration =
    "uniform sampler2D u_inputImage;\n"
    "uniform float RshiftX;\n"
    "uniform float RshiftY;\n"
    "uniform float GshiftX;\n"
    "uniform float GshiftY;\n"
    "uniform float BshiftX;\n"
    "uniform float BshiftY;\n"
    "uniform int grayScale;\n"
    "uniform int wrapMode;\n"
    "uniform int blendingMode;\n" LUMA
    "vec4 fetchAt(vec2 q) {\n"
    "  if (wrapMode == 0 && (any(lessThan(q, vec2(0.0))) || any(greaterThan(q, vec2(1.0))))) return vec4(0.0);\n"
    "  return texture(u_inputImage, wrapMode == 2 ? fract(q) : clamp(q, 0.0, 1.0));\n"
    "}\n"
    "void main() {\n" P
    "  vec4 c = texture(u_inputImage, p);\n"
    "  vec3 s = vec3(fetchAt(p - vec2(RshiftX, RshiftY)).r, fetchAt(p - vec2(GshiftX, GshiftY)).g,\n"
    "                fetchAt(p - vec2(BshiftX, BshiftY)).b);\n"
    "  if (blendingMode == 1) s = min(s, c.rgb);\n"
    "  else if (blendingMode == 2) s = max(s, c.rgb);\n"
    "  if (grayScale != 0) s = vec3(dot(s, W));\n"
    "  o_OutputColor = vec4(s, c.a);\n"
    "}\n";

// Square cells of unitSize pixels, each the colour of the texel at its
// centre.
const char* const kMosaic =
    "uniform sampler2D u_inputImage;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n"
    "uniform float unitSize;\n"
    "void main() {\n" P
    "  ivec2 s = max(min(ivec2(u_imageWidth, u_imageHeight), textureSize(u_inputImage, 0)), 1);\n"
    "  float u = max(unitSize, 1.0);\n"
    "  vec2 at = floor(p * vec2(s) / u) * u + 0.5 * u;\n"
    "  o_OutputColor = texelFetch(u_inputImage, clamp(ivec2(at), ivec2(0), s - 1), 0);\n"
    "}\n";

// Grain: each cell of noiseSize pixels gets a random offset in [-0.5, 0.5]
// per channel (one for all with grayscale), times intensity and the channel
// gains; density is the share of cells that get grain. With enableTex the
// noise picture's luminance, centred at 0.5 and times texIntensity, is
// added too: stretched over the frame when texScale is 0, else tiled at
// texScale times its own size.
const char* const kNoise =
    "uniform sampler2D u_inputImage;\n"
    "uniform sampler2D u_noiseImage;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n"
    "uniform float intensity;\n"
    "uniform float density;\n"
    "uniform float texIntensity;\n"
    "uniform float texScale;\n"
    "uniform float rGain;\n"
    "uniform float gGain;\n"
    "uniform float bGain;\n"
    "uniform float noiseSize;\n"
    "uniform int grayscale;\n"
    "uniform int enableTex;\n" LUMA HASH "void main() {\n" P
    "  vec4 c = texture(u_inputImage, p);\n"
    "  vec2 size = vec2(max(u_imageWidth, 1), max(u_imageHeight, 1));\n"
    "  vec2 cell = floor(p * size / max(noiseSize, 1.0));\n"
    "  float keep = step(hash(cell + 17.0), density);\n"
    "  vec3 n = grayscale != 0 ? vec3(hash(cell)) : vec3(hash(cell), hash(cell + 3.1), hash(cell + 7.7));\n"
    "  vec3 gains = vec3(rGain, gGain, bGain);\n"
    "  vec3 add = (n - 0.5) * intensity * keep * gains;\n"
    "  if (enableTex == 1) {\n"
    "    vec2 q = texScale > 0.0 ? fract(p * size / (vec2(textureSize(u_noiseImage, 0)) * texScale)) : p;\n"
    "    add += (dot(texture(u_noiseImage, q).rgb, W) - 0.5) * texIntensity * gains;\n"
    "  }\n"
    "  o_OutputColor = vec4(clamp(c.rgb + add, 0.0, 1.0), c.a);\n"
    "}\n";

// Rows move sideways on a sine wave: waveLength is its length as a fraction
// of the frame height, waveFrequency its speed in cycles per second of
// u_time, waveAmplify its amplitude as a fraction of the width;
// noiseMagnitude adds a random sideways jitter per row that changes 30
// times a second.
const char* const kNoiseWave =
    "uniform sampler2D u_inputImage;\n"
    "uniform float waveFrequency;\n"
    "uniform float waveLength;\n"
    "uniform float waveAmplify;\n"
    "uniform float noiseMagnitude;\n"
    "uniform float u_time;\n" HASH "void main() {\n" P
    "  float rows = float(textureSize(u_inputImage, 0).y);\n"
    "  float phase = 6.2831853 * (p.y / max(waveLength, 1e-4) - waveFrequency * u_time);\n"
    "  float jitter = hash(vec2(floor(p.y * rows), floor(u_time * 30.0))) - 0.5;\n"
    "  float dx = waveAmplify * sin(phase) + noiseMagnitude * jitter;\n"
    "  o_OutputColor = texture(u_inputImage, vec2(clamp(p.x + dx, 0.0, 1.0), p.y));\n"
    "}\n";

// Sobel gradient of the luminance with taps width pixels apart; where it
// exceeds threshold the edge shows in color, weighted by gradient *
// strength * 4 (at most 1) and the colour's alpha. keepRGB 1 draws the
// edges over the picture, 0 over black.
const char* const kEdge =
    "uniform sampler2D u_inputImage;\n"
    "uniform float strength;\n"
    "uniform float threshold;\n"
    "uniform float width;\n"
    "uniform int keepRGB;\n"
    "uniform vec4 color;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n" LUMA
    "float l(vec2 q) { return dot(texture(u_inputImage, clamp(q, 0.0, 1.0)).rgb, W); }\n"
    "void main() {\n" P
    "  vec2 d = max(width, 1.0) / vec2(max(u_imageWidth, 1), max(u_imageHeight, 1));\n"
    "  float tl = l(p + vec2(-d.x, -d.y)), t = l(p + vec2(0.0, -d.y)), tr = l(p + vec2(d.x, -d.y));\n"
    "  float ml = l(p + vec2(-d.x, 0.0)), mr = l(p + vec2(d.x, 0.0));\n"
    "  float bl = l(p + vec2(-d.x, d.y)), b = l(p + vec2(0.0, d.y)), br = l(p + vec2(d.x, d.y));\n"
    "  float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);\n"
    "  float gy = (bl + 2.0 * b + br) - (tl + 2.0 * t + tr);\n"
    "  float g = length(vec2(gx, gy));\n"
    "  float e = g > threshold ? clamp(g * strength * 4.0, 0.0, 1.0) * color.a : 0.0;\n"
    "  vec4 c = texture(u_inputImage, p);\n"
    "  vec3 base = keepRGB == 1 ? c.rgb : vec3(0.0);\n"
    "  o_OutputColor = vec4(mix(base, color.rgb, e), c.a);\n"
    "}\n";

// u_maskType 1: the mask's luminance m orders a wipe; with b = border the
// input shows fully once progress * (1 + b) - m reaches b and its alpha
// fades over the soft edge. 2: the same with the mask's alpha as m. 0 (and
// below): the mask's alpha scales the input's alpha. 3: the layer's input
// is the mask; where it has revealed, the track's second picture shows,
// elsewhere the first. Other types bind no picture and draw transparent
// black. The mask
// covers the frame keeping its own aspect (material against frame size),
// scaled, moved (fractions of the frame) and turned by rz degrees about the
// centre; outside it m is 1 and its alpha 0.
const char* const kSwitchMask =
    "uniform sampler2D u_inputImage;\n"
    "uniform sampler2D u_inputImage1;\n"
    "uniform sampler2D u_maskImage;\n"
    "uniform int u_maskType;\n"
    "uniform int materialWidth;\n"
    "uniform int materialHeight;\n"
    "uniform int inputImageWidth;\n"
    "uniform int inputImageHeight;\n"
    "uniform float scaleX;\n"
    "uniform float scaleY;\n"
    "uniform float transX;\n"
    "uniform float transY;\n"
    "uniform float rz;\n"
    "uniform float progress;\n"
    "uniform float border;\n" LUMA ROT
    "float reveal(float m) {\n"
    "  float b = max(border, 1e-4);\n"
    "  return clamp((progress * (1.0 + b) - m) / b, 0.0, 1.0);\n"
    "}\n"
    "void main() {\n" P
    "  float ia = float(max(inputImageWidth, 1)) / float(max(inputImageHeight, 1));\n"
    "  float ma = materialWidth > 0 && materialHeight > 0 ? float(materialWidth) / float(materialHeight) : ia;\n"
    "  vec2 q = p - 0.5 - vec2(transX, transY);\n"
    "  q.x *= ia;\n"
    "  q = rot(radians(-rz)) * q;\n"
    "  q /= vec2(abs(scaleX) > 1e-6 ? scaleX : 1e-6, abs(scaleY) > 1e-6 ? scaleY : 1e-6);\n"
    "  q.x /= ia;\n"
    "  if (ma > ia) q.x *= ia / ma; else q.y *= ma / ia;\n"
    "  q += 0.5;\n"
    "  bool inside = all(greaterThanEqual(q, vec2(0.0))) && all(lessThanEqual(q, vec2(1.0)));\n"
    "  vec4 mask = inside ? texture(u_maskImage, q) : vec4(1.0, 1.0, 1.0, 0.0);\n"
    "  if (u_maskType == 3) {\n"
    "    vec4 m3 = texture(u_maskImage, p);\n"
    "    o_OutputColor = mix(texture(u_inputImage, p), texture(u_inputImage1, p), reveal(dot(m3.rgb, W)));\n"
    "    return;\n"
    "  }\n"
    "  if (u_maskType > 3) { o_OutputColor = vec4(0.0); return; }\n"
    "  vec4 c = texture(u_inputImage, p);\n"
    "  if (u_maskType == 1) c.a *= reveal(dot(mask.rgb, W));\n"
    "  else if (u_maskType == 2) c.a *= reveal(mask.a);\n"
    "  else if (u_maskType <= 0) c.a *= mask.a;\n"
    "  o_OutputColor = c;\n"
    "}\n";

// An edge at angle degrees (0 sweeps left to right) crosses the frame as
// progress goes from 0 (nothing shown) to 1 (all shown); sheerAngle
// degrees tilts the edge. style 0 reveals the picture where the edge has
// passed; style 1 ("swipe") slides the picture in behind the edge. The
// rest is opaque black.
const char* const kLine =
    "uniform sampler2D u_inputImage;\n"
    "uniform int style;\n"
    "uniform float angle;\n"
    "uniform float progress;\n"
    "uniform float sheerAngle;\n"
    "void main() {\n" P
    "  float a = radians(angle);\n"
    "  vec2 dir = vec2(cos(a), sin(a));\n"
    "  vec2 side = vec2(-dir.y, dir.x);\n"
    "  float sh = tan(radians(clamp(sheerAngle, -80.0, 80.0)));\n"
    "  vec2 c = p - 0.5;\n"
    "  float along = dot(c, dir) + sh * dot(c, side);\n"
    "  float ext = 0.5 * (abs(dir.x) + abs(dir.y)) + 0.5 * abs(sh) * (abs(side.x) + abs(side.y));\n"
    "  float edge = -ext + 2.0 * ext * progress;\n"
    "  vec2 q = style == 1 ? p + dir * (2.0 * ext * (1.0 - progress)) : p;\n"
    "  bool inside = all(greaterThanEqual(q, vec2(0.0))) && all(lessThanEqual(q, vec2(1.0)));\n"
    "  o_OutputColor = along <= edge && inside ? texture(u_inputImage, q) : vec4(0.0, 0.0, 0.0, 1.0);\n"
    "}\n";

// Within radius (a fraction of the frame width) of (pointX, pointY) the
// picture swells about the point (type 0) or shrinks towards it (type 1,
// "out"), most at the point and fading smoothly to nothing at the radius.
const char* const kLiquefaction =
    "uniform sampler2D u_inputImage;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n"
    "uniform int type;\n"
    "uniform float pointX;\n"
    "uniform float pointY;\n"
    "uniform float radius;\n"
    "void main() {\n" P
    "  vec2 size = vec2(max(u_imageWidth, 1), max(u_imageHeight, 1));\n"
    "  vec2 pt = vec2(pointX, pointY);\n"
    "  vec2 d = (p - pt) * size;\n"
    "  float r = radius * size.x;\n"
    "  float dist = length(d);\n"
    "  if (r > 0.0 && dist < r) {\n"
    "    float f = 1.0 - (dist / r) * (dist / r);\n"
    "    d *= type == 1 ? 1.0 + 0.5 * f * f : 1.0 - 0.5 * f * f;\n"
    "  }\n"
    "  o_OutputColor = texture(u_inputImage, clamp(pt + d / size, 0.0, 1.0));\n"
    "}\n";

// Rings spread from the centre: each pixel moves along the ring's normal by
// a sine of its distance (in pixels) that travels outwards with u_time
// (seconds) and fades with the distance; the pattern picture on u_bgImage,
// stretched over the frame, adds its red and green (centred at 0.5) as a
// sideways push that sways with the time.
const char* const kWaterRipple =
    "uniform sampler2D u_inputImage;\n"
    "uniform sampler2D u_bgImage;\n"
    "uniform float u_imageWidth;\n"
    "uniform float u_imageHeight;\n"
    "uniform float u_time;\n"
    "void main() {\n" P
    "  vec2 size = max(vec2(u_imageWidth, u_imageHeight), vec2(1.0));\n"
    "  vec2 d = (p - 0.5) * size;\n"
    "  float dist = length(d);\n"
    "  vec2 n = dist > 0.0 ? d / dist : vec2(0.0);\n"
    "  float wave = sin(dist * 0.15 - u_time * 6.0) * 4.0 / (1.0 + dist * 0.01);\n"
    "  vec2 push = (texture(u_bgImage, p).rg - 0.5) * 8.0 * sin(u_time * 2.0);\n"
    "  o_OutputColor = texture(u_inputImage, clamp(p + (n * wave + push) / size, 0.0, 1.0));\n"
    "}\n";

// Within radius (a fraction of the shorter side) of the centre the picture
// turns by angle degrees at the centre, less towards the radius (by the
// square of the distance left); radius 0 leaves it unchanged.
const char* const kVortex =
    "uniform sampler2D u_inputImage;\n"
    "uniform float angle;\n"
    "uniform float radius;\n" ROT "void main() {\n" P
    "  vec2 size = vec2(textureSize(u_inputImage, 0));\n"
    "  vec2 d = (p - 0.5) * size;\n"
    "  float r = radius * min(size.x, size.y);\n"
    "  float dist = length(d);\n"
    "  if (r > 0.0 && dist < r) {\n"
    "    float f = (r - dist) / r;\n"
    "    d = rot(radians(angle) * f * f) * d;\n"
    "  }\n"
    "  o_OutputColor = texture(u_inputImage, clamp(0.5 + d / size, 0.0, 1.0));\n"
    "}\n";

// Radial lens model about the centre: with r2 the squared distance from it
// (1 in the middle of an edge) x scales by 1 + k1x r2 + k2x r2^2 + k3x r2^3
// and y likewise; intensity mixes from none (0) to the whole model (1).
// wrapMode for samples outside the picture: 0 transparent black, 1 the
// nearest edge, 2 repeat, 3 mirror.
const char* const kCameraDistortion =
    "uniform sampler2D u_inputImage;\n"
    "uniform float intensity;\n"
    "uniform float k1x;\n"
    "uniform float k1y;\n"
    "uniform float k2x;\n"
    "uniform float k2y;\n"
    "uniform float k3x;\n"
    "uniform float k3y;\n"
    "uniform int wrapMode;\n"
    "void main() {\n" P
    "  vec2 c = (p - 0.5) * 2.0;\n"
    "  float r2 = dot(c, c);\n"
    "  vec2 k = vec2(1.0) + vec2(k1x, k1y) * r2 + vec2(k2x, k2y) * r2 * r2 + vec2(k3x, k3y) * r2 * r2 * r2;\n"
    "  vec2 q = 0.5 + 0.5 * c * mix(vec2(1.0), k, intensity);\n"
    "  bool outside = any(lessThan(q, vec2(0.0))) || any(greaterThan(q, vec2(1.0)));\n"
    "  if (wrapMode == 0 && outside) { o_OutputColor = vec4(0.0); return; }\n"
    "  if (wrapMode == 2) q = fract(q);\n"
    "  else if (wrapMode == 3) q = 1.0 - abs(mod(q, 2.0) - 1.0);\n"
    "  else q = clamp(q, 0.0, 1.0);\n"
    "  o_OutputColor = texture(u_inputImage, q);\n"
    "}\n";

// The negative: every colour channel inverted, alpha kept.
const char* const kReverse =
    "uniform sampler2D u_inputImage;\n"
    "void main() {\n" P
    "  vec4 c = texture(u_inputImage, p);\n"
    "  o_OutputColor = vec4(1.0 - c.rgb, c.a);\n"
    "}\n";

// Grey turned blood red with a harder contrast, a dark vignette and every
// third row of pixels dimmed.
const char* const kHorror =
    "uniform sampler2D u_inputImage;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n" LUMA "void main() {\n" P
    "  vec4 c = texture(u_inputImage, p);\n"
    "  float l = dot(c.rgb, W);\n"
    "  vec3 col = clamp((vec3(l * 1.3, l * 0.55, l * 0.5) - 0.5) * 1.4 + 0.5, 0.0, 1.0);\n"
    "  vec2 d = (p - 0.5) * vec2(float(max(u_imageWidth, 1)) / float(max(u_imageHeight, 1)), 1.0);\n"
    "  col *= 1.0 - smoothstep(0.3, 0.9, length(d));\n"
    "  if (mod(floor(p.y * float(u_imageHeight)), 3.0) < 1.0) col *= 0.85;\n"
    "  o_OutputColor = vec4(col, c.a);\n"
    "}\n";

// Scatter blur: each pixel averages 16 samples at random offsets within six
// pixels, so the picture dissolves into particles.
const char* const kParticleBlur =
    "uniform sampler2D u_inputImage;\n" HASH "void main() {\n" P
    "  vec2 size = vec2(textureSize(u_inputImage, 0));\n"
    "  vec2 px = floor(p * size);\n"
    "  vec4 sum = vec4(0.0);\n"
    "  for (int i = 0; i < 16; ++i) {\n"
    "    float a = hash(px + float(i) * 1.7) * 6.2831853;\n"
    "    float r = sqrt(hash(px + float(i) * 7.1 + 0.3)) * 6.0;\n"
    "    sum += texture(u_inputImage, clamp(p + vec2(cos(a), sin(a)) * r / size, 0.0, 1.0));\n"
    "  }\n"
    "  o_OutputColor = sum / 16.0;\n"
    "}\n";

// The picture repeated in a grid of horizontalShotCount x
// verticalShotCount whole shots (at least one each way).
const char* const kMultiShots =
    "uniform sampler2D u_inputImage;\n"
    "uniform float horizontalShotCount;\n"
    "uniform float verticalShotCount;\n"
    "void main() {\n" P
    "  vec2 n = max(floor(vec2(horizontalShotCount, verticalShotCount)), vec2(1.0));\n"
    "  o_OutputColor = texture(u_inputImage, fract(p * n));\n"
    "}\n";

// Lines across the direction of angle degrees shift along it on a sine
// wave: repeat waves across the frame, amplitude as a fraction of the
// frame, one wave passing every period seconds of u_time (0 stands still).
const char* const kSignalGenerator =
    "uniform sampler2D u_inputImage;\n"
    "uniform float period;\n"
    "uniform float amplitude;\n"
    "uniform float repeat;\n"
    "uniform float angle;\n"
    "uniform float u_time;\n"
    "void main() {\n" P
    "  float a = radians(angle);\n"
    "  vec2 dir = vec2(cos(a), sin(a));\n"
    "  vec2 side = vec2(-dir.y, dir.x);\n"
    "  float moving = period > 0.0 ? u_time / period : 0.0;\n"
    "  float shift = amplitude * sin(6.2831853 * (repeat * dot(p, side) - moving));\n"
    "  o_OutputColor = texture(u_inputImage, clamp(p + dir * shift, 0.0, 1.0));\n"
    "}\n";

// FXAA, the compact console form: the four diagonal neighbours' luminance
// gives the edge direction, two and four taps along it blend the edge; a
// flat picture comes out unchanged.
const char* const kFxaa =
    "uniform sampler2D u_inputImage;\n"
    "uniform int u_imageWidth;\n"
    "uniform int u_imageHeight;\n"
    "const vec3 L = vec3(0.299, 0.587, 0.114);\n"
    "vec3 at(vec2 q) { return texture(u_inputImage, clamp(q, 0.0, 1.0)).rgb; }\n"
    "void main() {\n" P
    "  vec2 rcp = 1.0 / vec2(max(u_imageWidth, 1), max(u_imageHeight, 1));\n"
    "  vec4 m = texture(u_inputImage, p);\n"
    "  float lNW = dot(at(p + vec2(-1.0, -1.0) * rcp), L), lNE = dot(at(p + vec2(1.0, -1.0) * rcp), L);\n"
    "  float lSW = dot(at(p + vec2(-1.0, 1.0) * rcp), L), lSE = dot(at(p + vec2(1.0, 1.0) * rcp), L);\n"
    "  float lM = dot(m.rgb, L);\n"
    "  float lMin = min(lM, min(min(lNW, lNE), min(lSW, lSE)));\n"
    "  float lMax = max(lM, max(max(lNW, lNE), max(lSW, lSE)));\n"
    "  vec2 dir = vec2(-((lNW + lNE) - (lSW + lSE)), (lNW + lSW) - (lNE + lSE));\n"
    "  float reduce = max((lNW + lNE + lSW + lSE) * (0.25 / 8.0), 1.0 / 128.0);\n"
    "  float rcpMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);\n"
    "  dir = clamp(dir * rcpMin, vec2(-8.0), vec2(8.0)) * rcp;\n"
    "  vec3 a = 0.5 * (at(p + dir * (1.0 / 3.0 - 0.5)) + at(p + dir * (2.0 / 3.0 - 0.5)));\n"
    "  vec3 b = a * 0.5 + 0.25 * (at(p - dir * 0.5) + at(p + dir * 0.5));\n"
    "  float lB = dot(b, L);\n"
    "  o_OutputColor = vec4(lB < lMin || lB > lMax ? a : b, m.a);\n"
    "}\n";

#undef LUMA
#undef HASH
#undef ROT
#undef BLUR_FETCH

}  // namespace

// The gaussian pass with `pairs` pairs of taps each side as a fixed count
// (the loop has no exit test per pixel) and, with `exactCentre`, the centre
// tap read as one texel: the caller has checked that the pass's pixels sit
// on the input's texel centres. Weights and offsets as the general program
// works them out, so the sums are the same.
std::string GaussianPassText(int pairs, bool exactCentre) {
  std::string text = GAUSS_HEAD;
  text += exactCentre ? "  vec4 sum = texelFetch(u_inputImage, ivec2(p * vec2(textureSize(u_inputImage, 0))), 0);\n"
                      : "  vec4 sum = texture(u_inputImage, p);\n";
  text +=
      "  float reach = ceil(3.0 * sigma);\n"
      "  float s = max(1.0, reach / 64.0);\n" GAUSS_WEIGHTS;
  text += "  for (int i = 0; i < " + std::to_string(pairs) + "; ++i) {\n" GAUSS_PAIR_AND_END;
  return text;
}

// The gaussian pass for taps one texel apart on a picture of the frame's
// size read at its texel centres: each of the `taps` texels a side is one
// texel fetch, its coordinate clamped to the picture as the filtered reads
// clamp. A software rasteriser fetches a texel for a fraction of the work
// of one filtered read, so this beats reading the taps in filtered pairs.
// The weights are the general program's, each tap on its own.
std::string GaussianWholeTexelText(int taps) {
  return "uniform sampler2D u_inputImage;\n"
         "uniform float u_radius;\n"
         "uniform int u_imageWidth;\n"
         "uniform int u_imageHeight;\n"
         "uniform int u_mode;\n"
         "void main() {\n" P
         "  ivec2 last = ivec2(u_imageWidth, u_imageHeight) - 1;\n"
         "  ivec2 n = ivec2(p * vec2(last + 1));\n"
         "  ivec2 dir = u_mode == 0 ? ivec2(1, 0) : ivec2(0, 1);\n"
         "  float sigma = u_radius;\n"
         "  float c = exp(-1.0 / (2.0 * sigma * sigma));\n"
         "  float c2 = c * c;\n"
         "  float w = 1.0, r = c, wsum = 1.0;\n"
         "  vec4 sum = texelFetch(u_inputImage, n, 0);\n"
         "  for (int i = 1; i <= " +
         std::to_string(taps) +
         "; ++i) {\n"
         "    w *= r;\n"
         "    r *= c2;\n"
         "    sum += w * (texelFetch(u_inputImage, clamp(n + dir * i, ivec2(0), last), 0) +\n"
         "                texelFetch(u_inputImage, clamp(n - dir * i, ivec2(0), last), 0));\n"
         "    wsum += 2.0 * w;\n"
         "  }\n"
         "  o_OutputColor = sum / wsum;\n"
         "}\n";
}

// The weights of the gaussian's taps 0 .. taps as scalars w0 .. w<taps>
// (recurrence as in the general program) and their sum over both sides,
// wsum.
static std::string GaussianWeightLines(int taps) {
  std::string text =
      "  float sigma = u_radius;\n"
      "  float c = exp(-1.0 / (2.0 * sigma * sigma));\n"
      "  float c2 = c * c;\n"
      "  float r = c;\n"
      "  float w0 = 1.0;\n";
  for (int i = 1; i <= taps; ++i) {
    const std::string k = std::to_string(i);
    text += "  float w" + k + " = w" + std::to_string(i - 1) + " * r;\n";
    if (i < taps) text += "  r *= c2;\n";
  }
  text += "  float wsum = w0";
  for (int i = 1; i <= taps; ++i) text += " + 2.0 * w" + std::to_string(i);
  return text + ";\n";
}

// Straight-line sums of `taps` texels a side for `outputs` neighbouring
// pixels along one direction: texel k (from -taps to taps + outputs - 1
// relative to the first pixel) is fetched once through `fetch` (a text
// with K for the offset) and added to every pixel it reaches.
static std::string GaussianSharedSums(int taps, int outputs, const std::string& fetch) {
  std::string text;
  for (int j = 0; j < outputs; ++j) text += "  vec4 s" + std::to_string(j) + " = vec4(0.0);\n";
  text += "  vec4 t;\n";
  for (int k = -taps; k < taps + outputs; ++k) {
    std::string f = fetch;
    const std::string ks = "(" + std::to_string(k) + ")";
    for (size_t at = f.find('K'); at != std::string::npos; at = f.find('K', at + ks.size())) f.replace(at, 1, ks);
    text += "  t = " + f + ";\n";
    for (int j = 0; j < outputs; ++j) {
      const int d = std::abs(k - j);
      if (d <= taps) text += "  s" + std::to_string(j) + " += w" + std::to_string(d) + " * t;\n";
    }
  }
  for (int j = 0; j < outputs; ++j) text += "  o_Out" + std::to_string(j) + " = s" + std::to_string(j) + " / wsum;\n";
  return text;
}

// The packed gaussian passes. The first reads the input (a picture of the
// frame's size) along x and writes kGaussianPack neighbouring pixels of a
// row into the layers of an array texture of ceil(width / pack) columns:
// pixel x lands in layer x % pack, column x / pack. The second reads that
// array along y and writes pack neighbouring rows the same way into an
// array of ceil(height / pack) rows. The pixels of one fragment share
// their texels, so each texel is fetched once for pack pixels instead of
// once a pixel. Both run with the viewport at the packed size; u_mode 0
// (first) clamps the taps to the width, 1 to the height.
std::string GaussianPackedText(int taps, bool vertical) {
  std::string text =
      "#version 330\n"
      "uniform float u_radius;\n"
      "uniform int u_imageWidth;\n"
      "uniform int u_imageHeight;\n"
      "uniform int u_mode;\n";
  text += vertical ? "uniform sampler2DArray u_inputImage;\n" : "uniform sampler2D u_inputImage;\n";
  for (int j = 0; j < kGaussianPack; ++j)
    text += "layout(location = " + std::to_string(j) + ") out vec4 o_Out" + std::to_string(j) + ";\n";
  text +=
      "void main() {\n"
      "  ivec2 q = ivec2(gl_FragCoord.xy);\n"
      "  int last = (u_mode == 0 ? u_imageWidth : u_imageHeight) - 1;\n";
  text += GaussianWeightLines(taps);
  if (!vertical) {
    text += "  int x0 = q.x * " + std::to_string(kGaussianPack) + ";\n";
    text += GaussianSharedSums(taps, kGaussianPack, "texelFetch(u_inputImage, ivec2(clamp(x0 + K, 0, last), q.y), 0)");
  } else {
    text += "  int y0 = q.y * " + std::to_string(kGaussianPack) + ";\n";
    text += "  ivec2 col = ivec2(q.x / " + std::to_string(kGaussianPack) + ", q.x % " + std::to_string(kGaussianPack) +
            ");\n";
    text += GaussianSharedSums(taps, kGaussianPack,
                               "texelFetch(u_inputImage, ivec3(col.x, clamp(y0 + K, 0, last), col.y), 0)");
  }
  return text + "}\n";
}

// Puts the rows of the second packed pass back in order: pixel (x, y) of
// the frame is column x, row y / pack of layer y % pack.
std::string GaussianUnpackText() {
  return "uniform sampler2DArray u_inputImage;\n"
         "void main() {\n"
         "  ivec2 q = ivec2(gl_FragCoord.xy);\n"
         "  o_OutputColor = texelFetch(u_inputImage, ivec3(q.x, q.y / " +
         std::to_string(kGaussianPack) + ", q.y % " + std::to_string(kGaussianPack) + "), 0);\n}\n";
}

// The sharpen program for a box whose taps lie a whole number of texels
// apart on a picture read at its texel centres: every tap is one texel,
// clamped at the edges as the filtered read of a clamped coordinate gives.
// The picture has the frame's size (u_imageWidth x u_imageHeight).
std::string SharpenWholeTexelText() {
  return "uniform sampler2D u_inputImage;\n"
         "uniform float amount;\n"
         "uniform float radius;\n"
         "uniform int u_imageWidth;\n"
         "uniform int u_imageHeight;\n"
         "void main() {\n" P
         "  ivec2 size = ivec2(u_imageWidth, u_imageHeight);\n"
         "  ivec2 n = ivec2(p * vec2(size));\n"
         "  int k = int(max(radius, 1.0) + 0.5);\n"
         "  vec4 c = texelFetch(u_inputImage, n, 0);\n"
         "  vec4 blur = vec4(0.0);\n"
         "  for (int y = -1; y <= 1; ++y)\n"
         "    for (int x = -1; x <= 1; ++x)\n"
         "      blur += texelFetch(u_inputImage, clamp(n + ivec2(x, y) * k, ivec2(0), size - 1), 0);\n"
         "  blur /= 9.0;\n"
         "  o_OutputColor = vec4(clamp(c.rgb + amount * (c.rgb - blur.rgb), 0.0, 1.0), c.a);\n"
         "}\n";
}

namespace {

// The text of `source` with every read of the input at the pass's own
// pixel, texture(u_inputImage, p), made one texel fetch; empty when the text
// has no such read. Layers use it where p lies on the input's texel centres
// (the input has the frame's size, the usual case): a filtered read there
// gives that texel alone, for several times the work on a software renderer.
std::string TexelInputReads(const char* source) {
  std::string text(source);
  const std::string read = "texture(u_inputImage, p)";
  const std::string fetch = "texelFetch(u_inputImage, ivec2(p * vec2(textureSize(u_inputImage, 0))), 0)";
  if (text.find(read) == std::string::npos) return std::string();
  for (size_t r = text.find(read); r != std::string::npos; r = text.find(read, r + fetch.size()))
    text.replace(r, read.size(), fetch);
  return text;
}

#undef P

}  // namespace

void AddKindShaders(LayerShaderMap& map) {
  const std::pair<const char*, const char*> kinds[] = {
      {"gaussianBlur", kGaussianBlur},
      {"dirBlur", kDirBlur},
      {"sharpen", kSharpen},
      {"zoomBlur", kZoomBlur},
      {"spiralBlur", kSpiralBlur},
      {"basicCC", kBasicCC},
      {"hueColorCorrection", kHueColorCorrection},
      {"lut", kLut},
      {"vignette", kVignette},
      {"colorRemap", kColorRemap},
      {"alphaPattern", kAlphaPattern},
      {"wrapping", kWrapping},
      {"chromaticAberration", kChromaticAberration},
      {"mosaic", kMosaic},
      {"noise", kNoise},
      {"noiseWave", kNoiseWave},
      {"edge", kEdge},
      {"switchMask", kSwitchMask},
      {"line", kLine},
      {"liquefaction", kLiquefaction},
      {"waterRipple", kWaterRipple},
      {"vortex", kVortex},
      {"cameraDistortion", kCameraDistortion},
      {"reverse", kReverse},
      {"horror", kHorror},
      {"particleBlur", kParticleBlur},
      {"multiShots", kMultiShots},
      {"signalGenerator", kSignalGenerator},
      {"fxaa", kFxaa},
  };
  for (const auto& k : kinds) {
    const std::string vertex = k.second == kBasicCC ? kBasicCCVertex : LayerVertexBody;
    map.emplace(k.first, std::make_pair(vertex, std::string(k.second)));
    std::string texels = TexelInputReads(k.second);
    if (!texels.empty())
      map.emplace(std::string(k.first) + kTexelReadsSuffix, std::make_pair(vertex, std::move(texels)));
  }
}

}  // namespace qor_effect
