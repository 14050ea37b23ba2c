// The built-in layer kinds through the factory: every registry program
// builds, each name makes its class, and the uniforms each kind feeds its
// program after one Rend, read back with glGetUniform*.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/Result.h"
#include "effect/LayerKindsFixture.h"

using namespace qor_effect;
using namespace effect_test;

namespace {

using LayerUniformsTest = LayerKindsTest;

// Every registry entry is checked by name. A name that ends in the texel suffix is a texel variant
// and is compared with its base kind. Every entry, variant or not, must then link when built
// through a copy layer.
TEST_F(LayerUniformsTest, EveryRegistryProgramBuilds) {
  // One registry holds every built-in program; only "transform" and
  // "basicCC" (which works out its colour maps per vertex) have a vertex
  // body of their own. A kind that reads its input at its own pixel also
  // has a "<kind> texels" program, the same text with those reads made
  // texel fetches.
  std::set<std::string> names;
  // Counts only base kinds. Texel variants are left out, so the total at the end stays the number
  // of distinct kinds.
  size_t kinds = 0;
  const std::string suffix = kTexelReadsSuffix;
  for (const auto& e : LayerShaderRegistry()) {
    names.insert(e.first);
    // The name must be strictly longer than the suffix, so a name that is only the suffix still
    // counts as a kind. For example, "basicCC texels" ends in the suffix and strips to the kind
    // "basicCC".
    const bool texels = e.first.size() > suffix.size() &&
                        e.first.compare(e.first.size() - suffix.size(), std::string::npos, suffix) == 0;
    const std::string kind = texels ? e.first.substr(0, e.first.size() - suffix.size()) : e.first;
    if (texels) {
      // A texel variant must have a base entry under the stripped name. Otherwise the assertion
      // stops the test, because `own` is dereferenced just below.
      const auto* own = LayerShaderSource(kind);
      ASSERT_NE(own, nullptr) << e.first;
      // The variant keeps its base's vertex body unchanged. Only the fragment text differs: the
      // base samples `texture(u_inputImage, p)`, and the variant has no such sample left.
      EXPECT_EQ(e.second.first, own->first) << e.first;
      EXPECT_NE(own->second.find("texture(u_inputImage, p)"), std::string::npos) << e.first;
      EXPECT_EQ(e.second.second.find("texture(u_inputImage, p)"), std::string::npos) << e.first;
    } else {
      ++kinds;
    }
    // `basicCC` and its texel variant both strip to `basicCC`, so both skip the vertex check; that
    // kind has a vertex body of its own.
    if (kind == "basicCC") continue;
    // `transform` must use `TransformVertexBody`; every other kind, texel variants included, must
    // share `LayerVertexBody`.
    EXPECT_EQ(e.second.first, kind == "transform" ? TransformVertexBody : LayerVertexBody) << e.first;
  }
  // Thirty-five base kinds, with `basicCC` among those that also have a texel variant.
  EXPECT_EQ(kinds, 35u);
  EXPECT_EQ(names.count("basicCC texels"), 1u);
  for (const char* n : {"copy", "staticFrame", "opticalCompensation", "transform", "merge", "merge_copy", "fxaa"})
    EXPECT_EQ(names.count(n), 1u) << n;
  // One copy layer serves as a probe to fetch and build each registry program by name. The link
  // status is then read straight from GL rather than trusted from the wrapper.
  EffectCopyLayer probe;
  for (const std::string& n : names) {
    auto program = probe.GetProgram(n, true, true);
    ASSERT_NE(program, nullptr) << n;
    GLint linked = 0;
    glGetProgramiv(program->GetProgram(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE) << n;
  }
  // The kinds with a program of their own use the copy text for these two.
  EXPECT_EQ(LayerShaderSource("opticalCompensation")->second, LayerShaderSource("copy")->second);
  EXPECT_EQ(LayerShaderSource("staticFrame")->second, LayerShaderSource("copy")->second);
}

// Each row pairs a factory kind with the name the built layer reports. `fastBlur` reports
// `gaussianBlur`, and names that differ from a kind in case or spelling, or are not factory kinds,
// give a copy layer.
TEST_F(LayerUniformsTest, FactoryMakesEachKind) {
  const struct {
    const char* kind;
    const char* name;
  } cases[] = {
      {"vignette", "vignette"},
      {"gaussianBlur", "gaussianBlur"},
      {"fastBlur", "gaussianBlur"},
      {"alphaPattern", "alphaPattern"},
      {"dirBlur", "dirBlur"},
      {"staticFrame", "staticFrame"},
      {"basicCC", "basicCC"},
      {"hueColorCorrection", "hueColorCorrection"},
      {"sharpen", "sharpen"},
      {"lut", "lut"},
      {"wrapping", "wrapping"},
      {"zoomBlur", "zoomBlur"},
      {"mosaic", "mosaic"},
      {"colorRemap", "colorRemap"},
      {"chromaticAberration", "chromaticAberration"},
      {"noiseWave", "noiseWave"},
      {"edge", "edge"},
      {"spiralBlur", "spiralBlur"},
      {"reverse", "reverse"},
      {"switchMask", "switchMask"},
      {"noise", "noise"},
      {"line", "line"},
      {"liquefaction", "liquefaction"},
      {"horror", "horror"},
      {"waterRipple", "waterRipple"},
      {"multiShots", "multiShots"},
      {"signalGenerator", "signalGenerator"},
      {"particleBlur", "particleBlur"},
      {"vortex", "vortex"},
      {"cameraDistortion", "cameraDistortion"},
      {"fxaa", "fxaa"},
      // Exact names only: these fall back to the copy layer.
      {"FXAA", "copy"},
      {"fxaa2", "copy"},
      {"opticalCompensation", "copy"},
      {"merge", "copy"},
  };
  // Each case builds twice: once with an empty object, which must succeed, and once with no
  // object, which must fail.
  for (const auto& c : cases) {
    auto layer = Make(c.kind, "{}");
    ASSERT_NE(layer, nullptr) << c.kind;
    EXPECT_EQ(layer->GetName(), c.name) << c.kind;
    // Every kind, copy fallbacks included, reports the same order and layer type, so these checks
    // do not tell the kinds apart.
    EXPECT_EQ(layer->GetOrder(), 50) << c.kind;
    EXPECT_EQ(layer->GetLayerType(), 1) << c.kind;
    // Without a parameter object every kind fails its Init.
    EXPECT_EQ(Make(c.kind, nullptr), nullptr) << c.kind;
  }
  // A `fastBlur` and a `gaussianBlur` layer hold the very same program object, not two equal ones.
  auto fast = Make("fastBlur", "{}"), gauss = Make("gaussianBlur", "{}");
  EXPECT_EQ(fast->GetLayerProgram(), gauss->GetLayerProgram());
}

// One expected uniform. `type` selects the reader used, and `v` holds a single value for 'f' and
// 'i' or all four for 'v'.
struct Check {
  std::string uniform;
  char type;  // 'f' float, 'i' int, 'v' vec4
  float v[4];
};

// One layer built from `json`. It is rendered once with `Param(timeMs, progress, byProgress)`
// before `checks` are read back.
struct UniformCase {
  const char* kind;
  const char* json;
  int32_t timeMs;
  float progress;
  bool byProgress;
  std::vector<Check> checks;
};

// Each check first requires the uniform to exist in the linked program, then compares it. Floats
// use a 1e-6 margin, ints compare against `v[0]` cast to int, and vec4s compare per component.
void ExpectUniforms(LayerKindsTest* t, EffectBaseLayer& layer, const UniformCase& c) {
  (void)t;
  for (const Check& k : c.checks) {
    const std::string what = std::string(c.kind) + " " + c.json + " " + k.uniform;
    // A negative location means the program does not have the uniform. The assertion stops the
    // case there instead of reading back garbage.
    ASSERT_GE(Loc(layer, k.uniform), 0) << what;
    if (k.type == 'f') {
      EXPECT_NEAR(Float(layer, k.uniform), k.v[0], 1e-6) << what;
    } else if (k.type == 'i') {
      EXPECT_EQ(Int(layer, k.uniform), (int)k.v[0]) << what;
    } else {
      const std::vector<float> got = Vec4(layer, k.uniform);
      for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], k.v[i]) << what << "[" << i << "]";
    }
  }
}

