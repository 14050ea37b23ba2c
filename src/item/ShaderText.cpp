/*
 * GLSL source texts kept as constant character arrays, with no state and no functions of their
 * own; each user compiles its own programs from them after putting QOR_GLSL_VERSION in front,
 * since none of the texts carries a version line. Vertex texts place the four-vertex quad either
 * through the matTransvs matrix or straight in clip space, and several of them mirror v. Fragment
 * texts sample those coordinates to show pictures, convert between YUV and RGB, key out colours,
 * draw shapes, blur, and matte. kShaderItemPictureFrag is joined from two raw strings with the
 * QOR_GLSL_PLANES_TO_RGB macro between them by literal concatenation, so the functions it calls
 * are defined ahead of its main.
 */
#include "item/ShaderText.h"

// GLSL accepts "#version" only before any other statement, so this prefix has to be the first text
// handed to the compiler, ahead of any of the texts below.
const char QOR_GLSL_VERSION[] = "#version 330 core \n";

// ---- Vertex texts ---------------------------------------------------------------

const char kShaderTransformVert[] = R"(
in vec3 aVertexPos;
in vec2 aTexturPos;
uniform mat4 matTransvs;
out vec2 aTexCoord;
void main() {
  gl_Position = matTransvs * vec4(aVertexPos, 1.0);
  aTexCoord = aTexturPos;
}
)";

// Same positions as kShaderTransformVert. Because v becomes 1 - v, the quad samples its texture
// mirrored top to bottom compared with that text.
const char kShaderTransformFlipVert[] = R"(
in vec3 aVertexPos;
in vec2 aTexturPos;
uniform mat4 matTransvs;
out vec2 aTexCoord;
void main() {
  gl_Position = matTransvs * vec4(aVertexPos, 1.0);
  aTexCoord = vec2(aTexturPos.x, 1.0 - aTexturPos.y);
}
)";

// There is no transform uniform, so the quad's aVertexPos values have to be in clip space already,
// from -1 to 1, to cover the viewport.
const char kShaderPlainVert[] = R"(
in vec3 aVertexPos;
in vec2 aTexturPos;
out vec2 aTexCoord;
void main() {
  gl_Position = vec4(aVertexPos, 1.0);
  aTexCoord = aTexturPos;
}
)";

// Compiles to the same stage as kShaderPlainVert, written on one line. A change to either text has
// to go into both, or the two forms stop being the same stage.
const char kShaderPlainVertCompact[] =
    "in vec3 aVertexPos; in vec2 aTexturPos; out vec2 aTexCoord; "
    "void main() { gl_Position = vec4(aVertexPos, 1.0); aTexCoord = aTexturPos; }\n";

// Under the "330 core" prefix the precision statement has no effect on desktop GLSL, so this
// compiles to the same stage as kShaderPlainVert.
const char kShaderPlainLowpVert[] = R"(
precision lowp float;
in vec3 aVertexPos;
in vec2 aTexturPos;
out vec2 aTexCoord;
void main() {
  gl_Position = vec4(aVertexPos, 1.0);
  aTexCoord = aTexturPos;
}
)";

// The output is named textureCoordinate, not aTexCoord, to match the matting fragment texts. v is
// mirrored, so a matting pass keeps the picture's orientation across each ping-pong step.
const char kShaderMattingVert[] = R"(
in vec3 aVertexPos;
in vec2 aTexturPos;
out vec2 textureCoordinate;
void main() {
  gl_Position = vec4(aVertexPos, 1.0);
  textureCoordinate = vec2(aTexturPos.x, 1.0 - aTexturPos.y);
}
)";

// ---- Fragment texts ---------------------------------------------------------------

