// Built-in GLSL of the layer kinds and the merge passes. Every fragment
// source samples its input at (u, 1 - v) so that a picture stays upright
// through any number of passes.
#include <string>
#include <unordered_map>
#include <utility>

#include "effect/EffectLayer.h"
#include "effect/EffectLayerKinds.h"

namespace qor_effect {

const char* const LayerVertexHeader =
    "#version 330\n"
    "in vec3 i_Position;\n"
    "in vec2 i_TexturePosition;\n"
    "out vec2 o_TexturePosition;\n";

const char* const LayerFragmentHeader =
    "#version 330\n"
    "in vec2 o_TexturePosition;\n"
    "out vec4 o_OutputColor;\n";

const char* const LayerVertexBody =
    "void main() {\n"
    "  gl_Position = vec4(i_Position, 1.0);\n"
    "  o_TexturePosition = i_TexturePosition;\n"
    "}\n";

// Rotation and scale act in a space whose two axes share the frame width as
// unit; u_ratio is the frame's width / height.
const char* const TransformVertexBody =
    "uniform mat4 u_MVP;\n"
    "uniform float u_ratio;\n"
    "void main() {\n"
    "  vec4 p = u_MVP * vec4(i_Position.x, i_Position.y / u_ratio, i_Position.z, 1.0);\n"
    "  gl_Position = p * vec4(1.0, u_ratio, 1.0, 1.0);\n"
    "  o_TexturePosition = i_TexturePosition;\n"
    "}\n";

namespace {

const char* const kCopyFragment =
    "uniform sampler2D u_inputImage;\n"
    "void main() {\n"
    "  o_OutputColor = texture(u_inputImage, vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y));\n"
    "}\n";

// The opacity scales the alpha; the colour stays.
const char* const kTransformFragment =
    "uniform sampler2D u_inputImage;\n"
    "uniform float u_o;\n"
    "void main() {\n"
    "  vec4 c = texture(u_inputImage, vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y));\n"
    "  o_OutputColor = vec4(c.rgb, c.a * u_o);\n"
    "}\n";

// The merge passes read their pictures one texel per pixel: every picture
// they take has the frame's size, so the texel under (u, 1 - v) is what
// filtered sampling there would give, for one fetch instead of four.
#define MERGE_FETCH                                                         \
  "vec4 fetch(sampler2D t, vec2 p) {\n"                                     \
  "  ivec2 size = textureSize(t, 0);\n"                                     \
  "  ivec2 at = clamp(ivec2(p * vec2(size)), ivec2(0), size - ivec2(1));\n" \
  "  return texelFetch(t, at, 0);\n"                                        \
  "}\n"

// Blends the track result (u_inputImage0, on top) onto the picture below
// (u_inputImage1) with the separable blend mode u_addMode, composited
// source-over: where the picture below is transparent the result shows as
// it is. Mode -1 ("none") does not blend: the track result replaces the
// picture below.
const char* const kMergeFragment =
    "uniform sampler2D u_inputImage0;\n"
    "uniform sampler2D u_inputImage1;\n"
    "uniform int u_addMode;\n" MERGE_FETCH
    "vec3 burn(vec3 b, vec3 s) {\n"
    "  vec3 c = vec3(1.0) - min(vec3(1.0), (vec3(1.0) - b) / max(s, vec3(1e-6)));\n"
    "  c = mix(c, vec3(0.0), lessThanEqual(s, vec3(0.0)));\n"
    "  return mix(c, vec3(1.0), greaterThanEqual(b, vec3(1.0)));\n"
    "}\n"
    "vec3 dodge(vec3 b, vec3 s) {\n"
    "  vec3 c = min(vec3(1.0), b / max(vec3(1.0) - s, vec3(1e-6)));\n"
    "  c = mix(c, vec3(1.0), greaterThanEqual(s, vec3(1.0)));\n"
    "  return mix(c, vec3(0.0), lessThanEqual(b, vec3(0.0)));\n"
    "}\n"
    "vec3 hard(vec3 b, vec3 s) {\n"
    "  return mix(2.0 * b * s, vec3(1.0) - 2.0 * (vec3(1.0) - b) * (vec3(1.0) - s), greaterThan(s, vec3(0.5)));\n"
    "}\n"
    "vec3 soft(vec3 b, vec3 s) {\n"
    "  vec3 d = mix(sqrt(b), ((16.0 * b - 12.0) * b + 4.0) * b, lessThanEqual(b, vec3(0.25)));\n"
    "  vec3 lo = b - (vec3(1.0) - 2.0 * s) * b * (vec3(1.0) - b);\n"
    "  vec3 hi = b + (2.0 * s - vec3(1.0)) * (d - b);\n"
    "  return mix(lo, hi, greaterThan(s, vec3(0.5)));\n"
    "}\n"
    "vec3 blendMode(int m, vec3 b, vec3 s) {\n"
    "  if (m == 1) return min(b + s, vec3(1.0));\n"
    "  if (m == 2) return b + s - b * s;\n"
    "  if (m == 3) return b * s;\n"
    "  if (m == 4) return hard(s, b);\n"
    "  if (m == 5) return min(b, s);\n"
    "  if (m == 6) return max(b, s);\n"
    "  if (m == 7) return abs(b - s);\n"
    "  if (m == 8) return soft(b, s);\n"
    "  if (m == 9) return hard(b, s);\n"
    "  if (m == 10) return max(b - s, vec3(0.0));\n"
    "  if (m == 11) return mix(burn(b, 2.0 * s), dodge(b, 2.0 * (s - vec3(0.5))), greaterThan(s, vec3(0.5)));\n"
    "  if (m == 12) return dodge(b, s);\n"
    "  if (m == 13) return b + s - 2.0 * b * s;\n"
    "  if (m == 14) return step(vec3(1.0), b + s);\n"
    "  return s;\n"
    "}\n"
    "void main() {\n"
    "  vec2 p = vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y);\n"
    "  vec4 s = fetch(u_inputImage0, p);\n"
    "  if (u_addMode < 0) {\n"
    "    o_OutputColor = s;\n"
    "    return;\n"
    "  }\n"
    "  vec4 b = fetch(u_inputImage1, p);\n"
    "  vec3 top = mix(s.rgb, blendMode(u_addMode, b.rgb, s.rgb), b.a);\n"
    "  float a = s.a + b.a * (1.0 - s.a);\n"
    "  vec3 c = s.a * top + (1.0 - s.a) * b.a * b.rgb;\n"
    "  o_OutputColor = a > 0.0 ? vec4(c / a, a) : vec4(0.0);\n"
    "}\n";

// Writes the blended picture to the target. With a background colour the
// picture is laid over it. Inside the video rectangle (normalised, top-left
// origin) the result is mixed with the unprocessed picture by u_intensity:
// 1 gives only the effect, 0 only the unprocessed picture.
const char* const kMergeCopyFragment =
    "uniform sampler2D u_inputImage;\n"
    "uniform sampler2D u_srcImage;\n"
    "uniform float u_intensity;\n"
    "uniform float fVideoLeft;\n"
    "uniform float fVideoRight;\n"
    "uniform float fVideoTop;\n"
    "uniform float fVideoBottom;\n"
    "uniform int u_needBgColor;\n"
    "uniform vec4 u_bgColor;\n" MERGE_FETCH
    "void main() {\n"
    "  vec2 p = vec2(o_TexturePosition.x, 1.0 - o_TexturePosition.y);\n"
    "  vec4 e = fetch(u_inputImage, p);\n"
    "  if (u_needBgColor == 1) {\n"
    "    float a = e.a + u_bgColor.a * (1.0 - e.a);\n"
    "    vec3 c = e.rgb * e.a + u_bgColor.rgb * u_bgColor.a * (1.0 - e.a);\n"
    "    e = a > 0.0 ? vec4(c / a, a) : vec4(0.0);\n"
    "  }\n"
    "  bool inside = p.x >= fVideoLeft && p.x <= fVideoRight && p.y >= fVideoTop && p.y <= fVideoBottom;\n"
    "  if (inside && u_intensity < 1.0) e = mix(fetch(u_srcImage, p), e, clamp(u_intensity, 0.0, 1.0));\n"
    "  o_OutputColor = e;\n"
    "}\n";

#undef MERGE_FETCH

}  // namespace

const LayerShaderMap& LayerShaderRegistry() {
  static const LayerShaderMap* registry = [] {
    auto* map = new LayerShaderMap{
        {"copy", {LayerVertexBody, kCopyFragment}},
        {"staticFrame", {LayerVertexBody, kCopyFragment}},
        // No class of its own: the copy program's text.
        {"opticalCompensation", {LayerVertexBody, kCopyFragment}},
        {"transform", {TransformVertexBody, kTransformFragment}},
        {"merge", {LayerVertexBody, kMergeFragment}},
        {"merge_copy", {LayerVertexBody, kMergeCopyFragment}},
    };
    AddKindShaders(*map);
    return map;
  }();
  return *registry;
}

const std::pair<std::string, std::string>* LayerShaderSource(const std::string& name) {
  const auto& r = LayerShaderRegistry();
  auto it = r.find(name);
  return it == r.end() ? nullptr : &it->second;
}

}  // namespace qor_effect