// The rows record how each kind reads its JSON. In `{"k":"0,1;0,10"}` at progress 0.5 with
// `byProgress`, `u_length` is 5, halfway from 0 to 10. In `{"k":"0,1000;0,60"}` at 250 ms, the
// rotation is 250/1000*60 = 15. The `rGain` keys `"0,1;0,2"` at progress 0.25 give 0.25*2 = 0.5,
// with the 5000 ms ignored.
TEST_F(LayerUniformsTest, UniformsAfterOneRend) {
  const std::vector<UniformCase> cases = {
      // Blur and sharpen.
      {"gaussianBlur",
       "{}",
       0,
       0,
       false,
       {{"u_radius", 'f', {3}}, {"u_mode", 'i', {1}}, {"u_imageWidth", 'i', {64}}, {"u_imageHeight", 'i', {36}}}},
      {"fastBlur", "{\"radius\":{\"c\":\"5\"}}", 0, 0, false, {{"u_radius", 'f', {5}}}},
      {"dirBlur",
       "{}",
       0,
       0,
       false,
       {{"u_angle", 'f', {0}}, {"u_length", 'f', {0}}, {"u_mipmap", 'i', {1}}, {"u_imageWidth", 'i', {64}}}},
      {"dirBlur", "{\"mipmap\":{\"c\":\"0\"}}", 0, 0, false, {{"u_mipmap", 'i', {0}}}},
      {"dirBlur", "{\"mipmap\":{\"c\":\"5\"}}", 0, 0, false, {{"u_mipmap", 'i', {1}}}},
      {"dirBlur", "{\"length\":{\"k\":\"0,1;0,10\"}}", 700, 0.5f, true, {{"u_length", 'f', {5}}}},
      {"sharpen", "{}", 0, 0, false, {{"amount", 'f', {1}}, {"radius", 'f', {0}}, {"u_imageHeight", 'i', {36}}}},
      // Zoom and spiral blurs.
      {"zoomBlur",
       "{}",
       0,
       0,
       false,
       {{"u_centerX", 'f', {0}}, {"u_centerY", 'f', {0}}, {"u_length", 'f', {0}}, {"u_mipmap", 'i', {1}}}},
      {"zoomBlur", "{\"mipmap\":{\"c\":\"0\"}}", 0, 0, false, {{"u_mipmap", 'i', {0}}}},
      {"zoomBlur", "{\"mipmap\":{\"c\":\"2\"}}", 0, 0, false, {{"u_mipmap", 'i', {1}}}},
      {"zoomBlur", "{\"mipmap\":{\"c\":\"off\"}}", 0, 0, false, {{"u_mipmap", 'i', {0}}}},
      {"zoomBlur", "{\"mipmap\":{\"c\":0}}", 0, 0, false, {{"u_mipmap", 'i', {1}}}},
      {"spiralBlur",
       "{}",
       0,
       0,
       false,
       {{"u_radius", 'f', {15}},
        {"u_blurAngle", 'f', {15}},
        {"u_rotateAngle", 'f', {0}},
        {"u_centerX", 'f', {0}},
        {"u_centerY", 'f', {0}}}},
      {"spiralBlur", "{\"rotationAngle\":{\"c\":\"30\"}}", 0, 0, false, {{"u_rotateAngle", 'f', {0}}}},
      {"spiralBlur", "{\"rotation angle\":{\"c\":\"30\"}}", 0, 0, false, {{"u_rotateAngle", 'f', {30}}}},
      {"spiralBlur", "{\"rotation angle\":{\"k\":\"0,1000;0,60\"}}", 250, 0, false, {{"u_rotateAngle", 'f', {15}}}},
      // Colour correction.
      {"hueColorCorrection",
       "{\"amount\":{\"c\":\"3\"}}",
       0,
       0,
       false,
       {{"processTones", 'f', {0}},
        {"saturationGain", 'f', {0}},
        {"hueGain", 'f', {0}},
        {"satSoftRight", 'f', {0}},
        {"satSoftLeft", 'f', {0}},
        {"satHardRight", 'f', {0}},
        {"satHardLeft", 'f', {0}},
        {"rOffset", 'f', {0}},
        {"gOffset", 'f', {0}},
        {"bOffset", 'f', {0}},
        {"rGain", 'f', {1}},
        {"gGain", 'f', {1}},
        {"bGain", 'f', {1}},
        {"valueGain", 'f', {0}}}},
      {"hueColorCorrection", "{\"rGain\":{\"k\":\"0,1;0,2\"}}", 5000, 0.25f, true, {{"rGain", 'f', {0.5f}}}},
      {"vignette", "{}", 0, 0, false, {{"u_degree", 'f', {1}}, {"u_alpha", 'f', {1}}, {"u_color", 'v', {0, 0, 0, 1}}}},
      {"vignette",
       "{\"maxAlpha\":{\"c\":\"0.4\"},\"degree\":{\"c\":\"2\"}}",
       0,
       0,
       false,
       {{"u_degree", 'f', {2}}, {"u_alpha", 'f', {0.4f}}}},
      // Alpha pattern: the anchor is not read.
      {"alphaPattern",
       "{\"anchorX\":{\"c\":\"0.2\"},\"transY\":{\"c\":\"0.1\"}}",
       0,
       0,
       false,
       {{"anchorX", 'f', {0.5f}},
        {"anchorY", 'f', {0.5f}},
        {"scaleX", 'f', {1}},
        {"scaleY", 'f', {1}},
        {"transX", 'f', {0}},
        {"transY", 'f', {0.1f}},
        {"rotationZ", 'f', {0}},
        {"progress", 'f', {1}},
        {"border", 'f', {1}},
        {"u_hasSrc", 'i', {0}},
        {"u_hasAlphaSrc", 'i', {0}},
        {"u_imageWidth", 'i', {64}}}},
      // Wrapping.
      {"wrapping",
       "{}",
       0,
       0,
       false,
       {{"u_scaleX", 'f', {1}},
        {"u_scaleY", 'f', {1}},
        {"u_transX", 'f', {0}},
        {"u_transY", 'f', {0}},
        {"u_anchorX", 'f', {0.5f}},
        {"u_anchorY", 'f', {0.5f}},
        {"u_rotationZ", 'f', {0}},
        {"u_wrappingMode", 'i', {0}},
        {"u_imageWidth", 'i', {64}}}},
      {"wrapping",
       "{\"transX\":{\"c\":\"0.2\"},\"transY\":{\"c\":\"0.2\"},\"anchorY\":{\"c\":\"0.25\"},\"anchorX\":{\"c\":\"0."
       "25\"}}",
       0,
       0,
       false,
       {{"u_transX", 'f', {-0.2f}},
        {"u_transY", 'f', {0.2f}},
        {"u_anchorY", 'f', {0.75f}},
        {"u_anchorX", 'f', {0.25f}}}},
      {"wrapping", "{\"wrapMode\":{\"c\":\"clampToEdge\"}}", 0, 0, false, {{"u_wrappingMode", 'i', {0}}}},
      {"wrapping", "{\"wrapMode\":{\"c\":\"repeat\"}}", 0, 0, false, {{"u_wrappingMode", 'i', {1}}}},
      {"wrapping", "{\"wrapMode\":{\"c\":\"mirroredRepeat\"}}", 0, 0, false, {{"u_wrappingMode", 'i', {2}}}},
      {"wrapping", "{\"wrapMode\":{\"c\":\"Repeat\"}}", 0, 0, false, {{"u_wrappingMode", 'i', {0}}}},
      {"wrapping", "{\"wrapMode\":{\"k\":\"0,1;1,2\"}}", 0, 0, false, {{"u_wrappingMode", 'i', {0}}}},
      {"wrapping",
       "{\"wrapMode\":{\"c\":\"repeat\"},\"wrapMode\":{\"c\":\"bogus\"}}",
       0,
       0,
       false,
       {{"u_wrappingMode", 'i', {1}}}},
      {"wrapping",
       "{\"wrapMode\":{\"c\":\"repeat\"},\"wrapMode\":{\"c\":\"mirroredRepeat\"}}",
       0,
       0,
       false,
       {{"u_wrappingMode", 'i', {2}}}},
      // Chromatic aberration.
      {"chromaticAberration",
       "{}",
       0,
       0,
       false,
       {{"RshiftX", 'f', {0}},
        {"RshiftY", 'f', {0}},
        {"GshiftX", 'f', {0}},
        {"GshiftY", 'f', {0}},
        {"BshiftX", 'f', {0}},
        {"BshiftY", 'f', {0}},
        {"grayScale", 'i', {0}},
        {"wrapMode", 'i', {0}},
        {"blendingMode", 'i', {0}}}},
      {"chromaticAberration",
       "{\"wrapMode\":{\"c\":\"clampToEdge\"},\"RshiftX\":{\"c\":\"0.01\"}}",
       0,
       0,
       false,
       {{"wrapMode", 'i', {1}}, {"RshiftX", 'f', {0.01f}}}},
      {"chromaticAberration", "{\"wrapMode\":{\"c\":\"repeat\"}}", 0, 0, false, {{"wrapMode", 'i', {2}}}},
      {"chromaticAberration", "{\"wrapMode\":{\"c\":\"mirroredRepeat\"}}", 0, 0, false, {{"wrapMode", 'i', {0}}}},
      {"chromaticAberration", "{\"blendingmode\":{\"c\":\"lighten\"}}", 0, 0, false, {{"blendingMode", 'i', {2}}}},
      {"chromaticAberration", "{\"blendingmode\":{\"c\":\"darken\"}}", 0, 0, false, {{"blendingMode", 'i', {1}}}},
      {"chromaticAberration", "{\"blendingMode\":{\"c\":\"lighten\"}}", 0, 0, false, {{"blendingMode", 'i', {0}}}},
      {"chromaticAberration", "{\"grayscale\":{\"c\":\"1\"}}", 0, 0, false, {{"grayScale", 'i', {1}}}},
      {"chromaticAberration", "{\"grayscale\":{\"c\":\"2\"}}", 0, 0, false, {{"grayScale", 'i', {2}}}},
      {"chromaticAberration", "{\"grayscale\":{\"c\":\"yes\"}}", 0, 0, false, {{"grayScale", 'i', {0}}}},
      {"chromaticAberration", "{\"grayscale\":{\"value\":\"3\"}}", 0, 0, false, {{"grayScale", 'i', {3}}}},
      // Mosaic, noise, noise wave and edge.
      {"mosaic", "{}", 0, 0, false, {{"unitSize", 'f', {1}}, {"u_imageWidth", 'i', {64}}}},
      {"noise",
       "{}",
       0,
       0,
       false,
       {{"intensity", 'f', {0}},
        {"density", 'f', {1}},
        {"texIntensity", 'f', {1}},
        {"texScale", 'f', {0}},
        {"rGain", 'f', {1}},
        {"gGain", 'f', {1}},
        {"bGain", 'f', {1}},
        {"noiseSize", 'f', {1}},
        {"grayscale", 'i', {0}},
        {"enableTex", 'i', {0}}}},
      {"noise", "{\"grayscale\":{\"c\":\"1\"}}", 0, 0, false, {{"grayscale", 'i', {1}}}},
      {"noiseWave",
       "{}",
       2500,
       0,
       false,
       {{"u_time", 'f', {2.5f}},
        {"waveFrequency", 'f', {0}},
        {"waveLength", 'f', {1}},
        {"waveAmplify", 'f', {0}},
        {"noiseMagnitude", 'f', {0}}}},
      {"noiseWave", "{}", 2500, 0.5f, true, {{"u_time", 'f', {0.0005f}}}},
      {"edge",
       "{}",
       0,
       0,
       false,
       {{"strength", 'f', {0.5f}},
        {"threshold", 'f', {0.03f}},
        {"width", 'f', {1}},
        {"keepRGB", 'i', {0}},
        {"color", 'v', {1, 1, 1, 1}},
        {"u_imageWidth", 'i', {64}}}},
      {"edge", "{\"keepRGB\":{\"c\":\"1\"}}", 0, 0, false, {{"keepRGB", 'i', {1}}}},
      {"edge", "{\"keepRGB\":{\"c\":\"true\"}}", 0, 0, false, {{"keepRGB", 'i', {0}}}},
      {"edge", "{\"color\":{\"c\":\"1,0,0,1\"}}", 0, 0, false, {{"color", 'v', {1, 0, 0, 1}}}},
      // Masks and wipes.
      {"switchMask",
       "{}",
       0,
       0,
       false,
       {{"u_maskType", 'i', {1}},
        {"u_inputImage", 'i', {0}},
        {"scaleX", 'f', {1}},
        {"scaleY", 'f', {1}},
        {"transX", 'f', {0}},
        {"transY", 'f', {0}},
        {"rz", 'f', {0}},
        {"progress", 'f', {0.3f}},
        {"border", 'f', {0.1f}}}},
      {"switchMask", "{\"maskType\":{\"c\":\"2\"}}", 0, 0, false, {{"u_maskType", 'i', {2}}}},
      {"line",
       "{}",
       0,
       0,
       false,
       {{"angle", 'f', {45}}, {"progress", 'f', {1}}, {"sheerAngle", 'f', {0}}, {"style", 'i', {0}}}},
      {"line", "{\"style\":{\"c\":\"swipe\"}}", 0, 0, false, {{"style", 'i', {1}}}},
      {"line", "{\"style\":{\"c\":\"Swipe\"}}", 0, 0, false, {{"style", 'i', {0}}}},
      // Distortions.
      {"liquefaction",
       "{}",
       0,
       0,
       false,
       {{"pointX", 'f', {0.5f}},
        {"pointY", 'f', {0.5f}},
        {"radius", 'f', {0.1f}},
        {"type", 'i', {0}},
        {"u_imageWidth", 'i', {64}}}},
      {"liquefaction", "{\"type\":{\"c\":\"out\"}}", 0, 0, false, {{"type", 'i', {1}}}},
      {"liquefaction", "{\"type\":{\"c\":\"OUT\"}}", 0, 0, false, {{"type", 'i', {0}}}},
      {"waterRipple",
       "{}",
       2500,
       0,
       false,
       {{"u_time", 'f', {2.5f}}, {"u_imageWidth", 'f', {64}}, {"u_imageHeight", 'f', {36}}}},
      {"waterRipple", "{}", 2500, 0.5f, true, {{"u_time", 'f', {0.0005f}}}},
      {"vortex", "{}", 0, 0, false, {{"angle", 'f', {0}}, {"radius", 'f', {0}}}},
      {"cameraDistortion",
       "{}",
       0,
       0,
       false,
       {{"intensity", 'f', {1}},
        {"k1x", 'f', {0}},
        {"k1y", 'f', {0}},
        {"k2x", 'f', {0}},
        {"k2y", 'f', {0}},
        {"k3x", 'f', {0}},
        {"k3y", 'f', {0}},
        {"wrapMode", 'i', {0}}}},
      {"cameraDistortion", "{\"wrapMode\":{\"c\":\"mirror\"}}", 0, 0, false, {{"wrapMode", 'i', {3}}}},
      // Stylize and anti-aliasing.
      {"multiShots", "{}", 0, 0, false, {{"horizontalShotCount", 'f', {1}}, {"verticalShotCount", 'f', {1}}}},
      {"signalGenerator",
       "{}",
       2500,
       0,
       false,
       {{"period", 'f', {0}},
        {"amplitude", 'f', {0.05f}},
        {"repeat", 'f', {0}},
        {"angle", 'f', {90}},
        {"u_time", 'f', {2.5f}}}},
      {"signalGenerator", "{}", 2500, 0.5f, true, {{"u_time", 'f', {0.0005f}}}},
      {"horror", "{\"any\":1}", 0, 0, false, {{"u_imageWidth", 'i', {64}}, {"u_imageHeight", 'i', {36}}}},
      {"fxaa",
       "{\"any\":1}",
       0,
       0,
       false,
       {{"u_imageWidth", 'i', {64}}, {"u_imageHeight", 'i', {36}}, {"u_inputImage", 'i', {0}}}},
  };
  // The same source image feeds every case. The width and height uniforms expected below, 64 and
  // 36, come from this frame.
  const Pixels src = Quadrants(W, H);
  // On a context that draws on the processor some kinds take their sums in
  // plain code; their programs hold the frame's values on both ways.
  for (int software = 1; software >= 0; --software) {
    // The override object lives for one pass of the loop, so it covers every case in that pass.
    SoftwareRendererOverride force(software);
    for (const UniformCase& c : cases) {
      // Each case builds a fresh layer. Layers of one kind share a program, so a row may only
      // expect values its own render sets. For example, `"mipmap":{"c":"5"}` gives 1 and `"c":0`
      // as a number keeps the default 1. Wrapping's `transX` 0.2 comes out as -0.2, and `anchorY`
      // 0.25 as 0.75.
      auto layer = Make(c.kind, c.json);
      ASSERT_NE(layer, nullptr) << c.kind << " " << c.json;
      // With `byProgress`, the time-driven kinds send `u_time` as 0.0005, the progress 0.5 divided
      // by 1000. Without it they send 2.5, the 2500 ms in seconds.
      Rend(*layer, src, Param(c.timeMs, c.progress, c.byProgress));
      ExpectUniforms(this, *layer, c);
    }
  }
}