const char kShaderItemPictureFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D sampleY;
uniform sampler2D sampleU;
uniform sampler2D sampleV;
uniform sampler2D sampleM;
uniform int nVideoFlipX;
uniform int nVideoFlipY;
uniform int nColorSpace;
uniform int nColorRange;
uniform int nColorSpc;
uniform int nVideoMask;
uniform float fVideoAlpha;
uniform vec2 cropX;
uniform vec2 cropY;
// Planes of 8-bit 4:2:0 pictures convert as the media layer's texture
// conversion does (same levels, same matrix per colour-matrix code), so a
// clip drawn from its planes looks as one drawn from a converted texture.
)" QOR_GLSL_PLANES_TO_RGB R"(void main() {
  vec2 p = aTexCoord;
  if (nVideoFlipY > 0) p = vec2(p.x, 1.0 - p.y);
  if (nVideoFlipX > 0) p = vec2(1.0 - p.x, p.y);
  vec4 color;
  if (nColorSpace <= 1) {
    color = texture(sampleY, p);
  } else {
    float y = texture(sampleY, p).r;
    vec2 c = vec2(texture(sampleU, p).r, texture(sampleV, p).r);
    color = vec4(PlanesToRgb(y, c), 1.0);
  }
  if (nVideoMask > 0) color.a = min(color.a, texture(sampleM, p).r);
  if (aTexCoord.x < cropX.x || aTexCoord.x > cropX.y || aTexCoord.y < cropY.x || aTexCoord.y > cropY.y) color.a = 0.0;
  rndColor = color * fVideoAlpha;
}
)";

// By default this samples at (u, 1 - v). nVideo > 0 skips the mirror. All four channels are scaled
// by fAlpha, so rgb fades together with alpha, as for premultiplied colour.
const char kShaderAnimationFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D smpVideo;
uniform float fAlpha;
uniform int nVideo;
void main() {
  vec2 p = vec2(aTexCoord.x, 1.0 - aTexCoord.y);
  if (nVideo > 0) p = aTexCoord;
  rndColor = texture(smpVideo, p) * fAlpha;
}
)";

// Samples at aTexCoord as given, with no mirroring.
const char kShaderSingleTextureFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D sampleY;
void main() {
  rndColor = texture(sampleY, aTexCoord);
}
)";

// v is mirrored on read. The output packs Cb into red, Cr into green and Y into blue, with alpha
// always 1. As an example, white gives Y = 1, so blue = (219 + 16) / 255 = 235/255. Cb works out
// to 0.5, so red = (112 + 16) / 255 = 128/255.
const char kShaderRgbToYuvFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D smpTexture;
void main() {
  vec4 c = texture(smpTexture, vec2(aTexCoord.x, 1.0 - aTexCoord.y));
  float Y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  float Cb = -0.1146 * c.r - 0.3854 * c.g + 0.5000 * c.b + 0.5;
  float Cr = 0.5000 * c.r - 0.4542 * c.g - 0.0458 * c.b + 0.5;
  rndColor = vec4(Cb * 224.0 / 255.0 + 16.0 / 255.0, Cr * 224.0 / 255.0 + 16.0 / 255.0,
                  Y * 219.0 / 255.0 + 16.0 / 255.0, 1.0);
}
)";

// nSrcTex 0 reads three planes. u and v are centred by subtracting 0.5, and y is used unscaled,
// with no expansion from 16..235. For example, y = u = v = 0.5 gives grey (0.5, 0.5, 0.5). Any
// other nSrcTex value takes sampleB's rgb and forces alpha to 1.
const char kShaderMovieFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D sampleY;
uniform sampler2D sampleU;
uniform sampler2D sampleV;
uniform sampler2D sampleB;
uniform int nSrcTex;
void main() {
  if (nSrcTex == 0) {
    float y = texture(sampleY, aTexCoord).r;
    float u = texture(sampleU, aTexCoord).r - 0.5;
    float v = texture(sampleV, aTexCoord).r - 0.5;
    rndColor = vec4(y + 1.540 * v, y - 0.459 * v - 0.183 * u, y + 1.816 * u, 1.0);
  } else {
    rndColor = vec4(texture(sampleB, aTexCoord).rgb, 1.0);
  }
}
)";

// nClnText > 0 takes priority and gives transparent black whatever nRndView holds. Otherwise
// nRndView 0 samples aTexCoord as given, and any other value mirrors v.
const char kShaderWindowFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D sampleRGB;
uniform int nRndView;
uniform int nClnText;
void main() {
  if (nClnText > 0) {
    rndColor = vec4(0.0, 0.0, 0.0, 0.0);
  } else if (nRndView == 0) {
    rndColor = texture(sampleRGB, aTexCoord);
  } else {
    rndColor = texture(sampleRGB, vec2(aTexCoord.x, 1.0 - aTexCoord.y));
  }
}
)";