// Twelve row names under four prefixes give 48 uniforms. `count` starts at 1 for `processTones`,
// which brings the total to 49.
TEST_F(LayerUniformsTest, BasicCorrectionSendsAllFortyNineNames) {
  const char* rows[12] = {"Saturation", "Contrast", "BalanceHue", "BalanceStrength", "MainGain",    "RedGain",
                          "GreenGain",  "BlueGain", "MainOffset", "RedOffset",       "GreenOffset", "BlueOffset"};
  // Defaults follow the rows in order: gains and the first two rows are 1, hue, strength and
  // offsets are 0.
  const float defaults[12] = {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
  const char* prefixes[4] = {"", "shadow", "highlight", "midstrone"};
  // Only the `midstrone` spelling is read, so `midstroneContrast` becomes 0.7. The
  // `midtoneContrast` member names no uniform and changes nothing.
  auto layer = Make("basicCC", "{\"midstroneContrast\":{\"c\":\"0.7\"},\"midtoneContrast\":{\"c\":\"0.2\"}}");
  ASSERT_NE(layer, nullptr);
  Rend(*layer, Quadrants(W, H));
  int count = 1;
  EXPECT_EQ(Float(*layer, "processTones"), 0.0f);
  for (const char* prefix : prefixes)
    for (int i = 0; i < 12; ++i) {
      std::string name = std::string(prefix) + rows[i];
      // An empty prefix lower-cases the first letter, so `Saturation` is looked up as
      // `saturation`, while `shadowSaturation` keeps its capital.
      if (!*prefix) name[0] = (char)std::tolower((unsigned char)name[0]);
      const float want = name == "midstroneContrast" ? 0.7f : defaults[i];
      EXPECT_NEAR(Float(*layer, name), want, 1e-6) << name;
      // Each of the 48 looped names must also be a key in the layer's parameter map.
      EXPECT_NE(layer->GetParams().count(name), 0u) << name;
      ++count;
    }
  EXPECT_EQ(count, 49);
  // The map holds exactly 49 entries, one more than the looped names checked above.
  EXPECT_EQ(layer->GetParams().size(), 49u);
}

// A colour that does not hold exactly four numbers is kept in the layer but
// not sent: the shared program keeps what the last layer of its kind set.
TEST_F(LayerUniformsTest, ColoursSentOnlyWithFourNumbers) {
  // Steps run in order on shared programs. A step whose text does not hold four numbers must read
  // back the previous step's colour.
  const struct {
    const char* kind;
    const char* uniform;
    const char* text;
    float want[4];
  } steps[] = {
      {"vignette", "u_color", "1,0,0,1", {1, 0, 0, 1}},
      {"vignette", "u_color", "0,1,,0,1", {0, 1, 0, 1}},
      {"vignette", "u_color", "1,0,0", {0, 1, 0, 1}},
      {"vignette", "u_color", "0.5, 0.5 ,0.5,0.5", {0.5f, 0.5f, 0.5f, 0.5f}},
      {"edge", "color", "1,0,0,1", {1, 0, 0, 1}},
      {"edge", "color", "1,0,0", {1, 0, 0, 1}},
      {"edge", "color", "0,0,1,1", {0, 0, 1, 1}},
      {"edge", "color", "1,0,0,1,1", {0, 0, 1, 1}},
  };
  // Each step renders the same source, so only the colour text changes between steps.
  const Pixels src = Quadrants(W, H);
  for (const auto& s : steps) {
    const std::string json = std::string("{\"color\":{\"c\":\"") + s.text + "\"}}";
    auto layer = Make(s.kind, json.c_str());
    ASSERT_NE(layer, nullptr);
    Rend(*layer, src);
    const std::vector<float> got = Vec4(*layer, s.uniform);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], s.want[i]) << s.kind << " " << s.text;
  }
  // A member named in other letter case is not read by the edge kind.
  auto edge = Make("edge", "{\"Color\":{\"c\":\"0,1,0,1\"}}");
  Rend(*edge, src);
  // Both red and green read back 1, which matches neither 0,0,1,1 nor 0,1,0,1. The layer's own
  // default white was therefore sent, since `Color` was ignored.
  EXPECT_FLOAT_EQ(Vec4(*edge, "color")[1], 1.0f);
  EXPECT_FLOAT_EQ(Vec4(*edge, "color")[0], 1.0f);
}