// nWork picks the mode. 0 converts rgb to HSL, with H, S and L each in 0..1. A pixel inside all
// three ranges, where fMinR..fMaxR holds H, fMinG..fMaxG holds S and fMinB..fMaxB holds L, becomes
// transparent black; any other pixel becomes opaque white. For example, pure red gives H = 0, S =
// 1 and L = 0.5. 1 sums a 9x9 block of the mask. A block whose alpha sum exceeds 30, about 37% of
// the 81 taps, becomes white with alpha sum/81; anything less becomes clear. Any other nWork value
// averages a 3x3 block. Texel steps use nTexW and nTexH floored at 1, so a zero size does not
// divide by zero.
const char kShaderColorKeyFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D smpVideo;
uniform float fMinR;
uniform float fMaxR;
uniform float fMinG;
uniform float fMaxG;
uniform float fMinB;
uniform float fMaxB;
uniform int nWork;
uniform int nTexW;
uniform int nTexH;
void main() {
  vec2 q = vec2(aTexCoord.x, 1.0 - aTexCoord.y);
  vec2 texel = vec2(1.0 / float(max(nTexW, 1)), 1.0 / float(max(nTexH, 1)));
  if (nWork == 0) {
    vec3 c = texture(smpVideo, q).rgb;
    float mn = min(min(c.r, c.g), c.b);
    float mx = max(max(c.r, c.g), c.b);
    float d = mx - mn;
    float L = (mx + mn) / 2.0;
    float H = 0.0;
    float S = 0.0;
    if (d > 0.0) {
      S = L < 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
      float dR = ((mx - c.r) / 6.0 + d / 2.0) / d;
      float dG = ((mx - c.g) / 6.0 + d / 2.0) / d;
      float dB = ((mx - c.b) / 6.0 + d / 2.0) / d;
      if (c.r == mx) H = dB - dG;
      else if (c.g == mx) H = 1.0 / 3.0 + dR - dB;
      else H = 2.0 / 3.0 + dG - dR;
      if (H < 0.0) H += 1.0;
      if (H > 1.0) H -= 1.0;
    }
    if (fMinR <= H && H <= fMaxR && fMinG <= S && S <= fMaxG && fMinB <= L && L <= fMaxB)
      rndColor = vec4(0.0, 0.0, 0.0, 0.0);
    else
      rndColor = vec4(1.0, 1.0, 1.0, 1.0);
  } else if (nWork == 1) {
    vec4 m = vec4(0.0);
    for (int i = -4; i <= 4; i++)
      for (int j = -4; j <= 4; j++) m += texture(smpVideo, q + vec2(float(i), float(j)) * texel);
    if (m.a <= 30.0)
      rndColor = vec4(0.0, 0.0, 0.0, 0.0);
    else
      rndColor = vec4(1.0, 1.0, 1.0, m.a / 81.0);
  } else {
    vec4 m = vec4(0.0);
    for (int i = -1; i <= 1; i++)
      for (int j = -1; j <= 1; j++) m += texture(smpVideo, q + vec2(float(i), float(j)) * texel);
    rndColor = m / 9.0;
  }
}
)";