TEST_F(LayerUniformsTest, LutAliasAndReverse) {
  // Writes the LUT image that the cases below load by file name.
  MakeIdentityLut("id.png", 9);
  // Each row gives the JSON and the reverse flag and intensity it must send. `lut` is read as
  // another name for the data file. A `lut` naming a missing file still ends at `id.png` through
  // `dataFileName`.
  const struct {
    const char* json;
    float reverse, intensity;
  } cases[] = {
      {"{\"dataFileName\":{\"c\":\"id.png\"}}", 0, 1},
      {"{\"lut\":{\"c\":\"id.png\"},\"isReverse\":{\"c\":\"1\"},\"intensity\":{\"c\":\"0.5\"}}", 1, 0.5f},
      {"{\"lut\":{\"c\":\"missing.png\"},\"dataFileName\":{\"c\":\"id.png\"}}", 0, 1},
  };
  for (const auto& c : cases) {
    auto layer = Make("lut", c.json);
    ASSERT_NE(layer, nullptr);
    auto* lut = dynamic_cast<EffectLutLayer*>(layer.get());
    ASSERT_NE(lut->GetLutSource(), nullptr) << c.json;
    // The path is resolved inside the fixture's directory, whichever member named the file.
    EXPECT_EQ(lut->GetLutPath(), dir_.file("id.png"));
    Rend(*layer, Quadrants(W, H));
    EXPECT_EQ(Float(*layer, "u_isReverse"), c.reverse) << c.json;
    EXPECT_EQ(Float(*layer, "u_intensity"), c.intensity) << c.json;
    // The LUT samples from unit 1, and the texture bound there must be texture 0 of the layer's
    // LUT source.
    EXPECT_EQ(Int(*layer, "u_lutImage"), 1);
    EXPECT_EQ(BoundOn(1), lut->GetLutSource()->GetTexture(0));
  }
}

// The mask frame follows the render progress over the material's frames.
TEST_F(LayerUniformsTest, SwitchMaskFrameForProgress) {
  // Ten 8x8 grey frames; frame k is expected to read about k*20 in its first byte.
  MakeGreySequence("mask", 10);
  // The JSON progress 0.9 does not choose the frame; the render progress passed to `Rend` does.
  auto layer = Make("switchMask", "{\"source\":{\"c\":\"mask\"},\"progress\":{\"c\":\"0.9\"}}");
  ASSERT_NE(layer, nullptr);
  const struct {
    float progress;
    int frame;
  } cases[] = {{0.05f, 0}, {0.045f, 0}, {0.5f, 5}, {1.2f, 9}, {-0.3f, 0}};
  for (const auto& c : cases) {
    Rend(*layer, Quadrants(W, H), Param(0, c.progress));
    const GLuint bound = BoundOn(1);
    ASSERT_NE(bound, 0u);
    // Reads back the mask bound on unit 1; its first byte identifies the frame, with a margin of
    // 2.
    const Pixels mask = ReadTexture(bound, 8, 8);
    EXPECT_NEAR(mask[0], c.frame * 20, 2) << c.progress;
    EXPECT_EQ(Int(*layer, "u_maskImage"), 1);
    // The material size uniforms carry the mask's 8x8, while the input size uniforms carry the
    // 64x36 frame.
    EXPECT_EQ(Int(*layer, "materialWidth"), 8);
    EXPECT_EQ(Int(*layer, "materialHeight"), 8);
    EXPECT_EQ(Int(*layer, "inputImageWidth"), 64);
    EXPECT_EQ(Int(*layer, "inputImageHeight"), 36);
  }
}