// Walks from q towards a bound in steps; true when a texel with alpha > 0 is
// met. A step that is not positive finds nothing; the walk is bounded.
const char kShaderShapeFrag[] = R"(
in vec2 aTexCoord;
out vec4 outColor;
uniform int drawType;
uniform int drawColor;
uniform float texPointX;
uniform float texPointY;
uniform float pointLeft;
uniform float pointRight;
uniform float pointTop;
uniform float pointBottom;
uniform sampler2D smpShape;
uniform sampler2D smpVideo;
uniform int stippleFactor;
uniform int stipplePattern;
uniform vec2 stippleOrigin;
uniform vec2 stippleDir;
vec4 colorOf(int c) {
  uint u = uint(c);
  return vec4(float((u >> 16) & 255u), float((u >> 8) & 255u), float(u & 255u), float((u >> 24) & 255u)) / 255.0;
}
bool walk(vec2 q, vec2 dir, float step, float bound, bool alongX) {
  if (step <= 0.0) return false;
  for (int n = 0; n < 4096; n++) {
    vec2 p = q + dir * step * float(n);
    float v = alongX ? p.x : p.y;
    if ((dir.x + dir.y) > 0.0 ? v > bound : v < bound) return false;
    if (texture(smpShape, p).a > 0.0) return true;
  }
  return false;
}
void main() {
  vec2 q = vec2(aTexCoord.x, 1.0 - aTexCoord.y);
  if (drawType == 0) {
    outColor = texture(smpShape, q);
  } else if (drawType == 1) {
    if (stippleFactor > 0) {
      float d = max(dot(gl_FragCoord.xy - stippleOrigin, stippleDir), 0.0);
      int bit = int(floor(d / float(stippleFactor))) % 16;
      if (((stipplePattern >> bit) & 1) == 0) discard;
    }
    outColor = colorOf(drawColor);
  } else if (drawType == 2) {
    if (q.x < pointLeft || q.x > pointRight || q.y < pointTop || q.y > pointBottom) {
      outColor = vec4(0.0);
    } else if (walk(q, vec2(-1.0, 0.0), texPointX, pointLeft, true) &&
               walk(q, vec2(1.0, 0.0), texPointX, pointRight, true) &&
               walk(q, vec2(0.0, -1.0), texPointY, pointTop, false) &&
               walk(q, vec2(0.0, 1.0), texPointY, pointBottom, false)) {
      outColor = colorOf(drawColor);
    } else {
      outColor = vec4(0.0);
    }
  } else if (drawType == 3) {
    vec4 s = texture(smpShape, aTexCoord);
    vec4 v = texture(smpVideo, q);
    if (s.a > 0.0001) outColor = s;
    else if (v.a > 0.0001) outColor = v;
    else outColor = vec4(0.0);
  } else if (drawType == 4) {
    vec4 s = texture(smpShape, q);
    vec4 v = texture(smpVideo, q);
    outColor = s.a < 0.0001 ? v : s * s.a + v * (1.0 - s.a);
  }
}
)";

// The sample loop is bounded; a step that is not positive counts as 1 texel.
const char kShaderGaussianBlurFrag[] = R"(
precision lowp float;
in vec2 aTexCoord;
out vec4 o_OutputColor;
uniform sampler2D inputImageTexture;
uniform float u_radius;
uniform float u_step;
uniform int u_mode;
uniform int u_imageWidth;
uniform int u_imageHeight;
void main() {
  if (u_radius < 0.01) {
    o_OutputColor = texture(inputImageTexture, aTexCoord);
    return;
  }
  if (u_mode != 0 && u_mode != 1) return;
  vec2 texel = vec2(1.0 / float(max(u_imageWidth, 1)), 1.0 / float(max(u_imageHeight, 1)));
  vec2 dir = u_mode == 0 ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
  float stepSize = u_step > 0.0 ? u_step : 1.0;
  float sigma = (2.0 * u_radius + 1.0) * 0.2;
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  float i = -u_radius;
  // The weight g(i) = exp(-i^2 / (2 sigma^2)) of each tap from the one
  // before: g(i + s) = g(i) r(i) with r(i) = exp(-(2 i s + s^2) / (2
  // sigma^2)) and r(i + s) = r(i) c^2, c = exp(-s^2 / (2 sigma^2)): three
  // exponentials a pixel instead of one a tap. The common factor of the
  // normal density cancels in the normalised sum.
  float k = 1.0 / (2.0 * sigma * sigma);
  float w = exp(-(i * i) * k);
  float r = exp(-(2.0 * i * stepSize + stepSize * stepSize) * k);
  float c2 = exp(-2.0 * stepSize * stepSize * k);
  for (int n = 0; n < 512 && i <= u_radius; n++) {
    sum += texture(inputImageTexture, aTexCoord + dir * i) * w;
    weights += w;
    w *= r;
    r *= c2;
    i += stepSize;
  }
  o_OutputColor = sum / weights;
}
)";

// v is mirrored for both reads. Alpha becomes the smaller of the picture's alpha and the mask's
// red channel, and rgb passes through unchanged.
const char kShaderMaskCompositeFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D sampleV;
uniform sampler2D sampleM;
void main() {
  vec2 q = vec2(aTexCoord.x, 1.0 - aTexCoord.y);
  vec4 c = texture(sampleV, q);
  rndColor = vec4(c.rgb, min(c.a, texture(sampleM, q).r));
}
)";