TEST_F(LayerUniformsTest, SwitchMaskTrackPictures) {
  // Three solid pictures stand for the track inputs `a` and `b` and their target `t`. A fourth
  // picture, white, is the layer's input.
  GLuint a = Picture(Solid(W, H, 255, 0, 0)), b = Picture(Solid(W, H, 0, 0, 255)), t = Picture(Solid(W, H, 9, 9, 9));
  GLuint in = Picture(Solid(W, H, 255, 255, 255));
  EffectLayerRendInfo info;
  info.textures[0] = a;
  info.textures[1] = b;
  info.textures[2] = t;
  // "_2": the first input's target is the mask, sized as the frame.
  auto second = Make("switchMask", "{\"source\":{\"c\":\"_2\"}}");
  Rend(*second, in, Param(), info);
  EXPECT_EQ(BoundOn(1), t);
  EXPECT_EQ(Int(*second, "u_maskImage"), 1);
  // The mask size is reported as the frame's, 64 wide, because the target texture is frame-sized.
  EXPECT_EQ(Int(*second, "materialWidth"), 64);
  EXPECT_EQ(Int(*second, "inputImageHeight"), 36);

  // Mask type 3: the input is the mask on unit 0, the two track pictures
  // on units 1 and 2.
  auto three = Make("switchMask", "{\"maskType\":{\"c\":\"3\"}}");
  // The same `info` is reused, so units 1 and 2 take `textures[0]` and `textures[1]`.
  Rend(*three, in, Param(), info);
  EXPECT_EQ(BoundOn(0), in);
  EXPECT_EQ(BoundOn(1), a);
  EXPECT_EQ(BoundOn(2), b);
  EXPECT_EQ(Int(*three, "u_maskImage"), 0);
  EXPECT_EQ(Int(*three, "u_inputImage"), 1);
  EXPECT_EQ(Int(*three, "u_inputImage1"), 2);
  EXPECT_EQ(Int(*three, "u_maskType"), 3);
  // A single input: unit 2 holds no texture.
  info.textures[1] = 0;
  Rend(*three, in, Param(), info);
  EXPECT_EQ(BoundOn(2), 0u);
}

}  // namespace