// Unlike kShaderMaskCompositeFrag, this reads the mask at aTexCoord with no mirroring.
const char kShaderMaskFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D sampleM;
void main() {
  rndColor = texture(sampleM, aTexCoord);
}
)";

// ---- Matting ---------------------------------------------------------------------------
// The blur keeps the picture's orientation (v is mirrored like the matting
// vertex text) and takes nine taps along x and nine along y, so one program
// serves the horizontal pass (height offset 0) and the vertical one.

const char kShaderMattingBlurVert[] = R"(
in vec3 aVertexPos;
in vec2 aTexturPos;
uniform float texelWidthOffset;
uniform float texelHeightOffset;
out vec2 centreCoordinate;
out vec2 stepX;
out vec2 stepY;
void main() {
  gl_Position = vec4(aVertexPos, 1.0);
  centreCoordinate = vec2(aTexturPos.x, 1.0 - aTexturPos.y);
  stepX = vec2(texelWidthOffset, 0.0);
  stepY = vec2(0.0, texelHeightOffset);
}
)";

// The weights w sum to 1: 0.2270 + 2 x (0.1946 + 0.1216 + 0.0541 + 0.0162) = 1.0. So sx and sy
// each keep a flat colour, and so does their half-and-half mix. With texelHeightOffset 0, every sy
// tap falls on the centre, and the result becomes half the horizontal blur plus half the centre
// sample. Tap offsets are in texture coordinates, so off-texel taps are filtered by the sampler.
const char kShaderMattingBlurFrag[] = R"(
in vec2 centreCoordinate;
in vec2 stepX;
in vec2 stepY;
out vec4 rndColor;
uniform sampler2D inputImageTexture;
void main() {
  const float w[5] = float[5](0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162);
  vec4 sx = texture(inputImageTexture, centreCoordinate) * w[0];
  vec4 sy = sx;
  for (int i = 1; i < 5; i++) {
    sx += texture(inputImageTexture, centreCoordinate + stepX * float(i)) * w[i];
    sx += texture(inputImageTexture, centreCoordinate - stepX * float(i)) * w[i];
    sy += texture(inputImageTexture, centreCoordinate + stepY * float(i)) * w[i];
    sy += texture(inputImageTexture, centreCoordinate - stepY * float(i)) * w[i];
  }
  rndColor = (sx + sy) * 0.5;
}
)";

// Distance in the chroma plane (BT.601 Cb, Cr) between the pixel and the key
// colour: up to `tolerance` the pixel is keyed out (0), beyond
// tolerance + softness it stays (1), smooth in between.
const char kShaderMattingKeyFrag[] = R"(
in vec2 textureCoordinate;
out vec4 rndColor;
uniform sampler2D inputImageTexture;
uniform vec3 originColor;
uniform float positionX;
uniform float positionY;
uniform float tolerance;
uniform float softness;
uniform int isColorInput;
vec2 chroma(vec3 c) {
  float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  return vec2((c.b - y) * 0.565, (c.r - y) * 0.713);
}
void main() {
  vec3 key = isColorInput > 0 ? originColor : texture(inputImageTexture, vec2(positionX, positionY)).rgb;
  vec3 c = texture(inputImageTexture, textureCoordinate).rgb;
  float d = distance(chroma(c), chroma(key));
  float m = smoothstep(tolerance, tolerance + max(softness, 0.0001), d);
  rndColor = vec4(m, m, m, 1.0);
}
)";

// The picture where the mask is 1, fading to maskColor and transparency
// where it is 0; the key colour's tint is taken out of half-keyed edges.
const char kShaderMattingCompositeFrag[] = R"(
in vec2 textureCoordinate;
out vec4 rndColor;
uniform sampler2D inputImageTexture;
uniform sampler2D maskTexture;
uniform vec3 maskColor;
uniform vec3 originColor;
void main() {
  vec4 c = texture(inputImageTexture, textureCoordinate);
  float m = texture(maskTexture, textureCoordinate).r;
  vec3 rgb = c.rgb;
  if (m < 1.0) {
    float spill = max(0.0, dot(rgb, originColor) / max(dot(originColor, originColor), 0.0001) - 0.5) * (1.0 - m);
    rgb = clamp(rgb - originColor * spill, 0.0, 1.0);
  }
  rndColor = vec4(mix(maskColor, rgb, m), c.a * m);
}
)";
